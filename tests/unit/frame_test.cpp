/*
 * Checks, byte by byte, the terminal output built from a model screen. Most tests set up a
 * ShownScreen, which records what the terminal is taken to show, and a Screen holding what it
 * should show, then compare the encoder's string with a literal. The encoders bring the
 * ShownScreen up to date as they go, so the table loops encode a second time with the same objects
 * and expect an empty string. Further tests cover the parts around a frame: where the cursor
 * starts, the cursor and erase sequences, and the layout of 80-column rows folded into a narrower
 * window.
 */
#include "frame.h"

#include "cp437.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Overwrites the whole cell. The default colours are the ones Settled() puts in force, so a cell
// put without colours needs no SGR in a case that starts from Settled().
void Put(Screen& s, int row, int column, uint8_t code, uint8_t fg = 7, uint8_t bg = 0) {
  CellAt(s, row, column) = Cell{code, fg, bg, true};
}

// Colours 7 on 0 in force and the cursor hidden, as after the frames of a running program.
ShownScreen Settled() {
  // A ShownScreen as constructed stands for a terminal about which nothing is known: a frame for
  // it starts by hiding the cursor and sending SGR 0. Setting these three members keeps that
  // preamble out of the expected strings.
  ShownScreen shown;
  shown.ForegroundInForce = 7;
  shown.BackgroundInForce = 0;
  shown.CursorVisible = false;
  return shown;
}

// One row of the tables: before and after each fill a freshly constructed object, so a case states
// only what differs from the defaults. The expected string is compared exactly, so the order of
// the sequences counts as well as their effect.
struct FrameCase {
  const char* name;
  TerminalTraits traits;
  std::function<void(ShownScreen&)> before;  // what the terminal shows
  std::function<void(Screen&)> after;        // the model to bring it to
  CursorWish cursor;
  std::string expected;
};

// Each case's frame is the one expected; afterwards the terminal shows the model, so the
// next frame sends nothing more.
template <size_t N>
void ExpectFrames(const FrameCase (&cases)[N]) {
  for (const FrameCase& c : cases) {
    // Constructed anew for each case, since encoding changes it and a leftover cursor position or
    // colour would alter the next case's bytes.
    ShownScreen shown;
    c.before(shown);
    Screen model;
    c.after(model);
    EXPECT_EQ(EncodeFrame(model, shown, c.traits, c.cursor), c.expected) << c.name;
    // Relies on the call above having recorded cells, colours, cursor, scrolls and bells in shown.
    // A kind of output that is sent but not recorded would turn up here a second time.
    EXPECT_EQ(EncodeFrame(model, shown, c.traits, c.cursor), "") << c.name << " (again)";
  }
}

