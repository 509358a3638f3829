#include "save_messages.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace FileMessage;

struct AfterCase {
  const char* failure;  // the failure's own message
  const char* torn;     // the file torn, its old content in the .bak copy
  const char* uncopied; // the file torn with no copy beside it
  const char* noCopy;   // the write in place refused for want of the copy
};

// What a failed write in place says, for each of the failure's own messages: where the old
// content is, or that nothing changed; each fits the report's row beside the
// " in module ordsetup at address 0001:0000" that follows it.
TEST(SaveMessages, NameWhereTheOldContentIs) {
  const AfterCase cases[] = {
      {DiskFull, "Disk full; old file in credit.cnf.bak", "Disk full; credit.cnf may be torn",
       "Disk full: no copy; credit.cnf unchanged"},
      {TooManyFiles, "Too many files; old in credit.cnf.bak", "Write failed; credit.cnf may be torn",
       "Too many files: no copy; file unchanged"},
      {AccessError, "Write failed; old file in credit.cnf.bak", "Write failed; credit.cnf may be torn",
       "Cannot write .bak; credit.cnf unchanged"},
      {PathNotFound, "Write failed; old file in credit.cnf.bak", "Write failed; credit.cnf may be torn",
       "Cannot write .bak; credit.cnf unchanged"},
  };
  for (const AfterCase& c : cases) {
    SCOPED_TRACE(c.failure);
    // The message is told by its text, not by where it is kept.
    std::string failure = c.failure;
    EXPECT_STREQ(TornMessage(failure), c.torn);
    EXPECT_STREQ(UncopiedTornMessage(failure), c.uncopied);
    EXPECT_STREQ(NoCopyMessage(failure), c.noCopy);
    for (const char* message : {c.torn, c.uncopied, c.noCopy}) EXPECT_LE(std::string(message).size() + 40, 80u);
  }
}

}  // namespace
