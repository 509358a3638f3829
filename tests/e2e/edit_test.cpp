// ordsetup --edit in a pseudo-terminal: a real credit.cnf is opened straight on the main
// screen, the help panel shows the highlighted item's value, Enter alone keeps a value,
// item 16 asks whether to keep the file's options, and a session without changes gives
// the same bytes back. Files that are not in the new layout are refused before the
// terminal is touched.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::ExpectedScreen;
using e2e::OptionAnswers;
using e2e::StartOptions;
using e2e::Terminal;
namespace keys = e2e::keys;

using Lines = std::vector<std::string>;

// ---- Files -------------------------------------------------------------------------------

std::vector<OptionAnswers> Options(int k) {
  std::vector<OptionAnswers> options;
  for (int n = 1; n <= k; ++n) {
    std::string number = std::to_string(n);
    options.push_back({std::string(1, char('A' + n - 1)), "C:\\DOOR\\OPTION" + number + ".ANS",
                       std::to_string(10 * n), "30", number + "9.95"});
  }
  return options;
}

// After a save the folder holds the new credit.cnf and, where the save keeps one, the
// previous generation as credit.cnf.bak with the old bytes; nothing else.
::testing::AssertionResult OnlyTheFileAndItsBackup(const e2e::TempFolder& folder,
                                                   const std::string& oldBytes) {
  std::vector<std::string> files = e2e::FilesIn(folder.Path());
  if (files == std::vector<std::string>{"credit.cnf"}) return ::testing::AssertionSuccess();
  if (files == std::vector<std::string>{"credit.cnf", "credit.cnf.bak"}) {
    if (e2e::ReadFileBytes(folder.File("credit.cnf.bak")) == oldBytes)
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "credit.cnf.bak does not hold the old file";
  }
  auto failure = ::testing::AssertionFailure() << "the folder holds:";
  for (const std::string& name : files) failure << " " << name;
  return failure;
}

// ---- Screens and moves -------------------------------------------------------------------

// An edit's main screen: the values of items 1 to 15 in their fields, 40 cells in 7 on 0
// from column 38, control codes as their glyphs.
ExpectedScreen& Values(ExpectedScreen& expected, const Lines& settings) {
  const int line[16] = {0, 0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 12, 13, 14, 15, 16};
  for (int item = 1; item <= 15; ++item) {
    // A value longer than the field shows its first 39 characters and the mark ».
    std::string value = settings[size_t(line[item])];
    if (value.size() > 40) value = value.substr(0, 39) + char(175);
    expected.Fill(item + 3, item + 3, 38, 77, e2e::Blank, 7, 0);
    expected.Text(item + 3, 38, value, 7, 0);
  }
  return expected;
}

ExpectedScreen EditScreen(const Lines& settings, int options) {
  ExpectedScreen main =
      options > 0 ? e2e::MainScreenWithCount(std::to_string(options)) : e2e::MainScreen();
  return Values(main, settings);
}

bool FieldShows(const Terminal& t, int item, const std::string& value) {
  for (int col = 38; col <= 77; ++col) {
    size_t k = size_t(col - 38);
    int code = k < value.size() ? uint8_t(value[k]) : ' ';
    if (t.Cell(item + 3, col) != e2e::ScreenCell{code, 7, 0, false}) return false;
  }
  return true;
}

// The panel's last row: the highlighted item's finding, in the panel's colours.
bool FindingShows(const Terminal& t, const std::string& text) {
  for (int col = 38; col <= 77; ++col) {
    size_t k = size_t(col - 38);
    int code = k < text.size() ? uint8_t(text[k]) : ' ';
    if (t.Cell(23, col) != e2e::ScreenCell{code, 15, 5, false}) return false;
  }
  return true;
}

StartOptions EditIn(const e2e::TempFolder& folder) {
  StartOptions options = e2e::Prefilled();
  options.args = {"--edit"};
  options.folder = folder.Path();
  return options;
}

