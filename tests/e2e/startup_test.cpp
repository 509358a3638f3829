// ordsetup from its start to the main screen, run in a pseudo-terminal: the warning and
// its prompt, the answers that end the program, the main screen cell by cell on windows of
// several sizes, and the ways the program ends before it gets that far.
#include "harness.h"

#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

using e2e::Cp437;
using e2e::ExpectedScreen;
using e2e::StartOptions;
using e2e::Terminal;

constexpr const char* SetupProgram = ORDSETUP_PATH;

constexpr int Blank = ' ';
constexpr int FullBlock = 219;
constexpr int LightShade = 176;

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

// Names a case of a table after its name field.
struct CaseNamer {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return param.param.name;
  }
};
constexpr CaseNamer CaseName;

// A window pre-filled with the test pattern, the cursor placed where the program starts.
StartOptions Prefilled(int cursorRow = 1, int cursorCol = 1) {
  StartOptions options;
  options.pattern = true;
  options.cursorRow = cursorRow;
  options.cursorCol = cursorCol;
  return options;
}

// The warning with the answer typed so far. The screen is cleared in 7 on 0 first, so
// rows 1 to 24 of the top-left 80 columns are the program's; every other cell keeps the
// pre-fill.
ExpectedScreen WarningScreen(const std::string& answer, int rows = 25, int cols = 80) {
  ExpectedScreen expected(rows, cols);
  expected.Pattern(1, rows, 1, cols);
  expected.Fill(1, std::min(rows, 24), 1, 80, Blank, 7, 0);
  expected.Text(1, 1, WarningLine1, 7, 0);
  expected.Text(2, 1, WarningLine2, 7, 0);
  expected.Text(4, 1, Prompt + answer, 7, 0);
  return expected;
}

// The main screen as first drawn, before any item is highlighted.
ExpectedScreen MainScreen(int rows = 25, int cols = 80) {
  ExpectedScreen expected(rows, cols);
  expected.Pattern(1, rows, 1, cols);

  // Title bar: the help line between full blocks.
  expected.Fill(1, 1, 1, 80, FullBlock, 3, 0);
  expected.Text(1, 2, Cp437("Use ↑ or ↓ and <─┘ to Manipulate Menu"), 14, 3);
  // The clock of the menu loop may already run in columns 72 to 79.
  const std::string clockShape = "99:99:99";
  for (int k = 0; k < 8; ++k) {
    if (clockShape[size_t(k)] == ':') {
      expected.Allow(1, 72 + k, {':', 14, 3});
    } else {
      for (char digit = '0'; digit <= '9'; ++digit) expected.Allow(1, 72 + k, {digit, 14, 3});
    }
  }

  expected.Fill(2, 23, 1, 80, LightShade, 7, 0);

  // The menu box with its labels, each padded to 31 characters.
  const std::string rule(31, char(196));  // ─
  expected.Text(3, 3, Cp437("┌") + rule + Cp437("┐"), 14, 1);
  for (int item = 1; item <= 17; ++item) {
    std::string label = MenuLabels[item - 1];
    label.resize(31, ' ');
    expected.Text(item + 3, 3, Cp437("│") + label + Cp437("│"), 14, 1);
  }
  expected.Text(21, 3, Cp437("└") + rule + Cp437("┘"), 14, 1);

  // The help panel, empty.
  expected.Fill(19, 23, 38, 77, Blank, 15, 5);

  // No option entered yet: nothing follows the count label, the shading shows.
  expected.Text(22, 3, "Menu Options Added So Far : ", 7, 0);

  if (rows >= 24) expected.Fill(24, 24, 1, 80, Blank, 7, 0);
  return expected;
}

// Waits for the warning and for the line input to wait at row 4, column 38 with the
// cursor shown.
::testing::AssertionResult ReachPrompt(Terminal& t, int rows = 25, int cols = 80) {
  auto screen = t.WaitForScreen(WarningScreen("", rows, cols));
  if (!screen) return screen << "\n(while waiting for the warning)";
  if (!t.WaitFor([&] { return t.CursorRow() == 4 && t.CursorCol() == 38 && t.CursorVisible(); }))
    return ::testing::AssertionFailure()
           << "the prompt does not wait with the cursor shown at row 4, column 38\n"
           << t.Dump();
  return ::testing::AssertionSuccess();
}

