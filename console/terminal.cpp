// The terminal edge. Every byte the programs send to the terminal is made here, and these
// are all the sequences used:
//
//   CSI 6 n            ask where the cursor is (answer CSI row ; column R), at start only
//   CSI c              ask the device attributes; the answer ends the start-up wait, and a
//                      level of 62 or more (xterm, VTE, Windows Terminal) allows REP
//   CSI row ; col H    place the cursor (CUP); CR LF where it is just the next row
//   CSI n C            move the cursor right within a row (CUF)
//   CSI 0 ; fg ; bg m  colours: 30-37 or 90-97 on 40-47, never bold, never the defaults;
//                      SGR 0 only at the first colour change and when giving back
//   CSI n b            repeat the last glyph (REP), only where the terminal has it
//   CSI 1 ; n r        the scroll region rows 1 to n, LF at its bottom to scroll, CSI r to
//                      end it: so the terminal's own scroll moves what we never wrote
//   CSI ? 25 l / h     hide and show the cursor
//   CSI 4 SP q         underline cursor (overwrite mode), CSI 2 SP q block (insert mode),
//                      CSI 0 SP q the user's own shape again; the Linux console gets
//                      CSI ? 2 c, CSI ? 4 c and CSI ? 0 c instead
//   BEL                the bell
//
// Never the alternate screen, never CSI 2 J, nothing outside the top-left 80x25 area.

#include "terminal.h"

#include "cp437.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

Screen TheScreen;
std::deque<std::string> PendingKeys;

namespace {

// What the edge knows of the real terminal.
struct TerminalState {
  bool started = false;
  bool raw = false;          // raw mode is in force
  termios saved{};           // the modes to give back
  int rows = 25, columns = 80;
  int offset = 0;            // terminal row of model row 1, minus one
  bool rep = false;          // the terminal repeats a glyph with CSI n b
  bool cp437 = false;        // cells go out as code page 437 bytes
  bool linuxConsole = false; // cursor shapes need the Linux console's own sequence
  Screen shown;              // what the terminal shows; written marks a known cell
  long scrollsSent = 0;
  int bellsSent = 0;
  int cursorRow = 0, cursorColumn = 0;  // 0: unknown
  int sgrFg = -1, sgrBg = -1;           // -1: unknown
  bool cursorVisible = true;            // the terminal shows its cursor at start
  bool wantVisible = false, wantInsert = false;
  int shownShape = -1;                  // -1 the user's own, 0 underline, 1 half block
  long long pendingSince = 0;           // when an unfinished sequence began, in ms
  KeyDecoder decoder;
  int signalPipe[2] = {-1, -1};
};

TerminalState T;

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void WriteAll(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the terminal is gone; the next read ends the program
    data += n;
    size -= size_t(n);
  }
}

// The bytes that give the terminal back, made ahead so a signal handler can send them.
char RestoreBytes[64];
size_t RestoreLength = 0;

void PrepareRestoreBytes() {
  const char* shape = T.linuxConsole ? "\x1b[?0c" : "\x1b[0 q";
  RestoreLength = size_t(std::snprintf(RestoreBytes, sizeof RestoreBytes, "\x1b[0m%s\x1b[?25h", shape));
}

// Async-signal-safe: only write and tcsetattr.
void RestoreFromSignal() {
  if (!T.raw) return;
  (void)!write(STDOUT_FILENO, RestoreBytes, RestoreLength);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &T.saved);
  T.raw = false;
}

void EnterRawMode() {
  termios raw = T.saved;
  raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | PARMRK);
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_oflag &= ~tcflag_t(OPOST);  // every byte sent is meant as it is
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw);
  T.raw = true;
}

void OnFatalSignal(int sig) {
  RestoreFromSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Signals that need the main loop are passed through a pipe, so the handler does nothing
// that is unsafe and the wait in poll wakes at once.
void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = uint8_t(sig);
  (void)!write(T.signalPipe[1], &b, 1);
  errno = saved;
}

void Catch(int sig, void (*handler)(int), int flags) {
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = flags;
  sigaction(sig, &sa, nullptr);
}

