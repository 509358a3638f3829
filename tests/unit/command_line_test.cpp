// The command line both programs read before anything else: which arguments run the
// program, print the help or the version, or are a misuse, and the texts they print.
#include "command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// One argument list and what parsing must make of it. The fields besides the action are checked
// for help and misuse as well, so they show what had been read when parsing stopped.
struct ArgsCase {
  std::vector<std::string> args;
  // True stands for ordsetup, false for ordupgrade, to which --edit and --check are unknown
  // options.
  bool acceptsEdit;
  CommandAction action;
  // Stays true when a later argument asks for help or is a misuse, as with --edit followed by
  // --help.
  bool edit;
  // Empty unless the action is Misuse.
  std::string wrong;
};

// Arguments are read from left to right and the first one that settles the action wins: --version
// before --bogus prints the version, while --bogus before --help is a misuse. After "--" nothing
// is an option any more, so --help there is an unexpected argument. Options must match in full and
// in case.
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
      {{"-h"}, true, Help, false, ""},
      {{"-h"}, false, Help, false, ""},
      {{"-V"}, true, Version, false, ""},
      {{"-V", "--bogus"}, false, Version, false, ""},
      {{"-v"}, true, Misuse, false, "unknown option '-v'"},
      {{"-H"}, true, Misuse, false, "unknown option '-H'"},
      {{"--edit", "--check"}, true, Misuse, true, "--edit, --check and --show go one at a time"},
      {{"--check", "--show"}, true, Misuse, false, "--edit, --check and --show go one at a time"},
      {{"--check"}, false, Misuse, false, "unknown option '--check'"},
      {{"-C"}, true, Misuse, false, "option '-C' needs a folder"},
      {{"--directory"}, false, Misuse, false, "option '--directory' needs a folder"},
      {{"--directory="}, true, Misuse, false, "option '--directory=' needs a folder"},
      {{"-C", ""}, true, Misuse, false, "option '-C' needs a folder"},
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
    // The brackets keep an empty argument visible in the trace.
    for (const std::string& arg : ac.args) shown += " [" + arg + "]";
    SCOPED_TRACE(shown + (ac.acceptsEdit ? " (ordsetup)" : " (ordupgrade)"));
    CommandLine line = ParseCommandLine(ac.args, ac.acceptsEdit);
    EXPECT_EQ(line.Action, ac.action);
    EXPECT_EQ(line.Edit, ac.edit);
    EXPECT_EQ(line.Wrong, ac.wrong);
  }
}

