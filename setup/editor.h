// The editor's records, which live for the whole run, and its procedures.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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
  bool Editing = false;             // started with --edit: the values came from credit.cnf
  bool AskedToKeepOptions = false;  // item 16 has asked whether to keep the file's options
};

extern EditorState Editor;

// Start-up and the main screen.
void MakeMenuLabels();
void MakeKeyStrings();
void DrawFrameRows();
void DrawMainScreen();
void RunStartUp();
void RunEditStartUp();

// Reading credit.cnf for an edit: why a file is refused, in the failure report's terms.
struct LoadRefusal {
  std::string message;  // "Input past end of file", "Old layout: run ordupgrade first", ...
  const char* address;  // the report's place
};
// Fills the settings, the option table and the count from a new-layout file's bytes; leaves
// the editor untouched and says why when the file is not one.
std::optional<LoadRefusal> LoadConfiguration(std::string_view fileBytes, EditorState& editor);
// Reads ./credit.cnf into the editor for an edit, or ends with the failure report.
void LoadConfigurationFile();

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
// What the help panel shows for a highlighted item in an edit: its value cut to the
// panel's 40 columns, the number of options for item 16, nothing for item 17.
std::string PanelValue(const EditorState& editor, int item);
void ShowCurrentValue(int item);
