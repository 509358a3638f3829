// The POSIX file edge: plain open, read, write, fsync, flock and rename, so that every
// failure has an errno to map to the report's message. (iostreams would hide a full disk
// until the close.)

#include "file_ops.h"
#include "file_ops_posix.h"

#include "backup_copy.h"
#include "descriptor_io.h"
#include "fresh_file.h"
#include "rights_copy.h"
#include "save_lock.h"
#include "save_target.h"

#include "text_file.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
      sigdelset(&held, sig);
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

// Reads the whole of an open file from its start, for holding it in memory.
bool ReadAllFrom(int fd, std::string& bytes, int& error) {
  bytes.clear();
  char buffer[65536];
  for (;;) {
    ssize_t got = ReadInFull(fd, buffer, sizeof buffer, off_t(bytes.size()));
    if (got < 0) {
      error = errno;
      return false;
    }
    bytes.append(buffer, size_t(got));
    if (size_t(got) < sizeof buffer) return true;
  }
}

// Reads the start of an open file as far as it can matter (see TryReadFileStart).
std::optional<FileError> ReadStartFrom(int fd, int maxLines, size_t maxBytes, std::string& bytes,
                                       bool& cut) {
  bytes.clear();
  cut = false;
  std::string data;
  constexpr size_t Piece = 65536;
  while (data.size() < maxBytes) {
    size_t filled = data.size();
    size_t want = std::min(Piece, maxBytes - filled);
    data.resize(filled + want);
    ssize_t got = ReadInFull(fd, data.data() + filled, want, off_t(filled));
    if (got < 0) return ErrnoFailure(errno, FilePlace::ReadData);
    data.resize(filled + size_t(got));
    if (size_t(got) < want || HoldsLines(data, maxLines)) break;
  }
  if (data.size() >= maxBytes && !HoldsLines(data, maxLines)) {
    char probe;
    cut = ReadInFull(fd, &probe, 1, off_t(data.size())) > 0;
  }
  bytes = std::move(data);
  return std::nullopt;
}


// The replace by rename: the new content in a fresh file, which takes the old file's mode,
// owner, group and attributes, is renamed over the target; the old file becomes the .bak.
// Sets switchToFile, having changed nothing of the target, when a new file would lose
// something or the rename is refused; the caller then writes the file itself.
std::optional<FileError> ReplaceByRename(Target& t, std::string_view bytes, bool& switchToFile,
                                         bool& noNewFile, PreviousCopy& copy) {
  switchToFile = false;
  FreshFile fresh;
  if (fresh.Create(t.Folder.Descriptor, t.Base) < 0) {
    int error = errno;
    if (t.Exists && FolderRefusesNewFile(error)) {
      switchToFile = noNewFile = true;
      return std::nullopt;
    }
    return CreateFailure(error, FilePlace::CreateLock);
  }
  int fd = fresh.Handle.Descriptor;
  mode_t mode;
  if (t.Exists) {
    struct stat made;
    if (fstat(fd, &made) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
    uid_t uid = made.st_uid == t.Info.st_uid ? uid_t(-1) : t.Info.st_uid;
    gid_t gid = made.st_gid == t.Info.st_gid ? gid_t(-1) : t.Info.st_gid;
    if ((uid != uid_t(-1) || gid != gid_t(-1)) && fchown(fd, uid, gid) != 0) {
      switchToFile = true;
      return std::nullopt;
    }
    mode = t.Info.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  int error = 0;
  if (!WriteInFull(fd, bytes, 0, error)) return ErrnoFailure(error, FilePlace::WriteData);
  // Exactly the old file's attributes and access list (attributes we cannot read would be
  // lost), then the mode, which sets the mask of a copied access list.
  if (t.Exists && (!(t.Readable ? CopyAttributes(t.File.Descriptor, fd) : !HasAttributes(t.File.Descriptor)) ||
                   !MatchAccessList(t.File.Descriptor, fd))) {
    switchToFile = true;
    return std::nullopt;
  }
  // The mode last: the file was the owner's alone while incomplete. The owner and group
  // are the old file's by now, so set-id bits give nobody more than the old file did.
  if (fchmod(fd, mode) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
  if (t.Exists) {
    // The system may clear a set-group-id bit it does not let this user give.
    struct stat given;
    if (fstat(fd, &given) != 0 || (given.st_mode & 07777) != mode) {
      switchToFile = true;
      return std::nullopt;
    }
  }
  if (fsync(fd) != 0) return ErrnoFailure(errno, FilePlace::SyncData);

  if (t.Exists) {
    copy = KeepOldFileAsBackup(t);
    // Ctrl+C stopped a copy the folder needed in place of a second name: nothing is replaced.
    if (copy == PreviousCopy::NotKept && EndRequested()) return Failure(Interrupted, FilePlace::CopyOld);
    // Another program put something else under the name: it is not replaced unseen.
    if (!NamesFile(t.Folder.Descriptor, t.Base, t.Info)) return Failure(Replaced, FilePlace::RenameOver);
    if (renameat(t.Folder.Descriptor, fresh.Name.c_str(), t.Folder.Descriptor, t.Base.c_str()) != 0) {
      error = errno;
      // A single-file mount: the file itself must be written. The .bak made just now holds
      // the old content and is replaced by the caller's copy.
      if (error == EBUSY || error == EXDEV) {
        switchToFile = true;
        return std::nullopt;
      }
      return ErrnoFailure(error, FilePlace::RenameOver);
    }
  } else {
    copy = PreviousCopy::None;
    // Nothing is replaced that appeared under the name meanwhile.
    int result = renameat2(t.Folder.Descriptor, fresh.Name.c_str(), t.Folder.Descriptor, t.Base.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS))
      result = renameat(t.Folder.Descriptor, fresh.Name.c_str(), t.Folder.Descriptor, t.Base.c_str());
    if (result != 0) return ErrnoFailure(errno == EEXIST ? EACCES : errno, FilePlace::RenameOver);
  }
  fresh.Published();
  return SyncFolder(t.Folder.Descriptor);
}

// Puts the old content back into a file whose writing failed, from the copy or from memory.
// written: how far the new content may have reached, which the copy's holes clear again.
// True when the file is whole again.
bool PutBack(int fd, int copy, const std::string& oldBytes, size_t written) {
  int error = 0;
  off_t size = off_t(oldBytes.size());
  bool done = copy >= 0 ? CopyContent(copy, fd, size, error, Interruption::Ignored, off_t(written))
                        : WriteInFull(fd, oldBytes, 0, error);
  return done && ftruncate(fd, size) == 0 && fsync(fd) == 0;
}

// Reserves room for the new content in the file before a byte of it changes, so a full
// disk is found while the old content is still whole: over all of the new length, since a
// hole inside the old file takes room too once written. The file keeps its size.
int ReserveRoom(int fd, off_t oldSize, size_t newSize) {
  if (newSize == 0) return 0;
  for (;;) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(newSize)) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) break;
    return errno;
  }
  // Without the kernel's reservation, the room is taken by growing the file; the old
  // bytes stay as they are, and the size comes back if anything fails.
  if (off_t(newSize) <= oldSize) return 0;
  int result = posix_fallocate(fd, oldSize, off_t(newSize) - oldSize);
  if (result != 0 && ftruncate(fd, oldSize) != 0) return errno;
  return result;
}

