// The terminal edge on Windows. The Win32 console is the old text screen itself: a grid of
// cells, each a character and an attribute byte whose low four bits are the foreground and
// high four bits the background, in the same colour numbering as DOS. So no escape
// sequence is made here; these are all the console calls used:
//
//   GetConsoleMode / SetConsoleMode      raw keys in (no line input, no echo, Ctrl+C as a
//                                        key, no mouse), and back as they were
//   GetConsoleScreenBufferInfo           the window's size and place, the cursor, colours
//   WriteConsoleOutputW                  the changed cells of a row, CP437 glyphs as Unicode
//   ScrollConsoleScreenBuffer            the scrolls of rows 1 to 24
//   SetConsoleCursorPosition, SetConsoleCursorInfo
//                                        the cursor: hidden, an underline, a half block
//   SetConsoleTextAttribute              the colours given back at the end
//   WriteConsoleW with BEL               the bell
//   WaitForMultipleObjects, ReadConsoleInputW
//                                        waiting for keys, and the key records
//   SetConsoleCtrlHandler                Ctrl+Break as the break key; the closed window
//                                        (and logoff, shutdown) as a hang-up
//
// The 80x25 area is the top-left of the window as it was at start; nothing outside it is
// ever written, and cells the program never wrote keep what the console showed.

#include "terminal.h"

#include "cp437.h"
#include "frame.h"
#include "key_events.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Cursor heights in per cent of the cell: the DOS underline was two scan lines of sixteen,
// the insert-mode cursor the lower half.
constexpr DWORD UnderlineSize = 12;
constexpr DWORD HalfBlockSize = 50;

// What the edge knows of the real console.
struct TerminalState {
  bool Started = false;
  bool ModesSet = false;          // our console modes are in force
  HANDLE Input = INVALID_HANDLE_VALUE, Output = INVALID_HANDLE_VALUE;
  HANDLE BreakEvent = nullptr;    // set by the control handler on Ctrl+Break
  DWORD SavedInputMode = 0, SavedOutputMode = 0;
  CONSOLE_CURSOR_INFO SavedCursor{};
  WORD SavedAttributes = 7;
  SHORT OriginX = 0, OriginY = 0;  // buffer cell of model row 1, column 1
  int Rows = 25, Columns = 80;     // the part of the 80x25 area inside the window
  ShownScreen Shown;               // what the console shows; its cursor is the area's
                                   // row and column (the colours and shape go unused)
  bool WantVisible = false, WantInsert = false;
  int ShownCursor = -2;            // -2 unknown, -1 hidden, 0 underline, 1 half block
};

TerminalState T;

// The console is gone: nobody is there to see a frame, and nothing may be written.
[[noreturn]] void EndAfterHangUp() {
  TerminateProcess(GetCurrentProcess(), 1);
  for (;;) Sleep(INFINITE);  // TerminateProcess of the own process does not return
}

// Ctrl+Break (and Ctrl+C where a console sends it as an event, as Wine's always does), set
// from the console's own thread; the wait picks it up.
std::atomic<bool> BreakPressed{false};

BOOL WINAPI OnControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      BreakPressed = true;
      if (T.BreakEvent) SetEvent(T.BreakEvent);
      return TRUE;
    default:
      // The window was closed, or the user logs off, or the system shuts down: a hang-up.
      EndAfterHangUp();
  }
}

// Reads the window's place and size; the 80x25 area keeps the place it got at start.
bool ReadWindow(CONSOLE_SCREEN_BUFFER_INFO& info) {
  return GetConsoleScreenBufferInfo(T.Output, &info) != 0;
}

void FitArea(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  T.Rows = std::clamp(info.srWindow.Bottom - T.OriginY + 1, 0, ScreenRows);
  T.Columns = std::clamp(info.srWindow.Right - T.OriginX + 1, 0, ScreenColumns);
}

// Every written cell is sent again at the next frame.
void ForgetShown() {
  ::ForgetShown(T.Shown);
  T.ShownCursor = -2;
}

