// The Windows build's programs, run under Wine inside the pseudo-terminal harness. Wine's
// console shows the Win32 screen buffer on the pty as escape sequences and turns the key
// sequences typed back into key records with scan codes, so the same expected screens and
// files as on Linux apply, with what Wine's console itself does differently:
//
// - it draws the light grey on black of a cell as the terminal's default colours;
// - it repaints the whole screen buffer when a program starts, so what the terminal
//   showed before is gone (the buffer starts blank);
// - it has no cursor shapes.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

namespace {

using e2e::ExpectedScreen;
using e2e::OptionAnswers;
using e2e::ScreenCell;
using e2e::StartOptions;
using e2e::Terminal;
namespace keys = e2e::keys;

// The cross build's script that runs a program under Wine in the build's own prefix.
const std::string Wine = WINE_PATH;

StartOptions Exe(const char* exe) {
  StartOptions options;
  options.args = {exe};
  return options;
}

// The expected screen as Wine's console shows it: 7 on 0 may come as the default colours,
// and a cell the program never wrote shows Wine's blank buffer instead of the pre-fill.
ExpectedScreen AsWineShows(const ExpectedScreen& expected) {
  ExpectedScreen shown = expected;
  for (int r = 1; r <= expected.Rows(); ++r) {
    for (int c = 1; c <= expected.Cols(); ++c) {
      for (ScreenCell cell : expected.At(r, c)) {
        if (cell == e2e::PatternCell(r, c)) cell = ScreenCell{' ', 7, 0, false};
        for (int fg : {cell.fg, cell.fg == 7 ? e2e::DefaultColor : cell.fg})
          for (int bg : {cell.bg, cell.bg == 0 ? e2e::DefaultColor : cell.bg})
            shown.Allow(r, c, ScreenCell{cell.code, fg, bg, cell.styled});
      }
    }
  }
  return shown;
}

std::vector<std::string> Settings16();
std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more);

bool WaitForRawMode(Terminal& t) {
  return t.WaitFor([&] {
    auto modes = t.PtyModes();
    return modes && !(modes->c_lflag & (ICANON | ECHO));
  });
}

// Starts ordupgrade.exe in the folder and answers its question for the money symbol with $.
::testing::AssertionResult UpgradeAnsweringDollar(Terminal& t, const e2e::TempFolder& folder) {
  StartOptions options = Exe(ORDUPGRADE_EXE);
  options.folder = folder.Path();
  if (!t.Start(Wine, 25, 80, options)) return ::testing::AssertionFailure() << t.Error();
  if (!t.WaitForCursor(1, 63, e2e::Duration{20000}))
    return ::testing::AssertionFailure() << "no question for the money symbol\n" << t.Dump();
  if (!WaitForRawMode(t)) return ::testing::AssertionFailure() << "the terminal is not in raw mode\n" << t.Dump();
  t.Send("$\r");
  return ::testing::AssertionSuccess();
}

// A failure report's line from the module: the message, then the place as four hex digits,
// a colon and four more.
std::regex ReportOf(const std::string& message, const std::string& module) {
  return std::regex("^" + message + " in module " + module + " at address [0-9A-F]{4}:[0-9A-F]{4}");
}

// Starts hold_file.exe in the folder, holding the file named first in `args` open (as the
// rest of them say), and waits until it holds it.
::testing::AssertionResult HoldOpen(Terminal& holder, const e2e::TempFolder& folder,
                                    const std::vector<std::string>& args) {
  StartOptions options = Exe(HOLD_FILE_EXE);
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.folder = folder.Path();
  if (!holder.Start(Wine, 25, 80, options)) return ::testing::AssertionFailure() << holder.Error();
  if (!holder.WaitFor([&] { return holder.ScreenContains("held"); }, e2e::Duration{20000}))
    return ::testing::AssertionFailure() << holder.Dump();
  return ::testing::AssertionSuccess();
}

// Enter lets the held file go: the holder ends with status 0.
void ExpectLetGo(Terminal& holder) {
  holder.Send("\r");
  EXPECT_TRUE(holder.WaitExit(e2e::Duration{10000}).Exited(0)) << holder.Dump();
}

