// The POSIX terminal edge. Every byte the programs send to the terminal goes out here, made
// here or by the pure parts it calls, and each lists beside its code the sequences it makes:
// frame.cpp the frames (cursor moves, colours, REP, the line-drawing set, the scroll region,
// the cursor's visibility and shape while the program runs, the bell), answers.cpp the
// questions at start and after a resize (CSI 6 n, CSI c, the probe, DCS $ q SP q ST and
// CSI ? 12 $ p) and the cursor shape given back at the end. Made here:
//
//   CSI ? 1 l          cursor keys in normal mode, so plain arrows come as CSI (PuTTY's
//                      Ctrl arrows are SS3), at start and after a stop
//   CSI ? u            ask the keyboard enhancement's flags, with the probe and right
//                      before its CUP (st takes any CSI u for DECRC); where the answer
//                      comes, CSI > 1 u pushes flag 1 (Esc and the
//                      keys with Ctrl or Alt as CSI code ; modifiers u, so Esc needs no
//                      wait), and CSI < u pops it whenever the terminal is given back
//                      (the end, a signal, a failure, a stop), pushed again on resuming
//   CSI 1 ; 24 r, CSI 24 H, LF, CSI r
//                      at the upgrader's start with the cursor on the bottom row: the
//                      window's scroll (made by AppendWindowScroll, as the frames' are)
//                      goes ahead of the probe, so the glyph is tried on row 24
//   after a resize     (the upgrader's screen, which sits where the cursor was, and the
//                      full screen a terminal pushed down) CSI row ; col H (CUP, made by
//                      AppendCursorPosition) and CSI n X (ECH, made by
//                      AppendEraseCharacters) to erase the program's cells a terminal
//                      moved below the repaint, then CUP back; CUP and CSI 0 m
//                      CSI 2 K to clear rows a rewrap filled with the line's rest; after
//                      a change of width CSI 0 ; 37 ; 40 m where other colours are in
//                      force, CUP and CSI J (from row 1, CSI 2 K there and CSI J from
//                      row 2: made by AppendEraseToEnd), the prompt's rows erased to the
//                      screen's end, from where a row above joined to them begins
//   CSI < u, CSI 0 m, shape, CSI ? 25 h
//                      giving back: the enhancement popped where pushed, the colours
//                      reset, the cursor shape of answers.cpp, the cursor shown
//   CSI 0 m, CUP, text, CSI K, CR LF
//                      after the end, the closing line on the row below all the program
//                      drew (LF first where that is below the screen), CSI K clearing the
//                      rest of its row
//
//   Every answer is known as one whenever it comes and is never typed in. The wait after
//   a lone ESC is twice the time the first answer took, within 50 and 300 ms; a sequence
//   begun waits for its end up to a second. Before the terminal is given back every question asked is answered,
//   or given up three times the first answer's time after the last one (100 ms to 2 s);
//   nothing is asked once the end has begun.
//
// Never the alternate screen, never CSI 2 J. While the program runs nothing is drawn outside
// the 80 columns and 25 rows of the screen where it sits: rows 1 to 25, or for the upgrader
// the rows from where the cursor was; only the erases after a resize reach further, to
// rows below and to the screen's end, and only over what the program drew or a rewrap moved.

#include "terminal.h"

#include "answers.h"
#include "cp437.h"
#include "frame.h"
#include "link_timing.h"
#include "resize_place.h"
#include "signals_posix.h"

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

#include <deque>
#include <utility>
#include <vector>

