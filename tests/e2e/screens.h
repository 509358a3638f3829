// The editor's screens as the sysop must see them, and the few moves every editor test
// makes: reaching the main screen, moving the highlight, opening an item, answering the
// options screen. Expected screens are written from what the sysop must see, cell by cell.
// Also what the tests of both programs share: the credit.cnf files they write and expect,
// and the break at the first prompt.
#pragma once

#include "harness.h"

#include <functional>
#include <string>
#include <vector>

namespace e2e {

inline constexpr int Blank = ' ';
inline constexpr int FullBlock = 219;
inline constexpr int LightShade = 176;

extern const std::string WarningLine1;
extern const std::string WarningLine2;
extern const std::string Prompt;
extern const std::string PressAnyKey;
extern const char* const MenuLabels[17];

// Label n of the menu, padded with blanks to 31 characters.
std::string PaddedLabel(int item);

// The warning with the answer typed so far. The screen is cleared in 7 on 0 first, so
// rows 1 to 24 of the top-left 80 columns are the program's; every other cell keeps the
// pre-fill.
ExpectedScreen WarningScreen(const std::string& answer, int rows = 25, int cols = 80);

// Lets the clock's eight cells on row 1 from column 72 show any time, in 14 on 3.
ExpectedScreen& AllowClock(ExpectedScreen& expected);

// The main screen as first drawn, before any item is highlighted.
ExpectedScreen MainScreen(int rows = 25, int cols = 80);

// The main screen drawn again after the options screen, its count line ending in count.
ExpectedScreen MainScreenWithCount(const std::string& count);

// Shows the label of item 1 to 17 in the highlight's colours, 14 on 7.
ExpectedScreen& Highlight(ExpectedScreen& expected, int item);

// The options screen's frame alone: the bar on row 1, shading on rows 2 to 23, row 24
// blank, row 25 the pre-fill.
ExpectedScreen OptionsFrame();

// A screen as a code page 437 terminal shows it: such a terminal may act on any code below
// 32, so the arrows of codes 24 and 25 go out as ^ and v, and so on for the rest.
ExpectedScreen OnBbsTerminal(const ExpectedScreen& screen);

// A screen as a terminal that draws box lines and the like two columns wide shows it: the
// lines as an ASCII box of - | +, the darker shades as the light one, full blocks as blanks
// and the arrows as ^ and v.
ExpectedScreen OnWideGlyphTerminal(const ExpectedScreen& screen);

// A screen as an 8-bit terminal shows it: the VT100 line-drawing set has single lines only
// and one shade (the medium one), and ASCII has no arrows.
ExpectedScreen OnEightBitTerminal(const ExpectedScreen& screen);

// A window pre-filled with the test pattern, the cursor placed where the program starts
// (row 1, column 1 unless told).
StartOptions Prefilled(int cursorRow = 1, int cursorCol = 1);

// Starts ordsetup, answers the warning with "OK" and waits for the main screen.
::testing::AssertionResult OpenMainScreen(Terminal& t, const StartOptions& options = Prefilled(),
                                          const std::string& binary = ORDSETUP_PATH);

// Whether the label of the item shows in the highlight's colours (14 on 7).
bool LabelHighlighted(const Terminal& t, int item);

// Moves the highlight from item `from` (0: nothing highlighted yet) to item `to` by the
// shorter way round, waiting for each move to show before the next key.
::testing::AssertionResult SelectItem(Terminal& t, int from, int to);

// Enter on the highlighted setting item; waits until its field waits for the first key:
// the ">" marker at column 37 of the item's row in the help panel's colours, 15 on 5,
// with the label no longer highlighted.
::testing::AssertionResult OpenField(Terminal& t, int item);

// Selects the setting item (from the selection `from`), opens its field, types the text and
// Enter, and waits for the menu to highlight the item again.
::testing::AssertionResult EnterSetting(Terminal& t, int from, int item, const std::string& text);

// The five answers of one menu option, in the order the options screen asks for them.
struct OptionAnswers {
  std::string Key, ScreenPath, SecurityLevel, Days, Cost;
};

extern const std::string OptionQuestions[5];
extern const std::string ConfirmQuestion;

// On the options screen of option `number`: waits for each question and its line input
// before answering it, then answers the confirmation with `confirm`. The answers must each
// fit on the row after ":> ".
::testing::AssertionResult AnswerOption(Terminal& t, int number, const OptionAnswers& answers,
                                        const std::string& confirm);

// The bytes of a text file of these lines, each ended by CR LF.
std::string FileOf(const std::vector<std::string>& lines);

// A sysop's seventeen settings, as an edit's tests load them: paths with backslashes,
// display lines with colons, the fee and tax digits with the divisors their lengths give.
std::vector<std::string> SysopSettings();

// Lines 1 to 16 of a small board's old-layout credit.cnf, each value a few characters: for
// the tests that choose how large the file around them is.
std::vector<std::string> SmallBoardSettings();

// The lines of an old-layout file once upgraded with the answer: the money symbol comes in
// as line 17, after the sixteen settings.
std::vector<std::string> UpgradedLines(std::vector<std::string> old, const std::string& answer);

// The lines of a saved credit.cnf: the seventeen settings (missing ones empty), the records
// and the end marker.
std::vector<std::string> ConfigLines(std::vector<std::string> settings,
                                     const std::vector<OptionAnswers>& records = {});
// The same credit.cnf as the bytes of its file (FileOf its ConfigLines).
std::string ConfigFile(std::vector<std::string> settings,
                       const std::vector<OptionAnswers>& records = {});

// Presses a key until the program ends, for the "press any key" waits that first drop the
// keys already typed: a key that arrives while they are dropped is lost, so another follows.
ExitStatus PressKeyUntilExit(Terminal& t, Duration timeout = DefaultWait);

// Ctrl+C at the first prompt of either program, waiting with the cursor after it: `shown`
// gives the prompt's screen with the answer typed so far. "ab" is typed, then Ctrl+C:
// "*Break*" follows the typing, the key prompt stands at column 1 of keyRow, and the program
// waits for a key, which ends it with a status other than 0, the screen as it was and the
// cursor shown.
void ExpectBreakAfterAKey(Terminal& t, const std::function<ExpectedScreen(const std::string&)>& shown,
                          int keyRow, const std::string& keyPrompt);

}  // namespace e2e
