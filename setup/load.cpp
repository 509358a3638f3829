// Reading a new-layout credit.cnf for an edit. The lines are read as the upgrader reads
// them: up to and including the first "***" line, with the text-file conventions of
// config/text_file. Where that line falls says which layout the file has.
#include "console.h"
#include "editor.h"

#include "failure.h"
#include "file_ops.h"
#include "text_file.h"

#include <string>
#include <vector>

namespace {

// A new-layout file with ten options ends on line 68; nothing after that can matter.
constexpr int MaxNewLayoutLines = 18 + 5 * MaxOptions;
// No credit.cnf comes near this; a file that does holds no end marker where one can matter.
constexpr size_t MaxReadBytes = size_t(1) << 20;

const char* const PastEnd = "Input past end of file";

LoadRefusal Refuse(std::string message, const char* address) {
  return LoadRefusal{std::move(message), address};
}

}  // namespace

std::optional<LoadRefusal> LoadConfiguration(std::string_view fileBytes, EditorState& editor) {
  std::vector<std::string> lines;
  LineReader reader = StartReading(fileBytes);
  for (;;) {
    if (int(lines.size()) == MaxNewLayoutLines)
      return Refuse("Not a new-layout file (no end marker)", "0001:0186");
    std::string line;
    if (!ReadNextLine(reader, line)) return Refuse(PastEnd, "0001:0171");
    lines.push_back(std::move(line));
    if (lines.back() == "***") break;
  }
  // The end marker is on line 18 + 5k in the new layout and on 17 + 5k in the old one, so
  // the two can always be told apart by where it is.
  int marker = int(lines.size());
  if (marker >= 17 && (marker - 17) % 5 == 0)
    return Refuse("Old layout: run ordupgrade first", "0001:0198");
  if (marker < 18 || (marker - 18) % 5 != 0)
    return Refuse("Not a new-layout file (marker line " + std::to_string(marker) + ")",
                  "0001:01AB");

  SettingsRecord& s = editor.Settings;
  std::string* fields[17] = {
      &s.SysopName,      &s.BoardName,      &s.WelcomeScreenPath,   &s.MenuScreenPath,
      &s.SysopInvoiceDir, &s.DownloadInvoiceDir, &s.FeeDisplayLine, &s.FeeDigits,
      &s.FeeDivisor,     &s.TaxDisplayLine, &s.TaxDigits,           &s.TaxDivisor,
      &s.StateCode,      &s.AllowInvoiceDownload, &s.ChargeStateTax, &s.AllowImmediateUpgrade,
      &s.MoneySymbol,
  };
  for (int n = 0; n < 17; ++n) *fields[n] = lines[size_t(n)];
  int count = (marker - 18) / 5;
  for (int k = 0; k < count; ++k) {
    OptionRecord& o = editor.OptionTable[k];
    const std::string* record = &lines[size_t(17 + 5 * k)];
    o = OptionRecord{record[0], record[1], record[2], record[3], record[4]};
  }
  editor.OptionCount = count;
  editor.OptionCountText = count > 0 ? std::to_string(count) : "";
  editor.LoadedLines = std::move(lines);
  return std::nullopt;
}

std::optional<LoadRefusal> ReadConfigurationFile(EditorState& editor) {
  bool cut = false;
  std::string bytes;
  if (auto error = TryReadFileStart(ConfigFileName, MaxNewLayoutLines, MaxReadBytes, bytes, cut))
    return Refuse(error->message, PlaceAddress(error->place));
  auto refusal = LoadConfiguration(bytes, editor);
  // Data that was cut short by the byte bound did not end: the file has no end marker
  // where one can matter, rather than too few lines.
  if (refusal && cut && refusal->message == PastEnd)
    refusal = Refuse("Not a new-layout file (no end marker)", "0001:0186");
  return refusal;
}

void LoadConfigurationFile() {
  if (auto refusal = ReadConfigurationFile(Editor))
    ReportFailure(refusal->message.c_str(), refusal->address);
  Editor.Editing = true;
}
