#include "console.h"
#include "key_text.h"
#include "keys.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;

namespace {

using KeyList = std::vector<std::string>;

struct DecodeCase {
  std::string_view bytes;
  KeyList keys;          // decoded as soon as the bytes are in
  KeyList flushed = {};  // given only when the wait for the rest of a sequence is over
  int refused = 0;
  bool cp437 = false;
  bool latin1 = false;
  bool enhanced = false;  // the keyboard enhancement's flag 1 is pushed
};

// Feeds the bytes in up to three reads, cut at first and second, then waits the sequence
// wait out.
void Decode(const DecodeCase& dc, size_t first, size_t second, DecodedKeys& now,
            DecodedKeys& later) {
  KeyDecoder decoder;
  decoder.CodePage437 = dc.cp437;
  decoder.Latin1 = dc.latin1;
  decoder.Enhanced = dc.enhanced;
  DecodeBytes(decoder, dc.bytes.substr(0, first), now);
  DecodeBytes(decoder, dc.bytes.substr(first, second - first), now);
  DecodeBytes(decoder, dc.bytes.substr(second), now);
  FlushPending(decoder, later);
  EXPECT_TRUE(decoder.Pending.empty());
}

// A key must decode the same however the terminal's bytes are cut into reads.
void ExpectDecodes(const std::vector<DecodeCase>& cases) {
  for (const DecodeCase& dc : cases) {
    for (size_t first = 0; first <= dc.bytes.size(); ++first)
      for (size_t second = first; second <= dc.bytes.size(); ++second) {
        SCOPED_TRACE(testing::PrintToString(std::string(dc.bytes)) + " cut at " +
                     std::to_string(first) + " and " + std::to_string(second));
        DecodedKeys now, later;
        Decode(dc, first, second, now, later);
        EXPECT_EQ(Describe(now.Keys), Describe(dc.keys));
        EXPECT_EQ(Describe(later.Keys), Describe(dc.flushed));
        EXPECT_EQ(now.Refused + later.Refused, dc.refused);
        if (testing::Test::HasFailure()) return;  // one split is enough to show a fault
      }
  }
}

TEST(KeysTest, PlainBytes) {
  ExpectDecodes({
      {"a", {"a"}},
      {"Z", {"Z"}},
      {"ab1 ", {"a", "b", "1", " "}},
      {"\r", {"\r"}},
      {"\t", {"\t"}},
      {"\x7F", {"\b"}},
      {"\b", {"\b"}},
      {"\x03", {"\x03"}},
      {"\x01\x1A", {"\x01", "\x1A"}},
      {"\0"sv, {Ext(3)}},
      {"\x1B", {}, {"\x1B"}},
  });
}

TEST(KeysTest, EscBeforeAKeyIsAlt) {
  ExpectDecodes({
      {"\x1Bq", {Ext(16)}},
      {"\x1Bp", {Ext(25)}},
      {"\x1B" "a", {Ext(30)}},
      {"\x1B" "A", {Ext(30)}},
      {"\x1Bl", {Ext(38)}},
      {"\x1Bz", {Ext(44)}},
      {"\x1Bm", {Ext(50)}},
      {"\x1B" "1", {Ext(120)}},
      {"\x1B" "9", {Ext(128)}},
      {"\x1B" "0", {Ext(129)}},
      {"x\x1Bqy", {"x", Ext(16), "y"}},
  });
}

TEST(KeysTest, CursorKeys) {
  ExpectDecodes({
      {"\x1B[A", {Ext(72)}},  {"\x1B[B", {Ext(80)}},  {"\x1B[C", {Ext(77)}},
      {"\x1B[D", {Ext(75)}},  {"\x1B[H", {Ext(71)}},  {"\x1B[F", {Ext(79)}},
      {"\x1BOA", {Ext(72)}},  {"\x1BOB", {Ext(80)}},  {"\x1BOH", {Ext(71)}},
      {"\x1BOF", {Ext(79)}},
      // With the cursor keys' application mode off, as the programs set it, only PuTTY
      // sends SS3 C and D: its Ctrl+Right and Ctrl+Left.
      {"\x1BOC", {Ext(116)}}, {"\x1BOD", {Ext(115)}},
      {"\x1B[1~", {Ext(71)}}, {"\x1B[2~", {Ext(82)}}, {"\x1B[3~", {Ext(83)}},
      {"\x1B[4~", {Ext(79)}}, {"\x1B[5~", {Ext(73)}}, {"\x1B[6~", {Ext(81)}},
      {"\x1B[7~", {Ext(71)}}, {"\x1B[8~", {Ext(79)}},
      {"\x1B[Z", {Ext(15)}},
      // Shift gives the plain key, as on the PC.
      {"\x1B[1;2A", {Ext(72)}}, {"\x1B[a", {Ext(72)}}, {"\x1B[3$", {Ext(83)}},
      // st: Insert and Delete as the editing actions, Shift and Ctrl with them.
      {"\x1B[4h", {Ext(82)}}, {"\x1B[P", {Ext(83)}}, {"\x1B[4l", {Ext(82)}},
      {"\x1B[2K", {Ext(83)}}, {"\x1B[L", {Ext(146)}}, {"\x1B[M", {Ext(147)}},
  });
}

TEST(KeysTest, CtrlAndAltCursorKeys) {
  ExpectDecodes({
      {"\x1B[1;5D", {Ext(115)}}, {"\x1B[1;5C", {Ext(116)}}, {"\x1B[1;5F", {Ext(117)}},
      {"\x1B[6;5~", {Ext(118)}}, {"\x1B[1;5H", {Ext(119)}}, {"\x1B[5;5~", {Ext(132)}},
      {"\x1B[1;5A", {Ext(141)}}, {"\x1B[1;5B", {Ext(145)}}, {"\x1B[2;5~", {Ext(146)}},
      {"\x1B[3;5~", {Ext(147)}},
      {"\x1B[1;3H", {Ext(151)}}, {"\x1B[1;3A", {Ext(152)}}, {"\x1B[5;3~", {Ext(153)}},
      {"\x1B[1;3D", {Ext(155)}}, {"\x1B[1;3C", {Ext(157)}}, {"\x1B[1;3F", {Ext(159)}},
      {"\x1B[1;3B", {Ext(160)}}, {"\x1B[6;3~", {Ext(161)}}, {"\x1B[2;3~", {Ext(162)}},
      {"\x1B[3;3~", {Ext(163)}},
      // rxvt: "^" is Ctrl, "ESC O" with a small letter is a Ctrl arrow, ESC first is Alt.
      {"\x1B[2^", {Ext(146)}}, {"\x1B[3^", {Ext(147)}}, {"\x1B[5^", {Ext(132)}},
      {"\x1B[6^", {Ext(118)}}, {"\x1B[7^", {Ext(119)}}, {"\x1B[8^", {Ext(117)}},
      {"\x1BOa", {Ext(141)}},  {"\x1BOb", {Ext(145)}},  {"\x1BOc", {Ext(116)}},
      {"\x1BOd", {Ext(115)}},
      {"\x1B\x1B[A", {Ext(152)}}, {"\x1B\x1B[D", {Ext(155)}}, {"\x1B\x1B[5~", {Ext(153)}},
      {"\x1B\x1BOA", {Ext(152)}},
  });
}

TEST(KeysTest, FunctionKeys) {
  ExpectDecodes({
      {"\x1BOP", {Ext(59)}},    {"\x1BOQ", {Ext(60)}},    {"\x1BOR", {Ext(61)}},
      {"\x1BOS", {Ext(62)}},    {"\x1B[15~", {Ext(63)}},  {"\x1B[17~", {Ext(64)}},
      {"\x1B[18~", {Ext(65)}},  {"\x1B[19~", {Ext(66)}},  {"\x1B[20~", {Ext(67)}},
      {"\x1B[21~", {Ext(68)}},  {"\x1B[23~", {Ext(133)}}, {"\x1B[24~", {Ext(134)}},
      // rxvt and the Linux console.
      {"\x1B[11~", {Ext(59)}},  {"\x1B[12~", {Ext(60)}},  {"\x1B[13~", {Ext(61)}},
      {"\x1B[14~", {Ext(62)}},
      {"\x1B[[A", {Ext(59)}},   {"\x1B[[B", {Ext(60)}},   {"\x1B[[C", {Ext(61)}},
      {"\x1B[[D", {Ext(62)}},   {"\x1B[[E", {Ext(63)}},
      // Shift, Ctrl and Alt.
      {"\x1B[1;2P", {Ext(84)}},  {"\x1B[21;2~", {Ext(93)}}, {"\x1B[23;2~", {Ext(135)}},
      {"\x1B[24;2~", {Ext(136)}},
      {"\x1B[1;5P", {Ext(94)}},  {"\x1B[15;5~", {Ext(98)}}, {"\x1B[21;5~", {Ext(103)}},
      {"\x1B[23;5~", {Ext(137)}}, {"\x1B[24;5~", {Ext(138)}}, {"\x1B[11^", {Ext(94)}},
      {"\x1B[1;3P", {Ext(104)}}, {"\x1B[1;3S", {Ext(107)}}, {"\x1B[20;3~", {Ext(112)}},
      {"\x1B[21;3~", {Ext(113)}}, {"\x1B[23;3~", {Ext(139)}}, {"\x1B[24;3~", {Ext(140)}},
      {"\x1B\x1BOP", {Ext(104)}}, {"\x1B\x1B[20~", {Ext(112)}},
  });
}

TEST(KeysTest, KeysRunTogetherInOneRead) {
  ExpectDecodes({
      {"ab\x1B[Ac", {"a", "b", Ext(72), "c"}},
      {"\x1B[A\x1B[B\r", {Ext(72), Ext(80), "\r"}},
      {"\x1B[1;5D\x7F\x1B[3~", {Ext(115), "\b", Ext(83)}},
      {"\x1BOP\x1B[[A\x1B[11~", {Ext(59), Ext(59), Ext(59)}},
      {"x\x1B", {"x"}, {"\x1B"}},
  });
}

TEST(KeysTest, Utf8BecomesCodePage437) {
  ExpectDecodes({
      {"\xC2\xA3", {"\x9C"}},                     // pound sign
      {"\xC3\xA9", {"\x82"}},                     // e acute
      {"\xC3\x9F", {"\xE1"}},                     // sharp s
      {"\xC2\xA0", {"\xFF"}},                     // no-break space
      {"\xE2\x96\x91", {"\xB0"}},                 // light shade
      {"\xE2\x96\x88", {"\xDB"}},                 // full block
      {"\xE2\x94\x80", {"\xC4"}},                 // box horizontal
      {"a\xC2\xA3" "b", {"a", "\x9C", "b"}},
      {"\xE2\x82\xAC", {}, {}, 1},                // euro sign: no such character
      {"a\xE2\x82\xAC" "b", {"a", "b"}, {}, 1},
      {"\xF0\x9F\x98\x80", {}, {}, 1},            // emoji
  });
}

TEST(KeysTest, InvalidUtf8BytesAreTakenAsTheyAre) {
  ExpectDecodes({
      {"\xFF", {"\xFF"}},
      {"\x80", {"\x80"}},
      {"\xC3" "a", {"\xC3", "a"}},
      {"\xC0\xAF", {"\xC0", "\xAF"}},           // overlong form
      {"\xE2\x82" "a", {"\xE2", "\x82", "a"}},  // cut short by a plain byte
      {"\xC3", {}, {"\xC3"}},                  // cut short: its byte once the wait is over
      {"\xE2\x82", {}, {"\xE2", "\x82"}},
  });
}

TEST(KeysTest, Cp437TerminalBytesAreTakenAsTheyAre) {
  ExpectDecodes({
      {"\x9C", {"\x9C"}, {}, 0, true},
      {"\xC3\xA9", {"\xC3", "\xA9"}, {}, 0, true},
      {"\xE2\x82\xAC", {"\xE2", "\x82", "\xAC"}, {}, 0, true},
      {"\x1B[A", {Ext(72)}, {}, 0, true},
  });
}

// An 8-bit terminal sends its letters as Latin-1 bytes; 128-159 are no letters there, and a
// Latin-1 letter that code page 437 lacks is refused as a typed euro sign is.
TEST(KeysTest, EightBitTerminalBytesAreLatin1) {
  ExpectDecodes({
      {"\xE9", {"\x82"}, {}, 0, false, true},              // e acute
      {"\xA3" "a", {"\x9C", "a"}, {}, 0, false, true},      // pound sign
      {"\xC3\xA9", {}, {}, 2, false, true},  // A tilde and the copyright sign: UTF-8 bytes read as Latin-1
      {"\x9B" "2J", {"2", "J"}, {}, 1, false, true},
      {"\x1B[A", {Ext(72)}, {}, 0, false, true},
  });
}

TEST(KeysTest, UnknownAndUnfinishedSequencesTypeNothing) {
  ExpectDecodes({
      {"\x1B[99~", {}},
      {"x\x1B[99~y", {"x", "y"}},
      {"\x1B[200~", {}},
      {"\x1B[?1;2c", {}},
      {"\x1B[I", {}},
      {"\x1B[O", {}},
      {"\x1B[200~ab\x1B[201~", {"a", "b"}},
      {"\x1B[1;5X", {}},
      {"\x1B[99999999999999999999;99999999999999999999~", {}},
      {"\x1B[1;5", {}, {}},
      {"\x1B[15", {}, {}},
  });
}

// Once a fragment has been given up, the decoder starts clean.
TEST(KeysTest, DecodingGoesOnAfterAFlush) {
  KeyDecoder decoder;
  DecodedKeys out;
  DecodeBytes(decoder, "\x1B", out);
  FlushPending(decoder, out);
  DecodeBytes(decoder, "\x1B[A", out);
  DecodeBytes(decoder, "\x1B[1;5", out);
  FlushPending(decoder, out);
  DecodeBytes(decoder, "a", out);
  EXPECT_EQ(Describe(out.Keys), Describe({"\x1B", Ext(72), "a"}));
}

TEST(KeysTest, FunctionKeysAreKnownInEveryForm) {
  for (int scan : {59, 68, 84, 93, 94, 103, 104, 113, 133, 134, 135, 136, 137, 138, 139, 140})
    EXPECT_TRUE(IsFunctionKey(uint8_t(scan))) << scan;
  for (int scan : {3, 15, 58, 69, 71, 72, 80, 83, 114, 115, 119, 132, 141, 152})
    EXPECT_FALSE(IsFunctionKey(uint8_t(scan))) << scan;
}

struct UpperCaseCase {
  std::string text, upper;
};

// The menu upper-cases every key before comparing it, the scan code of an extended key too.
TEST(KeysTest, UpperCaseChangesOnlyTheSmallLetters) {
  const UpperCaseCase cases[] = {
      {"ok", "OK"},
      {"OK", "OK"},
      {"", ""},
      {"`az{", "`AZ{"},
      {"a1 !z", "A1 !Z"},
      {Ext(104), Ext(72)},  // Alt+F1 becomes Up
      {Ext(112), Ext(80)},  // Alt+F9 becomes Down
      {Ext(97), Ext(65)},
      {Ext(72), Ext(72)},
      {Ext(30), Ext(30)},
      {"\x80\x82\xE1\xFF", "\x80\x82\xE1\xFF"},
  };
  for (const UpperCaseCase& uc : cases)
    EXPECT_EQ(Describe({UpperCase(uc.text)}), Describe({uc.upper})) << Describe({uc.text});
}

// No code from 128 up may turn into Enter, Esc or the scan codes of Up and Down.
TEST(KeysTest, UpperCaseNeverMakesAComparedKeyFromAHighCode) {
  for (int code = 128; code < 256; ++code) {
    std::string upper = UpperCase(std::string(1, char(code)));
    ASSERT_EQ(upper.size(), 1u);
    int result = uint8_t(upper[0]);
    EXPECT_NE(result, 13) << code;
    EXPECT_NE(result, 27) << code;
    EXPECT_NE(result, 72) << code;
    EXPECT_NE(result, 80) << code;
  }
}

}  // namespace

