// Reading and safely replacing credit.cnf on Windows, behind the same header as the POSIX
// edge. The steps:
//
//   CreateFileW "<target>.lock", no sharing,   the lock: a second program that holds it
//     the name itself (not a link's target),   makes the open fail with a sharing
//     then marked for deletion                 violation, "Permission denied"; the system
//                                              removes it when the handle closes, even
//                                              when the program is killed
//   DeleteFileW "<target>.new", then           the new content, complete and on the disk,
//     CreateFileW CREATE_NEW, WriteFile,       in a file this run made itself: a link
//     FlushFileBuffers, CloseHandle            planted under the name is only removed
//   ReplaceFileW                               the new file takes the target's place and
//                                              keeps its attributes, ACL and streams; the
//                                              old file becomes "<target>.bak"
//   MoveFileExW                                when there was no old file to replace
//
// A lock, new file or backup that is a reparse point (a symbolic link or junction) or has
// more than one link is refused: on NTFS a plain user can make hard links. ReplaceFileW
// opens the new file itself and needs it closed, which is why the content has a name of its
// own rather than going into the lock. When ReplaceFileW cannot remove the old file
// (another program has it open without allowing that), the new bytes go into the old file
// itself, after a complete, flushed copy of the old bytes is moved to "<target>.bak".
// Every failure before that leaves the old file whole and no file of ours behind.

#include "file_ops.h"
#include "file_ops_windows.h"

#include "text_file.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace FileMessage;

// An open handle, closed when it goes out of scope.
struct Handle {
  HANDLE Value = INVALID_HANDLE_VALUE;
  Handle() = default;
  explicit Handle(HANDLE handle) : Value(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  bool Open() const { return Value != INVALID_HANDLE_VALUE; }
  void Close() {
    if (Open()) CloseHandle(Value);
    Value = INVALID_HANDLE_VALUE;
  }
};

FileError Failure(const char* message, FilePlace place) { return FileError{message, place}; }

FileError LastErrorFailure(FilePlace place, bool reading = false) {
  return FileError{MessageForWindowsError(GetLastError(), reading), place};
}

// File names are bytes in the system's ANSI code page, as the narrow Windows calls take them.
std::wstring Wide(const std::string& name) {
  if (name.empty()) return {};
  int length = MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), wide.data(), length);
  return wide;
}

// Writes all of the bytes; a write that takes fewer than asked is a full disk.
bool WriteAll(HANDLE h, std::string_view bytes, FileError& error) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) {
      error = LastErrorFailure(FilePlace::WriteData);
      return false;
    }
    if (written == 0) {
      error = Failure(DiskFull, FilePlace::WriteData);
      return false;
    }
    done += written;
  }
  return true;
}

// The new content's file. While it is not yet moved onto the target, leaving the scope
// removes it, so a failure leaves no trace.
struct NewContent {
  std::wstring Path;
  bool Pending = false;
  NewContent() = default;
  NewContent(const NewContent&) = delete;
  NewContent& operator=(const NewContent&) = delete;
  ~NewContent() {
    if (Pending) DeleteFileW(Path.c_str());
  }
};

