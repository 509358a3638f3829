// The POSIX file edge: plain open, read, write, fsync, flock and rename, so that every
// failure has an errno to map to the report's message. (iostreams would hide a full disk
// until the close.)

#include "file_ops.h"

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

// A lock file that vanishes between our open and our lock is someone else's finished save;
// the lock is tried again this many times before the save gives up.
constexpr int MaxLockTries = 100;

// In a folder that takes no new file the old content is held in memory for putting it
// back only up to this size; a bigger file is still replaced, and a failure then names
// what happened.
constexpr size_t MaxHeldOldBytes = size_t(64) << 20;

// The fresh files of a save are "<target>.new-" and this many random letters and digits.
constexpr const char* FreshInfix = ".new-";
constexpr size_t FreshLetters = 6;

// The message of a save found to have written a file that no longer has the name.
constexpr const char* ReplacedMessage = "credit.cnf was replaced by another program during the save";

// An open file descriptor, closed when it goes out of scope.
struct FileHandle {
  int Descriptor = -1;
  FileHandle() = default;
  explicit FileHandle(int descriptor) : Descriptor(descriptor) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() {
    if (Descriptor >= 0) close(Descriptor);
  }
  void Reset(int descriptor) {
    if (Descriptor >= 0) close(Descriptor);
    Descriptor = descriptor;
  }
  // Closes now and reports how it went; a failed close still gives the descriptor up.
  int Close() {
    int result = close(Descriptor);
    Descriptor = -1;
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

// The message of an in-place save refused because the copy of the old content could not be
// made: why, and that the file is as it was. Short enough for the report's row.
const char* NoCopyMessage(int error) {
  const char* message = MessageForErrno(error, false, false);
  if (message == DiskFull) return "Disk full: no copy; credit.cnf unchanged";
  if (message == TooManyFiles || error == ENOSPC || error == EDQUOT)
    return "Too many files: no copy; file unchanged";
  return "Cannot write .bak; credit.cnf unchanged";
}

constexpr const char* UnreadableMessage = "Cannot read credit.cnf; it is unchanged";

// The folder part of a path, and its last part.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string LastPartOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name under which the system shows an open descriptor; opening or linking it reaches
// the very file the descriptor has open, whatever has happened to its names since.
std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the entry name in the folder is, itself and not through a symlink, the file info
// describes.
bool NamesFile(int folder, const std::string& name, const struct stat& info) {
  struct stat named;
  return fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, info);
}

// Whether an errno from creating a name says that the folder takes no new file here at all
// (as opposed to a broken path or a full disk): the save then works on the file itself.
bool FolderRefusesNewFile(int error) { return error == EACCES || error == EPERM || error == EROFS; }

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

// Reads the whole of an open file from its start, for holding it in memory.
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

// Copies the whole content of one open file into another from their starts, piece by
// piece, so a file of any size costs no more memory than the buffer. size: what was copied.
bool CopyContent(int from, int to, off_t& size, int& error) {
  std::vector<char> buffer(65536);
  size = 0;
  for (;;) {
    ssize_t got = pread(from, buffer.data(), buffer.size(), size);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    if (got == 0) return true;
    if (!WriteAllAt(to, std::string_view(buffer.data(), size_t(got)), size, error)) return false;
    size += got;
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
    ssize_t got = pread(fd, data.data() + filled, want, off_t(filled));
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
    do more = pread(fd, &probe, 1, off_t(data.size()));
    while (more < 0 && errno == EINTR);
    cut = more > 0;
  }
  bytes = std::move(data);
  return std::nullopt;
}

// Makes a folder's entries durable. A folder that cannot be opened for reading (one the user
// may enter but not read) or whose file system cannot sync folders is no failure: the file
// is in place by then. A real error of the sync is.
std::optional<FileError> SyncFolder(int folder) {
  FileHandle readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.Descriptor < 0) return std::nullopt;
  if (fsync(readable.Descriptor) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
    return ErrnoFailure(errno, FilePlace::SyncFolder);
  return std::nullopt;
}

// Copies every extended attribute of one open file to another, the POSIX access list
// (system.posix_acl_access) included. False when one of them cannot be given.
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

// Random letters and digits for a fresh name nobody can guess in advance.
std::string RandomLetters(size_t count) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> random(count);
  if (getrandom(random.data(), count, GRND_NONBLOCK) != ssize_t(count)) {
    // No entropy yet (early at boot): the clock and the process still make a name that
    // is tried with O_EXCL, so a guess costs an attacker nothing but the save a retry.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = (unsigned long long)now.tv_nsec * 6364136223846793005ULL ^
                             (unsigned long long)getpid() << 32 ^ (unsigned long long)now.tv_sec;
    for (size_t n = 0; n < count; ++n) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      random[n] = (unsigned char)(mix >> 56);
    }
  }
  std::string letters;
  for (unsigned char byte : random) letters += Alphabet[byte % (sizeof Alphabet - 1)];
  return letters;
}