WORD AttributeOf(const Cell& c) { return WORD((c.Foreground & 15) | ((c.Background & 7) << 4)); }

bool NeedsPaint(int r, int c) { return ::NeedsPaint(TheScreen, T.Shown.Cells, r, c); }

// The scrolls of the window since the last frame, done by the console itself so cells
// never written move up with the rest.
void SendScrolls() {
  int n = TakeScrolls(TheScreen, T.Shown);
  if (n <= 0 || T.Columns <= 0) return;
  int bottom = std::min(WindowRows, T.Rows);
  if (bottom > n) {
    SMALL_RECT area{T.OriginX, T.OriginY, SHORT(T.OriginX + T.Columns - 1), SHORT(T.OriginY + bottom - 1)};
    SMALL_RECT moved{area.Left, SHORT(area.Top + n), area.Right, area.Bottom};
    COORD to{T.OriginX, T.OriginY};
    const Cell& blank = CellAt(TheScreen, WindowRows, 1);
    CHAR_INFO fill{};
    fill.Char.UnicodeChar = L' ';
    fill.Attributes = AttributeOf(blank);
    ScrollConsoleScreenBuffer(T.Output, &moved, &area, to, &fill);
  }
  ShiftShownRows(T.Shown.Cells, n);
}

// Each run of changed cells in a row goes out in one call; a cell the program never wrote
// ends a run, so it keeps what the console shows.
void SendCells() {
  CHAR_INFO run[ScreenColumns];
  for (int r = 1; r <= T.Rows; ++r) {
    int c = 1;
    while (c <= T.Columns) {
      if (!NeedsPaint(r, c)) {
        ++c;
        continue;
      }
      int first = c, length = 0;
      // Unchanged written cells between two changes are sent again rather than split.
      int last = c;
      for (int k = c; k <= T.Columns && CellAt(TheScreen, r, k).Written; ++k)
        if (NeedsPaint(r, k)) last = k;
      for (int k = first; k <= last; ++k) {
        const Cell& m = CellAt(TheScreen, r, k);
        run[length].Char.UnicodeChar = WCHAR(Cp437ToUnicode(m.Code));
        run[length].Attributes = AttributeOf(m);
        ++length;
        CellAt(T.Shown.Cells, r, k) = m;
      }
      SMALL_RECT area{SHORT(T.OriginX + first - 1), SHORT(T.OriginY + r - 1),
                      SHORT(T.OriginX + last - 1), SHORT(T.OriginY + r - 1)};
      WriteConsoleOutputW(T.Output, run, COORD{SHORT(length), 1}, COORD{0, 0}, &area);
      c = last + 1;
    }
  }
}

void SendCursor() {
  int want = T.WantVisible ? (T.WantInsert ? 1 : 0) : -1;
  if (want >= 0 && T.Rows > 0 && T.Columns > 0) {
    int row = std::min(TheScreen.Row, T.Rows);
    int column = std::min(TheScreen.Column, T.Columns);  // 81, the pending wrap, shows in 80
    if (row != T.Shown.CursorRow || column != T.Shown.CursorColumn) {
      SetConsoleCursorPosition(T.Output, COORD{SHORT(T.OriginX + column - 1), SHORT(T.OriginY + row - 1)});
      T.Shown.CursorRow = row;
      T.Shown.CursorColumn = column;
    }
  }
  if (want != T.ShownCursor) {
    CONSOLE_CURSOR_INFO info{want == 1 ? HalfBlockSize : UnderlineSize, want >= 0};
    SetConsoleCursorInfo(T.Output, &info);
    T.ShownCursor = want;
  }
}

void SendBells() {
  for (; T.Shown.BellsSent < TheScreen.Bells; ++T.Shown.BellsSent) {
    DWORD written = 0;
    WriteConsoleW(T.Output, L"\a", 1, &written, nullptr);
  }
}

