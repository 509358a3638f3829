// The Windows file edge, run under Wine (or on Windows): the error table, and replacing
// credit.cnf in a scratch folder: a new file, an old file kept as the backup, and every
// refusal leaving the old file whole and no stray file behind.
#include "file_ops.h"
#include "file_ops_windows.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

namespace fs = std::filesystem;

namespace {

// The whole of a small file, as the programs read it.
std::optional<FileError> ReadStart(const std::string& name, std::string& bytes) {
  bool cut = false;
  return TryReadFileStart(name, 68, size_t(1) << 20, bytes, cut);
}

struct ErrorCase {
  unsigned long error;
  bool reading;
  const char* message;
};

TEST(WindowsFileErrors, MapToTheDocumentedMessages) {
  const ErrorCase cases[] = {
      {ERROR_FILE_NOT_FOUND, true, "File not found"},
      {ERROR_FILE_NOT_FOUND, false, "Path not found"},
      {ERROR_PATH_NOT_FOUND, true, "Path not found"},
      {ERROR_INVALID_NAME, false, "Path not found"},
      {ERROR_SHARING_VIOLATION, true, "Permission denied"},
      {ERROR_SHARING_VIOLATION, false, "Permission denied"},
      {ERROR_LOCK_VIOLATION, false, "Permission denied"},
      {ERROR_ACCESS_DENIED, true, "Path/File access error"},
      {ERROR_ACCESS_DENIED, false, "Path/File access error"},
      {ERROR_WRITE_PROTECT, false, "Path/File access error"},
      {ERROR_TOO_MANY_OPEN_FILES, false, "Too many files"},
      {ERROR_DISK_FULL, false, "Disk full"},
      {ERROR_HANDLE_DISK_FULL, false, "Disk full"},
      {ERROR_GEN_FAILURE, false, "Path/File access error"},
  };
  for (const ErrorCase& c : cases)
    EXPECT_STREQ(MessageForWindowsError(c.error, c.reading ? FailedCall::OpeningToRead : FailedCall::Other), c.message) << "error " << c.error;
}

// Making a new name in a folder, no room is a full directory, as on POSIX; a missing name
// is a missing path.
TEST(WindowsFileErrors, MakingANameMapsNoRoomToTooManyFiles) {
  const struct {
    unsigned long error;
    const char* message;
  } cases[] = {
      {ERROR_DISK_FULL, "Too many files"},
      {ERROR_HANDLE_DISK_FULL, "Too many files"},
      {ERROR_FILE_TOO_LARGE, "Disk full"},
      {ERROR_FILE_NOT_FOUND, "Path not found"},
      {ERROR_ACCESS_DENIED, "Path/File access error"},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(MessageForWindowsError(c.error, FailedCall::MakingName), c.message) << "error " << c.error;
}

// A scratch folder, the current folder while the test runs.
class WindowsReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("ordtools-" + std::to_string(GetCurrentProcessId()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    fs::create_directories(folder);
    previous = fs::current_path();
    fs::current_path(folder);
  }
  void TearDown() override {
    fs::current_path(previous);
    SetFileAttributesW((folder / "credit.cnf").c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  static void Write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string Read(const std::string& name) {
    std::string bytes;
    EXPECT_FALSE(ReadStart(name, bytes).has_value()) << name;
    return bytes;
  }
  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
  }
  fs::path folder, previous;
};

// What a replace that should have worked reported instead.
std::string Outcome(const std::optional<FileError>& error) {
  if (!error) return "done";
  return std::string(error->Message) + " at " + PlaceAddress(error->Place);
}

const std::string Old = "Old Sysop\r\n***\r\n";
const std::string New = "New Sysop\r\n***\r\n";

// The replace's outcome while another program holds credit.cnf open, sharing reading and
// writing but not its removal.
std::string OutcomeWhileHeldOpen() {
  HANDLE reader = CreateFileW(L"credit.cnf", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (reader == INVALID_HANDLE_VALUE) return "credit.cnf could not be held open";
  std::string outcome = Outcome(TryReplaceFile(ConfigFileName, New));
  CloseHandle(reader);
  return outcome;
}

TEST_F(WindowsReplace, NewFileIsCreatedAlone) {
  EXPECT_EQ(Outcome(TryReplaceFile(ConfigFileName, New)), "done");
  EXPECT_EQ(Read(ConfigFileName), New);
  EXPECT_EQ(Names(), (std::set<std::string>{"credit.cnf"}));
}

TEST_F(WindowsReplace, OldFileBecomesTheBackup) {
  Write(ConfigFileName, Old);
  Write("credit.cnf.bak", "an older generation\r\n");
  EXPECT_EQ(Outcome(TryReplaceFile(ConfigFileName, New)), "done");
  EXPECT_EQ(Read(ConfigFileName), New);
  EXPECT_EQ(Read("credit.cnf.bak"), Old);
  EXPECT_EQ(Names(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak"}));
}

// Names left beside the file are never taken over: a credit.cnf.new keeps its bytes (the
// save makes a fresh file under a name of its own), and a credit.cnf.lock is another save
// running, or a lock a power failure left behind, which the sysop removes.
TEST_F(WindowsReplace, LeftOverFilesAreLeftAlone) {
  Write(ConfigFileName, Old);
  Write("credit.cnf.new", std::string(4096, 'y'));
  EXPECT_EQ(Outcome(TryReplaceFile(ConfigFileName, New)), "done");
  EXPECT_EQ(Read(ConfigFileName), New);
  EXPECT_EQ(Read("credit.cnf.new"), std::string(4096, 'y'));
  EXPECT_EQ(Names(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak", "credit.cnf.new"}));

  Write("credit.cnf.lock", std::string(4096, 'x'));
  EXPECT_EQ(Outcome(TryReplaceFile(ConfigFileName, Old)), "Permission denied at 0001:0176");
  EXPECT_EQ(Read(ConfigFileName), New);
  EXPECT_EQ(Read("credit.cnf.lock"), std::string(4096, 'x'));
  EXPECT_EQ(Names(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak", "credit.cnf.lock", "credit.cnf.new"}));
}

TEST_F(WindowsReplace, ReadOnlyAttributeIsRefused) {
  Write(ConfigFileName, Old);
  ASSERT_TRUE(SetFileAttributesW(L"credit.cnf", FILE_ATTRIBUTE_READONLY));
  auto error = TryReplaceFile(ConfigFileName, New);
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->Message, "Path/File access error");
  SetFileAttributesW(L"credit.cnf", FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(Read(ConfigFileName), Old);
  EXPECT_EQ(Names(), (std::set<std::string>{"credit.cnf"}));
}

TEST_F(WindowsReplace, FolderOfThatNameIsRefused) {
  fs::create_directory(ConfigFileName);
  auto error = TryReplaceFile(ConfigFileName, New);
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->Message, "Path/File access error");
  EXPECT_TRUE(fs::is_directory(ConfigFileName));
  EXPECT_EQ(Names(), (std::set<std::string>{"credit.cnf"}));
}

// Another program saving at the same moment holds the lock without sharing it.
TEST_F(WindowsReplace, HeldLockIsPermissionDenied) {
  Write(ConfigFileName, Old);
  HANDLE held = CreateFileW(L"credit.cnf.lock", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto error = TryReplaceFile(ConfigFileName, New);
  CloseHandle(held);
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->Message, "Permission denied");
  EXPECT_EQ(Read(ConfigFileName), Old);
  // The lock is the other program's: it stays.
  EXPECT_EQ(Names(), (std::set<std::string>{"credit.cnf", "credit.cnf.lock"}));
}

// Another program has the old file open, sharing reading and writing but not its removal:
// ReplaceFileW cannot move it aside, so the new bytes go into the file itself, after the
// copy of the old ones.
TEST_F(WindowsReplace, OldFileHeldOpenIsWrittenInPlace) {
  Write(ConfigFileName, Old + std::string(100, 'x'));
  EXPECT_EQ(OutcomeWhileHeldOpen(), "done");
  EXPECT_EQ(Read(ConfigFileName), New);
  EXPECT_EQ(Read("credit.cnf.bak"), Old + std::string(100, 'x'));
  EXPECT_EQ(Names(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak"}));
}

// Links planted by another user who may write the folder (on NTFS a plain user can make
// hard links): a planted credit.cnf.new is passed over, never written through or removed; a
// planted lock refuses the save and stays; a backup that is a second name of another file
// only loses that name to the new backup. The victim lives in a folder of its own, as it
// would, and keeps its bytes and its file ID.
TEST_F(WindowsReplace, PlantedLinksAreNeverWrittenThrough) {
  fs::create_directories("elsewhere");
  const std::string victim = "elsewhere\\victim.txt";
  const std::string secret = "the victim's own bytes\r\n";
  auto plant = [&](const char* name) {
    Write(victim, secret);
    DeleteFileA(name);
    return CreateHardLinkA(name, victim.c_str(), nullptr) != 0;
  };
  Write(ConfigFileName, Old);

  ASSERT_TRUE(plant("credit.cnf.new"));
  EXPECT_EQ(Outcome(TryReplaceFile(ConfigFileName, New)), "done");
  EXPECT_EQ(Read(ConfigFileName), New);
  EXPECT_EQ(Read(victim), secret) << "written through the planted credit.cnf.new";
  EXPECT_EQ(Read("credit.cnf.new"), secret);

  Write(ConfigFileName, Old);
  ASSERT_TRUE(plant("credit.cnf.lock"));
  EXPECT_EQ(Outcome(TryReplaceFile(ConfigFileName, New)), "Permission denied at 0001:0176");
  EXPECT_EQ(Read(ConfigFileName), Old);
  EXPECT_EQ(Read(victim), secret);
  EXPECT_EQ(Read("credit.cnf.lock"), secret) << "the planted lock was removed";
  DeleteFileA("credit.cnf.lock");

  // Written in place, with another program holding the file: the copy goes to a fresh file
  // that then takes the planted backup's name.
  ASSERT_TRUE(plant("credit.cnf.bak"));
  EXPECT_EQ(OutcomeWhileHeldOpen(), "done");
  EXPECT_EQ(Read(ConfigFileName), New);
  EXPECT_EQ(Read("credit.cnf.bak"), Old);
  EXPECT_EQ(Read(victim), secret) << "written through the planted credit.cnf.bak";
  fs::remove_all("elsewhere");
  EXPECT_EQ(Names(), (std::set<std::string>{"credit.cnf", "credit.cnf.bak", "credit.cnf.new"}));
}

// A credit.cnf with a second name elsewhere is replaced by a new file, so the other name
// keeps the old bytes; when another program holds it open and it would have to be written
// in place, it is refused: whoever linked it may not have been allowed to write it.
TEST_F(WindowsReplace, SecondNameIsNeverWrittenInPlace) {
  fs::create_directories("elsewhere");
  const std::string other = "elsewhere\\other.txt";
  Write(other, Old);
  ASSERT_TRUE(CreateHardLinkA("credit.cnf", other.c_str(), nullptr));
  EXPECT_EQ(Outcome(TryReplaceFile(ConfigFileName, New)), "done");
  EXPECT_EQ(Read(ConfigFileName), New);
  EXPECT_EQ(Read(other), Old);

  DeleteFileA("credit.cnf");
  DeleteFileA("credit.cnf.bak");
  ASSERT_TRUE(CreateHardLinkA("credit.cnf", other.c_str(), nullptr));
  EXPECT_EQ(OutcomeWhileHeldOpen(), "Path/File access error at 0001:01D2");
  EXPECT_EQ(Read(other), Old);
  DeleteFileA("credit.cnf");
  fs::remove_all("elsewhere");
  EXPECT_TRUE(Names().empty());
}

TEST_F(WindowsReplace, MissingFolderIsPathNotFound) {
  auto error = TryReplaceFile("no such folder\\credit.cnf", New);
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->Message, "Path not found");
  EXPECT_TRUE(Names().empty());
}

TEST_F(WindowsReplace, ReadRefusals) {
  std::string bytes;
  auto missing = ReadStart(ConfigFileName, bytes);
  ASSERT_TRUE(missing.has_value());
  EXPECT_STREQ(missing->Message, "File not found");

  auto noFolder = ReadStart("no such folder\\credit.cnf", bytes);
  ASSERT_TRUE(noFolder.has_value());
  EXPECT_STREQ(noFolder->Message, "Path not found");

  fs::create_directory(ConfigFileName);
  auto folderNamed = ReadStart(ConfigFileName, bytes);
  ASSERT_TRUE(folderNamed.has_value());
  EXPECT_STREQ(folderNamed->Message, "Path/File access error");
}

// The read stops where more cannot matter, and says when it stopped at the byte bound
// with data behind it.
TEST_F(WindowsReplace, ReadStopsAtTheBound) {
  struct Case {
    std::string content;
    size_t limit;
    size_t size;
    bool cut;
  };
  const Case cases[] = {
      {std::string(10000, 'x'), 4096, 4096, true},
      {std::string(4096, 'x'), 4096, 4096, false},
      {std::string(100, 'x'), 4096, 100, false},
      {std::string(10, 'x') + "\x1a" + std::string(10000, 'y'), 4096, 4096, false},
  };
  for (const Case& c : cases) {
    Write(ConfigFileName, c.content);
    std::string bytes;
    bool cut = true;
    ASSERT_FALSE(TryReadFileStart(ConfigFileName, 68, c.limit, bytes, cut).has_value());
    EXPECT_EQ(bytes.size(), c.size) << c.content.size();
    EXPECT_EQ(cut, c.cut) << c.content.size();
  }
}

// A program writing the file without sharing it makes the read "Permission denied".
TEST_F(WindowsReplace, ReadWhileAnotherProgramWritesIsPermissionDenied) {
  Write(ConfigFileName, Old);
  HANDLE writer = CreateFileW(L"credit.cnf", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  std::string bytes;
  auto error = ReadStart(ConfigFileName, bytes);
  CloseHandle(writer);
  ASSERT_TRUE(error.has_value());
  EXPECT_STREQ(error->Message, "Permission denied");
}

}  // namespace
