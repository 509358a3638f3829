// What the key decoder needs of the terminal's answers: the forms they take, and which of
// them the questions asked so far make it wait for. The answers are asked, told and counted
// in answers.cpp; the decoder takes the sequences apart, hands each to it, and keeps the
// record of what is awaited only so that an answer is known whenever it comes.
#pragma once

#include <optional>
#include <string_view>

// An answer of the terminal to a question the programs ask; never a key.
struct TerminalAnswer {
  enum Kind { Report, Attributes, Shape, Blink, KeyboardFlags } Sort;
  int First = 0;   // Report: row; Attributes: level (0: none given); Shape: DECSCUSR
                   // number; Blink: the mode's setting (1 set, 2 reset); KeyboardFlags:
                   // the keyboard enhancement's flags in force
  int Second = 0;  // Report: column
};

// A control sequence (CSI or SS3) as the decoder took it apart, for the answers to be told
// from the keys.
struct ControlSequence {
  bool Question = false;       // CSI ? ...
  bool Ss3 = false;
  bool PrivateMarker = false;  // any of < = > ?
  bool Intermediate = false;   // a byte from SP to /
  int Params = 0;
  int Numbers[4] = {0, 0, 0, 0};
  unsigned char Final = 0;
};

// What the questions asked so far make the decoder wait for. Counted up as each question
// goes out and down as its answer comes or will not come, all in answers.cpp.
struct AnswersAwaited {
  // Cursor reports asked for and not yet come. While there are any, the next CSI row ;
  // column R is a report, even on row 1, where it would otherwise read as F3 with a
  // modifier; each report taken counts one off.
  int ReportsAwaited = 0;
  // A status string (DECRQSS) was asked for in this run: ESC P then starts its answer, a
  // device control string to ST, not Alt+P.
  bool StatusAsked = false;
};

// The answers as they come, told from the keys: the cursor report (CSI row ; column R, only
// while one is awaited, as one on row 1 reads as F3 with a modifier), the device attributes
// (CSI ? level ; ... c), DECRQM's about blinking (CSI ? 12 ; setting $ y) and the keyboard
// enhancement's flags (CSI ? flags u); no key has any of these forms.
std::optional<TerminalAnswer> AnswerInSequence(const ControlSequence& sequence, const AnswersAwaited& awaited);

// The answer to DECRQSS, the body of a device control string (between ESC P and ST): a
// valid one about the cursor shape is "1 $ r n SP q".
std::optional<TerminalAnswer> AnswerInStatusString(std::string_view body);

// An answer the decoder took: a cursor report is one fewer to come.
void CountAnswerTaken(AnswersAwaited& awaited, const TerminalAnswer& answer);
