// The console operations both programs are written against: an 80x25 colour text screen
// with one cursor and one pair of current colours, and a PC keyboard whose keys arrive as
// key strings (see keys.h). Texts are code page 437 byte strings.
#pragma once

#include "line_ending.h"

#include <string>
#include <string_view>

// Which program is running, set once at start: it is named in messages, and its prompt is
// shown before the end after a break or a failure.
struct ProgramIdentity {
  const char* Name;       // "ordsetup" or "ordupgrade"
  const char* EndPrompt;  // "Press any key to return to system" or "Hit any key ..."
};
void SetProgramIdentity(const ProgramIdentity& identity);
const ProgramIdentity& Program();

// Where the 80x25 area sits on the terminal: its top-left corner (ordsetup), or where the
// cursor is, a cursor found below row 25 becoming row 24 of the area (ordupgrade, which
// prints where the shell left off).
enum class ScreenPlace { TopLeft, AtCursor };

// Takes over the terminal, the area placed as asked; ends the program with a message if it
// cannot.
void StartConsole(ScreenPlace place);

void ClearScreen();
void SetColors(int fg);
void SetColors(int fg, int bg);
void MoveCursor(int row, int column);
// Prints text: first a line end where it does not fit the rest of the row (unless the
// cursor is in column 1), then its characters, then the line end where one is to follow.
void PrintText(std::string_view text, LineEnding ending);
void PrintInteger(long number);
// Prints each code as its glyph, control codes included (none of them acts), with no fit
// check and no line end: for showing a stored value as it is.
void PrintGlyphs(std::string_view text);
std::string RepeatChar(int count, char ch);
std::string Blanks(int count);
std::string PollKey();
std::string ReadChars(int count);
std::string ReadLine(std::string_view prompt);
// The line input opened with a value to change, the edit position at its end; with
// RefusesEndOfData a Ctrl-Z, or a line that readers take as the end marker, is refused
// with the bell. With InputBox it keys as an input box does: it opens in insert mode, the
// moves keep the mode, and Esc cancels, giving back the value it opened with as it showed it.
struct LineOptions {
  bool RefusesEndOfData = false;
  bool InputBox = false;
};
std::string ReadLine(std::string_view prompt, std::string_view initial, LineOptions options);
// The line input inside one row's field of `width` cells at row, column, keyed as an input
// box (see ReadLine): a line of at most `limit` characters (a longer start value keeps its
// length), shown in 14 on 1 and scrolled sideways when it is longer than the field, with «
// (174) in its first cell while more is hidden to the left and » (175) in its last while
// more is hidden to the right. Refuses what would end the file as ReadLine does with
// refusesEndOfData. Esc gives back `initial` and sets *cancelled. Leaves colours 7 on 0.
std::string ReadField(int row, int column, int width, size_t limit, std::string_view initial,
                      bool* cancelled = nullptr);
// Waits for one key with the cursor shown where it is; an extended key gives its two
// characters.
std::string ReadKeyAtCursor();
std::string TimeOfDay();
void Beep();
std::string UpperCase(std::string_view text);
[[noreturn]] void EndProgram();

// Rests until a key is waiting or the clock shown by TimeOfDay changes its second.
void WaitForKeyOrTick();

// A drawing made while any input waits for a key, once at the start of the wait and at each
// change of the clock's second: a clock that runs on every screen. The cursor and the
// colours are kept around it. None by default; nullptr ends it.
void SetIdleDrawing(void (*draw)());

// Drops every key that is waiting.
void DropTypeAhead();

// Gives the terminal back and ends with the status; the screen stays as it is.
[[noreturn]] void EndWithStatus(int status);

// EndProgram, with the cursor put below the screen and one line of ASCII written there.
[[noreturn]] void EndProgramWithLine(std::string_view line);

// The failure report both programs give. Writes the line end, the message,
// " in module <name> at address <address>", the line end; then, unless standard output is
// redirected or the console was never started, the line end and the end prompt, waits for
// a key and writes a line end. Gives the terminal back and ends with status 255.
// When standard output is not a terminal the report goes to standard error instead, as one
// line that starts with the failure's subject (see SetFailureSubject), and nothing is awaited.
[[noreturn]] void ReportFailure(const char* message, const char* address);
// The file the failure reports are about, as the sysop named it ("node2/credit.cnf"); with
// onTerminal the report on the terminal starts with it too.
void SetFailureSubject(std::string name, bool onTerminal);
