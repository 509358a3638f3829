/*
 * Builds the screens the end-to-end tests compare a terminal with, drives the program by key
 * presses, and composes credit.cnf contents. An expected screen starts as the pre-fill pattern and
 * is painted over in layers, so a later call wins over an earlier one; a mapping step can then
 * swap glyph codes for terminals with fewer characters. The driving functions send keys, then wait
 * until the screen or cursor proves the program is ready for the next ones. They rest on one
 * layout: menu item n sits on row n + 3, its label in columns 4 to 34.
 */
#include "screens.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace e2e {

// The wording, odd spellings and double-checked blanks of these texts count: they are compared
// cell by cell, and some cursor columns below depend on their lengths.
const std::string WarningLine1 = "This is ONLY for createing a BRAND NEW configuration file";
const std::string WarningLine2 =
    "Do not use this a SECOND time unless you want a NEW configuration File";
const std::string Prompt = "Type 'OK' , in all caps, to continue ";
const std::string PressAnyKey = "Press any key to return to system";

const char* const MenuLabels[17] = {
    "SysOp's Name",
    "BBS Name",
    "Path and Name of Welcome Screen",
    "Path and Name of Menu Screen",
    "Where SYSOP'S Invoice Copy Goes",
    "Where D/L'able Invoice Goes",
    "Processing Fee Display Line",
    "Processing Fee",
    "State Tax Display Line",
    "State Tax Amount",
    "State Code",
    "Let Caller Downlaod Invoice",
    "Charge STATE Sales Tax",
    "Allow Immediate Upgrade",
    "Country Money Symbol",
    "Add Menu Options",
    "Exit (Quit and Save)",
};

const std::string OptionQuestions[5] = {
    "Which Keyboard Key Will Choose This Option ? ",
    "What is the FULL path and FILENAME of This options Display Screen ? ",
    "What Security Level Will be Given to This Menu Option ?",
    "What is the Length (In Days), Of this Option?",
    "What is the cost of this option (No $ signs)",
};
const std::string ConfirmQuestion = "Are These Options Correct (Y/n)? ";

std::string PaddedLabel(int item) {
  std::string label = MenuLabels[item - 1];
  // The longest labels, such as "Path and Name of Welcome Screen", fill the 31 characters exactly;
  // a longer one would be cut here without notice. The item counts from 1, so 0 or 18 would read
  // outside the table.
  label.resize(31, ' ');
  return label;
}

ExpectedScreen WarningScreen(const std::string& answer, int rows, int cols) {
  ExpectedScreen expected(rows, cols);
  expected.Pattern(1, rows, 1, cols);
  // Painted after the pattern, so in a 25-row window row 25 still shows the pre-fill, which proves
  // the program left it alone.
  expected.Fill(1, std::min(rows, 24), 1, 80, Blank, 7, 0);
  expected.Text(1, 1, WarningLine1, 7, 0);
  expected.Text(2, 1, WarningLine2, 7, 0);
  // The prompt is 37 characters long, so with an empty answer the cursor waits at column 38, where
  // OpenMainScreen looks for it.
  expected.Text(4, 1, Prompt + answer, 7, 0);
  return expected;
}

ExpectedScreen& AllowClock(ExpectedScreen& expected) {
  // A 9 marks a digit cell: the colons fall in columns 74 and 77. What the cell held before stays
  // acceptable, so the screen matches whether or not the clock has started. Each cell is judged
  // alone, so an impossible time would match too.
  const std::string clockShape = "99:99:99";
  for (int k = 0; k < 8; ++k) {
    if (clockShape[size_t(k)] == ':') {
      expected.Allow(1, 72 + k, {':', 14, 3});
    } else {
      for (char digit = '0'; digit <= '9'; ++digit) expected.Allow(1, 72 + k, {digit, 14, 3});
    }
  }
  return expected;
}

