#include "console.h"
#include "editor.h"

#include <algorithm>

namespace {

// How each of items 1 to 15 is entered.
struct ItemRules {
  int MaxLength;                      // the most characters the answer takes
  bool Required = false;              // an empty answer is asked again
  const char* const* Help = nullptr;  // the panel's five lines of 40 characters, or none
};

const char* const FeeLineHelp[PanelRows] = {
    "This Line Is Displayed In The Invoice.  ",
    "For Example:                            ",
    "   %4 Credit Card Order Processing Fee: ",
    "                                        ",
    "                                        ",
};
const char* const FeeHelp[PanelRows] = {
    "Do NOT use the decimal format. Example: ",
    "%2    would be typed as 2               ",
    "%2.5  would be typed as 25              ",
    "%2.25 would be typed as 225             ",
    "                                        ",
};
const char* const TaxLineHelp[PanelRows] = {
    "This Line Is Displayed In The Invoice.  ",
    "For Example:                            ",
    "              %8.25 NY State Sales Tax: ",
    "                                        ",
    "                                        ",
};
const char* const TaxHelp[PanelRows] = {
    "Do NOT use the decimal format. Example: ",
    "%8    would be typed as 8               ",
    "%8.5  would be typed as 85              ",
    "%8.25 would be typed as 825             ",
    "                                        ",
};
const char* const StateHelp[PanelRows] = {
    "Your states Initials or ALL.            ",
    "Entering ALL charges everyone, uncon-   ",
    "ditionaly, the sales tax as stated      ",
    "above.                                  ",
    "                                        ",
};
const char* const DownloadHelp[PanelRows] = {
    "Allow the caller to download their      ",
    "invoice?                                ",
    "Valid Flags : Y or N (yes or no)        ",
    "                                        ",
    "                                        ",
};
const char* const TaxPolicyHelp[PanelRows] = {
    "Ask caller if they are in YOUR state to ",
    "be eligible for YOUR STATE's sales tax. ",
    "Valid Flags : Y (Ask them)              ",
    "  N (Charge NO tax at all) - The 'ALL'  ",
    "flag above OVER-RIDES this option.      ",
};
const char* const UpgradeHelp[PanelRows] = {
    "Allow the caller's security level to be ",
    "upgraded immediatly?                    ",
    "Valid Flags : Y (Yes)                   ",
    "              N (No)                    ",
    "                                        ",
};

const ItemRules Items[SettingItems] = {
    {.MaxLength = FieldWidth},                                         // 1
    {.MaxLength = FieldWidth},                                         // 2
    {.MaxLength = FieldWidth},                                         // 3
    {.MaxLength = FieldWidth},                                         // 4
    {.MaxLength = FieldWidth, .Required = true},                       // 5
    {.MaxLength = FieldWidth, .Required = true},                       // 6
    {.MaxLength = FieldWidth, .Required = true, .Help = FeeLineHelp},  // 7
    {.MaxLength = FieldWidth, .Required = true, .Help = FeeHelp},      // 8
    {.MaxLength = FieldWidth, .Required = true, .Help = TaxLineHelp},  // 9
    {.MaxLength = FieldWidth, .Required = true, .Help = TaxHelp},      // 10
    {.MaxLength = 3, .Help = StateHelp},                               // 11
    {.MaxLength = 1, .Help = DownloadHelp},                            // 12
    {.MaxLength = 1, .Help = TaxPolicyHelp},                           // 13
    {.MaxLength = 1, .Help = UpgradeHelp},                             // 14
    {.MaxLength = FieldWidth},                                         // 15
};

void EnsureEnding(std::string& value, char ending) {
  if (value.empty() || value.back() != ending) value += ending;
}

// A fee or tax of another length leaves its divisor as it was.
void SetDivisor(std::string& divisor, const std::string& digits) {
  std::string wanted = DivisorFor(digits);
  if (!wanted.empty()) divisor = wanted;
}

}  // namespace

