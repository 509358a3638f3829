// The frame encoder. The sequences it sends:
//
//   CSI row ; col H    place the cursor (CUP, made by AppendCursorPosition; CSI row H in
//                      column 1); CR LF where it is just the next row
//   CSI n C            move the cursor right within a row (CUF)
//   CSI 0 ; fg ; bg m  colours: 30-37 or 90-97 on 40-47, never bold, never the defaults;
//                      a full block is a blank on 40-47 or 100-107 in the glyph's colour;
//                      SGR 0 only at the first colour change and when giving back; every
//                      frame ends in 7 on 0
//   CSI n b            repeat the last glyph (REP), only where the probe saw it work
//   ESC ( 0 / ESC ( B  on an 8-bit terminal, the VT100 line-drawing set for lines and
//                      shades, and ASCII again (every frame ends in ASCII); on the Linux
//                      console without UTF-8, ESC ( U (its IBM PC map) in place of
//                      ESC ( 0, for the code page 437 bytes from 128 up
//   CSI 1 ; n r        the scroll region rows 1 to n, LF at its bottom to scroll, CSI r to
//                      end it (made by AppendWindowScroll): so the terminal's own scroll
//                      moves what we never wrote
//   CSI ? 25 l / h     hide and show the cursor
//   CSI 3 SP q         blinking underline cursor (overwrite mode), CSI 1 SP q blinking
//                      block (insert mode), once the start-up answers are in; the Linux
//                      console gets CSI ? 2 c and CSI ? 4 c instead
//   BEL                the bell
//
// Folded (the upgrader's screen in a window narrower than 80 columns), a row's cells go on
// through the window's edge with no move between its rows, so the terminal wraps them; a
// blank and CR take the cursor to the start of a row the line goes on to; CSI rows H and LF
// scroll the terminal to make room at the bottom; CSI J (made by AppendEraseToEnd) erases
// what a moved row showed before.

#include "frame.h"

#include "cp437.h"

#include <algorithm>
#include <cstdio>

