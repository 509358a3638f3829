#include "harness.h"

#include "cp437.h"
#include "pty_runner.h"

#include <vterm.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

namespace {

using Clock = std::chrono::steady_clock;

// The slice of the program's output shown at the end of a dump.
constexpr size_t DumpTailBytes = 1500;
// How many differing cells a failed comparison lists before it sums up the rest.
constexpr int MaxListedDifferences = 40;

// ---- Glyphs and colours ------------------------------------------------------------------

// The CP437 code a Unicode character on the screen stands for. The low graphic glyphs (☺ to
// ▼ and ⌂) are looked up here, since UnicodeToCp437 maps those code points only for typed
// text, as ASCII.
int GlyphCode(char32_t ch) {
  // Built once, on first use, by running the code page table backwards: each glyph of codes 1 to
  // 31 and 127 becomes a key that leads to its code.
  static const std::map<char32_t, int> low = [] {
    std::map<char32_t, int> table;
    for (int code = 1; code < 32; ++code) table[Cp437ToUnicode(uint8_t(code))] = code;
    table[Cp437ToUnicode(127)] = 127;
    return table;
  }();
  // libvterm holds 0 in a cell that was never written. Reading it as 32 makes an untouched cell
  // equal to one where a space was printed.
  if (ch == 0) return 32;
  auto it = low.find(ch);
  if (it != low.end()) return it->second;
  return UnicodeToCp437(ch);
}

// ANSI colour index (what SGR 30-37/90-97 and 40-47/100-107 select) to DOS numbering: the
// red and blue bits trade places.
int DosColor(const VTermColor& color, bool foreground) {
  // The default mark is a flag beside the colour's type, so it has to be tested before the type is
  // looked at.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
    return DefaultColor;
  if (!VTERM_COLOR_IS_INDEXED(&color)) return OtherColor;
  int index = color.indexed.idx;
  // Palette entries 16 to 255 have no DOS number; like RGB colours, they can match nothing but an
  // expected OtherColor.
  if (index > 15) return OtherColor;
  // Bits 1 and 3 (green and bright) stay, bits 0 and 2 swap. ANSI 1 (red) gives 4, and ANSI 12
  // (bright blue, binary 1100) gives 8 + 1 = 9. The swap is its own inverse, which is why
  // AnsiIndex uses the same formula.
  return (index & 0b1010) | ((index & 1) << 2) | ((index & 4) >> 2);
}

// DOS colour back to the ANSI index, for writing the pre-fill.
int AnsiIndex(int dos) { return (dos & 0b1010) | ((dos & 1) << 2) | ((dos & 4) >> 2); }

std::string Utf8(char32_t ch) {
  // Four bytes hold the longest UTF-8 sequence. The string is cut to the returned length, so no
  // terminator is needed.
  char buffer[4];
  int length = EncodeUtf8(ch, buffer);
  return std::string(buffer, size_t(length));
}

std::string ColorName(int color) {
  if (color == DefaultColor) return "default";
  if (color == OtherColor) return "other";
  return std::to_string(color);
}

// Gives one cell as text for failure messages, for example 'a' (97) 10 on 4. A cell without a code
// page glyph shows as ? but keeps its number, such as -1.
std::string Describe(const ScreenCell& cell) {
  std::string glyph = cell.code >= 0 && cell.code <= 255
                          ? Utf8(Cp437ToUnicode(uint8_t(cell.code)))
                          : std::string("?");
  std::string text = "'" + glyph + "' (" + std::to_string(cell.code) + ") " +
                     ColorName(cell.fg) + " on " + ColorName(cell.bg);
  if (cell.styled) text += " styled";
  return text;
}

// One character of a colour map line: 0-9 a-f, '.' for the default colour, '?' for other.
char ColorDigit(int color) {
  if (color == DefaultColor) return '.';
  // Turned away before the lookup, so the sixteen-character string is not indexed outside 0 to 15.
  if (color < 0 || color > 15) return '?';
  return "0123456789abcdef"[color];
}

// The code points among the code page 437 glyphs that Unicode's East Asian Width data
// (Unicode 14) classes as Ambiguous: two columns wide in a terminal set for CJK widths.
constexpr char32_t AmbiguousWidth[] = {
    0x00A1, 0x00A7, 0x00AA, 0x00B0, 0x00B1, 0x00B2, 0x00B6, 0x00B7, 0x00BA, 0x00BC,
    0x00BD, 0x00BF, 0x00C6, 0x00DF, 0x00E0, 0x00E1, 0x00E6, 0x00E8, 0x00E9, 0x00EA,
    0x00EC, 0x00ED, 0x00F2, 0x00F3, 0x00F7, 0x00F9, 0x00FA, 0x00FC, 0x0393, 0x0398,
    0x03A3, 0x03A6, 0x03A9, 0x03B1, 0x03B4, 0x03B5, 0x03C0, 0x03C3, 0x03C4, 0x03C6,
    0x2022, 0x207F, 0x2190, 0x2191, 0x2192, 0x2193, 0x2194, 0x2195, 0x221A, 0x221E,
    0x221F, 0x2229, 0x2248, 0x2261, 0x2264, 0x2265, 0x2500, 0x2502, 0x250C, 0x2510,
    0x2514, 0x2518, 0x251C, 0x2524, 0x252C, 0x2534, 0x253C, 0x2550, 0x2551, 0x2552,
    0x2553, 0x2554, 0x2555, 0x2556, 0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C,
    0x255D, 0x255E, 0x255F, 0x2560, 0x2561, 0x2562, 0x2563, 0x2564, 0x2565, 0x2566,
    0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x2580, 0x2584, 0x2588, 0x258C,
    0x2592, 0x2593, 0x25A0, 0x25B2, 0x25BC, 0x25CB, 0x2640, 0x2642, 0x2660, 0x2663,
    0x2665, 0x266A,
};

// The wide glyph an ambiguous one is shown as: a full-width asterisk, which code page 437
// lacks, so a screen drawn with ambiguous glyphs never matches.
constexpr char32_t WideStandIn = 0xFF0A;

// ---- Processes ---------------------------------------------------------------------------

ExitStatus StatusFromWait(int raw) {
  ExitStatus result;
  // This flag separates a finished program from a default ExitStatus, which stands for one that is
  // still running. The waits here do not ask for stopped children, so a raw status means an exit
  // or a death by signal.
  result.ended = true;
  if (WIFEXITED(raw)) {
    result.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    result.signal = WTERMSIG(raw);
  }
  return result;
}

// The environment a program is started with: the runner's own, less the variables that
// change how a terminal program draws, plus the test's.
// The program's environment. LeakSanitizer cannot work under ptrace: a sanitized program
// started under strace would end with its complaint in place of its own status, so there the
// leak check is off unless the row sets ASAN_OPTIONS itself.
std::vector<std::string> ChildEnvironment(const StartOptions& options, const std::string& program) {
  auto env = options.env;
  bool traced = program.substr(program.rfind('/') + 1) == "strace";
  bool given = std::any_of(env.begin(), env.end(), [](const auto& pair) { return pair.first == "ASAN_OPTIONS"; });
  if (traced && !given) env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
  return pty::ChildEnvironment(options.term, env);
}

// The command behind the emulator's words, in a cross build; empty in a native one.
std::vector<std::string> EmulatedCommand(const std::vector<std::string>& command) {
#ifdef ORD_PROGRAM_EMULATOR
  // The macro initialises the vector, so it may expand to several comma-separated strings: the
  // emulator and its own options. The program and its arguments follow them.
  std::vector<std::string> result{ORD_PROGRAM_EMULATOR};
  result.insert(result.end(), command.begin(), command.end());
  return result;
#else
  (void)command;
  return {};
#endif
}

// The argv of the emulated start, or nullptr when there is none.
char** EmulatedArgv(std::vector<char*>& pointers) {
  // An argv list ends in a null pointer, so a size of one means there are no words before it.
  return pointers.size() > 1 ? pointers.data() : nullptr;
}

// The program's output as a code page 437 terminal shows it, re-encoded for libvterm: the
// glyph bytes become UTF-8, and the controls such a terminal acts on, and all of the escape
// sequences (whose bytes are 32 to 126), pass as they are.
std::string FromCp437Terminal(const char* bytes, size_t length) {
  // Works byte by byte and so needs no memory between reads. Byte 219 becomes the three UTF-8
  // bytes of the full block, byte 127 becomes its glyph, and codes such as 1 to 6 are drawn as
  // glyphs instead of being taken as controls.
  std::string result;
  for (size_t k = 0; k < length; ++k) {
    auto byte = uint8_t(bytes[k]);
    bool control = byte == 0 || byte == 7 || byte == 8 || byte == 9 || byte == 10 ||
                   byte == 13 || byte == 27;
    if ((byte >= 32 && byte < 127) || control)
      result.push_back(char(byte));
    else
      result += Utf8(Cp437ToUnicode(byte));
  }
  return result;
}

bool CurrentTestFailed() {
  // Outside a running test the info is null and the answer is false, so an object destroyed there
  // cleans up quietly.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info != nullptr && ::testing::Test::HasFailure();
}

}  // namespace

