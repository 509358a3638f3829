// ordsetup from a script: --get and --set, --add-option and --remove-option, a file named on
// the command line, and the findings of broken files, each told by its cause and its line,
// with the file named as the sysop gave it. Run as a script runs them: no terminal,
// standard output and error apart.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

const std::vector<e2e::OptionAnswers> ThreeOptions = {
    {"A", "C:\\DOOR\\GOLD.ANS", "50", "30", "19.95"},
    {"B", "C:\\DOOR\\SILVER.ANS", "30", "30", "9.95"},
    {"C", "C:\\DOOR\\BRONZE.ANS", "20", "7", "4.95"},
};

// The sysop's file: seventeen settings and three options, 33 lines.
Lines Good() { return e2e::ConfigLines(e2e::SysopSettings(), ThreeOptions); }
std::string GoodFile() { return e2e::FileOf(Good()); }

Lines Without(Lines lines, std::initializer_list<int> numbers) {
  for (auto n = std::rbegin(numbers); n != std::rend(numbers); ++n) lines.erase(lines.begin() + (*n - 1));
  return lines;
}

// The old layout of the same file: no money-symbol line.
Lines Old() { return Without(Good(), {17}); }

// Runs a shell command line in the folder, standard error apart from output; the build's
// two programs are found by their names, as an installed copy would be.
e2e::PipedResult Shell(const std::string& folder, const std::string& command,
                       const std::string& input = "", const std::vector<std::string>& wrap = {}) {
  std::string bin = ORDSETUP_PATH;
  bin.erase(bin.rfind('/'));
  // In a cross build the programs run under the emulator: their names lead to scripts that
  // start them through it.
  e2e::TempFolder emulated;
  if (e2e::ProgramCommand(ORDSETUP_PATH).size() > 1) {
    for (const std::string program : {ORDSETUP_PATH, ORDUPGRADE_PATH}) {
      std::string name = emulated.File(program.substr(program.rfind('/') + 1));
      e2e::WriteFileBytes(name, "#!/bin/sh\nexec " + e2e::ProgramShellCommand(program) + " \"$@\"\n");
      chmod(name.c_str(), 0755);
    }
    chmod(emulated.Path().c_str(), 0755);  // for the rows run as another user
    bin = emulated.Path();
  }
  e2e::StartOptions options;
  std::string script = "PATH=\"$BIN:$PATH\"; " + command;
  options.args = {"-c", script};
  if (!wrap.empty()) {
    options.args = {"-c", "exec \"$@\"", "sh"};
    options.args.insert(options.args.end(), wrap.begin(), wrap.end());
    options.args.insert(options.args.end(), {"/bin/sh", "-c", script});
  }
  options.env.push_back({"BIN", bin});
  return e2e::RunPipedApart("/bin/sh", input, folder, options, std::chrono::seconds(20));
}

