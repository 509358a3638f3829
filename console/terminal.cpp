// The terminal edge. Every byte the programs send to the terminal is made here, and these
// are all the sequences used:
//
//   CSI ? 1 l          cursor keys in normal mode, so plain arrows come as CSI (PuTTY's
//                      Ctrl arrows are SS3), at start and after a stop
//   CSI 6 n            ask where the cursor is (answer CSI row ; column R): at start, in
//                      the probe, and after a resize where the screen follows the cursor;
//                      the reports asked for are counted, as one on row 1 reads as F3
//   CSI c              ask the device attributes; an answer closes its round (terminals
//                      answer in order, so a report asked before it that has not come
//                      never will), and a level of 62 or more means DCS is understood
//   probe              at start, in the same write as the first frame: one box-line
//                      glyph, CSI b (REP) right after it, CSI 6 n, the glyph again,
//                      CSI 6 n, back with CUP and CSI 6 X (erase 6 cells): the reports
//                      tell the glyph's width and whether REP works
//   DCS $ q SP q ST    ask the cursor shape (DECRQSS) and CSI ? 12 $ p whether it blinks
//                      (DECRQM), only of terminals whose attributes say level 62 or
//                      more, as soon as that answer comes
//   Every answer is known as one whenever it comes and is never typed in. The wait for
//   the rest of a split key sequence is twice the time the first answer took, within
//   50 and 300 ms.
//   CSI row ; col H    place the cursor (CUP); CR LF where it is just the next row
//   CSI n C            move the cursor right within a row (CUF)
//   CSI 0 ; fg ; bg m  colours: 30-37 or 90-97 on 40-47, never bold, never the defaults;
//                      a full block is a blank on 40-47 or 100-107 in the glyph's colour;
//                      SGR 0 only at the first colour change and when giving back; every
//                      frame ends in 7 on 0
//   CSI n b            repeat the last glyph (REP), only where the probe saw it work
//   CSI 1 ; n r        the scroll region rows 1 to n, LF at its bottom to scroll, CSI r to
//                      end it: so the terminal's own scroll moves what we never wrote
//   CSI ? 25 l / h     hide and show the cursor
//   CSI 3 SP q         blinking underline cursor (overwrite mode), CSI 1 SP q blinking
//                      block (insert mode), once the start-up answers are in; at the end
//                      the shape the terminal reported, else CSI 2 SP q where it said its
//                      cursor is steady (and on rxvt-unicode, whose CSI 0 SP q blinks),
//                      else CSI 0 SP q (then CSI ? 12 h where it said it blinks);
//                      the Linux console gets CSI ? 2 c, CSI ? 4 c and CSI ? 0 c instead
//   CSI K              after the end, only to clear the row of the closing line
//   BEL                the bell
//
// Never the alternate screen, never CSI 2 J, nothing outside the top-left 80x25 area
// while the program runs.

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

#include <utility>
#include <vector>

Screen TheScreen;
std::deque<std::string> PendingKeys;

