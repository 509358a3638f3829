#include "console.h"
#include "editor.h"

namespace {

void DrawLabel(int colorsFg, int colorsBg) {
  SetColors(colorsFg, colorsBg);
  if (Editor.SelectedItem < 1) return;
  MoveCursor(Editor.SelectedItem + 3, 4);
  PrintText(Editor.MenuLabels[Editor.SelectedItem - 1], true);
}

void RunItem(int item) {
  if (item >= 1 && item <= 15) EditSetting(item);
  else if (item == 16) AddMenuOption();
  else if (item == 17) SaveConfiguration();
}

}  // namespace

void MenuLoop() {
  for (;;) {
    DrawLabel(14, 7);
    if (Editor.Editing && Editor.SelectedItem >= 1) ShowCurrentValue(Editor.SelectedItem);
    // The clock is drawn after every look at the keyboard; between looks the program
    // rests until a key comes or the clock's second changes.
    std::string key;
    for (;;) {
      key = PollKey();
      SetColors(14, 3);
      MoveCursor(1, 72);
      PrintText(TimeOfDay(), true);
      if (!key.empty()) break;
      WaitForKeyOrTick();
    }
    key = UpperCase(key);
    DrawLabel(14, 1);
    if (key == Editor.KeyEsc) {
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
