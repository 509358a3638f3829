#include "command_line.h"

#include <cstdio>
#include <cstdlib>

#ifndef ORD_VERSION
#define ORD_VERSION "unknown"
#endif

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool acceptsEdit) {
  CommandLine line;
  bool optionsEnded = false;
  for (const std::string& arg : args) {
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && arg == "--help") {
      line.action = CommandAction::Help;
      return line;
    } else if (!optionsEnded && arg == "--version") {
      line.action = CommandAction::Version;
      return line;
    } else if (!optionsEnded && acceptsEdit && arg == "--edit") {
      line.edit = true;
    } else {
      // Neither program takes a file name or any other operand: the file is always
      // credit.cnf in the current folder.
      bool option = !optionsEnded && arg.size() > 1 && arg[0] == '-';
      line.action = CommandAction::Misuse;
      line.wrong = std::string(option ? "unknown option '" : "unexpected argument '") + arg + "'";
      return line;
    }
  }
  return line;
}

std::string UsageLine(const CommandText& text) {
  return std::string("Usage: ") + text.name + " " + text.synopsis;
}

std::string HelpText(const CommandText& text) { return UsageLine(text) + "\n" + text.help; }

std::string VersionLine(const CommandText& text) {
  return std::string(text.name) + " (ordtools) " + ORD_VERSION;
}

std::string MisuseLine(const CommandText& text, const CommandLine& line) {
  return std::string(text.name) + ": " + line.wrong + "; usage: " + text.name + " " + text.synopsis;
}

namespace {

// Prints the text and a line end, then ends: a full disk or a closed pipe on the way out
// is a failure, as every GNU tool reports it.
[[noreturn]] void PrintAndEnd(std::FILE* stream, const std::string& text, int status,
                              const char* name) {
  std::fputs(text.c_str(), stream);
  std::fputc('\n', stream);
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    if (stream == stdout) std::fprintf(stderr, "%s: write error\n", name);
    std::_Exit(status == 0 ? 1 : status);
  }
  std::_Exit(status);
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv, const CommandText& text) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  CommandLine line = ParseCommandLine(args, text.acceptsEdit);
  switch (line.action) {
    case CommandAction::Run: break;
    case CommandAction::Help: PrintAndEnd(stdout, HelpText(text), 0, text.name);
    case CommandAction::Version: PrintAndEnd(stdout, VersionLine(text), 0, text.name);
    case CommandAction::Misuse: PrintAndEnd(stderr, MisuseLine(text, line), 2, text.name);
  }
  return line;
}
