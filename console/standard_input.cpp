// Standard input and output as the C runtime sees them: the same calls on every system
// (MinGW-w64 has them too), and they answer for a console and redirected handles alike.

#include "terminal.h"

#include <cerrno>
#include <unistd.h>

bool InputIsTerminal() { return isatty(STDIN_FILENO); }
bool OutputIsTerminal() { return isatty(STDOUT_FILENO); }
bool ErrorIsTerminal() { return isatty(STDERR_FILENO); }

long ReadInput(char* buffer, unsigned size) {
  for (;;) {
    long got = long(read(STDIN_FILENO, buffer, size));
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}
