// What only the POSIX file edge has, beside the shared file_ops.h.
#pragma once

#include "file_ops.h"
#include "save_messages.h"

// The table from an errno of a failed call to the report's message; the Windows edge has the
// same table for its own error codes (file_ops_windows.h).
const char* MessageForErrno(int error, FailedCall call);

// The failures of the POSIX edge: a message of its own, or the one the table gives for an
// errno, where a name was being made in a folder for CreateFailure.
inline FileError Failure(const char* message, FilePlace place) { return FileError{message, place}; }
inline FileError ErrnoFailure(int error, FilePlace place) {
  return FileError{MessageForErrno(error, FailedCall::Other), place};
}
inline FileError CreateFailure(int error, FilePlace place) {
  return FileError{MessageForErrno(error, FailedCall::MakingName), place};
}
