#include "key_events.h"

#include "cp437.h"
#include "keys.h"

namespace {

// Virtual key codes of the named keys; they are the same on every keyboard layout.
enum VirtualKey : uint16_t {
  VkBack = 0x08,
  VkTab = 0x09,
  VkReturn = 0x0D,
  VkShift = 0x10,
  VkControl = 0x11,
  VkMenu = 0x12,  // Alt
  VkEscape = 0x1B,
  VkPrior = 0x21,
  VkNext = 0x22,
  VkEnd = 0x23,
  VkHome = 0x24,
  VkLeft = 0x25,
  VkUp = 0x26,
  VkRight = 0x27,
  VkDown = 0x28,
  VkInsert = 0x2D,
  VkDelete = 0x2E,
  VkF1 = 0x70,
  VkF12 = 0x7B,
};

// The navigation keys' virtual key codes and the plain scan codes that name them.
struct NavKey {
  uint16_t VirtualKey;
  uint8_t ScanCode;
};
constexpr NavKey Nav[] = {
    {VkHome, ScanHome}, {VkUp, ScanUp},       {VkPrior, ScanPgUp}, {VkLeft, ScanLeft},  {VkRight, ScanRight},
    {VkEnd, ScanEnd},   {VkDown, ScanDown},   {VkNext, ScanPgDn},  {VkInsert, ScanIns}, {VkDelete, ScanDel},
};

// Alt with an ordinary key: the key string names the key's place, as the BIOS did; the
// US layout's place where the console gave no scan code of its own.
std::string AltKey(uint16_t scan, char16_t ch) {
  if (scan == 0) scan = UsScanOf(ch);
  if (scan == 0 || scan > 0x58) return {};
  return AltKeyAt(uint8_t(scan));
}

KeyEventResult OnePress(const ConsoleKeyEvent& e) {
  bool shift = e.ControlState & KeyShift;
  bool ctrl = e.ControlState & (KeyLeftCtrl | KeyRightCtrl);
  bool alt = e.ControlState & (KeyLeftAlt | KeyRightAlt);
  uint16_t vk = e.VirtualKey;
  KeysHeld held{.Shift = shift, .Ctrl = ctrl, .Alt = alt};

  if (vk == VkShift || vk == VkControl || vk == VkMenu) return {};
  if (vk >= VkF1 && vk <= VkF12) return {FunctionKey(vk - VkF1 + 1, held)};
  for (const NavKey& n : Nav)
    if (n.VirtualKey == vk) return {NavigationKey(n.ScanCode, held)};
  // Shift+Tab has its own code on the PC; the character the console gives is a plain Tab.
  if (vk == VkTab && shift && !ctrl && !alt) return {ExtendedKey(ScanShiftTab)};

  char16_t ch = e.Character;
  // Some consoles (Wine's among them) give the keys that type a control code without it.
  if (ch == 0) {
    switch (vk) {
      case VkEscape: ch = 27; break;
      case VkReturn: ch = 13; break;
      case VkBack: ch = 8; break;
      case VkTab: ch = 9; break;
    }
  }
  // Alt alone with a key: AltGr (Ctrl+Alt together) types the layout's third character.
  if (alt && !ctrl && ch != 0) {
    if (std::string key = AltKey(e.ScanCode, ch); !key.empty()) return {key};
  }
  if (ch == 0) return {};
  if (ch >= 0xDC00 && ch <= 0xDFFF) return {};  // the second half was refused with the first
  if (ch >= 0xD800 && ch <= 0xDBFF) return {{}, true};
  int code = UnicodeToCp437(char32_t(ch));
  if (code < 0) return {{}, true};
  return {std::string(1, char(code))};
}

}  // namespace

KeyEventResult KeyStringOfEvent(const ConsoleKeyEvent& e) {
  // Alt held while digits are typed on the keypad gives the character when Alt is let go.
  if (!e.Down) {
    if (e.VirtualKey == VkMenu && e.Character != 0) {
      ConsoleKeyEvent typed = e;
      typed.VirtualKey = 0;
      typed.ControlState = 0;
      return OnePress(typed);
    }
    return {};
  }
  return OnePress(e);
}