// Starts ordsetup --edit and waits for the main screen with the file's values and option
// count; no key is typed, so no warning can have been answered.
::testing::AssertionResult OpenForEdit(Terminal& t, const e2e::TempFolder& folder,
                                       const Lines& settings, int options) {
  if (!t.Start(ORDSETUP_PATH, 25, 80, EditIn(folder)))
    return ::testing::AssertionFailure() << "cannot start: " << t.Error();
  auto shown = t.WaitForScreen(EditScreen(settings, options));
  if (!shown) return shown << "\n(while waiting for the main screen of the edit)";
  if (t.ScreenContains(e2e::WarningLine1))
    return ::testing::AssertionFailure() << "the warning was shown\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

// Item 17 from the selection `from`: the program saves and ends with status 0.
::testing::AssertionResult SaveAndEnd(Terminal& t, int from) {
  if (auto moved = e2e::SelectItem(t, from, 17); !moved) return moved;
  t.Send(keys::Enter);
  auto status = t.WaitExit();
  if (!status.Exited(0))
    return ::testing::AssertionFailure() << "the save ends with " << status << "\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

// Moves the highlight from the selection `from` to the item, opens its field and waits
// until it shows the value in 14 on 1 with the cursor visible just after it.
::testing::AssertionResult OpenWithValue(Terminal& t, int from, int item, const std::string& value) {
  if (auto moved = e2e::SelectItem(t, from, item); !moved) return moved;
  if (auto opened = e2e::OpenField(t, item); !opened) return opened;
  int row = item + 3;
  if (!t.WaitFor([&] {
        return t.Text(row, 38, int(value.size())) == value && t.CursorVisible() &&
               t.CursorRow() == row && t.CursorCol() == 38 + int(value.size()) &&
               (value.empty() || t.Cell(row, 38).fg == 14);
      }))
    return ::testing::AssertionFailure() << "item " << item << " does not open with \"" << value
                                         << "\"\n" << t.Dump();
  if (!value.empty() && t.Cell(row, 38) != e2e::ScreenCell{uint8_t(value[0]), 14, 1, false})
    return ::testing::AssertionFailure() << "the value is not in 14 on 1\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

// Back on the menu with the item highlighted and its field showing the value.
::testing::AssertionResult BackWith(Terminal& t, int item, const std::string& value) {
  if (!t.WaitFor([&] { return e2e::LabelHighlighted(t, item) && FieldShows(t, item, value); }))
    return ::testing::AssertionFailure() << "item " << item << " does not show \"" << value
                                         << "\"\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

// ---- The scene the tests start from ----------------------------------------------------

// A credit.cnf in a folder of its own, and a terminal to edit it in. The members bear the
// names the tests use: the `folder`, its `file`, the `bytes` written to it, the terminal `t`.
template <class Base>
class EditScene : public Base {
 protected:
  // Writes credit.cnf with these settings and the first `options` of Options.
  void Write(const Lines& settings, int options = 0) {
    bytes = e2e::ConfigFile(settings, Options(options));
    e2e::WriteFileBytes(file, bytes);
  }
  // Writes the file, then starts the edit on it (OpenForEdit).
  ::testing::AssertionResult WriteAndOpen(const Lines& settings, int options = 0) {
    Write(settings, options);
    return OpenForEdit(t, folder, settings, options);
  }

  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  std::string bytes;  // what credit.cnf held before the program ran
  Terminal t;
};

using Edit = EditScene<::testing::Test>;
using EditSave = EditScene<::testing::Test>;

// The sysop's settings with the money symbol EUR, as ChangeAndAsk and ChangeMoneySymbol
// leave them.
Lines InEuros() {
  Lines s = e2e::SysopSettings();
  s[16] = "EUR";
  return s;
}

// ---- A table of files --------------------------------------------------------------------

struct FileCase {
  const char* name;
  Lines settings;
  int options;
  std::vector<std::pair<int, std::string>> findings;  // items and their panel's last row
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

Lines LongValues() {
  Lines s = e2e::SysopSettings();
  s[1] = "Board\twith a tab";                         // a control code shows as its glyph
  s[4] = "C:\\DOOR\\INVOICES\\FOR\\THE\\SYSOPS\\OWN\\COPY\\";  // 41 characters: cut to 40
  s[7] = "225";
  s[8] = "10000";
  s[16] = "";  // no money symbol: a finding
  return s;
}

Lines Faulty() {
  Lines s = e2e::SysopSettings();
  s[5] = "/srv/bbs/invoices/\\";
  s[7] = "2.5";
  s[8] = "10000";
  s[15] = "YES";
  return s;
}

const FileCase FileCases[] = {
    {"NoOptions", e2e::SysopSettings(), 0, {{1, ""}, {8, ""}, {16, ""}}},
    {"TwoOptions", e2e::SysopSettings(), 2, {{5, ""}, {16, ""}, {17, ""}}},
    {"TenOptions", LongValues(), 10, {{2, ""}, {8, ""}, {15, "empty"}, {16, ""}}},
    {"Faulty", Faulty(), 0,
     {{6, "ends in \"/\\\""},
      {8, "not 1 to 3 digits: 2.5/10000 is 0.025%"},
      {14, "not Y or N"},
      {15, ""}}},
};

class EditFile : public EditScene<::testing::TestWithParam<FileCase>> {};

// The main screen at once with every value in its field, each item's finding on the panel's
// last row, and Esc without a change ends at once, the file and folder as they were.
TEST_P(EditFile, ShowsTheValuesAndEscWritesNothing) {
  const FileCase& c = GetParam();
  ASSERT_TRUE(WriteAndOpen(c.settings, c.options));
  int at = 0;
  for (const auto& [item, finding] : c.findings) {
    ASSERT_TRUE(e2e::SelectItem(t, at, item));
    EXPECT_TRUE(t.WaitFor([&] { return FindingShows(t, finding); }))
        << "item " << item << " does not show \"" << finding << "\"\n" << t.Dump();
    at = item;
  }
  ExpectedScreen expected = EditScreen(c.settings, c.options);
  e2e::Highlight(expected, at);
  EXPECT_TRUE(t.WaitForScreen(expected));

  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_FALSE(t.ScreenContains("Save changes")) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
  EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"credit.cnf"});
  EXPECT_EQ(t.Bells(), 0);
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

// The edit's first frame is the main screen, whose box lines a terminal with wide
// ambiguous glyphs draws two columns wide: it waits for the probe's answers (here late, as
// over a slow link) and comes in the narrow forms, never spilling onto row 25 or
// scrolling the terminal.
TEST_F(Edit, FirstFrameOnAWideGlyphTerminalWaitsForTheProbe) {
  const FileCase& c = FileCases[0];
  Write(c.settings, c.options);
  StartOptions options = EditIn(folder);
  options.wideAmbiguous = true;
  options.answerDelay = e2e::Duration{150};
  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, options)) << t.Error();
  ExpectedScreen main = EditScreen(c.settings, c.options);
  EXPECT_TRUE(t.WaitForScreen(e2e::OnWideGlyphTerminal(main)));
  EXPECT_EQ(t.ScrolledOff(), 0);
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

// Exit without a change writes the very bytes the file had.
TEST_P(EditFile, ExitWithoutChangesWritesTheSameBytes) {
  const FileCase& c = GetParam();
  ASSERT_TRUE(WriteAndOpen(c.settings, c.options));
  EXPECT_TRUE(SaveAndEnd(t, 0));
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
  EXPECT_TRUE(OnlyTheFileAndItsBackup(folder, bytes));
}

INSTANTIATE_TEST_SUITE_P(Edit, EditFile, ::testing::ValuesIn(FileCases),
                         e2e::CaseName);

// ---- Changing values ---------------------------------------------------------------------

// The sysop's errand: a new fee in a few keys. The field opens with "25"; lines 8 and 9
// change, nothing else does.
TEST_F(Edit, ChangingTheFeeChangesLinesEightAndNineOnly) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 2));
  ASSERT_TRUE(OpenWithValue(t, 0, 8, "25"));
  t.Send(std::string(keys::Backspace) + keys::Backspace + "3" + keys::Enter);
  ASSERT_TRUE(BackWith(t, 8, "3"));
  EXPECT_TRUE(SaveAndEnd(t, 8));

  Lines changed = e2e::SysopSettings();
  changed[7] = "3";
  changed[8] = "100";
  EXPECT_EQ(e2e::ReadFileBytes(file),
            e2e::ConfigFile(changed, Options(2)));
  EXPECT_TRUE(OnlyTheFileAndItsBackup(folder, bytes));
}

// Right past the end of a field and Backspace before its start change nothing, as in any
// input box: the fee keeps its two digits and its divisor, and Esc ends at once, nothing to
// save.
TEST_F(Edit, MovesPastTheEndsOfAFieldChangeNothing) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 2));
  ASSERT_TRUE(OpenWithValue(t, 0, 8, "25"));
  t.Send(std::string(keys::Right) + keys::Right + keys::Home + keys::Backspace + keys::Enter);
  ASSERT_TRUE(BackWith(t, 8, "25"));
  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
}

// A fee too long for the machine's floating point: the panel tells its finding as it does
// for any other fee, from the first key on, and the edit goes on.
TEST_F(Edit, ALongNumberShowsItsFinding) {
  Lines settings = e2e::SysopSettings();
  settings[7] = std::string(400, '9');
  Write(settings, 2);
  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, EditIn(folder))) << t.Error();
  ASSERT_TRUE(t.WaitForText(4, 38, "John Q. Sysop")) << t.Dump();
  ASSERT_TRUE(e2e::SelectItem(t, 0, 8));
  EXPECT_TRUE(t.WaitFor([&] { return FindingShows(t, "not 1 to 3 digits"); })) << t.Dump();
  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
}

