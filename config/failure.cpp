/*
 * Ends the program on a failed file operation, so callers need no error handling. Each wrapper
 * calls its Try function and passes an error to ReportFileFailure, which pairs the message with
 * the address PlaceAddress gives for the place and does not return.
 */
#include "failure.h"

#include "console.h"

// The addresses are the same on every system, so they live here rather than in a file edge.
const char* PlaceAddress(FilePlace place) {
  switch (place) {
    case FilePlace::OpenForReading: return "0001:0062";
    case FilePlace::ReadData: return "0001:0088";
    case FilePlace::CheckTarget: return "0001:00A4";
    case FilePlace::CreateInFolder: return "0001:00C1";
    case FilePlace::WriteData: return "0001:00E6";
    case FilePlace::SyncData: return "0001:0107";
    case FilePlace::RenameOver: return "0001:013F";
    case FilePlace::SyncFolder: return "0001:015A";
    case FilePlace::TakeLock: return "0001:0176";
    case FilePlace::CopyOld: return "0001:0193";
    case FilePlace::ReserveSpace: return "0001:01B5";
    case FilePlace::WriteInPlace: return "0001:01D2";
  }
  // Reached only by a place that has no case above.
  return "0001:0000";
}

void ReportFileFailure(const FileError& error) { ReportFailure(error.Message, PlaceAddress(error.Place)); }

std::string ReadFileStart(const std::string& name, int maxLines, size_t maxBytes, bool& cut) {
  std::string bytes;
  // ReportFileFailure does not return, so an empty result is not the sign of a failed read.
  if (auto error = TryReadFileStart(name, maxLines, maxBytes, bytes, cut)) ReportFileFailure(*error);
  return bytes;
}

PreviousCopy ReplaceFile(const std::string& name, std::string_view bytes) {
  PreviousCopy copy = PreviousCopy::None;
  if (auto error = TryReplaceFile(name, bytes, &copy)) ReportFileFailure(*error);
  return copy;
}

bool ChangeFile(const std::string& name, int maxLines, size_t maxBytes, const ContentChange& change) {
  bool changed = false;
  // The flag is returned only after the error check, so false cannot stand for a failure.
  if (auto error = TryChangeFile(name, maxLines, maxBytes, change, changed)) ReportFileFailure(*error);
  return changed;
}
