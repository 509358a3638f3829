// ordsetup disturbed from outside while it runs in a pseudo-terminal: the terminal hung up
// at each kind of wait, with SIGHUP delivered and with SIGHUP ignored as under nohup;
// SIGTERM and SIGINT; a stop and a continue; a resize and back. Where the program must end
// it ends at once, by itself, without a file; where it must go on it draws every cell it
// had written again; and a terminal that is still there is given back in cooked mode with
// its cursor shown.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <termios.h>

#include <chrono>
#include <csignal>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::ExpectedScreen;
using e2e::OpenMainScreen;
using e2e::ScreenCell;
using e2e::StartOptions;
using e2e::Terminal;
namespace keys = e2e::keys;

using Clock = std::chrono::steady_clock;

// A caller that drops the line or sends a signal must get the line back at once: the
// program ends within half a second of the event and, having nothing to do but wait, uses
// less than half a second of processor time in its whole run. These are limits of its
// behaviour (a hang or a spin breaks them by far), not figures of its speed.
constexpr auto EndLimit = std::chrono::milliseconds(500);
constexpr auto CpuLimit = std::chrono::milliseconds(500);

using e2e::CaseName;

// The waits of the editor: the menu's, a setting's field with a few characters typed, and
// the options screen's line input with a few characters typed.
enum class Wait { Menu, Field, OptionsLine };

::testing::AssertionResult Reach(Terminal& t, Wait wait, const StartOptions& options) {
  if (auto opened = OpenMainScreen(t, options); !opened) return opened;
  if (wait == Wait::Field) {
    if (auto moved = e2e::SelectItem(t, 0, 1); !moved) return moved;
    if (auto field = e2e::OpenField(t, 1); !field) return field;
    t.Send("Sys");
    if (!t.WaitForText(4, 38, "Sys"))
      return ::testing::AssertionFailure() << "the field does not show what was typed\n"
                                           << t.Dump();
  } else if (wait == Wait::OptionsLine) {
    if (auto moved = e2e::SelectItem(t, 0, 16); !moved) return moved;
    t.Send(keys::Enter);
    if (!t.WaitFor([&] {
          return t.Text(4, 1, int(e2e::OptionQuestions[0].size())) == e2e::OptionQuestions[0] &&
                 t.CursorVisible() && t.CursorRow() == 5 && t.CursorCol() == 4;
        }))
      return ::testing::AssertionFailure() << "the options screen does not ask its first question\n"
                                           << t.Dump();
    t.Send("k");
    if (!t.WaitForText(5, 1, ":> k"))
      return ::testing::AssertionFailure() << "the line input does not show what was typed\n"
                                           << t.Dump();
  }
  return ::testing::AssertionSuccess();
}

