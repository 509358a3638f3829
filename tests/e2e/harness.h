// Runs a real program in a pseudo-terminal whose other end is libvterm, and reads the
// emulated screen back as DOS cells: CP437 codes with colours in DOS numbering.
//
// A test starts the program on a screen it may pre-fill, types keys, waits for conditions
// with a deadline (never a fixed sleep), and compares cells, the cursor and the files left
// in the program's working folder. When a test fails, the terminal prints its final screen
// and keeps the working folder for a look.
//
//   e2e::Terminal t;
//   ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, {.pattern = true})) << t.Error();
//   ASSERT_TRUE(t.WaitForText(4, 1, "Type 'OK'")) << t.Dump();
//   t.Send("OK\r");
//   EXPECT_TRUE(t.WaitForScreen(expected));
#pragma once

#include <gtest/gtest.h>

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;
struct VTermState;

namespace e2e {

using Duration = std::chrono::milliseconds;

// How long a wait lasts before it gives up. Generous: a passing test never waits this long,
// so the figure only bounds how long a failing one takes.
inline constexpr Duration DefaultWait{5000};

// A colour reported for a cell in the terminal's own default colour (SGR 39/49 or never
// set), which a program must not rely on.
inline constexpr int DefaultColor = -1;
// A colour outside the sixteen (256-colour index above 15, or direct RGB).
inline constexpr int OtherColor = -2;

// One cell as the sysop sees it.
struct ScreenCell {
  int code = 32;        // CP437 code of the glyph shown (a blank or empty cell is 32); -1 if
                        // code page 437 has no such glyph
  int fg = 7;           // foreground 0-15 in DOS numbering, or DefaultColor / OtherColor
  int bg = 0;           // background 0-7 in DOS numbering (8-15 if the program used 100-107)
  bool styled = false;  // shown bold, underlined, italic, blinking, reversed or struck out

  bool operator==(const ScreenCell&) const = default;
};
std::ostream& operator<<(std::ostream& out, const ScreenCell& cell);

// Whether a cell shown looks to the eye as the one wanted: the same cell, or for a full
// block a blank whose background is the block's colour.
bool LooksLike(const ScreenCell& shown, const ScreenCell& wanted);

// How a program ended.
struct ExitStatus {
  bool ended = false;  // false: still running when the wait gave up
  int code = -1;       // exit status, when it exited
  int signal = 0;      // the signal that killed it, or 0

  bool Exited(int status) const { return ended && signal == 0 && code == status; }
  // Exited by itself with a status other than 0.
  bool ExitedNonZero() const { return ended && signal == 0 && code != 0; }
  // Ended with a non-zero status or by a signal.
  bool Unsuccessful() const { return ended && (signal != 0 || code != 0); }
};
std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

// The test pre-fill: every cell shows a letter (▒ in every tenth column) that depends on its
// place, in 10 on 4 (light green on red), colours that neither program uses.
ScreenCell PatternCell(int row, int col);

// CP437 bytes of a UTF-8 text, so tests can write "░" or "↑" instead of "\xB0" or "\x18".
// Throws std::invalid_argument for a character code page 437 lacks.
std::string Cp437(std::string_view utf8);

// Bytes made readable for a failure message: ESC as \e, other controls as \xNN.
std::string ShowBytes(std::string_view bytes);

// Every CSI sequence in raw terminal output, without its ESC [: "2J", "?25l", "4 q",
// "1;24r", "5b". Tests look for sequences a program must never send.
std::vector<std::string> ControlSequences(std::string_view raw);

// A folder made with mkdtemp for one test. Removed at the end unless the test failed, in
// which case its path is printed so the files left there can be looked at.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path; }
  // The path of a file inside the folder.
  std::string File(std::string_view name) const;

 private:
  std::string path;
};

// The names in a folder, sorted (no "." or "..").
std::vector<std::string> FilesIn(const std::string& folder);
// A whole file's bytes; nullopt if it cannot be read.
std::optional<std::string> ReadFileBytes(const std::string& path);
// The same bytes made readable as ShowBytes does, or "(no file)": for a comparison whose
// failure message is to show where two files differ.
std::string ShowFileBytes(const std::string& path);