void InstallSignals() {
  if (pipe(T.signalPipe) == 0) {
    for (int fd : T.signalPipe) {
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) {
    // A signal the caller chose to ignore (nohup, a background start) stays ignored; a
    // hang-up is still seen when the terminal's read fails.
    struct sigaction old{};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler == SIG_IGN && (sig == SIGHUP || sig == SIGINT || sig == SIGTSTP)) continue;
    Catch(sig, OnSignal, SA_RESTART);
  }
  // Every other signal whose default action ends the program gives the terminal back
  // first; one the caller chose to ignore stays ignored.
  auto fatal = [](int sig) {
    struct sigaction old{};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) Catch(sig, OnFatalSignal, SA_RESETHAND | SA_NODEFER);
  };
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGTRAP, SIGSYS, SIGXCPU,
                  SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT})
    fatal(sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) fatal(sig);
  signal(SIGPIPE, SIG_IGN);
  // Past the file-size limit a write fails with EFBIG, reported as a full disk, instead of
  // the signal ending the program in the middle of a save.
  signal(SIGXFSZ, SIG_IGN);
}

void ReadSize() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    T.rows = ws.ws_row;
    T.columns = ws.ws_col;
  }
}

// Every written cell is sent again at the next frame.
void ForgetShown() {
  for (auto& row : T.shown.cells)
    for (Cell& c : row) c.written = false;
  T.cursorRow = T.cursorColumn = 0;
  T.sgrFg = T.sgrBg = -1;
  T.shownShape = -1;
  T.cursorVisible = true;
}

[[noreturn]] void EndAfterHangUp() {
  // Nobody is there to see a frame: give back what can be given back and end.
  if (T.raw) tcsetattr(STDIN_FILENO, TCSANOW, &T.saved);
  T.raw = false;
  _exit(1);
}

// Gives the terminal back and lets the signal's own action happen: the end, or the stop.
void RaiseWithDefault(int sig) {
  RestoreTerminal();
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

[[noreturn]] void EndBySignal(int sig) {
  RaiseWithDefault(sig);
  _exit(128 + sig);
}

void Suspend() {
  RaiseWithDefault(SIGTSTP);
  // Here again after SIGCONT.
  Catch(SIGTSTP, OnSignal, SA_RESTART);
}

// After a stop the shell may have set its own modes: raw mode is set again every time.
void Resume() {
  if (!T.raw) tcgetattr(STDIN_FILENO, &T.saved);
  EnterRawMode();
  ReadSize();
  ForgetShown();
  PresentScreen();
}

void HandleSignals() {
  unsigned char sigs[64];
  ssize_t n;
  bool stopped = false;  // the SIGCONT that ends our own stop needs no second repaint
  while ((n = read(T.signalPipe[0], sigs, sizeof sigs)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      int sig = sigs[i];
      if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) EndBySignal(sig);
      if (sig == SIGTSTP) {
        Suspend();
        Resume();
        stopped = true;
      } else if (sig == SIGWINCH || (sig == SIGCONT && !stopped)) {
        Resume();
      }
    }
  }
}

void TakeDecoded(DecodedKeys& decoded) {
  for (auto& k : decoded.keys) PendingKeys.push_back(std::move(k));
  for (int i = 0; i < decoded.refused; ++i) ++TheScreen.bells;
  if (decoded.refused) PresentScreen();
}

// The wait for the rest of a sequence counts from its first byte. The decoder only appends
// and takes from the front, so the same sequence is still waiting exactly when nothing
// was taken: the pending bytes grew by all that was read.
void Decode(const char* data, size_t size) {
  DecodedKeys decoded;
  size_t before = T.decoder.pending.size();
  DecodeBytes(T.decoder, std::string_view(data, size), decoded);
  size_t now = T.decoder.pending.size();
  if (now == 0) T.pendingSince = 0;
  else if (before == 0 || now != before + size) T.pendingSince = NowMs();
  TakeDecoded(decoded);
}

void FlushIfDue() {
  if (T.decoder.pending.empty() || NowMs() - T.pendingSince < SequenceWaitMs) return;
  DecodedKeys decoded;
  FlushPending(T.decoder, decoded);
  T.pendingSince = 0;
  TakeDecoded(decoded);
}

