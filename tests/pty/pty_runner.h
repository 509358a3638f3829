// Runs a program in a pseudo-terminal: the process plumbing that the end-to-end harness and
// the terminal benchmark share. Plain POSIX, no emulator and no test framework: what the
// other end of the terminal does with the program's output is the caller's.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pty {

// The environment a program is started with: the runner's own, less the variables that
// change how a terminal program draws (TERM, LANG, LANGUAGE, LC_*, COLUMNS, LINES), plus
// TERM (unless empty) and the caller's, sorted by name.
std::vector<std::string> ChildEnvironment(const std::string& term,
                                          const std::vector<std::pair<std::string, std::string>>& env);

// A fresh folder under the system's temporary folder, made with mkdtemp; the name starts
// with prefix. Empty, with errno set, when it could not be made.
std::string MakeTempFolder(std::string_view prefix);

struct PtyStart {
  std::string path;               // the program
  std::vector<std::string> argv;  // its arguments, the program's own name first
  std::vector<std::string> env;   // its whole environment, as "NAME=value"
  // Where this machine cannot start the program by itself (a cross build), the words that
  // start it through an emulator; empty otherwise.
  std::vector<std::string> emulated;
  std::string folder;  // its working folder
  int rows = 25, columns = 80;  // the size the pseudo-terminal reports
  // Signals the program starts with ignored; every other signal starts in its default
  // action and none is blocked, whatever the runner's own are.
  std::vector<int> ignoredSignals;
  // Runs the program as a job of a parent that stands in for the shell: the session leader
  // on the pseudo-terminal starts it in a process group of its own, in the foreground, and
  // waits for it, then ends the same way. The parent ignores the SIGHUP of a hang-up.
  bool jobControl = false;
  // Keys typed before the program starts, ending in a line end: they go through the
  // terminal's cooked mode (its echo and its CR to LF), and the program is started once
  // the line is there to read, as when a sysop types ahead of a slow start.
  std::string typedAhead;
  // The keys typed ahead come while the terminal is in the modes of a shell's line editor
  // (no echo, no line discipline, CR kept), which are put back to cooked ones before the
  // start: as a paste of the command with what follows it. Then they need no line end.
  bool typedAheadRaw = false;
};

struct PtyChild {
  int master = -1;   // our end of the pseudo-terminal, non-blocking and close-on-exec
  pid_t pid = -1;    // the child of forkpty: the program, or with jobControl its parent
  pid_t jobPid = -1; // with jobControl: the program
  int pidfd = -1;    // becomes readable when pid ends; -1 where the kernel has none
};

// Starts the program. False, with error saying why, when it could not be run; the child
// may then have been made (pid above 0) and is the caller's to reap.
bool StartInPty(const PtyStart& start, PtyChild& child, std::string& error);

// The pieces of a start, for one without a pseudo-terminal (on pipes):
// The pointers exec takes, ending in nullptr; valid while strings lives and is not changed.
std::vector<char*> Pointers(std::vector<std::string>& strings);
// In the child between fork and exec: no signal blocked, the usual ones in their default
// action, the ignored ones ignored, into dir, run (through the emulator where exec says
// ENOEXEC and emulated is not nullptr). On failure the errno goes through errorPipe.
[[noreturn]] void ExecChild(const char* path, char** argv, char** envp, char** emulated, const char* dir,
                            int errorPipe, const std::vector<int>& ignoredSignals);
// After fork, in the parent: 0 if the child reached exec, else the errno it failed with.
// Closes errorPipe.
int ExecResult(int errorPipe);
// A descriptor that becomes readable when the process ends; -1 where the kernel has none.
int OpenPidFd(pid_t pid);

// Writes all the bytes to a file descriptor, going on after interruptions; stops where a
// write fails.
void WriteAll(int fd, std::string_view bytes);

// Where the CSI sequence that starts at text[i] (ESC [) ends: the index of its final byte,
// after parameter bytes 0x30-0x3F and intermediate bytes 0x20-0x2F. npos when the text
// ends before it does.
size_t CsiEnd(std::string_view text, size_t i);

}  // namespace pty