// Who a fixture file is to belong to.
struct FileOwner {
  uid_t uid;
  gid_t gid;
};
// Writes a fixture file whole (replacing what was there), then gives it the owner and the
// mode where asked, in that order, since a change of owner clears the set-id bits. A file
// that cannot be written or given them fails the test (ASSERT_NO_FATAL_FAILURE stops it).
void WriteFileBytes(const std::string& path, std::string_view bytes,
                    std::optional<mode_t> mode = std::nullopt,
                    std::optional<FileOwner> owner = std::nullopt);

struct StartOptions {
  std::vector<std::string> args;        // arguments after the program's name
  std::string term = "xterm-256color";  // TERM; empty leaves TERM unset
  // Locale and other variables. The runner's own TERM, LANG, LANGUAGE, LC_*, COLUMNS and
  // LINES never reach the program; only these do.
  std::vector<std::pair<std::string, std::string>> env = {{"LANG", "C.UTF-8"}};
  std::string folder;    // working folder; empty: a fresh TempFolder owned by the Terminal
  bool pattern = false;  // fill the whole screen with PatternCell before the start
  std::string prefill;   // bytes fed to the emulated terminal before the start, after the
                         // pattern (the pen is reset to default colours after them)
  int cursorRow = 0;     // where the cursor is when the program starts, 1-based;
  int cursorCol = 0;     // 0 leaves it where the pre-fill left it (row 1, column 1)
  // Signals the program starts with ignored, as nohup leaves SIGHUP and a shell's
  // background start SIGINT; every other signal starts in its default action.
  std::vector<int> ignoredSignals;
  // Runs the program as a job of a parent that stands in for the shell: the session leader
  // on the pseudo-terminal starts it in a process group of its own, in the foreground, and
  // waits for it. Without such a parent the program's process group is orphaned, and the
  // kernel drops the stop signals (SIGTSTP, SIGTTIN, SIGTTOU) sent to it. The parent ignores
  // the SIGHUP of a hang-up, so the program then only sees its reads fail.
  bool jobControl = false;
  // Keys typed before the program starts, ending in a line end (Enter): the terminal's
  // cooked mode has echoed them, and turned their CR into LF, by the time the program runs.
  std::string typedAhead;
  // The keys typed ahead come in the modes of a shell's line editor (no echo, CR kept),
  // put back to cooked ones before the start: as a paste of the command and what follows.
  bool typedAheadRaw = false;
  // The emulated terminal takes the program's output as code page 437 bytes, as a BBS
  // terminal does: bytes from 128 up and DEL are CP437 glyphs, and of the bytes below 32
  // only NUL, BEL, BS, HT, LF, CR and ESC act; every other one shows its glyph (as in
  // SyncTERM). Raw() keeps the bytes as they were written.
  bool cp437Terminal = false;
  // The emulated terminal reads bytes, not UTF-8, as xterm does under LANG=C: 128-159 are
  // C1 controls (155 CSI, 157 OSC), the bytes from 160 up one column each. The pre-fill
  // still goes in as UTF-8, as a shell drew it before.
  bool eightBitTerminal = false;
  // How the emulated terminal differs from libvterm, to play the terminals the programs
  // probe at start:
  bool wideAmbiguous = false;    // Unicode's ambiguous-width glyphs take two columns (xterm
                                 // -cjk_width, VTE set to wide): each is shown as a wide
                                 // glyph that code page 437 lacks
  bool noRep = false;            // REP (CSI n b) is ignored, as by terminals that lack it
  bool noStatusReports = false;  // the cursor-shape questions (DECRQSS, DECRQM) go unanswered
  std::string deviceAttributes;  // the answer to CSI c instead of libvterm's "\e[?1;2c"
  int ttyRows = 0;               // rows the tty reports when not 0 (as after stty rows)
  bool pullBackOnGrow = false;   // rows pushed into the scrollback come back down when the
                                 // screen grows (VTE, tmux); libvterm alone adds blank rows
  // Every answer to the program's questions (cursor reports, device attributes, status
  // strings) reaches the program this long after the question, as over a slow link;
  // typed keys are not held back.
  Duration answerDelay{0};
  // With pullBackOnGrow: this many rows of earlier output (a digit each) are in the
  // scrollback at the start, as after a few commands in the shell.
  int scrollbackRows = 0;
  // Long lines are rewrapped when the width changes (kitty, VTE, alacritty, tmux): a row
  // longer than the new width goes on over the rows below it, and rows the harness split
  // so are joined again when the width allows. Each row is taken as a line of its own
  // otherwise (libvterm keeps no record of the program's own wraps).
  bool rewrap = false;
  // With rewrap: a row whose last cell is written again no longer goes on over the row
  // below, so a wider screen does not join them (alacritty keeps the wrap in that cell).
  bool wrapInLastCell = false;
  // With rewrap: the cursor goes to the first row of its line, in the column it was in
  // (clamped at the new edge), wherever the line's cells went (rxvt-unicode).
  bool cursorOnLineStart = false;
  // With rewrap: the rows a rewrap pushes off the top are kept as the history, and laid out
  // again with the screen at every change of width, the screen showing the last rows of
  // them all (blank ones too); a wider screen so brings back rows from the history. A
  // cursor whose row goes into the history is put on row 1, column 1. So tmux does.
  bool reflowHistory = false;
  bool repAfterGlyphOnly = false;  // REP repeats only when it comes right after a graphic
                                   // character (xterm, VTE); after anything else it is ignored
  // The keyboard enhancement of kitty, foot, WezTerm and ghostty: CSI ? u is answered with
  // the flags in force (CSI ? flags u), CSI > flags u pushes flags on a stack, CSI < n u
  // pops n, CSI = flags ; mode u changes the top. KeyboardFlags() tells what is in force;
  // the keys a test sends are its own to choose.
  bool keyboardEnhancement = false;
};

