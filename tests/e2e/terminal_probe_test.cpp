// What the programs learn of the terminal at start and how they use it: the width of the
// box lines (two columns in CJK settings), whether REP works, the cursor's shape to give
// back; and the wait for the rest of a key's sequence on a slow link.
#include "harness.h"
#include "screens.h"

#include <vterm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>

namespace {

using e2e::ExpectedScreen;
using e2e::StartOptions;
using e2e::Terminal;
namespace keys = e2e::keys;

// Whether the raw output holds the bytes.
bool Sent(const Terminal& t, std::string_view bytes) { return t.Raw().find(bytes) != std::string::npos; }

// On a terminal that shows ambiguous-width glyphs two columns wide, every row of the main
// screen still holds 80 cells: the screen shows the narrow forms, and Esc leaves the rows
// cleared with nothing left over.
TEST(Probe, WideGlyphTerminalGetsNarrowForms) {
  StartOptions options = e2e::Prefilled();
  options.wideAmbiguous = true;
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  t.Send(keys::Down);
  ExpectedScreen highlighted = e2e::OnWideGlyphTerminal(e2e::MainScreen());
  EXPECT_TRUE(t.WaitForScreen(e2e::Highlight(highlighted, 1)));

  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  ExpectedScreen cleared;
  cleared.Fill(1, 24, 1, 80, e2e::Blank, 14, 1);
  cleared.Pattern(25, 25, 1, 80);
  EXPECT_TRUE(ScreenMatches(t, cleared));
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

// An 8-bit terminal (xterm under LANG=C) is told from a UTF-8 one by the letter of the
// probe: it gets the main screen in ASCII and the line-drawing set, rows in place, and no
// byte from 128 up, which it would take as C1 controls.
TEST(Probe, EightBitTerminalGetsLineDrawing) {
  StartOptions options = e2e::Prefilled();
  options.env = {{"LANG", "C"}};
  options.eightBitTerminal = true;
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  t.Send(keys::Down);
  ExpectedScreen highlighted = e2e::OnEightBitTerminal(e2e::MainScreen());
  EXPECT_TRUE(t.WaitForScreen(e2e::Highlight(highlighted, 1)));
  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  // The probe's own glyph and letter are the only bytes from 128 up.
  std::string raw = t.Raw();
  for (const char* probe : {"\xe2\x94\x80", "\xc3\xa4"})
    for (size_t at; (at = raw.find(probe)) != std::string::npos;) raw.erase(at, std::strlen(probe));
  for (size_t i = 0; i < raw.size(); ++i)
    EXPECT_LT(uint8_t(raw[i]), 0x80) << "at " << i << ": " << e2e::ShowBytes(raw.substr(i >= 20 ? i - 20 : 0, 60));
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

// Its typed letters come as Latin-1 bytes: é is taken as code page 437's 130 and echoed
// as its nearest ASCII letter.
TEST(Probe, EightBitTerminalTakesLatin1Letters) {
  e2e::TempFolder folder;
  StartOptions options;
  options.folder = folder.Path();
  options.env = {{"LANG", "C"}};
  options.eightBitTerminal = true;
  Terminal t;
  ASSERT_TRUE(t.Start(ORDUPGRADE_PATH, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForCursor(1, 63)) << t.Dump();
  // Typed once the probe has told: the prompt comes again, in ASCII.
  ASSERT_TRUE(t.WaitFor([&] { return Sent(t, "\x1b(B"); })) << t.Dump();
  t.Send("\xE9\xA3x");  // é £ x
  EXPECT_TRUE(t.WaitForText(1, 63, "e")) << t.Dump();
  EXPECT_TRUE(t.WaitForCursor(1, 66)) << t.Dump();
}

// The upgrader on such a terminal: the typed glyphs that are two columns wide there come
// out narrow, so the echo stays in step with the cursor.
TEST(Probe, WideGlyphTerminalEchoesNarrowForms) {
  e2e::TempFolder folder;
  StartOptions options;
  options.folder = folder.Path();
  options.wideAmbiguous = true;
  Terminal t;
  ASSERT_TRUE(t.Start(ORDUPGRADE_PATH, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForCursor(1, 63)) << t.Dump();
  t.Send("\xC3\xA9\xC2\xB1x");  // é ± x
  EXPECT_TRUE(t.WaitForText(1, 63, "e+x")) << t.Dump();
  EXPECT_TRUE(t.WaitForCursor(1, 66)) << t.Dump();
}

// REP is used where the terminal carries it out (libvterm does; xterm and VTE only right
// after a glyph), never where it does not.
struct RepCase {
  const char* name;
  bool ignored;
  bool afterGlyphOnly = false;
};

void PrintTo(const RepCase& c, std::ostream* out) { *out << c.name; }

class ProbeRep : public ::testing::TestWithParam<RepCase> {};

TEST_P(ProbeRep, UsedOnlyWhereItWorks) {
  StartOptions options = e2e::Prefilled();
  options.noRep = GetParam().ignored;
  options.repAfterGlyphOnly = GetParam().afterGlyphOnly;
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  bool repeated = false;
  for (const std::string& sequence : e2e::ControlSequences(t.Raw()))
    if (sequence.back() == 'b' && sequence != "b") repeated = true;
  EXPECT_EQ(repeated, !GetParam().ignored);
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeRep,
                         ::testing::Values(RepCase{"Works", false}, RepCase{"Ignored", true},
                                           RepCase{"OnlyAfterAGlyph", false, true}),
                         e2e::CaseName);

// The cursor's shape: blinking underline and block while the line input waits, and at the
// end what the terminal had. A terminal at level 62 or more is asked with DECRQSS and DECRQM;
// one below is sent neither (a parser of the VT100's time shows a device control string as
// text, and the final byte of a sequence with an intermediate).
struct ShapeCase {
  const char* name;
  std::string attributes;  // the answer to CSI c; empty: libvterm's, level 1
  bool answers;            // the terminal answers DECRQSS and DECRQM
  bool asksDecrqss;        // DECRQSS is sent
  int shapeAfter;          // VTERM_PROP_CURSORSHAPE_* at the end
  bool blinkAfter;
  std::string term = "xterm-256color";
};

void PrintTo(const ShapeCase& c, std::ostream* out) { *out << c.name; }

class ProbeShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ProbeShape, GivenBackAsTheTerminalHadIt) {
  const ShapeCase& c = GetParam();
  e2e::TempFolder folder;
  StartOptions options;
  options.folder = folder.Path();
  options.prefill = "\x1b[4 q";  // the user's steady underline
  options.deviceAttributes = c.attributes;
  options.noStatusReports = !c.answers;
  options.term = c.term;
  Terminal t;
  ASSERT_TRUE(t.Start(ORDUPGRADE_PATH, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForShownCursor(1, 63)) << t.Dump();
  // The line input's blinking underline, once the start-up answers are in.
  EXPECT_TRUE(t.WaitFor([&] { return t.CursorShape() == VTERM_PROP_CURSORSHAPE_UNDERLINE && t.CursorBlink(); }))
      << t.Dump();
  t.Send(keys::Insert);
  EXPECT_TRUE(t.WaitFor([&] { return t.CursorShape() == VTERM_PROP_CURSORSHAPE_BLOCK && t.CursorBlink(); }))
      << t.Dump();
  t.Send(keys::Esc);  // the line is empty: Esc only ends insert mode
  EXPECT_TRUE(t.WaitFor([&] { return t.CursorShape() == VTERM_PROP_CURSORSHAPE_UNDERLINE; })) << t.Dump();
  t.Send(keys::Enter);  // no credit.cnf here: the report waits for a key
  ASSERT_TRUE(t.WaitFor([&] { return t.ScreenContains("Hit any key to return to system"); })) << t.Dump();
  // The report drops what was typed before it waits, so a key is typed until it ends.
  t.WaitFor([&] {
    t.Send("x");
    return !t.Running();
  });
  auto status = t.WaitExit();
  EXPECT_TRUE(status.ended) << status;
  EXPECT_EQ(Sent(t, "\x1bP$q q\x1b\\"), c.asksDecrqss);
  EXPECT_EQ(Sent(t, "\x1b[?12$p"), c.asksDecrqss);
  EXPECT_EQ(t.CursorShape(), c.shapeAfter) << t.Dump();
  EXPECT_EQ(t.CursorBlink(), c.blinkAfter) << t.Dump();
  EXPECT_TRUE(t.CursorVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Probe, ProbeShape,
    ::testing::Values(
        // xterm, mlterm, kitty: the shape itself comes back.
        ShapeCase{"AnswersDecrqss", "\x1b[?64;1;22c", true, true, VTERM_PROP_CURSORSHAPE_UNDERLINE, false},
        // A terminal at level 62 that keeps quiet: only the terminal's own default is left.
        ShapeCase{"KeepsQuiet", "\x1b[?62;22c", false, true, VTERM_PROP_CURSORSHAPE_BLOCK, true},
        // Below level 62 nothing is asked; the terminal's own default is given back.
        ShapeCase{"BelowLevel62", "", true, false, VTERM_PROP_CURSORSHAPE_BLOCK, true},
        // rxvt-unicode, below level 62, takes DECSCUSR 0 as a blinking block where its own
        // default is steady: it gets the steady block back.
        ShapeCase{"RxvtUnicode", "", true, false, VTERM_PROP_CURSORSHAPE_BLOCK, false,
                  "rxvt-unicode-256color"}),
    e2e::CaseName);

// Over a link whose answers take 150 ms, the rest of an arrow key may be held back as
// long: split by 100 or 200 ms it is still one key on the menu, not Esc (which would leave
// without saving) and text.
class SplitArrow : public ::testing::TestWithParam<int> {};

TEST_P(SplitArrow, IsStillOneKey) {
  StartOptions options = e2e::Prefilled();
  options.answerDelay = e2e::Duration{150};
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  t.Send("\x1b");
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  t.Send("[B");
  ExpectedScreen first = e2e::MainScreen(), second = e2e::MainScreen();
  EXPECT_TRUE(t.WaitForScreen(e2e::Highlight(first, 1)));
  EXPECT_TRUE(t.Running());
  t.Send(keys::Down);
  EXPECT_TRUE(t.WaitForScreen(e2e::Highlight(second, 2)));
}

INSTANTIATE_TEST_SUITE_P(Probe, SplitArrow, ::testing::Values(100, 200),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "SplitBy" + std::to_string(p.param) + "ms";
                         });

// A sequence whose introducer has come (ESC [) waits for its end longer than a lone Esc:
// on a terminal that answers at once, whose Esc wait is the least, the final byte held
// back 120 ms (a retransmission) still makes an arrow, not Alt+[ and a typed letter.
TEST(Probe, BegunSequenceWaitsForItsEnd) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  t.Send("\x1b[");
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  t.Send("B");
  ExpectedScreen first = e2e::MainScreen(), second = e2e::MainScreen();
  EXPECT_TRUE(t.WaitForScreen(e2e::Highlight(first, 1)));
  t.Send(keys::Down);
  EXPECT_TRUE(t.WaitForScreen(e2e::Highlight(second, 2)));
}

// ---- The keyboard enhancement -------------------------------------------------------------

StartOptions EnhancedOptions() {
  StartOptions options = e2e::Prefilled();
  options.keyboardEnhancement = true;
  return options;
}

// Where the terminal has the keyboard enhancement, its flag 1 is pushed once the answer
// comes, and Esc comes as CSI 27 u, a sequence of its own that needs no wait: it leaves
// the menu. The flag is popped at the end, leaving the terminal as it was.
TEST(Probe, EnhancedEscLeavesTheMenu) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, EnhancedOptions()));
  ASSERT_TRUE(t.WaitFor([&] { return t.KeyboardFlags() == 1; })) << "flag 1 is not pushed";
  t.Send("\x1b[27u");
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_EQ(t.KeyboardFlags(), 0);
  EXPECT_EQ(t.KeyboardPushes(), 1);
}

// Every way out pops the flag: a signal that ends the program in order, one that ends it
// at once, and a stop, after which the continued program pushes it again.
struct WayOut {
  const char* name;
  int signal;
  bool endsTheProgram;
};

void PrintTo(const WayOut& w, std::ostream* out) { *out << w.name; }

class EnhancementWayOut : public ::testing::TestWithParam<WayOut> {};

TEST_P(EnhancementWayOut, PopsTheFlag) {
  const WayOut& w = GetParam();
  StartOptions options = EnhancedOptions();
  options.jobControl = true;
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  ASSERT_TRUE(t.WaitFor([&] { return t.KeyboardFlags() == 1; })) << "flag 1 is not pushed";
  t.Signal(w.signal);
  if (w.endsTheProgram) {
    EXPECT_TRUE(t.WaitExit().ended);
    EXPECT_EQ(t.KeyboardFlags(), 0);
    return;
  }
  ASSERT_TRUE(t.WaitFor([&] { return t.Stopped() && t.KeyboardFlags() == 0; }))
      << "stopped " << t.Stopped() << ", flags " << t.KeyboardFlags();
  t.Signal(SIGCONT);
  ASSERT_TRUE(t.WaitFor([&] { return t.KeyboardFlags() == 1; })) << "flag 1 is not pushed again";
  t.Send("\x1b[27u");
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_EQ(t.KeyboardFlags(), 0);
  EXPECT_EQ(t.KeyboardPushes(), 2);
}

INSTANTIATE_TEST_SUITE_P(Probe, EnhancementWayOut,
                         ::testing::Values(WayOut{"Terminate", SIGTERM, true}, WayOut{"HangUpSignal", SIGHUP, true},
                                           WayOut{"FatalSignal", SIGUSR1, true}, WayOut{"Stop", SIGTSTP, false}),
                         e2e::CaseName);

// A failure report ends the program too: the upgrader with no file to upgrade, its answer
// and the key that ends it typed on a terminal with the enhancement in force.
TEST(Probe, EnhancementIsPoppedAfterAFailure) {
  e2e::TempFolder folder;
  StartOptions options = EnhancedOptions();
  options.folder = folder.Path();
  Terminal t;
  ASSERT_TRUE(t.Start(ORDUPGRADE_PATH, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitFor([&] { return t.KeyboardFlags() == 1 && t.CursorVisible(); })) << t.Dump();
  t.Send("$\r");
  ASSERT_TRUE(t.WaitFor([&] { return t.ScreenContains("Hit any key to return to system"); })) << t.Dump();
  t.Send("\x1b[120;5u");  // Ctrl+X
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(255)) << status;
  EXPECT_EQ(t.KeyboardFlags(), 0);
}

// A lone Esc still acts without a second key: the menu ends well within a second.
TEST(Probe, LoneEscActsWithinTheWait) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  auto sent = std::chrono::steady_clock::now();
  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_LT(t.EndTime() - sent, std::chrono::milliseconds(1000));
}

