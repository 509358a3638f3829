// The frame encoder: the bytes that bring a terminal from what it shows to what the screen
// model holds. It is pure: what the terminal shows and what it can do come in as records,
// and the record of what it shows is brought up to date with the bytes. The tty edge sends
// them; the Windows edge shares the bookkeeping of what its console shows.
#pragma once

#include "screen.h"

#include <string>

// What the terminal shows, as far as the frames sent so far tell.
struct ShownScreen {
  Screen Cells;                         // Written marks a cell whose content is known
  long ScrollsSent = 0;                 // the model's scrolls already done on the terminal
  int BellsSent = 0;                    // the model's bells already rung
  int CursorRow = 0, CursorColumn = 0;  // terminal row and column; 0: unknown
  int ForegroundInForce = -1, BackgroundInForce = -1;  // the colours in force; -1: unknown
  bool CursorVisible = true;            // the terminal shows its cursor at start
  int Shape = -1;                       // -1 the user's own, 0 underline, 1 block
  int OtherSetInForce = -1;             // 8-bit terminals: 1 the other character set (the
                                        // VT100 line drawing, or the Linux console's IBM PC
                                        // map) is selected, 0 ASCII, -1 unknown
  int FoldedAt = 0;                     // the width the rows were folded at; 0: not folded
  int FoldStart[ScreenRows] = {};       // then where each model row's first terminal row
                                        // was, less the offset
};

// What the terminal is and can do.
struct TerminalTraits {
  int Rows = 25, Columns = 80;
  int Offset = 0;             // terminal row of model row 1, minus one (below 0 when the
                              // top rows went up into the scrollback)
  bool Repeats = false;           // it repeats a glyph with CSI n b
  bool CodePage437 = false;         // cells go out as code page 437 bytes
  bool C1Glyphs = false;      // with them, the terminal draws the bytes 128-159 as glyphs:
                              // it is a PC-style one (a BBS terminal, the Linux console).
                              // Elsewhere they would be C1 controls (155 CSI, 157 OSC),
                              // and the cells of those codes go out as ASCII stand-ins.
  bool EightBit = false;      // an 8-bit terminal without code page 437: ASCII, with the
                              // VT100 line-drawing set for lines and shades
  bool PcMap = false;         // with code page 437 bytes: the Linux console without UTF-8,
                              // whose own Latin-1 map is set aside for its IBM PC map
                              // (ESC ( U) while the bytes from 128 up are drawn
  bool LinuxConsole = false;  // cursor shapes need the Linux console's own sequence
  bool Wide = false;          // box lines, blocks and the like are two columns wide here
};

// What the program wants of the cursor.
struct CursorWish {
  bool Visible = false;
  bool InsertMode = false;
  bool Shapes = false;  // the shape may be set: the terminal's own has been asked for
};

// The bytes of one frame: scrolls, changed cells, the colours given back to 7 on 0, bells
// and the cursor. Brings shown up to date with them.
std::string EncodeFrame(const Screen& model, ShownScreen& shown, const TerminalTraits& traits,
                        const CursorWish& cursor);

// Where each model row goes when its cells are folded to a window narrower than the screen:
// row r begins Start[r - 1] rows down (its terminal row is the offset plus that) and takes
// Rows[r - 1] terminal rows, as many as the cells it holds need; the cursor's row also
// takes the row the cursor is on. A row with nothing written takes one.
struct FoldLayout {
  int Start[ScreenRows];
  int Rows[ScreenRows];
};
FoldLayout LayOutFolded(const Screen& model, int columns);

// The terminal row and column of a model cell, folded so.
struct FoldedPlace {
  int Row, Column;
};
FoldedPlace FoldedPlaceOf(const FoldLayout& layout, const TerminalTraits& traits, int row, int column);

