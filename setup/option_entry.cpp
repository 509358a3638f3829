#include "console.h"
#include "editor.h"

void DrawOptionsFrame() {
  ClearScreen();
  DrawFrameRows();
  SetColors(14, 1);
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
    MoveCursor(2, 3);
    PrintText("Menu Option #: ", false);
    PrintInteger(n);
    PrintText("", true);
    struct Question {
      const char* text;
      std::string* field;
    } questions[5] = {
        {"Which Keyboard Key Will Choose This Option ? ", &option.Key},
        {"What is the FULL path and FILENAME of This options Display Screen ? ", &option.ScreenPath},
        {"What Security Level Will be Given to This Menu Option ?", &option.SecurityLevel},
        {"What is the Length (In Days), Of this Option?", &option.Days},
        {"What is the cost of this option (No $ signs)", &option.Cost},
    };
    for (const Question& q : questions) {
      PrintText(q.text, true);
      *q.field = ReadLine(":> ");
      PrintText("", true);
    }
    std::string confirmAnswer = ReadLine("Are These Options Correct (Y/n)? ");
    if (confirmAnswer == "N" || confirmAnswer == "n") continue;
    BackToMainScreen();
    return;
  }
}