namespace {

// DOS colour numbers run blue, green, red; ANSI runs red, green, blue.
int AnsiOf(int dos) { return (dos & 8) | (dos & 2) | ((dos & 1) << 2) | ((dos & 4) >> 2); }

void AppendColours(std::string& out, ShownScreen& shown, int fg, int bg) {
  if (fg == shown.ForegroundInForce && bg == shown.BackgroundInForce) return;
  out += "\x1b[";
  bool first = shown.ForegroundInForce < 0 || shown.BackgroundInForce < 0;
  if (first) out += "0;";
  bool sep = false;
  if (first || fg != shown.ForegroundInForce) {
    int a = AnsiOf(fg);
    AppendNumber(out, a < 8 ? 30 + a : 90 + a - 8);
    sep = true;
  }
  if (first || bg != shown.BackgroundInForce) {
    if (sep) out += ';';
    int a = AnsiOf(bg);
    AppendNumber(out, a < 8 ? 40 + a : 100 + a - 8);
  }
  out += 'm';
  shown.ForegroundInForce = fg;
  shown.BackgroundInForce = bg;
}

// The code page 437 byte for a cell on a terminal that takes such bytes. Codes below 32
// and 127 are the PC's glyphs, but a terminal may act on any of them (ENQ makes some type
// an answer back, SO and SI switch the character set, CAN and SUB cut a sequence short),
// so each gets a look-alike from the printable codes instead. The codes 128-159 are bytes
// that most 8-bit terminals take as C1 controls: they go as they are only where the
// terminal is known to draw them, and the Linux console takes 155 as CSI even there.
char Cp437Byte(uint8_t code, const TerminalTraits& traits) {
  static constexpr uint8_t LookAlikes[32] = {
      ' ', 'O', 'O', '*', '*', '*', '*', 249, 219, 'o', 219, '*', '+', '*', '*', '*',
      '>', '<', '|', '!', 'P', 'S', 254, '|', '^', 'v', '>', '<', 192, '-', '^', 'v',
  };
  if (code < 32) return char(LookAlikes[code]);
  if (code == 127) return '^';
  if (code >= 128 && code < 160 && (!traits.C1Glyphs || (traits.LinuxConsole && code == 155)))
    return AsciiForm(code);
  return char(code);
}

// How a cell goes out: the glyph's bytes and the colours to send it in. A full block is a
// blank in the glyph's colour: the font's block leaves a seam between cells in several
// terminals, and a blank costs a third of the bytes. (Not on the Linux console, which has
// no bright backgrounds, nor as code page 437 bytes, where the block is one byte anyway.)
struct CellOutput {
  char Text[4];
  int Length;
  int Foreground, Background;  // Foreground -1: any will do
  bool OtherSet;               // the other character set must be selected (see PcMap)
};

// On a terminal that draws ambiguous-width glyphs two columns wide, each goes out as its
// one-column stand-in (see NarrowForm). An 8-bit terminal gets ASCII and the VT100
// line-drawing set.
CellOutput OutputOf(const Cell& cell, const TerminalTraits& traits) {
  CellOutput o{{0, 0, 0, 0}, 1, cell.Foreground, cell.Background, false};
  if (traits.CodePage437) {
    o.Text[0] = Cp437Byte(cell.Code, traits);
    o.OtherSet = traits.PcMap && uint8_t(o.Text[0]) >= 128;
    return o;
  }
  if (cell.Code == 219 && (cell.Foreground < 8 || !traits.LinuxConsole)) {
    o.Text[0] = ' ';
    o.Foreground = -1;
    o.Background = cell.Foreground;
    return o;
  }
  if (traits.EightBit) {
    char line = LineDrawingForm(cell.Code);
    o.OtherSet = line != 0;
    o.Text[0] = line ? line : AsciiForm(cell.Code);
    return o;
  }
  char32_t narrow = traits.Wide ? NarrowForm(cell.Code) : 0;
  char32_t glyph = narrow ? narrow : Cp437ToUnicode(cell.Code);
  o.Length = EncodeUtf8(glyph, o.Text);
  return o;
}

// 8-bit terminals switch between ASCII and another character set: the VT100 line drawing,
// or the Linux console's IBM PC map.
bool SwitchesSets(const TerminalTraits& traits) { return traits.EightBit || traits.PcMap; }

// The character set a cell's output needs is the one in force.
bool SetInForce(const CellOutput& o, const ShownScreen& shown, const TerminalTraits& traits) {
  return !SwitchesSets(traits) || shown.OtherSetInForce == int(o.OtherSet);
}

void AppendSet(std::string& out, ShownScreen& shown, const TerminalTraits& traits, bool other) {
  if (!SwitchesSets(traits) || shown.OtherSetInForce == int(other)) return;
  out += !other ? "\x1b(B" : traits.PcMap ? "\x1b(U" : "\x1b(0";
  shown.OtherSetInForce = int(other);
}

// The colours of a cell's output are the ones in force.
bool ColoursInForce(const CellOutput& o, const ShownScreen& shown) {
  return (o.Foreground < 0 ? shown.ForegroundInForce >= 0 : o.Foreground == shown.ForegroundInForce) && o.Background == shown.BackgroundInForce;
}

void AppendColoursFor(std::string& out, ShownScreen& shown, const CellOutput& o) {
  AppendColours(out, shown, o.Foreground < 0 ? (shown.ForegroundInForce >= 0 ? shown.ForegroundInForce : 7) : o.Foreground, o.Background);
}

int AppendGlyph(std::string& out, const CellOutput& o) {
  out.append(o.Text, size_t(o.Length));
  return o.Length;
}

// A short gap of cells the terminal already shows in the colours in force is cheaper to
// write again than to jump over. Returns false, writing nothing, when it is not.
bool WriteGap(std::string& out, const Screen& model, const ShownScreen& shown, const TerminalTraits& traits, int row,
              int from, int to) {
  std::string gap;
  for (int c = from; c < to; ++c) {
    const Cell& m = CellAt(model, row, c);
    const Cell& s = CellAt(shown.Cells, row, c);
    if (!m.Written || !s.Written || !SameCell(m, s)) return false;
    CellOutput o = OutputOf(m, traits);
    if (!ColoursInForce(o, shown) || !SetInForce(o, shown, traits)) return false;
    gap.append(o.Text, size_t(o.Length));
    if (gap.size() > 3) return false;
  }
  size_t jump = to - from > 1 ? 4 : 3;
  if (gap.size() >= jump) return false;
  out += gap;
  return true;
}

bool AllWindowWritten(const Screen& model) {
  for (int r = 1; r <= WindowRows; ++r)
    for (int c = 1; c <= ScreenColumns; ++c)
      if (!CellAt(model, r, c).Written) return false;
  return true;
}

// The scrolls of the window since the last frame, done by the terminal itself.
void AppendScrolls(std::string& out, const Screen& model, ShownScreen& shown, const TerminalTraits& traits) {
  int n = TakeScrolls(model, shown);
  if (n <= 0) return;
  // The terminal's scroll moves its whole width, and the rows it pushes off the top go
  // into its scrollback, which most terminals pull back into view when the window grows.
  // So when every cell of the window is ours the rows are sent again instead; only cells
  // we never wrote need the terminal to move them.
  if (AllWindowWritten(model)) return;
  int bottom = traits.Offset + WindowRows;
  if (bottom > traits.Rows) bottom = traits.Rows;
  AppendWindowScroll(out, bottom, n);
  shown.CursorRow = shown.CursorColumn = 0;  // the region's end homes the cursor
  ShiftShownRows(shown.Cells, n);
}

void AppendCells(std::string& out, const Screen& model, ShownScreen& shown, const TerminalTraits& traits) {
  int firstRow = FirstShownRow(traits), lastRow = LastShownRow(traits);
  int lastColumn = std::min(ScreenColumns, traits.Columns);
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= lastColumn; ++c) {
      if (!NeedsPaint(model, shown.Cells, r, c)) continue;
      const Cell& m = CellAt(model, r, c);
      CellOutput o = OutputOf(m, traits);
      AppendMove(out, model, shown, traits, r, c);
      AppendColoursFor(out, shown, o);
      AppendSet(out, shown, traits, o.OtherSet);
      int glyphBytes = AppendGlyph(out, o);
      CellAt(shown.Cells, r, c) = m;
      int run = 0;
      while (c + run + 1 <= lastColumn && NeedsPaint(model, shown.Cells, r, c + run + 1) &&
             SameCell(CellAt(model, r, c + run + 1), m))
        ++run;
      if (run > 0) {
        std::string rep = "\x1b[";
        AppendNumber(rep, run);
        rep += 'b';
        if (traits.Repeats && rep.size() < size_t(run * glyphBytes)) {
          out += rep;
        } else {
          for (int k = 0; k < run; ++k) AppendGlyph(out, o);
        }
        for (int k = 1; k <= run; ++k) CellAt(shown.Cells, r, c + k) = m;
        c += run;
      }
      // After column 80 the terminal waits to wrap; its column is then not to be trusted
      // for relative moves, so it counts as unknown.
      shown.CursorColumn = c + 1;
      if (c + 1 > traits.Columns || c + 1 > ScreenColumns) shown.CursorColumn = 81;
      // BBS terminals wrap as soon as column 80 is written, where others wait for the next
      // glyph: after column 80 the cursor's place is not known, and the next move is a CUP.
      if (traits.CodePage437 && c >= ScreenColumns) shown.CursorRow = shown.CursorColumn = 0;
    }
  }
}

