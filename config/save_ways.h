// The two ways a POSIX save puts new content under the file's name, each in its own file:
// the rename way (replace_by_rename.cpp), which every save tries first, and the in-place
// way (replace_in_file.cpp), for a file that a new file cannot stand in for. Both run with
// the target open and the save lock held (save_lock.h).
#pragma once

#include "file_ops.h"
#include "save_target.h"

#include <optional>
#include <string_view>

// How a save's way ended: its failure, if any, and what became of the previous content.
struct WayOutcome {
  std::optional<FileError> Error;
  PreviousCopy Copy = PreviousCopy::None;
};

// Where the rename way left the save.
enum class RenameEnd {
  Replaced,           // the new file has the name (Copy tells of the .bak)
  Failed,             // Error tells why; the old file is whole under its name
  InFile,             // nothing of the target changed, but a new file cannot stand in for it
  InFileWithoutCopy,  // the same, and the folder takes no new file: no copy beside it either
};

struct RenameOutcome {
  RenameEnd End = RenameEnd::Replaced;
  std::optional<FileError> Error;
  PreviousCopy Copy = PreviousCopy::None;
};

// The rename way: the new content in a fresh file, which takes the old file's mode, owner,
// group and attributes, renamed over the target; the old file becomes the .bak.
RenameOutcome ReplaceByRename(Target& t, std::string_view bytes);

// Whether the in-place way keeps a copy of the old content beside the file.
enum class CopyBeside {
  Wanted,           // a complete copy becomes the .bak before a byte changes
  FolderTakesNone,  // the folder takes no new file: the old bytes are held in memory
};

// The in-place way: the new content written into the file itself through the locked
// descriptor, a copy of the old content first as beside says.
WayOutcome ReplaceInFile(Target& t, std::string_view bytes, CopyBeside beside);
