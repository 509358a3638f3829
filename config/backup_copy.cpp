/*
 * Preserves a file's old content under the .bak name. KeepOldFileAsBackup first tries a hard link
 * and turns to MakeBackupCopy when no link can be made; MakeBackupCopy fills a fresh file through
 * CopyContent, gives it the old rights, syncs it and renames it into place. CopyContent asks
 * EndRequested before each piece of data if told to. Both ways build under a fresh name, so a
 * failure before the rename leaves the previous .bak alone.
 */
#include "backup_copy.h"

#include "descriptor_io.h"
#include "rights_copy.h"
#include "signals_posix.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// sigpending reports just the signals that are blocked and waiting, and takes none of them, so one
// found here is still delivered once it is unblocked. A failed query counts as no request.
bool EndRequested() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (const SignalRow& row : SignalTable)
    if (row.AsksToEnd && sigismember(&pending, row.Number) == 1) return true;
  return false;
}

bool CopyContent(int from, int to, off_t& size, int& error, Interruption interruption, off_t clear) {
  struct stat info {};
  if (fstat(from, &info) != 0) {
    error = errno;
    return false;
  }
  size = info.st_size;
  std::vector<char> buffer(65536);
  off_t at = 0;
  while (at < size) {
    // The next part that holds data, and where it ends; a file system that cannot tell
    // has data everywhere.
    off_t data = lseek(from, at, SEEK_DATA);
    if (data < 0 && errno == ENXIO) data = size;  // nothing but a hole up to the end
    if (data < 0) data = at;
    if (data > size) data = size;
    static const std::string Zeros(65536, '\0');
    // With a hole from 0 to 131072 and clear at 100000, this writes 65536 and then 34464 zeros;
    // the rest of the hole is not written.
    for (off_t offset = at; offset < std::min(data, clear);) {
      size_t want = size_t(std::min<off_t>(off_t(Zeros.size()), std::min(data, clear) - offset));
      if (!WriteInFull(to, std::string_view(Zeros.data(), want), offset, error)) return false;
      offset += off_t(want);
    }
    if (data == size) break;
    off_t hole = lseek(from, data, SEEK_HOLE);
    if (hole < 0 || hole > size) hole = size;
    for (off_t offset = data; offset < hole;) {
      if (interruption == Interruption::StopsTheCopy && EndRequested()) {
        error = EINTR;
        return false;
      }
      size_t want = size_t(std::min<off_t>(off_t(buffer.size()), hole - offset));
      ssize_t got = ReadInFull(from, buffer.data(), want, offset);
      if (got < 0) {
        error = errno;
        return false;
      }
      if (!WriteInFull(to, std::string_view(buffer.data(), size_t(got)), offset, error)) return false;
      offset += got;
      // Moving both bounds to the end of what was read stops the outer loop too, and ftruncate
      // then sets the target to that shorter size.
      if (size_t(got) < want) {  // the file got shorter while copied
        hole = size = offset;
        break;
      }
    }
    at = hole;
  }
  if (ftruncate(to, size) != 0) {
    error = errno;
    return false;
  }
  return true;
}

int MakeBackupCopy(const Target& t, FreshFile& copy) {
  if (copy.Create(t.Folder.Descriptor, t.Base) < 0) return errno;
  int error = 0;
  off_t size = 0;
  if (!CopyContent(t.File.Descriptor, copy.Handle.Descriptor, size, error, Interruption::StopsTheCopy)) return error;
  GiveCopyTheOldRights(copy.Handle.Descriptor, t.File.Descriptor, t.Info, t.Readable);
  // Synced before the rename, so the .bak name is not given to content that may not have reached
  // the disk.
  if (fsync(copy.Handle.Descriptor) != 0) return errno;
  std::string backup = t.Base + BackupSuffix;
  if (renameat(t.Folder.Descriptor, copy.Name.c_str(), t.Folder.Descriptor, backup.c_str()) != 0) return errno;
  copy.Published();
  return 0;
}

PreviousCopy KeepOldFileAsBackup(const Target& t) {
  std::string backup = t.Base + BackupSuffix;
  for (int tries = 0; tries < MaxFreshTries; ++tries) {
    std::string name = FreshName(t.Base);
    // Without AT_SYMLINK_FOLLOW this would try to link the /proc symlink itself instead of the
    // open file.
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
  // Linking needs no read access, but copying reads through the descriptor, and above 16 MiB it is
  // not tried.
  if (!t.Readable || t.Info.st_size > MaxCopiedBytes) return PreviousCopy::NotKept;
  FreshFile copy;
  return MakeBackupCopy(t, copy) == 0 ? PreviousCopy::Kept : PreviousCopy::NotKept;
}