// The cursor's shape and whether it shows, once it is where it goes.
void AppendCursorLook(std::string& out, ShownScreen& shown, const TerminalTraits& traits, const CursorWish& cursor) {
  if (cursor.Visible) {
    int shape = cursor.InsertMode ? 1 : 0;
    // The shape changes only once the start-up answers are in, so that what is given back
    // at the end is the shape the terminal reported.
    if (shape != shown.Shape && cursor.Shapes) {
      if (traits.LinuxConsole) out += shape ? "\x1b[?4c" : "\x1b[?2c";
      else out += shape ? "\x1b[1 q" : "\x1b[3 q";
      shown.Shape = shape;
    }
    if (!shown.CursorVisible) out += "\x1b[?25h";
    shown.CursorVisible = true;
  } else if (shown.CursorVisible) {
    out += "\x1b[?25l";
    shown.CursorVisible = false;
  }
}

void AppendCursor(std::string& out, const Screen& model, ShownScreen& shown, const TerminalTraits& traits,
                  const CursorWish& cursor) {
  if (cursor.Visible) AppendMoveToCursor(out, model, shown, traits);
  AppendCursorLook(out, shown, traits, cursor);
}

// The frame's end, the same folded or not: the colours and character set every frame ends
// in, and the bells.
void AppendFrameEnd(std::string& out, const Screen& model, ShownScreen& shown, const TerminalTraits& traits) {
  // A frame ends in 7 on 0: st paints the new cells of a grown window in the colours in
  // force, which would otherwise be the clock's or a highlight's.
  if (shown.ForegroundInForce >= 0 && (shown.ForegroundInForce != 7 || shown.BackgroundInForce != 0)) AppendColours(out, shown, 7, 0);
  // And in ASCII: what the terminal shows after the program, or a shell's prompt after a
  // crash, must not come out in line-drawing characters or another map.
  if (shown.OtherSetInForce == 1) AppendSet(out, shown, traits, false);
  if (model.Bells > shown.BellsSent) {
    out.append(size_t(model.Bells - shown.BellsSent), '\a');
    shown.BellsSent = model.Bells;
  }
}

