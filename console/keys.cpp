#include "keys.h"

#include "cp437.h"

#include <algorithm>

namespace {

// The named keys a sequence can stand for, before Shift, Ctrl and Alt are applied: a
// navigation key is its plain scan code.
enum class Base : int {
  None = 0,
  F = 1,
  Home = ScanHome,
  Up = ScanUp,
  PgUp = ScanPgUp,
  Left = ScanLeft,
  Right = ScanRight,
  End = ScanEnd,
  Down = ScanDown,
  PgDn = ScanPgDn,
  Ins = ScanIns,
  Del = ScanDel,
};

// Modifier bits as xterm counts them in its parameter (value - 1).
constexpr int ModShift = 1, ModAlt = 2, ModCtrl = 4, ModMeta = 8;

// Scan codes of the navigation keys plain, with Ctrl and with Alt.
struct NavCodes {
  uint8_t Plain, Control, Alt;
};
constexpr NavCodes Nav[] = {
    {ScanHome, ScanCtrlHome, ScanAltHome},    {ScanUp, ScanCtrlUp, ScanAltUp},
    {ScanPgUp, ScanCtrlPgUp, ScanAltPgUp},    {ScanLeft, ScanCtrlLeft, ScanAltLeft},
    {ScanRight, ScanCtrlRight, ScanAltRight}, {ScanEnd, ScanCtrlEnd, ScanAltEnd},
    {ScanDown, ScanCtrlDown, ScanAltDown},    {ScanPgDn, ScanCtrlPgDn, ScanAltPgDn},
    {ScanIns, ScanCtrlIns, ScanAltIns},       {ScanDel, ScanCtrlDel, ScanAltDel},
};

// The key string of a named key with modifiers; the empty string when there is none.
std::string Compose(Base base, int fnumber, int mods) {
  KeysHeld held{.Shift = (mods & ModShift) != 0, .Ctrl = (mods & ModCtrl) != 0,
                .Alt = (mods & (ModAlt | ModMeta)) != 0};
  if (base == Base::F) {
    if (fnumber < 1 || fnumber > 12) return {};
    return FunctionKey(fnumber, held);
  }
  if (base == Base::None) return {};
  return NavigationKey(uint8_t(base), held);
}

// Alt with an ordinary key: the PC gives the scan code of the key's position.
std::string AltOf(const std::string& key) {
  if (key.size() == 2) {  // an extended key: arrows and F keys have Alt forms
    uint8_t scan = uint8_t(key[1]);
    if (scan >= ScanF1 && scan < ScanF1 + 10) return ExtendedKey(uint8_t(ScanAltF1 + scan - ScanF1));
    if (scan == ScanF11 || scan == ScanF12) return ExtendedKey(uint8_t(ScanAltF11 + scan - ScanF11));
    if (std::string navigation = NavigationKey(scan, {.Alt = true}); !navigation.empty()) return navigation;
    return key;
  }
  unsigned char c = uint8_t(key[0]);
  // The Linux console's Shift+Tab; Alt+Tab stays with the desktop.
  if (c == 9) return ExtendedKey(ScanShiftTab);
  if (uint8_t scan = UsScanOf(c); scan != 0) return AltKeyAt(scan);
  return key;  // no Alt form: the key itself
}

// The outcome of looking at the bytes from one position.
enum class Status { Incomplete, Key, Swallowed, Refused, Answer };
struct Parsed {
  Status Result;
  size_t Length = 0;
  std::string Key;
  TerminalAnswer Answer{TerminalAnswer::Report};  // of Status::Answer
};

Parsed AnswerResult(size_t length, const TerminalAnswer& answer) { return {Status::Answer, length, {}, answer}; }

// Caps keep a hostile stream from growing a sequence or a number without end.
constexpr size_t MaxSequence = 48;
constexpr int MaxNumber = 65535;  // the keyboard enhancement's key numbers go to 57454
constexpr size_t MaxStatusString = 64;

Parsed KeyResult(size_t length, std::string key) {
  if (key.empty()) return {Status::Swallowed, length, {}};
  return {Status::Key, length, std::move(key)};
}

// The key named by a "~"-terminated number (with rxvt's "^ $ @" finals as modifiers).
std::string TildeKey(int number, int mods) {
  switch (number) {
    case 1: case 7: return Compose(Base::Home, 0, mods);
    case 2: return Compose(Base::Ins, 0, mods);
    case 3: return Compose(Base::Del, 0, mods);
    case 4: case 8: return Compose(Base::End, 0, mods);
    case 5: return Compose(Base::PgUp, 0, mods);
    case 6: return Compose(Base::PgDn, 0, mods);
    case 11: case 12: case 13: case 14: case 15: return Compose(Base::F, number - 10, mods);
    case 17: case 18: case 19: case 20: case 21: return Compose(Base::F, number - 11, mods);
    case 23: case 24: return Compose(Base::F, number - 12, mods);
    // F13 to F20 of rxvt and the Linux console are Shift with F3 to F10.
    case 25: case 26: return Compose(Base::F, number - 22, mods | ModShift);
    case 28: case 29: return Compose(Base::F, number - 23, mods | ModShift);
    case 31: case 32: case 33: case 34: return Compose(Base::F, number - 24, mods | ModShift);
  }
  return {};
}

// A letter final names the same keys in CSI and SS3 forms.
std::string LetterKey(unsigned char final, int mods, bool ss3) {
  switch (final) {
    case 'A': return Compose(Base::Up, 0, mods);
    case 'B': return Compose(Base::Down, 0, mods);
    // PuTTY sends Ctrl+Right and Ctrl+Left as SS3 C and D. The programs turn the cursor
    // keys' application mode off at start, so plain arrows never come in SS3 form.
    case 'C': return Compose(Base::Right, 0, mods | (ss3 && mods == 0 ? ModCtrl : 0));
    case 'D': return Compose(Base::Left, 0, mods | (ss3 && mods == 0 ? ModCtrl : 0));
    case 'H': return Compose(Base::Home, 0, mods);
    case 'F': return Compose(Base::End, 0, mods);
    case 'P': case 'Q': case 'R': case 'S': return Compose(Base::F, final - 'P' + 1, mods);
    case 'Z': return ExtendedKey(ScanShiftTab);
    // rxvt: Shift with the arrows in CSI form, Ctrl with them in SS3 form.
    case 'a': return Compose(Base::Up, 0, mods | (ss3 ? ModCtrl : ModShift));
    case 'b': return Compose(Base::Down, 0, mods | (ss3 ? ModCtrl : ModShift));
    case 'c': return Compose(Base::Right, 0, mods | (ss3 ? ModCtrl : ModShift));
    case 'd': return Compose(Base::Left, 0, mods | (ss3 ? ModCtrl : ModShift));
  }
  if (ss3) {  // the keypad in application mode
    if (final == 'M') return std::string(1, '\r');
    if (final >= 'j' && final <= 'y') return std::string(1, "*+,-./0123456789"[final - 'j']);
    if (final == 'X') return "=";
  }
  return {};
}

// The key of the keyboard enhancement's CSI code ; modifiers u: code is the key's
// Unicode code point (unshifted), or one of the enhancement's own numbers for Esc, Enter,
// Tab, Backspace and the keypad. Ctrl makes the control character the legacy forms send,
// Alt the PC's Alt key; a key the PC has no such form of types nothing.
std::string EnhancedKey(int code, int mods) {
  bool alt = mods & (ModAlt | ModMeta), ctrl = mods & ModCtrl, shift = mods & ModShift;
  auto withAlt = [&](std::string key) { return alt ? AltOf(key) : key; };
  switch (code) {
    case 27: return withAlt(std::string(1, char(27)));
    case 13: return withAlt("\r");
    case 9: return shift || alt ? ExtendedKey(ScanShiftTab) : std::string(1, '\t');
    case 127: case 8: return withAlt("\b");
  }
  // The keypad: digits and signs as their characters, the rest as the grey keys.
  if (code >= 57399 && code <= 57415) return withAlt(std::string(1, "0123456789./*-+\r="[code - 57399]));
  if (code >= 57417 && code <= 57426) {
    static const Base Keypad[] = {Base::Left, Base::Right, Base::Up, Base::Down, Base::PgUp,
                                  Base::PgDn, Base::Home, Base::End, Base::Ins, Base::Del};
    return Compose(Keypad[code - 57417], 0, mods);
  }
  if (code < 32 || code > 126) return {};  // the keys beyond ASCII come as their text
  char key = char(code);
  if (shift && key >= 'a' && key <= 'z') key = char(key - 'a' + 'A');
  if (ctrl) {
    char lower = key >= 'A' && key <= 'Z' ? char(key - 'A' + 'a') : key;
    if (lower >= 'a' && lower <= 'z') key = char(lower - 'a' + 1);
    else if (lower == '@' || lower == ' ' || lower == '2') return ExtendedKey(3);
    else if (lower == '[' || lower == '3') key = 27;
    else if (lower == '\\' || lower == '4') key = 28;
    else if (lower == ']' || lower == '5') key = 29;
    else if (lower == '^' || lower == '6') key = 30;
    else if (lower == '_' || lower == '-' || lower == '7' || lower == '/') key = 31;
    else return {};
    if (alt) return AltOf(std::string(1, lower));
    return std::string(1, key);
  }
  return withAlt(std::string(1, key));
}

// CSI or SS3 from the introducer at start + 1 ('[' or 'O'). With the keyboard enhancement
// pushed, CSI P, Q and S are F1, F2 and F4 (st's CSI P for Delete is never enhanced).
Parsed ParseSequence(std::string_view buf, size_t start, const AnswersAwaited& awaited, bool enhanced) {
  bool question = start + 2 < buf.size() && buf[start + 2] == '?';
  bool ss3 = buf[start + 1] == 'O';
  size_t i = start + 2;
  if (!ss3 && i < buf.size() && buf[i] == '[') {  // Linux console F1 to F5: ESC [ [ A
    if (i + 1 >= buf.size()) return {Status::Incomplete, 0, {}};
    unsigned char f = uint8_t(buf[i + 1]);
    if (f >= 'A' && f <= 'E') return KeyResult(4, Compose(Base::F, f - 'A' + 1, 0));
    return {Status::Swallowed, 4, {}};
  }
  if (!ss3 && i < buf.size() && buf[i] == 'O') {  // terminology's Alt+F1: ESC [ O 3 P
    ss3 = true;
    ++i;
  }
  int numbers[4] = {0, 0, 0, 0};
  int count = 0;
  bool seen = false, privateMarker = false, intermediate = false;
  for (;; ++i) {
    if (i - start >= MaxSequence) return {Status::Swallowed, i - start, {}};
    if (i >= buf.size()) return {Status::Incomplete, 0, {}};
    unsigned char b = uint8_t(buf[i]);
    if (b >= '0' && b <= '9') {
      if (count < 4) numbers[count] = std::min(MaxNumber, numbers[count] * 10 + (b - '0'));
      seen = true;
    } else if (b == ';' || b == ':') {
      ++count;
      seen = false;
    } else if (b >= 0x3C && b <= 0x3F) {
      privateMarker = true;
    } else if (b == '$' && seen && !privateMarker && !intermediate) {
      break;  // rxvt's Shift forms end in "$" after the number
    } else if (b >= 0x20 && b <= 0x2F) {
      intermediate = true;
    } else if (b >= 0x40 && b <= 0x7E) {
      break;
    } else {
      // A control byte cuts the sequence short: drop what came before it.
      return {Status::Swallowed, i - start, {}};
    }
  }
  size_t length = i + 1 - start;
  int params = count + (seen || count > 0 ? 1 : 0);
  unsigned char final = uint8_t(buf[i]);
  ControlSequence sequence{.Question = question, .Ss3 = ss3, .PrivateMarker = privateMarker,
                           .Intermediate = intermediate, .Params = params,
                           .Numbers = {numbers[0], numbers[1], numbers[2], numbers[3]}, .Final = final};
  if (auto answer = AnswerInSequence(sequence, awaited)) return AnswerResult(length, *answer);
  if (privateMarker || intermediate) return {Status::Swallowed, length, {}};
  // xterm puts the modifier in the second parameter; old SS3 forms put it in the first.
  int modValue = ss3 ? numbers[0] : (params >= 2 ? numbers[1] : 1);
  int mods = modValue > 1 ? (modValue - 1) & 15 : 0;
  // A cursor report looks like F3 with a modifier; only a report has a first number other
  // than 1, unless one was asked for (then it is an answer, above).
  if (final == 'R' && !ss3 && params >= 2 && numbers[0] != 1) return {Status::Swallowed, length, {}};
  if (!ss3) {
    // st's editing keys: Insert is "set insert mode", Delete "delete character", as the
    // keys' own actions; Shift and Ctrl with them come as the neighbouring sequences.
    if ((final == 'h' || final == 'l') && params == 1 && numbers[0] == 4) return KeyResult(length, Compose(Base::Ins, 0, 0));
    if (final == 'P' && params == 0 && !enhanced) return KeyResult(length, Compose(Base::Del, 0, 0));
    if (final == 'u') return KeyResult(length, EnhancedKey(numbers[0], mods));
    if (final == 'K' && params == 1 && numbers[0] == 2) return KeyResult(length, Compose(Base::Del, 0, 0));
    if (final == 'L' && params == 0) return KeyResult(length, Compose(Base::Ins, 0, ModCtrl));
    if (final == 'M' && params == 0) return KeyResult(length, Compose(Base::Del, 0, ModCtrl));
  }
  switch (final) {
    case '~': return KeyResult(length, ss3 ? std::string{} : TildeKey(numbers[0], mods));
    case '^': return KeyResult(length, ss3 ? std::string{} : TildeKey(numbers[0], ModCtrl));
    case '$': return KeyResult(length, ss3 ? std::string{} : TildeKey(numbers[0], ModShift));
    case '@': return KeyResult(length, ss3 ? std::string{} : TildeKey(numbers[0], ModCtrl | ModShift));
  }
  return KeyResult(length, LetterKey(final, mods, ss3));
}

// How the terminal sends what is typed.
enum class ByteSet { Utf8, Cp437, Latin1 };

// One UTF-8 character, or a byte taken as the code page 437 byte it is.
Parsed ParseText(std::string_view buf, size_t i, ByteSet set) {
  unsigned char b = uint8_t(buf[i]);
  if (b < 0x80 || set == ByteSet::Cp437) return {Status::Key, 1, std::string(1, char(b))};
  if (set == ByteSet::Latin1) {
    // An 8-bit terminal's letter, as its character; 128-159 are no letters there.
    int code = b >= 0xA0 ? UnicodeToCp437(char32_t(b)) : -1;
    if (code < 0) return {Status::Refused, 1, {}};
    return {Status::Key, 1, std::string(1, char(code))};
  }
  char32_t cp = 0;
  int length = DecodeUtf8(buf, i, cp);
  if (length < 0) return {Status::Incomplete, 0, {}};
  if (length == 0) return {Status::Key, 1, std::string(1, char(b))};
  int code = UnicodeToCp437(cp);
  if (code < 0) return {Status::Refused, size_t(length), {}};
  return {Status::Key, size_t(length), std::string(1, char(code))};
}

// A plain byte's key: both DEL and BS are Backspace, and NUL is Ctrl+@ (an extended key).
Parsed ParseByte(std::string_view buf, size_t i, ByteSet set) {
  unsigned char b = uint8_t(buf[i]);
  if (b == 0x7F || b == 0x08) return {Status::Key, 1, std::string(1, '\b')};
  if (b == 0) return {Status::Key, 1, ExtendedKey(3)};
  return ParseText(buf, i, set);
}

// The answer to DECRQSS: a device control string, ESC P, to ST (ESC \\) or BEL, its body
// told by answers.cpp.
Parsed ParseStatusString(std::string_view buf, size_t i) {
  for (size_t j = i + 2; j < buf.size(); ++j) {
    if (j - i >= MaxStatusString) return {Status::Swallowed, j - i, {}};
    bool st = buf[j] == 27 && j + 1 < buf.size() && buf[j + 1] == '\\';
    if (buf[j] == 27 && j + 1 >= buf.size()) break;
    if (!st && buf[j] != 7) continue;
    size_t length = j + (st ? 2 : 1) - i;
    std::string_view body = buf.substr(i + 2, j - i - 2);
    if (auto answer = AnswerInStatusString(body)) return AnswerResult(length, *answer);
    return {Status::Swallowed, length, {}};
  }
  return {Status::Incomplete, 0, {}};
}

Parsed ParseOne(std::string_view buf, size_t i, ByteSet set, const KeyDecoder& decoder) {
  if (buf[i] != 27) return ParseByte(buf, i, set);
  if (i + 1 >= buf.size()) return {Status::Incomplete, 0, {}};
  char next = buf[i + 1];
  if (next == 'P' && decoder.StatusAsked) return ParseStatusString(buf, i);
  if (next == '[' || next == 'O') return ParseSequence(buf, i, decoder, decoder.Enhanced);
  if (next == 27) {
    // ESC before a sequence is Alt with that key (rxvt); two ESCs alone are two Esc keys.
    if (i + 2 >= buf.size()) return {Status::Incomplete, 0, {}};
    if (buf[i + 2] != '[' && buf[i + 2] != 'O') return {Status::Key, 1, std::string(1, char(27))};
    // An answer is never a key: an Esc typed just before it stays an Esc, and the answer
    // is taken from the next byte on.
    Parsed inner = ParseSequence(buf, i + 1, decoder, decoder.Enhanced);
    if (inner.Result == Status::Answer) return {Status::Key, 1, std::string(1, char(27))};
    if (inner.Result == Status::Key) inner.Key = AltOf(inner.Key);
    if (inner.Result != Status::Incomplete) inner.Length += 1;
    return inner;
  }
  Parsed inner = ParseByte(buf, i + 1, set);
  if (inner.Result == Status::Key) inner.Key = AltOf(inner.Key);
  if (inner.Result != Status::Incomplete) inner.Length += 1;
  return inner;
}

void Emit(const Parsed& p, DecodedKeys& out) {
  if (p.Result == Status::Key) out.Keys.push_back(p.Key);
  if (p.Result == Status::Refused) {
    ++out.Refused;
    out.RefusedAt.push_back(out.Keys.size());
  }
}

}  // namespace