namespace {

// What the edge knows of the real terminal.
struct TerminalState {
  bool Started = false;
  bool Raw = false;          // raw mode is in force
  termios Saved{};           // the modes to give back
  TerminalTraits Traits;     // its size, where the screen sits, what it can do
  bool FollowCursor = false; // the upgrader: the screen sits where the cursor was
  bool Rxvt = false;         // rxvt-unicode: DECSCUSR 0 is a blinking block there, where
                             // its own default is a steady one
  PlacementBefore Placement; // where the cursor was left while a report is awaited
  int PlacementOffset = 0;   // the offset the screen had when the questions went out
  int LineInHistory = 0;     // rows of the prompt's line a rewrap pushed into the terminal's
                             // history (the line was drawn again below them)
  long long PlacementDue = 0;  // when a report asked after a resize is given up, in ms
  int ReportsAwaited = 0;    // questions after resizes not yet answered
  int RestRows = 0;          // rows below the cursor's line that a rewrap may have filled
                             // with the line's rest
  int PlacedColumns = 0;     // the width the upgrader's screen was last placed at
  // The full screen: for each question asked after a resize and not yet answered, the
  // terminal row the cursor was left in just before it, oldest first.
  std::deque<int> ShiftRows;
  long long LastQuestionAt = 0;  // when any question last went out, in ms
  long long AnswerTime = -1;  // how long the first answer took, in ms; -1 none came yet
  bool Ending = false;        // the terminal is being given back: nothing more is asked
  bool Enhanced = false;      // the keyboard enhancement's flag 1 is pushed
  // The start-up questions still to go out ahead of the next frame, made only as they go
  // (so a question never sent is never awaited): the first ones (ordsetup), and the
  // probe's place; and the round of answers awaited and come.
  bool StartQueued = false;
  int ProbeRow = 0, ProbeColumn = 0;  // 0: no probe queued
  std::string Lead;          // bytes that go ahead of them, which ask nothing
  AnswerRound Round;
  long long AskedAt = 0;     // when the first questions went out, in ms
  long long RoundDue = 0;    // when the start-up round is given up, in ms; 0: not running
  bool RoundOver = false;    // every start-up answer came, or the wait for them is over
  int SequenceWait = SequenceWaitMs;  // the wait for the rest of a split sequence
  ShownScreen Shown;         // what the terminal shows
  bool WantVisible = false, WantInsert = false;
  long long PendingSince = 0;           // when an unfinished sequence began, in ms
  bool HoldFrames = false;   // reading what was typed ahead: nothing is drawn meanwhile
  KeyDecoder Decoder;
  int SignalPipe[2] = {-1, -1};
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
  std::string shape = RestoreCursorShape(T.Round, {.LinuxConsole = T.Traits.LinuxConsole, .Rxvt = T.Rxvt});
  RestoreLength = size_t(std::snprintf(RestoreBytes, sizeof RestoreBytes, "%s\x1b[0m%s\x1b[?25h",
                                       T.Enhanced ? "\x1b[<u" : "", shape.c_str()));
}

// The question that tells whether the terminal has the keyboard enhancement: its answer
// comes before the device attributes', or not at all.
const char KeyboardQuestion[] = "\x1b[?u";
const char PushEnhancement[] = "\x1b[>1u";

// Async-signal-safe: only write and tcsetattr.
void RestoreFromSignal() {
  if (!T.Raw) return;
  (void)!write(STDOUT_FILENO, RestoreBytes, RestoreLength);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &T.Saved);
  T.Raw = false;
}

void Decode(const char* data, size_t size);

// Sets raw mode without flushing: what was typed before (straight after the command, or
// while the program was stopped) stays to be read as keys. Those bytes went through the
// modes given back, whose ICRNL made an Enter an LF: it is an Enter again.
void EnterRawMode() {
  termios raw = T.Saved;
  raw.c_iflag &= ~tcflag_t(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP | BRKINT | PARMRK);
  raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
  raw.c_oflag &= ~tcflag_t(OPOST);  // every byte sent is meant as it is
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &raw);
  T.Raw = true;
  int waiting = 0;
  if (ioctl(STDIN_FILENO, FIONREAD, &waiting) != 0 || waiting <= 0) return;
  std::string ahead(size_t(std::min(waiting, 4096)), '\0');
  ssize_t n = read(STDIN_FILENO, ahead.data(), ahead.size());
  if (n <= 0) return;  // a hang-up shows at the next read
  ahead.resize(size_t(n));
  if ((T.Saved.c_iflag & ICRNL) && !(T.Saved.c_iflag & INLCR))
    std::replace(ahead.begin(), ahead.end(), '\n', '\r');
  Decode(ahead.data(), ahead.size());
}

void OnFatalSignal(int sig) {
  RestoreFromSignal();
  signal(sig, SIG_DFL);
  raise(sig);
}

// Signals that need the main loop are passed through a pipe, so the handler does nothing
// that is unsafe and the wait in poll wakes at once.
// SignalsWaiting is set with each one, so that a check before a frame costs no call.
volatile sig_atomic_t SignalsWaiting = 0;

void OnSignal(int sig) {
  int saved = errno;
  unsigned char b = uint8_t(sig);
  SignalsWaiting = 1;
  (void)!write(T.SignalPipe[1], &b, 1);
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
  if (pipe(T.SignalPipe) == 0) {
    for (int fd : T.SignalPipe) {
      int flags = fcntl(fd, F_GETFL);
      fcntl(fd, F_SETFL, flags | O_NONBLOCK);
      fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  for (const SignalRow& row : SignalTable) {
    if (row.Use != SignalUse::MainLoop) continue;
    int sig = row.Number;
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
  for (const SignalRow& row : SignalTable)
    if (row.Use != SignalUse::MainLoop) fatal(row.Number);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) fatal(sig);
  signal(SIGPIPE, SIG_IGN);
  IgnoreFileSizeSignal();
}

void ReadSize() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    T.Traits.Rows = ws.ws_row;
    T.Traits.Columns = ws.ws_col;
  }
}

