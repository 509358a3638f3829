#include "upgrade.h"

#include "cp437.h"
#include "diagnosis.h"
#include "line_input.h"
#include "layout.h"

UpgradeResult UpgradeLines(std::string_view fileBytes, const std::string& moneySymbol, bool cut) {
  UpgradeResult result;
  // Each cause that keeps the file from being read has its own words and line.
  if (auto fault = FindShapeFault(fileBytes, cut)) {
    result.Refused = Refusal{fault->Brief, fault->Brief == InputPastEnd ? "0002:0061" : "0002:00D8"};
    return result;
  }
  // Only the start of a longer file: a line cut in two would read as a shorter one, so the
  // piece after the last line end is left out.
  if (cut) {
    size_t lastEnd = fileBytes.rfind('\r');
    fileBytes = lastEnd == std::string_view::npos ? std::string_view() : fileBytes.substr(0, lastEnd + 1);
  }
  LinesUpToMarker read = ReadToEndMarker(fileBytes);
  if (read.Result == MarkerSearch::PastEnd) {
    result.Refused = cut ? Refusal{"Not an old-layout file (line too long)", "0002:0079"}
                         : Refusal{InputPastEnd, "0002:0061"};
    return result;
  }
  if (read.Result == MarkerSearch::NoMarker) {
    result.Refused = Refusal{"Not an old-layout file (no end marker)", "0002:0074"};
    return result;
  }
  const std::vector<std::string>& stored = read.Lines;
  int count = int(stored.size());
  // A file of either layout with a line missing or too many would come out with every
  // value after that line in the wrong place: it is refused, naming the line, but only on
  // the evidence of its values; an old file of odd values upgrades as it always did.
  if (auto shifted = FindShiftedLayout(stored)) {
    result.Refused = Refusal{shifted->Brief, "0002:00E3"};
    return result;
  }
  // A second money-symbol line would shift every option record by one: a file already in
  // the new layout is left as it is, which is what a second run should do.
  if (IsNewLayoutEnd(count)) {
    result.AlreadyNew = true;
    return result;
  }
  // A marker anywhere else is no file the door wrote, and a rewrite would only stack more
  // lines.
  if (!IsOldLayoutEnd(count)) {
    result.Refused =
        Refusal{"Not an old-layout file: marker line " + std::to_string(count), "0002:0090"};
    return result;
  }
  for (int n = 1; n <= count; ++n) {
    if (n == MoneySymbolLine) result.Lines.push_back(moneySymbol);
    result.Lines.push_back(stored[size_t(n - 1)]);
  }
  return result;
}

AnswerResult AnswerFromInput(std::string_view input) {
  AnswerResult result;
  size_t end = input.find('\n');
  if (end == std::string_view::npos) {
    // No line end: either the input ended first, or it never comes.
    bool endless = input.size() >= MaxAnswerBytes;
    result.Refused = endless        ? Refusal{"No line end in 4 KiB of input", "0002:00A1"}
                     : input.empty() ? Refusal{"No money symbol on standard input", "0002:009A"}
                                     : Refusal{"No line end after the money symbol", "0002:009A"};
    return result;
  }
  std::string_view line = input.substr(0, end);
  while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.find('\r') != std::string_view::npos) {
    // A CR would end the line for the door and shift every line after it.
    result.Refused = Refusal{"A CR inside the money symbol", "0002:00AC"};
    return result;
  }
  for (size_t i = 0; i < line.size() && result.Answer.size() < MaxLineLength;) {
    char32_t cp = 0;
    // ASCII, and a byte that starts no whole UTF-8 character, are taken as they are.
    int length = uint8_t(line[i]) < 0x80 ? 0 : DecodeUtf8(line, i, cp);
    if (length <= 0) {
      result.Answer += line[i];
      ++i;
      continue;
    }
    int code = UnicodeToCp437(cp);
    if (code < 0) {
      result.Answer.clear();
      result.Refused = Refusal{"Money symbol not in code page 437", "0002:00B7"};
      return result;
    }
    result.Answer += char(code);
    i += size_t(length);
  }
  if (auto refusal = AnswerRefusal(result.Answer)) {
    result.Answer.clear();
    result.Refused = refusal;
  }
  return result;
}

std::optional<Refusal> AnswerRefusal(const std::string& answer) {
  if (answer.find('\x1A') != std::string::npos)
    return Refusal{"A Ctrl-Z inside the money symbol", "0002:00C2"};
  if (EndsTheFile(answer)) return Refusal{"A money symbol of *** ends the file", "0002:00CD"};
  return std::nullopt;
}
