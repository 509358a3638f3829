// Reading and safely replacing credit.cnf on Windows, behind the same header as the POSIX
// edge. The steps:
//
//   CreateFileW "<target>.lock" CREATE_NEW,    the lock: made by this run, so never a name
//     no sharing, deleted on close             someone planted; a name already there is a
//                                              save running now (or one cut off by a power
//                                              failure) and is refused, "Permission
//                                              denied"; the system removes the lock when
//                                              the handle closes, even when the program is
//                                              killed
//   the target looked at again                 where a save that ended between the check
//                                              of the target and the lock put a new file
//                                              under the name, that one is checked, read
//                                              and replaced, as on POSIX
//   CreateFileW "<target>.new-XXXXXX"          the new content, complete and on the disk,
//     CREATE_NEW, WriteFile,                   in a file this run made itself under a name
//     FlushFileBuffers, CloseHandle            nobody can guess; until it is complete it
//                                              goes when its handle closes
//   ReplaceFileW, on Windows                   the new file takes the target's place and
//                                              keeps its attributes, ACL and streams; the
//                                              old file becomes "<target>.bak" (a backup
//                                              that is a link or a second name of another
//                                              file is refused first)
//   under Wine, renames through handles:       the old file, checked to be the one checked
//     old file to a fresh name, new file to    before, leaves the name; the new one, checked
//     the target, old file to "<target>.bak"   to be this run's, takes it; the old one then
//                                              takes the backup's name, which whatever had
//                                              it loses, and nothing more
//   the new file renamed through a handle      when there was no old file to replace
//
// No name that is already there is opened for writing, deleted or renamed by name: under
// Wine a Unix symlink looks like the file it points to (no reparse point), and a delete, a
// delete-on-close or a rename of such a name acts on that file wherever it lies. So every
// file this edge removes or renames is opened first and checked to be the one it made or
// checked (the same file ID), and then removed or renamed through that handle, which Wine
// does only to that file. Wine's own ReplaceFileW is two renames by name; under Wine the
// same two renames are made through checked handles instead.
//
// credit.cnf itself must be the file in this folder: a link to a file elsewhere (a reparse
// point, or under Wine a symlink, whose final path names another folder) is refused. When
// the old file cannot be moved aside (another program has it open without allowing that),
// the new bytes go into the old file itself, after a complete, flushed copy of the old bytes
// took the name "<target>.bak"; a file with a second name is never written that way, since
// whoever linked it may not have been allowed to write it. Every failure before that leaves
// the old file whole and no file of ours behind.

// rand_s, the system's random numbers, for names nobody can guess.
#define _CRT_RAND_S
#include <stdlib.h>

#include "file_ops.h"
#include "file_ops_windows.h"
#include "fresh_name.h"
#include "read_start.h"
#include "save_request.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

// The system's random numbers for a fresh name (fresh_name.h); where it gives none, the
// clock and the process.
bool SystemRandomBytes(unsigned char* bytes, size_t count) {
  for (size_t n = 0; n < count; ++n) {
    unsigned int random = 0;
    if (rand_s(&random) != 0) return false;
    bytes[n] = (unsigned char)random;
  }
  return true;
}

unsigned long long ClockAndProcess() {
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  return (unsigned long long)now.QuadPart * 6364136223846793005ULL ^ (unsigned long long)GetCurrentProcessId() << 32;
}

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

FileError LastErrorFailure(FilePlace place, FailedCall call = FailedCall::Other) {
  return FileError{MessageForWindowsError(GetLastError(), call), place};
}

// A failure to make a new name in the folder; no room for another entry is a full
// directory, not a full disk.
FileError CreateFailure(DWORD error, FilePlace place) {
  return FileError{MessageForWindowsError(error, FailedCall::MakingName), place};
}