void ForgetShown() { ::ForgetShown(T.Shown); }

[[noreturn]] void EndAfterHangUp() {
  // Nobody is there to see a frame: give back what can be given back and end.
  if (T.Raw) tcsetattr(STDIN_FILENO, TCSANOW, &T.Saved);
  T.Raw = false;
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
  T.Ending = false;
  if (!T.Raw) tcgetattr(STDIN_FILENO, &T.Saved);
  EnterRawMode();
  WriteAll("\x1b[?1l", 5);  // a program run meanwhile may have left the cursor keys in SS3 mode
  if (T.Enhanced) WriteAll(PushEnhancement, sizeof PushEnhancement - 1);  // popped at the stop
  ReadSize();
  ForgetShown();
  PresentScreen();
}

// A terminal that grows may pull rows of its scrollback in at the top (VTE, GNU screen and
// most others) and push the program's rows down, below row 25, where the repaint does not
// reach. Only the terminal can tell whether it did: where the cursor is, asked ahead of the
// repaint, against the row it was left in. The device attributes go after the question,
// so that a terminal that never answers it closes the question. Where the edge does not
// know the cursor's row nothing can be proved, and nothing is asked.
void AskShift() {
  if (T.Shown.CursorRow <= 0 || !T.Started || T.Ending) return;
  std::string out = PlacementQuestion(T.Round, T.Decoder);
  out += AttributesQuestion(T.Round);
  T.ShiftRows.push_back(T.Shown.CursorRow);
  T.LastQuestionAt = NowMs();
  WriteAll(out.data(), out.size());
}

// The report came p rows lower than the cursor was left: the terminal moved every row
// down by p, so the program's rows 1 to 25 are on rows 1+p to 25+p, and those the repaint
// (on rows 1 to 25, after the report's question) did not draw again still show them there.
// Of these, the cells the program wrote are erased (columns 1 to 80): a cell it never
// wrote still holds the terminal's own, moved with it, and so do the rows above 1+p. On
// row 25 the repaint's own cells are kept. Where the report came higher or level nothing
// is erased: a shrink moves the program's rows up, and what comes up below them is not
// known to be the program's.
void EraseShifted(int reported, int expected) {
  std::string out;
  for (const EraseRun& run : ShiftedRuns(TheScreen, reported, expected, T.Traits.Offset, T.Traits.Rows)) {
    AppendCursorPosition(out, run.Row, run.Column);
    AppendEraseCharacters(out, run.Count);
  }
  if (out.empty()) return;
  // Erased cells take the colours in force: those every frame ends in.
  if (T.Shown.ForegroundInForce != 7 || T.Shown.BackgroundInForce != 0) {
    out.insert(0, "\x1b[0m");
    T.Shown.ForegroundInForce = T.Shown.BackgroundInForce = -1;
  }
  if (T.Shown.CursorRow > 0) AppendCursorPosition(out, T.Shown.CursorRow, T.Shown.CursorColumn);
  WriteAll(out.data(), out.size());
}

// Where the terminal's cursor was left, and how the terminal holds the line it is on.
// Folded, that line begins on its own first row, and the cursor is as far along it as the
// rows and the column it was left in make.
PlacementBefore PlacementOfCursor() {
  PlacementBefore p;
  int width = T.PlacedColumns > 0 ? T.PlacedColumns : T.Traits.Columns;
  int modelRow = T.Shown.CursorRow - T.Traits.Offset;
  if (T.Shown.FoldedAt > 0) {
    int viewRow = modelRow, start = 1;
    modelRow = 1;
    for (int r = 1; r <= ScreenRows && T.Shown.FoldStart[r - 1] <= viewRow; ++r) {
      start = T.Shown.FoldStart[r - 1];
      modelRow = r;
    }
    p.Row = start;
    p.Column = (viewRow - start) * T.Shown.FoldedAt + T.Shown.CursorColumn;
    p.FoldedAt = width = T.Shown.FoldedAt;
  } else {
    p.Row = modelRow;
    p.Column = T.Shown.CursorColumn;
  }
  p.Width = width;
  p.Length = modelRow >= 1 && modelRow <= ScreenRows ? LastWrittenColumn(T.Shown.Cells, modelRow) : 0;
  return p;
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
  if (!T.FollowCursor) {
    AskShift();
    ForgetShown();
    PresentScreen();
    return;
  }
  if (T.Shown.CursorRow <= 0 || T.Ending) {
    ForgetShown();
    PresentScreen();
    return;
  }
  // Nothing is drawn until every question is answered, so the cursor stays on the same
  // model row for all of them; the last answer tells where the rows are now.
  if (T.PlacementDue == 0) T.PlacementOffset = T.Traits.Offset;
  if (T.PlacementDue == 0) T.Placement = PlacementOfCursor();
  T.RestRows = std::max(T.RestRows, LineRestRows(CursorLineLength(TheScreen), T.Traits.Columns));
  T.PlacementDue = NowMs() + 300;
  ++T.ReportsAwaited;
  std::string question = PlacementQuestion(T.Round, T.Decoder);
  T.LastQuestionAt = NowMs();
  WriteAll(question.data(), question.size());
}

