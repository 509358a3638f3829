#include "upgrade.h"

#include "config_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;

namespace {

using config_lines::Lines;

constexpr std::string_view PastEndMessage = "Input past end of file";

using config_lines::Bytes;
using config_lines::Join;
using config_lines::Marker;
using config_lines::Options;

// The sixteen setting lines of an old-layout file, each naming its line.
Lines Settings(int count = 16) { return config_lines::Settings(count); }

const Lines Symbol = {"$"};

enum class Expect { Written, PastEnd, Refused, AnyRefusal, AlreadyNew };

struct UpgradeCase {
  const char* name;
  std::string bytes;
  Expect expect;
  Lines lines = {};
  std::string symbol = "$";
};

void ExpectUpgrades(const std::vector<UpgradeCase>& cases) {
  for (const UpgradeCase& uc : cases) {
    SCOPED_TRACE(uc.name);
    UpgradeResult result = UpgradeLines(uc.bytes, uc.symbol);
    std::string refusal = result.Refused ? result.Refused->Message : "";
    switch (uc.expect) {
      case Expect::Written:
        EXPECT_EQ(refusal, "");
        EXPECT_EQ(result.Lines, uc.lines);
        break;
      case Expect::PastEnd:
        EXPECT_EQ(refusal, PastEndMessage);
        EXPECT_TRUE(result.Lines.empty());
        break;
      case Expect::Refused:
        EXPECT_NE(refusal, "");
        EXPECT_NE(refusal, PastEndMessage);
        EXPECT_TRUE(result.Lines.empty());
        break;
      case Expect::AnyRefusal:
        EXPECT_NE(refusal, "");
        EXPECT_TRUE(result.Lines.empty());
        break;
      case Expect::AlreadyNew:
        EXPECT_EQ(refusal, "");
        EXPECT_TRUE(result.AlreadyNew);
        EXPECT_TRUE(result.Lines.empty());
        break;
    }
  }
}

// The money symbol goes in front of the old line 17, whatever the number of options.
TEST(UpgradeLinesTest, InsertsTheSymbolAsLine17) {
  ExpectUpgrades({
      {"no options: 17 lines become 18", Bytes(Join({Settings(), Marker})), Expect::Written,
       Join({Settings(), Symbol, Marker})},
      {"two options: 27 lines become 28", Bytes(Join({Settings(), Options(2), Marker})),
       Expect::Written, Join({Settings(), Symbol, Options(2), Marker})},
      {"ten options: 67 lines become 68", Bytes(Join({Settings(), Options(10), Marker})),
       Expect::Written, Join({Settings(), Symbol, Options(10), Marker})},
      {"empty settings keep their places", Bytes(Join({Lines(16, ""), Marker})), Expect::Written,
       Join({Lines(16, ""), Symbol, Marker})},
      {"empty symbol is an empty line 17", Bytes(Join({Settings(), Marker})), Expect::Written,
       Join({Settings(), {""}, Marker}), ""},
      {"long symbol unaltered", Bytes(Join({Settings(), Marker})), Expect::Written,
       Join({Settings(), {std::string(255, 'S')}, Marker}), std::string(255, 'S')},
      {"symbol of asterisks unaltered", Bytes(Join({Settings(), Marker})), Expect::Written,
       Join({Settings(), Marker, Marker}), "***"},
      {"code page 437 symbol unaltered", Bytes(Join({Settings(), Marker})), Expect::Written,
       Join({Settings(), {"\x9C"}, Marker}), "\x9C"},
  });
}

TEST(UpgradeLinesTest, StopsAtTheFirstEndMarker) {
  ExpectUpgrades({
      {"lines after the marker are dropped",
       Bytes(Join({Settings(), Marker, {"after 1", "after 2"}})), Expect::Written,
       Join({Settings(), Symbol, Marker})},
      {"a second marker is after the first", Bytes(Join({Settings(), Marker, Options(1), Marker})),
       Expect::Written, Join({Settings(), Symbol, Marker})},
      {"near-markers are option values",
       Bytes(Join({Settings(), {"*** ", " ***", "****", "**", "*"}, Marker})), Expect::Written,
       Join({Settings(), Symbol, {"*** ", " ***", "****", "**", "*"}, Marker})},
  });
}

// A line ends at CR, with an LF right after it belonging to the line end; NUL is dropped;
// Ctrl-Z or the physical end ends the data.
TEST(UpgradeLinesTest, ReadsLinesByTheTextFileRules) {
  const Lines old = Join({Settings(), Marker});
  const Lines upgraded = Join({Settings(), Symbol, Marker});
  std::string withNuls = Bytes(old);
  withNuls.insert(withNuls.find("setting 3") + 4, "\0\0"sv);
  withNuls.replace(withNuls.find("***"), 3, "*\0**"sv);
  ExpectUpgrades({
      {"CR-only line ends", Bytes(old, "\r"), Expect::Written, upgraded},
      {"last line without a line end", Bytes(Settings()) + "***", Expect::Written, upgraded},
      {"Ctrl-Z after the marker", Bytes(old) + "\x1A", Expect::Written, upgraded},
      {"Ctrl-Z right after the marker's text", Bytes(Settings()) + "***\x1A" "junk\r\n",
       Expect::Written, upgraded},
      {"NUL bytes dropped", withNuls, Expect::Written, upgraded},
      {"NUL after the marker's line end", Bytes(old) + "\0"s, Expect::Written, upgraded},
      {"LF inside a line stays in it", Bytes(Join({{"a\nb"}, Settings(15), Marker})),
       Expect::Written, Join({{"a\nb"}, Settings(15), Symbol, Marker})},
  });
}

TEST(UpgradeLinesTest, RefusesFilesThatEndBeforeTheirMarker) {
  std::string cutByCtrlZ = Bytes(Join({Settings(), Marker}));
  cutByCtrlZ.insert(cutByCtrlZ.find("setting 10"), "\x1A");
  ExpectUpgrades({
      // Each cause has its own message (the table of broken files tells which).
      {"empty file", "", Expect::Refused},
      {"only NULs", "\0\0\0"s, Expect::Refused},
      {"settings without a marker", Bytes(Settings()), Expect::PastEnd},
      {"LF-only line ends read as one line", Bytes(Join({Settings(), Marker}), "\n"),
       Expect::Refused},
      {"Ctrl-Z before the marker", cutByCtrlZ, Expect::Refused},
      {"Ctrl-Z as the first byte", "\x1A" + Bytes(Join({Settings(), Marker})), Expect::Refused},
      {"a marker with a blank is no marker", Bytes(Join({Settings(), {"*** "}})),
       Expect::Refused},
  });
}

// A file with no marker in reach is not an old-layout file; a new-layout file would get a
// second money-symbol line. Neither may be rewritten.
TEST(UpgradeLinesTest, RefusesFilesThatAreNotInTheOldLayout) {
  ExpectUpgrades({
      {"80 lines without a marker", Bytes(Lines(80, "x")), Expect::Refused},
      {"marker on line 16", Bytes(Join({Settings(15), Marker})), Expect::Refused},
      {"marker on line 1", Bytes(Marker), Expect::Refused},
      // 67 lines end before any marker; 68 are all that is read, none of them a marker.
      {"67 lines without a marker", Bytes(Lines(67, "x")), Expect::PastEnd},
      {"68 lines without a marker", Bytes(Lines(68, "x")), Expect::Refused},
      {"marker on line 68", Bytes(Join({Settings(), Symbol, Options(10), Marker})),
       Expect::AlreadyNew},
      {"new layout without options: marker on line 18", Bytes(Join({Settings(), Symbol, Marker})),
       Expect::AlreadyNew},
      {"new layout with one option: marker on line 23",
       Bytes(Join({Settings(), Symbol, Options(1), Marker})), Expect::AlreadyNew},
      {"new layout with five options: marker on line 43",
       Bytes(Join({Settings(), Symbol, Options(5), Marker})), Expect::AlreadyNew},
  });
}

}  // namespace

