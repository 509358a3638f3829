// What the terminal edge does the same way on every system, over the calls each system's
// edge makes its own way (terminal_posix.cpp, terminal_windows.cpp).

#include "terminal.h"

#include <algorithm>
#include <cstdlib>

// What is due is taken and the frame goes out before any wait; then the edge waits again
// until a key is queued or the time is up. Only the clock, the waiting and the reading are
// each system's own.
void WaitForInput(int timeoutMs) {
  long long deadline = timeoutMs >= 0 ? MonotonicMs() + timeoutMs : -1;
  for (;;) {
    TakeDueInput();
    if (!PendingKeys.empty()) return;
    PresentScreen();
    AwaitInput(deadline >= 0 ? int(std::max(0LL, deadline - MonotonicMs())) : -1);
    if (!PendingKeys.empty()) return;
    if (deadline >= 0 && MonotonicMs() >= deadline) return;
  }
}

void EndTerminal(int status) {
  RestoreTerminal();
  std::exit(status);
}
