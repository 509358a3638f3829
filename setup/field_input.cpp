#include "console.h"
#include "editor.h"

// The single-line field editor of the settings: always starts empty, echoes everything
// itself, and leaves the finished field padded with blanks to its full width.
std::string GetField(int row, int column, int maxLength) {
  DropTypeAhead();
  std::string text;
  int count = 0;
  for (;;) {
    MoveCursor(row, column - 1);
    PrintText(">", LineEnding::After);
    std::string key = ReadChars(1);
    if (key.empty()) continue;
    char ch = key[0];
    // A value that readers take as the end marker would end the file there: the field asks
    // again, with the bell, as for a required value. An arrow key types a NUL, which
    // readers drop, so "*", Up, "**" is such a value too.
    if (ch == '\r' && EndsTheFile(text)) {
      Beep();
      MoveCursor(row, column);
      PrintText(std::string(size_t(count), char(176)), LineEnding::None);
      text.clear();
      count = 0;
      continue;
    }
    if (ch == '\r') break;
    // A Ctrl-Z ends the file's data for every reader: it is never part of a value.
    if (ch == '\x1A') {
      Beep();
      continue;
    }
    if (ch == '\b') {
      if (count - 1 >= 0) {
        --count;
        MoveCursor(row, column + count);
        PrintText(std::string(1, char(176)), LineEnding::None);
        text.resize(size_t(count));
      } else {
        Beep();
      }
      continue;
    }
    if (count == maxLength) {
      Beep();
      continue;
    }
    text += ch;
    SetColors(14, 1);
    MoveCursor(row, column);
    PrintText(text, LineEnding::None);
    SetColors(7, 0);
    ++count;
  }
  if (count > 0) {
    MoveCursor(row, column);
    PrintText(text, LineEnding::None);
    for (int i = count + 1; i <= maxLength; ++i) PrintText(" ", LineEnding::None);
  }
  return text;
}
