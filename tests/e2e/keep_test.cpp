// What a replace keeps around credit.cnf, over the real upgrader run from a script, as root
// and as a plain sysop: access lists, extended attributes, owner and group, hard links, a
// folder the sysop may not write, a lock left by a killed run or held by a live one, the
// kernel's refusal, and the file-size limit. Each row checks the report and the status,
// the content, everything the system keeps about the file (mode, owner, group, link count,
// every attribute, the access list included), the previous generation in credit.cnf.bak,
// and that no other file is left.
//
// The rows need root to set the scene up (other users, owners, access lists, mounts);
// without it, or without setpriv, they are skipped with the reason.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The plain sysop of the rows, the door's group they belong to, and the door's account.
constexpr uid_t SysopId = 4242;
constexpr gid_t SysopGroup = 4242;
constexpr gid_t BbsGroup = 4343;
constexpr uid_t NobodyId = 65534;

std::vector<std::string> OldLines() {
  std::vector<std::string> lines = e2e::SmallBoardSettings();
  // Three options with long screen paths: the file is close to 1 KiB, so a long answer
  // takes it past a file-size limit of one block.
  for (char key : {'A', 'B', 'C'}) {
    std::string path = "C:\\" + std::string(245, key) + ".ANS";
    for (std::string line : {std::string(1, key), path, std::string("20"), std::string("30"), std::string("9.95")})
      lines.push_back(line);
  }
  lines.push_back("***");
  return lines;
}

const std::string OldContent = e2e::FileOf(OldLines());

// The upgraded file for an answer.
std::string NewContent(const std::string& answer) {
  return e2e::FileOf(e2e::UpgradedLines(OldLines(), answer));
}

bool Run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Everything the system keeps about a file besides its content and its times.
std::string Metadata(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "(missing)";
  std::ostringstream out;
  out << "mode " << std::oct << (info.st_mode & 07777) << std::dec << " owner " << info.st_uid << ":"
      << info.st_gid << " links " << info.st_nlink;
  std::vector<char> names(65536);
  ssize_t size = listxattr(path.c_str(), names.data(), names.size());
  std::map<std::string, std::string> attributes;
  for (ssize_t at = 0; size > 0 && at < size;) {
    std::string name = names.data() + at;
    at += ssize_t(name.size()) + 1;
    std::vector<char> value(65536);
    ssize_t length = getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    attributes[name] = length < 0 ? "(unreadable)" : e2e::ShowBytes(std::string(value.data(), size_t(length)));
  }
  for (const auto& [name, value] : attributes) out << " " << name << "=" << value;
  return out.str();
}

// One row's scene: a base folder everyone may enter, the program's working folder in it,
// and the program as the row's user runs it.
struct Scene {
  e2e::TempFolder base;
  std::string work = base.File("work");
  std::string file = work + "/credit.cnf";
  bool plainUser = false;
  std::string limit;  // a ulimit -f figure in 1 KiB blocks, or empty
  e2e::UndoSteps undo;
};

struct KeepCase {
  const char* name;
  bool plainUser;
  void (*setup)(Scene&);
  std::string answer;
  std::string message;  // the failure report's message; empty: the upgrade succeeds
  bool copyKept;        // a credit.cnf.bak with the old content and mode is expected
  std::vector<std::string> leftAfter;  // files that must be gone afterwards (a left lock)
};

void PrintTo(const KeepCase& c, std::ostream* out) { *out << c.name; }

// A working folder the row's user may write, holding their old file.
void OwnFolder(Scene& s, mode_t fileMode = 0644) {
  ASSERT_EQ(mkdir(s.work.c_str(), 0755), 0) << strerror(errno);
  e2e::WriteFileBytes(s.file, OldContent, fileMode);
  if (s.plainUser) {
    ASSERT_EQ(chown(s.work.c_str(), SysopId, SysopGroup), 0);
    ASSERT_EQ(chown(s.file.c_str(), SysopId, SysopGroup), 0);
  }
}

void PlainFile(Scene& s) { OwnFolder(s); }

void AccessList(Scene& s) {
  if (access("/usr/bin/setfacl", X_OK) != 0) GTEST_SKIP() << "setfacl is not installed (package acl)";
  OwnFolder(s, 0640);
  ASSERT_TRUE(Run("setfacl -m u:nobody:rw " + Quoted(s.file))) << "setfacl failed";
}

void ExtendedAttribute(Scene& s) {
  OwnFolder(s);
  ASSERT_EQ(setxattr(s.file.c_str(), "user.note", "door file", 9, 0), 0) << strerror(errno);
}

