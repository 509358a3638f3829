// What ordsetup writes to terminals of both kinds: UTF-8 where the locale and TERM ask for
// nothing else, raw code page 437 bytes for a BBS terminal or a CP437 locale; and typed
// escape sequences, which reach the terminal as glyphs and never as controls.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using e2e::Cp437;
using e2e::OpenMainScreen;
using e2e::ScreenCell;
using e2e::StartOptions;
using e2e::Terminal;
namespace keys = e2e::keys;

using e2e::CaseName;

// Every byte from 128 up belongs to a well-formed UTF-8 character.
::testing::AssertionResult WellFormedUtf8(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    auto lead = uint8_t(bytes[i]);
    size_t extra = lead < 0x80 ? 0 : lead >= 0xC2 && lead <= 0xDF ? 1 : lead >= 0xE0 && lead <= 0xEF ? 2
                                   : lead >= 0xF0 && lead <= 0xF4 ? 3 : 4;
    bool good = extra < 4 && i + extra < bytes.size();
    for (size_t k = 1; good && k <= extra; ++k) good = (uint8_t(bytes[i + k]) & 0xC0) == 0x80;
    if (!good)
      return ::testing::AssertionFailure()
             << "no UTF-8 at byte " << i << ": "
             << e2e::ShowBytes(bytes.substr(i >= 20 ? i - 20 : 0, 60));
    i += extra + 1;
  }
  return ::testing::AssertionSuccess();
}

// Every ESC the program sends begins one of its CSI sequences: no OSC, no other escape,
// no lone ESC standing for a typed key.
::testing::AssertionResult OnlyCsiEscapes(const std::string& raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\x1b' || (i + 1 < raw.size() && raw[i + 1] == '[')) continue;
    return ::testing::AssertionFailure()
           << "an ESC that begins no CSI sequence, at byte " << i << ": "
           << e2e::ShowBytes(raw.substr(i >= 20 ? i - 20 : 0, 60));
  }
  return ::testing::AssertionSuccess();
}

// Outside the program's own sequences (CSI, and ESC ( for the line-drawing set) no byte
// below 32 but CR, LF and BEL reaches the terminal.
::testing::AssertionResult OnlyOwnControls(const std::string& raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    auto b = uint8_t(raw[i]);
    if (b == 27 && i + 1 < raw.size() && raw[i + 1] == '[') {
      size_t end = i + 2;
      while (end < raw.size() && uint8_t(raw[end]) >= 0x20 && uint8_t(raw[end]) <= 0x3F) ++end;
      i = end;
      continue;
    }
    if (b == 27 && i + 2 < raw.size() && raw[i + 1] == '(') {
      i += 2;
      continue;
    }
    if (b >= 32 || b == '\r' || b == '\n' || b == '\a') continue;
    return ::testing::AssertionFailure() << "the byte " << int(b) << " at " << i << ": "
                                         << e2e::ShowBytes(raw.substr(i >= 30 ? i - 30 : 0, 60));
  }
  return ::testing::AssertionSuccess();
}

// ---- UTF-8 and code page 437 output --------------------------------------------------------

// Builds a locale whose character set is code page 437 in the folder, to be found through
// LOCPATH; false where this system cannot build one.
bool BuildCp437Locale(const std::string& folder) {
  std::string command =
      "localedef -f IBM437 -i C '" + folder + "/C.IBM437' >/dev/null 2>&1";
  (void)std::system(command.c_str());
  return std::filesystem::exists(folder + "/C.IBM437/LC_CTYPE");
}

struct OutputCase {
  const char* name;
  std::string term;
  bool cp437Locale;  // LANG names a code page 437 locale built for the test
  bool cp437;        // cells must go out as CP437 bytes
};

void PrintTo(const OutputCase& c, std::ostream* out) { *out << c.name; }

class Output : public ::testing::TestWithParam<OutputCase> {};

