#include "editor.h"

#include "console.h"
#include "failure.h"
#include "file_ops.h"
#include "text_file.h"

#include <algorithm>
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

// The closing line of a save, naming the file as shown: only a copy this run made is
// named, and only where it lies beside credit.cnf itself (a file reached through a symlink
// has its copy beside its own name).
std::string SaveReport(const std::vector<std::string>& lines, PreviousCopy copy, const std::string& shown) {
  std::string backup = std::string(ConfigFileName) + BackupSuffix;
  std::string report = shown + " written: " + std::to_string(lines.size()) + " lines";
  std::error_code failed;
  bool here = std::filesystem::is_regular_file(std::filesystem::symlink_status(backup, failed));
  if (copy == PreviousCopy::Kept && here) report += ", the previous one kept as " + shown + BackupSuffix;
  if (copy == PreviousCopy::NotKept) report += ", " + shown + BackupSuffix + " could not be kept";
  return report;
}

namespace {

std::string Shown(const std::string& value) { return value.empty() ? "(empty)" : value; }

std::string OptionSummary(const std::vector<std::string>& lines, size_t first) {
  std::string text;
  for (int f = 0; f < OptionLines; ++f) text += (f ? ", " : "") + Shown(lines[first + size_t(f)]);
  return text;
}

}  // namespace

std::vector<std::string> ChangeLines(const EditorState& editor) {
  const std::vector<std::string>& was = editor.LoadedLines;
  std::vector<std::string> now = ConfigurationLines(editor);
  std::vector<std::string> changes;
  for (size_t n = 0; n < size_t(SettingLines); ++n)
    if (was[n] != now[n])
      changes.push_back("line " + std::to_string(n + 1) + ": " + Shown(was[n]) + " -> " + Shown(now[n]));
  int wasCount = int(was.size() - SettingLines - 1) / OptionLines;
  int nowCount = int(now.size() - SettingLines - 1) / OptionLines;
  for (int k = 1; k <= std::max(wasCount, nowCount); ++k) {
    size_t first = size_t(SettingLines + OptionLines * (k - 1));
    std::string option = "option " + std::to_string(k);
    if (k > wasCount) {
      changes.push_back(option + " added: " + OptionSummary(now, first));
    } else if (k > nowCount) {
      changes.push_back(option + " removed: " + OptionSummary(was, first));
    } else {
      for (int f = 0; f < OptionLines; ++f) {
        const std::string& a = was[first + size_t(f)];
        const std::string& b = now[first + size_t(f)];
        if (a != b) changes.push_back(option + " " + OptionFieldKeys[f] + ": " + Shown(a) + " -> " + Shown(b));
      }
    }
  }
  return changes;
}

std::vector<std::string> WrapWords(const std::string& text, size_t width) {
  std::vector<std::string> rows;
  std::string row;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    at = end + 1;
    if (!row.empty() && row.size() + 1 + word.size() > width) {
      rows.push_back(row);
      row.clear();
    }
    if (!row.empty()) row += ' ';
    while (word.size() > width) {
      rows.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    row += word;
  }
  // A trailing blank, as after a question's mark, stays where it fits.
  if (!text.empty() && text.back() == ' ' && row.size() < width) row += ' ';
  if (!row.empty()) rows.push_back(row);
  return rows;
}

namespace {

bool HeldByAnotherSave(const FileError& error) {
  return error.Place == FilePlace::TakeLock &&
         std::string_view(error.Message) == FileMessage::PermissionDenied;
}

}  // namespace

std::string SaveFailureText(const FileError& error) {
  std::string message = error.Message;
  std::string text = "Not saved: " + message;
  // "Permission denied" from the lock means a save of another program is under way; any
  // other failure there is the system's refusal of a lock.
  if (HeldByAnotherSave(error)) text += " (another program is saving it)";
  if (text.back() != '.') text += '.';
  // Where the file is not simply unchanged the file layer's message says what it is: an
  // in-place write that failed half-way names where the old content is, a rename found
  // another program's file under the name. Some refusals say so themselves; every other one
  // left the file as it was, even when it names the file to say what to do.
  bool touched = error.Place == FilePlace::WriteInPlace || error.Place == FilePlace::RenameOver;
  bool statesIt = message.find("unchanged") != std::string::npos ||
                  (touched && message.find(ConfigFileName) != std::string::npos);
  if (!statesIt) text += " " + std::string(ConfigFileName) + " is unchanged.";
  return text + " Every edit is kept. Press any key for the menu.";
}

std::string WrittenButFailedText(const FileError& error) {
  return std::string(ConfigFileName) + " holds your edits, but the save then failed: " + error.Message +
         ". Save again to be sure they are on the disk. Press any key for the menu.";
}