void QueueKey(const INPUT_RECORD& record) {
  const KEY_EVENT_RECORD& k = record.Event.KeyEvent;
  ConsoleKeyEvent e;
  e.Down = k.bKeyDown != 0;
  e.VirtualKey = k.wVirtualKeyCode;
  e.ScanCode = k.wVirtualScanCode;
  e.Character = char16_t(k.uChar.UnicodeChar);
  e.ControlState = k.dwControlKeyState;
  KeyEventResult result = KeyStringOfEvent(e);
  // A character that code page 437 lacks is queued as an empty key string, as on the
  // terminal: the line input rings for it, the menu and the fields pass over it.
  if (result.Key.empty() && !result.Refused) return;
  int times = std::max<int>(1, k.wRepeatCount);
  for (int i = 0; i < times; ++i) PendingKeys.push_back(result.Key);
}

// Set while what was typed ahead is read: a resize then repaints at the next wait.
bool HoldFrames = false;

void OnResize() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!ReadWindow(info)) EndAfterHangUp();
  FitArea(info);
  ForgetShown();
  if (!HoldFrames) PresentScreen();
}

// Takes every record waiting, without blocking; a console that is gone ends the program.
void ReadRecords() {
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(T.Input, &count)) EndAfterHangUp();
  while (count > 0) {
    INPUT_RECORD records[64];
    DWORD got = 0;
    if (!ReadConsoleInputW(T.Input, records, std::min<DWORD>(count, 64), &got)) EndAfterHangUp();
    for (DWORD i = 0; i < got; ++i) {
      if (records[i].EventType == KEY_EVENT) QueueKey(records[i]);
      else if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) OnResize();
    }
    count -= std::min(count, got);
    if (got == 0) break;
  }
}

// The break comes by another way than the keys typed before it: those are taken first,
// so they reach the line before the break ends it.
void TakeBreak() {
  if (!BreakPressed.exchange(false)) return;
  ReadRecords();
  PendingKeys.push_back("\x03");
}

}  // namespace

void StartTerminal(const TerminalSetup& setup) {
  T.Input = GetStdHandle(STD_INPUT_HANDLE);
  T.Output = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleMode(T.Input, &T.SavedInputMode) || !GetConsoleMode(T.Output, &T.SavedOutputMode) || !ReadWindow(info)) {
    std::fprintf(stderr, "%s: standard input and standard output must be a console\n", setup.ProgramName);
    std::exit(1);
  }
  int windowRows = info.srWindow.Bottom - info.srWindow.Top + 1;
  int windowColumns = info.srWindow.Right - info.srWindow.Left + 1;
  if (windowRows < 24 || windowColumns < 80) {
    std::fprintf(stderr, "%s needs a console window of at least 80 columns by 24 rows; this one has %d by %d\n",
                 setup.ProgramName, windowColumns, windowRows);
    std::exit(1);
  }
  GetConsoleCursorInfo(T.Output, &T.SavedCursor);
  T.SavedAttributes = info.wAttributes;
  T.OriginX = info.srWindow.Left;
  T.OriginY = info.srWindow.Top;

  StartPlace place = PlaceStartCursor(info.dwCursorPosition.Y - info.srWindow.Top + 1,
                                      info.dwCursorPosition.X - info.srWindow.Left + 1, setup.FollowCursor);
  T.OriginY = SHORT(T.OriginY + place.Offset);
  FitArea(info);

  T.BreakEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(OnControl, TRUE);
  // Keys one by one as records: no line input, no echo, Ctrl+C as a key, no mouse and no
  // quick edit (a click would stop the program until the next key); size changes reported.
  SetConsoleMode(T.Input, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
  T.ModesSet = true;
  T.Started = true;
  std::atexit(RestoreTerminal);

  EnterAtCursor(TheScreen, place.Row, place.Column);
}

bool TerminalStarted() { return T.Started; }

void PresentScreen() {
  if (!T.Started) return;
  if (T.WantVisible == false && T.ShownCursor != -1) {
    // Hidden first, so drawing never shows it flying about.
    CONSOLE_CURSOR_INFO hidden{UnderlineSize, FALSE};
    SetConsoleCursorInfo(T.Output, &hidden);
    T.ShownCursor = -1;
  }
  SendScrolls();
  SendCells();
  SendBells();
  SendCursor();
}

