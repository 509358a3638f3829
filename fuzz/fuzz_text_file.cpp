// The DOS text-file reader over arbitrary bytes: every line it returns is clean, it stops,
// and the lines written back with JoinLines read back the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "text_file.h"

namespace {

// Reads every line. Each line read consumes at least one byte, so more reads than bytes
// would mean the reader has stopped moving.
std::vector<std::string> ReadAll(std::string_view bytes) {
  LineReader reader = StartReading(bytes);
  std::vector<std::string> lines;
  std::string line;
  while (ReadNextLine(reader, line)) {
    FUZZ_CHECK(lines.size() < bytes.size());
    FUZZ_CHECK(reader.Position <= reader.Data.size());
    for (char c : line) FUZZ_CHECK(c != '\r' && c != '\0' && c != '\x1A');
    lines.push_back(line);
    line = "left over";
  }
  FUZZ_CHECK(line.empty());
  // Past the end the reader stays at the end.
  FUZZ_CHECK(!ReadNextLine(reader, line) && line.empty());
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = ReadAll(bytes);
  std::string joined = JoinLines(lines);
  FUZZ_CHECK(ReadAll(joined) == lines);
  // Written lines end in CR LF, the last one included, and nothing follows.
  FUZZ_CHECK(lines.empty() ? joined.empty() : joined.ends_with("\r\n"));
  return 0;
}
