// The file operations as the programs call them: a failure is reported with the console's
// failure report (ReportFailure, console.h), which ends the program.
#pragma once

#include "file_ops.h"

#include <string>

[[noreturn]] void ReportFileFailure(const FileError& error);

// The plain wrappers the programs call: they return only on success.
// The start of a file, as far as maxLines lines can reach (see TryReadFileStart).
std::string ReadFileStart(const std::string& name, int maxLines, size_t maxBytes, bool& cut);
// Replaces the file (see TryReplaceFile) and tells what became of the previous content.
PreviousCopy ReplaceFile(const std::string& name, std::string_view bytes);
// Changes the file under its lock (see TryChangeFile); false when change left it as it was.
bool ChangeFile(const std::string& name, int maxLines, size_t maxBytes, const ContentChange& change);
