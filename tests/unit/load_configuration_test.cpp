// Reading a credit.cnf for ordsetup --edit: which files are taken and which refused, by
// where their end marker falls, and that a file taken gives back its own bytes when saved.
#include "editor.h"
#include "text_file.h"

#include "config_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using config_lines::Lines;

using config_lines::Bytes;
using config_lines::Join;
using config_lines::Marker;
using config_lines::Options;

// Seventeen setting lines, each naming its line.
Lines Settings(int count = 17) { return config_lines::Settings(count); }

struct TakenCase {
  const char* name;
  std::string bytes;
  int options;
};

// Every new-layout file, 0 to 10 options, is taken whole; the options are counted as if
// they had been entered, and saving unchanged gives back the same bytes.
TEST(LoadConfigurationTest, NewLayoutFilesAreTakenWhole) {
  std::vector<TakenCase> cases;
  for (int k = 0; k <= 10; ++k)
    cases.push_back({"options", Bytes(Join({Settings(), Options(k), Marker})), k});
  cases.push_back({"empty values", Bytes(Join({Lines(17, ""), Options(1), Marker})), 1});
  cases.push_back({"backslashes, colons and a divisor",
                   Bytes(Join({{"Sysop", "Board", "C:\\W.ANS", "C:\\M.ANS", "C:\\INV\\", "D:\\DL\\",
                                "Fee:", "225", "10000", "Tax:", "8", "100", "ALL", "Y", "N", "Y",
                                "\x9C"},
                               Marker})),
                   0});
  for (const TakenCase& tc : cases) {
    SCOPED_TRACE(std::string(tc.name) + " " + std::to_string(tc.options));
    EditorState editor;
    auto refusal = LoadConfiguration(tc.bytes, editor);
    ASSERT_FALSE(refusal.has_value()) << refusal->Message;
    EXPECT_EQ(editor.OptionCount, tc.options);
    EXPECT_EQ(editor.OptionCountText, tc.options > 0 ? std::to_string(tc.options) : "");
    EXPECT_EQ(JoinLines(ConfigurationLines(editor)), tc.bytes);
  }
}

// Each line lands in its own field: a line out of place would show in the names.
TEST(LoadConfigurationTest, EachLineLandsInItsField) {
  EditorState editor;
  ASSERT_FALSE(LoadConfiguration(Bytes(Join({Settings(), Options(2), Marker})), editor));
  const SettingsRecord& s = editor.Settings;
  EXPECT_EQ(s.SysopName, "setting 1");
  EXPECT_EQ(s.SysopInvoiceDir, "setting 5");
  EXPECT_EQ(s.FeeDigits, "setting 8");
  EXPECT_EQ(s.FeeDivisor, "setting 9");
  EXPECT_EQ(s.TaxDivisor, "setting 12");
  EXPECT_EQ(s.AllowImmediateUpgrade, "setting 16");
  EXPECT_EQ(s.MoneySymbol, "setting 17");
  EXPECT_EQ(editor.OptionTable[0].Key, "key 1");
  EXPECT_EQ(editor.OptionTable[0].Cost, "cost 1");
  EXPECT_EQ(editor.OptionTable[1].ScreenPath, "screen 2");
  EXPECT_EQ(editor.OptionTable[1].Cost, "cost 2");
  EXPECT_EQ(editor.OptionTable[2].Key, "");
}

// The reading conventions are the upgrader's: CR alone ends a line, a Ctrl-Z ends the data,
// NUL bytes are dropped, lines after the end marker are not read.
TEST(LoadConfigurationTest, ReadsAsTheUpgraderReads) {
  const Lines lines = Join({Settings(), Options(1), Marker});
  const std::string crlf = Bytes(lines);
  const std::pair<const char*, std::string> cases[] = {
      {"CR alone", Bytes(lines, "\r")},
      {"no line end after the marker", crlf.substr(0, crlf.size() - 2)},
      {"Ctrl-Z after the marker", crlf + "\x1A" + "junk\r\n"},
      {"lines after the marker", crlf + "more\r\n***\r\n"},
      {"NUL bytes", std::string("\0", 1) + crlf},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EditorState editor;
    auto refusal = LoadConfiguration(bytes, editor);
    ASSERT_FALSE(refusal.has_value()) << refusal->Message;
    EXPECT_EQ(ConfigurationLines(editor), lines);
  }
}