// Whether an open handle is a plain file of one link: not a reparse point (the handle was
// opened with FILE_FLAG_OPEN_REPARSE_POINT, so a link is the link itself), not a second
// name of another file.
bool PlainSingleFile(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  if (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
  return info.nNumberOfLinks <= 1;
}

// Whether the name itself is a reparse point, asked of the name as well as of the handle
// (Wine shows a link's attribute on the name only).
bool NameIsLink(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether a name, if it exists, is a plain file of one link (see PlainSingleFile).
bool PlainOrMissing(const std::wstring& path) {
  if (NameIsLink(path)) return false;
  Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Open()) return GetLastError() == ERROR_FILE_NOT_FOUND;
  return PlainSingleFile(h.Value);
}

// The old bytes, copied whole and flushed into a file made afresh, then moved to the backup
// name, so the previous backup stays until the copy is whole and nothing is written through
// a link planted under either name.
std::optional<FileError> CopyAside(const std::wstring& target, const std::wstring& finalBackup) {
  const std::wstring backup = finalBackup + L".new";
  DeleteFileW(backup.c_str());
  Handle from(CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!from.Open()) return LastErrorFailure(FilePlace::CopyOld);
  std::string old;
  char buffer[65536];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(from.Value, buffer, sizeof buffer, &got, nullptr)) return LastErrorFailure(FilePlace::CopyOld);
    if (got == 0) break;
    old.append(buffer, got);
  }
  Handle to(CreateFileW(backup.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!to.Open()) return LastErrorFailure(FilePlace::CopyOld);
  FileError error{};
  bool copied = WriteAll(to.Value, old, error);
  if (copied && !FlushFileBuffers(to.Value)) {
    error = LastErrorFailure(FilePlace::CopyOld);
    copied = false;
  }
  to.Close();
  if (copied && !MoveFileExW(backup.c_str(), finalBackup.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = LastErrorFailure(FilePlace::CopyOld);
    copied = false;
  }
  if (!copied) {
    DeleteFileW(backup.c_str());
    error.Place = FilePlace::CopyOld;
    return error;
  }
  return std::nullopt;
}

// The message after a failure that left the file itself torn, naming where the old
// content is whole; short enough for the report to fit on one row, as on Linux.
const char* TornMessage(const char* message) {
  if (std::string_view(message) == DiskFull) return "Disk full; old file in credit.cnf.bak";
  if (std::string_view(message) == TooManyFiles) return "Too many files; old in credit.cnf.bak";
  return "Write failed; old file in credit.cnf.bak";
}

// The in-place way: the old file itself takes the new bytes, its copy already made.
std::optional<FileError> OverwriteInPlace(const std::wstring& target, std::string_view bytes) {
  Handle file(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Open()) return LastErrorFailure(FilePlace::WriteInPlace);
  // The new length is claimed first, so that a full disk shows before a byte changes.
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file.Value, &size) && LONGLONG(bytes.size()) > size.QuadPart) {
    LARGE_INTEGER length{};
    length.QuadPart = LONGLONG(bytes.size());
    if (!SetFilePointerEx(file.Value, length, nullptr, FILE_BEGIN) || !SetEndOfFile(file.Value))
      return LastErrorFailure(FilePlace::ReserveSpace);
  }
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file.Value, start, nullptr, FILE_BEGIN)) return LastErrorFailure(FilePlace::WriteInPlace);
  FileError error{};
  bool done = WriteAll(file.Value, bytes, error);
  if (done && !SetEndOfFile(file.Value)) {
    error = LastErrorFailure(FilePlace::WriteInPlace);
    done = false;
  }
  if (done && !FlushFileBuffers(file.Value)) {
    error = LastErrorFailure(FilePlace::WriteInPlace);
    done = false;
  }
  if (!done) return Failure(TornMessage(error.Message), FilePlace::WriteInPlace);
  return std::nullopt;
}

}  // namespace

const char* MessageForWindowsError(unsigned long error, bool reading) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return reading ? FileNotFound : PathNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_BAD_NETPATH:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY: return PathNotFound;
    // Another program holds the file (or the lock) open, or a byte range of it locked.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return PermissionDenied;
    case ERROR_TOO_MANY_OPEN_FILES: return TooManyFiles;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_FILE_TOO_LARGE: return DiskFull;
    default: return AccessError;  // ERROR_ACCESS_DENIED, ERROR_WRITE_PROTECT and the rest
  }
}

