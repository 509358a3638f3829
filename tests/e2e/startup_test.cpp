// ordsetup from its start to the main screen, run in a pseudo-terminal: the warning and
// its prompt, the answers that end the program, the main screen cell by cell on windows of
// several sizes, and the ways the program ends before it gets that far.
#include "harness.h"
#include "screens.h"

#include <vterm.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

namespace {

using e2e::ExpectedScreen;
using e2e::MainScreen;
using e2e::PressAnyKey;
using e2e::CaseName;
using e2e::Prefilled;
using e2e::StartOptions;
using e2e::Terminal;
using e2e::WarningScreen;

constexpr const char* SetupProgram = ORDSETUP_PATH;

// Waits for the warning and for the line input to wait at row 4, column 38 with the
// cursor shown.
::testing::AssertionResult ReachPrompt(Terminal& t, int rows = 25, int cols = 80) {
  auto screen = t.WaitForScreen(WarningScreen("", rows, cols));
  if (!screen) return screen << "\n(while waiting for the warning)";
  if (!t.WaitForShownCursor(4, 38))
    return ::testing::AssertionFailure()
           << "the prompt does not wait with the cursor shown at row 4, column 38\n"
           << t.Dump();
  return ::testing::AssertionSuccess();
}

TEST(Startup, WarningWaitsForTheAnswerWithAnUnderlineCursor) {
  Terminal t;
  ASSERT_TRUE(t.Start(SetupProgram, 25, 80, Prefilled())) << t.Error();
  ASSERT_TRUE(ReachPrompt(t));
  // The shape changes once the start-up answers are in, at once here.
  EXPECT_TRUE(t.WaitFor([&] { return t.CursorShape() == VTERM_PROP_CURSORSHAPE_UNDERLINE; }))
      << "overwrite mode" << t.Dump();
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
  e2e::ExpectBreakAfterAKey(t, [](const std::string& answer) { return WarningScreen(answer); }, 5,
                            PressAnyKey);
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

}  // namespace
