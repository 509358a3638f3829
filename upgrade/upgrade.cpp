#include "upgrade.h"

#include "console.h"
#include "failure.h"
#include "file_ops.h"
#include "terminal.h"
#include "text_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const Prompt = "Enter The Money Symbol for your country EX: U.S would be a $: ";
const char* const EndPrompt = "Hit any key to return to system";

// From a script the answer is the first line of standard input. Reads only as far as the
// first line end, or MaxAnswerBytes: an endless input costs no more than that.
std::string ReadPipedInput() {
  std::string input;
  char buffer[512];
  while (input.size() < MaxAnswerBytes && input.find('\n') == std::string::npos) {
    size_t want = std::min(sizeof buffer, MaxAnswerBytes - input.size());
    ssize_t got = read(STDIN_FILENO, buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;  // the end of the input, or a hang-up: no line end will come
    input.append(buffer, size_t(got));
  }
  return input;
}

// The terminal to prompt on when standard input is the keyboard but standard output goes
// to a file or a pipe: the controlling terminal, as ssh and sudo ask for a password, if it
// is the terminal standard input reads; else standard input itself when it is open for
// writing too. -1 when there is none.
int PromptTerminal() {
  struct stat input {}, terminal {};
  if (fstat(STDIN_FILENO, &input) != 0) return -1;
  int tty = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0 && fstat(tty, &terminal) == 0 && terminal.st_rdev == input.st_rdev) return tty;
  if (tty >= 0) close(tty);
  int flags = fcntl(STDIN_FILENO, F_GETFL);
  if (flags >= 0 && (flags & O_ACCMODE) == O_RDWR) return fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  return -1;
}

// Asks with the line input on the given terminal while standard output is redirected, then
// gives the terminal back and standard output to where it went: the rest of the run is a
// redirected one, whose failure report goes to standard output with no key awaited.
std::string AskOnTerminal(int tty) {
  int saved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(tty, STDOUT_FILENO);
  close(tty);
  StartConsole(true);
  std::string answer = ReadLine(Prompt);
  RestoreTerminal();
  // The console's own signal handling ends with the console: a Ctrl+C now ends the program
  // by its default action (which the save holds off until the file is safe).
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) signal(sig, SIG_DFL);
  }
  if (saved >= 0) {
    dup2(saved, STDOUT_FILENO);
    close(saved);
  }
  return answer;
}

}  // namespace

void UpgradeConfiguration() {
  SetProgramIdentity(ProgramIdentity{"ordupgrade", EndPrompt});
  bool keyboard = isatty(STDIN_FILENO);
  bool interactive = keyboard && isatty(STDOUT_FILENO);
  std::string answer;
  int tty = -1;
  if (interactive) {
    StartConsole(true);
    answer = ReadLine(Prompt);
  } else if (keyboard && (tty = PromptTerminal()) >= 0) {
    answer = AskOnTerminal(tty);
  } else {
    AnswerResult piped = AnswerFromInput(ReadPipedInput());
    if (piped.refusal) ReportFailure(piped.refusal, piped.address);
    answer = piped.answer;
  }
  bool cut = false;
  std::string bytes = ReadFileStart(ConfigFileName, MaxReadLines, MaxReadBytes, cut);
  UpgradeResult result = UpgradeLines(bytes, answer, cut);
  if (result.refusal) ReportFailure(result.refusal, result.address);
  ReplaceFile(ConfigFileName, JoinLines(result.lines));
  if (interactive) EndProgram();
  std::exit(0);
}
