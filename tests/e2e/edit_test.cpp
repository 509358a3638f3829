// ordsetup --edit in a pseudo-terminal: a real credit.cnf is opened straight on the main
// screen, the help panel shows the highlighted item's value, Enter alone keeps a value,
// item 16 asks whether to keep the file's options, and a session without changes gives
// the same bytes back. Files that are not in the new layout are refused before the
// terminal is touched.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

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

// A sysop's seventeen settings: paths with backslashes, display lines with colons, the fee
// and tax digits with the divisors their lengths give.
Lines Settings() {
  return {"John Q. Sysop",   "The Midnight Board", "C:\\DOOR\\WELCOME.ANS", "C:\\DOOR\\MENU.ANS",
          "C:\\INVOICE\\",   "C:\\FILES\\INVOICE\\", "Processing Fee:",  "25",
          "1000",            "NY State Sales Tax:", "825",              "10000",
          "NY",              "Y",                  "Y",                "N",
          "$"};
}

std::vector<OptionAnswers> Options(int k) {
  std::vector<OptionAnswers> options;
  for (int n = 1; n <= k; ++n) {
    std::string number = std::to_string(n);
    options.push_back({std::string(1, char('A' + n - 1)), "C:\\DOOR\\OPTION" + number + ".ANS",
                       std::to_string(10 * n), "30", number + "9.95"});
  }
  return options;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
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

// The help panel in its colours, with the value on its first row and the others blank.
ExpectedScreen& Panel(ExpectedScreen& expected, const std::string& value) {
  expected.Fill(19, 23, 38, 77, e2e::Blank, 15, 5);
  return expected.Text(19, 38, value, 15, 5);
}

bool PanelShows(const Terminal& t, const std::string& value) {
  for (int row = 19; row <= 23; ++row)
    for (int col = 38; col <= 77; ++col) {
      size_t k = size_t(col - 38);
      int code = row == 19 && k < value.size() ? uint8_t(value[k]) : ' ';
      if (t.Cell(row, col) != e2e::ScreenCell{code, 15, 5, false}) return false;
    }
  return true;
}

// Moves to the item and waits until the panel shows the value.
::testing::AssertionResult ShowsValue(Terminal& t, int from, int item, const std::string& value) {
  if (auto moved = e2e::SelectItem(t, from, item); !moved) return moved;
  if (!t.WaitFor([&] { return PanelShows(t, value); }))
    return ::testing::AssertionFailure() << "item " << item << " does not show \"" << value
                                         << "\" in the panel\n" << t.Dump();
  return ::testing::AssertionSuccess();
}

StartOptions EditIn(const e2e::TempFolder& folder) {
  StartOptions options = e2e::Prefilled();
  options.args = {"--edit"};
  options.folder = folder.Path();
  return options;
}

// Starts ordsetup --edit and waits for the main screen with the file's option count; no
// key is typed, so no warning can have been answered.
::testing::AssertionResult OpenForEdit(Terminal& t, const e2e::TempFolder& folder, int options) {
  if (!t.Start(ORDSETUP_PATH, 25, 80, EditIn(folder)))
    return ::testing::AssertionFailure() << "cannot start: " << t.Error();
  ExpectedScreen main =
      options > 0 ? e2e::MainScreenWithCount(std::to_string(options)) : e2e::MainScreen();
  auto shown = t.WaitForScreen(main);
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

const std::string KeepQuestion(int count) {
  return "Keep the " + std::to_string(count) + (count == 1 ? " option" : " options") +
         " already in credit.cnf (Y/n)? ";
}

// Enter on item 16 (highlighted, unless already pressed) and answer the question about the
// file's options.
::testing::AssertionResult AnswerKeep(Terminal& t, int count, const std::string& answer,
                                      bool pressEnter = true) {
  if (pressEnter) t.Send(keys::Enter);
  std::string question = KeepQuestion(count);
  if (!t.WaitFor([&] {
        return t.Text(2, 3, int(question.size())) == question && t.CursorVisible() &&
               t.CursorRow() == 2 && t.CursorCol() == 3 + int(question.size());
      }))
    return ::testing::AssertionFailure() << "no question about the file's options\n" << t.Dump();
  if (t.Cell(2, 3) != e2e::ScreenCell{'K', 14, 1, false})
    return ::testing::AssertionFailure() << "the question is not in 14 on 1\n" << t.Dump();
  t.Send(answer + keys::Enter);
  return ::testing::AssertionSuccess();
}

// ---- A table of files --------------------------------------------------------------------

struct FileCase {
  const char* name;
  Lines settings;
  int options;
  std::vector<std::pair<int, std::string>> panel;  // items and what the panel shows for them
};

void PrintTo(const FileCase& c, std::ostream* out) { *out << c.name; }

std::string FileBytes(const FileCase& c) {
  return e2e::FileOf(e2e::ConfigLines(c.settings, Options(c.options)));
}

Lines LongValues() {
  Lines s = Settings();
  s[1] = "Board\twith a tab";                         // a control code shows as its glyph
  s[4] = "C:\\DOOR\\INVOICES\\FOR\\THE\\SYSOPS\\OWN\\COPY\\";  // 41 characters: cut to 40
  s[7] = "225";
  s[8] = "10000";
  s[16] = "";  // no money symbol: the panel stays blank
  return s;
}

const FileCase FileCases[] = {
    {"NoOptions", Settings(), 0, {{1, "John Q. Sysop"}, {7, "Processing Fee:"}, {16, "0"}}},
    {"TwoOptions", Settings(), 2,
     {{5, "C:\\INVOICE\\"}, {8, "25"}, {10, "825"}, {15, "$"}, {16, "2"}, {17, ""}}},
    {"TenOptions", LongValues(), 10,
     {{2, e2e::Cp437("Board○with a tab")},
      {5, "C:\\DOOR\\INVOICES\\FOR\\THE\\SYSOPS\\OWN\\COPY"},
      {8, "225"},
      {15, ""},
      {16, "10"}}},
};

class EditFile : public ::testing::TestWithParam<FileCase> {};

// The main screen at once, the panel's values, and Esc leaves the file and folder as they were.
TEST_P(EditFile, ShowsTheValuesAndEscWritesNothing) {
  const FileCase& c = GetParam();
  e2e::TempFolder folder;
  const std::string bytes = FileBytes(c);
  WriteFile(folder.File("credit.cnf"), bytes);

  Terminal t;
  ASSERT_TRUE(OpenForEdit(t, folder, c.options));
  int at = 0;
  for (const auto& [item, value] : c.panel) {
    ASSERT_TRUE(ShowsValue(t, at, item, value));
    at = item;
  }
  // The rest of the main screen is as always, the highlighted label included.
  ExpectedScreen expected =
      c.options > 0 ? e2e::MainScreenWithCount(std::to_string(c.options)) : e2e::MainScreen();
  e2e::Highlight(expected, at);
  EXPECT_TRUE(t.WaitForScreen(Panel(expected, c.panel.back().second)));

  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), bytes);
  EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"credit.cnf"});
  EXPECT_EQ(t.Bells(), 0);
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

