// What --check finds in a credit.cnf and what the edit mode's panel shows for it: each kind
// of finding, on its line, and its absence for the values the door reads as meant.
#include "editor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A file the door reads as meant: nothing to find.
EditorState CleanFile() {
  // The baseline for the other tests: each changes a value or two in it, so a finding can come
  // only from that change.
  EditorState e;
  SettingsRecord& s = e.Settings;
  s = SettingsRecord{"John", "Board", "C:\\W.ANS", "C:\\M.ANS", "C:\\INV\\", "/srv/bbs/dl\\",
                     "Fee:", "25", "1000", "Tax:", "825", "10000", "NY", "Y", "N", "Y", "$"};
  e.OptionTable[0] = OptionRecord{"A", "C:\\A.ANS", "50", "30", "19.95"};
  e.OptionTable[1] = OptionRecord{"B", "C:\\B.ANS", "30", "7", "5"};
  e.OptionCount = 2;
  return e;
}

// Joins all findings into one text, so that comparing it also catches an extra finding or a
// changed order.
std::string Findings(const EditorState& e) {
  std::string all;
  for (const Finding& f : CheckConfiguration(e))
    all += std::to_string(f.Line) + ": " + f.Message + "\n";
  return all;
}

TEST(ChecksTest, ACleanFileHasNoFindings) {
  EXPECT_EQ(Findings(CleanFile()), "");
  // "ALL" (every caller taxed) and initials in small letters are both states the door reads.
  for (const char* state : {"ALL", "ny"}) {
    EditorState e = CleanFile();
    // One digit goes with 100 and two digits with 1000, so 2/100 and 85/1000 are as clean as the
    // baseline's pairs.
    e.Settings.FeeDigits = "2";
    e.Settings.FeeDivisor = "100";
    e.Settings.TaxDigits = "85";
    e.Settings.TaxDivisor = "1000";
    e.Settings.StateCode = state;
    e.OptionTable[1].Cost = ".50";
    // A file without options is clean as well.
    e.OptionCount = 0;
    EXPECT_EQ(Findings(e), "") << "state code " << state;
  }
}

// One change to the clean file and both forms of the finding it causes: the full line of --check
// and the shorter text of the panel.
struct CheckCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*change)(EditorState&);
  std::string found;  // "line: message" and a line end
  int item;           // the menu item the panel shows it for
  // The panel's text leaves out the line number and, in most cases, the value itself.
  std::string brief;
};

