// The POSIX file edge: plain open, read, write, fsync, flock and rename, so that every
// failure has an errno to map to the report's message. (iostreams would hide a full disk
// until the close.)

#include "file_ops.h"

#include "text_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace FileMessage;

// Symlinks are followed at most this many times, as the kernel does, so a loop ends.
constexpr int MaxLinkHops = 40;

// A lock file that vanishes between our open and our lock is someone else's finished save;
// the lock is tried again this many times before the save gives up.
constexpr int MaxLockTries = 100;

// The old content is held in memory for putting it back only up to this size; a bigger
// file is still replaced, and a failure then names what happened.
constexpr size_t MaxHeldOldBytes = size_t(64) << 20;

// An open file descriptor, closed when it goes out of scope.
struct FileHandle {
  int fd = -1;
  FileHandle() = default;
  explicit FileHandle(int descriptor) : fd(descriptor) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (fd >= 0) close(fd);
  }
  void Reset(int descriptor) {
    if (fd >= 0) close(fd);
    fd = descriptor;
  }
  // Closes now and reports how it went; a failed close still gives the descriptor up.
  int Close() {
    int result = close(fd);
    fd = -1;
    // On Linux the descriptor is gone even when close is interrupted, and the data was
    // already fsynced, so an interruption is not a failure.
    if (result != 0 && errno == EINTR) result = 0;
    return result;
  }
};

// Holds off every signal that would end or stop the program from taking the lock to the
// folder's sync, so that a Ctrl+C, a hang-up, a kill or a timer cannot leave the file half
// replaced or the lock behind; such a signal takes effect once the mask comes back. Only
// the signals of a fault in the program itself stay deliverable.
struct SignalHold {
  sigset_t saved;
  bool active = false;
  SignalHold() {
    sigset_t held;
    sigfillset(&held);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
      sigdelset(&held, sig);
    active = sigprocmask(SIG_BLOCK, &held, &saved) == 0;
  }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;
  ~SignalHold() { Release(); }
  void Release() {
    if (active) sigprocmask(SIG_SETMASK, &saved, nullptr);
    active = false;
  }
};

FileError Failure(const char* message, FilePlace place) { return FileError{message, place}; }

// Maps an errno from a failed operation to the report's message, as the documented table
// says. reading: the operation opened a file that should exist for reading; creating: it
// made a new name in a folder, where no room means a full directory rather than a full
// disk.
const char* MessageForErrno(int error, bool reading, bool creating) {
  switch (error) {
    case ENOENT: return reading ? FileNotFound : PathNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return PathNotFound;
    case EWOULDBLOCK: return PermissionDenied;
    case EMFILE:
    case ENFILE: return TooManyFiles;
    case ENOSPC:
    case EDQUOT: return creating ? TooManyFiles : DiskFull;
    case EFBIG: return DiskFull;
    default: return AccessError;  // EACCES, EPERM, EROFS, EISDIR, ETXTBSY, EIO, ...
  }
}

FileError ErrnoFailure(int error, FilePlace place) {
  return FileError{MessageForErrno(error, false, false), place};
}

FileError CreateFailure(int error, FilePlace place) {
  return FileError{MessageForErrno(error, false, true), place};
}

// The message after a failure that left the file itself torn, naming where the old
// content is whole. Kept short enough for the report to fit on one row.
const char* TornMessage(const char* message) {
  if (message == DiskFull) return "Disk full; old file in credit.cnf.bak";
  if (message == TooManyFiles) return "Too many files; old in credit.cnf.bak";
  return "Write failed; old file in credit.cnf.bak";
}

// The message after a failure that left the file itself torn with no copy beside it (a
// folder that takes no copy, and the old content could not be put back).
const char* UncopiedTornMessage(const char* message) {
  if (message == DiskFull) return "Disk full; credit.cnf may be torn";
  return "Write failed; credit.cnf may be torn";
}

// The folder part of a path, for resolving a relative symlink and for the folder's sync.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether an errno from creating a name says that the folder takes no new file here (as
// opposed to a broken path): the save then works on the file itself.
bool FolderRefusesNewFile(int error) {
  return error == EACCES || error == EPERM || error == EROFS || error == ENOSPC ||
         error == EDQUOT;
}

