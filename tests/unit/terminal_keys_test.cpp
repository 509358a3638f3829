// The keys real terminals send, as their terminfo entries give them, must decode to the PC
// key strings the programs compare. The fixture is made from the installed entries by
// fixtures/make_terminfo_keys.sh; the tables here add the forms terminfo does not record.
#include "key_text.h"
#include "keys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

using namespace std::literals;

namespace {

// Bytes as C-style escapes, for failure messages.
std::string Escaped(std::string_view bytes) {
  std::string text;
  for (char c : bytes) {
    unsigned char b = uint8_t(c);
    if (b == 27) text += "\\e";
    else if (b < 32 || b >= 127) {
      static const char Hex[] = "0123456789abcdef";
      text += "\\x";
      text += Hex[b >> 4];
      text += Hex[b & 15];
    } else text += c;
  }
  return text;
}

// The PC scan codes of the cursor and editing keys: plain, with Ctrl, with Alt.
struct NavScan {
  std::string_view name;
  int plain, ctrl, alt;
};
constexpr NavScan NavScans[] = {
    {"Home", 71, 119, 151}, {"Up", 72, 141, 152},   {"PgUp", 73, 132, 153}, {"Left", 75, 115, 155},
    {"Right", 77, 116, 157}, {"End", 79, 117, 159}, {"Down", 80, 145, 160}, {"PgDn", 81, 118, 161},
    {"Ins", 82, 146, 162},  {"Del", 83, 147, 163},
};

// The key string of a key named as in the fixture ("F1", "Shift+F11", "Ctrl+Left", "Enter");
// the empty string for a name it does not know.
std::string KeyByName(std::string_view name) {
  if (name == "Backspace") return "\b";
  if (name == "Enter") return "\r";
  if (name == "Esc") return "\x1B";
  if (name == "Tab") return "\t";
  if (name == "Shift+Tab") return Ext(15);
  int mod = 0;  // 0 plain, 1 Shift, 2 Ctrl, 3 Alt
  for (auto [prefix, value] : {std::pair{"Shift+"sv, 1}, {"Ctrl+"sv, 2}, {"Alt+"sv, 3}})
    if (name.starts_with(prefix)) {
      mod = value;
      name.remove_prefix(prefix.size());
      break;
    }
  if (name.size() >= 2 && name[0] == 'F') {
    int n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return {};
      n = n * 10 + (c - '0');
    }
    static constexpr int FirstLow[] = {59, 84, 94, 104};    // F1 to F10
    static constexpr int FirstHigh[] = {133, 135, 137, 139};  // F11 and F12
    if (n >= 1 && n <= 10) return Ext(FirstLow[mod] + n - 1);
    if (n == 11 || n == 12) return Ext(FirstHigh[mod] + n - 11);
    return {};
  }
  for (const NavScan& nav : NavScans)
    if (nav.name == name) {
      if (mod == 1) return {};  // the fixture names Shift with these keys as the key itself
      return Ext(mod == 0 ? nav.plain : mod == 2 ? nav.ctrl : nav.alt);
    }
  return {};
}

// The bytes of a string written in terminfo's notation: \E for ESC, ^X for a control
// character, ^? for DEL, backslash escapes and octal numbers.
std::string TerminfoBytes(std::string_view text) {
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '^' && i + 1 < text.size()) {
      char next = text[++i];
      bytes += next == '?' ? '\x7F' : char(next & 0x1F);
    } else if (c == '\\' && i + 1 < text.size()) {
      char next = text[++i];
      switch (next) {
        case 'E': case 'e': bytes += '\x1B'; break;
        case 'n': case 'l': bytes += '\n'; break;
        case 'r': bytes += '\r'; break;
        case 't': bytes += '\t'; break;
        case 'b': bytes += '\b'; break;
        case 'f': bytes += '\f'; break;
        case 's': bytes += ' '; break;
        default:
          if (next >= '0' && next <= '7') {
            int value = next - '0';
            for (int k = 0; k < 2 && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '7'; ++k)
              value = value * 8 + (text[++i] - '0');
            bytes += char(value);
          } else {
            bytes += next;  // \^ \\ \, \: stand for themselves
          }
      }
    } else {
      bytes += c;
    }
  }
  return bytes;
}

struct FixtureLine {
  int number;
  std::string terminal, capability, notation, key;
};