// A typo in the middle of a path, mended as in any input box: the field opens in insert
// mode with the block cursor, Left to just after the X, Backspace, B. Ins turns to overwrite
// (the underline), and Home keeps it: the D takes the C's place.
TEST_F(Edit, AFieldOpensInInsertModeAndMovesKeepTheMode) {
  Lines typo = e2e::SysopSettings();
  typo[3] = "C:\\BXS\\MENU.ANS";
  ASSERT_TRUE(WriteAndOpen(typo, 1));
  ASSERT_TRUE(OpenWithValue(t, 0, 4, typo[3]));
  EXPECT_EQ(t.CursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
  std::string keys;
  for (int i = 0; i < 10; ++i) keys += keys::Left;
  t.Send(keys);
  ASSERT_TRUE(t.WaitForCursor(7, 43)) << t.Dump();
  t.Send(std::string(keys::Backspace) + "B");
  ASSERT_TRUE(t.WaitForText(7, 38, "C:\\BBS\\MENU.ANS ")) << t.Dump();
  EXPECT_EQ(t.CursorShape(), VTERM_PROP_CURSORSHAPE_BLOCK);
  t.Send(std::string(keys::Insert) + keys::Home);
  ASSERT_TRUE(t.WaitFor([&] {
    return t.CursorCol() == 38 && t.CursorShape() == VTERM_PROP_CURSORSHAPE_UNDERLINE;
  })) << t.Dump();
  t.Send(std::string("D") + keys::End + keys::Enter);
  ASSERT_TRUE(BackWith(t, 4, "D:\\BBS\\MENU.ANS"));
  EXPECT_EQ(t.Bells(), 0);
  EXPECT_TRUE(SaveAndEnd(t, 4));
  Lines mended = e2e::SysopSettings();
  mended[3] = "D:\\BBS\\MENU.ANS";
  EXPECT_EQ(e2e::ReadFileBytes(file),
            e2e::ConfigFile(mended, Options(1)));
}

// Esc in a field cancels: the field closes with the value it had, even after the typing
// emptied it, and a required item asks nothing. Ctrl+U empties a field: an optional value is
// then stored empty; a required one asks again, and what is typed then gets the item's
// ending. Enter keeps the value shown.
TEST_F(Edit, EscCancelsAFieldAndCtrlUEmptiesIt) {
  const std::string CtrlU = "\x15";
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings()));
  ASSERT_TRUE(OpenWithValue(t, 0, 5, "C:\\INVOICE\\"));
  t.Send(keys::Enter);
  ASSERT_TRUE(BackWith(t, 5, "C:\\INVOICE\\"));

  // Item 6, required: typed over, then Esc brings the value back; nothing is asked.
  ASSERT_TRUE(OpenWithValue(t, 5, 6, "C:\\FILES\\INVOICE\\"));
  t.Send(CtrlU + "X:");
  ASSERT_TRUE(t.WaitForText(9, 38, "X: ")) << t.Dump();
  t.Send(keys::Esc);
  ASSERT_TRUE(BackWith(t, 6, "C:\\FILES\\INVOICE\\"));
  EXPECT_FALSE(t.ScreenContains("This MUST be Answered")) << t.Dump();

  // Item 7, required: emptied, refused, then typed anew with its colon added.
  ASSERT_TRUE(OpenWithValue(t, 6, 7, "Processing Fee:"));
  t.Send(CtrlU);
  ASSERT_TRUE(t.WaitForCursor(10, 38)) << t.Dump();
  t.Send(keys::Enter);
  ASSERT_TRUE(t.WaitForText(10, 38, "This MUST be Answered")) << t.Dump();
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 1 && t.CursorVisible(); })) << t.Dump();
  t.Send(std::string("Card Fee") + keys::Enter);
  ASSERT_TRUE(BackWith(t, 7, "Card Fee:"));

  // Item 8, required: emptied and refused, then Esc: the fee it had, nothing stored.
  ASSERT_TRUE(OpenWithValue(t, 7, 8, "25"));
  t.Send(CtrlU + keys::Enter);
  ASSERT_TRUE(t.WaitForText(11, 38, "This MUST be Answered")) << t.Dump();
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 2 && t.CursorVisible(); })) << t.Dump();
  t.Send(keys::Esc);
  ASSERT_TRUE(BackWith(t, 8, "25"));

  // Item 1, optional: Ctrl+U and Enter store it empty.
  ASSERT_TRUE(OpenWithValue(t, 8, 1, "John Q. Sysop"));
  t.Send(CtrlU);
  ASSERT_TRUE(t.WaitForCursor(4, 38)) << t.Dump();
  t.Send(keys::Enter);
  ASSERT_TRUE(BackWith(t, 1, ""));
  EXPECT_TRUE(SaveAndEnd(t, 1));

  Lines changed = e2e::SysopSettings();
  changed[0] = "";
  changed[6] = "Card Fee:";
  EXPECT_EQ(e2e::ReadFileBytes(file), e2e::ConfigFile(changed));
}

// A value wider than its field: the menu shows its first 39 characters and » in the last
// cell; the field opens scrolled to its end with « in its first cell, and Home scrolls back
// with » in the last cell, where more is hidden.
TEST_F(Edit, ACutValueIsMarked) {
  Lines s = e2e::SysopSettings();
  s[2] = "C:\\DOOR\\SCREENS\\WELCOME\\THIS.MONTH\\WELCOME.ANS";  // 46 characters
  ASSERT_TRUE(WriteAndOpen(s));  // the expected screen has the menu's mark
  EXPECT_EQ(t.Cell(6, 77), (e2e::ScreenCell{175, 7, 0, false}));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 3));
  ASSERT_TRUE(e2e::OpenField(t, 3));
  // Scrolled to the end: the last 39 characters after the mark «, the cursor just past them.
  std::string tail = s[2].substr(s[2].size() - 39);
  ASSERT_TRUE(t.WaitFor([&] {
    return t.Cell(6, 38) == e2e::ScreenCell{174, 14, 1, false} && t.Text(6, 39, 39) == tail &&
           t.CursorRow() == 6 && t.CursorCol() == 78;
  })) << t.Dump();
  t.Send(keys::Home);
  ASSERT_TRUE(t.WaitFor([&] {
    return t.Text(6, 38, 39) == s[2].substr(0, 39) && t.Cell(6, 77) == e2e::ScreenCell{175, 14, 1, false} &&
           t.CursorCol() == 38;
  })) << t.Dump();
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 3) && t.Cell(6, 77).code == 175; })) << t.Dump();
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
}

// A value the file gave that is longer than its item takes (a flag of "YES", a state code of
// "ALLX") opens whole, the cursor just after it, so what the field shows is what Enter
// stores: two Backspaces leave "Y" and nothing of the old value beside it.
TEST_F(Edit, AValueLongerThanItsItemTakesOpensWhole) {
  Lines s = e2e::SysopSettings();
  s[12] = "ALLX";
  s[15] = "YES";
  ASSERT_TRUE(WriteAndOpen(s));
  ASSERT_TRUE(OpenWithValue(t, 0, 11, "ALLX"));
  t.Send(keys::Esc);
  ASSERT_TRUE(BackWith(t, 11, "ALLX"));
  ASSERT_TRUE(OpenWithValue(t, 11, 14, "YES"));
  t.Send(std::string(keys::Backspace) + keys::Backspace);
  ASSERT_TRUE(t.WaitFor([&] { return t.Text(17, 38, 3) == "Y  " && t.CursorCol() == 39; })) << t.Dump();
  t.Send(keys::Enter);
  ASSERT_TRUE(BackWith(t, 14, "Y"));
  EXPECT_TRUE(SaveAndEnd(t, 14));
  Lines mended = s;
  mended[15] = "Y";
  EXPECT_EQ(e2e::ReadFileBytes(file), e2e::ConfigFile(mended));
}

// A value that would end the file for its readers is refused with the bell, as in a new
// file: "***" at Enter, also when an arrow was pressed among the asterisks (the field
// refuses the arrow itself, so no NUL gets in), and a Ctrl-Z as it is typed. What is typed
// on from there is stored.
TEST_F(Edit, ValuesThatEndTheFileAreRefused) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings()));
  ASSERT_TRUE(OpenWithValue(t, 0, 1, "John Q. Sysop"));
  t.Send("\x15");  // Ctrl+U empties the field
  ASSERT_TRUE(t.WaitForCursor(4, 38)) << t.Dump();
  t.Send(std::string("*") + keys::Up + "**" + keys::Enter);
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 2; })) << "bells " << t.Bells() << "\n" << t.Dump();
  t.Send("\x1A");
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 3; })) << "bells " << t.Bells() << "\n" << t.Dump();
  t.Send(std::string(keys::Backspace) + "X" + keys::Enter);
  ASSERT_TRUE(BackWith(t, 1, "**X"));
  EXPECT_TRUE(SaveAndEnd(t, 1));

  Lines changed = e2e::SysopSettings();
  changed[0] = "**X";
  EXPECT_EQ(e2e::ReadFileBytes(file), e2e::ConfigFile(changed));
}

