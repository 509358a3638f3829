// The upgrader's transformation of an old-layout credit.cnf, as a pure function.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The most lines read: an old-layout file with ten options has its end marker on line 67.
inline constexpr int MaxStoredLines = 67;
inline constexpr int MoneySymbolLine = 17;
// How much of the file is read: a new-layout file with ten options, the longest the
// upgrader tells apart, has its end marker on line 68. A file whose first 68 lines take
// more than 1 MiB is no configuration.
inline constexpr int MaxReadLines = 68;
inline constexpr size_t MaxReadBytes = size_t(1) << 20;

// Either the lines to write back, or why the file is refused (and then left as it was).
struct UpgradeResult {
  std::vector<std::string> lines;
  const char* refusal = nullptr;  // the failure report's message; null when lines are good
  const char* address = nullptr;  // the failure report's place
};

// Reads the old file's lines up to and including the first "***" line and puts the money
// symbol in front of line 17. Refuses a file whose data ends before its end marker, a file
// with no end marker in its first 67 lines, and a file already in the new layout.
UpgradeResult UpgradeLines(std::string_view fileBytes, const std::string& moneySymbol);

// The upgrader's whole run.
void UpgradeConfiguration();
