#include "pty_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

extern char** environ;

namespace pty {

int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return int(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (auto& text : strings) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

// Signals go back to their defaults, as the runner may ignore SIGPIPE or block some, and
// both survive exec. Only async-signal-safe calls here.
[[noreturn]] void ExecChild(const char* path, char** argv, char** envp, char** emulated, const char* dir,
                            int errorPipe, const std::vector<int>& ignoredSignals) {
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU,
                  SIGWINCH, SIGCHLD, SIGCONT, SIGALRM})
    signal(sig, SIG_DFL);
  for (int sig : ignoredSignals) signal(sig, SIG_IGN);
  if (chdir(dir) == 0) {
    execve(path, argv, envp);
    // A program of a cross build that this machine cannot start by itself (no binfmt_misc
    // entry for its format) goes through the emulator, as a shell runs a file of no known
    // format through itself. The machine's own programs (the shell of the harness's tests)
    // start directly.
    if (errno == ENOEXEC && emulated != nullptr) execve(emulated[0], emulated, envp);
  }
  int code = errno;
  ssize_t ignored = write(errorPipe, &code, sizeof code);
  (void)ignored;
  _exit(127);
}

namespace {

// The session leader of a job-control start, in the child of forkpty: it stands in for the
// shell. The program runs in a process group of its own that has the terminal, so its
// group is not orphaned and a stop really stops it; this process only waits for it and
// then ends the same way, by the same exit status or signal. Its pid goes back through
// pidPipe. Only async-signal-safe calls here.
[[noreturn]] void SuperviseJob(const char* path, char** argv, char** envp, char** emulated, const char* dir,
                               int errorPipe, int pidPipe, const std::vector<int>& ignoredSignals) {
  // A shell is not stopped or ended by the job's keys, and survives the hang-up.
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU})
    signal(sig, SIG_IGN);
  pid_t job = fork();
  if (job == 0) {
    close(pidPipe);
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());  // allowed with SIGTTOU ignored
    ExecChild(path, argv, envp, emulated, dir, errorPipe, ignoredSignals);
  }
  if (job < 0) {
    int code = errno;
    ssize_t ignored = write(errorPipe, &code, sizeof code);
    (void)ignored;
    _exit(127);
  }
  setpgid(job, job);  // also here, so that neither side depends on the other's timing
  ssize_t sent = write(pidPipe, &job, sizeof job);
  (void)sent;
  close(pidPipe);
  close(errorPipe);  // the job's copy alone tells whether it reached exec
  int raw = 0;
  while (waitpid(job, &raw, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(raw)) _exit(WEXITSTATUS(raw));
  int sig = WIFSIGNALED(raw) ? WTERMSIG(raw) : SIGKILL;
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), sig);
  _exit(128 + sig);
}

}  // namespace

int ExecResult(int errorPipe) {
  int code = 0;
  ssize_t got;
  do {
    got = read(errorPipe, &code, sizeof code);
  } while (got < 0 && errno == EINTR);
  close(errorPipe);
  return got == ssize_t(sizeof code) ? code : 0;
}

std::vector<std::string> ChildEnvironment(const std::string& term,
                                          const std::vector<std::pair<std::string, std::string>>& env) {
  auto dropped = [](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    return name == "TERM" || name == "LANG" || name == "LANGUAGE" || name == "COLUMNS" || name == "LINES" ||
           name.starts_with("LC_");
  };
  std::map<std::string, std::string> vars;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (dropped(text) || text.find('=') == std::string_view::npos) continue;
    size_t equals = text.find('=');
    vars[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
  }
  if (!term.empty()) vars["TERM"] = term;
  for (const auto& [name, value] : env) vars[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : vars) result.push_back(name + "=" + value);
  return result;
}

