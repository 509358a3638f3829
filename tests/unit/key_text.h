// Key strings as the key tests write and show them.
#pragma once

#include "keys.h"

#include <string>
#include <vector>

// The key string of an extended key by its scan code.
inline std::string Ext(int scan) { return ExtendedKey(uint8_t(scan)); }

// Key strings as readable text: "NUL+72" for an extended key, the code of a control byte,
// a printable character as itself.
inline std::string Describe(const std::vector<std::string>& keys) {
  std::string text;
  for (const std::string& key : keys) {
    if (!text.empty()) text += ' ';
    if (key.size() == 2 && key[0] == '\0') text += "NUL+" + std::to_string(uint8_t(key[1]));
    else if (key.size() == 1 && key[0] > 32 && key[0] < 127) text += key;
    else
      for (char c : key) text += "#" + std::to_string(uint8_t(c));
  }
  return "[" + text + "]";
}