namespace {

// A new-layout file is left as it is, including one with ten options, whose new-layout
// marker lies one line past what an old file can have.
TEST(UpgradeLinesTest, NewLayoutIsLeftAsItIs) {
  for (int options : {0, 2, 10}) {
    UpgradeResult result = UpgradeLines(Bytes(Join({Settings(), Symbol, Options(options), Marker})), "$");
    EXPECT_FALSE(result.Refused) << options << " options: " << result.Refused->Message;
    EXPECT_TRUE(result.AlreadyNew) << options << " options";
    EXPECT_TRUE(result.Lines.empty());
  }
}

}  // namespace

namespace {

// Where the end marker may be: line 17 + 5k (k from 0 to 10) is an old-layout file, 18 + 5k
// a new-layout one; every other line, and no marker within the 68 lines read, is refused
// with the file left alone (no money-symbol lines stacked by repeated runs).
TEST(UpgradeLinesTest, TakesOnlyTheMarkerLinesOfTheOldLayout) {
  for (int line = 1; line <= 75; ++line) {
    SCOPED_TRACE("marker on line " + std::to_string(line));
    Lines lines(size_t(line - 1), "x");
    lines.push_back("***");
    UpgradeResult result = UpgradeLines(Bytes(lines), "$");
    std::string refusal = result.Refused ? result.Refused->Message : "";
    bool old = line >= 17 && line <= 67 && (line - 17) % 5 == 0;
    bool fresh = line >= 18 && line <= 68 && (line - 18) % 5 == 0;
    if (old) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(result.Lines.size(), size_t(line + 1));
      EXPECT_EQ(result.Lines[16], "$");
    } else if (fresh) {
      EXPECT_EQ(refusal, "");
      EXPECT_TRUE(result.AlreadyNew);
    } else if (line > 68) {
      EXPECT_EQ(refusal, "Not an old-layout file (no end marker)");
    } else {
      EXPECT_EQ(refusal, "Not an old-layout file: marker line " + std::to_string(line));
    }
    if (!old) {
      EXPECT_TRUE(result.Lines.empty());
    }
  }
}

