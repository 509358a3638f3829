// Measures what ordsetup costs a terminal. The benchmark runs the program in an 80x25
// pseudo-terminal, plays a small terminal itself (it answers the start-up queries and
// nothing else), counts every byte the program writes and prints:
//
//   - the bytes of the warning screen, and of the main screen drawn after "OK";
//   - the bytes of one highlight move (the median burst after a Down key);
//   - the bytes of one clock second while the menu waits;
//   - the processor time of an idle menu, as a share of one core;
//   - the exit status after Esc.
//
//   - the time from the start to the first screen complete, beside the same figure for a
//     small ncurses program that draws a full screen (built with the benchmark where
//     ncurses is found), and the time a lone Esc in the menu takes to act, and Esc on a
//     terminal with kitty's keyboard enhancement (sent as CSI 27 u once the program has
//     pushed the enhancement's flag 1); each locally and over a link that holds every
//     answer back by 100 ms (medians of 7 runs).
//
// It runs three times: as xterm (a level of 64, and REP, CSI n b, works right after a
// glyph), as st, alacritty or PuTTY (REP works, but the level is below 62) and as a plain
// VT100 (no REP). The
// benchmark's terminal keeps track of its cursor, so the program's start-up probe (a glyph,
// REP, cursor reports) learns what each can do. Figures are printed beside their targets;
// nothing is asserted. A figure that misses its target gets its burst dumped as
// escaped text with a count of what the bytes are; --dump shows every burst measured.
//
// Usage: terminal_bench [path-to-ordsetup] [--dump] [--times-only] [--compare=program]

#include "pty_runner.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#ifndef ORDSETUP_PATH
#define ORDSETUP_PATH "ordsetup"
#endif

namespace {

// The whole number at the start of a text, as atoi reads one but with no undefined end on
// one too long: 0 when there is none or it does not fit.
long long LeadingNumber(std::string_view text) {
  long long value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc()) return 0;
  return value;
}

// ---------------------------------------------------------------------------------------
// Settings of the runs.

// Answers to CSI c: an xterm-like terminal at level 64, st and its kin at level 6 (a VT102),
// and a plain VT100 with the advanced video option.
constexpr const char* XtermAttributes = "\x1b[?64;1;2;6;9;15;18;21;22c";
constexpr const char* StAttributes = "\x1b[?6c";
constexpr const char* Vt100Attributes = "\x1b[?1;2c";

// Reads closer together than this belong to one burst. The program sends each frame in one
// write, which the pseudo-terminal may hand over in several reads in quick succession.
constexpr double BurstGapMs = 15;

// The targets printed beside the figures.
constexpr long MainScreenTarget = 4100;
constexpr double MoveTarget = 100;
constexpr double ClockTarget = 25;
constexpr double CpuTarget = 0.2;

// What one run measures.
struct RunPlan {
  const char* attributes;  // the answer to CSI c
  bool rep;                // the terminal repeats a glyph on CSI n b
  bool repAfterGlyph;      // only where it follows a glyph directly
  int moves;               // highlight moves measured after the first Down
  double clockSeconds;     // idle time over which the clock bursts are averaged
  double cpuSeconds;       // idle time over which processor time is taken; 0: none
};

// ---------------------------------------------------------------------------------------
// Time and bytes.

double NowMs() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// One read from the program's output.
struct Chunk {
  double at;          // when it was read, in ms of the steady clock
  std::string bytes;  // what was read
};

// A run of reads with no pause between them: as a rule, one frame of the program.
struct Burst {
  double start = 0;   // time of its first read
  double end = 0;     // time of its last read
  std::string bytes;  // all it holds
};

// Shows bytes as text: UTF-8 glyphs as themselves, ESC as \e, other controls and stray
// bytes as \xNN, wrapped to lines of about a hundred characters.
std::string Escaped(std::string_view bytes) {
  std::string out, line;
  size_t width = 0;  // characters on the line so far
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = (unsigned char)bytes[i];
    size_t len = 1;
    if (c >= 0xC0 && c < 0xF8) len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    bool whole = len > 1 && i + len <= bytes.size();
    for (size_t k = 1; whole && k < len; ++k) whole = ((unsigned char)bytes[i + k] & 0xC0) == 0x80;
    if (whole) {
      line.append(bytes.substr(i, len));
      ++width;
      i += len;
    } else {
      char text[8];
      if (c == 0x1b) std::snprintf(text, sizeof text, "\\e");
      else if (c == '\\') std::snprintf(text, sizeof text, "\\\\");
      else if (c == '\r') std::snprintf(text, sizeof text, "\\r");
      else if (c == '\n') std::snprintf(text, sizeof text, "\\n");
      else if (c < 0x20 || c >= 0x7f) std::snprintf(text, sizeof text, "\\x%02X", c);
      else std::snprintf(text, sizeof text, "%c", c);
      line += text;
      width += std::strlen(text);
      ++i;
    }
    if (width >= 100) {
      out += "    " + line + "\n";
      line.clear();
      width = 0;
    }
  }
  if (!line.empty()) out += "    " + line + "\n";
  return out;
}

