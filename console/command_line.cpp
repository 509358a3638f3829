#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#ifndef ORD_VERSION
#define ORD_VERSION "unknown"
#endif

CommandLine ParseCommandLine(const std::vector<std::string>& args, bool acceptsEdit) {
  CommandLine line;
  bool optionsEnded = false;
  auto misuse = [&line](std::string wrong) {
    line.action = CommandAction::Misuse;
    line.wrong = std::move(wrong);
    return line;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    bool option = !optionsEnded && arg.size() > 1 && arg[0] == '-';
    if (!optionsEnded && arg == "--") {
      optionsEnded = true;
    } else if (option && (arg == "--help" || arg == "-h")) {
      line.action = CommandAction::Help;
      return line;
    } else if (option && (arg == "--version" || arg == "-V")) {
      line.action = CommandAction::Version;
      return line;
    } else if (option && acceptsEdit && (arg == "--edit" || arg == "--check" || arg == "--show")) {
      bool& mode = arg == "--edit" ? line.edit : arg == "--check" ? line.check : line.show;
      mode = true;
      if (int(line.edit) + int(line.check) + int(line.show) > 1)
        return misuse("--edit, --check and --show go one at a time");
    } else if (option && (arg == "-C" || arg == "--directory")) {
      if (i + 1 == args.size()) return misuse("option '" + arg + "' needs a folder");
      line.directory = args[++i];
      if (line.directory.empty()) return misuse("option '" + arg + "' needs a folder");
    } else if (option && (arg.rfind("--directory=", 0) == 0 || (arg.rfind("-C", 0) == 0))) {
      line.directory = arg.substr(arg[1] == 'C' ? 2 : 12);
      if (line.directory.empty()) return misuse("option '" + arg + "' needs a folder");
    } else {
      // Neither program takes a file name or any other operand: the file is always
      // credit.cnf in the current folder.
      return misuse(std::string(option ? "unknown option '" : "unexpected argument '") + arg + "'");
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
    case CommandAction::Run:
      if (!line.directory.empty()) {
        std::error_code failed;
        std::filesystem::current_path(std::filesystem::path(line.directory), failed);
        if (failed)
          PrintAndEnd(stderr,
                      std::string(text.name) + ": cannot work in '" + line.directory +
                          "': " + failed.message(),
                      2, text.name);
      }
      break;
    case CommandAction::Help: PrintAndEnd(stdout, HelpText(text), 0, text.name);
    case CommandAction::Version: PrintAndEnd(stdout, VersionLine(text), 0, text.name);
    case CommandAction::Misuse: PrintAndEnd(stderr, MisuseLine(text, line), 2, text.name);
  }
  return line;
}
