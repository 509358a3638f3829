/*
 * Reads lines up to the first end marker, whose 1-based line number, the count of lines read, then
 * tells layout and option count by arithmetic alone.
 */
#include "layout.h"

#include "text_file.h"

#include <utility>

namespace {

// Whether the line is first + OptionLines * k for k from 0 to MaxOptions.
bool IsMarkerLineAfter(int first, int line) {
  return line >= first && line <= first + OptionLines * MaxOptions &&
         (line - first) % OptionLines == 0;
}

}  // namespace

bool IsOldLayoutEnd(int line) { return IsMarkerLineAfter(OldSettingLines + 1, line); }

bool IsNewLayoutEnd(int line) { return IsMarkerLineAfter(SettingLines + 1, line); }

int NewLayoutOptionCount(int markerLine) { return (markerLine - SettingLines - 1) / OptionLines; }

LinesUpToMarker ReadToEndMarker(std::string_view fileBytes, int maxLines) {
  LinesUpToMarker read;
  LineReader reader = StartReading(fileBytes);
  while (int(read.Lines.size()) < maxLines) {
    std::string line;
    if (!ReadNextLine(reader, line)) {
      read.Result = MarkerSearch::PastEnd;
      return read;
    }
    read.Lines.push_back(std::move(line));
    // Tested before the count, so a marker on line maxLines is still found.
    if (read.Lines.back() == EndMarker) {
      read.Result = MarkerSearch::Found;
      return read;
    }
  }
  read.Result = MarkerSearch::NoMarker;
  return read;
}

bool EndsTheFile(std::string_view value) {
  if (value.find(EndOfFileMark) != std::string_view::npos) return true;
  std::string seen;
  for (char ch : value)
    if (ch != '\0') seen += ch;
  return seen == EndMarker;
}