// Follows a chain of symlinks to the path that is finally written. exists tells whether
// that path names something; a dangling link simply creates its target.
std::optional<FileError> ResolveTarget(const std::string& name, std::string& target,
                                       struct stat& info, bool& exists) {
  target = name;
  for (int hops = 0;; ++hops) {
    if (lstat(target.c_str(), &info) != 0) {
      if (errno == ENOENT) {
        exists = false;
        return std::nullopt;
      }
      return ErrnoFailure(errno, FilePlace::CheckTarget);
    }
    if (!S_ISLNK(info.st_mode)) {
      exists = true;
      return std::nullopt;
    }
    if (hops == MaxLinkHops) return ErrnoFailure(ELOOP, FilePlace::CheckTarget);

    std::string link(info.st_size > 0 ? size_t(info.st_size) + 1 : 256, '\0');
    ssize_t length;
    for (;;) {
      length = readlink(target.c_str(), link.data(), link.size());
      if (length < 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
      if (size_t(length) < link.size()) break;
      link.resize(link.size() * 2);  // the link changed under us; try a larger buffer
    }
    link.resize(size_t(length));
    if (link.empty()) return ErrnoFailure(ENOENT, FilePlace::CheckTarget);
    target = link.front() == '/' ? link : FolderOf(target) + "/" + link;
  }
}

// Writes all the bytes at the offset; an errno describes a failure (a write that takes
// nothing is a full disk).
bool WriteAllAt(int fd, std::string_view bytes, off_t offset, int& error) {
  const char* next = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = pwrite(fd, next, left, offset);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (written == 0) {
      error = ENOSPC;
      return false;
    }
    next += written;
    left -= size_t(written);
    offset += written;
  }
  return true;
}

// Reads the whole of an open file from its start.
bool ReadAllFrom(int fd, std::string& bytes, int& error) {
  bytes.clear();
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t got = pread(fd, buffer, sizeof buffer, offset);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (got == 0) return true;
    bytes.append(buffer, size_t(got));
    offset += got;
  }
}

// Makes a folder's entries durable. A folder that cannot be opened (one the user may enter
// but not read) or whose file system cannot sync folders is no failure: the file is in
// place by then. A real error of the sync is.
std::optional<FileError> SyncFolder(const std::string& folderPath) {
  FileHandle folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return std::nullopt;
  if (fsync(folder.fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
    return ErrnoFailure(errno, FilePlace::SyncFolder);
  return std::nullopt;
}

// Copies every extended attribute of one open file to another, the POSIX access list
// (system.posix_acl_access) included. False when one of them cannot be given: a new file
// would then lose it, and the save works on the file itself instead.
bool CopyAttributes(int from, int to) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;  // a file system without attributes has none
  if (size == 0) return true;
  std::vector<char> names(size_t(size) + 1, '\0');
  size = flistxattr(from, names.data(), names.size());
  if (size < 0) return false;
  for (size_t at = 0; at < size_t(size);) {
    const char* attribute = names.data() + at;
    at += std::strlen(attribute) + 1;
    ssize_t length = fgetxattr(from, attribute, nullptr, 0);
    if (length < 0) return false;
    std::vector<char> value(size_t(length) + 1);
    length = fgetxattr(from, attribute, value.data(), value.size());
    if (length < 0 || fsetxattr(to, attribute, value.data(), size_t(length), 0) != 0) return false;
  }
  return true;
}

// The lock that keeps two saves apart: an flock, which the kernel drops when its process
// dies, on "<target>.lock" (and on the target itself, for a save in a folder that takes no
// lock file). While held here, leaving the scope removes the lock file.
struct SaveLock {
  std::string path;
  FileHandle handle;
  bool held = false;      // we hold the flock on the file at path
  bool writable = false;  // the lock file can take the new content (opened read-write)
  SaveLock() = default;
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  ~SaveLock() { Drop(); }
  // Removes the lock file while the flock is still held, so that whoever waits on it finds
  // the name gone and takes a fresh one.
  void Drop() {
    if (held) unlink(path.c_str());
    held = false;
    handle.Reset(-1);
  }
};

// Locks an open file without waiting, and checks that the name still points at it: a lock
// file renamed or removed by a save that just finished is no lock. Returns 0 when held,
// EAGAIN to try again, or the errno of the failure (EWOULDBLOCK: another save holds it).
int LockOpenFile(int fd, const std::string& path) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
  }
  struct stat opened, named;
  if (fstat(fd, &opened) != 0) return errno;
  if (lstat(path.c_str(), &named) != 0 || !SameFile(opened, named)) return EAGAIN;
  return 0;
}

