// Key strings as a DOS program sees them, and the decoder that turns the bytes a modern
// terminal sends into them. A key string is one character for an ordinary key, or NUL
// followed by the PC scan code for an extended key.
#pragma once

#include "answer_forms.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// PC scan codes of the extended keys the programs and the line input know by name.
enum ScanCode : uint8_t {
  ScanShiftTab = 15,
  ScanF1 = 59,  // F1 to F10 are 59 to 68
  ScanHome = 71,
  ScanUp = 72,
  ScanPgUp = 73,
  ScanLeft = 75,
  ScanRight = 77,
  ScanEnd = 79,
  ScanDown = 80,
  ScanPgDn = 81,
  ScanIns = 82,
  ScanDel = 83,
  ScanShiftF1 = 84,  // to 93
  ScanCtrlF1 = 94,   // to 103
  ScanAltF1 = 104,   // to 113
  ScanCtrlLeft = 115,
  ScanCtrlRight = 116,
  ScanCtrlEnd = 117,
  ScanCtrlPgDn = 118,
  ScanCtrlHome = 119,
  ScanAltDigits = 120,  // Alt with the digit row, 1 to =: to 131
  ScanCtrlPgUp = 132,
  ScanF11 = 133,
  ScanF12 = 134,
  ScanShiftF11 = 135,
  ScanShiftF12 = 136,
  ScanCtrlF11 = 137,
  ScanCtrlF12 = 138,
  ScanAltF11 = 139,
  ScanAltF12 = 140,
  ScanCtrlUp = 141,
  ScanCtrlDown = 145,
  ScanCtrlIns = 146,
  ScanCtrlDel = 147,
  ScanAltHome = 151,
  ScanAltUp = 152,
  ScanAltPgUp = 153,
  ScanAltLeft = 155,
  ScanAltRight = 157,
  ScanAltEnd = 159,
  ScanAltDown = 160,
  ScanAltPgDn = 161,
  ScanAltIns = 162,
  ScanAltDel = 163,
};

// The scan code of the key that types `ch` on the US layout (letters in either case, the
// digit row, the punctuation, Backspace, Enter and Esc); 0 for any other character. The
// BIOS names an Alt key by this place.
uint8_t UsScanOf(char32_t ch);

// The key string of Alt with the key at a US-layout place (as UsScanOf gives it): the
// place's code, but the digit row's moved to ScanAltDigits on so as not to clash with the
// keys' own codes.
std::string AltKeyAt(uint8_t scan);

// The two-character key string of an extended key.
inline std::string ExtendedKey(uint8_t scan) { return std::string{'\0', char(scan)}; }

// True for F1 to F12 in every Shift, Ctrl and Alt form.
bool IsFunctionKey(uint8_t scan);

// The modifier keys held with a key.
struct KeysHeld {
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
};

// The key string of F1 to F12 with Shift, Ctrl or Alt held (Alt counts before Ctrl, Ctrl
// before Shift, as on the PC).
std::string FunctionKey(int number, KeysHeld held);

// The key string of a navigation key, named by its plain scan code (ScanHome to ScanDel),
// with Ctrl or Alt held (Alt counts first, Shift makes no difference); the empty string for
// any other code. The codes are the PC's BIOS's; the grey keys give the same as the keypad's.
std::string NavigationKey(uint8_t plainScan, KeysHeld held);

// The decoder's state between reads: the bytes of a sequence or UTF-8 character that has
// not finished arriving, and how the terminal sends its keys. It carries the record of the
// answers awaited, which answers.cpp keeps as it asks (see answer_forms.h), so that the
// answers are known as answers whenever they come; the decoder only reads it.
struct KeyDecoder : AnswersAwaited {
  std::string Pending;
  bool CodePage437 = false;  // the terminal sends code page 437 bytes, not UTF-8
  bool Latin1 = false;       // an 8-bit terminal: it sends its letters as Latin-1 bytes
  // The keyboard enhancement (flag 1, disambiguate) is pushed: keys without text come as
  // CSI code ; modifiers u or CSI 1 ; modifiers letter, and CSI P is F1.
  bool Enhanced = false;
};

// What a batch of bytes decoded to.
struct DecodedKeys {
  std::vector<std::string> Keys;  // key strings in arrival order
  int Refused = 0;                // typed characters that code page 437 lacks
  std::vector<size_t> RefusedAt;  // for each of them, how many keys came before it
  std::vector<TerminalAnswer> Answers;  // in arrival order; reports only those asked for
};

// Decodes as much of pending + bytes as is complete; an unfinished tail stays pending.
void DecodeBytes(KeyDecoder& decoder, std::string_view bytes, DecodedKeys& out);

// Called when nothing more arrived within the wait for the rest of a sequence (link_timing.h):
// a lone ESC becomes the Esc key, a cut UTF-8 character its bytes, other fragments vanish.
void FlushPending(KeyDecoder& decoder, DecodedKeys& out);
