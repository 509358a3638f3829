// The questions the tty edge asks a terminal at start (and after a resize), and what its
// answers tell. Pure: the edge sends the bytes made here and hands over each answer the key
// decoder found; what the answers mean comes back as records. These calls also keep the
// count of the answers still to come, which the decoder needs to tell them from the keys,
// on the record it carries (AnswersAwaited, answer_forms.h).
#pragma once

#include "keys.h"

#include <deque>
#include <string>
#include <string_view>

// The round of questions and what came of them so far.
struct AnswerRound {
  // The answers awaited, in the order the questions went out.
  enum Awaited { StartPosition, ProbeAfterRepeat, ProbeAfterGlyph, ProbeAfterLetter, Placement, Attributes };
  std::deque<int> AwaitedAnswers;  // Awaited values, oldest first
  int Level = -1;           // first number of the device attributes; -1 none came
  int ProbeRow = 0, ProbeColumn = 0;    // where the probe's glyph was tried
  int ProbeRepeat = 0, ProbeGlyph = 0;  // columns reported after the glyph and REP, and
                                        // after the second glyph; 0 none came
  int ProbeLetter = 0;                  // and after the letter; 0 none came (or not asked)
  bool ProbeSameRow = true;     // both probe reports were on the probe's row
  bool StartRowKnown = false;   // the first report (where the cursor was) came or never will
  int StartRow = 0, StartColumn = 0;
  int ShapeReported = -1;  // the cursor shape the terminal had (DECSCUSR 0-6), -1 unknown
  int BlinkReported = 0;   // DECRQM 12: 1 blinking, 2 steady, 0 unknown
};

// The first questions: the cursor hidden, the cursor keys in normal mode and where the
// cursor is. Every question that wants a cursor report is counted in awaited.
std::string StartQuestions(AnswerRound& round, AnswersAwaited& awaited);

// The probe: one box-line glyph where the program will draw anyway, REP right after it
// (xterm and VTE repeat only a graphic character that comes just before), a report, the
// glyph again and a report; then, unless code page 437 is already settled, the letter ä
// and a report; then the cells are erased. The reports tell the glyph's width, whether REP
// works, and whether the terminal reads UTF-8: ä is one column in every UTF-8 terminal
// (it is not of ambiguous width), but its bytes c3 a4 are two Latin-1 letters in an 8-bit
// one. (The box line cannot tell: an 8-bit terminal shows its e2 as one letter and takes
// 94 80 as C1 controls.) The cursor is left at row and column (terminal rows).
std::string ProbeQuestions(AnswerRound& round, AnswersAwaited& awaited, int row, int column, bool cp437);

// The device attributes, whose answer closes the round of questions asked before it.
std::string AttributesQuestion(AnswerRound& round);

// Where the cursor is after a resize.
std::string PlacementQuestion(AnswerRound& round, AnswersAwaited& awaited);

// Questions that only a terminal at level 62 or more understands (a parser of the VT100's
// time may print the final byte of one with an intermediate): the cursor's shape
// (DECRQSS) and whether it blinks (DECRQM); awaited then expects the status string.
// Empty where they are not to be asked.
std::string DependentQuestions(AnswersAwaited& awaited, int level, bool linuxConsole);

// What one answer told.
struct AnswerOutcome {
  bool CursorLearnt = false;  // the terminal's own cursor shape or blink came
  bool LevelLearnt = false;   // the first device attributes came
  bool PlacementGivenUp = false;  // a question after a resize will have no answer
  int PlacementsGivenUp = 0;      // how many of them
  bool Placement = false;     // the answer to a question after a resize came:
  int Row = 0, Column = 0;    // where the cursor is
  bool RoundClosed = false;   // no device attributes are awaited any more
};

// One answer of the terminal, whenever it comes. Cursor reports are matched to the
// questions in the order they went out; a device-attributes answer closes its round, so a
// report asked before it that has not come never will, and is counted off awaited.
AnswerOutcome TakeAnswer(AnswerRound& round, AnswersAwaited& awaited, const TerminalAnswer& answer);

// The cells the probe may take: three box lines two columns wide and the letter, or on an
// 8-bit terminal that draws C1 bytes, two box lines of three columns, a repeated one and
// the letter.
constexpr int ProbeCells = 9;

// What the probe's reports tell: the columns the glyph took (the second report minus the
// first), whether REP repeated it (the first report is then two glyphs on), and whether the
// terminal is an 8-bit one (the letter two columns, the glyph one, or three where the
// terminal draws its C1 bytes). With no answer to go
// by, REP is taken from the device-attributes level.
struct ProbeVerdict {
  bool Repeats, Wide;
  bool Judged;    // the reports told the width; otherwise Wide stays as it was
  bool EightBit;  // the letter's report told that the terminal does not read UTF-8
  bool C1Drawn;   // and the box line's that it draws the bytes 128-159 as glyphs
};
// What the verdict depends on besides the reports: whether code page 437 was settled
// before the probe (the letter was then not asked, and no glyph is wide), and whether
// TERM names the Linux console (whose REP is never trusted).
struct ProbeSetting {
  bool CodePage437 = false;
  bool LinuxConsole = false;
};
ProbeVerdict JudgeProbe(const AnswerRound& round, const ProbeSetting& setting);

// How the cells go out (see TerminalTraits).
struct OutputChoice {
  bool CodePage437 = false, C1Glyphs = false, EightBit = false, PcMap = false, Wide = false;
};

// Before the probe: code page 437 bytes for a terminal that asks for them, by a CP437
// locale or a TERM naming a PC-style terminal (pcansi, ansi-bbs, syncterm, ansi.sys,
// cons25). Such a terminal draws the bytes 128-159 as glyphs; so does the Linux console
// (TERM linux) with a CP437 locale, whose driver takes no C1 control but CSI. Any other
// terminal with a CP437 locale (an xterm) may take them as controls, so they are not sent.
OutputChoice StartOutput(std::string_view term, std::string_view codeset);

// After it: the width of the glyphs as the probe told it, and for a terminal that did not
// ask for code page 437, whether it reads UTF-8 at all. The Linux console without UTF-8
// keeps code page 437: its IBM PC map (ESC ( U) draws every byte from 128 up as code page
// 437's glyph, whatever its font, but 155. It is known by TERM and by the probe, which
// saw it draw the bytes 148 and 128 (a terminal that only says it is one gets what any
// other does). Any other 8-bit terminal (xterm under LANG=C) gets ASCII and the VT100
// line-drawing set.
OutputChoice JudgedOutput(OutputChoice before, const ProbeVerdict& verdict, bool linuxConsole);

// The bytes that give the cursor back as the terminal had it: the shape it reported, else
// a steady or blinking one as it said, else the default.
// The Linux console takes its own sequence for the cursor; rxvt-unicode's default
// (DECSCUSR 0) is a blinking block where its own is steady.
struct CursorTerminal {
  bool LinuxConsole = false;
  bool Rxvt = false;
};
std::string RestoreCursorShape(const AnswerRound& round, const CursorTerminal& terminal);
