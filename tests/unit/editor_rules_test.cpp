#include "editor.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// The field each item fills, in the order of the file's lines.
std::string SettingsRecord::* const ItemField[] = {
    nullptr,
    &SettingsRecord::SysopName,
    &SettingsRecord::BoardName,
    &SettingsRecord::WelcomeScreenPath,
    &SettingsRecord::MenuScreenPath,
    &SettingsRecord::SysopInvoiceDir,
    &SettingsRecord::DownloadInvoiceDir,
    &SettingsRecord::FeeDisplayLine,
    &SettingsRecord::FeeDigits,
    &SettingsRecord::TaxDisplayLine,
    &SettingsRecord::TaxDigits,
    &SettingsRecord::StateCode,
    &SettingsRecord::AllowInvoiceDownload,
    &SettingsRecord::ChargeStateTax,
    &SettingsRecord::AllowImmediateUpgrade,
    &SettingsRecord::MoneySymbol,
};

struct StoreCase {
  int item;
  std::string entry;
  std::string stored;
};

// Only the directories get a backslash and only the display lines a colon; every other
// entry is kept exactly as typed.
TEST(EditorRulesTest, StoreSettingAddsTheEndingsItsItemsNeed) {
  const std::string forty(40, 'D');
  const StoreCase cases[] = {
      {5, "C:\\INVOICE", "C:\\INVOICE\\"},
      {5, "C:\\INVOICE\\", "C:\\INVOICE\\"},
      {5, "\\", "\\"},
      {5, forty, forty + "\\"},
      {5, "C:\\A\\ ", "C:\\A\\ \\"},
      {6, "D:\\DL", "D:\\DL\\"},
      {6, "D:\\DL\\", "D:\\DL\\"},
      {7, "Tax", "Tax:"},
      {7, "Tax:", "Tax:"},
      {7, ":", ":"},
      {7, "Fee: ", "Fee: :"},
      {9, "   %8.25 NY State Sales Tax", "   %8.25 NY State Sales Tax:"},
      {9, "Tax:", "Tax:"},
      {1, "Sysop\\", "Sysop\\"},
      {2, "Board:", "Board:"},
      {3, " C:\\WELCOME.ANS ", " C:\\WELCOME.ANS "},
      {4, "", ""},
      {8, "2.5", "2.5"},
      {10, "x", "x"},
      {11, "ny", "ny"},
      {11, "ALL", "ALL"},
      {12, "y", "y"},
      {13, "X", "X"},
      {14, "", ""},
      {15, "$", "$"},
      {15, "\x9C", "\x9C"},
  };
  for (const StoreCase& sc : cases) {
    SettingsRecord settings;
    StoreSetting(settings, sc.item, sc.entry);
    EXPECT_EQ(settings.*ItemField[sc.item], sc.stored) << "item " << sc.item << ", entry \""
                                                       << sc.entry << "\"";
  }
}

// Each item writes its own field and no other (the divisors aside, which items 8 and 10
// set besides their digits).
TEST(EditorRulesTest, EachItemStoresIntoItsOwnField) {
  for (int item = 1; item <= 15; ++item) {
    SettingsRecord settings;
    StoreSetting(settings, item, "value");
    for (int other = 1; other <= 15; ++other) {
      const std::string& field = settings.*ItemField[other];
      if (other == item) EXPECT_EQ(field.substr(0, 5), "value") << "item " << item;
      else EXPECT_EQ(field, "") << "item " << item << " touched item " << other << "'s field";
    }
    EXPECT_EQ(settings.FeeDivisor, "") << "item " << item;
    EXPECT_EQ(settings.TaxDivisor, "") << "item " << item;
  }
}

struct DivisorCase {
  const char* name;
  std::vector<std::pair<int, std::string>> entries;  // item and entry, in order
  std::string feeDigits, feeDivisor, taxDigits, taxDivisor;
};

