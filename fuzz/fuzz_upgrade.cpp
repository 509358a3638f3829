// The upgrader's transformation over arbitrary files and money symbols. Input: one byte
// giving the symbol's length, the symbol (cut short if the input ends), then the file's
// bytes. The result is checked against the lines the text-file reader gives for the file.
// The symbol's bytes are also read as a piped answer, which must never hold a CR or LF nor
// pass 255 characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "layout.h"
#include "text_file.h"
#include "upgrade.h"

namespace {

// The file's lines up to and including the first "***" line; false when the data ends
// before such a line.
bool LinesToMarker(std::string_view bytes, std::vector<std::string>& lines) {
  LineReader reader = StartReading(bytes);
  std::string line;
  while (ReadNextLine(reader, line)) {
    lines.push_back(line);
    if (line == "***") return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (input.empty()) return 0;
  size_t symbolLength = std::min<size_t>(uint8_t(input[0]), input.size() - 1);
  const std::string symbol(input.substr(1, symbolLength));
  const std::string original(input.substr(1 + symbolLength));
  // The upgrader gets a buffer of its own, so a write through the view would show.
  std::string file = original;
  std::string symbolCopy = symbol;

  AnswerResult piped = AnswerFromInput(symbol);
  FUZZ_CHECK(piped.Answer.size() <= 255);
  FUZZ_CHECK(piped.Answer.find_first_of("\r\n") == std::string::npos);
  // Nothing that a reader takes as the end of the file.
  FUZZ_CHECK(!EndsTheFile(piped.Answer));
  FUZZ_CHECK(!piped.Refused || (piped.Answer.empty() && piped.Refused->Address));

  UpgradeResult result = UpgradeLines(file, symbolCopy);
  FUZZ_CHECK(file == original);
  FUZZ_CHECK(symbolCopy == symbol);
  FUZZ_CHECK(result.Lines.size() <= size_t(MaxReadLines));
  if (result.Refused) {
    FUZZ_CHECK(result.Lines.empty());
    FUZZ_CHECK(result.Refused->Address != nullptr);
    return 0;
  }
  // A file in the new layout already is left as it is: nothing to write.
  if (result.AlreadyNew) {
    FUZZ_CHECK(result.Lines.empty());
    std::vector<std::string> lines;
    FUZZ_CHECK(LinesToMarker(original, lines) && IsNewLayoutEnd(int(lines.size())));
    return 0;
  }

  // Only an old-layout file is taken, and it becomes a new-layout one: 18 + 5k lines.
  FUZZ_CHECK(result.Lines.size() >= 18 && (result.Lines.size() - 18) % 5 == 0);
  std::vector<std::string> expected;
  FUZZ_CHECK(LinesToMarker(original, expected));
  if (expected.size() >= size_t(MoneySymbolLine))
    expected.insert(expected.begin() + (MoneySymbolLine - 1), symbol);
  FUZZ_CHECK(result.Lines == expected);
  return 0;
}