// Counts what a burst is made of: escape sequences by kind, glyph bytes, line ends.
std::string Breakdown(std::string_view bytes) {
  std::map<std::string, std::pair<long, long>> kinds;  // kind: count, bytes
  long ascii = 0, utf8 = 0, utf8Glyphs = 0, controls = 0;
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = (unsigned char)bytes[i];
    if (c == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t j = pty::CsiEnd(bytes, i);
      if (j == std::string_view::npos) break;
      std::string name;
      switch (bytes[j]) {
        case 'H': name = "CUP (CSI H)"; break;
        case 'C': name = "CUF (CSI C)"; break;
        case 'G': name = "CHA (CSI G)"; break;
        case 'm': name = "SGR (CSI m)"; break;
        case 'b': name = "REP (CSI b)"; break;
        case 'r': name = "scroll region (CSI r)"; break;
        default: name = std::string("CSI ") + bytes[j]; break;
      }
      auto& k = kinds[name];
      k.first += 1;
      k.second += long(j + 1 - i);
      i = j + 1;
    } else if (c == 0x1b) {
      auto& k = kinds["other ESC"];
      k.first += 1;
      k.second += 2;
      i += 2;
    } else if (c >= 0x80) {
      ++utf8;
      if ((c & 0xC0) != 0x80) ++utf8Glyphs;
      ++i;
    } else if (c < 0x20 || c == 0x7f) {
      ++controls;
      ++i;
    } else {
      ++ascii;
      ++i;
    }
  }
  // The pseudo-terminal keeps its output translation, so an LF sent as CR LF arrives as
  // CR CR LF; this counts how often, as those CRs are the driver's, not the program's.
  long doubled = 0;
  for (size_t at = bytes.find("\r\r\n"); at != std::string_view::npos; at = bytes.find("\r\r\n", at + 3))
    ++doubled;
  std::ostringstream out;
  out << "    " << ascii << " B ASCII text, " << utf8 << " B UTF-8 in " << utf8Glyphs << " glyphs, "
      << controls << " B controls (CR, LF, BEL";
  if (doubled > 0) out << "; CR CR LF x" << doubled << ", the tty adding a CR to each LF";
  out << ")";
  for (auto& [name, k] : kinds) out << ", " << k.second << " B " << name << " x" << k.first;
  out << "\n";
  return out.str();
}

// ---------------------------------------------------------------------------------------
// The pseudo-terminal session.

// The benchmark's terminal: the program, its pseudo-terminal and everything it wrote.
struct Session {
  int master = -1;          // our side of the pseudo-terminal
  pid_t pid = -1;           // the program
  std::string folder;       // its working folder, made for this run
  std::string attributes;   // the answer to CSI c
  bool rep = false;         // the terminal carries out REP
  bool repAfterGlyph = false;  // only right after a graphic character (xterm, VTE)
  bool lastGraphic = false;    // the last byte taken was a glyph's
  bool enhancement = false;    // the terminal has kitty's keyboard enhancement (CSI ? u)
  int keyboardFlags = 0;       // the enhancement's flags in force (the top of its stack)
  double answerDelayMs = 0;    // answers reach the program this late, as over a slow link
  double outputDelayMs = 0;    // the program's output reaches the terminal this late
  std::vector<std::pair<double, std::string>> late;  // answers not yet sent, with when due
  int row = 1, column = 1;  // where its cursor is, as far as the program's moves tell
  std::vector<Chunk> chunks;
  std::string unscanned;    // output kept back because a query may continue in the next read
  long answered = 0;        // queries answered
  bool hungUp = false;      // the program closed its side
  bool reaped = false;
  int status = 0;           // wait status once reaped
};

void SendBytes(Session& s, std::string_view bytes) { pty::WriteAll(s.master, bytes); }

// An answer to a query: at once, or over the slow link when its time has come.
void Reply(Session& s, std::string_view bytes) {
  if (s.answerDelayMs > 0) s.late.emplace_back(NowMs() + s.answerDelayMs, std::string(bytes));
  else SendBytes(s, bytes);
}