void HardLink(Scene& s) {
  OwnFolder(s);
  ASSERT_EQ(link(s.file.c_str(), (s.work + "/node2.cnf").c_str()), 0) << strerror(errno);
}

// The door's account owns its file, in a folder its group may write; the sysop belongs to
// that group. A new file would be the sysop's and lose the owner.
void DoorOwnsTheFile(Scene& s) {
  ASSERT_EQ(mkdir(s.work.c_str(), 0775), 0) << strerror(errno);
  ASSERT_EQ(chmod(s.work.c_str(), 0775), 0);  // past the umask
  ASSERT_EQ(chown(s.work.c_str(), 0, BbsGroup), 0);
  e2e::WriteFileBytes(s.file, OldContent, 0660);
  ASSERT_EQ(chown(s.file.c_str(), NobodyId, BbsGroup), 0);
}

// The sysop's own file in the door's group, which is not the sysop's first group: a new
// file must be given the group.
void SysopFileInDoorGroup(Scene& s) {
  OwnFolder(s, 0640);
  ASSERT_EQ(chown(s.file.c_str(), s.plainUser ? SysopId : 0, BbsGroup), 0);
}

// A folder only root may write, holding a file everyone may write.
void FolderNotWritable(Scene& s) {
  ASSERT_EQ(mkdir(s.work.c_str(), 0755), 0) << strerror(errno);
  e2e::WriteFileBytes(s.file, OldContent, 0666);
}

