#include "fresh_file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// The system's random numbers for a fresh name (fresh_name.h); where it has none yet, the
// clock and the process.
bool SystemRandomBytes(unsigned char* bytes, size_t count) {
  return getrandom(bytes, count, GRND_NONBLOCK) == ssize_t(count);
}

unsigned long long ClockAndProcess() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return (unsigned long long)now.tv_nsec * 6364136223846793005ULL ^ (unsigned long long)getpid() << 32 ^
         (unsigned long long)now.tv_sec;
}

int FreshFile::Create(int inFolder, const std::string& base, const char* infix) {
  Folder = inFolder;
  for (int tries = 0; tries < MaxFreshTries; ++tries) {
    std::string candidate = FreshName(base, infix);
    int fd = openat(Folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd >= 0) {
      Name = candidate;
      Handle.Reset(fd);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

void FreshFile::Discard() {
  if (!Name.empty()) unlinkat(Folder, Name.c_str(), 0);
  Name.clear();
}

Leftovers FindLeftovers(int folder, const std::string& base) {
  Leftovers left;
  int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return left;
  DIR* entries = fdopendir(fd);
  if (entries == nullptr) {
    close(fd);
    return left;
  }
  while (dirent* entry = readdir(entries)) {
    bool lock = IsFreshName(base, FreshLockInfix, entry->d_name);
    if (!lock && !IsFreshName(base, FreshInfix, entry->d_name)) continue;
    struct stat info;
    if (fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == geteuid())
      (lock ? left.Locks : left.Files).push_back(entry->d_name);
  }
  closedir(entries);
  return left;
}