namespace {

// The answers the edge waits for, in the order the questions went out.
enum Awaited { StartPosition, ProbeAfterRepeat, ProbeAfterGlyph, Placement, Attributes };

// What the edge knows of the real terminal.
struct TerminalState {
  bool started = false;
  bool raw = false;          // raw mode is in force
  termios saved{};           // the modes to give back
  int rows = 25, columns = 80;
  int offset = 0;            // terminal row of model row 1, minus one (below 0 when the
                             // top rows went up into the scrollback)
  bool followCursor = false; // the upgrader: the screen sits where the cursor was
  bool rep = false;          // the terminal repeats a glyph with CSI n b
  bool cp437 = false;        // cells go out as code page 437 bytes
  bool linuxConsole = false; // cursor shapes need the Linux console's own sequence
  bool rxvt = false;         // rxvt-unicode: DECSCUSR 0 is a blinking block there, where
                             // its own default is a steady one
  bool wide = false;         // box lines, blocks and the like are two columns wide here
  int shapeReported = -1;    // the cursor shape the terminal had (DECSCUSR 0-6), -1 unknown
  int blinkReported = 0;     // DECRQM 12: 1 blinking, 2 steady, 0 unknown
  int placementRow = 0;      // model row of the cursor while a report is awaited
  int placementColumn = 0;   // and the terminal column it was left in
  long long placementDue = 0;  // when a report asked after a resize is given up, in ms
  int reportsAwaited = 0;    // questions after resizes not yet answered
  // The start-up questions: those still to go out ahead of the next frame, the answers
  // still awaited in the order the terminal gives them, and what came.
  std::string questions;
  std::deque<int> awaited;   // Awaited values, oldest first
  long long askedAt = 0;     // when the first questions went out, in ms
  long long roundDue = 0;    // when the start-up round is given up, in ms; 0: not running
  bool roundOver = false;    // every start-up answer came, or the wait for them is over
  int level = -1;            // first number of the device attributes; -1 none came
  int probeRow = 0, probeColumn = 0;  // where the probe's glyph was tried
  int probeRepeat = 0, probeGlyph = 0;  // columns reported after the glyph and REP, and
                                        // after the second glyph; 0 none came
  bool probeSameRow = true;  // both probe reports were on the probe's row
  bool startRowKnown = false;  // the first report (where the cursor was) came
  int startRow = 0, startColumn = 0;
  int sequenceWaitMs = SequenceWaitMs;  // the wait for the rest of a split sequence
  Screen shown;              // what the terminal shows; written marks a known cell
  long scrollsSent = 0;
  int bellsSent = 0;
  int cursorRow = 0, cursorColumn = 0;  // 0: unknown
  int sgrFg = -1, sgrBg = -1;           // -1: unknown
  bool cursorVisible = true;            // the terminal shows its cursor at start
  bool wantVisible = false, wantInsert = false;
  int shownShape = -1;                  // -1 the user's own, 0 underline, 1 block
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
  char shape[24];
  if (T.linuxConsole) std::snprintf(shape, sizeof shape, "\x1b[?0c");
  else if (T.shapeReported >= 0) std::snprintf(shape, sizeof shape, "\x1b[%d q", T.shapeReported);
  else if (T.blinkReported == 2 || (T.blinkReported == 0 && T.rxvt)) std::snprintf(shape, sizeof shape, "\x1b[2 q");
  else if (T.blinkReported) std::snprintf(shape, sizeof shape, "\x1b[0 q\x1b[?12h");
  else std::snprintf(shape, sizeof shape, "\x1b[0 q");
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
  WriteAll("\x1b[?1l", 5);  // a program run meanwhile may have left the cursor keys in SS3 mode
  ReadSize();
  ForgetShown();
  PresentScreen();
}

// Where the screen follows the cursor, a resize may have moved the rows: a terminal that
// shrinks pushes rows up into its scrollback to keep the cursor's row, one that grows may
// pull them back down, and each does as much of that as it likes. The terminal is asked
// where the cursor is now, and the screen is placed by the answer. Until it comes nothing
// is drawn; a terminal that does not answer gets the usual rule of the shrink, the
// cursor's row kept on the screen.
// The modes are not set again here: that would flush what was typed meanwhile, and the
// answer with it.
void Replace() {
  ReadSize();
  if (!T.followCursor || T.cursorRow <= 0) {
    ForgetShown();
    PresentScreen();
    return;
  }
  // Nothing is drawn until every question is answered, so the cursor stays on the same
  // model row for all of them; the last answer tells where the rows are now.
  if (T.placementDue == 0) {
    T.placementRow = T.cursorRow - T.offset;
    T.placementColumn = T.cursorColumn;
  }
  T.placementDue = NowMs() + 300;
  ++T.reportsAwaited;
  ++T.decoder.reportsAwaited;
  T.awaited.push_back(Placement);
  WriteAll("\x1b[6n", 4);
}

// The answer to the question after a resize: the cursor's terminal row fixes the offset.
// A terminal that rewraps long lines (kitty, VTE, alacritty, tmux and others) moves a
// cursor beyond the new width down onto a row of its own; the report's column then is
// where the line's rest begins, not the column the cursor was in (or its clamp at the
// edge, where the terminal does not rewrap), and the row of the line's start is the
// report's less the rows the line now takes above the cursor.
void PlaceByReport(int row, int column) {
  T.rows = std::max(T.rows, row);  // a tty may say less than the terminal has
  int before = std::max(0, T.placementColumn - 1);  // cells of the line before the cursor
  int width = std::max(1, T.columns);
  if (before >= width && column == before % width + 1) row -= before / width;
  T.offset = row - T.placementRow;
  if (--T.reportsAwaited > 0) return;
  T.placementDue = 0;
  ForgetShown();
  PresentScreen();
}

void PlaceWithoutReport() {
  T.placementDue = 0;
  T.reportsAwaited = 0;
  if (T.offset + T.placementRow > T.rows) T.offset = T.rows - T.placementRow;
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
      } else if (sig == SIGWINCH) {
        Replace();
      } else if (sig == SIGCONT && !stopped) {
        Resume();
      }
    }
  }
}