void SendDueAnswers(Session& s) {
  double now = NowMs();
  while (!s.late.empty() && s.late.front().first <= now) {
    SendBytes(s, s.late.front().second);
    s.late.erase(s.late.begin());
  }
}

// Follows the program's output as a terminal would, as far as its cursor goes: glyphs,
// CUP, CUF, CR, LF, REP (where the run's terminal has it) and the end of a scroll region;
// and answers CSI 6 n with where the cursor is and CSI c with the attributes. However the
// reads split a sequence, the part kept back is looked at again with the next read.
void AnswerQueries(Session& s, std::string_view bytes) {
  std::string& text = s.unscanned;
  text.append(bytes);
  size_t i = 0;
  while (i < text.size()) {
    auto c = (unsigned char)text[i];
    if (c == 0x1b) {
      if (i + 1 >= text.size()) break;
      char kind = text[i + 1];
      if (kind == '[') {
        size_t j = pty::CsiEnd(text, i);
        if (j == std::string_view::npos) break;
        std::string params = text.substr(i + 2, j - i - 2);
        int first = int(std::clamp(LeadingNumber(params), 0LL, 9999LL)), second = 1;
        if (size_t semi = params.find(';'); semi != std::string::npos)
          second = int(std::clamp(LeadingNumber(std::string_view(params).substr(semi + 1)), 0LL, 9999LL));
        switch (text[j]) {
          case 'n':
            if (params == "6") {
              std::string report = "\x1b[" + std::to_string(s.row) + ";" + std::to_string(s.column) + "R";
              Reply(s, report);
              ++s.answered;
            }
            break;
          case 'c':
            if (params.empty() || params == "0") {
              Reply(s, s.attributes);
              ++s.answered;
            }
            break;
          case 'H':
            s.row = std::max(1, first);
            s.column = std::max(1, second);
            break;
          case 'C': s.column = std::min(80, s.column + std::max(1, first)); break;
          case 'b':
            if (s.rep && (!s.repAfterGlyph || s.lastGraphic)) s.column = std::min(80, s.column + std::max(1, first));
            break;
          case 'r': s.row = s.column = 1; break;
          case 'u':
            if (!s.enhancement) break;
            if (params == "?") {
              Reply(s, "\x1b[?" + std::to_string(s.keyboardFlags) + "u");
              ++s.answered;
            } else if (!params.empty() && params[0] == '>') {
              s.keyboardFlags = std::atoi(params.c_str() + 1);
            } else if (!params.empty() && params[0] == '<') {
              s.keyboardFlags = 0;
            }
            break;
        }
        s.lastGraphic = false;
        i = j + 1;
        continue;
      }
      s.lastGraphic = false;
      if (kind == 'P') {  // a device control string, to ST
        size_t end = text.find("\x1b\\", i + 2);
        if (end == std::string::npos) break;
        i = end + 2;
        continue;
      }
      if (kind == '(' || kind == ')') {
        if (i + 2 >= text.size()) break;
        i += 3;
        continue;
      }
      i += 2;
      continue;
    }
    if (c == '\r') s.column = 1;
    else if (c == '\n') s.row = std::min(25, s.row + 1);
    else if (c >= 0x20 && (c < 0x80 || c >= 0xC0)) s.column = std::min(80, s.column + 1);
    s.lastGraphic = c >= 0x20 && c != 0x7f;
    ++i;
  }
  text.erase(0, i);
}

// Reads the program's output until the deadline, or until stop says so after a read.
void Pump(Session& s, double untilMs, const std::function<bool()>& stop = nullptr) {
  char buffer[65536];
  while (!s.hungUp) {
    SendDueAnswers(s);
    double left = untilMs - NowMs();
    if (left <= 0) return;
    if (!s.late.empty()) left = std::max(0.0, std::min(left, s.late.front().first - NowMs()));
    pollfd p{s.master, POLLIN, 0};
    int r = poll(&p, 1, int(std::ceil(left)));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) continue;  // timed out: the loop sees the deadline
    ssize_t n = read(s.master, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {  // EIO: the program's side is closed
      s.hungUp = true;
      return;
    }
    s.chunks.push_back({NowMs() + s.outputDelayMs, std::string(buffer, size_t(n))});
    AnswerQueries(s, s.chunks.back().bytes);
    if (stop && stop()) return;
  }
}

// Reads until the output has paused for quietMs, or at most maxMs.
void WaitQuiet(Session& s, double quietMs, double maxMs) {
  double begin = NowMs(), deadline = begin + maxMs;
  for (;;) {
    double last = s.chunks.empty() ? begin : std::max(begin, s.chunks.back().at);
    double until = std::min(last + quietMs, deadline);
    if (NowMs() >= until || s.hungUp) return;
    Pump(s, until);
  }
}

