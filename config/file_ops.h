// Reading and safely replacing credit.cnf. Every failure is described by a FileError so the
// caller can report it and end; the wrappers in failure.h do exactly that.
//
// This header is the same on every system; each system has its own file edge behind it
// (file_ops_posix.cpp holds the POSIX one, file_ops_windows.cpp the Windows one), and the
// two calls that save are made in one place of the records of either edge's Save
// (save_request.h).
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "save_messages.h"

// The fixed name of the configuration file, in the current directory.
inline constexpr const char* ConfigFileName = "credit.cnf";

// The names made beside the file: the lock that keeps two saves apart, and the previous
// generation kept after every successful replace.
inline constexpr const char* LockSuffix = ".lock";
inline constexpr const char* BackupSuffix = ".bak";

// Where in the program a file operation failed; each has its own fixed address in the
// failure report, as the old tools printed a code address.
enum class FilePlace {
  OpenForReading,  // the file opened to be read, or found gone when a change reads it
  ReadData,        // its bytes read
  CheckTarget,     // the file to replace opened and checked: its type, rights and links
  CreateInFolder,  // a new name made in the file's folder (the lock, or the new content's
                   // fresh file, given its rights), or that folder found for one
  WriteData,       // the new content written into its fresh file
  SyncData,        // the new content flushed to the disk
  RenameOver,      // the fresh file renamed over the old one
  SyncFolder,      // the folder's entries flushed to the disk
  TakeLock,        // the lock taken: another save holds it, or the system refused it
  CopyOld,         // the copy of the old content beside the file
  ReserveSpace,    // room for the new content, found before a byte of the file changes
  WriteInPlace,    // the new content written into the file itself
};

// One failed file operation: the message of the failure report and where it happened.
struct FileError {
  const char* Message;  // "Disk full", "Path/File access error", ...
  FilePlace Place;
};

// The report's address text for a place, for example "0001:00A4".
const char* PlaceAddress(FilePlace place);

// Reads the start of a file, as far as it can matter: up to the end of its data, or until
// the bytes hold maxLines line ends (CR) or a Ctrl-Z, or maxBytes bytes, whichever comes
// first. cut tells that the read stopped at maxBytes with more data behind it. A missing
// file is "File not found"; a directory or anything that is not a regular file is
// "Path/File access error", found through a descriptor that opens nothing (O_PATH), so a
// device or FIFO of that name is never opened.
std::optional<FileError> TryReadFileStart(const std::string& name, int maxLines,
                                          size_t maxBytes, std::string& bytes, bool& cut);

// What a successful replace did with the previous content.
enum class PreviousCopy {
  None,     // there was no file before, or a folder that takes no new file got no copy
  Kept,     // this run made "<target>.bak" of it
  NotKept,  // the rename way could not keep it as "<target>.bak"; the save is made all the same
};

// Replaces the file with the given bytes so that no failure can lose the old content, and
// keeps what surrounds the file: its mode, owner, group, access lists, extended attributes
// and hard links. The folder is taken to be shared with users who may be hostile.
//
// The name is opened once, by the system, so its rules on symlinks in shared folders hold;
// everything afterwards works on what was opened and on the folder it lies in. A name that
// is not a regular file, has its owner write bit clear, cannot be opened for writing, or is a
// link to nothing is refused.
//
// The lock "<target>.lock" keeps two saves apart. Only those who may write the folder can
// open it (it is made 0640 for the folder's group, or 0600, and holds only an identity that
// only its owner can write), it is dropped by the system when its process dies, and a lock
// held by a live process is "Permission denied". A file under that name that is not
// provably a lock a killed save of ours left is never changed or removed: the save then
// locks a byte of the file itself, as a save that has the lock file also does for reading,
// so every two saves meet on one lock. A new file in that case is refused.
//
// When a new file can carry everything the old one had, the new content goes into a fresh
// file of this run's own (with exactly the old file's access list, none from the folder),
// the old file becomes "<target>.bak" and the new one is renamed over it. Otherwise (other
// hard links, an owner or group that cannot be given, a rename the system refuses) a
// complete, synced copy of the old content, holes kept, is renamed to "<target>.bak" first
// and the new content then written into the file itself; when that copy cannot be made (or
// the file is over 16 MiB, which no door's file is, or Ctrl+C is pressed meanwhile) the save
// is refused and the file left as it was. A file with other hard links is written in place
// only where none of them can have been made by a user who could not write it (the
// kernel's fs.protected_hardlinks, or a folder only root and the file's owner may add names
// to); otherwise it is refused. Only a folder that takes no new file at all is written
// without a copy: room for the new content is reserved first, and the old bytes are held in
// memory to put back on a failure.
//
// On every failure the lock is gone and the old content is whole in the file (or, where
// the message says so, in the .bak copy). Signals that would end or stop the program are
// held off from taking the lock to the folder's sync; one that asks the program to end
// stops a copy of the old content under way. copy, when given, tells what became of the
// previous content.
std::optional<FileError> TryReplaceFile(const std::string& name, std::string_view bytes,
                                        PreviousCopy* copy = nullptr);

// Works out the new content from the file as it is once the lock is held: change gets the
// start of the file, read from the locked file as TryReadFileStart reads, and returns false
// to leave the file as it is (changed is then false). Otherwise the file is replaced as
// TryReplaceFile does, without its name being looked up again in between.
using ContentChange = std::function<bool(const std::string& start, bool cut, std::string& bytes)>;
std::optional<FileError> TryChangeFile(const std::string& name, int maxLines, size_t maxBytes,
                                       const ContentChange& change, bool& changed,
                                       PreviousCopy* copy = nullptr);

// The start of a file as a reader saw it: the bytes TryReadFileStart gave, with its cut.
struct ReadStart {
  std::string Bytes;
  bool Cut = false;
};

// Replaces the file with bytes, as TryReplaceFile does, only while it is still what was
// read: its start, read under the lock with the same bounds, must equal `expected`. A file
// that another program changed or removed since is left as it is, nothing is written, and
// changedSince tells so; it is false after every other outcome. A save that holds work
// typed against an older read calls this, so the later of two saves never throws the
// earlier one away unasked.
inline std::optional<FileError> TryReplaceUnchangedFile(const std::string& name, int maxLines,
                                                        size_t maxBytes, const ReadStart& expected,
                                                        std::string_view bytes, bool& changedSince,
                                                        PreviousCopy* copy = nullptr) {
  changedSince = false;
  bool changed = false;
  auto error = TryChangeFile(
      name, maxLines, maxBytes,
      [&](const std::string& start, bool cut, std::string& out) {
        changedSince = start != expected.Bytes || cut != expected.Cut;
        if (!changedSince) out = std::string(bytes);
        return !changedSince;
      },
      changed, copy);
  // A file gone since it was read is a change too: what removed it may mean it.
  if (error && error->Place == FilePlace::OpenForReading &&
      std::string_view(error->Message) == FileMessage::FileNotFound) {
    changedSince = true;
    return std::nullopt;
  }
  return error;
}

// Whether the folder of the file takes a new file from this user: where it does not, a save
// can only write the file in place and keep no "<target>.bak".
bool FolderTakesNewFile(const std::string& name);