// The start of a big file: a line cut by the read bound is no line.
TEST(UpgradeLinesTest, AFileCutByTheReadBoundIsJudgedByItsWholeLines) {
  std::string start = Bytes(Join({Settings(), Options(1)}));
  UpgradeResult cutBeforeMarker = UpgradeLines(start + "**", "$", true);
  ASSERT_TRUE(cutBeforeMarker.Refused);
  EXPECT_EQ(cutBeforeMarker.Refused->Message, "Line 22 is too long");
  UpgradeResult markerWhole = UpgradeLines(start + "***\r\n" + std::string(100, 'j'), "$", true);
  EXPECT_FALSE(markerWhole.Refused);
  EXPECT_EQ(markerWhole.Lines, Join({Settings(), Symbol, Options(1), Marker}));
}

// The answer from a script becomes code page 437 as typed keys do, with its line end gone.
TEST(AnswerFromInputTest, ConvertsTheFirstLine) {
  struct AnswerCase {
    const char* name;
    std::string input;
    std::string answer;    // when taken
    std::string refusal;   // when refused
  };
  const std::string full(255, 'S');
  const AnswerCase cases[] = {
      {"dollar", "$\n", "$", ""},
      {"pound is 156", "\xC2\xA3\n", "\x9C", ""},
      {"e acute is 130", "\xC3\xA9\n", "\x82", ""},
      {"euro has no code", "\xE2\x82\xAC\n", "", "Money symbol not in code page 437"},
      {"CR LF", "$\r\n", "$", ""},
      {"every CR at the end", "$\r\r\n", "$", ""},
      {"a CR inside", "$\rX\n", "", "A CR inside the money symbol"},
      {"blanks kept, later lines ignored", " $ \nsecond\n", " $ ", ""},
      {"empty line", "\n", "", ""},
      {"300 characters keep 255", std::string(300, 'S') + "\n", full, ""},
      {"300 pound signs keep 255", [] {
         std::string s;
         for (int k = 0; k < 300; ++k) s += "\xC2\xA3";
         return s + "\n";
       }(), std::string(255, '\x9C'), ""},
      {"a byte that starts no UTF-8 character is itself", "\x9C\n", "\x9C", ""},
      {"a cut UTF-8 character is its bytes", "\xC2\n", "\xC2", ""},
      {"empty input", "", "", "No money symbol on standard input"},
      {"no line end before the end", "$", "", "No line end after the money symbol"},
      {"no line end in 4 KiB", std::string(4096, '\0'), "", "No line end in 4 KiB of input"},
      // What a reader takes as the end of the file: the marker once NUL bytes are dropped,
      // and a Ctrl-Z anywhere.
      {"the end marker", "***\n", "", "A money symbol of *** ends the file"},
      {"a NUL inside the marker", std::string("*\0**\n", 5), "", "A money symbol of *** ends the file"},
      {"a NUL after the marker", std::string("***\0\r\n", 6), "", "A money symbol of *** ends the file"},
      {"a NUL before the marker", std::string("\0***\n", 5), "", "A money symbol of *** ends the file"},
      {"a Ctrl-Z", "$\x1A\n", "", "A Ctrl-Z inside the money symbol"},
      {"a NUL in another symbol is kept", std::string("$\0\n", 3), std::string("$\0", 2), ""},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerResult result = AnswerFromInput(c.input);
    EXPECT_EQ(result.Refused ? result.Refused->Message : "", c.refusal);
    EXPECT_EQ(result.Answer, c.answer);
    if (result.Refused) {
      // The report fits on one row: message, " in module ordupgrade at address XXXX:XXXX".
      EXPECT_LE(result.Refused->Message.size() + 42, 80u);
    }
  }
}

}  // namespace

