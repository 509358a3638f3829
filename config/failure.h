// The failure report both programs give when a file operation fails, and the end after it.
#pragma once

#include "file_ops.h"

#include <string>

// The program is the one named with SetProgramIdentity (console.h).
// Writes the line end, the message, " in module <name> at address <place>", the line end;
// then, unless standard input or output is redirected, the line end and the key prompt,
// waits for a key and writes a line end. Gives the terminal back and ends with status 255.
[[noreturn]] void ReportFailure(const char* message, const char* address);
[[noreturn]] void ReportFileFailure(const FileError& error);

// The plain wrappers the programs call: they return only on success.
// The start of a file, as far as maxLines lines can reach (see TryReadFileStart).
std::string ReadFileStart(const std::string& name, int maxLines, size_t maxBytes, bool& cut);
// Replaces the file (see TryReplaceFile) and tells what became of the previous content.
PreviousCopy ReplaceFile(const std::string& name, std::string_view bytes);
// Changes the file under its lock (see TryChangeFile); false when change left it as it was.
bool ChangeFile(const std::string& name, int maxLines, size_t maxBytes, const ContentChange& change);