// ---- Small helpers -----------------------------------------------------------------------

std::ostream& operator<<(std::ostream& out, const ScreenCell& cell) {
  return out << Describe(cell);
}

std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  // Checked first because code and signal carry no meaning until the program has ended.
  if (!status.ended) return out << "still running";
  if (status.signal != 0)
    return out << "killed by signal " << status.signal << " (" << strsignal(status.signal)
               << ")";
  return out << "exit status " << status.code;
}

bool LooksLike(const ScreenCell& shown, const ScreenCell& wanted) {
  if (shown == wanted) return true;
  constexpr int FullBlockCode = 219;
  // A solid block and a space on a background of the block's colour look the same, so wanted {219,
  // 7, 1} accepts a space on background 7. The wanted background does not matter, as a full block
  // hides it. Styled cells are refused because reverse would swap the colours. The test is
  // one-way: a shown block does not match a wanted space.
  return wanted.code == FullBlockCode && shown.code == 32 && !shown.styled && shown.bg == wanted.fg;
}

ScreenCell PatternCell(int row, int col) {
  // Every tenth column is a ruler mark; the rest are letters that move on by one per row and per
  // column. Row 2, column 3 gives (2 + 3 - 2) % 26 = 3, which is 'd'. A screen shifted by one row
  // or column therefore no longer matches. Row and column must be at least 1 to keep the sum from
  // going negative.
  int code = col % 10 == 0 ? 177 : 'a' + (row + col - 2) % 26;
  return {code, 10, 4, false};
}

// Turns a test's UTF-8 literals into one byte per screen cell, the form that Text and WaitForText
// compare. It throws on input it cannot convert, so a mistyped expectation does not turn into a
// silent mismatch.
std::string Cp437(std::string_view utf8) {
  std::string result;
  for (size_t i = 0; i < utf8.size();) {
    char32_t ch = 0;
    int length = DecodeUtf8(utf8, i, ch);
    // A negative length means the text ends inside a character and zero means invalid bytes. Both
    // must be caught before the index moves on, since a zero length would loop here for good.
    if (length < 0) throw std::invalid_argument("Cp437: cut UTF-8 sequence");
    if (length == 0) throw std::invalid_argument("Cp437: text that is not UTF-8");
    i += size_t(length);
    int code = GlyphCode(ch);
    if (code < 0) throw std::invalid_argument("Cp437: no code page 437 glyph for U+" +
                                              std::to_string(uint32_t(ch)));
    result.push_back(char(code));
  }
  return result;
}

// Makes program output printable: ESC becomes \e, a bell becomes \x07, and a backslash is doubled
// so that it cannot be mistaken for one of these escapes. Bytes from 128 up pass unchanged, which
// keeps UTF-8 readable.
std::string ShowBytes(std::string_view bytes) {
  std::string result;
  for (char c : bytes) {
    auto byte = uint8_t(c);
    if (byte == 27) {
      result += "\\e";
    } else if (byte == '\\') {
      result += "\\\\";
    } else if (byte < 32 || byte == 127) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", byte);
      result += hex;
    } else {
      result.push_back(c);
    }
  }
  return result;
}

// Collects the CSI sequences without their ESC [ but with the final byte, so "\x1b[2J" yields
// "2J". No entry is empty, and KeepsTerminalRules relies on that when it takes the last character.
std::vector<std::string> ControlSequences(std::string_view raw) {
  std::vector<std::string> result;
  for (size_t i = 0; i + 1 < raw.size(); ++i) {
    if (raw[i] != '\x1b' || raw[i + 1] != '[') continue;
    size_t end = pty::CsiEnd(raw, i);
    // The last sequence is cut short, so nothing complete can follow it.
    if (end == std::string_view::npos) break;
    result.emplace_back(raw.substr(i + 2, end + 1 - (i + 2)));
    // CsiEnd gives the position of the final byte; the loop's own step then moves past it.
    i = end;
  }
  return result;
}

TempFolder::TempFolder() {
  path = pty::MakeTempFolder("ord-e2e-");
  // Thrown from the constructor, so no TempFolder exists without a folder and the destructor has
  // no empty path to deal with.
  if (path.empty()) throw std::runtime_error(std::string("mkdtemp: ") + strerror(errno));
}

TempFolder::~TempFolder() {
  if (CurrentTestFailed()) {
    std::cout << "[ harness ] working folder kept: " << path << "\n";
    return;
  }
  // The error code overload is used because an exception leaving a destructor would end the test
  // run.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string TempFolder::File(std::string_view name) const {
  return (std::filesystem::path(path) / name).string();
}

// Returns names without their folder. They are sorted because directory order is unspecified,
// which lets a test compare against a fixed list. A folder that cannot be opened gives an empty
// list.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(folder, failed))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Nothing at all means the file could not be opened, while an empty string means an empty file.
// Reading to the end instead of asking for the size also suits /proc files, which report a size of
// zero; Stopped depends on this.
std::optional<std::string> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ShowFileBytes(const std::string& path) {
  return ShowBytes(ReadFileBytes(path).value_or("(no file)"));
}

void WriteFileBytes(const std::string& path, std::string_view bytes, std::optional<mode_t> mode,
                    std::optional<FileOwner> owner) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    ASSERT_TRUE(out) << path << ": cannot be written";
  }
  if (owner) {
    ASSERT_EQ(chown(path.c_str(), owner->uid, owner->gid), 0) << path << ": " << strerror(errno);
  }
  if (mode) {
    ASSERT_EQ(chmod(path.c_str(), *mode), 0) << path << ": " << strerror(errno);
  }
}

// ---- The emulated terminal's callbacks ---------------------------------------------------

