// The file a save replaces, opened once by its name, and what the save needs to know of
// it and of its folder before it may change either. POSIX only.
#pragma once

#include "descriptor_io.h"
#include "file_ops.h"

#include <optional>
#include <string>
#include <sys/stat.h>

// The folder part of a path, and its last part.
std::string FolderOf(const std::string& path);
std::string LastPartOf(const std::string& path);

// The file to replace, opened once by its name.
struct Target {
  std::string Name;      // as given
  std::string Base;      // the opened file's own name in its folder
  FileHandle Folder;     // the folder it lies in (O_PATH)
  FileHandle File;       // read-write where allowed, else write-only
  struct stat Info {};
  bool Exists = false;
  bool Readable = false;
  void Clear() {
    File.Reset(-1);
    Folder.Reset(-1);
    Info = {};
    Exists = Readable = false;
  }
};

// Opens the target by its name, letting the system resolve symlinks under its own rules,
// and finds the folder of what was opened. Nothing is opened for reading or writing
// before its type is known, so a device or a FIFO of that name is never touched.
std::optional<FileError> OpenTarget(const std::string& name, Target& t);

// Makes a folder's entries durable. A folder that cannot be opened for reading (one the user
// may enter but not read) or whose file system cannot sync folders is no failure: the file
// is in place by then. A real error of the sync is.
std::optional<FileError> SyncFolder(int folder);

// Whether the file may be written in place although it has other names: none of them can
// have been made by a user who could not write it. Either the kernel stops such a link, or
// nobody but root and the file's owner may add a name to its folder (no write bit for the
// group or others, no access list, and the folder is root's or the owner's).
bool OtherLinksAreHarmless(const Target& t);

// Whether the file is a mount point of its own (a bind-mounted single file), which no
// rename can replace.
bool IsMountRoot(int fd);
