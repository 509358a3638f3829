/*
 * Wraps descriptors and positioned I/O. pread and pwrite may move fewer bytes than asked, so both
 * loops repeat until done, and neither uses or moves the descriptor's own file offset. The name
 * checks compare device and inode, not paths.
 */
#include "descriptor_io.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// The new descriptor must not be the one already held: it would be closed and then kept as if
// open.
void FileHandle::Reset(int descriptor) {
  if (Descriptor >= 0) close(Descriptor);
  Descriptor = descriptor;
}

int FileHandle::Release() {
  int descriptor = Descriptor;
  Descriptor = -1;
  return descriptor;
}

ssize_t ReadInFull(int fd, char* buffer, size_t count, off_t offset) {
  size_t total = 0;
  while (total < count) {
    ssize_t got = pread(fd, buffer + total, count - total, offset + off_t(total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return -1;
    // End of file: asking for 100 bytes at offset 950 of a 1000-byte file returns 50.
    if (got == 0) break;
    total += size_t(got);
  }
  return ssize_t(total);
}

bool WriteInFull(int fd, std::string_view bytes, off_t offset, int& error) {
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

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool DescriptorPathsWork() { return access("/proc/self/fd", X_OK) == 0; }

// Inode numbers are unique only within one file system, so the device has to match too.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool NamesFile(int folder, const std::string& name, const struct stat& info) {
  struct stat named;
  return fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(named, info);
}
