// Saving with item 17 in a pseudo-terminal: the file of the typical run, of a run with
// nothing entered, of ten options and two refused visits, and an existing credit.cnf
// replaced completely with its mode kept. Each file is compared byte for byte.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::ExpectedScreen;
using e2e::OptionAnswers;
using e2e::Terminal;
namespace keys = e2e::keys;

size_t LineCount(const std::string& bytes) {
  size_t count = 0;
  for (size_t at = bytes.find("\r\n"); at != std::string::npos; at = bytes.find("\r\n", at + 2))
    ++count;
  return count;
}

// What a 25-row terminal shows once the program has written its closing line under the
// screen, on row 25, and the terminal has scrolled one row to make room for the prompt.
ExpectedScreen ScrolledForTheLine(const ExpectedScreen& screen, const std::string& line) {
  ExpectedScreen after(screen.Rows(), screen.Cols());
  for (int row = 1; row < screen.Rows() - 1; ++row)
    for (int col = 1; col <= screen.Cols(); ++col) {
      const auto& wanted = screen.At(row + 1, col);
      if (wanted.empty()) continue;
      const auto& first = wanted.front();
      after.Fill(row, row, col, col, first.code, first.fg, first.bg);
      for (size_t k = 1; k < wanted.size(); ++k) after.Allow(row, col, wanted[k]);
    }
  after.Fill(screen.Rows() - 1, screen.Rows(), 1, screen.Cols(), e2e::Blank, e2e::DefaultColor,
             e2e::DefaultColor);
  after.Text(screen.Rows() - 1, 1, line, e2e::DefaultColor, e2e::DefaultColor);
  return after;
}

std::string WrittenLine(int lines) {
  return "credit.cnf written: " + std::to_string(lines) + " lines";
}

std::function<std::string()> Written(int lines) {
  return [lines] { return WrittenLine(lines); };
}

// Item 17 from the selection `from`; the program saves and ends with status 0. The screen
// stays as it was with no label highlighted; below it one line says what was written, and
// the shell's prompt will come on the row after that.
// The line is asked for once the program has ended, as it may name files the save made.
::testing::AssertionResult SaveAndEnd(Terminal& t, int from, const ExpectedScreen& screen,
                                      const std::function<std::string()>& line) {
  if (auto moved = e2e::SelectItem(t, from, 17); !moved) return moved;
  t.Send(keys::Enter);
  auto status = t.WaitExit();
  if (!status.Exited(0))
    return ::testing::AssertionFailure() << "the save ends with " << status << "\n" << t.Dump();
  if (t.CursorRow() != 25 || t.CursorCol() != 1)
    return ::testing::AssertionFailure() << "the shell's prompt would not start below the line\n"
                                         << t.Dump();
  return ScreenMatches(t, ScrolledForTheLine(screen, line()));
}

// A typical session: a welcome screen path for item 3, one option, then the save.
TEST(Save, TypicalRunWritesTwentyThreeLines) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::EnterSetting(t, 0, 3, "C:\\BBS\\WELCOME.ANS"));
  EXPECT_EQ(t.Text(6, 37, 20), ">C:\\BBS\\WELCOME.ANS ") << t.Dump();

  ASSERT_TRUE(e2e::SelectItem(t, 3, 16));
  t.Send(keys::Enter);
  const OptionAnswers option = {"U", "C:\\BBS\\UPGRADE.ANS", "50", "30", "15.00"};
  ASSERT_TRUE(e2e::AnswerOption(t, 1, option, "Y"));
  ExpectedScreen main = e2e::MainScreenWithCount("1");
  ExpectedScreen highlighted = main;
  ASSERT_TRUE(t.WaitForScreen(e2e::Highlight(highlighted, 16)));

  EXPECT_TRUE(SaveAndEnd(t, 16, main, Written(23)));
  auto saved = e2e::ReadFileBytes(t.Folder() + "/credit.cnf");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(LineCount(*saved), 23u);
  EXPECT_EQ(*saved, e2e::ConfigFile({"", "", "C:\\BBS\\WELCOME.ANS"}, {option}));
  EXPECT_EQ(e2e::FilesIn(t.Folder()), std::vector<std::string>{"credit.cnf"});
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

TEST(Save, NothingEnteredWritesEighteenLines) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  EXPECT_TRUE(SaveAndEnd(t, 0, e2e::MainScreen(), Written(18)));
  // Sixteen empty settings, the empty money symbol, the end marker.
  std::string expected;
  for (int line = 1; line <= 17; ++line) expected += "\r\n";
  expected += "***\r\n";
  EXPECT_EQ(e2e::ReadFileBytes(t.Folder() + "/credit.cnf"), expected);
  EXPECT_EQ(e2e::FilesIn(t.Folder()), std::vector<std::string>{"credit.cnf"});
}