uint8_t UsScanOf(char32_t ch) {
  static const char Letters[] = "qwertyuiop";   // 16 to 25
  static const char Home[] = "asdfghjkl";       // 30 to 38
  static const char Bottom[] = "zxcvbnm";       // 44 to 50
  static const char Digits[] = "1234567890-=";  // 2 to 13
  if (ch >= 'A' && ch <= 'Z') ch = ch - 'A' + 'a';
  for (int i = 0; Letters[i]; ++i)
    if (ch == char32_t(Letters[i])) return uint8_t(16 + i);
  for (int i = 0; Home[i]; ++i)
    if (ch == char32_t(Home[i])) return uint8_t(30 + i);
  for (int i = 0; Bottom[i]; ++i)
    if (ch == char32_t(Bottom[i])) return uint8_t(44 + i);
  for (int i = 0; Digits[i]; ++i)
    if (ch == char32_t(Digits[i])) return uint8_t(2 + i);
  switch (ch) {
    case '[': return 26;
    case ']': return 27;
    case ';': return 39;
    case '\'': return 40;
    case '`': return 41;
    case '\\': return 43;
    case ',': return 51;
    case '.': return 52;
    case '/': return 53;
    case 8: return 14;
    case 13: return 28;
    case 27: return 1;
  }
  return 0;
}

