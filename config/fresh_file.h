// Fresh files for the POSIX file edge: the files a save makes beside the target under names
// nobody can guess (fresh_name.h), how they are made, and how those a killed save left are
// found again.
//
//   FreshFile fresh;                      the name "<target>.new-XXXXXX" (or another infix),
//   fresh.Create(folder, base);           made with O_EXCL and never through a symlink,
//   ... write fresh.Handle ...            mode 0600 until complete
//   renameat(... fresh.Name ...);         given its final name by the caller, then
//   fresh.Published();                    no longer removed; any other way out of the
//                                         scope removes it again
#pragma once

#include "descriptor_io.h"
#include "fresh_name.h"

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

// A file this run creates under a fresh, unpredictable name in the folder: never a name
// that existed before, never through a symlink, mode 0600 until it is complete. Removed
// when it goes out of scope unless it was given its final name.
struct FreshFile {
  int Folder = -1;
  std::string Name;
  FileHandle Handle;
  FreshFile() = default;
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;
  ~FreshFile() { Discard(); }
  // Makes the file; -1 and errno on failure.
  int Create(int inFolder, const std::string& base, const char* infix = FreshInfix);
  // The name is no longer this file's (renamed away): nothing to remove.
  void Published() { Name.clear(); }
  void Discard();
};

// Whether an errno from creating a name says that the folder takes no new file here at all
// (as opposed to a broken path or a full disk): the save then works on the file itself.
inline bool FolderRefusesNewFile(int error) { return error == EACCES || error == EPERM || error == EROFS; }

// The fresh names of this user's regular files in the folder that killed saves of the base
// may have left: the files of new content, and the locks that were being made.
struct Leftovers {
  std::vector<std::string> Files;
  std::vector<std::string> Locks;
};
Leftovers FindLeftovers(int folder, const std::string& base);