// Starts ordsetup.exe, checks the warning and answers it; waits for the main screen.
::testing::AssertionResult OpenWineMainScreen(Terminal& t, const std::string& folder = {}) {
  StartOptions options = Exe(ORDSETUP_EXE);
  options.folder = folder;
  if (!t.Start(Wine, 25, 80, options)) return ::testing::AssertionFailure() << t.Error();
  // Wine needs a moment for its first start even with the prefix made.
  auto warning = t.WaitForScreen(AsWineShows(e2e::WarningScreen("")), e2e::Duration{20000});
  if (!warning) return warning << "\n(while waiting for the warning)";
  if (!t.WaitForShownCursor(4, 38))
    return ::testing::AssertionFailure() << "the prompt does not wait at row 4, column 38\n" << t.Dump();
  // Wine's console puts the terminal in raw mode a moment after it has drawn; keys typed
  // before that would be cooked by the terminal.
  if (!WaitForRawMode(t)) return ::testing::AssertionFailure() << "the terminal stays in cooked mode\n" << t.Dump();
  t.Send("OK\r");
  auto main = t.WaitForScreen(AsWineShows(e2e::MainScreen()));
  if (!main) return main << "\n(while waiting for the main screen)";
  return ::testing::AssertionSuccess();
}

TEST(Wine, WarningAndMainScreen) {
  Terminal t;
  ASSERT_TRUE(OpenWineMainScreen(t));
  // The first Down highlights item 1, Up from there wraps to item 17.
  t.Send(keys::Down);
  ExpectedScreen one = e2e::MainScreen();
  EXPECT_TRUE(t.WaitForScreen(AsWineShows(e2e::Highlight(one, 1))));
  t.Send(keys::Up);
  ExpectedScreen last = e2e::MainScreen();
  EXPECT_TRUE(t.WaitForScreen(AsWineShows(e2e::Highlight(last, 17))));
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit(e2e::Duration{10000}).Exited(0)) << t.Dump();
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

// Alt+F1 and Alt+F9 upper-case to Up and Down, which only works if the console's scan
// codes come through as the PC's.
TEST(Wine, AltF1AndAltF9MoveLikeUpAndDown) {
  Terminal t;
  ASSERT_TRUE(OpenWineMainScreen(t));
  t.Send(keys::AltF9);
  EXPECT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 1); })) << t.Dump();
  t.Send(keys::AltF9);
  EXPECT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 2); })) << t.Dump();
  t.Send(keys::AltF1);
  EXPECT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 1); })) << t.Dump();
}

TEST(Wine, FieldTakesAndShowsTheText) {
  Terminal t;
  ASSERT_TRUE(OpenWineMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 1));
  ASSERT_TRUE(e2e::OpenField(t, 1));
  // Backspace as the terminal sends it, and a character code page 437 has (é is 130).
  t.Send("Sysopx");
  t.Send(keys::Backspace);
  t.Send(" \xc3\xa9" + std::string(keys::Enter));
  EXPECT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 1); })) << t.Dump();
  EXPECT_EQ(t.Text(4, 37, 9), ">Sysop \x82 ") << t.Dump();
}