// The fixture sits next to this source file; the build runs the tests from elsewhere.
std::vector<FixtureLine> LoadFixture() {
  std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "fixtures" / "terminfo_keys.txt";
  std::ifstream in(path);
  std::vector<FixtureLine> lines;
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return lines;
  }
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    if (text.empty() || text[0] == '#') continue;
    std::istringstream fields(text);
    FixtureLine line{number, {}, {}, {}, {}};
    std::string rest;
    if (!(fields >> line.terminal >> line.capability >> line.notation >> line.key) || (fields >> rest))
      ADD_FAILURE() << "fixture line " << number << " is not four fields: " << text;
    else
      lines.push_back(line);
  }
  return lines;
}

// The keys the bytes give when they come in two reads, cut after `cut` bytes, and the wait
// for the rest of a sequence then runs out.
std::vector<std::string> DecodeInTwoReads(std::string_view bytes, size_t cut, int& refused) {
  KeyDecoder decoder;
  DecodedKeys out;
  DecodeBytes(decoder, bytes.substr(0, cut), out);
  DecodeBytes(decoder, bytes.substr(cut), out);
  FlushPending(decoder, out);
  refused = out.Refused;
  return out.Keys;
}

// Every way of cutting the bytes into two reads must give exactly the one key. Reports the
// first cut that does not, with what came out instead.
void ExpectOneKey(std::string_view label, std::string_view bytes, const std::string& key) {
  for (size_t cut = 0; cut <= bytes.size(); ++cut) {
    int refused = 0;
    std::vector<std::string> keys = DecodeInTwoReads(bytes, cut, refused);
    if (keys == std::vector<std::string>{key} && refused == 0) continue;
    ADD_FAILURE() << label << " \"" << Escaped(bytes) << "\""
                  << (cut == 0 || cut == bytes.size() ? " in one read" : " cut after " + std::to_string(cut))
                  << ": expected " << Describe({key}) << ", got " << Describe(keys)
                  << (refused ? " and a refused character" : "");
    return;
  }
}

TEST(TerminalKeysTest, FixtureCoversEveryTerminal) {
  std::map<std::string, int> counts;
  for (const FixtureLine& line : LoadFixture()) ++counts[line.terminal];
  for (const char* terminal : {"xterm-256color", "screen-256color", "tmux-256color",
                               "rxvt-unicode-256color", "linux", "vt220"})
    EXPECT_GE(counts[terminal], 20) << terminal;
}

TEST(TerminalKeysTest, TerminfoKeysDecode) {
  for (const FixtureLine& line : LoadFixture()) {
    std::string key = KeyByName(line.key);
    if (key.empty()) {
      ADD_FAILURE() << "fixture line " << line.number << ": no such key " << line.key;
      continue;
    }
    ExpectOneKey(line.terminal + " " + line.capability + " (" + line.key + ")", TerminfoBytes(line.notation), key);
  }
}

struct KeyCase {
  std::string_view label;
  std::string_view bytes;
  std::string key;
};

void ExpectKeys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& kc : cases) ExpectOneKey(kc.label, kc.bytes, kc.key);
}

