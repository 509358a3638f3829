#include "layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// Where the end marker stands says the layout: 17 + 5k is old, 18 + 5k new, for 0 to 10
// options; no other line is either.
TEST(LayoutTest, TheMarkerLineTellsTheLayout) {
  struct Case {
    int line;
    bool old, fresh;
    int options;  // of a new-layout file
  } cases[] = {
      {16, false, false, 0}, {17, true, false, 0},  {18, false, true, 0},  {19, false, false, 0},
      {22, true, false, 0},  {23, false, true, 1},  {62, true, false, 0},  {63, false, true, 9},
      {67, true, false, 0},  {68, false, true, 10}, {72, false, false, 0}, {73, false, false, 0},
      {0, false, false, 0},  {-3, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("line " + std::to_string(c.line));
    EXPECT_EQ(IsOldLayoutEnd(c.line), c.old);
    EXPECT_EQ(IsNewLayoutEnd(c.line), c.fresh);
    if (c.fresh) {
      EXPECT_EQ(NewLayoutOptionCount(c.line), c.options);
    }
  }
  EXPECT_EQ(MaxReadLines, 68);
}

// The lines up to the first marker, read with the text-file conventions; the data ending
// first and too many lines without one are told apart.
TEST(LayoutTest, ReadsUpToTheFirstEndMarker) {
  using Lines = std::vector<std::string>;
  struct Case {
    const char* name;
    std::string bytes;
    int maxLines;
    MarkerSearch result;
    Lines lines;
  } cases[] = {
      {"marker first", "***\r\nafter\r\n", 68, MarkerSearch::Found, {"***"}},
      {"stops at the first", "a\r\n***\r\nb\r\n***\r\n", 68, MarkerSearch::Found, {"a", "***"}},
      {"marker without a line end", "a\r\n***", 68, MarkerSearch::Found, {"a", "***"}},
      {"marker on the last line allowed", "a\r\nb\r\n***\r\n", 3, MarkerSearch::Found,
       {"a", "b", "***"}},
      {"one line too many", "a\r\nb\r\nc\r\n***\r\n", 3, MarkerSearch::NoMarker, {"a", "b", "c"}},
      {"data ends first", "a\r\nb\r\n", 68, MarkerSearch::PastEnd, {"a", "b"}},
      {"empty file", "", 68, MarkerSearch::PastEnd, {}},
      {"Ctrl-Z ends the data", "a\r\n\x1a***\r\n", 68, MarkerSearch::PastEnd, {"a"}},
      {"a longer line is no marker", "****\r\n *** \r\n", 68, MarkerSearch::PastEnd,
       {"****", " *** "}},
      {"LF alone is text", "a\n***\r\n", 68, MarkerSearch::PastEnd, {"a\n***"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinesUpToMarker read = ReadToEndMarker(c.bytes, c.maxLines);
    EXPECT_EQ(read.Result, c.result);
    EXPECT_EQ(read.Lines, c.lines);
  }
}

// A value that would end the file early for its readers: one holding a Ctrl-Z (the data
// ends there), or one that is the end marker once its NUL bytes are dropped. Everything
// else, look-alikes of the marker included, is a value like any other.
TEST(LayoutTest, ValuesThatEndTheFile) {
  struct Case {
    const char* name;
    std::string value;
    bool ends;
  } cases[] = {
      {"the marker", "***", true},
      {"a NUL inside", "*\0**"s, true},
      {"a NUL after", "***\0"s, true},
      {"a NUL before", "\0***"s, true},
      {"NULs everywhere", "\0*\0\0*\0*\0"s, true},
      {"Ctrl-Z alone", "\x1A", true},
      {"Ctrl-Z inside a value", "Sy\x1As", true},
      {"Ctrl-Z after the marker", "***\x1A", true},
      {"empty", "", false},
      {"NUL alone", "\0"s, false},
      {"four asterisks", "****", false},
      {"four with a NUL", "**\0**"s, false},
      {"two", "**", false},
      {"blank before", " ***", false},
      {"blank after", "*** ", false},
      {"LF before", "\n***", false},
      {"other control codes", "\x01\x1B***", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EndsTheFile(c.value), c.ends);
  }
}

}  // namespace