class ExpectedScreen;

// A program running in a pseudo-terminal, and the emulated screen it draws on.
class Terminal {
 public:
  Terminal();
  ~Terminal();  // kills the program if it still runs
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Starts the program on a rows x cols screen. False, with Error() saying why, if it could
  // not be run.
  bool Start(const std::string& binary, int rows = 25, int cols = 80,
             const StartOptions& options = {});
  const std::string& Error() const { return error; }
  // The program's process (with jobControl, the job, not the parent that waits for it).
  pid_t Pid() const { return jobPid > 0 ? jobPid : pid; }
  const std::string& Folder() const { return folder; }
  int Rows() const { return rows; }
  int Cols() const { return cols; }

  // Types bytes at the keyboard (keeps reading the program's output while the pty is full).
  void Send(std::string_view bytes);
  // Changes the window size; the program gets SIGWINCH.
  void Resize(int newRows, int newCols);
  void Signal(int sig);
  // Closes our end of the pseudo-terminal: the program sees its terminal hang up.
  void HangUp();

  // Reads what the program wrote, waiting at most wait for the first bytes. True if
  // anything arrived.
  bool Pump(Duration wait = Duration{0});
  // Pumps until the condition holds (true) or the deadline passes, or the program has ended
  // and its output is drained (false).
  bool WaitFor(const std::function<bool()>& condition, Duration timeout = DefaultWait);
  // Waits until the CP437 text shows at row, col.
  bool WaitForText(int row, int col, std::string_view cp437, Duration timeout = DefaultWait);
  // Waits until the cursor is at row, col.
  bool WaitForCursor(int row, int col, Duration timeout = DefaultWait);
  // Waits until the cursor is shown at row, col: where a line input waits for a key.
  bool WaitForShownCursor(int row, int col, Duration timeout = DefaultWait);
  // Waits until the screen matches; the result tells every difference when it does not.
  ::testing::AssertionResult WaitForScreen(const ExpectedScreen& expected,
                                           Duration timeout = DefaultWait);
  // Waits for the program to end, still reading its output, and drains what it wrote last.
  ExitStatus WaitExit(Duration timeout = DefaultWait);
  // Whether the program still runs (reaps it if it has ended).
  bool Running();
  // Whether the program is stopped by a signal (SIGTSTP and the like).
  bool Stopped() const;
  // When the harness saw the program end (the default time point while it runs). The end is
  // seen as soon as the program has ended whenever the harness waits or pumps.
  std::chrono::steady_clock::time_point EndTime() const { return endTime; }
  // The processor time, user and system, that the program used in all; known once it has
  // ended (with jobControl the waiting parent's share is included, which is next to none).
  std::chrono::microseconds CpuTime() const { return cpuTime; }
  // The modes of the program's side of the pseudo-terminal, as `stty -a` on it shows them;
  // they can still be read after the program has ended, until HangUp. nullopt if they
  // cannot be read.
  std::optional<termios> PtyModes() const;
  // Feeds bytes to the emulated terminal as if something else had written them, such as a
  // shell while the program is stopped. They are not part of Raw().
  void DrawOver(std::string_view bytes);