namespace {

// A sysop's old file, with real values.
Lines RealOld() {
  return {"John Q. Sysop", "The Midnight Board", "C:\\DOOR\\WELCOME.ANS", "C:\\DOOR\\MENU.ANS",
          "C:\\INVOICE\\", "C:\\FILES\\INVOICE\\", "Processing Fee:", "25", "1000",
          "NY State Sales Tax:", "825", "10000", "NY", "Y", "Y", "N",
          "A", "C:\\DOOR\\GOLD.ANS", "50", "30", "19.95", "***"};
}

// An old file whose values are odd (one line of any text, or every line empty) is no
// evidence of a line missing: it upgrades as it always did. One with a line gone is refused,
// naming the line.
TEST(UpgradeLinesTest, RefusesAShiftedFileOnlyOnTheEvidenceOfItsValues) {
  for (int line = 1; line <= 21; ++line) {
    for (const char* odd : {"", "??", "Y", "1000", "x:\\"}) {
      SCOPED_TRACE("line " + std::to_string(line) + " is \"" + odd + "\"");
      Lines old = RealOld();
      old[size_t(line - 1)] = odd;
      UpgradeResult result = UpgradeLines(Bytes(old), "$");
      EXPECT_FALSE(result.Refused) << result.Refused->Message;
    }
  }
  // Two odd lines at once still fit the plain reading better than any shifted one.
  int refused = 0;
  for (int a = 1; a <= 21; ++a)
    for (int b = a + 1; b <= 21; ++b)
      for (const char* odd : {"", "??", "Y", "1000", "x:\\"}) {
        Lines old = RealOld();
        old[size_t(a - 1)] = odd;
        old[size_t(b - 1)] = odd;
        if (UpgradeLines(Bytes(old), "$").Refused) {
          ++refused;
          ADD_FAILURE() << "refused with lines " << a << " and " << b << " \"" << odd << "\"";
        }
      }
  EXPECT_EQ(refused, 0);
  Lines empty(16, "");
  empty.push_back("***");
  EXPECT_FALSE(UpgradeLines(Bytes(empty), "$").Refused);
  // A new-layout file with its line 7 gone has its marker where an old one has it.
  Lines fresh = RealOld();
  fresh.insert(fresh.begin() + 16, "$");
  fresh.erase(fresh.begin() + 6);
  UpgradeResult shifted = UpgradeLines(Bytes(fresh), "$");
  ASSERT_TRUE(shifted.Refused);
  EXPECT_EQ(shifted.Refused->Message, "New layout, line 7 missing");
  EXPECT_TRUE(shifted.Lines.empty());
}

}  // namespace