// File names are bytes in the system's ANSI code page, as the narrow Windows calls take them.
std::wstring Wide(const std::string& name) {
  if (name.empty()) return {};
  int length = MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), nullptr, 0);
  std::wstring wide(size_t(length), L'\0');
  MultiByteToWideChar(CP_ACP, 0, name.data(), int(name.size()), wide.data(), length);
  return wide;
}

// Whether this is Wine, where a Unix symlink is followed by every call that takes a name.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Which file a handle has open: the volume and the file's index on it, as the system
// numbers them (under Wine, the device and the inode).
struct FileId {
  DWORD Volume = 0, High = 0, Low = 0;
  bool operator==(const FileId& other) const {
    return Volume == other.Volume && High == other.High && Low == other.Low;
  }
};

struct FileFacts {
  FileId Id;
  DWORD Attributes = 0;
  DWORD Links = 0;
};

bool FactsOf(HANDLE h, FileFacts& facts) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return false;
  facts.Id = FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  facts.Attributes = info.dwFileAttributes;
  facts.Links = info.nNumberOfLinks;
  return true;
}

bool IsFile(HANDLE h, const FileId& id) {
  FileFacts facts;
  return FactsOf(h, facts) && facts.Id == id;
}

// The path the system has for what a handle has open, links resolved.
std::wstring FinalPath(HANDLE h) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(h, path.data(), DWORD(path.size()), FILE_NAME_NORMALIZED);
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return !a.empty() && CompareStringOrdinal(a.data(), int(a.size()), b.data(), int(b.size()), TRUE) == CSTR_EQUAL;
}

// The target and the names beside it, as full paths.
struct Target {
  std::wstring Name;         // as given: the calls that take a name get this
  std::wstring Full;         // the full path, for renames through a handle
  std::wstring FinalFolder;  // the folder's own final path, links resolved
  bool Exists = false;
  FileFacts Facts;           // of the file as checked, when it exists
};

// The name in the system's own form, which a rename through a handle takes.
std::wstring SystemPath(const std::wstring& full) {
  if (full.rfind(L"\\\\?\\", 0) == 0) return L"\\??\\" + full.substr(4);
  if (full.rfind(L"\\\\", 0) == 0) return L"\\??\\UNC\\" + full.substr(2);
  return L"\\??\\" + full;
}

// What a rename does with whatever already has the new name.
enum class ExistingName {
  Refused,   // the rename fails
  Replaced,  // the new name takes its place, which loses that name and nothing else
};

// Renames what a handle has open (opened with DELETE access) to a full path.
bool RenameOpenFile(HANDLE h, const std::wstring& full, ExistingName existing) {
  std::wstring name = SystemPath(full);
  std::string buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(WCHAR), '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = existing == ExistingName::Replaced;
  info->RootDirectory = nullptr;
  info->FileNameLength = DWORD(name.size() * sizeof(WCHAR));
  std::copy(name.begin(), name.end(), info->FileName);
  return SetFileInformationByHandle(h, FileRenameInfo, info, DWORD(buffer.size()));
}

// Opens a name for renaming or removing it, and checks that it is the file with that ID;
// a name that now holds anything else gives an empty handle (ERROR_FILE_NOT_FOUND when the
// name was gone).
void OpenOwn(const std::wstring& path, const FileId& id, Handle& h) {
  h.Value = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h.Open() && !IsFile(h.Value, id)) {
    h.Close();
    SetLastError(ERROR_ACCESS_DENIED);
  }
}

// Whether an open file is removed when its last handle closes (under Wine only if its name
// still holds that file).
bool SetRemovedWhenClosed(HANDLE h, BOOLEAN removed) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = removed;
  return SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition);
}

// Removes an open file when its last handle closes, or keeps it after all.
bool RemoveWhenClosed(HANDLE h) { return SetRemovedWhenClosed(h, TRUE); }
bool KeepWhenClosed(HANDLE h) { return SetRemovedWhenClosed(h, FALSE); }

