// Reading and safely replacing credit.cnf. Every failure is described by a FileError so the
// caller can report it and end; the Fail* wrappers do exactly that.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The fixed name of the configuration file, in the current directory.
inline constexpr const char* ConfigFileName = "credit.cnf";

// Where in the program a file operation failed; each has its own fixed address in the
// failure report, as the old tools printed a code address.
enum class FilePlace {
  OpenForReading,
  ReadData,
  CheckTarget,
  CreateLock,
  WriteData,
  SyncData,
  CloseData,
  RenameOver,
  SyncFolder,
};

// One failed file operation: the message of the failure report and where it happened.
struct FileError {
  const char* message;  // "Disk full", "Path/File access error", ...
  FilePlace place;
};

// The report's address text for a place, for example "0001:00A4".
const char* PlaceAddress(FilePlace place);

// Maps an errno from a failed operation to the report's message. reading is true when the
// failing operation opened a file that should already exist for reading.
const char* MessageForErrno(int error, bool reading);

// Reads the whole file. A missing file is "File not found"; a directory or anything that is
// not a regular file is "Path/File access error".
std::optional<FileError> TryReadWholeFile(const std::string& name, std::string& bytes);

// Replaces the file with the given bytes so that no failure can lose the old content:
// a symlink is followed to its regular target; an existing target that is not a regular
// file, has its owner write bit clear, or cannot be opened for writing is refused; the new
// content goes to "<target>.lock" created with O_EXCL, keeps the old mode (and owner, as
// root), is written in full, fsynced and renamed over the target, and the folder is fsynced.
// On any failure the lock is removed and the old file is untouched. Signals that would end
// the program are held off between creating the lock and the rename.
std::optional<FileError> TryReplaceFile(const std::string& name, std::string_view bytes);