// The lines of credit.cnf that differ between two files, 1-based.
std::vector<int> ChangedLines(const std::string& before, const std::string& after) {
  auto split = [](const std::string& bytes) {
    Lines lines;
    for (size_t start = 0; start < bytes.size();) {
      size_t end = bytes.find("\r\n", start);
      lines.push_back(bytes.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  };
  Lines a = split(before), b = split(after);
  std::vector<int> changed;
  for (size_t n = 0; n < std::max(a.size(), b.size()); ++n)
    if (n >= a.size() || n >= b.size() || a[n] != b[n]) changed.push_back(int(n) + 1);
  return changed;
}

// ---- The broken files --------------------------------------------------------------------

enum class Scene { File, Missing, Folder, Fifo, Unreadable };

struct BrokenCase {
  const char* name;
  Scene scene;
  std::string bytes;
  int status;           // of ordsetup -C node2 --check
  std::string finding;  // the first line it prints: standard output for 0 and 1, error for 255
  std::string upgrade;  // for a file ordupgrade must refuse: its message; "" when not tried
};

void PrintTo(const BrokenCase& c, std::ostream* out) { *out << c.name; }

std::string LfOnly(const Lines& lines, size_t lfLines) {
  std::string bytes;
  for (size_t n = 0; n < lines.size(); ++n) bytes += lines[n] + (n < lfLines ? "\n" : "\r\n");
  return bytes;
}

std::string WithSetting(int line, const std::string& value) {
  Lines lines = Good();
  lines[size_t(line - 1)] = value;
  return e2e::FileOf(lines);
}

const std::string Node = "node2/credit.cnf";

const BrokenCase BrokenCases[] = {
    {"Good", Scene::File, GoodFile(), 0, Node + ": OK (17 settings, 3 options)", ""},
    // A new-layout file with a line gone: its marker sits where an old file has it.
    {"NewLayoutLine5Missing", Scene::File, e2e::FileOf(Without(Good(), {5})), 255,
     Node + ":5: a new-layout file with a line missing at line 5 or 6: from there on each line "
            "holds the value of the line after it; ordupgrade would damage it",
     "New layout, line 5 or 6 missing"},
    {"NewLayoutLine7Missing", Scene::File, e2e::FileOf(Without(Good(), {7})), 255,
     Node + ":7: a new-layout file with a line missing at line 7: from there on each line holds "
            "the value of the line after it; ordupgrade would damage it",
     "New layout, line 7 missing"},
    {"NewLayoutTwoLinesMissing", Scene::File, e2e::FileOf(Without(Good(), {7, 8})), 255,
     Node + ":7: a new-layout file with two lines missing at line 7: from there on each line "
            "holds the value of the line two after it; ordupgrade would damage it",
     "New layout, 2 lines missing at 7"},
    {"NewLayoutLineTooMany", Scene::File,
     [] {
       Lines l = Good();
       l.insert(l.begin() + 9, "1000");
       return e2e::FileOf(l);
     }(),
     255,
     // The divisor's line twice: either may be the one too many.
     Node + ":9: a new-layout file with a line too many at line 9 or 10: from there on each line "
            "holds the value of the line before it; ordupgrade would damage it",
     "New layout, extra line at 9 or 10"},
    {"OldLayoutLineMissing", Scene::File, e2e::FileOf(Without(Old(), {11})), 255,
     Node + ":11: an old-layout file with a line missing at line 11: from there on each line "
            "holds the value of the line after it; mend it before ordupgrade",
     "Old layout, line 11 missing"},
    {"OldLayout", Scene::File, e2e::FileOf(Old()), 255,
     "ordsetup: " + Node + ": Old layout: run ordupgrade first", ""},
    {"MarkerOnANeitherLine", Scene::File, e2e::FileOf([] {
       Lines l(30, "x");
       l.push_back("***");
       return l;
     }()),
     255, "ordsetup: " + Node + ": Not a new-layout file (marker line 31)", ""},
    {"NoMarkerIn68Lines", Scene::File, e2e::FileOf(Lines(80, "x")), 255,
     "ordsetup: " + Node + ": Not a new-layout file (no end marker)", ""},
    // Values the editor never writes.
    {"EmptyLine5", Scene::File, WithSetting(5, ""), 1,
     Node + ":5: folder is empty; the editor requires it", ""},
    {"EmptyLine6", Scene::File, WithSetting(6, ""), 1,
     Node + ":6: folder is empty; the editor requires it", ""},
    {"Name60", Scene::File, WithSetting(1, std::string(60, 'n')), 1,
     Node + ":1: SysOp's Name is 60 characters, longer than the editor's field of 40", ""},
    {"Name100000", Scene::File, WithSetting(1, std::string(100000, 'n')), 1,
     Node + ":1: SysOp's Name is 100000 characters, longer than the editor's field of 40", ""},
    {"NulBytes", Scene::File, WithSetting(2, std::string("The\0Board", 9)), 1,
     Node + ":2: BBS Name holds NUL bytes, which every reader drops", ""},
    {"Utf8Text", Scene::File, WithSetting(1, "Jos\xC3\xA9 M\xC3\xBCller"), 1,
     Node + ":1: SysOp's Name is UTF-8 text: the door shows \"Jos\u251C\u2310 M\u251C\u255Dller\" "
            "(code page 437)",
     ""},
    {"ByteOrderMark", Scene::File, "\xEF\xBB\xBF" + GoodFile(), 1,
     Node + ":1: the file starts with a UTF-8 byte-order mark: the door shows "
            "\"\u2229\u2557\u2510John Q. Sysop\"",
     ""},
    {"LinesAfterTheMarker", Scene::File, GoodFile() + "left over\r\nfrom before\r\n", 1,
     Node + ":34: 2 lines follow the end marker; no reader reads them", ""},
    // Files no reader can read up to an end marker, each with its own words.
    {"UnixLineEnds", Scene::File, LfOnly(Good(), 33), 255,
     Node + ":1: Unix line ends (LF without CR): every reader takes the file for one line; "
            "unix2dos mends it",
     "Unix line ends (LF without CR)"},
    {"MixedLineEnds", Scene::File, LfOnly(Good(), 10), 255,
     Node + ":1: lines 1-10 end in LF alone, the others in CR LF: every reader joins such a line "
            "to the next; unix2dos mends it",
     "LF alone ends line 1-10"},
    {"EmptyFile", Scene::File, "", 255, "ordsetup: " + Node + ": the file is empty", "File is empty"},
    {"CtrlZBeforeTheMarker", Scene::File,
     [] {
       std::string b = GoodFile();
       return b.insert(b.find("825\r\n"), "\x1A");
     }(),
     255, Node + ":11: a Ctrl-Z on line 11 ends the data before the end marker",
     "Ctrl-Z on line 11 ends the data"},
    {"BinaryFile", Scene::File, std::string("\x7F" "ELF\x02\x01\x01\x03\x04\x05\x06\x07\x0E\x0F\x10\x11", 16) + std::string(200, '\0'),
     255, Node + ":1: not a text file: control bytes from line 1 on, and no end marker", "Not a text file"},
    {"MarkerWithABlank", Scene::File,
     [] {
       Lines l = Good();
       l.back() = "*** ";
       return e2e::FileOf(l);
     }(),
     255, Node + ":33: line 33 is not the end marker: it has a blank beside \"***\"",
     "Line 33: a blank beside ***"},
    {"CutShort", Scene::File, e2e::FileOf([] {
       Lines l = Good();
       l.resize(20);
       return l;
     }()), 255,
     Node + ":20: the file ends after line 20 with no end marker \"***\": it was cut short",
     "Input past end of file"},
    {"ThreeMegabyteFirstLine", Scene::File, WithSetting(1, std::string(size_t(3) << 20, 'n')), 255,
     Node + ":1: line 1 is too long: more than 1 MiB without a line end", "Line 1 is too long"},
    // What is not a file to read, told in words.
    {"Missing", Scene::Missing, "", 255, "ordsetup: " + Node + ": File not found", ""},
    {"AFolder", Scene::Folder, "", 255, "ordsetup: " + Node + ": is a folder, not a file", ""},
    {"AFifo", Scene::Fifo, "", 255,
     "ordsetup: " + Node + ": is not a regular file (a device, a pipe or a socket)", ""},
    {"NoReadRight", Scene::Unreadable, GoodFile(), 255, "ordsetup: " + Node + ": no right to read it", ""},
};

class BrokenFile : public ::testing::TestWithParam<BrokenCase> {};

// The finding and the status of --check, and for a file the upgrade would damage, its
// refusal: status 255, the file as it was.
TEST_P(BrokenFile, IsToldByItsCause) {
  const BrokenCase& c = GetParam();
  e2e::TempFolder here;
  const std::string node = here.File("node2");
  ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
  const std::string file = node + "/credit.cnf";
  std::vector<std::string> wrap;
  switch (c.scene) {
    case Scene::File: e2e::WriteFileBytes(file, c.bytes); break;
    case Scene::Missing: break;
    case Scene::Folder: ASSERT_EQ(mkdir(file.c_str(), 0755), 0); break;
    case Scene::Fifo: ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); break;
    case Scene::Unreadable:
      e2e::WriteFileBytes(file, c.bytes);
      ASSERT_EQ(chmod(file.c_str(), 0200), 0);
      // Root reads every file: the check runs as nobody, who may enter the folders.
      if (geteuid() == 0) {
        ASSERT_EQ(chmod(here.Path().c_str(), 0755), 0);
        ASSERT_EQ(chown(file.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(file.c_str(), 0600), 0);
        wrap = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
      }
      break;
  }
  e2e::PipedResult check = Shell(here.Path(), "ordsetup -C node2 --check", "", wrap);
  EXPECT_TRUE(check.status.Exited(c.status)) << check.status << "\n" << check.output << check.errors;
  const std::string& said = c.status == 255 ? check.errors : check.output;
  EXPECT_EQ(said.substr(0, said.find('\n')), c.finding) << said;
  EXPECT_EQ(c.status == 255 ? check.output : check.errors, "");
  if (c.scene == Scene::File && c.bytes.size() < (size_t(1) << 20)) {
    EXPECT_EQ(e2e::ReadFileBytes(file), c.bytes);
  }
  if (!c.upgrade.empty()) {
    e2e::PipedResult upgrade = Shell(here.Path(), "printf '$\\n' | ordupgrade -C node2");
    EXPECT_TRUE(upgrade.status.Exited(255)) << upgrade.status;
    EXPECT_EQ(upgrade.errors.rfind(Node + ": " + c.upgrade + " in module ordupgrade at address ", 0), 0u)
        << upgrade.errors;
    EXPECT_EQ(upgrade.output, "");
    if (c.bytes.size() < (size_t(1) << 20)) {
      EXPECT_EQ(e2e::ReadFileBytes(file), c.bytes);
    }
    EXPECT_EQ(e2e::FilesIn(node), std::vector<std::string>{"credit.cnf"});
  }
}

INSTANTIATE_TEST_SUITE_P(Script, BrokenFile, ::testing::ValuesIn(BrokenCases),
                         e2e::CaseName);

// An old file whose values are merely odd is no evidence of anything: it upgrades exactly as
// it always did.
TEST(Script, AnOldFileOfOddValuesUpgradesAsBefore) {
  e2e::TempFolder here;
  Lines odd(16, "x");
  odd[4] = "";
  odd.insert(odd.end(), {"k", "s", "l", "d", "c", "***"});
  e2e::WriteFileBytes(here.File("credit.cnf"), e2e::FileOf(odd));
  e2e::PipedResult upgrade = Shell(here.Path(), "printf '$\\n' | ordupgrade");
  EXPECT_TRUE(upgrade.status.Exited(0)) << upgrade.status << upgrade.errors;
  EXPECT_EQ(e2e::ReadFileBytes(here.File("credit.cnf")), e2e::FileOf(e2e::UpgradedLines(odd, "$")));
}

// At the terminal too, a file named with -C is named in the report.
TEST(Script, AnEditRefusedAtTheTerminalNamesTheNodesFile) {
  e2e::TempFolder here;
  ASSERT_EQ(mkdir(here.File("node2").c_str(), 0755), 0);
  e2e::WriteFileBytes(here.File("node2/credit.cnf"), e2e::FileOf(Old()));
  e2e::Terminal t;
  e2e::StartOptions options = e2e::Prefilled();
  options.args = {"-C", "node2", "--edit"};
  options.folder = here.Path();
  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, options)) << t.Error();
  EXPECT_TRUE(t.WaitExit().Exited(255));
  // The report is longer than a row: it goes on on the next.
  std::string shown = t.RowText(2) + t.RowText(3);
  EXPECT_EQ(shown.find("node2/credit.cnf: Old layout: run ordupgrade first in module ordsetup at address "), 0u)
      << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(here.File("node2/credit.cnf")), e2e::FileOf(Old()));
}