// The frame where the screen follows the cursor (the upgrader) and the window is narrower
// than the screen: each row the program wrote goes on through the window's edge, so the
// terminal wraps it itself and holds it as one line, as it holds a shell's long line, and
// what it shows stays whole. A terminal that rewraps lays such a line out again whole after
// any later resize, and one that does not keeps the rows as they were drawn. The rows
// below a folded one move down; where the last would fall below the window the terminal
// scrolls first, and the model's own scrolls move the offset instead of the terminal's rows,
// so traits.Offset is kept up to date with the frame.
std::string EncodeFoldedFrame(const Screen& model, ShownScreen& shown, TerminalTraits& traits,
                              const CursorWish& cursor);

// Whether the frame would send a glyph beyond ASCII, whose form the probe decides: some
// terminals draw them two columns wide, and an 8-bit one shows their UTF-8 bytes as
// several Latin-1 letters and C1 controls.
bool FrameWaitsForProbe(const Screen& model, const ShownScreen& shown, const TerminalTraits& traits);

// Appends the shortest move of the terminal's cursor to a model cell.
void AppendMove(std::string& out, const Screen& model, ShownScreen& shown, const TerminalTraits& traits, int row,
                int column);

// Appends the move to the model's cursor, kept within the rows and columns shown.
void AppendMoveToCursor(std::string& out, const Screen& model, ShownScreen& shown, const TerminalTraits& traits);

// Appends n in decimal, as every number of a sequence is written.
void AppendNumber(std::string& out, int n);

// Appends the cursor's placing (CUP) on a terminal row and column: CSI row ; column H. Every
// CUP worked out from a place is made here. Given the row alone, CSI row H, which puts the cursor
// in column 1.
void AppendCursorPosition(std::string& out, int row, int column);
void AppendCursorPosition(std::string& out, int row);

// Appends the terminal's own scroll of its rows 1 to bottom by count rows: the scroll region
// CSI 1 ; bottom r, CSI bottom H, an LF for each row, and CSI r to end the region, which
// homes the cursor. Every scroll sent is made here.
void AppendWindowScroll(std::string& out, int bottom, int count);

// Appends the erase of count cells from the cursor on, which stays where it is: CSI count X
// (ECH). Every erase of cells is made here.
void AppendEraseCharacters(std::string& out, int count);

// Appends the erase of everything from a terminal row and column to the screen's end: CUP
// and CSI J. From the screen's first cell it is CSI 2 K on row 1 and CSI J from row 2, since
// tmux takes a CSI J there for a clear of the whole screen and first scrolls what it shows
// into its history, from which a later rewrap brings it back. Column 0 means the row alone.
void AppendEraseToEnd(std::string& out, int row, int column);

// The model rows the terminal shows: those below its bottom, and after a shrink those
// pushed up into its scrollback, are not drawn.
int FirstShownRow(const TerminalTraits& traits);
int LastShownRow(const TerminalTraits& traits);

// The bookkeeping every edge shares.
bool SameCell(const Cell& a, const Cell& b);
// A cell the model holds that the terminal does not show as it is.
bool NeedsPaint(const Screen& model, const Screen& shown, int row, int column);
// Every written cell is sent again at the next frame; cursor and colours become unknown.
void ForgetShown(ShownScreen& shown);
// The rows of the window scrolled since the last frame (0 to WindowRows), counted as sent.
int TakeScrolls(const Screen& model, ShownScreen& shown);
// The shown rows after the terminal scrolled the window n rows up.
void ShiftShownRows(Screen& shown, int n);
// The last model row that holds anything the program wrote; 0 when none.
int LastWrittenRow(const Screen& model);
// The last column of a model row that the program wrote; 0 when none.
int LastWrittenColumn(const Screen& model, int row);

// Where the model's cursor starts, from the terminal's cursor (row 1 or more, column any):
// where the screen follows the cursor, a cursor below row 25 is put on row 24 and offset
// tells how many rows down the screen then begins. The column is kept within 1 to 80.
struct StartPlace {
  int Row, Column, Offset;
};
StartPlace PlaceStartCursor(int row, int column, bool followCursor);

// Puts the model's cursor at its start; one on the bottom row comes into the text window,
// which scrolls once (row 25 is never touched). True when it scrolled.
bool EnterAtCursor(Screen& model, int row, int column);
