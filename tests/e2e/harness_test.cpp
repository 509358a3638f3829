// The harness checked against a shell that prints known bytes, so that a fault in an
// end-to-end test points at the program and not at the harness.
#include "harness.h"

#include <vterm.h>

#include <csignal>

#include <gtest/gtest.h>

namespace {

using e2e::DefaultColor;
using e2e::ExpectedScreen;
using e2e::OtherColor;
using e2e::ScreenCell;
using e2e::StartOptions;
using e2e::Terminal;

// Runs short scripts in the system shell through the harness and compares what it reports with
// output known in advance. The screen tests start a Terminal, wait for the exit or for a marker
// text, and only then read cells, cursor, bells or the raw log, so that they do not race the
// script. Where a test has to act on a running script, the script prints "ready" first. The last
// tests use pipes instead of a terminal, and a program that cannot be started.
constexpr const char* Shell = "/bin/sh";

// Options that run a shell script; the script's $1 is the given text.
StartOptions Script(const std::string& script, const std::string& argument = "") {
  // After -c and the script, the shell takes the next word as $0, so "sh" fills that place and the
  // argument lands in $1.
  StartOptions options;
  options.args = {"-c", script, "sh", argument};
  return options;
}

// Prints the bytes exactly as given.
StartOptions Print(const std::string& bytes) { return Script("printf '%s' \"$1\"", bytes); }

TEST(Harness, ColoursAreReportedInDosNumbering) {
  struct Case {
    const char* sgr;
    int fg, bg;
    // Set for bold and reverse, whose colours stay as sent: "1;37;40" is still 7 and not 15, and
    // "7;37;40" is still 7 on 0, not swapped.
    bool styled;
  };
  // DOS colours are the ANSI ones with red and blue swapped; 90-97 are 8-15.
  const Case cases[] = {
      {"30;47", 0, 7, false},  {"31;44", 4, 1, false},  {"32;46", 2, 3, false},
      {"33;45", 6, 5, false},  {"34;41", 1, 4, false},  {"35;43", 5, 6, false},
      {"36;42", 3, 2, false},  {"37;40", 7, 0, false},  {"90;40", 8, 0, false},
      {"91;40", 12, 0, false}, {"92;40", 10, 0, false}, {"93;40", 14, 0, false},
      {"94;40", 9, 0, false},  {"95;40", 13, 0, false}, {"96;40", 11, 0, false},
      {"97;40", 15, 0, false}, {"0", DefaultColor, DefaultColor, false},
      {"39;49", DefaultColor, DefaultColor, false},     {"1;37;40", 7, 0, true},
      {"7;37;40", 7, 0, true}, {"38;5;100;48;5;200", OtherColor, OtherColor, false},
  };
  std::string bytes;
  // One X per case, then a reset so that no attribute leaks into the next. Case n therefore stands
  // in column n of row 1, and the 21 cases fit the 80 columns.
  for (const Case& c : cases) bytes += std::string("\x1b[") + c.sgr + "mX\x1b[0m";
  Terminal t;
  ASSERT_TRUE(t.Start(Shell, 25, 80, Print(bytes))) << t.Error();
  ASSERT_TRUE(t.WaitExit().Exited(0));
  int col = 1;
  for (const Case& c : cases) {
    EXPECT_EQ(t.Cell(1, col), (ScreenCell{'X', c.fg, c.bg, c.styled})) << "SGR " << c.sgr;
    ++col;
  }
}

TEST(Harness, GlyphsAreReportedAsCp437Codes) {
  Terminal t;
  ASSERT_TRUE(t.Start(Shell, 25, 80, Print("\x1b[2;1HA█░▒┌─┘↑↓⌂☺é\u00A0·")))
      << t.Error();
  ASSERT_TRUE(t.WaitExit().Exited(0));
  // Fourteen glyphs take one cell apiece however many UTF-8 bytes they have; the fifteenth cell is
  // an unwritten blank. The no-break space comes back as FF, distinct from that blank.
  EXPECT_EQ(t.Text(2, 1, 15), "A\xDB\xB0\xB1\xDA\xC4\xD9\x18\x19\x7F\x01\x82\xFF\xFA ");
  EXPECT_EQ(t.Text(2, 1, 15), e2e::Cp437("A█░▒┌─┘↑↓⌂☺é\u00A0· "));
  EXPECT_EQ(t.Cell(3, 1).code, 32) << "an empty cell is a blank";
  EXPECT_THROW(e2e::Cp437("€"), std::invalid_argument);
}

TEST(Harness, TheProgramsQueriesAreAnswered) {
  // The shell reads the cursor report the terminal sends back and shows it with ESC as E.
  Terminal t;
  // The report has no newline, so the script needs raw mode to read it, and echo off to keep it
  // from showing twice. The count of 6 is the exact length of ESC[3;7R; a larger one would leave
  // dd waiting.
  ASSERT_TRUE(t.Start(Shell, 25, 80,
                      Script("stty raw -echo; printf '\\033[3;7H\\033[6n';"
                             " r=$(dd bs=1 count=6 2>/dev/null);"
                             " printf '\\033[5;1H'; printf '%s' \"$r\" | tr '\\033' E")))
      << t.Error();
  EXPECT_TRUE(t.WaitForText(5, 1, "E[3;7R")) << t.Dump();
  EXPECT_TRUE(t.WaitExit().Exited(0));
}

TEST(Harness, PrefillSurvivesWhereTheProgramDoesNotWrite) {
  StartOptions options = Print("hi");
  options.pattern = true;
  options.cursorRow = 3;
  options.cursorCol = 10;
  Terminal t;
  ASSERT_TRUE(t.Start(Shell, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitExit().Exited(0));
  // The pre-fill leaves the pen in the default colours, so a program that sets none shows.
  ExpectedScreen expected;
  expected.Pattern(1, 25, 1, 80).Text(3, 10, "hi", DefaultColor, DefaultColor);
  EXPECT_TRUE(ScreenMatches(t, expected));
  EXPECT_EQ(t.CursorRow(), 3);
  // Two letters written from column 10 leave the cursor at 12.
  EXPECT_EQ(t.CursorCol(), 12);
  EXPECT_EQ(t.Raw(), "hi") << "the log holds only what the program wrote";

  // A wrong expectation is reported with the cell that differs.
  ExpectedScreen wrong = expected;
  // Replaces only the "i" of "hi", so column 11 is the one cell that differs.
  wrong.Text(3, 11, "o", DefaultColor, DefaultColor);
  auto result = ScreenMatches(t, wrong);
  EXPECT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("row 3 column 11"), std::string::npos)
      << result.message();
}

TEST(Harness, BellsCursorAndExitStatus) {
  Terminal t;
  ASSERT_TRUE(t.Start(Shell, 25, 80, Script("printf '\\a\\a\\033[?25l\\033[4 q'; exit 3")))
      << t.Error();
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(3)) << status;
  EXPECT_EQ(t.Bells(), 2);
  EXPECT_FALSE(t.CursorVisible());
  EXPECT_EQ(t.CursorShape(), VTERM_PROP_CURSORSHAPE_UNDERLINE);
  EXPECT_EQ(e2e::ControlSequences(t.Raw()), (std::vector<std::string>{"?25l", "4 q"}));
}

