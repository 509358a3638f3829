#include "console.h"
#include "editor.h"

void DrawOptionsFrame() {
  ClearScreen();
  DrawFrameRows();
  SetColors(14, 1);
}

// The options screen's five questions for option `number`, each line input opening with
// the field's value, then the confirmation: false when it is answered "N" or "n".
bool AskOptionFields(int number, OptionRecord& option) {
  MoveCursor(OptionsTitleRow, OptionsColumn);
  PrintText("Menu Option #: ", LineEnding::None);
  PrintInteger(number);
  PrintText("", LineEnding::After);
  const char* const questions[OptionLines] = {
      "Which Keyboard Key Will Choose This Option ? ",
      "What is the FULL path and FILENAME of This options Display Screen ? ",
      "What Security Level Will be Given to This Menu Option ?",
      "What is the Length (In Days), Of this Option?",
      "What is the cost of this option (No $ signs)",
  };
  for (int k = 0; k < OptionLines; ++k) {
    std::string& field = option.*OptionLineFields[k];
    PrintText(questions[k], LineEnding::After);
    // An edit's questions key as its fields do: Esc keeps the value the question opened with.
    field = ReadLine(":> ", field, {.RefusesEndOfData = true, .InputBox = Editor.Editing});
    PrintText("", LineEnding::After);
  }
  std::string confirmAnswer = ReadLine("Are These Options Correct (Y/n)? ");
  return confirmAnswer != "N" && confirmAnswer != "n";
}

namespace {

void BackToMainScreen() {
  SetColors(7, 0);
  ClearScreen();
  DrawMainScreen();
}

}  // namespace

// One visit of item 16: an option per pass, and another pass after each "N" answer, until
// the table is full.
void AddMenuOption() {
  if (Editor.Editing) {
    EditMenuOptions();
    return;
  }
  for (;;) {
    SetColors(1, 0);
    ClearScreen();
    DrawOptionsFrame();
    ++Editor.OptionCount;
    if (Editor.OptionCount >= 1 && Editor.OptionCount <= MaxOptions)
      Editor.OptionCountText = std::to_string(Editor.OptionCount);
    if (Editor.OptionCount > MaxOptions) {
      Beep();
      BackToMainScreen();
      return;
    }
    int n = Editor.OptionCount;
    OptionRecord& option = Editor.OptionTable[n - 1];
    if (!AskOptionFields(n, option)) continue;
    BackToMainScreen();
    return;
  }
}