void SetCursor(CursorLook look) {
  T.WantVisible = look != CursorLook::Hidden;
  T.WantInsert = look == CursorLook::Insert;
}

long long MonotonicMs() { return (long long)GetTickCount64(); }

void TakeDueInput() { TakeBreak(); }

// The input's handle is signalled while records wait; the break's event when Ctrl+Break
// (or Wine's Ctrl+C) came.
void AwaitInput(int limitMs) {
  HANDLE handles[2] = {T.Input, T.BreakEvent};
  DWORD r = WaitForMultipleObjects(2, handles, FALSE, limitMs < 0 ? INFINITE : DWORD(limitMs));
  if (r == WAIT_OBJECT_0) ReadRecords();
  else if (r == WAIT_OBJECT_0 + 1) ResetEvent(T.BreakEvent);
  else if (r == WAIT_FAILED) EndAfterHangUp();
  TakeBreak();
}

void TakeWaitingInput() {
  if (!T.Started) return;
  HoldFrames = true;
  TakeBreak();
  ReadRecords();
  HoldFrames = false;
}

void RestoreTerminal() {
  if (!T.ModesSet) return;
  PresentScreen();
  // The cursor is left where the program's cursor is, as the old screen left it.
  if (T.Rows > 0 && T.Columns > 0) {
    int row = std::min(TheScreen.Row, T.Rows), column = std::min(TheScreen.Column, T.Columns);
    SetConsoleCursorPosition(T.Output, COORD{SHORT(T.OriginX + column - 1), SHORT(T.OriginY + row - 1)});
  }
  SetConsoleCursorInfo(T.Output, &T.SavedCursor);
  SetConsoleTextAttribute(T.Output, T.SavedAttributes);
  SetConsoleMode(T.Input, T.SavedInputMode);
  SetConsoleMode(T.Output, T.SavedOutputMode);
  T.ModesSet = false;
  T.ShownCursor = -2;
}

namespace {

// Standard output as it was before a prompt on the console's own screen.
HANDLE SavedOutput = INVALID_HANDLE_VALUE;
HANDLE ConsoleScreen = INVALID_HANDLE_VALUE;

}  // namespace

// The screen of the console that standard input reads is "CONOUT$", whatever standard
// output was redirected to. Only the process's standard handle changes: the C runtime's
// standard output still goes where it was redirected, for the failure report.
bool BeginPromptOnKeyboardTerminal() {
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) return false;
  HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  if (screen == INVALID_HANDLE_VALUE) return false;
  SavedOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  ConsoleScreen = screen;
  SetStdHandle(STD_OUTPUT_HANDLE, screen);
  return true;
}

void EndPromptOnKeyboardTerminal() {
  RestoreTerminal();
  // From here on the run is a redirected one: the report goes to standard output.
  T.Started = false;
  SetConsoleCtrlHandler(OnControl, FALSE);
  if (ConsoleScreen != INVALID_HANDLE_VALUE) {
    SetStdHandle(STD_OUTPUT_HANDLE, SavedOutput);
    CloseHandle(ConsoleScreen);
    ConsoleScreen = INVALID_HANDLE_VALUE;
  }
}

void EndTerminalWithLine(int status, std::string_view line) {
  if (T.ModesSet) {
    PresentScreen();
    int last = LastWrittenRow(TheScreen);  // of the area, holding anything the program wrote
    RestoreTerminal();
    // The line goes on the row below, in the console's own colours; the console scrolls
    // its buffer when that row is past the end. Where the row is outside the buffer the
    // move fails and the line follows the cursor.
    SetConsoleCursorPosition(T.Output, COORD{T.OriginX, SHORT(T.OriginY + last)});
    std::wstring text(line.begin(), line.end());
    text += L"\r\n";
    DWORD written = 0;
    WriteConsoleW(T.Output, text.c_str(), DWORD(text.size()), &written, nullptr);
  }
  std::exit(status);
}