std::optional<FileError> TryReadFileStart(const std::string& name, int maxLines, size_t maxBytes,
                                          std::string& bytes, bool& cut) {
  bytes.clear();
  cut = false;
  std::wstring path = Wide(name);
  // Others may read meanwhile; a program writing it makes this a sharing violation.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file.Open()) return LastErrorFailure(FilePlace::OpenForReading, true);
  if (GetFileType(file.Value) != FILE_TYPE_DISK) return Failure(AccessError, FilePlace::OpenForReading);
  // Read in pieces until what is read is all that can matter, however big the file is.
  constexpr size_t Piece = 65536;
  while (bytes.size() < maxBytes) {
    size_t filled = bytes.size();
    DWORD want = DWORD(std::min(Piece, maxBytes - filled));
    bytes.resize(filled + want);
    DWORD got = 0;
    if (!ReadFile(file.Value, bytes.data() + filled, want, &got, nullptr)) {
      bytes.resize(filled);
      return LastErrorFailure(FilePlace::ReadData);
    }
    bytes.resize(filled + got);
    if (got == 0 || HoldsLines(bytes, maxLines)) break;
  }
  if (bytes.size() >= maxBytes && !HoldsLines(bytes, maxLines)) {
    char probe;
    DWORD more = 0;
    cut = ReadFile(file.Value, &probe, 1, &more, nullptr) && more > 0;
  }
  return std::nullopt;
}

namespace {

// Takes the lock: "<target>.lock", opened without sharing, the name itself rather than a
// link's target, refused when it is a link or a second name of some other file; the system
// removes it when the handle closes.
std::optional<FileError> TakeLock(const std::wstring& target, Handle& lock) {
  std::wstring path = target + Wide(LockSuffix);
  lock.Value = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (!lock.Open()) {
    DWORD error = GetLastError();
    // No room for another entry in the folder is a full directory, not a full disk.
    if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return Failure(TooManyFiles, FilePlace::CreateLock);
    // Another save holds the lock right now.
    if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) return Failure(PermissionDenied, FilePlace::TakeLock);
    return FileError{MessageForWindowsError(error, false), FilePlace::CreateLock};
  }
  // Deleting on close removes only the name that was opened, never a link's target; a
  // planted link or second name is refused, and goes with the close.
  if (!PlainSingleFile(lock.Value) || NameIsLink(path)) {
    lock.Close();
    return Failure(AccessError, FilePlace::CreateLock);
  }
  return std::nullopt;
}

// Checks the target before anything is made: a folder of that name, or a read-only file, is
// refused, and the system's own refusal of a write is asked for.
std::optional<FileError> CheckTarget(const std::wstring& target, bool& exists) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) return LastErrorFailure(FilePlace::CheckTarget);
  if (exists) {
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY))
      return Failure(AccessError, FilePlace::CheckTarget);
    // The system's own refusal catches what the attributes do not show: an ACL, a program
    // that has the file open without sharing it. Nothing is changed by this open.
    Handle probe(CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!probe.Open()) return LastErrorFailure(FilePlace::CheckTarget);
  }
  return std::nullopt;
}

