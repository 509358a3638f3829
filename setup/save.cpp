#include "editor.h"

#include "console.h"
#include "failure.h"
#include "file_ops.h"
#include "text_file.h"

#include <filesystem>
#include <system_error>


std::vector<std::string> ConfigurationLines(const EditorState& editor) {
  std::vector<std::string> lines;
  for (auto field : SettingLineFields) lines.push_back(editor.Settings.*field);
  for (int n = 1; n <= editor.OptionCount && n <= MaxOptions; ++n)
    for (auto field : OptionLineFields) lines.push_back(editor.OptionTable[n - 1].*field);
  lines.push_back(EndMarker);
  return lines;
}

bool HasChanges(const EditorState& editor) { return ConfigurationLines(editor) != editor.LoadedLines; }

// Writes the whole file from memory and ends the run: the label says "Quit and Save".
// The last line says what was written, below the screen, where the shell goes on.
void SaveConfiguration() {
  std::vector<std::string> lines = ConfigurationLines(Editor);
  PreviousCopy copy = ReplaceFile(ConfigFileName, JoinLines(lines));
  std::string backup = std::string(ConfigFileName) + BackupSuffix;
  std::string report = std::string(ConfigFileName) + " written: " + std::to_string(lines.size()) + " lines";
  // Only a copy this run made is named, and only where it lies beside credit.cnf itself (a
  // file reached through a symlink has its copy beside its own name).
  std::error_code failed;
  bool here = std::filesystem::is_regular_file(std::filesystem::symlink_status(backup, failed));
  if (copy == PreviousCopy::Kept && here) report += ", the previous one kept as " + backup;
  if (copy == PreviousCopy::NotKept) report += ", " + backup + " could not be kept";
  EndProgramWithLine(report);
}
