// The 80x25 DOS text screen as plain data, and the printing rules that decide every cell.
// Nothing here touches a terminal: the terminal edge shows whatever this model holds.
#pragma once

#include "line_ending.h"

#include <cstdint>
#include <string_view>

inline constexpr int ScreenRows = 25;
inline constexpr int ScreenColumns = 80;
inline constexpr int WindowRows = 24;  // the text window; row 25 lies outside it

struct Cell {
  uint8_t Code = 32;     // character code 0-255, shown as its code page 437 glyph
  uint8_t Foreground = 7;        // foreground 0-15
  uint8_t Background = 0;        // background 0-7
  bool Written = false;  // false while the cell still shows what the terminal had
};

struct Screen {
  Cell Cells[ScreenRows][ScreenColumns];  // [row - 1][column - 1]
  int Row = 1;                            // cursor row 1-25
  int Column = 1;                         // cursor column 1-81; 81 is the pending wrap
  int Foreground = 7;                             // current colours, 7 on 0 at start
  int Background = 0;
  long Scrolls = 0;  // scrolls of the text window so far; the edge replays new ones
  int Bells = 0;     // bells sounded so far; the edge sends new ones
};

// Cell at a 1-based row and column.
inline Cell& CellAt(Screen& s, int row, int column) { return s.Cells[row - 1][column - 1]; }
inline const Cell& CellAt(const Screen& s, int row, int column) {
  return s.Cells[row - 1][column - 1];
}

// The moves that every print is made of.
void LineEnd(Screen& s);
void ScrollWindow(Screen& s);
void WriteGlyph(Screen& s, uint8_t code);

// Writes one character code by the control-code table: glyphs are stored, 7 and 9 to 13
// and 28 to 31 act.
void WriteCode(Screen& s, uint8_t code);

// Writes text as the line input does: no fit check first.
void WriteRaw(Screen& s, std::string_view text);

// Writes text as PrintText does: the fit check, the characters, and the line end if asked.
void WriteText(Screen& s, std::string_view text, LineEnding ending);

// Fills rows 1 to 24 with blanks in the current colours and homes the cursor.
void ClearWindow(Screen& s);