// A terminal whose answers come late, as over a long link: the keys typed before and after
// they arrive are exactly what reaches the line, and no answer is ever typed. The terminal
// is at level 64, so the cursor-shape questions go out too.
class LateAnswers : public ::testing::TestWithParam<int> {};

// Plays the terminal for a while: its late answers go out when they are due.
void PumpFor(Terminal& t, int ms) {
  t.WaitFor([] { return false; }, e2e::Duration{ms});
}

StartOptions LateOptions(int delayMs) {
  StartOptions options = e2e::Prefilled();
  options.answerDelay = e2e::Duration{delayMs};
  options.deviceAttributes = "\x1b[?64;1;2;6;22c";
  return options;
}

TEST_P(LateAnswers, NeverReachTheWarningPrompt) {
  Terminal t;
  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, LateOptions(GetParam()))) << t.Error();
  // Once the questions are out (raw mode is on by then), before any answer comes.
  ASSERT_TRUE(t.WaitFor([&] { return Sent(t, "\x1b[c"); })) << t.Dump();
  t.Send("O");
  ASSERT_TRUE(t.WaitForText(4, 1, "Type 'OK'")) << t.Dump();
  // After every answer (the shape questions go one delay after the first answer).
  PumpFor(t, 3 * GetParam() + 100);
  t.Send("K\r");
  EXPECT_TRUE(t.WaitForScreen(e2e::MainScreen())) << t.Dump();
  EXPECT_EQ(t.Bells(), 0);
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
}

