#include "console.h"

#include "clock.h"
#include "controls_shown.h"
#include "keys.h"
#include "line_input.h"
#include "screen.h"
#include "terminal.h"

#include <cstdio>
#include <utility>
#include <cstdlib>

// The model and the keys are the same on every edge: the edge shows the one and fills the other.
Screen TheScreen;
std::deque<std::string> PendingKeys;

namespace {

ProgramIdentity Identity{"ordsetup", "Press any key to return to system"};
// The file a failure is about, as the sysop named it; empty until a program sets it. On the
// terminal it is named only when it is not credit.cnf of the folder the sysop is in.
std::string FailureSubject;
bool SubjectOnTerminal = false;

void (*IdleDrawing)() = nullptr;

// The idle drawing, made without moving the cursor or changing the colours in force.
void DrawWhileIdle() {
  int row = TheScreen.Row, column = TheScreen.Column;
  int fg = TheScreen.Foreground, bg = TheScreen.Background;
  IdleDrawing();
  TheScreen.Row = row;
  TheScreen.Column = column;
  TheScreen.Foreground = fg;
  TheScreen.Background = bg;
}

// Takes the next key, waiting for it. The empty string is a typed character that code
// page 437 lacks.
std::string NextKey() {
  while (PendingKeys.empty()) {
    if (!IdleDrawing) {
      WaitForInput(-1);
      continue;
    }
    DrawWhileIdle();
    WaitForKeyOrTick();
  }
  std::string key = PendingKeys.front();
  PendingKeys.pop_front();
  return key;
}

// Characters that code page 437 lacks are no keys to the menu and the fields: they are
// passed over without a sound.
void SkipRefused() {
  while (!PendingKeys.empty() && PendingKeys.front().empty()) PendingKeys.pop_front();
}

// Puts the cursor on the character at a line position, counted from the line's start cell.
// The end of a line that fills its row to column 80 is that row's pending wrap, where the
// writing left the cursor, so a line end from there moves down one row only.
void PlaceAt(int startRow, int startColumn, size_t position, size_t length) {
  long linear = long(startRow - 1) * ScreenColumns + (startColumn - 1) + long(position);
  int row = int(linear / ScreenColumns) + 1, column = int(linear % ScreenColumns) + 1;
  bool atEnd = position == length && (position > 0 || startColumn > ScreenColumns);
  if (column == 1 && atEnd) {
    --row;
    column = ScreenColumns + 1;
  }
  TheScreen.Row = row;
  TheScreen.Column = column;
}

// How the end after a failure differs from the end after a break: the failure report
// starts on a line of its own, leaves an empty line before the prompt and takes a key as
// ReadChars does (a typed character that code page 437 lacks is none); the break hides
// the cursor the line input showed and takes whatever comes.
struct EndNotice {
  bool LineBefore;
  bool EmptyLine;
  bool HideCursor;
  bool AnyKey;
};

// The message, the end prompt, a key, the end with status 255. The keys typed before are
// dropped first: emptying the buffer after the prompt is on the screen could swallow the
// key the sysop presses on seeing it, and the program would wait for good.
[[noreturn]] void EndAfterPrompt(std::string_view message, const EndNotice& notice) {
  // The report scrolls the screen: nothing is drawn into it any more.
  IdleDrawing = nullptr;
  DropTypeAhead();
  if (notice.LineBefore) LineEnd(TheScreen);
  WriteRaw(TheScreen, message);
  LineEnd(TheScreen);
  if (notice.EmptyLine) LineEnd(TheScreen);
  WriteRaw(TheScreen, Identity.EndPrompt);
  if (notice.HideCursor) SetCursor(CursorLook::Hidden);
  if (notice.AnyKey) NextKey();
  else ReadChars(1);
  LineEnd(TheScreen);
  EndWithStatus(255);
}

// After Ctrl+C in the line input.
[[noreturn]] void BreakProgram() {
  EndAfterPrompt("*Break*",
                 EndNotice{.LineBefore = false, .EmptyLine = false, .HideCursor = true, .AnyKey = true});
}

}  // namespace

void SetProgramIdentity(const ProgramIdentity& identity) { Identity = identity; }

const ProgramIdentity& Program() { return Identity; }

void StartConsole(ScreenPlace place) {
  StartTerminal(TerminalSetup{.ProgramName = Identity.Name, .FollowCursor = place == ScreenPlace::AtCursor});
}

void ClearScreen() { ClearWindow(TheScreen); }

void SetColors(int fg) { TheScreen.Foreground = fg; }

void SetColors(int fg, int bg) {
  TheScreen.Foreground = fg;
  TheScreen.Background = bg;
}

void MoveCursor(int row, int column) {
  TheScreen.Row = row;
  TheScreen.Column = column;
}

void PrintText(std::string_view text, LineEnding ending) { WriteText(TheScreen, text, ending); }

