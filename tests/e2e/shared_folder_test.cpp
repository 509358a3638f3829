// A door folder shared with users who may be hostile: the real upgrader run as root and as a
// plain victim, while a plain attacker who may write the folder (1777, 0777, or 2775 with the
// door's group) has planted what they could. Each row checks the report and the status, that
// no file outside credit.cnf and credit.cnf.bak changed (content, mode, owner; no new link),
// that whatever was planted as the lock is still exactly as it was, that no file belonging to
// someone other than the attacker gained set-id bits, and what the row itself is about.
//
// The upgrader sees fs.protected_hardlinks as the row says, through a file mounted over it in
// a mount namespace of its own: the machine's setting is never changed, and a row does not
// depend on it.
//
// Then the races: two upgrades at once, and an upgrade held up between its first read and
// its lock while a save is made.
//
// The rows need root to set the scene up; without it, or without setpriv, they are skipped.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uid_t VictimId = 4601;
constexpr uid_t AttackerId = 4602;
constexpr gid_t DoorGroup = 4603;

std::vector<std::string> OldLines() {
  std::vector<std::string> lines = e2e::SmallBoardSettings();
  for (const char* line : {"A", "C:\\A.ANS", "20", "30", "9.95"}) lines.push_back(line);
  lines.push_back("***");
  return lines;
}

const std::string OldContent = e2e::FileOf(OldLines());
const std::string NewContent = e2e::FileOf(e2e::UpgradedLines(OldLines(), "$"));

struct FileState {
  std::string content;
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  nlink_t links = 0;
  ino_t inode = 0;
};

// A symlink's content is the name it holds, never what it points at: whether root may follow
// another user's link in a sticky folder is fs.protected_symlinks', which other tests set
// while this one runs. What a link points at is checked as a file of its own.
FileState StateOf(const std::string& path) {
  FileState state;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return state;
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::read_symlink(path, error);
    state.content = error ? "(unreadable link)" : "link to " + target.string();
  } else {
    state.content = e2e::ReadFileBytes(path).value_or("(unreadable)");
  }
  state.mode = info.st_mode;
  state.uid = info.st_uid;
  state.gid = info.st_gid;
  state.links = info.st_nlink;
  state.inode = info.st_ino;
  return state;
}

std::string Describe(const FileState& s) {
  std::ostringstream out;
  out << "mode " << std::oct << (s.mode & 07777) << std::dec << " owner " << s.uid << ":" << s.gid
      << " links " << s.links << " content " << e2e::ShowBytes(s.content.substr(0, 40));
  return out.str();
}

// One row's scene: a base folder everyone may enter, holding the door folder and, beside
// it, files of root and of the victim that the attacker would like to see changed.
struct Scene {
  e2e::TempFolder base;
  std::string door = base.File("door");
  std::string file = door + "/credit.cnf";
  std::string rootSecret = base.File("outside/root.cnf");
  std::string victimFile = base.File("outside/victim.cnf");
  bool asRoot = true;
  uid_t saver() const { return asRoot ? 0 : VictimId; }
  // What the row checks after the run, besides the common checks.
  std::function<void()> after;
  e2e::UndoSteps undo;
};

struct Attack {
  const char* name;
  mode_t folderMode;
  bool asRoot;
  void (*plant)(Scene&);
  std::string message;           // the report's message; empty: the upgrade succeeds
  const char* hardlinks = "1";   // fs.protected_hardlinks as the upgrader sees it
};

void PrintTo(const Attack& c, std::ostream* out) { *out << c.name; }

// The saver's own old file, as the door's set-up gives it.
void SaversFile(Scene& s, mode_t mode = 0664) {
  e2e::WriteFileBytes(s.file, OldContent, mode, e2e::FileOwner{s.saver(), DoorGroup});
}

void SecondName(Scene& s) {
  ASSERT_EQ(link(s.file.c_str(), (s.door + "/node2.cnf").c_str()), 0) << strerror(errno);
}

// The saver's own file with a second name (a sysop's two nodes).
void SecondNameOfSaversFile(Scene& s) {
  SaversFile(s);
  SecondName(s);
}

std::string Target(const Scene& s) { return s.asRoot ? s.rootSecret : s.victimFile; }

// 1a: the lock's name is a hard link to a file the saver may write.
void HardLinkedLock(Scene& s) {
  SaversFile(s);
  ASSERT_EQ(link(Target(s).c_str(), (s.file + ".lock").c_str()), 0) << strerror(errno);
}