// Reads what is there without waiting; a hang-up ends the program.
void ReadAvailable() {
  char buf[4096];
  ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
  if (n > 0) {
    Decode(buf, size_t(n));
    return;
  }
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) EndAfterHangUp();
}

// The start-up answers: CSI row ; col R and CSI ? ... c. Everything else is typed keys.
struct StartAnswers {
  int row = 0, column = 0;
  int level = -1;  // first parameter of the device attributes; -1 when none came
};

bool ParseAnswers(std::string& bytes, StartAnswers& answers, std::string& typed) {
  bool gotAttributes = false;
  std::string rest;
  size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] == 27 && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = i + 2;
      bool question = j < bytes.size() && bytes[j] == '?';
      if (question) ++j;
      int nums[2] = {0, 0}, count = 0;
      bool firstSeen = false;
      while (j < bytes.size() && ((bytes[j] >= '0' && bytes[j] <= '9') || bytes[j] == ';')) {
        if (bytes[j] == ';') ++count;
        else if (count < 2) {
          nums[count] = std::min(99999, nums[count] * 10 + (bytes[j] - '0'));
          if (count == 0) firstSeen = true;
        }
        ++j;
      }
      if (j >= bytes.size()) break;  // not all there yet
      if (!question && bytes[j] == 'R' && count == 1 && answers.row == 0) {
        answers.row = nums[0];
        answers.column = nums[1];
        i = j + 1;
        continue;
      }
      if (question && bytes[j] == 'c') {
        answers.level = firstSeen ? nums[0] : 0;
        gotAttributes = true;
        i = j + 1;
        continue;
      }
    }
    rest += bytes[i];
    ++i;
  }
  typed += rest;
  bytes.erase(0, i);
  return gotAttributes;
}

StartAnswers AskTerminal() {
  StartAnswers answers;
  const char query[] = "\x1b[6n\x1b[c";
  WriteAll(query, sizeof query - 1);
  std::string bytes, typed;
  long long deadline = NowMs() + 300;
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    char buf[512];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) EndAfterHangUp();
    if (n < 0) continue;
    bytes.append(buf, size_t(n));
    if (ParseAnswers(bytes, answers, typed)) break;
  }
  typed += bytes;  // an unfinished answer that never completed is taken as typed
  if (!typed.empty()) Decode(typed.data(), typed.size());
  return answers;
}

bool StartsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A BBS-style terminal that wants code page 437 bytes rather than UTF-8.
bool WantsCp437(const char* term) {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset && (std::strcmp(codeset, "CP437") == 0 || std::strcmp(codeset, "IBM437") == 0))
    return true;
  return StartsWith(term, "pcansi") || StartsWith(term, "ansi-bbs") || StartsWith(term, "syncterm") ||
         StartsWith(term, "ansi.sys") || StartsWith(term, "cons25");
}

// DOS colour numbers run blue, green, red; ANSI runs red, green, blue.
int AnsiOf(int dos) { return (dos & 8) | (dos & 2) | ((dos & 1) << 2) | ((dos & 4) >> 2); }

void AppendNumber(std::string& out, int n) {
  char text[12];
  int len = std::snprintf(text, sizeof text, "%d", n);
  out.append(text, size_t(len));
}

void AppendColours(std::string& out, int fg, int bg) {
  if (fg == T.sgrFg && bg == T.sgrBg) return;
  out += "\x1b[";
  bool first = T.sgrFg < 0 || T.sgrBg < 0;
  if (first) out += "0;";
  bool sep = false;
  if (first || fg != T.sgrFg) {
    int a = AnsiOf(fg);
    AppendNumber(out, a < 8 ? 30 + a : 90 + a - 8);
    sep = true;
  }
  if (first || bg != T.sgrBg) {
    if (sep) out += ';';
    AppendNumber(out, 40 + AnsiOf(bg));
  }
  out += 'm';
  T.sgrFg = fg;
  T.sgrBg = bg;
}

