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
  std::array<std::pair<char32_t, uint8_t>, 128> Entries{};
  HighHalf() {
    // The Unicode value comes first in the pair because pairs compare by their first member, which
    // is what the sort and the later search rely on.
    for (int code = 128; code < 256; ++code) Entries[code - 128] = {Glyphs[code], uint8_t(code)};
    std::sort(Entries.begin(), Entries.end());
  }
};

const HighHalf& SortedHighHalf() {
  static const HighHalf table;
  return table;
}

}  // namespace

char32_t Cp437ToUnicode(uint8_t code) { return Glyphs[code]; }

// Searches codes 128 to 255 only, so the glyphs of codes 1 to 31 and 127 have no way back: U+263A,
// shown for code 1, gives -1.
int UnicodeToCp437(char32_t ch) {
  if (ch < 128) return int(ch);
  const auto& entries = SortedHighHalf().Entries;
  // Paired with 0, the lowest second member, the search cannot land past the entry for ch: U+00E9
  // finds the pair with code 130. A character above the whole table gives end(), so that is tested
  // before the entry is read.
  auto it = std::lower_bound(entries.begin(), entries.end(), std::pair<char32_t, uint8_t>{ch, 0});
  if (it != entries.end() && it->first == ch) return it->second;
  return -1;
}

// Takes ch as a valid code point without checking it, and writes no terminating zero. U+2551 goes
// out as e2 95 91.
int EncodeUtf8(char32_t ch, char* out) {
  if (ch < 0x80) {
    out[0] = char(ch);
    return 1;
  }
  if (ch < 0x800) {
    out[0] = char(0xC0 | (ch >> 6));
    out[1] = char(0x80 | (ch & 0x3F));
    return 2;
  }
  if (ch < 0x10000) {
    out[0] = char(0xE0 | (ch >> 12));
    out[1] = char(0x80 | ((ch >> 6) & 0x3F));
    out[2] = char(0x80 | (ch & 0x3F));
    return 3;
  }
  out[0] = char(0xF0 | (ch >> 18));
  out[1] = char(0x80 | ((ch >> 12) & 0x3F));
  out[2] = char(0x80 | ((ch >> 6) & 0x3F));
  out[3] = char(0x80 | (ch & 0x3F));
  return 4;
}

char32_t NarrowForm(uint8_t code) {
  // Lines become the ASCII box of - | +, the two darker shades the light one (which is
  // one column wide), the rest a plain look-alike.
  static constexpr std::pair<uint8_t, char> Forms[] = {
      {3, '*'},   {5, '*'},   {6, '*'},   {7, '.'},   {9, 'o'},   {11, '*'},  {12, '*'},
      {13, '*'},  {18, '|'},  {20, 'P'},  {21, 'S'},  {24, '^'},  {25, 'v'},  {26, '>'},
      {27, '<'},  {28, '+'},  {29, '-'},  {30, '^'},  {31, 'v'},  {129, 'u'}, {130, 'e'},
      {133, 'a'}, {136, 'e'}, {138, 'e'}, {141, 'i'}, {145, 'a'}, {146, 'A'}, {149, 'o'},
      {151, 'u'}, {160, 'a'}, {161, 'i'}, {162, 'o'}, {163, 'u'}, {166, 'a'}, {167, 'o'},
      {168, '?'}, {171, '%'}, {172, '%'}, {173, '!'}, {179, '|'}, {186, '|'}, {196, '-'},
      {205, '-'}, {219, ' '}, {220, '_'}, {221, '|'}, {223, '"'}, {224, 'a'}, {225, 'B'},
      {226, 'T'}, {227, 'n'}, {228, 'E'}, {229, 'o'}, {231, 't'}, {232, 'O'}, {233, 'O'},
      {234, 'O'}, {235, 'd'}, {236, '8'}, {237, 'o'}, {238, 'e'}, {239, 'n'}, {240, '='},
      {241, '+'}, {242, '>'}, {243, '<'}, {246, '/'}, {247, '~'}, {248, 'o'}, {250, '.'},
      {251, 'V'}, {252, 'n'}, {253, '2'}, {254, '#'},
  };
  if (code == 177 || code == 178) return Glyphs[176];
  for (const auto& [c, form] : Forms)
    if (c == code) return char32_t(form);
  if (code >= 179 && code <= 218) return U'+';  // every corner, tee and cross
  return 0;
}

char AsciiForm(uint8_t code) {
  static constexpr char Forms[] =
      " OO****.#o#*+***><|!PS_|^v><L-^v"
      " !\"#$%&'()*+,-./0123456789:;<=>?"
      "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
      "`abcdefghijklmnopqrstuvwxyz{|}~^"
      "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
      "aiounNao?--%%!<>###|++++++|+++++"
      "++++-++++++++-+++++++++++++ _||\""
      "aBGnEoutOOOd8oen=+><()/~o..Vn2# ";
  // Eight rows of 32 characters and the terminating zero; a character lost or added in an edit
  // would shift every later code, and stops the build here.
  static_assert(sizeof Forms == 257);
  return Forms[code];
}

char LineDrawingForm(uint8_t code) {
  // Codes 179 to 218: the single and double lines, in code page 437's order.
  static constexpr char Lines[] = "xuuukkuxkjjjkmvwtqnttmlvwtqnvvwwmmllnnjl";
  static_assert(sizeof Lines == 41);
  // For example 196, the single horizontal line, takes index 17, which is q.
  if (code >= 179 && code <= 218) return Lines[code - 179];
  switch (code) {
    case 176: case 177: case 178: return 'a';
    case 4: return '`';
    case 7: case 249: case 250: return '~';
    case 156: return '}';
    case 227: return '{';
    case 241: return 'g';
    case 242: return 'z';
    case 243: return 'y';
    case 248: return 'f';
  }
  return 0;
}

int DecodeUtf8(std::string_view text, size_t i, char32_t& cp) {
  unsigned char b = uint8_t(text[i]);
  if (b < 0x80) {
    cp = b;
    return 1;
  }
  // Counts the continuation bytes to come. 80 to BF cannot start a character, C0 and C1 could only
  // start overlong forms, and F5 upward would pass U+10FFFF.
  int need = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
  if (need == 0) return 0;
  cp = b & (need == 1 ? 0x1F : need == 2 ? 0x0F : 0x07);
  for (int k = 1; k <= need; ++k) {
    // Reached only while the bytes so far are well formed: e2 95 at the end gives -1, but e2 41
    // gives 0. In both cases cp holds a partial value, so it counts only when the result is
    // positive.
    if (i + size_t(k) >= text.size()) return -1;
    unsigned char c = uint8_t(text[i + size_t(k)]);
    bool ok = (c & 0xC0) == 0x80;
    // The second byte settles the remaining limits: after E0 or F0 a low one makes an overlong
    // form, after ED a high one makes a surrogate, and after F4 a high one passes U+10FFFF.
    if (k == 1) {
      if (b == 0xE0 && c < 0xA0) ok = false;
      if (b == 0xED && c > 0x9F) ok = false;
      if (b == 0xF0 && c < 0x90) ok = false;
      if (b == 0xF4 && c > 0x8F) ok = false;
    }
    if (!ok) return 0;
    // Each byte adds six bits: e2 95 9b runs 2, 0x95, 0x255B.
    cp = (cp << 6) | (c & 0x3F);
  }
  return need + 1;
}