std::string MakeTempFolder(std::string_view prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

bool StartInPty(const PtyStart& start, PtyChild& child, std::string& error) {
  std::vector<std::string> argStrings = start.argv;
  std::vector<std::string> envStrings = start.env;
  std::vector<std::string> emulatedStrings = start.emulated;
  std::vector<char*> argv = Pointers(argStrings);
  std::vector<char*> envp = Pointers(envStrings);
  std::vector<char*> emulated = Pointers(emulatedStrings);
  char** emulatedArgv = emulated.size() > 1 ? emulated.data() : nullptr;

  int errorPipe[2];
  if (pipe2(errorPipe, O_CLOEXEC) != 0) {
    error = std::string("pipe2: ") + strerror(errno);
    return false;
  }
  int pidPipe[2] = {-1, -1};
  if (start.jobControl && pipe2(pidPipe, O_CLOEXEC) != 0) {
    error = std::string("pipe2: ") + strerror(errno);
    close(errorPipe[0]);
    close(errorPipe[1]);
    return false;
  }
  winsize size{};
  size.ws_row = (unsigned short)start.rows;
  size.ws_col = (unsigned short)start.columns;
  child.pid = forkpty(&child.master, nullptr, nullptr, &size);
  if (child.pid < 0) {
    error = std::string("forkpty: ") + strerror(errno);
    close(errorPipe[0]);
    close(errorPipe[1]);
    if (pidPipe[0] >= 0) close(pidPipe[0]);
    if (pidPipe[1] >= 0) close(pidPipe[1]);
    return false;
  }
  if (child.pid == 0) {
    close(errorPipe[0]);
    if (!start.typedAhead.empty()) {
      // Raw, the wait ends at the first byte: the rest is waited for by its count.
      pollfd line{STDIN_FILENO, POLLIN, 0};
      int count = 0;
      for (int k = 0; k < 1000 && count < int(start.typedAhead.size()); ++k) {
        if (poll(&line, 1, 10000) < 0 && errno == EINTR) continue;
        if (!start.typedAheadRaw || ioctl(STDIN_FILENO, FIONREAD, &count) != 0) break;
        if (count < int(start.typedAhead.size())) usleep(1000);
      }
      termios modes{};
      if (start.typedAheadRaw && tcgetattr(STDIN_FILENO, &modes) == 0) {
        modes.c_iflag |= ICRNL;
        modes.c_lflag |= ICANON | ECHO;
        tcsetattr(STDIN_FILENO, TCSANOW, &modes);
      }
    }
    if (start.jobControl) {
      close(pidPipe[0]);
      SuperviseJob(start.path.c_str(), argv.data(), envp.data(), emulatedArgv, start.folder.c_str(), errorPipe[1],
                   pidPipe[1], start.ignoredSignals);
    }
    ExecChild(start.path.c_str(), argv.data(), envp.data(), emulatedArgv, start.folder.c_str(), errorPipe[1],
              start.ignoredSignals);
  }
  close(errorPipe[1]);
  // The modes of a shell's line editor are set from this side, before the keys come.
  termios modes{};
  if (start.typedAheadRaw && tcgetattr(child.master, &modes) == 0) {
    modes.c_iflag &= ~tcflag_t(ICRNL | INLCR);
    modes.c_lflag &= ~tcflag_t(ICANON | ECHO);
    tcsetattr(child.master, TCSANOW, &modes);
  }
  WriteAll(child.master, start.typedAhead);
  if (start.jobControl) {
    close(pidPipe[1]);
    pid_t job = -1;
    ssize_t got;
    do {
      got = read(pidPipe[0], &job, sizeof job);
    } while (got < 0 && errno == EINTR);
    close(pidPipe[0]);
    if (got == ssize_t(sizeof job)) child.jobPid = job;
  }
  fcntl(child.master, F_SETFL, fcntl(child.master, F_GETFL) | O_NONBLOCK);
  fcntl(child.master, F_SETFD, FD_CLOEXEC);
  child.pidfd = OpenPidFd(child.pid);
  if (child.pidfd >= 0) fcntl(child.pidfd, F_SETFD, FD_CLOEXEC);
  if (int code = ExecResult(errorPipe[0]); code != 0) {
    error = "cannot run " + start.path + " in " + start.folder + ": " + strerror(code);
    return false;
  }
  return true;
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(size_t(n));
  }
}

size_t CsiEnd(std::string_view text, size_t i) {
  size_t j = i + 2;
  while (j < text.size() && (unsigned char)text[j] >= 0x20 && (unsigned char)text[j] <= 0x3F) ++j;
  return j < text.size() ? j : std::string_view::npos;
}

}  // namespace pty
