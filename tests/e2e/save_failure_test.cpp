// A save that the file system refuses, in a pseudo-terminal: a directory named credit.cnf,
// a read-only file, an immutable file, a named pipe, a full disk, a user who may write
// neither the folder nor the file, a lock held by a second save, a file-size limit, and
// another user's symlinks (planted before the start, or swapped in after an --edit loaded
// the file). Each row checks the failure report and its key, the exit status 255 (an edit
// tells on its panel and goes back to the menu instead), and that the folder is exactly as
// it was: the old file byte for byte, no lock file left.
//
// Most rows need root (a tmpfs mount, the immutable flag, a second user); where the machine
// cannot set a row up, the row is skipped with the reason.
#include "harness.h"
#include "screens.h"
#include "machine_scenes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using e2e::Terminal;
namespace keys = e2e::keys;

// The unprivileged user and group of the permission row.
constexpr uid_t NobodyId = 65534;

const std::string OldFile = e2e::FileOf({"Old Sysop", "Old Board", "C:\\OLD\\WELCOME.ANS",
                                         "", "C:\\OLD\\", "", "Fee:", "2", "100", "", "", "",
                                         "NY", "Y", "N", "Y", "A", "C:\\OLD\\A.ANS", "20",
                                         "30", "9.95", "***"});

// Where a row runs the program, and what it must undo before its folders go away.
struct Scene {
  e2e::TempFolder base;
  std::string work = base.File("work");  // the program's working folder
  std::string binary = ORDSETUP_PATH;
  std::vector<std::string> args;
  e2e::UndoSteps undo;
  // What happens to the folder once the program has loaded the file and shows its screen.
  std::function<void()> afterLoad;
};

void MakeWorkFolder(Scene& s) { ASSERT_EQ(mkdir(s.work.c_str(), 0755), 0) << strerror(errno); }

void DirectoryNamedCreditCnf(Scene& s) {
  MakeWorkFolder(s);
  ASSERT_EQ(mkdir((s.work + "/credit.cnf").c_str(), 0755), 0) << strerror(errno);
  e2e::WriteFileBytes(s.work + "/credit.cnf/inside.txt", OldFile, 0644);
}

void ReadOnlyFile(Scene& s) {
  MakeWorkFolder(s);
  e2e::WriteFileBytes(s.work + "/credit.cnf", OldFile, 0444);
}

void ImmutableFile(Scene& s) {
  MakeWorkFolder(s);
  std::string path = s.work + "/credit.cnf";
  e2e::WriteFileBytes(path, OldFile, 0644);
  ASSERT_EQ(access(path.c_str(), R_OK), 0) << strerror(errno);
  if (!scenes::SetImmutableFlag(path, true))
    GTEST_SKIP() << "cannot make a file immutable here: " << strerror(errno);
  // Cleared whatever the test does, or its folder could never be removed.
  s.undo.push_back([path] { scenes::SetImmutableFlag(path, false); });
}

void NamedPipe(Scene& s) {
  MakeWorkFolder(s);
  ASSERT_EQ(mkfifo((s.work + "/credit.cnf").c_str(), 0644), 0) << strerror(errno);
}

