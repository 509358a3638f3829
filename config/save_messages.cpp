/*
 * Picks a longer failure message by comparing the text of the short one, so any wording without
 * its own case gets the general line.
 */
#include "save_messages.h"

using namespace FileMessage;

const char* TornMessage(std::string_view message) {
  if (message == DiskFull) return "Disk full; old file in credit.cnf.bak";
  if (message == TooManyFiles) return "Too many files; old in credit.cnf.bak";
  return "Write failed; old file in credit.cnf.bak";
}

const char* UncopiedTornMessage(std::string_view message) {
  // TooManyFiles has no case here, unlike in the other two, and gets the general line.
  if (message == DiskFull) return "Disk full; credit.cnf may be torn";
  return "Write failed; credit.cnf may be torn";
}

const char* NoCopyMessage(std::string_view message) {
  if (message == DiskFull) return "Disk full: no copy; credit.cnf unchanged";
  if (message == TooManyFiles) return "Too many files: no copy; file unchanged";
  return SaveMessage::NoBackup;
}
