// Reading and safely replacing credit.cnf. Every failure is described by a FileError so the
// caller can report it and end; the wrappers in failure.h do exactly that.
//
// This header is the same on every system; each system has its own file edge behind it
// (file_ops.cpp holds the POSIX one, file_ops_windows.cpp the Windows one).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// The fixed name of the configuration file, in the current directory.
inline constexpr const char* ConfigFileName = "credit.cnf";

// The names made beside the file: the lock that keeps two saves apart, and the previous
// generation kept after every successful replace.
inline constexpr const char* LockSuffix = ".lock";
inline constexpr const char* BackupSuffix = ".bak";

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
  TakeLock,      // another save holds the lock
  CopyOld,       // the copy of the old content beside the file
  ReserveSpace,  // room for the new content, found before a byte of the file changes
  WriteInPlace,  // the new content written into the file itself
};

// The messages of the failure report that file operations give, the same on every system.
namespace FileMessage {
inline constexpr const char* FileNotFound = "File not found";
inline constexpr const char* PathNotFound = "Path not found";
inline constexpr const char* PermissionDenied = "Permission denied";
inline constexpr const char* AccessError = "Path/File access error";
inline constexpr const char* TooManyFiles = "Too many files";
inline constexpr const char* DiskFull = "Disk full";
}  // namespace FileMessage

// One failed file operation: the message of the failure report and where it happened.
struct FileError {
  const char* message;  // "Disk full", "Path/File access error", ...
  FilePlace place;
};

// The report's address text for a place, for example "0001:00A4".
const char* PlaceAddress(FilePlace place);

// The Windows edge's table from the error codes of its calls (GetLastError) to the report's
// messages, the same table as the POSIX edge's for errno. reading: the call opened a file
// that should exist for reading. Only the Windows build has it.
const char* MessageForWindowsError(unsigned long error, bool reading);

// Reads the start of a file, as far as it can matter: up to the end of its data, or until
// the bytes hold maxLines line ends (CR) or a Ctrl-Z, or maxBytes bytes, whichever comes
// first. cut tells that the read stopped at maxBytes with more data behind it. A missing
// file is "File not found"; a directory or anything that is not a regular file is
// "Path/File access error".
std::optional<FileError> TryReadFileStart(const std::string& name, int maxLines,
                                          size_t maxBytes, std::string& bytes, bool& cut);

// Replaces the file with the given bytes so that no failure can lose the old content, and
// keeps what surrounds the file: its mode, owner, group, access lists, extended attributes
// and hard links.
//
// A symlink is followed to its regular target; an existing target that is not a regular
// file, has its owner write bit clear, or cannot be opened for writing is refused. The lock
// "<target>.lock" keeps two saves apart and is dropped by the system when its process
// dies, so a lock left by a crash never blocks; a lock held by a live process is
// "Permission denied".
//
// When a new file can carry everything the old one had, the new content is written to the
// lock file, the old file is kept as "<target>.bak" and the new one renamed over it.
// Otherwise (other hard links, an owner or group that cannot be given, a folder that takes
// no new file, a rename the system refuses) the old content is first copied, synced, to
// "<target>.bak" and the new content is then written into the file itself. Where not even
// the copy can be made, the room for the new content is reserved first and the content
// written in one call, with the old bytes held in memory to put back on a failure.
//
// On every failure the lock is gone and the old content is whole in the file (or, where
// the message says so, in the .bak copy). Signals that would end or stop the program are
// held off from taking the lock to the folder's sync.
std::optional<FileError> TryReplaceFile(const std::string& name, std::string_view bytes);
