// The setting items of ordsetup in a pseudo-terminal: a field's echo while it is typed and
// its finished form, Backspace, the limits of short fields, the help lines, and the
// required items that refuse an empty entry.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::ExpectedScreen;
using e2e::ScreenCell;
using e2e::Terminal;
namespace keys = e2e::keys;

const std::string Shade = e2e::Cp437("░");
const std::string MustBeAnswered = "This MUST be Answered";

// The help lines of the items that have them, rows 19 to 23, each padded with blanks to
// the panel's 40 columns.
const std::map<int, std::vector<std::string>> HelpLines = {
    {7, {"This Line Is Displayed In The Invoice.", "For Example:",
         "   %4 Credit Card Order Processing Fee:", "", ""}},
    {8, {"Do NOT use the decimal format. Example:", "%2    would be typed as 2",
         "%2.5  would be typed as 25", "%2.25 would be typed as 225", ""}},
    {9, {"This Line Is Displayed In The Invoice.", "For Example:",
         "              %8.25 NY State Sales Tax:", "", ""}},
    {10, {"Do NOT use the decimal format. Example:", "%8    would be typed as 8",
          "%8.5  would be typed as 85", "%8.25 would be typed as 825", ""}},
    {11, {"Your states Initials or ALL.", "Entering ALL charges everyone, uncon-",
          "ditionaly, the sales tax as stated", "above.", ""}},
    {12, {"Allow the caller to download their", "invoice?", "Valid Flags : Y or N (yes or no)",
          "", ""}},
    {13, {"Ask caller if they are in YOUR state to", "be eligible for YOUR STATE's sales tax.",
          "Valid Flags : Y (Ask them)", "  N (Charge NO tax at all) - The 'ALL'",
          "flag above OVER-RIDES this option."}},
    {14, {"Allow the caller's security level to be", "upgraded immediatly?",
          "Valid Flags : Y (Yes)", "              N (No)", ""}},
};

int MaxLength(int item) { return item == 11 ? 3 : item >= 12 && item <= 14 ? 1 : 40; }

// The file line of an item's setting: items 8 and 10 each add a divisor line after theirs.
int LineOf(int item) { return item <= 8 ? item : item <= 10 ? item + 1 : item + 2; }

// Prints the item's help lines into the panel, if it has any, in the given colours.
ExpectedScreen& WithHelp(ExpectedScreen& expected, int item, int fg = 15, int bg = 5) {
  auto lines = HelpLines.find(item);
  if (lines == HelpLines.end()) return expected;
  for (int k = 0; k < 5; ++k) {
    std::string line = lines->second[size_t(k)];
    line.resize(40, ' ');
    expected.Text(19 + k, 38, line, fg, bg);
  }
  return expected;
}

// The main screen while the item's field waits for a key, with its help lines and the
// marker as given; the field's cells keep the shading until the test sets them.
ExpectedScreen WhileTyping(int item, ScreenCell marker) {
  ExpectedScreen expected = e2e::MainScreen();
  WithHelp(expected, item);
  expected.Text(item + 3, 37, std::string(1, char(marker.code)), marker.fg, marker.bg);
  return expected;
}

// The field after Enter: the text and blanks up to the field's width, all in 7 on 0, the
// marker in 7 on 0, and the item highlighted again.
ExpectedScreen Finished(int item, const std::string& text) {
  ExpectedScreen expected = e2e::MainScreen();
  WithHelp(expected, item);
  std::string field = text;
  field.resize(size_t(MaxLength(item)), ' ');
  expected.Text(item + 3, 37, ">" + field, 7, 0);
  e2e::Highlight(expected, item);
  return expected;
}

// ---- A field's echo and its finished form ------------------------------------------------

struct EchoCase {
  const char* name;
  int item;
  std::string typed;  // the keys before Enter
  std::string echo;   // what the field shows in 14 on 1 meanwhile
  int bells;          // refused keys
};

void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

class FieldEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(FieldEcho, ShowsTheTypingThenTheFinishedField) {
  const EchoCase& c = GetParam();
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, c.item));
  ASSERT_TRUE(e2e::OpenField(t, c.item));
  ASSERT_TRUE(t.WaitForScreen(WhileTyping(c.item, {'>', 15, 5})))
      << "the help lines print before the field waits";

  t.Send(c.typed);
  ExpectedScreen typing = WhileTyping(c.item, {'>', 7, 0});
  typing.Text(c.item + 3, 38, c.echo, 14, 1);
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == c.bells && ScreenMatches(t, typing); }))
      << "bells " << t.Bells() << ", wanted " << c.bells << "\n" << ScreenMatches(t, typing);

  t.Send(keys::Enter);
  EXPECT_TRUE(t.WaitForScreen(Finished(c.item, c.echo)));
  EXPECT_EQ(t.Bells(), c.bells);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FieldEcho,
    ::testing::Values(
        EchoCase{"SysopNameFillsFortyColumns", 1, "Jo Sysop", "Jo Sysop", 0},
        EchoCase{"StateCodeTakesThree", 11, "ABCD", "ABC", 1},
        EchoCase{"FlagTakesOne", 12, "yxz", "y", 2},
        // An arrow key is one NUL character in the field; NUL shows as a blank.
        EchoCase{"ArrowKeyIsOneNul", 15, std::string("$") + keys::Left + "#", "$ #", 0},
        EchoCase{"FullFortyRefusesTheFortyFirst", 2, std::string(41, 'B'), std::string(40, 'B'),
                 1}),
    e2e::CaseName);

// Backspace gives the freed cell the shade in 7 on 0, whatever the field showed there
// before; on an empty field it rings the bell.
TEST(Settings, BackspaceLeavesTheShade) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::EnterSetting(t, 0, 1, "xyz"));
  ASSERT_TRUE(e2e::OpenField(t, 1));

  // The earlier value stays where the new text does not cover it.
  auto typing = [&](const std::string& echo, const std::string& rest) {
    ExpectedScreen expected = WhileTyping(1, {'>', 7, 0});
    expected.Text(4, 38, echo, 14, 1);
    expected.Text(4, 38 + int(echo.size()), rest, 7, 0);
    expected.Fill(4, 4, 41, 77, e2e::Blank, 7, 0);
    return expected;
  };
  t.Send("ab");
  ASSERT_TRUE(t.WaitForScreen(typing("ab", "z")));
  t.Send(keys::Backspace);
  ASSERT_TRUE(t.WaitForScreen(typing("a", Shade + "z")));
  t.Send(keys::Backspace);
  ASSERT_TRUE(t.WaitForScreen(typing("", Shade + Shade + "z")));
  EXPECT_EQ(t.Bells(), 0);
  t.Send(keys::Backspace);
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 1; })) << "no bell on an empty field";
  t.Send("q");
  ASSERT_TRUE(t.WaitForScreen(typing("q", Shade + "z")));

  t.Send(keys::Enter);
  EXPECT_TRUE(t.WaitForScreen(Finished(1, "q")));
  EXPECT_EQ(t.Bells(), 1);
}

// ---- Help lines --------------------------------------------------------------------------

class HelpPanel : public ::testing::TestWithParam<int> {};

TEST_P(HelpPanel, ShowsTheItemsFiveLines) {
  int item = GetParam();
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, item));
  ASSERT_TRUE(e2e::OpenField(t, item));
  ExpectedScreen expected = WhileTyping(item, {'>', 15, 5});
  EXPECT_TRUE(t.WaitForScreen(expected));

  t.Send(std::string("Y") + keys::Enter);
  EXPECT_TRUE(t.WaitForScreen(Finished(item, "Y")));
  EXPECT_EQ(t.Bells(), 0);
}

INSTANTIATE_TEST_SUITE_P(Settings, HelpPanel, ::testing::Values(7, 8, 9, 10, 11, 12, 13, 14),
                         [](const ::testing::TestParamInfo<int>& param) {
                           return "Item" + std::to_string(param.param);
                         });

// ---- Required items ----------------------------------------------------------------------

struct RequiredCase {
  const char* name;
  int item;
  std::string emptyEntry;  // keys that leave the field empty, Enter included
  int messageFg, messageBg;  // the colours in force when the refusal prints
  std::string entry;         // then accepted
  std::string shown;         // the row from column 38 afterwards
  std::string stored;        // the file's line
};

void PrintTo(const RequiredCase& c, std::ostream* out) { *out << c.name; }

class RequiredItem : public ::testing::TestWithParam<RequiredCase> {};