// A rewrap onto a narrower width put the rest of the cursor's line on the rows below it.
// A terminal that keeps the wrap in the row's last cell (alacritty) forgets it when the
// program draws that row again, and a wider window no longer takes the rest back: rows
// the line does not need at the width now are cleared. Nothing but the line's rest can be
// there: the cursor's line is the last the program wrote.
void ClearLineRest() {
  int need = LineRestRows(CursorLineLength(TheScreen), T.Traits.Columns);
  std::string out;
  for (int row : LineRestRowsToClear(T.Placement.Row, T.Traits.Offset, need, T.RestRows, T.Traits.Rows)) {
    AppendCursorPosition(out, row);
    out += "\x1b[0m\x1b[2K";
  }
  T.RestRows = need;
  WriteAll(out.data(), out.size());
}

// After a change of width a rewrapping terminal lays its lines out again, and each does it
// its own way: kitty, alacritty and urxvt keep the cursor's line, tmux may push it into its
// history and put the cursor on row 1, and a wider window may bring back the line as it
// was before the narrowing, from the screen's rows or from the history, below or at the
// row the report gives. Whatever stands from the start of the program's first written row
// (where the report puts it) to the end of the screen is therefore erased, and the repaint
// that follows draws every written cell there once. The cells the program never wrote on
// those rows are lost with it; after a rewrap they no longer hold what they held anyway.
// Where the report shows the terminal put the line elsewhere, the row above may be a line
// that goes on over the prompt's row, which a wider window would join to the prompt again
// ("ter The Money Symb"). Alacritty keeps that in the row's last cell, kitty on the row
// that goes on, tmux on the row before: the erase then begins at that last cell, which
// forgets it in each of them (kitty forgets what it holds of the rows wholly erased).
// A terminal that pushed the start of the line into its history (tmux, as the line grew by
// a row at the screen's top) brings those rows back above the line when it shrinks again:
// as many rows as the line moved down, of those it pushed, are erased with it.
// Where the report shows the row above went on over the line's first row and a wider window
// joined them, what the line put on that row is erased too, from where it begins there.
void EraseFromLineStart(const ReportedPlace& reported, int movedDown) {
  T.PlacedColumns = T.Traits.Columns;
  int aboveFrom = !reported.Elsewhere ? 0 : reported.JoinedAt > 0 ? reported.JoinedAt : std::max(1, T.Traits.Columns);
  ErasePlace place = LineStartErase(TheScreen, T.Traits.Offset, T.Traits.Rows, aboveFrom);
  if (place.Row == 0) return;
  int back = std::min({T.LineInHistory, movedDown, place.Row - 1});
  if (back > 0) {
    place = {place.Row - back, 0};
    T.LineInHistory -= back;
  }
  std::string out;
  // Erased cells take the colours in force: those every frame ends in.
  if (T.Shown.ForegroundInForce != 7 || T.Shown.BackgroundInForce != 0) {
    out += "\x1b[0;37;40m";
    T.Shown.ForegroundInForce = 7;
    T.Shown.BackgroundInForce = 0;
  }
  AppendEraseToEnd(out, place.Row, place.Column);
  T.RestRows = 0;
  WriteAll(out.data(), out.size());
}

// The answer to the question after a resize: the cursor's terminal row fixes the offset.
// A terminal that rewraps long lines (kitty, VTE, alacritty, tmux and others) moves a
// cursor beyond the new width down onto a row of its own; the report's column then is
// where the line's rest begins, not the column the cursor was in (or its clamp at the
// edge, where the terminal does not rewrap), and the row of the line's start is the
// report's less the rows the line now takes above the cursor.
void PlaceByReport(int row, int column) {
  ReportedPlace place =
      PlaceFromReport(row, column, T.Placement, T.Traits.Columns, T.Traits.Rows,
                      T.Rxvt ? ResizeCursor::OnLineStart : ResizeCursor::InItsCell);
  T.Traits.Rows = place.Rows;
  T.Traits.Offset = place.Offset;
  T.LineInHistory += place.OffTop;
  if (--T.ReportsAwaited > 0) return;
  T.PlacementDue = 0;
  if (T.PlacedColumns != T.Traits.Columns) EraseFromLineStart(place, place.Offset - T.PlacementOffset);
  else ClearLineRest();
  ForgetShown();
  PresentScreen();
}