struct TerminalCallbacks {
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* t = static_cast<Terminal*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: t->cursorVisible = value->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE: t->cursorShape = value->number; break;
      case VTERM_PROP_CURSORBLINK: t->cursorBlink = value->boolean != 0; break;
      case VTERM_PROP_ALTSCREEN:
        if (value->boolean) t->altScreenUsed = true;
        break;
      default: break;
    }
    return 1;
  }
  static int Damage(VTermRect rect, void* user) {
    auto* t = static_cast<Terminal*>(user);
    if (!t->quirks.rewrap) return 1;
    // A row left with nothing in it (erased) no longer goes on over the row below.
    for (int r = rect.start_row; r < rect.end_row; ++r) {
      if (size_t(r + 1) >= t->continued.size()) continue;
      bool empty = true;
      for (int c = 0; c < t->cols && empty; ++c) {
        VTermScreenCell cell;
        vterm_screen_get_cell(t->screen, VTermPos{r, c}, &cell);
        empty = cell.chars[0] == 0;
      }
      if (empty || (t->quirks.wrapInLastCell && rect.end_col >= t->cols)) t->continued[size_t(r + 1)] = false;
      // tmux also forgets that the row before went on over an emptied one, even where that
      // row is in its history.
      if (empty && t->quirks.reflowHistory) t->continued[size_t(r)] = false;
    }
    return 1;
  }
  static int Bell(void* user) {
    ++static_cast<Terminal*>(user)->bells;
    return 1;
  }
  static int PushLine(int columns, const VTermScreenCell* cells, void* user) {
    auto* t = static_cast<Terminal*>(user);
    ++t->scrolledOff;
    // The rows' lines go up with them, with reflowHistory into the history.
    if (t->quirks.reflowHistory) {
      int used = columns;
      while (used > 0 && cells[used - 1].chars[0] == 0) --used;
      t->history.emplace_back(reinterpret_cast<const char*>(cells), sizeof(VTermScreenCell) * size_t(used));
      t->historyGoesOn.push_back(!t->continued.empty() && t->continued[0]);
    }
    if (t->quirks.rewrap && !t->continued.empty()) {
      t->continued.erase(t->continued.begin());
      t->continued.push_back(false);
    }
    if (t->quirks.pullBackOnGrow)
      t->scrollback.emplace_back(reinterpret_cast<const char*>(cells),
                                 sizeof(VTermScreenCell) * size_t(columns));
    return 1;
  }
  static int PopLine(int columns, VTermScreenCell* cells, void* user) {
    auto* t = static_cast<Terminal*>(user);
    if (t->scrollback.empty()) return 0;
    const std::string& row = t->scrollback.back();
    size_t have = row.size() / sizeof(VTermScreenCell);
    for (int k = 0; k < columns; ++k) {
      if (size_t(k) < have) {
        std::memcpy(&cells[k], row.data() + sizeof(VTermScreenCell) * size_t(k), sizeof(VTermScreenCell));
      } else {
        std::memset(&cells[k], 0, sizeof(VTermScreenCell));
        cells[k].width = 1;
      }
    }
    t->scrollback.pop_back();
    return 1;
  }
  // What the terminal says back (cursor reports, device attributes) goes to the program.
  static void Output(const char* bytes, size_t length, void* user) {
    static_cast<Terminal*>(user)->Answer(bytes, length);
  }
};

namespace {
// libvterm keeps a pointer to this table, not a copy, so it must outlive the terminals that use
// it. The entries are positional and must stay in the order of libvterm's struct.
const VTermScreenCallbacks ScreenCallbacks = {
    TerminalCallbacks::Damage,        // damage (only wrapInLastCell looks at it)
    nullptr,                          // moverect
    nullptr,                          // movecursor
    TerminalCallbacks::SetTermProp,   // settermprop
    TerminalCallbacks::Bell,          // bell
    nullptr,                          // resize
    TerminalCallbacks::PushLine,      // sb_pushline
    TerminalCallbacks::PopLine,       // sb_popline (gives nothing back without pullBackOnGrow)
};
}  // namespace

// ---- Terminal ----------------------------------------------------------------------------

Terminal::Terminal() = default;

// Ends the program before anything else is released. The folder a Terminal made for itself is a
// member and goes after this body, so it is not removed while the program may still be writing
// there.
Terminal::~Terminal() {
  // Remembered now because Reap fills in status, after which the report could no longer tell a
  // killed program from one that ended by itself.
  bool running = pid > 0 && !status;
  if (running) {
    // A job is a process of its own, and killing pid alone would leave it running.
    if (jobPid > 0) kill(jobPid, SIGKILL);
    kill(pid, SIGKILL);
    Reap(true);
  }
  if (CurrentTestFailed() && vt != nullptr) {
    std::cout << "[ harness ] " << binary << ": ";
    if (running)
      std::cout << "still running at the end of the test (killed)";
    else if (status)
      std::cout << *status;
    std::cout << "\n[ harness ] final screen:\n" << Dump();
  }
  if (master >= 0) close(master);
  if (pidfd >= 0) close(pidfd);
  // Freed last, since Dump reads the screen.
  if (vt != nullptr) vterm_free(vt);
}

bool Terminal::Start(const std::string& path, int rowCount, int colCount,
                     const StartOptions& options) {
  if (vt != nullptr) {
    error = "Start called twice";
    return false;
  }
  binary = path;
  rows = rowCount;
  cols = colCount;
  vt = vterm_new(rows, cols);
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, TerminalCallbacks::Output, this);
  screen = vterm_obtain_screen(vt);
  state = vterm_obtain_state(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_set_callbacks(screen, &ScreenCallbacks, this);
  vterm_screen_reset(screen, 1);

  std::string before;
  if (options.pattern) {
    for (int row = 1; row <= rows; ++row) {
      before += "\x1b[" + std::to_string(row) + ";1H";
      ScreenCell first = PatternCell(row, 1);
      int fg = AnsiIndex(first.fg), bg = AnsiIndex(first.bg);
      before += "\x1b[" + std::to_string(fg < 8 ? 30 + fg : 82 + fg) + ";" +
                std::to_string(40 + bg) + "m";
      for (int col = 1; col <= cols; ++col)
        before += Utf8(Cp437ToUnicode(uint8_t(PatternCell(row, col).code)));
    }
    before += "\x1b[1;1H";
  }
  before += options.prefill;
  before += "\x1b[0m";
  if (options.cursorRow > 0 && options.cursorCol > 0)
    before += "\x1b[" + std::to_string(options.cursorRow) + ";" +
              std::to_string(options.cursorCol) + "H";
  Feed(before.data(), before.size());
  if (options.eightBitTerminal) {
    // libvterm takes the change of encoding at a reset; a soft one keeps the screen and
    // the cursor.
    vterm_set_utf8(vt, 0);
    vterm_state_reset(state, 0);
  }
  bells = 0;
  scrolledOff = 0;
  for (int k = 0; k < options.scrollbackRows; ++k) {
    std::vector<VTermScreenCell> row(static_cast<size_t>(cols));
    for (VTermScreenCell& cell : row) {
      std::memset(&cell, 0, sizeof cell);
      cell.width = 1;
    }
    row[0].chars[0] = uint32_t('0' + k % 10);
    scrollback.emplace_back(reinterpret_cast<const char*>(row.data()), sizeof(VTermScreenCell) * row.size());
  }

  if (options.folder.empty()) {
    ownFolder.emplace();
    folder = ownFolder->Path();
  } else {
    folder = options.folder;
  }

  pty::PtyStart start;
  start.path = path;
  start.argv = {path};
  start.argv.insert(start.argv.end(), options.args.begin(), options.args.end());
  start.env = ChildEnvironment(options, path);
  start.emulated = EmulatedCommand(start.argv);
  start.folder = folder;
  start.rows = options.ttyRows > 0 ? options.ttyRows : rows;
  start.columns = cols;
  start.ignoredSignals = options.ignoredSignals;
  start.jobControl = options.jobControl;
  start.typedAhead = options.typedAhead;
  start.typedAheadRaw = options.typedAheadRaw;

  cp437Output = options.cp437Terminal;
  quirks = options;
  // A rewrap needs the output in whole sequences and characters, as ApplyQuirks gives it.
  anyQuirk = options.wideAmbiguous || options.noRep || options.noStatusReports || options.repAfterGlyphOnly ||
             options.keyboardEnhancement || options.rewrap;
  pty::PtyChild child;
  bool started = pty::StartInPty(start, child, error);
  master = child.master;
  pid = child.pid;
  jobPid = child.jobPid;
  pidfd = child.pidfd;
  if (!started) {
    if (pid > 0) Reap(true);
    return false;
  }
  return true;
}

// All drawing ends up here. The flush makes libvterm report held-back damage now, so the Damage
// callback has run by the time this returns. A query in the bytes can call Answer before the write
// is over.
void Terminal::Feed(const char* bytes, size_t length) {
  vterm_input_write(vt, bytes, length);
  vterm_screen_flush_damage(screen);
}

// With reflowHistory, a clear of the whole screen (CSI J from the first cell, or CSI 2 J)
// first moves its rows up to the last one holding anything into the history, as tmux's
// scroll-on-clear does.
void Terminal::ClearIntoHistory() {
  int last = -1;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      if (cell.chars[0] != 0) last = r;
    }
  for (int r = 0; r <= last; ++r) {
    std::vector<VTermScreenCell> cells(static_cast<size_t>(cols));
    for (int c = 0; c < cols; ++c) vterm_screen_get_cell(screen, VTermPos{r, c}, &cells[size_t(c)]);
    while (!cells.empty() && cells.back().chars[0] == 0) cells.pop_back();
    history.emplace_back(reinterpret_cast<const char*>(cells.data()), sizeof(VTermScreenCell) * cells.size());
    historyGoesOn.push_back(size_t(r) < continued.size() && continued[size_t(r)]);
  }
  continued.assign(size_t(rows), false);
}