// The commands from a script: a FILE operand only where a file is read, every NAME=VALUE
// after --set, the changes in the order given, one mode at a time.
TEST(CommandLineTest, ScriptCommands) {
  // What was read before a misuse is kept: with --check a b the file is still "a" though "b" is
  // refused. A file name is taken only after the mode that reads it, so credit.cnf before --check
  // is refused.
  struct Case {
    std::vector<std::string> args;
    std::string wrong;   // the misuse, or empty
    std::string file;    // the FILE operand
    std::string name;    // --get's NAME
    std::string changes; // each change as kind:text, in order
  };
  // Changes may follow one another after a single --set, and --remove-option and --add-option join
  // the same list. The message about one mode at a time names --get and --set as well when one of
  // them is involved.
  const Case cases[] = {
      {{"--check", "credit.cnf.bak"}, "", "credit.cnf.bak", "", ""},
      {{"--show", "old.cnf"}, "", "old.cnf", "", ""},
      {{"--get", "fee", "credit.cnf.bak"}, "", "credit.cnf.bak", "fee", ""},
      {{"--get", "fee"}, "", "", "fee", ""},
      {{"--set", "fee=3", "tax=8", "--remove-option", "2", "--add-option", "D,s,1,2,3"}, "", "", "",
       "0:fee=3 0:tax=8 2:2 1:D,s,1,2,3 "},
      {{"--check", "a", "b"}, "unexpected argument 'b'", "a", "", ""},
      {{"--set", "fee=3", "credit.cnf"}, "unexpected argument 'credit.cnf'", "", "", "0:fee=3 "},
      {{"--set"}, "option '--set' needs NAME=VALUE", "", "", ""},
      {{"--get"}, "option '--get' needs a NAME", "", "", ""},
      {{"--add-option"}, "option '--add-option' needs KEY,SCREEN,LEVEL,DAYS,COST", "", "", ""},
      {{"--get", "fee", "--set", "fee=3"}, "--edit, --check, --show, --get and --set go one at a time", "", "fee", ""},
      {{"--set", "fee=3", "--check"}, "--edit, --check, --show, --get and --set go one at a time", "", "", "0:fee=3 "},
      {{"credit.cnf", "--check"}, "unexpected argument 'credit.cnf'", "", "", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    SCOPED_TRACE(shown);
    CommandLine line = ParseCommandLine(c.args, true);
    EXPECT_EQ(line.Wrong, c.wrong);
    EXPECT_EQ(line.File, c.file);
    EXPECT_EQ(line.Name, c.name);
    std::string changes;
    // The kind is written as its enum number: 0 sets a value, 1 adds an option, 2 removes one.
    // Reordering the enum would break these rows. Each change ends in a space, the last one too.
    for (const ChangeRequest& r : line.Changes) changes += std::to_string(int(r.Kind)) + ":" + r.Text + " ";
    EXPECT_EQ(changes, c.changes);
  }
  // The file as the sysop named it, under the folder of -C unless absolute.
  CommandLine node = ParseCommandLine({"-C", "node2", "--check"}, true);
  // Without a FILE operand the default name passed in is used, with a slash put between it and the
  // folder.
  EXPECT_EQ(FileAsGiven(node, "credit.cnf"), "node2/credit.cnf");
  // A folder that already ends in a slash gets no second one, and the operand replaces the default
  // name.
  CommandLine slash = ParseCommandLine({"-C", "node2/", "--check", "credit.cnf.bak"}, true);
  EXPECT_EQ(FileAsGiven(slash, "credit.cnf"), "node2/credit.cnf.bak");
  CommandLine absolute = ParseCommandLine({"-C", "node2", "--check", "/srv/credit.cnf"}, true);
  EXPECT_EQ(FileAsGiven(absolute, "credit.cnf"), "/srv/credit.cnf");
  // With neither folder nor operand the default name comes back unchanged.
  EXPECT_EQ(FileAsGiven(ParseCommandLine({}, false), "credit.cnf"), "credit.cnf");
}

// --check and --show are ordsetup's; -C and --directory are both programs', with the folder
// as the next argument or joined to the option.
TEST(CommandLineTest, ModesAndFolders) {
  struct Case {
    std::vector<std::string> args;
    bool acceptsEdit;
    bool check, show;
    std::string directory;
  };
  // The argument after -C or --directory is the folder whatever it looks like, so "-x" and "--"
  // are taken as names. When -C is repeated the last one counts, and the folder can stand on
  // either side of the mode.
  const Case cases[] = {
      {{"--check"}, true, true, false, ""},
      {{"--show"}, true, false, true, ""},
      {{"-C", "node2"}, true, false, false, "node2"},
      {{"-Cnode2"}, false, false, false, "node2"},
      {{"--directory=/srv/bbs/node 2"}, false, false, false, "/srv/bbs/node 2"},
      {{"--directory", "-x"}, true, false, false, "-x"},
      {{"-C", "a", "-C", "b", "--check"}, true, true, false, "b"},
      {{"--check", "-C", "--"}, true, true, false, "--"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += " [" + arg + "]";
    SCOPED_TRACE(shown);
    CommandLine line = ParseCommandLine(c.args, c.acceptsEdit);
    // Prints the misuse text on failure, which tells why the arguments were refused.
    EXPECT_EQ(line.Action, CommandAction::Run) << line.Wrong;
    EXPECT_EQ(line.Check, c.check);
    EXPECT_EQ(line.Show, c.show);
    EXPECT_EQ(line.Directory, c.directory);
  }
}

// The misuse line joins the program's name, the complaint and the usage with "; " and has no line
// end, so it stays one line. The usage text is the same string in all three outputs.
TEST(CommandLineTest, MisuseIsOneLineWithTheUsage) {
  const CommandText text = {"ordsetup", "[--edit] [--help] [--version]", "Help.", true};
  CommandLine line = ParseCommandLine({"--bogus"}, true);
  EXPECT_EQ(MisuseLine(text, line),
            "ordsetup: unknown option '--bogus'; usage: ordsetup [--edit] [--help] [--version]");
  EXPECT_EQ(UsageLine(text), "Usage: ordsetup [--edit] [--help] [--version]");
  // The usage comes first, then the help text on a new line, with no line end after it.
  EXPECT_EQ(HelpText(text), "Usage: ordsetup [--edit] [--help] [--version]\nHelp.");
  // rfind with position 0 looks only at the start, so this is a prefix check. The version that
  // follows is left open, and a new release does not break the test.
  EXPECT_EQ(VersionLine(text).rfind("ordsetup (ordtools) ", 0), 0u);
  EXPECT_EQ(VersionLine(text).find('\n'), std::string::npos);
}

}  // namespace
