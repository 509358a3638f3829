// The command line both programs read before anything else: which arguments run the
// program, print the help or the version, or are a misuse, and the texts they print.
#include "command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct ArgsCase {
  std::vector<std::string> args;
  bool acceptsEdit;
  CommandAction action;
  bool edit;
  std::string wrong;
};

TEST(CommandLineTest, ArgumentsToActions) {
  using enum CommandAction;
  const ArgsCase cases[] = {
      {{}, true, Run, false, ""},
      {{}, false, Run, false, ""},
      {{"--edit"}, true, Run, true, ""},
      {{"--edit", "--edit"}, true, Run, true, ""},
      {{"--edit", "--"}, true, Run, true, ""},
      {{"--help"}, true, Help, false, ""},
      {{"--help"}, false, Help, false, ""},
      {{"--version"}, false, Version, false, ""},
      {{"--edit", "--help"}, true, Help, true, ""},
      {{"--version", "--bogus"}, true, Version, false, ""},
      {{"--bogus"}, true, Misuse, false, "unknown option '--bogus'"},
      {{"--bogus", "--help"}, true, Misuse, false, "unknown option '--bogus'"},
      {{"-x"}, false, Misuse, false, "unknown option '-x'"},
      {{"-h"}, true, Misuse, false, "unknown option '-h'"},
      {{"--edit"}, false, Misuse, false, "unknown option '--edit'"},
      {{"--Edit"}, true, Misuse, false, "unknown option '--Edit'"},
      {{"--ed"}, true, Misuse, false, "unknown option '--ed'"},
      {{"--edit=yes"}, true, Misuse, false, "unknown option '--edit=yes'"},
      {{"credit.cnf"}, true, Misuse, false, "unexpected argument 'credit.cnf'"},
      {{"-"}, true, Misuse, false, "unexpected argument '-'"},
      {{"--", "--help"}, true, Misuse, false, "unexpected argument '--help'"},
      {{""}, false, Misuse, false, "unexpected argument ''"},
  };
  for (const ArgsCase& ac : cases) {
    std::string shown;
    for (const std::string& arg : ac.args) shown += " [" + arg + "]";
    SCOPED_TRACE(shown + (ac.acceptsEdit ? " (ordsetup)" : " (ordupgrade)"));
    CommandLine line = ParseCommandLine(ac.args, ac.acceptsEdit);
    EXPECT_EQ(line.action, ac.action);
    EXPECT_EQ(line.edit, ac.edit);
    EXPECT_EQ(line.wrong, ac.wrong);
  }
}

TEST(CommandLineTest, MisuseIsOneLineWithTheUsage) {
  const CommandText text = {"ordsetup", "[--edit] [--help] [--version]", "Help.", true};
  CommandLine line = ParseCommandLine({"--bogus"}, true);
  EXPECT_EQ(MisuseLine(text, line),
            "ordsetup: unknown option '--bogus'; usage: ordsetup [--edit] [--help] [--version]");
  EXPECT_EQ(UsageLine(text), "Usage: ordsetup [--edit] [--help] [--version]");
  EXPECT_EQ(HelpText(text), "Usage: ordsetup [--edit] [--help] [--version]\nHelp.");
  EXPECT_EQ(VersionLine(text).rfind("ordsetup (ordtools) ", 0), 0u);
  EXPECT_EQ(VersionLine(text).find('\n'), std::string::npos);
}

}  // namespace
