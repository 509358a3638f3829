// The messages a read or a save of the file reports, the same on every system: the six of
// the old tools' table, and the longer ones that say why a save was refused or what a failed
// one left behind. Each is short enough for the failure report's row. Both file edges
// (file_ops_posix.cpp, file_ops_windows.cpp) take them from here, and each maps its own
// system's error codes to the six through a table of its own.
#pragma once

#include <string_view>

// The messages of the old tools' failure report.
namespace FileMessage {
inline constexpr const char* FileNotFound = "File not found";
inline constexpr const char* PathNotFound = "Path not found";
inline constexpr const char* PermissionDenied = "Permission denied";
inline constexpr const char* AccessError = "Path/File access error";
inline constexpr const char* TooManyFiles = "Too many files";
inline constexpr const char* DiskFull = "Disk full";
}  // namespace FileMessage

// What the failed call was doing, which decides between two messages for one error code:
// a missing name is a missing file only where a file was opened to be read, and no room is
// a full directory only where a new name was being made in a folder.
enum class FailedCall {
  Other,          // writing, syncing, renaming, looking at what is there
  OpeningToRead,  // opening a file that should exist, for reading
  MakingName,     // making a new name in a folder
};

// The messages of a save refused or stopped before the file changed, and of one that found
// the file gone from its name.
namespace SaveMessage {
inline constexpr const char* Replaced = "credit.cnf was replaced by another program during the save";
inline constexpr const char* NoLock = "Remove credit.cnf.lock: it is no lock";
inline constexpr const char* HardLinks = "credit.cnf has hard links: remove them";
inline constexpr const char* TooBig = "credit.cnf over 16 MiB: not the door's";
inline constexpr const char* Interrupted = "Save interrupted; credit.cnf unchanged";
inline constexpr const char* Unreadable = "Cannot read credit.cnf; it is unchanged";
inline constexpr const char* NoBackup = "Cannot write .bak; credit.cnf unchanged";
}  // namespace SaveMessage

// The message after a write in place failed and left the file torn, naming the .bak copy
// where the old content is whole. message: the failure's own message, one of FileMessage.
const char* TornMessage(std::string_view message);

// The same where there is no copy beside the file (a folder that takes no new file) and the
// old content could not be put back.
const char* UncopiedTornMessage(std::string_view message);

// The message of a write in place refused because the copy of the old content could not be
// made: why, and that the file is as it was.
const char* NoCopyMessage(std::string_view message);
