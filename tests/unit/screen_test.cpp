#include "console.h"
#include "screen.h"
#include "terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace std::literals;

namespace {

// A cell as readable text, so that a failing comparison says what differs.
std::string Describe(const Cell& c) {
  return "code " + std::to_string(c.Code) + " fg " + std::to_string(c.Foreground) + " bg " +
         std::to_string(c.Background) + (c.Written ? " written" : " unwritten");
}

std::string RowCodes(const Screen& s, int row) {
  std::string codes;
  for (int c = 1; c <= ScreenColumns; ++c) codes += char(CellAt(s, row, c).Code);
  return codes;
}

// What the terminal showed before the program wrote anything: every row carries its own
// letter in colours no program step uses, and none of it counts as written.
Screen ScreenWithTerminalContent() {
  Screen s;
  for (int r = 1; r <= ScreenRows; ++r)
    for (int c = 1; c <= ScreenColumns; ++c)
      CellAt(s, r, c) = Cell{uint8_t('a' + r - 1), 2, 6, false};
  return s;
}

// Where a step starts: the cursor, and the pen's colours (the screen's own 7 on 0 unless
// given).
struct Start {
  int row, column;
  int fg = 7, bg = 0;
};

// The screen with the cursor and the pen set for a step.
Screen StartFrom(Screen s, const Start& at) {
  s.Row = at.row;
  s.Column = at.column;
  s.Foreground = at.fg;
  s.Background = at.bg;
  return s;
}

void ExpectRowIs(const Screen& s, int row, const Cell& expected) {
  for (int c = 1; c <= ScreenColumns; ++c)
    EXPECT_EQ(Describe(CellAt(s, row, c)), Describe(expected)) << "row " << row << ", column " << c;
}

void ExpectRowUnchanged(const Screen& now, const Screen& before, int row, int fromRow) {
  for (int c = 1; c <= ScreenColumns; ++c)
    EXPECT_EQ(Describe(CellAt(now, row, c)), Describe(CellAt(before, fromRow, c)))
        << "row " << row << " should hold what row " << fromRow << " held, column " << c;
}

enum class Print { Text, TextLineEnd, Raw };

struct PrintCase {
  const char* name;
  int row, column;      // cursor before
  std::string text;     // printable characters only, so their cells can be found
  Print how;
  int firstRow, firstColumn;  // where the text's first character lands
  int endRow, endColumn;      // cursor after
};

// The printing rules that every screen layout depends on. None of these cases scrolls, so
// the characters sit one after another from the first one's cell.
TEST(ScreenTest, PrintingRulesPlaceTextAndCursor) {
  const std::string eighty(80, 'A');
  const PrintCase cases[] = {
      {"80 chars then a line end go one row down", 3, 1, eighty, Print::TextLineEnd, 3, 1, 4, 1},
      {"80 chars leave the wrap pending in column 81", 3, 1, eighty, Print::Text, 3, 1, 3, 81},
      {"80 chars on row 24 do not scroll before a line end", 24, 1, eighty, Print::Text, 24, 1,
       24, 81},
      {"37 chars at column 50 start on the next row", 2, 50, std::string(37, 'B'), Print::Text,
       3, 1, 3, 38},
      {"31 chars at column 50 fit exactly", 2, 50, std::string(31, 'B'), Print::Text, 2, 50, 2,
       81},
      {"31 chars at column 50 then a line end: one row", 2, 50, std::string(31, 'B'),
       Print::TextLineEnd, 2, 50, 3, 1},
      {"32 chars at column 50 do not fit", 2, 50, std::string(32, 'B'), Print::Text, 3, 1, 3, 33},
      {"80 chars at column 2 start on the next row", 7, 2, eighty, Print::Text, 8, 1, 8, 81},
      {"81 chars at column 1 get no line end first and wrap", 7, 1, std::string(81, 'C'),
       Print::Text, 7, 1, 8, 2},
      {"one char in column 80 fits", 9, 80, "D", Print::Text, 9, 80, 9, 81},
      {"one char with the wrap pending goes to the next row", 9, 81, "D", Print::Text, 10, 1, 10,
       2},
      {"empty text with a line end moves one row", 5, 1, "", Print::TextLineEnd, 5, 1, 6, 1},
      {"empty text with a line end mid-row moves one row", 5, 40, "", Print::TextLineEnd, 5, 40,
       6, 1},
      {"empty text with a line end at the pending wrap moves one row", 5, 81, "",
       Print::TextLineEnd, 5, 81, 6, 1},
      {"empty text alone leaves the pending wrap", 5, 81, "", Print::Text, 5, 81, 5, 81},
      {"raw text has no fit check and wraps at column 80", 2, 50, std::string(37, 'E'),
       Print::Raw, 2, 50, 3, 7},
      {"raw text continues a pending wrap on the next row", 4, 81, "EF", Print::Raw, 5, 1, 5, 3},
  };
  for (const PrintCase& pc : cases) {
    SCOPED_TRACE(pc.name);
    Screen s = StartFrom(Screen{}, {.row = pc.row, .column = pc.column, .fg = 15, .bg = 5});
    if (pc.how == Print::Raw) WriteRaw(s, pc.text);
    else WriteText(s, pc.text, pc.how == Print::TextLineEnd ? LineEnding::After : LineEnding::None);
    EXPECT_EQ(s.Row, pc.endRow);
    EXPECT_EQ(s.Column, pc.endColumn);
    EXPECT_EQ(s.Scrolls, 0);

    int first = (pc.firstRow - 1) * ScreenColumns + (pc.firstColumn - 1);
    int written = 0;
    for (int r = 1; r <= ScreenRows; ++r)
      for (int c = 1; c <= ScreenColumns; ++c) {
        const Cell& cell = CellAt(s, r, c);
        int at = (r - 1) * ScreenColumns + (c - 1) - first;
        if (at >= 0 && at < int(pc.text.size())) {
          EXPECT_EQ(Describe(cell), Describe(Cell{uint8_t(pc.text[size_t(at)]), 15, 5, true}))
              << "row " << r << ", column " << c;
        } else if (cell.Written) {
          ++written;
        }
      }
    EXPECT_EQ(written, 0) << "cells written outside the text";
  }
}

// A line end on row 24 scrolls rows 1 to 24; row 25 is outside the window and never moves.
TEST(ScreenTest, LineEndOnRow24ScrollsTheWindowOnly) {
  Screen s = StartFrom(ScreenWithTerminalContent(), {.row = 24, .column = 1, .fg = 14, .bg = 1});
  const Screen before = s;
  WriteText(s, std::string(80, 'X'), LineEnding::After);

  EXPECT_EQ(s.Row, 24);
  EXPECT_EQ(s.Column, 1);
  EXPECT_EQ(s.Scrolls, 1);
  for (int r = 1; r <= 22; ++r) ExpectRowUnchanged(s, before, r, r + 1);
  ExpectRowIs(s, 23, Cell{'X', 14, 1, true});
  ExpectRowIs(s, 24, Cell{' ', 14, 1, true});
  ExpectRowUnchanged(s, before, 25, 25);
}

// The same scroll from every way of reaching it: a line end code, a glyph after the
// pending wrap of row 24, and a line end with the cursor on row 25.
TEST(ScreenTest, EveryWayPastRow24ScrollsOnce) {
  struct Case {
    const char* name;
    int row, column;
    std::string_view raw;
    int endRow, endColumn;
    uint8_t row24Column1;  // what the new row 24 starts with
  };
  const Case cases[] = {
      {"CR on row 24", 24, 10, "\r", 24, 1, ' '},
      {"LF on row 24", 24, 10, "\n", 24, 1, ' '},
      {"glyph with the wrap pending on row 24", 24, 81, "Q", 24, 2, 'Q'},
      {"line end on row 25", 25, 10, "\r", 24, 1, ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Screen s =
        StartFrom(ScreenWithTerminalContent(), {.row = c.row, .column = c.column, .fg = 3, .bg = 7});
    const Screen before = s;
    WriteRaw(s, c.raw);
    EXPECT_EQ(s.Row, c.endRow);
    EXPECT_EQ(s.Column, c.endColumn);
    EXPECT_EQ(s.Scrolls, 1);
    ExpectRowUnchanged(s, before, 1, 2);
    ExpectRowUnchanged(s, before, 23, 24);
    EXPECT_EQ(Describe(CellAt(s, 24, 1)), Describe(Cell{c.row24Column1, 3, 7, true}));
    EXPECT_EQ(Describe(CellAt(s, 24, 80)), Describe(Cell{' ', 3, 7, true}));
    ExpectRowUnchanged(s, before, 25, 25);
  }
}

// What the program never wrote keeps counting as the terminal's own when it scrolls up.
TEST(ScreenTest, ScrollKeepsWhichCellsWereWritten) {
  Screen s = StartFrom(ScreenWithTerminalContent(), {.row = 10, .column = 1});
  WriteText(s, "mine", LineEnding::None);
  s.Row = 24;
  LineEnd(s);
  EXPECT_TRUE(CellAt(s, 9, 1).Written);
  EXPECT_EQ(CellAt(s, 9, 1).Code, 'm');
  EXPECT_FALSE(CellAt(s, 9, 5).Written);
  EXPECT_FALSE(CellAt(s, 10, 1).Written);
  EXPECT_EQ(CellAt(s, 10, 1).Code, 'a' + 10);
}

TEST(ScreenTest, ClearWindowBlanksRows1To24InCurrentColours) {
  Screen s = StartFrom(ScreenWithTerminalContent(), {.row = 17, .column = 33, .fg = 14, .bg = 1});
  const Screen before = s;
  ClearWindow(s);
  EXPECT_EQ(s.Row, 1);
  EXPECT_EQ(s.Column, 1);
  EXPECT_EQ(s.Scrolls, 0);
  for (int r = 1; r <= 24; ++r) ExpectRowIs(s, r, Cell{' ', 14, 1, true});
  ExpectRowUnchanged(s, before, 25, 25);
}

// Code 12 clears like ClearScreen, from anywhere, row 25 included as a starting place.
TEST(ScreenTest, FormFeedClearsTheWindow) {
  Screen s = StartFrom(ScreenWithTerminalContent(), {.row = 25, .column = 80, .fg = 0, .bg = 3});
  const Screen before = s;
  WriteCode(s, 12);
  EXPECT_EQ(s.Row, 1);
  EXPECT_EQ(s.Column, 1);
  for (int r = 1; r <= 24; ++r) ExpectRowIs(s, r, Cell{' ', 0, 3, true});
  ExpectRowUnchanged(s, before, 25, 25);
}

struct TabCase {
  int row, column;
  int endRow, endColumn;
  int blanks;  // blanks written
};

TEST(ScreenTest, TabWritesBlanksToTheNextStop) {
  const TabCase cases[] = {
      {3, 1, 3, 9, 8},   {3, 2, 3, 9, 7},   {3, 8, 3, 9, 1},  {3, 9, 3, 17, 8},
      {3, 40, 3, 41, 1}, {3, 73, 3, 81, 8}, {3, 74, 3, 81, 7}, {3, 80, 3, 81, 1},
      // With the wrap pending the first blank goes to the next row's column 1.
      {3, 81, 4, 9, 8},
  };
  for (const TabCase& tc : cases) {
    SCOPED_TRACE("tab from row " + std::to_string(tc.row) + ", column " + std::to_string(tc.column));
    Screen s = StartFrom(Screen{}, {.row = tc.row, .column = tc.column, .fg = 15, .bg = 1});
    WriteCode(s, 9);
    EXPECT_EQ(s.Row, tc.endRow);
    EXPECT_EQ(s.Column, tc.endColumn);
    int blanks = 0;
    for (int r = 1; r <= ScreenRows; ++r)
      for (int c = 1; c <= ScreenColumns; ++c)
        if (CellAt(s, r, c).Written) {
          EXPECT_EQ(Describe(CellAt(s, r, c)), Describe(Cell{' ', 15, 1, true}));
          ++blanks;
        }
    EXPECT_EQ(blanks, tc.blanks);
  }
}

struct MoveCase {
  uint8_t code;
  int row, column;
  int endRow, endColumn;
};

// The cursor-moving codes at the edges of the screen: none of them writes a cell.
TEST(ScreenTest, ControlCodesMoveTheCursorWithinTheirLimits) {
  const MoveCase cases[] = {
      {11, 12, 40, 1, 1},  {11, 25, 80, 1, 1},  {11, 1, 81, 1, 1},
      {28, 5, 10, 5, 11},  {28, 5, 79, 5, 80},  {28, 5, 80, 6, 1},   {28, 5, 81, 6, 1},
      {28, 23, 80, 24, 1}, {28, 24, 80, 24, 80}, {28, 24, 81, 24, 81}, {28, 25, 80, 25, 80},
      {29, 5, 10, 5, 9},   {29, 5, 2, 5, 1},    {29, 5, 1, 4, 80},   {29, 5, 81, 5, 80},
      {29, 2, 1, 1, 80},   {29, 1, 1, 1, 1},    {29, 25, 1, 25, 1},  {29, 24, 1, 23, 80},
      {30, 5, 10, 4, 10},  {30, 2, 81, 1, 81},  {30, 1, 10, 1, 10},  {30, 25, 10, 25, 10},
      {30, 24, 1, 23, 1},
      {31, 5, 10, 6, 10},  {31, 23, 81, 24, 81}, {31, 24, 10, 24, 10}, {31, 25, 10, 25, 10},
      {31, 1, 1, 2, 1},
  };
  for (const MoveCase& mc : cases) {
    SCOPED_TRACE("code " + std::to_string(mc.code) + " at row " + std::to_string(mc.row) +
                 ", column " + std::to_string(mc.column));
    Screen s = StartFrom(ScreenWithTerminalContent(), {.row = mc.row, .column = mc.column});
    const Screen before = s;
    WriteCode(s, mc.code);
    EXPECT_EQ(s.Row, mc.endRow);
    EXPECT_EQ(s.Column, mc.endColumn);
    EXPECT_EQ(s.Scrolls, 0);
    EXPECT_EQ(s.Bells, 0);
    for (int r = 1; r <= ScreenRows; ++r) EXPECT_EQ(RowCodes(s, r), RowCodes(before, r));
  }
}

// Code 7 rings and nothing else happens, even with the wrap pending on row 24.
TEST(ScreenTest, BellCodeCountsABellOnly) {
  Screen s = StartFrom(ScreenWithTerminalContent(), {.row = 24, .column = 81});
  const Screen before = s;
  WriteRaw(s, "\a\a");
  EXPECT_EQ(s.Bells, 2);
  EXPECT_EQ(s.Row, 24);
  EXPECT_EQ(s.Column, 81);
  EXPECT_EQ(s.Scrolls, 0);
  for (int r = 1; r <= ScreenRows; ++r) EXPECT_EQ(RowCodes(s, r), RowCodes(before, r));
}

// Codes 0 to 6, 8 and 14 to 27 are shown as glyphs; 7, 9 to 13 and 28 to 31 act instead.
TEST(ScreenTest, WhichControlCodesAreStoredAsGlyphs) {
  for (int code = 0; code < 32; ++code) {
    bool glyph = code <= 6 || code == 8 || (code >= 14 && code <= 27);
    Screen s = StartFrom(Screen{}, {.row = 5, .column = 20});
    WriteCode(s, uint8_t(code));
    if (glyph) {
      EXPECT_EQ(Describe(CellAt(s, 5, 20)), Describe(Cell{uint8_t(code), 7, 0, true}));
      EXPECT_EQ(s.Column, 21) << "code " << code;
    } else {
      EXPECT_NE(CellAt(s, 5, 20).Code, code) << "code " << code;
    }
  }
  Screen s = StartFrom(Screen{}, {.row = 5, .column = 20});
  WriteCode(s, 255);
  EXPECT_EQ(CellAt(s, 5, 20).Code, 255);
  EXPECT_EQ(s.Column, 21);
}

struct IntegerCase {
  long number;
  int column;  // cursor column before, on row 10
  std::string_view text;
  int textRow, textColumn;
  int endRow;
};

// The number's text is a sign place, the digits and a blank, fit-checked as a whole.
TEST(ScreenTest, PrintIntegerWritesSignDigitsBlankAndLineEnd) {
  const IntegerCase cases[] = {
      {1, 1, " 1 ", 10, 1, 11},      {10, 1, " 10 ", 10, 1, 11},  {-3, 1, "-3 ", 10, 1, 11},
      {0, 1, " 0 ", 10, 1, 11},      {1, 78, " 1 ", 10, 78, 11},  {1, 79, " 1 ", 11, 1, 12},
      {10, 78, " 10 ", 11, 1, 12},   {-12, 77, "-12 ", 10, 77, 11},
  };
  for (const IntegerCase& ic : cases) {
    SCOPED_TRACE(std::to_string(ic.number) + " at column " + std::to_string(ic.column));
    TheScreen = Screen{};
    TheScreen.Row = 10;
    TheScreen.Column = ic.column;
    PrintInteger(ic.number);
    for (size_t i = 0; i < ic.text.size(); ++i) {
      const Cell& cell = CellAt(TheScreen, ic.textRow, ic.textColumn + int(i));
      EXPECT_TRUE(cell.Written);
      EXPECT_EQ(char(cell.Code), ic.text[i]) << "character " << i;
    }
    int written = 0;
    for (int r = 1; r <= ScreenRows; ++r)
      for (int c = 1; c <= ScreenColumns; ++c) written += CellAt(TheScreen, r, c).Written;
    EXPECT_EQ(written, int(ic.text.size())) << "cells written besides the number's text";
    EXPECT_EQ(TheScreen.Row, ic.endRow);
    EXPECT_EQ(TheScreen.Column, 1);
  }
  TheScreen = Screen{};
}

TEST(ScreenTest, RepeatCharAndBlanks) {
  EXPECT_EQ(RepeatChar(0, 'x'), "");
  EXPECT_EQ(RepeatChar(3, '\xDB'), "\xDB\xDB\xDB"s);
  EXPECT_EQ(RepeatChar(80, '\xC4'), std::string(80, '\xC4'));
  EXPECT_EQ(Blanks(0), "");
  EXPECT_EQ(Blanks(40), std::string(40, ' '));
}

}  // namespace
