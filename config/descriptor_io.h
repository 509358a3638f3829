// Open descriptors for the POSIX file edge: a descriptor closed with its scope, one read in
// full and one write in full that every read and write of a save goes through, and the
// checks that a name still is the file a descriptor has open.
#pragma once

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

// An open file descriptor, closed when it goes out of scope.
struct FileHandle {
  int Descriptor = -1;
  FileHandle() = default;
  explicit FileHandle(int descriptor) : Descriptor(descriptor) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Reset(-1); }
  // Closes what was open and keeps descriptor instead.
  void Reset(int descriptor);
  // Gives the descriptor up to whoever keeps it from now on, closing nothing.
  int Release();
};

// Reads count bytes at the offset, or as many as there are up to the end of the file: the
// number read, which is short only at the end, or -1 with errno set. An interrupted read
// goes on.
ssize_t ReadInFull(int fd, char* buffer, size_t count, off_t offset);

// Writes all the bytes at the offset; false with error set on a failure (a write that takes
// nothing is a full disk, ENOSPC). An interrupted write goes on.
bool WriteInFull(int fd, std::string_view bytes, off_t offset, int& error);

// The name under which the system shows an open descriptor; opening or linking it reaches
// the very file the descriptor has open, whatever has happened to its names since.
std::string DescriptorPath(int fd);

// Whether DescriptorPath names can be used here at all (no /proc in a bare chroot or
// container): where not, the callers fall back on the name, checked to be the same file.
bool DescriptorPathsWork();

bool SameFile(const struct stat& a, const struct stat& b);

// Whether the entry name in the folder is, itself and not through a symlink, the file info
// describes.
bool NamesFile(int folder, const std::string& name, const struct stat& info);