ExpectedScreen MainScreen(int rows, int cols) {
  ExpectedScreen expected(rows, cols);
  expected.Pattern(1, rows, 1, cols);

  // Title bar: the help line between full blocks.
  expected.Fill(1, 1, 1, 80, FullBlock, 3, 0);
  expected.Text(1, 2, Cp437("Use ↑ or ↓ and <─┘ to Manipulate Menu"), 14, 3);
  // The clock of the menu loop may already run in columns 72 to 79.
  AllowClock(expected);

  // The shading goes down before the box, the help panel and the count line, which cover parts of
  // it; painted later it would wipe them out.
  expected.Fill(2, 23, 1, 80, LightShade, 7, 0);

  // The menu box with its labels, each padded to 31 characters.
  const std::string rule(31, char(196));  // ─
  expected.Text(3, 3, Cp437("┌") + rule + Cp437("┐"), 14, 1);
  // The seventeen labels take rows 4 to 20, between the frame's rows 3 and 21.
  for (int item = 1; item <= 17; ++item)
    expected.Text(item + 3, 3, Cp437("│") + PaddedLabel(item) + Cp437("│"), 14, 1);
  expected.Text(21, 3, Cp437("└") + rule + Cp437("┘"), 14, 1);

  // The help panel, empty.
  expected.Fill(19, 23, 38, 77, Blank, 15, 5);

  // No option entered yet: nothing follows the count label, the shading shows.
  expected.Text(22, 3, "Menu Options Added So Far : ", 7, 0);

  // A window of 23 rows or fewer has no row 24 to blank.
  if (rows >= 24) expected.Fill(24, 24, 1, 80, Blank, 7, 0);
  return expected;
}

ExpectedScreen MainScreenWithCount(const std::string& count) {
  ExpectedScreen expected = MainScreen();
  // The count label starts at column 3 and is 28 characters long, its last blank in column 30, so
  // the count begins at 31.
  expected.Text(22, 31, count, 7, 0);
  return expected;
}

ExpectedScreen& Highlight(ExpectedScreen& expected, int item) {
  // Starts at column 4, inside the left border in column 3, so both borders keep their 14 on 1.
  return expected.Text(item + 3, 4, PaddedLabel(item), 14, 7);
}

ExpectedScreen OptionsFrame() {
  ExpectedScreen expected;
  expected.Pattern(1, 25, 1, 80);
  expected.Fill(1, 1, 1, 80, FullBlock, 3, 0);
  expected.Text(1, 2, Cp437("Use ↑ or ↓ and <─┘ to Manipulate Menu"), 14, 3);
  expected.Fill(2, 23, 1, 80, LightShade, 7, 0);
  expected.Fill(24, 24, 1, 80, Blank, 7, 0);
  return expected;
}

StartOptions Prefilled(int cursorRow, int cursorCol) {
  StartOptions options;
  options.pattern = true;
  options.cursorRow = cursorRow;
  options.cursorCol = cursorCol;
  return options;
}

namespace {

// The screen with each wanted glyph code changed by the map (a code it leaves alone maps to
// itself); the pre-fill, which the program never draws, stays as it is.
ExpectedScreen MapCodes(const ExpectedScreen& screen, int (*map)(int)) {
  ExpectedScreen mapped(screen.Rows(), screen.Cols());
  for (int row = 1; row <= screen.Rows(); ++row)
    for (int col = 1; col <= screen.Cols(); ++col) {
      const auto& wanted = screen.At(row, col);
      // A cell with no wanted content stays that way in the mapped screen.
      if (wanted.empty()) continue;
      const ScreenCell& first = wanted.front();
      // Only a cell whose single wanted content is the pattern counts as pre-fill; one with
      // alternatives belongs to the program and is mapped even if its first choice looks like the
      // pattern.
      if (wanted.size() == 1 && first == PatternCell(row, col)) {
        mapped.Pattern(row, row, col, col);
        continue;
      }
      // Fill sets the first choice and the loop adds the others after it, so the clock's digits
      // stay allowed on a mapped screen.
      mapped.Fill(row, row, col, col, map(first.code), first.fg, first.bg);
      for (size_t k = 1; k < wanted.size(); ++k) {
        ScreenCell other = wanted[k];
        other.code = map(other.code);
        mapped.Allow(row, col, other);
      }
    }
  return mapped;
}

int Arrows(int code) { return code == 24 ? '^' : code == 25 ? 'v' : code; }

int WideGlyphs(int code) {
  if (code == 196 || code == 205) return '-';
  if (code == 179 || code == 186) return '|';
  // This range also holds the line codes 179, 186, 196 and 205, so they must be tested first or
  // they would turn into +. What remains here is corners and junctions: 218 gives +, while 219,
  // the full block, lies just outside.
  if (code >= 179 && code <= 218) return '+';
  if (code == 177 || code == 178) return 176;  // the light shade is one column wide
  return Arrows(code);  // a full block shows as a blank in its colour, which looks the same
}

// Double lines and corners become their single counterparts, 201 to 218 for example, and all three
// shades become the medium one.
int EightBitGlyphs(int code) {
  switch (code) {
    case 176: case 177: case 178: return 177;
    case 186: return 179;
    case 205: return 196;
    case 201: return 218;
    case 187: return 191;
    case 200: return 192;
    case 188: return 217;
  }
  return Arrows(code);
}

}  // namespace

ExpectedScreen OnEightBitTerminal(const ExpectedScreen& screen) { return MapCodes(screen, EightBitGlyphs); }

