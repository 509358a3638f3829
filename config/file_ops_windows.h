// What only the Windows file edge has, beside the shared file_ops.h.
#pragma once

// The table from the error codes of the Windows calls (GetLastError) to the report's
// messages, the same table as the POSIX edge's for errno. reading: the call opened a file
// that should exist for reading.
const char* MessageForWindowsError(unsigned long error, bool reading);