void TakeAnswer(const TerminalAnswer& a);

// A typed character that code page 437 lacks is queued as an empty key string, so that
// each reader decides: the line input rings for it, the menu and the fields ignore it.
void TakeDecoded(DecodedKeys& decoded) {
  size_t refused = 0;
  for (size_t i = 0; i <= decoded.keys.size(); ++i) {
    while (refused < decoded.refusedAt.size() && decoded.refusedAt[refused] == i) {
      PendingKeys.emplace_back();
      ++refused;
    }
    if (i < decoded.keys.size()) PendingKeys.push_back(std::move(decoded.keys[i]));
  }
  for (const TerminalAnswer& a : decoded.answers) TakeAnswer(a);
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
  if (T.decoder.pending.empty() || NowMs() - T.pendingSince < T.sequenceWaitMs) return;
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

void AppendNumber(std::string& out, int n);

// What the probe's two reports tell: the columns the glyph took (the second report minus
// the first) and whether REP repeated it (the first report is then two glyphs on). With
// no answer to go by, REP is taken from the device-attributes level.
void JudgeProbe() {
  int width = T.probeGlyph - T.probeRepeat;
  if (T.probeRepeat > 0 && T.probeGlyph > 0 && T.probeSameRow && (width == 1 || width == 2)) {
    bool wide = width == 2 && !T.cp437;
    T.rep = T.probeRepeat - T.probeColumn == 2 * width;
    if (wide && !T.wide) ForgetShown();  // what was drawn goes again in the narrow forms
    T.wide = wide;
  } else {
    T.rep = T.level >= 62;
  }
  if (T.linuxConsole) T.rep = false;
}

// The start-up round is over: every answer came, or the wait for them did. From here on
// frames use what was learnt, and the cursor takes its shapes.
void EndStartRound() {
  T.roundOver = true;
  T.roundDue = 0;
  JudgeProbe();
  PrepareRestoreBytes();
}

// Questions that only a terminal at level 62 or more understands (a parser of the VT100's
// time may print the final byte of one with an intermediate): the cursor's shape
// (DECRQSS) and whether it blinks (DECRQM). They go as soon as the level is known.
void AskDependentQuestions() {
  if (T.linuxConsole || T.level < 62) return;
  T.decoder.statusAsked = true;
  static const char questions[] = "\x1bP$q q\x1b\\\x1b[?12$p";
  WriteAll(questions, sizeof questions - 1);
}

// One answer of the terminal, whenever it comes. Cursor reports are matched to the
// questions in the order they went out; a device-attributes answer closes its round, so a
// report asked before it that has not come never will.
void TakeAnswer(const TerminalAnswer& a) {
  if (a.kind == TerminalAnswer::Shape) {
    T.shapeReported = a.first;
    PrepareRestoreBytes();
    return;
  }
  if (a.kind == TerminalAnswer::Blink) {
    if (a.first == 1 || a.first == 2) T.blinkReported = a.first;
    PrepareRestoreBytes();
    return;
  }
  if (a.kind == TerminalAnswer::Attributes) {
    if (T.level < 0) {
      T.level = a.first;
      T.sequenceWaitMs = SequenceWaitFor(NowMs() - T.askedAt);
      AskDependentQuestions();
    }
    bool closed = false;
    while (!T.awaited.empty() && !closed) {
      int w = T.awaited.front();
      T.awaited.pop_front();
      if (w == Attributes) closed = true;
      else if (T.decoder.reportsAwaited > 0) --T.decoder.reportsAwaited;
      if (w == StartPosition) T.startRowKnown = true;  // given up: none will come
      if (w == Placement && T.placementDue != 0) PlaceWithoutReport();
    }
    bool more = false;
    for (int w : T.awaited) more = more || w == Attributes;
    if (!more && !T.roundOver) EndStartRound();
    else if (!more) JudgeProbe();  // answers after the wait was over still count
    return;
  }
  auto it = std::find_if(T.awaited.begin(), T.awaited.end(), [](int w) { return w != Attributes; });
  if (it == T.awaited.end()) return;
  int w = *it;
  T.awaited.erase(it);
  switch (w) {
    case StartPosition:
      T.startRowKnown = true;
      T.startRow = a.first;
      T.startColumn = a.second;
      break;
    case ProbeAfterRepeat:
      T.probeRepeat = a.second;
      T.probeSameRow = T.probeSameRow && a.first == T.probeRow;
      break;
    case ProbeAfterGlyph:
      T.probeGlyph = a.second;
      T.probeSameRow = T.probeSameRow && a.first == T.probeRow;
      break;
    case Placement:
      if (T.placementDue != 0) PlaceByReport(a.first, a.second);
      break;
  }
}

// The probe: one box-line glyph where the program will draw anyway, REP right after it
// (xterm and VTE repeat only a graphic character that comes just before), a report, the
// glyph again and a report; then the cells are erased. The reports tell the glyph's width
// and whether REP works.
void AppendProbe(std::string& out, int row, int column) {
  std::string place = "\x1b[";
  AppendNumber(place, row);
  place += ';';
  AppendNumber(place, column);
  place += 'H';
  const char* glyph = T.cp437 ? "\xc4" : "\xe2\x94\x80";  // the box line of code 196
  out += place;
  out += glyph;
  out += "\x1b[b\x1b[6n";
  out += glyph;
  out += "\x1b[6n";
  out += place;
  out += "\x1b[6X";
  T.probeRow = row;
  T.probeColumn = column;
  T.decoder.reportsAwaited += 2;
  T.awaited.push_back(ProbeAfterRepeat);
  T.awaited.push_back(ProbeAfterGlyph);
  T.cursorRow = row;
  T.cursorColumn = column;
}

// Writes what is queued to go ahead of a frame; the round's wait starts there.
void AppendQueuedQuestions(std::string& out) {
  if (T.questions.empty()) return;
  out += T.questions;
  T.questions.clear();
  long long now = NowMs();
  if (T.askedAt == 0) T.askedAt = now;
  T.roundDue = now + SequenceWaitMs;
}

// Reads answers (and keys, which are kept) until the first report has come or was given
// up, or the wait is over: the upgrader prints where the cursor is.
void AwaitStartPosition(long long deadline) {
  while (!T.startRowKnown) {
    long long left = deadline - NowMs();
    if (left <= 0) return;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    if (p.revents & POLLIN) ReadAvailable();
    else EndAfterHangUp();
  }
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
    int a = AnsiOf(bg);
    AppendNumber(out, a < 8 ? 40 + a : 100 + a - 8);
  }
  out += 'm';
  T.sgrFg = fg;
  T.sgrBg = bg;
}

