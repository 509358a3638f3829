/*
 * Wraps Save in two calls, one for finished bytes and one for a change to the current content, and
 * unpacks its result.
 */
#include "save_request.h"

std::optional<FileError> TryReplaceFile(const std::string& name, std::string_view bytes, PreviousCopy* copy) {
  SaveResult result = Save({.Name = name, .Bytes = bytes});
  // Set on failure too: after a torn write the .bak may hold the old content.
  if (copy) *copy = result.Copy;
  return result.Error;
}

std::optional<FileError> TryChangeFile(const std::string& name, int maxLines, size_t maxBytes,
                                       const ContentChange& change, bool& changed, PreviousCopy* copy) {
  SaveResult result = Save({.Name = name, .Bytes = {}, .Change = &change, .MaxLines = maxLines, .MaxBytes = maxBytes});
  changed = result.Changed;
  if (copy) *copy = result.Copy;
  return result.Error;
}
