// The one way a fuzz target reports a broken property: say which, then abort, so libFuzzer
// stops and saves the input that did it.
#pragma once

#include <cstdio>
#include <cstdlib>

[[noreturn]] inline void PropertyFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "\nproperty failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : PropertyFailed(#condition, __FILE__, __LINE__))
