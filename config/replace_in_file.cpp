// The in-place way of a save, for a file that a new file cannot stand in for (other hard
// links, an owner or group that cannot be given, a rename the system refuses): a complete,
// synced copy of the old content becomes the .bak first, then the new content goes into
// the file itself through the locked descriptor. Only a folder that takes no new file at
// all is written without a copy, the old bytes held in memory to put back on a failure.

#include "save_ways.h"

#include "backup_copy.h"
#include "descriptor_io.h"
#include "file_ops_posix.h"
#include "fresh_file.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace SaveMessage;

namespace {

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

}  // namespace

WayOutcome ReplaceInFile(Target& t, std::string_view bytes, CopyBeside beside) {
  bool noNewFile = beside == CopyBeside::FolderTakesNone;
  PreviousCopy copy = PreviousCopy::None;
  int fd = t.File.Descriptor;
  FreshFile backup;
  std::string oldBytes;
  bool held = false;
  // A size no door's file can have is refused before a copy of it starts.
  if (t.Info.st_size > MaxCopiedBytes) return {Failure(TooBig, FilePlace::CopyOld), copy};
  // Room for the new content first, so a full disk is found before anything changes.
  off_t oldSize = t.Info.st_size;
  if (int result = ReserveRoom(fd, oldSize, bytes.size()))
    return {ErrnoFailure(result, FilePlace::ReserveSpace), copy};
  if (!noNewFile) {
    if (!t.Readable) {
      // Whether the folder takes a copy at all decides between a refusal and a write
      // without one.
      if (backup.Create(t.Folder.Descriptor, t.Base) >= 0 || !FolderRefusesNewFile(errno))
        return {Failure(Unreadable, FilePlace::CopyOld), copy};
      noNewFile = true;
    } else if (int error = MakeBackupCopy(t, backup)) {
      if (error == EINTR) return {Failure(Interrupted, FilePlace::CopyOld), copy};
      if (!FolderRefusesNewFile(error) || backup.Handle.Descriptor >= 0) return {Failure(NoCopyMessage(MessageForErrno(error, FailedCall::Other)), FilePlace::CopyOld), copy};
      noNewFile = true;
    } else {
      copy = PreviousCopy::Kept;
      if (auto failure = SyncFolder(t.Folder.Descriptor)) return {failure, copy};
    }
  }
  int error = 0;
  if (noNewFile && t.Readable) {
    if (!ReadAllFrom(fd, oldBytes, error)) return {Failure(Unreadable, FilePlace::CopyOld), copy};
    held = true;
  }

  bool copied = copy == PreviousCopy::Kept;
  if (!WriteInFull(fd, bytes, 0, error) || ftruncate(fd, off_t(bytes.size())) != 0) {
    if (error == 0) error = errno;
    const char* message = MessageForErrno(error, FailedCall::Other);
    if ((copied || held) && PutBack(fd, copied ? backup.Handle.Descriptor : -1, oldBytes, bytes.size()))
      return {Failure(message, FilePlace::WriteInPlace), copy};
    return {Failure(copied ? TornMessage(message) : UncopiedTornMessage(message), FilePlace::WriteInPlace), copy};
  }
  if (fsync(fd) != 0) return {ErrnoFailure(errno, FilePlace::SyncData), copy};
  // A third program that renamed something over the name meanwhile got none of this.
  struct stat named;
  if (!NamesFile(t.Folder.Descriptor, t.Base, t.Info) || stat(t.Name.c_str(), &named) != 0 || !SameFile(named, t.Info))
    return {Failure(Replaced, FilePlace::WriteInPlace), copy};
  return {std::nullopt, copy};
}

