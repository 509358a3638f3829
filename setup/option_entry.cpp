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

// The first visit of item 16 in an edit, when the file had options: keep them, so that new
// ones follow them, or start the table again from option 1. Only N drops them, as only N
// repeats an option's entry.
void AskToKeepOptions() {
  SetColors(1, 0);
  ClearScreen();
  DrawOptionsFrame();
  int count = Editor.OptionCount;
  // What would be kept, one option a row, so the answer is not given blind.
  for (int n = 1; n <= count && n <= MaxOptions; ++n) {
    const OptionRecord& o = Editor.OptionTable[n - 1];
    std::string line = "Option " + std::to_string(n) + ": key " + o.Key + ", " + o.ScreenPath +
                       ", level " + o.SecurityLevel + ", " + o.Days + " days, cost " + o.Cost;
    if (line.size() > 76) line.resize(76);
    MoveCursor(3 + n, 3);
    PrintGlyphs(line);
  }
  MoveCursor(2, 3);
  std::string question = "Keep the " + std::to_string(count) +
                         (count == 1 ? " option" : " options") +
                         " already in credit.cnf (Y/n)? ";
  std::string answer = ReadLine(question);
  if (answer != "N" && answer != "n") return;
  for (OptionRecord& option : Editor.OptionTable) option = OptionRecord{};
  Editor.OptionCount = 0;
  Editor.OptionCountText.clear();
}

}  // namespace

// One visit of item 16: an option per pass, and another pass after each "N" answer, until
// the table is full.
void AddMenuOption() {
  if (Editor.Editing && !Editor.AskedToKeepOptions) {
    Editor.AskedToKeepOptions = true;
    if (Editor.OptionCount > 0) AskToKeepOptions();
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
