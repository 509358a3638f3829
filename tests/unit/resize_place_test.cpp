#include "resize_place.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <initializer_list>
#include <vector>

namespace {

struct Written {
  int Row, First, Last;  // model row and its columns
};

Screen Model(std::initializer_list<Written> cells) {
  Screen model;
  for (const Written& w : cells)
    for (int c = w.First; c <= w.Last; ++c) CellAt(model, w.Row, c).Written = true;
  return model;
}

// The report of the cursor after a resize, against where it was left: the cells before it
// (placementColumn - 1) tell where a rewrap puts it.
TEST(ResizePlace, ReportFixesTheOffset) {
  struct Case {
    const char* name;
    int reportRow, reportColumn, placementRow, placementColumn, columns, rows;
    int wantRows, wantOffset;
    bool wantElsewhere;
  } cases[] = {
      {"level", 24, 10, 24, 10, 80, 25, 25, 0, false},
      {"pushed up by a shrink", 20, 10, 24, 10, 80, 25, 25, -4, false},
      {"pulled down by a growth", 30, 10, 24, 10, 80, 40, 40, 6, false},
      // 60 cells before the cursor at 40 columns: a rewrap puts it in column 21, one row
      // below the line's start.
      {"rewrapped", 22, 21, 22, 61, 40, 25, 25, -1, false},
      {"clamped at the edge", 22, 40, 22, 61, 40, 25, 25, 0, false},
      {"laid out elsewhere", 22, 5, 22, 61, 40, 25, 25, 0, true},
      {"line start off the top", 1, 21, 22, 61, 40, 25, 25, -21, false},
      {"tty says fewer rows", 30, 10, 24, 10, 80, 24, 30, 6, false},
      {"cursor in column 1", 12, 1, 24, 1, 80, 25, 25, -12, false},
  };
  for (const Case& c : cases) {
    ReportedPlace p =
        PlaceFromReport(c.reportRow, c.reportColumn, {.Row = c.placementRow, .Column = c.placementColumn}, c.columns, c.rows);
    EXPECT_EQ(p.Rows, c.wantRows) << c.name;
    EXPECT_EQ(p.Offset, c.wantOffset) << c.name;
    EXPECT_EQ(p.Elsewhere, c.wantElsewhere) << c.name;
  }
}

// A line drawn folded, and the terminals' other ways: one that keeps the rows as drawn
// (the cursor stays on its fold's row), kitty's cursor one cell further on a long line,
// rxvt-unicode's cursor on the row the line begins on, a row above joined to the line on
// widening, and a line whose start went into the history.
TEST(ResizePlace, TheOtherWaysALineIsLaidOutAgain) {
  struct Case {
    const char* name;
    int reportRow, reportColumn;
    PlacementBefore before;
    int columns;
    ResizeCursor cursor;
    int wantOffset;
    bool wantElsewhere;
    int wantOffTop, wantJoinedAt;
  } cases[] = {
      // 63 cells before the cursor, folded at 60: its row is the line's second.
      {"fold kept on widening", 25, 4, {.Row = 24, .Column = 64, .FoldedAt = 60}, 80, ResizeCursor::InItsCell,
       0, false, 0, 0},
      // 79 cells before the cursor, folded at 40: its second row's last column, clamped at 30.
      {"fold kept, cursor clamped", 25, 30, {.Row = 24, .Column = 80, .FoldedAt = 40}, 30,
       ResizeCursor::InItsCell, 0, false, 0, 0},
      {"kitty, a full row rewrapped", 25, 4, {.Row = 24, .Column = 63, .Width = 80, .Length = 80}, 60,
       ResizeCursor::InItsCell, 0, false, 0, 0},
      // Laid out elsewhere: had the row above joined, one of its cells would come first.
      {"kitty's way not taken for a short line", 25, 4, {.Row = 24, .Column = 63, .Width = 80, .Length = 62}, 60,
       ResizeCursor::InItsCell, 1, true, 0, 2},
      {"rxvt-unicode", 25, 5, {.Row = 24, .Column = 64, .FoldedAt = 59}, 80, ResizeCursor::OnLineStart, 1, false,
       0, 0},
      // 60 cells of the row above and 63 of the line make the cursor's column 44 on the row below.
      {"row above joined", 2, 44, {.Row = 2, .Column = 64, .FoldedAt = 60}, 80, ResizeCursor::InItsCell, 0, true, 0,
       61},
      // 66 cells take three rows at 30 columns: on the first row, the cursor's line begins two above.
      {"start in the history", 1, 7, {.Row = 2, .Column = 67, .FoldedAt = 40}, 30, ResizeCursor::InItsCell, -1,
       false, 2, 0},
  };
  for (const Case& c : cases) {
    ReportedPlace p = PlaceFromReport(c.reportRow, c.reportColumn, c.before, c.columns, 25, c.cursor);
    EXPECT_EQ(p.Offset, c.wantOffset) << c.name;
    EXPECT_EQ(p.Elsewhere, c.wantElsewhere) << c.name;
    EXPECT_EQ(p.OffTop, c.wantOffTop) << c.name;
    EXPECT_EQ(p.JoinedAt, c.wantJoinedAt) << c.name;
  }
}

TEST(ResizePlace, WithoutReportTheCursorRowStaysOnTheScreen) {
  EXPECT_EQ(OffsetWithoutReport(0, 24, 20), -4);
  EXPECT_EQ(OffsetWithoutReport(0, 10, 20), 0);
  EXPECT_EQ(OffsetWithoutReport(3, 24, 30), 3);
  EXPECT_EQ(OffsetWithoutReport(7, 24, 30), 6);
}

TEST(ResizePlace, LineRest) {
  EXPECT_EQ(LineRestRows(1, 80), 0);
  EXPECT_EQ(LineRestRows(80, 80), 0);
  EXPECT_EQ(LineRestRows(81, 80), 1);
  EXPECT_EQ(LineRestRows(81, 40), 2);
  EXPECT_EQ(LineRestRows(5, 0), 4);  // no width reported: one cell a row

  struct Case {
    const char* name;
    int placementRow, offset, need, restRows, rows;
    std::vector<int> want;
  } cases[] = {
      {"two rows below", 20, 0, 0, 2, 25, {21, 22}},
      {"below the screen", 24, 0, 0, 3, 25, {25}},
      {"above the screen", 5, -6, 0, 2, 25, {1}},
      {"still needed", 20, 0, 2, 2, 25, {}},
      {"one still needed", 20, 1, 1, 3, 25, {23, 24}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LineRestRowsToClear(c.placementRow, c.offset, c.need, c.restRows, c.rows), c.want) << c.name;

  Screen model = Model({{5, 30, 30}});
  model.Row = 5;
  model.Column = 10;
  EXPECT_EQ(CursorLineLength(model), 30);
  model.Column = 31;
  EXPECT_EQ(CursorLineLength(model), 30);  // the cursor after the last written cell
  model.Column = 40;
  EXPECT_EQ(CursorLineLength(model), 39);
  model.Row = 6;
  model.Column = 1;
  EXPECT_EQ(CursorLineLength(model), 1);
}

TEST(ResizePlace, EraseFromTheFirstWrittenRow) {
  struct Case {
    const char* name;
    int offset, rows, columns;
    bool breakWrapAbove;
    int wantRow, wantColumn;
  } cases[] = {
      {"row alone", 2, 25, 40, false, 5, 0},
      {"the row above's last cell", 2, 25, 40, true, 4, 40},
      {"off the top", -10, 25, 40, true, 1, 0},
      {"below the bottom", 30, 25, 40, false, 25, 0},
      {"below the bottom, row above", 30, 25, 40, true, 24, 40},
      {"no width reported", 2, 25, 0, true, 4, 1},
  };
  Screen model = Model({{3, 7, 9}, {10, 1, 80}});
  for (const Case& c : cases) {
    ErasePlace p = LineStartErase(model, c.offset, c.rows, c.breakWrapAbove ? std::max(1, c.columns) : 0);
    EXPECT_EQ(p.Row, c.wantRow) << c.name;
    EXPECT_EQ(p.Column, c.wantColumn) << c.name;
  }
  Screen top = Model({{1, 1, 1}});
  EXPECT_EQ(LineStartErase(top, 0, 25, 80).Row, 1);  // nothing above row 1
  EXPECT_EQ(LineStartErase(top, 0, 25, 80).Column, 0);
  EXPECT_EQ(LineStartErase(Screen{}, 0, 25, 80).Row, 0);  // nothing written
}

TEST(ResizePlace, ShiftedCellsLeftStanding) {
  struct Case {
    const char* name;
    std::vector<Written> cells;
    int reported, expected, offset, rows;
    std::vector<EraseRun> want;
  } cases[] = {
      {"level", {{24, 1, 5}, {25, 1, 80}}, 24, 24, 0, 30, {}},
      {"higher", {{24, 1, 5}, {25, 1, 80}}, 20, 24, 0, 30, {}},
      {"two rows down", {{23, 1, 10}, {24, 1, 5}, {25, 1, 80}}, 26, 24, 0, 30, {{26, 1, 5}, {27, 1, 80}}},
      {"the screen's bottom", {{23, 1, 10}, {24, 1, 5}, {25, 1, 80}}, 26, 24, 0, 26, {{26, 1, 5}}},
      {"runs with gaps", {{24, 1, 3}, {24, 6, 7}}, 26, 24, 0, 30, {{26, 1, 3}, {26, 6, 2}}},
      {"the repaint's cells kept", {{20, 1, 4}, {22, 1, 2}, {23, 1, 4}, {25, 1, 1}}, 13, 10, 2, 40,
       {{27, 2, 1}, {28, 1, 4}}},
  };
  for (const Case& c : cases) {
    Screen model;
    for (const Written& w : c.cells)
      for (int col = w.First; col <= w.Last; ++col) CellAt(model, w.Row, col).Written = true;
    EXPECT_EQ(ShiftedRuns(model, c.reported, c.expected, c.offset, c.rows), c.want) << c.name;
  }
}

}  // namespace