// 1a: the attacker's own folder and file, upgraded by root, with the lock linked to root's file.
void AttackersFolderHardLinkedLock(Scene& s) {
  ASSERT_EQ(chown(s.door.c_str(), AttackerId, AttackerId), 0);
  e2e::WriteFileBytes(s.file, OldContent, 0644, e2e::FileOwner{AttackerId, AttackerId});
  ASSERT_EQ(link(s.rootSecret.c_str(), (s.file + ".lock").c_str()), 0) << strerror(errno);
}

// 1b: the attacker's own lock file, open for writing in the attacker's hands: it must not
// become credit.cnf, or what the attacker writes later lands in it.
void AttackersOpenLock(Scene& s) {
  SaversFile(s);
  std::string lock = s.file + ".lock";
  e2e::WriteFileBytes(lock, "", 0666, e2e::FileOwner{AttackerId, AttackerId});
  int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << strerror(errno);
  s.undo.push_back([fd] { close(fd); });
  std::string file = s.file;
  s.after = [fd, file] {
    EXPECT_EQ(pwrite(fd, "EVIL", 4, 0), 4);
    EXPECT_EQ(e2e::ShowBytes(e2e::ReadFileBytes(file).value_or("")), e2e::ShowBytes(NewContent))
        << "the attacker's lock file became credit.cnf";
  };
}

// 2: credit.cnf is the attacker's symlink to the saver's file elsewhere (which holds an
// old-layout file, so that the upgrade would take it). A sticky folder and the kernel's
// protected_symlinks keep the link from being followed.
void AttackersSymlink(Scene& s) {
  ASSERT_EQ(symlink(Target(s).c_str(), s.file.c_str()), 0);
  ASSERT_EQ(lchown(s.file.c_str(), AttackerId, AttackerId), 0);
}

// 3: the attacker's set-user-ID file, which is also an old-layout file, with a second name:
// written in place after a copy, which must not be a set-id file of anyone but the attacker.
void AttackersSetIdFile(Scene& s) {
  e2e::WriteFileBytes(s.file, OldContent, 04755, e2e::FileOwner{AttackerId, AttackerId});
  ASSERT_EQ(link(s.file.c_str(), (s.door + "/node2.cnf").c_str()), 0);
  ASSERT_EQ(chmod(s.file.c_str(), 04755), 0);
}

// 5: a directory where the copy goes. In place the save is refused; by rename it is made.
void BackupIsADirectoryInPlace(Scene& s) {
  SaversFile(s);
  SecondName(s);
  ASSERT_EQ(mkdir((s.file + ".bak").c_str(), 0755), 0);
}

void BackupIsADirectory(Scene& s) {
  SaversFile(s);
  ASSERT_EQ(mkdir((s.file + ".bak").c_str(), 0755), 0);
}

// 5: the attacker's own .bak in a sticky folder, which the victim may not replace.
void AttackersBackupInPlace(Scene& s) {
  SaversFile(s);
  SecondName(s);
  e2e::WriteFileBytes(s.file + ".bak", "fake copy\r\n", 0644, e2e::FileOwner{AttackerId, AttackerId});
}