// A small tmpfs holding the old file and a filler that takes every block left, so that not
// one byte of the new file fits.
void FillDisk(Scene& s, const std::string& file) {
  MakeWorkFolder(s);
  if (!scenes::MountSmallDisk(s.work, "size=256k,mode=0755"))
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  std::string work = s.work;
  s.undo.push_back([work] { scenes::UnmountSmallDisk(work); });
  e2e::WriteFileBytes(s.work + "/credit.cnf", file, 0644);
  int fd = open((s.work + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  std::string block(4096, 'f');
  while (write(fd, block.data(), block.size()) > 0) {
  }
  int failure = errno;
  close(fd);
  ASSERT_EQ(failure, ENOSPC) << "the filler stopped for another reason: " << strerror(failure);
}

void FullDisk(Scene& s) { FillDisk(s, OldFile); }

// The same full disk under an edit of a new-layout file.
void FullDiskInAnEdit(Scene& s) {
  FillDisk(s, e2e::FileOf({"Old Sysop", "Old Board", "C:\\OLD\\WELCOME.ANS", "", "C:\\OLD\\", "",
                           "Fee:", "2", "100", "", "", "", "NY", "Y", "N", "Y", "$", "***"}));
  s.args = {"--edit"};
}

// Another user, in a folder that only root may write to, saving over root's 0644 file: the
// kernel refuses both a new file and writing the old one.
void AnotherUsersFile(Scene& s) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const std::string& setpriv = e2e::SetprivPath();
  if (setpriv.empty()) GTEST_SKIP() << "setpriv is not installed";
  // The other user must reach the program: a copy in a folder everyone may enter.
  ASSERT_EQ(chmod(s.base.Path().c_str(), 0755), 0) << strerror(errno);
  std::string copy = s.base.File("ordsetup");
  std::error_code failed;
  std::filesystem::copy_file(ORDSETUP_PATH, copy, failed);
  ASSERT_FALSE(failed) << failed.message();
  ASSERT_EQ(chmod(copy.c_str(), 0755), 0);
  MakeWorkFolder(s);
  e2e::WriteFileBytes(s.work + "/credit.cnf", OldFile, 0644);
  s.binary = setpriv;
  s.args = {"--reuid=" + std::to_string(NobodyId), "--regid=" + std::to_string(NobodyId),
            "--clear-groups"};
  for (const std::string& word : e2e::ProgramCommand(copy)) s.args.push_back(word);
}

// A file-size limit (ulimit -f, limits.conf fsize) that the new file passes: the write
// fails as on a full disk, where the limit's signal would otherwise end the program in the
// middle of the save with the terminal left raw.
void FileSizeLimit(Scene& s) {
  MakeWorkFolder(s);
  e2e::WriteFileBytes(s.work + "/credit.cnf", OldFile, 0644);
  s.binary = "/bin/sh";
  s.args = {"-c", "ulimit -f 0; exec " + e2e::ProgramShellCommand(ORDSETUP_PATH)};
}

// A second save running at the same moment: it holds the lock, as the kernel keeps it for
// a live process only.
void HeldByAnotherSave(Scene& s) {
  MakeWorkFolder(s);
  e2e::WriteFileBytes(s.work + "/credit.cnf", OldFile, 0644);
  int fd = e2e::HoldSaveLock(s.work + "/credit.cnf.lock");
  ASSERT_GE(fd, 0) << strerror(errno);
  s.undo.push_back([fd] { close(fd); });
}

// The kernel's protected_symlinks for the row, put back when the scene goes.
bool ProtectSymlinks(Scene& s) {
  auto setting = std::make_shared<e2e::KernelSetting>("protected_symlinks", "1");
  s.undo.push_back([setting] {});
  return setting->Set();
}

// Another user's symlink named credit.cnf in a sticky folder, pointing at root's own file
// elsewhere: the kernel refuses to follow it for root, and root's file stays as it was.
void AttackersSymlinkInStickyFolder(Scene& s) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  if (!ProtectSymlinks(s)) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  ASSERT_EQ(mkdir(s.work.c_str(), 0755), 0);
  ASSERT_EQ(chmod(s.work.c_str(), 01777), 0);
  std::string secret = s.base.File("secret.cnf");
  e2e::WriteFileBytes(secret, OldFile, 0600);
  ASSERT_EQ(symlink(secret.c_str(), (s.work + "/credit.cnf").c_str()), 0);
  ASSERT_EQ(lchown((s.work + "/credit.cnf").c_str(), NobodyId, NobodyId), 0);
  std::string base = s.base.Path();
  s.undo.push_back([secret, base] {
    EXPECT_EQ(e2e::ReadFileBytes(secret), OldFile) << "root's file was written";
    EXPECT_EQ(e2e::FilesIn(base), (std::vector<std::string>{"secret.cnf", "work"}));
  });
}

