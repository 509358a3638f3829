#include "read_start.h"

#include "text_file.h"

#include <algorithm>
#include <string>
#include <utility>

ReadStartResult ReadStartWith(const ReadPiece& read, int maxLines, size_t maxBytes) {
  // Read in pieces until what is read is all that can matter, however big the file is.
  std::string data;
  constexpr size_t Piece = 65536;
  while (data.size() < maxBytes) {
    size_t filled = data.size();
    size_t want = std::min(Piece, maxBytes - filled);
    data.resize(filled + want);
    PieceRead got = read(data.data() + filled, want, filled);
    if (got.Error) return {got.Error, {}};
    data.resize(filled + got.Got);
    if (got.Got < want || HoldsLines(data, maxLines)) break;
  }
  // Whether anything lies behind the bound: a byte read past it, a failure telling nothing.
  bool cut = false;
  if (data.size() >= maxBytes && !HoldsLines(data, maxLines)) {
    char probe;
    PieceRead more = read(&probe, 1, data.size());
    cut = !more.Error && more.Got > 0;
  }
  return {std::nullopt, {std::move(data), cut}};
}