// The replace in the file itself, for a file that a new file cannot stand in for: a copy of
// the old content first, then the new content through the locked descriptor.
std::optional<FileError> ReplaceInFile(Target& t, std::string_view bytes, bool noNewFile, PreviousCopy& copy) {
  int fd = t.File.Descriptor;
  FreshFile backup;
  std::string oldBytes;
  bool held = false;
  copy = PreviousCopy::None;
  // A size no door's file can have is refused before a copy of it starts.
  if (t.Info.st_size > MaxCopiedBytes) return Failure(TooBig, FilePlace::CopyOld);
  // Room for the new content first, so a full disk is found before anything changes.
  off_t oldSize = t.Info.st_size;
  if (int result = ReserveRoom(fd, oldSize, bytes.size()))
    return ErrnoFailure(result, FilePlace::ReserveSpace);
  if (!noNewFile) {
    if (!t.Readable) {
      // Whether the folder takes a copy at all decides between a refusal and a write
      // without one.
      if (backup.Create(t.Folder.Descriptor, t.Base) >= 0 || !FolderRefusesNewFile(errno))
        return Failure(Unreadable, FilePlace::CopyOld);
      noNewFile = true;
    } else if (int error = MakeBackupCopy(t, backup)) {
      if (error == EINTR) return Failure(Interrupted, FilePlace::CopyOld);
      if (!FolderRefusesNewFile(error) || backup.Handle.Descriptor >= 0) return Failure(NoCopyMessage(MessageForErrno(error, FailedCall::Other)), FilePlace::CopyOld);
      noNewFile = true;
    } else {
      copy = PreviousCopy::Kept;
      if (auto failure = SyncFolder(t.Folder.Descriptor)) return failure;
    }
  }
  int error = 0;
  if (noNewFile && t.Readable) {
    if (!ReadAllFrom(fd, oldBytes, error)) return Failure(Unreadable, FilePlace::CopyOld);
    held = true;
  }

  bool copied = copy == PreviousCopy::Kept;
  if (!WriteInFull(fd, bytes, 0, error) || ftruncate(fd, off_t(bytes.size())) != 0) {
    if (error == 0) error = errno;
    const char* message = MessageForErrno(error, FailedCall::Other);
    if ((copied || held) && PutBack(fd, copied ? backup.Handle.Descriptor : -1, oldBytes, bytes.size()))
      return Failure(message, FilePlace::WriteInPlace);
    return Failure(copied ? TornMessage(message) : UncopiedTornMessage(message), FilePlace::WriteInPlace);
  }
  if (fsync(fd) != 0) return ErrnoFailure(errno, FilePlace::SyncData);
  // A third program that renamed something over the name meanwhile got none of this.
  struct stat named;
  if (!NamesFile(t.Folder.Descriptor, t.Base, t.Info) || stat(t.Name.c_str(), &named) != 0 || !SameFile(named, t.Info))
    return Failure(Replaced, FilePlace::WriteInPlace);
  return std::nullopt;
}

