/*
 * Turns a command's arguments into a record of what to do, and carries out whatever ends the
 * program at once. ReadCommandLine passes the arguments to ParseCommandLine, which touches nothing
 * outside its own record, and then acts on the result. A run enters the folder asked for and
 * returns to the caller; the other actions build their text and leave through PrintAndEnd. Later
 * code can therefore open files by relative name, while FileAsGiven puts the folder back in front
 * for messages.
 */
#include "command_line.h"

#include "controls_shown.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef ORD_VERSION
#define ORD_VERSION "unknown"
#endif

namespace {
const char* const OneModeOnly = "--edit, --check, --show, --get and --set go one at a time";
}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool acceptsEdit) {
  CommandLine line;
  bool optionsEnded = false;
  // Returns a copy of the record as read so far, so options taken before the wrong argument stay
  // set beside the Misuse action.
  auto misuse = [&line](std::string wrong) {
    line.Action = CommandAction::Misuse;
    line.Wrong = std::move(wrong);
    return line;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is too short to be an option, and after "--" nothing is one; both fall through to
    // the operand branches.
    bool option = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (option && (arg == "--help" || arg == "-h")) {
      line.Action = CommandAction::Help;
      return line;
    } else if (option && (arg == "--version" || arg == "-V")) {
      line.Action = CommandAction::Version;
      return line;
    } else if (option && acceptsEdit && (arg == "--edit" || arg == "--check" || arg == "--show")) {
      // Binds to the one flag named, so repeating a mode is harmless: "--edit --edit" sums to 1
      // and passes, "--edit --check" sums to 2 and is refused.
      bool& mode = arg == "--edit" ? line.Edit : arg == "--check" ? line.Check : line.Show;
      mode = true;
      if (int(line.Edit) + int(line.Check) + int(line.Show) > 1)
        return misuse("--edit, --check and --show go one at a time");
      if (line.Get || !line.Changes.empty()) return misuse(OneModeOnly);
    } else if (option && acceptsEdit && arg == "--get") {
      // The bound is tested before the next word is read. That word is taken even if it starts
      // with a dash.
      if (i + 1 == args.size() || args[i + 1].empty()) return misuse("option '--get' needs a NAME");
      if (line.Get || line.Edit || line.Check || line.Show || !line.Changes.empty())
        return misuse(OneModeOnly);
      line.Get = true;
      line.Name = args[++i];
    } else if (option && acceptsEdit && arg == "--set") {
      if (line.Get || line.Edit || line.Check || line.Show) return misuse(OneModeOnly);
      // Every NAME=VALUE word that follows belongs to it, as git config takes them.
      size_t before = line.Changes.size();
      // Stops at a word without "=" or with a leading dash: "--set fee=3 days=5 -q" records two
      // changes and leaves -q to the outer loop. Finding "=" first also proves the word is not
      // empty before its first character is read.
      while (i + 1 < args.size() && args[i + 1].find('=') != std::string::npos &&
             args[i + 1][0] != '-')
        line.Changes.push_back(ChangeRequest{ChangeKind::Set, args[++i]});
      if (line.Changes.size() == before) return misuse("option '--set' needs NAME=VALUE");
    } else if (option && acceptsEdit && (arg == "--add-option" || arg == "--remove-option")) {
      // Earlier changes are not tested here, so --set, --add-option and --remove-option may be
      // mixed and repeated.
      if (line.Get || line.Edit || line.Check || line.Show) return misuse(OneModeOnly);
      if (i + 1 == args.size())
        return misuse("option '" + arg + "' needs " +
                      (arg == "--add-option" ? "KEY,SCREEN,LEVEL,DAYS,COST" : "a number"));
      line.Changes.push_back(ChangeRequest{
          arg == "--add-option" ? ChangeKind::AddOption : ChangeKind::RemoveOption, args[++i]});
    } else if (option && acceptsEdit && (arg == "-q" || arg == "--quiet")) {
      line.Quiet = true;
    } else if (option && (arg == "-C" || arg == "--directory")) {
      if (i + 1 == args.size()) return misuse("option '" + arg + "' needs a folder");
      line.Directory = args[++i];
      // An empty Directory means that no folder was given, so an empty name cannot be accepted as
      // one.
      if (line.Directory.empty()) return misuse("option '" + arg + "' needs a folder");
    } else if (option && (arg.rfind("--directory=", 0) == 0 || (arg.rfind("-C", 0) == 0))) {
      // The second character tells the forms apart: "-Cdata" loses 2 characters,
      // "--directory=data" loses 12, and both give "data".
      line.Directory = arg.substr(arg[1] == 'C' ? 2 : 12);
      if (line.Directory.empty()) return misuse("option '" + arg + "' needs a folder");
    } else if ((line.Check || line.Show || line.Get) && line.File.empty() && !arg.empty() &&
               !option) {
      // Only the commands that read take a file other than credit.cnf: a copy such as
      // credit.cnf.bak is checked where it lies. Everything else works on credit.cnf.
      line.File = arg;
    } else {
      // Also reached by a second file, or by a file placed before its mode, since the mode must
      // already be set when the operand is met.
      return misuse(std::string(option ? "unknown option '" : "unexpected argument '") + arg + "'");
    }
  }
  return line;
}

