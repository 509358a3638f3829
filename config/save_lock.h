// The lock that keeps two saves of one file apart, for the POSIX file edge. A lock is a
// fresh file (fresh_file.h) that has been given the lock's name, with a few rules about who
// may make, take and remove it. The calling sequence of a save (Save in file_ops_posix.cpp,
// whose OpenAndLock runs the steps from OpenTarget to NamesFile):
//
//   SignalHold hold;                   signals held off first, so they arrive only once
//   Target t;                          the lock is gone
//   SaveLock lock;
//   OpenTarget(name, t);               the file, opened once by its name (save_target.h)
//   TakeLock(t, lock);                 the lock, or "Permission denied" while another
//                                      save holds it; in steps, tried again while a
//                                      name changes under them (save_lock.cpp):
//     TryLockFile                        a lock file made whole under a fresh name and
//                                        then given the lock's (PublishLock), or else
//                                        one a killed save of ours left (TakeLeftLock)
//     StillNamed                         the lock file held still under that name
//     LockByteBeside                     and the target's byte locked beside it
//     LockFileAlone                      or, where no lock file can serve, that byte
//                                        alone, for writing
//   NamesFile(folder, base, t.Info)    the name still the file opened: else another save
//                                      put a new file there while this one waited;
//                                      lock.Release() and begin again
//   SweepLeftovers(t);                 what killed saves left, removed under the lock
//                                      (by ClearLeftovers, which also drops a .bak that
//                                      is a second name of the file itself)
//   ... read, write, rename ...
//   (scope ends)                       ~SaveLock removes the lock file while its flock is
//                                      still held, then closes it; whoever waited on it
//                                      finds the name gone and makes a fresh one
//
// The kernel drops an flock when its process dies, so a lock file that nobody holds is a
// killed save's: it is taken over only when provably a lock of ours (IsLockOfOurs), and
// never changed or removed otherwise.
#pragma once

#include "descriptor_io.h"
#include "file_ops.h"
#include "save_target.h"

#include <optional>
#include <string>

// A lock file that vanishes between our open and our lock is someone else's finished save;
// the lock is tried again this many times before the save gives up.
constexpr int MaxLockTries = 100;

// The lock that keeps two saves apart: an flock, which the kernel drops when its process
// dies, on "<target>.lock", beside a read lock on one byte of the target (FileLockOffset).
// Where that name cannot serve (a folder that takes no lock file, or a file under the name
// that is not provably a lock of ours), the byte of the target alone is locked, for writing,
// so every save meets every other on one lock whichever way each took it. Leaving the scope
// removes a lock file this run made or proved to be a lock a killed save left, while the
// flock is still held, so that whoever waits on it finds the name gone and takes a fresh
// one; any other file of that name is never changed, given away or removed.
struct SaveLock {
  int Folder = -1;
  std::string Name;
  FileHandle Handle;
  bool Ours = false;    // the lock file is this run's own or a left lock of ours
  bool OnFile = false;  // the byte of the target alone carries the lock
  SaveLock() = default;
  SaveLock(const SaveLock&) = delete;
  SaveLock& operator=(const SaveLock&) = delete;
  ~SaveLock() { Release(); }
  // Gives the lock up, removing the lock file first where it is ours.
  void Release();
};

// Takes the lock: a fresh lock file of this run's own, or one a killed save of ours left,
// beside a read lock on the target's byte. Where the folder takes no lock file, or what has
// the lock's name is not provably a lock of ours, it is left as it is and the target's byte
// alone is locked for writing; a new file, which has no byte yet, is then refused.
std::optional<FileError> TakeLock(Target& t, SaveLock& lock);

// Removes what killed saves left: fresh files of this user under the save's own pattern.
// Run under the lock, so no live save of this file owns one.
void SweepLeftovers(const Target& t);