// Removes the file of that ID under that name; anything else under the name stays.
void RemoveOwn(const std::wstring& path, const FileId& id) {
  Handle h;
  OpenOwn(path, id, h);
  if (h.Open()) RemoveWhenClosed(h.Value);
}

// Moves the file of that ID from one name to another.
bool MoveOwn(const std::wstring& from, const FileId& id, const std::wstring& to, ExistingName existing) {
  Handle h;
  OpenOwn(from, id, h);
  return h.Open() && RenameOpenFile(h.Value, to, existing);
}

// A file this run made under a fresh name. While it is pending, leaving the scope removes
// it (through a handle checked to be it), so a failure leaves no trace.
struct FreshFile {
  std::wstring Path;
  FileId Id;
  bool Pending = false;
  FreshFile() = default;
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;
  ~FreshFile() {
    if (Pending) RemoveOwn(Path, Id);
  }
};

// Makes a fresh file beside the target, open for writing in h; a name that is there
// already is never opened, only passed over. The file goes when h closes unless KeepFresh
// is called first, so a program killed while writing it leaves nothing.
std::optional<FileError> MakeFresh(const Target& t, FreshFile& fresh, Handle& h, FilePlace place) {
  for (int tries = 0; tries < MaxFreshTries; ++tries) {
    std::wstring path = t.Full + Wide(FreshSuffix());
    h.Value = CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!h.Open()) {
      DWORD error = GetLastError();
      if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
      return CreateFailure(error, place);
    }
    FileFacts facts;
    if (!FactsOf(h.Value, facts)) {
      DWORD error = GetLastError();
      RemoveWhenClosed(h.Value);
      h.Close();
      return CreateFailure(error, place);
    }
    fresh.Path = path;
    fresh.Id = facts.Id;
    fresh.Pending = true;
    if (!RemoveWhenClosed(h.Value)) {
      DWORD error = GetLastError();
      h.Close();
      return CreateFailure(error, place);
    }
    return std::nullopt;
  }
  return Failure(AccessError, place);
}

// A fresh file, complete and flushed, is kept when its handle closes.
std::optional<FileError> KeepFresh(Handle& h, FilePlace place) {
  if (!KeepWhenClosed(h.Value)) return LastErrorFailure(place);
  h.Close();
  return std::nullopt;
}

// Writes all of the bytes, as WriteInFull does on POSIX: a write that takes nothing is a
// full disk. The failure is a WriteData one; a caller writing elsewhere gives its own place.
std::optional<FileError> WriteInFull(HANDLE h, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 20));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, chunk, &written, nullptr)) return LastErrorFailure(FilePlace::WriteData);
    if (written == 0) return Failure(DiskFull, FilePlace::WriteData);
    done += written;
  }
  return std::nullopt;
}

// Whether an open handle is the target as it was checked: the same file, under its own
// name in the folder (not a link's target elsewhere).
bool IsCheckedTarget(HANDLE h, const Target& t) {
  FileFacts facts;
  if (!FactsOf(h, facts) || !(facts.Id == t.Facts.Id)) return false;
  if (facts.Attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) return false;
  // A file system that cannot say a handle's path (some network redirectors) leaves the
  // reparse point attribute to tell a link, which Windows always shows; Wine always can.
  if (t.FinalFolder.empty()) return !UnderWine();
  std::wstring expected = t.FinalFolder;
  if (!expected.empty() && expected.back() != L'\\') expected += L'\\';
  size_t slash = t.Full.find_last_of(L"\\/");
  expected += t.Full.substr(slash == std::wstring::npos ? 0 : slash + 1);
  return SameName(FinalPath(h), expected);
}