// Groups the reads from index first on into bursts.
std::vector<Burst> BurstsFrom(const Session& s, size_t first) {
  std::vector<Burst> bursts;
  for (size_t i = first; i < s.chunks.size(); ++i) {
    const Chunk& c = s.chunks[i];
    if (bursts.empty() || c.at - bursts.back().end > BurstGapMs) bursts.push_back({c.at, c.at, {}});
    bursts.back().end = c.at;
    bursts.back().bytes += c.bytes;
  }
  return bursts;
}

// The first burst read at or after chunk index first, read completely: reads go on until
// the output pauses for longer than a burst's gap.
Burst FirstBurst(Session& s, size_t first, double maxMs) {
  double deadline = NowMs() + maxMs;
  Pump(s, deadline, [&] { return s.chunks.size() > first; });
  if (s.chunks.size() <= first) return {};
  for (;;) {
    double until = std::min(s.chunks.back().at + BurstGapMs, deadline);
    size_t before = s.chunks.size();
    Pump(s, until);
    if (s.chunks.size() == before) break;
  }
  return BurstsFrom(s, first).front();
}

long TotalBytes(const Session& s, size_t first = 0) {
  long total = 0;
  for (size_t i = first; i < s.chunks.size(); ++i) total += long(s.chunks[i].bytes.size());
  return total;
}

bool Contains(const Session& s, size_t first, std::string_view text) {
  std::string all;
  for (size_t i = first; i < s.chunks.size(); ++i) all += s.chunks[i].bytes;
  return all.find(text) != std::string::npos;
}

// Starts the program in an 80x25 pseudo-terminal, in a fresh folder, with the terminal
// type and locale of a modern xterm and no other locale setting to override them.
bool StartSession(Session& s, const std::string& program, const RunPlan& plan, double answerDelayMs = 0) {
  s.attributes = plan.attributes;
  s.rep = plan.rep;
  s.repAfterGlyph = plan.repAfterGlyph;
  s.answerDelayMs = answerDelayMs;
  s.folder = pty::MakeTempFolder("ordsetup-bench-");
  if (s.folder.empty()) {
    std::fprintf(stderr, "terminal_bench: cannot make a temporary folder: %s\n", std::strerror(errno));
    return false;
  }
  pty::PtyStart start;
  start.path = program;
  start.argv = {program};
  start.env = pty::ChildEnvironment("xterm-256color", {{"LANG", "C.UTF-8"}});
  start.folder = s.folder;
  pty::PtyChild child;
  std::string error;
  bool started = pty::StartInPty(start, child, error);
  s.master = child.master;
  s.pid = child.pid;
  if (child.pidfd >= 0) close(child.pidfd);
  if (!started) {
    std::fprintf(stderr, "terminal_bench: %s\n", error.c_str());
    if (s.pid > 0) waitpid(s.pid, &s.status, 0);
    return false;
  }
  // The benchmark reads and writes its side blocking, after a poll.
  fcntl(s.master, F_SETFL, fcntl(s.master, F_GETFL) & ~O_NONBLOCK);
  return true;
}

// Waits for the program to end, for at most maxMs; then it is killed.
void Reap(Session& s, double maxMs) {
  double deadline = NowMs() + maxMs;
  while (!s.reaped) {
    pid_t r = waitpid(s.pid, &s.status, WNOHANG);
    if (r == s.pid) {
      s.reaped = true;
      break;
    }
    if (NowMs() >= deadline) {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, &s.status, 0);
      s.reaped = true;
      break;
    }
    if (!s.hungUp) Pump(s, std::min(deadline, NowMs() + 20));
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// ---------------------------------------------------------------------------------------
// Processor time of the program.

// The program's user plus system time in clock ticks, from /proc/<pid>/stat; -1 if unknown.
long long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return -1;
  size_t close = line.rfind(')');  // the command name may hold blanks and parentheses
  if (close == std::string::npos) return -1;
  std::istringstream fields(line.substr(close + 2));
  std::string field;
  long long utime = -1, stime = -1;
  // Fields after the name start at the third (state); utime is the 14th, stime the 15th.
  for (int n = 3; n <= 15 && fields >> field; ++n) {
    if (n == 14) utime = LeadingNumber(field);
    if (n == 15) stime = LeadingNumber(field);
  }
  return utime < 0 || stime < 0 ? -1 : utime + stime;
}

