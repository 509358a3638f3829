#include "command_line.h"
#include "console.h"
#include "editor.h"

namespace {

const CommandText SetupCommand = {
    "ordsetup",
    "[--edit] [--help] [--version]",
    "Make credit.cnf, the order door's configuration, in the current folder with a\n"
    "full-screen menu editor on an 80x25 terminal.\n"
    "\n"
    "  --edit     start from the credit.cnf in this folder (new layout) instead of\n"
    "             from nothing; Enter in an empty field keeps the setting's value\n"
    "  --help     show this help and end\n"
    "  --version  show the version and end\n"
    "\n"
    "Without --edit, ordsetup writes a brand-new credit.cnf. Esc leaves without\n"
    "saving; \"Exit (Quit and Save)\" writes the file. See ordsetup(1).",
    true,
};

}  // namespace

int main(int argc, char** argv) {
  SetProgramIdentity(ProgramIdentity{"ordsetup", "Press any key to return to system"});
  CommandLine line = ReadCommandLine(argc, argv, SetupCommand);
  // The file is read before the terminal is taken, so a refusal leaves the terminal as it
  // was and only prints its report.
  if (line.edit) LoadConfigurationFile();
  StartConsole(false);
  if (line.edit) RunEditStartUp();
  else RunStartUp();
}
