// The upgrader killed in the middle of its save, slowed down by strace's fault injection so
// that a kill lands between any two of its file operations: after every kill -9 the old or
// the new content is whole in credit.cnf (or, where the file itself was being written, the
// old content is whole in credit.cnf.bak), and the next run works, a lock left behind
// notwithstanding; credit.cnf.bak is always a whole generation, the one before or the old
// content, never an empty or partial copy. And a SIGTERM that arrives during the save takes effect only once the
// file is renamed and its folder synced.
//
// Needs strace and the right to trace a child; the tests are skipped without them.
#include "harness.h"
#include "screens.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;


std::vector<std::string> OldLines() {
  std::vector<std::string> lines;
  for (int n = 1; n <= 16; ++n) lines.push_back("setting " + std::to_string(n));
  for (int n = 1; n <= 10; ++n)
    for (const char* field : {"key ", "screen ", "level ", "days ", "cost "})
      lines.push_back(field + std::to_string(n));
  lines.push_back("***");
  return lines;
}

const std::string OldContent = e2e::FileOf(OldLines());
const std::string PreviousContent = e2e::FileOf({"the generation before", "***"});
const std::string NewContent = e2e::FileOf(e2e::UpgradedLines(OldLines(), "$"));

using e2e::HaveStrace;

// Writes bytes into an existing file itself, so a second hard link keeps seeing it.
void Overwrite(const std::string& path, const std::string& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << strerror(errno);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_EQ(ftruncate(fd, off_t(bytes.size())), 0);
  close(fd);
}

// The upgrader under strace in folder, its answer "$" on standard input. The shell that
// becomes the upgrader writes its process id to "pid" first.
struct TracedRun {
  pid_t strace = -1;
  pid_t program = -1;

