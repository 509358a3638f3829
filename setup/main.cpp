#include "console.h"
#include "editor.h"
#include "failure.h"

int main() {
  SetProgramIdentity(ProgramIdentity{"ordsetup", "Press any key to return to system"});
  StartConsole(ConsoleSetup{"ordsetup", "Press any key to return to system", false});
  RunStartUp();
}