TEST(EncodeFrame, Table) {
  // Cell colours count blue as 1 and red as 4, while SGR has them the other way round. So
  // background 1 is expected as 44, and the full block in colour 4 as a blank on background 41.
  const FrameCase cases[] = {
      {"one cell on a terminal that is not known yet: cursor hidden first, colours from SGR 0, "
       "the frame ends in 7 on 0",
       TerminalTraits{}, [](ShownScreen&) {}, [](Screen& m) { Put(m, 3, 5, 'A', 7, 1); }, {},
       "\x1b[?25l\x1b[3;5H\x1b[0;37;44mA\x1b[40m"},
      {"a run with REP", TerminalTraits{.Repeats = true},
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // Ten equal cells: the glyph is sent once and \x1b[9b repeats it nine times, 1 + 9 = 10.
         for (int c = 1; c <= 10; ++c) Put(m, 1, c, 196);
       },
       {}, "\x1b[1H\xe2\x94\x80\x1b[9b"},
      {"the same run without REP", TerminalTraits{},
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // The same ten cells without Repeats have to be spelled out: ten glyphs of three bytes
         // each.
         for (int c = 1; c <= 10; ++c) Put(m, 1, c, 196);
       },
       {},
       "\x1b[1H\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"
       "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"},
      {"colours already in force: a move right, no SGR until the frame's end", TerminalTraits{},
       [](ShownScreen& s) {
         s = Settled();
         // The cell to be written has this colour, so no SGR comes before it. The frame still has
         // to end in 7 on 0, hence the closing \x1b[37m. The cursor goes from column 1 to column 5
         // by \x1b[4C.
         s.ForegroundInForce = 2;
         s.CursorRow = 2;
         s.CursorColumn = 1;
       },
       [](Screen& m) { Put(m, 2, 5, 'y', 2, 0); }, {}, "\x1b[4Cy\x1b[37m"},
      {"a short gap the terminal shows in the colours in force is written again", TerminalTraits{},
       [](ShownScreen& s) {
         s = Settled();
         // The new cell is at column 3 and the cursor at column 1. Sending the two shown letters
         // again takes two bytes, where the move \x1b[2C would take four.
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
      {"the next row's start is CR LF", TerminalTraits{},
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // Writing this cell leaves the cursor in row 1, so CR LF reaches the start of row 2 in
         // two bytes instead of the four of \x1b[2H.
         Put(m, 1, 1, 'a');
         Put(m, 2, 1, 'b');
       },
       {}, "\x1b[1Ha\r\nb"},
      {"rows below the offset", TerminalTraits{.Offset = 3},
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { Put(m, 1, 1, 'a'); }, {}, "\x1b[4Ha"},
      {"a full block is a blank in its colour", TerminalTraits{},
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { Put(m, 1, 1, 219, 4, 0); }, {},
       "\x1b[1H\x1b[41m \x1b[40m"},
      {"a code page 437 terminal: bytes, a look-alike for a control code, and after column 80 "
       "the cursor is not known",
       TerminalTraits{.CodePage437 = true},
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // Code 7 would ring the bell as a byte, so \xf9 goes in its place. The cursor is then at
         // column 2, and 78 columns to the right is column 80. After a glyph in the last column,
         // row 2 is reached by an absolute move, not by CR LF.
         Put(m, 1, 1, 7);
         Put(m, 1, 80, 196);
         Put(m, 2, 1, 219);
       },
       {}, "\x1b[1H\xf9\x1b[78C\xc4\x1b[2H\xdb"},
      {"glyphs drawn wide go as their narrow forms", TerminalTraits{.Wide = true},
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { Put(m, 1, 1, 196); }, {}, "\x1b[1H-"},
      {"a scroll of a window with cells never written: the terminal's own, rows shifted", TerminalTraits{},
       [](ShownScreen& s) {
         s = Settled();
         Put(s.Cells, 24, 1, 'z');
       },
       [](Screen& m) {
         // The z shown in row 24 is wanted in row 23, so one line feed at the bottom of a region
         // of rows 1 to 24 does the work and no cell is sent. The move to row 24 must follow the
         // setting of the region, because that sends the cursor home.
         m.Scrolls = 1;
         Put(m, 23, 1, 'z');
       },
       {}, "\x1b[1;24r\x1b[24H\n\x1b[r"},
      {"bells", TerminalTraits{}, [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { m.Bells = 2; }, {}, "\a\a"},
      {"the cursor shape once it may be set", TerminalTraits{},
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // The order expected is position, shape, then show, so the cursor does not appear before
         // it is in place.
         m.Row = 5;
         m.Column = 10;
       },
       {.Visible = true, .InsertMode = true, .Shapes = true}, "\x1b[5;10H\x1b[1 q\x1b[?25h"},
      {"the cursor, its shape not yet to be set", TerminalTraits{},
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // With Shapes false the shape sequence is left out, while the position and the show
         // sequence are still sent.
         m.Row = 5;
         m.Column = 10;
       },
       {.Visible = true, .InsertMode = false, .Shapes = false}, "\x1b[5;10H\x1b[?25h"},
      {"the Linux console's own cursor shape", TerminalTraits{.LinuxConsole = true},
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // The same wish as in the case with \x1b[1 q, but LinuxConsole replaces that sequence
         // with the console's own \x1b[?4c.
         m.Row = 5;
         m.Column = 10;
       },
       {.Visible = true, .InsertMode = true, .Shapes = true}, "\x1b[5;10H\x1b[?4c\x1b[?25h"},
      {"nothing changed, nothing sent", TerminalTraits{},
       [](ShownScreen& s) {
         s = Settled();
         Put(s.Cells, 1, 1, 'a');
       },
       [](Screen& m) { Put(m, 1, 1, 'a'); }, {}, ""},
  };
  ExpectFrames(cases);
}

TerminalTraits EightBit() {
  TerminalTraits t;
  t.EightBit = true;
  return t;
}

// c1Glyphs says that the terminal draws the bytes 128-159 as glyphs. linuxConsole takes 155 out of
// that range again, since the console reads it as CSI.
TerminalTraits Cp437(bool c1Glyphs, bool linuxConsole = false) {
  TerminalTraits t;
  t.CodePage437 = true;
  t.C1Glyphs = c1Glyphs;
  t.LinuxConsole = linuxConsole;
  return t;
}