// The emulated terminal reads the bytes as the real one would, so the warning and the main
// screen must come out whole on it; the bytes themselves show which encoding was used.
TEST_P(Output, MainScreenInTheTerminalsEncoding) {
  const OutputCase& c = GetParam();
  e2e::TempFolder locales;
  StartOptions options = e2e::Prefilled();
  options.term = c.term;
  if (c.cp437Locale) {
    if (!BuildCp437Locale(locales.Path()))
      GTEST_SKIP() << "localedef cannot build a code page 437 locale here";
    options.env = {{"LANG", "C.IBM437"}, {"LOCPATH", locales.Path()}};
  }
  options.cp437Terminal = c.cp437;
  Terminal t;
  ASSERT_TRUE(OpenMainScreen(t, options));

  const std::string& raw = t.Raw();
  if (c.cp437) {
    EXPECT_NE(raw.find('\xB0'), std::string::npos) << "no light shade byte (176)";
    EXPECT_NE(raw.find('\xDB'), std::string::npos) << "no full block byte (219)";
    EXPECT_TRUE(OnlyOwnControls(raw));
    // The UTF-8 forms of the shade, the block, the box lines and the arrows all begin with
    // the byte E2, which no cell of these screens has in code page 437.
    EXPECT_EQ(raw.find('\xE2'), std::string::npos)
        << "UTF-8 sent to a code page 437 terminal: " << e2e::ShowBytes(raw.substr(0, 300));
  } else {
    EXPECT_NE(raw.find("\xE2\x96\x91"), std::string::npos) << "no UTF-8 light shade";
    // A full block goes out as a blank in its colour: no seam between the cells.
    EXPECT_EQ(raw.find("\xE2\x96\x88"), std::string::npos) << "a UTF-8 full block";
    EXPECT_TRUE(WellFormedUtf8(raw));
  }
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));

  t.Send(keys::Esc);
  auto status = t.WaitExit();
  EXPECT_TRUE(status.Exited(0)) << status;
}

INSTANTIATE_TEST_SUITE_P(
    TerminalOutput, Output,
    ::testing::Values(OutputCase{"Xterm", "xterm-256color", false, false},
                      OutputCase{"Syncterm", "syncterm", false, true},
                      OutputCase{"Pcansi", "pcansi", false, true},
                      OutputCase{"AnsiBbs", "ansi-bbs", false, true},
                      OutputCase{"Cp437Locale", "xterm-256color", true, true}),
    CaseName);

// A value holding the bytes 155, 157 and 156 (CSI, OSC and ST to an 8-bit terminal that
// takes code page 437 from a CP437 locale, as an xterm then does): --edit shows it, but
// none of those bytes goes out, so the title and the screen stay as they were. A BBS
// terminal draws them as code page 437's letters, and gets them.
TEST(TerminalOutput, ValueC1BytesOnlyWhereTheTerminalDrawsThem) {
  for (bool bbs : {false, true}) {
    SCOPED_TRACE(bbs ? "syncterm" : "xterm with a CP437 locale");
    e2e::TempFolder locales, folder;
    StartOptions options = e2e::Prefilled();
    if (bbs) {
      options.term = "syncterm";
    } else {
      if (!BuildCp437Locale(locales.Path())) GTEST_SKIP() << "localedef cannot build a code page 437 locale here";
      options.env = {{"LANG", "C.IBM437"}, {"LOCPATH", locales.Path()}};
    }
    options.cp437Terminal = true;
    options.args = {"--edit"};
    options.folder = folder.Path();
    std::vector<std::string> settings = e2e::SysopSettings();
    settings[0] = "\x9d" "2;PWNED\x9c";
    settings[1] = "\x9b" "2J\x9b?25l";
    {
      std::ofstream out(folder.File("credit.cnf"), std::ios::binary);
      out << e2e::ConfigFile(settings, {});
    }
    Terminal t;
    ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, options)) << t.Error();
    ASSERT_TRUE(t.WaitFor([&] { return t.Text(5, 38, 3) == (bbs ? "\x9b" "2J" : "c2J"); })) << t.Dump();
    EXPECT_EQ(t.Text(4, 38, 9), bbs ? "\x9d" "2;PWNED\x9c" : "Y2;PWNEDL") << t.Dump();
    t.Send(keys::Esc);
    EXPECT_TRUE(t.WaitExit().Exited(0));
    const std::string& raw = t.Raw();
    for (char c1 : {'\x9b', '\x9c', '\x9d'})
      EXPECT_EQ(raw.find(c1) != std::string::npos, bbs) << int(uint8_t(c1)) << ": " << e2e::ShowBytes(raw);
    EXPECT_TRUE(OnlyOwnControls(raw));
  }
}

