// The options screen of ordsetup (item 16) in a pseudo-terminal: its layout cell by cell,
// answers long enough to wrap, and "N" at the confirmation starting the next option.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::ExpectedScreen;
using e2e::OptionAnswers;
using e2e::Terminal;
namespace keys = e2e::keys;

// The options screen of option `number` with the answers given so far and, while there
// are fewer than five, the next question waiting; with all five, the confirmation and
// what has been typed there. Every text is in 14 on 1 over the frame's shading.
ExpectedScreen OptionScreen(int number, const std::vector<std::string>& answers,
                            const std::string& confirm = "") {
  ExpectedScreen expected = e2e::OptionsFrame();
  expected.Text(2, 3, "Menu Option #:  " + std::to_string(number) + " ", 14, 1);
  for (size_t k = 0; k < 5 && k <= answers.size(); ++k) {
    int row = 4 + 3 * int(k);
    expected.Text(row, 1, e2e::OptionQuestions[k], 14, 1);
    expected.Text(row + 1, 1, ":> " + (k < answers.size() ? answers[k] : ""), 14, 1);
  }
  if (answers.size() == 5) expected.Text(19, 1, e2e::ConfirmQuestion + confirm, 14, 1);
  return expected;
}

// Whether the line input waits with its cursor shown at row, col.
bool WaitsAt(Terminal& t, int row, int col) {
  return t.WaitFor([&] { return t.CursorVisible() && t.CursorRow() == row && t.CursorCol() == col; });
}

TEST(Options, ScreenLayoutForOptionOne) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 16));
  t.Send(keys::Enter);

  const std::vector<std::string> answers = {"G", "C:\\BBS\\GOLD.ANS", "50", "30", "15.00"};
  for (size_t k = 0; k < answers.size(); ++k) {
    std::vector<std::string> given(answers.begin(), answers.begin() + long(k));
    ASSERT_TRUE(t.WaitForScreen(OptionScreen(1, given))) << "before answer " << k + 1;
    ASSERT_TRUE(WaitsAt(t, 5 + 3 * int(k), 4)) << "answer " << k + 1 << "\n" << t.Dump();
    t.Send(answers[k] + keys::Enter);
  }
  ASSERT_TRUE(t.WaitForScreen(OptionScreen(1, answers)));
  ASSERT_TRUE(WaitsAt(t, 19, 34)) << t.Dump();
  t.Send("Y");
  ASSERT_TRUE(t.WaitForScreen(OptionScreen(1, answers, "Y")));
  EXPECT_EQ(t.Bells(), 0);

  // Back on the main screen the count reads 1 and item 16 is highlighted again.
  t.Send(keys::Enter);
  ExpectedScreen main = e2e::MainScreenWithCount("1");
  EXPECT_TRUE(t.WaitForScreen(e2e::Highlight(main, 16)));
  EXPECT_FALSE(t.CursorVisible());
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty()) << "nothing is saved before item 17";
}

// An answer that ends in column 80 takes its own row only; one character more pushes the
// rest of the screen one row down.
struct LongAnswer {
  const char* name;
  int length;  // of the first answer
  int shift;   // rows that everything below it moves down
};

void PrintTo(const LongAnswer& c, std::ostream* out) { *out << c.name; }

class OptionsLongAnswer : public ::testing::TestWithParam<LongAnswer> {};

