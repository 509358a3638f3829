#include "file_ops.h"
#include "file_ops_posix.h"
#include "machine_scenes.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>

using namespace std::literals;

namespace {

constexpr const char* AccessError = "Path/File access error";

// Content with the bytes a careless writer loses: NUL, Ctrl-Z, CR, LF, high bytes.
const std::string NewContent = "Sysop\r\n\0\x1A\r\n\xDB\xB0\r\n***\r\n"s;
const std::string OldContent = "old line 1\r\nold line 2, longer than the new one\r\n***\r\n";

std::string FileBytes(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "<cannot open: " + std::string(strerror(errno)) + ">";
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, size_t(got));
  close(fd);
  return bytes;
}

void MakeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_EQ(fchmod(fd, mode), 0);
  close(fd);
}

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

sigset_t CurrentSignalMask() {
  sigset_t mask;
  sigprocmask(SIG_SETMASK, nullptr, &mask);
  return mask;
}

bool SameSignals(const sigset_t& a, const sigset_t& b) {
  for (int signal = 1; signal < NSIG; ++signal) {
    if (sigismember(&a, signal) != sigismember(&b, signal)) return false;
  }
  return true;
}

// A fresh folder per test, removed afterwards; every test also checks that the call left
// the process's signal mask as it found it, failures included.
class FileOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "fileops-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr) << strerror(errno);
    folder = pattern;
    mask = CurrentSignalMask();
  }

  void TearDown() override {
    EXPECT_TRUE(SameSignals(mask, CurrentSignalMask())) << "signal mask not restored";
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }

  std::string Path(const std::string& name) const { return folder + "/" + name; }

  // The names in a folder of the test, to catch stray lock files.
  std::set<std::string> Entries(const std::string& sub = "") const {
    std::set<std::string> names;
    std::string where = sub.empty() ? folder : Path(sub);
    for (const auto& entry : std::filesystem::directory_iterator(where)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // A refused replace: the expected report, and the old file exactly as it was.
  void ExpectRefused(const std::string& name, const char* message, FilePlace place) {
    std::set<std::string> before = Entries();
    std::optional<FileError> error = TryReplaceFile(name, NewContent);
    ASSERT_TRUE(error.has_value());
    EXPECT_STREQ(error->Message, message);
    EXPECT_EQ(error->Place, place);
    EXPECT_EQ(Entries(), before);
  }

  std::string folder;
  sigset_t mask;
};

bool RunningAsRoot() { return geteuid() == 0; }

std::string Outcome(const std::optional<FileError>& error) {
  return error ? std::string(error->Message) + " @" + PlaceAddress(error->Place) : "ok";
}

// In a child process: drops root for the given user, or stays root for user 0.
bool BecomeUser(uid_t user) {
  return user == 0 || (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0);
}

// Runs work in a child process, as the given user where that is not root, and returns what
// it wrote to its pipe.
std::string InChild(uid_t user, const std::function<std::string()>& work) {
  int channel[2];
  if (pipe(channel) != 0) return "no pipe";
  pid_t child = fork();
  if (child < 0) return "no fork";
  if (child == 0) {
    close(channel[0]);
    std::string result = "could not switch user";
    if (BecomeUser(user)) result = work();
    ssize_t ignored = write(channel[1], result.data(), result.size());
    (void)ignored;
    _exit(0);
  }
  close(channel[1]);
  std::string result;
  char buffer[256];
  ssize_t got;
  while ((got = read(channel[0], buffer, sizeof buffer)) > 0) result.append(buffer, size_t(got));
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return result;
}

TEST_F(FileOpsTest, CreatesANewFileWithTheUmaskApplied) {
  mode_t saved = umask(027);
  std::optional<FileError> error = TryReplaceFile(Path("credit.cnf"), NewContent);
  umask(saved);
  ASSERT_FALSE(error.has_value()) << error->Message;
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  EXPECT_EQ(ModeOf(Path("credit.cnf")), 0640u);
  EXPECT_EQ(Entries(), std::set<std::string>{"credit.cnf"});
}

TEST_F(FileOpsTest, ReplacesAnExistingFileKeepingModeAndOwner) {
  MakeFile(Path("credit.cnf"), OldContent, 0640);
  if (RunningAsRoot()) {
    ASSERT_EQ(chown(Path("credit.cnf").c_str(), 65534, 65534), 0);
  }

  ASSERT_FALSE(TryReplaceFile(Path("credit.cnf"), NewContent).has_value());
  // The new content is shorter than the old: nothing of the old may survive behind it.
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  EXPECT_EQ(ModeOf(Path("credit.cnf")), 0640u);
  // The previous generation is kept beside it, as it was.
  EXPECT_EQ(FileBytes(Path("credit.cnf.bak")), OldContent);
  EXPECT_EQ(ModeOf(Path("credit.cnf.bak")), 0640u);
  if (RunningAsRoot()) {
    for (const char* name : {"credit.cnf", "credit.cnf.bak"}) {
      struct stat info {};
      ASSERT_EQ(stat(Path(name).c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, 65534u) << name;
      EXPECT_EQ(info.st_gid, 65534u) << name;
      EXPECT_EQ(info.st_nlink, 1u) << name;
    }
  }
  EXPECT_EQ(Entries(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak"}));

  // One generation only: the next replace keeps the content just replaced.
  ASSERT_FALSE(TryReplaceFile(Path("credit.cnf"), "").has_value());
  EXPECT_EQ(FileBytes(Path("credit.cnf")), "");
  EXPECT_EQ(FileBytes(Path("credit.cnf.bak")), NewContent);
  EXPECT_EQ(Entries(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak"}));
}

TEST_F(FileOpsTest, WritesThroughAChainOfRelativeSymlinks) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  MakeFile(Path("real/target.cnf"), OldContent, 0600);
  ASSERT_EQ(symlink("hop", Path("credit.cnf").c_str()), 0);
  ASSERT_EQ(symlink("real/target.cnf", Path("hop").c_str()), 0);

  ASSERT_FALSE(TryReplaceFile(Path("credit.cnf"), NewContent).has_value());
  EXPECT_EQ(FileBytes(Path("real/target.cnf")), NewContent);
  EXPECT_EQ(ModeOf(Path("real/target.cnf")), 0600u);
  struct stat info {};
  ASSERT_EQ(lstat(Path("credit.cnf").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(std::filesystem::read_symlink(Path("credit.cnf")), "hop");
  EXPECT_EQ(std::filesystem::read_symlink(Path("hop")), "real/target.cnf");
  EXPECT_EQ(Entries(), (std::set<std::string>{"credit.cnf", "hop", "real"}));
  // The copy of the old content sits beside the file it belongs to.
  EXPECT_EQ(Entries("real"), (std::set<std::string>{"target.cnf", "target.cnf.bak"}));
  EXPECT_EQ(FileBytes(Path("real/target.cnf.bak")), OldContent);
}

// A symlink to nothing would make a file wherever the link's owner chose: refused, and
// nothing is made.
TEST_F(FileOpsTest, ADanglingSymlinkIsRefused) {
  ASSERT_EQ(symlink("made.cnf", Path("credit.cnf").c_str()), 0);
  ExpectRefused(Path("credit.cnf"), AccessError, FilePlace::CheckTarget);
  EXPECT_EQ(std::filesystem::read_symlink(Path("credit.cnf")), "made.cnf");
  EXPECT_EQ(Entries(), (std::set<std::string>{"credit.cnf"}));
}

TEST_F(FileOpsTest, RefusesADirectoryOfThatName) {
  ASSERT_EQ(mkdir(Path("credit.cnf").c_str(), 0755), 0);
  ExpectRefused(Path("credit.cnf"), AccessError, FilePlace::CheckTarget);
  EXPECT_TRUE(Entries("credit.cnf").empty());

  // Reached through a symlink it is refused just the same.
  ASSERT_EQ(symlink("credit.cnf", Path("link.cnf").c_str()), 0);
  ExpectRefused(Path("link.cnf"), AccessError, FilePlace::CheckTarget);
}

TEST_F(FileOpsTest, RefusesAReadOnlyFileEvenAsRoot) {
  MakeFile(Path("credit.cnf"), OldContent, 0444);
  ExpectRefused(Path("credit.cnf"), AccessError, FilePlace::CheckTarget);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), OldContent);
  EXPECT_EQ(ModeOf(Path("credit.cnf")), 0444u);
}

// A lock file is only a lock while a live process holds its flock: one left by a killed
// save is taken over (and gone afterwards), one held by a running save refuses.
TEST_F(FileOpsTest, TakesOverALeftLockAndRefusesAHeldOne) {
  MakeFile(Path("credit.cnf"), OldContent, 0644);
  // A save killed while it holds the lock (here: ended at once, from inside its change).
  std::string killed = InChild(0, [&] {
    bool changed = false;
    TryChangeFile(Path("credit.cnf"), 68, 1 << 20, [](const std::string&, bool, std::string&) -> bool { _exit(0); },
                  changed);
    return std::string("not killed");
  });
  ASSERT_EQ(killed, "");
  ASSERT_EQ(Entries(), (std::set<std::string>{"credit.cnf", "credit.cnf.lock"}));
  ASSERT_FALSE(TryReplaceFile(Path("credit.cnf"), NewContent).has_value());
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  EXPECT_EQ(ModeOf(Path("credit.cnf")), 0644u);
  EXPECT_EQ(Entries(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak"}));

  MakeFile(Path("credit.cnf.lock"), "", 0600);
  int held = open(Path("credit.cnf.lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  ExpectRefused(Path("credit.cnf"), "Permission denied", FilePlace::TakeLock);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  close(held);
}

// Anyone who may rename within the folder can put any file under the lock's name. Nothing
// but a lock a killed save of ours left is taken for one: everything else is left exactly
// as it is (content, mode, name), and the save locks the file itself, as every other save
// then does. A new file, which has nothing to lock yet, is refused.
TEST_F(FileOpsTest, LeavesAnyOtherFileUnderTheLocksNameAsItIs) {
  struct Plant {
    const char* name;
    std::string content;
    mode_t mode;
  };
  const Plant plants[] = {
      {"a file of the user's that a killed save might have left", "", 0600},
      {"a file half written", "half written by a killed save", 0600},
      {"the user's file of another mode", "prices\r\n", 0644},
      {"a file of the group", "", 0640 | 020},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.name);
    MakeFile(Path("credit.cnf"), OldContent, 0644);
    MakeFile(Path("credit.cnf.lock"), plant.content, plant.mode);
    struct stat was {};
    ASSERT_EQ(stat(Path("credit.cnf.lock").c_str(), &was), 0);
    ASSERT_FALSE(TryReplaceFile(Path("credit.cnf"), NewContent).has_value());
    EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
    struct stat now {};
    ASSERT_EQ(stat(Path("credit.cnf.lock").c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, was.st_ino);
    EXPECT_EQ(now.st_mode, was.st_mode);
    EXPECT_EQ(FileBytes(Path("credit.cnf.lock")), plant.content);
    ASSERT_EQ(unlink(Path("credit.cnf").c_str()), 0);
    ExpectRefused(Path("credit.cnf"), "Remove credit.cnf.lock: it is no lock", FilePlace::CreateInFolder);
    ASSERT_EQ(unlink(Path("credit.cnf.lock").c_str()), 0);
    unlink(Path("credit.cnf.bak").c_str());
  }
}

// Two saves at once, by two users who may each take the lock another way: the first is held
// inside its change (under its lock) while the second runs from start to end. The second
// must be refused, whatever was planted under the lock's name and whichever way each took
// its lock. Returns the two outcomes, first and second.
std::pair<std::string, std::string> TwoSaves(const std::string& file, uid_t first, uid_t second) {
  int in[2], go[2], result[2];
  if (pipe(in) != 0 || pipe(go) != 0 || pipe(result) != 0) return {"no pipe", ""};
  pid_t child = fork();
  if (child == 0) {
    close(in[0]);
    close(go[1]);
    close(result[0]);
    std::string outcome = "could not switch user";
    if (BecomeUser(first)) {
      bool changed = false;
      outcome = Outcome(TryChangeFile(file, 68, 1 << 20, [&](const std::string&, bool, std::string& bytes) {
        char byte = 'x';
        ssize_t ignored = write(in[1], &byte, 1);
        ignored = read(go[0], &byte, 1);
        (void)ignored;
        bytes = NewContent;
        return true;
      }, changed));
    }
    ssize_t ignored = write(result[1], outcome.data(), outcome.size());
    (void)ignored;
    _exit(0);
  }
  close(in[1]);
  close(go[0]);
  close(result[1]);
  char byte;
  std::string secondOutcome = "the first save never got its lock";
  if (read(in[0], &byte, 1) == 1)
    secondOutcome = InChild(second, [&] { return Outcome(TryReplaceFile(file, "second save\r\n")); });
  ssize_t ignored = write(go[1], "x", 1);
  (void)ignored;
  std::string firstOutcome;
  char buffer[256];
  ssize_t got;
  while ((got = read(result[0], buffer, sizeof buffer)) > 0) firstOutcome.append(buffer, size_t(got));
  for (int fd : {in[0], go[1], result[0]}) close(fd);
  waitpid(child, nullptr, 0);
  return {firstOutcome, secondOutcome};
}

TEST_F(FileOpsTest, TwoSavesAlwaysMeetOnOneLock) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to switch between users";
  constexpr uid_t Sysop = 4611, Attacker = 4612;
  struct Scene {
    const char* name;
    mode_t folderMode;
    uid_t folderOwner;
    mode_t fileMode;
    bool plantSymlink;  // the attacker's symlink under the lock's name
  };
  const Scene scenes[] = {
      // The sysop cannot remove the attacker's link from a sticky folder; root could.
      {"a symlink planted in a sticky folder", 01777, 0, 0664, true},
      // Only root may make the lock file in root's folder; the sysop may write the file.
      {"a folder that takes no file of the sysop's", 0755, 0, 0666, false},
  };
  const std::string denied = "Permission denied @"s + PlaceAddress(FilePlace::TakeLock);
  for (const Scene& scene : scenes) {
    for (bool sysopFirst : {true, false}) {
      SCOPED_TRACE(scene.name + (sysopFirst ? ", the sysop's save first"s : ", root's save first"s));
      std::error_code ignored;
      for (const auto& entry : std::filesystem::directory_iterator(folder)) std::filesystem::remove(entry.path(), ignored);
      ASSERT_EQ(chown(folder.c_str(), scene.folderOwner, 0), 0);
      ASSERT_EQ(chmod(folder.c_str(), scene.folderMode), 0);
      MakeFile(Path("credit.cnf"), OldContent, scene.fileMode);
      ASSERT_EQ(chown(Path("credit.cnf").c_str(), Sysop, Sysop), 0);
      if (scene.plantSymlink) {
        ASSERT_EQ(symlink("/nowhere", Path("credit.cnf.lock").c_str()), 0);
        ASSERT_EQ(lchown(Path("credit.cnf.lock").c_str(), Attacker, Attacker), 0);
      }
      auto [first, second] = TwoSaves(Path("credit.cnf"), sysopFirst ? Sysop : 0, sysopFirst ? 0 : Sysop);
      EXPECT_EQ(first, "ok");
      EXPECT_EQ(second, denied) << "both saves ran at once";
      EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
    }
  }
  ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
}

// What a user who may only read credit.cnf can do with locks of their own on the whole of
// it: nothing while the lock file serves; while something that is no lock sits under the
// lock's name, saves lock the file itself, and such a reader can then delay them.
TEST_F(FileOpsTest, AReaderDelaysASaveOnlyWhileTheLocksNameIsTaken) {
  MakeFile(Path("credit.cnf"), OldContent, 0644);
  // The reader's locks, for reading, from the start to past any end.
  auto lockAsReader = [&] {
    int reader = open(Path("credit.cnf").c_str(), O_RDONLY | O_CLOEXEC);
    struct flock whole {};
    whole.l_type = F_RDLCK;
    whole.l_whence = SEEK_SET;
    EXPECT_EQ(fcntl(reader, F_OFD_SETLK, &whole), 0) << strerror(errno);
    EXPECT_EQ(flock(reader, LOCK_SH), 0);
    return reader;
  };
  int reader = lockAsReader();
  EXPECT_EQ(Outcome(TryReplaceFile(Path("credit.cnf"), NewContent)), "ok");
  close(reader);
  reader = lockAsReader();
  ASSERT_EQ(symlink("/nowhere", Path("credit.cnf.lock").c_str()), 0);
  EXPECT_EQ(Outcome(TryReplaceFile(Path("credit.cnf"), OldContent)), "Permission denied @"s + PlaceAddress(FilePlace::TakeLock));
  close(reader);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
}

// The folder's default access list reaches none of the files a save makes: the lock (looked
// at while the save holds it), the new file and the copy, in place and by rename.
TEST_F(FileOpsTest, TheFoldersDefaultAccessListReachesNoFileTheSaveMakes) {
  if (access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl is not installed (package acl)";
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "in place" : "by rename");
    MakeFile(Path("credit.cnf"), OldContent, 0640);
    if (inPlace) { ASSERT_EQ(link(Path("credit.cnf").c_str(), Path("node2.cnf").c_str()), 0); }
    ASSERT_EQ(std::system(("setfacl -d -m u:65534:rw '" + folder + "'").c_str()), 0);
    auto hasList = [&](const std::string& name) {
      return getxattr(Path(name).c_str(), "system.posix_acl_access", nullptr, 0) >= 0 || errno != ENODATA;
    };
    bool changed = false;
    auto change = [&](const std::string&, bool, std::string& bytes) {
      EXPECT_FALSE(hasList("credit.cnf.lock")) << "the lock got the folder's access list";
      EXPECT_EQ(ModeOf(Path("credit.cnf.lock")) & 022, 0u) << "others may write the lock";
      bytes = NewContent;
      return true;
    };
    ASSERT_EQ(Outcome(TryChangeFile(Path("credit.cnf"), 68, 1 << 20, change, changed)), "ok");
    for (const char* name : {"credit.cnf", "credit.cnf.bak"}) {
      EXPECT_FALSE(hasList(name)) << name;
      EXPECT_EQ(ModeOf(Path(name)), 0640u) << name;
    }
    ASSERT_EQ(std::system(("setfacl -k '" + folder + "'").c_str()), 0);
    for (const char* name : {"credit.cnf", "credit.cnf.bak", "node2.cnf"}) unlink(Path(name).c_str());
  }
}

// A run killed between linking the old file as .bak and the rename leaves .bak as a second
// name of credit.cnf. That is no hard link to keep: the next replace must neither write the
// file through it nor keep it as the copy.
TEST_F(FileOpsTest, ABakThatIsTheFileItselfIsNoHardLink) {
  MakeFile(Path("credit.cnf"), OldContent, 0640);
  ASSERT_EQ(link(Path("credit.cnf").c_str(), Path("credit.cnf.bak").c_str()), 0);
  ASSERT_FALSE(TryReplaceFile(Path("credit.cnf"), NewContent).has_value());
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  EXPECT_EQ(FileBytes(Path("credit.cnf.bak")), OldContent);
  struct stat file {}, copy {};
  ASSERT_EQ(stat(Path("credit.cnf").c_str(), &file), 0);
  ASSERT_EQ(stat(Path("credit.cnf.bak").c_str(), &copy), 0);
  EXPECT_NE(file.st_ino, copy.st_ino);
  EXPECT_EQ(file.st_nlink, 1u);
  EXPECT_EQ(Entries(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak"}));
}

// A file with a second name is written in place after a copy; a .bak that is a second name
// of the file must not be written through either.
TEST_F(FileOpsTest, AHardLinkedFileIsWrittenInPlaceWithACopy) {
  MakeFile(Path("credit.cnf"), OldContent, 0640);
  ASSERT_EQ(link(Path("credit.cnf").c_str(), Path("node2.cnf").c_str()), 0);
  ASSERT_FALSE(TryReplaceFile(Path("credit.cnf"), NewContent).has_value());
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  EXPECT_EQ(FileBytes(Path("node2.cnf")), NewContent);
  EXPECT_EQ(FileBytes(Path("credit.cnf.bak")), OldContent);
  EXPECT_EQ(ModeOf(Path("credit.cnf.bak")), 0640u);
  EXPECT_EQ(Entries(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak", "node2.cnf"}));
}

// A file written in place keeps its holes in the copy: the door's file of a few lines,
// grown by its owner to megabytes of nothing, costs a copy of only the lines.
TEST_F(FileOpsTest, TheCopyKeepsHolesAsHoles) {
  constexpr off_t Size = off_t(8) << 20;
  MakeFile(Path("credit.cnf"), OldContent, 0640);
  ASSERT_EQ(truncate(Path("credit.cnf").c_str(), Size), 0);
  {
    int fd = open(Path("credit.cnf").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "tail\r\n", 6, Size - 6), 6);
    close(fd);
  }
  struct stat old {};
  ASSERT_EQ(stat(Path("credit.cnf").c_str(), &old), 0);
  if (old.st_blocks * 512 > (1 << 20)) GTEST_SKIP() << "the file system here keeps no holes";
  const std::string oldBytes = FileBytes(Path("credit.cnf"));
  ASSERT_EQ(link(Path("credit.cnf").c_str(), Path("node2.cnf").c_str()), 0);
  ASSERT_FALSE(TryReplaceFile(Path("credit.cnf"), NewContent).has_value());
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  EXPECT_TRUE(FileBytes(Path("credit.cnf.bak")) == oldBytes) << "the copy differs from the old file";
  struct stat copy {};
  ASSERT_EQ(stat(Path("credit.cnf.bak").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_size, Size);
  EXPECT_LE(copy.st_blocks, old.st_blocks) << "the copy filled the holes in";
}

// No door's file can be this big: a copy of it is refused before it starts (a sparse file
// of a gigabyte took seconds to copy, with Ctrl+C held off all the while).
TEST_F(FileOpsTest, RefusesToCopyAFileNoDoorsFileCouldBe) {
  MakeFile(Path("credit.cnf"), OldContent, 0640);
  ASSERT_EQ(truncate(Path("credit.cnf").c_str(), off_t(1) << 30), 0);
  ASSERT_EQ(link(Path("credit.cnf").c_str(), Path("node2.cnf").c_str()), 0);
  ExpectRefused(Path("credit.cnf"), "credit.cnf over 16 MiB: not the door's", FilePlace::CopyOld);
  struct stat info {};
  ASSERT_EQ(stat(Path("credit.cnf").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, off_t(1) << 30);
  std::string start(OldContent.size(), '\0');
  int fd = open(Path("credit.cnf").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pread(fd, start.data(), start.size(), 0), ssize_t(start.size()));
  close(fd);
  EXPECT_EQ(start, OldContent);
}

// Ctrl+C (or a kill) while the copy is made stops the save at once, with nothing changed and
// nothing left; the signal then takes effect as the program's own handling says.
TEST_F(FileOpsTest, ACtrlCDuringTheCopyStopsTheSave) {
  MakeFile(Path("credit.cnf"), OldContent, 0640);
  ASSERT_EQ(link(Path("credit.cnf").c_str(), Path("node2.cnf").c_str()), 0);
  sigset_t interrupt, saved;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &interrupt, &saved), 0);
  ASSERT_EQ(raise(SIGINT), 0);  // pressed while the save runs, held off until it ends
  ExpectRefused(Path("credit.cnf"), "Save interrupted; credit.cnf unchanged", FilePlace::CopyOld);
  struct timespec now {};
  EXPECT_EQ(sigtimedwait(&interrupt, nullptr, &now), SIGINT) << "the Ctrl+C was lost";
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), OldContent);
}

// The change is worked out from the file as it is under the lock, and a change that
// declines leaves everything as it was.
TEST_F(FileOpsTest, ChangesTheFileFromWhatItHoldsUnderTheLock) {
  MakeFile(Path("credit.cnf"), OldContent, 0640);
  bool changed = false;
  std::string seen;
  auto upper = [&](const std::string& start, bool cut, std::string& bytes) {
    seen = start;
    EXPECT_FALSE(cut);
    bytes = NewContent;
    return true;
  };
  PreviousCopy copy = PreviousCopy::None;
  ASSERT_FALSE(TryChangeFile(Path("credit.cnf"), 68, 1 << 20, upper, changed, &copy).has_value());
  EXPECT_TRUE(changed);
  EXPECT_EQ(seen, OldContent);
  EXPECT_EQ(copy, PreviousCopy::Kept);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  EXPECT_EQ(FileBytes(Path("credit.cnf.bak")), OldContent);

  std::set<std::string> before = Entries();
  auto decline = [&](const std::string& start, bool, std::string&) {
    seen = start;
    return false;
  };
  ASSERT_FALSE(TryChangeFile(Path("credit.cnf"), 68, 1 << 20, decline, changed).has_value());
  EXPECT_FALSE(changed);
  EXPECT_EQ(seen, NewContent);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  EXPECT_EQ(Entries(), before);

  std::optional<FileError> missing = TryChangeFile(Path("none.cnf"), 68, 1 << 20, upper, changed);
  ASSERT_TRUE(missing.has_value());
  EXPECT_STREQ(missing->Message, "File not found");
  EXPECT_EQ(missing->Place, FilePlace::OpenForReading);
}

// A save of work typed against an older read writes only over the very bytes it read: a
// file changed or removed since is left as it is, and the caller is told.
TEST_F(FileOpsTest, ReplacesOnlyAnUnchangedFile) {
  MakeFile(Path("credit.cnf"), OldContent, 0640);
  const ReadStart read{OldContent, false};
  bool changedSince = true;
  PreviousCopy copy = PreviousCopy::None;
  ASSERT_FALSE(TryReplaceUnchangedFile(Path("credit.cnf"), 68, 1 << 20, read, NewContent,
                                       changedSince, &copy).has_value());
  EXPECT_FALSE(changedSince);
  EXPECT_EQ(copy, PreviousCopy::Kept);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);

  // What was read is no longer there: nothing is written, not even a .bak.
  std::set<std::string> before = Entries();
  ASSERT_FALSE(TryReplaceUnchangedFile(Path("credit.cnf"), 68, 1 << 20, read, "third\r\n",
                                       changedSince).has_value());
  EXPECT_TRUE(changedSince);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);
  EXPECT_EQ(Entries(), before);

  // The same start read cut short is not the same read.
  ASSERT_FALSE(TryReplaceUnchangedFile(Path("credit.cnf"), 68, 1 << 20, ReadStart{NewContent, true},
                                       "third\r\n", changedSince).has_value());
  EXPECT_TRUE(changedSince);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), NewContent);

  // Removed since: a change too, and nothing is made.
  ASSERT_EQ(unlink(Path("credit.cnf").c_str()), 0);
  ASSERT_FALSE(TryReplaceUnchangedFile(Path("credit.cnf"), 68, 1 << 20, read, NewContent,
                                       changedSince).has_value());
  EXPECT_TRUE(changedSince);
  EXPECT_FALSE(std::filesystem::exists(Path("credit.cnf")));

  // A failure is a failure, not a change.
  ASSERT_EQ(mkdir(Path("credit.cnf").c_str(), 0755), 0);
  std::optional<FileError> error =
      TryReplaceUnchangedFile(Path("credit.cnf"), 68, 1 << 20, read, NewContent, changedSince);
  ASSERT_TRUE(error.has_value());
  EXPECT_FALSE(changedSince);
}

// What killed saves left under the save's own pattern goes with the next save of the same
// user; a name that only looks alike, or another user's file, stays.
TEST_F(FileOpsTest, RemovesWhatKilledSavesLeft) {
  MakeFile(Path("credit.cnf"), OldContent, 0644);
  MakeFile(Path("credit.cnf.new-Ab3dE9"), "half a new file", 0600);
  MakeFile(Path("credit.cnf.new-Ab3"), "not ours", 0600);
  MakeFile(Path("credit.cnf.backup"), "the sysop's own", 0600);
  std::set<std::string> expected = {"credit.cnf", "credit.cnf.bak", "credit.cnf.new-Ab3", "credit.cnf.backup"};
  if (RunningAsRoot()) {
    MakeFile(Path("credit.cnf.new-Zz9yY8"), "another user's", 0600);
    ASSERT_EQ(chown(Path("credit.cnf.new-Zz9yY8").c_str(), 65534, 65534), 0);
    expected.insert("credit.cnf.new-Zz9yY8");
  }
  ASSERT_FALSE(TryReplaceFile(Path("credit.cnf"), NewContent).has_value());
  EXPECT_EQ(Entries(), expected);
}

TEST_F(FileOpsTest, ReportsBrokenPaths) {
  ExpectRefused(Path("missing/credit.cnf"), "Path not found", FilePlace::CreateInFolder);

  MakeFile(Path("plain"), OldContent, 0644);
  ExpectRefused(Path("plain/credit.cnf"), "Path not found", FilePlace::CheckTarget);
  EXPECT_EQ(FileBytes(Path("plain")), OldContent);

  ASSERT_EQ(symlink("credit.cnf", Path("credit.cnf").c_str()), 0);
  ExpectRefused(Path("credit.cnf"), "Path not found", FilePlace::CheckTarget);
}

// Another user may not write a root-owned 0644 file: the kernel's refusal is the report,
// which is an access error; "Permission denied" is kept for a file held by another save.
TEST_F(FileOpsTest, ReportsPermissionDeniedForAnotherUser) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to switch to another user";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  MakeFile(Path("credit.cnf"), OldContent, 0644);

  std::string result = InChild(65534, [&] { return Outcome(TryReplaceFile(Path("credit.cnf"), NewContent)); });

  EXPECT_EQ(result, "Path/File access error @"s + PlaceAddress(FilePlace::CheckTarget));
  EXPECT_EQ(FileBytes(Path("credit.cnf")), OldContent);
  EXPECT_EQ(Entries(), std::set<std::string>{"credit.cnf"});
}

// Sets the immutable flag as chattr +i does, and always clears it again.
struct ImmutableFlag {
  std::string path;
  bool set = false;
  explicit ImmutableFlag(const std::string& file) : path(file) { set = Change(true); }
  ~ImmutableFlag() {
    if (set) Change(false);
  }
  bool Change(bool on) const { return scenes::SetImmutableFlag(path, on); }
};

TEST_F(FileOpsTest, RefusesAnImmutableFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to make a file immutable";
  MakeFile(Path("credit.cnf"), OldContent, 0644);
  ImmutableFlag immutable(Path("credit.cnf"));
  if (!immutable.set) GTEST_SKIP() << "the file system here has no immutable flag";
  ExpectRefused(Path("credit.cnf"), AccessError, FilePlace::CheckTarget);
  EXPECT_EQ(FileBytes(Path("credit.cnf")), OldContent);
}

// A small tmpfs mounted inside the test's folder, detached again whatever happens.
struct SmallDisk {
  std::string path;
  bool mounted = false;
  explicit SmallDisk(const std::string& where) : path(where) {
    mounted = mkdir(path.c_str(), 0755) == 0 && scenes::MountSmallDisk(path, "size=64k");
  }
  ~SmallDisk() {
    if (mounted) scenes::UnmountSmallDisk(path);
  }
};

TEST_F(FileOpsTest, AFullDiskLeavesTheOldFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  SmallDisk disk(Path("disk"));
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  MakeFile(Path("disk/credit.cnf"), OldContent, 0644);

  std::optional<FileError> error =
      TryReplaceFile(Path("disk/credit.cnf"), std::string(200 * 1024, 'x'));
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->Message, "Disk full");
  EXPECT_EQ(error->Place, FilePlace::WriteData);
  EXPECT_EQ(FileBytes(Path("disk/credit.cnf")), OldContent);
  EXPECT_EQ(Entries("disk"), std::set<std::string>{"credit.cnf"});
}

TEST_F(FileOpsTest, RefusesAFileOnAReadOnlyFileSystem) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root to mount a small tmpfs";
  SmallDisk disk(Path("disk"));
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  MakeFile(Path("disk/credit.cnf"), OldContent, 0644);
  ASSERT_EQ(mount("tmpfs", disk.path.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=64k"), 0)
      << strerror(errno);

  std::optional<FileError> error = TryReplaceFile(Path("disk/credit.cnf"), NewContent);
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->Message, AccessError);
  EXPECT_EQ(error->Place, FilePlace::CheckTarget);
  EXPECT_EQ(FileBytes(Path("disk/credit.cnf")), OldContent);
}

TEST_F(FileOpsTest, ReadsTheStartOfAFileAsFarAsItMatters) {
  std::string big(100 * 1024, 'y');
  big += NewContent;
  MakeFile(Path("credit.cnf"), big, 0444);
  MakeFile(Path("empty.cnf"), "", 0644);
  std::string lines;
  for (int n = 1; n <= 100; ++n) lines += "line " + std::to_string(n) + "\r\n";
  MakeFile(Path("lines.cnf"), lines, 0644);
  MakeFile(Path("ctrlz.cnf"), "a\r\n\x1a" + std::string(300 * 1024, 'z'), 0644);

  struct ReadCase {
    const char* name;
    int lines;
    size_t limit;
    std::string wanted;  // what the bytes must start with, and their size
    size_t size;
    bool cut;
  };
  const ReadCase cases[] = {
      {"credit.cnf", 68, size_t(1) << 20, big, big.size(), false},  // all of it, no line limit reached
      {"empty.cnf", 68, 1024, "", 0, false},
      // Stops once 68 line ends are in: the rest of the file is never needed.
      {"lines.cnf", 68, size_t(1) << 20, lines.substr(0, 68 * 10), 0, false},
      // A Ctrl-Z ends the data: nothing behind it is read.
      {"ctrlz.cnf", 68, size_t(1) << 20, "a\r\n\x1a", 0, false},
      // A line that never ends within the bound: cut, with more behind.
      {"credit.cnf", 68, 4096, std::string(4096, 'y'), 4096, true},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name + " limit "s + std::to_string(c.limit));
    std::string bytes = "junk";
    bool cut = !c.cut;
    ASSERT_FALSE(TryReadFileStart(Path(c.name), c.lines, c.limit, bytes, cut).has_value());
    EXPECT_EQ(bytes.substr(0, c.wanted.size()), c.wanted);
    if (c.size) {
      EXPECT_EQ(bytes.size(), c.size);
    }
    EXPECT_LE(bytes.size(), std::max<size_t>(c.limit, 65536));
    EXPECT_EQ(cut, c.cut);
  }
}

// Reading looks at what the name is before opening it: a FIFO or a device (a watchdog, a
// modem line), or a symlink to one, is refused without ever being opened, since an open
// alone can act. The watch sees every open of the node itself.
TEST_F(FileOpsTest, ReadingNeverOpensWhatIsNotARegularFile) {
  std::vector<std::string> nodes = {"fifo"};
  ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0666), 0);
  if (RunningAsRoot()) {
    ASSERT_EQ(mknod(Path("device").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << strerror(errno);
    nodes.push_back("device");
  }
  for (const std::string& node : nodes) {
    SCOPED_TRACE(node);
    ASSERT_EQ(symlink(node.c_str(), Path(node + ".cnf").c_str()), 0);
    int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, Path(node).c_str(), IN_OPEN), 0);
    for (const std::string& name : {node, node + ".cnf"}) {
      std::string bytes;
      bool cut = false;
      std::optional<FileError> error = TryReadFileStart(Path(name), 68, 4096, bytes, cut);
      ASSERT_TRUE(error.has_value()) << name;
      EXPECT_STREQ(error->Message, AccessError);
      EXPECT_EQ(error->Place, FilePlace::OpenForReading);
    }
    char event[4096];
    EXPECT_LT(read(watch, event, sizeof event), 0) << "the " << node << " was opened";
    close(watch);
  }
}