// ---- Leaving with Esc --------------------------------------------------------------------

const std::string SaveQuestion = "Save changes to credit.cnf (Y/N)? ";

// Esc on the menu after a change, and N at the question whether to save: the program ends
// with status 0.
::testing::AssertionResult LeaveWithoutSaving(Terminal& t) {
  t.Send(keys::Esc);
  if (!t.WaitForText(24, 1, SaveQuestion))
    return ::testing::AssertionFailure() << "Esc does not ask to save\n" << t.Dump();
  t.Send("n");
  auto status = t.WaitExit();
  if (!status.Exited(0))
    return ::testing::AssertionFailure() << "N ends with " << status << "\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

// Changes Money Symbol to "EUR" and presses Esc on the menu: the question waits on row 24.
::testing::AssertionResult ChangeAndAsk(Terminal& t) {
  if (auto opened = OpenWithValue(t, 0, 15, "$"); !opened) return opened;
  t.Send(std::string(keys::Backspace) + "EUR" + keys::Enter);
  if (auto back = BackWith(t, 15, "EUR"); !back) return back;
  t.Send(keys::Esc);
  if (!t.WaitFor([&] {
        return t.Text(24, 1, int(SaveQuestion.size())) == SaveQuestion && t.CursorVisible() &&
               t.CursorRow() == 24 && t.CursorCol() == 1 + int(SaveQuestion.size());
      }))
    return ::testing::AssertionFailure() << "Esc does not ask to save\n" << t.Dump();
  // Above the question, the one changed line of the file.
  const std::string change = "line 17: $ -> EUR";
  if (t.Text(2, 3, 22) != "Changes to credit.cnf:" ||
      t.Text(3, 3, int(change.size()) + 1) != change + char(176) ||
      t.Text(4, 3, 3) != std::string(3, char(176)))
    return ::testing::AssertionFailure() << "the question does not list the change\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

TEST_F(Edit, EscWithChangesAsksAndNEndsWithoutWriting) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 1));
  ASSERT_TRUE(ChangeAndAsk(t));
  // Esc goes back to the menu, the question gone; another key is refused with the bell.
  t.Send("x");
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 1; })) << t.Dump();
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] {
    return e2e::LabelHighlighted(t, 15) && t.RowText(24) == std::string(80, ' ');
  })) << t.Dump();
  EXPECT_TRUE(LeaveWithoutSaving(t));
  EXPECT_TRUE(t.ScreenContains("credit.cnf not written: the changes were dropped")) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
  EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"credit.cnf"});
}

TEST_F(Edit, EscWithChangesAndYSaves) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 1));
  ASSERT_TRUE(ChangeAndAsk(t));
  t.Send("Y");
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_EQ(e2e::ReadFileBytes(file), e2e::ConfigFile(InEuros(), Options(1)));
  EXPECT_TRUE(OnlyTheFileAndItsBackup(folder, bytes));
}

// ---- The file's options ------------------------------------------------------------------

const std::string ListKeys = std::string("Menu Options   Enter Edit  Del Remove  Ins Add  Ctrl+") +
                             char(24) + char(25) + " Move  Esc Menu";
const char* const CtrlUp = "\x1b[1;5A";
const char* const CtrlDown = "\x1b[1;5B";

std::string Cell(const std::string& value, size_t width) {
  return value + std::string(width - value.size(), ' ');
}

// An option's row of the list, by its columns: number 3, key 4, screen 32, level 8, days 7,
// cost 22 (values that fit).
std::string Row(int n, const OptionAnswers& o) {
  return Cell(std::to_string(n), 3) + Cell(o.Key, 4) + Cell(o.ScreenPath, 32) +
         Cell(o.SecurityLevel, 8) + Cell(o.Days, 7) + Cell(o.Cost, 22);
}

// The list shows these options, the highlighted one in 14 on 7 and the others in 14 on 1.
::testing::AssertionResult ListShows(Terminal& t, const std::vector<OptionAnswers>& options,
                                     int highlighted) {
  ExpectedScreen expected = e2e::OptionsFrame();
  e2e::AllowClock(expected);  // the clock runs on the list as on the menu
  expected.Text(2, 3, ListKeys, 14, 1);
  for (size_t n = 1; n <= options.size(); ++n)
    expected.Text(3 + int(n), 3, Row(int(n), options[n - 1]), 14, int(n) == highlighted ? 7 : 1);
  expected.Anything(3, 3, 3, 78);
  if (options.empty()) expected.Anything(4, 4, 3, 78);
  return t.WaitForScreen(expected);
}

// Item 16 chosen from the selection `from`: the list shows the file's options, the first
// highlighted.
::testing::AssertionResult OpenTheList(Terminal& t, int from,
                                       const std::vector<OptionAnswers>& options) {
  if (auto moved = e2e::SelectItem(t, from, 16); !moved) return moved;
  t.Send(keys::Enter);
  return ListShows(t, options, options.empty() ? 0 : 1);
}

// Enter on option `number` of the list (unless already asked again): the five questions open with the option's values;
// `edits` are typed at each (then Enter), and the confirmation answered with `confirm`.
::testing::AssertionResult ChangeOption(Terminal& t, int number, const OptionAnswers& now,
                                        const std::vector<std::string>& edits,
                                        const std::string& confirm, bool fromList = true) {
  if (fromList) t.Send(keys::Enter);
  if (!t.WaitForText(2, 3, "Menu Option #:  " + std::to_string(number) + " "))
    return ::testing::AssertionFailure() << "no options screen\n" << t.Dump();
  const std::string* values[5] = {&now.Key, &now.ScreenPath, &now.SecurityLevel, &now.Days,
                                  &now.Cost};
  for (int k = 0; k < 5; ++k) {
    int row = 4 + 3 * k;
    if (!t.WaitFor([&] {
          return t.Text(row, 1, int(e2e::OptionQuestions[k].size())) == e2e::OptionQuestions[k] &&
                 t.Text(row + 1, 1, 3 + int(values[k]->size())) == ":> " + *values[k] &&
                 t.CursorVisible() && t.CursorRow() == row + 1 &&
                 t.CursorCol() == 4 + int(values[k]->size());
        }))
      return ::testing::AssertionFailure() << "question " << k + 1 << " does not open with \""
                                           << *values[k] << "\"\n" << t.Dump();
    t.Send(edits[size_t(k)] + keys::Enter);
  }
  if (!t.WaitForText(19, 1, e2e::ConfirmQuestion))
    return ::testing::AssertionFailure() << "no confirmation\n" << t.Dump();
  t.Send(confirm + keys::Enter);
  return ::testing::AssertionSuccess();
}

const OptionAnswers NewOption = {"N", "C:\\DOOR\\NEW.ANS", "70", "7", "4.95"};

// Item 16 looked at and left with Esc: nothing added, nothing asked, the same bytes saved.
TEST_F(Edit, LookingAtTheOptionsChangesNothing) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 3));
  ASSERT_TRUE(OpenTheList(t, 0, Options(3)));
  t.Send(keys::Down);
  ASSERT_TRUE(ListShows(t, Options(3), 2));
  t.Send(keys::Esc);
  ExpectedScreen main = EditScreen(e2e::SysopSettings(), 3);
  ASSERT_TRUE(t.WaitForScreen(e2e::Highlight(main, 16)));
  // No change: Esc on the menu ends at once.
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_FALSE(t.ScreenContains("Save changes")) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
  EXPECT_EQ(t.Bells(), 0);
}