// A folder's name holding controls is shown with them made visible, in findings, refusals
// and the failure report alike.
TEST(Script, AFoldersControlsAreShownVisibly) {
  e2e::TempFolder here;
  const std::string name = "node\x1b[2J";
  ASSERT_EQ(mkdir(here.File(name).c_str(), 0755), 0);
  e2e::WriteFileBytes(here.File(name + "/credit.cnf"), WithSetting(15, "YES"));
  const std::string shown = "node\\x1b[2J/credit.cnf";
  e2e::PipedResult check = Shell(here.Path(), "ordsetup -C \"$(printf 'node\\033[2J')\" --check");
  EXPECT_EQ(check.output, shown + ":15: flag \"YES\" is not Y or N\n");
  e2e::PipedResult set = Shell(here.Path(), "ordsetup -C \"$(printf 'node\\033[2J')\" --set state-tax=YES");
  EXPECT_EQ(set.errors, shown + ": state-tax: longer than the field's 1 characters (3)\n");
  e2e::WriteFileBytes(here.File(name + "/credit.cnf"), "");
  e2e::PipedResult upgrade = Shell(here.Path(), "printf '$\\n' | ordupgrade -C \"$(printf 'node\\033[2J')\"");
  EXPECT_EQ(upgrade.errors.rfind(shown + ": File is empty in module ordupgrade", 0), 0u) << upgrade.errors;
}