// The code page 437 byte for a cell on a terminal that takes such bytes. Codes below 32
// and 127 are the PC's glyphs, but a terminal may act on any of them (ENQ makes some type
// an answer back, SO and SI switch the character set, CAN and SUB cut a sequence short),
// so each gets a look-alike from the printable codes instead.
char Cp437Byte(uint8_t code) {
  static constexpr uint8_t LookAlikes[32] = {
      ' ', 'O', 'O', '*', '*', '*', '*', 249, 219, 'o', 219, '*', '+', '*', '*', '*',
      '>', '<', '|', '!', 'P', 'S', 254, '|', '^', 'v', '>', '<', 192, '-', '^', 'v',
  };
  if (code < 32) return char(LookAlikes[code]);
  if (code == 127) return '^';
  return char(code);
}

// How a cell goes out: the glyph's bytes and the colours to send it in. A full block is a
// blank in the glyph's colour: the font's block leaves a seam between cells in several
// terminals, and a blank costs a third of the bytes. (Not on the Linux console, which has
// no bright backgrounds, nor as code page 437 bytes, where the block is one byte anyway.)
struct CellOutput {
  char text[4];
  int length;
  int fg, bg;  // fg -1: any will do
};

// On a terminal that draws ambiguous-width glyphs two columns wide, each goes out as its
// one-column stand-in (see NarrowForm).
CellOutput OutputOf(const Cell& cell) {
  CellOutput o{{0, 0, 0, 0}, 1, cell.fg, cell.bg};
  if (T.cp437) {
    o.text[0] = Cp437Byte(cell.code);
    return o;
  }
  if (cell.code == 219 && (cell.fg < 8 || !T.linuxConsole)) {
    o.text[0] = ' ';
    o.fg = -1;
    o.bg = cell.fg;
    return o;
  }
  char32_t narrow = T.wide ? NarrowForm(cell.code) : 0;
  char32_t glyph = narrow ? narrow : Cp437ToUnicode(cell.code);
  o.length = EncodeUtf8(glyph, o.text);
  return o;
}

