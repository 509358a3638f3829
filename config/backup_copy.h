// The copy of the old content a save keeps beside the file as "<target>.bak", for the POSIX
// file edge: a second name of the old file where the rename way can give one, else a
// complete, synced copy, holes kept, made under a fresh name and renamed only when whole.
#pragma once

#include "file_ops.h"
#include "fresh_file.h"
#include "save_target.h"

#include <sys/types.h>

// The door's file holds at most 68 short lines; no file of this size can be it, and an
// in-place save refuses to copy or hold one (a huge sparse file would take minutes).
inline constexpr off_t MaxCopiedBytes = off_t(16) << 20;

// Whether the user asked the program to end (Ctrl+C, a hang-up, a kill) while the save
// holds such signals off: a long copy then stops, so the request takes effect at once.
bool EndRequested();

// Whether a long copy stops when the user asks the program to end.
enum class Interruption { Ignored, StopsTheCopy };

// Copies the whole content of one open file into another from their starts, piece by
// piece, so a file of any size costs no more memory than the buffer. Holes stay holes: only
// the parts that hold data are read and written, and the size is set at the end. The
// target's bytes below clear where the source has holes are made zeros (a target that
// holds nothing there needs none). interruption: whether it stops with EINTR when the user
// asks the program to end. size: the size of what was copied.
bool CopyContent(int from, int to, off_t& size, int& error, Interruption interruption, off_t clear = 0);

// Makes "<target>.bak" a complete, synced copy of the old content: written under a fresh
// name and renamed only when whole, so the previous .bak stays until then. The copy is left
// open in copy for putting the old content back. 0 or the errno of the failure.
int MakeBackupCopy(const Target& t, FreshFile& copy);

// Keeps the old file as "<target>.bak" in the rename way: a second name for it, made under a
// fresh name and renamed over the .bak, so nothing of the file changes and the previous .bak
// stays until the new one is in place. A file system without hard links gets a copy instead.
// The copy is a courtesy here: when it cannot be kept, the save goes on and says so.
PreviousCopy KeepOldFileAsBackup(const Target& t);