void PlaceWithoutReport() {
  T.PlacementDue = 0;
  T.ReportsAwaited = 0;
  T.Traits.Offset = OffsetWithoutReport(T.Traits.Offset, T.Placement.Row, T.Traits.Rows);
  ClearLineRest();
  ForgetShown();
  PresentScreen();
}

void HandleSignals() {
  SignalsWaiting = 0;  // before the read: one that comes after it is read next time
  unsigned char sigs[64];
  ssize_t n;
  bool stopped = false;  // the SIGCONT that ends our own stop needs no second repaint
  while ((n = read(T.SignalPipe[0], sigs, sizeof sigs)) > 0) {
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
  for (size_t i = 0; i <= decoded.Keys.size(); ++i) {
    while (refused < decoded.RefusedAt.size() && decoded.RefusedAt[refused] == i) {
      PendingKeys.emplace_back();
      ++refused;
    }
    if (i < decoded.Keys.size()) PendingKeys.push_back(std::move(decoded.Keys[i]));
  }
  for (const TerminalAnswer& a : decoded.Answers) TakeAnswer(a);
}

// The wait for the rest of a sequence counts from its first byte. The decoder only appends
// and takes from the front, so the same sequence is still waiting exactly when nothing
// was taken: the pending bytes grew by all that was read.
void Decode(const char* data, size_t size) {
  DecodedKeys decoded;
  size_t before = T.Decoder.Pending.size();
  DecodeBytes(T.Decoder, std::string_view(data, size), decoded);
  size_t now = T.Decoder.Pending.size();
  if (now == 0) T.PendingSince = 0;
  else if (before == 0 || now != before + size) T.PendingSince = NowMs();
  TakeDecoded(decoded);
}

void FlushIfDue() {
  if (T.Decoder.Pending.empty() || NowMs() - T.PendingSince < PendingWait(T.Decoder, T.SequenceWait)) return;
  DecodedKeys decoded;
  FlushPending(T.Decoder, decoded);
  T.PendingSince = 0;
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

// What a wait for standard input found: bytes to read, the deadline passed (or poll
// failed), or the terminal gone.
enum class InputWait { Readable, Over, HungUp };

// Waits for standard input until the deadline, through any signal's interruption. Both
// waits for answers outside the key loop (at start, and before the end) are made of it.
InputWait AwaitReadable(long long deadline) {
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0) return InputWait::Over;
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, int(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return InputWait::Over;
    return (p.revents & POLLIN) ? InputWait::Readable : InputWait::HungUp;
  }
}

// What the probe's reports tell; with no answer to go by, the width stays as it was.
void JudgeProbe() {
  ProbeVerdict v = ::JudgeProbe(T.Round, {.CodePage437 = T.Traits.CodePage437, .LinuxConsole = T.Traits.LinuxConsole});
  OutputChoice before{T.Traits.CodePage437, T.Traits.C1Glyphs, T.Traits.EightBit, T.Traits.PcMap, T.Traits.Wide};
  OutputChoice now = JudgedOutput(before, v, T.Traits.LinuxConsole);
  // What was drawn goes again in the narrow forms, or in the 8-bit terminal's.
  if ((now.Wide && !before.Wide) || now.EightBit != before.EightBit || now.PcMap != before.PcMap) ForgetShown();
  T.Traits.Wide = now.Wide;
  T.Traits.EightBit = now.EightBit;
  T.Traits.CodePage437 = now.CodePage437;
  T.Traits.C1Glyphs = now.C1Glyphs;
  T.Traits.PcMap = now.PcMap;
  T.Decoder.Latin1 = now.EightBit || now.PcMap;
  T.Traits.Repeats = v.Repeats;
}

// The start-up round is over: every answer came, or the wait for them did. From here on
// frames use what was learnt, and the cursor takes its shapes.
void EndStartRound() {
  T.RoundOver = true;
  T.RoundDue = 0;
  JudgeProbe();
  PrepareRestoreBytes();
}

// The cursor's shape and blink are asked as soon as the level says they are understood.
// The device attributes go after them, so that an answer closes them too, and the end
// knows whether any is still on its way. Nothing is asked once the end has begun.
void AskDependentQuestions() {
  if (T.Ending) return;
  std::string questions = DependentQuestions(T.Decoder, T.Round.Level, T.Traits.LinuxConsole);
  if (questions.empty()) return;
  questions += AttributesQuestion(T.Round);
  T.LastQuestionAt = NowMs();
  WriteAll(questions.data(), questions.size());
}

// One answer of the terminal, whenever it comes, and what the edge does about it.
void TakeAnswer(const TerminalAnswer& a) {
  if (T.AnswerTime < 0 && T.AskedAt != 0) T.AnswerTime = NowMs() - T.AskedAt;
  if (a.Sort == TerminalAnswer::KeyboardFlags) {
    // The terminal has the keyboard enhancement: flag 1 is pushed on its stack, unless
    // the end has begun. Whatever was in force before comes back with the pop.
    if (T.Ending || T.Enhanced) return;
    WriteAll(PushEnhancement, sizeof PushEnhancement - 1);
    T.Enhanced = T.Decoder.Enhanced = true;
    PrepareRestoreBytes();
    return;
  }
  AnswerOutcome o = ::TakeAnswer(T.Round, T.Decoder, a);
  if (o.CursorLearnt) PrepareRestoreBytes();
  if (o.LevelLearnt) {
    T.SequenceWait = SequenceWaitFor(NowMs() - T.AskedAt);
    AskDependentQuestions();
  }
  if (!T.FollowCursor) {
    for (int k = 0; k < o.PlacementsGivenUp && !T.ShiftRows.empty(); ++k) T.ShiftRows.pop_front();
    if (o.Placement && !T.ShiftRows.empty()) {
      int expected = T.ShiftRows.front();
      T.ShiftRows.pop_front();
      EraseShifted(o.Row, expected);
    }
  }
  if (o.PlacementGivenUp && T.PlacementDue != 0) PlaceWithoutReport();
  if (o.Placement && T.PlacementDue != 0) PlaceByReport(o.Row, o.Column);
  if (o.RoundClosed && !T.RoundOver) EndStartRound();
  else if (o.RoundClosed) JudgeProbe();  // answers after the wait was over still count
}

// The probe goes where the program will draw anyway; the cursor is left there.
void AppendProbe(std::string& out, int row, int column) {
  out += ProbeQuestions(T.Round, T.Decoder, row, column, T.Traits.CodePage437);
  T.Shown.CursorRow = row;
  T.Shown.CursorColumn = column;
}

// Writes what is queued to go ahead of a frame; the round's wait starts there. Once the
// end has begun the questions are dropped: their answers would come after it.
void AppendQueuedQuestions(std::string& out) {
  out += T.Lead;
  T.Lead.clear();
  bool queued = T.StartQueued || T.ProbeRow > 0;
  if (!queued) return;
  if (!T.Ending) {
    if (T.StartQueued) out += StartQuestions(T.Round, T.Decoder);
    if (T.ProbeRow > 0) {
      out += KeyboardQuestion;
      AppendProbe(out, T.ProbeRow, T.ProbeColumn);
      out += AttributesQuestion(T.Round);
    }
    long long now = NowMs();
    if (T.AskedAt == 0) T.AskedAt = now;
    T.LastQuestionAt = now;
    T.RoundDue = now + SequenceWaitMs;
  }
  T.StartQueued = false;
  T.ProbeRow = T.ProbeColumn = 0;
}

// Reads answers (and keys, which are kept) until the first report has come or was given
// up, or the wait is over: the upgrader prints where the cursor is.
void AwaitStartPosition(long long deadline) {
  while (!T.Round.StartRowKnown) {
    InputWait found = AwaitReadable(deadline);
    if (found == InputWait::Over) return;
    if (found == InputWait::Readable) ReadAvailable();
    else EndAfterHangUp();
  }
}

bool StartsWith(const char* text, const char* prefix) {
  return text && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// A BBS-style terminal that wants code page 437 bytes rather than UTF-8.
OutputChoice WantsCp437(const char* term) {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return StartOutput(term ? term : "", codeset ? codeset : "");
}

}  // namespace

void StartTerminal(const TerminalSetup& setup) {
  if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
    std::fprintf(stderr, "%s: standard input and standard output must be a terminal\n", setup.ProgramName);
    std::exit(1);
  }
  ReadSize();
  if (T.Traits.Rows < 24 || T.Traits.Columns < 80) {
    std::fprintf(stderr, "%s needs a terminal of at least 80 columns by 24 rows; this one has %d by %d\n",
                 setup.ProgramName, T.Traits.Columns, T.Traits.Rows);
    std::exit(1);
  }
  const char* term = std::getenv("TERM");
  OutputChoice output = WantsCp437(term);
  T.Traits.CodePage437 = output.CodePage437;
  T.Traits.C1Glyphs = output.C1Glyphs;
  T.Decoder.CodePage437 = T.Traits.CodePage437;
  T.Traits.LinuxConsole = StartsWith(term, "linux");
  T.Rxvt = StartsWith(term, "rxvt");
  T.FollowCursor = setup.FollowCursor;
  tcgetattr(STDIN_FILENO, &T.Saved);
  PrepareRestoreBytes();
  InstallSignals();
  EnterRawMode();
  T.Started = true;
  std::atexit(RestoreTerminal);

  // Every question goes out at once. Where the screen is the top-left 80x25 (ordsetup),
  // nothing drawn needs an answer: the questions go with the first frame, which is plain
  // text, and the probe's glyph is tried in the first cell, which that frame draws over.
  // The upgrader prints where the cursor is, so it waits for that one report (or for the
  // device attributes, after which none will come); its probe goes with its prompt.
  T.Shown.CursorVisible = false;
  if (!setup.FollowCursor) {
    T.StartQueued = true;
    T.ProbeRow = T.ProbeColumn = 1;
    TheScreen.Row = TheScreen.Column = 1;
    return;
  }
  std::string questions = StartQuestions(T.Round, T.Decoder);
  questions += AttributesQuestion(T.Round);
  T.AskedAt = T.LastQuestionAt = NowMs();
  WriteAll(questions.data(), questions.size());
  AwaitStartPosition(T.AskedAt + SequenceWaitMs);
  int found = T.Round.StartRow;
  // A cursor below the size the tty gives means the terminal is taller than the tty says
  // (stty rows): the report is the truth, or the screen would be placed off the bottom.
  T.Traits.Rows = std::max(T.Traits.Rows, found);
  StartPlace place = PlaceStartCursor(found > 0 ? found : 1, found > 0 ? T.Round.StartColumn : 1, T.FollowCursor);
  int column = place.Column;
  T.Traits.Offset = place.Offset;
  T.PlacedColumns = T.Traits.Columns;
  T.Shown.CursorRow = T.Traits.Offset + place.Row;
  T.Shown.CursorColumn = column;
  if (EnterAtCursor(TheScreen, place.Row, column)) {
    // The scroll goes first, so the glyph is tried on row 24.
    if (found > 0 && column <= ScreenColumns - ProbeCells + 1) {
      AppendWindowScroll(T.Lead, WindowRows, 1);
      T.Shown.ScrollsSent = TheScreen.Scrolls;
    }
  }
  if (found > 0 && column <= ScreenColumns - ProbeCells + 1) {
    T.ProbeRow = T.Traits.Offset + TheScreen.Row;
    T.ProbeColumn = column;
  } else if (T.Round.Level >= 0) {
    EndStartRound();  // nothing more to learn
  } else {
    T.RoundDue = T.AskedAt + SequenceWaitMs;
  }
}