// The colours of a cell's output are the ones in force.
bool ColoursInForce(const CellOutput& o) {
  return (o.fg < 0 ? T.sgrFg >= 0 : o.fg == T.sgrFg) && o.bg == T.sgrBg;
}

void AppendColoursFor(std::string& out, const CellOutput& o) {
  AppendColours(out, o.fg < 0 ? (T.sgrFg >= 0 ? T.sgrFg : 7) : o.fg, o.bg);
}

int AppendGlyph(std::string& out, const CellOutput& o) {
  out.append(o.text, size_t(o.length));
  return o.length;
}

bool SameCell(const Cell& a, const Cell& b) { return a.code == b.code && a.fg == b.fg && a.bg == b.bg; }

// A short gap of cells the terminal already shows in the colours in force is cheaper to
// write again than to jump over. Returns false, writing nothing, when it is not.
bool WriteGap(std::string& out, int row, int from, int to) {
  std::string gap;
  for (int c = from; c < to; ++c) {
    const Cell& m = CellAt(TheScreen, row, c);
    const Cell& s = CellAt(T.shown, row, c);
    if (!m.written || !s.written || !SameCell(m, s)) return false;
    CellOutput o = OutputOf(m);
    if (!ColoursInForce(o)) return false;
    gap.append(o.text, size_t(o.length));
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
  // The terminal's scroll moves its whole width, and the rows it pushes off the top go
  // into its scrollback, which most terminals pull back into view when the window grows.
  // So when every cell of the window is ours the rows are sent again instead; only cells
  // we never wrote need the terminal to move them.
  if (AllWindowWritten()) return;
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

// The model rows the terminal shows: those below its bottom, and after a shrink those
// pushed up into its scrollback, are not drawn.
int FirstShownRow() { return std::max(1, 1 - T.offset); }
int LastShownRow() { return std::min(ScreenRows, T.rows - T.offset); }

void AppendCells(std::string& out) {
  int firstRow = FirstShownRow(), lastRow = LastShownRow();
  int lastColumn = std::min(ScreenColumns, T.columns);
  for (int r = firstRow; r <= lastRow; ++r) {
    for (int c = 1; c <= lastColumn; ++c) {
      if (!NeedsPaint(r, c)) continue;
      const Cell& m = CellAt(TheScreen, r, c);
      CellOutput o = OutputOf(m);
      AppendMove(out, r, c);
      AppendColoursFor(out, o);
      int glyphBytes = AppendGlyph(out, o);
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
          for (int k = 0; k < run; ++k) AppendGlyph(out, o);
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
    int row = std::clamp(TheScreen.row, FirstShownRow(), LastShownRow());
    int column = std::min(TheScreen.column, std::min(ScreenColumns, T.columns));
    AppendMove(out, row, column);
    int shape = T.wantInsert ? 1 : 0;
    // The shape changes only once the start-up answers are in, so that what is given back
    // at the end is the shape the terminal reported.
    if (shape != T.shownShape && T.roundOver) {
      if (T.linuxConsole) out += shape ? "\x1b[?4c" : "\x1b[?2c";
      else out += shape ? "\x1b[1 q" : "\x1b[3 q";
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
  T.rxvt = StartsWith(term, "rxvt");
  T.followCursor = setup.followCursor;
  tcgetattr(STDIN_FILENO, &T.saved);
  PrepareRestoreBytes();
  InstallSignals();
  EnterRawMode();
  T.started = true;
  std::atexit(RestoreTerminal);

  // Every question goes out at once. Where the screen is the top-left 80x25 (ordsetup),
  // nothing drawn needs an answer: the questions go with the first frame, which is plain
  // text, and the probe's glyph is tried in the first cell, which that frame draws over.
  // The upgrader prints where the cursor is, so it waits for that one report (or for the
  // device attributes, after which none will come); its probe goes with its prompt.
  std::string questions = "\x1b[?25l\x1b[?1l\x1b[6n";
  T.cursorVisible = false;
  ++T.decoder.reportsAwaited;
  T.awaited.push_back(StartPosition);
  if (!setup.followCursor) {
    AppendProbe(questions, 1, 1);
    questions += "\x1b[c";
    T.awaited.push_back(Attributes);
    T.questions = questions;
    TheScreen.row = TheScreen.column = 1;
    return;
  }
  questions += "\x1b[c";
  T.awaited.push_back(Attributes);
  T.askedAt = NowMs();
  WriteAll(questions.data(), questions.size());
  AwaitStartPosition(T.askedAt + SequenceWaitMs);
  int found = T.startRow;
  // A cursor below the size the tty gives means the terminal is taller than the tty says
  // (stty rows): the report is the truth, or the screen would be placed off the bottom.
  T.rows = std::max(T.rows, found);
  int row = found > 0 ? found : 1;
  int column = found > 0 ? std::clamp(T.startColumn, 1, ScreenColumns) : 1;
  if (row > ScreenRows) {
    T.offset = row - WindowRows;
    row = WindowRows;
  }
  row = std::min(row, ScreenRows);
  TheScreen.row = row;
  TheScreen.column = column;
  T.cursorRow = T.offset + row;
  T.cursorColumn = column;
  std::string probe;
  if (row == ScreenRows) {
    // A cursor on the bottom row comes into the text window, which scrolls once; row 25 is
    // never touched. The scroll goes first, so the glyph is tried on row 24.
    TheScreen.row = WindowRows;
    ScrollWindow(TheScreen);
    if (found > 0 && column <= ScreenColumns - 5) {
      probe += "\x1b[1;24r\x1b[24H\n\x1b[r";
      T.scrollsSent = TheScreen.scrolls;
    }
  }
  if (found > 0 && column <= ScreenColumns - 5) {
    AppendProbe(probe, T.offset + TheScreen.row, column);
    probe += "\x1b[c";
    T.awaited.push_back(Attributes);
    T.questions = probe;
  } else if (T.level >= 0) {
    EndStartRound();  // nothing more to learn
  } else {
    T.roundDue = T.askedAt + SequenceWaitMs;
  }
}

bool TerminalStarted() { return T.started; }

// Whether the frame would send a glyph that some terminals draw two columns wide: before
// the probe has told the width, such a frame would spill over the rows (and scroll the
// terminal at the bottom), so it waits for the answers. Plain text never waits.
bool FrameNeedsWidth() {
  if (T.roundOver || T.cp437) return false;
  for (int r = FirstShownRow(); r <= LastShownRow(); ++r)
    for (int c = 1; c <= ScreenColumns; ++c)
      if (NeedsPaint(r, c) && NarrowForm(CellAt(TheScreen, r, c).code) != 0) return true;
  return false;
}

void PresentScreen() {
  if (!T.started || T.placementDue != 0) return;
  std::string out;
  out.reserve(4096);
  AppendQueuedQuestions(out);
  if (FrameNeedsWidth()) {
    if (!out.empty()) WriteAll(out.data(), out.size());
    return;
  }
  if (T.cursorVisible && !T.wantVisible) {
    out += "\x1b[?25l";  // hide it first, so drawing never shows it flying about
    T.cursorVisible = false;
  }
  AppendScrolls(out);
  AppendCells(out);
  // A frame ends in 7 on 0: st paints the new cells of a grown window in the colours in
  // force, which would otherwise be the clock's or a highlight's.
  if (T.sgrFg >= 0 && (T.sgrFg != 7 || T.sgrBg != 0)) AppendColours(out, 7, 0);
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
      int flushIn = int(std::max(0LL, T.pendingSince + T.sequenceWaitMs - now));
      wait = wait < 0 ? flushIn : std::min(wait, flushIn);
    }
    if (T.placementDue != 0) {
      int placeIn = int(std::max(0LL, T.placementDue - now));
      wait = wait < 0 ? placeIn : std::min(wait, placeIn);
    }
    if (T.roundDue != 0) {
      int roundIn = int(std::max(0LL, T.roundDue - now));
      wait = wait < 0 ? roundIn : std::min(wait, roundIn);
    }
    pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {T.signalPipe[0], POLLIN, 0}};
    int r = poll(fds, 2, wait);
    if (r < 0 && errno != EINTR) EndAfterHangUp();
    if (r > 0 && fds[1].revents) HandleSignals();
    if (r > 0 && (fds[0].revents & POLLIN)) ReadAvailable();
    else if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) EndAfterHangUp();
    FlushIfDue();
    if (T.placementDue != 0 && NowMs() >= T.placementDue) PlaceWithoutReport();
    if (T.roundDue != 0 && NowMs() >= T.roundDue) EndStartRound();
    if (!PendingKeys.empty()) return;
    if (deadline >= 0 && NowMs() >= deadline) return;
  }
}

namespace {

// Answers still on their way when the program ends would reach the shell as typed text:
// they are read and dropped first, for as long as the start-up wait would have lasted.
void DrainAnswers() {
  long long deadline = T.askedAt + SequenceWaitMs;
  while (!T.awaited.empty() && T.askedAt != 0) {
    long long left = deadline - NowMs();
    if (left <= 0) return;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) return;
    char buf[512];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return;
    DecodedKeys decoded;
    DecodeBytes(T.decoder, std::string_view(buf, size_t(n)), decoded);
    for (const TerminalAnswer& a : decoded.answers) TakeAnswer(a);
  }
}

// Sends the last frame, then the bytes that end (after the cursor move or the closing
// line), the modes given back.
void GiveBack(std::string out) {
  DrainAnswers();
  out.append(RestoreBytes, RestoreLength);
  WriteAll(out.data(), out.size());
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &T.saved);
  T.raw = false;
  T.sgrFg = T.sgrBg = -1;
  T.cursorVisible = true;
  T.shownShape = -1;
}