// Exit without a change writes the very bytes the file had.
TEST_P(EditFile, ExitWithoutChangesWritesTheSameBytes) {
  const FileCase& c = GetParam();
  e2e::TempFolder folder;
  const std::string bytes = FileBytes(c);
  WriteFile(folder.File("credit.cnf"), bytes);

  Terminal t;
  ASSERT_TRUE(OpenForEdit(t, folder, c.options));
  EXPECT_TRUE(SaveAndEnd(t, 0));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), bytes);
  EXPECT_TRUE(OnlyTheFileAndItsBackup(folder, bytes));
}

INSTANTIATE_TEST_SUITE_P(Edit, EditFile, ::testing::ValuesIn(FileCases),
                         [](const ::testing::TestParamInfo<FileCase>& param) {
                           return std::string(param.param.name);
                         });

// ---- Changing values ---------------------------------------------------------------------

// The sysop's errand: a new fee in a few keys. Lines 8 and 9 change, nothing else does.
TEST(Edit, ChangingTheFeeChangesLinesEightAndNineOnly) {
  e2e::TempFolder folder;
  const std::string bytes = e2e::FileOf(e2e::ConfigLines(Settings(), Options(2)));
  WriteFile(folder.File("credit.cnf"), bytes);

  Terminal t;
  ASSERT_TRUE(OpenForEdit(t, folder, 2));
  ASSERT_TRUE(ShowsValue(t, 0, 8, "25"));
  ASSERT_TRUE(e2e::OpenField(t, 8));
  t.Send(std::string("3") + keys::Enter);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 8) && PanelShows(t, "3"); }))
      << t.Dump();
  EXPECT_TRUE(SaveAndEnd(t, 8));

  Lines changed = Settings();
  changed[7] = "3";
  changed[8] = "100";
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")),
            e2e::FileOf(e2e::ConfigLines(changed, Options(2))));
  EXPECT_TRUE(OnlyTheFileAndItsBackup(folder, bytes));
}

