// Where the screen goes after a resize, worked out from what the terminal reported and what
// the program drew: the arithmetic of the POSIX edge's resize repair, with no terminal in
// it. The edge asks, writes and keeps the state; the places and erases come from here.
#pragma once

#include "screen.h"

#include <vector>

// The cells of the model's cursor row up to its last written one or the cursor (at least 1).
int CursorLineLength(const Screen& model);

// The rows below the cursor's line that a line of that length takes at that width.
int LineRestRows(int lineLength, int columns);

// What a report of the cursor after a resize says. A terminal that rewraps long lines moves
// a cursor beyond the new width down onto a row of its own, the report's column then where
// the line's rest begins; Elsewhere says the terminal laid the line out neither so nor by
// clamping the cursor at the edge.
struct ReportedPlace {
  int Rows;        // the terminal's rows: a tty may say less than the terminal has
  int Offset;      // how many rows down the model's row 1 now is
  bool Elsewhere;
  int OffTop;      // the rows of the line's start the terminal pushed above row 1, into its
                   // history (the line is drawn again from row 1)
  int JoinedAt;    // laid out elsewhere: where the cursor would be had a wider window joined
                   // the line to the row above it, the column on that row the line would
                   // begin in (the row above went on over the line's first row); 0 if none
};

// How a terminal places its cursor when it lays its lines out again: most keep it in its
// cell of the line, or clamp it at the window's edge; rxvt-unicode puts it on the row the
// line now begins on, in the column it was in (clamped at the edge), wherever the line's
// cells went.
enum class ResizeCursor { InItsCell, OnLineStart };

// Where the cursor was left before the resize, and how the terminal held its line.
struct PlacementBefore {
  int Row = 0;          // model row of the line's first row (folded: less the offset, the
                        // row of the fold it begins on)
  int Column = 0;       // the terminal column the cursor was left in; folded, the column
                        // along the line
  int FoldedAt = 0;     // the width the line was drawn folded at; 0: not folded. A terminal
                        // that does not rewrap keeps the rows as drawn: the cursor then stays
                        // on the row the fold put it on, or clamped at a narrower window's edge.
  int Width = 0;        // the window's width then
  int Length = 0;       // the cells of the line the terminal holds: where they took a whole
                        // row or more, or take whole rows of the new width, kitty puts the
                        // cursor of the line it lays out again one cell further on
};

ReportedPlace PlaceFromReport(int reportRow, int reportColumn, const PlacementBefore& before, int columns, int rows,
                              ResizeCursor cursor = ResizeCursor::InItsCell);

// Without a report: the usual rule of the shrink, the cursor's row kept on the screen.
int OffsetWithoutReport(int offset, int placementRow, int rows);

// The terminal rows of the line's rest no longer needed (rows need+1 to restRows below the
// cursor's line), those on the screen.
std::vector<int> LineRestRowsToClear(int placementRow, int offset, int need, int restRows, int rows);

// Where the erase after a change of width begins: the row of the program's first written
// row, or, where the row above may go on over it, that row from column aboveFrom (its last
// cell, or where a joined line begins on it; 0: not the row above). Column 0 means the row
// alone (column 1). Row 0: nothing is written, nothing to erase.
struct ErasePlace {
  int Row, Column;
};
ErasePlace LineStartErase(const Screen& model, int offset, int rows, int aboveFrom);

// The runs of cells left standing after a terminal moved every row down by reported -
// expected: on the rows the repaint (at offset) does not draw again, the cells the program
// wrote that the repaint does not cover. Terminal rows and columns.
struct EraseRun {
  int Row, Column, Count;
  bool operator==(const EraseRun&) const = default;
};
std::vector<EraseRun> ShiftedRuns(const Screen& model, int reported, int expected, int offset, int rows);
