// The one place that talks to the real terminal: raw mode, the start-up queries, sending
// the screen model as the difference to what the terminal shows, reading keys, signals,
// and giving the terminal back.
#pragma once

#include "keys.h"
#include "screen.h"

#include <deque>
#include <string>
#include <string_view>

// What a program asks of the terminal at start.
struct TerminalSetup {
  const char* ProgramName;  // for the messages about an unusable terminal
  // Place the 80x25 area so that a cursor found below row 25 is on its row 24 (the
  // upgrader, which prints where the cursor is); otherwise the top-left 80x25 is used.
  bool FollowCursor;
};

// The screen model every console operation changes; shown by PresentScreen.
extern Screen TheScreen;

// Keys decoded and not yet taken, oldest first.
extern std::deque<std::string> PendingKeys;

// Checks that standard input and output are a terminal of at least 80x24 (otherwise a
// clear message and a non-zero end) and enters raw mode. The start-up questions go out
// with the first frame and their answers are taken whenever they come; only where the
// screen follows the cursor (the upgrader) is the cursor's place awaited (at most 300 ms)
// and the model's cursor put there.
void StartTerminal(const TerminalSetup& setup);

bool TerminalStarted();

// Sends what changed in the model since the last frame, in one write.
void PresentScreen();

// The line input shows the cursor while it waits: a blinking underline, or a blinking
// block in insert mode. Everywhere else it is hidden.
enum class CursorLook { Hidden, Overwrite, Insert };
void SetCursor(CursorLook look);

// Reads what the terminal has sent, waiting at most timeoutMs (-1: until a key arrives).
// Handles signals and the end of a sequence's wait. Returns when a key is queued or the
// time is up. A typed character that code page 437 lacks is queued as an empty string.
// The same on every system (terminal.cpp), over the three calls below.
void WaitForInput(int timeoutMs);

// What the wait for input asks of each system's edge: its clock in milliseconds, which
// only goes forward; taking what is due without waiting (the end of a split sequence's
// wait, a break pressed); and one wait of at most limitMs (-1: no limit), shorter where the
// edge has something of its own due, for what the terminal sends, taking that and then
// what is due by its end.
long long MonotonicMs();
void TakeDueInput();
void AwaitInput(int limitMs);

// Takes what the terminal has sent so far into PendingKeys (answers taken as always),
// without waiting and without sending a frame: what the keys were typed on seeing is
// still what the terminal shows.
void TakeWaitingInput();

// Presents the final frame, gives the terminal back and ends with the status.
[[noreturn]] void EndTerminal(int status);

// As EndTerminal, but the cursor goes below everything the program drew and the line
// (plain ASCII) is written there, so the shell's prompt follows it on the next row.
[[noreturn]] void EndTerminalWithLine(int status, std::string_view line);

// Gives the terminal back (cooked mode, colours reset, cursor shown); safe to call twice.
void RestoreTerminal();

// Whether standard input, output and error are a terminal (a console on Windows).
bool InputIsTerminal();
bool OutputIsTerminal();
bool ErrorIsTerminal();
// Reads what standard input holds, at most size bytes (512 at the most, which fits every
// C library's count), going on after an interruption: the count read, 0 at the end of the
// input, below 0 on an error.
long ReadInput(char* buffer, unsigned size);

// For a prompt while standard input is the keyboard but standard output is redirected:
// points standard output at the terminal the keyboard belongs to (the controlling terminal
// when it is the one standard input reads, else standard input itself when it is open for
// writing; the console's own screen on Windows), so that the console can start there.
// False, changing nothing, when there is no such terminal.
bool BeginPromptOnKeyboardTerminal();
// Gives the terminal back, ends the console's own signal handling and puts standard output
// back where it went.
void EndPromptOnKeyboardTerminal();
