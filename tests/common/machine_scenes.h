// Scenes that change more than a test's own folder, shared by the unit and end-to-end
// tests: a file made immutable, a small disk. They need root; each says why it could not.
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace scenes {

// Sets or clears the file's immutable flag as chattr +i and -i do; false, with errno saying
// why, where the file system or the rights refuse it.
inline bool SetImmutableFlag(const std::string& path, bool on) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (done) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  int failure = errno;
  close(fd);
  errno = failure;
  return done;
}

// A small tmpfs over the folder, with the mount options given ("size=64k"); false, with
// errno saying why, where mounting is refused.
inline bool MountSmallDisk(const std::string& folder, const std::string& options) {
  return mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Takes the small disk away again, even while a file on it is still open.
inline void UnmountSmallDisk(const std::string& folder) { umount2(folder.c_str(), MNT_DETACH); }

}  // namespace scenes