  // The screen, rows and columns counted from 1.
  ScreenCell Cell(int row, int col) const;
  // count cells from row, col as CP437 bytes; a glyph code page 437 lacks is a NUL byte.
  std::string Text(int row, int col, int count) const;
  // The first 80 cells of a row (fewer on a narrower screen).
  std::string RowText(int row) const;
  // Whether the CP437 text shows anywhere within one row.
  bool ScreenContains(std::string_view cp437) const;
  int CursorRow() const;
  int CursorCol() const;
  // The colours in force for what is written next (a blank in them): where st paints the
  // new cells of a grown window.
  ScreenCell Pen() const;
  bool CursorVisible() const { return cursorVisible; }
  int CursorShape() const { return cursorShape; }  // VTERM_PROP_CURSORSHAPE_*
  bool CursorBlink() const { return cursorBlink; }
  int Bells() const { return bells; }
  // Rows pushed off the top into the scrollback: by a scroll of the whole screen, and (as
  // libvterm and xterm keep them) by a scroll of a region that starts at row 1.
  int ScrolledOff() const { return scrolledOff; }
  bool AltScreenUsed() const { return altScreenUsed; }
  bool RepIgnored() const { return quirks.noRep; }
  // With keyboardEnhancement: the flags in force (0 when the stack is empty), and how many
  // pushes the program made in all.
  int KeyboardFlags() const { return keyboardStack.empty() ? 0 : keyboardStack.back(); }
  int KeyboardPushes() const { return keyboardPushes; }
  // Answers of the terminal that came, or were still to come, after the program gave the
  // terminal back or ended: the shell reads them as typed text. Counted from the moment
  // they reach the program's side (with answerDelay, when they are due).
  int AnswersAfterTheEnd() const;
  // Every byte the program wrote, in order.
  const std::string& Raw() const { return raw; }

  // The whole screen with its colour maps, the cursor, and the last output, for failure
  // messages.
  std::string Dump() const;

 private:
  friend struct TerminalCallbacks;

  void Feed(const char* bytes, size_t length);
  bool PumpOnce(Duration wait);
  void Reap(bool block);
  void DrainAfterExit();
  void Answer(const char* bytes, size_t length);
  std::string ApplyQuirks(std::string_view bytes);
  void DeliverDueAnswers();
  bool GivenBack() const;
  void Rewrap(int newRows, int newCols);

  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  int rows = 0;
  int cols = 0;
  int master = -1;           // our end of the pseudo-terminal
  int pidfd = -1;            // becomes readable when the program ends
  pid_t pid = -1;
  pid_t jobPid = -1;         // with jobControl: the program, a child of the process pid
  bool slaveClosed = false;  // the program's side is closed: no more output can come
  std::optional<ExitStatus> status;
  std::chrono::steady_clock::time_point endTime{};
  std::chrono::microseconds cpuTime{0};
  bool cp437Output = false;  // the program's output is read as code page 437 bytes
  StartOptions quirks;       // the differences from libvterm in force
  bool anyQuirk = false;
  std::string quirkCarry;    // output held back: a sequence or character not yet whole
  std::vector<bool> continued;  // with rewrap: row k (from 0) goes on from row k - 1
  void FeedOutput(const char* bytes, size_t length);
  void ClearIntoHistory();
  // With reflowHistory: the rows a rewrap pushed off the top, oldest first, and whether
  // each goes on from the row before it (each row as its cells' bytes).
  std::vector<std::string> history;
  std::vector<bool> historyGoesOn;
  bool lastWasGraphic = false;  // with repAfterGlyphOnly: the last byte shown was a glyph's
  std::vector<int> keyboardStack;  // with keyboardEnhancement: the flags pushed, oldest first
  int keyboardPushes = 0;
  void KeyboardSequence(std::string_view sequence);
  // With answerDelay: answers not yet given to the program, and when each is due.
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> lateAnswers;
  std::vector<std::string> scrollback;  // with pullBackOnGrow: rows pushed off, as cells
  std::string raw;
  std::string error;
  std::string binary;
  std::string folder;
  std::optional<TempFolder> ownFolder;
  bool cursorVisible = true;
  int cursorShape = 1;
  bool cursorBlink = true;
  int bells = 0;
  int answersAfterEnd = 0;
  int scrolledOff = 0;
  bool altScreenUsed = false;
};