std::string AltKeyAt(uint8_t scan) {
  if (scan >= 2 && scan <= 13) return ExtendedKey(uint8_t(ScanAltDigits + scan - 2));
  return ExtendedKey(scan);
}

std::string FunctionKey(int number, KeysHeld held) {
  if (number <= 10) {
    int first = held.Alt ? ScanAltF1 : held.Ctrl ? ScanCtrlF1 : held.Shift ? ScanShiftF1 : ScanF1;
    return ExtendedKey(uint8_t(first + number - 1));
  }
  int first = held.Alt ? ScanAltF11 : held.Ctrl ? ScanCtrlF11 : held.Shift ? ScanShiftF11 : ScanF11;
  return ExtendedKey(uint8_t(first + number - 11));
}

std::string NavigationKey(uint8_t plainScan, KeysHeld held) {
  for (const NavCodes& n : Nav)
    if (n.Plain == plainScan) return ExtendedKey(held.Alt ? n.Alt : held.Ctrl ? n.Control : n.Plain);
  return {};
}

bool IsFunctionKey(uint8_t scan) {
  return (scan >= ScanF1 && scan <= ScanF1 + 9) || (scan >= ScanShiftF1 && scan <= ScanAltF1 + 9) ||
         (scan >= ScanF11 && scan <= ScanAltF12);
}

