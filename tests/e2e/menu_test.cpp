// The main menu of ordsetup in a pseudo-terminal: the highlight moved by the arrows and by
// the two Alt keys that upper-case into them, the wrap between items 1 and 17, the keys
// that do nothing, the clock in the title bar, and Esc.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::ExpectedScreen;
using e2e::Terminal;
namespace keys = e2e::keys;

// One key of a sequence and the item highlighted after it; 0 for a key that must change
// nothing, which the next step then shows.
struct MenuStep {
  std::string key;
  int highlighted;
};

struct MenuCase {
  const char* name;
  std::vector<MenuStep> steps;
};

void PrintTo(const MenuCase& c, std::ostream* out) { *out << c.name; }

class MenuMoves : public ::testing::TestWithParam<MenuCase> {};

// After every move the whole main screen is compared, so the label left behind must be
// back in 14 on 1 and nothing else may have been drawn.
TEST_P(MenuMoves, HighlightFollowsTheKeys) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  for (size_t k = 0; k < GetParam().steps.size(); ++k) {
    const MenuStep& step = GetParam().steps[k];
    t.Send(step.key);
    if (step.highlighted == 0) continue;
    ExpectedScreen expected = e2e::MainScreen();
    e2e::Highlight(expected, step.highlighted);
    ASSERT_TRUE(t.WaitForScreen(expected))
        << "after key " << k + 1 << " (" << e2e::ShowBytes(step.key) << ")";
  }
  EXPECT_EQ(t.Bells(), 0) << "the menu ignores keys without a sound";
  EXPECT_TRUE(t.Running());
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
  EXPECT_TRUE(e2e::FilesIn(t.Folder()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MenuMoves,
    ::testing::Values(
        MenuCase{"DownDownUp", {{keys::Down, 1}, {keys::Down, 2}, {keys::Up, 1}}},
        MenuCase{"UpFromTheStartWrapsToItem17",
                 {{keys::Up, 17}, {keys::Down, 1}, {keys::Up, 17}, {keys::Up, 16}}},
        MenuCase{"AltF9IsDownAndAltF1IsUp",
                 {{keys::AltF9, 1}, {keys::AltF9, 2}, {keys::AltF1, 1}, {keys::AltF1, 17},
                  {keys::AltF9, 1}}},
        // Enter with nothing highlighted runs no item: the Down that follows moves the
        // highlight instead of landing in a field.
        MenuCase{"EnterBeforeAnyArrowDoesNothing", {{keys::Enter, 0}, {keys::Down, 1}}},
        // Upper-cased, h and p are single letters, never the Up and Down key strings.
        MenuCase{"OtherKeysLeaveTheSelection",
                 {{keys::Down, 1},
                  {keys::Left, 0},
                  {keys::Right, 0},
                  {keys::PageUp, 0},
                  {keys::PageDown, 0},
                  {keys::Home, 0},
                  {keys::End, 0},
                  {keys::Tab, 0},
                  {keys::F1, 0},
                  {"h", 0},
                  {"p", 0},
                  {"H", 0},
                  {"5", 0},
                  {keys::Down, 2}}},
        // Characters that code page 437 lacks are no keys either, and ring no bell.
        MenuCase{"CharactersWithoutACodeAreSilent",
                 {{keys::Down, 1}, {"\xE2\x82\xAC", 0}, {"\xF0\x9F\x98\x80", 0}, {keys::Down, 2}}}),
    e2e::CaseName);

// Seconds since midnight of an HH:MM:SS text, or -1 if it is not a time of day.
int SecondsOf(const std::string& text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return -1;
  for (int k : {0, 1, 3, 4, 6, 7})
    if (text[size_t(k)] < '0' || text[size_t(k)] > '9') return -1;
  auto field = [&](int at) { return (text[size_t(at)] - '0') * 10 + (text[size_t(at) + 1] - '0'); };
  int h = field(0), m = field(3), s = field(6);
  if (h > 23 || m > 59 || s > 59) return -1;
  return h * 3600 + m * 60 + s;
}

// The clock as shown, if all eight cells are in 14 on 3.
std::string ClockShown(const Terminal& t) {
  for (int col = 72; col <= 79; ++col) {
    e2e::ScreenCell cell = t.Cell(1, col);
    if (cell.fg != 14 || cell.bg != 3 || cell.styled) return "";
  }
  return t.Text(1, 72, 8);
}

// The local time of day rounded to the nearest second, as the clock shows it.
int SecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t whole = now.tv_sec + (now.tv_nsec >= 500000000 ? 1 : 0);
  tm local{};
  localtime_r(&whole, &local);
  return local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
}

TEST(Menu, ClockRunsInTheTitleBar) {
  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t));
  ASSERT_TRUE(t.WaitFor([&] { return SecondsOf(ClockShown(t)) >= 0; }))
      << "no HH:MM:SS clock in 14 on 3 at row 1, columns 72 to 79\n" << t.Dump();
  // It is redrawn each second, so within a few seconds it must have moved on.
  std::string first = ClockShown(t);
  ASSERT_TRUE(t.WaitFor(
      [&] {
        std::string now = ClockShown(t);
        return SecondsOf(now) >= 0 && now != first;
      },
      e2e::Duration{3000}))
      << "the clock stands still at " << first << "\n" << t.Dump();

  // The clock shows the time of day: compared with ours, with a second's slack either way
  // for the rounding and the trip through the terminal.
  std::string second = ClockShown(t);
  int difference = (SecondsOf(second) - SecondsNow() + 86400 + 43200) % 86400 - 43200;
  EXPECT_LE(std::abs(difference), 2) << "the clock shows " << second;

  // The rest of the title bar keeps its blocks on both sides of the clock.
  EXPECT_TRUE(e2e::LooksLike(t.Cell(1, 71), {e2e::FullBlock, 3, 0, false})) << t.Dump();
  EXPECT_TRUE(e2e::LooksLike(t.Cell(1, 80), {e2e::FullBlock, 3, 0, false})) << t.Dump();
  EXPECT_TRUE(ScreenMatches(t, e2e::MainScreen()));
}

// Esc clears rows 1 to 24 in 14 on 1, keeps row 25, and leaves without writing anything,
// even with a setting entered and a credit.cnf in the folder.
TEST(Menu, EscClearsTheWindowAndWritesNothing) {
  e2e::TempFolder folder;
  const std::string old = e2e::FileOf({"Old Sysop", "Old Board", "***"});
  { std::ofstream(folder.File("credit.cnf"), std::ios::binary) << old; }
  e2e::StartOptions options = e2e::Prefilled();
  options.folder = folder.Path();

  Terminal t;
  ASSERT_TRUE(e2e::OpenMainScreen(t, options));
  ASSERT_TRUE(e2e::EnterSetting(t, 0, 1, "New Sysop"));
  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;

  ExpectedScreen expected;
  expected.Pattern(1, 25, 1, 80);
  expected.Fill(1, 24, 1, 80, e2e::Blank, 14, 1);
  EXPECT_TRUE(ScreenMatches(t, expected));
  EXPECT_TRUE(t.CursorVisible());
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
  EXPECT_EQ(e2e::FilesIn(folder.Path()), std::vector<std::string>{"credit.cnf"});
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), old);
}

}  // namespace