// --show at a terminal: under a locale that is not UTF-8 the terminal may be an 8-bit one,
// where the UTF-8 of code 190's glyph (e2 95 9b) ends in CSI: the values go out as ASCII
// (through a pipe too, which check_test shows). Under a UTF-8 locale they go out as their
// glyphs.
TEST(TerminalOutput, ShowSendsNoC1ByteUnderAnotherLocale) {
  for (const char* lang : {"C", "C.UTF-8"}) {
    SCOPED_TRACE(lang);
    e2e::TempFolder folder;
    StartOptions options;
    options.env = {{"LANG", lang}};
    options.args = {"--show"};
    options.folder = folder.Path();
    std::vector<std::string> settings = e2e::SysopSettings();
    settings[0] = "\xbe" "2J\xbc" "2;PWNED\xbd\x9b" "2J";
    {
      std::ofstream out(folder.File("credit.cnf"), std::ios::binary);
      out << e2e::ConfigFile(settings, {});
    }
    Terminal t;
    ASSERT_TRUE(t.Start(ORDSETUP_PATH, 25, 80, options)) << t.Error();
    EXPECT_TRUE(t.WaitExit().Exited(0));
    const std::string& raw = t.Raw();
    if (std::string(lang) == "C.UTF-8") {
      EXPECT_NE(raw.find("\xe2\x95\x9b" "2J\xe2\x95\x9d" "2;PWNED\xe2\x95\x9c\xc2\xa2" "2J"), std::string::npos)
          << e2e::ShowBytes(raw);
      continue;
    }
    EXPECT_NE(raw.find("+2J+2;PWNED+c2J"), std::string::npos) << e2e::ShowBytes(raw);
    for (char b : raw) EXPECT_LT(uint8_t(b), 0x80) << e2e::ShowBytes(raw);
  }
}

// ---- Typed escape sequences ----------------------------------------------------------------

// Both inputs start at row 4, column 38: the field of item 1 (echoed in 14 on 1), and the
// line input of the warning's prompt (echoed in 7 on 0).
enum class Input { Field, Line };
constexpr int InputRow = 4, InputCol = 38;

::testing::AssertionResult Reach(Terminal& t, Input input, const StartOptions& options) {
  if (input == Input::Line) {
    if (!t.Start(ORDSETUP_PATH, 25, 80, options))
      return ::testing::AssertionFailure() << "cannot start: " << t.Error();
    auto warning = t.WaitForScreen(e2e::WarningScreen(""));
    if (!warning) return warning;
    if (!t.WaitForShownCursor(4, 38))
      return ::testing::AssertionFailure() << "the prompt does not wait\n" << t.Dump();
    return ::testing::AssertionSuccess();
  }
  if (auto opened = OpenMainScreen(t, options); !opened) return opened;
  if (auto moved = e2e::SelectItem(t, 0, 1); !moved) return moved;
  return e2e::OpenField(t, 1);
}

std::string InputText(const Terminal& t) { return t.Text(InputRow, InputCol, 40); }

