#include "console.h"
#include "editor.h"

namespace {

// The clock's place on the title bar, and the row of the question on leaving an edit.
const int ClockRow = 1;
const int ClockColumn = 72;
const int LeavingQuestionRow = 24;

void DrawLabel(int colorsFg, int colorsBg) {
  SetColors(colorsFg, colorsBg);
  if (Editor.SelectedItem < 1) return;
  MoveCursor(ItemRow(Editor.SelectedItem), LabelColumn);
  PrintText(Editor.MenuLabels[Editor.SelectedItem - 1], true);
}

void RunItem(int item) {
  if (item >= 1 && item <= SettingItems) EditSetting(item);
  else if (item == OptionsItem) AddMenuOption();
  else if (item == ExitItem) SaveConfiguration();
}

// Esc on an edit's menu with changes made: Y saves as item 17 does, N ends without writing
// (true), Esc goes back to the menu (false). Other keys are refused with the bell.
bool AskToSaveChanges() {
  const char* const question = "Save changes to credit.cnf (Y/N)? ";
  SetColors(14, 1);
  MoveCursor(LeavingQuestionRow, 1);
  PrintText(question, false);
  for (;;) {
    std::string key = UpperCase(ReadKeyAtCursor());
    // The answer stays beside the question, as a typed answer would.
    if (key == "Y" || key == "N") PrintText(key, false);
    if (key == "Y") SaveConfiguration();
    if (key == "N") return true;
    if (key == Editor.KeyEsc) break;
    Beep();
  }
  SetColors(7, 0);
  MoveCursor(LeavingQuestionRow, 1);
  PrintText(Blanks(79), false);
  return false;
}

}  // namespace

void MenuLoop() {
  for (;;) {
    DrawLabel(14, 7);
    if (Editor.Editing && Editor.SelectedItem >= 1) ShowFinding(Editor.SelectedItem);
    // The clock is drawn after every look at the keyboard; between looks the program
    // rests until a key comes or the clock's second changes.
    std::string key;
    for (;;) {
      key = PollKey();
      SetColors(14, 3);
      MoveCursor(ClockRow, ClockColumn);
      PrintText(TimeOfDay(), true);
      if (!key.empty()) break;
      WaitForKeyOrTick();
    }
    key = UpperCase(key);
    DrawLabel(14, 1);
    if (key == Editor.KeyEsc) {
      if (Editor.Editing && HasChanges(Editor) && !AskToSaveChanges()) continue;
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