// The terminal given back: the pty's modes cooked again (what `stty -a` would show as
// icanon echo isig iexten icrnl ixon opost), the cursor shown, and the colours reset by the
// last colour sequence the program sent.
::testing::AssertionResult GivenBack(const Terminal& t) {
  auto modes = t.PtyModes();
  if (!modes) return ::testing::AssertionFailure() << "the pty's modes cannot be read";
  struct Flag {
    const char* name;
    tcflag_t termios::*field;
    tcflag_t bit;
  };
  const Flag cooked[] = {
      {"icanon", &termios::c_lflag, ICANON}, {"echo", &termios::c_lflag, ECHO},
      {"isig", &termios::c_lflag, ISIG},     {"iexten", &termios::c_lflag, IEXTEN},
      {"icrnl", &termios::c_iflag, ICRNL},   {"ixon", &termios::c_iflag, IXON},
      {"opost", &termios::c_oflag, OPOST},
  };
  std::string missing;
  for (const Flag& flag : cooked)
    if (((*modes).*flag.field & flag.bit) == 0) missing += std::string(" -") + flag.name;
  if (!missing.empty())
    return ::testing::AssertionFailure() << "the terminal is left in raw mode:" << missing;
  if (!t.CursorVisible())
    return ::testing::AssertionFailure() << "the cursor is left hidden\n" << t.Dump();
  std::string lastColours;
  for (const std::string& sequence : e2e::ControlSequences(t.Raw()))
    if (sequence.back() == 'm') lastColours = sequence;
  if (lastColours != "0m" && lastColours != "m")
    return ::testing::AssertionFailure()
           << "the colours are left as CSI " << lastColours << " set them\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

// Whether the pty is in the program's raw mode: no line editing and no echo.
bool InRawMode(const Terminal& t) {
  auto modes = t.PtyModes();
  return modes && (modes->c_lflag & (ICANON | ECHO)) == 0;
}

// What another program left on the whole screen: '#' in 2 on 4, a pair no screen of the
// editor uses, so that only cells drawn again afterwards show anything else.
const ScreenCell Scribbled{'#', 2, 4, false};

void Scribble(Terminal& t) {
  std::string bytes = "\x18\x1b[0;32;41m";  // CAN ends whatever sequence was under way
  for (int row = 1; row <= t.Rows(); ++row)
    bytes += "\x1b[" + std::to_string(row) + ";1H" + std::string(size_t(t.Cols()), '#');
  bytes += "\x1b[0m\x1b[H";
  t.DrawOver(bytes);
}

// The main screen in the top-left 80x24 of a scribbled window: every cell the editor ever
// wrote is drawn again, and none beyond them.
ExpectedScreen MainScreenOverScribble(int rows, int cols) {
  ExpectedScreen expected = e2e::MainScreen(rows, cols);
  expected.Fill(25, rows, 1, cols, Scribbled.code, Scribbled.fg, Scribbled.bg);
  if (cols > 80) expected.Fill(1, rows, 81, cols, Scribbled.code, Scribbled.fg, Scribbled.bg);
  return expected;
}

// ---- Hang-up ------------------------------------------------------------------------------

struct HangUpCase {
  const char* name;
  Wait wait;
  bool sighupIgnored;  // started as nohup starts it
};

void PrintTo(const HangUpCase& c, std::ostream* out) { *out << c.name; }

class HangUp : public ::testing::TestWithParam<HangUpCase> {};

// The kernel sends SIGHUP to the program, the session leader, when the terminal goes; under
// nohup only the failing read tells. Either way the program ends with a failure status (or
// by the SIGHUP itself), at once, and nothing is saved.
TEST_P(HangUp, EndsAtOnceWithoutAFile) {
  const HangUpCase& c = GetParam();
  StartOptions options = e2e::Prefilled();
  if (c.sighupIgnored) options.ignoredSignals = {SIGHUP};
  Terminal t;
  ASSERT_TRUE(Reach(t, c.wait, options));
  auto hungUp = Clock::now();
  t.HangUp();
  auto status = t.WaitExit();
  ASSERT_TRUE(status.ended) << "still running after the hang-up";
  if (c.sighupIgnored)
    EXPECT_TRUE(status.ExitedNonZero()) << status;
  else
    EXPECT_TRUE(status.ExitedNonZero() || status.signal == SIGHUP) << status;
  EXPECT_LT(t.EndTime() - hungUp, EndLimit);
  EXPECT_LT(t.CpuTime(), CpuLimit);
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, HangUp,
    ::testing::Values(HangUpCase{"InTheMenu", Wait::Menu, false},
                      HangUpCase{"InAField", Wait::Field, false},
                      HangUpCase{"InTheOptionsLine", Wait::OptionsLine, false},
                      HangUpCase{"InTheMenuUnderNohup", Wait::Menu, true},
                      HangUpCase{"InAFieldUnderNohup", Wait::Field, true},
                      HangUpCase{"InTheOptionsLineUnderNohup", Wait::OptionsLine, true}),
    CaseName);

// ---- SIGTERM and SIGINT ---------------------------------------------------------------------

struct SignalCase {
  const char* name;
  int sig;
};

void PrintTo(const SignalCase& c, std::ostream* out) { *out << c.name; }

class EndedBy : public ::testing::TestWithParam<SignalCase> {};

// The program gives the terminal back, then ends by the signal itself, so that its caller
// sees why it ended. Nothing is saved and nothing more is drawn.
TEST_P(EndedBy, GivesTheTerminalBackAndEndsByTheSignal) {
  const int sig = GetParam().sig;
  // SIGXCPU's default action writes a core file, which must not land in the folder.
  rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  Terminal t;
  ASSERT_TRUE(OpenMainScreen(t));
  auto sent = Clock::now();
  t.Signal(sig);
  auto status = t.WaitExit();
  ASSERT_TRUE(status.ended) << "still running after the signal";
  EXPECT_EQ(status.signal, sig) << status;
  EXPECT_LT(t.EndTime() - sent, EndLimit);
  EXPECT_LT(t.CpuTime(), CpuLimit);
  EXPECT_TRUE(GivenBack(t));
  EXPECT_TRUE(ScreenMatches(t, e2e::MainScreen()));
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBy,
                         ::testing::Values(SignalCase{"Sigterm", SIGTERM},
                                           SignalCase{"Sigint", SIGINT},
                                           // Every other signal whose default ends the
                                           // program: a CPU limit, timers, user signals.
                                           SignalCase{"Sigxcpu", SIGXCPU},
                                           SignalCase{"Sigusr1", SIGUSR1},
                                           SignalCase{"Sigusr2", SIGUSR2},
                                           SignalCase{"Sigalrm", SIGALRM},
                                           SignalCase{"Sigvtalrm", SIGVTALRM},
                                           SignalCase{"Sigprof", SIGPROF},
                                           SignalCase{"Sigrtmin", SIGRTMIN}),
                         CaseName);

// A signal ignored when the program starts (SIGHUP under nohup, SIGINT for a background job
// of a script) stays ignored: the key typed after the signal is still taken.
class IgnoredAtTheStart : public ::testing::TestWithParam<SignalCase> {};

TEST_P(IgnoredAtTheStart, StaysIgnored) {
  const int sig = GetParam().sig;
  StartOptions options = e2e::Prefilled();
  options.ignoredSignals = {sig};
  Terminal t;
  ASSERT_TRUE(OpenMainScreen(t, options));
  t.Signal(sig);
  t.Send(keys::Down);
  EXPECT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 1); })) << t.Dump();
  EXPECT_TRUE(t.Running());
  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredAtTheStart,
                         ::testing::Values(SignalCase{"Sighup", SIGHUP},
                                           SignalCase{"Sigint", SIGINT}),
                         CaseName);