// A window smaller than 80x24 is refused before anything is drawn.
TEST(Wine, SmallWindowIsRefused) {
  Terminal t;
  ASSERT_TRUE(t.Start(Wine, 23, 80, Exe(ORDSETUP_EXE))) << t.Error();
  EXPECT_TRUE(t.WaitExit(e2e::Duration{20000}).ExitedNonZero()) << t.Dump();
  EXPECT_TRUE(t.ScreenContains("at least 80 columns by 24 rows")) << t.Dump();
  EXPECT_FALSE(t.ScreenContains("Type 'OK'")) << t.Dump();
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

// A closed terminal is a closed console: the program ends at once and writes nothing.
TEST(Wine, HangUpEndsWithoutWriting) {
  Terminal t;
  ASSERT_TRUE(OpenWineMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 17));
  t.HangUp();
  EXPECT_TRUE(t.WaitExit(e2e::Duration{10000}).ended);
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

// Ctrl+C in the line input is the break: the text typed stays, "*Break*" follows it.
TEST(Wine, CtrlCInTheLineInputIsTheBreak) {
  e2e::TempFolder folder;
  const std::string old = e2e::FileOf(With(Settings16(), {"***"}));
  ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(folder.File("credit.cnf"), old));
  StartOptions options = Exe(ORDUPGRADE_EXE);
  options.folder = folder.Path();
  Terminal t;
  ASSERT_TRUE(t.Start(Wine, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForCursor(1, 63, e2e::Duration{20000})) << t.Dump();
  ASSERT_TRUE(WaitForRawMode(t)) << t.Dump();
  t.Send("abc");
  ASSERT_TRUE(t.WaitForCursor(1, 66)) << t.Dump();
  // The euro sign is not in code page 437: nothing is typed (its bell does not reach the
  // terminal through Wine's console).
  t.Send("\xe2\x82\xac" "d");
  ASSERT_TRUE(t.WaitForCursor(1, 67)) << t.Dump();
  t.Send(keys::CtrlC);
  ASSERT_TRUE(t.WaitFor([&] {
    return t.Text(1, 63, 11) == "abcd*Break*" && t.Text(2, 1, 31) == "Hit any key to return to system";
  })) << t.Dump();
  EXPECT_TRUE(e2e::PressKeyUntilExit(t, e2e::Duration{10000}).Exited(255)) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), old);
}

// The typical session: a setting, one option, the save; the file byte for byte.
TEST(Wine, SessionSavesTheFileByteForByte) {
  Terminal t;
  ASSERT_TRUE(OpenWineMainScreen(t));
  ASSERT_TRUE(e2e::EnterSetting(t, 0, 3, "C:\\BBS\\WELCOME.ANS"));
  ASSERT_TRUE(e2e::SelectItem(t, 3, 16));
  t.Send(keys::Enter);
  const OptionAnswers option = {"U", "C:\\BBS\\UPGRADE.ANS", "50", "30", "15.00"};
  ASSERT_TRUE(e2e::AnswerOption(t, 1, option, "Y"));
  ExpectedScreen main = e2e::MainScreenWithCount("1");
  ASSERT_TRUE(t.WaitForScreen(AsWineShows(e2e::Highlight(main, 16))));
  ASSERT_TRUE(e2e::SelectItem(t, 16, 17));
  t.Send(keys::Enter);
  EXPECT_TRUE(t.WaitExit(e2e::Duration{10000}).Exited(0)) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(t.Folder() + "/credit.cnf"),
            e2e::ConfigFile({"", "", "C:\\BBS\\WELCOME.ANS"}, {option}));
  EXPECT_EQ(e2e::FilesIn(t.Folder()), std::vector<std::string>{"credit.cnf"});
}

// A credit.cnf that was there is replaced whole; its old bytes become credit.cnf.bak.
TEST(Wine, SaveOverAnOldFileKeepsOneBackup) {
  e2e::TempFolder folder;
  const std::string old = e2e::FileOf({"Old Sysop", "***"});
  ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(folder.File("credit.cnf"), old));
  Terminal t;
  ASSERT_TRUE(OpenWineMainScreen(t, folder.Path()));
  ASSERT_TRUE(e2e::EnterSetting(t, 0, 1, "New Sysop"));
  ASSERT_TRUE(e2e::SelectItem(t, 1, 17));
  t.Send(keys::Enter);
  EXPECT_TRUE(t.WaitExit(e2e::Duration{10000}).Exited(0)) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), e2e::ConfigFile({"New Sysop"}));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf.bak")), old);
  EXPECT_EQ(e2e::FilesIn(folder.Path()), (std::vector<std::string>{"credit.cnf", "credit.cnf.bak"}));
}

// The upgrader: old layouts in, new layouts out, as a table.
struct UpgradeCase {
  const char* name;
  std::string before;
  std::string after;
};