bool TerminalStarted() { return T.Started; }

// Whether the frame would send a glyph beyond ASCII: before the probe has told the width
// and whether the terminal reads UTF-8, such a frame could spill over the rows (and scroll
// the terminal at the bottom) or send C1 controls, so it waits for the answers. Plain text
// never waits.
bool FrameNeedsWidth() { return !T.RoundOver && FrameWaitsForProbe(TheScreen, T.Shown, T.Traits); }

void PresentScreen() {
  if (!T.Started || T.PlacementDue != 0 || T.HoldFrames) return;
  std::string out;
  out.reserve(4096);
  AppendQueuedQuestions(out);
  if (FrameNeedsWidth()) {
    if (!out.empty()) WriteAll(out.data(), out.size());
    return;
  }
  CursorWish wish{T.WantVisible, T.WantInsert, T.RoundOver};
  if (T.FollowCursor && T.Traits.Columns < ScreenColumns) out += EncodeFoldedFrame(TheScreen, T.Shown, T.Traits, wish);
  else out += EncodeFrame(TheScreen, T.Shown, T.Traits, wish);
  if (!out.empty()) WriteAll(out.data(), out.size());
}

void SetCursor(CursorLook look) {
  T.WantVisible = look != CursorLook::Hidden;
  T.WantInsert = look == CursorLook::Insert;
}