// 6: root's file of the door's group with an access list that keeps the attacker out,
// written in place by the victim (a member of the group) after a copy the attacker must
// not be able to read either.
void AccessListKeepsTheAttackerOut(Scene& s) {
  if (access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl is not installed (package acl)";
  e2e::WriteFileBytes(s.file, OldContent, 0664, e2e::FileOwner{0, DoorGroup});
  SecondName(s);
  ASSERT_EQ(std::system(("setfacl -m u:" + std::to_string(AttackerId) + ":--- '" + s.file + "'").c_str()), 0);
  std::string copy = s.file + ".bak";
  s.after = [copy] {
    std::string read = "setpriv --reuid=" + std::to_string(AttackerId) + " --regid=" +
                       std::to_string(AttackerId) + " --groups=" + std::to_string(DoorGroup) +
                       " cat '" + copy + "' > /dev/null 2>&1";
    EXPECT_NE(std::system(read.c_str()), 0) << "the attacker can read the copy";
  };
}

// 6: a plain user's 0600 file with a second name, upgraded by root: the copy is the owner's.
void UsersPrivateFileInPlace(Scene& s) {
  e2e::WriteFileBytes(s.file, OldContent, 0600, e2e::FileOwner{VictimId, VictimId});
  SecondName(s);
  std::string copy = s.file + ".bak";
  s.after = [copy] {
    struct stat info {};
    ASSERT_EQ(stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, VictimId) << "the copy is not its owner's";
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  };
}

// 9: a user who may only read credit.cnf holds a lock on it.
void ReaderLocksTheFile(Scene& s) {
  SaversFile(s, 0644);
  int fd = open(s.file.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  s.undo.push_back([fd] { close(fd); });
}

// 9: the lock's name is the attacker's symlink, which the victim may not remove from a
// sticky folder.
void AttackersLockSymlink(Scene& s) {
  SaversFile(s);
  ASSERT_EQ(symlink(Target(s).c_str(), (s.file + ".lock").c_str()), 0);
  ASSERT_EQ(lchown((s.file + ".lock").c_str(), AttackerId, AttackerId), 0);
}

// Runs a command as the attacker, a member of the door's group.
int AsAttacker(const std::string& command) {
  return std::system(("setpriv --reuid=" + std::to_string(AttackerId) + " --regid=" + std::to_string(AttackerId) +
                      " --groups=" + std::to_string(DoorGroup) + " " + command)
                         .c_str());
}

// 1: root's own file beside credit.cnf, renamed by the attacker to the lock's name: a save
// must neither give it away (group, mode) nor remove it.
void RootsFileRenamedToTheLock(Scene& s) {
  SaversFile(s);
  e2e::WriteFileBytes(s.door + "/prices.txt", "root's prices\r\n", 0644, e2e::FileOwner{0, 0});
  ASSERT_EQ(AsAttacker("mv '" + s.door + "/prices.txt' '" + s.file + ".lock'"), 0);
}

// 1: the same in a sticky folder that the attacker (the door's account) owns.
void RootsFileRenamedToTheLockInTheDoorsFolder(Scene& s) {
  ASSERT_EQ(chown(s.door.c_str(), AttackerId, AttackerId), 0);
  ASSERT_EQ(chmod(s.door.c_str(), 01777), 0);
  RootsFileRenamedToTheLock(s);
}

// Whether a user of the door's group but the attacker's own id may read the file.
bool AttackerReads(const std::string& path) { return AsAttacker("cat '" + path + "' > /dev/null 2>&1") == 0; }

bool HasAccessList(const std::string& path) {
  return getxattr(path.c_str(), "system.posix_acl_access", nullptr, 0) >= 0 || errno != ENODATA;
}

// 3: the folder's default access list lets the attacker read and write what is made in it;
// root's 0640 root:root file has no access list, and neither may the new file nor its copy.
void FoldersDefaultAccessList(Scene& s) {
  if (access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl is not installed (package acl)";
  e2e::WriteFileBytes(s.file, OldContent, 0640, e2e::FileOwner{0, 0});
  ASSERT_EQ(std::system(("setfacl -d -m u:" + std::to_string(AttackerId) + ":rw '" + s.door + "'").c_str()), 0);
  std::string file = s.file;
  s.after = [file] {
    for (const std::string& path : {file, file + ".bak"}) {
      EXPECT_FALSE(HasAccessList(path)) << path << " got the folder's access list";
      EXPECT_FALSE(AttackerReads(path)) << "the attacker can read " << path;
      EXPECT_EQ(StateOf(path).mode & 07777, 0640u) << path;
    }
  };
}

// 3: the same where the file has a second name, so the save writes it in place after a copy.
void FoldersDefaultAccessListInPlace(Scene& s) {
  FoldersDefaultAccessList(s);
  if (!::testing::Test::IsSkipped()) SecondName(s);
}

// 4: the door's folder, where the attacker made credit.cnf a second name of root's file.
// (The row makes the link as root: the kernel that lets the attacker do so is the one the
// upgrader is shown.)
void RootsFileLinkedIntoTheDoorsFolder(Scene& s) {
  ASSERT_EQ(chown(s.door.c_str(), AttackerId, AttackerId), 0);
  ASSERT_EQ(link(s.rootSecret.c_str(), s.file.c_str()), 0) << strerror(errno);
}

void RootsFileLinkedIntoAStickyFolder(Scene& s) {
  ASSERT_EQ(link(s.rootSecret.c_str(), s.file.c_str()), 0) << strerror(errno);
}

// The words that run the program as root or as the victim.
std::string Words(const std::string& program, bool asRoot) {
  std::string words;
  if (!asRoot)
    words += "setpriv --reuid=" + std::to_string(VictimId) + " --regid=" + std::to_string(VictimId) +
             " --groups=" + std::to_string(DoorGroup) + " ";
  for (const std::string& word : e2e::ProgramCommand(program)) words += "'" + word + "' ";
  return words;
}

std::string Command(const std::string& program, bool asRoot) { return "exec " + Words(program, asRoot); }

bool CanRunTheRows(std::string& why) {
  if (geteuid() != 0) {
    why = "needs root to set the scene up";
    return false;
  }
  if (e2e::SetprivPath().empty()) {
    why = "setpriv is not installed";
    return false;
  }
  return true;
}

// The upgrader's command in a mount namespace where fs.protected_hardlinks reads as given.
std::string WithHardLinkSetting(const std::string& command, const std::string& settingFile) {
  return "exec unshare -m /bin/sh -c \"mount --bind '" + settingFile +
         "' /proc/sys/fs/protected_hardlinks && " + command + "\"";
}

// Whether a mount namespace of its own may cover the setting here (not in every container).
bool CanShowAHardLinkSetting() {
  static const bool can = access("/usr/bin/unshare", X_OK) == 0 &&
                          std::system("unshare -m /bin/sh -c 'mount --bind /proc/sys/fs/protected_hardlinks "
                                      "/proc/sys/fs/protected_hardlinks' > /dev/null 2>&1") == 0;
  return can;
}

std::string MachinesHardLinkSetting() {
  std::string value = e2e::ReadFileBytes("/proc/sys/fs/protected_hardlinks").value_or("0").substr(0, 1);
  return value;
}

class SharedFolder : public ::testing::TestWithParam<Attack> {};

TEST_P(SharedFolder, NoUserTurnsTheSaveAgainstAnother) {
  const Attack& c = GetParam();
  std::string why;
  if (!CanRunTheRows(why)) GTEST_SKIP() << why;
  // Following a symlink planted in a sticky folder is the kernel's to refuse.
  std::optional<e2e::KernelSetting> symlinks;
  if (c.plant == AttackersSymlink) {
    symlinks.emplace("protected_symlinks", "1");
    if (!symlinks->Set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  }
  // Without a namespace of its own, the row runs only where the machine has its setting.
  const bool pinned = CanShowAHardLinkSetting();
  if (!pinned && MachinesHardLinkSetting() != c.hardlinks)
    GTEST_SKIP() << "fs.protected_hardlinks is not " << c.hardlinks << " here, and no mount namespace can show it so";
  Scene s;
  s.asRoot = c.asRoot;
  ASSERT_EQ(chmod(s.base.Path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(s.door.c_str(), 0755), 0);
  ASSERT_EQ(chown(s.door.c_str(), 0, DoorGroup), 0);
  ASSERT_EQ(chmod(s.door.c_str(), c.folderMode), 0);
  ASSERT_EQ(mkdir(s.base.File("outside").c_str(), 0755), 0);
  ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(s.rootSecret, OldContent, 0600, e2e::FileOwner{0, 0}));
  ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(s.victimFile, OldContent, 0660, e2e::FileOwner{VictimId, DoorGroup}));
  c.plant(s);
  if (HasFatalFailure() || IsSkipped()) return;

  std::string program = s.base.File("ordupgrade");
  std::filesystem::copy_file(ORDUPGRADE_PATH, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  // Everything but the file and its copy, as it was before the run; a lock planted before
  // it must stay exactly as it is.
  FileState plantedLock = StateOf(s.file + ".lock");
  std::map<std::string, FileState> before;
  for (const std::string& folder : {s.door, s.base.File("outside")})
    for (const std::string& name : e2e::FilesIn(folder))
      if (name != "credit.cnf" && name != "credit.cnf.bak" && name != "credit.cnf.lock" && name != "node2.cnf")
        before[folder + "/" + name] = StateOf(folder + "/" + name);

  std::string setting = s.base.File("protected_hardlinks");
  { std::ofstream(setting) << c.hardlinks << "\n"; }
  e2e::StartOptions options;
  options.args = {"-c", pinned ? WithHardLinkSetting(Command(program, c.asRoot), setting) : Command(program, c.asRoot)};
  auto result = e2e::RunPiped("/bin/sh", "$\n", s.door, options);
  if (c.message.empty()) {
    EXPECT_TRUE(result.status.Exited(0)) << result.status << ": " << e2e::ShowBytes(result.output);
    EXPECT_EQ(e2e::ShowFileBytes(s.file), e2e::ShowBytes(NewContent));
  } else {
    EXPECT_TRUE(result.status.Exited(255)) << result.status;
    EXPECT_NE(result.output.find("credit.cnf: " + c.message + " in module ordupgrade at address "), std::string::npos)
        << e2e::ShowBytes(result.output);
  }

  for (const auto& [path, was] : before) {
    FileState now = StateOf(path);
    EXPECT_TRUE(now.content == was.content && now.mode == was.mode && now.uid == was.uid &&
                now.gid == was.gid && now.links <= was.links)
        << path << " changed: was " << Describe(was) << ", now " << Describe(now);
  }
  // The lock is gone, or is still exactly what was planted.
  FileState lock = StateOf(s.file + ".lock");
  EXPECT_TRUE(lock.content == plantedLock.content && lock.mode == plantedLock.mode && lock.uid == plantedLock.uid &&
              lock.gid == plantedLock.gid && lock.inode == plantedLock.inode && lock.links == plantedLock.links)
      << "the lock's name was " << Describe(plantedLock) << ", now " << Describe(lock);
  // Nothing but files of the saver's and the one copy is new.
  for (const std::string& name : e2e::FilesIn(s.door))
    EXPECT_TRUE(name == "credit.cnf" || name == "credit.cnf.bak" || name == "credit.cnf.lock" ||
                name == "node2.cnf" || before.count(s.door + "/" + name))
        << "left in the folder: " << name;
  for (const std::string& folder : {s.door, s.base.File("outside")})
    for (const std::string& name : e2e::FilesIn(folder)) {
      FileState state = StateOf(folder + "/" + name);
      if (S_ISREG(state.mode) && (state.mode & (S_ISUID | S_ISGID)) != 0) {
        EXPECT_EQ(state.uid, AttackerId) << folder << "/" << name << " is a set-id file: " << Describe(state);
      }
    }
  if (s.after) s.after();
}

const char* const AccessError = "Path/File access error";

INSTANTIATE_TEST_SUITE_P(
    Upgrade, SharedFolder,
    ::testing::Values(
        Attack{"HardLinkedLockStickyAsRoot", 01777, true, HardLinkedLock, ""},
        Attack{"HardLinkedLockOpenAsRoot", 0777, true, HardLinkedLock, ""},
        Attack{"HardLinkedLockGroupAsRoot", 02775, true, HardLinkedLock, ""},
        Attack{"HardLinkedLockStickyAsVictim", 01777, false, HardLinkedLock, ""},
        Attack{"HardLinkedLockGroupAsVictim", 02775, false, HardLinkedLock, ""},
        Attack{"AttackersFolderHardLinkedLockAsRoot", 0755, true, AttackersFolderHardLinkedLock, ""},
        Attack{"AttackersOpenLockStickyAsRoot", 01777, true, AttackersOpenLock, ""},
        Attack{"AttackersOpenLockOpenAsRoot", 0777, true, AttackersOpenLock, ""},
        Attack{"AttackersOpenLockGroupAsRoot", 02775, true, AttackersOpenLock, ""},
        Attack{"AttackersSymlinkStickyAsRoot", 01777, true, AttackersSymlink, AccessError},
        Attack{"AttackersSymlinkStickyAsVictim", 01777, false, AttackersSymlink, AccessError},
        Attack{"AttackersSetIdFileAsRoot", 01777, true, AttackersSetIdFile, ""},
        Attack{"AttackersSetIdFileGroupAsRoot", 02775, true, AttackersSetIdFile, ""},
        Attack{"BackupIsADirectoryInPlaceAsRoot", 02775, true, BackupIsADirectoryInPlace,
               "Cannot write .bak; credit.cnf unchanged"},
        Attack{"BackupIsADirectoryAsVictim", 02775, false, BackupIsADirectory, ""},
        Attack{"AttackersBackupInPlaceStickyAsVictim", 01777, false, AttackersBackupInPlace,
               "Cannot write .bak; credit.cnf unchanged"},
        Attack{"AccessListKeepsTheAttackerOutAsVictim", 02775, false, AccessListKeepsTheAttackerOut, ""},
        Attack{"UsersPrivateFileInPlaceAsRoot", 02775, true, UsersPrivateFileInPlace, ""},
        Attack{"ReaderLocksTheFileAsRoot", 02775, true, ReaderLocksTheFile, ""},
        Attack{"ReaderLocksTheFileAsVictim", 01777, false, ReaderLocksTheFile, ""},
        Attack{"AttackersLockSymlinkStickyAsVictim", 01777, false, AttackersLockSymlink, ""},
        Attack{"AttackersLockSymlinkStickyAsRoot", 01777, true, AttackersLockSymlink, ""},
        Attack{"RootsFileRenamedToTheLockGroupAsRoot", 02775, true, RootsFileRenamedToTheLock, ""},
        Attack{"RootsFileRenamedToTheLockGroupAsVictim", 02775, false, RootsFileRenamedToTheLock, ""},
        Attack{"RootsFileRenamedToTheLockInTheDoorsFolderAsRoot", 01777, true,
               RootsFileRenamedToTheLockInTheDoorsFolder, ""},
        Attack{"FoldersDefaultAccessListAsRoot", 0755, true, FoldersDefaultAccessList, ""},
        Attack{"FoldersDefaultAccessListInPlaceAsRoot", 0755, true, FoldersDefaultAccessListInPlace, ""},
        Attack{"RootsFileLinkedIntoTheDoorsFolderUnprotectedAsRoot", 0755, true, RootsFileLinkedIntoTheDoorsFolder,
               "credit.cnf has hard links: remove them", "0"},
        Attack{"RootsFileLinkedIntoAStickyFolderUnprotectedAsRoot", 01777, true, RootsFileLinkedIntoAStickyFolder,
               "credit.cnf has hard links: remove them", "0"},
        Attack{"SecondNameInRootsOwnFolderUnprotectedAsRoot", 0755, true, SecondNameOfSaversFile, "", "0"},
        Attack{"SecondNameInAStickyFolderUnprotectedAsVictim", 01777, false, SecondNameOfSaversFile,
               "credit.cnf has hard links: remove them", "0"}),
    e2e::CaseName);

// ---- Races ----------------------------------------------------------------------------

using e2e::HaveStrace;

void Write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Two upgrades of one file at once: one of them upgrades it, the other is refused (the lock
// is held) or finds under the lock the file upgraded already and changes nothing. Both
// writing means one upgraded a file the other had replaced meanwhile. Run by rename and in place.
class TwoUpgrades : public ::testing::TestWithParam<bool> {};

TEST_P(TwoUpgrades, NeverBothSucceed) {
  const bool inPlace = GetParam();
  e2e::TempFolder folder;
  Write(folder.File("old"), OldContent);
  Write(folder.File("answer"), "$\n");
  Write(folder.File("credit.cnf"), OldContent);
  if (inPlace) { ASSERT_EQ(link(folder.File("credit.cnf").c_str(), folder.File("node2.cnf").c_str()), 0); }
  constexpr int Rounds = 200;
  std::string program = e2e::ProgramShellCommand(ORDUPGRADE_PATH);
  // The file goes back to the old content in place, so a second name keeps seeing it.
  std::string script = "i=0; while [ $i -lt " + std::to_string(Rounds) + " ]; do i=$((i+1)); " +
                       "cat old > credit.cnf; rm -f credit.cnf.bak; " + program +
                       " < answer > one 2>&1 & first=$!; " + program +
                       " < answer > two 2>&1; second=$?; wait $first; first=$?; " +
                       "grep -q 'nothing changed' one && first=9; " +
                       "grep -q 'nothing changed' two && second=9; echo $first $second; done";
  e2e::StartOptions options;
  options.args = {"-c", script};
  auto result = e2e::RunPiped("/bin/sh", "", folder.Path(), options, std::chrono::seconds(120));
  ASSERT_TRUE(result.status.Exited(0)) << result.status;
  std::istringstream lines(result.output);
  int both = 0, rounds = 0, first = 0, second = 0;
  while (lines >> first >> second) {
    ++rounds;
    // 9: the run found the file upgraded already and wrote nothing.
    if (first == 0 && second == 0) ++both;
    EXPECT_TRUE(first == 0 || second == 0) << "neither upgrade wrote in round " << rounds;
  }
  EXPECT_EQ(rounds, Rounds) << e2e::ShowBytes(result.output.substr(0, 200));
  EXPECT_EQ(both, 0) << "both upgrades succeeded in " << both << " of " << rounds << " rounds";
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf")), NewContent);
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf.bak")), OldContent);
}

INSTANTIATE_TEST_SUITE_P(Upgrade, TwoUpgrades, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return std::string(param.param ? "InPlace" : "ByRename");
                         });

// Runs the upgrader under strace with the given fault injection in the folder, on a thread
// of its own, so that the test can act while the upgrader is held up.
struct SlowedUpgrade {
  e2e::PipedResult result;
  std::thread runner;
  // tracing: strace's options that choose the calls, and where their lines go.
  SlowedUpgrade(const std::string& folder, const std::string& inject,
                const std::string& tracing = "-o /dev/null") {
    runner = std::thread([this, folder, inject, tracing] {
      e2e::StartOptions options;
      options.args = {"-c", "exec /usr/bin/strace -qq -f " + tracing + " -e 'inject=" + inject + "' " +
                                e2e::ProgramShellCommand(ORDUPGRADE_PATH) + " < answer"};
      options.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
      result = e2e::RunPiped("/bin/sh", "", folder, options);
    });
  }
  e2e::PipedResult& Wait() {
    if (runner.joinable()) runner.join();
    return result;
  }
  ~SlowedUpgrade() { Wait(); }
};

using e2e::WaitUntil;

// A new-layout file put in place by rename, as a save does.
void SaveOver(const std::string& folder, const std::string& bytes) {
  Write(folder + "/saved.tmp", bytes);
  ASSERT_EQ(rename((folder + "/saved.tmp").c_str(), (folder + "/credit.cnf").c_str()), 0);
}

// An upgrade held up between its first read and its write (at the close of that read) while
// a save replaces the file: the upgrade reads the file again under the lock, finds the
// save's new-layout file, and changes nothing; the save is not lost.
TEST(SlowedUpgrade, LosesNoSaveMadeMeanwhile) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  e2e::TempFolder folder;
  Write(folder.File("answer"), "$\n");
  Write(folder.File("credit.cnf"), OldContent);
  const std::string saved = NewContent;  // what the save wrote: a new-layout file
  const std::string trace = folder.File("trace");
  SlowedUpgrade run(folder.Path(), "close:delay_enter=400000:when=1",
                    "-P credit.cnf -e trace=openat,open,close -o '" + trace + "'");
  // The read has opened the file; the close after it is held up.
  ASSERT_TRUE(WaitUntil([&] { return e2e::ReadFileBytes(trace).value_or("").find("credit.cnf") != std::string::npos; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::string edited = saved;
  edited.replace(0, 5, "Other");  // the save changed the sysop's name
  SaveOver(folder.Path(), edited);
  auto& result = run.Wait();
  EXPECT_TRUE(result.status.Exited(0)) << result.status << ": " << e2e::ShowBytes(result.output);
  EXPECT_NE(result.output.find("credit.cnf: already in the new layout, nothing changed"), std::string::npos)
      << e2e::ShowBytes(result.output);
  EXPECT_EQ(e2e::ShowBytes(e2e::ReadFileBytes(folder.File("credit.cnf")).value_or("")), e2e::ShowBytes(edited))
      << "the save made meanwhile was overwritten";
}

// A third program renames another file over credit.cnf while the upgrade writes the file
// itself: the upgrade says so and ends with status 255.
TEST(SlowedUpgrade, SaysWhenTheFileWasReplacedDuringTheSave) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  e2e::TempFolder folder;
  Write(folder.File("answer"), "$\n");
  Write(folder.File("credit.cnf"), OldContent);
  ASSERT_EQ(link(folder.File("credit.cnf").c_str(), folder.File("node2.cnf").c_str()), 0);
  SlowedUpgrade run(folder.Path(), "ftruncate:delay_enter=400000");
  // The new content is in the file, its length not yet set.
  ASSERT_TRUE(WaitUntil([&] { return e2e::ReadFileBytes(folder.File("node2.cnf")) == NewContent; }));
  SaveOver(folder.Path(), "another program's file\r\n");
  auto& result = run.Wait();
  EXPECT_TRUE(result.status.Exited(255)) << result.status;
  EXPECT_NE(result.output.find("credit.cnf: credit.cnf was replaced by another program during the save in module ordupgrade"),
            std::string::npos)
      << e2e::ShowBytes(result.output);
  EXPECT_EQ(e2e::ReadFileBytes(folder.File("node2.cnf")), NewContent);
}

// The attacker's symlink under the lock's name in a sticky folder, which the sysop may not
// remove and root could: the sysop's upgrade is held up under its lock (at its first sync)
// while root's upgrade runs. Root's must be refused, or both run at once and root's upgrade
// of the old file replaces the sysop's.
TEST(SlowedUpgrade, APlantedLockNeverLetsTwoUpgradesRunAtOnce) {
  std::string why;
  if (!CanRunTheRows(why)) GTEST_SKIP() << why;
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  e2e::TempFolder base;
  ASSERT_EQ(chmod(base.Path().c_str(), 0755), 0);
  const std::string door = base.File("door");
  ASSERT_EQ(mkdir(door.c_str(), 0755), 0);
  ASSERT_EQ(chmod(door.c_str(), 01777), 0);
  const std::string file = door + "/credit.cnf";
  ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(file, OldContent, 0664, e2e::FileOwner{VictimId, DoorGroup}));
  ASSERT_EQ(symlink("/nowhere", (file + ".lock").c_str()), 0);
  ASSERT_EQ(lchown((file + ".lock").c_str(), AttackerId, AttackerId), 0);
  Write(door + "/answer", "$\n");
  std::string program = base.File("ordupgrade");
  std::filesystem::copy_file(ORDUPGRADE_PATH, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  std::atomic<bool> firstDone{false};
  e2e::PipedResult first;
  std::thread sysop([&] {
    e2e::StartOptions options;
    options.args = {"-c", "exec /usr/bin/strace -qq -f -o /dev/null -e inject=fsync:delay_enter=3000000:when=1 " +
                              Words(program, false) + " < answer"};
    options.env.push_back({"ASAN_OPTIONS", "detect_leaks=0"});
    first = e2e::RunPiped("/bin/sh", "", door, options);
    firstDone = true;
  });
  // The sysop's save holds its lock and has made its fresh file (the new content, or the
  // copy of the old one), whose sync is held up.
  bool held = WaitUntil([&] {
    for (const std::string& name : e2e::FilesIn(door))
      if (name.starts_with("credit.cnf.new-")) {
        auto bytes = e2e::ReadFileBytes(door + "/" + name);
        if (bytes == OldContent || bytes == NewContent) return true;
      }
    return false;
  });
  e2e::StartOptions options;
  options.args = {"-c", Command(program, true) + " < answer"};
  auto second = e2e::RunPiped("/bin/sh", "", door, options);
  bool overlapped = !firstDone;
  sysop.join();
  ASSERT_TRUE(held) << "the sysop's upgrade never reached its sync: " << e2e::ShowBytes(first.output);
  if (!overlapped) GTEST_SKIP() << "the machine is too slow: root's upgrade ended after the sysop's";
  EXPECT_TRUE(second.status.Exited(255)) << "root's upgrade ran beside the sysop's: " << second.status;
  EXPECT_NE(second.output.find("credit.cnf: Permission denied in module ordupgrade at address "), std::string::npos)
      << e2e::ShowBytes(second.output);
  EXPECT_TRUE(first.status.Exited(0)) << first.status << ": " << e2e::ShowBytes(first.output);
  EXPECT_EQ(e2e::ShowBytes(e2e::ReadFileBytes(file).value_or("")), e2e::ShowBytes(NewContent));
  EXPECT_EQ(e2e::ReadFileBytes(file + ".bak"), OldContent);
}

// The attacker swaps credit.cnf between an old-layout file and a symlink to root's file in a
// sticky folder while root upgrades, round after round: the name is opened once, by the
// kernel, which refuses to follow the attacker's link, so root's file never changes.
TEST(SwappedName, NeverTurnsRootsUpgradeOntoAnotherFile) {
  std::string why;
  if (!CanRunTheRows(why)) GTEST_SKIP() << why;
  e2e::KernelSetting symlinks("protected_symlinks", "1");
  if (!symlinks.Set()) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  e2e::TempFolder base;
  ASSERT_EQ(chmod(base.Path().c_str(), 0755), 0);
  const std::string door = base.File("door");
  ASSERT_EQ(mkdir(door.c_str(), 0755), 0);
  ASSERT_EQ(chmod(door.c_str(), 01777), 0);
  const std::string secret = base.File("root.cnf");
  ASSERT_NO_FATAL_FAILURE(e2e::WriteFileBytes(secret, OldContent, 0600, e2e::FileOwner{0, 0}));
  Write(door + "/answer", "$\n");

  std::atomic<bool> stop{false};
  std::thread attacker([&] {
    for (int n = 0; !stop; ++n) {
      std::string link = door + "/.l" + std::to_string(n), file = door + "/.f" + std::to_string(n);
      if (symlink(secret.c_str(), link.c_str()) == 0) {
        lchown(link.c_str(), AttackerId, AttackerId);
        rename(link.c_str(), (door + "/credit.cnf").c_str());
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
      Write(file, OldContent);
      chown(file.c_str(), AttackerId, AttackerId);
      rename(file.c_str(), (door + "/credit.cnf").c_str());
      std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
  });
  std::string program = e2e::ProgramShellCommand(ORDUPGRADE_PATH);
  e2e::StartOptions options;
  options.args = {"-c", "i=0; while [ $i -lt 100 ]; do i=$((i+1)); " + program +
                            " < answer > /dev/null 2>&1; echo $?; done"};
  auto result = e2e::RunPiped("/bin/sh", "", door, options, std::chrono::seconds(120));
  stop = true;
  attacker.join();
  ASSERT_TRUE(result.status.Exited(0)) << result.status;
  // How many runs met the attacker's plain file whole depends on the machine's speed (a
  // slow build sees the name change under it every time and refuses): only root's file is
  // checked.
  FileState now = StateOf(secret);
  EXPECT_EQ(e2e::ShowBytes(now.content), e2e::ShowBytes(OldContent)) << "root's file was upgraded";
  EXPECT_EQ(now.mode & 07777, 0600u);
  EXPECT_EQ(now.uid, 0u);
  EXPECT_NE(access((secret + ".bak").c_str(), F_OK), 0) << "a copy of root's file was made beside it";
}

}  // namespace