namespace {

// The line left below the screen after a save.
std::string WrittenReport(const std::vector<std::string>& lines, PreviousCopy copy) {
  return SaveReport(lines, copy, ConfigFileName);
}

// The help panel's five rows, blank, with `text` wrapped into them from the top; the
// cursor ends just after the text.
void ShowOnPanel(const std::string& text) {
  std::vector<std::string> rows = WrapWords(text, FieldWidth);
  SetColors(15, 5);
  for (int row = 0; row < PanelRows; ++row) {
    MoveCursor(PanelTopRow + row, FieldColumn);
    std::string shown = size_t(row) < rows.size() ? rows[size_t(row)] : "";
    PrintGlyphs(shown + Blanks(FieldWidth - int(shown.size())));
  }
  int last = std::min(int(rows.size()), PanelRows);
  if (last > 0) MoveCursor(PanelTopRow + last - 1, FieldColumn + int(rows[size_t(last - 1)].size()));
}

void ClearPanel() { ShowOnPanel(""); }

// The file's start as it is now, for the next save to expect: after a save that failed
// while writing into the file itself, what is there is this run's own doing (unless the
// failure says another program put a file under the name meanwhile: that one is asked
// about as any other change).
void ExpectWhatIsThere(const FileError& error) {
  if (error.Place != FilePlace::WriteInPlace) return;
  if (std::string_view(error.Message).find("another program") != std::string_view::npos) return;
  ReadStart now;
  if (!TryReadFileStart(ConfigFileName, MaxReadLines, MaxReadBytes, now.Bytes, now.Cut))
    Editor.Loaded = std::move(now);
}

// Y or N on the panel, one key: Y saves over the other program's change; N or Esc keeps it.
// Keys typed before the question showed are dropped first: a Y pressed twice at the list of
// changes must not throw the other program's save away unseen. `again`: the file changed
// once more while the question before waited.
bool AskToSaveOver(bool again) {
  DropTypeAhead();
  ShowOnPanel(again ? std::string(ConfigFileName) +
                          " was changed again by another program while you were asked. Save over it (Y/N)? "
                    : std::string(ConfigFileName) +
                          " was changed by another program since it was read. Save over it (Y/N)? ");
  for (;;) {
    std::string key = UpperCase(ReadKeyAtCursor());
    if (key == "Y") {
      PrintText(key, LineEnding::None);
      return true;
    }
    if (key == "N" || key == Editor.KeyEsc) return false;
    Beep();
  }
}

// An edit's save: only over the file as it was read, unless the sysop says so; a failure
// goes back to the menu with every edit kept. Ends the run once the file is written.
void SaveEdit() {
  std::vector<std::string> lines = ConfigurationLines(Editor);
  std::string bytes = JoinLines(lines);
  PreviousCopy copy = PreviousCopy::None;
  // Y saves over the file as the question found it, and no later one: a save made while the
  // question waited is asked about again.
  ReadStart expected = Editor.Loaded;
  bool asked = false;
  std::optional<FileError> error;
  for (;;) {
    bool changedSince = false;
    error = TryReplaceUnchangedFile(ConfigFileName, MaxReadLines, MaxReadBytes, expected, bytes,
                                    changedSince, &copy);
    if (error || !changedSince) break;
    ReadStart now;
    bool gone = TryReadFileStart(ConfigFileName, MaxReadLines, MaxReadBytes, now.Bytes, now.Cut).has_value();
    bool over = AskToSaveOver(asked);
    ClearPanel();
    if (!over) return;
    asked = true;
    // A file that could not be read is saved over as it is: there is nothing to compare.
    if (gone) {
      error = TryReplaceFile(ConfigFileName, bytes, &copy);
      break;
    }
    expected = std::move(now);
  }
  if (error) {
    // Likewise a key typed ahead does not take the failure off the panel before it is read.
    DropTypeAhead();
    // A failure after the new content was in place (the sync of the folder after the rename,
    // or of the file written in place) left the edits in the file: that is said, and the
    // next save and the leaving start from it.
    ReadStart now;
    bool written = bytes != expected.Bytes &&
                   !TryReadFileStart(ConfigFileName, MaxReadLines, MaxReadBytes, now.Bytes, now.Cut) &&
                   !now.Cut && now.Bytes == bytes;
    ShowOnPanel(written ? WrittenButFailedText(*error) : SaveFailureText(*error));
    if (written) {
      Editor.Loaded = std::move(now);
      Editor.LoadedLines = lines;
    } else {
      ExpectWhatIsThere(*error);
    }
    ReadKeyAtCursor();
    ClearPanel();
    return;
  }
  EndProgramWithLine(WrittenReport(lines, copy));
}

}  // namespace

std::string SaveProspect() {
  bool changed = false;
  // The save's own way as far as its lock, declining to write: what it meets is what a save
  // would meet now.
  auto error = TryChangeFile(ConfigFileName, MaxReadLines, MaxReadBytes,
                             [](const std::string&, bool, std::string&) { return false; }, changed);
  if (error && HeldByAnotherSave(*error))
    return std::string(ConfigFileName) +
           " is locked by another program's save: wait for it to end before you save.";
  if (error && error->Place == FilePlace::CheckTarget && std::string_view(error->Message) == FileMessage::AccessError)
    return "You may not write " + std::string(ConfigFileName) +
           ", so a save would fail: make it writable, or run as its owner, first.";
  if (error)
    return "A save now would fail: " + std::string(error->Message) + ". Mend that before you save.";
  if (!FolderTakesNewFile(ConfigFileName))
    return "This folder takes no new file: a save writes " + std::string(ConfigFileName) +
           " in place, with no " + ConfigFileName + BackupSuffix + " copy.";
  return "";
}

void ShowSaveProspect() {
  std::string warning = SaveProspect();
  if (!warning.empty()) ShowOnPanel(warning);
}

// Writes the whole file from memory and ends the run: the label says "Quit and Save".
// The last line says what was written, below the screen, where the shell goes on.
void SaveConfiguration() {
  if (Editor.Editing) {
    SaveEdit();
    return;
  }
  std::vector<std::string> lines = ConfigurationLines(Editor);
  PreviousCopy copy = ReplaceFile(ConfigFileName, JoinLines(lines));
  EndProgramWithLine(WrittenReport(lines, copy));
}