long long MonotonicMs() { return NowMs(); }

// A signal that came while the last keys were read (a resize during a poll that had
// already found them) is handled before the frame for those keys goes out, so that no frame
// is drawn for a size the terminal no longer has.
void TakeDueInput() {
  if (SignalsWaiting) HandleSignals();
  FlushIfDue();
}

// The edge's own waits end the wait sooner: the rest of a split sequence, a report asked
// after a resize, the start-up round's answers. Signals come through their pipe.
void AwaitInput(int limitMs) {
  long long now = NowMs();
  int wait = limitMs;
  auto until = [&](long long due) {
    int in = int(std::max(0LL, due - now));
    wait = wait < 0 ? in : std::min(wait, in);
  };
  if (!T.Decoder.Pending.empty()) until(T.PendingSince + PendingWait(T.Decoder, T.SequenceWait));
  if (T.PlacementDue != 0) until(T.PlacementDue);
  if (T.RoundDue != 0) until(T.RoundDue);
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {T.SignalPipe[0], POLLIN, 0}};
  int r = poll(fds, 2, wait);
  if (r < 0 && errno != EINTR) EndAfterHangUp();
  if (r > 0 && fds[1].revents) HandleSignals();
  if (r > 0 && (fds[0].revents & POLLIN)) ReadAvailable();
  else if (r > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) EndAfterHangUp();
  FlushIfDue();
  if (T.PlacementDue != 0 && NowMs() >= T.PlacementDue) PlaceWithoutReport();
  if (T.RoundDue != 0 && NowMs() >= T.RoundDue) EndStartRound();
}

