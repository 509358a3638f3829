// What is wrong with a credit.cnf that neither layout reads as it stands, told by its cause
// and its line, so that the sysop is sent the right way: line ends a reader cannot use, a
// Ctrl-Z or an empty file where the data should be, a line too long, a marker with a blank,
// and a file of either layout with a line too few or too many, whose upgrade or edit would
// shift every value after it.
//
// Lines are numbered as an editor counts them, an LF ending a line; where the file has
// CR LF line ends that is the readers' count as well.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ShapeFault {
  int Line = 0;         // the line the cause is on, 1-based; 0 for the whole file
  std::string Message;  // the cause in full words, for --check: "the file is empty"
  std::string Brief;    // the same for the failure report: at most 38 characters
};

// The first cause, if any, that keeps the file's data from being read as lines up to an end
// marker. cut tells that the bytes are only the start of a longer file.
std::optional<ShapeFault> FindShapeFault(std::string_view bytes, bool cut);

// For a file read up to its marker (its last line), the evidence that it is a file of one
// layout with one or two lines missing or too many, rather than what the marker's line
// says: none unless the values of the shifted reading fit their lines where the plain one
// does not. A file whose values are merely odd gets none.
std::optional<ShapeFault> FindShiftedLayout(const std::vector<std::string>& lines);