// Enter alone keeps a loaded value, and that answers a required item: no bell, no "This
// MUST be Answered". Typed text replaces the value with the item's ending added.
TEST(Edit, EnterAloneKeepsTheValueAndTypingReplacesIt) {
  e2e::TempFolder folder;
  WriteFile(folder.File("credit.cnf"), e2e::FileOf(e2e::ConfigLines(Settings())));

  Terminal t;
  ASSERT_TRUE(OpenForEdit(t, folder, 0));
  ASSERT_TRUE(ShowsValue(t, 0, 5, "C:\\INVOICE\\"));
  ASSERT_TRUE(e2e::OpenField(t, 5));
  t.Send(keys::Enter);
  ASSERT_TRUE(t.WaitFor([&] { return e2e::LabelHighlighted(t, 5); })) << t.Dump();
  EXPECT_TRUE(PanelShows(t, "C:\\INVOICE\\")) << t.Dump();
  EXPECT_FALSE(t.ScreenContains("This MUST be Answered")) << t.Dump();
  EXPECT_EQ(t.Bells(), 0);

  // Item 7, a display line: the colon is added to what is typed.
  ASSERT_TRUE(e2e::EnterSetting(t, 5, 7, "Card Fee"));
  EXPECT_TRUE(t.WaitFor([&] { return PanelShows(t, "Card Fee:"); })) << t.Dump();
  // Item 1, optional, Enter alone: still the file's name.
  ASSERT_TRUE(e2e::EnterSetting(t, 7, 1, ""));
  EXPECT_TRUE(t.WaitFor([&] { return PanelShows(t, "John Q. Sysop"); })) << t.Dump();
  EXPECT_TRUE(SaveAndEnd(t, 1));

  Lines changed = Settings();
  changed[6] = "Card Fee:";
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), e2e::FileOf(e2e::ConfigLines(changed)));
}

// ---- The file's options ------------------------------------------------------------------

const OptionAnswers NewOption = {"N", "C:\\DOOR\\NEW.ANS", "70", "7", "4.95"};

