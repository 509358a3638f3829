// Both programs' command lines, run with no terminal at all (their own session, standard
// input from /dev/null, standard output and error apart): --help and --version answer on
// standard output with status 0, anything else unknown gets one line on standard error and
// status 2, and the folder's credit.cnf is never read or written.
#include "harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::StartOptions;
using e2e::Terminal;

enum class Answer { Help, Version, Misuse };

struct CommandCase {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  Answer answer;
};

void PrintTo(const CommandCase& c, std::ostream* out) { *out << c.name; }

std::string Usage(const std::string& program) {
  return program == "ordsetup" ? "ordsetup [-C DIR] [-q] [--edit|--check|--show|--get|--set] [-h] [-V]"
                               : "ordupgrade [-C DIR] [-h] [-V]";
}

std::string PathOf(const std::string& program) {
  return program == "ordsetup" ? ORDSETUP_PATH : ORDUPGRADE_PATH;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

const CommandCase Cases[] = {
    {"SetupHelp", "ordsetup", {"--help"}, Answer::Help},
    {"SetupVersion", "ordsetup", {"--version"}, Answer::Version},
    {"SetupShortHelp", "ordsetup", {"-h"}, Answer::Help},
    {"SetupShortVersion", "ordsetup", {"-V"}, Answer::Version},
    {"SetupEditAndCheck", "ordsetup", {"--edit", "--check"}, Answer::Misuse},
    {"SetupFolderMissing", "ordsetup", {"-C"}, Answer::Misuse},
    {"SetupBogus", "ordsetup", {"--bogus"}, Answer::Misuse},
    {"SetupX", "ordsetup", {"-x"}, Answer::Misuse},
    {"SetupOperand", "ordsetup", {"credit.cnf"}, Answer::Misuse},
    {"SetupEditThenHelp", "ordsetup", {"--edit", "--help"}, Answer::Help},
    {"UpgradeHelp", "ordupgrade", {"--help"}, Answer::Help},
    {"UpgradeVersion", "ordupgrade", {"--version"}, Answer::Version},
    {"UpgradeShortHelp", "ordupgrade", {"-h"}, Answer::Help},
    {"UpgradeShortVersion", "ordupgrade", {"-V"}, Answer::Version},
    {"UpgradeCheck", "ordupgrade", {"--check"}, Answer::Misuse},
    {"UpgradeBogus", "ordupgrade", {"--bogus"}, Answer::Misuse},
    {"UpgradeX", "ordupgrade", {"-x"}, Answer::Misuse},
    {"UpgradeEdit", "ordupgrade", {"--edit"}, Answer::Misuse},
};

class CommandLine : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLine, AnswersWithoutATerminal) {
  const CommandCase& c = GetParam();
  e2e::TempFolder folder;  // the program's working folder, with an old-layout credit.cnf
  std::string bytes;
  for (int n = 1; n <= 16; ++n) bytes += "setting\r\n";
  bytes += "***\r\n";
  { std::ofstream(folder.File("credit.cnf"), std::ios::binary) << bytes; }

  // The program runs in the session RunPiped gives it, with no controlling terminal, its
  // standard error apart from its standard output.
  StartOptions options;
  options.args = c.args;
  e2e::PipedResult result = e2e::RunPipedApart(PathOf(c.program), "", folder.Path(), options);
  const std::string& errors = result.errors;
  const std::string& out = result.output;

