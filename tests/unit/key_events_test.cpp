// Key records of a Windows console to DOS key strings. The records are written as the
// console gives them: a virtual key, the PC scan code, the character and the Shift, Ctrl
// and Alt state. Some come as Wine's console makes them from a terminal's sequences (no
// character for Esc, no scan code for a character typed as UTF-8).
#include "key_events.h"
#include "key_text.h"
#include "keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct EventCase {
  const char* name;
  ConsoleKeyEvent event;
  std::string key;
  bool refused = false;
};

ConsoleKeyEvent Press(uint16_t vk, uint16_t scan, char16_t ch, uint32_t state = 0) {
  ConsoleKeyEvent e;
  e.VirtualKey = vk;
  e.ScanCode = scan;
  e.Character = ch;
  e.ControlState = state;
  return e;
}

ConsoleKeyEvent Release(ConsoleKeyEvent e) {
  e.Down = false;
  return e;
}

const std::string Nul(1, '\0');

TEST(KeyEvents, RecordsGiveTheDosKeyStrings) {
  const std::vector<EventCase> cases = {
      {"letter", Press(0x41, 0x1E, 'a'), "a"},
      {"capital", Press(0x41, 0x1E, 'A', KeyShift), "A"},
      {"Enter", Press(0x0D, 0x1C, 13), "\r"},
      {"Esc", Press(0x1B, 0x01, 27), "\x1b"},
      {"Esc without its character", Press(0x1B, 0x01, 0), "\x1b"},
      {"Backspace", Press(0x08, 0x0E, 8), "\b"},
      {"Tab", Press(0x09, 0x0F, 9), "\t"},
      {"Shift+Tab", Press(0x09, 0x0F, 9, KeyShift), ExtendedKey(15)},
      {"Ctrl+A", Press(0x41, 0x1E, 1, KeyLeftCtrl), "\x01"},
      {"Ctrl+C", Press(0x43, 0x2E, 3, KeyLeftCtrl), "\x03"},
      {"Up", Press(0x26, 0x48, 0), ExtendedKey(ScanUp)},
      {"grey Up", Press(0x26, 0x48, 0, KeyEnhanced), ExtendedKey(ScanUp)},
      {"Down", Press(0x28, 0x50, 0), ExtendedKey(ScanDown)},
      {"Home", Press(0x24, 0x47, 0, KeyEnhanced), ExtendedKey(ScanHome)},
      {"Del", Press(0x2E, 0x53, 0, KeyEnhanced), ExtendedKey(ScanDel)},
      {"Ins", Press(0x2D, 0x52, 0, KeyEnhanced), ExtendedKey(ScanIns)},
      {"Ctrl+Left", Press(0x25, 0x4B, 0, KeyLeftCtrl | KeyEnhanced), ExtendedKey(ScanCtrlLeft)},
      {"Ctrl+End", Press(0x23, 0x4F, 0, KeyRightCtrl), ExtendedKey(ScanCtrlEnd)},
      {"Ctrl+PgUp", Press(0x21, 0x49, 0, KeyLeftCtrl), ExtendedKey(ScanCtrlPgUp)},
      {"Alt+Up", Press(0x26, 0x48, 0, KeyLeftAlt), ExtendedKey(152)},
      {"F1", Press(0x70, 0x3B, 0), ExtendedKey(ScanF1)},
      {"F10", Press(0x79, 0x44, 0), ExtendedKey(68)},
      {"F11", Press(0x7A, 0x57, 0), ExtendedKey(ScanF11)},
      {"F12", Press(0x7B, 0x58, 0), ExtendedKey(ScanF12)},
      {"Shift+F1", Press(0x70, 0x3B, 0, KeyShift), ExtendedKey(ScanShiftF1)},
      {"Ctrl+F12", Press(0x7B, 0x58, 0, KeyLeftCtrl), ExtendedKey(ScanCtrlF12)},
      // Alt+F1 and Alt+F9 upper-case to Up and Down in the menu.
      {"Alt+F1", Press(0x70, 0x3B, 0, KeyLeftAlt), ExtendedKey(104)},
      {"Alt+F9", Press(0x78, 0x43, 0, KeyLeftAlt), ExtendedKey(112)},
      {"Alt+F12", Press(0x7B, 0x58, 0, KeyRightAlt), ExtendedKey(ScanAltF12)},
      {"Alt+X", Press(0x58, 0x2D, 'x', KeyLeftAlt), ExtendedKey(45)},
      {"Alt+X without a scan code", Press(0x58, 0, 'x', KeyLeftAlt), ExtendedKey(45)},
      {"Alt+1", Press(0x31, 0x02, '1', KeyLeftAlt), ExtendedKey(120)},
      {"Alt+=", Press(0xBB, 0x0D, '=', KeyLeftAlt), ExtendedKey(131)},
      // AltGr is Ctrl and Alt together, and types the layout's character.
      {"AltGr+Q on a German layout", Press(0x51, 0x10, '@', KeyRightAlt | KeyLeftCtrl), "@"},
      {"code page 437 letter", Press(0, 0, u'\u00e9'), "\x82"},
      {"box drawing", Press(0, 0, u'\u2500'), "\xc4"},
      {"character code page 437 lacks", Press(0, 0, u'\u20ac'), "", true},
      {"first half of a pair", Press(0, 0, char16_t(0xD83D)), "", true},
      {"second half of a pair", Press(0, 0, char16_t(0xDE00)), ""},
      {"Shift alone", Press(0x10, 0x2A, 0, KeyShift), ""},
      {"Ctrl alone", Press(0x11, 0x1D, 0, KeyLeftCtrl), ""},
      {"Alt alone", Press(0x12, 0x38, 0, KeyLeftAlt), ""},
      {"release of a letter", Release(Press(0x41, 0x1E, 'a')), ""},
      // Alt held while 1, 3, 0 are typed on the keypad: the character comes with the release.
      {"Alt and keypad digits", Release(Press(0x12, 0x38, u'\u00e9')), "\x82"},
  };
  for (const EventCase& c : cases) {
    KeyEventResult result = KeyStringOfEvent(c.event);
    EXPECT_EQ(Describe({result.Key}), Describe({c.key})) << c.name;
    EXPECT_EQ(result.Refused, c.refused) << c.name;
  }
}

}  // namespace