// The program's output, in whole sequences and characters (ApplyQuirks holds back the rest
// of one until it comes). A rewrapping terminal keeps a line the output wrapped at the
// window's edge as one line: a glyph that takes the cursor from the last column to the next
// row's second (the row below, or the bottom row again after a scroll) has wrapped. A
// control sequence is fed whole, so that a move there is never taken for a wrap.
void Terminal::FeedOutput(const char* bytes, size_t length) {
  if (!quirks.rewrap) return Feed(bytes, length);
  continued.resize(size_t(rows), false);
  std::string_view in(bytes, length);
  for (size_t i = 0; i < in.size();) {
    auto b = uint8_t(in[i]);
    size_t end = i + 1;
    bool glyph = b >= 0x20 && b != 0x7f;
    VTermPos before;
    vterm_state_get_cursorpos(state, &before);
    if (b == 0x1b && i + 1 < in.size() && in[i + 1] == '[') {
      size_t final = pty::CsiEnd(in, i);
      end = final == std::string_view::npos ? in.size() : final + 1;
      std::string_view parameters = in.substr(i + 2, end - i - 3);
      bool wholeScreen = parameters == "2" || ((parameters.empty() || parameters == "0") && before.row == 0 && before.col == 0);
      if (quirks.reflowHistory && final != std::string_view::npos && in[final] == 'J' && wholeScreen) ClearIntoHistory();
      glyph = false;
    } else if (b == 0x1b) {
      end = std::min(in.size(), i + 2);
      glyph = false;
    } else if (b >= 0xC0) {
      char32_t ch = 0;
      int n = DecodeUtf8(in, i, ch);
      if (n > 1) end = i + size_t(n);
    }
    Feed(in.data() + i, end - i);
    i = end;
    if (!glyph) continue;
    VTermPos after;
    vterm_state_get_cursorpos(state, &after);
    bool wrapped = before.col == cols - 1 && after.col == 1 &&
                   (after.row == before.row + 1 || (after.row == before.row && before.row == rows - 1));
    if (wrapped && size_t(after.row) < continued.size()) continued[size_t(after.row)] = true;
  }
}

// Whether the program has given the terminal back (cooked mode again) or ended: an answer
// now would be read by the shell.
bool Terminal::GivenBack() const {
  if (status || slaveClosed) return true;
  std::optional<termios> modes = PtyModes();
  return modes && (modes->c_lflag & ICANON) != 0;
}

int Terminal::AnswersAfterTheEnd() const { return answersAfterEnd + int(lateAnswers.size()); }

void Terminal::Answer(const char* bytes, size_t length) {
  if (quirks.answerDelay.count() == 0 && GivenBack()) ++answersAfterEnd;
  std::string_view answer(bytes, length);
  if (!quirks.deviceAttributes.empty() && answer.starts_with("\x1b[?") && answer.ends_with("c")) {
    bytes = quirks.deviceAttributes.data();
    length = quirks.deviceAttributes.size();
  }
  if (quirks.answerDelay.count() > 0) {
    lateAnswers.emplace_back(Clock::now() + quirks.answerDelay, std::string(bytes, length));
    return;
  }
  while (master >= 0 && length > 0) {
    ssize_t done = write(master, bytes, length);
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno == EAGAIN) {
      pollfd p{master, POLLOUT, 0};
      poll(&p, 1, 100);
      continue;
    }
    if (done <= 0) return;
    bytes += done;
    length -= size_t(done);
  }
}

// Types bytes as a user would, and may take several writes when the pty is full. It stops after
// DefaultWait or when the write fails, and whatever is left by then is not sent.
void Terminal::Send(std::string_view bytes) {
  auto deadline = Clock::now() + DefaultWait;
  while (master >= 0 && !bytes.empty() && Clock::now() < deadline) {
    ssize_t done = write(master, bytes.data(), bytes.size());
    if (done > 0) {
      bytes.remove_prefix(size_t(done));
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    if (done < 0 && errno != EAGAIN) return;  // the program's side is gone
    // The program is not reading its keys: keep reading its output so neither side blocks.
    pollfd p[2] = {{master, POLLOUT, 0}, {master, POLLIN, 0}};
    poll(p, 2, 50);
    PumpOnce(Duration{0});
  }
}

namespace {

// The SGR that sets a cell's colour as libvterm holds it.
std::string ColourSgr(const VTermColor& color, bool foreground) {
  // Keeps defaults, palette entries and RGB values apart, so a redrawn cell holds the same colour
  // as before. Palette entry 1 as a foreground gives "38;5;1", which reads back as index 1 and so
  // as DOS colour 4.
  if (foreground ? VTERM_COLOR_IS_DEFAULT_FG(&color) : VTERM_COLOR_IS_DEFAULT_BG(&color))
    return foreground ? "39" : "49";
  if (VTERM_COLOR_IS_INDEXED(&color))
    return std::string(foreground ? "38;5;" : "48;5;") + std::to_string(color.indexed.idx);
  return std::string(foreground ? "38;2;" : "48;2;") + std::to_string(color.rgb.red) + ";" +
         std::to_string(color.rgb.green) + ";" + std::to_string(color.rgb.blue);
}

}  // namespace

// Reflows the screen's lines to the new width, as a rewrapping terminal does, and draws
// them again at the new size; the cursor goes where its place in its line now is.
void Terminal::Rewrap(int newRows, int newCols) {
  continued.resize(size_t(rows), false);
  struct Line {
    std::vector<VTermScreenCell> cells;
    int cursorAt = -1;  // the cursor's place in the line, -1 when it is not in it
  };
  std::vector<Line> lines;
  // With reflowHistory the rows a rewrap pushed off the top come first, joined into their
  // lines; the screen's first row may go on from the last of them.
  for (size_t h = 0; h < history.size(); ++h) {
    if (h == 0 || !historyGoesOn[h]) lines.emplace_back();
    const std::string& row = history[h];
    for (size_t k = 0; k + sizeof(VTermScreenCell) <= row.size(); k += sizeof(VTermScreenCell)) {
      VTermScreenCell cell;
      std::memcpy(&cell, row.data() + k, sizeof cell);
      lines.back().cells.push_back(cell);
    }
  }
  VTermPos cursor;
  vterm_state_get_cursorpos(state, &cursor);
  for (int r = 0; r < rows; ++r) {
    if ((r == 0 && (lines.empty() || !continued[0])) || (r > 0 && !continued[size_t(r)])) lines.emplace_back();
    Line& line = lines.back();
    if (r == cursor.row) line.cursorAt = int(line.cells.size()) + cursor.col;
    for (int c = 0; c < cols; ++c) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{r, c}, &cell);
      line.cells.push_back(cell);
    }
  }
  // Trailing cells never written are no part of a line.
  for (Line& line : lines)
    while (!line.cells.empty() && line.cells.back().chars[0] == 0) line.cells.pop_back();
  std::vector<std::vector<VTermScreenCell>> shown;
  std::vector<bool> goesOn;
  int cursorRow = 0, cursorCol = 0;
  for (Line& line : lines) {
    int length = std::max<int>(int(line.cells.size()), line.cursorAt + 1);
    int count = std::max(1, (length + newCols - 1) / newCols);
    if (line.cursorAt >= 0) {
      cursorRow = int(shown.size()) + line.cursorAt / newCols;
      cursorCol = line.cursorAt % newCols;
      if (quirks.cursorOnLineStart) {
        cursorRow = int(shown.size());
        cursorCol = std::min(cursor.col, newCols - 1);
      }
    }
    for (int k = 0; k < count; ++k) {
      size_t from = size_t(k * newCols);
      size_t to = std::min(line.cells.size(), from + size_t(newCols));
      shown.emplace_back(from < to ? line.cells.begin() + long(from) : line.cells.end(),
                         from < to ? line.cells.begin() + long(to) : line.cells.end());
      goesOn.push_back(k > 0);
    }
  }
  // Blank rows at the bottom give way first; then rows go off the top. With reflowHistory
  // the screen is the last rows of all, blank or not, as in tmux: those above it are the
  // history, and a cursor whose row went there is put on row 1, column 1.
  while (!quirks.reflowHistory && int(shown.size()) > newRows && int(shown.size()) - 1 > cursorRow &&
         shown.back().empty()) {
    shown.pop_back();
    goesOn.pop_back();
  }
  int drop = std::max(0, int(shown.size()) - newRows);
  if (quirks.reflowHistory) {
    history.clear();
    for (int r = 0; r < drop; ++r)
      history.emplace_back(reinterpret_cast<const char*>(shown[size_t(r)].data()),
                           sizeof(VTermScreenCell) * shown[size_t(r)].size());
    historyGoesOn.assign(goesOn.begin(), goesOn.begin() + drop);
    if (cursorRow < drop) cursorRow = drop, cursorCol = 0;
  } else {
    // The cursor's row stays on the screen: rows below it give way before it goes.
    if (cursorRow < drop) {
      drop = cursorRow;
      shown.resize(size_t(drop + newRows));
      goesOn.resize(size_t(drop + newRows));
    }
    scrolledOff += drop;
  }
  VTermValue fg, bg;
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
  rows = newRows;
  cols = newCols;
  vterm_set_size(vt, rows, cols);
  std::string draw = "\x1b[0m\x1b[2J";
  for (int r = 0; r + drop < int(shown.size()) && r < rows; ++r) {
    draw += "\x1b[" + std::to_string(r + 1) + "H";
    for (const VTermScreenCell& cell : shown[size_t(r + drop)]) {
      draw += "\x1b[" + ColourSgr(cell.fg, true) + ";" + ColourSgr(cell.bg, false) + "m";
      draw += cell.chars[0] == 0 ? std::string(" ") : Utf8(char32_t(cell.chars[0]));
    }
  }
  draw += "\x1b[0;" + ColourSgr(fg.color, true) + ";" + ColourSgr(bg.color, false) + "m";
  draw += "\x1b[" + std::to_string(cursorRow - drop + 1) + ";" + std::to_string(cursorCol + 1) + "H";
  Feed(draw.data(), draw.size());
  continued.assign(size_t(rows), false);
  for (int r = 0; r + drop < int(goesOn.size()) && r < rows; ++r) continued[size_t(r)] = goesOn[size_t(r + drop)];
}