// Takes the lock file. A lock file left by a process that died is simply taken over.
// noLockFile is set, with the errno of the refused creation, when the folder takes no new
// file: the caller then locks the target.
std::optional<FileError> TakeLockFile(SaveLock& lock, bool& noLockFile, int& createError) {
  noLockFile = false;
  for (int tries = 0; tries < MaxLockTries; ++tries) {
    int fd = open(lock.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    bool writable = fd >= 0;
    if (fd < 0) {
      int error = errno;
      if (error == ELOOP) return Failure(AccessError, FilePlace::CreateLock);  // a symlink
      if (!FolderRefusesNewFile(error)) return CreateFailure(error, FilePlace::CreateLock);
      // A lock file we may not write may still be there to lock: left by another user,
      // or in a folder we may not write.
      fd = open(lock.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK);
      if (fd < 0 && errno == ENOENT) {
        noLockFile = true;
        createError = error;
        return std::nullopt;
      }
      // Someone else's lock file that we may not even read: held by them, as far as we
      // can know.
      if (fd < 0) return Failure(PermissionDenied, FilePlace::TakeLock);
    }
    lock.handle.Reset(fd);
    struct stat info;
    if (fstat(fd, &info) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
    if (!S_ISREG(info.st_mode)) return Failure(AccessError, FilePlace::CreateLock);
    int result = LockOpenFile(fd, lock.path);
    if (result == EAGAIN) continue;
    if (result != 0) return ErrnoFailure(result, FilePlace::TakeLock);
    lock.held = true;
    lock.writable = writable;
    return std::nullopt;
  }
  return Failure(PermissionDenied, FilePlace::TakeLock);
}

// What the replace knows of the file it replaces.
struct OldFile {
  std::string path;         // the target, symlinks resolved
  struct stat info {};      // as found at the start
  FileHandle handle;        // opened read-write where allowed, else write-only
  bool readable = false;
};

// Writes the complete old content to "<target>.bak" with the old file's mode and syncs it,
// so that the file itself may then be written. False (nothing left behind) when the copy
// cannot be made whole.
bool WriteBackupCopy(const OldFile& old, const std::string& oldBytes, const std::string& backup) {
  // A fresh file: writing through an old name could write into the file itself, were the
  // name a second link to it.
  if (unlink(backup.c_str()) != 0 && errno != ENOENT) return false;
  FileHandle copy(open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600));
  if (copy.fd < 0) return false;
  int error = 0;
  bool good = fchmod(copy.fd, old.info.st_mode & 07777) == 0 &&
              WriteAllAt(copy.fd, oldBytes, 0, error) && fsync(copy.fd) == 0 && copy.Close() == 0;
  if (!good) unlink(backup.c_str());
  return good;
}

// The replace by rename: the new content in the lock file, which takes the old file's
// mode, owner, group and attributes, is renamed over the target; the old file becomes the
// .bak. Returns false in switchToFile, having changed nothing, when a new file would lose
// something or the rename is refused; the caller then writes the file itself.
std::optional<FileError> ReplaceByRename(SaveLock& lock, OldFile& old, bool exists,
                                         std::string_view bytes, bool& switchToFile) {
  switchToFile = false;
  int fd = lock.handle.fd;
  if (ftruncate(fd, 0) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
  mode_t mode;
  if (exists) {
    // The owner goes first: changing it may clear the set-id bits that the mode restores.
    struct stat fresh;
    if (fstat(fd, &fresh) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
    uid_t uid = fresh.st_uid == old.info.st_uid ? uid_t(-1) : old.info.st_uid;
    gid_t gid = fresh.st_gid == old.info.st_gid ? gid_t(-1) : old.info.st_gid;
    if ((uid != uid_t(-1) || gid != gid_t(-1)) && fchown(fd, uid, gid) != 0) {
      switchToFile = true;
      return std::nullopt;
    }
    mode = old.info.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  if (fchmod(fd, mode) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
  // The system may clear a set-group-id bit it does not let this user give.
  struct stat given;
  if (exists && (fstat(fd, &given) != 0 || (given.st_mode & 07777) != mode)) {
    switchToFile = true;
    return std::nullopt;
  }
  if (exists && old.readable && !CopyAttributes(old.handle.fd, fd)) {
    switchToFile = true;
    return std::nullopt;
  }
  if (exists && !old.readable && flistxattr(old.handle.fd, nullptr, 0) > 0) {
    switchToFile = true;  // attributes we cannot read would be lost
    return std::nullopt;
  }

  int error = 0;
  if (!WriteAllAt(fd, bytes, 0, error)) return ErrnoFailure(error, FilePlace::WriteData);
  if (fsync(fd) != 0) return ErrnoFailure(errno, FilePlace::SyncData);

  // The old file becomes the .bak: a second name for it, so nothing of it changes.
  std::string backup = old.path + BackupSuffix;
  bool linked = false;
  if (exists) {
    if (unlink(backup.c_str()) != 0 && errno != ENOENT) return ErrnoFailure(errno, FilePlace::CopyOld);
    if (link(old.path.c_str(), backup.c_str()) == 0) {
      linked = true;
    } else {
      // A file system without hard links gets a copy instead.
      std::string oldBytes;
      if (!old.readable || !ReadAllFrom(old.handle.fd, oldBytes, error))
        return ErrnoFailure(old.readable ? error : EACCES, FilePlace::CopyOld);
      if (!WriteBackupCopy(old, oldBytes, backup)) return ErrnoFailure(errno, FilePlace::CopyOld);
    }
  }

  if (rename(lock.path.c_str(), old.path.c_str()) != 0) {
    error = errno;
    if (error == EBUSY || error == EXDEV) {
      // A single-file mount: the file itself must be written. A .bak that is the old
      // file's second name would change with it, so it goes; the caller makes a copy.
      if (linked) unlink(backup.c_str());
      if (ftruncate(fd, 0) != 0) return ErrnoFailure(errno, FilePlace::RenameOver);
      switchToFile = true;
      return std::nullopt;
    }
    return ErrnoFailure(error, FilePlace::RenameOver);
  }
  lock.held = false;  // the lock file is the new credit.cnf now; it must not be removed
  return SyncFolder(FolderOf(old.path));
}

// Puts the old content back into a file whose writing failed. True when the file is whole
// again.
bool PutBack(int fd, const std::string& oldBytes) {
  int error = 0;
  return WriteAllAt(fd, oldBytes, 0, error) && ftruncate(fd, off_t(oldBytes.size())) == 0 &&
         fsync(fd) == 0;
}

// Reserves room for the new content in the file before a byte of it changes, so a full
// disk is found while the old content is still whole. The file keeps its size.
int ReserveRoom(int fd, off_t oldSize, size_t newSize) {
  if (off_t(newSize) <= oldSize) return 0;
  for (;;) {
    if (fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(newSize)) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) break;
    return errno;
  }
  // Without the kernel's reservation, the room is taken by growing the file; the old
  // bytes stay as they are, and the size comes back if anything fails.
  int result = posix_fallocate(fd, oldSize, off_t(newSize) - oldSize);
  if (result != 0 && ftruncate(fd, oldSize) != 0) return errno;
  return result;
}

// The replace in the file itself, for a file that a new file cannot stand in for.
std::optional<FileError> ReplaceInFile(OldFile& old, std::string_view bytes) {
  int fd = old.handle.fd;
  std::string oldBytes;
  int error = 0;
  bool held = old.readable && size_t(old.info.st_size) <= MaxHeldOldBytes &&
              ReadAllFrom(fd, oldBytes, error);
  if (old.readable && !held && size_t(old.info.st_size) <= MaxHeldOldBytes)
    return ErrnoFailure(error, FilePlace::CopyOld);
  off_t oldSize = held ? off_t(oldBytes.size()) : old.info.st_size;

  if (int result = ReserveRoom(fd, oldSize, bytes.size()))
    return ErrnoFailure(result, FilePlace::ReserveSpace);

  std::string backup = old.path + BackupSuffix;
  bool copied = held && WriteBackupCopy(old, oldBytes, backup);
  if (copied) {
    if (auto failure = SyncFolder(FolderOf(backup))) return failure;
  }

  if (!WriteAllAt(fd, bytes, 0, error) || ftruncate(fd, off_t(bytes.size())) != 0) {
    if (error == 0) error = errno;
    const char* message = MessageForErrno(error, false, false);
    if (held && PutBack(fd, oldBytes)) return Failure(message, FilePlace::WriteInPlace);
    return Failure(copied ? TornMessage(message) : UncopiedTornMessage(message),
                   FilePlace::WriteInPlace);
  }
  if (fsync(fd) != 0) return ErrnoFailure(errno, FilePlace::SyncData);
  return std::nullopt;
}

}  // namespace

std::optional<FileError> TryReadFileStart(const std::string& name, int maxLines,
                                          size_t maxBytes, std::string& bytes, bool& cut) {
  bytes.clear();
  cut = false;
  // O_NONBLOCK keeps a FIFO of that name from hanging the open; it is refused just below,
  // and a regular file ignores the flag.
  FileHandle file(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.fd < 0) {
    int error = errno;
    // A missing folder in the name is a missing path, not a missing file.
    struct stat folder;
    if (error == ENOENT && name.find('/') != std::string::npos &&
        stat(FolderOf(name).c_str(), &folder) != 0) {
      return Failure(PathNotFound, FilePlace::OpenForReading);
    }
    return Failure(MessageForErrno(error, true, false), FilePlace::OpenForReading);
  }

  struct stat info;
  if (fstat(file.fd, &info) != 0) return ErrnoFailure(errno, FilePlace::OpenForReading);
  if (!S_ISREG(info.st_mode)) return Failure(AccessError, FilePlace::OpenForReading);

  // Read in pieces until what is read is all that can matter, however big the file is.
  std::string data;
  constexpr size_t Piece = 65536;
  while (data.size() < maxBytes) {
    size_t filled = data.size();
    size_t want = std::min(Piece, maxBytes - filled);
    data.resize(filled + want);
    ssize_t got = read(file.fd, data.data() + filled, want);
    if (got < 0) {
      data.resize(filled);
      if (errno == EINTR) continue;
      return ErrnoFailure(errno, FilePlace::ReadData);
    }
    data.resize(filled + size_t(got));
    if (got == 0) break;
    if (HoldsLines(data, maxLines)) break;
  }
  if (data.size() >= maxBytes && !HoldsLines(data, maxLines)) {
    char probe;
    ssize_t more;
    do more = read(file.fd, &probe, 1);
    while (more < 0 && errno == EINTR);
    cut = more > 0;
  }
  bytes = std::move(data);
  return std::nullopt;
}

std::optional<FileError> TryReplaceFile(const std::string& name, std::string_view bytes) {
  // Past the file-size limit a write then fails with EFBIG, reported as a full disk,
  // instead of the signal ending the program in the middle of the save.
  signal(SIGXFSZ, SIG_IGN);
  // An empty name would otherwise put a lock called ".lock" in the current folder.
  if (name.empty()) return ErrnoFailure(ENOENT, FilePlace::CheckTarget);
  OldFile old;
  bool exists = false;
  if (auto error = ResolveTarget(name, old.path, old.info, exists)) return error;

  if (exists) {
    // Root may write any file, and a rename replaces even a read-only one, so a read-only
    // file is refused here by its owner write bit.
    if (!S_ISREG(old.info.st_mode) || (old.info.st_mode & S_IWUSR) == 0) {
      return Failure(AccessError, FilePlace::CheckTarget);
    }
    // The kernel's own refusal catches what the mode bits do not show: an immutable file,
    // a read-only file system, a file another user owns. Nothing is truncated.
    constexpr int Flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    old.handle.Reset(open(old.path.c_str(), O_RDWR | Flags));
    old.readable = old.handle.fd >= 0;
    if (old.handle.fd < 0 && errno == EACCES) old.handle.Reset(open(old.path.c_str(), O_WRONLY | Flags));
    if (old.handle.fd < 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
    if (fstat(old.handle.fd, &old.info) != 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
    if (!S_ISREG(old.info.st_mode)) return Failure(AccessError, FilePlace::CheckTarget);
  }

  // The hold is made before the lock and so ends after it: a signal held off during the
  // work arrives only once the lock is gone and the folder synced.
  SignalHold hold;
  SaveLock lock;
  lock.path = old.path + LockSuffix;
  bool noLockFile = false;
  int createError = 0;
  if (auto error = TakeLockFile(lock, noLockFile, createError)) return error;
  // The folder takes no new file, and there is no file to write into.
  if (noLockFile && !exists) return CreateFailure(createError, FilePlace::CreateLock);
  if (exists) {
    // The file itself is locked too: a save in a folder that takes no lock file has only
    // this lock, and must keep out a save that could make one.
    int result = LockOpenFile(old.handle.fd, old.path);
    if (result == EAGAIN) return Failure(PermissionDenied, FilePlace::TakeLock);
    if (result != 0) return ErrnoFailure(result, FilePlace::TakeLock);
    // A .bak that is a second name of the file itself is what a run killed between making
    // it and the rename leaves: it is no other hard link to keep, and goes.
    struct stat backup;
    std::string backupPath = old.path + BackupSuffix;
    if (lstat(backupPath.c_str(), &backup) == 0 && SameFile(backup, old.info))
      unlink(backupPath.c_str());
    struct stat now;
    if (fstat(old.handle.fd, &now) == 0) old.info = now;
  }

  bool inFile = exists && (noLockFile || !lock.writable || old.info.st_nlink > 1);
  if (!inFile) {
    bool switchToFile = false;
    if (auto error = ReplaceByRename(lock, old, exists, bytes, switchToFile)) return error;
    if (!switchToFile) return std::nullopt;
  }
  return ReplaceInFile(old, bytes);
}