// ---- Stop and continue ---------------------------------------------------------------------

// Ctrl+Z as a shell delivers it: while stopped the terminal is the shell's, cooked and with
// its cursor; whatever the shell then writes, SIGCONT brings the whole main screen back and
// the program takes keys again without Enter.
TEST(Signals, StopGivesTheTerminalBackAndContinueDrawsTheScreenAgain) {
  StartOptions options = e2e::Prefilled();
  options.jobControl = true;
  Terminal t;
  ASSERT_TRUE(OpenMainScreen(t, options));
  t.Signal(SIGTSTP);
  ASSERT_TRUE(t.WaitFor([&] { return t.Stopped(); })) << "SIGTSTP does not stop the program";
  t.WaitFor([&] { return bool(GivenBack(t)); });  // what it wrote before it stopped
  EXPECT_TRUE(GivenBack(t));

  Scribble(t);
  t.Signal(SIGCONT);
  EXPECT_TRUE(t.WaitForScreen(MainScreenOverScribble(25, 80)));
  EXPECT_FALSE(t.CursorVisible()) << "the menu hides the cursor again";
  EXPECT_TRUE(InRawMode(t));
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));

  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_LT(t.CpuTime(), CpuLimit);
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

// ---- Resize --------------------------------------------------------------------------------

