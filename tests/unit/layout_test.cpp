#include "layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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

}  // namespace