void PrintGlyphs(std::string_view text) {
  for (char ch : text) WriteGlyph(TheScreen, uint8_t(ch));
}

void PrintInteger(long number) {
  std::string text = number < 0 ? "-" : " ";
  text += std::to_string(number < 0 ? -number : number);
  text += ' ';
  PrintText(text, LineEnding::After);
}

std::string RepeatChar(int count, char ch) { return std::string(size_t(count > 0 ? count : 0), ch); }

std::string Blanks(int count) { return RepeatChar(count, ' '); }

std::string PollKey() {
  SkipRefused();
  if (PendingKeys.empty()) WaitForInput(0);
  SkipRefused();
  if (PendingKeys.empty()) return {};
  return NextKey();
}

std::string ReadChars(int count) {
  std::string chars;
  for (int i = 0; i < count; ++i) {
    std::string key;
    while (key.empty()) key = NextKey();
    chars += key[0];  // an extended key gives its NUL
  }
  return chars;
}

namespace {

// The one key loop of the line inputs: before each key the view shows the line and puts
// the cursor (before), after each key that changed or refused something it echoes (after);
// Ctrl+C ends the program after the view put the cursor where the break message goes
// (atBreak). Gives Done or Cancel, the editor as the keys left it.
template <class Before, class After, class AtBreak>
LineAction KeyLine(LineEditor& editor, Before before, After after, AtBreak atBreak) {
  for (;;) {
    before();
    SetCursor(editor.Insert ? CursorLook::Insert : CursorLook::Overwrite);
    std::string key = NextKey();
    LineAction action = key.empty() ? LineAction::Bell : EditLine(editor, key);
    if (action == LineAction::Bell) ++TheScreen.Bells;
    if (action == LineAction::Break) {
      atBreak();
      BreakProgram();
    }
    if (action == LineAction::Done || action == LineAction::Cancel) return action;
    after(action);
  }
}

}  // namespace

std::string ReadLine(std::string_view prompt) { return ReadLine(prompt, {}, {}); }

std::string ReadLine(std::string_view prompt, std::string_view initial, LineOptions options) {
  WriteRaw(TheScreen, prompt);
  int startRow = TheScreen.Row, startColumn = TheScreen.Column;
  EndOfData endOfData = options.RefusesEndOfData ? EndOfData::Refused : EndOfData::Allowed;
  LineEditor editor = StartEditing(std::string(initial), MaxLineLength, endOfData);
  editor.InputBoxKeys = editor.Insert = options.InputBox;
  size_t shownLength = 0;
  // Echo: the line from its start, and blanks where a longer line stood before.
  auto echo = [&] {
    TheScreen.Row = startRow;
    TheScreen.Column = startColumn;
    long scrollsBefore = TheScreen.Scrolls;
    for (char ch : editor.Text) WriteGlyph(TheScreen, uint8_t(ch));
    for (size_t i = editor.Text.size(); i < shownLength; ++i) WriteGlyph(TheScreen, ' ');
    startRow -= int(TheScreen.Scrolls - scrollsBefore);
    shownLength = editor.Text.size();
  };
  if (!editor.Text.empty()) echo();
  LineAction end = KeyLine(
      editor, [&] { PlaceAt(startRow, startColumn, editor.Position, editor.Text.size()); },
      [&](LineAction) { echo(); },
      [&] {
        SetCursor(CursorLook::Hidden);
        PlaceAt(startRow, startColumn, editor.Text.size(), editor.Text.size());
      });
  // Esc in an input box: the value it opened with is shown again, and the input ends.
  if (end == LineAction::Cancel) {
    editor = StartEditing(std::string(initial), MaxLineLength, endOfData);
    echo();
  }
  PlaceAt(startRow, startColumn, editor.Position, editor.Text.size());
  SetCursor(CursorLook::Hidden);
  LineEnd(TheScreen);
  return editor.Text;
}

namespace {

// Draws the part of the field's line that fits its width, from `offset`: the characters in
// 14 on 1 as their glyphs, the cells after them blank in 7 on 0. A field scrolled sideways
// marks the side where more is hidden: « in its first cell, » in its last.
void DrawField(int row, int column, int width, const std::string& text, size_t offset) {
  TheScreen.Row = row;
  TheScreen.Column = column;
  TheScreen.Foreground = 14;
  TheScreen.Background = 1;
  bool moreRight = text.size() > offset + size_t(width);
  int k = 0;
  for (; k < width && offset + size_t(k) < text.size(); ++k) {
    uint8_t code = uint8_t(text[offset + size_t(k)]);
    if (k == 0 && offset > 0) code = 174;
    if (k == width - 1 && moreRight) code = 175;
    WriteGlyph(TheScreen, code);
  }
  TheScreen.Foreground = 7;
  TheScreen.Background = 0;
  for (; k < width; ++k) WriteGlyph(TheScreen, ' ');
}

// The first character a field shows: the edit position stays within the field, or on the
// cell just after a full one, and never on a cell that holds a mark.
size_t FieldOffset(size_t offset, size_t position, size_t length, size_t width) {
  if (length <= width) return 0;
  if (offset > length - width) offset = length - width;
  for (;;) {
    bool moreLeft = offset > 0, moreRight = length > offset + width;
    size_t first = offset + (moreLeft ? 1 : 0);
    size_t last = offset + width - (moreRight ? 2 : 0);
    if (position < first) --offset;
    else if (position > last) ++offset;
    else return offset;
  }
}

}  // namespace