// Reads the start of an open file, as TryReadFileStart describes, from where the handle
// stands: the first byte of a file just opened.
ReadStartResult ReadStartFrom(HANDLE h, int maxLines, size_t maxBytes) {
  return ReadStartWith(
      [h](char* buffer, size_t count, size_t) -> PieceRead {
        // ReadFile may take a piece in parts; only one that reads nothing is the end.
        size_t done = 0;
        while (done < count) {
          DWORD got = 0;
          if (!ReadFile(h, buffer + done, DWORD(count - done), &got, nullptr))
            return {done, LastErrorFailure(FilePlace::ReadData)};
          if (got == 0) break;
          done += got;
        }
        return {done, std::nullopt};
      },
      maxLines, maxBytes);
}

// Opens the target itself for reading or writing, checked to be the file as checked.
std::optional<FileError> OpenCheckedTarget(const Target& t, DWORD access, DWORD share, Handle& h, FilePlace place,
                                           FailedCall call = FailedCall::Other) {
  h.Value = CreateFileW(t.Name.c_str(), access, share, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (!h.Open()) return LastErrorFailure(place, call);
  if (!IsCheckedTarget(h.Value, t)) {
    h.Close();
    return Failure(AccessError, place);
  }
  return std::nullopt;
}

// The old bytes, copied whole and flushed into a fresh file of this run, then renamed to
// the backup name, so the previous backup stays until the copy is whole and nothing is
// written through a link planted under either name: MakeBackupCopy of the POSIX edge.
std::optional<FileError> MakeBackupCopy(const Target& t, const std::wstring& backup) {
  Handle from;
  if (auto error = OpenCheckedTarget(t, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, from,
                                     FilePlace::CopyOld))
    return error;
  std::string old;
  char buffer[65536];
  DWORD got = 0;
  for (;;) {
    if (!ReadFile(from.Value, buffer, sizeof buffer, &got, nullptr)) return LastErrorFailure(FilePlace::CopyOld);
    if (got == 0) break;
    old.append(buffer, got);
  }
  FreshFile copy;
  Handle to;
  if (auto error = MakeFresh(t, copy, to, FilePlace::CopyOld)) return error;
  if (auto error = WriteInFull(to.Value, old)) return Failure(error->Message, FilePlace::CopyOld);
  if (!FlushFileBuffers(to.Value)) return LastErrorFailure(FilePlace::CopyOld);
  if (auto kept = KeepFresh(to, FilePlace::CopyOld)) return kept;
  if (!MoveOwn(copy.Path, copy.Id, backup, ExistingName::Replaced)) return LastErrorFailure(FilePlace::CopyOld);
  copy.Pending = false;
  return std::nullopt;
}

// The in-place way: the old file itself takes the new bytes, its copy already made.
std::optional<FileError> OverwriteInPlace(const Target& t, std::string_view bytes) {
  Handle file;
  if (auto error = OpenCheckedTarget(t, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, file,
                                     FilePlace::WriteInPlace))
    return error;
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
  std::optional<FileError> error = WriteInFull(file.Value, bytes);
  if (!error && !SetEndOfFile(file.Value)) error = LastErrorFailure(FilePlace::WriteInPlace);
  if (!error && !FlushFileBuffers(file.Value)) error = LastErrorFailure(FilePlace::WriteInPlace);
  if (error) return Failure(TornMessage(error->Message), FilePlace::WriteInPlace);
  return std::nullopt;
}

}  // namespace

const char* MessageForWindowsError(unsigned long error, FailedCall call) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: return call == FailedCall::OpeningToRead ? FileNotFound : PathNotFound;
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
    case ERROR_HANDLE_DISK_FULL: return call == FailedCall::MakingName ? TooManyFiles : DiskFull;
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
  if (!file.Open()) return LastErrorFailure(FilePlace::OpenForReading, FailedCall::OpeningToRead);
  if (GetFileType(file.Value) != FILE_TYPE_DISK) return Failure(AccessError, FilePlace::OpenForReading);
  ReadStartResult read = ReadStartFrom(file.Value, maxLines, maxBytes);
  bytes = std::move(read.Start.Bytes);
  cut = read.Start.Cut;
  return read.Error;
}