// The refusal, then the entry typed as soon as the refusal shows (with its bell), then the
// save: the entry must be taken whole.
void RefuseThenTake(Terminal& t, const RequiredCase& c) {
  int row = c.item + 3;
  ASSERT_TRUE(e2e::SelectItem(t, 0, c.item));
  ASSERT_TRUE(e2e::OpenField(t, c.item));

  t.Send(c.emptyEntry);
  ExpectedScreen refused = e2e::MainScreen();
  WithHelp(refused, c.item, c.messageFg, c.messageBg);
  refused.Text(row, 37, ">", c.messageFg, c.messageBg);
  refused.Text(row, 38, MustBeAnswered, c.messageFg, c.messageBg);
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 1 && ScreenMatches(t, refused); }))
      << "bells " << t.Bells() << "\n" << ScreenMatches(t, refused);

  // The field asks again at once. Nothing on the screen changes when it is ready, so the
  // keys follow the refusal straight away.
  t.Send(c.entry + keys::Enter);
  ExpectedScreen accepted = e2e::MainScreen();
  WithHelp(accepted, c.item, c.messageFg, c.messageBg);
  std::string field = c.shown;
  field.resize(40, ' ');
  accepted.Text(row, 37, ">" + field, 7, 0);
  e2e::Highlight(accepted, c.item);
  ASSERT_TRUE(t.WaitForScreen(accepted));
  EXPECT_EQ(t.Bells(), 1);

  ASSERT_TRUE(e2e::SelectItem(t, c.item, 17));
  t.Send(keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  std::vector<std::string> settings(17);
  settings[size_t(LineOf(c.item) - 1)] = c.stored;
  EXPECT_EQ(e2e::ReadFileBytes(t.Folder() + "/credit.cnf"), e2e::ConfigFile(settings));
}

TEST_P(RequiredItem, RefusesAnEmptyEntryThenTakesOne) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  RefuseThenTake(t, GetParam());
}

// Each write held 50 ms once it is done, so the entry typed on seeing the refusal comes
// while the program has yet to read again: it must not be taken as typed ahead of the
// field and dropped.
TEST_P(RequiredItem, KeepsTheEntryTypedOnSeeingTheRefusal) {
  if (!e2e::HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  std::vector<std::string> command = e2e::WithWritesHeld(ORDSETUP_PATH, std::chrono::milliseconds(50));
  e2e::StartOptions options = e2e::Prefilled();
  options.args.assign(command.begin() + 1, command.end());
  // LeakSanitizer cannot run under ptrace: a sanitized build would end with its complaint.
  options.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options, command[0]));
  RefuseThenTake(t, GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RequiredItem,
    ::testing::Values(
        // Nothing typed: the refusal prints in the menu's 15 on 5, and the directory comes
        // back with its backslash, printed again in 7 on 0 over the message.
        RequiredCase{"InvoiceDirectory", 5, keys::Enter, 15, 5, "C:\\INV", "C:\\INV\\",
                     "C:\\INV\\"},
        RequiredCase{"DownloadDirectoryEndingInBackslash", 6, keys::Enter, 15, 5, "D:\\DL\\",
                     "D:\\DL\\", "D:\\DL\\"},
        // A character typed and erased leaves 7 on 0 in force: the message and the help
        // lines printed again come out in it. The colon is stored, not shown.
        RequiredCase{"TaxDisplayLineAfterAnErasedKey", 9,
                     std::string("a") + keys::Backspace + keys::Enter, 7, 0, "Tax", "Tax",
                     "Tax:"}),
    e2e::CaseName);

// A Ctrl-Z, or a value that is "***" once NUL bytes are dropped, would end the file for
// every reader: the key is refused with the bell, and such a value makes the field ask
// again with the bell; what is typed then is stored. An arrow key is a NUL in the field,
// so "*", Up, "**" is one of them.
TEST(Settings, ValuesThatEndTheFileAreRefused) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 1));
  ASSERT_TRUE(e2e::OpenField(t, 1));
  t.Send("\x1A");
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == 1; })) << "bells " << t.Bells();
  const std::string refused[] = {
      "***",
      std::string("*") + keys::Up + "**",
      std::string("***") + keys::Up,
      std::string(keys::Up) + "***",
      std::string(keys::Up) + "*" + keys::Down + "*" + keys::Left + "*" + keys::Right,
  };
  int bells = 1;
  for (const std::string& keysTyped : refused) {
    t.Send(keysTyped + keys::Enter);
    ++bells;
    ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == bells; }))
        << e2e::ShowBytes(keysTyped) << ": bells " << t.Bells() << "\n" << t.Dump();
  }
  t.Send(std::string("Sy\x1As") + keys::Enter);
  ASSERT_TRUE(t.WaitFor([&] { return t.Bells() == bells + 1; })) << "bells " << t.Bells();
  ASSERT_TRUE(e2e::SelectItem(t, 1, 17));
  t.Send(keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  std::vector<std::string> settings(17);
  settings[0] = "Sys";
  EXPECT_EQ(e2e::ReadFileBytes(t.Folder() + "/credit.cnf"), e2e::ConfigFile(settings));
}

}  // namespace