// The replace itself, with the lock held.
std::optional<FileError> ReplaceLocked(const std::wstring& target, bool exists, std::string_view bytes,
                                       PreviousCopy& copy) {
  copy = PreviousCopy::None;
  NewContent fresh;
  fresh.Path = target + L".new";
  {
    // A file of this name left by a program that died goes first, and the new one is made
    // afresh: a link planted under the name is removed, never written through.
    DeleteFileW(fresh.Path.c_str());
    Handle file(CreateFileW(fresh.Path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Open()) {
      DWORD error = GetLastError();
      if (error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL) return Failure(TooManyFiles, FilePlace::CreateLock);
      return FileError{MessageForWindowsError(error, false), FilePlace::CreateLock};
    }
    fresh.Pending = true;
    if (!PlainSingleFile(file.Value)) return Failure(AccessError, FilePlace::CreateLock);
    FileError error{};
    if (!WriteAll(file.Value, bytes, error)) return error;
    if (!FlushFileBuffers(file.Value)) return LastErrorFailure(FilePlace::SyncData);
    file.Close();
  }

  std::wstring backup = target + Wide(BackupSuffix);
  if (!exists) {
    if (!MoveFileExW(fresh.Path.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
      return LastErrorFailure(FilePlace::RenameOver);
    fresh.Pending = false;
    return std::nullopt;
  }
  // A backup that is a link or a second name of another file is refused before anything
  // changes; a folder of that name only costs the copy.
  DWORD backupAttributes = GetFileAttributesW(backup.c_str());
  bool backupIsFolder = backupAttributes != INVALID_FILE_ATTRIBUTES &&
                        (backupAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(backupAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (!backupIsFolder && !PlainOrMissing(backup)) return Failure(AccessError, FilePlace::CopyOld);
  if (ReplaceFileW(target.c_str(), fresh.Path.c_str(), backupIsFolder ? nullptr : backup.c_str(),
                   REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    fresh.Pending = false;
    copy = backupIsFolder ? PreviousCopy::NotKept : PreviousCopy::Kept;
    return std::nullopt;
  }
  DWORD replaceError = GetLastError();
  if (replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT || replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // The old file went to the backup name, the new one could not take its place: the old
    // one goes back, so the name still holds the old content.
    if (!backupIsFolder) MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    return FileError{MessageForWindowsError(replaceError, false), FilePlace::RenameOver};
  }
  // The old file cannot be moved aside while another program has it open without allowing
  // that (Windows says so with its own code, Wine with a sharing violation); writing it is
  // allowed, or the check above would have refused.
  if (replaceError != ERROR_UNABLE_TO_REMOVE_REPLACED && replaceError != ERROR_SHARING_VIOLATION) {
    return FileError{MessageForWindowsError(replaceError, false), FilePlace::RenameOver};
  }
  // So it is written in place, its copy made first; without the copy nothing is written.
  if (backupIsFolder) return Failure("Cannot write .bak; credit.cnf unchanged", FilePlace::CopyOld);
  if (auto copyError = CopyAside(target, backup)) return copyError;
  copy = PreviousCopy::Kept;
  return OverwriteInPlace(target, bytes);
}

}  // namespace

std::optional<FileError> TryReplaceFile(const std::string& name, std::string_view bytes, PreviousCopy* copy) {
  if (copy) *copy = PreviousCopy::None;
  if (name.empty()) return Failure(PathNotFound, FilePlace::CheckTarget);
  std::wstring target = Wide(name);
  bool exists = false;
  if (auto error = CheckTarget(target, exists)) return error;
  Handle lock;
  if (auto error = TakeLock(target, lock)) return error;
  PreviousCopy made = PreviousCopy::None;
  auto error = ReplaceLocked(target, exists, bytes, made);
  if (copy) *copy = made;
  return error;
}

std::optional<FileError> TryChangeFile(const std::string& name, int maxLines, size_t maxBytes,
                                       const ContentChange& change, bool& changed, PreviousCopy* copy) {
  changed = false;
  if (copy) *copy = PreviousCopy::None;
  if (name.empty()) return Failure(FileNotFound, FilePlace::OpenForReading);
  std::wstring target = Wide(name);
  bool exists = false;
  if (auto error = CheckTarget(target, exists)) return error;
  if (!exists) return Failure(FileNotFound, FilePlace::OpenForReading);
  // The file is read once the lock is held, so a save that ended meanwhile is what is read.
  Handle lock;
  if (auto error = TakeLock(target, lock)) return error;
  std::string start, bytes;
  bool cut = false;
  if (auto error = TryReadFileStart(name, maxLines, maxBytes, start, cut)) return error;
  if (!change(start, cut, bytes)) return std::nullopt;
  PreviousCopy made = PreviousCopy::None;
  auto error = ReplaceLocked(target, true, bytes, made);
  if (copy) *copy = made;
  changed = !error;
  return error;
}