// Y keeps them: the next option is number 3, and a second visit asks no more.
TEST(Edit, KeepingTheOptionsAddsAfterThem) {
  e2e::TempFolder folder;
  WriteFile(folder.File("credit.cnf"), e2e::FileOf(e2e::ConfigLines(Settings(), Options(2))));

  Terminal t;
  ASSERT_TRUE(OpenForEdit(t, folder, 2));
  ASSERT_TRUE(ShowsValue(t, 0, 16, "2"));
  t.Send(keys::Enter);
  // The options that would be kept are listed under the question, in 14 on 1.
  const std::string first = "Option 1: key A, C:\\DOOR\\OPTION1.ANS, level 10, 30 days, cost 19.95";
  const std::string second = "Option 2: key B, C:\\DOOR\\OPTION2.ANS, level 20, 30 days, cost 29.95";
  ASSERT_TRUE(t.WaitForText(5, 3, second)) << t.Dump();
  EXPECT_EQ(t.Text(4, 3, int(first.size())), first);
  EXPECT_EQ(t.Cell(4, 3), (e2e::ScreenCell{'O', 14, 1, false}));
  ASSERT_TRUE(AnswerKeep(t, 2, "Y", false));
  ASSERT_TRUE(e2e::AnswerOption(t, 3, NewOption, "Y"));
  ExpectedScreen three = e2e::MainScreenWithCount("3");
  e2e::Highlight(three, 16);
  ASSERT_TRUE(t.WaitForScreen(Panel(three, "3")));

  OptionAnswers fourth = NewOption;
  fourth.Key = "O";
  t.Send(keys::Enter);
  ASSERT_TRUE(e2e::AnswerOption(t, 4, fourth, ""));
  ASSERT_TRUE(t.WaitFor([&] { return PanelShows(t, "4"); })) << t.Dump();
  EXPECT_TRUE(SaveAndEnd(t, 16));

  std::vector<OptionAnswers> options = Options(2);
  options.push_back(NewOption);
  options.push_back(fourth);
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")),
            e2e::FileOf(e2e::ConfigLines(Settings(), options)));
}

// N empties the table: the entry starts again at option 1 and only it is saved.
TEST(Edit, DroppingTheOptionsStartsAtOptionOne) {
  e2e::TempFolder folder;
  WriteFile(folder.File("credit.cnf"), e2e::FileOf(e2e::ConfigLines(Settings(), Options(2))));

  Terminal t;
  ASSERT_TRUE(OpenForEdit(t, folder, 2));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 16));
  ASSERT_TRUE(AnswerKeep(t, 2, "n"));
  ASSERT_TRUE(e2e::AnswerOption(t, 1, NewOption, "Y"));
  ASSERT_TRUE(t.WaitFor([&] { return PanelShows(t, "1"); })) << t.Dump();
  EXPECT_EQ(t.Text(22, 3, 29), "Menu Options Added So Far : 1");
  EXPECT_TRUE(SaveAndEnd(t, 16));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")),
            e2e::FileOf(e2e::ConfigLines(Settings(), {NewOption})));
}

// Ten kept options fill the table: the visit is refused with a bell, as an eleventh entry
// is, and the file is saved unchanged.
TEST(Edit, TenKeptOptionsFillTheTable) {
  e2e::TempFolder folder;
  const std::string bytes = e2e::FileOf(e2e::ConfigLines(Settings(), Options(10)));
  WriteFile(folder.File("credit.cnf"), bytes);

  Terminal t;
  ASSERT_TRUE(OpenForEdit(t, folder, 10));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 16));
  ASSERT_TRUE(AnswerKeep(t, 10, ""));
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 1; })) << t.Dump();
  ExpectedScreen full = e2e::MainScreenWithCount("10");
  e2e::Highlight(full, 16);
  ASSERT_TRUE(t.WaitForScreen(Panel(full, "10")));
  EXPECT_TRUE(SaveAndEnd(t, 16));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), bytes);
}

// A file without options asks nothing: item 16 goes straight to option 1.
TEST(Edit, NoOptionsInTheFileAsksNothing) {
  e2e::TempFolder folder;
  WriteFile(folder.File("credit.cnf"), e2e::FileOf(e2e::ConfigLines(Settings())));

  Terminal t;
  ASSERT_TRUE(OpenForEdit(t, folder, 0));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 16));
  t.Send(keys::Enter);
  ASSERT_TRUE(e2e::AnswerOption(t, 1, NewOption, "Y"));
  ASSERT_TRUE(t.WaitFor([&] { return PanelShows(t, "1"); })) << t.Dump();
  EXPECT_TRUE(SaveAndEnd(t, 16));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")),
            e2e::FileOf(e2e::ConfigLines(Settings(), {NewOption})));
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
  Lines lines = Settings();
  lines.pop_back();  // no money symbol
  for (const OptionAnswers& o : Options(k))
    lines.insert(lines.end(), {o.Key, o.ScreenPath, o.SecurityLevel, o.Days, o.Cost});
  lines.push_back("***");
  return lines;
}

