#include "screen.h"

void ScrollWindow(Screen& s) {
  for (int r = 1; r < WindowRows; ++r)
    for (int c = 1; c <= ScreenColumns; ++c) CellAt(s, r, c) = CellAt(s, r + 1, c);
  for (int c = 1; c <= ScreenColumns; ++c)
    CellAt(s, WindowRows, c) = Cell{32, uint8_t(s.fg), uint8_t(s.bg), true};
  ++s.scrolls;
}

// The cursor goes to column 1 of the next row; on row 24 the window scrolls instead, and
// from row 25 the cursor comes back into the window before it scrolls.
void LineEnd(Screen& s) {
  s.column = 1;
  if (s.row < WindowRows) {
    ++s.row;
    return;
  }
  s.row = WindowRows;
  ScrollWindow(s);
}

void WriteGlyph(Screen& s, uint8_t code) {
  if (s.column > ScreenColumns) LineEnd(s);
  CellAt(s, s.row, s.column) = Cell{code, uint8_t(s.fg), uint8_t(s.bg), true};
  ++s.column;
}

static bool IsGlyph(uint8_t code) {
  return code >= 32 || code <= 6 || code == 8 || (code >= 14 && code <= 27);
}

void WriteCode(Screen& s, uint8_t code) {
  if (IsGlyph(code)) {
    WriteGlyph(s, code);
    return;
  }
  switch (code) {
    case 7:
      ++s.bells;
      break;
    case 9:
      do WriteGlyph(s, ' ');
      while ((s.column - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      LineEnd(s);
      break;
    case 11:
      s.row = 1;
      s.column = 1;
      break;
    case 12:
      ClearWindow(s);
      break;
    case 28:
      if (s.column < ScreenColumns) {
        ++s.column;
      } else if (s.row < WindowRows) {
        ++s.row;
        s.column = 1;
      }
      break;
    case 29:
      if (s.column > 1) {
        --s.column;
      } else if (s.row > 1 && s.row < ScreenRows) {
        --s.row;
        s.column = ScreenColumns;
      }
      break;
    case 30:
      if (s.row > 1 && s.row < ScreenRows) --s.row;
      break;
    case 31:
      if (s.row < WindowRows) ++s.row;
      break;
  }
}

void WriteRaw(Screen& s, std::string_view text) {
  for (char ch : text) WriteCode(s, uint8_t(ch));
}

void WriteText(Screen& s, std::string_view text, bool lineEnd) {
  int left = ScreenColumns + 1 - s.column;
  if (int(text.size()) > left && s.column != 1) LineEnd(s);
  WriteRaw(s, text);
  if (lineEnd) LineEnd(s);
}

void ClearWindow(Screen& s) {
  for (int r = 1; r <= WindowRows; ++r)
    for (int c = 1; c <= ScreenColumns; ++c)
      CellAt(s, r, c) = Cell{32, uint8_t(s.fg), uint8_t(s.bg), true};
  s.row = 1;
  s.column = 1;
}
