/*
 * Translates between code page 437 cell codes, Unicode characters and UTF-8 bytes through fixed
 * tables. On the way out, a cell code indexes the glyph table directly and the resulting character
 * is then turned into UTF-8 bytes. On the way back, ASCII passes straight through and other
 * characters are found by binary search in a sorted copy of the table's upper half, built on first
 * use. A separate table gives one-column substitutes for glyphs that may be drawn two columns
 * wide. Apart from that one-time build no state is kept, so calls may come in any order.
 */
#include "cp437.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// Codes 0 to 255 in order; code 0 is shown as a blank.
constexpr std::array<char32_t, 256> Glyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The high half sorted by Unicode value, for the way back from typed text.
struct HighHalf {
  // The character comes first in each pair because pairs compare by their first member, which is
  // what the sort and the search rely on.
  std::array<std::pair<char32_t, uint8_t>, 128> entries{};
  HighHalf() {
    // The index starts at 0 for code 128, so entries[2] holds 0x00E9 with code 130 until the sort
    // moves it.
    for (int code = 128; code < 256; ++code) entries[code - 128] = {Glyphs[code], uint8_t(code)};
    std::sort(entries.begin(), entries.end());
  }
};

const HighHalf& SortedHighHalf() {
  // Built at the first call and kept for the rest of the run, so the sort is paid for once.
  static const HighHalf table;
  return table;
}

}  // namespace

// No range check is needed: a uint8_t cannot go past the table's 256 entries.
char32_t Cp437ToUnicode(uint8_t code) { return Glyphs[code]; }

// The glyphs of codes 1 to 31 and 127 have no way back: 0x263A gives -1, although code 1 shows it.
int UnicodeToCp437(char32_t ch) {
  // Control characters and 127 also return as their own number here, not by the glyph the table
  // shows for them.
  if (ch < 128) return int(ch);
  const auto& entries = SortedHighHalf().entries;
  // The 0 sorts below every stored code, all of which are 128 or more, so the search lands on the
  // entry for ch itself if there is one.
  auto it = std::lower_bound(entries.begin(), entries.end(), std::pair<char32_t, uint8_t>{ch, 0});
  // The search stops at the next larger character when ch is absent, so equality must be tested;
  // 0x00E9 matches and gives 130.
  if (it != entries.end() && it->first == ch) return it->second;
  return -1;
}

// Writes no terminating zero, so the caller must use the returned length. Characters from the
// glyph table take at most three bytes.
int EncodeUtf8(char32_t ch, char* out) {
  if (ch < 0x80) {
    out[0] = char(ch);
    return 1;
  }
  if (ch < 0x800) {
    // The lead byte carries the bits above the low six: 0x00E9 becomes C3 A9.
    out[0] = char(0xC0 | (ch >> 6));
    out[1] = char(0x80 | (ch & 0x3F));
    return 2;
  }
  if (ch < 0x10000) {
    // Four bits, then six, then six: the full block 0x2588 becomes E2 96 88.
    out[0] = char(0xE0 | (ch >> 12));
    out[1] = char(0x80 | ((ch >> 6) & 0x3F));
    out[2] = char(0x80 | (ch & 0x3F));
    return 3;
  }
  // Reached only from 0x10000 up; the lead byte has room for three bits, enough for 0x10FFFF,
  // which starts with F4.
  out[0] = char(0xF0 | (ch >> 18));
  out[1] = char(0x80 | ((ch >> 12) & 0x3F));
  out[2] = char(0x80 | ((ch >> 6) & 0x3F));
  out[3] = char(0x80 | (ch & 0x3F));
  return 4;
}

// A true flag means the character is to be read in the DEC set, where x is a vertical line: codes
// 179 and 186, single and double, both give x with true.
NarrowGlyph NarrowForm(uint8_t code) {
  // The DEC special graphics set has the single lines, the checkerboard and a few signs;
  // the double lines become single ones and everything else a plain look-alike.
  static constexpr std::pair<uint8_t, NarrowGlyph> Forms[] = {
      {3, {'*', false}},   {5, {'*', false}},   {6, {'*', false}},   {7, {'~', true}},
      {9, {'o', false}},   {11, {'*', false}},  {12, {'*', false}},  {13, {'*', false}},
      {18, {'|', false}},  {20, {'P', false}},  {21, {'S', false}},  {24, {'^', false}},
      {25, {'v', false}},  {26, {'>', false}},  {27, {'<', false}},  {28, {'m', true}},
      {29, {'-', false}},  {30, {'^', false}},  {31, {'v', false}},  {129, {'u', false}},
      {130, {'e', false}}, {133, {'a', false}}, {136, {'e', false}}, {138, {'e', false}},
      {141, {'i', false}}, {145, {'a', false}}, {146, {'A', false}}, {149, {'o', false}},
      {151, {'u', false}}, {160, {'a', false}}, {161, {'i', false}}, {162, {'o', false}},
      {163, {'u', false}}, {166, {'a', false}}, {167, {'o', false}}, {168, {'?', false}},
      {171, {'%', false}}, {172, {'%', false}}, {173, {'!', false}}, {176, {'a', true}},
      {177, {'a', true}},  {178, {'a', true}},  {179, {'x', true}},  {180, {'u', true}},
      {181, {'u', true}},  {182, {'u', true}},  {183, {'k', true}},  {184, {'k', true}},
      {185, {'u', true}},  {186, {'x', true}},  {187, {'k', true}},  {188, {'j', true}},
      {189, {'j', true}},  {190, {'j', true}},  {191, {'k', true}},  {192, {'m', true}},
      {193, {'v', true}},  {194, {'w', true}},  {195, {'t', true}},  {196, {'q', true}},
      {197, {'n', true}},  {198, {'t', true}},  {199, {'t', true}},  {200, {'m', true}},
      {201, {'l', true}},  {202, {'v', true}},  {203, {'w', true}},  {204, {'t', true}},
      {205, {'q', true}},  {206, {'n', true}},  {207, {'v', true}},  {208, {'v', true}},
      {209, {'w', true}},  {210, {'w', true}},  {211, {'m', true}},  {212, {'m', true}},
      {213, {'l', true}},  {214, {'l', true}},  {215, {'n', true}},  {216, {'n', true}},
      {217, {'j', true}},  {218, {'l', true}},  {219, {' ', false}}, {220, {'_', false}},
      {221, {'|', false}}, {223, {'"', false}}, {224, {'a', false}}, {225, {'B', false}},
      {226, {'T', false}}, {227, {'{', true}},  {228, {'E', false}}, {229, {'o', false}},
      {231, {'t', false}}, {232, {'O', false}}, {233, {'O', false}}, {234, {'O', false}},
      {235, {'d', false}}, {236, {'8', false}}, {237, {'o', false}}, {238, {'e', false}},
      {239, {'n', false}}, {240, {'=', false}}, {241, {'g', true}},  {242, {'z', true}},
      {243, {'y', true}},  {246, {'/', false}}, {247, {'~', false}}, {248, {'f', true}},
      {250, {'~', true}},  {251, {'V', false}}, {252, {'n', false}}, {253, {'2', false}},
      {254, {'#', false}},
  };
  for (const auto& [c, form] : Forms)
    if (c == code) return form;
  // A code without an entry, such as 65, gets character 0, meaning that no substitute is listed.
  return {0, false};
}