struct RefusedCase {
  const char* name;
  std::string bytes;
  std::string message;
};

// A file that is not in the new layout is refused, and the editor keeps nothing of it.
TEST(LoadConfigurationTest, OtherFilesAreRefused) {
  const std::string oldLayout = "Old layout: run ordupgrade first";
  const std::string pastEnd = "Input past end of file";
  const RefusedCase cases[] = {
      {"old layout, no options", Bytes(Join({Settings(16), Marker})), oldLayout},
      {"old layout, two options", Bytes(Join({Settings(16), Options(2), Marker})), oldLayout},
      {"old layout, ten options", Bytes(Join({Settings(16), Options(10), Marker})), oldLayout},
      {"marker on line 19", Bytes(Join({Settings(), {"x"}, Marker})),
       "Not a new-layout file (marker line 19)"},
      {"marker on line 21", Bytes(Join({Settings(), {"x", "x", "x"}, Marker})),
       "Not a new-layout file (marker line 21)"},
      {"marker on line 1", Bytes(Marker), "Not a new-layout file (marker line 1)"},
      {"a value of *** on line 5", Bytes(Join({Settings(4), Marker, Settings(12), Marker})),
       "Not a new-layout file (marker line 5)"},
      {"marker beyond line 68", Bytes(Join({Settings(), Options(10), {"x"}, Marker})),
       "Not a new-layout file (no end marker)"},
      // One message a cause, where the readers see only data that ends too soon.
      {"empty file", "", "File is empty"},
      {"cut short", Bytes(Join({Settings(), Options(1)})), pastEnd},
      {"Unix line ends", Bytes(Join({Settings(), Marker}), "\n"), "Unix line ends (LF without CR)"},
      {"Ctrl-Z before the marker", Bytes(Settings()) + "\x1A" + "***\r\n",
       "Ctrl-Z on line 18 ends the data"},
      {"marker with a blank", Bytes(Join({Settings(), {"*** "}})), "Line 18: a blank beside ***"},
  };
  for (const RefusedCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    EditorState editor;
    auto refusal = LoadConfiguration(rc.bytes, editor);
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->Message, rc.message);
    // The report, with " in module ordsetup at address 0001:0000", fits one row.
    EXPECT_LE(refusal->Message.size() + 40, 80u);
    EXPECT_EQ(editor.Settings.SysopName, "");
    EXPECT_EQ(editor.OptionCount, 0);
  }
}

// An edit's main screen shows each value as held in its field's 40 cells, blanks after a
// shorter one; a longer one shows its first 39 characters and the mark » in the last cell,
// so the sysop sees that more follows.
TEST(LoadConfigurationTest, MainScreenValueOfEachKindOfItem) {
  EditorState editor;
  editor.Settings.SysopName = "Jane";
  editor.Settings.SysopInvoiceDir = std::string(40, 'D') + "\\";
  editor.Settings.FeeDigits = "25";
  editor.Settings.MoneySymbol = "\t$";
  editor.Settings.BoardName = std::string(40, 'B');
  const std::pair<int, std::string> cases[] = {
      {1, "Jane"}, {2, std::string(40, 'B')}, {3, ""}, {5, std::string(39, 'D') + char(175)},
      {8, "25"}, {15, "\t$"},
  };
  for (const auto& [item, shown] : cases)
    EXPECT_EQ(MainScreenValue(editor, item), shown + std::string(40 - shown.size(), ' ')) << item;
}

// A loaded file keeps its lines, so an edit knows whether saving would change anything.
TEST(LoadConfigurationTest, ChangesAreWhatSavingWouldWriteDifferently) {
  std::vector<std::string> lines(17, "x");
  lines.insert(lines.end(), {"A", "S", "10", "30", "9.95", "***"});
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  EditorState editor;
  ASSERT_FALSE(LoadConfiguration(bytes, editor));
  EXPECT_FALSE(HasChanges(editor));
  editor.OptionTable[0].Cost = "8.95";
  EXPECT_TRUE(HasChanges(editor));
  editor.OptionTable[0].Cost = "9.95";  // changed back: nothing to save
  EXPECT_FALSE(HasChanges(editor));
  editor.OptionCount = 0;
  EXPECT_TRUE(HasChanges(editor));
}

