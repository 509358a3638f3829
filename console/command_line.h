// The conventions every command answers before it does anything else: --help (-h) and
// --version (-V) print on standard output and end with status 0, and anything the program
// does not know gets one line of usage on standard error and status 2. -C DIR (or
// --directory=DIR) works in DIR as if the program had been started there. None of this
// needs a terminal, and none of it touches one or a file.
#pragma once

#include <string>
#include <vector>

// What a program accepts and says about itself.
struct CommandText {
  const char* Name;      // "ordsetup"
  const char* Synopsis;  // the options after the name in the usage line: "[--edit]"
  const char* Help;      // the text --help prints after its usage line
  bool AcceptsEdit;      // whether --edit, --check, --show, --get and --set are options of
                         // this program
};

enum class CommandAction {
  Run,      // go on with the program's work
  Help,     // print the help and end with status 0
  Version,  // print the version and end with status 0
  Misuse,   // print the usage line on standard error and end with status 2
};

// One change asked for by --set, --add-option or --remove-option, in the order given.
enum class ChangeKind { Set, AddOption, RemoveOption };
struct ChangeRequest {
  ChangeKind Kind;
  std::string Text;  // "fee=3", "D,C:\\DOOR\\D.ANS,50,30,9.95", "2"
};

// What the arguments ask for. The first --help or --version ends the reading, as does the
// first argument that is not understood, so "--bogus --help" is a misuse.
struct CommandLine {
  CommandAction Action = CommandAction::Run;
  bool Edit = false;      // --edit was given
  bool Check = false;     // --check was given
  bool Show = false;      // --show was given
  bool Get = false;       // --get NAME was given
  std::string Name;       // the NAME of --get
  std::vector<ChangeRequest> Changes;  // --set, --add-option, --remove-option
  bool Quiet = false;     // -q, --quiet: no line for a good file or a made change
  std::string File;       // the FILE operand of --check, --show and --get; empty: credit.cnf
  std::string Directory;  // -C DIR or --directory=DIR: the folder to work in; empty: here
  std::string Wrong;      // for a misuse: what was not understood, as one line of text
};

// The pure reading of the arguments that follow the program's name.
CommandLine ParseCommandLine(const std::vector<std::string>& args, bool acceptsEdit);

// The file the command works on, named as the sysop gave it: the FILE operand, or name,
// under the folder of -C unless it is an absolute path. For messages only: the file is
// opened by its own name, in the folder the program works in.
std::string FileAsGiven(const CommandLine& line, const std::string& name);

// The lines each action prints (without the program ending), so they can be checked as text.
std::string UsageLine(const CommandText& text);
std::string HelpText(const CommandText& text);
std::string VersionLine(const CommandText& text);
std::string MisuseLine(const CommandText& text, const CommandLine& line);

// Reads the program's arguments; for --help, --version and a misuse, prints and ends the
// program (status 1 if standard output cannot take the text). For a run, changes to the
// folder of -C first (a folder it cannot enter: a message and status 2). Returns only for a
// run.
CommandLine ReadCommandLine(int argc, char** argv, const CommandText& text);
