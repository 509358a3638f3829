// ordupgrade run for real in a pseudo-terminal: the prompt at the cursor, the money symbol
// typed with the line input, and credit.cnf before and after, byte for byte. The refusals
// must leave the sysop's file exactly as it was and say why; the piped runs are the way a
// sysop upgrades many boards from a script.
#include "harness.h"
#include "screens.h"

#include <vterm.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using e2e::Cp437;
using e2e::ExpectedScreen;
using e2e::StartOptions;
using e2e::Terminal;

constexpr const char* UpgradeProgram = ORDUPGRADE_PATH;

const std::string Prompt = "Enter The Money Symbol for your country EX: U.S would be a $: ";
const std::string HitAnyKey = "Hit any key to return to system";
const std::string InModule = " in module ordupgrade at address ";
// The place in a failure report: four hex digits, a colon, four hex digits.
constexpr int AddressLength = 9;

const std::string NotFound = "File not found";
const std::string PastEnd = "Input past end of file";
const std::string AccessError = "Path/File access error";
const std::string NoMarker =
    "Not an old-layout file (no end marker)";
const std::string NothingChanged = "credit.cnf: already in the new layout, nothing changed\n";

constexpr int Blank = ' ';
constexpr int PromptLength = 62;

using e2e::CaseName;

// ---- File contents -----------------------------------------------------------------------

using Lines = std::vector<std::string>;

// Every line followed by the given line end.
std::string Join(const Lines& lines, const std::string& end = "\r\n") {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + end;
  return bytes;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Lines 1 to 16 of either layout, as a sysop would have them.
Lines Settings() {
  return {"John Q. Sysop",   "The Midnight Board", "C:\\DOOR\\WELCOME.ANS",
          "C:\\DOOR\\MENU.ANS", "C:\\INVOICE\\",      "C:\\FILES\\INVOICE\\",
          "Processing Fee:", "25",                 "1000",
          "State Tax:",      "825",                "10000",
          "TX",              "Y",                  "Y",
          "N"};
}

// k option records of five lines each.
Lines Options(int k) {
  Lines lines;
  for (int n = 1; n <= k; ++n) {
    std::string number = std::to_string(n);
    lines.insert(lines.end(), {std::string(1, char('A' + n - 1)),
                               "C:\\DOOR\\OPTION" + number + ".ANS", std::to_string(10 * n),
                               "30", number + "9.95"});
  }
  return lines;
}

const Lines Marker = {"***"};

// An old-layout file with k options, and the new-layout file it becomes with the answer.
std::string OldFile(int k) { return Join(Settings() + Options(k) + Marker); }
std::string NewFile(int k, const std::string& answer) {
  return Join(Settings() + Lines{answer} + Options(k) + Marker);
}

std::optional<unsigned> ModeOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return std::nullopt;
  return unsigned(info.st_mode & 07777);
}

const std::vector<std::string> OnlyTheFile = {"credit.cnf"};
// After an upgrade: the file, and the old one kept as its previous generation.
const std::vector<std::string> FileAndCopy = {"credit.cnf", "credit.cnf.bak"};

// ---- Screens -----------------------------------------------------------------------------

// The shared pre-filled window, the program started in the given folder.
StartOptions Prefilled(const std::string& folder, int cursorRow = 1, int cursorCol = 1) {
  StartOptions options = e2e::Prefilled(cursorRow, cursorCol);
  options.folder = folder;
  return options;
}

// A text written from row, col 1 on, wrapping at column 80, in 7 on 0.
void Place(ExpectedScreen& expected, int row, const std::string& cp437) {
  for (size_t k = 0; k < cp437.size(); ++k)
    expected.Text(row + int(k / 80), 1 + int(k % 80), cp437.substr(k, 1), 7, 0);
}

// Rows row1 to row2 show the pre-fill of the row shift rows further down: what a scroll of
// the pre-filled screen leaves.
void ShiftedPattern(ExpectedScreen& expected, int row1, int row2, int shift) {
  for (int row = row1; row <= row2; ++row)
    for (int col = 1; col <= expected.Cols(); ++col) {
      e2e::ScreenCell cell = e2e::PatternCell(row + shift, col);
      expected.Text(row, col, std::string(1, char(cell.code)), cell.fg, cell.bg);
    }
}

// The pre-filled 80x25 screen with the prompt and the answer shown so far from row 1,
// column 1; every other cell keeps the pre-fill.
ExpectedScreen PromptScreen(const std::string& shown) {
  ExpectedScreen expected;
  expected.Pattern(1, 25, 1, 80);
  Place(expected, 1, Prompt + shown);
  return expected;
}

// Rows the prompt and the answer take from row 1.
int AnswerRows(const std::string& shown) { return (PromptLength + int(shown.size()) + 79) / 80; }

// Waits for the prompt on row 1 and for the line input to wait after it with the cursor
// shown.
::testing::AssertionResult ReachPrompt(Terminal& t) {
  auto screen = t.WaitForScreen(PromptScreen(""));
  if (!screen) return screen << "\n(while waiting for the prompt)";
  if (!t.WaitForShownCursor(1, 63))
    return ::testing::AssertionFailure()
           << "the prompt does not wait with the cursor shown at row 1, column 63\n"
           << t.Dump();
  return ::testing::AssertionSuccess();
}

// The screen of a failure report after the answer was entered: a line end, the message with
// the module and place, a line end, then a line end and the key prompt. Sets hitRow to the
// row of the key prompt and placeRow, placeCol to where the place is shown; those cells may
// show any address, which IsAddress checks.
ExpectedScreen ReportScreen(const std::string& shown, const std::string& message, int& hitRow,
                            int& placeRow, int& placeCol) {
  ExpectedScreen expected = PromptScreen(shown);
  int row = AnswerRows(shown) + 2;  // Enter went to the next row, the report's line end one more
  std::string report = message + InModule + std::string(AddressLength, '?');
  Place(expected, row, report);
  size_t place = report.size() - AddressLength;
  placeRow = row + int(place / 80);
  placeCol = 1 + int(place % 80);
  for (size_t k = place; k < report.size(); ++k) {
    int r = row + int(k / 80), col = 1 + int(k % 80);
    expected.Anything(r, r, col, col);
  }
  int reportRows = int((report.size() + 79) / 80);
  hitRow = row + reportRows + 1;
  expected.Text(hitRow, 1, HitAnyKey, 7, 0);
  return expected;
}