std::vector<std::string> Settings16() {
  std::vector<std::string> lines;
  for (int n = 1; n <= 16; ++n) lines.push_back("line " + std::to_string(n));
  return lines;
}

std::vector<std::string> With(std::vector<std::string> lines, const std::vector<std::string>& more) {
  lines.insert(lines.end(), more.begin(), more.end());
  return lines;
}

std::vector<UpgradeCase> UpgradeCases() {
  const auto settings = Settings16();
  const std::vector<std::string> option = {"U", "C:\\UP.ANS", "50", "30", "15.00"};
  return {
      {"NoOptions", e2e::FileOf(With(settings, {"***"})), e2e::FileOf(With(settings, {"$", "***"}))},
      {"TwoOptions", e2e::FileOf(With(With(With(settings, option), option), {"***"})),
       e2e::FileOf(With(With(With(settings, {"$"}), option), option)) + e2e::FileOf({"***"})},
      {"LinesAfterTheMarkerDropped", e2e::FileOf(With(settings, {"***", "after"})),
       e2e::FileOf(With(settings, {"$", "***"}))},
      {"LastLineWithoutLineEnd", e2e::FileOf(settings) + "***", e2e::FileOf(With(settings, {"$", "***"}))},
      {"CtrlZEndsTheData", e2e::FileOf(With(settings, {"***"})) + "\x1a" + "junk",
       e2e::FileOf(With(settings, {"$", "***"}))},
  };
}

void PrintTo(const UpgradeCase& c, std::ostream* out) { *out << c.name; }

class WineUpgrade : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(WineUpgrade, InsertsTheMoneySymbol) {
  const UpgradeCase& c = GetParam();
  e2e::TempFolder folder;
  ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(folder.File("credit.cnf"), c.before));
  StartOptions options = Exe(ORDUPGRADE_EXE);
  options.folder = folder.Path();
  Terminal t;
  ASSERT_TRUE(t.Start(Wine, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForText(1, 1, "Enter The Money Symbol for your country EX: U.S would be a $: ",
                            e2e::Duration{20000}))
      << t.Dump();
  ASSERT_TRUE(t.WaitForCursor(1, 63)) << t.Dump();
  ASSERT_TRUE(WaitForRawMode(t)) << t.Dump();
  t.Send("$\r");
  EXPECT_TRUE(t.WaitExit(e2e::Duration{10000}).Exited(0)) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), c.after);
}

INSTANTIATE_TEST_SUITE_P(Wine, WineUpgrade, ::testing::ValuesIn(UpgradeCases()),
                         e2e::CaseName);

// The failures Wine can produce. Each checks the report, the exit status and that the
// folder is as it was.
struct FailureCase {
  const char* name;
  void (*setup)(const e2e::TempFolder& folder);
  const char* message;
};

// An old-layout file without options: sixteen settings and the end marker.
const std::string OldFile = e2e::FileOf(With(Settings16(), {"***"}));

void ReadOnlyFile(const e2e::TempFolder& folder) {
  e2e::WriteFileBytes(folder.File("credit.cnf"), OldFile);
  chmod(folder.File("credit.cnf").c_str(), 0444);
}

void FolderOfThatName(const e2e::TempFolder& folder) { mkdir(folder.File("credit.cnf").c_str(), 0755); }

void OldFileOnly(const e2e::TempFolder& folder) { e2e::WriteFileBytes(folder.File("credit.cnf"), OldFile); }

// Everything in the folder, names and bytes, to compare before and after.
std::string Snapshot(const e2e::TempFolder& folder) {
  std::string text;
  for (const std::string& name : e2e::FilesIn(folder.Path())) {
    text += name + ":";
    auto bytes = e2e::ReadFileBytes(folder.File(name));
    text += bytes ? *bytes : std::string("(not a file)");
    text += "\n";
  }
  return text;
}