// The program's time on the processor in nanoseconds, from /proc/<pid>/schedstat, which is
// far finer than clock ticks; -1 where the kernel does not keep it.
long long CpuNanoseconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  if (!(in >> ns)) return -1;
  return ns;
}

// ---------------------------------------------------------------------------------------
// One run.

// What one run found.
struct RunFigures {
  long warningBytes = 0;
  bool promptSeen = false;
  Burst mainScreen;
  std::vector<long> moveBytes;  // the burst after each measured Down
  Burst sampleMove;             // the burst of the median move
  std::vector<Burst> clockBursts;
  double clockSpanMs = 0;
  double clockPhase = -1;       // when in each second the clock burst comes, ms; -1 unknown
  long long cpuTicks = -1;
  long long cpuNs = -1;
  double cpuSpanMs = 0;
  long idleBytes = 0;           // bytes written during the processor measurement
  long exitBytes = 0;
  int status = 0;
  bool killed = false;
  std::vector<std::string> leftFiles;
  long queriesAnswered = 0;
};

// The time of the second's tick as a remainder of the steady clock's milliseconds, from the
// start times of clock bursts (a mean on the circle, since 999 and 1 are close).
double PhaseOf(const std::vector<Burst>& bursts) {
  if (bursts.empty()) return -1;
  double x = 0, y = 0;
  for (auto& b : bursts) {
    double a = std::fmod(b.start, 1000.0) / 1000.0 * 2 * std::numbers::pi;
    x += std::cos(a);
    y += std::sin(a);
  }
  double a = std::atan2(y, x);
  if (a < 0) a += 2 * std::numbers::pi;
  return a / (2 * std::numbers::pi) * 1000.0;
}

// Reads on until the steady clock next reaches the given remainder of a second, at least
// minMs from now, so keys are typed well away from the clock's tick.
void PumpUntilPhase(Session& s, double phase, double minMs) {
  double now = NowMs();
  double base = now + minMs;
  double at = std::floor(base / 1000.0) * 1000.0 + phase;
  while (at < base) at += 1000.0;
  Pump(s, at);
}

RunFigures Run(const std::string& program, const RunPlan& plan) {
  RunFigures f;
  Session s;
  if (!StartSession(s, program, plan)) std::exit(2);

  // The warning screen: everything until the prompt shows and the output pauses.
  Pump(s, NowMs() + 5000, [&] { return Contains(s, 0, "to continue "); });
  f.promptSeen = Contains(s, 0, "to continue ");
  WaitQuiet(s, 300, 3000);
  f.warningBytes = TotalBytes(s);

  // Typing the answer echoes it; the line end then brings the main screen in one frame.
  SendBytes(s, "OK");
  WaitQuiet(s, 200, 2000);
  size_t mark = s.chunks.size();
  SendBytes(s, "\r");
  f.mainScreen = FirstBurst(s, mark, 3000);

  // Idle: only the clock writes, once a second. Whatever still follows the frame at once
  // is not part of the figure.
  WaitQuiet(s, 50, 1000);
  mark = s.chunks.size();
  double begin = NowMs();
  Pump(s, begin + plan.clockSeconds * 1000.0);
  f.clockSpanMs = NowMs() - begin;
  f.clockBursts = BurstsFrom(s, mark);
  f.clockPhase = PhaseOf(f.clockBursts);
  double keyPhase = f.clockPhase < 0 ? 500 : std::fmod(f.clockPhase + 250, 1000.0);

  // Highlight moves: the first Down only highlights item 1; the ones after it each redraw
  // the old label and the new one. Keys go a quarter of a second away from the tick.
  PumpUntilPhase(s, keyPhase, 100);
  SendBytes(s, "\x1b[B");
  WaitQuiet(s, 100, 1000);
  std::vector<Burst> moves;
  for (int n = 0; n < plan.moves; ++n) {
    PumpUntilPhase(s, std::fmod(keyPhase + (n % 2) * 500.0, 1000.0), 100);
    mark = s.chunks.size();
    SendBytes(s, "\x1b[B");
    Burst b = FirstBurst(s, mark, 200);
    moves.push_back(b);
    f.moveBytes.push_back(long(b.bytes.size()));
  }
  if (!moves.empty()) {
    std::vector<Burst> sorted = moves;
    std::sort(sorted.begin(), sorted.end(),
              [](const Burst& a, const Burst& b) { return a.bytes.size() < b.bytes.size(); });
    f.sampleMove = sorted[sorted.size() / 2];
  }

  // Processor time of the idle menu.
  if (plan.cpuSeconds > 0) {
    WaitQuiet(s, 100, 1000);
    mark = s.chunks.size();
    long long ticks0 = CpuTicks(s.pid), ns0 = CpuNanoseconds(s.pid);
    begin = NowMs();
    Pump(s, begin + plan.cpuSeconds * 1000.0);
    long long ticks1 = CpuTicks(s.pid), ns1 = CpuNanoseconds(s.pid);
    f.cpuSpanMs = NowMs() - begin;
    if (ticks0 >= 0 && ticks1 >= 0) f.cpuTicks = ticks1 - ticks0;
    if (ns0 >= 0 && ns1 >= 0) f.cpuNs = ns1 - ns0;
    f.idleBytes = TotalBytes(s, mark);
  }

  // Esc ends the program, after the short wait that tells a lone Esc from a sequence.
  PumpUntilPhase(s, keyPhase, 100);
  mark = s.chunks.size();
  SendBytes(s, "\x1b");
  Reap(s, 3000);
  WaitQuiet(s, 50, 500);
  f.exitBytes = TotalBytes(s, mark);
  f.status = s.status;
  f.queriesAnswered = s.answered;
  close(s.master);

  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(s.folder, ec))
    f.leftFiles.push_back(entry.path().filename().string());
  std::filesystem::remove_all(s.folder, ec);
  return f;
}

