#include "rights_copy.h"

#include <cerrno>
#include <cstring>
#include <sys/xattr.h>
#include <unistd.h>

#include <vector>

namespace {

// The POSIX access list, kept as an extended attribute.
constexpr const char* AccessListAttribute = "system.posix_acl_access";

// Whether a read of the access list says there is one: anything but "none" (no such
// attribute, or a file system without attributes) counts, a failed read included.
bool ShowsAccessList(ssize_t result) { return !(result < 0 && (errno == ENODATA || errno == ENOTSUP)); }

}  // namespace

bool CopyAttributes(int from, int to) {
  ssize_t size = flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP;  // a file system without attributes has none
  if (size == 0) return true;
  std::vector<char> names(size_t(size) + 1, '\0');
  size = flistxattr(from, names.data(), names.size());
  if (size < 0) return false;
  for (size_t at = 0; at < size_t(size);) {
    const char* attribute = names.data() + at;
    at += std::strlen(attribute) + 1;
    ssize_t length = fgetxattr(from, attribute, nullptr, 0);
    if (length < 0) return false;
    std::vector<char> value(size_t(length) + 1);
    length = fgetxattr(from, attribute, value.data(), value.size());
    if (length < 0 || fsetxattr(to, attribute, value.data(), size_t(length), 0) != 0) return false;
  }
  return true;
}

bool MatchAccessList(int old, int made) {
  if (fgetxattr(old, AccessListAttribute, nullptr, 0) >= 0) return true;
  if (errno != ENODATA && errno != ENOTSUP) return false;
  return DropAccessList(made);
}

bool DropAccessList(int fd) {
  return fremovexattr(fd, AccessListAttribute) == 0 || errno == ENODATA || errno == ENOTSUP;
}

bool HasAccessList(int fd) { return ShowsAccessList(fgetxattr(fd, AccessListAttribute, nullptr, 0)); }

bool PathHasAccessList(const std::string& path) {
  return ShowsAccessList(getxattr(path.c_str(), AccessListAttribute, nullptr, 0));
}

bool HasAttributes(int fd) { return flistxattr(fd, nullptr, 0) > 0; }

void GiveCopyTheOldRights(int copy, int old, const struct stat& info, bool readable) {
  struct stat made {};
  bool given = fstat(copy, &made) == 0 &&
               ((made.st_uid == info.st_uid && made.st_gid == info.st_gid) ||
                fchown(copy, info.st_uid, info.st_gid) == 0);
  mode_t mode = info.st_mode & 07777;
  struct stat now {};
  // The attributes first, then the mode, which sets the mask of a copied access list.
  given = given && readable && CopyAttributes(old, copy) &&
          MatchAccessList(old, copy) && fchmod(copy, mode) == 0 && fstat(copy, &now) == 0 &&
          (now.st_mode & 07777) == mode;
  if (given) return;
  // Whatever the folder's default access list gave the copy goes; where it cannot, mode
  // 0600 leaves its entries no rights.
  if (!DropAccessList(copy)) {
    fchmod(copy, 0600);
    return;
  }
  // The old file's group and permission bits, without set-id bits, give nobody more than
  // the old file did when it has no access list or attributes: the owner is this user,
  // who could read the old file, the group and others get what they had.
  ssize_t attributes = flistxattr(old, nullptr, 0);
  bool plain = attributes == 0 || (attributes < 0 && errno == ENOTSUP);
  if (plain && fstat(copy, &made) == 0 &&
      (made.st_gid == info.st_gid || fchown(copy, uid_t(-1), info.st_gid) == 0) &&
      fchmod(copy, mode & 0777) == 0)
    return;
  fchmod(copy, 0600);
}