std::string ReadField(int row, int column, int width, size_t limit, std::string_view initial,
                      bool* cancelled) {
  if (cancelled) *cancelled = false;
  LineEditor editor =
      StartEditing(std::string(initial), initial.size() > limit ? initial.size() : limit, EndOfData::Refused);
  editor.InputBoxKeys = editor.Insert = true;
  size_t offset = 0;
  // An empty start draws nothing, so a message left in the field stays until a key changes it.
  bool drawn = false;
  LineAction end = KeyLine(
      editor,
      [&] {
        offset = FieldOffset(offset, editor.Position, editor.Text.size(), size_t(width));
        if (drawn || !editor.Text.empty()) {
          DrawField(row, column, width, editor.Text, offset);
          drawn = true;
        }
        TheScreen.Row = row;
        TheScreen.Column = column + int(editor.Position - offset);
      },
      [&](LineAction action) {
        if (action != LineAction::Bell) drawn = true;
      },
      [&] {
        // The break message follows what the field shows, as it follows a typed line.
        size_t shown = editor.Text.size() - offset;
        TheScreen.Column = column + int(shown < size_t(width) ? shown : size_t(width));
        SetCursor(CursorLook::Hidden);
      });
  if (end == LineAction::Cancel) {
    if (cancelled) *cancelled = true;
    editor.Text = std::string(initial);
  }
  SetCursor(CursorLook::Hidden);
  TheScreen.Foreground = 7;
  TheScreen.Background = 0;
  return editor.Text;
}

std::string ReadKeyAtCursor() {
  SetCursor(CursorLook::Overwrite);
  std::string key;
  while (key.empty()) key = NextKey();
  SetCursor(CursorLook::Hidden);
  return key;
}

std::string TimeOfDay() {
  LocalTime now = LocalTimeNow();
  return FormatTimeOfDay(now.Hours, now.Minutes, now.Seconds, now.Milliseconds / 10);
}

void Beep() { ++TheScreen.Bells; }

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& ch : upper)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  return upper;
}

void EndProgram() { EndWithStatus(0); }

void SetIdleDrawing(void (*draw)()) { IdleDrawing = draw; }

void WaitForKeyOrTick() {
  if (!PendingKeys.empty()) return;
  // The clock rounds to the nearest second, so its text changes at each half second.
  long ms = LocalTimeNow().Milliseconds;
  long untilChange = ms < 500 ? 500 - ms : 1500 - ms;
  WaitForInput(int(untilChange) + 1);
}

// Read without drawing: a frame sent first (a refusal and its bell) could be answered by a
// key in the gap before the read, and that key would be dropped with the rest.
void DropTypeAhead() {
  TakeWaitingInput();
  PendingKeys.clear();
}

void EndWithStatus(int status) { EndTerminal(status); }

void SetFailureSubject(std::string name, bool onTerminal) {
  FailureSubject = std::move(name);
  SubjectOnTerminal = onTerminal;
}

void ReportFailure(const char* message, const char* address) {
  std::string report = std::string(message) + " in module " + Identity.Name + " at address " + address;
  if (!OutputIsTerminal()) {
    // A script reads standard output for what it asked for: the failure goes to standard
    // error, without the blank line before it, and names the file as the sysop gave it, so
    // that the reports of several nodes can be told apart. No key is awaited.
    std::fflush(stdout);
    ShownTo to = ErrorIsTerminal() ? ShownTo::Terminal : ShownTo::FileOrPipe;
    std::string line = FailureSubject.empty() ? report : ControlsShown(FailureSubject, to) + ": " + report;
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::exit(255);
  }
  if (SubjectOnTerminal) report = ControlsShown(FailureSubject, ShownTo::Terminal) + ": " + report;
  if (!TerminalStarted()) {
    // Refused before the terminal was taken: the report alone, in the plain line ends of
    // this system, and no key is awaited.
    std::fflush(stdout);
    std::printf("\n%s\n", report.c_str());
    std::fflush(stdout);
    std::exit(255);
  }
  EndAfterPrompt(report,
                 EndNotice{.LineBefore = true, .EmptyLine = true, .HideCursor = false, .AnyKey = false});
}

void EndProgramWithLine(std::string_view line) { EndTerminalWithLine(0, line); }