TEST(TerminalKeysTest, ModifiedKeysBeyondTerminfo) {
  ExpectKeys({
      // xterm puts 1 + Shift 1 + Alt 2 + Ctrl 4 in the second parameter.
      {"xterm Ctrl+Left", "\x1B[1;5D", KeyByName("Ctrl+Left")},
      {"xterm Ctrl+Right", "\x1B[1;5C", KeyByName("Ctrl+Right")},
      {"xterm Alt+Up", "\x1B[1;3A", KeyByName("Alt+Up")},
      {"xterm Shift+Up", "\x1B[1;2A", KeyByName("Up")},
      {"xterm Ctrl+Del", "\x1B[3;5~", KeyByName("Ctrl+Del")},
      {"xterm Alt+F1", "\x1B[1;3P", KeyByName("Alt+F1")},
      {"xterm Alt+F9", "\x1B[20;3~", KeyByName("Alt+F9")},
      {"xterm Ctrl+End", "\x1B[1;5F", KeyByName("Ctrl+End")},
      {"xterm Ctrl+Home", "\x1B[1;5H", KeyByName("Ctrl+Home")},
      // rxvt: SS3 with a small letter is a Ctrl arrow, "^" Ctrl and "$" Shift after the
      // number, ESC before a sequence Alt.
      {"rxvt Ctrl+Left", "\x1BOd", KeyByName("Ctrl+Left")},
      {"rxvt Ctrl+Right", "\x1BOc", KeyByName("Ctrl+Right")},
      {"rxvt Ctrl+Ins", "\x1B[2^", KeyByName("Ctrl+Ins")},
      {"rxvt Ctrl+End", "\x1B[8^", KeyByName("Ctrl+End")},
      {"rxvt Ctrl+Home", "\x1B[7^", KeyByName("Ctrl+Home")},
      {"rxvt Ctrl+F1", "\x1B[11^", KeyByName("Ctrl+F1")},
      {"rxvt Ctrl+F10", "\x1B[21^", KeyByName("Ctrl+F10")},
      {"rxvt Ctrl+F12", "\x1B[24^", KeyByName("Ctrl+F12")},
      {"rxvt Shift+F11", "\x1B[23$", KeyByName("Shift+F11")},
      {"rxvt Shift+F12", "\x1B[24$", KeyByName("Shift+F12")},
      {"rxvt Alt+Up", "\x1B\x1B[A", KeyByName("Alt+Up")},
      {"rxvt Alt+Left", "\x1B\x1B[D", KeyByName("Alt+Left")},
      {"rxvt Alt+Del", "\x1B\x1B[3~", KeyByName("Alt+Del")},
      {"rxvt Alt+F1", "\x1B\x1B[11~", KeyByName("Alt+F1")},
      {"rxvt Alt+F9", "\x1B\x1B[20~", KeyByName("Alt+F9")},
      // ESC before an ordinary key is Alt with it: the PC gives the key's scan code.
      {"ESC a", "\x1B" "a", Ext(30)},
      {"ESC x", "\x1Bx", Ext(45)},
      {"ESC 1", "\x1B" "1", Ext(120)},
      {"ESC DEL", "\x1B\x7F", Ext(14)},
      {"ESC CR", "\x1B\r", Ext(28)},
      // PuTTY in its default mode: SS3 arrows are its Ctrl arrows.
      {"PuTTY Ctrl+Left", "\x1BOD", KeyByName("Ctrl+Left")},
      {"PuTTY Ctrl+Right", "\x1BOC", KeyByName("Ctrl+Right")},
      {"PuTTY Alt+Left", "\x1B\x1B[D", KeyByName("Alt+Left")},
      // The Linux console's own F1 to F5.
      {"linux F1", "\x1B[[A", KeyByName("F1")},
      {"linux F2", "\x1B[[B", KeyByName("F2")},
      {"linux F3", "\x1B[[C", KeyByName("F3")},
      {"linux F4", "\x1B[[D", KeyByName("F4")},
      {"linux F5", "\x1B[[E", KeyByName("F5")},
  });
}

// Upper-casing turns Alt+F1 and Alt+F9 into Up and Down, so the menus move with them: they
// must arrive as NUL+104 and NUL+112 from every terminal that can send them. (The Linux
// console keeps Alt+F1 to F12 for switching consoles; a VT220 has no Alt key.)
TEST(TerminalKeysTest, AltF1AndAltF9WhereverSent) {
  ExpectKeys({
      {"xterm, tmux and screen Alt+F1", "\x1B[1;3P", Ext(104)},
      {"xterm, tmux and screen Alt+F9", "\x1B[20;3~", Ext(112)},
      {"XFree86 xterm Alt+F1", "\x1BO3P", Ext(104)},
      {"terminology Alt+F1", "\x1B[O3P", Ext(104)},
      {"terminology Alt+F9", "\x1B[20;3~", Ext(112)},
      {"PuTTY Alt+F1", "\x1B\x1B[11~", Ext(104)},
      {"PuTTY Alt+F9", "\x1B\x1B[20~", Ext(112)},
      {"xterm sending ESC for Alt, Alt+F1", "\x1B\x1BOP", Ext(104)},
      {"xterm sending ESC for Alt, Alt+F9", "\x1B\x1B[20~", Ext(112)},
      {"rxvt Alt+F1", "\x1B\x1B[11~", Ext(104)},
      {"rxvt Alt+F9", "\x1B\x1B[20~", Ext(112)},
  });
}

}  // namespace
