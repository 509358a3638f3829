// What only the POSIX file edge has, beside the shared file_ops.h.
#pragma once

#include "save_messages.h"

// The table from an errno of a failed call to the report's message; the Windows edge has the
// same table for its own error codes (file_ops_windows.h).
const char* MessageForErrno(int error, FailedCall call);
