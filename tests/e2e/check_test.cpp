// ordsetup --check and --show, and -C for both programs, run as a script runs them: no
// terminal, standard output and error apart. --check prints one finding a line and ends
// with 0, 1 or 255; nothing is ever written to the folder.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const std::vector<e2e::OptionAnswers> TwoOptions = {
    {"A", "C:\\DOOR\\GOLD.ANS", "50", "30", "19.95"},
    {"B", "C:\\DOOR\\SILVER.ANS", "30", "30", "9.95"},
};

// Runs the program with its arguments in the folder, standard error apart from output.
e2e::PipedResult RunIn(const std::string& program, const std::vector<std::string>& args,
                       const std::string& folder, const std::string& input = "") {
  e2e::StartOptions options;
  options.args = args;
  return e2e::RunPipedApart(program, input, folder, options);
}

// Writes credit.cnf with these bytes into the folder and runs ordsetup --check on it.
e2e::PipedResult CheckFile(const e2e::TempFolder& folder, const std::string& bytes) {
  e2e::WriteFileBytes(folder.File("credit.cnf"), bytes);
  return RunIn(ORDSETUP_PATH, {"--check"}, folder.Path());
}

TEST(Check, ACleanFileFindsNothing) {
  e2e::TempFolder folder;
  const std::string bytes = e2e::ConfigFile(e2e::SysopSettings(), TwoOptions);
  e2e::PipedResult run = CheckFile(folder, bytes);
  EXPECT_TRUE(run.status.Exited(0)) << run.status;
  EXPECT_EQ(run.output, "credit.cnf: OK (17 settings, 2 options)\n");
  EXPECT_EQ(run.errors, "");
  // -q for silence, the status alone.
  e2e::PipedResult quiet = RunIn(ORDSETUP_PATH, {"--check", "-q"}, folder.Path());
  EXPECT_TRUE(quiet.status.Exited(0)) << quiet.status;
  EXPECT_EQ(quiet.output, "");
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), bytes);
  EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"credit.cnf"});
}

// What a sysop can store without a word: a fee with a point, a folder ending in
// "/\", a repeated key, a flag of YES.
TEST(Check, AFaultyFileGivesOneFindingALine) {
  e2e::TempFolder folder;
  Lines s = e2e::SysopSettings();
  s[5] = "/srv/bbs/invoices/\\";
  s[7] = "2.5";
  s[8] = "10000";
  s[15] = "YES";
  std::vector<e2e::OptionAnswers> options = TwoOptions;
  options[1].Key = "A";
  options[1].Cost = "$9.95";
  const std::string bytes = e2e::ConfigFile(s, options);
  e2e::PipedResult run = CheckFile(folder, bytes);
  EXPECT_TRUE(run.status.Exited(1)) << run.status;
  EXPECT_EQ(run.output,
            "credit.cnf:6: folder \"/srv/bbs/invoices/\\\" ends in \"/\\\"\n"
            "credit.cnf:8: fee \"2.5\" is not 1 to 3 digits: 2.5/10000 is 0.025%\n"
            "credit.cnf:16: flag \"YES\" is not Y or N\n"
            "credit.cnf:23: option 2 key \"A\" repeats option 1\n"
            "credit.cnf:27: option 2 cost \"$9.95\" is not a number\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), bytes);
}

// A number too long for the machine's floating point is a finding like any other; the
// check neither dies nor leaves a core file behind.
TEST(Check, ALongNumberIsAFinding) {
  e2e::TempFolder folder;
  Lines s = e2e::SysopSettings();
  const std::string fee(400, '9'), tax = "0." + std::string(400, '0') + "1";
  s[7] = fee;
  s[10] = tax;
  const std::string bytes = e2e::ConfigFile(s, TwoOptions);
  e2e::PipedResult run = CheckFile(folder, bytes);
  EXPECT_TRUE(run.status.Exited(1)) << run.status;
  EXPECT_EQ(run.output, "credit.cnf:8: fee \"" + fee + "\" is not 1 to 3 digits\n"
                     "credit.cnf:11: tax \"" + tax + "\" is not 1 to 3 digits\n");
  EXPECT_EQ(run.errors, "");
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), bytes);
  EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"credit.cnf"});
}