std::string CutShort() {
  std::string bytes = e2e::FileOf(e2e::ConfigLines(Settings(), Options(1)));
  return bytes.substr(0, bytes.size() - 5);  // "***" and its line end gone
}

const RefusalCase RefusalCases[] = {
    {"NoFile", Kind::Missing, "", "File not found"},
    {"AFolder", Kind::Folder, "", "Path/File access error"},
    {"OldLayout", Kind::File, e2e::FileOf(OldLayout(0)), "Old layout: run ordupgrade first"},
    {"OldLayoutTwoOptions", Kind::File, e2e::FileOf(OldLayout(2)),
     "Old layout: run ordupgrade first"},
    {"MarkerOnLine19", Kind::File, e2e::FileOf([] {
       Lines l = Settings();
       l.insert(l.end(), {"stray", "***"});
       return l;
     }()),
     "Not a new-layout file (marker line 19)"},
    {"CutShort", Kind::File, CutShort(), "Input past end of file"},
    {"UnixLineEnds", Kind::File, "John\nBoard\n***\n", "Input past end of file"},
    // Two megabytes without a line end: only the start is read, and it holds no marker.
    {"HugeFirstLine", Kind::File, std::string(size_t(2) << 20, 'x'),
     "Not a new-layout file (no end marker)"},
};

class EditRefusal : public ::testing::TestWithParam<RefusalCase> {};

// The report and status 255, before the terminal is taken: not one control sequence is
// sent, and the folder is exactly as it was.
TEST_P(EditRefusal, ReportsAndTouchesNothing) {
  const RefusalCase& c = GetParam();
  e2e::TempFolder folder;
  if (c.kind == Kind::File) WriteFile(folder.File("credit.cnf"), c.bytes);
  if (c.kind == Kind::Folder) {
    ASSERT_EQ(mkdir(folder.File("credit.cnf").c_str(), 0755), 0);
  }
  std::vector<std::string> before = e2e::FilesIn(folder.Path());

  Terminal t;
  ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, EditIn(folder))) << t.Error();
  e2e::ExitStatus status = t.WaitExit();
  EXPECT_TRUE(status.Exited(255)) << status << "\n" << t.Dump();
  EXPECT_TRUE(t.ScreenContains(c.message + " in module ordsetup at address ")) << t.Dump();
  EXPECT_EQ(t.Raw().find('\x1b'), std::string::npos) << e2e::ShowBytes(t.Raw());
  EXPECT_FALSE(t.ScreenContains(e2e::WarningLine1));
  EXPECT_EQ(e2e::FilesIn(folder.Path()), before);
  if (c.kind == Kind::File) {
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), c.bytes);
  }
}

INSTANTIATE_TEST_SUITE_P(Edit, EditRefusal, ::testing::ValuesIn(RefusalCases),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) {
                           return std::string(param.param.name);
                         });

// Without --edit nothing is read: the warning comes first even beside an old-layout file.
TEST(Edit, WithoutEditTheWarningComesFirst) {
  e2e::TempFolder folder;
  WriteFile(folder.File("credit.cnf"), e2e::FileOf(OldLayout(0)));
  StartOptions options = e2e::Prefilled();
  options.folder = folder.Path();
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  t.Send(keys::Esc);
  EXPECT_TRUE(t.WaitExit().Exited(0));
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), e2e::FileOf(OldLayout(0)));
}

}  // namespace