// The place of a failure report, as on the screen or in piped output.
::testing::AssertionResult IsAddress(const std::string& text) {
  bool good = text.size() == size_t(AddressLength) && text[4] == ':';
  for (size_t k = 0; good && k < text.size(); ++k)
    if (k != 4) good = std::isxdigit(uint8_t(text[k])) != 0;
  if (good) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << e2e::ShowBytes(text)
                                       << "\" is no address of the form XXXX:XXXX";
}

// Starts the upgrade in folder on the shared pre-filled window, and waits for the prompt.
::testing::AssertionResult StartAtPrompt(Terminal& t, const std::string& folder) {
  if (!t.Start(UpgradeProgram, 25, 80, Prefilled(folder)))
    return ::testing::AssertionFailure() << t.Error();
  return ReachPrompt(t);
}

// `ordupgrade > log` started from a shell with these options, as a sysop runs it at the
// keyboard with the output redirected; waits for the prompt.
::testing::AssertionResult StartWithOutputToLog(Terminal& t, StartOptions options) {
  options.args = {"-c", "exec " + e2e::ProgramShellCommand(UpgradeProgram) + " > log"};
  if (!t.Start("/bin/sh", 25, 80, options)) return ::testing::AssertionFailure() << t.Error();
  return ReachPrompt(t);
}

// Runs the upgrade interactively in folder: waits for the prompt, types keys and Enter, and
// waits for the end. The caller checks the status.
e2e::ExitStatus TypeAnswer(Terminal& t, const std::string& folder, const std::string& keys) {
  if (auto started = StartAtPrompt(t, folder); !started) {
    ADD_FAILURE() << started.message();
    return {};
  }
  t.Send(keys + e2e::keys::Enter);
  return t.WaitExit();
}

// ---- Upgrades ----------------------------------------------------------------------------

struct UpgradeCase {
  const char* name;
  std::string before;  // credit.cnf as the sysop has it
  std::string keys;    // typed at the prompt, as UTF-8 (Enter follows)
  std::string shown;   // the answer on the screen, CP437
  std::string after;   // credit.cnf afterwards
  int bells = 0;
};

void PrintTo(const UpgradeCase& c, std::ostream* out) { *out << c.name; }

class UpgradeFile : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeFile, RewritesTheFileInTheNewLayout) {
  const UpgradeCase& c = GetParam();
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, c.before);
  // An unusual mode, to see that the rewrite keeps it.
  ASSERT_EQ(chmod(file.c_str(), 0604), 0);

  Terminal t;
  auto status = TypeAnswer(t, folder.Path(), c.keys);
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(c.after));
  EXPECT_EQ(ModeOf(file), 0604u);
  EXPECT_EQ(e2e::FilesIn(folder.Path()), FileAndCopy) << "a stray file is left, or no copy";
  EXPECT_EQ(e2e::ShowFileBytes(file + ".bak"), e2e::ShowBytes(c.before));
  EXPECT_EQ(ModeOf(file + ".bak"), 0604u);

  // Nothing is printed after the answer: the line end leaves the cursor on the next row.
  EXPECT_TRUE(ScreenMatches(t, PromptScreen(c.shown)));
  EXPECT_EQ(t.CursorRow(), AnswerRows(c.shown) + 1);
  EXPECT_EQ(t.CursorCol(), 1);
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_EQ(t.Bells(), c.bells);
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

// The old file's line 17 onward, with the marker written in the given bytes.
std::string OldFileEnding(const std::string& markerBytes) {
  return Join(Settings() + Options(1)) + markerBytes;
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, UpgradeFile,
    ::testing::Values(
        UpgradeCase{"NoOptions", OldFile(0), "$", "$", NewFile(0, "$")},
        UpgradeCase{"TwoOptions", OldFile(2), "$", "$", NewFile(2, "$")},
        // The end marker of ten options is line 67: the file comes back whole, 68 lines.
        UpgradeCase{"TenOptions", OldFile(10), "$", "$", NewFile(10, "$")},
        UpgradeCase{"MarkerWithoutLineEnd", OldFileEnding("***"), "$", "$", NewFile(1, "$")},
        UpgradeCase{"CtrlZAndJunkAfterTheMarker",
                    OldFileEnding("***\r\n\x1a" "junk\r\n***\r\n"), "$", "$", NewFile(1, "$")},
        UpgradeCase{"CtrlZRightAfterTheMarker", OldFileEnding("***\x1a" "junk"), "$", "$",
                    NewFile(1, "$")},
        UpgradeCase{"LinesAfterTheMarkerAreDropped",
                    OldFileEnding("***\r\nleft over\r\n\r\n***\r\n"), "$", "$",
                    NewFile(1, "$")},
        // Stars with a blank, or four of them, are values: the marker is line 17 + 5.
        UpgradeCase{"StarsThatAreNoMarker",
                    Join(Lines{"*** ", " ***", "****"} + Lines(13, "x") + Options(1) + Marker),
                    "$", "$",
                    Join(Lines{"*** ", " ***", "****"} + Lines(13, "x") + Lines{"$"} +
                         Options(1) + Marker)},
        UpgradeCase{"CrOnlyLineEnds", Join(Settings() + Options(2) + Marker, "\r"), "$", "$",
                    NewFile(2, "$")},
        // An LF that does not follow a CR is part of the line.
        UpgradeCase{"LfInsideALineIsText",
                    Join(Lines{"John\nSysop", "\n"} + Lines(14, "x") + Marker), "$", "$",
                    Join(Lines{"John\nSysop", "\n"} + Lines(14, "x") + Lines{"$"} + Marker)},
        // NUL bytes are dropped on reading, in a value and in the marker alike.
        UpgradeCase{"NulBytesAreDropped",
                    Join(Lines{std::string("Jo\0hn", 5), std::string(1, '\0')} +
                         Lines(14, "x") + Options(1) + Lines{std::string("**\0*", 4)}),
                    "$", "$",
                    Join(Lines{"John", ""} + Lines(14, "x") + Lines{"$"} + Options(1) + Marker)},
        UpgradeCase{"EmptyAnswer", OldFile(1), "", "", NewFile(1, "")},
        // Blanks are kept; £ and é are CP437 156 and 130; € has no CP437 code and is refused
        // with a bell.
        UpgradeCase{"BlanksAndBytesAbove127", OldFile(1), " £ é€ ", Cp437(" £ é "),
                    NewFile(1, " \x9c \x82 "), 1}),
    CaseName);

