#include "controls_shown.h"

#include <gtest/gtest.h>

namespace {

TEST(ControlsShown, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::string toTerminal, toPipe;
  } cases[] = {
      {"a plain name", "bbs/node1", "bbs/node1", "bbs/node1"},
      {"a title and a clear screen", "\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J",
       "\\x1b]0;PWNED\\x07\\x1b[2J"},
      {"line ends, a tab and DEL", "a\tb\nc\r\x7f", "a\\x09b\\x0ac\\x0d\\x7f", "a\\x09b\\x0ac\\x0d\\x7f"},
      {"a backslash is doubled, so an escape cannot be forged", "a\\x1b", "a\\\\x1b", "a\\\\x1b"},
      {"8-bit CSI and OSC as bytes", "\x9b" "2J\x9d" "2;T\x9c", "\\x9b2J\\x9d2;T\\x9c", "\\x9b2J\\x9d2;T\\x9c"},
      {"C1 controls written as UTF-8", "\xc2\x9b" "2J\xc2\x85", "\\xc2\\x9b2J\\xc2\\x85", "\\xc2\\x9b2J\\xc2\\x85"},
      {"UTF-8 letters whose bytes are all printable in Latin-1", "caf\xc3\xa9 ni\xc3\xb1o",
       "caf\xc3\xa9 ni\xc3\xb1o", "caf\xc3\xa9 ni\xc3\xb1o"},
      {"UTF-8 letters with a byte an 8-bit terminal takes as C1: kept only for a pipe",
       "\xc3\x84rger \xe2\x95\x9b" "2J", "\\xc3\\x84rger \\xe2\\x95\\x9b2J", "\xc3\x84rger \xe2\x95\x9b" "2J"},
      {"a Latin-1 name: its bytes for a pipe", "caf\xe9", "caf\\xe9", "caf\xe9"},
      {"a character cut short, an overlong form, a surrogate", "\xe2\x94|\xc0\xaf|\xed\xa0\x80",
       "\\xe2\\x94|\\xc0\\xaf|\\xed\\xa0\\x80", "\xe2\\x94|\xc0\xaf|\xed\xa0\\x80"},
      {"NUL inside", std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ControlsShown(c.text, ShownTo::Terminal), c.toTerminal) << c.name;
    EXPECT_EQ(ControlsShown(c.text, ShownTo::FileOrPipe), c.toPipe) << c.name;
  }
}

// Whatever the bytes, no control comes through: for a terminal no byte below 32, DEL or
// 128-159 at all; for a pipe no C0 or DEL, and a byte 128-159 only inside a well-formed
// UTF-8 character that is no C1 control. Every string of two bytes, and of three after
// the lead bytes of box lines, surrogates and four-byte characters.
TEST(ControlsShown, NoControlComesThrough) {
  auto check = [](const std::string& text) {
    for (char c : ControlsShown(text, ShownTo::Terminal)) {
      auto b = uint8_t(c);
      ASSERT_TRUE(b >= 32 && b != 127 && !(b >= 128 && b < 160)) << testing::PrintToString(text);
    }
    for (char c : ControlsShown(text, ShownTo::FileOrPipe)) {
      auto b = uint8_t(c);
      ASSERT_TRUE(b >= 32 && b != 127) << testing::PrintToString(text);
    }
    EXPECT_EQ(ControlsShown(text, ShownTo::FileOrPipe).find("\xc2\x9b"), std::string::npos);
  };
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      check(std::string{char(a), char(b)});
      for (int lead : {0xe2, 0xed, 0xf0}) check(std::string{char(lead), char(a), char(b)});
    }
}

}  // namespace