  bool Start(const std::string& folder, const std::vector<std::string>& straceArgs) {
    std::string script = "echo $$ > pid; exec " + e2e::ProgramShellCommand(ORDUPGRADE_PATH);
    std::vector<std::string> args = {"/usr/bin/strace", "-f"};
    args.insert(args.end(), straceArgs.begin(), straceArgs.end());
    args.insert(args.end(), {"/bin/sh", "-c", script});
    unlink((folder + "/pid").c_str());
    strace = fork();
    if (strace < 0) return false;
    if (strace == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      // The leak checker of a sanitizer build stops threads with ptrace, which a traced
      // program cannot.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      int in = open("answer", O_RDONLY);
      int out = open("/dev/null", O_WRONLY);
      dup2(in, 0);
      dup2(out, 1);
      dup2(out, 2);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    // The program's id, as soon as the shell has written it.
    auto deadline = Clock::now() + e2e::DefaultWait;
    while (Clock::now() < deadline) {
      std::ifstream file(folder + "/pid");
      if (file >> program) break;
      int status = 0;
      if (waitpid(strace, &status, WNOHANG) == strace) {
        strace = -1;
        return false;
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
    unlink((folder + "/pid").c_str());
    return program > 0;
  }

  // strace's own end; the program ends with it.
  int Wait() {
    int status = 0;
    if (strace > 0) waitpid(strace, &status, 0);
    strace = -1;
    return status;
  }

  ~TracedRun() {
    if (strace > 0) {
      kill(strace, SIGKILL);
      waitpid(strace, nullptr, 0);
    }
  }
};

// Every file operation of the save slowed down, so that a kill can land between any two.
const std::vector<std::string> SlowFileOperations = {"-qq", "-o", "/dev/null", "-e",
                                                     "inject=%file,%desc:delay_enter=2000"};

// What a folder may hold after a kill: the old or the new content whole in credit.cnf, or,
// while the file itself was written, the old content whole in the copy.
::testing::AssertionResult SomethingWhole(const std::string& folder) {
  auto file = e2e::ReadFileBytes(folder + "/credit.cnf");
  auto copy = e2e::ReadFileBytes(folder + "/credit.cnf.bak");
  if (file && (*file == OldContent || *file == NewContent)) return ::testing::AssertionSuccess();
  if (copy && *copy == OldContent) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "neither credit.cnf (" << (file ? e2e::ShowBytes(file->substr(0, 80)) : "missing")
         << "...) nor its copy holds a whole content";
}

struct KillCase {
  const char* name;
  bool hardLink;  // a second name: the save writes the file itself, after its copy
};

void PrintTo(const KillCase& c, std::ostream* out) { *out << c.name; }

class KilledSave : public ::testing::TestWithParam<KillCase> {};

TEST_P(KilledSave, LeavesAWholeFileAndTheNextRunWorks) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  e2e::TempFolder folder;
  const std::string dir = folder.Path();
  const std::string file = folder.File("credit.cnf");
  Overwrite(folder.File("answer"), "$\n");
  Overwrite(file, OldContent);
  if (GetParam().hardLink) {
    ASSERT_EQ(link(file.c_str(), folder.File("node2.cnf").c_str()), 0);
  }

  // One whole slowed run first, to know how long a save takes.
  auto started = Clock::now();
  {
    TracedRun run;
    if (!run.Start(dir, SlowFileOperations)) GTEST_SKIP() << "strace cannot trace here";
    int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  auto whole = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  ASSERT_EQ(e2e::ReadFileBytes(file), NewContent);

  constexpr int Kills = 16;
  for (int k = 0; k < Kills; ++k) {
    SCOPED_TRACE("kill " + std::to_string(k));
    Overwrite(file, OldContent);
    // The generation before: it stays whole until the new copy is whole.
    unlink(folder.File("credit.cnf.bak").c_str());
    Overwrite(folder.File("credit.cnf.bak"), PreviousContent);
    TracedRun run;
    ASSERT_TRUE(run.Start(dir, SlowFileOperations));
    std::this_thread::sleep_for(whole * (k + 1) / (Kills + 1));
    kill(run.program, SIGKILL);
    run.Wait();
    ASSERT_TRUE(SomethingWhole(dir)) << "after a kill at " << (k + 1) << "/" << (Kills + 1)
                                     << " of the save";
    auto copy = e2e::ReadFileBytes(folder.File("credit.cnf.bak"));
    EXPECT_TRUE(copy == PreviousContent || copy == OldContent)
        << "after a kill at " << (k + 1) << "/" << (Kills + 1) << " the copy is "
        << (copy ? e2e::ShowBytes(copy->substr(0, 40)) : "missing");
    if (GetParam().hardLink) {
      EXPECT_EQ(e2e::ReadFileBytes(folder.File("node2.cnf")), e2e::ReadFileBytes(file))
          << "the hard link was split";
    }

    // The next run works, whatever the kill left: from the old content it upgrades.
    if (e2e::ReadFileBytes(file) != OldContent) Overwrite(file, OldContent);
    auto next = e2e::RunPiped(ORDUPGRADE_PATH, "$\n", dir);
    ASSERT_TRUE(next.status.Exited(0)) << next.status << ": " << e2e::ShowBytes(next.output);
    ASSERT_EQ(e2e::ReadFileBytes(file), NewContent);
    ASSERT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf.bak")), OldContent);
  }
  std::vector<std::string> left = e2e::FilesIn(dir);
  std::vector<std::string> expected = {"answer", "credit.cnf", "credit.cnf.bak"};
  if (GetParam().hardLink) expected.push_back("node2.cnf");
  EXPECT_EQ(left, expected) << "a lock or a stray file is left after the last run";
}

// Killed at each call that touches credit.cnf.bak, as strace's path filter sees them: the
// copy is always a whole generation, the one before or the old content.
TEST_P(KilledSave, AtEveryStepOfTheCopyLeavesAWholeCopy) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  e2e::TempFolder folder;
  const std::string dir = folder.Path();
  const std::string file = folder.File("credit.cnf");
  const std::string backup = folder.File("credit.cnf.bak");
  Overwrite(folder.File("answer"), "$\n");
  Overwrite(file, OldContent);
  if (GetParam().hardLink) { ASSERT_EQ(link(file.c_str(), folder.File("node2.cnf").c_str()), 0); }
  for (int step = 1; step <= 6; ++step) {
    SCOPED_TRACE("killed at the call " + std::to_string(step) + " on the copy");
    Overwrite(file, OldContent);
    unlink(backup.c_str());
    Overwrite(backup, PreviousContent);
    TracedRun run;
    if (!run.Start(dir, {"-qq", "-o", "/dev/null", "-P", backup, "-e",
                         "inject=all:signal=SIGKILL:when=" + std::to_string(step)}))
      GTEST_SKIP() << "strace cannot trace here";
    run.Wait();
    ASSERT_TRUE(SomethingWhole(dir));
    auto copy = e2e::ReadFileBytes(backup);
    EXPECT_TRUE(copy == PreviousContent || copy == OldContent)
        << "the copy is " << (copy ? e2e::ShowBytes(copy->substr(0, 40)) : "missing");
  }
}

INSTANTIATE_TEST_SUITE_P(Upgrade, KilledSave,
                         ::testing::Values(KillCase{"ByRename", false},
                                           KillCase{"InTheFileItself", true}),
                         e2e::CaseName);

// A SIGTERM sent while the save commits is held off: it ends the program only after the
// rename and the folder's sync, so the replaced file is durable when the program dies.
TEST(HeldSignal, TakesEffectAfterTheFolderSync) {
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  Overwrite(folder.File("answer"), "$\n");
  Overwrite(file, OldContent);
  const std::string trace = folder.File("trace");

  TracedRun run;
  // The rename is held up long enough for the signal to arrive inside the save.
  if (!run.Start(folder.Path(), {"-q", "-o", trace, "-e", "trace=/^rename,fsync,flock", "-e",
                                 "signal=SIGTERM", "-e", "inject=/^rename:delay_enter=300000"}))
    GTEST_SKIP() << "strace cannot trace here";
  // The new content is complete in the save's fresh file just before the renames.
  auto complete = [&] {
    for (const std::string& name : e2e::FilesIn(folder.Path()))
      if (name.starts_with("credit.cnf.new-") && e2e::ReadFileBytes(folder.File(name)) == NewContent)
        return true;
    return false;
  };
  auto deadline = Clock::now() + e2e::DefaultWait;
  while (Clock::now() < deadline && !complete()) std::this_thread::sleep_for(milliseconds(1));
  kill(run.program, SIGTERM);
  int status = run.Wait();
  (void)status;

  std::string lines = e2e::ReadFileBytes(trace).value_or("");
  size_t rename = lines.find("rename");
  size_t delivered = lines.find("--- SIGTERM");
  ASSERT_NE(rename, std::string::npos) << lines;
  ASSERT_NE(delivered, std::string::npos) << lines;
  size_t lastSync = lines.rfind("fsync(", delivered);
  EXPECT_LT(rename, delivered) << lines;
  EXPECT_TRUE(lastSync != std::string::npos && lastSync > rename)
      << "the signal came before the folder's sync:\n" << lines;
  EXPECT_NE(lines.find("killed by SIGTERM"), std::string::npos) << lines;
  EXPECT_EQ(e2e::ReadFileBytes(file), NewContent);
  EXPECT_EQ(e2e::ReadFileBytes(file + ".bak"), OldContent);
  EXPECT_EQ(e2e::FilesIn(folder.Path()),
            (std::vector<std::string>{"answer", "credit.cnf", "credit.cnf.bak", "trace"}));
}

// ---- Failures injected into single calls --------------------------------------------------

// One file operation of the save made to fail as the disk or the kernel would make it fail,
// with strace's fault injection: the report, the status, and what is left in the folder.
struct FaultCase {
  const char* name;
  bool hardLink;         // the save writes the file itself, after its copy
  std::string inject;    // strace's -e inject= argument
  std::string message;   // the report's message; empty: the upgrade succeeds
  bool fileIsNew;        // credit.cnf holds the new content afterwards
  bool copyKept;         // credit.cnf.bak holds the old content afterwards
  // Run as nobody in a folder only root may write, holding a file everyone may write: no
  // lock file and no copy fit, so the content is written in one call.
  bool sealedFolder = false;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class InjectedFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(InjectedFault, IsReportedAndLosesNothing) {
  const FaultCase& c = GetParam();
  if (!HaveStrace()) GTEST_SKIP() << "strace is not installed or may not trace here";
  e2e::TempFolder folder;
  const std::string file = folder.File("credit.cnf");
  Overwrite(folder.File("answer"), "$\n");
  Overwrite(file, OldContent);
  std::vector<std::string> expected = {"answer", "credit.cnf"};
  if (c.hardLink) {
    ASSERT_EQ(link(file.c_str(), folder.File("node2.cnf").c_str()), 0);
    expected.push_back("node2.cnf");
  }
  if (c.copyKept) expected.push_back("credit.cnf.bak");
  std::sort(expected.begin(), expected.end());

  // The program's report goes to a file of its own, beside strace's.
  std::string script = "exec " + e2e::ProgramShellCommand(ORDUPGRADE_PATH) + " < answer > report 2>&1";
  if (c.sealedFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    if (e2e::SetprivPath().empty()) GTEST_SKIP() << "setpriv is not installed";
    ASSERT_EQ(chmod(file.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    // The program, and the report it writes, where nobody may reach them.
    std::string program = folder.File("ordupgrade");
    std::filesystem::copy_file(ORDUPGRADE_PATH, program);
    Overwrite(folder.File("report"), "");
    ASSERT_EQ(chmod(folder.File("report").c_str(), 0666), 0);
    script = "exec setpriv --reuid=65534 --regid=65534 --clear-groups " +
             e2e::ProgramShellCommand(program) + " < answer > report 2>&1";
    expected.push_back("ordupgrade");
    std::sort(expected.begin(), expected.end());
  }
  std::vector<std::string> args = {"/usr/bin/strace", "-qq", "-f", "-o", "/dev/null", "-e",
                                   "inject=" + c.inject, "/bin/sh", "-c", script};
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(folder.Path().c_str()) != 0) _exit(127);
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::string report = e2e::ReadFileBytes(folder.File("report")).value_or("");
  unlink(folder.File("report").c_str());

  if (c.message.empty()) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << ": " << report;
    EXPECT_EQ(report, "");
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << "status " << status;
    EXPECT_NE(report.find("credit.cnf: " + c.message + " in module ordupgrade at address "), std::string::npos)
        << e2e::ShowBytes(report);
  }
  EXPECT_EQ(e2e::ShowFileBytes(file), e2e::ShowBytes(c.fileIsNew ? NewContent : OldContent));
  if (c.copyKept) {
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("credit.cnf.bak")), OldContent);
  }
  if (c.hardLink) {
    EXPECT_EQ(e2e::ReadFileBytes(folder.File("node2.cnf")), e2e::ReadFileBytes(file));
  }
  EXPECT_EQ(e2e::FilesIn(folder.Path()), expected) << "a lock or a stray file is left";
}

INSTANTIATE_TEST_SUITE_P(
    Upgrade, InjectedFault,
    ::testing::Values(
        // By rename: the new content's write, its sync, the rename; the old file is kept.
        FaultCase{"WriteFindsTheDiskFull", false, "pwrite64:error=ENOSPC", "Disk full", false, false},
        FaultCase{"WriteMeetsTheQuota", false, "pwrite64:error=EDQUOT", "Disk full", false, false},
        FaultCase{"SyncOfTheNewFileFails", false, "fsync:error=EIO:when=1", "Path/File access error",
                  false, false},
        // The folder's sync comes after the rename: the file is replaced, and a real error of
        // that sync is still told.
        FaultCase{"SyncOfTheFolderFails", false, "fsync:error=EIO:when=2", "Path/File access error",
                  true, true},
        // A file system without hard links gets a copy as the .bak.
        FaultCase{"NoHardLinks", false, "link,linkat:error=EPERM", "", true, true},
        // A rename the system refuses across mounts: the file itself is written instead.
        // (The first rename is the one that keeps the old file as the .bak, in its own folder.)
        FaultCase{"RenameAcrossMounts", false, "/^rename:error=EXDEV:when=2", "", true, true},
        // In the file itself: the reservation finds the disk full before a byte changes.
        FaultCase{"ReservationFindsTheDiskFull", true, "fallocate:error=ENOSPC", "Disk full", false,
                  false},
        // The write into the file fails after its copy: the old content is put back. (The
        // first write is the lock's, the second the copy's.)
        FaultCase{"WriteInTheFileFails", true, "pwrite64:error=ENOSPC:when=3", "Disk full", false, true},
        // Nothing can be written any more, not even the old content back: the file is torn,
        // and the report says where the old content is whole.
        FaultCase{"WriteAndPutBackFail", true, "pwrite64:error=ENOSPC:when=3+",
                  "Disk full; old file in credit.cnf.bak", false, true},
        // Where no copy fits, the old content held in memory is put back...
        FaultCase{"SealedFolderWriteFails", false, "pwrite64:error=EIO:when=1",
                  "Path/File access error", false, false, true},
        // ... and if even that fails, the report does not pretend the file is whole.
        FaultCase{"SealedFolderWriteAndPutBackFail", false, "pwrite64:error=ENOSPC",
                  "Disk full; credit.cnf may be torn", false, false, true}),
    e2e::CaseName);

}  // namespace