// The cursor waits to wrap at the end of the terminal row just above: what goes out next
// continues the line there, the terminal wrapping it itself.
bool WaitsToWrapInto(const ShownScreen& shown, const TerminalTraits& traits, FoldedPlace place) {
  return place.Column == 1 && shown.CursorRow == place.Row - 1 && shown.CursorColumn == traits.Columns + 1;
}

// Writes one cell's glyph in its colours and set where the terminal's cursor is.
void AppendCellHere(std::string& out, ShownScreen& shown, const TerminalTraits& traits, const Cell& cell) {
  CellOutput o = OutputOf(cell, traits);
  AppendColoursFor(out, shown, o);
  AppendSet(out, shown, traits, o.OtherSet);
  AppendGlyph(out, o);
}

// The move to the model's cursor where the rows are folded. At the start of a row a line
// goes on to, the cursor's cell (or a blank, where nothing is written there) is written and
// a CR goes back over it: a CUP there would end the line above, and a wider window would no
// longer take the rest back.
void AppendMoveToFoldedCursor(std::string& out, const Screen& model, ShownScreen& shown, const TerminalTraits& traits,
                              const FoldLayout& layout) {
  FoldedPlace p = FoldedPlaceOf(layout, traits, model.Row, std::min(model.Column, ScreenColumns + 1));
  p.Row = std::clamp(p.Row, 1, std::max(1, traits.Rows));
  if (shown.CursorRow == p.Row && shown.CursorColumn == p.Column) return;
  if (model.Column > 1 && WaitsToWrapInto(shown, traits, p)) {
    if (model.Column <= ScreenColumns && CellAt(model, model.Row, model.Column).Written)
      AppendCellHere(out, shown, traits, CellAt(model, model.Row, model.Column));
    else
      out += ' ';
    out += '\r';
  } else {
    AppendCursorPosition(out, p.Row, p.Column);
  }
  shown.CursorRow = p.Row;
  shown.CursorColumn = p.Column;
}

}  // namespace

void AppendNumber(std::string& out, int n) {
  char text[12];
  int len = std::snprintf(text, sizeof text, "%d", n);
  out.append(text, size_t(len));
}

void AppendCursorPosition(std::string& out, int row, int column) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
}

void AppendCursorPosition(std::string& out, int row) {
  out += "\x1b[";
  AppendNumber(out, row);
  out += 'H';
}

void AppendWindowScroll(std::string& out, int bottom, int count) {
  out += "\x1b[1;";
  AppendNumber(out, bottom);
  out += 'r';
  AppendCursorPosition(out, bottom);
  out.append(size_t(count), '\n');
  out += "\x1b[r";
}

void AppendEraseCharacters(std::string& out, int count) {
  out += "\x1b[";
  AppendNumber(out, count);
  out += 'X';
}

void AppendEraseToEnd(std::string& out, int row, int column) {
  if (row == 1 && column <= 1) {
    out += "\x1b[1H\x1b[2K\x1b[2H\x1b[J";
    return;
  }
  if (column > 0) AppendCursorPosition(out, row, column);
  else AppendCursorPosition(out, row);
  out += "\x1b[J";
}

bool SameCell(const Cell& a, const Cell& b) { return a.Code == b.Code && a.Foreground == b.Foreground && a.Background == b.Background; }

bool NeedsPaint(const Screen& model, const Screen& shown, int row, int column) {
  const Cell& m = CellAt(model, row, column);
  const Cell& s = CellAt(shown, row, column);
  return m.Written && !(s.Written && SameCell(m, s));
}

void ForgetShown(ShownScreen& shown) {
  for (auto& row : shown.Cells.Cells)
    for (Cell& c : row) c.Written = false;
  shown.CursorRow = shown.CursorColumn = 0;
  shown.ForegroundInForce = shown.BackgroundInForce = -1;
  shown.Shape = -1;
  shown.CursorVisible = true;
  shown.OtherSetInForce = -1;
  shown.FoldedAt = 0;
}