TEST(Startup, WarningWaitsForTheAnswerWithAnUnderlineCursor) {
  Terminal t;
  ASSERT_TRUE(t.Start(SetupProgram, 25, 80, Prefilled())) << t.Error();
  ASSERT_TRUE(ReachPrompt(t));
  EXPECT_EQ(t.CursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE) << "overwrite mode" << t.Dump();
  EXPECT_TRUE(t.Running());
  EXPECT_EQ(t.Bells(), 0);
  EXPECT_TRUE(e2e::KeepsTerminalRules(t)) << t.Dump();
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

// Any answer but the two capital letters ends the program at once, silently, with the
// warning and the answer left on the screen.
struct RefusedAnswer {
  const char* name;
  std::string answer;
};

void PrintTo(const RefusedAnswer& c, std::ostream* out) { *out << c.name; }

class Refusal : public ::testing::TestWithParam<RefusedAnswer> {};

TEST_P(Refusal, EndsWithTheWarningLeftOnTheScreen) {
  const std::string& answer = GetParam().answer;
  Terminal t;
  ASSERT_TRUE(t.Start(SetupProgram, 25, 80, Prefilled())) << t.Error();
  ASSERT_TRUE(ReachPrompt(t));
  t.Send(answer + "\r");
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_TRUE(ScreenMatches(t, WarningScreen(answer)));
  EXPECT_EQ(t.CursorRow(), 5);
  EXPECT_EQ(t.CursorCol(), 1);
  // The cursor is given back as it was when the program started.
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_EQ(t.CursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
  EXPECT_EQ(t.Bells(), 0);
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Startup, Refusal,
                         ::testing::Values(RefusedAnswer{"SmallLetters", "ok"},
                                           RefusedAnswer{"MixedCapitals", "Ok"},
                                           RefusedAnswer{"LeadingBlank", " OK"},
                                           RefusedAnswer{"TrailingBlank", "OK "},
                                           RefusedAnswer{"EmptyLine", ""},
                                           RefusedAnswer{"OneLetter", "O"}),
                         CaseName);

// "OK" draws the main screen in the top-left 80x25 of any window of 80x24 or more, and
// nothing outside it: the pre-fill of row 25 and of a larger window's extra cells stays.
struct Window {
  const char* name;
  int rows, cols;
  int cursorRow, cursorCol;  // where the terminal's cursor is when the program starts
};

void PrintTo(const Window& w, std::ostream* out) { *out << w.name; }

class MainScreenOn : public ::testing::TestWithParam<Window> {};

TEST_P(MainScreenOn, OkDrawsTheMainScreen) {
  const Window& w = GetParam();
  Terminal t;
  ASSERT_TRUE(t.Start(SetupProgram, w.rows, w.cols, Prefilled(w.cursorRow, w.cursorCol)))
      << t.Error();
  ASSERT_TRUE(ReachPrompt(t, w.rows, w.cols));
  t.Send("OK\r");
  EXPECT_TRUE(t.WaitForScreen(MainScreen(w.rows, w.cols)));
  EXPECT_FALSE(t.CursorVisible()) << "the cursor shows only while a line is typed";
  EXPECT_EQ(t.Bells(), 0);
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));

  t.Send("\x1b");
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Startup, MainScreenOn,
                         ::testing::Values(Window{"Window80x25", 25, 80, 1, 1},
                                           Window{"CursorStartingOnRow25", 25, 80, 25, 1},
                                           Window{"Window80x24", 24, 80, 1, 1},
                                           Window{"Window100x30", 30, 100, 1, 1}),
                         CaseName);

// A window smaller than 80x24 gets a message naming the size needed and a non-zero end,
// before anything is drawn.
class TooSmall : public ::testing::TestWithParam<Window> {};

TEST_P(TooSmall, RefusesBeforeDrawing) {
  const Window& w = GetParam();
  Terminal t;
  ASSERT_TRUE(t.Start(SetupProgram, w.rows, w.cols, Prefilled(w.cursorRow, w.cursorCol)))
      << t.Error();
  auto status = t.WaitExit();
  EXPECT_TRUE(status.ExitedNonZero()) << status << "\n" << t.Dump();
  EXPECT_TRUE(t.ScreenContains("80") && t.ScreenContains("24"))
      << "the message names the size needed, 80 by 24\n" << t.Dump();
  EXPECT_FALSE(t.ScreenContains("This is ONLY")) << t.Dump();
  // The message takes a few rows at the cursor; the rest of the window is untouched.
  ExpectedScreen expected(w.rows, w.cols);
  expected.Pattern(5, w.rows, 1, w.cols);
  EXPECT_TRUE(ScreenMatches(t, expected));
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Startup, TooSmall,
                         ::testing::Values(Window{"Window79x24", 24, 79, 1, 1},
                                           Window{"Window80x23", 23, 80, 1, 1}),
                         CaseName);

TEST(Startup, HangUpAtThePromptEndsTheProgram) {
  Terminal t;
  ASSERT_TRUE(t.Start(SetupProgram, 25, 80, Prefilled())) << t.Error();
  ASSERT_TRUE(ReachPrompt(t));
  t.HangUp();
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Unsuccessful()) << status;
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

TEST(Startup, WithoutATerminalItRefusesWithAMessage) {
  e2e::TempFolder folder;
  auto result = e2e::RunPiped(SetupProgram, "OK\r", folder.Path());
  EXPECT_TRUE(result.status.ExitedNonZero()) << result.status;
  EXPECT_FALSE(result.output.empty()) << "no message";
  EXPECT_EQ(result.output.find('\x1b'), std::string::npos)
      << "escape sequences sent to a pipe: " << e2e::ShowBytes(result.output);
  EXPECT_EQ(result.output.find("This is ONLY"), std::string::npos) << result.output;
  EXPECT_TRUE(e2e::FilesIn(folder.Path()).empty());
}

TEST(Startup, CtrlCAtThePromptBreaksAfterAKey) {
  Terminal t;
  ASSERT_TRUE(t.Start(SetupProgram, 25, 80, Prefilled())) << t.Error();
  ASSERT_TRUE(ReachPrompt(t));
  t.Send("ab");
  ASSERT_TRUE(t.WaitForScreen(WarningScreen("ab")));
  t.Send("\x03");
  ExpectedScreen broken = WarningScreen("ab*Break*");
  broken.Text(5, 1, PressAnyKey, 7, 0);
  ASSERT_TRUE(t.WaitForScreen(broken));
  EXPECT_TRUE(t.Running()) << "ended before the key";

  t.Send("x");
  auto status = t.WaitExit();
  EXPECT_TRUE(status.ExitedNonZero()) << status;
  EXPECT_TRUE(ScreenMatches(t, broken));
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

}  // namespace
