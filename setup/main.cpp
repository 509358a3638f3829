#include "command_line.h"
#include "console.h"
#include "editor.h"

namespace {

const CommandText SetupCommand = {
    "ordsetup",
    "[-C DIR] [-q] [--edit|--check|--show|--get|--set] [-h] [-V]",
    "Make credit.cnf, the order door's configuration, in the current folder with a\n"
    "full-screen menu editor on an 80x25 or 80x24 terminal.\n"
    "\n"
    "  --edit     change the credit.cnf in this folder (new layout): the menu shows\n"
    "             every value, a field opens with its value, item 16 lists the\n"
    "             options; Esc asks whether to save what was changed\n"
    "  --check    print what the order door would misread in credit.cnf (or FILE,\n"
    "             such as credit.cnf.bak), one finding a line; status 0: nothing\n"
    "             found, 1: findings, 255: a file that cannot be read as the new\n"
    "             layout. A good file gives \"credit.cnf: OK (17 settings, 3 options)\"\n"
    "  --show     print every setting and option of credit.cnf (or FILE) with its\n"
    "             label\n"
    "  --get NAME [FILE]\n"
    "             print one value, as --show prints it, for $(...)\n"
    "  --set NAME=VALUE ...\n"
    "             change values without the screen, each by its field's rules; all\n"
    "             are made or none (status 1 and the reason on standard error)\n"
    "  --add-option KEY,SCREEN,LEVEL,DAYS,COST, --remove-option N\n"
    "             add an option at the end, remove option N (the others move up)\n"
    "  -q, --quiet  no line for a good file or a saved change\n"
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
  PrintText("This is ONLY for createing a BRAND NEW configuration file", LineEnding::After);
  PrintText("Do not use this a SECOND time unless you want a NEW configuration File", LineEnding::After);
  PrintText("", LineEnding::After);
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
  // The help lists the names of --get and --set from the one table of them.
  static std::string help = std::string(SetupCommand.Help) + "\n\n" + SettingKeysHelp();
  help.pop_back();
  CommandText command = SetupCommand;
  command.Help = help.c_str();
  SetProgramIdentity(ProgramIdentity{"ordsetup", "Press any key to return to system"});
  CommandLine line = ReadCommandLine(argc, argv, command);
  // The file is read before the terminal is taken, so a refusal leaves the terminal as it
  // was and only prints its report.
  std::string shown = FileAsGiven(line, ConfigFileName);
  std::string name = line.File.empty() ? std::string(ConfigFileName) : line.File;
  SetFailureSubject(shown, !line.Directory.empty() || !line.File.empty());
  if (line.Check) return RunCheck(name, shown, line.Quiet);
  if (line.Show) return RunShow(name, shown);
  if (line.Get) return RunGet(line.Name, name, shown);
  if (!line.Changes.empty()) return RunChanges(line.Changes, shown, line.Quiet);
  if (line.Edit) LoadConfigurationFile();
  StartConsole(ScreenPlace::TopLeft);
  if (line.Edit) RunEditStartUp();
  else RunStartUp();
}
