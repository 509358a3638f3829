// The one-column stand-ins for terminals that draw Unicode's ambiguous-width glyphs two
// columns wide (CJK settings). Which glyphs are ambiguous is Unicode's East Asian Width
// data; a few of each kind are checked here.
#include "cp437.h"

#include <gtest/gtest.h>

namespace {

TEST(Cp437Test, NarrowFormsAreOneColumnEverywhere) {
  for (int code = 0; code < 256; ++code) {
    char32_t form = NarrowForm(uint8_t(code));
    if (form == 0) continue;
    // ASCII, or the light shade, which Unicode counts as narrow.
    EXPECT_TRUE((form >= 32 && form < 127) || form == 0x2591) << "code " << code;
  }
}

TEST(Cp437Test, AmbiguousGlyphsGetAStandIn) {
  struct Case {
    uint8_t code;
    char32_t form;
  };
  const Case cases[] = {
      {196, U'-'}, {205, U'-'}, {179, U'|'}, {186, U'|'}, {218, U'+'}, {217, U'+'},
      {197, U'+'}, {177, 0x2591}, {178, 0x2591}, {219, U' '}, {24, U'^'}, {25, U'v'},
  };
  for (const Case& c : cases) EXPECT_EQ(NarrowForm(c.code), c.form) << "code " << int(c.code);
  // Letters and signs Unicode counts as ambiguous get some stand-in.
  for (int code : {130, 129, 224, 225, 227, 241, 248, 254, 3, 7, 13})
    EXPECT_NE(NarrowForm(uint8_t(code)), 0u) << "code " << code;
}

TEST(Cp437Test, NarrowGlyphsStayAsTheyAre) {
  // The light shade, ASCII, Ç, ¢, ☺ and ¥ are one column wide in CJK settings too.
  for (int code : {176, 32, 65, 126, 128, 155, 1, 157})
    EXPECT_EQ(NarrowForm(uint8_t(code)), 0u) << "code " << code;
}

}  // namespace