// ---- --get, --set and the options --------------------------------------------------------

TEST(Script, GetPrintsOneValueAsShowDoes) {
  e2e::TempFolder folder;
  Lines lines = Good();
  lines[1] = "Board\twith a tab";
  lines[16] = "\x9C";  // the pound sign of code page 437
  e2e::WriteFileBytes(folder.File("credit.cnf"), e2e::FileOf(lines));
  const std::pair<const char*, const char*> cases[] = {
      {"sysop-name", "John Q. Sysop\n"},   {"board-name", "Board\u25CBwith a tab\n"},
      {"fee", "25\n"},                      {"fee-divisor", "1000\n"},
      {"money-symbol", "\u00A3\n"},         {"option.2.cost", "9.95\n"},
      {"option.3.screen", "C:\\DOOR\\BRONZE.ANS\n"},
  };
  for (const auto& [name, value] : cases) {
    SCOPED_TRACE(name);
    e2e::PipedResult get = Shell(folder.Path(), std::string("ordsetup --get ") + name);
    EXPECT_TRUE(get.status.Exited(0)) << get.status << get.errors;
    EXPECT_EQ(get.output, value);
    EXPECT_EQ(get.errors, "");
  }
  // A copy named on the command line; a name that is none; an option the file lacks.
  e2e::WriteFileBytes(folder.File("credit.cnf.bak"), GoodFile());
  EXPECT_EQ(Shell(folder.Path(), "ordsetup --get board-name credit.cnf.bak").output, "The Midnight Board\n");
  e2e::PipedResult bogus = Shell(folder.Path(), "ordsetup --get bogus");
  EXPECT_TRUE(bogus.status.Exited(1)) << bogus.status;
  EXPECT_EQ(bogus.errors, "credit.cnf: bogus: no such name; ordsetup --help lists them\n");
  e2e::PipedResult absent = Shell(folder.Path(), "ordsetup --get option.4.key");
  EXPECT_TRUE(absent.status.Exited(1)) << absent.status;
  EXPECT_EQ(absent.errors, "credit.cnf: option.4.key: no option 4 (the file has 3)\n");
}

