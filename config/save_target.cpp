#include "save_target.h"

#include "file_ops_posix.h"
#include "rights_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

using namespace FileMessage;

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
    if (t.Folder.Descriptor < 0) return ErrnoFailure(errno, FilePlace::CreateInFolder);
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
  bool viaProc = DescriptorPathsWork();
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

std::optional<FileError> SyncFolder(int folder) {
  FileHandle readable(openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (readable.Descriptor < 0) return std::nullopt;
  if (fsync(readable.Descriptor) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP)
    return ErrnoFailure(errno, FilePlace::SyncFolder);
  return std::nullopt;
}

namespace {

// Whether the kernel lets a user link only files they own or may read and write
// (fs.protected_hardlinks): a hard link then gains its maker nothing.
bool SystemProtectsHardLinks() {
  FileHandle setting(open("/proc/sys/fs/protected_hardlinks", O_RDONLY | O_CLOEXEC));
  char value = '0';
  if (setting.Descriptor < 0 || ReadInFull(setting.Descriptor, &value, 1, 0) != 1) return false;
  return value >= '1' && value <= '9';
}

}  // namespace

bool OtherLinksAreHarmless(const Target& t) {
  if (SystemProtectsHardLinks()) return true;
  struct stat folder {};
  if (fstat(t.Folder.Descriptor, &folder) != 0 || (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      (folder.st_uid != 0 && folder.st_uid != t.Info.st_uid))
    return false;
  return !PathHasAccessList(DescriptorPath(t.Folder.Descriptor));
}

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

