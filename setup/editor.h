// The editor's records, which live for the whole run, and its procedures.
#pragma once

#include "command_line.h"
#include "file_ops.h"
#include "layout.h"

#include <cstdio>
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

// The file's lines in order: settings 1 to 17, and an option's five lines. Saving writes
// these fields and reading an edit fills them, so the two cannot disagree on the order.
inline constexpr std::string SettingsRecord::*SettingLineFields[SettingLines] = {
    &SettingsRecord::SysopName,       &SettingsRecord::BoardName,
    &SettingsRecord::WelcomeScreenPath, &SettingsRecord::MenuScreenPath,
    &SettingsRecord::SysopInvoiceDir, &SettingsRecord::DownloadInvoiceDir,
    &SettingsRecord::FeeDisplayLine,  &SettingsRecord::FeeDigits,
    &SettingsRecord::FeeDivisor,      &SettingsRecord::TaxDisplayLine,
    &SettingsRecord::TaxDigits,       &SettingsRecord::TaxDivisor,
    &SettingsRecord::StateCode,       &SettingsRecord::AllowInvoiceDownload,
    &SettingsRecord::ChargeStateTax,  &SettingsRecord::AllowImmediateUpgrade,
    &SettingsRecord::MoneySymbol,
};
inline constexpr std::string OptionRecord::*OptionLineFields[OptionLines] = {
    &OptionRecord::Key, &OptionRecord::ScreenPath, &OptionRecord::SecurityLevel,
    &OptionRecord::Days, &OptionRecord::Cost,
};
// The file's line, 1-based, that holds a setting, and the one that holds a field of the
// option numbered 1 to 10.
constexpr int SettingLine(std::string SettingsRecord::*field) {
  int n = 0;
  while (SettingLineFields[n] != field) ++n;
  return n + 1;
}
constexpr int OptionLine(int option, std::string OptionRecord::*field) {
  int n = 0;
  while (OptionLineFields[n] != field) ++n;
  return SettingLines + OptionLines * (option - 1) + n + 1;
}
static_assert(SettingLine(&SettingsRecord::MoneySymbol) == MoneySymbolLine);

// The main screen's items: 1 to 15 each set a setting, 16 the options, 17 saves and ends.
enum MenuItem : int {
  SysopNameItem = 1, BoardNameItem, WelcomeScreenItem, MenuScreenItem,
  SysopInvoiceItem, DownloadInvoiceItem, FeeLineItem, FeeItem, TaxLineItem, TaxItem,
  StateCodeItem, InvoiceDownloadItem, StateTaxItem, ImmediateUpgradeItem, MoneySymbolItem,
  OptionsItem, ExitItem,
};
inline constexpr int SettingItems = MoneySymbolItem;
inline constexpr int ItemCount = ExitItem;
// The items' labels as the main screen shows them, before their padding.
extern const char* const ItemLabels[ItemCount];
// The file's line of the setting that item 1 to 15 sets. The items pass over the two
// divisor lines: each divisor is set with the digits on the line before it.
constexpr int ItemLine(int item) { return item + (item > FeeItem) + (item > TaxItem); }
static_assert(SettingLineFields[ItemLine(FeeItem) - 1] == &SettingsRecord::FeeDigits);
static_assert(SettingLineFields[ItemLine(TaxItem) - 1] == &SettingsRecord::TaxDigits);
static_assert(ItemLine(MoneySymbolItem) == MoneySymbolLine);

// Where the main screen's parts stand, in the console's 1-based rows and columns. The menu
// box's top edge is on row 3, so item n's label is on row n + 3 from column 4; a setting's
// field, 40 cells from column 38, is on its item's row, with the ">" of the field being
// typed in column 37. The help panel is five rows of the same 40 columns from row 19; in
// an edit its last row tells the highlighted item's finding.
inline constexpr int MenuBoxTopRow = 3;
inline constexpr int MenuBoxColumn = 3;
inline constexpr int LabelColumn = MenuBoxColumn + 1;
inline constexpr int LabelWidth = 31;
inline constexpr int FieldColumn = 38;
inline constexpr int FieldWidth = 40;
inline constexpr int PanelTopRow = 19;
inline constexpr int PanelRows = 5;
inline constexpr int FindingRow = PanelTopRow + PanelRows - 1;
inline constexpr int ItemRow(int item) { return MenuBoxTopRow + item; }

