// The key decoder over arbitrary bytes. Input: a mode byte (bit 0: the terminal sends code
// page 437; bit 1: a status string was asked for; bit 2: three cursor reports are
// awaited; bit 3: the terminal is an 8-bit one, its letters Latin-1), a byte whose low three bits count the read sizes that follow, those sizes one
// byte each, then the bytes the terminal sent. The bytes are decoded three ways: in one
// read, in reads of the given sizes (the rest in a last read), and one byte per read; a
// decoder must not care how the bytes were cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "keys.h"

namespace {

// What one way of feeding the bytes produced, before and after the final flush.
struct FeedResult {
  DecodedKeys beforeFlush;
  std::string pendingBeforeFlush;
  DecodedKeys afterFlush;
};

// An unfinished sequence is capped, so the pending tail stays short whatever arrives.
constexpr size_t MaxPending = 64;

void CheckKeys(const DecodedKeys& decoded) {
  for (const std::string& key : decoded.Keys)
    FUZZ_CHECK(key.size() == 1 || (key.size() == 2 && key[0] == '\0'));
  FUZZ_CHECK(decoded.Refused >= 0);
}

// The decoder as the mode byte sets it up.
KeyDecoder Decoder(uint8_t mode) {
  KeyDecoder decoder;
  decoder.CodePage437 = mode & 1;
  decoder.StatusAsked = mode & 2;
  decoder.ReportsAwaited = mode & 4 ? 3 : 0;
  decoder.Latin1 = mode & 8;
  return decoder;
}

FeedResult Feed(uint8_t mode, std::string_view bytes, const std::vector<size_t>& sizes) {
  KeyDecoder decoder = Decoder(mode);
  FeedResult result;
  size_t at = 0;
  for (size_t size : sizes) {
    size_t take = std::min(size, bytes.size() - at);
    DecodeBytes(decoder, bytes.substr(at, take), result.beforeFlush);
    FUZZ_CHECK(decoder.Pending.size() <= MaxPending);
    at += take;
  }
  DecodeBytes(decoder, bytes.substr(at), result.beforeFlush);
  FUZZ_CHECK(decoder.Pending.size() <= MaxPending);
  result.pendingBeforeFlush = decoder.Pending;
  result.afterFlush = result.beforeFlush;
  FlushPending(decoder, result.afterFlush);
  FUZZ_CHECK(decoder.Pending.empty());
  FUZZ_CHECK(decoder.ReportsAwaited >= 0);
  CheckKeys(result.afterFlush);
  return result;
}

void CheckSame(const FeedResult& a, const FeedResult& b) {
  FUZZ_CHECK(a.beforeFlush.Keys == b.beforeFlush.Keys);
  FUZZ_CHECK(a.beforeFlush.Refused == b.beforeFlush.Refused);
  FUZZ_CHECK(a.pendingBeforeFlush == b.pendingBeforeFlush);
  FUZZ_CHECK(a.afterFlush.Keys == b.afterFlush.Keys);
  FUZZ_CHECK(a.afterFlush.Refused == b.afterFlush.Refused);
  FUZZ_CHECK(a.afterFlush.Answers.size() == b.afterFlush.Answers.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  uint8_t mode = input.empty() ? 0 : uint8_t(input[0]);
  size_t at = input.empty() ? 0 : 1;
  size_t count = at < input.size() ? uint8_t(input[at++]) & 7 : 0;
  std::vector<size_t> sizes;
  for (size_t k = 0; k < count && at < input.size(); ++k) sizes.push_back(uint8_t(input[at++]));
  std::string_view bytes = input.substr(at);

  FeedResult whole = Feed(mode, bytes, {});
  FeedResult cut = Feed(mode, bytes, sizes);
  CheckSame(whole, cut);
  std::vector<size_t> single(bytes.size(), 1);
  FeedResult trickle = Feed(mode, bytes, single);
  CheckSame(whole, trickle);

  // A flush in the middle may change what the rest means, but it must not break anything.
  KeyDecoder decoder = Decoder(mode);
  DecodedKeys decoded;
  size_t half = bytes.size() / 2;
  DecodeBytes(decoder, bytes.substr(0, half), decoded);
  FlushPending(decoder, decoded);
  FUZZ_CHECK(decoder.Pending.empty());
  DecodeBytes(decoder, bytes.substr(half), decoded);
  FlushPending(decoder, decoded);
  FUZZ_CHECK(decoder.Pending.empty());
  CheckKeys(decoded);
  return 0;
}
