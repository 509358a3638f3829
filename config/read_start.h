// How far a read of the start of a file goes, the same on every system: up to the end of its
// data, or until what is read holds all that a reader of so many lines can use, or a bound
// in bytes (see TryReadFileStart in file_ops.h). Each file edge gives only its system's read.
#pragma once

#include "file_ops.h"

#include <cstddef>
#include <functional>
#include <optional>

// What a read of the start of an open file gave: its failure, if any, or the bytes and
// whether the read was cut (empty after a failure).
struct ReadStartResult {
  std::optional<FileError> Error;
  ReadStart Start;
};

// One read of an edge: how many bytes it read, fewer than asked only at the end of the
// file, or its failure.
struct PieceRead {
  size_t Got = 0;
  std::optional<FileError> Error;
};

// An edge's read of an open file: count bytes into buffer from offset, which is always
// where the read before ended, so a read from the file's own position serves.
using ReadPiece = std::function<PieceRead(char* buffer, size_t count, size_t offset)>;

// Reads the start of an open file, from its first byte, through the edge's read.
ReadStartResult ReadStartWith(const ReadPiece& read, int maxLines, size_t maxBytes);
