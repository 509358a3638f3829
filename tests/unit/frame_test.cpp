/*
 * These tests compare the exact bytes EncodeFrame returns for a model Screen with a written-out
 * string. The result depends on four inputs: the model, what the terminal is believed to show, the
 * terminal's traits and the wished cursor. EncodeFrame also brings the ShownScreen it is given up
 * to date, so a second call with the same model has nothing left to send. The last test is about
 * where a start cursor lands when the terminal has more rows than the screen.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Rows and columns count from 1. The final true marks the cell as written, which sets it apart
// from a cell that was never written.
void Put(Screen& s, int row, int column, uint8_t code, uint8_t fg = 7, uint8_t bg = 0) {
  CellAt(s, row, column) = Cell{code, fg, bg, true};
}

// Colours 7 on 0 in force and the cursor hidden, as after the frames of a running program.
ShownScreen Settled() {
  // The cursor position stays at its default, so cases that only use this state begin with an
  // absolute move such as ESC [1H.
  ShownScreen shown;
  shown.ForegroundInForce = 7;
  shown.BackgroundInForce = 0;
  shown.CursorVisible = false;
  return shown;
}

struct FrameCase {
  const char* name;
  TerminalTraits traits;
  std::function<void(ShownScreen&)> before;  // what the terminal shows
  std::function<void(Screen&)> after;        // the model to bring it to
  CursorWish cursor;
  std::string expected;
};

// An offset moves the model down the terminal: with 3, model row 1 goes out as terminal row 4.
TerminalTraits Traits(bool rep = false, bool cp437 = false, bool linuxConsole = false, bool wide = false,
                      int offset = 0) {
  TerminalTraits t;
  t.Repeats = rep;
  t.CodePage437 = cp437;
  t.LinuxConsole = linuxConsole;
  t.Wide = wide;
  t.Offset = offset;
  return t;
}

TEST(EncodeFrame, Table) {
  const FrameCase cases[] = {
      {"one cell on a terminal that is not known yet: cursor hidden first, colours from SGR 0, "
       "the frame ends in 7 on 0",
       Traits(), [](ShownScreen&) {}, [](Screen& m) { Put(m, 3, 5, 'A', 7, 1); }, {},
       "\x1b[?25l\x1b[3;5H\x1b[0;37;44mA\x1b[40m"},
      {"a run with REP", Traits(true),
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // Ten equal cells become one glyph and a repeat count of 9: 7 bytes, where ten UTF-8
         // glyphs take 30.
         for (int c = 1; c <= 10; ++c) Put(m, 1, c, 196);
       },
       {}, "\x1b[1H\xe2\x94\x80\x1b[9b"},
      {"the same run without REP", Traits(),
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         for (int c = 1; c <= 10; ++c) Put(m, 1, c, 196);
       },
       {},
       "\x1b[1H\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
       "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"},
      {"colours already in force: a move right, no SGR until the frame's end", Traits(),
       [](ShownScreen& s) {
         // The cursor stands on column 1 and the cell is on column 5, hence four to the right.
         // Foreground 2 already matches, so the one colour change is the return to 7 at the end.
         s = Settled();
         s.ForegroundInForce = 2;
         s.CursorRow = 2;
         s.CursorColumn = 1;
       },
       [](Screen& m) { Put(m, 2, 5, 'y', 2, 0); }, {}, "\x1b[4Cy\x1b[37m"},
      {"a short gap the terminal shows in the colours in force is written again", Traits(),
       [](ShownScreen& s) {
         // Only column 3 differs. Writing "ab" again costs two bytes, fewer than the four of a
         // move by two columns.
         s = Settled();
         Put(s.Cells, 2, 1, 'a');
         Put(s.Cells, 2, 2, 'b');
         s.CursorRow = 2;
         s.CursorColumn = 1;
       },
       [](Screen& m) {
         Put(m, 2, 1, 'a');
         Put(m, 2, 2, 'b');
         Put(m, 2, 3, 'c');
       },
       {}, "abc"},
      {"the next row's start is CR LF", Traits(),
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         Put(m, 1, 1, 'a');
         Put(m, 2, 1, 'b');
       },
       {}, "\x1b[1Ha\r\nb"},
      {"rows below the offset", Traits(false, false, false, false, 3),
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { Put(m, 1, 1, 'a'); }, {}, "\x1b[4Ha"},
      {"a full block is a blank in its colour", Traits(),
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { Put(m, 1, 1, 219, 4, 0); }, {},
       "\x1b[1H\x1b[41m \x1b[40m"},
      {"a code page 437 terminal: bytes, a look-alike for a control code, and after column 80 "
       "the cursor is not known",
       Traits(false, true),
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // After the first byte the cursor is on column 2, so column 80 is 78 to the right. A
         // write to column 80 leaves the position unknown, which is why row 2 is reached by an
         // absolute move and not by CR LF.
         Put(m, 1, 1, 7);
         Put(m, 1, 80, 196);
         Put(m, 2, 1, 219);
       },
       {}, "\x1b[1H\xf9\x1b[78C\xc4\x1b[2H\xdb"},
      {"glyphs drawn wide go as their narrow forms", Traits(false, false, false, true),
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { Put(m, 1, 1, 196); }, {}, "\x1b[1H-"},
      {"a scroll of a window with cells never written: the terminal's own, rows shifted", Traits(),
       [](ShownScreen& s) {
         // The 'z' shown on row 24 is the one the model has on row 23, so the scroll alone brings
         // it there and no cell is sent. The line feed on the bottom row of the region 1 to 24
         // moves those rows and leaves row 25 alone.
         s = Settled();
         Put(s.Cells, 24, 1, 'z');
       },
       [](Screen& m) {
         m.Scrolls = 1;
         Put(m, 23, 1, 'z');
       },
       {}, "\x1b[1;24r\x1b[24H\n\x1b[r"},
      {"bells", Traits(), [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { m.Bells = 2; }, {}, "\a\a"},
      {"the cursor shape once it may be set", Traits(),
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         m.Row = 5;
         m.Column = 10;
       },
       {true, true, true}, "\x1b[5;10H\x1b[1 q\x1b[?25h"},
      {"the cursor, its shape not yet to be set", Traits(),
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // The same place as in the case before, so the missing shape sequence comes from the
         // cursor wish alone.
         m.Row = 5;
         m.Column = 10;
       },
       {true, false, false}, "\x1b[5;10H\x1b[?25h"},
      {"the Linux console's own cursor shape", Traits(false, false, true),
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         m.Row = 5;
         m.Column = 10;
       },
       {true, true, true}, "\x1b[5;10H\x1b[?4c\x1b[?25h"},
      {"nothing changed, nothing sent", Traits(),
       [](ShownScreen& s) {
         s = Settled();
         Put(s.Cells, 1, 1, 'a');
       },
       [](Screen& m) { Put(m, 1, 1, 'a'); }, {}, ""},
  };
  for (const FrameCase& c : cases) {
    ShownScreen shown;
    c.before(shown);
    Screen model;
    c.after(model);
    // This call changes shown as well as returning the bytes; the check after it depends on that.
    // It also proves that bells and scrolls already sent are not sent twice.
    EXPECT_EQ(EncodeFrame(model, shown, c.traits, c.cursor), c.expected) << c.name;
    // Afterwards the terminal shows the model: the next frame sends nothing more.
    EXPECT_EQ(EncodeFrame(model, shown, c.traits, c.cursor), "") << c.name << " (again)";
  }
}

// Checks the record kept of the terminal and not the bytes: the cells move up with the scroll, the
// row that comes free counts as never written, and the count of scrolls sent catches up with the
// model's.
TEST(EncodeFrame, ScrollShiftsWhatIsShown) {
  ShownScreen shown = Settled();
  Put(shown.Cells, 24, 1, 'z');
  Screen model;
  model.Scrolls = 1;
  EncodeFrame(model, shown, TerminalTraits{}, CursorWish{});
  EXPECT_EQ(CellAt(shown.Cells, 23, 1).Code, 'z');
  EXPECT_FALSE(CellAt(shown.Cells, 24, 1).Written);
  EXPECT_EQ(shown.ScrollsSent, 1);
}

TEST(EncodeFrame, ForgetShownSendsEverythingAgain) {
  ShownScreen shown = Settled();
  Screen model;
  Put(model, 1, 1, 'a');
  // The bytes are dropped here; the call is needed so that shown matches the model. Without
  // ForgetShown the next frame would be empty.
  EncodeFrame(model, shown, TerminalTraits{}, CursorWish{});
  ForgetShown(shown);
  EXPECT_EQ(EncodeFrame(model, shown, TerminalTraits{}, CursorWish{}), "\x1b[?25l\x1b[1H\x1b[0;37;40ma");
}

TEST(StartPlace, CursorBelowTheScreen) {
  struct Case {
    int row, column;
    bool follow;
    // With follow, a cursor on row 40 becomes row 24 with offset 16, and 24 + 16 is 40 again.
    // Without follow the row is cut to 25 and the offset stays 0. Row and column 0 are raised to
    // 1, and column 90 is cut to 80.
    int wantRow, wantColumn, wantOffset;
  } cases[] = {
      {1, 1, true, 1, 1, 0},     {0, 0, true, 1, 1, 0},    {25, 90, true, 25, 80, 0},
      {40, 3, true, 24, 3, 16},  {40, 3, false, 25, 3, 0},
  };
  for (const Case& c : cases) {
    StartPlace p = PlaceStartCursor(c.row, c.column, c.follow);
    EXPECT_EQ(p.Row, c.wantRow) << c.row;
    EXPECT_EQ(p.Column, c.wantColumn) << c.row;
    EXPECT_EQ(p.Offset, c.wantOffset) << c.row;
  }
  Screen model;
  // Row 25 is one too low to enter on, so the model scrolls once and the cursor goes to row 24.
  // Row 24 needs no scroll and gives false.
  EXPECT_TRUE(EnterAtCursor(model, 25, 7));
  EXPECT_EQ(model.Row, 24);
  EXPECT_EQ(model.Scrolls, 1);
  EXPECT_FALSE(EnterAtCursor(model, 24, 7));
}

}  // namespace