// The answer typed before the program has set the terminal up. Typed straight after the
// command, the terminal's cooked mode has echoed it, as a shell's line, and holds it with
// its Enter made an LF; pasted with the command, it came while the shell's line editor
// had the terminal, unechoed, its CR kept. Either way it is the answer, where the terminal
// answers the program's questions at once and over a slow link alike.
struct TypedAheadCase {
  const char* name;
  bool pasted;
  int answerDelayMs;
};

void PrintTo(const TypedAheadCase& c, std::ostream* out) { *out << c.name; }

class UpgradeTypedAhead : public ::testing::TestWithParam<TypedAheadCase> {};

TEST_P(UpgradeTypedAhead, IsTheAnswer) {
  const TypedAheadCase& c = GetParam();
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(1));
  StartOptions options = Prefilled(folder.Path());
  options.typedAhead = std::string("$") + e2e::keys::Enter;
  options.typedAheadRaw = c.pasted;
  options.answerDelay = e2e::Duration(c.answerDelayMs);
  Terminal t;
  ASSERT_TRUE(t.Start(UpgradeProgram, 25, 80, options)) << t.Error();
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status << "\n" << t.Dump();
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(1, "$")));
  int promptRow = c.pasted ? 1 : 2;  // below the echo of the typed line
  if (!c.pasted) {
    EXPECT_EQ(t.Text(1, 1, 1), "$") << t.Dump();
  }
  EXPECT_EQ(t.Text(promptRow, 1, PromptLength + 1), Prompt + "$") << t.Dump();
  EXPECT_EQ(t.CursorRow(), promptRow + 1);
}

INSTANTIATE_TEST_SUITE_P(Upgrade, UpgradeTypedAhead,
                         ::testing::Values(TypedAheadCase{"TypedAnswersAtOnce", false, 0},
                                           TypedAheadCase{"TypedAnswersAfter100ms", false, 100},
                                           TypedAheadCase{"PastedAnswersAtOnce", true, 0},
                                           TypedAheadCase{"PastedAnswersAfter100ms", true, 100}),
                         CaseName);

// ---- Refusals ----------------------------------------------------------------------------

enum class Setup { File, NoFile, ReadOnlyFile, Directory };

struct RefusalCase {
  const char* name;
  Setup setup;
  std::string before;  // the file's bytes, for File and ReadOnlyFile
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class UpgradeRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(UpgradeRefusal, ReportsAndLeavesTheFileAsItWas) {
  const RefusalCase& c = GetParam();
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  if (c.setup == Setup::File || c.setup == Setup::ReadOnlyFile) e2e::WriteFileBytes(file, c.before);
  if (c.setup == Setup::ReadOnlyFile) {
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  }
  if (c.setup == Setup::Directory) {
    ASSERT_TRUE(std::filesystem::create_directory(file));
  }
  const std::vector<std::string> filesBefore = e2e::FilesIn(folder.Path());

  Terminal t;
  ASSERT_TRUE(StartAtPrompt(t, folder.Path()));
  t.Send(std::string("$") + e2e::keys::Enter);

  int hitRow = 0, placeRow = 0, placeCol = 0;
  ExpectedScreen report = ReportScreen("$", c.message, hitRow, placeRow, placeCol);
  EXPECT_TRUE(t.WaitForScreen(report));
  EXPECT_TRUE(IsAddress(t.Text(placeRow, placeCol, AddressLength)));
  EXPECT_TRUE(t.Running()) << "ended before the key";

  t.Send("x");
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(255)) << status;
  EXPECT_TRUE(ScreenMatches(t, report));
  EXPECT_EQ(t.CursorRow(), hitRow + 1);
  EXPECT_EQ(t.CursorCol(), 1);
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));

  EXPECT_EQ(e2e::FilesIn(folder.Path()), filesBefore) << "a file was made or removed";
  switch (c.setup) {
    case Setup::NoFile:
      break;
    case Setup::Directory:
      EXPECT_TRUE(std::filesystem::is_directory(file));
      EXPECT_TRUE(e2e::FilesIn(file).empty());
      break;
    case Setup::ReadOnlyFile:
      EXPECT_EQ(ModeOf(file), 0444u);
      [[fallthrough]];
    case Setup::File:
      EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(c.before));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, UpgradeRefusal,
    ::testing::Values(
        RefusalCase{"MissingFile", Setup::NoFile, "", NotFound},
        RefusalCase{"EmptyFile", Setup::File, "", "File is empty"},
        RefusalCase{"DataEndsBeforeAMarker", Setup::File, Join(Settings() + Options(2)), PastEnd},
        // The data ends at the first Ctrl-Z, before the marker behind it.
        RefusalCase{"CtrlZBeforeTheMarker", Setup::File,
                    Join(Settings()) + "\x1a" + Join(Marker), "Ctrl-Z on line 17 ends the data"},
        // LF alone ends no line: the whole file is one line without a marker.
        RefusalCase{"LfOnlyLineEnds", Setup::File, Join(Settings() + Options(1) + Marker, "\n"),
                    "Unix line ends (LF without CR)"},
        RefusalCase{"EightyLinesWithoutAMarker", Setup::File, Join(Lines(80, "x")), NoMarker},
        // A marker before line 17 would get no money symbol at all, and one on a line
        // between the layouts' lines would get one more at every run: neither is a file of
        // the old layout. Line 13 leaves 3 when divided by 5 but is no new-layout file,
        // which ends on line 18 or later.
        RefusalCase{"MarkerBeforeLine17", Setup::File, Join(Lines(12, "x") + Marker),
                    "Not an old-layout file: marker line 13"},
        RefusalCase{"MarkerOnLine19", Setup::File, Join(Lines(18, "x") + Marker),
                    "Not an old-layout file: marker line 19"},
        RefusalCase{"ReadOnlyFile", Setup::ReadOnlyFile, OldFile(1), AccessError},
        RefusalCase{"DirectoryNamedCreditCnf", Setup::Directory, "", AccessError}),
    CaseName);

// ---- The screen around the prompt --------------------------------------------------------

