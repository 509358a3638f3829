// The line editor over arbitrary key strings. Input: a stream of keys; a NUL byte and the
// byte after it are one extended key (NUL + scan code), every other byte is an ordinary
// key, and a NUL that ends the input is the one-character key NUL. An input whose first
// byte is odd keys as an input box (Esc cancels, the moves keep the mode).
// The same keys go to a second editor, for a line of credit.cnf, which never finishes a line
// that would end it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz_check.h"
#include "layout.h"
#include "line_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LineEditor editor;
  editor.InputBoxKeys = editor.Insert = size > 0 && (data[0] & 1) != 0;
  LineEditor fileLine = StartEditing("", MaxLineLength, EndOfData::Refused);
  size_t i = 0;
  while (i < size) {
    std::string key;
    if (data[i] == 0 && i + 1 < size) {
      key = std::string{'\0', char(data[i + 1])};
      i += 2;
    } else {
      key = std::string(1, char(data[i]));
      i += 1;
    }
    LineEditor before = editor;
    LineAction action = EditLine(editor, key);
    FUZZ_CHECK(editor.Text.size() <= MaxLineLength);
    FUZZ_CHECK(editor.Position <= editor.Text.size());
    // Enter, Ctrl+C and an input box's Esc only report.
    if (action == LineAction::Done || action == LineAction::Break || action == LineAction::Cancel)
      FUZZ_CHECK(editor.Text == before.Text && editor.Position == before.Position &&
                 editor.Insert == before.Insert);
    // A refused key leaves the line alone; its mode may still switch, since Right at a
    // full line's end returns to overwrite mode before it is refused.
    if (action == LineAction::Bell)
      FUZZ_CHECK(editor.Text == before.Text && editor.Position == before.Position);
    if (EditLine(fileLine, key) == LineAction::Done) FUZZ_CHECK(!EndsTheFile(fileLine.Text));
    FUZZ_CHECK(fileLine.Text.find('\x1A') == std::string::npos);
  }
  return 0;
}