// The rate is shown where it can be worked out: 2250/1000 is 225%. It is left out for letters, for
// an empty divisor and where a double fails: 1 with 308 zeros still fits, but not once multiplied
// by 100 for the percentage. When the number itself is at fault its divisor is not reported too,
// so 2250 with 1000 gives one finding. Keys are compared without regard to case, so "a" repeats
// "A", while flags and ALL must be in capitals.
const CheckCase Cases[] = {
    {"fee with a point", [](EditorState& e) { e.Settings.FeeDigits = "2.5"; e.Settings.FeeDivisor = "10000"; },
     "8: fee \"2.5\" is not 1 to 3 digits: 2.5/10000 is 0.025%\n", 8,
     "not 1 to 3 digits: 2.5/10000 is 0.025%"},
    {"fee of four digits", [](EditorState& e) { e.Settings.FeeDigits = "2250"; },
     "8: fee \"2250\" is not 1 to 3 digits: 2250/1000 is 225%\n", 8,
     "not 1 to 3 digits: 2250/1000 is 225%"},
    // A number too long for a double is a finding like any other, without its rate.
    {"fee of 400 digits", [](EditorState& e) { e.Settings.FeeDigits = std::string(400, '9'); },
     "8: fee \"" + std::string(400, '9') + "\" is not 1 to 3 digits\n", 8, "not 1 to 3 digits"},
    {"tax of 400 zeros after the point", [](EditorState& e) { e.Settings.TaxDigits = "0." + std::string(400, '0') + "1"; },
     "11: tax \"0." + std::string(400, '0') + "1\" is not 1 to 3 digits\n", 10, "not 1 to 3 digits"},
    {"fee whose rate passes what a double holds", [](EditorState& e) { e.Settings.FeeDigits = "1" + std::string(308, '0'); e.Settings.FeeDivisor = "1"; },
     "8: fee \"1" + std::string(308, '0') + "\" is not 1 to 3 digits\n", 8, "not 1 to 3 digits"},
    // A number of any length is a number; what is too long is the value for its field.
    {"cost of 400 digits", [](EditorState& e) { e.OptionTable[1].Cost = std::string(400, '9'); },
     "27: option 2 cost is 400 characters, longer than the editor's field of 255\n", 16,
     "longer than the field's 255"},
    {"fee of letters", [](EditorState& e) { e.Settings.FeeDigits = "two"; },
     "8: fee \"two\" is not 1 to 3 digits\n", 8, "not 1 to 3 digits"},
    {"fee divisor of another length", [](EditorState& e) { e.Settings.FeeDivisor = "100"; },
     "9: fee divisor \"100\" is not 1000 for 2 digits: 25/100 is 25%\n", 8,
     "divisor 100 is not 1000: 25/100 is 25%"},
    {"tax divisor empty", [](EditorState& e) { e.Settings.TaxDigits = "8"; e.Settings.TaxDivisor = ""; },
     "12: tax divisor \"\" is not 100 for 1 digit\n", 10, "divisor  is not 100"},
    // The items that must be answered, empty, and values longer than their fields.
    {"tax empty", [](EditorState& e) { e.Settings.TaxDigits = ""; },
     "11: tax is empty; the editor requires it\n", 10, "empty; it must be answered"},
    {"folder empty", [](EditorState& e) { e.Settings.SysopInvoiceDir = ""; },
     "5: folder is empty; the editor requires it\n", 5, "empty; it must be answered"},
    {"display line empty", [](EditorState& e) { e.Settings.FeeDisplayLine = ""; },
     "7: display line is empty; the editor requires it\n", 7, "empty; it must be answered"},
    {"name of 60", [](EditorState& e) { e.Settings.SysopName = std::string(60, 'n'); },
     "1: SysOp's Name is 60 characters, longer than the editor's field of 40\n", 1,
     "longer than the field's 40"},
    {"folder of 42 with its backslash",
     [](EditorState& e) { e.Settings.DownloadInvoiceDir = std::string(41, 'd') + "\\"; },
     "6: Where D/L'able Invoice Goes is 42 characters, longer than the editor's field of 41\n", 6,
     "longer than the field's 41"},
    {"folder ending in /\\", [](EditorState& e) { e.Settings.DownloadInvoiceDir = "/srv/bbs/invoices/\\"; },
     "6: folder \"/srv/bbs/invoices/\\\" ends in \"/\\\"\n", 6, "ends in \"/\\\""},
    {"display line without a colon", [](EditorState& e) { e.Settings.TaxDisplayLine = "Tax"; },
     "10: display line \"Tax\" does not end in \":\"\n", 9, "does not end in \":\""},
    {"flag YES", [](EditorState& e) { e.Settings.AllowImmediateUpgrade = "YES"; },
     "16: flag \"YES\" is not Y or N\n", 14, "not Y or N"},
    {"flag in small letters", [](EditorState& e) { e.Settings.AllowInvoiceDownload = "y"; },
     "14: flag \"y\" is not Y or N\n", 12, "not Y or N"},
    {"flag empty", [](EditorState& e) { e.Settings.ChargeStateTax = ""; },
     "15: flag \"\" is not Y or N\n", 13, "not Y or N"},
    {"state of one letter", [](EditorState& e) { e.Settings.StateCode = "N"; },
     "13: state code \"N\" is not two letters or ALL\n", 11, "not two letters or ALL"},
    {"state all in small letters", [](EditorState& e) { e.Settings.StateCode = "all"; },
     "13: state code \"all\" is not two letters or ALL\n", 11, "not two letters or ALL"},
    {"state with a digit", [](EditorState& e) { e.Settings.StateCode = "N1"; },
     "13: state code \"N1\" is not two letters or ALL\n", 11, "not two letters or ALL"},
    {"no money symbol", [](EditorState& e) { e.Settings.MoneySymbol = ""; },
     "17: money symbol is empty\n", 15, "empty"},
    {"key of two characters", [](EditorState& e) { e.OptionTable[1].Key = "BB"; },
     "23: option 2 key \"BB\" is not one character\n", 16, "option 2: key is not one character"},
    {"key repeated", [](EditorState& e) { e.OptionTable[1].Key = "a"; },
     "23: option 2 key \"a\" repeats option 1\n", 16, "option 2: key repeats option 1"},
    {"level not a number", [](EditorState& e) { e.OptionTable[0].SecurityLevel = "ten"; },
     "20: option 1 level \"ten\" is not a whole number\n", 16, "option 1: level is not a whole number"},
    {"days with a point", [](EditorState& e) { e.OptionTable[1].Days = "7.5"; },
     "26: option 2 days \"7.5\" is not a whole number\n", 16, "option 2: days is not a whole number"},
    {"cost with a money sign", [](EditorState& e) { e.OptionTable[0].Cost = "$19.95"; },
     "22: option 1 cost \"$19.95\" is not a number\n", 16, "option 1: cost is not a number"},
    {"cost with a trailing point", [](EditorState& e) { e.OptionTable[1].Cost = "5."; },
     "27: option 2 cost \"5.\" is not a number\n", 16, "option 2: cost is not a number"},
};

