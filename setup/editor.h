// The editor's records, which live for the whole run, and its procedures.
#pragma once

#include <string>
#include <vector>

// The seventeen settings, in the order of the file's lines 1 to 17.
struct SettingsRecord {
  std::string SysopName;              // line 1
  std::string BoardName;              // line 2
  std::string WelcomeScreenPath;      // line 3
  std::string MenuScreenPath;         // line 4
  std::string SysopInvoiceDir;        // line 5, ends in a backslash once entered
  std::string DownloadInvoiceDir;     // line 6, likewise
  std::string FeeDisplayLine;         // line 7, ends in a colon once entered
  std::string FeeDigits;              // line 8, the fee percentage without its point
  std::string FeeDivisor;             // line 9, "100", "1000" or "10000" by line 8's length
  std::string TaxDisplayLine;         // line 10, ends in a colon once entered
  std::string TaxDigits;              // line 11
  std::string TaxDivisor;             // line 12
  std::string StateCode;              // line 13, initials or "ALL"
  std::string AllowInvoiceDownload;   // line 14, "Y" or "N" by its help
  std::string ChargeStateTax;         // line 15
  std::string AllowImmediateUpgrade;  // line 16
  std::string MoneySymbol;            // line 17
};

// One purchasable menu option of the order door.
struct OptionRecord {
  std::string Key;            // the key that chooses the option
  std::string ScreenPath;     // its display screen
  std::string SecurityLevel;  // the level it grants
  std::string Days;           // its length in days
  std::string Cost;           // its price, without a money symbol
};

inline constexpr int MaxOptions = 10;
inline constexpr int ItemCount = 17;
inline constexpr int LabelWidth = 31;

// Everything the editor holds; only saving puts it on disk.
struct EditorState {
  SettingsRecord Settings;
  OptionRecord OptionTable[MaxOptions];  // entries 1 to 10 at indexes 0 to 9
  int OptionCount = 0;                   // entries started, refused ones included
  std::string OptionCountText;           // the count as the main screen shows it
  std::string MenuLabels[ItemCount];     // each padded to 31 characters
  int SelectedItem = 0;                  // 0: nothing highlighted yet
  std::string KeyUp, KeyDown, KeyEnter, KeyEsc;
};

extern EditorState Editor;

// Start-up and the main screen.
void MakeMenuLabels();
void MakeKeyStrings();
void DrawFrameRows();
void DrawMainScreen();
void RunStartUp();

// The menu and the items' operations.
void MenuLoop();
std::string GetField(int row, int column, int maxLength);
void EditSetting(int item);
void AddMenuOption();
void DrawOptionsFrame();
void SaveConfiguration();

// The pure rules behind the items, kept apart so they can be checked without a screen.
std::string& SettingField(SettingsRecord& settings, int item);
void StoreSetting(SettingsRecord& settings, int item, std::string value);
std::vector<std::string> ConfigurationLines(const EditorState& editor);
