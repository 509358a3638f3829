// Builders of a credit.cnf's lines for the tests of reading and upgrading it: numbered
// settings, numbered option records, the end marker, and the bytes of the whole.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace config_lines {

using Lines = std::vector<std::string>;

// count setting lines, each naming its line.
inline Lines Settings(int count) {
  Lines lines;
  for (int n = 1; n <= count; ++n) lines.push_back("setting " + std::to_string(n));
  return lines;
}

// k option records of five lines each, named after the option.
inline Lines Options(int k) {
  Lines lines;
  for (int n = 1; n <= k; ++n)
    for (const char* field : {"key ", "screen ", "level ", "days ", "cost "})
      lines.push_back(field + std::to_string(n));
  return lines;
}

inline Lines Join(std::initializer_list<Lines> parts) {
  Lines all;
  for (const Lines& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The file's bytes: every line followed by the line end given.
inline std::string Bytes(const Lines& lines, std::string_view lineEnd = "\r\n") {
  std::string bytes;
  for (const std::string& line : lines) (bytes += line) += lineEnd;
  return bytes;
}

inline const Lines Marker = {"***"};

}  // namespace config_lines