// --edit as root loads root's file in a sticky folder; then another user swaps it for their
// symlink to root's file elsewhere. The save opens the name afresh, under the kernel's rules,
// which refuse the link: root's other file stays as it was.
void SwappedForASymlinkAfterTheLoad(Scene& s) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  if (!ProtectSymlinks(s)) GTEST_SKIP() << "fs.protected_symlinks cannot be set here";
  ASSERT_EQ(mkdir(s.work.c_str(), 0755), 0);
  ASSERT_EQ(chmod(s.work.c_str(), 01777), 0);
  const std::string newLayout = e2e::FileOf({"Old Sysop", "Old Board", "C:\\OLD\\WELCOME.ANS", "",
                                             "C:\\OLD\\", "", "Fee:", "2", "100", "", "", "", "NY", "Y",
                                             "N", "Y", "$", "***"});
  e2e::WriteFileBytes(s.work + "/credit.cnf", newLayout, 0644);
  std::string secret = s.base.File("secret.cnf");
  e2e::WriteFileBytes(secret, OldFile, 0600);
  s.args = {"--edit"};
  std::string work = s.work;
  s.afterLoad = [work, secret] {
    std::string link = work + "/swap";
    ASSERT_EQ(symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), NobodyId, NobodyId), 0);
    ASSERT_EQ(rename(link.c_str(), (work + "/credit.cnf").c_str()), 0);
  };
  s.undo.push_back([secret] { EXPECT_EQ(e2e::ReadFileBytes(secret), OldFile) << "root's file was written"; });
}

// A symlink to nothing: following it would make a file wherever its owner chose.
void DanglingSymlink(Scene& s) {
  MakeWorkFolder(s);
  std::string made = s.base.File("made.cnf");
  ASSERT_EQ(symlink(made.c_str(), (s.work + "/credit.cnf").c_str()), 0);
  s.undo.push_back([made] { EXPECT_NE(access(made.c_str(), F_OK), 0) << "the link's target was made"; });
}

// Everything in a folder, for comparing before and after: each entry's type, mode, owner
// and content, folders with what they hold.
void Describe(const std::string& path, const std::string& name, std::ostringstream& out) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    out << name << ": " << strerror(errno) << "\n";
    return;
  }
  out << name << ": mode " << std::oct << info.st_mode << std::dec << ", owner " << info.st_uid
      << ":" << info.st_gid;
  if (S_ISREG(info.st_mode)) {
    auto bytes = e2e::ReadFileBytes(path);
    if (!bytes) {
      out << ", unreadable";
    } else if (bytes->size() <= 4096) {
      out << ", " << e2e::ShowBytes(*bytes);
    } else {
      // A big filler is told by its size and a hash of its bytes.
      uint64_t hash = 14695981039346656037u;
      for (char ch : *bytes) hash = (hash ^ uint8_t(ch)) * 1099511628211u;
      out << ", " << bytes->size() << " bytes hashing to " << std::hex << hash << std::dec;
    }
  }
  out << "\n";
  if (S_ISDIR(info.st_mode))
    for (const std::string& entry : e2e::FilesIn(path))
      Describe(path + "/" + entry, name + "/" + entry, out);
}

std::string Snapshot(const std::string& folder) {
  std::ostringstream out;
  for (const std::string& entry : e2e::FilesIn(folder)) Describe(folder + "/" + entry, entry, out);
  return out.str();
}