void PutText(Screen& s, int row, int column, const std::string& text) {
  // One byte fills one cell, with no wrapping at the row's end. The cast keeps bytes from 128 up
  // as their codes where char is signed.
  for (char c : text) Put(s, row, column++, uint8_t(c));
}

// An 8-bit terminal without code page 437, and the bytes 128-159 of a value on a code page
// 437 terminal that would take them as C1 controls (155 CSI, 157 OSC, 156 ST).
TEST(EncodeFrame, EightBitAndC1Table) {
  const FrameCase cases[] = {
      {"8-bit: lines and shades in the line-drawing set, letters as ASCII, the frame ends in ASCII",
       EightBit(), [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // The set changes only where the next glyph needs the other one: l and q share one switch
         // to ESC ( 0, A and e one back to ESC ( B, and a, x and j one more. The last ESC ( B
         // leaves the terminal in ASCII for whatever follows the frame.
         Put(m, 1, 1, 218);
         Put(m, 1, 2, 196);
         Put(m, 1, 3, 'A');
         Put(m, 1, 4, 130);
         Put(m, 1, 5, 176);
         Put(m, 1, 6, 186);
         Put(m, 1, 7, 188);
       },
       {}, "\x1b[1H\x1b(0lq\x1b(BAe\x1b(0axj\x1b(B"},
      {"8-bit: a run of a double line with REP",
       [] {
         TerminalTraits t = EightBit();
         t.Repeats = true;
         return t;
       }(),
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // The double line has the single line's q as its form here. REP repeats it nine times
         // while the line-drawing set is still in force, so the switch back to ASCII has to come
         // after the repeat.
         for (int c = 1; c <= 10; ++c) Put(m, 1, c, 205);
       },
       {}, "\x1b[1H\x1b(0q\x1b[9b\x1b(B"},
      {"8-bit: a value's C1 bytes as ASCII letters (the pound sign the set's own), its controls as "
       "look-alikes", EightBit(),
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { PutText(m, 1, 1, "\x9b" "2J\x9d" "2;X\x9c\x1b\x7f"); }, {},
       "\x1b[1H\x1b(Bc2JY2;X\x1b(0}\x1b(B<^"},
      {"8-bit: a full block is a blank in its colour", EightBit(),
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { Put(m, 1, 1, 219, 4, 0); }, {},
       "\x1b[1H\x1b[41m\x1b(B \x1b[40m"},
      {"the Linux console without UTF-8: code page 437 bytes in its IBM PC map, ASCII in its own, "
       "155 as a stand-in",
       [] {
         // C1Glyphs lets 156 through as a byte in the PC map, but 155 is CSI to this console and
         // goes as the letter c. That letter shares one stretch of ASCII with the a after it.
         TerminalTraits t = Cp437(true, true);
         t.PcMap = true;
         return t;
       }(),
       [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) { PutText(m, 1, 1, "\xc9\xcd\x9b" "a\x9c\x07"); }, {},
       "\x1b[1H\x1b(U\xc9\xcd\x1b(Bca\x1b(U\x9c\xf9\x1b(B"},
      {"8-bit: a gap of line drawing is not written again in ASCII", EightBit(),
       [](ShownScreen& s) {
         s = Settled();
         s.OtherSetInForce = 0;
         Put(s.Cells, 1, 1, 'a');
         Put(s.Cells, 1, 2, 196);
         // The cursor stands on the line glyph at column 2, and the new cell is at column 3.
         // Writing the gap again as ASCII would put a letter over the line, so it is passed with
         // \x1b[C.
         s.CursorRow = 1;
         s.CursorColumn = 2;
       },
       [](Screen& m) {
         Put(m, 1, 1, 'a');
         Put(m, 1, 2, 196);
         Put(m, 1, 3, 196);
       },
       {}, "\x1b[C\x1b(0q\x1b(B"},
      {"code page 437 on a terminal not known to draw 128-159: stand-ins for them, the rest as bytes",
       Cp437(false), [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) { PutText(m, 1, 1, "\x9d" "2;PWNED\x9c\x9b" "2J\x9b?25l\xc4\xa0"); }, {},
       "\x1b[1HY2;PWNEDLc2Jc?25l\xc4\xa0"},
      {"a BBS terminal draws them: they go as they are", Cp437(true),
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { PutText(m, 1, 1, "\x9d\x9c\x80"); }, {},
       "\x1b[1H\x9d\x9c\x80"},
      {"the Linux console draws them but takes 155 as CSI", Cp437(true, true),
       [](ShownScreen& s) { s = Settled(); }, [](Screen& m) { PutText(m, 1, 1, "\x9d\x9b\x9c"); }, {},
       "\x1b[1H\x9d" "c\x9c"},
  };
  ExpectFrames(cases);
}

