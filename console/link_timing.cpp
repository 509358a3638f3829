#include "link_timing.h"

#include "keys.h"

#include <algorithm>
#include <string_view>

int SequenceWaitFor(long long answerMs) {
  if (answerMs < 0) return SequenceWaitMs;
  return int(std::clamp<long long>(2 * answerMs, LeastSequenceWaitMs, SequenceWaitMs));
}

// Decoding stops at the first unfinished key, so what is pending is one key's start:
// anything longer than the Escs alone has its end still to come.
int PendingWait(const KeyDecoder& decoder, int escWait) {
  std::string_view rest = decoder.Pending;
  if (rest.empty()) return 0;
  if (rest == "\x1b" || rest == "\x1b\x1b") return escWait;
  return BegunSequenceWaitMs;
}