TEST_P(OptionsLongAnswer, PushesTheRowsBelowIt) {
  const LongAnswer& c = GetParam();
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 16));
  t.Send(keys::Enter);
  ASSERT_TRUE(t.WaitForScreen(OptionScreen(1, {})));
  ASSERT_TRUE(WaitsAt(t, 5, 4)) << t.Dump();
  std::string longKey;
  for (int k = 0; k < c.length; ++k) longKey += char('a' + k % 26);
  t.Send(longKey + keys::Enter);

  // Rows 5 and on hold ":> " and the answer, wrapped at column 80.
  std::string line = ":> " + longKey;
  ExpectedScreen expected = e2e::OptionsFrame();
  expected.Text(2, 3, "Menu Option #:  1 ", 14, 1);
  expected.Text(4, 1, e2e::OptionQuestions[0], 14, 1);
  expected.Text(5, 1, line.substr(0, 80), 14, 1);
  if (line.size() > 80) expected.Text(6, 1, line.substr(80), 14, 1);
  expected.Text(7 + c.shift, 1, e2e::OptionQuestions[1], 14, 1);
  expected.Text(8 + c.shift, 1, ":> ", 14, 1);
  ASSERT_TRUE(t.WaitForScreen(expected));
  ASSERT_TRUE(WaitsAt(t, 8 + c.shift, 4)) << t.Dump();

  t.Send(std::string("p") + keys::Enter);
  ASSERT_TRUE(WaitsAt(t, 11 + c.shift, 4)) << t.Dump();
  t.Send(std::string("1") + keys::Enter);
  ASSERT_TRUE(WaitsAt(t, 14 + c.shift, 4)) << t.Dump();
  t.Send(std::string("2") + keys::Enter);
  ASSERT_TRUE(WaitsAt(t, 17 + c.shift, 4)) << t.Dump();
  t.Send(std::string("3") + keys::Enter);
  ASSERT_TRUE(WaitsAt(t, 19 + c.shift, 34)) << t.Dump();
  EXPECT_EQ(t.Text(19 + c.shift, 1, int(e2e::ConfirmQuestion.size())), e2e::ConfirmQuestion);
  t.Send(std::string("Y") + keys::Enter);
  ExpectedScreen main = e2e::MainScreenWithCount("1");
  EXPECT_TRUE(t.WaitForScreen(e2e::Highlight(main, 16)));
}

INSTANTIATE_TEST_SUITE_P(Options, OptionsLongAnswer,
                         ::testing::Values(LongAnswer{"EndsInColumn80", 77, 0},
                                           LongAnswer{"OneCharacterMore", 78, 1}),
                         e2e::CaseName);

// "N" and "n" start the next option at once on a fresh screen; each entry keeps its number
// and values, and is saved as its own record.
TEST(Options, NoAtTheConfirmationStartsTheNextOption) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 16));
  t.Send(keys::Enter);

  const std::vector<OptionAnswers> records = {
      {"A", "C:\\SCR\\ONE.ANS", "11", "31", "1.50"},
      {"B", "C:\\SCR\\TWO.ANS", "12", "32", "2.50"},
      {"C", "C:\\SCR\\THREE.ANS", "13", "33", "3.50"},
  };
  const std::string confirms[3] = {"N", "n", "Y"};
  for (int n = 1; n <= 3; ++n) {
    // The screen is drawn afresh: none of the earlier option's answers is left on it.
    ASSERT_TRUE(t.WaitForScreen(OptionScreen(n, {}))) << "option " << n;
    ASSERT_TRUE(e2e::AnswerOption(t, n, records[size_t(n - 1)], confirms[n - 1]));
  }
  ExpectedScreen main = e2e::MainScreenWithCount("3");
  ASSERT_TRUE(t.WaitForScreen(e2e::Highlight(main, 16)));

  ASSERT_TRUE(e2e::SelectItem(t, 16, 17));
  t.Send(keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_EQ(e2e::ReadFileBytes(t.Folder() + "/credit.cnf"),
            e2e::ConfigFile({}, records));
  EXPECT_EQ(t.Bells(), 0);
}

// A Ctrl-Z, or an answer of exactly "***", would end the file for every reader: the line
// input refuses each with the bell, as an edit's fields do, and the answer typed on from
// there is stored.
TEST(Options, AnswersThatEndTheFileAreRefused) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(e2e::SelectItem(t, 0, 16));
  t.Send(keys::Enter);
  const OptionAnswers typed = {std::string("***") + keys::Enter + keys::Backspace + "A",
                               "C:\\SCR\\A\x1A.ANS", "50", "30",
                               std::string("***") + keys::Enter + "9"};
  ASSERT_TRUE(e2e::AnswerOption(t, 1, typed, "Y"));
  ExpectedScreen main = e2e::MainScreenWithCount("1");
  ASSERT_TRUE(t.WaitForScreen(e2e::Highlight(main, 16)));
  EXPECT_EQ(t.Bells(), 3);

  ASSERT_TRUE(e2e::SelectItem(t, 16, 17));
  t.Send(keys::Enter);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_EQ(e2e::ReadFileBytes(t.Folder() + "/credit.cnf"),
            e2e::ConfigFile({}, {{"**A", "C:\\SCR\\A.ANS", "50", "30", "***9"}}));
}

}  // namespace