// The frame's text with its own sequences (CSI ... final, ESC ( set) taken out: what is
// left is what the cells put on the screen.
std::string CellText(const std::string& frame) {
  std::string out;
  for (size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] != '\x1b') {
      out += frame[i];
      continue;
    }
    // Three bytes in all: i moves to the set's letter here, and the loop's own increment steps
    // past it.
    if (i + 1 < frame.size() && frame[i + 1] == '(') {
      i += 2;
    } else {
      // Takes any other ESC as the start of a CSI. The '[' has to be skipped before the search,
      // because it lies itself in the range 0x40-0x7e and would be taken for the final byte. In
      // \x1b[?25l the search starts at '?' and stops at 'l'.
      i += 2;
      while (i < frame.size() && !(frame[i] >= 0x40 && frame[i] <= 0x7e)) ++i;
    }
  }
  return out;
}

// No cell code, a value's or a typed one, reaches any terminal as a control: C0, DEL and
// C1, as bytes or (for a UTF-8 terminal) as characters.
TEST(EncodeFrame, NoCellIsAControlInAnyMode) {
  // utf8 selects the check: one decoded character for a UTF-8 terminal, one raw byte for the
  // others.
  struct Mode {
    const char* name;
    TerminalTraits traits;
    bool utf8;
  } modes[] = {
      {"UTF-8", TerminalTraits{}, true},
      {"UTF-8, glyphs wide", TerminalTraits{.Wide = true}, true},
      {"UTF-8, Linux console", TerminalTraits{.LinuxConsole = true}, true},
      {"code page 437", Cp437(false), false},
      {"code page 437, BBS terminal", Cp437(true), false},
      {"code page 437, Linux console", Cp437(true, true), false},
      {"8-bit", EightBit(), false},
      {"code page 437, Linux console without UTF-8",
       [] {
         TerminalTraits t = Cp437(true, true);
         t.PcMap = true;
         return t;
       }(),
       false},
  };
  for (const Mode& mode : modes) {
    for (int code = 0; code < 256; ++code) {
      for (uint8_t fg : {uint8_t(7), uint8_t(15)}) {
        // Both screens are new for each code and colour, so the frame holds just this one cell and
        // its text can be judged alone.
        ShownScreen shown = Settled();
        Screen model;
        Put(model, 1, 1, uint8_t(code), fg, 0);
        std::string text = CellText(EncodeFrame(model, shown, mode.traits, CursorWish{}));
        // Each code has to draw something, 0 and the blanks included; a cell dropped from the
        // frame would otherwise pass as harmless.
        ASSERT_FALSE(text.empty()) << mode.name << " " << code;
        if (mode.utf8) {
          char32_t cp = 0;
          // The decoded length must equal the whole text, which shows that the cell became exactly
          // one character with nothing after it.
          ASSERT_EQ(DecodeUtf8(text, 0, cp), int(text.size())) << mode.name << " " << code;
          EXPECT_TRUE(cp >= 0x20 && !(cp >= 0x7f && cp < 0xa0)) << mode.name << " " << code;
          continue;
        }
        ASSERT_EQ(text.size(), 1u) << mode.name << " " << code;
        uint8_t b = uint8_t(text[0]);
        bool c1Drawn = mode.traits.C1Glyphs && !(mode.traits.LinuxConsole && b == 155);
        EXPECT_TRUE(b >= 0x20 && b != 0x7f && (b < 0x80 || b >= 0xa0 || c1Drawn)) << mode.name << " " << code;
        if (mode.traits.EightBit) {
          // Lines and shades also stay below 0x80 here, since they go as letters of the
          // line-drawing set.
          EXPECT_LT(b, 0x80) << mode.name << " " << code;
        }
      }
    }
  }
}