// A folder the sysop may write and enter but not read, so it cannot be opened for its sync.
void FolderNotReadable(Scene& s) {
  OwnFolder(s);
  ASSERT_EQ(chown(s.work.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(s.work.c_str(), 0733), 0);
}

// A file under the lock's name that no save of ours left (ours hold only their identity):
// left exactly as it is, while the save locks the file itself.
void LeftLock(Scene& s) {
  OwnFolder(s);
  e2e::WriteFileBytes(s.file + ".lock", "half of a new file, left by a kill -9", 0644);
  if (s.plainUser) {
    ASSERT_EQ(chown((s.file + ".lock").c_str(), SysopId, SysopGroup), 0);
  }
}

void LiveLock(Scene& s) {
  OwnFolder(s);
  int fd = e2e::HoldSaveLock(s.file + ".lock", 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  s.undo.push_back([fd] { close(fd); });
}

// Root's file, which the sysop may read but not write.
void AnotherUsersFile(Scene& s) {
  ASSERT_EQ(mkdir(s.work.c_str(), 0777), 0) << strerror(errno);
  ASSERT_EQ(chmod(s.work.c_str(), 0777), 0);
  e2e::WriteFileBytes(s.file, OldContent, 0644);
}

// The new content is one block past the file-size limit; the old one fits.
void SizeLimit(Scene& s) {
  OwnFolder(s);
  s.limit = "1";
}

// A single-file bind mount, as a container's -v credit.cnf:... makes: no rename can replace it.
void BindMount(Scene& s) {
  OwnFolder(s);
  std::string outside = s.base.File("outside.cnf");
  e2e::WriteFileBytes(outside, OldContent, 0644);
  if (mount(outside.c_str(), s.file.c_str(), nullptr, MS_BIND, nullptr) != 0)
    GTEST_SKIP() << "cannot bind-mount here: " << strerror(errno);
  std::string file = s.file;
  s.undo.push_back([file] { umount2(file.c_str(), MNT_DETACH); });
}

class Keep : public ::testing::TestWithParam<KeepCase> {};

TEST_P(Keep, TheUpgradeKeepsWhatSurroundsTheFile) {
  const KeepCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set the scene up";
  if (e2e::SetprivPath().empty()) GTEST_SKIP() << "setpriv is not installed";
  Scene s;
  s.plainUser = c.plainUser;
  ASSERT_EQ(chmod(s.base.Path().c_str(), 0755), 0);
  c.setup(s);
  if (HasFatalFailure() || IsSkipped()) return;

  // The program in a place every user may run it from.
  std::string program = s.base.File("ordupgrade");
  std::filesystem::copy_file(ORDUPGRADE_PATH, program);
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);

  const std::string before = Metadata(s.file);
  std::vector<std::string> filesBefore = e2e::FilesIn(s.work);
  std::string script;
  if (!s.limit.empty()) script += "ulimit -f " + s.limit + "; ";
  script += "exec ";
  if (c.plainUser)
    script += "setpriv --reuid=" + std::to_string(SysopId) + " --regid=" + std::to_string(SysopGroup) +
              " --groups=" + std::to_string(BbsGroup) + " ";
  for (const std::string& word : e2e::ProgramCommand(program)) script += Quoted(word) + " ";
  e2e::StartOptions options;
  options.args = {"-c", script};
  auto result = e2e::RunPiped("/bin/sh", c.answer + "\n", s.work, options);

  const bool success = c.message.empty();
  if (success) {
    EXPECT_TRUE(result.status.Exited(0)) << result.status << ": " << result.output;
    EXPECT_EQ(result.output, "");
  } else {
    EXPECT_TRUE(result.status.Exited(255)) << result.status;
    EXPECT_NE(result.output.find("credit.cnf: " + c.message + " in module ordupgrade at address "), std::string::npos)
        << e2e::ShowBytes(result.output);
  }
  EXPECT_EQ(e2e::ShowFileBytes(s.file),
            e2e::ShowBytes(success ? NewContent(c.answer) : OldContent));
  EXPECT_EQ(Metadata(s.file), before) << "what the system keeps about the file changed";

  std::vector<std::string> expected;
  for (const std::string& name : filesBefore)
    if (std::find(c.leftAfter.begin(), c.leftAfter.end(), name) == c.leftAfter.end() &&
        name != "credit.cnf.bak")
      expected.push_back(name);
  if (c.copyKept) {
    expected.push_back("credit.cnf.bak");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(e2e::ShowFileBytes(s.file + ".bak"), e2e::ShowBytes(OldContent));
    struct stat copy {}, file {};
    ASSERT_EQ(stat((s.file + ".bak").c_str(), &copy), 0);
    ASSERT_EQ(stat(s.file.c_str(), &file), 0);
    EXPECT_EQ(copy.st_mode & 07777, file.st_mode & 07777) << "the copy has another mode";
    EXPECT_NE(copy.st_ino, file.st_ino) << "the copy is the file itself";
  }
  EXPECT_EQ(e2e::FilesIn(s.work), expected) << "a file was left, or the copy is missing";

  // A second name of the file sees the new content: the file was not split.
  if (std::string(c.name).starts_with("HardLink")) {
    EXPECT_EQ(e2e::ReadFileBytes(s.work + "/node2.cnf"), e2e::ReadFileBytes(s.file));
  }
}

const char* const DiskFull = "Disk full";

INSTANTIATE_TEST_SUITE_P(
    Upgrade, Keep,
    ::testing::Values(
        KeepCase{"PlainFileAsRoot", false, PlainFile, "$", "", true, {}},
        KeepCase{"PlainFileAsSysop", true, PlainFile, "$", "", true, {}},
        KeepCase{"AccessListAsRoot", false, AccessList, "$", "", true, {}},
        KeepCase{"AccessListAsSysop", true, AccessList, "$", "", true, {}},
        KeepCase{"ExtendedAttributeAsRoot", false, ExtendedAttribute, "$", "", true, {}},
        KeepCase{"ExtendedAttributeAsSysop", true, ExtendedAttribute, "$", "", true, {}},
        KeepCase{"HardLinkAsRoot", false, HardLink, "$", "", true, {}},
        KeepCase{"HardLinkAsSysop", true, HardLink, "$", "", true, {}},
        KeepCase{"DoorOwnsTheFileAsSysop", true, DoorOwnsTheFile, "$", "", true, {}},
        KeepCase{"SysopFileInDoorGroupAsSysop", true, SysopFileInDoorGroup, "$", "", true, {}},
        KeepCase{"SysopFileInDoorGroupAsRoot", false, SysopFileInDoorGroup, "$", "", true, {}},
        // No copy fits where no new file does: the content is written in one call.
        KeepCase{"FolderNotWritableAsSysop", true, FolderNotWritable, "$", "", false, {}},
        KeepCase{"FolderNotReadableAsSysop", true, FolderNotReadable, "$", "", true, {}},
        KeepCase{"LeftLockAsRoot", false, LeftLock, "$", "", true, {}},
        KeepCase{"LeftLockAsSysop", true, LeftLock, "$", "", true, {}},
        KeepCase{"LiveLockAsRoot", false, LiveLock, "$", "Permission denied", false, {}},
        KeepCase{"LiveLockAsSysop", true, LiveLock, "$", "Permission denied", false, {}},
        KeepCase{"AnotherUsersFileAsSysop", true, AnotherUsersFile, "$", "Path/File access error", false, {}},
        KeepCase{"SizeLimitAsRoot", false, SizeLimit, std::string(300, '$'), DiskFull, false, {}},
        KeepCase{"SizeLimitAsSysop", true, SizeLimit, std::string(300, '$'), DiskFull, false, {}},
        KeepCase{"BindMountAsRoot", false, BindMount, "$", "", true, {}}),
    e2e::CaseName);

}  // namespace
