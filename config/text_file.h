// The DOS text-file conventions that credit.cnf follows, as pure functions over bytes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The byte at which a reader's data ends (Ctrl-Z).
inline constexpr char EndOfFileMark = '\x1A';

// Reads lines out of a file's bytes one at a time, the way the door and the old tools do:
// a line is every byte up to the next CR, an LF right after that CR belongs to the line end,
// any other LF is text, NUL bytes are dropped, a last line without a line end is a whole
// line, and the data ends at the physical end or at the first Ctrl-Z (26).
struct LineReader {
  std::string_view Data;  // the file's bytes, cut at the first Ctrl-Z
  size_t Position = 0;    // offset of the next unread byte in Data
};

// Starts reading the given bytes (the reader keeps a view: the bytes must outlive it).
LineReader StartReading(std::string_view bytes);

// Takes the next line into line. Returns false, leaving line empty, when no data is left:
// the caller turns that into "Input past end of file".
bool ReadNextLine(LineReader& reader, std::string& line);

// Whether the bytes already hold everything a reader of the given number of lines can use:
// a Ctrl-Z (the data ends there) or that many line ends (CR). A reader of a big file stops
// reading once this holds.
bool HoldsLines(std::string_view bytes, int lines);

// The bytes of a file made of the given lines: each line followed by CR LF, the last
// included, nothing after it.
std::string JoinLines(const std::vector<std::string>& lines);