// Started with the cursor on row 25, the program moves it to row 24 and scrolls rows 1 to 24
// up by one before the prompt; Enter on row 24 scrolls them once more. Row 25 never moves.
TEST(UpgradeScreen, CursorOnRow25PromptsOnRow24) {
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(0));

  Terminal t;
  ASSERT_TRUE(t.Start(UpgradeProgram, 25, 80, Prefilled(folder.Path(), 25, 1))) << t.Error();
  ExpectedScreen prompt;
  ShiftedPattern(prompt, 1, 23, 1);
  prompt.Fill(24, 24, 1, 80, Blank, 7, 0);
  prompt.Text(24, 1, Prompt, 7, 0);
  prompt.Pattern(25, 25, 1, 80);
  ASSERT_TRUE(t.WaitForScreen(prompt));
  ASSERT_TRUE(t.WaitForShownCursor(24, 63)) << t.Dump();

  t.Send(std::string("$") + e2e::keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  ExpectedScreen after;
  ShiftedPattern(after, 1, 22, 2);
  after.Fill(23, 24, 1, 80, Blank, 7, 0);
  after.Text(23, 1, Prompt + "$", 7, 0);
  after.Pattern(25, 25, 1, 80);
  EXPECT_TRUE(ScreenMatches(t, after));
  EXPECT_EQ(t.CursorRow(), 24);
  EXPECT_EQ(t.CursorCol(), 1);
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(0, "$")));
}

// On a window taller than 25 rows with the cursor low down, the prompt is where the cursor
// is; the scroll after Enter moves the rows above it and leaves the rows below alone.
TEST(UpgradeScreen, TallWindowPromptsAtTheCursor) {
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(2));

  Terminal t;
  ASSERT_TRUE(t.Start(UpgradeProgram, 40, 80, Prefilled(folder.Path(), 35, 1))) << t.Error();
  ExpectedScreen prompt(40, 80);
  prompt.Pattern(1, 40, 1, 80);
  prompt.Text(35, 1, Prompt, 7, 0);
  ASSERT_TRUE(t.WaitForScreen(prompt));
  ASSERT_TRUE(t.WaitForShownCursor(35, 63)) << t.Dump();

  t.Send(std::string("$") + e2e::keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  ExpectedScreen after(40, 80);
  ShiftedPattern(after, 1, 34, 1);
  after.Text(34, 1, Prompt + "$", 7, 0);
  after.Fill(35, 35, 1, 80, Blank, 7, 0);
  after.Pattern(36, 40, 1, 80);
  EXPECT_TRUE(ScreenMatches(t, after));
  EXPECT_EQ(t.CursorRow(), 35);
  EXPECT_EQ(t.CursorCol(), 1);
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(2, "$")));
}

// A resize moves the rows of a tall window in the terminal: a shrink pushes the rows above
// the cursor up into the scrollback, a terminal that keeps them may pull them back when it
// grows, and a tty may report fewer rows than the terminal has. The prompt must stay on the
// row where the terminal shows it, and the typing go on right after it.
struct Placement {
  const char* name;
  int ttyRows;               // rows the tty reports at start, 0: the window's 50
  // Window heights in turn after the prompt shows, each with the row where libvterm then
  // shows the prompt's line (a shrink keeps the bottom rows, a grow pulls back as many).
  std::vector<std::pair<int, int>> resizes;
  int promptRow;  // where the prompt shows after them
  int shift;      // how far the pre-fill above it has moved up
};

void PrintTo(const Placement& c, std::ostream* out) { *out << c.name; }

class UpgradePlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(UpgradePlacement, PromptStaysWhereTheTerminalShowsIt) {
  const Placement& c = GetParam();
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(0));
  StartOptions options = Prefilled(folder.Path(), 48, 1);
  options.ttyRows = c.ttyRows;
  options.pullBackOnGrow = true;
  Terminal t;
  ASSERT_TRUE(t.Start(UpgradeProgram, 50, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForText(48, 1, Prompt)) << t.Dump();
  ASSERT_TRUE(t.WaitForCursor(48, 63)) << t.Dump();
  for (auto [rows, row] : c.resizes) {
    t.Resize(rows, 80);
    ASSERT_TRUE(t.WaitForShownCursor(row, 63))
        << "after the resize to " << rows << " rows\n" << t.Dump();
  }

  t.Send("ab");
  ExpectedScreen typed(t.Rows(), 80);
  ShiftedPattern(typed, 1, c.promptRow, c.shift);
  typed.Text(c.promptRow, 1, Prompt + "ab", 7, 0);
  EXPECT_TRUE(t.WaitForScreen(typed));
  EXPECT_TRUE(t.WaitForCursor(c.promptRow, 65)) << t.Dump();

  t.Send(e2e::keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(0, "ab")));
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, UpgradePlacement,
    ::testing::Values(Placement{"ShrinkPushesTheRowsUp", 0, {{30, 28}}, 28, 20},
                      Placement{"TtySaysFewerRowsThanTheTerminalHas", 25, {}, 48, 0},
                      Placement{"GrowPullsTheRowsBack", 0, {{30, 28}, {50, 48}}, 48, 0}),
    e2e::CaseName);

// A terminal that rewraps long lines moves the cursor of a prompt longer than the new
// width onto a row of its own; the report's column tells so, and the prompt stays on its
// own row, drawn once (as after `seq 10; ordupgrade` in tmux, narrowed and widened again).
// Where the terminal keeps a line's wrap in its last cell (alacritty), the program's own
// drawing of the row at the narrow width ends the wrap: widened again, the line's rest
// stays on the row below unless the program clears it.
class UpgradeRewrap : public ::testing::TestWithParam<bool> {};

TEST_P(UpgradeRewrap, OnResizeKeepsThePromptOnce) {
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(0));
  StartOptions options;
  options.folder = folder.Path();
  for (int k = 1; k <= 10; ++k) options.prefill += std::to_string(k) + "\r\n";
  options.rewrap = true;
  options.wrapInLastCell = GetParam();
  Terminal t;
  ASSERT_TRUE(t.Start(UpgradeProgram, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForCursor(11, 63)) << t.Dump();
  t.Send("EU");
  ASSERT_TRUE(t.WaitForCursor(11, 65)) << t.Dump();
  auto promptsShown = [&] {
    int count = 0;
    for (int row = 1; row <= t.Rows(); ++row)
      if (t.Text(row, 1, 20) == Prompt.substr(0, 20)) ++count;
    return count;
  };
  auto settle = [&] { t.WaitFor([] { return false; }, e2e::Duration{400}); };
  t.Resize(25, 60);
  settle();
  EXPECT_EQ(promptsShown(), 1) << "at 60 columns\n" << t.Dump();
  EXPECT_EQ(t.Text(11, 1, 60), Prompt.substr(0, 60)) << t.Dump();
  t.Send("R");
  settle();
  t.Resize(25, 80);
  settle();
  EXPECT_EQ(promptsShown(), 1) << "at 80 columns again\n" << t.Dump();
  EXPECT_EQ(t.Text(11, 1, int(Prompt.size()) + 3), Prompt + "EUR") << t.Dump();
  EXPECT_EQ(t.RowText(12), std::string(80, ' ')) << t.Dump();
  t.Send(e2e::keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(0, "EUR")));
}