// The divisor follows the number of characters typed, not what they mean; an entry of
// another length leaves it as the last entry of one to three characters set it.
TEST(EditorRulesTest, DivisorsFollowTheLengthOfTheDigits) {
  const DivisorCase cases[] = {
      {"fee 2", {{8, "2"}}, "2", "100", "", ""},
      {"fee 25", {{8, "25"}}, "25", "1000", "", ""},
      {"fee 225", {{8, "225"}}, "225", "10000", "", ""},
      {"fee 12", {{8, "12"}}, "12", "1000", "", ""},
      {"fee with a point", {{8, "2.5"}}, "2.5", "10000", "", ""},
      {"fee of letters", {{8, "ab"}}, "ab", "1000", "", ""},
      {"fee of blanks", {{8, " "}}, " ", "100", "", ""},
      {"four characters keep the divisor", {{8, "225"}, {8, "1234"}}, "1234", "10000", "", ""},
      {"forty characters keep the divisor", {{8, "25"}, {8, std::string(40, '9')}},
       std::string(40, '9'), "1000", "", ""},
      {"never one to three characters", {{8, "1234"}}, "1234", "", "", ""},
      {"never one to three characters, twice", {{8, "1234"}, {8, "12345"}}, "12345", "", "", ""},
      {"a later short entry replaces", {{8, "225"}, {8, "2"}}, "2", "100", "", ""},
      {"tax 8", {{10, "8"}}, "", "", "8", "100"},
      {"tax 85", {{10, "85"}}, "", "", "85", "1000"},
      {"tax 825", {{10, "825"}}, "", "", "825", "10000"},
      {"tax of four keeps", {{10, "85"}, {10, "8250"}}, "", "", "8250", "1000"},
      {"fee and tax apart", {{8, "2"}, {10, "825"}, {8, "2250"}}, "2250", "100", "825",
       "10000"},
  };
  for (const DivisorCase& dc : cases) {
    SCOPED_TRACE(dc.name);
    SettingsRecord settings;
    for (const auto& [item, entry] : dc.entries) StoreSetting(settings, item, entry);
    EXPECT_EQ(settings.FeeDigits, dc.feeDigits);
    EXPECT_EQ(settings.FeeDivisor, dc.feeDivisor);
    EXPECT_EQ(settings.TaxDigits, dc.taxDigits);
    EXPECT_EQ(settings.TaxDivisor, dc.taxDivisor);
  }
}

// Settings with their own line numbers in them, and every option field named after its
// entry, so that any line out of place shows.
EditorState NumberedEditor(int optionCount) {
  EditorState editor;
  SettingsRecord& s = editor.Settings;
  s.SysopName = "line 1";
  s.BoardName = "line 2";
  s.WelcomeScreenPath = "line 3";
  s.MenuScreenPath = "line 4";
  s.SysopInvoiceDir = "line 5";
  s.DownloadInvoiceDir = "line 6";
  s.FeeDisplayLine = "line 7";
  s.FeeDigits = "line 8";
  s.FeeDivisor = "line 9";
  s.TaxDisplayLine = "line 10";
  s.TaxDigits = "line 11";
  s.TaxDivisor = "line 12";
  s.StateCode = "line 13";
  s.AllowInvoiceDownload = "line 14";
  s.ChargeStateTax = "line 15";
  s.AllowImmediateUpgrade = "line 16";
  s.MoneySymbol = "line 17";
  for (int n = 1; n <= MaxOptions; ++n) {
    std::string tag = std::to_string(n);
    editor.OptionTable[n - 1] = {"key " + tag, "screen " + tag, "level " + tag, "days " + tag,
                                 "cost " + tag};
  }
  editor.OptionCount = optionCount;
  return editor;
}

std::vector<std::string> ExpectedLines(int records) {
  std::vector<std::string> lines;
  for (int n = 1; n <= 17; ++n) lines.push_back("line " + std::to_string(n));
  for (int n = 1; n <= records; ++n) {
    std::string tag = std::to_string(n);
    lines.insert(lines.end(),
                 {"key " + tag, "screen " + tag, "level " + tag, "days " + tag, "cost " + tag});
  }
  lines.push_back("***");
  return lines;
}

// Seventeen setting lines, the first min(OptionCount, 10) records in order, the end marker.
TEST(EditorRulesTest, ConfigurationLinesInFileOrder) {
  const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {3, 3}, {10, 10}, {11, 10}, {12, 10}};
  for (const auto& [optionCount, records] : cases) {
    SCOPED_TRACE("OptionCount " + std::to_string(optionCount));
    std::vector<std::string> lines = ConfigurationLines(NumberedEditor(optionCount));
    EXPECT_EQ(lines.size(), size_t(18 + 5 * records));
    EXPECT_EQ(lines, ExpectedLines(records));
  }
}

// Nothing entered: sixteen empty setting lines, an empty money symbol and the marker.
TEST(EditorRulesTest, NothingEnteredGivesEighteenLines) {
  std::vector<std::string> expected(17, "");
  expected.push_back("***");
  EXPECT_EQ(ConfigurationLines(EditorState{}), expected);
}

// Values go out exactly as held: empty fields keep their lines, a value of "***" and
// control characters are not touched.
TEST(EditorRulesTest, ValuesAreWrittenAsHeld) {
  EditorState editor;
  editor.Settings.SysopName = "***";
  editor.Settings.MoneySymbol = " $ ";
  editor.Settings.StateCode = std::string("N\0Y", 3);
  editor.OptionTable[1].Cost = "\x1A";
  editor.OptionCount = 2;
  std::vector<std::string> lines = ConfigurationLines(editor);
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[0], "***");
  EXPECT_EQ(lines[12], std::string("N\0Y", 3));
  EXPECT_EQ(lines[16], " $ ");
  for (int n = 18; n <= 26; ++n) EXPECT_EQ(lines[size_t(n - 1)], "") << "line " << n;
  EXPECT_EQ(lines[26], "\x1A");
  EXPECT_EQ(lines[27], "***");
}

}  // namespace