// Changes the emulated screen first and tells the kernel last. The new window size makes the
// kernel send SIGWINCH, and the program may redraw at once, so the screen must already fit.
void Terminal::Resize(int newRows, int newCols) {
  // A change of height alone breaks no line differently, so libvterm handles it, taking rows back
  // through PopLine when it grows.
  if (quirks.rewrap && newCols != cols) {
    Rewrap(newRows, newCols);
  } else {
    rows = newRows;
    cols = newCols;
    vterm_set_size(vt, rows, cols);
  }
  vterm_screen_flush_damage(screen);
  winsize size{};
  size.ws_row = (unsigned short)rows;
  size.ws_col = (unsigned short)cols;
  if (master >= 0) ioctl(master, TIOCSWINSZ, &size);
}

void Terminal::Signal(int sig) {
  // Once the program has been reaped its number may belong to another process, so nothing is sent
  // after that.
  if (pid > 0 && !status) kill(Pid(), sig);
}

// Closing the master is how a vanished terminal looks to the program: the kernel hangs up its
// side. Marking the side closed stops PumpOnce from polling it, and WaitFor from waiting longer
// than the program's end.
void Terminal::HangUp() {
  if (master >= 0) close(master);
  master = -1;
  slaveClosed = true;
}

void Terminal::Reap(bool block) {
  // A process can be waited for once, so later calls return here and the first result stays.
  if (pid <= 0 || status) return;
  int raw_status = 0;
  rusage usage{};
  pid_t got;
  do {
    // wait4 is used because it also returns the CPU time. Without block it returns 0 while the
    // program still runs, and status stays empty.
    got = wait4(pid, &raw_status, block ? 0 : WNOHANG, &usage);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return;
  status = StatusFromWait(raw_status);
  // This is when the end was noticed, which can be a little later than when it happened.
  endTime = Clock::now();
  auto micros = [](const timeval& tv) {
    return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
  };
  cpuTime = micros(usage.ru_utime) + micros(usage.ru_stime);
}

// Gives the program the late answers whose time has come, oldest first.
void Terminal::DeliverDueAnswers() {
  auto now = Clock::now();
  size_t due = 0;
  while (due < lateAnswers.size() && lateAnswers[due].first <= now) ++due;
  if (due == 0) return;
  // Taken out of the queue before sending, and sent with the delay set to zero, because Answer
  // would otherwise queue them all over again.
  std::vector<std::pair<Clock::time_point, std::string>> ready(lateAnswers.begin(), lateAnswers.begin() + long(due));
  lateAnswers.erase(lateAnswers.begin(), lateAnswers.begin() + long(due));
  Duration delay = quirks.answerDelay;
  quirks.answerDelay = Duration{0};
  for (auto& [at, bytes] : ready) Answer(bytes.data(), bytes.size());
  quirks.answerDelay = delay;
}

bool Terminal::PumpOnce(Duration wait) {
  DeliverDueAnswers();
  if (!lateAnswers.empty()) {
    auto untilDue = std::chrono::duration_cast<Duration>(lateAnswers.front().first - Clock::now()) + Duration{1};
    wait = std::max(Duration{0}, std::min(wait, untilDue));
  }
  pollfd fds[2];
  int count = 0;
  if (master >= 0 && !slaveClosed) fds[count++] = {master, POLLIN, 0};
  if (pidfd >= 0 && !status) fds[count++] = {pidfd, POLLIN, 0};
  int timeout = int(wait.count());
  if (count == 0) {
    // Only without a pidfd: the program's side is closed and its end not yet seen.
    if (pid > 0 && !status) poll(nullptr, 0, 10);
    Reap(false);
    return false;
  }
  // Without a pidfd the end of the program is only seen by looking again soon.
  if (pidfd < 0 && !status) timeout = std::min(timeout, 10);
  int ready = poll(fds, nfds_t(count), timeout);
  if (ready < 0) return false;
  bool got = false;
  if (master >= 0 && !slaveClosed) {
    char buffer[65536];
    for (;;) {
      ssize_t length = read(master, buffer, sizeof buffer);
      if (length > 0) {
        raw.append(buffer, size_t(length));
        std::string shown = cp437Output ? FromCp437Terminal(buffer, size_t(length))
                                        : std::string(buffer, size_t(length));
        if (anyQuirk) shown = ApplyQuirks(shown);
        FeedOutput(shown.data(), shown.size());
        got = true;
        continue;
      }
      if (length < 0 && errno == EINTR) continue;
      if (length < 0 && errno == EAGAIN) break;
      slaveClosed = true;  // EIO or end of file: every holder of the program's side is gone
      break;
    }
  }
  Reap(false);
  DeliverDueAnswers();
  return got;
}

bool Terminal::Pump(Duration wait) { return PumpOnce(wait); }

// The program's output as the terminal that StartOptions describes takes it: what it
// ignores is dropped, ambiguous glyphs become wide. A sequence or character cut by the end
// of a read waits for the next.
std::string Terminal::ApplyQuirks(std::string_view bytes) {
  std::string in = quirkCarry + std::string(bytes), out;
  quirkCarry.clear();
  size_t i = 0;
  while (i < in.size()) {
    auto b = uint8_t(in[i]);
    if (b == 27) {
      if (i + 1 >= in.size()) break;
      if (in[i + 1] == '[') {
        size_t j = pty::CsiEnd(in, i);
        if (j == std::string_view::npos) break;
        std::string_view sequence(in.data() + i, j + 1 - i);
        char leader = j > i + 2 ? in[i + 2] : 0;
        if (quirks.keyboardEnhancement && in[j] == 'u' && (leader == '?' || leader == '>' || leader == '<' || leader == '=')) {
          KeyboardSequence(sequence);
          i = j + 1;
          continue;
        }
        bool drop = (quirks.noRep && in[j] == 'b') ||
                    (quirks.repAfterGlyphOnly && in[j] == 'b' && !lastWasGraphic) ||
                    (quirks.noStatusReports && sequence == "\x1b[?12$p");
        if (!drop) out.append(sequence);
        lastWasGraphic = false;
        i = j + 1;
        continue;
      }
      if (in[i + 1] == 'P') {
        size_t end = in.find("\x1b\\", i + 2);
        if (end == std::string::npos) break;
        if (!quirks.noStatusReports) out.append(in, i, end + 2 - i);
        lastWasGraphic = false;
        i = end + 2;
        continue;
      }
      out.append(in, i, 2);
      lastWasGraphic = false;
      i += 2;
      continue;
    }
    char32_t ch = 0;
    int length = b >= 0xC0 ? DecodeUtf8(in, i, ch) : 0;
    if (length < 0) break;  // the rest of the character comes with the next read
    if (length > 1) {
      if (quirks.wideAmbiguous && std::binary_search(std::begin(AmbiguousWidth), std::end(AmbiguousWidth), ch))
        out += Utf8(WideStandIn);
      else
        out.append(in, i, size_t(length));
      lastWasGraphic = true;
      i += size_t(length);
      continue;
    }
    out.push_back(char(b));
    lastWasGraphic = b >= 0x20 && b != 0x7F;
    ++i;
  }
  quirkCarry = in.substr(i);
  return out;
}

// The keyboard enhancement's stack, as kitty keeps it: at most 16 entries, the oldest
// evicted by a push onto a full one; a pop past the bottom empties it.
void Terminal::KeyboardSequence(std::string_view sequence) {
  char leader = sequence[2];
  std::string_view body = sequence.substr(3, sequence.size() - 4);
  int number = 0;
  bool given = false;
  size_t k = 0;
  for (; k < body.size() && body[k] >= '0' && body[k] <= '9'; ++k) {
    number = std::min(9999, number * 10 + (body[k] - '0'));
    given = true;
  }
  if (leader == '?') {
    std::string answer = "\x1b[?" + std::to_string(KeyboardFlags()) + "u";
    Answer(answer.data(), answer.size());
  } else if (leader == '>') {
    if (keyboardStack.size() == 16) keyboardStack.erase(keyboardStack.begin());
    keyboardStack.push_back(number);
    ++keyboardPushes;
  } else if (leader == '<') {
    for (int n = given ? number : 1; n > 0 && !keyboardStack.empty(); --n) keyboardStack.pop_back();
  } else if (leader == '=') {
    int mode = k + 1 < body.size() && body[k] == ';' ? body[k + 1] - '0' : 1;
    int now = KeyboardFlags();
    int flags = mode == 2 ? (now | number) : mode == 3 ? (now & ~number) : number;
    if (keyboardStack.empty()) keyboardStack.push_back(flags);
    else keyboardStack.back() = flags;
  }
}

bool Terminal::WaitFor(const std::function<bool()>& condition, Duration timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Tested before any waiting, so a condition that already holds succeeds even with a timeout of
    // zero.
    if (condition()) return true;
    auto now = Clock::now();
    if (now >= deadline) return false;
    // With the program reaped and its side closed, no more output can change the screen, so the
    // answer is given without sitting out the timeout.
    if (slaveClosed && (status || pid <= 0)) return condition();
    auto left = std::chrono::duration_cast<Duration>(deadline - now) + Duration{1};
    // Waits in slices of at most 100 ms, so a condition that depends on something other than
    // output, such as a file, is also looked at regularly.
    PumpOnce(std::min(left, Duration{100}));
  }
}

