#include "command_line.h"
#include "console.h"
#include "editor.h"

namespace {

const CommandText SetupCommand = {
    "ordsetup",
    "[-C DIR] [--edit | --check | --show] [-h] [-V]",
    "Make credit.cnf, the order door's configuration, in the current folder with a\n"
    "full-screen menu editor on an 80x25 or 80x24 terminal.\n"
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

// The start-up and the menu sit here, above the screens and the items they reach, so that
// no screen calls back into the menu. A new file starts with the warning that it replaces
// what is there; only "OK" goes on.
void RunStartUp() {
  MakeMenuLabels();
  MakeKeyStrings();
  ClearScreen();
  PrintText("This is ONLY for createing a BRAND NEW configuration file", true);
  PrintText("Do not use this a SECOND time unless you want a NEW configuration File", true);
  PrintText("", true);
  MoveCursor(4, 1);
  std::string confirmText = ReadLine("Type 'OK' , in all caps, to continue ");
  if (confirmText != "OK") EndProgram();
  ClearScreen();
  DrawMainScreen();
  MenuLoop();
  EndProgram();
}

// An edit starts from the file just read, so there is nothing brand-new to warn about: the
// main screen comes at once, with the count of the options the file holds.
// What would stop a save is told on the panel at once, before any work is typed; the clock
// runs on every screen of the edit.
void RunEditStartUp() {
  MakeMenuLabels();
  MakeKeyStrings();
  SetIdleDrawing(DrawClock);
  ClearScreen();
  DrawMainScreen();
  ShowSaveProspect();
  MenuLoop();
  EndProgram();
}

}  // namespace

int main(int argc, char** argv) {
  SetProgramIdentity(ProgramIdentity{"ordsetup", "Press any key to return to system"});
  CommandLine line = ReadCommandLine(argc, argv, SetupCommand);
  // The file is read before the terminal is taken, so a refusal leaves the terminal as it
  // was and only prints its report.
  if (line.Check) return RunCheck();
  if (line.Show) return RunShow();
  if (line.Edit) LoadConfigurationFile();
  StartConsole(false);
  if (line.Edit) RunEditStartUp();
  else RunStartUp();
}
