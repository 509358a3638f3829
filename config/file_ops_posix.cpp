// The POSIX file edge: plain open, read, write, fsync, flock and rename, so that every
// failure has an errno to map to the report's message. (iostreams would hide a full disk
// until the close.) A save's steps, each in its own unit:
//
//   descriptor_io    descriptors, one read in full and one write in full
//   save_target      the file to replace, opened once, and its folder
//   save_lock        the lock that keeps two saves apart, and its calling sequence
//   fresh_file       files made under names nobody can guess (fresh_name, shared with
//                    the Windows edge), and what killed saves left
//   rights_copy      attributes, access list, owner, group and mode for a file of ours
//   backup_copy      the .bak: a second name of the old file, or a copy with its holes
//   save_ways.h      the rename way (replace_by_rename) and the in-place way
//                    (replace_in_file)
//   save_messages    the messages, shared with the Windows edge
//   read_start       how far a read of the file's start goes, shared with the Windows edge
//   signals_posix.h  the signals a save holds off, in the table the terminal edge reads
//
// This file reads the start of a file and runs a save (save_request.h) through those steps.

#include "file_ops.h"
#include "file_ops_posix.h"

#include "descriptor_io.h"
#include "read_start.h"
#include "save_lock.h"
#include "save_request.h"
#include "save_target.h"
#include "save_ways.h"
#include "signals_posix.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

using namespace FileMessage;
using namespace SaveMessage;