// The month's errand on the options: option 2 gets a new price and option 1 is withdrawn.
// The file has exactly those changes.
TEST_F(Edit, ANewPriceAndAWithdrawnOption) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 2));
  ASSERT_TRUE(OpenTheList(t, 0, Options(2)));
  t.Send(keys::Down);
  ASSERT_TRUE(ListShows(t, Options(2), 2));
  std::string newCost = std::string("\x15") + "24.95";  // Ctrl+U empties the line
  ASSERT_TRUE(ChangeOption(t, 2, Options(2)[1], {"", "", "", "", newCost}, "Y"));
  OptionAnswers second = Options(2)[1];
  second.Cost = "24.95";
  ASSERT_TRUE(ListShows(t, {Options(2)[0], second}, 2));

  t.Send(keys::Up);
  ASSERT_TRUE(ListShows(t, {Options(2)[0], second}, 1));
  t.Send(keys::Delete);
  const std::string question = "Remove option 1 (Y/n)? ";
  ASSERT_TRUE(t.WaitFor([&] {
    return t.Text(15, 3, int(question.size())) == question && t.CursorVisible();
  })) << t.Dump();
  t.Send("y");  // one key answers, as the question on leaving does
  ASSERT_TRUE(ListShows(t, {second}, 1));
  t.Send(keys::Esc);
  ExpectedScreen main = EditScreen(e2e::SysopSettings(), 1);
  ASSERT_TRUE(t.WaitForScreen(e2e::Highlight(main, 16)));
  EXPECT_TRUE(SaveAndEnd(t, 16));
  EXPECT_EQ(e2e::ReadFileBytes(file),
            e2e::ConfigFile(e2e::SysopSettings(), {second}));
}

// Del answered with N keeps the option; N at an option's confirmation asks again, and the
// option is only changed once confirmed.
TEST_F(Edit, NoKeepsTheOption) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 1));
  ASSERT_TRUE(OpenTheList(t, 0, Options(1)));
  t.Send(keys::Delete);
  ASSERT_TRUE(t.WaitForText(15, 3, "Remove option 1 (Y/n)? ")) << t.Dump();
  t.Send("n");
  ASSERT_TRUE(ListShows(t, Options(1), 1));
  // Esc keeps it too.
  t.Send(keys::Delete);
  ASSERT_TRUE(t.WaitForText(15, 3, "Remove option 1 (Y/n)? ")) << t.Dump();
  t.Send(keys::Esc);
  ASSERT_TRUE(ListShows(t, Options(1), 1));
  OptionAnswers typo = Options(1)[0];
  typo.Days = "300";
  ASSERT_TRUE(ChangeOption(t, 1, Options(1)[0], {"", "", "", "0", ""}, "N"));
  ASSERT_TRUE(ChangeOption(t, 1, typo, {"", "", "", keys::Backspace, ""}, "", false))
      << "(N asks again, opening with what was typed)";
  ASSERT_TRUE(ListShows(t, Options(1), 1));
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 16); })) << t.Dump();
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
}

// An option's questions key as the fields do: they open in insert mode, Esc keeps the answer
// a question opened with, whatever was typed, and Ctrl+U empties it.
TEST_F(Edit, AnOptionsQuestionTakesEscAsCancel) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 1));
  ASSERT_TRUE(OpenTheList(t, 0, Options(1)));
  OptionAnswers changed = Options(1)[0];
  changed.ScreenPath = "C:\\DOOR\\OPTION1X.ANS";
  changed.Days = "";
  // The key typed over, then cancelled: Esc ends the question with "A" shown again, and the
  // next one opens.
  t.Send(keys::Enter);
  ASSERT_TRUE(t.WaitFor([&] { return t.Text(5, 1, 4) == ":> A" && t.CursorCol() == 5; })) << t.Dump();
  t.Send(std::string("\x15") + "Q");
  ASSERT_TRUE(t.WaitForText(5, 1, ":> Q")) << t.Dump();
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] {
    return t.Text(5, 1, 5) == ":> A" + std::string(1, char(176)) && t.CursorRow() == 8;
  })) << t.Dump();
  // An X put in before the point of the screen's name; the days emptied.
  std::string four = std::string(keys::Left) + keys::Left + keys::Left + keys::Left + "X";
  t.Send(four + keys::Enter + keys::Enter + "\x15" + keys::Enter + keys::Enter);
  ASSERT_TRUE(t.WaitForText(19, 1, e2e::ConfirmQuestion)) << t.Dump();
  t.Send(std::string("Y") + keys::Enter);
  ASSERT_TRUE(ListShows(t, {changed}, 1));
  EXPECT_EQ(t.Bells(), 0);
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 16); })) << t.Dump();
  EXPECT_TRUE(SaveAndEnd(t, 16));
  EXPECT_EQ(e2e::ReadFileBytes(file),
            e2e::ConfigFile(e2e::SysopSettings(), {changed}));
}

// Ins adds at the end through the five questions; at ten it is refused with the bell.
// Ctrl+Up and Ctrl+Down move the highlighted option.
TEST_F(Edit, InsAddsAtTheEndUpToTenAndCtrlArrowsMove) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 9));
  ASSERT_TRUE(OpenTheList(t, 0, Options(9)));
  t.Send(keys::Insert);
  ASSERT_TRUE(e2e::AnswerOption(t, 10, NewOption, "Y"));
  std::vector<OptionAnswers> options = Options(9);
  options.push_back(NewOption);
  ASSERT_TRUE(ListShows(t, options, 10));
  t.Send(keys::Insert);
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 1; })) << t.Dump();
  ASSERT_TRUE(ListShows(t, options, 10));

  // The new option to the top: nine moves up, then one down again.
  std::string moves;
  for (int i = 0; i < 9; ++i) moves += CtrlUp;
  t.Send(moves);
  options.insert(options.begin(), NewOption);
  options.pop_back();
  ASSERT_TRUE(ListShows(t, options, 1));
  t.Send(CtrlDown);
  std::swap(options[0], options[1]);
  ASSERT_TRUE(ListShows(t, options, 2));
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 16); })) << t.Dump();
  EXPECT_TRUE(SaveAndEnd(t, 16));
  EXPECT_EQ(e2e::ReadFileBytes(file),
            e2e::ConfigFile(e2e::SysopSettings(), options));
}

// A file without options: the list is empty and Ins adds option 1.
TEST_F(Edit, NoOptionsInTheFileInsAddsTheFirst) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings()));
  ASSERT_TRUE(OpenTheList(t, 0, {}));
  t.Send(keys::Enter);  // nothing to edit
  t.Send(keys::Insert);
  ASSERT_TRUE(e2e::AnswerOption(t, 1, NewOption, "Y"));
  ASSERT_TRUE(ListShows(t, {NewOption}, 1));
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] { return t.Text(22, 3, 29) == "Menu Options Added So Far : 1"; }))
      << t.Dump();
  EXPECT_TRUE(SaveAndEnd(t, 16));
  EXPECT_EQ(e2e::ReadFileBytes(file),
            e2e::ConfigFile(e2e::SysopSettings(), {NewOption}));
}

// ---- Saving against other programs, and saves that fail ---------------------------------

// The help panel's five rows as one text: each row's blanks at its end dropped, the rows
// joined with one blank.
std::string PanelText(const Terminal& t) {
  std::string text;
  for (int row = 19; row <= 23; ++row) {
    std::string part = t.Text(row, 38, 40);
    while (!part.empty() && part.back() == ' ') part.pop_back();
    if (part.empty()) continue;
    if (!text.empty()) text += ' ';
    text += part;
  }
  return text;
}