// Each value through its field's rules: the divisor by the digits' length, the added "\"
// and ":", the code page 437 conversion; the save's closing line on standard error.
TEST(Script, SetStoresAsTheFieldsDo) {
  e2e::TempFolder folder;
  e2e::WriteFileBytes(folder.File("credit.cnf"), GoodFile());
  e2e::PipedResult set = Shell(folder.Path(),
                      "ordsetup --set fee=3 sysop-invoice-dir='D:\\INV' tax-line='Tax' "
                      "money-symbol=\u00A3 option.2.key=S");
  EXPECT_TRUE(set.status.Exited(0)) << set.status << set.errors;
  EXPECT_EQ(set.output, "");
  EXPECT_EQ(set.errors, "credit.cnf written: 33 lines, the previous one kept as credit.cnf.bak\n");
  Lines wanted = Good();
  wanted[7] = "3";
  wanted[8] = "100";
  wanted[4] = "D:\\INV\\";
  wanted[9] = "Tax:";
  wanted[16] = "\x9C";
  wanted[22] = "S";
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), e2e::FileOf(wanted));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf.bak")), GoodFile());
}

// One refused value and nothing is written: every refusal in the panel's words, status 1.
TEST(Script, ARefusedValueWritesNothing) {
  e2e::TempFolder folder;
  e2e::WriteFileBytes(folder.File("credit.cnf"), GoodFile());
  struct RefusedCase {
    std::string args;
    std::string errors;
  };
  const RefusedCase cases[] = {
      {"fee=3 sysop-invoice-dir=", "credit.cnf: sysop-invoice-dir: This MUST be Answered\n"},
      {"state-code=ABCD", "credit.cnf: state-code: longer than the field's 3 characters (4)\n"},
      {"state-tax=YES", "credit.cnf: state-tax: longer than the field's 1 characters (3)\n"},
      {"money-symbol=\u20AC", "credit.cnf: money-symbol: \"\u20AC\" is not in code page 437\n"},
      {"board-name='***'", "credit.cnf: board-name: a value of *** would end the file for every reader\n"},
      {"fee-divisor=100", "credit.cnf: fee-divisor: set with fee: the divisor follows the length of its digits\n"},
      {"option.4.cost=1", "credit.cnf: option.4.cost: no option 4 (the file has 3)\n"},
      {"bogus=1 fee=2", "credit.cnf: bogus: no such name; ordsetup --help lists them\n"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.args);
    e2e::PipedResult set = Shell(folder.Path(), "ordsetup --set " + c.args);
    EXPECT_TRUE(set.status.Exited(1)) << set.status;
    EXPECT_EQ(set.errors, c.errors);
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), GoodFile());
    EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"credit.cnf"});
  }
  e2e::PipedResult add = Shell(folder.Path(), "ordsetup --add-option D,x,1");
  EXPECT_TRUE(add.status.Exited(1)) << add.status;
  EXPECT_EQ(add.errors, "credit.cnf: add-option: needs KEY,SCREEN,LEVEL,DAYS,COST\n");
  e2e::PipedResult remove = Shell(folder.Path(), "ordsetup --remove-option 4");
  EXPECT_EQ(remove.errors, "credit.cnf: remove-option: no option 4 (the file has 3)\n");
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), GoodFile());
}

TEST(Script, OptionsAreAddedAndRemoved) {
  e2e::TempFolder folder;
  e2e::WriteFileBytes(folder.File("credit.cnf"), GoodFile());
  // The screen's path may hold commas of its own: the key is before the first, the level,
  // days and cost after the last three.
  e2e::PipedResult add = Shell(folder.Path(), "ordsetup -q --add-option 'D,C:\\DOOR\\A,B.ANS,80,365,99.95' --remove-option 1");
  EXPECT_TRUE(add.status.Exited(0)) << add.status << add.errors;
  EXPECT_EQ(add.errors, "");
  std::vector<e2e::OptionAnswers> wanted = {ThreeOptions[1], ThreeOptions[2],
                                            {"D", "C:\\DOOR\\A,B.ANS", "80", "365", "99.95"}};
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")),
            e2e::ConfigFile(e2e::SysopSettings(), wanted));
  // The same value again changes nothing and writes nothing.
  e2e::PipedResult same = Shell(folder.Path(), "ordsetup --set option.3.key=D");
  EXPECT_TRUE(same.status.Exited(0)) << same.status;
  EXPECT_EQ(same.errors, "credit.cnf: nothing changed\n");
}