// Runs the save with the folder prepared, another program holding `held` if it is not
// empty; expects the report with the message.
void ExpectSaveFailure(const e2e::TempFolder& folder, const std::string& held, const std::string& message) {
  Terminal holder;
  if (!held.empty()) {
    ASSERT_TRUE(HoldOpen(holder, folder, {held}));
  }
  const std::string before = Snapshot(folder);
  Terminal t;
  ASSERT_TRUE(OpenWineMainScreen(t, folder.Path()));
  ASSERT_TRUE(e2e::EnterSetting(t, 0, 1, "New Sysop"));
  ASSERT_TRUE(e2e::SelectItem(t, 1, 17));
  t.Send(keys::Enter);
  const std::regex report = ReportOf(message, "ordsetup");
  ASSERT_TRUE(t.WaitFor([&] {
    return std::regex_search(t.RowText(22), report) &&
           t.Text(24, 1, int(e2e::PressAnyKey.size())) == e2e::PressAnyKey;
  })) << "wanted \"" << message << " in module ordsetup at address XXXX:XXXX\"\n" << t.Dump();
  EXPECT_TRUE(e2e::PressKeyUntilExit(t, e2e::Duration{10000}).Exited(255)) << t.Dump();
  // The line end after the key, on row 24, scrolls rows 1 to 24 up by one: the console's
  // own scroll moves the report to row 21 and the menu's top row off the screen.
  EXPECT_TRUE(std::regex_search(t.RowText(21), report)) << t.Dump();
  EXPECT_EQ(t.Text(1, 1, 6), e2e::Cp437("░░░░░░")) << t.Dump();
  EXPECT_EQ(t.Text(23, 1, int(e2e::PressAnyKey.size())), e2e::PressAnyKey) << t.Dump();
  EXPECT_EQ(Snapshot(folder), before);
  if (!held.empty()) ExpectLetGo(holder);
}

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class WineSaveFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(WineSaveFailure, ReportsAndLeavesTheFolderAsItWas) {
  const FailureCase& c = GetParam();
  e2e::TempFolder folder;
  c.setup(folder);
  ExpectSaveFailure(folder, "", c.message);
}

INSTANTIATE_TEST_SUITE_P(Wine, WineSaveFailure,
                         ::testing::Values(FailureCase{"ReadOnlyAttribute", ReadOnlyFile, "Path/File access error"},
                                           FailureCase{"FolderOfThatName", FolderOfThatName,
                                                       "Path/File access error"}),
                         e2e::CaseName);

// Another copy of the editor saving at the same moment holds the lock.
TEST(WineSaveFailure, HeldLockIsPermissionDenied) {
  e2e::TempFolder folder;
  OldFileOnly(folder);
  ExpectSaveFailure(folder, "credit.cnf.lock", "Permission denied");
}

// Output redirected to a file, input the keyboard: the prompt still comes on the console,
// and nothing reaches the file on success.
TEST(WineUpgrade, PromptsOnTheConsoleWithOutputRedirected) {
  e2e::TempFolder folder;
  const auto settings = Settings16();
  ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(folder.File("credit.cnf"), e2e::FileOf(With(settings, {"***"}))));
  StartOptions options;
  options.args = {"-c", "exec \"$0\" \"$1\" > out.txt", Wine, ORDUPGRADE_EXE};
  options.folder = folder.Path();
  Terminal t;
  ASSERT_TRUE(t.Start("/bin/sh", 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForCursor(1, 63, e2e::Duration{20000})) << t.Dump();
  ASSERT_TRUE(WaitForRawMode(t)) << t.Dump();
  t.Send("$\r");
  EXPECT_TRUE(t.WaitExit(e2e::Duration{10000}).Exited(0)) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), e2e::FileOf(With(settings, {"$", "***"})));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("out.txt")), "");
}

// The upgrader on a read-only file: the report, and the file unchanged.
TEST(WineUpgradeFailure, ReadOnlyAttribute) {
  e2e::TempFolder folder;
  ReadOnlyFile(folder);
  const std::string before = Snapshot(folder);
  Terminal t;
  ASSERT_TRUE(UpgradeAnsweringDollar(t, folder));
  const std::regex report = ReportOf("Path/File access error", "ordupgrade");
  ASSERT_TRUE(t.WaitFor([&] {
    return std::regex_search(t.RowText(3), report) && t.Text(5, 1, 31) == "Hit any key to return to system";
  })) << t.Dump();
  // As on Linux, a failure ends the upgrader with 255, so that a script can tell.
  EXPECT_TRUE(e2e::PressKeyUntilExit(t, e2e::Duration{10000}).Exited(255)) << t.Dump();
  EXPECT_EQ(Snapshot(folder), before);
}