bool Terminal::WaitForText(int row, int col, std::string_view cp437, Duration timeout) {
  // One byte stands for one cell, so the length of the text is also the number of columns
  // compared. Text with other than ASCII glyphs must first go through Cp437.
  return WaitFor([&] { return Text(row, col, int(cp437.size())) == cp437; }, timeout);
}

bool Terminal::WaitForCursor(int row, int col, Duration timeout) {
  return WaitFor([&] { return CursorRow() == row && CursorCol() == col; }, timeout);
}

bool Terminal::WaitForShownCursor(int row, int col, Duration timeout) {
  return WaitFor([&] { return CursorRow() == row && CursorCol() == col && CursorVisible(); }, timeout);
}

::testing::AssertionResult Terminal::WaitForScreen(const ExpectedScreen& expected,
                                                   Duration timeout) {
  // The result of the wait is not needed: the comparison is made once more so that the caller gets
  // the differences on the final screen.
  WaitFor([&] { return bool(ScreenMatches(*this, expected)); }, timeout);
  return ScreenMatches(*this, expected);
}

// Limited to one second, because another process started by the program can hold the program's
// side open, and then that report does not come.
void Terminal::DrainAfterExit() {
  // What the program wrote last can still be on its way through the pty when it has been
  // reaped; the master reports EIO only once all of it has been read.
  auto deadline = Clock::now() + Duration{1000};
  while (master >= 0 && !slaveClosed && Clock::now() < deadline) PumpOnce(Duration{20});
}

// Waits for the end while still reading output, since a program blocked on a full pty could not
// finish. On a timeout it returns a status that is not ended and leaves the program running.
ExitStatus Terminal::WaitExit(Duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (pid > 0 && !status && Clock::now() < deadline) {
    auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now()) + Duration{1};
    PumpOnce(std::min(left, Duration{100}));
    if (slaveClosed && pidfd < 0) Reap(false);
  }
  if (!status) return ExitStatus{};
  DrainAfterExit();
  return *status;
}

bool Terminal::Running() {
  Reap(false);
  return pid > 0 && !status;
}

bool Terminal::Stopped() const {
  if (pid <= 0 || status) return false;
  auto stat = ReadFileBytes("/proc/" + std::to_string(Pid()) + "/stat");
  if (!stat) return false;
  // The state follows the command name, which is in parentheses and may hold anything.
  size_t name = stat->rfind(')');
  if (name == std::string::npos || name + 2 >= stat->size()) return false;
  char letter = (*stat)[name + 2];
  // Linux shows T for a process stopped by a signal and t for one stopped by a tracer.
  return letter == 'T' || letter == 't';
}

std::optional<termios> Terminal::PtyModes() const {
  // On Linux the modes asked of the master are those of the program's side.
  termios modes{};
  if (master < 0 || tcgetattr(master, &modes) != 0) return std::nullopt;
  return modes;
}

// Draws on the emulated screen behind the program's back. The bytes skip the quirks and are not
// added to raw, so checks of the program's output do not see them.
void Terminal::DrawOver(std::string_view bytes) {
  if (vt != nullptr) Feed(bytes.data(), bytes.size());
}

ScreenCell Terminal::Cell(int row, int col) const {
  // A place off the screen reads as this blank cell and not as an error.
  ScreenCell result{32, DefaultColor, DefaultColor, false};
  if (vt == nullptr || row < 1 || row > rows || col < 1 || col > cols) return result;
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &cell)) return result;
  if (cell.chars[0] != 0 && cell.chars[1] != 0)
    result.code = -1;  // a combined character is no CP437 glyph
  else
    result.code = GlyphCode(cell.chars[0]);
  result.fg = DosColor(cell.fg, true);
  result.bg = DosColor(cell.bg, false);
  // Any of these changes how a glyph looks, so one flag is enough to keep a bold or reversed cell
  // from matching a plain one.
  result.styled = cell.attrs.bold || cell.attrs.underline || cell.attrs.italic ||
                  cell.attrs.blink || cell.attrs.reverse || cell.attrs.strike;
  return result;
}

// Gives the colours the next character would be drawn in, for checking what a program leaves
// behind. The code and the styled flag are fixed, so they say nothing about the pen.
ScreenCell Terminal::Pen() const {
  ScreenCell result{32, DefaultColor, DefaultColor, false};
  if (state == nullptr) return result;
  VTermValue fg, bg;
  vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &fg);
  vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &bg);
  result.fg = DosColor(fg.color, true);
  result.bg = DosColor(bg.color, false);
  return result;
}

