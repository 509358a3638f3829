#include "file_ops.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace {

constexpr const char* FileNotFound = "File not found";
constexpr const char* PathNotFound = "Path not found";
constexpr const char* PermissionDenied = "Permission denied";
constexpr const char* AccessError = "Path/File access error";
constexpr const char* TooManyFiles = "Too many files";
constexpr const char* DiskFull = "Disk full";

// Symlinks are followed at most this many times, as the kernel does, so a loop ends.
constexpr int MaxLinkHops = 40;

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

// Holds off the signals that would end or stop the program while the lock file exists, so
// a Ctrl+C cannot leave a stray lock behind; the old mask comes back on every path.
struct SignalHold {
  sigset_t saved;
  bool active = false;
  SignalHold() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGTSTP);
    sigaddset(&held, SIGQUIT);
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

// The lock file that receives the new content. While it is ours and not yet renamed over
// the target, leaving the scope closes and removes it, so a failure leaves no trace.
struct LockFile {
  std::string path;
  FileHandle handle;
  bool pending = false;  // created by us, not yet renamed
  LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() {
    if (!pending) return;
    if (handle.fd >= 0) {
      close(handle.fd);
      handle.fd = -1;
    }
    unlink(path.c_str());
  }
};

FileError Failure(const char* message, FilePlace place) { return FileError{message, place}; }

FileError ErrnoFailure(int error, FilePlace place) {
  return FileError{MessageForErrno(error, false), place};
}

// The folder part of a path, for resolving a relative symlink and for the directory fsync.
std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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

// Makes the new content durable in the lock file: the whole of it written, synced, closed.
std::optional<FileError> WriteLock(LockFile& lock, std::string_view bytes) {
  const char* next = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t written = write(lock.handle.fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return ErrnoFailure(errno, FilePlace::WriteData);
    }
    // A write that takes nothing will never finish the file: the disk is full.
    if (written == 0) return Failure(DiskFull, FilePlace::WriteData);
    next += written;
    left -= size_t(written);
  }
  if (fsync(lock.handle.fd) != 0) return ErrnoFailure(errno, FilePlace::SyncData);
  if (lock.handle.Close() != 0) return ErrnoFailure(errno, FilePlace::CloseData);
  return std::nullopt;
}

}  // namespace

const char* PlaceAddress(FilePlace place) {
  switch (place) {
    case FilePlace::OpenForReading: return "0001:0062";
    case FilePlace::ReadData: return "0001:0088";
    case FilePlace::CheckTarget: return "0001:00A4";
    case FilePlace::CreateLock: return "0001:00C1";
    case FilePlace::WriteData: return "0001:00E6";
    case FilePlace::SyncData: return "0001:0107";
    case FilePlace::CloseData: return "0001:0121";
    case FilePlace::RenameOver: return "0001:013F";
    case FilePlace::SyncFolder: return "0001:015A";
  }
  return "0001:0000";
}

const char* MessageForErrno(int error, bool reading) {
  switch (error) {
    case ENOENT: return reading ? FileNotFound : PathNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return PathNotFound;
    case EACCES: return PermissionDenied;
    case EMFILE:
    case ENFILE: return TooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DiskFull;
    default: return AccessError;
  }
}

std::optional<FileError> TryReadWholeFile(const std::string& name, std::string& bytes) {
  bytes.clear();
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
    return Failure(MessageForErrno(error, true), FilePlace::OpenForReading);
  }

  struct stat info;
  if (fstat(file.fd, &info) != 0) return ErrnoFailure(errno, FilePlace::OpenForReading);
  if (!S_ISREG(info.st_mode)) return Failure(AccessError, FilePlace::OpenForReading);

  // The size is only a hint: the loop reads until the end, however long the file has grown.
  std::string data(info.st_size > 0 ? size_t(info.st_size) + 1 : 4096, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == data.size()) data.resize(data.size() * 2);
    ssize_t got = read(file.fd, data.data() + filled, data.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return ErrnoFailure(errno, FilePlace::ReadData);
    }
    if (got == 0) break;
    filled += size_t(got);
  }
  data.resize(filled);
  bytes = std::move(data);
  return std::nullopt;
}

std::optional<FileError> TryReplaceFile(const std::string& name, std::string_view bytes) {
  // An empty name would otherwise put a lock called ".lock" in the current folder.
  if (name.empty()) return ErrnoFailure(ENOENT, FilePlace::CheckTarget);
  std::string target;
  struct stat old;
  bool exists = false;
  if (auto error = ResolveTarget(name, target, old, exists)) return error;

  if (exists) {
    // Root may write any file, and a rename replaces even a read-only one, so a read-only
    // file is refused here by its owner write bit.
    if (!S_ISREG(old.st_mode) || (old.st_mode & S_IWUSR) == 0) {
      return Failure(AccessError, FilePlace::CheckTarget);
    }
    // The kernel's own refusal catches what the mode bits do not show: an immutable file,
    // a read-only file system, a file another user owns. Nothing is truncated.
    FileHandle probe(open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (probe.fd < 0) return ErrnoFailure(errno, FilePlace::CheckTarget);
  }

  mode_t mode = exists ? (old.st_mode & 07777) : 0666;

  // The hold is made before the lock and so ends after it: a signal held off during the
  // work arrives only once the lock is renamed or removed.
  SignalHold hold;
  LockFile lock;
  lock.path = target + ".lock";
  lock.handle.fd =
      open(lock.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
  if (lock.handle.fd < 0) {
    // A lock that is already there belongs to whoever made it and stays as it is.
    int error = errno;
    // A folder with no room for another entry is a full directory, not a full disk.
    if (error == ENOSPC || error == EDQUOT) return Failure(TooManyFiles, FilePlace::CreateLock);
    return ErrnoFailure(error, FilePlace::CreateLock);
  }
  lock.pending = true;

  if (exists) {
    // The owner goes first: changing it may clear the set-id bits that the mode restores.
    struct stat fresh;
    if (fstat(lock.handle.fd, &fresh) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
    if (geteuid() == 0 && (fresh.st_uid != old.st_uid || fresh.st_gid != old.st_gid) &&
        fchown(lock.handle.fd, old.st_uid, old.st_gid) != 0) {
      return ErrnoFailure(errno, FilePlace::CreateLock);
    }
    if (fchmod(lock.handle.fd, mode) != 0) return ErrnoFailure(errno, FilePlace::CreateLock);
  }

  if (auto error = WriteLock(lock, bytes)) return error;

  if (rename(lock.path.c_str(), target.c_str()) != 0) {
    return ErrnoFailure(errno, FilePlace::RenameOver);
  }
  lock.pending = false;
  hold.Release();

  // The rename itself is durable only once the folder is synced. The new content is in
  // place by now whatever this reports.
  FileHandle folder(open(FolderOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.fd < 0) return ErrnoFailure(errno, FilePlace::SyncFolder);
  if (fsync(folder.fd) != 0) return ErrnoFailure(errno, FilePlace::SyncFolder);
  return std::nullopt;
}