// Nothing is drawn here, not even by an answer that places the screen: a key sent on
// seeing what the next frame shows must come after this read, never in it. Signals wait
// in their pipe for the next WaitForInput, which handles them and draws.
void TakeWaitingInput() {
  if (!T.Started) return;
  T.HoldFrames = true;
  for (int reads = 0; reads < 64; ++reads) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r = poll(&p, 1, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (!(p.revents & POLLIN)) EndAfterHangUp();
    ReadAvailable();
  }
  FlushIfDue();
  T.HoldFrames = false;
}

namespace {

// How long an answer may still take: the first answer's time with a margin for a link
// that varies, from 100 ms to 2 s; before any answer has come, the start-up wait.
long long AnswerWait() {
  if (T.AnswerTime < 0) return SequenceWaitMs;
  return std::clamp<long long>(3 * T.AnswerTime, 100, 2000);
}

// Answers still on their way when the program ends would reach the shell as typed text:
// they are read and dropped first, until every question asked is answered or the wait
// after the last one is over. Nothing more is asked from here on.
void DrainAnswers() {
  T.Ending = true;
  while (!T.Round.AwaitedAnswers.empty() && T.AskedAt != 0) {
    // A hang-up ends the drain, not the program: the end is under way.
    if (AwaitReadable(T.LastQuestionAt + AnswerWait()) != InputWait::Readable) return;
    char buf[512];
    ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return;
    DecodedKeys decoded;
    DecodeBytes(T.Decoder, std::string_view(buf, size_t(n)), decoded);
    for (const TerminalAnswer& a : decoded.Answers) TakeAnswer(a);
  }
}

// Sends the last frame, then the bytes that end (after the cursor move or the closing
// line), the modes given back.
void GiveBack(std::string out) {
  DrainAnswers();
  out.append(RestoreBytes, RestoreLength);
  WriteAll(out.data(), out.size());
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &T.Saved);
  T.Raw = false;
  T.Shown.ForegroundInForce = T.Shown.BackgroundInForce = -1;
  T.Shown.CursorVisible = true;
  T.Shown.Shape = -1;
}

void PresentLastFrame() {
  T.Ending = true;
  if (T.PlacementDue != 0) PlaceWithoutReport();
  if (!T.RoundOver) {
    // A frame held for the probe's answers goes now, with whatever came by then.
    DrainAnswers();
    if (!T.RoundOver) EndStartRound();
  }
  PresentScreen();
}

}  // namespace

void RestoreTerminal() {
  if (!T.Raw) return;
  PresentLastFrame();
  // The cursor is left where the program's cursor is, as the old screen left it.
  std::string out;
  AppendMoveToCursor(out, TheScreen, T.Shown, T.Traits);
  GiveBack(std::move(out));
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
  for (const SignalRow& row : SignalTable) {
    if (row.Use != SignalUse::MainLoop) continue;
    struct sigaction old {};
    sigaction(row.Number, nullptr, &old);
    if (old.sa_handler != SIG_IGN) signal(row.Number, SIG_DFL);
  }
  if (SavedOutput >= 0) {
    dup2(SavedOutput, STDOUT_FILENO);
    close(SavedOutput);
    SavedOutput = -1;
  }
}

void EndTerminalWithLine(int status, std::string_view line) {
  if (T.Raw) {
    PresentLastFrame();
    // The line goes on the row below everything the program drew, in the terminal's own
    // colours as the shell's text is; at the bottom the terminal scrolls to make room.
    std::string out = "\x1b[0m";
    T.Shown.ForegroundInForce = T.Shown.BackgroundInForce = -1;
    int below = T.Traits.Offset + LastWrittenRow(TheScreen) + 1;
    if (T.Shown.FoldedAt > 0 && LastWrittenRow(TheScreen) > 0) {
      FoldLayout layout = LayOutFolded(TheScreen, T.Shown.FoldedAt);
      int last = LastWrittenRow(TheScreen);
      below = T.Traits.Offset + layout.Start[last - 1] + layout.Rows[last - 1];
    }
    AppendCursorPosition(out, std::clamp(below, 1, T.Traits.Rows));
    if (below > T.Traits.Rows) out += '\n';
    out.append(line);
    out += "\x1b[K\r\n";
    GiveBack(std::move(out));
  }
  std::exit(status);
}
