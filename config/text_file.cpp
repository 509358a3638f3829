#include "text_file.h"

namespace {

constexpr char CarriageReturn = '\r';
constexpr char LineFeed = '\n';
constexpr char NulByte = '\0';

// NUL bytes count as if they were not in the file at all, so a NUL between the CR and the
// LF of a line end, or after the last line end, changes nothing.
void SkipNuls(const LineReader& reader, size_t& position) {
  while (position < reader.Data.size() && reader.Data[position] == NulByte) ++position;
}

}  // namespace

LineReader StartReading(std::string_view bytes) {
  LineReader reader;
  reader.Data = bytes.substr(0, bytes.find(EndOfFileMark));
  return reader;
}

bool ReadNextLine(LineReader& reader, std::string& line) {
  line.clear();
  size_t position = reader.Position;
  SkipNuls(reader, position);
  if (position >= reader.Data.size()) {
    reader.Position = position;
    return false;
  }

  while (position < reader.Data.size() && reader.Data[position] != CarriageReturn) {
    if (reader.Data[position] != NulByte) line.push_back(reader.Data[position]);
    ++position;
  }
  if (position < reader.Data.size()) {
    ++position;  // the CR
    SkipNuls(reader, position);
    if (position < reader.Data.size() && reader.Data[position] == LineFeed) ++position;
  }
  reader.Position = position;
  return true;
}

bool HoldsLines(std::string_view bytes, int lines) {
  int found = 0;
  for (char ch : bytes) {
    if (ch == EndOfFileMark) return true;
    if (ch == CarriageReturn && ++found >= lines) return true;
  }
  return lines <= 0;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  size_t size = 0;
  for (const std::string& line : lines) size += line.size() + 2;
  std::string bytes;
  bytes.reserve(size);
  for (const std::string& line : lines) {
    bytes += line;
    bytes += CarriageReturn;
    bytes += LineFeed;
  }
  return bytes;
}