namespace {

// Every answer the programs ask for is known as one whenever it comes, and none is ever
// typed in: the cursor reports asked for (counted, since a report on row 1 reads as F3
// with a modifier otherwise), the device attributes, DECRQM's and DECRQSS's answers.
TEST(KeysTest, AnswersAreNeverKeys) {
  struct AnswerCase {
    std::string_view bytes;
    int reportsAsked;
    KeyList keys;
    std::vector<TerminalAnswer> answers;
  };
  using A = TerminalAnswer;
  const AnswerCase cases[] = {
      {"\x1B[1;5R", 1, {}, {{A::Report, 1, 5}}},
      {"\x1B[1;5R", 0, {Ext(96)}, {}},  // Ctrl+F3
      {"\x1B[30;63R", 0, {}, {}},       // a report nobody asked for is dropped
      {"a\x1B[28;63Rb", 1, {"a", "b"}, {{A::Report, 28, 63}}},
      // Two reports asked for: two taken, the modified F3 after them is a key again.
      {"\x1B[1;2R\x1B[1;3R\x1B[1;5R", 2, {Ext(96)}, {{A::Report, 1, 2}, {A::Report, 1, 3}}},
      {"x\x1B[?64;1;2;6;22cy", 0, {"x", "y"}, {{A::Attributes, 64}}},
      {"\x1B[?1;2c", 0, {}, {{A::Attributes, 1}}},
      {"\x1B[?12;2$yq", 0, {"q"}, {{A::Blink, 2}}},
      {"\x1BP1$r2 q\x1B\\OK", 0, {"O", "K"}, {{A::Shape, 2}}},
      {"\x1BP0$r\x1B\\", 0, {}, {}},  // the shape question refused
      {"\x1BP1$r4 q\aZ", 0, {"Z"}, {{A::Shape, 4}}},
      // Esc typed just before an answer stays Esc (Alt goes only with a key).
      {"\x1B\x1B[4;35R\x1B[?1;2c", 1, {"\x1B"}, {{A::Report, 4, 35}, {A::Attributes, 1}}},
      {"\x1B\x1B[?1;2c", 0, {"\x1B"}, {{A::Attributes, 1}}},
      {"\x1B[?0u", 0, {}, {{A::KeyboardFlags, 0}}},
      {"\x1B[?1u\x1B[?64c", 0, {}, {{A::KeyboardFlags, 1}, {A::Attributes, 64}}},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder decoder;
    decoder.ReportsAwaited = c.reportsAsked;
    decoder.StatusAsked = true;
    DecodedKeys out;
    DecodeBytes(decoder, c.bytes, out);
    EXPECT_EQ(Describe(out.Keys), Describe(c.keys));
    ASSERT_EQ(out.Answers.size(), c.answers.size());
    for (size_t k = 0; k < c.answers.size(); ++k) {
      EXPECT_EQ(out.Answers[k].Sort, c.answers[k].Sort) << k;
      EXPECT_EQ(out.Answers[k].First, c.answers[k].First) << k;
      EXPECT_EQ(out.Answers[k].Second, c.answers[k].Second) << k;
    }
  }
}

// With the keyboard enhancement's flag 1, keys without text come as CSI code ; modifiers u
// (the code unshifted): they are the keys the legacy forms give. F1, F2 and F4 come as
// CSI P, Q and S, and Enter, Tab and Backspace stay as they were.
TEST(KeysTest, EnhancedKeys) {
  ExpectDecodes({
      {"\x1B[27u", {"\x1B"}, {}, 0, false, false, true},
      {"\x1B[27;3u", {Ext(1)}, {}, 0, false, false, true},          // Alt+Esc
      {"\x1B[99;5u", {"\x03"}, {}, 0, false, false, true},         // Ctrl+C
      {"\x1B[117;5u", {"\x15"}, {}, 0, false, false, true},        // Ctrl+U
      {"\x1B[122;5u", {"\x1A"}, {}, 0, false, false, true},        // Ctrl+Z
      {"\x1B[99;6u", {"\x03"}, {}, 0, false, false, true},         // Ctrl+Shift+C
      {"\x1B[64;5u", {Ext(3)}, {}, 0, false, false, true},          // Ctrl+@
      {"\x1B[91;5u", {"\x1B"}, {}, 0, false, false, true},         // Ctrl+[
      {"\x1B[113;3u", {Ext(16)}, {}, 0, false, false, true},        // Alt+Q
      {"\x1B[97;4u", {Ext(30)}, {}, 0, false, false, true},         // Alt+Shift+A
      {"\x1B[49;3u", {Ext(120)}, {}, 0, false, false, true},        // Alt+1
      {"\x1B[120;7u", {Ext(45)}, {}, 0, false, false, true},        // Ctrl+Alt+X
      {"\x1B[13;3u", {Ext(28)}, {}, 0, false, false, true},         // Alt+Enter
      {"\x1B[13;2u", {"\r"}, {}, 0, false, false, true},           // Shift+Enter
      {"\x1B[9;2u", {Ext(15)}, {}, 0, false, false, true},          // Shift+Tab
      {"\x1B[127;3u", {Ext(14)}, {}, 0, false, false, true},        // Alt+Backspace
      {"\x1B[127;5u", {"\b"}, {}, 0, false, false, true},          // Ctrl+Backspace
      {"\x1B[57404u", {"5"}, {}, 0, false, false, true},            // the keypad's 5
      {"\x1B[57414u", {"\r"}, {}, 0, false, false, true},          // the keypad's Enter
      {"\x1B[57419u", {Ext(72)}, {}, 0, false, false, true},        // the keypad's Up
      {"\x1B[57426;5u", {Ext(147)}, {}, 0, false, false, true},     // Ctrl with the keypad's Del
      {"\x1B[57376u", {}, {}, 0, false, false, true},               // F13: none of ours
      {"\x1B[57441;2u", {}, {}, 0, false, false, true},             // a modifier key alone
      {"\x1B[P", {Ext(59)}, {}, 0, false, false, true},             // F1
      {"\x1B[Q", {Ext(60)}, {}, 0, false, false, true},             // F2
      {"\x1B[13~", {Ext(61)}, {}, 0, false, false, true},           // F3
      {"\x1B[S", {Ext(62)}, {}, 0, false, false, true},             // F4
      {"\x1B[1;5P", {Ext(94)}, {}, 0, false, false, true},          // Ctrl+F1
      {"a\x1B[27uA", {"a", "\x1B", "A"}, {}, 0, false, false, true},
      {"\r\t\x7F", {"\r", "\t", "\b"}, {}, 0, false, false, true},
      // Legacy forms still decode: a key typed before the push took effect.
      {"\x1BOP\x1B[A\x03", {Ext(59), Ext(72), "\x03"}, {}, 0, false, false, true},
      // Without the enhancement CSI P stays st's Delete.
      {"\x1B[P", {Ext(83)}},
  });
}

// A status answer split over reads waits for its rest; every split gives the same.
TEST(KeysTest, StatusAnswerSplitAcrossReads) {
  std::string_view bytes = "\x1BP1$r2 q\x1B\\a";
  for (size_t cut = 1; cut < bytes.size(); ++cut) {
    KeyDecoder decoder;
    decoder.StatusAsked = true;
    DecodedKeys out;
    DecodeBytes(decoder, bytes.substr(0, cut), out);
    DecodeBytes(decoder, bytes.substr(cut), out);
    EXPECT_EQ(Describe(out.Keys), Describe({"a"})) << cut;
    EXPECT_EQ(out.Answers.size(), 1u) << cut;
  }
}

// Until a status string was asked for, ESC P is Alt+P.
TEST(KeysTest, EscPIsAltPUntilAStatusIsAsked) {
  KeyDecoder decoder;
  DecodedKeys out;
  DecodeBytes(decoder, "\x1BP", out);
  EXPECT_EQ(Describe(out.Keys), Describe({Ext(25)}));
}

// A character code page 437 lacks is refused in its place among the keys, so the reader
// that rings for it rings before the keys typed after it.
TEST(KeysTest, RefusedCharactersKeepTheirPlace) {
  KeyDecoder decoder;
  DecodedKeys out;
  DecodeBytes(decoder, "a\xE2\x82\xAC" "b\xF0\x9F\x98\x80", out);
  EXPECT_EQ(Describe(out.Keys), Describe({"a", "b"}));
  EXPECT_EQ(out.RefusedAt, (std::vector<size_t>{1, 2}));
}

}  // namespace