int TakeScrolls(const Screen& model, ShownScreen& shown) {
  long count = model.Scrolls - shown.ScrollsSent;
  shown.ScrollsSent = model.Scrolls;
  if (count <= 0) return 0;
  return int(std::min<long>(count, WindowRows));
}

void ShiftShownRows(Screen& shown, int n) {
  for (int r = 1; r <= WindowRows; ++r)
    for (int c = 1; c <= ScreenColumns; ++c)
      CellAt(shown, r, c) = r + n <= WindowRows ? CellAt(shown, r + n, c) : Cell{};
}

int LastWrittenRow(const Screen& model) {
  for (int r = ScreenRows; r >= 1; --r)
    if (LastWrittenColumn(model, r) > 0) return r;
  return 0;
}

int LastWrittenColumn(const Screen& model, int row) {
  for (int c = ScreenColumns; c >= 1; --c)
    if (CellAt(model, row, c).Written) return c;
  return 0;
}

int FirstShownRow(const TerminalTraits& traits) { return std::max(1, 1 - traits.Offset); }
int LastShownRow(const TerminalTraits& traits) { return std::min(ScreenRows, traits.Rows - traits.Offset); }

void AppendMove(std::string& out, const Screen& model, ShownScreen& shown, const TerminalTraits& traits, int row,
                int column) {
  int termRow = traits.Offset + row;
  if (shown.CursorRow == termRow && shown.CursorColumn == column) return;
  if (shown.CursorRow == termRow && shown.CursorColumn > 0 && shown.CursorColumn < column &&
      shown.CursorColumn <= 80) {
    if (WriteGap(out, model, shown, traits, row, shown.CursorColumn, column)) {
      shown.CursorColumn = column;
      return;
    }
    out += "\x1b[";
    if (column - shown.CursorColumn > 1) AppendNumber(out, column - shown.CursorColumn);
    out += 'C';
  } else if (column == 1 && shown.CursorRow > 0 && termRow == shown.CursorRow + 1 && shown.CursorRow < traits.Rows) {
    out += "\r\n";
  } else if (column > 1) {
    AppendCursorPosition(out, termRow, column);
  } else {
    AppendCursorPosition(out, termRow);
  }
  shown.CursorRow = termRow;
  shown.CursorColumn = column;
}

void AppendMoveToCursor(std::string& out, const Screen& model, ShownScreen& shown, const TerminalTraits& traits) {
  if (shown.FoldedAt > 0) {
    AppendMoveToFoldedCursor(out, model, shown, traits, LayOutFolded(model, shown.FoldedAt));
    return;
  }
  int row = std::clamp(model.Row, FirstShownRow(traits), LastShownRow(traits));
  int column = std::min(model.Column, std::min(ScreenColumns, traits.Columns));
  AppendMove(out, model, shown, traits, row, column);
}

bool FrameWaitsForProbe(const Screen& model, const ShownScreen& shown, const TerminalTraits& traits) {
  if (traits.CodePage437) return false;
  for (int r = FirstShownRow(traits); r <= LastShownRow(traits); ++r)
    for (int c = 1; c <= ScreenColumns; ++c)
      if (NeedsPaint(model, shown.Cells, r, c) && Cp437ToUnicode(CellAt(model, r, c).Code) >= 0x80) return true;
  return false;
}

std::string EncodeFrame(const Screen& model, ShownScreen& shown, const TerminalTraits& traits,
                        const CursorWish& cursor) {
  std::string out;
  out.reserve(4096);
  if (shown.CursorVisible && !cursor.Visible) {
    out += "\x1b[?25l";  // hide it first, so drawing never shows it flying about
    shown.CursorVisible = false;
  }
  AppendScrolls(out, model, shown, traits);
  AppendCells(out, model, shown, traits);
  AppendFrameEnd(out, model, shown, traits);
  AppendCursor(out, model, shown, traits, cursor);
  return out;
}

FoldLayout LayOutFolded(const Screen& model, int columns) {
  FoldLayout layout{};
  int width = std::max(1, columns);
  int start = 1;
  for (int r = 1; r <= ScreenRows; ++r) {
    int rows = 1 + std::max(0, LastWrittenColumn(model, r) - 1) / width;
    if (r == model.Row) rows = std::max(rows, (model.Column - 1) / width + 1);
    layout.Start[r - 1] = start;
    layout.Rows[r - 1] = rows;
    start += rows;
  }
  return layout;
}

