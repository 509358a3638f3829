#include "save_lock.h"

#include "file_ops_posix.h"
#include "fresh_file.h"
#include "rights_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace FileMessage;
using namespace SaveMessage;

namespace {

// What every lock file of ours holds, written before it gets its name. With a mode that
// lets only its owner write it, and an owner who is this user or root, it tells a lock left
// by a killed save from any other file someone renamed to the lock's name.
constexpr std::string_view LockIdentity = "lock of an ordtools save; no save runs unless it is locked\n";

// Every save also locks one byte of the file itself, far past any content: a read lock
// beside the lock file, a write lock where the lock file cannot serve. So a save that
// locks the file alone and one that locks the lock file always meet, and a user who may
// only read the file cannot hold off a save that has its lock file.
constexpr off_t FileLockOffset = off_t(1) << 62;

// Locks an open file without waiting. Returns 0 when held, or the errno of the failure
// (EWOULDBLOCK: another save holds it).
int LockWithoutWaiting(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

// Locks the target's byte past its content, for reading or writing, without waiting; a
// lock of the open file, which the kernel drops when the file is closed. 0, EWOULDBLOCK
// when another save holds it, or the errno of the failure.
int LockFileByte(int fd, short type) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = FileLockOffset;
  range.l_len = 1;
  int command = F_OFD_SETLK;
  for (;;) {
    if (fcntl(fd, command, &range) == 0) return 0;
    if (errno == EINTR) continue;
    // A kernel without locks of open files: the process's own lock, which this process
    // keeps as long as it keeps every descriptor of the file open.
    if (errno == EINVAL && command == F_OFD_SETLK) {
      command = F_SETLK;
      continue;
    }
    return errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
  }
}

// Makes a fresh file the lock: flocked, holding the identity, with no access list from the
// folder, and mode 0640 for the folder's group where that group may write the folder (so
// its members can open and lock it, none can write it), 0600 otherwise. 0 or an errno;
// writing tells that the errno is the write's (a full disk rather than a full folder).
int MakeLockOf(int fd, const struct stat& folder, bool& writing) {
  if (int result = LockWithoutWaiting(fd)) return result;
  int error = 0;
  writing = true;
  if (!WriteInFull(fd, LockIdentity, 0, error)) return error;
  writing = false;
  mode_t mode = 0600;
  if ((folder.st_mode & S_IWGRP) != 0) {
    struct stat made;
    if (fstat(fd, &made) == 0 && (made.st_gid == folder.st_gid || fchown(fd, uid_t(-1), folder.st_gid) == 0))
      mode = 0640;
  }
  if (!DropAccessList(fd)) return errno;
  return fchmod(fd, mode) == 0 ? 0 : errno;
}

// Makes a complete lock under a fresh name and gives it the lock's name only where nothing
// has that name, so nobody ever finds a lock of ours half made. 0 when the lock is held
// under its name; EEXIST when the name is taken (ENOENT: look again); else an errno, with
// writing set where the lock's content could not be written.
int PublishLock(const Target& t, const struct stat& folder, SaveLock& lock, bool& writing) {
  writing = false;
  FreshFile fresh;
  if (fresh.Create(t.Folder.Descriptor, t.Base, FreshLockInfix) < 0) return errno;
  if (int result = MakeLockOf(fresh.Handle.Descriptor, folder, writing)) return result;
  int result = renameat2(t.Folder.Descriptor, fresh.Name.c_str(), t.Folder.Descriptor, lock.Name.c_str(), RENAME_NOREPLACE);
  if (result == 0) {
    fresh.Published();
  } else if (errno == EINVAL || errno == ENOSYS) {
    // A file system without that rename: a second name, made only where none is.
    result = linkat(t.Folder.Descriptor, fresh.Name.c_str(), t.Folder.Descriptor, lock.Name.c_str(), 0);
    if (result != 0 && errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return errno;
    fresh.Discard();
    if (result != 0) {
      // Nor hard links: the lock is made under its own name, and locked at once. Another
      // save that opens it before then finds no identity and locks the file's byte, where
      // the two meet.
      int fd = openat(t.Folder.Descriptor, lock.Name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd < 0) return errno;
      lock.Handle.Reset(fd);
      lock.Ours = true;
      return MakeLockOf(fd, folder, writing);
    }
  } else {
    return errno;
  }
  lock.Handle.Reset(fresh.Handle.Release());
  lock.Ours = true;
  return 0;
}

// Whether an open file is provably a lock a save of ours made: one link, an owner who is
// this user or root, mode 0600 or 0640 with no access list (so nobody but that owner could
// write it), holding the identity and nothing else. A rename can put any file under the
// lock's name, but not one that passes all of that.
bool IsLockOfOurs(int fd, const struct stat& info) {
  std::string content(LockIdentity.size() + 1, '\0');
  ssize_t got = ReadInFull(fd, content.data(), content.size(), 0);
  mode_t mode = info.st_mode & 07777;
  return S_ISREG(info.st_mode) && info.st_nlink == 1 && (info.st_uid == geteuid() || info.st_uid == 0) &&
         (mode == 0600 || mode == 0640) && got == ssize_t(LockIdentity.size()) &&
         std::string_view(content.data(), size_t(got)) == LockIdentity &&
         !HasAccessList(fd);
}

// What a run that could not make its own lock finds under the lock's name.
enum class FoundLock {
  Gone,      // nothing by now: look again
  Held,      // a live process holds it
  Taken,     // a lock a killed save of ours left: this run holds it now
  Unusable,  // anything else, which is left exactly as it is
};

// Looks at what is under the lock's name without changing it: opened for reading only once
// it is known to be a regular file, and taken only when it is provably a lock a killed save
// left (IsLockOfOurs).
FoundLock TakeLeftLock(const Target& t, SaveLock& lock) {
  FileHandle path(openat(t.Folder.Descriptor, lock.Name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (path.Descriptor < 0) return errno == ENOENT ? FoundLock::Gone : FoundLock::Unusable;
  struct stat info {};
  if (fstat(path.Descriptor, &info) != 0 || !S_ISREG(info.st_mode)) return FoundLock::Unusable;
  FileHandle file(open(DescriptorPath(path.Descriptor).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat opened {};
  if (file.Descriptor < 0 || fstat(file.Descriptor, &opened) != 0 || !SameFile(opened, info))
    return FoundLock::Unusable;  // whose it is cannot be told: the file's byte decides
  int result = LockWithoutWaiting(file.Descriptor);
  if (result == EWOULDBLOCK) return FoundLock::Held;
  if (result != 0) return FoundLock::Unusable;
  if (!NamesFile(t.Folder.Descriptor, lock.Name, opened)) return FoundLock::Gone;
  if (!IsLockOfOurs(file.Descriptor, opened)) return FoundLock::Unusable;
  lock.Handle.Reset(file.Release());
  lock.Ours = true;
  return FoundLock::Taken;
}

// What one try at a lock file under the lock's name came to.
enum class LockTryEnd {
  LockFile,   // this run holds a lock file of its own, or one a killed save of ours left
  Again,      // the name changed under the try: another try
  FileAlone,  // no lock file can serve here: the target's byte alone carries the lock
  Failed,     // the save cannot be locked at all
};
struct LockTry {
  LockTryEnd End;
  std::optional<FileError> Error;  // why, where it Failed
};

// One try at a lock file: a fresh one of this run's own, or else one a killed save of ours
// left under the name. refused keeps, from one try to the next, why the folder took no lock
// file of this run, where it did not.
LockTry TryLockFile(const Target& t, const struct stat& folder, SaveLock& lock, int& refused) {
  bool writing = false;
  int made = PublishLock(t, folder, lock, writing);
  if (made == 0) return {LockTryEnd::LockFile, std::nullopt};
  lock.Release();
  if (made == ENOENT) return {LockTryEnd::Again, std::nullopt};
  if (writing) return {LockTryEnd::Failed, ErrnoFailure(made, FilePlace::CreateInFolder)};
  if (made != EEXIST && !FolderRefusesNewFile(made))
    return {LockTryEnd::Failed, CreateFailure(made, FilePlace::CreateInFolder)};
  if (made != EEXIST) refused = made;
  switch (TakeLeftLock(t, lock)) {
    case FoundLock::Gone: return {refused != 0 ? LockTryEnd::FileAlone : LockTryEnd::Again, std::nullopt};
    case FoundLock::Held: return {LockTryEnd::Failed, Failure(PermissionDenied, FilePlace::TakeLock)};
    case FoundLock::Unusable: return {LockTryEnd::FileAlone, std::nullopt};
    case FoundLock::Taken: break;
  }
  return {LockTryEnd::LockFile, std::nullopt};
}

// Whether the lock file held is still under the lock's name: one removed or replaced by a
// save that just finished is no lock.
bool StillNamed(const SaveLock& lock) {
  struct stat held;
  return fstat(lock.Handle.Descriptor, &held) == 0 && NamesFile(lock.Folder, lock.Name, held);
}

// Beside a lock file, the target's byte for reading (for writing where this run may not
// read the file), which a save that could lock only the byte holds for writing, so the two
// meet. (A file system without such locks still has the lock file.)
std::optional<FileError> LockByteBeside(const Target& t, SaveLock& lock) {
  if (t.Exists && LockFileByte(t.File.Descriptor, t.Readable ? F_RDLCK : F_WRLCK) == EWOULDBLOCK) {
    lock.Release();
    return Failure(PermissionDenied, FilePlace::TakeLock);
  }
  return std::nullopt;
}

// Where no lock file can serve, the target's byte alone, for writing; a new file has no
// byte to lock and is refused, for the reason the folder gave (refused, its errno) or, where
// the lock's name holds something else, with the word to remove it.
std::optional<FileError> LockFileAlone(const Target& t, SaveLock& lock, int refused) {
  lock.OnFile = true;
  if (!t.Exists) return refused != 0 ? CreateFailure(refused, FilePlace::CreateInFolder) : Failure(NoLock, FilePlace::CreateInFolder);
  int result = LockFileByte(t.File.Descriptor, F_WRLCK);
  if (result != 0)
    return result == EWOULDBLOCK ? Failure(PermissionDenied, FilePlace::TakeLock) : ErrnoFailure(result, FilePlace::TakeLock);
  return std::nullopt;
}

}  // namespace

void SaveLock::Release() {
  if (Handle.Descriptor >= 0 && Ours) {
    struct stat info;
    if (fstat(Handle.Descriptor, &info) == 0 && NamesFile(Folder, Name, info)) unlinkat(Folder, Name.c_str(), 0);
  }
  Handle.Reset(-1);
  Ours = OnFile = false;
}

std::optional<FileError> TakeLock(Target& t, SaveLock& lock) {
  lock.Folder = t.Folder.Descriptor;
  lock.Name = t.Base + LockSuffix;
  struct stat folder {};
  if (fstat(t.Folder.Descriptor, &folder) != 0) return ErrnoFailure(errno, FilePlace::CreateInFolder);
  int refused = 0;
  for (int tries = 0; tries < MaxLockTries; ++tries) {
    LockTry tried = TryLockFile(t, folder, lock, refused);
    if (tried.End == LockTryEnd::Failed) return tried.Error;
    if (tried.End == LockTryEnd::FileAlone) return LockFileAlone(t, lock, refused);
    if (tried.End == LockTryEnd::Again) continue;
    if (!StillNamed(lock)) {
      lock.Release();
      continue;
    }
    return LockByteBeside(t, lock);
  }
  return Failure(PermissionDenied, FilePlace::TakeLock);
}

void SweepLeftovers(const Target& t) {
  Leftovers left = FindLeftovers(t.Folder.Descriptor, t.Base);
  for (const std::string& name : left.Files) unlinkat(t.Folder.Descriptor, name.c_str(), 0);
  // A lock still being made by another save is flocked already: only one whose save died
  // goes, removed while this run holds its flock, and only when provably a lock, or the
  // empty 0600 file of this user that a save killed before its first write leaves. (Where
  // anyone else could have renamed such a file here, they could have removed it too.)
  // (Opened for reading only once known to be this user's regular file.)
  for (const std::string& name : left.Locks) {
    FileHandle path(openat(t.Folder.Descriptor, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info;
    if (path.Descriptor < 0 || fstat(path.Descriptor, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid())
      continue;
    FileHandle lock(open(DescriptorPath(path.Descriptor).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    bool begun = info.st_size == 0 && info.st_nlink == 1 && (info.st_mode & 07777) == 0600;
    if (lock.Descriptor >= 0 && LockWithoutWaiting(lock.Descriptor) == 0 &&
        (begun || IsLockOfOurs(lock.Descriptor, info)) && NamesFile(t.Folder.Descriptor, name, info))
      unlinkat(t.Folder.Descriptor, name.c_str(), 0);
  }
}

