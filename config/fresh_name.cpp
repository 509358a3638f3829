#include "fresh_name.h"

#include <cctype>
#include <vector>

namespace {

// Random letters and digits for a fresh name nobody can guess in advance.
std::string RandomLetters(size_t count) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> random(count);
  if (!SystemRandomBytes(random.data(), count)) {
    unsigned long long mix = ClockAndProcess();
    for (size_t n = 0; n < count; ++n) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      random[n] = (unsigned char)(mix >> 56);
    }
  }
  std::string letters;
  for (unsigned char byte : random) letters += Alphabet[byte % (sizeof Alphabet - 1)];
  return letters;
}

}  // namespace

std::string FreshSuffix(const char* infix) { return infix + RandomLetters(FreshLetters); }

std::string FreshName(const std::string& base, const char* infix) { return base + FreshSuffix(infix); }

bool IsFreshName(std::string_view base, const char* infix, std::string_view entry) {
  std::string prefix = std::string(base) + infix;
  if (entry.size() != prefix.size() + FreshLetters || entry.substr(0, prefix.size()) != prefix) return false;
  for (char ch : entry.substr(prefix.size()))
    if (!std::isalnum((unsigned char)ch)) return false;
  return true;
}