// Ten options, each confirmed with another answer that counts as yes, then two more
// visits that are refused with a bell; exactly the ten records are saved, in order.
TEST(Save, TwelveVisitsOfItem16SaveTenRecords) {
  const std::string yes[10] = {"Y", "y", "", "no", "No", " N", "N ", "yes", "x", "Y"};
  std::vector<OptionAnswers> records;
  for (int n = 1; n <= 10; ++n)
    records.push_back({std::string(1, char('A' + n - 1)),
                       "C:\\SCR\\OPT" + std::to_string(n) + ".ANS", std::to_string(10 + n),
                       std::to_string(30 * n), std::to_string(n) + ".95"});

  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 16));
  for (int n = 1; n <= 10; ++n) {
    t.Send(keys::Enter);
    ASSERT_TRUE(e2e::AnswerOption(t, n, records[size_t(n - 1)], yes[n - 1]))
        << "confirmed with \"" << yes[n - 1] << "\"";
    ExpectedScreen main = e2e::MainScreenWithCount(std::to_string(n));
    ASSERT_TRUE(t.WaitForScreen(e2e::Highlight(main, 16))) << "after option " << n;
  }
  ASSERT_EQ(t.Bells(), 0);

  ExpectedScreen full = e2e::MainScreenWithCount("10");
  e2e::Highlight(full, 16);
  for (int visit = 11; visit <= 12; ++visit) {
    t.Send(keys::Enter);
    ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == visit - 10; }))
        << "no bell for visit " << visit << "\n" << t.Dump();
    ASSERT_TRUE(t.WaitForScreen(full)) << "visit " << visit;
  }

  ExpectedScreen left = e2e::MainScreenWithCount("10");
  EXPECT_TRUE(SaveAndEnd(t, 16, left, Written(68)));
  auto saved = e2e::ReadFileBytes(t.Folder() + "/credit.cnf");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(LineCount(*saved), 68u);
  EXPECT_EQ(*saved, e2e::ConfigFile({}, records));
}

// An existing credit.cnf, longer than the new one, is replaced whole; its mode and owner
// stay, and a symbolic link keeps pointing at the file it named, which gets the content.
struct Existing {
  const char* name;
  bool throughLink;
  bool hardLinked = false;  // a second name, as one file shared by several nodes
};

void PrintTo(const Existing& c, std::ostream* out) { *out << c.name; }

class SaveOverExisting : public ::testing::TestWithParam<Existing> {
 protected:
  // The closing line names the copy of the previous file where the save keeps one.
  std::string Kept() const {
    bool kept = e2e::ReadFileBytes(folder.File("credit.cnf.bak")).has_value();
    return kept ? ", the previous one kept as credit.cnf.bak" : "";
  }
  e2e::TempFolder folder;
};