INSTANTIATE_TEST_SUITE_P(Upgrade, UpgradeRewrap, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "WrapInLastCell" : "WrapKept");
                         });

// A screen full of written blanks, as ordsetup's end leaves it, rewraps into two rows a
// line at 60 columns: the rows below the prompt push its line up, in tmux into the history
// with the cursor put on row 1, and a wider screen brings the line back as it was. Through
// narrowings and widenings, with a key typed after each, the prompt shows once, whole on
// its row at 80 and 100 columns, with the answer after it; narrower, the line goes on over
// the rows it needs, whole, from where it begins, with the cursor after it, also where it
// begins on the bottom row and the terminal has to scroll to make room.
struct Reflow {
  const char* name;
  bool reflowHistory;   // the rows pushed off come back on widening (tmux)
  bool wrapInLastCell;  // a row drawn again in its last cell ends the wrap (alacritty)
  int startRow = 2;     // the cursor's row as the program starts
  bool rxvt = false;    // rxvt-unicode: the cursor goes to its line's first row
  bool shellLines = false;  // short lines of a shell's in place of the written blanks, the
                            // command's own kept on the row above the prompt throughout
};

void PrintTo(const Reflow& c, std::ostream* out) { *out << c.name; }

class UpgradeReflow : public ::testing::TestWithParam<Reflow> {};

TEST_P(UpgradeReflow, WrittenBlanksKeepThePromptOnce) {
  const Reflow& c = GetParam();
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(0));
  StartOptions options;
  options.folder = folder.Path();
  if (c.shellLines) {
    for (int row = 1; row < c.startRow - 1; ++row) options.prefill += "\x1b[" + std::to_string(row) + "Hline " + std::to_string(row);
  } else {
    options.prefill = "\x1b[93;44m";
    for (int row = 1; row <= 25; ++row) options.prefill += "\x1b[" + std::to_string(row) + "H" + std::string(80, ' ');
  }
  options.prefill += "\x1b[0m\x1b[" + std::to_string(c.startRow - 1) + "H$ ordupgrade";
  options.cursorRow = c.startRow;
  options.cursorCol = 1;
  options.rewrap = true;
  options.reflowHistory = c.reflowHistory;
  options.wrapInLastCell = c.wrapInLastCell;
  options.cursorOnLineStart = c.rxvt;
  if (c.rxvt) options.term = "rxvt-unicode-256color";
  Terminal t;
  ASSERT_TRUE(t.Start(UpgradeProgram, 25, 80, options)) << t.Error();
  const int promptRow = std::min(c.startRow, 24);
  ASSERT_TRUE(t.WaitForText(promptRow, 1, Prompt)) << t.Dump();
  ASSERT_TRUE(t.WaitForCursor(promptRow, PromptLength + 1)) << t.Dump();
  const std::string mark = "Money Symb", secondMark = "would be a";
  auto rowsShowing = [&](const std::string& text) {
    std::vector<int> found;
    for (int row = 1; row <= t.Rows(); ++row)
      if (t.Text(row, 1, t.Cols()).find(text) != std::string::npos) found.push_back(row);
    return found;
  };
  // Once on the screen, the whole line from the start of a row on over as many rows as it
  // needs, and the cursor right after it.
  auto shownOnce = [&](const std::string& answer) {
    std::vector<int> rows = rowsShowing(mark);
    if (rows.size() != 1 || rowsShowing(secondMark).size() != 1) return false;
    if (c.shellLines && (rows[0] < 2 || t.Text(rows[0] - 1, 1, 12) != "$ ordupgrade")) return false;
    const std::string line = Prompt + answer;
    const int cols = t.Cols(), at = int(line.size());  // the cursor's place along the line
    std::string shown;
    for (int row = rows[0]; row <= std::min(t.Rows(), rows[0] + at / cols); ++row) shown += t.Text(row, 1, cols);
    return shown.compare(0, line.size() + 1, line + " ") == 0 && t.CursorRow() == rows[0] + at / cols &&
           t.CursorCol() == at % cols + 1;
  };
  std::string answer;
  for (auto [cols, key] :
       std::vector<std::pair<int, char>>{{60, 'E'}, {80, 'U'}, {100, 'R'}, {40, 'O'}, {30, 'S'}, {45, 'X'}, {80, 'Y'}}) {
    t.Resize(25, cols);
    t.Send(std::string(1, key));
    answer += key;
    EXPECT_TRUE(t.WaitFor([&] { return shownOnce(answer); }))
        << "at " << cols << " columns, the prompt on rows " << testing::PrintToString(rowsShowing(mark)) << "\n"
        << t.Dump();
  }
  t.Send(e2e::keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_EQ(rowsShowing(mark).size(), 1u) << t.Dump();
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(0, "EUROSXY")));
}

INSTANTIATE_TEST_SUITE_P(Upgrade, UpgradeReflow,
                         ::testing::Values(
                             Reflow{.name = "CursorLineKept", .reflowHistory = false, .wrapInLastCell = false},
                             Reflow{.name = "WrapInLastCell", .reflowHistory = false, .wrapInLastCell = true},
                             Reflow{.name = "HistoryComesBack", .reflowHistory = true, .wrapInLastCell = false},
                             Reflow{.name = "FromTheBottomRow", .reflowHistory = false, .wrapInLastCell = false,
                                    .startRow = 25},
                             Reflow{.name = "FromTheBottomRowHistoryComesBack", .reflowHistory = true,
                                    .wrapInLastCell = false, .startRow = 25},
                             Reflow{.name = "CursorOnLineStart", .reflowHistory = false, .wrapInLastCell = false,
                                    .rxvt = true},
                             Reflow{.name = "ShellLinesCursorOnLineStart", .reflowHistory = false,
                                    .wrapInLastCell = false, .startRow = 25, .rxvt = true, .shellLines = true},
                             Reflow{.name = "ShellLinesCursorLineKept", .reflowHistory = false,
                                    .wrapInLastCell = false, .startRow = 25, .shellLines = true}),
                         CaseName);