// Before the question on leaving, the sysop sees what saving would change: a setting by its
// line, an option's field by the option's number, an option on one side only with its five
// values.
TEST(LoadConfigurationTest, ChangeLinesNameEachChangedLine) {
  EditorState editor;
  ASSERT_FALSE(LoadConfiguration(Bytes(Join({Settings(), Options(3), Marker})), editor));
  EXPECT_EQ(ChangeLines(editor), Lines{});
  StoreSetting(editor.Settings, FeeItem, "3");  // 8 and its divisor on 9
  editor.Settings.SysopName = "";
  editor.OptionTable[1].Cost = "24.95";
  editor.OptionTable[2] = OptionRecord{};
  editor.OptionCount = 2;
  EXPECT_EQ(ChangeLines(editor), (Lines{"line 1: setting 1 -> (empty)", "line 8: setting 8 -> 3",
                                       "line 9: setting 9 -> 100", "option 2 cost: cost 2 -> 24.95",
                                       "option 3 removed: key 3, screen 3, level 3, days 3, cost 3"}));
  editor.OptionTable[2] = OptionRecord{"N", "", "70", "7", "4.95"};
  editor.OptionTable[3] = OptionRecord{"M", "S", "1", "2", "3"};
  editor.OptionCount = 4;
  Lines changes = ChangeLines(editor);
  ASSERT_EQ(changes.size(), 10u);
  EXPECT_EQ(changes[4], "option 3 key: key 3 -> N");
  EXPECT_EQ(changes[5], "option 3 screen: screen 3 -> (empty)");
  EXPECT_EQ(changes[9], "option 4 added: M, S, 1, 2, 3");
}

// The panel's words go in rows of 40 at their blanks; a question keeps its trailing blank
// for the cursor.
TEST(LoadConfigurationTest, WrapWordsForThePanel) {
  EXPECT_EQ(WrapWords("credit.cnf was changed by another program since it was read. Save over "
                      "it (Y/N)? ", 40),
            (Lines{"credit.cnf was changed by another", "program since it was read. Save over it",
                   "(Y/N)? "}));
  EXPECT_EQ(WrapWords("", 40), Lines{});
  EXPECT_EQ(WrapWords(std::string(45, 'x'), 40), (Lines{std::string(40, 'x'), std::string(5, 'x')}));
}

// A failed save says what went wrong and what state the file is in: unchanged, unless the
// file layer's own message names its state.
TEST(LoadConfigurationTest, SaveFailureTextNamesTheFilesState) {
  // Every failed save ends so; most say before it that the file is unchanged.
  const std::string kept = " Every edit is kept. Press any key for the menu.";
  const std::string unchanged = " credit.cnf is unchanged." + kept;
  const struct {
    FileError error;
    std::string expected;
  } cases[] = {
      {FileError{"Disk full", FilePlace::WriteData}, "Not saved: Disk full." + unchanged},
      {FileError{"Permission denied", FilePlace::TakeLock},
       "Not saved: Permission denied (another program is saving it)." + unchanged},
      // A lock the system could not take at all (no locks on that file system) is no save of
      // another program.
      {FileError{"Path/File access error", FilePlace::TakeLock},
       "Not saved: Path/File access error." + unchanged},
      // A refusal that names the file to say what to do still leaves it as it was.
      {FileError{"credit.cnf has hard links: remove them", FilePlace::CheckTarget},
       "Not saved: credit.cnf has hard links: remove them." + unchanged},
      {FileError{"Remove credit.cnf.lock: it is no lock", FilePlace::CreateInFolder},
       "Not saved: Remove credit.cnf.lock: it is no lock." + unchanged},
      {FileError{"Cannot write .bak; credit.cnf unchanged", FilePlace::CopyOld},
       "Not saved: Cannot write .bak; credit.cnf unchanged." + kept},
      {FileError{"credit.cnf was replaced by another program during the save",
                 FilePlace::RenameOver},
       "Not saved: credit.cnf was replaced by another program during the save." + kept},
      {FileError{"Disk full; old file in credit.cnf.bak", FilePlace::WriteInPlace},
       "Not saved: Disk full; old file in credit.cnf.bak." + kept},
  };
  for (const auto& c : cases) EXPECT_EQ(SaveFailureText(c.error), c.expected) << c.error.Message;
}

}  // namespace