namespace {

// Takes the lock: "<target>.lock", made by this run and opened without sharing; the system
// removes it when the handle closes. A name already there is another save running now, or
// a lock a power failure left behind, or a plant: it is refused and left as it is, never
// opened (under Wine, opening a planted symlink opens what it points to, and deleting it on
// close would delete that).
std::optional<FileError> TakeLock(const Target& t, Handle& lock) {
  std::wstring path = t.Name + Wide(LockSuffix);
  lock.Value = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (lock.Open()) return std::nullopt;
  DWORD error = GetLastError();
  if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS || error == ERROR_SHARING_VIOLATION ||
      error == ERROR_LOCK_VIOLATION)
    return Failure(PermissionDenied, FilePlace::TakeLock);
  return CreateFailure(error, FilePlace::CreateInFolder);
}

// Checks the target before anything is made: a folder of that name, a read-only file, or a
// link to a file elsewhere is refused, and the system's own refusal of a write is asked for.
std::optional<FileError> CheckTarget(const std::string& name, Target& t) {
  t.Name = Wide(name);
  DWORD length = GetFullPathNameW(t.Name.c_str(), 0, nullptr, nullptr);
  if (length == 0) return LastErrorFailure(FilePlace::CheckTarget);
  t.Full.assign(length, L'\0');
  length = GetFullPathNameW(t.Name.c_str(), length, t.Full.data(), nullptr);
  t.Full.resize(length);
  DWORD attributes = GetFileAttributesW(t.Name.c_str());
  t.Exists = attributes != INVALID_FILE_ATTRIBUTES;
  if (!t.Exists && GetLastError() != ERROR_FILE_NOT_FOUND) return LastErrorFailure(FilePlace::CheckTarget);
  if (!t.Exists) return std::nullopt;
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_REPARSE_POINT))
    return Failure(AccessError, FilePlace::CheckTarget);
  size_t slash = t.Full.find_last_of(L"\\/");
  std::wstring folder = t.Full.substr(0, slash == std::wstring::npos ? 0 : slash + 1);
  Handle folderHandle(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folderHandle.Open()) return LastErrorFailure(FilePlace::CheckTarget);
  t.FinalFolder = FinalPath(folderHandle.Value);
  Handle look(CreateFileW(t.Name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!look.Open()) return LastErrorFailure(FilePlace::CheckTarget);
  if (!FactsOf(look.Value, t.Facts)) return LastErrorFailure(FilePlace::CheckTarget);
  if (!IsCheckedTarget(look.Value, t)) return Failure(AccessError, FilePlace::CheckTarget);
  // The system's own refusal catches what the attributes do not show: an ACL, a program
  // that has the file open without sharing it. Nothing is changed by this open.
  Handle probe;
  return OpenCheckedTarget(t, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, probe, FilePlace::CheckTarget);
}

