#include "console.h"
#include "editor.h"
#include "keys.h"

EditorState Editor;

const char* const ItemLabels[ItemCount] = {
    "SysOp's Name",
    "BBS Name",
    "Path and Name of Welcome Screen",
    "Path and Name of Menu Screen",
    "Where SYSOP'S Invoice Copy Goes",
    "Where D/L'able Invoice Goes",
    "Processing Fee Display Line",
    "Processing Fee",
    "State Tax Display Line",
    "State Tax Amount",
    "State Code",
    "Let Caller Downlaod Invoice",
    "Charge STATE Sales Tax",
    "Allow Immediate Upgrade",
    "Country Money Symbol",
    "Add Menu Options",
    "Exit (Quit and Save)",
};

namespace {

// The row of the count of the options, below the menu box.
const int CountRow = 22;

const char FullBlock = char(219);
const char LightShade = char(176);

// "Use ↑ or ↓ and <─┘ to Manipulate Menu", 37 characters.
std::string HelpLine() {
  return std::string("Use ") + char(24) + " or " + char(25) + " and <" + char(196) + char(217) +
         " to Manipulate Menu";
}

}  // namespace

void MakeMenuLabels() {
  for (int i = 0; i < ItemCount; ++i) {
    std::string label = ItemLabels[i];
    Editor.MenuLabels[i] = label + Blanks(LabelWidth - int(label.size()));
  }
}

void MakeKeyStrings() {
  Editor.KeyUp = ExtendedKey(ScanUp);
  Editor.KeyDown = ExtendedKey(ScanDown);
  Editor.KeyEnter = "\r";
  Editor.KeyEsc = "\x1b";
}

// The title bar and the shading, shared with the options screen. The last line end, on
// row 24, scrolls everything up by one row, so the bar ends on row 1.
void DrawFrameRows() {
  SetColors(3);
  MoveCursor(2, 1);
  PrintText(RepeatChar(80, FullBlock), LineEnding::After);
  SetColors(14, 3);
  MoveCursor(2, 2);
  PrintText(HelpLine(), LineEnding::After);
  SetColors(7, 0);
  for (int i = 0; i < 22; ++i) PrintText(RepeatChar(80, LightShade), LineEnding::After);
}

void DrawMainScreen() {
  DrawFrameRows();
  SetColors(14, 1);
  MoveCursor(MenuBoxTopRow, MenuBoxColumn);
  PrintText(char(218) + RepeatChar(LabelWidth, char(196)) + char(191), LineEnding::After);
  for (int n = 1; n <= ItemCount; ++n) {
    MoveCursor(ItemRow(n), MenuBoxColumn);
    PrintText(char(179) + Blanks(LabelWidth) + char(179), LineEnding::After);
  }
  MoveCursor(ItemRow(ItemCount + 1), MenuBoxColumn);
  PrintText(char(192) + RepeatChar(LabelWidth, char(196)) + char(217), LineEnding::After);
  for (int n = 1; n <= ItemCount; ++n) {
    MoveCursor(ItemRow(n), LabelColumn);
    PrintText(Editor.MenuLabels[n - 1], LineEnding::After);
  }
  SetColors(15, 5);
  for (int row = PanelTopRow; row < PanelTopRow + PanelRows; ++row) {
    MoveCursor(row, FieldColumn);
    PrintText(Blanks(FieldWidth), LineEnding::After);
  }
  // An edit shows every value in its field's place, as a finished field shows it.
  if (Editor.Editing)
    for (int n = 1; n <= SettingItems; ++n) DrawSettingValue(n);
  SetColors(7, 0);
  MoveCursor(CountRow, MenuBoxColumn);
  PrintText("Menu Options Added So Far : ", LineEnding::None);
  PrintText(Editor.OptionCountText, LineEnding::After);
}

std::string MainScreenValue(const EditorState& editor, int item) {
  SettingsRecord settings = editor.Settings;
  std::string value = CutToWidth(SettingField(settings, item), FieldWidth);
  return value + Blanks(FieldWidth - int(value.size()));
}

// A value goes on the screen as glyphs, so a control character in it shows as its symbol
// instead of acting on the screen.
void DrawSettingValue(int item) {
  SetColors(7, 0);
  MoveCursor(ItemRow(item), FieldColumn);
  PrintGlyphs(MainScreenValue(Editor, item));
}

void ShowFinding(int item) {
  std::string text = CutToWidth(FindingForItem(Editor, item), FieldWidth);
  SetColors(15, 5);
  MoveCursor(FindingRow, FieldColumn);
  PrintGlyphs(text + Blanks(FieldWidth - int(text.size())));
}

std::string CutToWidth(const std::string& value, size_t width) {
  if (value.size() <= width) return value;
  return value.substr(0, width - 1) + char(175);  // », the mark of a cut value
}
