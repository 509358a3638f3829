// A save as both file edges take it: what it is asked to do and what it did, the records
// behind TryReplaceFile and TryChangeFile (file_ops.h), which save_request.cpp makes of
// them. Each edge has its own Save (file_ops_posix.cpp, file_ops_windows.cpp).
#pragma once

#include "file_ops.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// What a save is asked to do: put Bytes under the name, or, given Change, what it makes of
// the start of the file as read under the lock, within MaxLines and MaxBytes.
struct SaveRequest {
  const std::string& Name;
  std::string_view Bytes;
  const ContentChange* Change = nullptr;
  int MaxLines = 0;
  size_t MaxBytes = 0;
};

// What a save did: its failure, if any; whether it wrote the file (not where Change left it
// as it was, nor after a failure); and what became of the previous content.
struct SaveResult {
  std::optional<FileError> Error;
  bool Changed = false;
  PreviousCopy Copy = PreviousCopy::None;
};

// A save that failed before anything became of the previous content.
inline SaveResult SaveFailed(const FileError& error) { return {error, false, PreviousCopy::None}; }

// Each edge's own: the whole save, the lock taken and given back within it.
SaveResult Save(const SaveRequest& request);