// What each cell of a screen should show. Cells start as "anything"; each call sets the
// cells it names (the last call wins), so a screen is described in drawing order.
class ExpectedScreen {
 public:
  explicit ExpectedScreen(int rows = 25, int cols = 80);

  // The cells from row, col on show the CP437 text in fg on bg.
  ExpectedScreen& Text(int row, int col, std::string_view cp437, int fg, int bg);
  // Rows row1 to row2, columns col1 to col2 all show code in fg on bg.
  ExpectedScreen& Fill(int row1, int row2, int col1, int col2, int code, int fg, int bg);
  // Rows row1 to row2, columns col1 to col2 still show the test pre-fill.
  ExpectedScreen& Pattern(int row1, int row2, int col1, int col2);
  // Rows row1 to row2, columns col1 to col2 may show anything.
  ExpectedScreen& Anything(int row1, int row2, int col1, int col2);
  // One more thing the cell may show instead.
  ExpectedScreen& Allow(int row, int col, ScreenCell other);

  int Rows() const { return rows; }
  int Cols() const { return cols; }
  // What the cell may show; empty means anything.
  const std::vector<ScreenCell>& At(int row, int col) const;

 private:
  std::vector<ScreenCell>& Slot(int row, int col);
  int rows;
  int cols;
  std::vector<std::vector<ScreenCell>> cells;
};

// Compares the screen cell by cell; on a difference, lists the cells that differ and dumps
// the screen.
::testing::AssertionResult ScreenMatches(const Terminal& terminal,
                                         const ExpectedScreen& expected);

// The rules of the terminal edge that hold for every run, checked on what the program
// wrote: no REP (CSI n b) where the terminal ignores it (StartOptions::noRep; the bare CSI b
// of the start-up probe is how the program learns that), no erase of
// the whole display (CSI 2J, CSI 3J), never the alternate screen.
::testing::AssertionResult KeepsTerminalRules(const Terminal& terminal);

// Keys as xterm sends them.
namespace keys {
inline constexpr const char* Enter = "\r";
inline constexpr const char* Esc = "\x1b";
inline constexpr const char* Backspace = "\x7f";
inline constexpr const char* Tab = "\t";
inline constexpr const char* CtrlC = "\x03";
inline constexpr const char* Up = "\x1b[A";
inline constexpr const char* Down = "\x1b[B";
inline constexpr const char* Right = "\x1b[C";
inline constexpr const char* Left = "\x1b[D";
inline constexpr const char* Home = "\x1b[H";
inline constexpr const char* End = "\x1b[F";
inline constexpr const char* Insert = "\x1b[2~";
inline constexpr const char* Delete = "\x1b[3~";
inline constexpr const char* PageUp = "\x1b[5~";
inline constexpr const char* PageDown = "\x1b[6~";
inline constexpr const char* CtrlLeft = "\x1b[1;5D";
inline constexpr const char* CtrlRight = "\x1b[1;5C";
inline constexpr const char* CtrlEnd = "\x1b[1;5F";
inline constexpr const char* F1 = "\x1bOP";
inline constexpr const char* AltF1 = "\x1b[1;3P";
inline constexpr const char* AltF9 = "\x1b[20;3~";
// st sends its Insert and Delete as the editing actions they stand for.
inline constexpr const char* StInsert = "\x1b[4h";
inline constexpr const char* StDelete = "\x1b[P";
}  // namespace keys

