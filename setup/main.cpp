#include "command_line.h"
#include "console.h"
#include "editor.h"

namespace {

const CommandText SetupCommand = {
    "ordsetup",
    "[-C DIR] [--edit | --check | --show] [-h] [-V]",
    "Make credit.cnf, the order door's configuration, in the current folder with a\n"
    "full-screen menu editor on an 80x25 terminal.\n"
    "\n"
    "  --edit     change the credit.cnf in this folder (new layout): the menu shows\n"
    "             every value, a field opens with its value, item 16 lists the\n"
    "             options; Esc asks whether to save what was changed\n"
    "  --check    print what the order door would misread in credit.cnf, one\n"
    "             finding a line; status 0: nothing found, 1: findings, 255: a file\n"
    "             that cannot be read as the new layout\n"
    "  --show     print every setting and option of credit.cnf with its label\n"
    "  -C DIR, --directory=DIR\n"
    "             work in DIR as if started there (credit.cnf, its lock and copy)\n"
    "  -h, --help     show this help and end\n"
    "  -V, --version  show the version and end\n"
    "\n"
    "Without an option, ordsetup writes a brand-new credit.cnf. Esc leaves without\n"
    "saving; \"Exit (Quit and Save)\" writes the file. See ordsetup(1).",
    true,
};

}  // namespace

int main(int argc, char** argv) {
  SetProgramIdentity(ProgramIdentity{"ordsetup", "Press any key to return to system"});
  CommandLine line = ReadCommandLine(argc, argv, SetupCommand);
  // The file is read before the terminal is taken, so a refusal leaves the terminal as it
  // was and only prints its report.
  if (line.check) return RunCheck();
  if (line.show) return RunShow();
  if (line.edit) LoadConfigurationFile();
  StartConsole(false);
  if (line.edit) RunEditStartUp();
  else RunStartUp();
}
