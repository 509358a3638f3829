#include "fresh_file.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// Random letters and digits for a fresh name nobody can guess in advance.
std::string RandomLetters(size_t count) {
  static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> random(count);
  if (getrandom(random.data(), count, GRND_NONBLOCK) != ssize_t(count)) {
    // No entropy yet (early at boot): the clock and the process still make a name that
    // is tried with O_EXCL, so a guess costs an attacker nothing but the save a retry.
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    unsigned long long mix = (unsigned long long)now.tv_nsec * 6364136223846793005ULL ^
                             (unsigned long long)getpid() << 32 ^ (unsigned long long)now.tv_sec;
    for (size_t n = 0; n < count; ++n) {
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
      random[n] = (unsigned char)(mix >> 56);
    }
  }
  std::string letters;
  for (unsigned char byte : random) letters += Alphabet[byte % (sizeof Alphabet - 1)];
  return letters;
}

bool IsFreshName(const std::string& base, const char* infix, const char* entry) {
  std::string prefix = base + infix;
  size_t length = std::strlen(entry);
  if (length != prefix.size() + FreshLetters || std::strncmp(entry, prefix.c_str(), prefix.size()) != 0)
    return false;
  for (size_t n = prefix.size(); n < length; ++n)
    if (!std::isalnum((unsigned char)entry[n])) return false;
  return true;
}

}  // namespace

std::string FreshName(const std::string& base, const char* infix) {
  return base + infix + RandomLetters(FreshLetters);
}

int FreshFile::Create(int inFolder, const std::string& base, const char* infix) {
  Folder = inFolder;
  for (int tries = 0; tries < 100; ++tries) {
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
