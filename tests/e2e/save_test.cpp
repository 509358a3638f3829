// Saving with item 17 in a pseudo-terminal: the file of the typical run, of a run with
// nothing entered, of ten options and two refused visits, and an existing credit.cnf
// replaced completely with its mode kept. Each file is compared byte for byte.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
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

// Item 17 from the selection `from`; the program saves and ends with status 0, leaving the
// screen as it was with no label highlighted.
::testing::AssertionResult SaveAndEnd(Terminal& t, int from, const ExpectedScreen& screen) {
  if (auto moved = e2e::SelectItem(t, from, 17); !moved) return moved;
  t.Send(keys::Enter);
  auto status = t.WaitExit();
  if (!status.Exited(0))
    return ::testing::AssertionFailure() << "the save ends with " << status << "\n" << t.Dump();
  return ScreenMatches(t, screen);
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

  EXPECT_TRUE(SaveAndEnd(t, 16, main));
  auto saved = e2e::ReadFileBytes(t.Folder() + "/credit.cnf");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(LineCount(*saved), 23u);
  EXPECT_EQ(*saved, e2e::FileOf(e2e::ConfigLines({"", "", "C:\\BBS\\WELCOME.ANS"}, {option})));
  EXPECT_EQ(e2e::FilesIn(t.Folder()), std::vector<std::string>{"credit.cnf"});
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

TEST(Save, NothingEnteredWritesEighteenLines) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  EXPECT_TRUE(SaveAndEnd(t, 0, e2e::MainScreen()));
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
  EXPECT_TRUE(SaveAndEnd(t, 16, left));
  auto saved = e2e::ReadFileBytes(t.Folder() + "/credit.cnf");
  ASSERT_TRUE(saved.has_value());
  EXPECT_EQ(LineCount(*saved), 68u);
  EXPECT_EQ(*saved, e2e::FileOf(e2e::ConfigLines({}, records)));
}

// An existing credit.cnf, longer than the new one, is replaced whole; its mode and owner
// stay, and a symbolic link keeps pointing at the file it named, which gets the content.
struct Existing {
  const char* name;
  bool throughLink;
  bool hardLinked = false;  // a second name, as one file shared by several nodes
};

void PrintTo(const Existing& c, std::ostream* out) { *out << c.name; }

class SaveOverExisting : public ::testing::TestWithParam<Existing> {};

TEST_P(SaveOverExisting, ReplacesItCompletely) {
  e2e::TempFolder folder;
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
  EXPECT_TRUE(SaveAndEnd(t, 1, left));

  EXPECT_EQ(e2e::ReadFileBytes(folder.File(target)), e2e::FileOf(e2e::ConfigLines({"New Sysop"})));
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
                         [](const ::testing::TestParamInfo<Existing>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