TEST_P(LateAnswers, NeverReachTheUpgradersAnswer) {
  e2e::TempFolder folder;
  StartOptions options = LateOptions(GetParam());
  options.folder = folder.Path();
  Terminal t;
  ASSERT_TRUE(t.Start(ORDUPGRADE_PATH, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitFor([&] { return Sent(t, "\x1b[c"); })) << t.Dump();
  t.Send("E");
  PumpFor(t, GetParam() / 2);
  t.Send("U");
  PumpFor(t, 3 * GetParam() + 100);
  t.Send("R");
  // No credit.cnf here: the answer is shown, then the report, whose key ends it.
  ASSERT_TRUE(t.WaitFor([&] { return t.ScreenContains("EUR"); })) << t.Dump();
  EXPECT_FALSE(t.ScreenContains("$r")) << t.Dump();
  EXPECT_EQ(t.Bells(), 0);
  t.Send("\r");
  ASSERT_TRUE(t.WaitFor([&] { return t.ScreenContains("Hit any key to return to system"); })) << t.Dump();
  t.WaitFor([&] {
    t.Send("x");
    return !t.Running();
  });
  EXPECT_TRUE(t.WaitExit().ended);
}

INSTANTIATE_TEST_SUITE_P(Probe, LateAnswers, ::testing::Values(50, 120, 200, 300, 450, 800),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "By" + std::to_string(p.param) + "ms";
                         });