bool IsFreshName(const std::string& base, const char* entry) {
  std::string prefix = base + FreshInfix;
  size_t length = std::strlen(entry);
  if (length != prefix.size() + FreshLetters || std::strncmp(entry, prefix.c_str(), prefix.size()) != 0)
    return false;
  for (size_t n = prefix.size(); n < length; ++n)
    if (!std::isalnum((unsigned char)entry[n])) return false;
  return true;
}

// A file this run creates under a fresh, unpredictable name in the folder: never a name
// that existed before, never through a symlink, mode 0600 until it is complete. Removed
// when it goes out of scope unless it was given its final name.
struct FreshFile {
  int Folder = -1;
  std::string Name;
  FileHandle Handle;
  FreshFile() = default;
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;
  ~FreshFile() { Discard(); }
  // Makes the file; -1 and errno on failure.
  int Create(int inFolder, const std::string& base) {
    Folder = inFolder;
    for (int tries = 0; tries < 100; ++tries) {
      std::string candidate = base + FreshInfix + RandomLetters(FreshLetters);
      int fd = openat(Folder, candidate.c_str(),
                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd >= 0) {
        Name = candidate;
        Handle.Reset(fd);
        return fd;
      }
      if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
  }
  // The name is no longer this file's (renamed away): nothing to remove.
  void Published() { Name.clear(); }
  void Discard() {
    if (!Name.empty()) unlinkat(Folder, Name.c_str(), 0);
    Name.clear();
  }
};

// The file to replace, opened once by its name.
struct Target {
  std::string Name;      // as given
  std::string Base;      // the opened file's own name in its folder
  FileHandle Folder;     // the folder it lies in (O_PATH)
  FileHandle File;       // read-write where allowed, else write-only
  struct stat Info {};
  bool Exists = false;
  bool Readable = false;
  void Clear() {
    File.Reset(-1);
    Folder.Reset(-1);
    Info = {};
    Exists = Readable = false;
  }
};

// Opens the target by its name, letting the system resolve symlinks under its own rules,
// and finds the folder of what was opened. Nothing is opened for reading or writing
// before its type is known, so a device or a FIFO of that name is never touched.
std::optional<FileError> OpenTarget(const std::string& name, Target& t) {
  t.Name = name;
  FileHandle path(open(name.c_str(), O_PATH | O_CLOEXEC));
  if (path.Descriptor < 0) {
    int error = errno;
    if (error != ENOENT) return ErrnoFailure(error, FilePlace::CheckTarget);
    // A symlink to nothing would make a file where its owner chooses: refused.
    struct stat link;
    if (lstat(name.c_str(), &link) == 0) return Failure(AccessError, FilePlace::CheckTarget);
    t.Exists = false;
    t.Base = LastPartOf(name);
    t.Folder.Reset(open(FolderOf(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    // The folder is where the lock would be made: its failure is reported there.
    if (t.Folder.Descriptor < 0) return ErrnoFailure(errno, FilePlace::CreateLock);
    return std::nullopt;
  }
  t.Exists = true;
  if (fstat(path.Descriptor, &t.Info) != 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
  // Root may write any file, and a rename replaces even a read-only one, so a read-only
  // file is refused here by its owner write bit.
  if (!S_ISREG(t.Info.st_mode) || (t.Info.st_mode & S_IWUSR) == 0)
    return Failure(AccessError, FilePlace::CheckTarget);

  // The kernel's own refusal catches what the mode bits do not show: an immutable file, a
  // read-only file system, a file another user owns. Nothing is truncated.
  constexpr int Flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  std::string opened = DescriptorPath(path.Descriptor);
  bool viaProc = access("/proc/self/fd", X_OK) == 0;
  const char* reopen = viaProc ? opened.c_str() : name.c_str();
  t.File.Reset(open(reopen, O_RDWR | Flags));
  t.Readable = t.File.Descriptor >= 0;
  if (t.File.Descriptor < 0 && errno == EACCES) t.File.Reset(open(reopen, O_WRONLY | Flags));
  if (t.File.Descriptor < 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
  struct stat now;
  if (fstat(t.File.Descriptor, &now) != 0 || !SameFile(now, t.Info))
    return Failure(AccessError, FilePlace::CheckTarget);

  // The folder of the opened file: the name's own folder where the name itself is the file
  // (credit.cnf in the current folder: "." needs no lookup at all), else the folder from the
  // system's own record of the opened file's path. Either is checked to hold the file.
  t.Base = LastPartOf(name);
  t.Folder.Reset(open(FolderOf(name).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (t.Folder.Descriptor >= 0 && NamesFile(t.Folder.Descriptor, t.Base, t.Info)) return std::nullopt;
  std::string full;
  if (viaProc) {
    std::vector<char> buffer(4096);
    for (;;) {
      ssize_t length = readlink(opened.c_str(), buffer.data(), buffer.size());
      if (length < 0) break;
      if (size_t(length) < buffer.size()) {
        full.assign(buffer.data(), size_t(length));
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
  }
  if (full.empty() || full.front() != '/') full = name;
  t.Base = LastPartOf(full);
  t.Folder.Reset(open(FolderOf(full).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (t.Folder.Descriptor < 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
  if (!NamesFile(t.Folder.Descriptor, t.Base, t.Info)) return Failure(AccessError, FilePlace::CheckTarget);
  return std::nullopt;
}

// The lock that keeps two saves apart: an flock, which the kernel drops when its process
// dies, on "<target>.lock", or on the target itself in a folder that takes no lock file.
// Leaving the scope removes the lock file while the flock is still held, so that whoever
// waits on it finds the name gone and takes a fresh one.
struct SaveLock {
  int Folder = -1;
  std::string Name;
  FileHandle Handle;
  bool OnFile = false;  // the target itself is locked
  SaveLock() = default;
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  ~SaveLock() { Release(); }
  void Release() {
    if (Handle.Descriptor >= 0 && !OnFile) {
      struct stat info;
      if (fstat(Handle.Descriptor, &info) == 0 && NamesFile(Folder, Name, info)) unlinkat(Folder, Name.c_str(), 0);
    }
    Handle.Reset(-1);
    OnFile = false;
  }
};

// Locks an open file without waiting. Returns 0 when held, or the errno of the failure
// (EWOULDBLOCK: another save holds it).
int LockWithoutWaiting(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Gives a lock file the mode that lets in only its owner and, where that group may write the
// folder and this user can give the lock that group, the folder's group. False with errno
// when the mode cannot be set.
bool GiveLockItsMode(int fd, const struct stat& folder) {
  mode_t mode = 0600;
  if ((folder.st_mode & S_IWGRP) != 0) {
    struct stat made;
    if (fstat(fd, &made) == 0 && (made.st_gid == folder.st_gid || fchown(fd, uid_t(-1), folder.st_gid) == 0))
      mode = 0660;
  }
  return fchmod(fd, mode) == 0;
}

// Takes the lock. The lock file is made afresh with a mode that lets in only its owner and
// the folder's group; a left one is reused only when it is a regular file with one link
// that this user may open for writing. Anything else of that name (a symlink, a hard link,
// a device) is no lock any save made, and is removed where this user may. Where the folder
// takes no new file, or such a name cannot be removed, the target itself is locked.
std::optional<FileError> TakeLock(Target& t, SaveLock& lock) {
  lock.Folder = t.Folder.Descriptor;
  lock.Name = t.Base + LockSuffix;
  struct stat folder {};
  if (fstat(t.Folder.Descriptor, &folder) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
  for (int tries = 0; tries < MaxLockTries; ++tries) {
    int fd = openat(t.Folder.Descriptor, lock.Name.c_str(),
                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      lock.Handle.Reset(fd);
      if (!GiveLockItsMode(fd, folder)) return ErrnoFailure(errno, FilePlace::CreateLock);
    } else {
      int error = errno;
      if (error != EEXIST) {
        if (FolderRefusesNewFile(error)) {
          // No lock file can be made; one left behind may still serve.
          fd = openat(t.Folder.Descriptor, lock.Name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
          if (fd < 0 && errno != ENOENT && errno != ELOOP && errno != EACCES)
            return ErrnoFailure(errno, FilePlace::CreateLock);
        }
        if (fd < 0) {
          if (!FolderRefusesNewFile(error)) return CreateFailure(error, FilePlace::CreateLock);
          if (!t.Exists) return CreateFailure(error, FilePlace::CreateLock);
          lock.OnFile = true;
          break;
        }
      } else {
        fd = openat(t.Folder.Descriptor, lock.Name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      }
      if (fd < 0 && errno == ENOENT) continue;  // gone since: another save just ended
      struct stat left {};
      bool usable = fd >= 0 && fstat(fd, &left) == 0 && S_ISREG(left.st_mode) && left.st_nlink == 1;
      if (!usable) {
        if (fd >= 0) close(fd);
        struct stat entry {};
        bool regularFile = fstatat(t.Folder.Descriptor, lock.Name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
                           S_ISREG(entry.st_mode) && entry.st_nlink == 1;
        // Someone's lock file that this user may not open for writing: held by them, as
        // far as can be known.
        if (regularFile) return Failure(PermissionDenied, FilePlace::TakeLock);
        // No save makes such a thing: a plant. It goes, or where it cannot (another user's,
        // in a sticky folder), the target itself carries the lock.
        if (unlinkat(t.Folder.Descriptor, lock.Name.c_str(), 0) == 0 || errno == ENOENT) continue;
        if (!t.Exists) return Failure(AccessError, FilePlace::CreateLock);
        lock.OnFile = true;
        break;
      }
      lock.Handle.Reset(fd);
      // A left lock of an older make may let anyone open it, and so lock it; it gets the
      // mode of a new one where this user may give it.
      if ((left.st_mode & 0007) != 0) GiveLockItsMode(fd, folder);
    }
    int result = LockWithoutWaiting(lock.Handle.Descriptor);
    if (result != 0) {
      lock.Handle.Reset(-1);
      return result == EWOULDBLOCK ? Failure(PermissionDenied, FilePlace::TakeLock)
                                   : ErrnoFailure(result, FilePlace::TakeLock);
    }
    // A lock file removed or replaced by a save that just finished is no lock.
    struct stat held;
    if (fstat(lock.Handle.Descriptor, &held) == 0 && NamesFile(t.Folder.Descriptor, lock.Name, held)) return std::nullopt;
    lock.Handle.Reset(-1);
  }
  if (!lock.OnFile) return Failure(PermissionDenied, FilePlace::TakeLock);
  int result = LockWithoutWaiting(t.File.Descriptor);
  if (result != 0) {
    return result == EWOULDBLOCK ? Failure(PermissionDenied, FilePlace::TakeLock)
                                 : ErrnoFailure(result, FilePlace::TakeLock);
  }
  if (!NamesFile(t.Folder.Descriptor, t.Base, t.Info)) return Failure(PermissionDenied, FilePlace::TakeLock);
  return std::nullopt;
}

// Removes what killed saves left: fresh files of this user under the save's own pattern.
// Run under the lock, so no live save of this file owns one.
void SweepLeftovers(const Target& t) {
  int fd = openat(t.Folder.Descriptor, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* folder = fdopendir(fd);
  if (folder == nullptr) {
    close(fd);
    return;
  }
  std::vector<std::string> left;
  while (dirent* entry = readdir(folder)) {
    if (!IsFreshName(t.Base, entry->d_name)) continue;
    struct stat info;
    if (fstatat(t.Folder.Descriptor, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == geteuid())
      left.push_back(entry->d_name);
  }
  closedir(folder);
  for (const std::string& name : left) unlinkat(t.Folder.Descriptor, name.c_str(), 0);
}

// Gives a copy of the old file its owner, group, mode, access list and extended attributes
// where this user may; otherwise the copy stays 0600 with no attributes, so that nobody
// reads it who could not read the old file. The copy has set-id bits only when it has the
// old file's owner and group.
void GiveCopyTheOldRights(int copy, const Target& t) {
  struct stat made {};
  bool given = fstat(copy, &made) == 0 &&
               ((made.st_uid == t.Info.st_uid && made.st_gid == t.Info.st_gid) ||
                fchown(copy, t.Info.st_uid, t.Info.st_gid) == 0);
  mode_t mode = t.Info.st_mode & 07777;
  struct stat now {};
  given = given && fchmod(copy, mode) == 0 && fstat(copy, &now) == 0 && (now.st_mode & 07777) == mode &&
          t.Readable && CopyAttributes(t.File.Descriptor, copy);
  if (given) return;
  fremovexattr(copy, "system.posix_acl_access");
  // The old file's group and permission bits, without set-id bits, give nobody more than
  // the old file did when it has no access list or attributes: the owner is this user,
  // who could read the old file, the group and others get what they had.
  ssize_t attributes = flistxattr(t.File.Descriptor, nullptr, 0);
  bool plain = attributes == 0 || (attributes < 0 && errno == ENOTSUP);
  if (plain && fstat(copy, &made) == 0 &&
      (made.st_gid == t.Info.st_gid || fchown(copy, uid_t(-1), t.Info.st_gid) == 0) &&
      fchmod(copy, mode & 0777) == 0)
    return;
  fchmod(copy, 0600);
}

// Makes "<target>.bak" a complete, synced copy of the old content: written under a fresh
// name and renamed only when whole, so the previous .bak stays until then. The copy is left
// open in copy for putting the old content back. 0 or the errno of the failure.
int MakeBackupCopy(const Target& t, FreshFile& copy) {
  if (copy.Create(t.Folder.Descriptor, t.Base) < 0) return errno;
  int error = 0;
  off_t size = 0;
  if (!CopyContent(t.File.Descriptor, copy.Handle.Descriptor, size, error)) return error;
  GiveCopyTheOldRights(copy.Handle.Descriptor, t);
  if (fsync(copy.Handle.Descriptor) != 0) return errno;
  std::string backup = t.Base + BackupSuffix;
  if (renameat(t.Folder.Descriptor, copy.Name.c_str(), t.Folder.Descriptor, backup.c_str()) != 0) return errno;
  copy.Published();
  return 0;
}

// Keeps the old file as "<target>.bak" in the rename way: a second name for it, made under a
// fresh name and renamed over the .bak, so nothing of the file changes and the previous .bak
// stays until the new one is in place. A file system without hard links gets a copy instead.
// The copy is a courtesy here: when it cannot be kept, the save goes on and says so.
PreviousCopy KeepOldFileAsBackup(const Target& t) {
  std::string backup = t.Base + BackupSuffix;
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = t.Base + FreshInfix + RandomLetters(FreshLetters);
    int result = linkat(AT_FDCWD, DescriptorPath(t.File.Descriptor).c_str(), t.Folder.Descriptor, name.c_str(), AT_SYMLINK_FOLLOW);
    if (result != 0 && errno == ENOENT) {
      // No /proc: the name, checked to be the file afterwards.
      result = linkat(t.Folder.Descriptor, t.Base.c_str(), t.Folder.Descriptor, name.c_str(), 0);
      if (result == 0 && !NamesFile(t.Folder.Descriptor, name, t.Info)) {
        unlinkat(t.Folder.Descriptor, name.c_str(), 0);
        return PreviousCopy::NotKept;
      }
    }
    if (result != 0 && errno == EEXIST) continue;
    if (result != 0) break;
    if (renameat(t.Folder.Descriptor, name.c_str(), t.Folder.Descriptor, backup.c_str()) == 0) return PreviousCopy::Kept;
    unlinkat(t.Folder.Descriptor, name.c_str(), 0);
    return PreviousCopy::NotKept;
  }
  if (!t.Readable) return PreviousCopy::NotKept;
  FreshFile copy;
  return MakeBackupCopy(t, copy) == 0 ? PreviousCopy::Kept : PreviousCopy::NotKept;
}

// Whether the file is a mount point of its own (a bind-mounted single file), which no
// rename can replace.
bool IsMountRoot(int fd) {
#ifdef STATX_ATTR_MOUNT_ROOT
  struct statx info {};
  if (statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS, &info) == 0 &&
      (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
#endif
  (void)fd;
  return false;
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
  if (!WriteAllAt(fd, bytes, 0, error)) return ErrnoFailure(error, FilePlace::WriteData);
  // The mode last: the file was the owner's alone while incomplete. The owner and group
  // are the old file's by now, so set-id bits give nobody more than the old file did.
  if (fchmod(fd, mode) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
  if (t.Exists) {
    // The system may clear a set-group-id bit it does not let this user give.
    struct stat given;
    if (fstat(fd, &given) != 0 || (given.st_mode & 07777) != mode ||
        (t.Readable && !CopyAttributes(t.File.Descriptor, fd)) ||
        (!t.Readable && flistxattr(t.File.Descriptor, nullptr, 0) > 0)) {  // attributes we cannot read would be lost
      switchToFile = true;
      return std::nullopt;
    }
  }
  if (fsync(fd) != 0) return ErrnoFailure(errno, FilePlace::SyncData);

  if (t.Exists) {
    copy = KeepOldFileAsBackup(t);
    // Another program put something else under the name: it is not replaced unseen.
    if (!NamesFile(t.Folder.Descriptor, t.Base, t.Info)) return Failure(ReplacedMessage, FilePlace::RenameOver);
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
// True when the file is whole again.
bool PutBack(int fd, int copy, const std::string& oldBytes) {
  int error = 0;
  off_t size = off_t(oldBytes.size());
  bool written = copy >= 0 ? CopyContent(copy, fd, size, error) : WriteAllAt(fd, oldBytes, 0, error);
  return written && ftruncate(fd, size) == 0 && fsync(fd) == 0;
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

// The replace in the file itself, for a file that a new file cannot stand in for: a copy of
// the old content first, then the new content through the locked descriptor.
std::optional<FileError> ReplaceInFile(Target& t, std::string_view bytes, bool noNewFile, PreviousCopy& copy) {
  int fd = t.File.Descriptor;
  FreshFile backup;
  std::string oldBytes;
  bool held = false;
  copy = PreviousCopy::None;
  // Room for the new content first, so a full disk is found before anything changes.
  off_t oldSize = t.Info.st_size;
  if (int result = ReserveRoom(fd, oldSize, bytes.size()))
    return ErrnoFailure(result, FilePlace::ReserveSpace);
  if (!noNewFile) {
    if (!t.Readable) {
      // Whether the folder takes a copy at all decides between a refusal and a write
      // without one.
      if (backup.Create(t.Folder.Descriptor, t.Base) >= 0 || !FolderRefusesNewFile(errno))
        return Failure(UnreadableMessage, FilePlace::CopyOld);
      noNewFile = true;
    } else if (int error = MakeBackupCopy(t, backup)) {
      if (!FolderRefusesNewFile(error) || backup.Handle.Descriptor >= 0) return Failure(NoCopyMessage(error), FilePlace::CopyOld);
      noNewFile = true;
    } else {
      copy = PreviousCopy::Kept;
      if (auto failure = SyncFolder(t.Folder.Descriptor)) return failure;
    }
  }
  int error = 0;
  if (noNewFile && t.Readable && size_t(t.Info.st_size) <= MaxHeldOldBytes) {
    if (!ReadAllFrom(fd, oldBytes, error)) return Failure(UnreadableMessage, FilePlace::CopyOld);
    held = true;
  }

  bool copied = copy == PreviousCopy::Kept;
  if (!WriteAllAt(fd, bytes, 0, error) || ftruncate(fd, off_t(bytes.size())) != 0) {
    if (error == 0) error = errno;
    const char* message = MessageForErrno(error, false, false);
    if ((copied || held) && PutBack(fd, copied ? backup.Handle.Descriptor : -1, oldBytes))
      return Failure(message, FilePlace::WriteInPlace);
    return Failure(copied ? TornMessage(message) : UncopiedTornMessage(message), FilePlace::WriteInPlace);
  }
  if (fsync(fd) != 0) return ErrnoFailure(errno, FilePlace::SyncData);
  // A third program that renamed something over the name meanwhile got none of this.
  struct stat named;
  if (!NamesFile(t.Folder.Descriptor, t.Base, t.Info) || stat(t.Name.c_str(), &named) != 0 || !SameFile(named, t.Info))
    return Failure(ReplacedMessage, FilePlace::WriteInPlace);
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
  if (!lock.OnFile) SweepLeftovers(t);
  if (t.Exists) {
    if (fstat(t.File.Descriptor, &t.Info) != 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
    // A .bak that is a second name of the file itself is what a run killed between keeping
    // the old file and the rename leaves: it is no other hard link to keep, and goes.
    std::string backup = t.Base + BackupSuffix;
    if (NamesFile(t.Folder.Descriptor, backup, t.Info) && unlinkat(t.Folder.Descriptor, backup.c_str(), 0) == 0)
      fstat(t.File.Descriptor, &t.Info);
  }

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
  bool inFile = t.Exists && (lock.OnFile || t.Info.st_nlink > 1 || IsMountRoot(t.File.Descriptor));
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

std::optional<FileError> TryReadFileStart(const std::string& name, int maxLines,
                                          size_t maxBytes, std::string& bytes, bool& cut) {
  bytes.clear();
  cut = false;
  // O_NONBLOCK keeps a FIFO of that name from hanging the open; it is refused just below,
  // and a regular file ignores the flag.
  FileHandle file(open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.Descriptor < 0) {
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
  if (fstat(file.Descriptor, &info) != 0) return ErrnoFailure(errno, FilePlace::OpenForReading);
  if (!S_ISREG(info.st_mode)) return Failure(AccessError, FilePlace::OpenForReading);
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