// The whole save: open, lock, read under the lock where asked, and replace.
std::optional<FileError> Save(const std::string& name, const ContentChange* change, int maxLines,
                              size_t maxBytes, std::string_view given, bool& changed, PreviousCopy* copyOut) {
  changed = false;
  PreviousCopy copy = PreviousCopy::None;
  if (copyOut) *copyOut = copy;
  // Past the file-size limit a write then fails with EFBIG, reported as a full disk,
  // instead of the signal ending the program in the middle of the save.
  signal(SIGXFSZ, SIG_IGN);
  // An empty name would otherwise put a lock called ".lock" in the current folder.
  if (name.empty()) return ErrnoFailure(ENOENT, change ? FilePlace::OpenForReading : FilePlace::CheckTarget);
  // The hold is made before the lock and so ends after it: a signal held off during the
  // work arrives only once the lock is gone and the folder synced.
  SignalHold hold;
  Target t;
  SaveLock lock;
  for (int tries = 0;; ++tries) {
    t.Clear();
    if (auto error = OpenTarget(name, t)) return error;
    if (change && !t.Exists) return Failure(FileNotFound, FilePlace::OpenForReading);
    if (auto error = TakeLock(t, lock)) return error;
    // A save that ended while this one waited for the lock may have put a new file under
    // the name: that one is what is read and replaced, so nothing it wrote is lost.
    struct stat named;
    bool same = t.Exists ? NamesFile(t.Folder.Descriptor, t.Base, t.Info)
                         : fstatat(t.Folder.Descriptor, t.Base.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0;
    if (same) break;
    if (tries == MaxLockTries) return Failure(PermissionDenied, FilePlace::TakeLock);
    lock.Release();
  }
  SweepLeftovers(t);
  if (t.Exists) {
    if (fstat(t.File.Descriptor, &t.Info) != 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
    // A .bak that is a second name of the file itself is what a run killed between keeping
    // the old file and the rename leaves: it is no other hard link to keep, and goes.
    std::string backup = t.Base + BackupSuffix;
    if (NamesFile(t.Folder.Descriptor, backup, t.Info) && unlinkat(t.Folder.Descriptor, backup.c_str(), 0) == 0)
      fstat(t.File.Descriptor, &t.Info);
  }

  // Other names of the file are kept by writing it in place, which must not write a file
  // someone linked here who could not write it.
  if (t.Exists && t.Info.st_nlink > 1 && !OtherLinksAreHarmless(t)) return Failure(HardLinks, FilePlace::CheckTarget);

  std::string computed;
  std::string_view bytes = given;
  if (change) {
    if (!t.Readable) return Failure(AccessError, FilePlace::ReadData);
    std::string start;
    bool cut = false;
    if (auto error = ReadStartFrom(t.File.Descriptor, maxLines, maxBytes, start, cut)) return error;
    if (!(*change)(start, cut, computed)) return std::nullopt;
    bytes = computed;
  }
  changed = true;

  bool noNewFile = false;
  bool inFile = t.Exists && (t.Info.st_nlink > 1 || IsMountRoot(t.File.Descriptor));
  if (!inFile) {
    bool switchToFile = false;
    if (auto error = ReplaceByRename(t, bytes, switchToFile, noNewFile, copy)) {
      changed = false;
      return error;
    }
    if (!switchToFile) {
      if (copyOut) *copyOut = copy;
      return std::nullopt;
    }
  }
  auto error = ReplaceInFile(t, bytes, noNewFile, copy);
  if (copyOut) *copyOut = copy;
  if (error) changed = false;
  return error;
}

}  // namespace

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
  if (file.Descriptor < 0 && errno == ENOENT && access("/proc/self/fd", X_OK) != 0)
    file.Reset(open(name.c_str(), Flags | O_NOFOLLOW));
  if (file.Descriptor < 0) return Failure(MessageForErrno(errno, FailedCall::OpeningToRead), FilePlace::OpenForReading);
  struct stat opened;
  if (fstat(file.Descriptor, &opened) != 0 || !SameFile(opened, info)) return Failure(AccessError, FilePlace::OpenForReading);
  return ReadStartFrom(file.Descriptor, maxLines, maxBytes, bytes, cut);
}

std::optional<FileError> TryReplaceFile(const std::string& name, std::string_view bytes, PreviousCopy* copy) {
  bool changed = false;
  return Save(name, nullptr, 0, 0, bytes, changed, copy);
}

std::optional<FileError> TryChangeFile(const std::string& name, int maxLines, size_t maxBytes,
                                       const ContentChange& change, bool& changed, PreviousCopy* copy) {
  return Save(name, &change, maxLines, maxBytes, {}, changed, copy);
}

bool FolderTakesNewFile(const std::string& name) {
  // The same test the kernel makes when a file is created there: write and search rights on
  // the folder, on a file system that is not read-only.
  return faccessat(AT_FDCWD, FolderOf(name).c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}