// Everything the editor holds; only saving puts it on disk.
struct EditorState {
  SettingsRecord Settings;
  OptionRecord OptionTable[MaxOptions];  // entries 1 to 10 at indexes 0 to 9
  int OptionCount = 0;                   // entries started, refused ones included
  std::string OptionCountText;           // the count as the main screen shows it
  std::string MenuLabels[ItemCount];     // each padded to 31 characters
  int SelectedItem = 0;                  // 0: nothing highlighted yet
  std::string KeyUp, KeyDown, KeyEnter, KeyEsc;
  bool Editing = false;  // started with --edit: the values came from credit.cnf
  // In an edit, the file's lines as read, up to its end marker: what the editor holds is
  // unchanged as long as it would write exactly these.
  std::vector<std::string> LoadedLines;
  // In an edit, the file's start as read: a save writes only over these very bytes, unless
  // the sysop says otherwise.
  ReadStart Loaded;
};

extern EditorState Editor;

// The main screen.
void MakeMenuLabels();
void MakeKeyStrings();
void DrawFrameRows();
void DrawMainScreen();

// Reading credit.cnf for an edit; a refusal says why, in the failure report's terms.
// Fills the settings, the option table and the count from a new-layout file's bytes; leaves
// the editor untouched and says why when the file is not one.
// cut tells that the bytes are only the start of a longer file.
std::optional<Refusal> LoadConfiguration(std::string_view fileBytes, EditorState& editor,
                                         bool cut = false);
// Reads the file (./credit.cnf unless named) into the editor; says why when it cannot be
// read or is refused. fileBytes, when given, gets the bytes read.
std::optional<Refusal> ReadConfigurationFile(EditorState& editor,
                                             const std::string& name = ConfigFileName,
                                             std::string* fileBytes = nullptr);
// Reads ./credit.cnf into the editor for an edit, or ends with the failure report.
void LoadConfigurationFile();

// The menu and the items' operations.
void MenuLoop();
// The clock on the title bar, row 1 from column 72, in 14 on 3; the menu draws it after
// every look at the keyboard, and an edit on every screen while a key is awaited.
void DrawClock();
std::string GetField(int row, int column, int maxLength);
void EditSetting(int item);
void AddMenuOption();
// The options screen, below the title bar: its text from column 3, its title on row 2.
inline constexpr int OptionsColumn = 3;
inline constexpr int OptionsTitleRow = 2;
void DrawOptionsFrame();
// The five questions of option `number` and their confirmation: false on "N". Each answer
// refuses what would end the file, as a setting's field does.
bool AskOptionFields(int number, OptionRecord& option);
void SaveConfiguration();

// The pure rules behind the items, kept apart so they can be checked without a screen.
std::string& SettingField(SettingsRecord& settings, int item);
void StoreSetting(SettingsRecord& settings, int item, std::string value);
std::vector<std::string> ConfigurationLines(const EditorState& editor);
// What an edit's main screen shows in the field of item 1 to 15: the value, blanks after
// it; a value longer than the field's 40 cells shows its start and the mark ».
std::string MainScreenValue(const EditorState& editor, int item);
void DrawSettingValue(int item);
// The value itself when it fits the width; else its start and the mark », 175.
std::string CutToWidth(const std::string& value, size_t width);
// Whether an edit holds anything that saving would change in the file.
bool HasChanges(const EditorState& editor);
// What saving would change, one entry per changed line: "line 8: 25 -> 3" for a setting,
// "option 2 cost: 19.95 -> 24.95" for an option's field, "option 3 added: ..." and
// "option 3 removed: ..." with its five values for an option on one side only. An empty
// value shows as "(empty)".
std::vector<std::string> ChangeLines(const EditorState& editor);
// A text broken into rows of at most `width` characters at its blanks; a word longer than
// a row is cut.
std::vector<std::string> WrapWords(const std::string& text, size_t width);
// The help panel's words after a save that failed: what went wrong, the file's state, and
// that the edits are kept.
std::string SaveFailureText(const FileError& error);
// The same after a save that failed once the new content was in the file (a sync that
// failed after it): the edits are in credit.cnf, and a save again makes sure of them.
std::string WrittenButFailedText(const FileError& error);
// What would stop a save of the edit now, or leave it without its copy, in words for the
// help panel; empty when nothing would. ShowSaveProspect puts it on the panel.
std::string SaveProspect();
void ShowSaveProspect();

