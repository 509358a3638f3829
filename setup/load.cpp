// Reading a new-layout credit.cnf for an edit. The lines are read as the upgrader reads
// them: up to and including the first "***" line, with the text-file conventions of
// config/text_file. Where that line falls says which layout the file has.
#include "console.h"
#include "editor.h"

#include "failure.h"
#include "file_ops.h"
#include "diagnosis.h"
#include "layout.h"

#include <string>
#include <vector>

namespace {

Refusal NoEndMarker() { return Refusal{"Not a new-layout file (no end marker)", "0001:0186"}; }

}  // namespace

std::optional<Refusal> LoadConfiguration(std::string_view fileBytes, EditorState& editor,
                                         bool cut) {
  // Each cause that keeps the file from being read has its own words and line.
  if (auto fault = FindShapeFault(fileBytes, cut))
    return Refusal{fault->Brief, fault->Brief == InputPastEnd ? "0001:0171" : "0001:01C4",
                   fault->Line, fault->Message};
  LinesUpToMarker read = ReadToEndMarker(fileBytes);
  if (read.Result == MarkerSearch::NoMarker) return NoEndMarker();
  if (read.Result == MarkerSearch::PastEnd) return Refusal{InputPastEnd, "0001:0171"};
  // The end marker is on line 18 + 5k in the new layout and on 17 + 5k in the old one, so
  // the two can always be told apart by where it is.
  std::vector<std::string>& lines = read.Lines;
  int marker = int(lines.size());
  // A line missing or too many would put every value after it on the wrong line, in the
  // edit and in an upgrade: the values say so before the marker's line is believed.
  if (auto shifted = FindShiftedLayout(lines))
    return Refusal{shifted->Brief, "0001:01CF", shifted->Line, shifted->Message};
  if (IsOldLayoutEnd(marker)) return Refusal{"Old layout: run ordupgrade first", "0001:0198"};
  if (!IsNewLayoutEnd(marker))
    return Refusal{"Not a new-layout file (marker line " + std::to_string(marker) + ")",
                   "0001:01AB"};

  for (int n = 0; n < SettingLines; ++n) editor.Settings.*SettingLineFields[n] = lines[size_t(n)];
  int count = NewLayoutOptionCount(marker);
  for (int k = 0; k < count; ++k) {
    const std::string* record = &lines[size_t(SettingLines + OptionLines * k)];
    for (int f = 0; f < OptionLines; ++f) editor.OptionTable[k].*OptionLineFields[f] = record[f];
  }
  SetOptionCount(editor, count);
  editor.LoadedLines = std::move(lines);
  return std::nullopt;
}

std::optional<Refusal> ReadConfigurationFile(EditorState& editor, const std::string& name,
                                             std::string* fileBytes) {
  bool cut = false;
  std::string bytes;
  if (auto error = TryReadFileStart(name, MaxReadLines, MaxReadBytes, bytes, cut))
    return Refusal{error->Message, PlaceAddress(error->Place)};
  auto refusal = LoadConfiguration(bytes, editor, cut);
  if (!refusal) editor.Loaded = ReadStart{bytes, cut};
  if (fileBytes) *fileBytes = bytes;
  // Data that was cut short by the byte bound did not end: the file has no end marker
  // where one can matter, rather than too few lines.
  if (refusal && cut && refusal->Message == InputPastEnd) refusal = NoEndMarker();
  return refusal;
}

void LoadConfigurationFile() {
  if (auto refusal = ReadConfigurationFile(Editor))
    ReportFailure(refusal->Message.c_str(), refusal->Address);
  Editor.Editing = true;
}