TEST(Harness, SignalsEndThePrograms) {
  Terminal self;
  ASSERT_TRUE(self.Start(Shell, 25, 80, Script("kill -TERM $$"))) << self.Error();
  EXPECT_EQ(self.WaitExit().signal, SIGTERM);

  Terminal sent;
  // With exec, sleep takes over the shell's process, so the signal ends it directly and leaves no
  // child behind.
  ASSERT_TRUE(sent.Start(Shell, 25, 80, Script("printf ready; exec sleep 30"))) << sent.Error();
  ASSERT_TRUE(sent.WaitForText(1, 1, "ready"));
  EXPECT_TRUE(sent.Running());
  sent.Signal(SIGTERM);
  EXPECT_EQ(sent.WaitExit().signal, SIGTERM);

  Terminal hung;
  ASSERT_TRUE(hung.Start(Shell, 25, 80, Script("printf ready; read x"))) << hung.Error();
  ASSERT_TRUE(hung.WaitForText(1, 1, "ready"));
  hung.HangUp();
  auto status = hung.WaitExit();
  // The shell may die of the hangup signal or see its read fail and exit with an error, so no
  // particular status is expected.
  EXPECT_TRUE(status.Unsuccessful()) << status;
}

TEST(Harness, ResizeReachesTheProgram) {
  Terminal t;
  // The trap is set before "ready" is printed; a resize arriving earlier would be ignored and the
  // loop would never end. The sleeps are short because the shell runs a trap only once the current
  // command has finished.
  ASSERT_TRUE(t.Start(Shell, 25, 80,
                      Script("trap 'stty size; exit 0' WINCH; printf 'ready\\r\\n';"
                             " while :; do sleep 0.02; done")))
      << t.Error();
  ASSERT_TRUE(t.WaitForText(1, 1, "ready"));
  t.Resize(30, 100);
  EXPECT_TRUE(t.WaitForText(2, 1, "30 100")) << t.Dump();
  EXPECT_TRUE(t.WaitExit().Exited(0));
  // This corner exists only on the enlarged screen.
  EXPECT_EQ(t.Cell(30, 100).code, 32);
}

TEST(Harness, RunsWithoutATerminalInTheGivenFolder) {
  e2e::TempFolder folder;
  auto result = e2e::RunPiped(
      Shell, "abc", folder.Path(),
      Script("[ -t 0 ] || [ -t 1 ] || printf 'no terminal\\n'; cat; : > made; echo oops >&2;"
             " exit 4"));
  EXPECT_TRUE(result.status.Exited(4)) << result.status;
  // The input has no newline, so "oops" from standard error follows "abc" directly, in the order
  // written.
  EXPECT_EQ(result.output, "no terminal\nabcoops\n");
  // The script creates the file by a relative name, which shows that it ran in the given folder.
  EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"made"});
}

TEST(Harness, KeepsStandardErrorApartWhenAsked) {
  e2e::TempFolder folder;
  auto result = e2e::RunPipedApart(Shell, "abc", folder.Path(),
                                   Script("echo before >&2; cat; echo oops >&2; exit 4"));
  EXPECT_TRUE(result.status.Exited(4)) << result.status;
  EXPECT_EQ(result.output, "abc");
  EXPECT_EQ(result.errors, "before\noops\n");
}

TEST(Harness, StartReportsAProgramThatCannotRun) {
  e2e::TempFolder folder;
  Terminal t;
  // The failure comes from Start itself, not from a later exit status.
  EXPECT_FALSE(t.Start(folder.File("missing"), 25, 80));
  EXPECT_NE(t.Error().find("missing"), std::string::npos) << t.Error();
}

}  // namespace