::testing::AssertionResult PanelSays(Terminal& t, const std::string& text) {
  if (!t.WaitFor([&] { return PanelText(t) == text; }))
    return ::testing::AssertionFailure() << "the panel does not say \"" << text << "\"\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

const std::string SaveOverQuestion =
    "credit.cnf was changed by another program since it was read. Save over it (Y/N)?";

// Money symbol to EUR, back on the menu with item 15 highlighted.
::testing::AssertionResult ChangeMoneySymbol(Terminal& t, int from) {
  if (auto opened = OpenWithValue(t, from, 15, "$"); !opened) return opened;
  t.Send(std::string("\x15") + "EUR" + keys::Enter);
  return BackWith(t, 15, "EUR");
}

// Two edits of one file at once: A appends " Jr" to the sysop's name and saves; B, which
// read the file before A's save, changes the money symbol and saves. B writes nothing and
// asks; N keeps A's file and B's edits, and B's leaving then writes nothing either.
TEST_F(EditSave, TwoEditsAtOnceTheLaterAsksBeforeWritingOverTheEarlier) {
  Write(e2e::SysopSettings(), 1);
  Terminal a, b;
  ASSERT_TRUE(OpenForEdit(a, folder, e2e::SysopSettings(), 1));
  ASSERT_TRUE(OpenForEdit(b, folder, e2e::SysopSettings(), 1));
  ASSERT_TRUE(OpenWithValue(a, 0, 1, "John Q. Sysop"));
  a.Send(std::string(" Jr") + keys::Enter);
  ASSERT_TRUE(BackWith(a, 1, "John Q. Sysop Jr"));
  ASSERT_TRUE(SaveAndEnd(a, 1));
  Lines byA = e2e::SysopSettings();
  byA[0] = "John Q. Sysop Jr";
  const std::string aBytes = e2e::ConfigFile(byA, Options(1));
  ASSERT_EQ(e2e::ReadFileBytes(file), aBytes);

  ASSERT_TRUE(ChangeMoneySymbol(b, 0));
  ASSERT_TRUE(e2e::SelectItem(b, 15, 17));
  b.Send(keys::Enter);
  ASSERT_TRUE(PanelSays(b, SaveOverQuestion));
  EXPECT_TRUE(b.Running());
  EXPECT_EQ(e2e::ReadFileBytes(file), aBytes);
  b.Send("x");  // refused with the bell
  ASSERT_TRUE(b.WaitFor([&] { return b.Bells() == 1; })) << b.Dump();
  b.Send("n");
  ASSERT_TRUE(PanelSays(b, ""));
  ASSERT_TRUE(b.WaitFor([&] { return e2e::LabelHighlighted(b, 17) && FieldShows(b, 15, "EUR"); }))
      << b.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(file), aBytes);

  EXPECT_TRUE(LeaveWithoutSaving(b));
  EXPECT_EQ(e2e::ReadFileBytes(file), aBytes);
  EXPECT_TRUE(OnlyTheFileAndItsBackup(folder, bytes));
}

// The settings another program writes while an edit waits: the state changed by hand.
Lines ByHand() {
  Lines byHand = e2e::SysopSettings();
  byHand[12] = "NJ";
  return byHand;
}

// The file opened for edit and its money symbol changed; then another program writes
// byHand to the file while the menu waits, and Esc brings the question whether to save.
::testing::AssertionResult ChangedByHandAtTheSaveQuestion(Terminal& t, const e2e::TempFolder& folder,
                                                          const Lines& byHand) {
  e2e::WriteFileBytes(folder.File("credit.cnf"), e2e::ConfigFile(e2e::SysopSettings(), Options(1)));
  if (auto opened = OpenForEdit(t, folder, e2e::SysopSettings(), 1); !opened) return opened;
  if (auto changed = ChangeMoneySymbol(t, 0); !changed) return changed;
  e2e::WriteFileBytes(folder.File("credit.cnf"), e2e::ConfigFile(byHand, Options(1)));
  t.Send(keys::Esc);
  if (!t.WaitForText(24, 1, SaveQuestion))
    return ::testing::AssertionFailure() << "no question whether to save\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

// N at the panel's question keeps the other program's file, and leaving without saving
// then writes nothing either: the file holds theirs throughout.
void NKeepsTheirFileToTheEnd(Terminal& t, const e2e::TempFolder& folder, const std::string& theirs) {
  t.Send("n");
  ASSERT_TRUE(PanelSays(t, ""));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), theirs);
  EXPECT_TRUE(LeaveWithoutSaving(t));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), theirs);
}

// The file changed by hand while the menu waits: Esc, Y at the list of changes, and the
// question on the panel; Y there saves over it, the hand-made file kept as the .bak.
TEST_F(EditSave, ChangedByHandWhileTheMenuWaitsYSavesOverIt) {
  const Lines byHand = ByHand();
  const std::string handBytes = e2e::ConfigFile(byHand, Options(1));
  ASSERT_TRUE(ChangedByHandAtTheSaveQuestion(t, folder, byHand));
  t.Send("Y");
  ASSERT_TRUE(PanelSays(t, SaveOverQuestion));
  EXPECT_EQ(e2e::ReadFileBytes(file), handBytes);
  t.Send("y");
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_EQ(e2e::ReadFileBytes(file), e2e::ConfigFile(InEuros(), Options(1)));
  EXPECT_TRUE(OnlyTheFileAndItsBackup(folder, handBytes));
}

// Y at the question saves over the file the question was about, and no other: changed
// again while the question waited, the file is asked about anew, in words that say so, and N
// keeps that one.
TEST_F(EditSave, ChangedAgainWhileTheQuestionWaitsItAsksAgain) {
  Lines byHand = ByHand();
  ASSERT_TRUE(ChangedByHandAtTheSaveQuestion(t, folder, byHand));
  t.Send("y");
  ASSERT_TRUE(PanelSays(t, SaveOverQuestion));
  byHand[12] = "CT";
  const std::string againBytes = e2e::ConfigFile(byHand, Options(1));
  e2e::WriteFileBytes(file, againBytes);
  t.Send("y");
  ASSERT_TRUE(PanelSays(t, "credit.cnf was changed again by another program while you were "
                           "asked. Save over it (Y/N)?"));
  EXPECT_EQ(e2e::ReadFileBytes(file), againBytes);
  NKeepsTheirFileToTheEnd(t, folder, againBytes);
}

// A key typed before the question on a file changed meanwhile showed is no answer to it: a
// Y pressed twice at the list of changes leaves the question waiting and the other
// program's file as it was.
TEST_F(EditSave, AKeyTypedAheadDoesNotAnswerTheQuestionOnAChangedFile) {
  const Lines byHand = ByHand();
  const std::string handBytes = e2e::ConfigFile(byHand, Options(1));
  ASSERT_TRUE(ChangedByHandAtTheSaveQuestion(t, folder, byHand));
  t.Send("yy");
  ASSERT_TRUE(PanelSays(t, SaveOverQuestion));
  EXPECT_TRUE(t.Running());
  EXPECT_EQ(e2e::ReadFileBytes(file), handBytes);
  NKeepsTheirFileToTheEnd(t, folder, handBytes);
}