TEST_P(SaveOverExisting, ReplacesItCompletely) {
  std::vector<std::string> oldLines(16, "old setting");
  for (int k = 0; k < 15; ++k) oldLines.push_back("old option line " + std::to_string(k));
  oldLines.push_back("***");
  const std::string target = GetParam().throughLink ? "real.cnf" : "credit.cnf";
  { std::ofstream(folder.File(target), std::ios::binary) << e2e::FileOf(oldLines); }
  ASSERT_EQ(chmod(folder.File(target).c_str(), 0640), 0);
  bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(folder.File(target).c_str(), 65534, 65534), 0);
  }
  if (GetParam().throughLink) {
    ASSERT_EQ(symlink("real.cnf", folder.File("credit.cnf").c_str()), 0);
  }
  if (GetParam().hardLinked) {
    ASSERT_EQ(link(folder.File(target).c_str(), folder.File("node2.cnf").c_str()), 0);
  }

  e2e::StartOptions options = e2e::Prefilled();
  options.folder = folder.Path();
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  ASSERT_TRUE(e2e::EnterSetting(t, 0, 1, "New Sysop"));
  ExpectedScreen left = e2e::MainScreen();
  left.Text(4, 37, ">New Sysop", 7, 0);
  left.Fill(4, 4, 47, 77, e2e::Blank, 7, 0);
  EXPECT_TRUE(SaveAndEnd(t, 1, left, [&] { return WrittenLine(18) + Kept(); }));

  EXPECT_EQ(e2e::ReadFileBytes(folder.File(target)), e2e::ConfigFile({"New Sysop"}));
  struct stat info {};
  ASSERT_EQ(lstat(folder.File(target).c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
  }
  // The file replaced is kept as one previous generation beside the file written.
  EXPECT_EQ(e2e::ReadFileBytes(folder.File(target + ".bak")), e2e::FileOf(oldLines));
  ASSERT_EQ(lstat(folder.File(target + ".bak").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  if (GetParam().hardLinked) {
    // Written in the file itself: the other name sees the new content, nothing is split.
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("node2.cnf")), e2e::ReadFileBytes(folder.File(target)));
    ASSERT_EQ(stat(folder.File(target).c_str(), &info), 0);
    EXPECT_EQ(info.st_nlink, 2u);
    EXPECT_EQ(e2e::FilesIn(folder.Path()),
              (std::vector<std::string>{"credit.cnf", "credit.cnf.bak", "node2.cnf"}));
  } else if (GetParam().throughLink) {
    ASSERT_EQ(lstat(folder.File("credit.cnf").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(e2e::FilesIn(folder.Path()),
              (std::vector<std::string>{"credit.cnf", "real.cnf", "real.cnf.bak"}));
  } else {
    EXPECT_EQ(e2e::FilesIn(folder.Path()), (std::vector<std::string>{"credit.cnf", "credit.cnf.bak"}));
  }
}

INSTANTIATE_TEST_SUITE_P(Save, SaveOverExisting,
                         ::testing::Values(Existing{"RegularFile", false},
                                           Existing{"SymbolicLinkToAFile", true},
                                           Existing{"HardLinkedFile", false, true}),
                         e2e::CaseName);

// On a terminal taller than the screen nothing scrolls: the line is on row 25, the cursor
// below it, and the line clears what the terminal had on its row.
TEST(Save, ClosingLineBelowTheScreenOnATallTerminal) {
  Terminal t;
  e2e::StartOptions options = e2e::Prefilled();
  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 30, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForText(4, 1, "Type 'OK'")) << t.Dump();
  ASSERT_TRUE(t.WaitForCursor(4, 38));
  t.Send("OK\r");
  ASSERT_TRUE(t.WaitForScreen(e2e::MainScreen(30, 80)));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 17));
  int scrolledBefore = t.ScrolledOff();
  t.Send(keys::Enter);
  ASSERT_TRUE(t.WaitExit().Exited(0)) << t.Dump();
  ExpectedScreen after = e2e::MainScreen(30, 80);
  after.Fill(25, 25, 1, 80, e2e::Blank, e2e::DefaultColor, e2e::DefaultColor);
  after.Text(25, 1, WrittenLine(18), e2e::DefaultColor, e2e::DefaultColor);
  after.Pattern(26, 30, 1, 80);
  EXPECT_TRUE(ScreenMatches(t, after));
  EXPECT_EQ(t.CursorRow(), 26);
  EXPECT_EQ(t.CursorCol(), 1);
  EXPECT_EQ(t.ScrolledOff(), scrolledBefore);
}

// The closing line names a copy of the previous file only when this save made it, and
// says so when the copy could not be kept (a directory named credit.cnf.bak: the file is
// replaced all the same, the copy being a courtesy there).
struct ClosingCase {
  const char* name;
  bool oldFile;         // a credit.cnf before the save
  bool staleCopy;       // a credit.cnf.bak from some earlier run
  bool copyIsAFolder;   // credit.cnf.bak is a directory
  const char* tail;     // what follows the line count
};

void PrintTo(const ClosingCase& c, std::ostream* out) { *out << c.name; }

class ClosingLine : public ::testing::TestWithParam<ClosingCase> {};

TEST_P(ClosingLine, NamesOnlyTheCopyThisSaveMade) {
  const ClosingCase& c = GetParam();
  e2e::TempFolder folder;
  if (c.oldFile) { std::ofstream(folder.File("credit.cnf"), std::ios::binary) << e2e::FileOf({"old", "***"}); }
  if (c.staleCopy) { std::ofstream(folder.File("credit.cnf.bak"), std::ios::binary) << e2e::FileOf({"stale", "***"}); }
  if (c.copyIsAFolder) { ASSERT_EQ(mkdir(folder.File("credit.cnf.bak").c_str(), 0755), 0); }
  e2e::StartOptions options = e2e::Prefilled();
  options.folder = folder.Path();
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  std::string tail = c.tail;
  EXPECT_TRUE(SaveAndEnd(t, 0, e2e::MainScreen(), [&] { return WrittenLine(18) + tail; }));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), e2e::ConfigFile({}));
  if (c.oldFile && !c.copyIsAFolder) {
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf.bak")), e2e::FileOf({"old", "***"}));
  }
  if (c.staleCopy && !c.oldFile) {
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf.bak")), e2e::FileOf({"stale", "***"}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Save, ClosingLine,
    ::testing::Values(
        ClosingCase{"KeptCopy", true, true, false, ", the previous one kept as credit.cnf.bak"},
        ClosingCase{"NoFileBeforeAStaleCopy", false, true, false, ""},
        ClosingCase{"CopyIsAFolder", true, false, true, ", credit.cnf.bak could not be kept"}),
    e2e::CaseName);

}  // namespace