// The code page 437 byte for a cell on a terminal that takes such bytes: the few codes
// that such terminals act on as controls get a look-alike instead.
char Cp437Byte(uint8_t code) {
  switch (code) {
    case 0: return ' ';
    case 7: return char(249);
    case 8: case 10: return char(219);
    case 9: return 'o';
    case 12: return '+';
    case 13: return char(14);
    case 27: return '<';
  }
  return char(code);
}

int AppendGlyph(std::string& out, uint8_t code) {
  if (T.cp437) {
    out += Cp437Byte(code);
    return 1;
  }
  char buf[4];
  int len = EncodeUtf8(Cp437ToUnicode(code), buf);
  out.append(buf, size_t(len));
  return len;
}

bool SameCell(const Cell& a, const Cell& b) { return a.code == b.code && a.fg == b.fg && a.bg == b.bg; }

// A short gap of cells the terminal already shows in the colours in force is cheaper to
// write again than to jump over. Returns false, writing nothing, when it is not.
bool WriteGap(std::string& out, int row, int from, int to) {
  std::string gap;
  for (int c = from; c < to; ++c) {
    const Cell& m = CellAt(TheScreen, row, c);
    const Cell& s = CellAt(T.shown, row, c);
    if (!m.written || !s.written || !SameCell(m, s) || m.fg != T.sgrFg || m.bg != T.sgrBg) return false;
    AppendGlyph(gap, m.code);
    if (gap.size() > 3) return false;
  }
  size_t jump = to - from > 1 ? 4 : 3;
  if (gap.size() >= jump) return false;
  out += gap;
  return true;
}

// Moves the terminal's cursor to a model cell by the shortest of the moves it knows.
void AppendMove(std::string& out, int row, int column) {
  int termRow = T.offset + row;
  if (T.cursorRow == termRow && T.cursorColumn == column) return;
  if (T.cursorRow == termRow && T.cursorColumn > 0 && T.cursorColumn < column && T.cursorColumn <= 80) {
    if (WriteGap(out, row, T.cursorColumn, column)) {
      T.cursorColumn = column;
      return;
    }
    out += "\x1b[";
    if (column - T.cursorColumn > 1) AppendNumber(out, column - T.cursorColumn);
    out += 'C';
  } else if (column == 1 && T.cursorRow > 0 && termRow == T.cursorRow + 1 && T.cursorRow < T.rows) {
    out += "\r\n";
  } else {
    out += "\x1b[";
    AppendNumber(out, termRow);
    if (column > 1) {
      out += ';';
      AppendNumber(out, column);
    }
    out += 'H';
  }
  T.cursorRow = termRow;
  T.cursorColumn = column;
}

bool NeedsPaint(int r, int c) {
  const Cell& m = CellAt(TheScreen, r, c);
  const Cell& s = CellAt(T.shown, r, c);
  return m.written && !(s.written && SameCell(m, s));
}

bool AllWindowWritten() {
  for (int r = 1; r <= WindowRows; ++r)
    for (int c = 1; c <= ScreenColumns; ++c)
      if (!CellAt(TheScreen, r, c).written) return false;
  return true;
}

// The scrolls of the window since the last frame, done by the terminal itself.
void AppendScrolls(std::string& out) {
  long count = TheScreen.scrolls - T.scrollsSent;
  T.scrollsSent = TheScreen.scrolls;
  if (count <= 0) return;
  // The terminal's scroll moves its whole width. On a wider terminal that would move the
  // cells beyond column 80, so when every cell of the window is ours the rows are sent
  // again instead; only cells we never wrote need the terminal to move them.
  if (T.columns > ScreenColumns && AllWindowWritten()) return;
  int n = int(std::min<long>(count, WindowRows));
  int bottom = T.offset + WindowRows;
  if (bottom > T.rows) bottom = T.rows;
  out += "\x1b[1;";
  AppendNumber(out, bottom);
  out += "r\x1b[";
  AppendNumber(out, bottom);
  out += 'H';
  out.append(size_t(n), '\n');
  out += "\x1b[r";
  T.cursorRow = T.cursorColumn = 0;  // the region's end homes the cursor
  for (int r = 1; r <= WindowRows; ++r)
    for (int c = 1; c <= ScreenColumns; ++c)
      CellAt(T.shown, r, c) = r + n <= WindowRows ? CellAt(T.shown, r + n, c) : Cell{};
}