// Whether the name still holds the target as checked: the same file, or still none.
bool StillChecked(const Target& t) {
  if (!t.Exists) return GetFileAttributesW(t.Name.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND;
  Handle look(CreateFileW(t.Name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return look.Open() && IsCheckedTarget(look.Value, t);
}

// What a save needs before it changes anything: a file there already, or any.
enum class TargetWanted { AnyFile, Existing };

// Checks the target and takes the lock. A save that ended between the two may have put a
// new file under the name: the target is then checked again, with the lock held, and that
// file is what is read and replaced, as on POSIX, so nothing that save wrote is lost.
std::optional<FileError> CheckAndLock(const std::string& name, TargetWanted wanted, Target& t, Handle& lock) {
  auto check = [&]() -> std::optional<FileError> {
    if (auto error = CheckTarget(name, t)) return error;
    if (wanted == TargetWanted::Existing && !t.Exists) return Failure(FileNotFound, FilePlace::OpenForReading);
    return std::nullopt;
  };
  if (auto error = check()) return error;
  if (auto error = TakeLock(t, lock)) return error;
  if (StillChecked(t)) return std::nullopt;
  t = Target{};
  return check();
}

// Whether a name, if it exists, is a plain file of one link, not a reparse point; on
// Windows, where a handle opened with FILE_FLAG_OPEN_REPARSE_POINT is the link itself.
bool PlainOrMissing(const std::wstring& path) {
  Handle h(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.Open()) return GetLastError() == ERROR_FILE_NOT_FOUND;
  FileFacts facts;
  return FactsOf(h.Value, facts) && !(facts.Attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         facts.Links <= 1;
}

// Under Wine: the two renames of ReplaceFileW, each through a handle checked to be the
// file it should be. The old file goes to a fresh name first and stays open in old; held
// tells that it could not, because another program holds it without sharing its removal.
std::optional<FileError> SwapThroughHandles(const Target& t, FreshFile& fresh, Handle& old, bool& held) {
  held = false;
  std::wstring aside;
  old.Value = CreateFileW(t.Name.c_str(), DELETE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (!old.Open()) {
    held = GetLastError() == ERROR_SHARING_VIOLATION;
    return LastErrorFailure(FilePlace::RenameOver);
  }
  if (!IsCheckedTarget(old.Value, t)) return Failure(AccessError, FilePlace::RenameOver);
  bool moved = false;
  for (int tries = 0; tries < MaxFreshTries && !moved; ++tries) {
    aside = t.Full + Wide(FreshSuffix());
    moved = RenameOpenFile(old.Value, aside, ExistingName::Refused);
    if (!moved && GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!moved) {
    held = GetLastError() == ERROR_SHARING_VIOLATION;
    return LastErrorFailure(FilePlace::RenameOver);
  }
  if (!MoveOwn(fresh.Path, fresh.Id, t.Full, ExistingName::Refused)) {
    DWORD error = GetLastError();
    // The old file goes back, so the name still holds the old content.
    RenameOpenFile(old.Value, t.Full, ExistingName::Refused);
    return FileError{MessageForWindowsError(error, FailedCall::Other), FilePlace::RenameOver};
  }
  fresh.Pending = false;
  return std::nullopt;
}

// A save that put the new content under the name; copy: what became of the old one.
SaveResult Saved(PreviousCopy copy) { return {std::nullopt, true, copy}; }

// The replace itself, with the lock held.
SaveResult ReplaceLocked(const Target& t, std::string_view bytes) {
  FreshFile fresh;
  {
    Handle file;
    if (auto error = MakeFresh(t, fresh, file, FilePlace::CreateInFolder)) return SaveFailed(*error);
    if (auto error = WriteInFull(file.Value, bytes)) return SaveFailed(*error);
    if (!FlushFileBuffers(file.Value)) return SaveFailed(LastErrorFailure(FilePlace::SyncData));
    if (auto kept = KeepFresh(file, FilePlace::SyncData)) return SaveFailed(*kept);
  }

  if (!t.Exists) {
    if (!MoveOwn(fresh.Path, fresh.Id, t.Full, ExistingName::Refused)) return SaveFailed(LastErrorFailure(FilePlace::RenameOver));
    fresh.Pending = false;
    return Saved(PreviousCopy::None);
  }
  // The old file becomes the backup; where a folder has that name, the old file goes.
  const std::wstring backup = t.Full + Wide(BackupSuffix);
  DWORD backupAttributes = GetFileAttributesW(backup.c_str());
  const bool backupIsFolder = backupAttributes != INVALID_FILE_ATTRIBUTES && (backupAttributes & FILE_ATTRIBUTE_DIRECTORY);
  bool held = false;
  Handle old;
  if (UnderWine()) {
    if (auto error = SwapThroughHandles(t, fresh, old, held); error && !held) return SaveFailed(*error);
  } else {
    // On Windows a rename never goes through a link, and ReplaceFileW keeps what the old
    // file had (attributes, ACL, streams). A backup that is a link, or a second name of
    // another file, is still refused before anything changes.
    if (!backupIsFolder && !PlainOrMissing(backup)) return SaveFailed(Failure(AccessError, FilePlace::CopyOld));
    if (ReplaceFileW(t.Name.c_str(), fresh.Path.c_str(), backupIsFolder ? nullptr : backup.c_str(),
                     REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
      fresh.Pending = false;
      return Saved(backupIsFolder ? PreviousCopy::NotKept : PreviousCopy::Kept);
    }
    DWORD replaceError = GetLastError();
    if (replaceError == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
      // The old file went to the backup name, the new one could not take its place: the
      // old one goes back, so the name still holds the old content.
      MoveOwn(backup, t.Facts.Id, t.Full, ExistingName::Replaced);
      return SaveFailed(FileError{MessageForWindowsError(replaceError, FailedCall::Other), FilePlace::RenameOver});
    }
    // The old file cannot be moved aside while another program has it open without
    // allowing that; writing it is allowed, or the check above would have refused.
    held = replaceError == ERROR_UNABLE_TO_REMOVE_REPLACED || replaceError == ERROR_SHARING_VIOLATION;
    if (!held) return SaveFailed(FileError{MessageForWindowsError(replaceError, FailedCall::Other), FilePlace::RenameOver});
  }
  if (!held) {
    // The new file is in place; the old one, under the fresh name, becomes the backup, or
    // goes where that cannot be.
    if (backupIsFolder || !RenameOpenFile(old.Value, backup, ExistingName::Replaced)) {
      RemoveWhenClosed(old.Value);
      return Saved(PreviousCopy::NotKept);
    }
    return Saved(PreviousCopy::Kept);
  }
  // So it is written in place, its copy made first; without the copy nothing is written.
  // A file with a second name is not written in place: whoever linked it into the folder
  // may not have been allowed to write it.
  if (t.Facts.Links > 1) return SaveFailed(Failure(AccessError, FilePlace::WriteInPlace));
  if (backupIsFolder) return SaveFailed(Failure(SaveMessage::NoBackup, FilePlace::CopyOld));
  if (auto copyError = MakeBackupCopy(t, backup)) return SaveFailed(*copyError);
  std::optional<FileError> written = OverwriteInPlace(t, bytes);
  return {written, !written, PreviousCopy::Kept};
}

}  // namespace

SaveResult Save(const SaveRequest& request) {
  const ContentChange* change = request.Change;
  if (request.Name.empty())
    return SaveFailed(change ? Failure(FileNotFound, FilePlace::OpenForReading) : Failure(PathNotFound, FilePlace::CheckTarget));
  // With a change, the file is read once the lock is held, so a save that ended meanwhile
  // is what is read, and through a handle checked to be the file the replace will take the
  // place of.
  Target target;
  Handle lock;
  if (auto error = CheckAndLock(request.Name, change ? TargetWanted::Existing : TargetWanted::AnyFile, target, lock))
    return SaveFailed(*error);
  std::string computed;
  std::string_view bytes = request.Bytes;
  if (change) {
    ReadStartResult read;
    {
      Handle file;
      if (auto error = OpenCheckedTarget(target, GENERIC_READ | FILE_READ_ATTRIBUTES, FILE_SHARE_READ, file,
                                         FilePlace::OpenForReading, FailedCall::OpeningToRead))
        return SaveFailed(*error);
      read = ReadStartFrom(file.Value, request.MaxLines, request.MaxBytes);
    }
    if (read.Error) return SaveFailed(*read.Error);
    if (!(*change)(read.Start.Bytes, read.Start.Cut, computed)) return {};
    bytes = computed;
  }
  return ReplaceLocked(target, bytes);
}

// The lock of every save is a new file in the folder, so a folder that takes none already
// stops the save at its lock, and that is what a caller is told.
bool FolderTakesNewFile(const std::string&) { return true; }