// On an 80x24 terminal, whose row 24 is the last one shown: the list of changes, the
// question under it, and the panel's question on a file changed meanwhile all show.
TEST_F(EditSave, On80x24TheQuestionsShow) {
  Write(e2e::SysopSettings());
  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 24, 80, EditIn(folder))) << t.Error();
  ASSERT_TRUE(t.WaitForText(22, 3, "Menu Options Added So Far : ")) << t.Dump();
  ASSERT_TRUE(ChangeMoneySymbol(t, 0));
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] {
    return t.Text(3, 3, 17) == "line 17: $ -> EUR" && t.Text(24, 1, int(SaveQuestion.size())) == SaveQuestion &&
           t.CursorRow() == 24;
  })) << t.Dump();
  e2e::WriteFileBytes(file, e2e::ConfigFile(e2e::SysopSettings(), Options(1)));
  t.Send("y");
  ASSERT_TRUE(PanelSays(t, SaveOverQuestion));
  t.Send(keys::Esc);
  ASSERT_TRUE(PanelSays(t, ""));
  EXPECT_EQ(e2e::ReadFileBytes(file),
            e2e::ConfigFile(e2e::SysopSettings(), Options(1)));
  EXPECT_EQ(t.ScrolledOff(), 0);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 15); })) << t.Dump();
  EXPECT_TRUE(LeaveWithoutSaving(t));
}

// A save that fails goes back to the menu with every edit kept: a file made read-only after
// the load, then a lock held by another save. Each time the panel names what went wrong and
// that the file is unchanged; once the cause is gone the same edits are saved.
TEST_F(EditSave, AFailedSaveGoesBackToTheMenuWithTheEdits) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 1));
  ASSERT_TRUE(ChangeMoneySymbol(t, 0));
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  ASSERT_TRUE(e2e::SelectItem(t, 15, 17));
  t.Send(keys::Enter);
  ASSERT_TRUE(PanelSays(t, "Not saved: Path/File access error. credit.cnf is unchanged. Every "
                           "edit is kept. Press any key for the menu."));
  EXPECT_TRUE(t.Running());
  t.Send(" ");
  ASSERT_TRUE(PanelSays(t, ""));
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 17); })) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);

  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  int lock = e2e::HoldSaveLock(folder.File("credit.cnf.lock"));
  ASSERT_GE(lock, 0) << strerror(errno);
  t.Send(keys::Enter);
  ASSERT_TRUE(PanelSays(t, "Not saved: Permission denied (another program is saving it). "
                           "credit.cnf is unchanged. Every edit is kept. Press any key for the "
                           "menu."));
  t.Send(keys::Esc);
  ASSERT_TRUE(PanelSays(t, ""));
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
  close(lock);
  unlink(folder.File("credit.cnf.lock").c_str());

  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 17); })) << t.Dump();
  t.Send(keys::Enter);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_EQ(e2e::ReadFileBytes(file), e2e::ConfigFile(InEuros(), Options(1)));
  EXPECT_TRUE(OnlyTheFileAndItsBackup(folder, bytes));
}

// A key typed along with the Enter that saves does not take the failure off the panel
// unread: the next key does, and it is no move on the menu.
TEST_F(EditSave, AFailedSaveIsNotDismissedByAKeyTypedAhead) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 1));
  ASSERT_TRUE(ChangeMoneySymbol(t, 0));
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  ASSERT_TRUE(e2e::SelectItem(t, 15, 17));
  t.Send(std::string(keys::Enter) + keys::Down);
  ASSERT_TRUE(PanelSays(t, "Not saved: Path/File access error. credit.cnf is unchanged. Every "
                           "edit is kept. Press any key for the menu."));
  t.Send(keys::Down);
  ASSERT_TRUE(t.WaitFor([&] {
    return PanelText(t).empty() && (e2e::LabelHighlighted(t, 17) || e2e::LabelHighlighted(t, 1));
  })) << t.Dump();
  EXPECT_TRUE(e2e::LabelHighlighted(t, 17)) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  EXPECT_TRUE(LeaveWithoutSaving(t));
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
}

// A save that fails once the new file is in place (here the sync of the folder after the
// rename, failed by strace) does not say the file is unchanged: it holds the edits, the panel
// says so, and the next save writes over it without asking about another program.
TEST_F(EditSave, AFailureAfterTheFileWasReplacedSaysTheEditsAreInIt) {
  if (!e2e::HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  Write(e2e::SysopSettings(), 1);

  // Only the first sync of the folder fails: the one after the new file got the name.
  StartOptions options = EditIn(folder);
  std::vector<std::string> command = {"-qq", "-o", "/dev/null", "-P", folder.Path(), "-e", "trace=fsync",
                                      "-e", "inject=fsync:error=EIO:when=1"};
  for (const std::string& word : e2e::ProgramCommand(ORDSETUP_PATH)) command.push_back(word);
  command.push_back("--edit");
  options.args = command;
  ASSERT_TRUE(t.Start("/usr/bin/strace", 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForScreen(EditScreen(e2e::SysopSettings(), 1)));
  ASSERT_TRUE(ChangeMoneySymbol(t, 0));
  const std::string changedBytes = e2e::ConfigFile(InEuros(), Options(1));
  ASSERT_TRUE(e2e::SelectItem(t, 15, 17));
  t.Send(keys::Enter);
  ASSERT_TRUE(PanelSays(t, "credit.cnf holds your edits, but the save then failed: Path/File access "
                           "error. Save again to be sure they are on the disk. Press any key for the "
                           "menu."));
  EXPECT_EQ(e2e::ReadFileBytes(file), changedBytes);
  t.Send(" ");
  ASSERT_TRUE(PanelSays(t, ""));
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 17); })) << t.Dump();
  t.Send(keys::Enter);
  EXPECT_TRUE(t.WaitExit().Exited(0)) << t.Dump();
  EXPECT_EQ(e2e::ReadFileBytes(file), changedBytes);
}

// What would stop a save is on the panel as soon as the menu shows, before any work.
struct ProspectCase {
  const char* name;
  std::string warning;
};

void PrintTo(const ProspectCase& c, std::ostream* out) { *out << c.name; }

class EditWarning : public EditScene<::testing::TestWithParam<ProspectCase>> {};