const char* Verdict(bool met) { return met ? "ok" : "MISSED"; }

// ---------------------------------------------------------------------------------------
// Time to the first frame and for Esc, locally and over a slow link.

// How many times each time is taken; the median is printed.
constexpr int TimingRuns = 7;
// The round trip of the slow link the times are also taken over.
constexpr double SlowLinkMs = 100;

// Ends a session's program, whatever it is doing.
void EndSession(Session& s) {
  if (!s.reaped) {
    kill(s.pid, SIGKILL);
    waitpid(s.pid, &s.status, 0);
    s.reaped = true;
  }
  close(s.master);
  std::error_code ec;
  std::filesystem::remove_all(s.folder, ec);
}

// Milliseconds from the start of the program until the marker, the end of its first
// screen, has reached the terminal; -1 when it never did. Over the slow link, as through a
// relay that delays each direction by half the round trip, the output arrives half the
// round trip after it was written, and an answer the whole round trip after its question.
double FirstFrameMs(const std::string& program, std::string_view marker, double delayMs) {
  Session s;
  RunPlan plan{.attributes = XtermAttributes, .rep = true, .repAfterGlyph = true,
               .moves = 0, .clockSeconds = 0, .cpuSeconds = 0};
  double begin = NowMs();
  s.outputDelayMs = delayMs / 2;
  if (!StartSession(s, program, plan, delayMs)) std::exit(2);
  Pump(s, begin + 5000, [&] { return Contains(s, 0, marker); });
  double at = Contains(s, 0, marker) ? s.chunks.back().at - begin : -1;
  EndSession(s);
  return at;
}

// Milliseconds from a lone Esc in ordsetup's menu until the program answers it (its last
// frame); -1 when it never does. Over the slow link only the answers are held back, so the
// figure is the program's own wait, which follows the answer time it measured.
// On a terminal with the keyboard enhancement, Esc is sent as the enhancement has it once
// the program has pushed its flag 1 (CSI 27 u), and as a lone ESC before.
double EscMs(const std::string& program, double delayMs, bool enhancement = false) {
  Session s;
  s.enhancement = enhancement;
  RunPlan plan{.attributes = XtermAttributes, .rep = true, .repAfterGlyph = true,
               .moves = 0, .clockSeconds = 0, .cpuSeconds = 0};
  if (!StartSession(s, program, plan, delayMs)) std::exit(2);
  Pump(s, NowMs() + 5000, [&] { return Contains(s, 0, "to continue "); });
  SendBytes(s, "OK\r");
  WaitQuiet(s, 200 + 3 * delayMs, 5000);  // the main screen, and every answer delivered
  size_t mark = s.chunks.size();
  double sent = NowMs();
  SendBytes(s, (s.keyboardFlags & 1) ? "\x1b[27u" : "\x1b");
  Pump(s, sent + 3000, [&] { return s.chunks.size() > mark; });
  double at = s.chunks.size() > mark ? s.chunks[mark].at - sent : -1;
  EndSession(s);
  return at;
}