// Ctrl+C breaks before the file is opened: the file stays as it was.
TEST(UpgradeScreen, CtrlCAtThePromptBreaksAfterAKey) {
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(1));

  Terminal t;
  ASSERT_TRUE(StartAtPrompt(t, folder.Path()));
  e2e::ExpectBreakAfterAKey(t, PromptScreen, 2, HitAnyKey);
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(OldFile(1)));
  EXPECT_EQ(e2e::FilesIn(folder.Path()), OnlyTheFile);
}

// ---- The line input's keys at the real prompt --------------------------------------------

// One step of typing: the keys, then what the line shows once they are taken. A step ends
// before a lone Esc can run into the next key and be read as Alt.
struct Step {
  std::string keys;
  std::string shown;
};

struct KeysCase {
  const char* name;
  std::vector<Step> steps;
  std::string answer;  // line 17 of the file afterwards, and the line as left on the screen
  int bells = 0;
};

void PrintTo(const KeysCase& c, std::ostream* out) { *out << c.name; }

class UpgradeLineInput : public ::testing::TestWithParam<KeysCase> {};

TEST_P(UpgradeLineInput, GiveTheAnswer) {
  const KeysCase& c = GetParam();
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(1));

  Terminal t;
  ASSERT_TRUE(StartAtPrompt(t, folder.Path()));
  size_t longest = 0;
  for (const Step& step : c.steps) {
    t.Send(step.keys);
    // The cells the line held before and holds no more show blanks.
    longest = std::max(longest, step.shown.size());
    std::string cells = step.shown + std::string(longest - step.shown.size(), ' ');
    ASSERT_TRUE(t.WaitForScreen(PromptScreen(cells))) << "after " << e2e::ShowBytes(step.keys);
  }
  t.Send(e2e::keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(1, c.answer)));
  EXPECT_EQ(t.Bells(), c.bells);
}

using e2e::keys::Backspace;
using e2e::keys::CtrlEnd;
using e2e::keys::CtrlLeft;
using e2e::keys::Delete;
using e2e::keys::End;
using e2e::keys::Esc;
using e2e::keys::F1;
using e2e::keys::Home;
using e2e::keys::Insert;
using e2e::keys::Left;
using e2e::keys::Right;
using e2e::keys::Tab;
using e2e::keys::Up;

std::string Keys(std::initializer_list<std::string> parts) {
  std::string bytes;
  for (const std::string& part : parts) bytes += part;
  return bytes;
}

// 255 letters, the most the line takes.
const std::string FullLine = [] {
  std::string text;
  for (int k = 0; k < 255; ++k) text.push_back(char('a' + k % 26));
  return text;
}();

INSTANTIATE_TEST_SUITE_P(
    Upgrade, UpgradeLineInput,
    ::testing::Values(
        // abc; back two; insert X before b; to the end and erase c; to the start and delete a.
        KeysCase{"EditingKeys",
                 {{"abc", "abc"},
                  {Keys({Left, Left, Insert, "X"}), "aXbc"},
                  {Keys({End, Backspace}), "aXb"},
                  {Keys({Home, Delete}), "Xb"}},
                 "Xb"},
        // The same with st's Insert and Delete.
        KeysCase{"EditingKeysOfSt",
                 {{"abc", "abc"},
                  {Keys({Left, Left, e2e::keys::StInsert, "X"}), "aXbc"},
                  {Keys({Home, e2e::keys::StDelete}), "Xbc"}},
                 "Xbc"},
        KeysCase{"EscEmptiesTheLine", {{"abc", "abc"}, {Esc, ""}, {"d", "d"}}, "d"},
        KeysCase{"BackspaceAtTheStartDeletesTheCharacterThere",
                 {{"ab", "ab"}, {Keys({Home, Backspace}), "b"}}, "b"},
        KeysCase{"RightAtTheEndAddsABlank", {{Keys({"a", Right, "b"}), "a b"}}, "a b"},
        KeysCase{"TabFillsToTheNextMultipleOf8", {{Keys({"ab", Tab, "c"}), "ab      c"}},
                 "ab      c"},
        // Ctrl+Left goes back to the start of "cd" and leaves insert mode: X overwrites c.
        KeysCase{"WordMoveAndDeleteToTheEnd",
                 {{Keys({"ab cd", Insert, CtrlLeft, "X"}), "ab Xd"},
                  {Keys({Left, CtrlEnd}), "ab "}},
                 "ab "},
        KeysCase{"UpSoundsTheBellF1IsIgnored", {{Keys({"a", Up, F1, "b"}), "ab"}}, "ab", 1},
        KeysCase{"The256thCharacterIsRefused", {{FullLine + "Z", FullLine}}, FullLine, 1}),
    CaseName);

// Insert mode shows as a block cursor, overwrite mode as an underline.
TEST(UpgradeScreen, InsertModeShowsABlockCursor) {
  e2e::TempFolder folder;
  e2e::WriteFileBytes(folder.File("credit.cnf"), OldFile(0));
  Terminal t;
  ASSERT_TRUE(StartAtPrompt(t, folder.Path()));
  EXPECT_TRUE(t.WaitFor([&] { return t.CursorShape() == VTERM_PROP_CURSORSHAPE_UNDERLINE; })) << t.Dump();
  t.Send(Insert);
  EXPECT_TRUE(t.WaitFor([&] { return t.CursorShape() == VTERM_PROP_CURSORSHAPE_BLOCK; }))
      << t.Dump();
  t.Send(Home);
  EXPECT_TRUE(t.WaitFor([&] { return t.CursorShape() == VTERM_PROP_CURSORSHAPE_UNDERLINE; }))
      << t.Dump();
  t.Send(std::string("$") + e2e::keys::Enter);
  EXPECT_TRUE(t.WaitExit().Exited(0));
}

// ---- Piped runs --------------------------------------------------------------------------

struct PipedCase {
  const char* name;
  std::string input;
  std::string answer;
};

void PrintTo(const PipedCase& c, std::ostream* out) { *out << c.name; }

class UpgradePipedAnswer : public ::testing::TestWithParam<PipedCase> {};