void PresentLastFrame() {
  if (T.placementDue != 0) PlaceWithoutReport();
  if (!T.roundOver) {
    // A frame held for the probe's answers goes now, with whatever came by then.
    DrainAnswers();
    if (!T.roundOver) EndStartRound();
  }
  PresentScreen();
}

// The last model row that holds anything the program wrote.
int LastWrittenRow() {
  for (int r = ScreenRows; r >= 1; --r)
    for (int c = 1; c <= ScreenColumns; ++c)
      if (CellAt(TheScreen, r, c).written) return r;
  return 0;
}

}  // namespace

void RestoreTerminal() {
  if (!T.raw) return;
  PresentLastFrame();
  // The cursor is left where the program's cursor is, as the old screen left it.
  std::string out;
  int row = std::clamp(TheScreen.row, FirstShownRow(), LastShownRow());
  int column = std::min(TheScreen.column, std::min(ScreenColumns, T.columns));
  AppendMove(out, row, column);
  GiveBack(std::move(out));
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

void EndTerminalWithLine(int status, std::string_view line) {
  if (T.raw) {
    PresentLastFrame();
    // The line goes on the row below everything the program drew, in the terminal's own
    // colours as the shell's text is; at the bottom the terminal scrolls to make room.
    std::string out = "\x1b[0m";
    T.sgrFg = T.sgrBg = -1;
    int below = T.offset + LastWrittenRow() + 1;
    out += "\x1b[";
    AppendNumber(out, std::clamp(below, 1, T.rows));
    out += 'H';
    if (below > T.rows) out += '\n';
    out.append(line);
    out += "\x1b[K\r\n";
    GiveBack(std::move(out));
  }
  std::exit(status);
}
