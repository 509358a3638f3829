// What only the Windows file edge has, beside the shared file_ops.h.
#pragma once

#include "save_messages.h"

// The table from the error codes of the Windows calls (GetLastError) to the report's
// messages, the same table as the POSIX edge's for errno (file_ops_posix.h).
const char* MessageForWindowsError(unsigned long error, FailedCall call);
