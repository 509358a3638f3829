// Key strings from the key events of a Windows console. The console reports each key as a
// record (virtual key, PC scan code, the character typed, the Shift, Ctrl and Alt state);
// this turns one record into the key string a DOS program saw, touching no console, so
// the rules can be tested as tables on any system.
#pragma once

#include <cstdint>
#include <string>

// The bits of a key event's control-key state, as the console reports them.
inline constexpr uint32_t KeyRightAlt = 0x0001;
inline constexpr uint32_t KeyLeftAlt = 0x0002;
inline constexpr uint32_t KeyRightCtrl = 0x0004;
inline constexpr uint32_t KeyLeftCtrl = 0x0008;
inline constexpr uint32_t KeyShift = 0x0010;
inline constexpr uint32_t KeyEnhanced = 0x0100;  // a grey key of the enhanced keyboard

// One key record of the console.
struct ConsoleKeyEvent {
  bool Down = true;            // pressed (false: released)
  uint16_t VirtualKey = 0;     // the console's virtual key code
  uint16_t ScanCode = 0;       // the PC keyboard's scan code (0 where none is known)
  char16_t Character = 0;      // the UTF-16 unit typed, 0 for none
  uint32_t ControlState = 0;   // the Key* bits above
};

// What one record gives.
struct KeyEventResult {
  std::string Key;      // the key string; empty when the record gives no key
  bool Refused = false;  // a character code page 437 lacks: queued as an empty key
};

// One press of the key; a record that counts repeats gives the key that many times.
KeyEventResult KeyStringOfEvent(const ConsoleKeyEvent& event);