FoldedPlace FoldedPlaceOf(const FoldLayout& layout, const TerminalTraits& traits, int row, int column) {
  int width = std::max(1, traits.Columns);
  return {traits.Offset + layout.Start[row - 1] + (column - 1) / width, (column - 1) % width + 1};
}

std::string EncodeFoldedFrame(const Screen& model, ShownScreen& shown, TerminalTraits& traits,
                              const CursorWish& cursor) {
  std::string out;
  if (shown.CursorVisible && !cursor.Visible) {
    out += "\x1b[?25l";
    shown.CursorVisible = false;
  }
  int width = std::max(1, traits.Columns);
  // The model's window scrolled: its rows went up, and the terminal's stay where they are,
  // one model row further down each.
  if (int n = TakeScrolls(model, shown); n > 0) {
    traits.Offset += n;
    ShiftShownRows(shown.Cells, n);
    for (int r = 1; r <= WindowRows; ++r)
      shown.FoldStart[r - 1] = r + n <= WindowRows ? shown.FoldStart[r + n - 1] - n : r;
  }
  FoldLayout layout = LayOutFolded(model, width);
  // Room below for the last row: the terminal scrolls, as it does under a long line.
  int last = std::max(LastWrittenRow(model), model.Row);
  int bottom = traits.Offset + layout.Start[last - 1] + layout.Rows[last - 1] - 1;
  if (bottom > traits.Rows) {
    AppendColours(out, shown, 7, 0);
    AppendCursorPosition(out, traits.Rows);
    out.append(size_t(bottom - traits.Rows), '\n');
    traits.Offset -= bottom - traits.Rows;
    shown.CursorRow = traits.Rows;
    shown.CursorColumn = 1;
  }
  // A row that moved (a row above it now takes another count of rows) is drawn again in
  // its new place, and what it showed in the old one is erased to the screen's end: the
  // rows the program drew are the last on the screen.
  for (int r = 1; r <= ScreenRows; ++r) {
    if (LastWrittenColumn(shown.Cells, r) == 0) continue;
    int was = shown.FoldedAt ? shown.FoldStart[r - 1] : r;
    if (shown.FoldedAt == width && was == layout.Start[r - 1]) continue;
    int from = std::max(1, traits.Offset + std::min(was, layout.Start[r - 1]));
    if (from <= traits.Rows) {
      AppendColours(out, shown, 7, 0);
      AppendEraseToEnd(out, from, 0);
      shown.CursorRow = shown.CursorColumn = 0;
    }
    for (int k = r; k <= ScreenRows; ++k)
      for (int c = 1; c <= ScreenColumns; ++c) CellAt(shown.Cells, k, c).Written = false;
    break;
  }
  shown.FoldedAt = width;
  for (int r = 1; r <= ScreenRows; ++r) shown.FoldStart[r - 1] = layout.Start[r - 1];
  for (int r = 1; r <= ScreenRows; ++r) {
    for (int c = 1; c <= ScreenColumns; ++c) {
      if (!NeedsPaint(model, shown.Cells, r, c)) continue;
      FoldedPlace p = FoldedPlaceOf(layout, traits, r, c);
      if (p.Row < 1 || p.Row > traits.Rows) continue;
      bool here = shown.CursorRow == p.Row && shown.CursorColumn == p.Column;
      if (!here && !(c > 1 && WaitsToWrapInto(shown, traits, p))) AppendCursorPosition(out, p.Row, p.Column);
      AppendCellHere(out, shown, traits, CellAt(model, r, c));
      CellAt(shown.Cells, r, c) = CellAt(model, r, c);
      shown.CursorRow = p.Row;
      shown.CursorColumn = p.Column + 1;  // past the window's edge: waits to wrap
    }
  }
  AppendFrameEnd(out, model, shown, traits);
  if (cursor.Visible) AppendMoveToFoldedCursor(out, model, shown, traits, layout);
  AppendCursorLook(out, shown, traits, cursor);
  return out;
}

StartPlace PlaceStartCursor(int row, int column, bool followCursor) {
  StartPlace p{std::max(row, 1), std::clamp(column, 1, ScreenColumns), 0};
  if (followCursor && p.Row > ScreenRows) {
    p.Offset = p.Row - WindowRows;
    p.Row = WindowRows;
  }
  p.Row = std::min(p.Row, ScreenRows);
  return p;
}

bool EnterAtCursor(Screen& model, int row, int column) {
  model.Row = row;
  model.Column = column;
  if (row != ScreenRows) return false;
  model.Row = WindowRows;
  ScrollWindow(model);
  return true;
}