double MedianOf(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

template <typename F>
double MedianTime(F&& measure) {
  std::vector<double> times;
  for (int k = 0; k < TimingRuns; ++k) times.push_back(measure());
  return MedianOf(times);
}

void ReportTimes(const std::string& program, const std::string& comparison) {
  std::printf("Times, medians of %d runs (xterm-like answers; the slow link is a round trip of %.0f ms):\n",
              TimingRuns, SlowLinkMs);
  for (double delay : {0.0, SlowLinkMs}) {
    const char* link = delay > 0 ? "100 ms link" : "local";
    double setup = MedianTime([&] { return FirstFrameMs(program, "to continue ", delay); });
    std::printf("  first frame, %-12s     %6.0f ms   (warning screen complete after exec)\n", link, setup);
    if (!comparison.empty()) {
      double curses = MedianTime([&] { return FirstFrameMs(comparison, "ncurses screen done", delay); });
      bool met = setup >= 0 && curses > 0 && setup <= 1.5 * curses + (delay > 0 ? 0 : 2);
      std::printf("    ncurses full screen:          %6.0f ms   target within 1.5x of it: %s\n", curses,
                  Verdict(met));
    }
    double esc = MedianTime([&] { return EscMs(program, delay); });
    bool escMet = delay > 0 || (esc >= 0 && esc < 100);
    std::printf("  Esc in the menu, %-12s  %6.0f ms%s\n", link, esc,
                delay > 0 ? "   (twice the answer time, at most 300 ms)" : escMet ? "   target under 100 ms: ok" : "   target under 100 ms: MISSED");
    double kitty = MedianTime([&] { return EscMs(program, delay, true); });
    std::printf("  Esc in the menu, %-12s  %6.0f ms   (keyboard enhancement, as in kitty: CSI 27 u)\n", link, kitty);
  }
}

// ---------------------------------------------------------------------------------------
// Report.

double Median(std::vector<long> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? double(values[n / 2]) : (double(values[n / 2 - 1]) + double(values[n / 2])) / 2;
}

double Mean(const std::vector<long>& values) {
  if (values.empty()) return 0;
  double sum = 0;
  for (long v : values) sum += double(v);
  return sum / double(values.size());
}


void PrintBurst(const char* title, const Burst& b) {
  std::printf("  %s, %zu B:\n%s%s", title, b.bytes.size(), Breakdown(b.bytes).c_str(), Escaped(b.bytes).c_str());
}

std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "unknown end";
}

