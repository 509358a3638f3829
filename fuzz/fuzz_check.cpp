// ordsetup --check's path over arbitrary files: the bytes read as an edit reads them, then
// every check, the edit's panel and --show over what was loaded. A file is either refused
// with a reason, leaving the editor as it was, or loaded whole: what the editor would
// write back is then exactly the lines it read, and every finding names one of them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "editor.h"
#include "fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  EditorState editor;
  if (auto refusal = LoadConfiguration(bytes, editor)) {
    FUZZ_CHECK(!refusal->Message.empty() && refusal->Address != nullptr);
    FUZZ_CHECK(editor.OptionCount == 0 && editor.LoadedLines.empty());
    return 0;
  }

  const size_t lines = editor.LoadedLines.size();
  FUZZ_CHECK(editor.OptionCount >= 0 && editor.OptionCount <= MaxOptions);
  FUZZ_CHECK(lines == size_t(SettingLines + OptionLines * editor.OptionCount + 1));
  FUZZ_CHECK(editor.LoadedLines.back() == EndMarker);
  // An edit that changes nothing writes the same lines back.
  FUZZ_CHECK(ConfigurationLines(editor) == editor.LoadedLines);
  FUZZ_CHECK(!HasChanges(editor));

  for (const Finding& f : CheckConfiguration(editor)) {
    FUZZ_CHECK(f.Line >= 1 && size_t(f.Line) < lines);
    FUZZ_CHECK(f.Item >= 1 && f.Item <= OptionsItem);
    FUZZ_CHECK(!f.Message.empty() && !f.Brief.empty());
  }
  for (int item = 1; item <= OptionsItem; ++item) FindingForItem(editor, item);
  FUZZ_CHECK(ShowLines(editor).size() == lines - 1);
  return 0;
}