std::string Terminal::Text(int row, int col, int count) const {
  std::string result;
  for (int k = 0; k < count; ++k) {
    int code = Cell(row, col + k).code;
    // A cell without a code still adds a byte, so positions in the string stay equal to column
    // offsets.
    result.push_back(code < 0 ? '\0' : char(code));
  }
  return result;
}

std::string Terminal::RowText(int row) const { return Text(row, 1, std::min(cols, 80)); }

// Searches row by row, so text that wraps from one row to the next is not found.
bool Terminal::ScreenContains(std::string_view cp437) const {
  for (int row = 1; row <= rows; ++row)
    if (Text(row, 1, cols).find(cp437) != std::string::npos) return true;
  return false;
}

// Needs a terminal that has been started, as the position is asked of libvterm.
int Terminal::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  return pos.row + 1;
}

int Terminal::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(state, &pos);
  return pos.col + 1;
}

std::string Terminal::Dump() const {
  if (vt == nullptr) return "(no terminal)\n";
  static const char* shapes[] = {"?", "block", "underline", "bar"};
  std::ostringstream out;
  out << "screen " << cols << "x" << rows << "; cursor at row " << CursorRow() << " column "
      << CursorCol() << ", " << (cursorVisible ? "shown" : "hidden") << ", "
      << shapes[cursorShape >= 1 && cursorShape <= 3 ? cursorShape : 0]
      << (cursorBlink ? " blinking" : " steady") << "; bells " << bells
      << "; rows scrolled off the top " << scrolledOff
      << (altScreenUsed ? "; the alternate screen was used" : "") << "\n";
  out << "colour maps: DOS colours 0-9 a-f, '.' terminal default, '?' other\n";
  // Five spaces match the width of the "%3d |" row label, which keeps the two ruler lines above
  // their columns. Column 20 shows 2 over 0.
  std::string tens = "     ", units = "     ";
  for (int col = 1; col <= cols; ++col) {
    tens += col % 10 == 0 ? char('0' + (col / 10) % 10) : ' ';
    units += char('0' + col % 10);
  }
  out << tens << "\n" << units << "\n";
  for (int row = 1; row <= rows; ++row) {
    std::string glyphs, fgs, bgs, styles;
    bool anyStyled = false;
    for (int col = 1; col <= cols; ++col) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{row - 1, col - 1}, &cell);
      // The glyph comes from libvterm itself, so a character outside code page 437 is still
      // visible here, though Cell gives it no code.
      glyphs += cell.chars[0] == 0 ? std::string(" ") : Utf8(cell.chars[0]);
      ScreenCell mapped = Cell(row, col);
      fgs += ColorDigit(mapped.fg);
      bgs += ColorDigit(mapped.bg);
      styles += mapped.styled ? '*' : ' ';
      anyStyled = anyStyled || mapped.styled;
    }
    char label[16];
    snprintf(label, sizeof label, "%3d |", row);
    out << label << glyphs << "|\n";
    out << " fg |" << fgs << "|\n";
    out << " bg |" << bgs << "|\n";
    if (anyStyled) out << " st |" << styles << "|\n";
  }
  std::string_view tail(raw);
  if (tail.size() > DumpTailBytes) tail = tail.substr(tail.size() - DumpTailBytes);
  out << "program output: " << raw.size() << " bytes; the last " << tail.size() << ":\n"
      << ShowBytes(tail) << "\n";
  return out.str();
}

// ---- ExpectedScreen ----------------------------------------------------------------------

ExpectedScreen::ExpectedScreen(int rowCount, int colCount)
    : rows(rowCount), cols(colCount), cells(size_t(rowCount * colCount)) {}

// Finds the list of cells accepted at a place; on 80 columns, row 2, column 3 is entry 1 * 80 + 2
// = 82. A new list is empty, which means that anything is accepted. A place off the screen throws,
// so a wrong position in a test is not silently ignored.
std::vector<ScreenCell>& ExpectedScreen::Slot(int row, int col) {
  if (row < 1 || row > rows || col < 1 || col > cols)
    throw std::out_of_range("ExpectedScreen: row " + std::to_string(row) + " column " +
                            std::to_string(col) + " is off the screen");
  return cells[size_t((row - 1) * cols + (col - 1))];
}

// Does no range check; ScreenMatches first makes sure that both sizes agree and stays inside them.
const std::vector<ScreenCell>& ExpectedScreen::At(int row, int col) const {
  return cells[size_t((row - 1) * cols + (col - 1))];
}

ExpectedScreen& ExpectedScreen::Text(int row, int col, std::string_view cp437, int fg,
                                     int bg) {
  // The braces make a list of one, replacing whatever was accepted before. Text does not wrap, so
  // a string that runs past the last column throws from Slot.
  for (size_t k = 0; k < cp437.size(); ++k)
    Slot(row, col + int(k)) = {ScreenCell{uint8_t(cp437[k]), fg, bg, false}};
  return *this;
}

// Both ends of each range are included. The drawing calls replace earlier ones where they overlap,
// so a test describes the background first and the details after it.
ExpectedScreen& ExpectedScreen::Fill(int row1, int row2, int col1, int col2, int code,
                                     int fg, int bg) {
  for (int row = row1; row <= row2; ++row)
    for (int col = col1; col <= col2; ++col) Slot(row, col) = {ScreenCell{code, fg, bg, false}};
  return *this;
}

// Uses the same PatternCell as the pre-fill and the absolute position, so it describes the part of
// the screen the program must have left alone.
ExpectedScreen& ExpectedScreen::Pattern(int row1, int row2, int col1, int col2) {
  for (int row = row1; row <= row2; ++row)
    for (int col = col1; col <= col2; ++col) Slot(row, col) = {PatternCell(row, col)};
  return *this;
}

ExpectedScreen& ExpectedScreen::Anything(int row1, int row2, int col1, int col2) {
  for (int row = row1; row <= row2; ++row)
    for (int col = col1; col <= col2; ++col) Slot(row, col).clear();
  return *this;
}

// Adds an alternative to what is already accepted. On a place with an empty list this makes it
// stricter, as the list then holds just this one cell.
ExpectedScreen& ExpectedScreen::Allow(int row, int col, ScreenCell other) {
  Slot(row, col).push_back(other);
  return *this;
}

::testing::AssertionResult ScreenMatches(const Terminal& terminal,
                                         const ExpectedScreen& expected) {
  // Must come first, as the loops below use one pair of sizes for both screens.
  if (terminal.Rows() != expected.Rows() || terminal.Cols() != expected.Cols())
    return ::testing::AssertionFailure()
           << "the screen is " << terminal.Cols() << "x" << terminal.Rows()
           << " but the expected one " << expected.Cols() << "x" << expected.Rows() << "\n"
           << terminal.Dump();
  std::ostringstream list;
  int differences = 0;
  for (int row = 1; row <= expected.Rows(); ++row) {
    for (int col = 1; col <= expected.Cols(); ++col) {
      const auto& wanted = expected.At(row, col);
      if (wanted.empty()) continue;
      ScreenCell shown = terminal.Cell(row, col);
      if (std::any_of(wanted.begin(), wanted.end(),
                      [&](const ScreenCell& w) { return LooksLike(shown, w); }))
        continue;
      // Counting goes on after the listing stops, so 57 differences give 40 lines and "17 more
      // cells".
      if (++differences > MaxListedDifferences) continue;
      list << "  row " << row << " column " << col << ": shows " << shown << ", wants "
           << wanted.front();
      // Names up to four accepted cells; with six, the last two become "or 2 more".
      for (size_t k = 1; k < wanted.size() && k < 4; ++k) list << " or " << wanted[k];
      if (wanted.size() > 4) list << " or " << wanted.size() - 4 << " more";
      list << "\n";
    }
  }
  if (differences == 0) return ::testing::AssertionSuccess();
  if (differences > MaxListedDifferences)
    list << "  ... and " << differences - MaxListedDifferences << " more cells\n";
  return ::testing::AssertionFailure() << differences << " cells differ:\n"
                                       << list.str() << terminal.Dump();
}