// A file the edit mode refuses: its message on standard error, status 255, no key waited for.
TEST(Check, AFileThatIsNotTheNewLayoutIs255) {
  e2e::TempFolder folder;
  Lines old = e2e::SysopSettings();
  old.pop_back();
  old.push_back("***");
  e2e::WriteFileBytes(folder.File("credit.cnf"), e2e::FileOf(old));
  for (const char* mode : {"--check", "--show"}) {
    SCOPED_TRACE(mode);
    e2e::PipedResult run = RunIn(ORDSETUP_PATH, {mode}, folder.Path());
    EXPECT_TRUE(run.status.Exited(255)) << run.status;
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(run.errors, "ordsetup: credit.cnf: Old layout: run ordupgrade first\n");
  }
  e2e::TempFolder empty;
  e2e::PipedResult missing = RunIn(ORDSETUP_PATH, {"--check"}, empty.Path());
  EXPECT_TRUE(missing.status.Exited(255)) << missing.status;
  EXPECT_EQ(missing.errors, "ordsetup: credit.cnf: File not found\n");
  EXPECT_EQ(e2e::FilesIn(empty.Path()), std::vector<std::string>{});
}

// Under a locale that is not UTF-8, --show and --check print ASCII even into a pipe: the
// pipe may end in an 8-bit terminal (--show | less), where the UTF-8 of code 190's glyph
// (e2 95 9b) ends in CSI and would clear the screen.
TEST(Check, UnderAnotherLocaleValuesPrintAsAscii) {
  e2e::TempFolder folder;
  Lines s = e2e::SysopSettings();
  s[1] = "\xbe" "2J\x9b" "2J";
  s[7] = "\xbe" "2J";  // a fee that is no number: --check names it
  e2e::WriteFileBytes(folder.File("credit.cnf"), e2e::ConfigFile(s, TwoOptions));
  for (const char* mode : {"--show", "--check"}) {
    SCOPED_TRACE(mode);
    e2e::StartOptions options;
    options.args = {mode};
    options.env = {{"LANG", "C"}};
    e2e::PipedResult result = e2e::RunPipedApart(ORDSETUP_PATH, "", folder.Path(), options);
    EXPECT_NE(result.output.find("+2J"), std::string::npos) << e2e::ShowBytes(result.output);
    for (char b : result.output) EXPECT_LT(uint8_t(b), 0x80) << e2e::ShowBytes(result.output);
  }
}

TEST(Check, ShowPrintsEveryValueWithItsLabel) {
  e2e::TempFolder folder;
  Lines s = e2e::SysopSettings();
  s[1] = "Board\twith a tab";  // a control code is printed as its glyph, never as itself
  e2e::WriteFileBytes(folder.File("credit.cnf"), e2e::ConfigFile(s, TwoOptions));
  e2e::PipedResult run = RunIn(ORDSETUP_PATH, {"--show"}, folder.Path());
  EXPECT_TRUE(run.status.Exited(0)) << run.status;
  EXPECT_EQ(run.output,
            "SysOp's Name: John Q. Sysop\n"
            "BBS Name: Board\u25CBwith a tab\n"
            "Path and Name of Welcome Screen: C:\\DOOR\\WELCOME.ANS\n"
            "Path and Name of Menu Screen: C:\\DOOR\\MENU.ANS\n"
            "Where SYSOP'S Invoice Copy Goes: C:\\INVOICE\\\n"
            "Where D/L'able Invoice Goes: C:\\FILES\\INVOICE\\\n"
            "Processing Fee Display Line: Processing Fee:\n"
            "Processing Fee: 25\n"
            "Processing Fee Divisor: 1000\n"
            "State Tax Display Line: NY State Sales Tax:\n"
            "State Tax Amount: 825\n"
            "State Tax Divisor: 10000\n"
            "State Code: NY\n"
            "Let Caller Downlaod Invoice: Y\n"
            "Charge STATE Sales Tax: Y\n"
            "Allow Immediate Upgrade: N\n"
            "Country Money Symbol: $\n"
            "Option 1 Key: A\n"
            "Option 1 Display Screen: C:\\DOOR\\GOLD.ANS\n"
            "Option 1 Security Level: 50\n"
            "Option 1 Days: 30\n"
            "Option 1 Cost: 19.95\n"
            "Option 2 Key: B\n"
            "Option 2 Display Screen: C:\\DOOR\\SILVER.ANS\n"
            "Option 2 Security Level: 30\n"
            "Option 2 Days: 30\n"
            "Option 2 Cost: 9.95\n");
  EXPECT_EQ(run.errors, "");
}