TEST_F(FileOpsTest, ReportsWhyAFileCannotBeRead) {
  ASSERT_EQ(mkdir(Path("folder.cnf").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Path("fifo.cnf").c_str(), 0644), 0);
  struct ReadFailure {
    std::string name;
    const char* message;
  };
  const ReadFailure cases[] = {
      {"credit.cnf", "File not found"},
      {"missing/credit.cnf", "Path not found"},
      {"folder.cnf", AccessError},
      {"fifo.cnf", AccessError},  // must not wait for a writer either
  };
  for (const ReadFailure& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes;
    bool cut = false;
    std::optional<FileError> error = TryReadFileStart(Path(c.name), 68, 4096, bytes, cut);
    ASSERT_TRUE(error.has_value());
    EXPECT_STREQ(error->Message, c.message);
    EXPECT_EQ(error->Place, FilePlace::OpenForReading);
  }
}

struct ErrnoCase {
  int error;
  FailedCall call;
  const char* message;
};

// The documented table from an errno to the report's message, row by row, as the Windows
// edge's is for its error codes.
TEST(PosixFileErrors, MapToTheDocumentedMessages) {
  const ErrnoCase cases[] = {
      {ENOENT, FailedCall::OpeningToRead, "File not found"},
      {ENOENT, FailedCall::Other, "Path not found"},
      {ENOENT, FailedCall::MakingName, "Path not found"},
      {ENOTDIR, FailedCall::OpeningToRead, "Path not found"},
      {ELOOP, FailedCall::Other, "Path not found"},
      {ENAMETOOLONG, FailedCall::MakingName, "Path not found"},
      {EWOULDBLOCK, FailedCall::Other, "Permission denied"},
      {EMFILE, FailedCall::OpeningToRead, "Too many files"},
      {ENFILE, FailedCall::Other, "Too many files"},
      {ENOSPC, FailedCall::Other, "Disk full"},
      {ENOSPC, FailedCall::MakingName, "Too many files"},
      {EDQUOT, FailedCall::Other, "Disk full"},
      {EDQUOT, FailedCall::MakingName, "Too many files"},
      {EFBIG, FailedCall::Other, "Disk full"},
      {EFBIG, FailedCall::MakingName, "Disk full"},
      {EACCES, FailedCall::OpeningToRead, "Path/File access error"},
      {EPERM, FailedCall::MakingName, "Path/File access error"},
      {EROFS, FailedCall::Other, "Path/File access error"},
      {EISDIR, FailedCall::OpeningToRead, "Path/File access error"},
      {EIO, FailedCall::Other, "Path/File access error"},
  };
  for (const ErrnoCase& c : cases)
    EXPECT_STREQ(MessageForErrno(c.error, c.call), c.message) << "errno " << c.error << ", call " << int(c.call);
}

// Each place must be told apart in the report by an address of the old "SSSS:OOOO" form.
TEST(FilePlaceTest, EveryPlaceHasItsOwnAddress) {
  const FilePlace places[] = {
      FilePlace::OpenForReading, FilePlace::ReadData,   FilePlace::CheckTarget,
      FilePlace::CreateInFolder, FilePlace::WriteData,  FilePlace::SyncData,
      FilePlace::RenameOver,     FilePlace::SyncFolder, FilePlace::TakeLock,
      FilePlace::CopyOld,        FilePlace::ReserveSpace, FilePlace::WriteInPlace,
  };
  std::set<std::string> seen;
  for (FilePlace place : places) {
    std::string address = PlaceAddress(place);
    SCOPED_TRACE(address);
    ASSERT_EQ(address.size(), 9u);
    EXPECT_EQ(address[4], ':');
    for (size_t i = 0; i < address.size(); ++i) {
      if (i == 4) continue;
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(address[i])) ||
                  (address[i] >= 'A' && address[i] <= 'F'));
    }
    seen.insert(address);
  }
  EXPECT_EQ(seen.size(), std::size(places));
}

}  // namespace