// The divisor follows the number of characters typed, not what they are.
std::string DivisorFor(const std::string& digits) {
  if (digits.size() == 1) return "100";
  if (digits.size() == 2) return "1000";
  if (digits.size() == 3) return "10000";
  return "";
}

char ItemEnding(int item) {
  if (item == SysopInvoiceItem || item == DownloadInvoiceItem) return '\\';
  if (item == FeeLineItem || item == TaxLineItem) return ':';
  return 0;
}

int ItemMaxLength(int item) { return Items[item - 1].MaxLength; }

bool ItemRequired(int item) { return Items[item - 1].Required; }

std::string& SettingField(SettingsRecord& s, int item) {
  if (item < 1 || item > SettingItems) item = MoneySymbolItem;
  return s.*SettingLineFields[ItemLine(item) - 1];
}

void StoreSetting(SettingsRecord& s, int item, std::string value) {
  if (char ending = ItemEnding(item)) EnsureEnding(value, ending);
  if (item == FeeItem) SetDivisor(s.FeeDivisor, value);
  if (item == TaxItem) SetDivisor(s.TaxDivisor, value);
  SettingField(s, item) = std::move(value);
}

namespace {

void PrintHelp(const ItemRules& rules) {
  if (!rules.Help) return;
  for (int line = 0; line < PanelRows; ++line) {
    MoveCursor(PanelTopRow + line, FieldColumn);
    PrintText(rules.Help[line], LineEnding::After);
  }
}

// An edit's field opens with the value, keyed as an input box; Enter keeps what is shown,
// so an unchanged value is left exactly as it was (storing it again could change a divisor
// the file gave it). Esc cancels: the field closes with the value it had, nothing stored.
// Ctrl+U empties the field: an optional item is then stored empty, a required one asks
// again as it does in a new file.
void EditLoadedSetting(int item) {
  const ItemRules& rules = Items[item - 1];
  int row = ItemRow(item);
  const std::string before = SettingField(Editor.Settings, item);
  std::string start = before;
  std::string value;
  bool cancelled = false;
  // A value the file gave that is longer than the item takes (a flag of "YES") is shown
  // whole, up to the 40 cells the menu shows it in: a field of one cell could show neither
  // it nor the cursor, and what was left of it on the menu beside the field would not be
  // what Enter stores.
  int width = std::max(rules.MaxLength, std::min(int(before.size()), FieldWidth));
  for (;;) {
    SetColors(15, 5);
    PrintHelp(rules);
    MoveCursor(row, FieldColumn - 1);
    PrintText(">", LineEnding::After);
    value = ReadField(row, FieldColumn, width, size_t(rules.MaxLength), start, &cancelled);
    if (cancelled || !rules.Required || !value.empty()) break;
    Beep();
    MoveCursor(row, FieldColumn);
    PrintText(MustBeAnswered, LineEnding::After);
    start.clear();
  }
  if (!cancelled && value != before) StoreSetting(Editor.Settings, item, value);
  // The marker goes with the field: the main screen is as it was, with the new value.
  SetColors(7, 0);
  MoveCursor(row, FieldColumn - 1);
  PrintText(std::string(1, char(176)), LineEnding::None);
  DrawSettingValue(item);
}

}  // namespace

// Sets no colours of its own: the help lines and messages come out in whatever the menu
// or the field input left in force.
void EditSetting(int item) {
  if (Editor.Editing) {
    EditLoadedSetting(item);
    return;
  }
  const ItemRules& rules = Items[item - 1];
  int row = ItemRow(item);
  std::string value;
  for (;;) {
    PrintHelp(rules);
    value = GetField(row, FieldColumn, rules.MaxLength);
    if (!rules.Required || !value.empty()) break;
    Beep();
    MoveCursor(row, FieldColumn);
    PrintText(MustBeAnswered, LineEnding::After);
  }
  StoreSetting(Editor.Settings, item, value);
  if (item == SysopInvoiceItem || item == DownloadInvoiceItem) {
    MoveCursor(row, FieldColumn);
    PrintText(SettingField(Editor.Settings, item), LineEnding::After);
  }
}