// Names planted beside the file by another user who may write the folder, as Unix links
// to a file of the victim's elsewhere. Wine sees a Unix symlink as the file it points to,
// so a program that opened, deleted or renamed the planted name would act on the victim.
// A name already there is never written, deleted or taken over: a planted lock refuses
// the save (it may be a live lock); a planted credit.cnf.new is left alone beside the
// fresh file of the save; a planted backup only loses its name to the new backup; a
// credit.cnf that is a link to a file elsewhere is refused. A symlink to nothing is no
// way to have a file made elsewhere either.
enum class Plant { HardLink, Symlink, Dangling };

struct PlantCase {
  const char* name;
  const char* planted;
  Plant kind;
  const char* message;  // the report, or nullptr for an upgrade made
};

void PrintTo(const PlantCase& c, std::ostream* out) { *out << c.name; }

// The scene: the victim's file elsewhere, an old-layout file itself so that nothing refuses
// it for its content; credit.cnf beside the plant unless the plant takes its name; the plant
// a second name of the victim's file, a symlink to it, or a symlink to `nothing` elsewhere.
void PlantBeside(const PlantCase& c, const e2e::TempFolder& folder, const std::string& victim,
                 const std::string& nothing) {
  ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(victim, OldFile));
  if (std::string(c.planted) != "credit.cnf") {
    ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(folder.File("credit.cnf"), OldFile));
  }
  const std::string plant = folder.File(c.planted);
  if (c.kind == Plant::HardLink) {
    ASSERT_EQ(link(victim.c_str(), plant.c_str()), 0);
  } else {
    ASSERT_EQ(symlink((c.kind == Plant::Dangling ? nothing : victim).c_str(), plant.c_str()), 0);
  }
}

// The upgrade made: status 0, credit.cnf in the new layout and the old one as credit.cnf.bak.
void ExpectUpgraded(Terminal& t, const e2e::TempFolder& folder) {
  EXPECT_TRUE(t.WaitExit(e2e::Duration{10000}).Exited(0)) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), e2e::FileOf(With(Settings16(), {"$", "***"})));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf.bak")), OldFile);
}

// The upgrade refused: the report with the message on row 3, and the key after it ends the
// upgrader with 255.
void ExpectRefused(Terminal& t, const char* message) {
  const std::regex report = ReportOf(message, "ordupgrade");
  ASSERT_TRUE(t.WaitFor([&] { return std::regex_search(t.RowText(3), report); }))
      << "wanted \"" << message << "\"\n" << t.Dump();
  EXPECT_TRUE(e2e::PressKeyUntilExit(t, e2e::Duration{10000}).Exited(255)) << t.Dump();
}