// Another save holds the lock: said in words, status 255, nothing written.
TEST(Script, ALockHeldIsSaidInWords) {
  e2e::TempFolder folder;
  e2e::WriteFileBytes(folder.File("credit.cnf"), GoodFile());
  int fd = e2e::HoldSaveLock(folder.File("credit.cnf.lock"), 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  e2e::PipedResult set = Shell(folder.Path(), "ordsetup --set fee=3");
  close(fd);
  EXPECT_TRUE(set.status.Exited(255)) << set.status;
  EXPECT_EQ(set.errors,
            "ordsetup: credit.cnf: another save holds the lock (credit.cnf.lock); try again when it ends\n");
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), GoodFile());
}

using e2e::HaveStrace;

using e2e::WaitUntil;

// A --set held up between its read and its save while an edit saves the file: the set
// reads the file again under the lock and makes its change on what the edit wrote, so the
// edit's work is kept; a change that no longer fits is refused and nothing is written.
TEST(Script, SetKeepsASaveMadeMeanwhile) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  struct Race {
    const char* set;
    int status;
    std::string errors;
  };
  const Race races[] = {
      {"option.3.cost=5.95", 0, "credit.cnf written: 33 lines, the previous one kept as credit.cnf.bak\n"},
      {"option.3.cost=5.95", 1,
       "credit.cnf: option.3.cost: no option 3 (the file has 2) (after a change another program "
       "made meanwhile); nothing written\n"},
  };
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    e2e::TempFolder folder;
    e2e::WriteFileBytes(folder.File("credit.cnf"), GoodFile());
    const std::string trace = folder.File("trace");
    // What the edit saves meanwhile: a new sysop's name, and in the second round option 3
    // removed as well.
    Lines edited = Good();
    edited[0] = "Jane Doe";
    if (round == 1) edited.erase(edited.begin() + 27, edited.begin() + 32);
    e2e::PipedResult set;
    std::thread runner([&] {
      set = Shell(folder.Path(),
                  "export ASAN_OPTIONS=detect_leaks=0; exec /usr/bin/strace -qq -f -P credit.cnf "
                  "-e trace=openat,open,close -o '" + trace +
                      "' -e 'inject=close:delay_enter=400000:when=1' ordsetup --set " +
                      races[round].set);
    });
    ASSERT_TRUE(WaitUntil([&] { return e2e::ReadFileBytes(trace).value_or("").find("credit.cnf") != std::string::npos; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    e2e::WriteFileBytes(folder.File("saved.tmp"), e2e::FileOf(edited));
    ASSERT_EQ(rename(folder.File("saved.tmp").c_str(), folder.File("credit.cnf").c_str()), 0);
    runner.join();
    EXPECT_TRUE(set.status.Exited(races[round].status)) << set.status << set.errors;
    // strace says a word of its own about the path first: the program's line is the last.
    std::string last = set.errors.substr(set.errors.rfind('\n', set.errors.size() - 2) + 1);
    EXPECT_EQ(last, races[round].errors);
    Lines wanted = edited;
    if (round == 0) wanted[31] = "5.95";
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), e2e::FileOf(wanted));
  }
}

// The same with a real edit: the sysop has a new money symbol on the screen and answers "Y"
// while a script's --set, begun after the edit read the file, waits between its own read and
// its save. Both changes are in the file.
TEST(Script, SetKeepsAConcurrentEditsWork) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  e2e::TempFolder folder;
  e2e::WriteFileBytes(folder.File("credit.cnf"), GoodFile());
  e2e::Terminal t;
  e2e::StartOptions options = e2e::Prefilled();
  options.args = {"--edit"};
  options.folder = folder.Path();
  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForText(4, 38, "John Q. Sysop")) << t.Dump();
  ASSERT_TRUE(e2e::SelectItem(t, 0, 15));
  t.Send(e2e::keys::Enter);
  ASSERT_TRUE(t.WaitFor([&] { return t.CursorVisible() && t.CursorRow() == 18; })) << t.Dump();
  t.Send(std::string(e2e::keys::Backspace) + "EUR" + e2e::keys::Enter);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 15) && !t.CursorVisible(); })) << t.Dump();
  t.Send(e2e::keys::Esc);
  ASSERT_TRUE(t.WaitForText(24, 1, "Save changes to credit.cnf (Y/N)? ")) << t.Dump();

  const std::string trace = folder.File("trace");
  e2e::PipedResult set;
  std::thread runner([&] {
    set = Shell(folder.Path(),
                "export ASAN_OPTIONS=detect_leaks=0; exec /usr/bin/strace -qq -f -P credit.cnf "
                  "-e trace=openat,open,close -o '" + trace +
                    "' -e 'inject=close:delay_enter=2000000:when=1' ordsetup --set option.1.cost=24.95");
  });
  ASSERT_TRUE(WaitUntil([&] { return e2e::ReadFileBytes(trace).value_or("").find("credit.cnf") != std::string::npos; }));
  t.Send("Y");
  EXPECT_TRUE(t.WaitExit().Exited(0)) << t.Dump();
  runner.join();
  EXPECT_TRUE(set.status.Exited(0)) << set.status << set.errors;
  Lines wanted = Good();
  wanted[16] = "EUR";
  wanted[21] = "24.95";
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), e2e::FileOf(wanted));
}