// From a script the answer is the first line of standard input; nothing is printed.
TEST_P(UpgradePipedAnswer, TakesTheFirstLineOfInput) {
  const PipedCase& c = GetParam();
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(2));
  auto result = e2e::RunPiped(UpgradeProgram, c.input, folder.Path());
  EXPECT_TRUE(result.status.Exited(0)) << result.status;
  EXPECT_EQ(e2e::ShowBytes(result.output), "") << "no prompt on a pipe";
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(2, c.answer)));
  EXPECT_EQ(e2e::FilesIn(folder.Path()), FileAndCopy);
}

INSTANTIATE_TEST_SUITE_P(Upgrade, UpgradePipedAnswer,
                         ::testing::Values(PipedCase{"DollarSign", "$\n", "$"},
                                           PipedCase{"BlanksKeptLaterLinesIgnored",
                                                     " $ \nsecond line\n", " $ "},
                                           // UTF-8 from a script becomes code page 437, as
                                           // the same characters typed do.
                                           PipedCase{"PoundSign", "£\n", "\x9c"},
                                           PipedCase{"EAcute", "é\n", "\x82"},
                                           // Every CR before the LF goes: a CR left in line
                                           // 17 would split it for the door.
                                           PipedCase{"CrCrLf", "$\r\r\n", "$"},
                                           PipedCase{"ThreeHundredCharactersKeep255",
                                                     std::string(300, 'S') + "\n",
                                                     std::string(255, 'S')}),
                         CaseName);

// A piped failure is the report alone: a line end, the message with module and place, a
// line end; no key is awaited.
::testing::AssertionResult IsPipedReport(const std::string& output, const std::string& message) {
  std::string rest = output;
  auto fail = [&] {
    return ::testing::AssertionFailure() << "the output \"" << e2e::ShowBytes(output)
                                         << "\" is not the report of \"" << message << "\"";
  };
  auto takeLineEnd = [&] {
    if (rest.starts_with("\r\n")) rest.erase(0, 2);
    else if (rest.starts_with("\n")) rest.erase(0, 1);
    else return false;
    return true;
  };
  // On standard error, naming the file, with no blank line before it.
  std::string head = "credit.cnf: " + message + InModule;
  if (!rest.starts_with(head)) return fail();
  rest.erase(0, head.size());
  if (rest.size() < size_t(AddressLength) || !IsAddress(rest.substr(0, AddressLength)))
    return fail();
  rest.erase(0, AddressLength);
  if (!takeLineEnd() || !rest.empty()) return fail();
  return ::testing::AssertionSuccess();
}

TEST(UpgradePiped, MissingFileIsReportedWithoutAKeyPrompt) {
  e2e::TempFolder folder;
  auto result = e2e::RunPiped(UpgradeProgram, "$\n", folder.Path());
  EXPECT_TRUE(result.status.Exited(255)) << result.status;
  EXPECT_TRUE(IsPipedReport(result.output, NotFound));
  EXPECT_EQ(result.output.find(HitAnyKey), std::string::npos);
  EXPECT_TRUE(e2e::FilesIn(folder.Path()).empty()) << "a file was made";
}

// A file already in the new layout is what the sysop wants: left as it was, one line, and
// status 0, so a loop over the nodes goes on.
TEST(UpgradePiped, NewLayoutIsLeftAsItWasWithStatus0) {
  // Ten options in the new layout put the marker on line 68, one past the 67 lines an old
  // file can have; 68 leaves 3 when divided by 5, so it is a new-layout file too.
  for (int options : {0, 1, 10}) {
    SCOPED_TRACE(std::to_string(options) + " options");
    e2e::TempFolder folder;
    const std::string file = folder.File("credit.cnf");
    e2e::WriteFileBytes(file, NewFile(options, "$"));
    auto result = e2e::RunPiped(UpgradeProgram, "$\n", folder.Path());
    EXPECT_TRUE(result.status.Exited(0)) << result.status;
    EXPECT_EQ(result.output, NothingChanged);
    EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(options, "$")));
    EXPECT_EQ(e2e::FilesIn(folder.Path()), OnlyTheFile);
  }
}

// A piped answer that cannot be taken: the report alone, status 255, the file as it was and
// nothing made beside it.
struct PipedRefusalCase {
  const char* name;
  std::string input;
  std::string message;
};

void PrintTo(const PipedRefusalCase& c, std::ostream* out) { *out << c.name; }

class UpgradePipedRefusal : public ::testing::TestWithParam<PipedRefusalCase> {};

TEST_P(UpgradePipedRefusal, ReportsAndWritesNothing) {
  const PipedRefusalCase& c = GetParam();
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(2));
  auto result = e2e::RunPiped(UpgradeProgram, c.input, folder.Path());
  EXPECT_TRUE(result.status.Exited(255)) << result.status;
  EXPECT_TRUE(IsPipedReport(result.output, c.message));
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(OldFile(2)));
  EXPECT_EQ(e2e::FilesIn(folder.Path()), OnlyTheFile);
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, UpgradePipedRefusal,
    ::testing::Values(
        PipedRefusalCase{"EuroSign", "€\n", "Money symbol not in code page 437"},
        PipedRefusalCase{"CrInside", "$\rUS\n", "A CR inside the money symbol"},
        // What every reader takes as the end of the file cannot be a value in it.
        PipedRefusalCase{"CtrlZInside", "$\x1AUS\n", "A Ctrl-Z inside the money symbol"},
        PipedRefusalCase{"CtrlZAlone", "\x1A\r\n", "A Ctrl-Z inside the money symbol"},
        PipedRefusalCase{"EndMarker", "***\n", "A money symbol of *** ends the file"},
        // Readers drop NUL bytes: each of these is the marker to them.
        PipedRefusalCase{"EndMarkerWithANulInside", std::string("*\0**\n", 5),
                         "A money symbol of *** ends the file"},
        PipedRefusalCase{"EndMarkerWithANulAfter", std::string("***\0\n", 5),
                         "A money symbol of *** ends the file"},
        PipedRefusalCase{"EndMarkerWithANulBefore", std::string("\0***\r\n", 6),
                         "A money symbol of *** ends the file"},
        // No answer at all, or one the input ends inside of: nothing to upgrade with.
        PipedRefusalCase{"EmptyInput", "", "No money symbol on standard input"},
        PipedRefusalCase{"NoLineEnd", "$", "No line end after the money symbol"},
        PipedRefusalCase{"NoLineEndIn4KiB", std::string(5000, 'x'), "No line end in 4 KiB of input"}),
    CaseName);

