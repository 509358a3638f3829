// The line editor of the console's line input: its state and one step per key. The loop
// that reads keys and echoes the line lives in the console.
#pragma once

#include <cstddef>
#include <string>

inline constexpr size_t MaxLineLength = 255;

struct LineEditor {
  std::string Text;      // the line as edited so far
  size_t Position = 0;   // the edit position, 0 to Text.size()
  bool Insert = false;   // insert mode; overwrite mode when false
  size_t Limit = MaxLineLength;  // the longest the line may grow: a field's length
  // The line becomes a line of credit.cnf: a Ctrl-Z, or a line that readers take as the end
  // marker (EndsTheFile), would end the file there, so the one is refused as it is typed
  // and the other when Enter is pressed, each with the bell.
  bool RefusesEndOfData = false;
  // The keys of an input box, as an edit's fields have them: Esc cancels the input instead
  // of emptying the line (Ctrl+U still empties it), and the moves keep the mode.
  bool InputBoxKeys = false;
};

// An editor that starts with a value in it, the edit position at its end. Refused: a Ctrl-Z,
// or a line that readers take as the end marker, is refused with the bell.
enum class EndOfData { Allowed, Refused };
LineEditor StartEditing(std::string text, size_t limit, EndOfData endOfData);

enum class LineAction {
  None,   // the key was taken (or ignored without a sound)
  Bell,   // the key was refused: sound the bell; the line's text is unchanged
  Done,   // Enter: the line is finished
  Break,  // Ctrl+C: the program ends at once
  Cancel, // Esc in an input box: the input ends, the value it opened with unchanged
};

// Applies one key string to the editor.
LineAction EditLine(LineEditor& editor, const std::string& key);