// ---- The examples of the README and the manual pages, run as written ---------------------

std::string SourceText(const std::string& path) {
  std::string text = e2e::ReadFileBytes(std::string(ORD_SOURCE_DIR) + "/" + path).value_or("");
  if (path.starts_with("man/")) {
    // The manual's text as man shows it: its escapes for -, ', \ and ".
    const std::pair<std::string, std::string> escapes[] = {
        {"\\-", "-"}, {"\\(aq", "'"}, {"\\(rs", "\\"}, {"\\(dq", "\""}, {"\\e", "\\"}};
    for (const auto& [from, to] : escapes)
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
  }
  return text;
}

// Four node folders, each with the sysop's file, in a board's folder.
void MakeNodes(const e2e::TempFolder& board, const std::string& bytes) {
  for (int n = 1; n <= 4; ++n) {
    std::string node = board.File("node" + std::to_string(n));
    ASSERT_EQ(mkdir(node.c_str(), 0755), 0);
    e2e::WriteFileBytes(node + "/credit.cnf", bytes);
  }
}

const std::string SetLoop =
    "for node in node*; do ordsetup -C \"$node\" --set option.1.cost=24.95; done";
const std::string CheckLoop =
    "for node in node*; do ordsetup -C \"$node\" --check -q || echo \"check $node/credit.cnf\" >&2; done";
const std::string UpgradeLoop =
    "for node in node*; do printf '$\\n' | ordupgrade -C \"$node\" && ordsetup -C \"$node\" --check; done";

TEST(Examples, AreInTheReadmeAndTheManualPages) {
  std::string readme = SourceText("README.md"), setup = SourceText("man/ordsetup.1"),
              upgrade = SourceText("man/ordupgrade.1"), format = SourceText("man/credit.cnf.5");
  for (const std::string& example :
       {SetLoop, CheckLoop, std::string("ordsetup --get fee"), std::string("ordsetup --set fee=3"),
        std::string("ordsetup --check credit.cnf.bak"),
        std::string("ordsetup --add-option 'D,C:\\DOOR\\DIAMOND.ANS,80,365,99.95'"),
        std::string("ordsetup --remove-option 2")}) {
    EXPECT_NE(readme.find(example), std::string::npos) << "README lacks: " << example;
    EXPECT_NE(setup.find(example), std::string::npos) << "ordsetup(1) lacks: " << example;
  }
  EXPECT_NE(readme.find(UpgradeLoop), std::string::npos);
  EXPECT_NE(upgrade.find(UpgradeLoop), std::string::npos);
  EXPECT_NE(format.find(SetLoop), std::string::npos);
  // The one table of names, as --help prints it, in the manual: each name, its line and its
  // label.
  auto words = [](const std::string& text) {
    std::string joined;
    for (char c : text) {
      bool blank = c == ' ' || c == '\n' || c == '\t';
      if (!blank) joined += c;
      else if (!joined.empty() && joined.back() != ' ') joined += ' ';
    }
    return joined;
  };
  e2e::TempFolder folder;
  std::string help = Shell(folder.Path(), "ordsetup --help").output;
  size_t names = help.find("Names for --get and --set");
  ASSERT_NE(names, std::string::npos) << help;
  std::string manual = words(setup);
  int listed = 0;
  for (size_t start = help.find('\n', names) + 1; start < help.size();) {
    size_t end = help.find('\n', start);
    std::string line = help.substr(start, end - start);
    start = end == std::string::npos ? help.size() : end + 1;
    if (line.find("option.N") != std::string::npos) break;
    ++listed;
    EXPECT_NE(manual.find(words(line)), std::string::npos) << "ordsetup(1) lacks: " << line;
  }
  EXPECT_EQ(listed, 17);
  EXPECT_NE(setup.find("option.N.cost"), std::string::npos);
}

