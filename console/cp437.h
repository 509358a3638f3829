// Code page 437: the glyph each of the 256 cell codes shows, and the way back from Unicode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The Unicode character that shows the cell code (0 shows as a blank, 1-31 as the PC's
// graphic characters, 127 as a house).
char32_t Cp437ToUnicode(uint8_t code);

// The cell code of a typed Unicode character: ASCII as itself, the characters of codes 128
// to 255 as their code. Returns -1 for a character that code page 437 lacks.
int UnicodeToCp437(char32_t ch);

// Appends the UTF-8 form of a character to out (out must have room for 4 bytes); returns
// the number of bytes written.
int EncodeUtf8(char32_t ch, char* out);

// Reads the UTF-8 character that starts at text[i] into cp and returns its length in
// bytes. Returns 0 when the byte starts no well-formed character (overlong forms,
// surrogates and code points past U+10FFFF included), and -1 when the text ends before a
// character whose bytes so far are well formed.
int DecodeUtf8(std::string_view text, size_t i, char32_t& cp);

// How a glyph is drawn on a terminal that shows Unicode's ambiguous-width characters (box
// lines, blocks, arrows, many Latin and Greek letters) two columns wide, as CJK locales
// choose: a one-column stand-in that keeps every row 80 cells long, or 0 where the glyph
// itself is one column wide there. The DEC line-drawing set is no way out: xterm draws its
// lines two columns wide as well.
char32_t NarrowForm(uint8_t code);

// The one ASCII character nearest to the glyph of a cell code, for a terminal that shows
// nothing beyond ASCII: a letter without its accent, a line as - | +, a shade as #, a
// control code's glyph as a look-alike (never the control itself).
char AsciiForm(uint8_t code);

// The character of the VT100 line-drawing set (selected with ESC ( 0, as ncurses's ACS
// draws) that shows the glyph: the lines, corners, tees and crosses (the double ones as
// the single), the shades as its checkerboard, and a few signs it has (degree, plus-minus,
// less and greater or equal, pi, pound, centred dot, diamond). 0 where it has none.
char LineDrawingForm(uint8_t code);