// A resize may leave anything on the screen (terminals reflow, clear or keep it), so the
// screen is scribbled over at once: after each resize every cell the editor wrote is drawn
// again, the highlight included, and it still draws nothing beyond the top-left 80x24.
TEST(Signals, ResizeDrawsEveryWrittenCellAgain) {
  Terminal t;
  ASSERT_TRUE(OpenMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 1));

  struct Size {
    int rows, cols;
  };
  for (Size size : {Size{30, 100}, Size{25, 80}}) {
    SCOPED_TRACE(std::to_string(size.cols) + "x" + std::to_string(size.rows));
    t.Resize(size.rows, size.cols);
    Scribble(t);
    ExpectedScreen expected = MainScreenOverScribble(size.rows, size.cols);
    e2e::Highlight(expected, 1);
    EXPECT_TRUE(t.WaitForScreen(expected));
  }
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));

  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

// Terminals that pull rows back from their scrollback when the window grows (VTE, kitty,
// tmux and most others) must find none of the menu's there: the editor's scrolls are
// drawn as repaints of its own cells, not sent as the terminal's scroll, so a grow shows
// new blank rows below the screen and no old rows of it.
// With the shell's earlier lines in the scrollback (as in GNU screen, VTE or tmux after a
// few commands), the grow pulls them in at the top and pushes the program's rows down
// below row 25; the program may clear only what the cursor report proves to be its own
// rows moved down there.
class SignalsGrow : public ::testing::TestWithParam<int> {};

TEST_P(SignalsGrow, ShowsNoOldRowsBelowTheScreen) {
  StartOptions options = e2e::Prefilled();
  options.scrollbackRows = GetParam();
  options.pullBackOnGrow = true;
  Terminal t;
  ASSERT_TRUE(OpenMainScreen(t, options));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 1));
  // Row 25 is the terminal's own (the program never writes it): it may move down with the
  // rest, and stays as it was.
  std::string ownRow = t.RowText(25);
  t.Resize(30, 80);
  ExpectedScreen grown = e2e::MainScreen(30, 80);
  e2e::Highlight(grown, 1);
  grown.Anything(25, 30, 1, 80);
  EXPECT_TRUE(t.WaitForScreen(grown));
  auto settled = [&] {
    for (int row = 25; row <= 30; ++row) {
      std::string text = t.RowText(row);
      if (text != std::string(80, ' ') && text != ownRow) return false;
    }
    return true;
  };
  EXPECT_TRUE(t.WaitFor(settled)) << t.Dump();
  int ownRows = 0;
  for (int row = 25; row <= 30; ++row) ownRows += t.RowText(row) == ownRow;
  EXPECT_EQ(ownRows, 1) << t.Dump();
  t.Resize(25, 80);
  ExpectedScreen back = e2e::MainScreen(25, 80);
  e2e::Highlight(back, 1);
  EXPECT_TRUE(t.WaitForScreen(back));
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalsGrow, ::testing::Values(0, 60),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return param.param == 0 ? std::string("EmptyScrollback")
                                                   : std::string("FullScrollback");
                         });

// st paints the new cells of a grown window in the colours in force: every frame ends in
// 7 on 0 (or the terminal's own colours), never in the clock's or a highlight's.
TEST(Signals, EveryFrameEndsInPlainColours) {
  Terminal t;
  ASSERT_TRUE(OpenMainScreen(t));
  auto plain = [&] {
    ScreenCell pen = t.Pen();
    return (pen.fg == 7 && pen.bg == 0) || (pen.fg == e2e::DefaultColor && pen.bg == e2e::DefaultColor);
  };
  EXPECT_TRUE(plain()) << "after the main screen: " << t.Pen();
  ASSERT_TRUE(e2e::SelectItem(t, 0, 1));
  EXPECT_TRUE(plain()) << "after a highlight: " << t.Pen();
  std::string clock = t.Text(1, 72, 8);
  ASSERT_TRUE(t.WaitFor([&] { return t.Text(1, 72, 8) != clock; })) << t.Dump();
  EXPECT_TRUE(plain()) << "after a clock second: " << t.Pen();
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
}

}  // namespace