// The program ends while a slow link still has answers on their way: with the keys typed
// before it started, it is done at once, and the questions of the start (the probe, and
// the cursor-shape questions asked when the first answer comes) are not all answered by
// then. Every answer is read before the terminal goes back to the shell, and every
// question still owed is given up there: none reaches the shell's next command line.
struct EndCase {
  const char* name;
  const char* program;
  std::string typedAhead;  // before the start, through the cooked modes
  std::string then;        // sent as soon as it runs
  int delayMs;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class AnswersAtTheEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(AnswersAtTheEnd, NeverReachTheShell) {
  const EndCase& c = GetParam();
  StartOptions options = LateOptions(c.delayMs);
  options.typedAhead = c.typedAhead;
  e2e::TempFolder folder;
  options.folder = folder.Path();
  // An old-layout file for the upgrader: sixteen settings and the end marker.
  std::string old;
  for (int k = 0; k < 16; ++k) old += "x\r\n";
  std::ofstream(folder.File("credit.cnf"), std::ios::binary) << old << "***\r\n";
  Terminal t;
  ASSERT_TRUE(t.Start(c.program, 25, 80, options)) << t.Error();
  t.Send(c.then);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status << "\n" << t.Dump();
  EXPECT_EQ(t.AnswersAfterTheEnd(), 0) << e2e::ShowBytes(t.Raw());
}

INSTANTIATE_TEST_SUITE_P(
    Probe, AnswersAtTheEnd,
    ::testing::Values(EndCase{"UpgraderBy50ms", ORDUPGRADE_PATH, "$\r", "", 50},
                      EndCase{"UpgraderBy100ms", ORDUPGRADE_PATH, "$\r", "", 100},
                      EndCase{"UpgraderBy200ms", ORDUPGRADE_PATH, "$\r", "", 200},
                      EndCase{"SetupBy100ms", ORDSETUP_PATH, "OK\r", keys::Esc, 100},
                      EndCase{"SetupBy200ms", ORDSETUP_PATH, "OK\r", keys::Esc, 200}),
    e2e::CaseName);

}  // namespace