TEST_P(EditWarning, TellsAtTheStart) {
  const ProspectCase& c = GetParam();
  Write(e2e::SysopSettings());
  StartOptions options = EditIn(folder);
  int lock = -1;
  std::string name = c.name;
  if (name == "ReadOnlyFile") {
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  } else if (name == "Locked") {
    lock = e2e::HoldSaveLock(folder.File("credit.cnf.lock"));
    ASSERT_GE(lock, 0) << strerror(errno);
  } else if (name == "FolderTakesNoNewFile") {
    // The door's user owns the file in a folder only root may write.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (e2e::SetprivPath().empty()) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
    options.args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    for (const std::string& word : e2e::ProgramCommand(ORDSETUP_PATH)) options.args.push_back(word);
    options.args.push_back("--edit");
  }
  std::string binary = options.args.size() > 1 ? e2e::SetprivPath() : ORDSETUP_PATH;
  ASSERT_TRUE(t.Start(binary, 25, 80, options)) << t.Error();
  ASSERT_TRUE(t.WaitForText(22, 3, "Menu Options Added So Far : ")) << t.Dump();
  EXPECT_TRUE(PanelSays(t, c.warning));
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  if (lock >= 0) close(lock);
  EXPECT_EQ(e2e::ReadFileBytes(file), bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Edit, EditWarning,
    ::testing::Values(
        ProspectCase{"ReadOnlyFile",
                     "You may not write credit.cnf, so a save would fail: make it writable, "
                     "or run as its owner, first."},
        ProspectCase{"Locked",
                     "credit.cnf is locked by another program's save: wait for it to end before "
                     "you save."},
        ProspectCase{"FolderTakesNoNewFile",
                     "This folder takes no new file: a save writes credit.cnf in place, with no "
                     "credit.cnf.bak copy."}),
    e2e::CaseName);

// The clock runs on every screen of the edit: the options list, an option's questions and
// the question on leaving.
TEST_F(EditSave, TheClockRunsOnEveryScreen) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 1));
  auto ticks = [&](const char* where) {
    auto isTime = [&](const std::string& s) {
      return s.size() == 8 && s[2] == ':' && s[5] == ':' && t.Cell(1, 72).fg == 14 && t.Cell(1, 72).bg == 3;
    };
    std::string first;
    bool shown = t.WaitFor([&] {
      first = t.Text(1, 72, 8);
      return isTime(first);
    });
    EXPECT_TRUE(shown) << "no clock " << where << "\n" << t.Dump();
    EXPECT_TRUE(t.WaitFor([&] { return isTime(t.Text(1, 72, 8)) && t.Text(1, 72, 8) != first; }))
        << "the clock stands still " << where << "\n" << t.Dump();
  };
  ASSERT_TRUE(OpenTheList(t, 0, Options(1)));
  ticks("on the options list");
  t.Send(keys::Enter);
  ASSERT_TRUE(t.WaitForText(2, 3, "Menu Option #:  1 ")) << t.Dump();
  ticks("at an option's question");
  t.Send(std::string(keys::Enter) + keys::Enter + keys::Enter + keys::Enter + "\x15" + "1" + keys::Enter);
  ASSERT_TRUE(t.WaitForText(19, 1, e2e::ConfirmQuestion)) << t.Dump();
  t.Send(keys::Enter);
  ASSERT_TRUE(ListShows(t, {{"A", "C:\\DOOR\\OPTION1.ANS", "10", "30", "1"}}, 1));
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 16); })) << t.Dump();
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitForText(24, 1, SaveQuestion)) << t.Dump();
  EXPECT_TRUE(t.ScreenContains("option 1 cost: 19.95 -> 1")) << t.Dump();
  ticks("at the question on leaving");
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 16); })) << t.Dump();
  EXPECT_TRUE(LeaveWithoutSaving(t));
}

// A month's worth of changes: every setting and every option. The question lists as many
// as fit, the last row telling how many more there are.
TEST_F(EditSave, ManyChangesAreListedAsManyAsFit) {
  ASSERT_TRUE(WriteAndOpen(e2e::SysopSettings(), 10));
  int at = 0;
  for (int item = 1; item <= 15; ++item) {
    ASSERT_TRUE(e2e::SelectItem(t, at, item));
    ASSERT_TRUE(e2e::OpenField(t, item));
    t.Send(std::string("\x15") + "x" + keys::Enter);
    ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, item); })) << t.Dump();
    at = item;
  }
  ASSERT_TRUE(OpenTheList(t, at, Options(10)));
  std::vector<OptionAnswers> left = Options(10);
  while (!left.empty()) {
    t.Send(std::string(keys::Delete) + "y");
    left.erase(left.begin());
    ASSERT_TRUE(ListShows(t, left, left.empty() ? 0 : 1));
  }
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 16); })) << t.Dump();
  t.Send(keys::Esc);
  ASSERT_TRUE(t.WaitForText(24, 1, SaveQuestion)) << t.Dump();
  // 17 setting lines and 10 removed options: 19 rows and "and 8 more".
  EXPECT_EQ(t.Text(3, 3, 18), "line 1: John Q. Sy");
  EXPECT_EQ(t.Text(11, 3, 20), "line 9: 1000 -> 100" + std::string(1, char(176)));
  EXPECT_EQ(t.Text(19, 3, 21), "line 17: $ -> x" + std::string(6, char(176)));
  EXPECT_EQ(t.Text(20, 3, 18), "option 1 removed: ");
  EXPECT_EQ(t.Text(21, 3, 18), "option 2 removed: ");
  EXPECT_EQ(t.Text(22, 3, 10), "and 8 more");
  t.Send("n");
  EXPECT_TRUE(t.WaitExit().Exited(0));
}

// ---- Refusals ----------------------------------------------------------------------------

enum class Kind { Missing, File, Folder };

struct RefusalCase {
  const char* name;
  Kind kind;
  std::string bytes;
  std::string message;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

Lines OldLayout(int k) {
  Lines lines = e2e::SysopSettings();
  lines.pop_back();  // no money symbol
  for (const OptionAnswers& o : Options(k))
    lines.insert(lines.end(), {o.Key, o.ScreenPath, o.SecurityLevel, o.Days, o.Cost});
  lines.push_back("***");
  return lines;
}

std::string CutShort() {
  std::string bytes = e2e::ConfigFile(e2e::SysopSettings(), Options(1));
  return bytes.substr(0, bytes.size() - 5);  // "***" and its line end gone
}

const RefusalCase RefusalCases[] = {
    {"NoFile", Kind::Missing, "", "File not found"},
    {"AFolder", Kind::Folder, "", "Path/File access error"},
    {"OldLayout", Kind::File, e2e::FileOf(OldLayout(0)), "Old layout: run ordupgrade first"},
    {"OldLayoutTwoOptions", Kind::File, e2e::FileOf(OldLayout(2)),
     "Old layout: run ordupgrade first"},
    {"MarkerOnLine19", Kind::File, e2e::FileOf([] {
       Lines l = e2e::SysopSettings();
       l.insert(l.end(), {"stray", "***"});
       return l;
     }()),
     // The values show where the marker's line comes from: one line too many.
     "New layout, extra line at 17 or 18"},
    {"CutShort", Kind::File, CutShort(), "Input past end of file"},
    {"UnixLineEnds", Kind::File, "John\nBoard\n***\n", "Unix line ends (LF without CR)"},
    // Two megabytes without a line end: only the start is read, a line too long.
    {"HugeFirstLine", Kind::File, std::string(size_t(2) << 20, 'x'), "Line 1 is too long"},
};

class EditRefusal : public EditScene<::testing::TestWithParam<RefusalCase>> {};

// The report and status 255, before the terminal is taken: not one control sequence is
// sent, and the folder is exactly as it was.
TEST_P(EditRefusal, ReportsAndTouchesNothing) {
  const RefusalCase& c = GetParam();
  if (c.kind == Kind::File) e2e::WriteFileBytes(file, c.bytes);
  if (c.kind == Kind::Folder) {
    ASSERT_EQ(mkdir(file.c_str(), 0755), 0);
  }
  std::vector<std::string> before = e2e::FilesIn(folder.Path());

  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, EditIn(folder))) << t.Error();
  e2e::ExitStatus status = t.WaitExit();
  EXPECT_TRUE(status.Exited(255)) << status << "\n" << t.Dump();
  EXPECT_TRUE(t.ScreenContains(c.message + " in module ordsetup at address ")) << t.Dump();
  EXPECT_EQ(t.Raw().find('\x1b'), std::string::npos) << e2e::ShowBytes(t.Raw());
  EXPECT_FALSE(t.ScreenContains(e2e::WarningLine1));
  EXPECT_EQ(e2e::FilesIn(folder.Path()), before);
  if (c.kind == Kind::File) {
    EXPECT_EQ(e2e::ReadFileBytes(file), c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Edit, EditRefusal, ::testing::ValuesIn(RefusalCases),
                         e2e::CaseName);

// Without --edit nothing is read: the warning comes first even beside an old-layout file.
TEST_F(Edit, WithoutEditTheWarningComesFirst) {
  e2e::WriteFileBytes(file, e2e::FileOf(OldLayout(0)));
  StartOptions options = e2e::Prefilled();
  options.folder = folder.Path();
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_EQ(e2e::ReadFileBytes(file), e2e::FileOf(OldLayout(0)));
}

}  // namespace