ExpectedScreen OnBbsTerminal(const ExpectedScreen& screen) { return MapCodes(screen, Arrows); }

ExpectedScreen OnWideGlyphTerminal(const ExpectedScreen& screen) {
  return MapCodes(screen, WideGlyphs);
}

::testing::AssertionResult OpenMainScreen(Terminal& t, const StartOptions& options,
                                          const std::string& binary) {
  if (!t.Start(binary, 25, 80, options))
    return ::testing::AssertionFailure() << "cannot start: " << t.Error();
  // Needs no mapping for the special terminals: the warning is plain ASCII text and blanks, which
  // the maps leave as they are.
  auto warning = t.WaitForScreen(WarningScreen(""));
  if (!warning) return warning << "\n(while waiting for the warning)";
  if (!t.WaitForShownCursor(4, 38))
    return ::testing::AssertionFailure() << "the prompt does not wait at row 4, column 38\n"
                                         << t.Dump();
  t.Send("OK\r");
  ExpectedScreen screen = MainScreen();
  if (options.cp437Terminal) screen = OnBbsTerminal(screen);
  if (options.wideAmbiguous) screen = OnWideGlyphTerminal(screen);
  if (options.eightBitTerminal) screen = OnEightBitTerminal(screen);
  auto main = t.WaitForScreen(screen);
  if (!main) return main << "\n(while waiting for the main screen)";
  return ::testing::AssertionSuccess();
}

bool LabelHighlighted(const Terminal& t, int item) {
  std::string label = PaddedLabel(item);
  for (int k = 0; k < 31; ++k) {
    ScreenCell cell = t.Cell(item + 3, 4 + k);
    // The cast keeps the character's code from turning negative where char is signed.
    if (cell != ScreenCell{uint8_t(label[size_t(k)]), 14, 7, false}) return false;
  }
  return true;
}