void DecodeBytes(KeyDecoder& decoder, std::string_view bytes, DecodedKeys& out) {
  decoder.Pending.append(bytes);
  std::string_view buf = decoder.Pending;
  size_t i = 0;
  while (i < buf.size()) {
    ByteSet set = decoder.CodePage437 ? ByteSet::Cp437 : decoder.Latin1 ? ByteSet::Latin1 : ByteSet::Utf8;
    Parsed p = ParseOne(buf, i, set, decoder);
    if (p.Result == Status::Incomplete) break;
    if (p.Result == Status::Answer) {
      CountAnswerTaken(decoder, p.Answer);
      out.Answers.push_back(p.Answer);
    }
    Emit(p, out);
    i += p.Length;
  }
  decoder.Pending.erase(0, i);
}

void FlushPending(KeyDecoder& decoder, DecodedKeys& out) {
  // Decoding stops at the first unfinished key, so what is pending is exactly one key
  // that never finished arriving.
  std::string rest;
  rest.swap(decoder.Pending);
  if (rest.empty()) return;
  if (rest[0] != 27) {
    // A UTF-8 character cut short: its bytes are taken as code page 437 bytes.
    for (char b : rest) out.Keys.push_back(std::string(1, b));
    return;
  }
  // After an ESC: alone it is Esc; "ESC [" or "ESC O" is Alt with that key, two ESCs are
  // two Esc keys; anything longer is a fragment of a sequence and is dropped.
  if (rest.size() == 1) out.Keys.push_back(std::string(1, char(27)));
  else if (rest.size() == 2 && rest[1] != 27) out.Keys.push_back(AltOf(std::string(1, rest[1])));
  else if (rest.size() == 2) out.Keys.insert(out.Keys.end(), 2, std::string(1, char(27)));
}