TEST(EncodeFrame, ScrollShiftsWhatIsShown) {
  ShownScreen shown = Settled();
  Put(shown.Cells, 24, 1, 'z');
  Screen model;
  // Scrolls is a running count that is compared with ScrollsSent: 1 against 0 asks for one scroll,
  // and equal counts ask for none.
  model.Scrolls = 1;
  // Only the record is of interest here, so the returned bytes are dropped. The model's row 23 was
  // never written, so the z found there afterwards can only have come from the shift.
  EncodeFrame(model, shown, TerminalTraits{}, CursorWish{});
  EXPECT_EQ(CellAt(shown.Cells, 23, 1).Code, 'z');
  EXPECT_FALSE(CellAt(shown.Cells, 24, 1).Written);
  EXPECT_EQ(shown.ScrollsSent, 1);
}

TEST(EncodeFrame, ForgetShownSendsEverythingAgain) {
  ShownScreen shown = Settled();
  Screen model;
  Put(model, 1, 1, 'a');
  EncodeFrame(model, shown, TerminalTraits{}, CursorWish{});
  // The model is unchanged, yet the next frame again hides the cursor, resets the colours and
  // sends the cell, as for a terminal not known yet.
  ForgetShown(shown);
  EXPECT_EQ(EncodeFrame(model, shown, TerminalTraits{}, CursorWish{}), "\x1b[?25l\x1b[1H\x1b[0;37;40ma");
}

