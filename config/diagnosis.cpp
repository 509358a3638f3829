#include "diagnosis.h"

#include "layout.h"
#include "text_file.h"

#include <algorithm>
#include <climits>

namespace {

// The editor's line number of the byte at offset: one more than the LFs before it.
int EditorLine(std::string_view bytes, size_t offset) {
  return 1 + int(std::count(bytes.begin(), bytes.begin() + std::min(offset, bytes.size()), '\n'));
}

// "3", "3 and 5" or "1-10, 12": the lines of a list, runs shown as ranges.
std::string LineList(const std::vector<int>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size();) {
    size_t j = i;
    while (j + 1 < lines.size() && lines[j + 1] == lines[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(lines[i]);
    if (j > i) text += "-" + std::to_string(lines[j]);
    i = j + 1;
    if (text.size() > 20 && i < lines.size()) {
      text += ", ...";
      break;
    }
  }
  return text;
}

bool IsControl(unsigned char c) {
  return (c < 32 && c != '\t' && c != '\r' && c != '\n' && c != 0) || c == 127;
}

}  // namespace

std::optional<ShapeFault> FindShapeFault(std::string_view bytes, bool cut) {
  size_t stop = bytes.find(EndOfFileMark);
  std::string_view data = bytes.substr(0, stop);
  if (data.find_first_not_of('\0') == std::string_view::npos) {
    if (stop != std::string_view::npos) {
      int line = EditorLine(bytes, stop);
      return ShapeFault{line, "a Ctrl-Z on line " + std::to_string(line) +
                                  " ends the data before the first line",
                        "Ctrl-Z on line " + std::to_string(line) + " ends the data"};
    }
    return ShapeFault{0, "the file is empty", "File is empty"};
  }

  // Line ends, as far as the editor sees the end marker: every line must end in CR LF, or
  // the readers join it to the next.
  size_t scanEnd = data.size();
  for (size_t start = 0; start < data.size();) {
    size_t lf = data.find('\n', start);
    size_t end = lf == std::string_view::npos ? data.size() : lf;
    std::string_view text = data.substr(start, end - start);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text == EndMarker) {
      scanEnd = end;
      break;
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  std::vector<int> lfAlone;
  int crLf = 0, line = 1;
  for (size_t i = 0; i < scanEnd; ++i) {
    if (data[i] != '\n') continue;
    if (i > 0 && data[i - 1] == '\r') ++crLf;
    else lfAlone.push_back(line);
    ++line;
  }
  if (!lfAlone.empty() && crLf == 0)
    return ShapeFault{1,
                      "Unix line ends (LF without CR): every reader takes the file for one "
                      "line; unix2dos mends it",
                      "Unix line ends (LF without CR)"};
  // One or two LFs are taken as text inside a value, as every reader takes them; more are
  // line ends of another system.
  if (lfAlone.size() >= 3) {
    std::string lines = LineList(lfAlone);
    std::string brief = "LF alone ends line " + lines;
    if (brief.size() > 38) brief = "LF alone ends lines from " + std::to_string(lfAlone[0]);
    return ShapeFault{lfAlone[0],
                      "lines " + lines +
                          " end in LF alone, the others in CR LF: every reader joins such a line "
                          "to the next; unix2dos mends it",
                      brief};
  }

  // Where the readers find no marker, why.
  std::string_view whole = bytes;
  if (cut) {
    size_t lastEnd = whole.rfind('\r');
    whole = lastEnd == std::string_view::npos ? std::string_view() : whole.substr(0, lastEnd + 1);
  }
  LinesUpToMarker read = ReadToEndMarker(whole);
  if (read.Result == MarkerSearch::Found) return std::nullopt;
  for (size_t n = 0; n < read.Lines.size(); ++n) {
    const std::string& text = read.Lines[n];
    size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    if (first != std::string::npos && text.substr(first, last - first + 1) == EndMarker) {
      int at = int(n) + 1;
      return ShapeFault{at,
                        "line " + std::to_string(at) +
                            " is not the end marker: it has a blank beside \"***\"",
                        "Line " + std::to_string(at) + ": a blank beside ***"};
    }
  }
  int controls = 0;
  size_t firstControl = std::string_view::npos;
  for (size_t i = 0; i < std::min(data.size(), size_t(4096)); ++i)
    if (IsControl(uint8_t(data[i])) && ++controls && firstControl == std::string_view::npos)
      firstControl = i;
  if (controls >= 8) {
    int at = EditorLine(bytes, firstControl);
    return ShapeFault{at,
                      "not a text file: control bytes from line " + std::to_string(at) +
                          " on, and no end marker",
                      "Not a text file"};
  }
  if (read.Result == MarkerSearch::NoMarker) return std::nullopt;
  if (stop != std::string_view::npos) {
    int at = EditorLine(bytes, stop);
    return ShapeFault{at,
                      "a Ctrl-Z on line " + std::to_string(at) +
                          " ends the data before the end marker",
                      "Ctrl-Z on line " + std::to_string(at) + " ends the data"};
  }
  int count = int(read.Lines.size());
  if (cut)
    return ShapeFault{count + 1,
                      "line " + std::to_string(count + 1) +
                          " is too long: more than 1 MiB without a line end",
                      "Line " + std::to_string(count + 1) + " is too long"};
  return ShapeFault{count,
                    "the file ends after line " + std::to_string(count) +
                        " with no end marker \"***\": it was cut short",
                    InputPastEnd};
}

namespace {

// One way of reading the file's lines: each as the line of the new layout it stands for,
// with the lines the reading takes to be missing as gaps.
using Reading = std::vector<const std::string*>;

bool Digits(const std::string& v, size_t most) {
  if (v.empty() || v.size() > most) return false;
  return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Number(const std::string& v) {
  size_t point = v.find('.');
  if (point == std::string::npos) return Digits(v, 255);
  return (point == 0 || Digits(v.substr(0, point), 255)) && Digits(v.substr(point + 1), 255);
}

// Whether a value fits the new layout's line, for the lines whose values have a shape of
// their own; the others fit anything.
bool Fits(int line, const std::string& v) {
  switch (line) {
    case 5: case 6: return !v.empty() && v.back() == '\\';
    case 7: case 10: return !v.empty() && v.back() == ':';
    case 8: case 11: return Digits(v, 3);
    case 9: case 12: return v == "100" || v == "1000" || v == "10000";
    case 13: return v.size() <= 3 && !Digits(v, 3);
    case 14: case 15: case 16:
      return v.size() == 1 && std::string_view("YNyn").find(v[0]) != std::string_view::npos;
    default: break;
  }
  if (line <= SettingLines) return true;
  switch ((line - SettingLines - 1) % OptionLines) {
    case 0: return v.size() == 1;
    case 2: case 3: return Digits(v, 255);
    case 4: return Number(v);
    default: return true;
  }
}

// How many of the reading's values do not fit their lines; a reading that is no file of the
// new layout (its marker on another line) does not count at all.
int Misfits(const Reading& r) {
  if (!IsNewLayoutEnd(int(r.size()) + 1)) return INT_MAX;
  int count = 0;
  for (size_t n = 0; n < r.size(); ++n)
    if (r[n] && !Fits(int(n) + 1, *r[n])) ++count;
  return count;
}

// The old layout read as the new: the money-symbol line is a gap.
Reading AsNew(Reading r, bool old) {
  if (old && r.size() >= size_t(OldSettingLines)) r.insert(r.begin() + OldSettingLines, nullptr);
  return r;
}

struct Shift {
  bool Old = false;  // the file is of the old layout
  int Lines = 0;     // lines missing (above 0) or too many (below 0)
  std::vector<int> At;  // where: the file's lines the gap or the extra line may be
  int Score = INT_MAX;
};

}  // namespace

std::optional<ShapeFault> FindShiftedLayout(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  Reading body;
  for (size_t n = 0; n + 1 < lines.size(); ++n) body.push_back(&lines[n]);
  int marker = int(lines.size());
  int plain = INT_MAX;
  if (IsNewLayoutEnd(marker)) plain = Misfits(body);
  if (IsOldLayoutEnd(marker)) plain = Misfits(AsNew(body, true));

  Shift best;
  for (bool old : {false, true}) {
    for (int moved : {1, -1, 2, -2}) {
      Shift shift{old, moved, {}, INT_MAX};
      for (int at = 1; at <= int(body.size()) + (moved > 0); ++at) {
        Reading r = body;
        if (moved > 0) r.insert(r.begin() + (at - 1), size_t(moved), nullptr);
        else if (at - 1 - moved <= int(r.size())) r.erase(r.begin() + (at - 1), r.begin() + (at - 1 - moved));
        else continue;
        int score = Misfits(AsNew(r, old));
        if (score < shift.Score) shift.At.clear(), shift.Score = score;
        if (score == shift.Score && score != INT_MAX) shift.At.push_back(at);
      }
      if (shift.Score < best.Score) best = shift;
    }
  }
  // Positive evidence only: the shifted reading fits where the plain one plainly does not.
  bool evident = plain == INT_MAX ? best.Score <= 1 : best.Score + 3 <= plain;
  if (!evident || best.At.empty()) return std::nullopt;

  int first = best.At.front(), last = best.At.back();
  std::string where = first == last ? std::to_string(first)
                      : last == first + 1 ? std::to_string(first) + " or " + std::to_string(last)
                                          : std::to_string(first) + "-" + std::to_string(last);
  int count = best.Lines > 0 ? best.Lines : -best.Lines;
  const char* layout = best.Old ? "old" : "new";
  std::string brief = std::string(best.Old ? "Old" : "New") + " layout, ";
  std::string message = std::string(best.Old ? "an " : "a ") + layout + "-layout file with ";
  if (best.Lines > 0) {
    brief += count == 1 ? "line " + where + " missing" : "2 lines missing at " + where;
    message += count == 1 ? "a line missing at line " + where
                          : "two lines missing at line " + where;
    message += count == 1 ? ": from there on each line holds the value of the line after it"
                          : ": from there on each line holds the value of the line two after it";
  } else {
    brief += count == 1 ? "extra line at " + where : "2 extra lines at " + where;
    message += count == 1 ? "a line too many at line " + where
                          : "two lines too many at line " + where;
    message += count == 1 ? ": from there on each line holds the value of the line before it"
                          : ": from there on each line holds the value of the line two before it";
  }
  message += best.Old ? "; mend it before ordupgrade" : "; ordupgrade would damage it";
  return ShapeFault{first, message, brief};
}