#ifndef ORD_PROGRAM_EMULATOR
// A new price across four nodes in one loop: exactly one line changes in each.
TEST(Examples, SetAcrossFourNodes) {
  e2e::TempFolder board;
  MakeNodes(board, GoodFile());
  e2e::PipedResult run = Shell(board.Path(), SetLoop);
  EXPECT_TRUE(run.status.Exited(0)) << run.status << run.errors;
  for (int n = 1; n <= 4; ++n) {
    std::string file = board.File("node" + std::to_string(n) + "/credit.cnf");
    std::string after = e2e::ReadFileBytes(file).value_or("");
    EXPECT_EQ(ChangedLines(GoodFile(), after), std::vector<int>{22}) << file;
    EXPECT_NE(run.errors.find("node" + std::to_string(n) + "/credit.cnf written: 33 lines"), std::string::npos)
        << run.errors;
  }
  // A bad value: refused in every node, nothing written anywhere.
  e2e::PipedResult bad = Shell(board.Path(), "for node in node*; do ordsetup -C \"$node\" --set state-tax=YES; done");
  EXPECT_EQ(bad.errors.find("node1/credit.cnf: state-tax: longer than"), 0u) << bad.errors;
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(ChangedLines(GoodFile(), e2e::ReadFileBytes(board.File("node" + std::to_string(n) + "/credit.cnf")).value_or("")),
              std::vector<int>{22});
}

TEST(Examples, GetSetCheckAndOptionsRunAsWritten) {
  e2e::TempFolder folder;
  e2e::WriteFileBytes(folder.File("credit.cnf"), GoodFile());
  EXPECT_EQ(Shell(folder.Path(), "ordsetup --get fee").output, "25\n");
  EXPECT_TRUE(Shell(folder.Path(), "ordsetup --set fee=3").status.Exited(0));
  EXPECT_EQ(Shell(folder.Path(), "ordsetup --get fee-divisor").output, "100\n");
  e2e::PipedResult bak = Shell(folder.Path(), "ordsetup --check credit.cnf.bak");
  EXPECT_EQ(bak.output, "credit.cnf.bak: OK (17 settings, 3 options)\n");
  EXPECT_TRUE(Shell(folder.Path(), "ordsetup --add-option 'D,C:\\DOOR\\DIAMOND.ANS,80,365,99.95'").status.Exited(0));
  EXPECT_TRUE(Shell(folder.Path(), "ordsetup --remove-option 2").status.Exited(0));
  EXPECT_EQ(Shell(folder.Path(), "ordsetup --get option.3.screen").output, "C:\\DOOR\\DIAMOND.ANS\n");
  EXPECT_EQ(Shell(folder.Path(), "ordsetup --get option.2.key").output, "C\n");
}

// The check loop is silent over good nodes and names the one with findings.
TEST(Examples, CheckLoopNamesTheNodeToLookAt) {
  e2e::TempFolder board;
  MakeNodes(board, GoodFile());
  e2e::WriteFileBytes(board.File("node3/credit.cnf"), WithSetting(15, "YES"));
  e2e::PipedResult run = Shell(board.Path(), CheckLoop);
  EXPECT_TRUE(run.status.Exited(0)) << run.status;
  EXPECT_EQ(run.output, "node3/credit.cnf:15: flag \"YES\" is not Y or N\n");
  EXPECT_EQ(run.errors, "check node3/credit.cnf\n");
}

// The upgrade loop upgrades and checks every node, and a second pass is right too: each
// node says that nothing was changed, and its check still runs.
TEST(Examples, UpgradeLoopRunsTwice) {
  e2e::TempFolder board;
  MakeNodes(board, e2e::FileOf(Old()));
  e2e::PipedResult first = Shell(board.Path(), UpgradeLoop);
  EXPECT_TRUE(first.status.Exited(0)) << first.status << first.errors;
  std::string ok;
  for (int n = 1; n <= 4; ++n) ok += "node" + std::to_string(n) + "/credit.cnf: OK (17 settings, 3 options)\n";
  EXPECT_EQ(first.output, ok);
  for (int n = 1; n <= 4; ++n)
    EXPECT_EQ(e2e::ReadFileBytes(board.File("node" + std::to_string(n) + "/credit.cnf")), GoodFile());
  e2e::PipedResult second = Shell(board.Path(), UpgradeLoop);
  EXPECT_TRUE(second.status.Exited(0)) << second.status << second.errors;
  std::string again;
  for (int n = 1; n <= 4; ++n)
    again += "node" + std::to_string(n) + "/credit.cnf: already in the new layout, nothing changed\n" +
             "node" + std::to_string(n) + "/credit.cnf: OK (17 settings, 3 options)\n";
  EXPECT_EQ(second.output, again);
}
#endif

}  // namespace