// Runs a shell command line in the folder, with standard input from the given bytes.
e2e::PipedResult RunShell(const std::string& folder, const std::string& command,
                          const std::string& input = "") {
  StartOptions options;
  options.args = {"-c", command};
  return e2e::RunPiped("/bin/sh", input, folder, options);
}

// A memory limit far below what an endless input would take, where the sanitizers' own
// mappings allow one. An emulator (the arm64 build under qemu-user) maps nearly 300 MiB of
// its own before the program starts; 512 MiB leaves the program about the same room.
std::string MemoryLimit() {
#if defined(__SANITIZE_ADDRESS__)
  return "";
#elif defined(ORD_PROGRAM_EMULATOR)
  return "ulimit -v 524288; ";
#else
  return "ulimit -v 262144; ";
#endif
}

// An endless input without a line end is refused after 4 KiB, not read into memory until
// the machine runs out.
TEST(UpgradePiped, AnEndlessInputIsRefusedWithinItsBound) {
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(1));
  std::string command = "exec " + e2e::ProgramShellCommand(UpgradeProgram) + " < /dev/zero";
  auto result = RunShell(folder.Path(), MemoryLimit() + command);
  EXPECT_TRUE(result.status.Exited(255)) << result.status << ": " << e2e::ShowBytes(result.output);
  EXPECT_TRUE(IsPipedReport(result.output, "No line end in 4 KiB of input"));
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(OldFile(1)));
  EXPECT_EQ(e2e::FilesIn(folder.Path()), OnlyTheFile);
}

// A 1 GiB credit.cnf (a sparse one: only its first lines hold data) costs neither memory nor
// time: only what can matter is read, and the lines after the marker are dropped.
TEST(UpgradePiped, AHugeFileIsReadOnlyAsFarAsItMatters) {
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(1));
  ASSERT_EQ(truncate(file.c_str(), off_t(1) << 30), 0);
  auto result = RunShell(folder.Path(),
                         MemoryLimit() + "exec " + e2e::ProgramShellCommand(UpgradeProgram), "$\n");
  EXPECT_TRUE(result.status.Exited(0)) << result.status << ": " << e2e::ShowBytes(result.output);
  struct stat upgraded {};
  ASSERT_EQ(stat(file.c_str(), &upgraded), 0);
  ASSERT_LT(upgraded.st_size, 4096) << "the file was not rewritten";
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(1, "$")));
  struct stat copy {};
  ASSERT_EQ(stat((file + ".bak").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, off_t(1) << 30) << "the copy is not the old file";
}

// A second run over an upgraded file changes nothing and ends well, so repeated runs never
// stack money-symbol lines and a loop over the nodes can run again.
TEST(UpgradePiped, ASecondRunChangesNothing) {
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(3));
  ASSERT_TRUE(e2e::RunPiped(UpgradeProgram, "$\n", folder.Path()).status.Exited(0));
  auto again = e2e::RunPiped(UpgradeProgram, "$\n", folder.Path());
  EXPECT_TRUE(again.status.Exited(0)) << again.status;
  EXPECT_EQ(again.output, NothingChanged);
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(3, "$")));
  EXPECT_EQ(e2e::ShowFileBytes(file + ".bak"), e2e::ShowBytes(OldFile(3)));
}

// ---- At the keyboard with the output redirected -------------------------------------------

// `ordupgrade > log` at the keyboard: the prompt and the echo reach the terminal all the
// same (the controlling terminal, as ssh and sudo ask for passwords), and the log gets only
// what standard output is for.
TEST(UpgradeRedirected, PromptsOnTheTerminal) {
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(2));
  Terminal t;
  ASSERT_TRUE(StartWithOutputToLog(t, Prefilled(folder.Path())));
  t.Send("£" + std::string(e2e::keys::Enter));
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_TRUE(ScreenMatches(t, PromptScreen("\x9c")));
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(NewFile(2, "\x9c")));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("log")), "");
  EXPECT_EQ(e2e::FilesIn(folder.Path()), (std::vector<std::string>{"credit.cnf", "credit.cnf.bak", "log"}));
}

// A failure after the answer goes to standard error, which is still the terminal, as the
// report of a redirected run: the log gets nothing and no key is awaited.
TEST(UpgradeRedirected, TheReportGoesToStandardError) {
  e2e::TempFolder folder;
  Terminal t;
  ASSERT_TRUE(StartWithOutputToLog(t, Prefilled(folder.Path())));
  t.Send(std::string("$") + e2e::keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(255)) << status;
  EXPECT_FALSE(t.ScreenContains(HitAnyKey));
  EXPECT_TRUE(t.ScreenContains("credit.cnf: " + NotFound + InModule)) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("log")), "");
  EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"log"});
}

// A typed money symbol of exactly *** would end the file for every reader, and so would a
// typed Ctrl-Z: refused, and the file is left as it was.
TEST(UpgradeRedirected, ATypedEndMarkerIsRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"***", "A money symbol of *** ends the file"},
      {"$\x1A", "A Ctrl-Z inside the money symbol"},
  };
  for (const auto& [typed, message] : cases) {
    SCOPED_TRACE(e2e::ShowBytes(typed));
    e2e::TempFolder folder;
    e2e::WriteFileBytes(folder.File("credit.cnf"), OldFile(1));
    Terminal t;
    ASSERT_TRUE(StartWithOutputToLog(t, Prefilled(folder.Path())));
    t.Send(typed + e2e::keys::Enter);
    auto status = t.WaitExit();
    EXPECT_TRUE(status.Exited(255)) << status;
    EXPECT_TRUE(t.ScreenContains("credit.cnf: " + message + InModule)) << t.Dump();
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("log")), "");
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), OldFile(1));
    EXPECT_EQ(e2e::FilesIn(folder.Path()), (std::vector<std::string>{"credit.cnf", "log"}));
  }
}

// A hang-up with SIGHUP ignored and the output piped (`trap '' HUP; ordupgrade | tee log`)
// is no empty answer: nothing is written and the end is unsuccessful.
TEST(UpgradeRedirected, AHangUpWritesNothing) {
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  e2e::WriteFileBytes(file, OldFile(2));
  StartOptions options = Prefilled(folder.Path());
  options.ignoredSignals = {SIGHUP};
  Terminal t;
  ASSERT_TRUE(StartWithOutputToLog(t, options));
  t.HangUp();
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Unsuccessful()) << status;
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(OldFile(2)));
  EXPECT_EQ(e2e::FilesIn(folder.Path()), (std::vector<std::string>{"credit.cnf", "log"}));
}

}  // namespace