// The names sorted and each once, as FilesIn lists a folder.
std::vector<std::string> AsListed(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

class WinePlant : public ::testing::TestWithParam<PlantCase> {};

TEST_P(WinePlant, NeverActsThroughIt) {
  const PlantCase& c = GetParam();
  e2e::TempFolder folder, elsewhere;
  const std::string victim = elsewhere.File("victim.txt");
  const std::string plant = folder.File(c.planted);
  ASSERT_NO_FATAL_FAILURE(PlantBeside(c, folder, victim, elsewhere.File("made.txt")));
  Terminal t;
  ASSERT_TRUE(UpgradeAnsweringDollar(t, folder));
  std::vector<std::string> names = {"credit.cnf", c.planted};
  if (!c.message) {
    ExpectUpgraded(t, folder);
    names.push_back("credit.cnf.bak");
  } else {
    ASSERT_NO_FATAL_FAILURE(ExpectRefused(t, c.message));
    if (std::string(c.planted) != "credit.cnf") {
      EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), OldFile);
    }
  }
  EXPECT_EQ(e2e::ReadFileBytes(victim), OldFile) << "acted through the planted " << c.planted;
  EXPECT_EQ(e2e::FilesIn(elsewhere.Path()), std::vector<std::string>{"victim.txt"});
  // The plant keeps its name unless the new backup took it; nothing else is left behind.
  EXPECT_EQ(e2e::FilesIn(folder.Path()), AsListed(names));
  struct stat entry {};
  if (std::string(c.planted) != "credit.cnf.bak" || c.message) {
    ASSERT_EQ(lstat(plant.c_str(), &entry), 0) << "the planted " << c.planted << " was removed";
    EXPECT_EQ(S_ISLNK(entry.st_mode), c.kind != Plant::HardLink);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Wine, WinePlant,
    ::testing::Values(PlantCase{"HardLinkAsNew", "credit.cnf.new", Plant::HardLink, nullptr},
                      PlantCase{"SymlinkAsNew", "credit.cnf.new", Plant::Symlink, nullptr},
                      PlantCase{"DanglingSymlinkAsNew", "credit.cnf.new", Plant::Dangling, nullptr},
                      PlantCase{"HardLinkAsLock", "credit.cnf.lock", Plant::HardLink, "Permission denied"},
                      PlantCase{"SymlinkAsLock", "credit.cnf.lock", Plant::Symlink, "Permission denied"},
                      PlantCase{"DanglingSymlinkAsLock", "credit.cnf.lock", Plant::Dangling, "Permission denied"},
                      PlantCase{"HardLinkAsBackup", "credit.cnf.bak", Plant::HardLink, nullptr},
                      PlantCase{"SymlinkAsBackup", "credit.cnf.bak", Plant::Symlink, nullptr},
                      PlantCase{"SymlinkAsTheFile", "credit.cnf", Plant::Symlink, "Path/File access error"}),
    e2e::CaseName);

// The same plants when another program holds credit.cnf open, sharing reading and writing
// but not its removal, so that the upgrade writes the file in place after a copy of it:
// the copy takes the planted backup's name and goes through nothing, and is made under a
// fresh name, not one someone planted; a credit.cnf that is a second name of a file
// elsewhere is not written in place at all.
class WineHeldPlant : public ::testing::TestWithParam<PlantCase> {};

TEST_P(WineHeldPlant, NeverWritesThroughIt) {
  const PlantCase& c = GetParam();
  e2e::TempFolder folder, elsewhere;
  const std::string victim = elsewhere.File("victim.txt");
  ASSERT_NO_FATAL_FAILURE(PlantBeside(c, folder, victim, elsewhere.File("made.txt")));
  Terminal holder;
  ASSERT_TRUE(HoldOpen(holder, folder, {"credit.cnf", "shared"}));

  Terminal t;
  ASSERT_TRUE(UpgradeAnsweringDollar(t, folder));
  if (!c.message) {
    ExpectUpgraded(t, folder);
    // A plant under another name than the backup's stays as it is.
    EXPECT_EQ(e2e::FilesIn(folder.Path()), AsListed({"credit.cnf", "credit.cnf.bak", c.planted}));
  } else {
    ASSERT_NO_FATAL_FAILURE(ExpectRefused(t, c.message));
    EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"credit.cnf"});
  }
  EXPECT_EQ(e2e::ReadFileBytes(victim), OldFile) << "written through the planted " << c.planted;
  EXPECT_EQ(e2e::FilesIn(elsewhere.Path()), std::vector<std::string>{"victim.txt"});
  ExpectLetGo(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Wine, WineHeldPlant,
    ::testing::Values(PlantCase{"SymlinkAsBackup", "credit.cnf.bak", Plant::Symlink, nullptr},
                      PlantCase{"SymlinkAsTheCopy", "credit.cnf.bak.new", Plant::Symlink, nullptr},
                      PlantCase{"HardLinkAsBackup", "credit.cnf.bak", Plant::HardLink, nullptr},
                      PlantCase{"HardLinkAsTheFile", "credit.cnf", Plant::HardLink, "Path/File access error"}),
    e2e::CaseName);

}  // namespace