// Types the keys one after another, each once the program has answered the one before (by
// its echo or its bell), so that an ESC arrives by itself and is taken as the Esc key.
::testing::AssertionResult TypeSlowly(Terminal& t, const std::vector<std::string>& typed) {
  for (const std::string& key : typed) {
    std::string before = InputText(t);
    int bells = t.Bells();
    t.Send(key);
    if (!t.WaitFor([&] { return InputText(t) != before || t.Bells() != bells; }))
      return ::testing::AssertionFailure()
             << "nothing shows after " << e2e::ShowBytes(key) << "\n" << t.Dump();
  }
  return ::testing::AssertionSuccess();
}

// Enter ends the input; from the field the menu comes back and Esc ends the program, while
// anything but "OK" at the prompt ends it at once.
e2e::ExitStatus Finish(Terminal& t, Input input) {
  t.Send(keys::Enter);
  if (input == Input::Field) {
    if (!t.WaitFor([&] { return e2e::LabelHighlighted(t, 1); })) return {};
    t.Send(keys::Esc);
  }
  return t.WaitExit();
}

// Finishes the input and the program: it ends with status 0, having sent no escape but CSI
// sequences and kept the terminal's rules.
void ExpectCleanEnd(Terminal& t, Input input) {
  auto status = Finish(t, input);
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_TRUE(OnlyCsiEscapes(t.Raw()));
  EXPECT_TRUE(e2e::KeepsTerminalRules(t));
}

// The program's own bells are BEL bytes the terminal rings; a BEL that closed a typed OSC
// would be swallowed by the terminal instead.
int BelBytes(const std::string& raw) { return int(std::count(raw.begin(), raw.end(), '\a')); }

struct SlowCase {
  const char* name;
  Input input;
  std::vector<std::string> typed;
  std::string shown;  // UTF-8 of the glyphs the input shows after the last key
  int fg, bg;
  int bells;  // bells by the end: the field echoes Ctrl+G as a bell every time it prints
              // the text, the line input rings once and drops the key
};

void PrintTo(const SlowCase& c, std::ostream* out) { *out << c.name; }

class TypedSlowly : public ::testing::TestWithParam<SlowCase> {};

TEST_P(TypedSlowly, ShowsAsGlyphsAndNeverReachesTheTerminal) {
  const SlowCase& c = GetParam();
  Terminal t;
  ASSERT_TRUE(Reach(t, c.input, e2e::Prefilled()));
  ASSERT_TRUE(TypeSlowly(t, c.typed));
  std::string glyphs = Cp437(c.shown);
  for (size_t k = 0; k < glyphs.size(); ++k)
    EXPECT_EQ(t.Cell(InputRow, InputCol + int(k)), (ScreenCell{uint8_t(glyphs[k]), c.fg, c.bg, false}))
        << "column " << InputCol + int(k) << "\n" << t.Dump();

  ExpectCleanEnd(t, c.input);
  EXPECT_EQ(BelBytes(t.Raw()), c.bells);
  EXPECT_EQ(t.Bells(), c.bells);
}

const std::string Esc = "\x1b";
const std::string Bel = "\a";

INSTANTIATE_TEST_SUITE_P(
    TerminalOutput, TypedSlowly,
    ::testing::Values(
        // In a field Esc is a character like any other, shown as ←.
        SlowCase{"FieldEraseDisplay", Input::Field, {Esc, "[", "2", "J"}, "←[2J", 14, 1, 0},
        SlowCase{"FieldOscTitle", Input::Field, {Esc, "]0;title", Bel}, "←]0;title", 14, 1, 2},
        // In the line input Esc empties the line, and what follows it is typed text.
        SlowCase{"LineEraseDisplay", Input::Line, {"ab", Esc, "[2J"}, "[2J  ", 7, 0, 0},
        SlowCase{"LineOscTitle", Input::Line, {"ab", Esc, "]0;title", Bel}, "]0;title", 7, 0, 1}),
    CaseName);

struct AtOnceCase {
  const char* name;
  Input input;
  std::string typed;
};

