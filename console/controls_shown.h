// Names that come from outside the program (an argument, a folder's or a file's name, a
// variable of the environment) go into messages through here, so that none of their bytes
// reaches a terminal as a control: a name holding ESC ] 0 ; ... BEL would set the window's
// title, one holding ESC [ 2 J would clear the sysop's screen.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The text with every control made visible, as `ls -b` does: the codes below 32, DEL and
// the C1 controls 128-159 (as bytes, or as the UTF-8 of U+0080 to U+009F) become \xHH,
// and a backslash becomes \\, so what is shown can always be read back.
//
// For a terminal, no byte 128-159 goes out at all: an 8-bit terminal takes 155 as CSI and
// 157 as OSC even inside a well-formed UTF-8 character (U+255B is e2 95 9b), and nothing
// tells a message which kind of terminal it goes to. Such a character, and every byte that
// is not part of a well-formed UTF-8 character, is shown as its \xHH escapes; the other
// UTF-8 characters go as they are.
//
// For a file or a pipe, the bytes of a well-formed UTF-8 character and the bytes 160-255
// (a Latin-1 name) are kept as they are, so that a script finds the name it knows; only the
// controls are escaped.
enum class ShownTo { Terminal, FileOrPipe };
std::string ControlsShown(std::string_view text, ShownTo to);

// The same for a message on the stream: as for a terminal when the stream is one.
std::string ControlsShown(std::string_view text, std::FILE* stream);