::testing::AssertionResult KeepsTerminalRules(const Terminal& terminal) {
  // Looks at the raw output, so a forbidden sequence is found even where a quirk kept it from the
  // screen.
  for (const std::string& sequence : ControlSequences(terminal.Raw())) {
    char final = sequence.back();
    std::string parameters = sequence.substr(0, sequence.size() - 1);
    // The start-up probe's own CSI b, without a count, is how a program finds out.
    if (final == 'b' && parameters != "" && terminal.RepIgnored())
      return ::testing::AssertionFailure()
             << "REP (CSI " << sequence << ") sent to a terminal that does not offer it";
    // Just the forms that clear everything are refused; erasing from the cursor to the end, CSI J
    // or CSI 0J, is allowed.
    if (final == 'J' && (parameters == "2" || parameters == "3"))
      return ::testing::AssertionFailure() << "CSI " << sequence << " erases the whole display";
    if (final == 'h' && (parameters == "?1049" || parameters == "?47" || parameters == "?1047"))
      return ::testing::AssertionFailure() << "CSI " << sequence << " enters the alternate screen";
  }
  // The test above knows three exact spellings; this one asks the emulator whether it did switch.
  if (terminal.AltScreenUsed())
    return ::testing::AssertionFailure() << "the alternate screen was used";
  return ::testing::AssertionSuccess();
}

// ---- Programs of a cross build -----------------------------------------------------------

std::vector<std::string> ProgramCommand(const std::string& program) {
  std::vector<std::string> emulated = EmulatedCommand({program});
  return emulated.empty() ? std::vector<std::string>{program} : emulated;
}

// The words are joined with spaces and without quoting, so none may contain a space or a character
// that is special to the shell.
std::string ProgramShellCommand(const std::string& program) {
  std::string command;
  for (const std::string& word : ProgramCommand(program))
    command += (command.empty() ? "" : " ") + word;
  return command;
}

bool HaveStrace() {
  static const bool usable = access("/usr/bin/strace", X_OK) == 0 &&
                             std::system("/usr/bin/strace -qq -o /dev/null /bin/true") == 0;
  return usable;
}

int HoldSaveLock(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX) != 0) {
    int failure = errno;
    close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

bool WaitUntil(const std::function<bool()>& condition, Duration timeout) {
  auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

const std::string& SetprivPath() {
  static const std::string path = [] {
    for (const char* place : {"/usr/bin/setpriv", "/bin/setpriv"})
      if (access(place, X_OK) == 0) return std::string(place);
    return std::string();
  }();
  return path;
}

std::vector<std::string> WithWritesHeld(const std::string& program, std::chrono::microseconds hold) {
  std::vector<std::string> words = {"/usr/bin/strace", "-qq", "-o", "/dev/null", "-e",
                                    "inject=write:delay_exit=" + std::to_string(hold.count())};
  for (const std::string& word : ProgramCommand(program)) words.push_back(word);
  return words;
}

// Changes a setting of the whole machine for as long as this object lives. The file lock makes
// test processes take turns, so that none saves another's temporary value as the original.
KernelSetting::KernelSetting(const std::string& name, const std::string& value)
    : path("/proc/sys/fs/" + name) {
  std::string lockPath = (std::filesystem::temp_directory_path() / "ord-tests-kernel-settings.lock").string();
  // A flock lock lasts as long as any copy of the descriptor. Close-on-exec keeps started programs
  // from carrying a copy along and holding the lock after this object is gone.
  lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (lock >= 0) {
    while (flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  std::ifstream in(path);
  // A setting that cannot be read leaves saved empty, and the destructor then writes nothing back.
  if (!(in >> saved)) return;
  { std::ofstream(path) << value << "\n"; }
  std::string now;
  // A refused write, for example without the rights, raises no error here, so the value is read
  // back. The comparison is by text, so value must be spelled as the kernel prints it: 1, not 01.
  set = (std::ifstream(path) >> now) && now == value;
}

KernelSetting::~KernelSetting() {
  // Restored while the lock is still held, so the next holder reads the original value.
  if (!saved.empty()) std::ofstream(path) << saved << "\n";
  if (lock >= 0) close(lock);
}

// ---- Piped runs --------------------------------------------------------------------------

namespace {

PipedResult RunWithPipes(const std::string& binary, std::string_view input,
                         const std::string& folder, const StartOptions& options,
                         Duration timeout, bool errorsApart) {
  PipedResult result;
  std::vector<std::string> argStrings{binary};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings = ChildEnvironment(options, binary);
  std::vector<std::string> emulatedStrings = EmulatedCommand(argStrings);
  std::vector<char*> argv = pty::Pointers(argStrings);
  std::vector<char*> envp = pty::Pointers(envStrings);
  std::vector<char*> emulated = pty::Pointers(emulatedStrings);

  int in[2], out[2], err[2] = {-1, -1}, errorPipe[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 ||
      (errorsApart && pipe2(err, O_CLOEXEC) != 0) || pipe2(errorPipe, O_CLOEXEC) != 0) {
    result.output = std::string("pipe2: ") + strerror(errno);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    setsid();  // no controlling terminal: the program cannot reach the runner's tty
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(errorsApart ? err[1] : out[1], 2);
    pty::ExecChild(binary.c_str(), argv.data(), envp.data(), EmulatedArgv(emulated), folder.c_str(),
              errorPipe[1], options.ignoredSignals);
  }
  close(in[0]);
  close(out[1]);
  if (errorsApart) close(err[1]);
  close(errorPipe[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    if (errorsApart) close(err[0]);
    close(errorPipe[0]);
    result.output = std::string("fork: ") + strerror(errno);
    return result;
  }
  if (int code = pty::ExecResult(errorPipe[0]); code != 0) {
    result.output = "cannot run " + binary + ": " + strerror(code);
    close(in[1]);
    in[1] = -1;
  }
  if (in[1] >= 0) fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  if (errorsApart) fcntl(err[0], F_SETFL, O_NONBLOCK);
  // A program that ends before taking all its input must not kill the runner with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (in[1] >= 0 && input.empty()) {
    close(in[1]);
    in[1] = -1;
  }

  auto deadline = Clock::now() + timeout;
  bool outputOpen = true;
  bool errorsOpen = errorsApart;
  // Takes what a stream has for now; false once it is closed.
  auto drain = [](int fd, std::string& into) {
    char buffer[4096];
    for (;;) {
      ssize_t length = read(fd, buffer, sizeof buffer);
      if (length > 0) {
        into.append(buffer, size_t(length));
        continue;
      }
      return length != 0;
    }
  };
  while ((outputOpen || errorsOpen) && Clock::now() < deadline) {
    pollfd fds[3];
    nfds_t count = 0;
    if (outputOpen) fds[count++] = {out[0], POLLIN, 0};
    if (errorsOpen) fds[count++] = {err[0], POLLIN, 0};
    nfds_t inputAt = count;
    if (in[1] >= 0) fds[count++] = {in[1], POLLOUT, 0};
    poll(fds, count, 100);
    if (in[1] >= 0 && (fds[inputAt].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t done = write(in[1], input.data(), input.size());
      if (done > 0) input.remove_prefix(size_t(done));
      if (done < 0 && errno != EAGAIN && errno != EINTR) input = {};
      if (input.empty()) {
        close(in[1]);
        in[1] = -1;
      }
    }
    if (outputOpen) outputOpen = drain(out[0], result.output);
    if (errorsOpen) errorsOpen = drain(err[0], result.errors);
  }
  if (in[1] >= 0) close(in[1]);
  close(out[0]);
  if (errorsApart) close(err[0]);

  int pidfd = pty::OpenPidFd(pid);
  while (Clock::now() < deadline) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      result.status = StatusFromWait(raw);
      break;
    }
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, pidfd >= 0 ? 1 : 0, pidfd >= 0 ? 100 : 10);
  }
  if (!result.status.ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (pidfd >= 0) close(pidfd);
  return result;
}

}  // namespace

PipedResult RunPiped(const std::string& binary, std::string_view input,
                     const std::string& folder, const StartOptions& options,
                     Duration timeout) {
  return RunWithPipes(binary, input, folder, options, timeout, false);
}

PipedResult RunPipedApart(const std::string& binary, std::string_view input,
                          const std::string& folder, const StartOptions& options,
                          Duration timeout) {
  return RunWithPipes(binary, input, folder, options, timeout, true);
}

}  // namespace e2e