void PrintTo(const AtOnceCase& c, std::ostream* out) { *out << c.name; }

class TypedAtOnce : public ::testing::TestWithParam<AtOnceCase> {};

// A sequence that arrives in one piece is read as a key of the terminal; which key, if
// any, is the decoder's business, but none of it goes back out as a control, and the input
// still takes the letter typed after it.
TEST_P(TypedAtOnce, NeverReachesTheTerminal) {
  const AtOnceCase& c = GetParam();
  Terminal t;
  ASSERT_TRUE(Reach(t, c.input, e2e::Prefilled()));
  t.Send(c.typed + "z");
  EXPECT_TRUE(t.WaitFor([&] { return InputText(t).find('z') != std::string::npos; }))
      << t.Dump();

  ExpectCleanEnd(t, c.input);
  EXPECT_EQ(BelBytes(t.Raw()), t.Bells());
}

INSTANTIATE_TEST_SUITE_P(
    TerminalOutput, TypedAtOnce,
    ::testing::Values(AtOnceCase{"FieldEraseDisplay", Input::Field, "\x1b[2J"},
                      AtOnceCase{"FieldOscTitle", Input::Field, "\x1b]0;title\a"},
                      AtOnceCase{"LineEraseDisplay", Input::Line, "\x1b[2J"},
                      AtOnceCase{"LineOscTitle", Input::Line, "\x1b]0;title\a"}),
    CaseName);

// On a code page 437 terminal the byte 27 is ESC itself, so a typed Esc in a field must go
// out as some other glyph; the text around it shows as typed.
TEST(TerminalOutput, TypedEscapeOnACp437TerminalSendsNoEscByte) {
  StartOptions options = e2e::Prefilled();
  options.term = "syncterm";
  options.cp437Terminal = true;
  Terminal t;
  ASSERT_TRUE(Reach(t, Input::Field, options));
  ASSERT_TRUE(TypeSlowly(t, {Esc, "[2J", Esc, "]0;title", Bel}));
  EXPECT_EQ(t.Text(InputRow, InputCol + 1, 3), "[2J") << t.Dump();
  EXPECT_EQ(t.Text(InputRow, InputCol + 5, 8), "]0;title") << t.Dump();

  ExpectCleanEnd(t, Input::Field);
  EXPECT_EQ(BelBytes(t.Raw()), 2);
}

// Control codes typed into a field on a code page 437 terminal: ENQ would make some such
// terminals type an answer back, SO and SI switch their character set, CAN and SUB cut a
// sequence short. Each shows as a printable look-alike, and no byte below 32 reaches the
// terminal but those of the program's own sequences.
TEST(TerminalOutput, TypedControlCodesOnACp437TerminalGoOutAsLookAlikes) {
  StartOptions options = e2e::Prefilled();
  options.term = "syncterm";
  options.cp437Terminal = true;
  Terminal t;
  ASSERT_TRUE(Reach(t, Input::Field, options));
  std::string typed = "\x01\x02\x05\x06\x0b\x0c\x0e\x0f";
  for (char code = 0x10; code <= 0x1a; ++code) typed += code;
  t.Send(typed);
  ASSERT_TRUE(t.WaitFor([&] { return t.Cell(InputRow, InputCol + int(typed.size()) - 1).fg == 14; }))
      << t.Dump();
  for (size_t k = 0; k < typed.size(); ++k) {
    ScreenCell cell = t.Cell(InputRow, InputCol + int(k));
    EXPECT_GE(cell.code, 32) << "code " << int(typed[k]) << " shows as " << cell << "\n" << t.Dump();
    EXPECT_EQ(cell.fg, 14);
    EXPECT_EQ(cell.bg, 1);
  }
  auto status = Finish(t, Input::Field);
  EXPECT_TRUE(status.Exited(0)) << status;
  EXPECT_TRUE(OnlyOwnControls(t.Raw()));
}

}  // namespace