TEST(ChecksTest, EachFindingOnItsLine) {
  for (const CheckCase& c : Cases) {
    SCOPED_TRACE(c.name);
    EditorState e = CleanFile();
    c.change(e);
    // The whole text is compared, so one change must give exactly one finding.
    EXPECT_EQ(Findings(e), c.found);
    EXPECT_EQ(FindingForItem(e, c.item), c.brief);
    // The other items must stay silent, which catches a finding shown at the wrong item. Item 17
    // has no finding in any case.
    for (int item = 1; item <= 17; ++item)
      if (item != c.item) { EXPECT_EQ(FindingForItem(e, item), "") << item; }
  }
}

// Options past the count are not in the file, so they are not checked.
TEST(ChecksTest, OnlyTheOptionsInTheFile) {
  EditorState e = CleanFile();
  // The third slot is filled but OptionCount is still 2. With a count of 3 its level, days and
  // cost would be reported as not being numbers.
  e.OptionTable[2] = OptionRecord{"", "", "x", "y", "z"};
  EXPECT_EQ(Findings(e), "");
}

TEST(ChecksTest, ShowListsEveryValueWithItsLabel) {
  std::vector<std::string> shown = ShowLines(CleanFile());
  // 17 settings and two options of five lines each. It is an ASSERT because the indexes below
  // would run past the end of a shorter list. Index i holds line i + 1, so 17 is the first
  // option's key.
  ASSERT_EQ(shown.size(), 27u);
  EXPECT_EQ(shown[0], "SysOp's Name: John");
  EXPECT_EQ(shown[8], "Processing Fee Divisor: 1000");
  EXPECT_EQ(shown[11], "State Tax Divisor: 10000");
  EXPECT_EQ(shown[16], "Country Money Symbol: $");
  EXPECT_EQ(shown[17], "Option 1 Key: A");
  EXPECT_EQ(shown[26], "Option 2 Cost: 5");
}

// The list of item 16: every column in its place, a long value cut with the mark ».
TEST(ChecksTest, OptionRowColumns) {
  // The text must not be longer than the width: the subtraction is unsigned and would wrap to a
  // huge count.
  auto pad = [](std::string text, size_t width) { return text + std::string(width - text.size(), ' '); };
  EXPECT_EQ(OptionRow(1, OptionRecord{"A", "C:\\A.ANS", "50", "30", "19.95"}),
            "1  A   " + pad("C:\\A.ANS", 32) + pad("50", 8) + pad("30", 7) + pad("19.95", 22));
  // 51 characters, 17 and 30 and 4, for a column of 32.
  std::string longPath = "/srv/bbs/screens/" + std::string(30, 'g') + ".ans";
  std::string row = OptionRow(10, OptionRecord{"AB\x01", longPath, "12345678", "3", "9"});
  // 3 for the number, 4 for the key, then 32, 8, 7 and 22. Cut values must not change the total.
  EXPECT_EQ(row.size(), 76u);
  // The key column holds three characters and a space, so this key fits uncut, and its control
  // byte is passed on as it is.
  EXPECT_EQ(row.substr(0, 7), "10 AB\x01 ");
  // A cut value keeps the column width less two, then the mark and a space: 30 of the path's
  // characters here, and 6 of the level's 8 below.
  EXPECT_EQ(row.substr(7, 32), longPath.substr(0, 30) + "\xAF ");
  EXPECT_EQ(row.substr(39, 8), "123456\xAF ");
}

}  // namespace
