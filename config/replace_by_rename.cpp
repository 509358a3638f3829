// The rename way of a save: the new content in a fresh file of this run's own, which takes
// the old file's mode, owner, group, attributes and access list, renamed over the target;
// the old file becomes the .bak. Where a new file would lose something of the old one, or
// the system refuses the rename, it ends having changed nothing of the target, and the
// save writes the file itself instead (replace_in_file.cpp).

#include "save_ways.h"

#include "backup_copy.h"
#include "descriptor_io.h"
#include "file_ops_posix.h"
#include "fresh_file.h"
#include "rights_copy.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace SaveMessage;

namespace {

RenameOutcome Failed(const FileError& error) { return {RenameEnd::Failed, error, PreviousCopy::None}; }

RenameOutcome Ended(RenameEnd end, PreviousCopy copy = PreviousCopy::None) { return {end, std::nullopt, copy}; }

}  // namespace

RenameOutcome ReplaceByRename(Target& t, std::string_view bytes) {
  FreshFile fresh;
  if (fresh.Create(t.Folder.Descriptor, t.Base) < 0) {
    int error = errno;
    if (t.Exists && FolderRefusesNewFile(error)) return Ended(RenameEnd::InFileWithoutCopy);
    return Failed(CreateFailure(error, FilePlace::CreateInFolder));
  }
  int fd = fresh.Handle.Descriptor;
  mode_t mode;
  if (t.Exists) {
    struct stat made;
    if (fstat(fd, &made) != 0) return Failed(ErrnoFailure(errno, FilePlace::CreateInFolder));
    uid_t uid = made.st_uid == t.Info.st_uid ? uid_t(-1) : t.Info.st_uid;
    gid_t gid = made.st_gid == t.Info.st_gid ? gid_t(-1) : t.Info.st_gid;
    if ((uid != uid_t(-1) || gid != gid_t(-1)) && fchown(fd, uid, gid) != 0) return Ended(RenameEnd::InFile);
    mode = t.Info.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }

  int error = 0;
  if (!WriteInFull(fd, bytes, 0, error)) return Failed(ErrnoFailure(error, FilePlace::WriteData));
  // Exactly the old file's attributes and access list (attributes we cannot read would be
  // lost), then the mode, which sets the mask of a copied access list.
  if (t.Exists && (!(t.Readable ? CopyAttributes(t.File.Descriptor, fd) : !HasAttributes(t.File.Descriptor)) ||
                   !MatchAccessList(t.File.Descriptor, fd))) {
    return Ended(RenameEnd::InFile);
  }
  // The mode last: the file was the owner's alone while incomplete. The owner and group
  // are the old file's by now, so set-id bits give nobody more than the old file did.
  if (fchmod(fd, mode) != 0) return Failed(ErrnoFailure(errno, FilePlace::CreateInFolder));
  if (t.Exists) {
    // The system may clear a set-group-id bit it does not let this user give.
    struct stat given;
    if (fstat(fd, &given) != 0 || (given.st_mode & 07777) != mode) return Ended(RenameEnd::InFile);
  }
  if (fsync(fd) != 0) return Failed(ErrnoFailure(errno, FilePlace::SyncData));

  PreviousCopy copy = PreviousCopy::None;
  if (t.Exists) {
    copy = KeepOldFileAsBackup(t);
    // Ctrl+C stopped a copy the folder needed in place of a second name: nothing is replaced.
    if (copy == PreviousCopy::NotKept && EndRequested()) return Failed(Failure(Interrupted, FilePlace::CopyOld));
    // Another program put something else under the name: it is not replaced unseen.
    if (!NamesFile(t.Folder.Descriptor, t.Base, t.Info)) return Failed(Failure(Replaced, FilePlace::RenameOver));
    if (renameat(t.Folder.Descriptor, fresh.Name.c_str(), t.Folder.Descriptor, t.Base.c_str()) != 0) {
      error = errno;
      // A single-file mount: the file itself must be written. The .bak made just now holds
      // the old content and is replaced by the caller's copy.
      if (error == EBUSY || error == EXDEV) return Ended(RenameEnd::InFile);
      return Failed(ErrnoFailure(error, FilePlace::RenameOver));
    }
  } else {
    // Nothing is replaced that appeared under the name meanwhile.
    int result = renameat2(t.Folder.Descriptor, fresh.Name.c_str(), t.Folder.Descriptor, t.Base.c_str(), RENAME_NOREPLACE);
    if (result != 0 && (errno == EINVAL || errno == ENOSYS))
      result = renameat(t.Folder.Descriptor, fresh.Name.c_str(), t.Folder.Descriptor, t.Base.c_str());
    if (result != 0) return Failed(ErrnoFailure(errno == EEXIST ? EACCES : errno, FilePlace::RenameOver));
  }
  fresh.Published();
  if (auto synced = SyncFolder(t.Folder.Descriptor)) return Failed(*synced);
  return Ended(RenameEnd::Replaced, copy);
}

