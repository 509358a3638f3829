#include "command_line.h"
#include "console.h"
#include "file_ops.h"
#include "upgrade.h"

namespace {

const CommandText UpgradeCommand = {
    "ordupgrade",
    "[-C DIR] [-h] [-V]",
    "Convert the old-layout credit.cnf in the current folder to the new layout: ask\n"
    "for the money symbol and put it in as line 17. From a script, give the symbol\n"
    "on standard input: printf '$\\n' | ordupgrade\n"
    "\n"
    "  -C DIR, --directory=DIR\n"
    "                 work in DIR as if started there\n"
    "  -h, --help     show this help and end\n"
    "  -V, --version  show the version and end\n"
    "\n"
    "A file already in the new layout is left as it was, with one line that says\n"
    "so, and status 0. Failures go to standard error when standard output is not a\n"
    "terminal, naming the file. See ordupgrade(1).",
    false,
};

}  // namespace

int main(int argc, char** argv) {
  CommandLine line = ReadCommandLine(argc, argv, UpgradeCommand);
  std::string shown = FileAsGiven(line, ConfigFileName);
  SetFailureSubject(shown, !line.Directory.empty() || !line.File.empty());
  UpgradeConfiguration(shown);
}
