// The layout of credit.cnf, which both programs read: where the settings, the option
// records and the end marker stand, in the old layout and the new, and how far a reader
// goes to find the marker. A file's layout is told by the line of its marker alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The new layout: 17 setting lines, then 0 to 10 option records of 5 lines, then "***".
// The old layout is the same without line 17, the money symbol.
inline constexpr int SettingLines = 17;
inline constexpr int OldSettingLines = SettingLines - 1;
inline constexpr int MoneySymbolLine = SettingLines;
inline constexpr int OptionLines = 5;
inline constexpr int MaxOptions = 10;
inline constexpr const char* EndMarker = "***";

// How much of a file is read: a new-layout file with ten options, the longest either
// program tells apart, has its end marker on line 68. A file whose first 68 lines take
// more than 1 MiB is no configuration.
inline constexpr int MaxReadLines = SettingLines + OptionLines * MaxOptions + 1;
inline constexpr size_t MaxReadBytes = size_t(1) << 20;

// The line of the end marker, 1-based, that an old-layout file with 0 to 10 options has
// (17 + 5k), and a new-layout one (18 + 5k). No line is both.
bool IsOldLayoutEnd(int line);
bool IsNewLayoutEnd(int line);
// How many option records a new-layout file with its end marker on that line holds.
int NewLayoutOptionCount(int markerLine);

// Why a file or an answer is refused, in the failure report's terms. The message is owned,
// so a copy of a result that holds one stays whole.
struct Refusal {
  std::string Message;  // "Input past end of file", "File is already in the new layout", ...
  const char* Address;  // the report's place, "SSSS:OOOO"
  int Line = 0;         // where a line of the file is the cause: that line, 1-based
  std::string Detail;   // and the cause in full words, for the commands that print findings
  Refusal(std::string message, const char* address, int line = 0, std::string detail = {})
      : Message(std::move(message)), Address(address), Line(line), Detail(std::move(detail)) {}
};

// The report's words for data that ends before a line is complete.
inline constexpr const char* InputPastEnd = "Input past end of file";

// The lines of a file up to and including its first end marker, read with the text-file
// conventions, at most maxLines of them.
enum class MarkerSearch {
  Found,     // Lines ends with the marker
  PastEnd,   // the data ended first
  NoMarker,  // maxLines lines came without one
};
struct LinesUpToMarker {
  std::vector<std::string> Lines;
  MarkerSearch Result = MarkerSearch::PastEnd;
};
LinesUpToMarker ReadToEndMarker(std::string_view fileBytes, int maxLines = MaxReadLines);

// Whether a value, written as a line, would end the file's data early for its readers: it
// holds a Ctrl-Z, or it is the end marker once its NUL bytes are dropped, as every reader
// drops them. Every program refuses such a value where it is typed or piped.
bool EndsTheFile(std::string_view value);
