/*
 * Checks both directions of the text format: bytes split into lines by a LineReader, and lines
 * joined back into bytes by JoinLines. ReadAllLines drains a reader into a vector, which the table
 * of cases compares with the expected lines and the round-trip test with the lines it joined. That
 * loop discards what the last, failing call leaves in the string, so another test calls
 * ReadNextLine directly to check it.
 */
#include "text_file.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;

namespace {

// Every line the reader gives for the bytes, until it reports that no data is left. A
// reader that never runs out stops at a bound well beyond any case here.
std::vector<std::string> ReadAllLines(std::string_view bytes) {
  LineReader reader = StartReading(bytes);
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < 100 && ReadNextLine(reader, line)) lines.push_back(line);
  return lines;
}

struct ReadCase {
  const char* name;
  // The cases use sv literals because their length counts embedded NULs: "a\0b\r\n"sv is five
  // bytes, while the same text taken as a plain C string would end after the "a".
  std::string_view bytes;
  // An empty list means no line at all, {""} one empty line: "\r\n" gives {""}, three NULs give
  // {}.
  std::vector<std::string> lines;
};

TEST(TextFileTest, SplitsBytesIntoLines) {
  const ReadCase cases[] = {
      {"empty file", ""sv, {}},
      {"one line with CR LF", "abc\r\n"sv, {"abc"}},
      {"one line with CR alone", "abc\r"sv, {"abc"}},
      {"last line without line end", "abc\r\ndef"sv, {"abc", "def"}},
      {"only a line end", "\r\n"sv, {""}},
      {"only a CR", "\r"sv, {""}},
      {"two empty lines", "\r\n\r\n"sv, {"", ""}},
      {"CR-only lines", "a\rb\rc\r"sv, {"a", "b", "c"}},
      {"LF-only file is one long line", "a\nb\nc\n"sv, {"a\nb\nc\n"}},
      {"a lone LF is text", "\n"sv, {"\n"}},
      {"LF after a line end starts the next line", "a\r\n\nb\r\n"sv, {"a", "\nb"}},
      {"LF before a CR stays in the line", "a\n\r\nb"sv, {"a\n", "b"}},
      {"CR CR LF is two lines", "a\r\r\n"sv, {"a", ""}},
      {"mixed line ends", "a\r\nb\rc\nd\r\ne"sv, {"a", "b", "c\nd", "e"}},
      {"NUL inside a line is dropped", "a\0b\r\n"sv, {"ab"}},
      {"NUL-only line is empty", "\0\r\nx\r\n"sv, {"", "x"}},
      {"NUL between CR and LF", "abc\r\0\ndef\r\n"sv, {"abc", "def"}},
      {"NULs after the last line end", "abc\r\n\0\0"sv, {"abc"}},
      {"file of NULs only", "\0\0\0"sv, {}},
      {"Ctrl-Z after the last line", "abc\r\n\x1A"sv, {"abc"}},
      {"Ctrl-Z in the middle of a line", "ab\x1A" "cd\r\nef\r\n"sv, {"ab"}},
      {"Ctrl-Z between CR and LF", "abc\r\x1A\n"sv, {"abc"}},
      {"Ctrl-Z at the start", "\x1A***\r\n"sv, {}},
      {"bytes above 127 kept", "\xB0\xDB\xFF\r\n"sv, {"\xB0\xDB\xFF"}},
      {"control bytes kept", "\x01\t\x1B\x7F\r\n"sv, {"\x01\t\x1B\x7F"}},
      {"end marker", "x\r\n***\r\n"sv, {"x", "***"}},
      {"end marker without line end", "x\r\n***"sv, {"x", "***"}},
      {"end marker look-alikes", " ***\r\n*** \r\n**\r\n****\r\n"sv,
       {" ***", "*** ", "**", "****"}},
      {"lines after the end marker are still lines", "***\r\nafter\r\n"sv, {"***", "after"}},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAllLines(c.bytes), c.lines);
  }
}

TEST(TextFileTest, NoDataLeftStaysNoDataLeft) {
  LineReader reader = StartReading("abc\r"sv);
  // Junk beforehand shows whether a call replaces the string or leaves old text in it.
  std::string line = "junk";
  ASSERT_TRUE(ReadNextLine(reader, line));
  EXPECT_EQ(line, "abc");
  // The second attempt shows that the end is lasting; junk goes in again because the first failure
  // has already cleared the string.
  for (int attempt = 0; attempt < 2; ++attempt) {
    line = "junk";
    EXPECT_FALSE(ReadNextLine(reader, line));
    EXPECT_EQ(line, "");
  }

  // Here the first call of all fails, with no line read before it.
  LineReader empty = StartReading(""sv);
  line = "junk";
  EXPECT_FALSE(ReadNextLine(empty, line));
  EXPECT_EQ(line, "");
}

TEST(TextFileTest, JoinsLinesWithCrLfAfterEach) {
  EXPECT_EQ(JoinLines({}), "");
  EXPECT_EQ(JoinLines({""}), "\r\n");
  EXPECT_EQ(JoinLines({"", ""}), "\r\n\r\n");
  EXPECT_EQ(JoinLines({"Sysop", "", "***"}), "Sysop\r\n\r\n***\r\n");
  // Values are written byte for byte: NUL, LF and high bytes included.
  EXPECT_EQ(JoinLines({"a\0b"s, "c\nd", "\xDB"}), "a\0b\r\nc\nd\r\n\xDB\r\n"s);
}

TEST(TextFileTest, JoinedLinesReadBackUnchanged) {
  // A fresh file with nothing entered: sixteen settings, the money symbol, the end marker.
  std::vector<std::string> lines(17, "");
  lines.push_back("***");
  EXPECT_EQ(ReadAllLines(JoinLines(lines)), lines);

  // The LF survives because only a CR ends a line. A value holding a CR, NUL or Ctrl-Z would not
  // come back whole, so none is listed.
  const std::vector<std::string> values = {"John Doe", "C:\\INVOICE\\", "$", "a\nb", "***"};
  EXPECT_EQ(ReadAllLines(JoinLines(values)), values);
}

}  // namespace
