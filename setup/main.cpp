#include "console.h"
#include "editor.h"

int main() {
  SetProgramIdentity(ProgramIdentity{"ordsetup", "Press any key to return to system"});
  StartConsole(false);
  RunStartUp();
}
