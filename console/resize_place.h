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

// What a report of the cursor after a resize says. The cursor was left on model row
// placementRow, terminal column placementColumn. A terminal that rewraps long lines moves
// a cursor beyond the new width down onto a row of its own, the report's column then where
// the line's rest begins; Elsewhere says the terminal laid the line out neither so nor by
// clamping the cursor at the edge.
struct ReportedPlace {
  int Rows;        // the terminal's rows: a tty may say less than the terminal has
  int Offset;      // how many rows down the model's row 1 now is
  bool Elsewhere;
};
ReportedPlace PlaceFromReport(int reportRow, int reportColumn, int placementRow, int placementColumn,
                              int columns, int rows);

// Without a report: the usual rule of the shrink, the cursor's row kept on the screen.
int OffsetWithoutReport(int offset, int placementRow, int rows);

// The terminal rows of the line's rest no longer needed (rows need+1 to restRows below the
// cursor's line), those on the screen.
std::vector<int> LineRestRowsToClear(int placementRow, int offset, int need, int restRows, int rows);

// Where the erase after a change of width begins: the row of the program's first written
// row, or, where the row above may go on over it, that row's last cell. Column 0 means the
// row alone (column 1). Row 0: nothing is written, nothing to erase.
struct ErasePlace {
  int Row, Column;
};
ErasePlace LineStartErase(const Screen& model, int offset, int rows, int columns, bool breakWrapAbove);

// The runs of cells left standing after a terminal moved every row down by reported -
// expected: on the rows the repaint (at offset) does not draw again, the cells the program
// wrote that the repaint does not cover. Terminal rows and columns.
struct EraseRun {
  int Row, Column, Count;
  bool operator==(const EraseRun&) const = default;
};
std::vector<EraseRun> ShiftedRuns(const Screen& model, int reported, int expected, int offset, int rows);