TEST(StartPlace, CursorBelowTheScreen) {
  // Without follow, the row is held to 1-25 and the offset stays 0. With it, a row below 25
  // becomes row 24 and the rest goes into the offset: 40 gives 24 + 16. Columns are held to 1-80
  // either way.
  struct Case {
    int row, column;
    bool follow;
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
  // Row 25 is below the 24 rows that scroll, so entering there scrolls once, puts the cursor on
  // row 24 and returns true. Entering at row 24 needs no scroll and returns false.
  EXPECT_TRUE(EnterAtCursor(model, 25, 7));
  EXPECT_EQ(model.Row, 24);
  EXPECT_EQ(model.Scrolls, 1);
  EXPECT_FALSE(EnterAtCursor(model, 24, 7));
}

// The one builder every CUP goes through: the row and column as given, in decimal, and the
// short form with the row alone for column 1.
TEST(CursorPosition, RowAndColumnOrRowAlone) {
  // Rows 120 and 1000 and column 300 lie outside the 25 by 80 screen on purpose: the builder must
  // pass them on without holding them to it.
  struct Case {
    int row, column;  // column 0: the row-alone form
    const char* want;
  } cases[] = {
      {1, 1, "\x1b[1;1H"},     {5, 12, "\x1b[5;12H"},  {25, 80, "\x1b[25;80H"},
      {120, 300, "\x1b[120;300H"}, {1, 0, "\x1b[1H"},  {24, 0, "\x1b[24H"},
      {1000, 0, "\x1b[1000H"},
  };
  for (const Case& c : cases) {
    std::string out = "x";  // appended to what is there
    if (c.column > 0) AppendCursorPosition(out, c.row, c.column);
    else AppendCursorPosition(out, c.row);
    EXPECT_EQ(out, std::string("x") + c.want) << c.row << ';' << c.column;
  }
}

// The erase to the screen's end: from the screen's first cell as two erases, since tmux
// scrolls a cleared screen into its history.
TEST(EraseToEnd, FromARowOrACellButNeverTheWholeScreenAtOnce) {
  // Column 0 and column 1 both mean the row's start. For row 1 that is the whole screen, so row 1
  // is erased by itself with \x1b[2K and the rest from row 2. From column 61 of row 1 a single
  // erase will do.
  struct Case {
    int row, column;
    const char* want;
  } cases[] = {
      {5, 0, "\x1b[5H\x1b[J"}, {4, 40, "\x1b[4;40H\x1b[J"}, {1, 0, "\x1b[1H\x1b[2K\x1b[2H\x1b[J"},
      {1, 1, "\x1b[1H\x1b[2K\x1b[2H\x1b[J"}, {1, 61, "\x1b[1;61H\x1b[J"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendEraseToEnd(out, c.row, c.column);
    EXPECT_EQ(out, c.want) << c.row << ';' << c.column;
  }
}

// Writes from column 1, in the default colours.
void Text(Screen& s, int row, const std::string& text) {
  for (size_t k = 0; k < text.size(); ++k) Put(s, row, int(k) + 1, uint8_t(text[k]));
}

// Each row takes the rows its cells need at the width, the cursor's row also the one the
// cursor is on; the rows below move down.
TEST(Fold, LayOut) {
  Screen model;
  Text(model, 2, std::string(25, 'a'));  // three rows at 10 columns
  Text(model, 3, "b");
  model.Row = 4;
  model.Column = 21;  // nothing written, but the cursor three rows along
  FoldLayout layout = LayOutFolded(model, 10);
  // Both arrays are indexed from 0 by screen row, while the values in Start count window rows from
  // 1. An empty row still takes one. Row 2 starts at 2 and takes three for its 25 letters, so row
  // 3 starts at 5 and row 4 at 6. Column 21 falls in the third stretch of ten, so row 4 takes
  // three and row 5 starts at 9.
  EXPECT_EQ(layout.Start[0], 1);
  EXPECT_EQ(layout.Start[1], 2);
  EXPECT_EQ(layout.Rows[1], 3);
  EXPECT_EQ(layout.Start[2], 5);
  EXPECT_EQ(layout.Start[3], 6);
  EXPECT_EQ(layout.Rows[3], 3);
  EXPECT_EQ(layout.Start[4], 9);
}

// The folded frame: a line goes on through the window's edge with no move between its rows,
// so the terminal holds it as one line; the cursor at the start of a row the line goes on to
// gets there by a blank and a CR; room is made at the bottom by the terminal's own scroll;
// a row that moves is drawn again in its new place after the old one is erased.
TEST(Fold, Frames) {
  // rows is the height of the window, whose width is 10 in all the cases. offsetAfter is the
  // Offset that the encoder must leave in the traits.
  struct Case {
    const char* name;
    int rows;
    std::function<void(ShownScreen&)> before;
    std::function<void(Screen&)> after;
    std::string expected;
    int offsetAfter;
  } cases[] = {
      {"a line longer than the window", 5, [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // The twelve letters end at the second column of the next window row. Column 13 is the
         // third, where the writing leaves the cursor, so no move is sent before it is shown.
         Text(m, 2, "ABCDEFGHIJKL");
         m.Row = 2;
         m.Column = 13;
       },
       "\x1b[2;1HABCDEFGHIJKL\x1b[?25h", 0},
      {"the cursor where the line goes on", 5, [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // Ten letters fill the row exactly, and the terminal holds its cursor at the edge until
         // another character comes. The blank makes it wrap, and the CR takes it back to the first
         // column.
         Text(m, 2, "ABCDEFGHIJ");
         m.Row = 2;
         m.Column = 11;
       },
       "\x1b[2;1HABCDEFGHIJ \r\x1b[?25h", 0},
      {"room made at the bottom", 3, [](ShownScreen& s) { s = Settled(); },
       [](Screen& m) {
         // Row 3 needs two window rows but starts on the last of three. One line feed there frees
         // a row, the offset becomes -1, and the line starts at 3 - 1 = 2.
         Text(m, 3, "ABCDEFGHIJKL");
         m.Row = 3;
         m.Column = 13;
       },
       "\x1b[3H\n\x1b[2;1HABCDEFGHIJKL\x1b[?25h", -1},
      {"a row moved down by the row above", 5,
       [](ShownScreen& s) {
         s = Settled();
         Text(s.Cells, 1, "ABCDEFGHIJ");
         Text(s.Cells, 2, "xyz");
         s.FoldedAt = 10;
         // Together with FoldedAt this records the old layout, in which each row took one window
         // row. Row 1 now needs two, which moves xyz from window row 2 to 3. Its first ten letters
         // still stand, so after the erase only KL and xyz are sent.
         for (int r = 1; r <= ScreenRows; ++r) s.FoldStart[r - 1] = r;
       },
       [](Screen& m) {
         Text(m, 1, "ABCDEFGHIJKL");
         Text(m, 2, "xyz");
         m.Row = 2;
         m.Column = 4;
       },
       "\x1b[2H\x1b[J\x1b[2;1HKL\x1b[3;1Hxyz\x1b[?25h", 0},
  };
  for (const Case& c : cases) {
    ShownScreen shown;
    c.before(shown);
    Screen model;
    c.after(model);
    // Not const, because EncodeFoldedFrame writes the new Offset into it. The second call must get
    // the same object, or it would lay the rows out from the old offset.
    TerminalTraits traits;
    traits.Columns = 10;
    traits.Rows = c.rows;
    const CursorWish cursor{.Visible = true};
    EXPECT_EQ(EncodeFoldedFrame(model, shown, traits, cursor), c.expected) << c.name;
    EXPECT_EQ(traits.Offset, c.offsetAfter) << c.name;
    EXPECT_EQ(EncodeFoldedFrame(model, shown, traits, cursor), "") << c.name << " (again)";
  }
}

}  // namespace