::testing::AssertionResult SelectItem(Terminal& t, int from, int to) {
  int current = from;
  while (current != to) {
    bool down;
    if (current == 0) {
      // With nothing highlighted, Down lands on item 1 and Up on item 17.
      down = to != 17;
    } else {
      // Counts the Down presses with wrap-around. From 2 to 16 it gives 31 % 17 = 14, against 3
      // going up, so Up is sent and the highlight passes 1 and 17. Seventeen is odd, so the two
      // ways never tie.
      int downSteps = (to - current + 17) % 17;
      down = downSteps <= 17 - downSteps;
    }
    t.Send(down ? keys::Down : keys::Up);
    if (current == 0)
      current = down ? 1 : 17;
    else
      current = down ? current % 17 + 1 : (current + 15) % 17 + 1;
    if (!t.WaitFor([&] { return LabelHighlighted(t, current); }))
      return ::testing::AssertionFailure()
             << "item " << current << " is not highlighted on the way to item " << to << "\n"
             << t.Dump();
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult OpenField(Terminal& t, int item) {
  t.Send(keys::Enter);
  if (!t.WaitFor([&] {
        return t.Cell(item + 3, 37) == ScreenCell{'>', 15, 5, false} && !LabelHighlighted(t, item);
      }))
    return ::testing::AssertionFailure()
           << "the field of item " << item << " does not wait with its \">\" marker in 15 on 5\n"
           << t.Dump();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult EnterSetting(Terminal& t, int from, int item, const std::string& text) {
  if (auto moved = SelectItem(t, from, item); !moved) return moved;
  if (auto opened = OpenField(t, item); !opened) return opened;
  t.Send(text + keys::Enter);
  // OpenField returned only once the highlight was gone, so seeing it again means the entry has
  // ended; without that step this wait could pass on the old highlight.
  if (!t.WaitFor([&] { return LabelHighlighted(t, item); }))
    return ::testing::AssertionFailure()
           << "the menu does not come back to item " << item << " after the entry\n"
           << t.Dump();
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult AnswerOption(Terminal& t, int number, const OptionAnswers& answers,
                                        const std::string& confirm) {
  // The blank after the number keeps option 1 from matching the title of option 10.
  std::string title = "Menu Option #:  " + std::to_string(number) + " ";
  if (!t.WaitForText(2, 3, title))
    return ::testing::AssertionFailure() << "no options screen for option " << number << "\n"
                                         << t.Dump();
  // Must keep the order of OptionQuestions, since one index picks both the question and its
  // answer.
  const std::string* fields[5] = {&answers.Key, &answers.ScreenPath, &answers.SecurityLevel,
                                  &answers.Days, &answers.Cost};
  for (int k = 0; k < 5; ++k) {
    // Questions stand on rows 4, 7, 10, 13 and 16, each with its input on the row below; the
    // cursor waits at column 4, right after the three characters of ":> ".
    int row = 4 + 3 * k;
    if (!t.WaitFor([&] {
          return t.Text(row, 1, int(OptionQuestions[k].size())) == OptionQuestions[k] &&
                 t.Text(row + 1, 1, 3) == ":> " && t.CursorVisible() &&
                 t.CursorRow() == row + 1 && t.CursorCol() == 4;
        }))
      return ::testing::AssertionFailure() << "question " << k + 1 << " of option " << number
                                           << " does not wait for its answer\n" << t.Dump();
    t.Send(*fields[k] + keys::Enter);
  }
  if (!t.WaitFor([&] {
        return t.Text(19, 1, int(ConfirmQuestion.size())) == ConfirmQuestion &&
               t.CursorVisible() && t.CursorRow() == 19 && t.CursorCol() == 34;
      }))
    return ::testing::AssertionFailure() << "the confirmation of option " << number
                                         << " does not wait for its answer\n" << t.Dump();
  // Returns without waiting for what follows, because that depends on the answer; the caller waits
  // for the screen it expects.
  t.Send(confirm + keys::Enter);
  return ::testing::AssertionSuccess();
}

std::string FileOf(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// A divisor is a 1 followed by one zero more than the amount has digits: "25" goes with 1000 and
// "825" with 10000.
std::vector<std::string> SysopSettings() {
  return {"John Q. Sysop",   "The Midnight Board", "C:\\DOOR\\WELCOME.ANS", "C:\\DOOR\\MENU.ANS",
          "C:\\INVOICE\\",   "C:\\FILES\\INVOICE\\", "Processing Fee:",  "25",
          "1000",            "NY State Sales Tax:", "825",              "10000",
          "NY",              "Y",                  "Y",                "N",
          "$"};
}

std::vector<std::string> SmallBoardSettings() {
  return {"Sysop", "Board", "C:\\W.ANS", "C:\\M.ANS", "C:\\I\\", "C:\\D\\", "Fee:", "2",
          "100",   "Tax:",  "8",         "100",        "TX",       "Y",        "Y",    "N"};
}

std::vector<std::string> UpgradedLines(std::vector<std::string> old, const std::string& answer) {
  // Needs at least 16 lines, as inserting beyond the end is undefined; with exactly 16 the answer
  // becomes the last line.
  old.insert(old.begin() + 16, answer);
  return old;
}

std::vector<std::string> ConfigLines(std::vector<std::string> settings,
                                     const std::vector<OptionAnswers>& records) {
  // Cuts as well as pads: settings beyond the seventeenth are dropped. With three records the
  // result has 17 + 3 * 5 + 1 = 33 lines.
  settings.resize(17);
  for (const OptionAnswers& r : records)
    settings.insert(settings.end(), {r.Key, r.ScreenPath, r.SecurityLevel, r.Days, r.Cost});
  settings.push_back("***");
  return settings;
}

std::string ConfigFile(std::vector<std::string> settings, const std::vector<OptionAnswers>& records) {
  return FileOf(ConfigLines(std::move(settings), records));
}

ExitStatus PressKeyUntilExit(Terminal& t, Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    t.Send("x");
    ExitStatus status = t.WaitExit(Duration{250});
    // The deadline is checked after the wait, so at least one key is sent even with a zero
    // timeout, and the last wait may run a little past it.
    if (status.ended || std::chrono::steady_clock::now() >= deadline) return status;
  }
}

void ExpectBreakAfterAKey(Terminal& t, const std::function<ExpectedScreen(const std::string&)>& shown,
                          int keyRow, const std::string& keyPrompt) {
  t.Send("ab");
  // The typing must show before Ctrl+C goes out, so that "*Break*" is known to follow it. A failed
  // ASSERT leaves only this function; the calling test runs on unless it checks for the failure.
  ASSERT_TRUE(t.WaitForScreen(shown("ab")));
  t.Send(keys::CtrlC);
  ExpectedScreen broken = shown("ab*Break*");
  broken.Text(keyRow, 1, keyPrompt, 7, 0);
  ASSERT_TRUE(t.WaitForScreen(broken));
  EXPECT_TRUE(t.Running()) << "ended before the key";

  t.Send("x");
  auto status = t.WaitExit();
  EXPECT_TRUE(status.ExitedNonZero()) << status;
  // Compared again after the exit, to show that ending the program neither cleared nor changed the
  // screen.
  EXPECT_TRUE(ScreenMatches(t, broken));
  EXPECT_TRUE(t.CursorVisible());
}

}  // namespace e2e