// -C works in another node's folder as if started there: the check reads its file, the
// upgrade rewrites its file, and the folder the program was started in is left alone.
TEST(Check, DashCWorksInAnotherFolder) {
  e2e::TempFolder here;
  const std::string node = here.File("node 2");
  ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
  Lines s = e2e::SysopSettings();
  s[15] = "YES";
  e2e::WriteFileBytes(node + "/credit.cnf", e2e::ConfigFile(s));

  e2e::PipedResult check = RunIn(ORDSETUP_PATH, {"-C", "node 2", "--check"}, here.Path());
  EXPECT_TRUE(check.status.Exited(1)) << check.status << check.errors;
  // The finding names the file as given, so the lines of several nodes can be told apart.
  EXPECT_EQ(check.output, "node 2/credit.cnf:16: flag \"YES\" is not Y or N\n");
  e2e::PipedResult joined = RunIn(ORDSETUP_PATH, {"--check", "--directory=node 2"}, here.Path());
  EXPECT_EQ(joined.output, check.output);

  Lines old = e2e::SysopSettings();
  old.pop_back();
  old.push_back("***");
  e2e::WriteFileBytes(node + "/credit.cnf", e2e::FileOf(old));
  e2e::PipedResult upgrade = RunIn(ORDUPGRADE_PATH, {"-C", "node 2"}, here.Path(), "$\n");
  EXPECT_TRUE(upgrade.status.Exited(0)) << upgrade.status << upgrade.errors;
  EXPECT_EQ(e2e::ReadFileBytes(node + "/credit.cnf"), e2e::ConfigFile(e2e::SysopSettings()));
  EXPECT_EQ(e2e::FilesIn(here.Path()), std::vector<std::string>{"node 2"});

  for (const char* program : {ORDSETUP_PATH, ORDUPGRADE_PATH}) {
    SCOPED_TRACE(program);
    e2e::PipedResult missing = RunIn(program, {"-C", "no such node"}, here.Path());
    EXPECT_TRUE(missing.status.Exited(2)) << missing.status;
    EXPECT_NE(missing.errors.find(": cannot work in 'no such node': "), std::string::npos)
        << missing.errors;
    EXPECT_EQ(missing.output, "");
  }
}

// At a terminal -C starts the edit in the other folder: the main screen shows its values.
TEST(Check, DashCOpensTheOtherFoldersFileForAnEdit) {
  e2e::TempFolder here;
  const std::string node = here.File("node2");
  ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
  const std::string bytes = e2e::ConfigFile(e2e::SysopSettings(), TwoOptions);
  e2e::WriteFileBytes(node + "/credit.cnf", bytes);
  e2e::Terminal t;
  e2e::StartOptions options = e2e::Prefilled();
  options.args = {"-C", "node2", "--edit"};
  options.folder = here.Path();
  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForText(4, 38, "John Q. Sysop")) << t.Dump();
  EXPECT_EQ(t.Text(22, 3, 29), "Menu Options Added So Far : 2");
  t.Send(e2e::keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_EQ(e2e::ReadFileBytes(node + "/credit.cnf"), bytes);
}

}  // namespace
