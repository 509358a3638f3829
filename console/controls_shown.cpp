/*
 * Walks a text, one UTF-8 character at a time where DecodeUtf8 finds one and one byte at a time
 * elsewhere, and copies or escapes each piece into a new string. The overload for a stream only
 * settles which rule applies, by asking whether the stream is a terminal.
 */
#include "controls_shown.h"

#include "cp437.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

void AppendEscape(std::string& out, unsigned char b) {
  static constexpr char Hex[] = "0123456789abcdef";
  out += "\\x";
  out += Hex[b >> 4];
  out += Hex[b & 15];
}

bool IsControl(unsigned char b) { return b < 32 || b == 127 || (b >= 128 && b < 160); }

}  // namespace

std::string ControlsShown(std::string_view text, ShownTo to) {
  const bool terminal = to == ShownTo::Terminal;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char b = uint8_t(text[i]);
    if (b == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (b < 128) {
      if (IsControl(b)) AppendEscape(out, b);
      else out += char(b);
      ++i;
      continue;
    }
    char32_t cp = 0;
    int length = DecodeUtf8(text, i, cp);
    if (length > 0) {
      std::string_view bytes = text.substr(i, size_t(length));
      bool c1Byte = false;
      for (char c : bytes) c1Byte = c1Byte || (uint8_t(c) >= 128 && uint8_t(c) < 160);
      // A character is escaped whole or not at all: U+00C0 (c3 80) becomes \xc3\x80 for a terminal
      // but stays as it is for a file.
      bool escape = (cp >= 0x80 && cp < 0xA0) || (terminal && c1Byte);
      for (char c : bytes) {
        if (escape) AppendEscape(out, uint8_t(c));
        else out += c;
      }
      i += size_t(length);
      continue;
    }
    // A byte that starts no well-formed character: a Latin-1 letter kept for a pipe, else
    // its escape.
    if (!terminal && !IsControl(b)) out += char(b);
    else AppendEscape(out, b);
    // Only one byte is passed over, so the bytes after a broken lead are tried afresh.
    ++i;
  }
  return out;
}

std::string ControlsShown(std::string_view text, std::FILE* stream) {
#ifdef _WIN32
  bool terminal = _isatty(_fileno(stream)) != 0;
#else
  bool terminal = isatty(fileno(stream)) != 0;
#endif
  return ControlsShown(text, terminal ? ShownTo::Terminal : ShownTo::FileOrPipe);
}