// The option count and the count the main screen shows with it, set together; an option
// taken out of the table, the ones after it moving up.
void SetOptionCount(EditorState& editor, int count);
void RemoveOption(EditorState& editor, int number);

// An edit's item 16: the file's options as a list, each one to change, remove, move, or add.
void EditMenuOptions();
// An option's row in that list: number, key, screen, level, days and cost in their columns.
std::string OptionRow(int number, const OptionRecord& option);

// What the order door would misread: one finding per line of the file.
struct Finding {
  int Line;             // the line of credit.cnf, 1 to 67
  int Item;             // the menu item that sets it, 1 to 16
  std::string Message;  // code page 437, with the value: what --check prints
  std::string Brief;    // the same without the value, for the help panel's 40 columns
};
std::vector<Finding> CheckConfiguration(const EditorState& editor);
// The brief of the first finding of the item's lines, or the empty text.
std::string FindingForItem(const EditorState& editor, int item);
// On the help panel's last row in an edit: the highlighted item's finding, or blanks.
void ShowFinding(int item);
// Every setting and option with its label, "Label: value", one a line.
std::vector<std::string> ShowLines(const EditorState& editor);
// ordsetup --check and --show: read the file (name, in the folder the program works in) and
// print, naming it as shown; the status to end with. quiet: no line for a good file.
int RunCheck(const std::string& name, const std::string& shown, bool quiet);
int RunShow(const std::string& name, const std::string& shown);

// The short names of the settings for --get and --set, in the file's order, and of an
// option's five fields: the one table the help and the manual list.
struct SettingKey {
  const char* Name;  // "sysop-name"
  int Item;          // the menu item that sets it; 0 for a divisor, set with its digits
};
extern const SettingKey SettingKeys[SettingLines];
extern const char* const OptionFieldKeys[OptionLines];
// The names as --help lists them, one a line.
std::string SettingKeysHelp();
// The field rules of item 1 to 15: its longest entry, and whether it must be answered.
int ItemMaxLength(int item);
bool ItemRequired(int item);
// What a required field says when it is left empty, and --set when given nothing for it.
inline constexpr const char* MustBeAnswered = "This MUST be Answered";
// The character the field adds to a value that lacks it: a backslash for a folder, ":" for
// a display line; 0 for the other items.
char ItemEnding(int item);
// The divisor a fee's or tax's digits are stored with, by their number; empty for a number
// of digits the field does not take.
std::string DivisorFor(const std::string& digits);
// A save's closing line, "credit.cnf written: 23 lines, ...", naming the file as shown.
std::string SaveReport(const std::vector<std::string>& lines, PreviousCopy copy, const std::string& shown);
// ordsetup --get NAME [FILE], and --set, --add-option, --remove-option on ./credit.cnf.
int RunGet(const std::string& name, const std::string& file, const std::string& shown);
int RunChanges(const std::vector<ChangeRequest>& changes, const std::string& shown, bool quiet);
// What the commands without a screen share: the file read as the edit reads it, or why not
// printed on standard error, naming the file as shown (false); a code page 437 text as
// UTF-8 glyphs for standard output, controls visible; the status once standard output is
// written out; a failed file operation told by its cause.
bool ReadForScript(EditorState& editor, const std::string& name, const std::string& shown,
                   std::string* fileBytes);
std::string ScriptText(const std::string& cp437);
// A name from outside the program (the file as given, a --set name) for a message on the
// stream, its controls made visible.
std::string Named(std::FILE* stream, const std::string& name);
int FinishOutput(int status);
std::string FileErrorWords(const FileError& error, const std::string& name);