void AppendCells(std::string& out) {
  int lastRow = std::min(ScreenRows, T.rows - T.offset);
  int lastColumn = std::min(ScreenColumns, T.columns);
  for (int r = 1; r <= lastRow; ++r) {
    for (int c = 1; c <= lastColumn; ++c) {
      if (!NeedsPaint(r, c)) continue;
      const Cell& m = CellAt(TheScreen, r, c);
      AppendMove(out, r, c);
      AppendColours(out, m.fg, m.bg);
      int glyphBytes = AppendGlyph(out, m.code);
      CellAt(T.shown, r, c) = m;
      int run = 0;
      while (c + run + 1 <= lastColumn && NeedsPaint(r, c + run + 1) &&
             SameCell(CellAt(TheScreen, r, c + run + 1), m))
        ++run;
      if (run > 0) {
        std::string rep = "\x1b[";
        AppendNumber(rep, run);
        rep += 'b';
        if (T.rep && rep.size() < size_t(run * glyphBytes)) {
          out += rep;
        } else {
          for (int k = 0; k < run; ++k) AppendGlyph(out, m.code);
        }
        for (int k = 1; k <= run; ++k) CellAt(T.shown, r, c + k) = m;
        c += run;
      }
      // After column 80 the terminal waits to wrap; its column is then not to be trusted
      // for relative moves, so it counts as unknown.
      T.cursorColumn = c + 1;
      if (c + 1 > T.columns || c + 1 > ScreenColumns) T.cursorColumn = 81;
      // BBS terminals wrap as soon as column 80 is written, where others wait for the next
      // glyph: after column 80 the cursor's place is not known, and the next move is a CUP.
      if (T.cp437 && c >= ScreenColumns) T.cursorRow = T.cursorColumn = 0;
    }
  }
}

void AppendCursor(std::string& out) {
  if (T.wantVisible) {
    int row = std::min(TheScreen.row, std::min(ScreenRows, T.rows - T.offset));
    int column = std::min(TheScreen.column, std::min(ScreenColumns, T.columns));
    AppendMove(out, row, column);
    int shape = T.wantInsert ? 1 : 0;
    if (shape != T.shownShape) {
      if (T.linuxConsole) out += shape ? "\x1b[?4c" : "\x1b[?2c";
      else out += shape ? "\x1b[2 q" : "\x1b[4 q";
      T.shownShape = shape;
    }
    if (!T.cursorVisible) out += "\x1b[?25h";
    T.cursorVisible = true;
  } else if (T.cursorVisible) {
    out += "\x1b[?25l";
    T.cursorVisible = false;
  }
}

}  // namespace

void StartTerminal(const TerminalSetup& setup) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: standard input and standard output must be a terminal\n", setup.programName);
    std::exit(1);
  }
  ReadSize();
  if (T.rows < 24 || T.columns < 80) {
    std::fprintf(stderr, "%s needs a terminal of at least 80 columns by 24 rows; this one has %d by %d\n",
                 setup.programName, T.columns, T.rows);
    std::exit(1);
  }
  const char* term = std::getenv("TERM");
  T.cp437 = WantsCp437(term);
  T.decoder.cp437 = T.cp437;
  T.linuxConsole = StartsWith(term, "linux");
  tcgetattr(STDIN_FILENO, &T.saved);
  PrepareRestoreBytes();
  InstallSignals();
  EnterRawMode();
  T.started = true;
  std::atexit(RestoreTerminal);

  StartAnswers answers = AskTerminal();
  T.rep = answers.level >= 62 && !T.linuxConsole;
  int row = answers.row > 0 ? answers.row : 1;
  int column = answers.column > 0 ? std::min(answers.column, ScreenColumns) : 1;
  if (setup.followCursor && row > ScreenRows) {
    T.offset = row - WindowRows;
    row = WindowRows;
  }
  row = std::min(row, ScreenRows);
  TheScreen.row = row;
  TheScreen.column = column;
  if (row == ScreenRows) {
    // A cursor on the bottom row comes into the text window, which scrolls once.
    TheScreen.row = WindowRows;
    ScrollWindow(TheScreen);
  }
  T.cursorRow = T.offset + row;
  T.cursorColumn = column;
}

