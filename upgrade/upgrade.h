// The upgrader's transformation of an old-layout credit.cnf, and the reading of its answer
// from a script, as pure functions.
#pragma once

#include "layout.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A piped answer must have its line end within this many bytes; so an endless input (such
// as /dev/zero) costs no more memory than this.
inline constexpr size_t MaxAnswerBytes = 4096;

// Either the lines to write back, or why the file is refused (and then left as it was).
struct UpgradeResult {
  std::vector<std::string> Lines;
  std::optional<Refusal> Refused;  // none when Lines are good
  bool AlreadyNew = false;         // the file is in the new layout: nothing to write
};

// Reads the old file's lines up to and including the first "***" line and puts the money
// symbol in front of line 17. Only an old-layout file is taken: its end marker on line
// 17 + 5k for k from 0 to 10. A marker on line 18 + 5k is a file already in the new layout,
// which is left as it is (AlreadyNew). A marker on any other line, no marker in the first
// 68 lines, data that ends before the marker (each cause in its own words) and a file whose
// values show a line missing or too many are refused. cut tells that the bytes are only the start of a longer file.
UpgradeResult UpgradeLines(std::string_view fileBytes, const std::string& moneySymbol,
                           bool cut = false);

// The answer given on standard input by a script, or why it is refused.
struct AnswerResult {
  std::string Answer;              // code page 437, at most 255 characters
  std::optional<Refusal> Refused;  // none when Answer is good
};

// The answer from the first bytes of standard input: those read up to and including the
// first LF, or all there were when the input ended or MaxAnswerBytes came without an LF.
// The line is UTF-8 and becomes code page 437 exactly as typed keys do (a byte that starts
// no UTF-8 character is taken as the code page 437 byte it is); every CR and LF at its end
// is dropped, and only the first 255 characters are kept. Refused: an input that ends
// before its line end, no line end within MaxAnswerBytes, a CR inside the line, and a
// character that code page 437 lacks.
AnswerResult AnswerFromInput(std::string_view input);

// Why a money symbol, piped or typed, cannot go into the file, or none: a Ctrl-Z in it, or
// a value that is "***" once its NUL bytes are dropped, would end the file for every
// reader there.
std::optional<Refusal> AnswerRefusal(const std::string& answer);

// The upgrader's whole run; shownName is credit.cnf as the sysop named it, for its messages.
[[noreturn]] void UpgradeConfiguration(const std::string& shownName);
