#include "resize_place.h"

#include "frame.h"

#include <algorithm>

int CursorLineLength(const Screen& model) {
  return std::max({1, model.Column - 1, LastWrittenColumn(model, model.Row)});
}

int LineRestRows(int lineLength, int columns) { return (lineLength - 1) / std::max(1, columns); }

ReportedPlace PlaceFromReport(int reportRow, int reportColumn, const PlacementBefore& placement, int columns,
                              int rows, ResizeCursor cursor) {
  int row = reportRow;
  int rowsNow = std::max(rows, reportRow);
  if (cursor == ResizeCursor::OnLineStart) return {rowsNow, row - placement.Row, false, 0, 0};
  int before = std::max(0, placement.Column - 1);  // cells of the line before the cursor
  int width = std::max(1, columns), fold = placement.FoldedAt;
  bool rewrapped = before >= width && reportColumn == before % width + 1;
  bool kept = !rewrapped && fold > 0 && before >= fold && reportColumn == std::min(before % fold, width - 1) + 1;
  // kitty puts the cursor one cell further on where the line took the old width's whole row
  // or more, or takes whole rows of the new one.
  int length = placement.Length;
  bool longLine = length > 0 && ((placement.Width > 0 && length >= placement.Width) || length % width == 0);
  bool oneOn = !rewrapped && !kept && longLine && reportColumn == (before + 1) % width + 1;
  if (rewrapped) row -= before / width;
  if (kept) row -= before / fold;
  if (oneOn) row -= (before + 1) / width;
  // Neither where a rewrap puts the cursor nor where a terminal that keeps its rows clamps
  // it: the terminal laid the line out with something else (kitty keeps the cursor's row
  // where a row of the line before it went on).
  bool elsewhere = !rewrapped && !kept && !oneOn && reportColumn != std::min(before, width - 1) + 1;
  int joinedAt = 0;
  if (elsewhere) {
    int cells = width + reportColumn - 1 - before;  // of the row above, ahead of the line
    if (cells > 0 && cells < width) joinedAt = cells + 1;
  }
  // A line whose start went off the top (the rows below it took the screen) is drawn
  // again from row 1.
  int offTop = std::max(0, 1 - row);
  row = std::max(row, 1);
  return {rowsNow, row - placement.Row, elsewhere, offTop, joinedAt};
}

int OffsetWithoutReport(int offset, int placementRow, int rows) {
  return offset + placementRow > rows ? rows - placementRow : offset;
}

std::vector<int> LineRestRowsToClear(int placementRow, int offset, int need, int restRows, int rows) {
  std::vector<int> out;
  for (int k = need + 1; k <= restRows; ++k) {
    int row = placementRow + offset + k;
    if (row >= 1 && row <= rows) out.push_back(row);
  }
  return out;
}

ErasePlace LineStartErase(const Screen& model, int offset, int rows, int aboveFrom) {
  int first = 0;
  for (int r = 1; r <= ScreenRows && first == 0; ++r)
    if (LastWrittenColumn(model, r) > 0) first = r;
  if (first == 0) return {0, 0};
  int row = std::clamp(first + offset, 1, std::max(1, rows));
  if (aboveFrom > 0 && row > 1) return {row - 1, aboveFrom};
  return {row, 0};
}

std::vector<EraseRun> ShiftedRuns(const Screen& model, int reported, int expected, int offset, int rows) {
  std::vector<EraseRun> runs;
  int p = reported - expected;
  if (p <= 0) return runs;
  auto written = [&](int modelRow, int column) {
    return modelRow >= 1 && modelRow <= ScreenRows && CellAt(model, modelRow, column).Written;
  };
  int last = std::min(ScreenRows + p, rows);
  for (int row = std::max(ScreenRows, p + 1); row <= last; ++row) {
    int now = row - offset, was = now - p;  // model rows: drawn there now, moved there
    auto erase = [&](int column) { return written(was, column) && !written(now, column); };
    for (int c = 1; c <= ScreenColumns;) {
      int end = c;
      bool run = erase(c);
      while (end <= ScreenColumns && erase(end) == run) ++end;
      if (run) runs.push_back({row, c, end - c});
      c = end;
    }
  }
  return runs;
}
