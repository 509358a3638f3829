#include "console.h"
#include "editor.h"
#include "file_ops.h"

#include <string>
#include <vector>

namespace {

// The clock's place on the title bar, and the row of the question on leaving an edit.
const int ClockRow = 1;
const int ClockColumn = 72;
const int LeavingQuestionRow = 24;
// A changed line's room on that screen: columns 3 to 78.
const size_t ChangeWidth = 76;

void DrawLabel(int colorsFg, int colorsBg) {
  SetColors(colorsFg, colorsBg);
  if (Editor.SelectedItem < 1) return;
  MoveCursor(ItemRow(Editor.SelectedItem), LabelColumn);
  PrintText(Editor.MenuLabels[Editor.SelectedItem - 1], LineEnding::After);
}

void RunItem(int item) {
  if (item >= 1 && item <= SettingItems) EditSetting(item);
  else if (item == OptionsItem) AddMenuOption();
  else if (item == ExitItem) SaveConfiguration();
}

// The screen of the question on leaving: the changed lines of the file, as many as fit
// from row 3, and "and n more" in the last row when they do not all fit.
void DrawChanges() {
  const int firstRow = 3, lastRow = 22;
  std::vector<std::string> changes = ChangeLines(Editor);
  SetColors(1, 0);
  ClearScreen();
  DrawOptionsFrame();
  MoveCursor(OptionsTitleRow, OptionsColumn);
  PrintText("Changes to credit.cnf:", LineEnding::None);
  size_t rows = size_t(lastRow - firstRow + 1);
  size_t shown = changes.size() <= rows ? changes.size() : rows - 1;
  for (size_t k = 0; k < shown; ++k) {
    MoveCursor(firstRow + int(k), OptionsColumn);
    PrintGlyphs(CutToWidth(changes[k], ChangeWidth));
  }
  if (shown < changes.size()) {
    MoveCursor(firstRow + int(shown), OptionsColumn);
    PrintText("and " + std::to_string(changes.size() - shown) + " more", LineEnding::None);
  }
}

void BackToMenu() {
  SetColors(7, 0);
  ClearScreen();
  DrawMainScreen();
}

// Esc on an edit's menu with changes made: the changes are listed, then Y saves as item
// 17 does, N ends without writing (true), Esc goes back to the menu (false), as does a save
// that could not be made. Other keys are refused with the bell.
bool AskToSaveChanges() {
  const char* const question = "Save changes to credit.cnf (Y/N)? ";
  DrawChanges();
  SetColors(14, 1);
  MoveCursor(LeavingQuestionRow, 1);
  PrintText(question, LineEnding::None);
  for (;;) {
    std::string key = UpperCase(ReadKeyAtCursor());
    // The answer stays beside the question, as a typed answer would.
    if (key == "Y" || key == "N") PrintText(key, LineEnding::None);
    if (key == "Y") {
      // The save speaks on the main screen's panel if it cannot be made.
      BackToMenu();
      SaveConfiguration();
      return false;
    }
    if (key == "N") return true;
    if (key == Editor.KeyEsc) break;
    Beep();
  }
  BackToMenu();
  return false;
}

}  // namespace

void DrawClock() {
  SetColors(14, 3);
  MoveCursor(ClockRow, ClockColumn);
  PrintText(TimeOfDay(), LineEnding::After);
}

void MenuLoop() {
  for (;;) {
    DrawLabel(14, 7);
    if (Editor.Editing && Editor.SelectedItem >= 1) ShowFinding(Editor.SelectedItem);
    // The clock is drawn after every look at the keyboard; between looks the program
    // rests until a key comes or the clock's second changes.
    std::string key;
    for (;;) {
      key = PollKey();
      DrawClock();
      if (!key.empty()) break;
      WaitForKeyOrTick();
    }
    key = UpperCase(key);
    DrawLabel(14, 1);
    if (key == Editor.KeyEsc) {
      if (Editor.Editing && HasChanges(Editor)) {
        if (!AskToSaveChanges()) continue;
        EndProgramWithLine(std::string(ConfigFileName) + " not written: the changes were dropped");
      }
      SetColors(14, 1);
      ClearScreen();
      EndProgram();
    } else if (key == Editor.KeyEnter) {
      SetColors(15, 5);
      RunItem(Editor.SelectedItem);
    } else if (key == Editor.KeyUp) {
      if (--Editor.SelectedItem < 1) Editor.SelectedItem = ItemCount;
    } else if (key == Editor.KeyDown) {
      if (++Editor.SelectedItem > ItemCount) Editor.SelectedItem = 1;
    }
  }
}