// Holds off every signal that would end or stop the program from taking the lock to the
// folder's sync, so that a Ctrl+C, a hang-up, a kill or a timer cannot leave the file half
// replaced or the lock behind; such a signal takes effect once the mask comes back. Only
// the signals of a fault in the program itself stay deliverable.
struct SignalHold {
  sigset_t Saved;
  bool Active = false;
  SignalHold() {
    sigset_t held;
    sigfillset(&held);
    for (const SignalRow& row : SignalTable)
      if (row.Use == SignalUse::Fault) sigdelset(&held, row.Number);
    Active = sigprocmask(SIG_BLOCK, &held, &Saved) == 0;
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold() { Release(); }
  void Release() {
    if (Active) sigprocmask(SIG_SETMASK, &Saved, nullptr);
    Active = false;
  }
};

// Reads the start of an open file as far as it can matter (see TryReadFileStart).
ReadStartResult ReadStartFrom(int fd, int maxLines, size_t maxBytes) {
  return ReadStartWith(
      [fd](char* buffer, size_t count, size_t offset) -> PieceRead {
        ssize_t got = ReadInFull(fd, buffer, count, off_t(offset));
        if (got < 0) return {0, ErrnoFailure(errno, FilePlace::ReadData)};
        return {size_t(got), std::nullopt};
      },
      maxLines, maxBytes);
}

// Opens the target by its name and takes its lock. A save that ended while this one waited
// for the lock may have put a new file under the name: that one is opened and locked in its
// place, so it is what is read and replaced and nothing it wrote is lost. existing: only a
// file that is there will do.
std::optional<FileError> OpenAndLock(const std::string& name, bool existing, Target& t, SaveLock& lock) {
  for (int tries = 0;; ++tries) {
    t.Clear();
    if (auto error = OpenTarget(name, t)) return error;
    if (existing && !t.Exists) return Failure(FileNotFound, FilePlace::OpenForReading);
    if (auto error = TakeLock(t, lock)) return error;
    struct stat named;
    bool same = t.Exists ? NamesFile(t.Folder.Descriptor, t.Base, t.Info)
                         : fstatat(t.Folder.Descriptor, t.Base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0;
    if (same) return std::nullopt;
    if (tries == MaxLockTries) return Failure(PermissionDenied, FilePlace::TakeLock);
    lock.Release();
  }
}

// Removes what killed saves left beside the file, under the lock: their fresh files and
// locks, and a .bak that is a second name of the file itself, which a run killed between
// keeping the old file and the rename leaves: it is no other hard link to keep.
std::optional<FileError> ClearLeftovers(Target& t) {
  SweepLeftovers(t);
  if (!t.Exists) return std::nullopt;
  if (fstat(t.File.Descriptor, &t.Info) != 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
  std::string backup = t.Base + BackupSuffix;
  if (NamesFile(t.Folder.Descriptor, backup, t.Info) && unlinkat(t.Folder.Descriptor, backup.c_str(), 0) == 0)
    fstat(t.File.Descriptor, &t.Info);
  return std::nullopt;
}

// Puts the bytes under the name, the rename way where a new file can stand in for the old
// one, else in the file itself.
SaveResult Replace(Target& t, std::string_view bytes) {
  CopyBeside beside = CopyBeside::Wanted;
  bool inFile = t.Exists && (t.Info.st_nlink > 1 || IsMountRoot(t.File.Descriptor));
  if (!inFile) {
    RenameOutcome renamed = ReplaceByRename(t, bytes);
    if (renamed.Error) return SaveFailed(*renamed.Error);
    if (renamed.End == RenameEnd::Replaced) return {std::nullopt, true, renamed.Copy};
    if (renamed.End == RenameEnd::InFileWithoutCopy) beside = CopyBeside::FolderTakesNone;
  }
  WayOutcome written = ReplaceInFile(t, bytes, beside);
  return {written.Error, !written.Error, written.Copy};
}

}  // namespace

// The whole save, in the calling sequence of save_lock.h: open and lock, clear what killed
// saves left, read under the lock where asked, and replace.
SaveResult Save(const SaveRequest& request) {
  const ContentChange* change = request.Change;
  IgnoreFileSizeSignal();
  // An empty name would otherwise put a lock called ".lock" in the current folder.
  if (request.Name.empty()) return SaveFailed(ErrnoFailure(ENOENT, change ? FilePlace::OpenForReading : FilePlace::CheckTarget));
  // The hold is made before the lock and so ends after it: a signal held off during the
  // work arrives only once the lock is gone and the folder synced.
  SignalHold hold;
  Target t;
  SaveLock lock;
  if (auto error = OpenAndLock(request.Name, change != nullptr, t, lock)) return SaveFailed(*error);
  if (auto error = ClearLeftovers(t)) return SaveFailed(*error);

  // Other names of the file are kept by writing it in place, which must not write a file
  // someone linked here who could not write it.
  if (t.Exists && t.Info.st_nlink > 1 && !OtherLinksAreHarmless(t)) return SaveFailed(Failure(HardLinks, FilePlace::CheckTarget));

  std::string computed;
  std::string_view bytes = request.Bytes;
  if (change) {
    if (!t.Readable) return SaveFailed(Failure(AccessError, FilePlace::ReadData));
    ReadStartResult read = ReadStartFrom(t.File.Descriptor, request.MaxLines, request.MaxBytes);
    if (read.Error) return SaveFailed(*read.Error);
    if (!(*change)(read.Start.Bytes, read.Start.Cut, computed)) return {};
    bytes = computed;
  }
  return Replace(t, bytes);
}

const char* MessageForErrno(int error, FailedCall call) {
  switch (error) {
    case ENOENT: return call == FailedCall::OpeningToRead ? FileNotFound : PathNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return PathNotFound;
    case EWOULDBLOCK: return PermissionDenied;
    case EMFILE:
    case ENFILE: return TooManyFiles;
    case ENOSPC:
    case EDQUOT: return call == FailedCall::MakingName ? TooManyFiles : DiskFull;
    case EFBIG: return DiskFull;
    default: return AccessError;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EIO, ...
  }
}

std::optional<FileError> TryReadFileStart(const std::string& name, int maxLines,
                                          size_t maxBytes, std::string& bytes, bool& cut) {
  bytes.clear();
  cut = false;
  // The name is opened without opening the file (O_PATH), so a device or a FIFO of that
  // name, or a symlink to one, is refused before its open could act.
  FileHandle path(open(name.c_str(), O_PATH | O_CLOEXEC));
  if (path.Descriptor < 0) {
    int error = errno;
    // A missing folder in the name is a missing path, not a missing file.
    struct stat folder;
    if (error == ENOENT && name.find('/') != std::string::npos &&
        stat(FolderOf(name).c_str(), &folder) != 0) {
      return Failure(PathNotFound, FilePlace::OpenForReading);
    }
    return Failure(MessageForErrno(error, FailedCall::OpeningToRead), FilePlace::OpenForReading);
  }
  struct stat info;
  if (fstat(path.Descriptor, &info) != 0) return ErrnoFailure(errno, FilePlace::OpenForReading);
  if (!S_ISREG(info.st_mode)) return Failure(AccessError, FilePlace::OpenForReading);

  // Then the very file found, through the descriptor; without /proc, the name again, never
  // through a symlink, checked to be the same file. O_NONBLOCK keeps a lease from hanging.
  constexpr int Flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  FileHandle file(open(DescriptorPath(path.Descriptor).c_str(), Flags));
  if (file.Descriptor < 0 && errno == ENOENT && !DescriptorPathsWork())
    file.Reset(open(name.c_str(), Flags | O_NOFOLLOW));
  if (file.Descriptor < 0) return Failure(MessageForErrno(errno, FailedCall::OpeningToRead), FilePlace::OpenForReading);
  struct stat opened;
  if (fstat(file.Descriptor, &opened) != 0 || !SameFile(opened, info)) return Failure(AccessError, FilePlace::OpenForReading);
  ReadStartResult read = ReadStartFrom(file.Descriptor, maxLines, maxBytes);
  bytes = std::move(read.Start.Bytes);
  cut = read.Start.Cut;
  return read.Error;
}

bool FolderTakesNewFile(const std::string& name) {
  // The same test the kernel makes when a file is created there: write and search rights on
  // the folder, on a file system that is not read-only.
  return faccessat(AT_FDCWD, FolderOf(name).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}
