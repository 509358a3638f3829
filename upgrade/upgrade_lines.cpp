#include "upgrade.h"

#include "text_file.h"

UpgradeResult UpgradeLines(std::string_view fileBytes, const std::string& moneySymbol) {
  UpgradeResult result;
  std::vector<std::string> stored;
  LineReader reader = StartReading(fileBytes);
  bool marker = false;
  while (int(stored.size()) < MaxStoredLines) {
    std::string line;
    if (!ReadNextLine(reader, line)) {
      result.refusal = "Input past end of file";
      result.address = "0002:0061";
      return result;
    }
    stored.push_back(std::move(line));
    if (stored.back() == "***") {
      marker = true;
      break;
    }
  }
  int count = int(stored.size());
  // A new-layout file with ten options has its marker on line 68, one past what is read.
  std::string next;
  if (!marker && ReadNextLine(reader, next) && next == "***") {
    stored.push_back(std::move(next));
    count = int(stored.size());
  } else if (!marker) {
    result.refusal = "Not an old-layout file (no end marker)";
    result.address = "0002:0074";
    return result;
  }
  // Old files end on line 17 + 5k, new ones on 18 + 5k: a second money-symbol line would
  // shift every option record by one.
  if (count >= 18 && count % 5 == 3) {
    result.refusal = "File is already in the new layout";
    result.address = "0002:0082";
    return result;
  }
  for (int n = 1; n <= count; ++n) {
    if (n == MoneySymbolLine) result.lines.push_back(moneySymbol);
    result.lines.push_back(stored[size_t(n - 1)]);
  }
  return result;
}