std::string FileAsGiven(const CommandLine& line, const std::string& name) {
  std::string file = line.File.empty() ? name : line.File;
  // A path from a root (or, on Windows, with a drive) does not lie under the folder.
  std::filesystem::path path(file);
  if (line.Directory.empty() || path.has_root_directory() || path.has_root_name()) return file;
  // Both "data" and "data/" give "data/credit.cnf".
  return line.Directory + (line.Directory.back() == '/' ? "" : "/") + file;
}

std::string UsageLine(const CommandText& text) {
  return std::string("Usage: ") + text.Name + " " + text.Synopsis;
}

std::string HelpText(const CommandText& text) { return UsageLine(text) + "\n" + text.Help; }

std::string VersionLine(const CommandText& text) {
  return std::string(text.Name) + " (ordtools) " + ORD_VERSION;
}

std::string MisuseLine(const CommandText& text, const CommandLine& line) {
  return std::string(text.Name) + ": " + line.Wrong + "; usage: " + text.Name + " " + text.Synopsis;
}

namespace {

// Prints the text and a line end, then ends: a full disk or a closed pipe on the way out
// is a failure, as every GNU tool reports it.
[[noreturn]] void PrintAndEnd(std::FILE* stream, const std::string& text, int status,
                              const char* name) {
  std::fputs(text.c_str(), stream);
  std::fputc('\n', stream);
  // Output is buffered, so a failed write may show only at the flush; ferror also catches one that
  // failed earlier.
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    if (stream == stdout) std::fprintf(stderr, "%s: write error\n", name);
    // _Exit flushes no streams and runs no exit handlers, so the flush above has to come first. A
    // failed write turns status 0 into 1 but keeps a 2.
    std::_Exit(status == 0 ? 1 : status);
  }
  std::_Exit(status);
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv, const CommandText& text) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  CommandLine line = ParseCommandLine(args, text.AcceptsEdit);
  switch (line.Action) {
    case CommandAction::Run:
      if (!line.Directory.empty()) {
        std::error_code failed;
        std::filesystem::current_path(std::filesystem::path(line.Directory), failed);
        if (failed)
          PrintAndEnd(stderr,
                      ControlsShown(std::string(text.Name) + ": cannot work in '" + line.Directory +
                                        "': " + failed.message(),
                                    stderr),
                      2, text.Name);
      }
      break;
    // No break is needed in these cases, because PrintAndEnd does not return.
    case CommandAction::Help: PrintAndEnd(stdout, HelpText(text), 0, text.Name);
    case CommandAction::Version: PrintAndEnd(stdout, VersionLine(text), 0, text.Name);
    case CommandAction::Misuse: PrintAndEnd(stderr, ControlsShown(MisuseLine(text, line), stderr), 2, text.Name);
  }
  return line;
}