// What a scene changed on the machine beyond its temporary folder (a mount, a flag, a
// folder's owner), put back in the reverse order when the scene ends, whatever the test did.
class UndoSteps {
 public:
  UndoSteps() = default;
  UndoSteps(const UndoSteps&) = delete;
  UndoSteps& operator=(const UndoSteps&) = delete;
  ~UndoSteps() {
    for (auto step = steps.rbegin(); step != steps.rend(); ++step) (*step)();
  }
  void push_back(std::function<void()> step) { steps.push_back(std::move(step)); }

 private:
  std::vector<std::function<void()>> steps;
};

// Holds the lock another program's save holds, an exclusive flock on the lock file at path,
// made with the mode where it is not there. Returns the descriptor, whose close lets the lock
// go, or -1 with errno saying why.
int HoldSaveLock(const std::string& path, mode_t mode = 0600);

// Waits, outside any terminal, until the condition holds (a file another process writes,
// a trace line); false if it never did within the time.
bool WaitUntil(const std::function<bool()>& condition, Duration timeout = std::chrono::seconds(10));

// Names the cases of a table after their records' name field, as gtest's last argument to
// INSTANTIATE_TEST_SUITE_P: a failure then says which row it was.
struct CaseNamer {
  template <class T>
  std::string operator()(const ::testing::TestParamInfo<T>& param) const {
    return std::string(param.param.name);
  }
};
inline constexpr CaseNamer CaseName;

// The result of a run whose standard input and output are pipes, not a terminal.
struct PipedResult {
  std::string output;  // standard output, and standard error interleaved unless kept apart
  std::string errors;  // standard error, where it is kept apart
  ExitStatus status;
};

// Runs the program with the given bytes on standard input (then end of file), in its own
// session with no controlling terminal, in the given working folder.
PipedResult RunPiped(const std::string& binary, std::string_view input,
                     const std::string& folder, const StartOptions& options = {},
                     Duration timeout = DefaultWait);
// The same, with standard error kept apart in the result's errors, for a test that says
// which of the two streams a text goes to.
PipedResult RunPipedApart(const std::string& binary, std::string_view input,
                          const std::string& folder, const StartOptions& options = {},
                          Duration timeout = DefaultWait);

// The words that start one of the build's programs from another command's arguments (as
// setpriv takes them): the program itself, or in a cross build the emulator and then the
// program, since the other command cannot fall back on the emulator as Start and RunPiped do.
std::vector<std::string> ProgramCommand(const std::string& program);
// The same words as one command of a shell script (the build's paths need no quoting).
std::string ProgramShellCommand(const std::string& program);

// Whether strace is there and may trace a child here (a container may forbid ptrace).
bool HaveStrace();
// Where setpriv is, which runs a program as another user; empty where it is not installed.
const std::string& SetprivPath();
// The program and its arguments for Start under strace, each write the program makes held
// for `hold` after it is done: what the program sends is on the screen for that long before
// it reads again, so a test's answer to it comes in that gap. Start takes the first word
// as the binary and the rest as its arguments.
std::vector<std::string> WithWritesHeld(const std::string& program, std::chrono::microseconds hold);

// One of the kernel's fs.protected_* settings (name: "protected_symlinks", ...) set for as
// long as the object lives, then put back. The tests that set one take a lock shared by
// every test process first, so two of them running at once never undo each other's setting.
class KernelSetting {
 public:
  KernelSetting(const std::string& name, const std::string& value);
  ~KernelSetting();
  KernelSetting(const KernelSetting&) = delete;
  KernelSetting& operator=(const KernelSetting&) = delete;
  // Whether the setting took the value (false: not root, or the kernel does not let it).
  bool Set() const { return set; }

 private:
  std::string path, saved;
  int lock = -1;
  bool set = false;
};

}  // namespace e2e
