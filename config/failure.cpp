#include "failure.h"

#include "console.h"
#include "screen.h"
#include "terminal.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

void ReportFailure(const char* message, const char* address) {
  std::string report = std::string(message) + " in module " + Program().name + " at address " + address;
  if (!TerminalStarted()) {
    // Output goes to a file or a pipe: the report alone, in the plain line ends of this
    // system, and no key is awaited.
    std::fflush(stdout);
    std::printf("\n%s\n", report.c_str());
    std::fflush(stdout);
    std::exit(255);
  }
  LineEnd(TheScreen);
  WriteRaw(TheScreen, report);
  LineEnd(TheScreen);
  LineEnd(TheScreen);
  WriteRaw(TheScreen, Program().endPrompt);
  DropTypeAhead();
  ReadChars(1);
  LineEnd(TheScreen);
  EndWithStatus(255);
}

void ReportFileFailure(const FileError& error) { ReportFailure(error.message, PlaceAddress(error.place)); }

std::string ReadFileStart(const std::string& name, int maxLines, size_t maxBytes, bool& cut) {
  std::string bytes;
  if (auto error = TryReadFileStart(name, maxLines, maxBytes, bytes, cut)) ReportFileFailure(*error);
  return bytes;
}

void ReplaceFile(const std::string& name, std::string_view bytes) {
  if (auto error = TryReplaceFile(name, bytes)) ReportFileFailure(*error);
}
