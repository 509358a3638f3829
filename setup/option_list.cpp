// An edit's item 16: the options of credit.cnf as a list on the options screen, one a row,
// with a highlight. Enter changes the highlighted option through the five questions, each
// opening with its value; Del removes it after a one-key question; Ins adds one at the end;
// Ctrl+Up and Ctrl+Down move it; Esc goes back to the menu. Nothing changes unless asked for.
#include "console.h"
#include "editor.h"
#include "keys.h"

#include <cstdint>
#include <utility>

namespace {

// The list's columns from OptionsColumn: number, key, screen, level, days, cost; 76 cells.
const int ColumnWidths[OptionLines + 1] = {3, 4, 32, 8, 7, 22};
const int HeadingRow = 3;
const int FirstListRow = 4;
const int QuestionRow = 15;

// A value in a column of `width` cells: cut with the mark where too long, one blank
// always left before the next column.
std::string Column(const std::string& value, int width) {
  std::string cell = CutToWidth(value, size_t(width - 1));
  return cell + Blanks(width - int(cell.size()));
}

void DrawList(int selected) {
  SetColors(1, 0);
  ClearScreen();
  DrawOptionsFrame();
  MoveCursor(OptionsTitleRow, OptionsColumn);
  PrintText(std::string("Menu Options   Enter Edit  Del Remove  Ins Add  Ctrl+") + char(24) +
                char(25) + " Move  Esc Menu",
            LineEnding::None);
  MoveCursor(HeadingRow, OptionsColumn);
  const char* const headings[OptionLines + 1] = {"No", "Key", "Display Screen", "Level", "Days",
                                                 "Cost"};
  std::string heading;
  for (int k = 0; k <= OptionLines; ++k) heading += Column(headings[k], ColumnWidths[k]);
  PrintText(heading, LineEnding::None);
  if (Editor.OptionCount == 0) {
    MoveCursor(FirstListRow, OptionsColumn);
    PrintText("No menu options yet: Ins adds one.", LineEnding::None);
  }
  for (int n = 1; n <= Editor.OptionCount; ++n) {
    if (n == selected) SetColors(14, 7);
    else SetColors(14, 1);
    MoveCursor(FirstListRow + n - 1, OptionsColumn);
    PrintGlyphs(OptionRow(n, Editor.OptionTable[n - 1]));
  }
  SetColors(14, 1);
}

// The five questions of the options screen for option `number`, each opening with the
// option's value. An "N" at the confirmation asks them again with what was typed; any other
// answer takes them. Returns the option as confirmed.
OptionRecord AskOption(int number, OptionRecord option) {
  for (;;) {
    SetColors(1, 0);
    ClearScreen();
    DrawOptionsFrame();
    if (AskOptionFields(number, option)) return option;
  }
}

// One key answers, as the question on leaving does: Y or Enter removes, N or Esc keeps.
bool ConfirmRemoval(int number) {
  SetColors(14, 1);
  MoveCursor(QuestionRow, OptionsColumn);
  PrintText("Remove option " + std::to_string(number) + " (Y/n)? ", LineEnding::None);
  for (;;) {
    std::string key = UpperCase(ReadKeyAtCursor());
    if (key == "Y" || key == Editor.KeyEnter) return true;
    if (key == "N" || key == Editor.KeyEsc) return false;
    Beep();
  }
}

// Waits for a key with the clock running on the title bar, as on the menu.
std::string NextListKey() {
  for (;;) {
    std::string key = PollKey();
    DrawClock();
    if (!key.empty()) return key;
    WaitForKeyOrTick();
  }
}

}  // namespace

void SetOptionCount(EditorState& editor, int count) {
  editor.OptionCount = count;
  editor.OptionCountText = count > 0 ? std::to_string(count) : "";
}

void RemoveOption(EditorState& editor, int number) {
  for (int n = number; n < editor.OptionCount; ++n)
    editor.OptionTable[n - 1] = std::move(editor.OptionTable[n]);
  editor.OptionTable[editor.OptionCount - 1] = OptionRecord{};
  SetOptionCount(editor, editor.OptionCount - 1);
}

std::string OptionRow(int number, const OptionRecord& o) {
  std::string row = Column(std::to_string(number), ColumnWidths[0]);
  for (int k = 0; k < OptionLines; ++k) row += Column(o.*OptionLineFields[k], ColumnWidths[k + 1]);
  return row;
}

void EditMenuOptions() {
  int selected = Editor.OptionCount > 0 ? 1 : 0;
  for (;;) {
    DrawList(selected);
    std::string key = NextListKey();
    int count = Editor.OptionCount;
    if (key == Editor.KeyEsc) break;
    if (key == Editor.KeyEnter) {
      if (selected >= 1)
        Editor.OptionTable[selected - 1] = AskOption(selected, Editor.OptionTable[selected - 1]);
    } else if (key == ExtendedKey(ScanUp)) {
      if (count > 0) selected = selected > 1 ? selected - 1 : count;
    } else if (key == ExtendedKey(ScanDown)) {
      if (count > 0) selected = selected < count ? selected + 1 : 1;
    } else if (key == ExtendedKey(ScanDel)) {
      if (selected >= 1 && ConfirmRemoval(selected)) {
        RemoveOption(Editor, selected);
        if (selected > Editor.OptionCount) selected = Editor.OptionCount;
      }
    } else if (key == ExtendedKey(ScanIns)) {
      if (count >= MaxOptions) {
        Beep();
        continue;
      }
      Editor.OptionTable[count] = AskOption(count + 1, OptionRecord{});
      SetOptionCount(Editor, count + 1);
      selected = count + 1;
    } else if (key == ExtendedKey(ScanCtrlUp) || key == ExtendedKey(ScanCtrlDown)) {
      int other = key == ExtendedKey(ScanCtrlUp) ? selected - 1 : selected + 1;
      if (selected >= 1 && other >= 1 && other <= count) {
        std::swap(Editor.OptionTable[selected - 1], Editor.OptionTable[other - 1]);
        selected = other;
      } else if (selected >= 1) {
        Beep();
      }
    }
  }
  SetColors(7, 0);
  ClearScreen();
  DrawMainScreen();
}
