#include "console.h"
#include "editor.h"

namespace {

// How each of items 1 to 15 is entered.
struct ItemRules {
  int maxLength;
  bool required;
  const char* const* help;  // five lines of 40 characters, or none
};

const char* const FeeLineHelp[5] = {
    "This Line Is Displayed In The Invoice.  ",
    "For Example:                            ",
    "   %4 Credit Card Order Processing Fee: ",
    "                                        ",
    "                                        ",
};
const char* const FeeHelp[5] = {
    "Do NOT use the decimal format. Example: ",
    "%2    would be typed as 2               ",
    "%2.5  would be typed as 25              ",
    "%2.25 would be typed as 225             ",
    "                                        ",
};
const char* const TaxLineHelp[5] = {
    "This Line Is Displayed In The Invoice.  ",
    "For Example:                            ",
    "              %8.25 NY State Sales Tax: ",
    "                                        ",
    "                                        ",
};
const char* const TaxHelp[5] = {
    "Do NOT use the decimal format. Example: ",
    "%8    would be typed as 8               ",
    "%8.5  would be typed as 85              ",
    "%8.25 would be typed as 825             ",
    "                                        ",
};
const char* const StateHelp[5] = {
    "Your states Initials or ALL.            ",
    "Entering ALL charges everyone, uncon-   ",
    "ditionaly, the sales tax as stated      ",
    "above.                                  ",
    "                                        ",
};
const char* const DownloadHelp[5] = {
    "Allow the caller to download their      ",
    "invoice?                                ",
    "Valid Flags : Y or N (yes or no)        ",
    "                                        ",
    "                                        ",
};
const char* const TaxPolicyHelp[5] = {
    "Ask caller if they are in YOUR state to ",
    "be eligible for YOUR STATE's sales tax. ",
    "Valid Flags : Y (Ask them)              ",
    "  N (Charge NO tax at all) - The 'ALL'  ",
    "flag above OVER-RIDES this option.      ",
};
const char* const UpgradeHelp[5] = {
    "Allow the caller's security level to be ",
    "upgraded immediatly?                    ",
    "Valid Flags : Y (Yes)                   ",
    "              N (No)                    ",
    "                                        ",
};

const ItemRules Items[15] = {
    {40, false, nullptr},      {40, false, nullptr},      {40, false, nullptr},
    {40, false, nullptr},      {40, true, nullptr},       {40, true, nullptr},
    {40, true, FeeLineHelp},   {40, true, FeeHelp},       {40, true, TaxLineHelp},
    {40, true, TaxHelp},       {3, false, StateHelp},     {1, false, DownloadHelp},
    {1, false, TaxPolicyHelp}, {1, false, UpgradeHelp},   {40, false, nullptr},
};

void EnsureEnding(std::string& value, char ending) {
  if (value.empty() || value.back() != ending) value += ending;
}

// The divisor follows the number of characters typed, not what they are.
void SetDivisor(std::string& divisor, const std::string& digits) {
  if (digits.size() == 1) divisor = "100";
  else if (digits.size() == 2) divisor = "1000";
  else if (digits.size() == 3) divisor = "10000";
}

}  // namespace

std::string& SettingField(SettingsRecord& s, int item) {
  switch (item) {
    case 1: return s.SysopName;
    case 2: return s.BoardName;
    case 3: return s.WelcomeScreenPath;
    case 4: return s.MenuScreenPath;
    case 5: return s.SysopInvoiceDir;
    case 6: return s.DownloadInvoiceDir;
    case 7: return s.FeeDisplayLine;
    case 8: return s.FeeDigits;
    case 9: return s.TaxDisplayLine;
    case 10: return s.TaxDigits;
    case 11: return s.StateCode;
    case 12: return s.AllowInvoiceDownload;
    case 13: return s.ChargeStateTax;
    case 14: return s.AllowImmediateUpgrade;
    default: return s.MoneySymbol;
  }
}

void StoreSetting(SettingsRecord& s, int item, std::string value) {
  if (item == 5 || item == 6) EnsureEnding(value, '\\');
  if (item == 7 || item == 9) EnsureEnding(value, ':');
  if (item == 8) SetDivisor(s.FeeDivisor, value);
  if (item == 10) SetDivisor(s.TaxDivisor, value);
  SettingField(s, item) = std::move(value);
}

namespace {

void PrintHelp(const ItemRules& rules) {
  if (!rules.help) return;
  for (int line = 0; line < 5; ++line) {
    MoveCursor(19 + line, 38);
    PrintText(rules.help[line], true);
  }
}

// An edit's field opens with the value, with the keys of the line input; Enter keeps what
// is shown, so an unchanged value is left exactly as it was (storing it again could change
// a divisor the file gave it). Esc empties the field: an optional item is then stored
// empty, a required one asks again as it does in a new file.
void EditLoadedSetting(int item) {
  const ItemRules& rules = Items[item - 1];
  int row = item + 3;
  std::string start = SettingField(Editor.Settings, item);
  std::string value;
  for (;;) {
    SetColors(15, 5);
    PrintHelp(rules);
    MoveCursor(row, 37);
    PrintText(">", true);
    value = ReadField(row, 38, rules.maxLength, size_t(rules.maxLength), start);
    if (!rules.required || !value.empty()) break;
    Beep();
    MoveCursor(row, 38);
    PrintText("This MUST be Answered", true);
    start.clear();
  }
  if (value != SettingField(Editor.Settings, item)) StoreSetting(Editor.Settings, item, value);
  // The marker goes with the field: the main screen is as it was, with the new value.
  SetColors(7, 0);
  MoveCursor(row, 37);
  PrintText(std::string(1, char(176)), false);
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
  int row = item + 3;
  std::string value;
  for (;;) {
    PrintHelp(rules);
    value = GetField(row, 38, rules.maxLength);
    if (!rules.required || !value.empty()) break;
    Beep();
    MoveCursor(row, 38);
    PrintText("This MUST be Answered", true);
  }
  StoreSetting(Editor.Settings, item, value);
  if (item == 5 || item == 6) {
    MoveCursor(row, 38);
    PrintText(SettingField(Editor.Settings, item), true);
  }
}