// Prints one run's figures; returns whether every figure it measured met its target.
bool Report(const RunFigures& f, const RunPlan& plan, bool dumpAll) {
  bool allMet = true;
  std::vector<std::pair<const char*, const Burst*>> dumps;

  std::printf("  queries answered:          %ld%s\n", f.queriesAnswered,
              f.queriesAnswered >= 2 ? "" : " (expected CSI 6n and CSI c)");
  std::printf("  warning screen:            %6ld B%s\n", f.warningBytes,
              f.promptSeen ? "" : "   (the prompt never showed)");
  if (dumpAll) dumps.push_back({"main screen", &f.mainScreen});

  long main = long(f.mainScreen.bytes.size());
  bool mainMet = main > 0 && main <= MainScreenTarget;
  std::printf("  main screen:               %6ld B     target at most %ld B: %s", main, MainScreenTarget,
              Verdict(mainMet));
  if (!mainMet && main > 0) std::printf(" (%ld B over)", main - MainScreenTarget);
  std::printf("\n");
  if (!mainMet && !dumpAll) dumps.push_back({"main screen", &f.mainScreen});
  allMet = allMet && mainMet;

  if (plan.moves > 0) {
    double median = Median(f.moveBytes), mean = Mean(f.moveBytes);
    long low = *std::min_element(f.moveBytes.begin(), f.moveBytes.end());
    long high = *std::max_element(f.moveBytes.begin(), f.moveBytes.end());
    bool met = median > 0 && median <= MoveTarget;
    std::printf("  highlight move (median):   %6.0f B     target at most %.0f B: %s", median, MoveTarget, Verdict(met));
    if (!met && median > 0) std::printf(" (%.0f B over)", median - MoveTarget);
    std::printf("\n    over %d moves: mean %.1f B, least %ld B, most %ld B\n", plan.moves, mean, low, high);
    if (!met || dumpAll) dumps.push_back({"highlight move (the median burst)", &f.sampleMove});
    allMet = allMet && met;
  }

  if (plan.clockSeconds > 0) {
    std::vector<long> sizes;
    for (auto& b : f.clockBursts) sizes.push_back(long(b.bytes.size()));
    double mean = Mean(sizes);
    bool met = !sizes.empty() && mean <= ClockTarget;
    std::printf("  clock second (mean burst): %6.1f B     target at most %.0f B: %s", mean, ClockTarget, Verdict(met));
    if (!met && !sizes.empty()) std::printf(" (%.1f B over)", mean - ClockTarget);
    std::printf("\n    %zu bursts in %.1f s idle, %.1f B/s\n", sizes.size(), f.clockSpanMs / 1000.0,
                mean * double(sizes.size()) / (f.clockSpanMs / 1000.0));
    if (!f.clockBursts.empty() && (!met || dumpAll)) dumps.push_back({"clock second", &f.clockBursts.front()});
    allMet = allMet && met;
  }

  if (plan.cpuSeconds > 0) {
    double seconds = f.cpuSpanMs / 1000.0;
    long ticksPerSecond = sysconf(_SC_CLK_TCK);
    double byTicks = f.cpuTicks < 0 ? -1 : double(f.cpuTicks) / double(ticksPerSecond) / seconds * 100.0;
    double byNs = f.cpuNs < 0 ? -1 : double(f.cpuNs) / 1e9 / seconds * 100.0;
    double shown = byNs >= 0 ? byNs : byTicks;
    bool met = shown >= 0 && shown < CpuTarget;
    std::printf("  idle menu CPU:             %6.3f %%     target under %.1f %% of one core: %s\n", shown, CpuTarget,
                Verdict(met));
    std::printf("    over %.1f s: utime+stime %lld ticks of 1/%ld s (%.2f %%)", seconds, f.cpuTicks, ticksPerSecond,
                byTicks);
    if (byNs >= 0) std::printf(", on the processor %.2f ms by schedstat", double(f.cpuNs) / 1e6);
    std::printf("; %ld B written meanwhile\n", f.idleBytes);
    allMet = allMet && met;
  }

  std::printf("  after Esc:                 %s, %ld B written at the end\n", StatusText(f.status).c_str(), f.exitBytes);
  if (!f.leftFiles.empty()) {
    std::printf("    files left in the working folder:");
    for (auto& name : f.leftFiles) std::printf(" %s", name.c_str());
    std::printf("\n");
  }

  for (auto& [title, burst] : dumps) PrintBurst(title, *burst);
  return allMet;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = ORDSETUP_PATH;
#ifdef NCURSES_SCREEN_PATH
  std::string comparison = NCURSES_SCREEN_PATH;
#else
  std::string comparison;
#endif
  bool dumpAll = false, timesOnly = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a(argv[i]);
    if (a == "--dump") dumpAll = true;
    else if (a == "--times-only") timesOnly = true;
    else if (a.starts_with("--compare=")) comparison = std::string(a.substr(10));
    else if (a == "-h" || a == "--help") {
      std::printf("usage: %s [path-to-ordsetup] [--dump] [--times-only] [--compare=ncurses-program]\n", argv[0]);
      return 0;
    } else program = argv[i];
  }
  if (access(program.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "terminal_bench: %s is not a program that can run: %s\n", program.c_str(),
                 std::strerror(errno));
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  std::printf("ordsetup in an 80x25 pseudo-terminal, TERM=xterm-256color, LANG=C.UTF-8\n");
  std::printf("program: %s\n\n", program.c_str());

  if (timesOnly) {
    ReportTimes(program, comparison);
    return 0;
  }

  RunPlan xterm{.attributes = XtermAttributes, .rep = true, .repAfterGlyph = true,
               .moves = 20, .clockSeconds = 5, .cpuSeconds = 10};
  std::printf("Terminal answering CSI c with ESC[?64;1;2;6;9;15;18;21;22c, REP working right after a glyph (xterm, VTE):\n");
  bool met = Report(Run(program, xterm), xterm, dumpAll);

  RunPlan st{.attributes = StAttributes, .rep = true, .repAfterGlyph = false,
            .moves = 6, .clockSeconds = 3, .cpuSeconds = 0};
  std::printf("\nTerminal answering CSI c with ESC[?6c, REP working (st, alacritty, PuTTY):\n");
  bool stMet = Report(Run(program, st), st, dumpAll);

  RunPlan vt100{.attributes = Vt100Attributes, .rep = false, .repAfterGlyph = false,
               .moves = 6, .clockSeconds = 3, .cpuSeconds = 0};
  std::printf("\nTerminal answering CSI c with ESC[?1;2c, no REP:\n");
  bool plainMet = Report(Run(program, vt100), vt100, dumpAll);

  std::printf("\n");
  ReportTimes(program, comparison);

  auto verdict = [](bool ok) { return ok ? "every figure meets its target" : "some figures miss their targets"; };
  std::printf("\nxterm-like terminal: %s\n", verdict(met));
  std::printf("REP below level 62: %s\n", verdict(stMet));
  std::printf("terminal without REP: %s (the main screen's target is for terminals with REP)\n",
              verdict(plainMet));
  return 0;
}