struct FailureCase {
  const char* name;
  void (*setup)(Scene&);
  std::string message;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SaveFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SaveFailure, ReportsAndLeavesTheFolderAsItWas) {
  const FailureCase& c = GetParam();
  Scene scene;
  c.setup(scene);
  if (HasFatalFailure() || IsSkipped()) return;
  const std::string before = Snapshot(scene.work);

  e2e::StartOptions options = e2e::Prefilled();
  options.folder = scene.work;
  options.args = scene.args;
  Terminal t;
  const bool edit = !scene.args.empty() && scene.args[0] == "--edit";
  if (edit) {
    // The edit opens on the main screen with the file loaded, its values in their fields;
    // it is saved as it stands. The screen comes in one frame, so its last line tells it is
    // all there.
    ASSERT_TRUE(t.Start(scene.binary, 25, 80, options)) << t.Error();
    ASSERT_TRUE(t.WaitForText(22, 3, "Menu Options Added So Far : ")) << t.Dump();
  } else {
    ASSERT_TRUE(e2e::OpenMainScreen(t, options, scene.binary));
  }
  if (scene.afterLoad) {
    scene.afterLoad();
    if (HasFatalFailure()) return;
  }
  const std::string loaded = scene.afterLoad ? Snapshot(scene.work) : before;
  if (!edit) { ASSERT_TRUE(e2e::EnterSetting(t, 0, 1, "New Sysop")); }
  ASSERT_TRUE(e2e::SelectItem(t, edit ? 0 : 1, 17));
  t.Send(keys::Enter);

  if (edit) {
    // An edit's failed save is told on the help panel, and a key goes back to the menu with
    // the edits kept; leaving then writes nothing.
    // The panel's rows joined with one blank, each without the blanks at its end.
    auto panel = [&] {
      std::string text;
      for (int row = 19; row <= 23; ++row) {
        std::string part = t.Text(row, 38, 40);
        while (!part.empty() && part.back() == ' ') part.pop_back();
        if (!part.empty()) text += (text.empty() ? "" : " ") + part;
      }
      return text;
    };
    const std::string told = "Not saved: " + c.message + ".";
    ASSERT_TRUE(t.WaitFor([&] { return panel().rfind(told, 0) == 0 && panel().find("Press any key for the menu.") != std::string::npos; }))
        << "wanted \"" << told << "\" on the panel\n" << t.Dump();
    t.Send(" ");
    ASSERT_TRUE(t.WaitFor([&] { return panel().empty() && e2e::LabelHighlighted(t, 17); }))
        << t.Dump();
    t.Send(keys::Esc);
    EXPECT_TRUE(t.WaitExit().Exited(0));
    EXPECT_EQ(Snapshot(scene.work), loaded);
    return;
  }

  // The label of item 17 is drawn without its highlight with a line end, so the cursor is
  // at row 21: the report's line end starts it on row 22, and the prompt follows an empty
  // row 23.
  const std::regex report("^" + c.message +
                          " in module ordsetup at address [0-9A-Fa-f]{4}:[0-9A-Fa-f]{4}");
  auto reported = [&](int row) {
    return std::regex_search(t.RowText(row), report) &&
           t.Text(row + 2, 1, int(e2e::PressAnyKey.size())) == e2e::PressAnyKey;
  };
  ASSERT_TRUE(t.WaitFor([&] { return reported(22); }))
      << "wanted \"" << c.message << " in module ordsetup at address XXXX:XXXX\" on row 22 and \""
      << e2e::PressAnyKey << "\" on row 24\n" << t.Dump();
  EXPECT_TRUE(t.Running()) << "ended before the key";

  auto status = e2e::PressKeyUntilExit(t);
  EXPECT_TRUE(status.Exited(255)) << status;
  // The line end after the key scrolls the window up by one row; row 25 keeps the pre-fill.
  EXPECT_TRUE(reported(21)) << t.Dump();
  e2e::ExpectedScreen untouched;
  untouched.Pattern(25, 25, 1, 80);
  EXPECT_TRUE(ScreenMatches(t, untouched));
  EXPECT_TRUE(t.CursorVisible());

  EXPECT_EQ(Snapshot(scene.work), loaded);
}

INSTANTIATE_TEST_SUITE_P(
    Save, SaveFailure,
    ::testing::Values(FailureCase{"DirectoryNamedCreditCnf", DirectoryNamedCreditCnf,
                                  "Path/File access error"},
                      FailureCase{"ReadOnlyFile", ReadOnlyFile, "Path/File access error"},
                      FailureCase{"ImmutableFile", ImmutableFile, "Path/File access error"},
                      FailureCase{"NamedPipe", NamedPipe, "Path/File access error"},
                      FailureCase{"FullDisk", FullDisk, "Disk full"},
                      FailureCase{"FullDiskInAnEdit", FullDiskInAnEdit, "Disk full"},
                      FailureCase{"AnotherUsersFile", AnotherUsersFile, "Path/File access error"},
                      FailureCase{"HeldByAnotherSave", HeldByAnotherSave, "Permission denied"},
                      FailureCase{"FileSizeLimit", FileSizeLimit, "Disk full"},
                      FailureCase{"AttackersSymlinkInStickyFolder", AttackersSymlinkInStickyFolder,
                                  "Path/File access error"},
                      FailureCase{"DanglingSymlink", DanglingSymlink, "Path/File access error"},
                      FailureCase{"SwappedForASymlinkAfterTheLoad", SwappedForASymlinkAfterTheLoad,
                                  "Path/File access error"}),
    e2e::CaseName);

}  // namespace