  switch (c.answer) {
    case Answer::Help: {
      EXPECT_TRUE(result.status.Exited(0)) << result.status;
      EXPECT_EQ(out.rfind("Usage: " + Usage(c.program) + "\n", 0), 0u) << out;
      EXPECT_EQ(errors, "");
      for (const std::string& line : LinesOf(out)) EXPECT_LE(line.size(), 80u) << line;
      if (std::string(c.program) == "ordsetup") {
        EXPECT_NE(out.find("--edit"), std::string::npos);
        // An 80x24 terminal is taken as well as 80x25.
        EXPECT_NE(out.find("80x25 or 80x24 terminal"), std::string::npos) << out;
      }
      break;
    }
    case Answer::Version:
      EXPECT_TRUE(result.status.Exited(0)) << result.status;
      EXPECT_EQ(out.rfind(std::string(c.program) + " (ordtools) ", 0), 0u) << out;
      EXPECT_EQ(LinesOf(out).size(), 1u) << out;
      EXPECT_EQ(errors, "");
      break;
    case Answer::Misuse:
      EXPECT_TRUE(result.status.Exited(2)) << result.status;
      EXPECT_EQ(out, "");
      ASSERT_EQ(LinesOf(errors).size(), 1u) << errors;
      EXPECT_EQ(errors.back(), '\n');
      // The line names what was not understood.
      EXPECT_NE(errors.find(c.args.back()), std::string::npos) << errors;
      EXPECT_NE(errors.find("usage: " + Usage(c.program)), std::string::npos) << errors;
      break;
  }
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << e2e::ShowBytes(out);
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), bytes);
  EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"credit.cnf"});
}

INSTANTIATE_TEST_SUITE_P(Programs, CommandLine, ::testing::ValuesIn(Cases),
                         e2e::CaseName);

// At a terminal a misuse still only prints its line: no control sequence, no raw mode, and
// the screen keeps what it showed.
TEST(CommandLineAtATerminal, MisuseLeavesTheTerminalAlone) {
  for (const char* program : {"ordsetup", "ordupgrade"}) {
    SCOPED_TRACE(program);
    Terminal t;
    StartOptions options;
    options.args = {"--bogus"};
    ASSERT_TRUE(t.Start(PathOf(program), 25, 80, options)) << t.Error();
    EXPECT_TRUE(t.WaitExit().Exited(2));
    EXPECT_EQ(t.Raw().find('\x1b'), std::string::npos) << e2e::ShowBytes(t.Raw());
    EXPECT_TRUE(t.ScreenContains(std::string(program) + ": unknown option '--bogus'")) << t.Dump();
    auto modes = t.PtyModes();
    ASSERT_TRUE(modes.has_value());
    EXPECT_TRUE(modes->c_lflag & ICANON);
    EXPECT_TRUE(modes->c_lflag & ECHO);
  }
}

// A name that holds controls (a folder another user made in a world-writable bbs/, an
// argument a script passed on) is printed with them made visible: the terminal's title and
// screen stay as they were.
TEST(CommandLineAtATerminal, NamesNeverActOnTheTerminal) {
  const std::string hostile = "\x1b]0;PWNED\x07\x1b[2J\x9b" "2J\xe2\x95\x9b" "2J";
  const std::string shown = "\\x1b]0;PWNED\\x07\\x1b[2J\\x9b2J\\xe2\\x95\\x9b2J";
  struct Case {
    const char* program;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"ordsetup", {"-C", hostile, "--check"}, "ordsetup: cannot work in '" + shown + "'"},
      {"ordupgrade", {"-C", hostile}, "ordupgrade: cannot work in '" + shown + "'"},
      {"ordsetup", {hostile}, "ordsetup: unexpected argument '" + shown + "'"},
      {"ordupgrade", {"--" + hostile}, "ordupgrade: unknown option '--" + shown + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Terminal t;
    StartOptions options;
    options.args = c.args;
    ASSERT_TRUE(t.Start(PathOf(c.program), 25, 80, options)) << t.Error();
    EXPECT_TRUE(t.WaitExit().Exited(2));
    std::string raw = t.Raw();
    EXPECT_EQ(raw.find('\x1b'), std::string::npos) << e2e::ShowBytes(raw);
    EXPECT_EQ(raw.find('\a'), std::string::npos) << e2e::ShowBytes(raw);
    for (char b : raw) EXPECT_FALSE(uint8_t(b) >= 0x80 && uint8_t(b) < 0xa0) << e2e::ShowBytes(raw);
    EXPECT_NE(raw.find(c.line), std::string::npos) << e2e::ShowBytes(raw);
  }
}

}  // namespace
