/*
 * Applies character codes to a Screen in memory, changing its cells, cursor and counters without
 * sending anything. Text passes from WriteText through WriteRaw to WriteCode, which stores glyphs
 * or acts on control codes. Filling a row's last cell leaves the cursor at column 81, and the
 * wrap, with the scroll it may bring, waits for the next glyph.
 */
#include "screen.h"

void ScrollWindow(Screen& s) {
  for (int r = 1; r < WindowRows; ++r)
    for (int c = 1; c <= ScreenColumns; ++c) CellAt(s, r, c) = CellAt(s, r + 1, c);
  for (int c = 1; c <= ScreenColumns; ++c)
    CellAt(s, WindowRows, c) = Cell{32, uint8_t(s.Foreground), uint8_t(s.Background), true};
  ++s.Scrolls;
}

// The cursor goes to column 1 of the next row; on row 24 the window scrolls instead, and
// from row 25 the cursor comes back into the window before it scrolls.
void LineEnd(Screen& s) {
  s.Column = 1;
  if (s.Row < WindowRows) {
    ++s.Row;
    return;
  }
  s.Row = WindowRows;
  ScrollWindow(s);
}

void WriteGlyph(Screen& s, uint8_t code) {
  if (s.Column > ScreenColumns) LineEnd(s);
  CellAt(s, s.Row, s.Column) = Cell{code, uint8_t(s.Foreground), uint8_t(s.Background), true};
  ++s.Column;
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
      ++s.Bells;
      break;
    case 9:
      // At least one blank is written: from column 1 or column 8 alike the cursor ends at column
      // 9.
      do WriteGlyph(s, ' ');
      while ((s.Column - 1) % 8 != 0);
      break;
    case 10:
    case 13:
      LineEnd(s);
      break;
    case 11:
      s.Row = 1;
      s.Column = 1;
      break;
    case 12:
      ClearWindow(s);
      break;
    case 28:
      // Unlike a glyph, this move never scrolls: at the end of row 24 or 25 the cursor stays.
      if (s.Column < ScreenColumns) {
        ++s.Column;
      } else if (s.Row < WindowRows) {
        ++s.Row;
        s.Column = 1;
      }
      break;
    case 29:
      if (s.Column > 1) {
        --s.Column;
      } else if (s.Row > 1 && s.Row < ScreenRows) {
        --s.Row;
        s.Column = ScreenColumns;
      }
      break;
    case 30:
      if (s.Row > 1 && s.Row < ScreenRows) --s.Row;
      break;
    case 31:
      if (s.Row < WindowRows) ++s.Row;
      break;
  }
}

void WriteRaw(Screen& s, std::string_view text) {
  for (char ch : text) WriteCode(s, uint8_t(ch));
}

void WriteText(Screen& s, std::string_view text, LineEnding ending) {
  // At column 71 ten cells are left, so 10 characters stay and 11 start a new row; at column 1 a
  // longer text just wraps, as a new row would gain no room.
  int left = ScreenColumns + 1 - s.Column;
  if (int(text.size()) > left && s.Column != 1) LineEnd(s);
  WriteRaw(s, text);
  if (ending == LineEnding::After) LineEnd(s);
}

void ClearWindow(Screen& s) {
  for (int r = 1; r <= WindowRows; ++r)
    for (int c = 1; c <= ScreenColumns; ++c)
      CellAt(s, r, c) = Cell{32, uint8_t(s.Foreground), uint8_t(s.Background), true};
  s.Row = 1;
  s.Column = 1;
}