bool TerminalStarted() { return T.started; }

void PresentScreen() {
  if (!T.started) return;
  std::string out;
  out.reserve(4096);
  if (T.cursorVisible && !T.wantVisible) {
    out += "\x1b[?25l";  // hide it first, so drawing never shows it flying about
    T.cursorVisible = false;
  }
  AppendScrolls(out);
  AppendCells(out);
  if (TheScreen.bells > T.bellsSent) {
    out.append(size_t(TheScreen.bells - T.bellsSent), '\a');
    T.bellsSent = TheScreen.bells;
  }
  AppendCursor(out);
  if (!out.empty()) WriteAll(out.data(), out.size());
}

void ShowCursor(bool visible, bool insertMode) {
  T.wantVisible = visible;
  T.wantInsert = insertMode;
}

void WaitForInput(int timeoutMs) {
  long long deadline = timeoutMs >= 0 ? NowMs() + timeoutMs : -1;
  for (;;) {
    FlushIfDue();
    if (!PendingKeys.empty()) return;
    PresentScreen();
    long long now = NowMs();
    int wait = -1;
    if (deadline >= 0) wait = int(std::max(0LL, deadline - now));
    if (!T.decoder.pending.empty()) {
      int flushIn = int(std::max(0LL, T.pendingSince + SequenceWaitMs - now));
      wait = wait < 0 ? flushIn : std::min(wait, flushIn);
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {T.signalPipe[0], POLLIN, 0}};
    int r = poll(fds, 2, wait);
    if (r < 0 && errno != EINTR) EndAfterHangUp();
    if (r > 0 && fds[1].revents) HandleSignals();
    if (r > 0 && (fds[0].revents & POLLIN)) ReadAvailable();
    else if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) EndAfterHangUp();
    FlushIfDue();
    if (!PendingKeys.empty()) return;
    if (deadline >= 0 && NowMs() >= deadline) return;
  }
}

void RestoreTerminal() {
  if (!T.raw) return;
  std::string out;
  PresentScreen();
  // The cursor is left where the program's cursor is, as the old screen left it.
  int row = std::min(TheScreen.row, std::min(ScreenRows, T.rows - T.offset));
  int column = std::min(TheScreen.column, std::min(ScreenColumns, T.columns));
  AppendMove(out, row, column);
  out.append(RestoreBytes, RestoreLength);
  WriteAll(out.data(), out.size());
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &T.saved);
  T.raw = false;
  T.sgrFg = T.sgrBg = -1;
  T.cursorVisible = true;
  T.shownShape = -1;
}

void EndTerminal(int status) {
  RestoreTerminal();
  std::exit(status);
}

namespace {

// Standard output as it was before a prompt on the keyboard's terminal; -1 when none.
int SavedOutput = -1;

// The terminal to prompt on: the controlling terminal, if it is the terminal standard input
// reads; else standard input itself when it is open for writing too. -1 when there is none.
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

}  // namespace

bool BeginPromptOnKeyboardTerminal() {
  int tty = PromptTerminal();
  if (tty < 0) return false;
  SavedOutput = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  dup2(tty, STDOUT_FILENO);
  close(tty);
  return true;
}

void EndPromptOnKeyboardTerminal() {
  RestoreTerminal();
  // The console's own signal handling ends with the console: a Ctrl+C now ends the program
  // by its default action (which the save holds off until the file is safe).
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH}) {
    struct sigaction old {};
    sigaction(sig, nullptr, &old);
    if (old.sa_handler != SIG_IGN) signal(sig, SIG_DFL);
  }
  if (SavedOutput >= 0) {
    dup2(SavedOutput, STDOUT_FILENO);
    close(SavedOutput);
    SavedOutput = -1;
  }
}
