// What surrounds a file's content, carried from the old file to one a save made in its
// place: extended attributes, the POSIX access list, owner, group and mode. A file this run
// made never gains from the folder's default access list what the old file did not have.
#pragma once

#include <string>
#include <sys/stat.h>

// Copies every extended attribute of one open file to another, the POSIX access list
// (system.posix_acl_access) included. False when one of them cannot be given.
bool CopyAttributes(int from, int to);

// Gives a file this run made exactly the old file's access list: what the folder's default
// access list gave the new file is removed when the old file had none, so nobody gains a
// way in. (Where the old file has one, CopyAttributes has copied it.) False when it fails.
bool MatchAccessList(int old, int made);

// Removes a file's access list, which a file without one also passes; false with errno set
// when it stays.
bool DropAccessList(int fd);

// Whether an open file, or the file at a path, has an access list. A failure to tell counts
// as having one.
bool HasAccessList(int fd);
bool PathHasAccessList(const std::string& path);

// Whether an open file has extended attributes, as far as this user can tell.
bool HasAttributes(int fd);

// Gives a copy of the old file (open as old, described by info, readable by this run or
// not) its owner, group, mode, access list and extended attributes where this user may;
// otherwise the copy stays 0600 with no attributes, so that nobody reads it who could not
// read the old file. The copy has set-id bits only when it has the old file's owner and
// group.
void GiveCopyTheOldRights(int copy, int old, const struct stat& info, bool readable);
