// ordsetup from a script: --get prints one value, --set, --add-option and --remove-option
// change the file without a screen. A value goes through exactly the rules of its field in
// the edit mode; the changes of one run are all made or none, and the save is the edit
// mode's save.
#include "editor.h"

#include "cp437.h"
#include "file_ops.h"
#include "line_input.h"
#include "text_file.h"

#include <cstdio>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

// The names of the settings, in the file's order. The two divisors can be read; each is set
// with its digits, as in the editor.
const SettingKey SettingKeys[SettingLines] = {
    {"sysop-name", SysopNameItem},
    {"board-name", BoardNameItem},
    {"welcome-screen", WelcomeScreenItem},
    {"menu-screen", MenuScreenItem},
    {"sysop-invoice-dir", SysopInvoiceItem},
    {"download-invoice-dir", DownloadInvoiceItem},
    {"fee-line", FeeLineItem},
    {"fee", FeeItem},
    {"fee-divisor", 0},
    {"tax-line", TaxLineItem},
    {"tax", TaxItem},
    {"tax-divisor", 0},
    {"state-code", StateCodeItem},
    {"invoice-download", InvoiceDownloadItem},
    {"state-tax", StateTaxItem},
    {"immediate-upgrade", ImmediateUpgradeItem},
    {"money-symbol", MoneySymbolItem},
};
const char* const OptionFieldKeys[OptionLines] = {"key", "screen", "level", "days", "cost"};

std::string SettingKeysHelp() {
  std::string text = "Names for --get and --set (the file's line, the menu's label):\n";
  for (int n = 0; n < SettingLines; ++n) {
    std::string name = SettingKeys[n].Name;
    std::string label = SettingKeys[n].Item ? ItemLabels[SettingKeys[n].Item - 1]
                                            : std::string("set with ") + SettingKeys[n - 1].Name;
    std::string number = std::to_string(n + 1);
    text += "  " + name + std::string(22 - name.size(), ' ') + std::string(3 - number.size(), ' ') +
            number + "  " + label + "\n";
  }
  text += "  option.N.key, option.N.screen, option.N.level, option.N.days, option.N.cost\n"
          "                             the fields of option N, 1 to 10\n";
  return text;
}

namespace {

// What a name stands for: a setting's line (1 to 17), or an option's number and field.
struct NamedValue {
  int Line = 0;     // a setting; 0: an option
  int Option = 0;   // the option's number, from 1
  int Field = -1;   // the option's field, 0 to 4
};

bool ParseName(const std::string& name, NamedValue& named) {
  for (int n = 0; n < SettingLines; ++n)
    if (name == SettingKeys[n].Name) {
      named.Line = n + 1;
      return true;
    }
  const std::string prefix = "option.";
  if (name.rfind(prefix, 0) != 0) return false;
  size_t dot = name.find('.', prefix.size());
  if (dot == std::string::npos) return false;
  std::string number = name.substr(prefix.size(), dot - prefix.size());
  if (number.empty() || number.size() > 2 || number.find_first_not_of("0123456789") != std::string::npos)
    return false;
  named.Option = std::stoi(number);
  if (named.Option < 1 || named.Option > MaxOptions) return false;
  for (int f = 0; f < OptionLines; ++f)
    if (name.substr(dot + 1) == OptionFieldKeys[f]) named.Field = f;
  return named.Field >= 0;
}

int Options(const EditorState& e) { return e.OptionCount < MaxOptions ? e.OptionCount : MaxOptions; }

std::string NoOption(const EditorState& e, int number) {
  int count = Options(e);
  return "no option " + std::to_string(number) + " (the file has " +
         (count == 0 ? std::string("none") : std::to_string(count)) + ")";
}

// The characters of a command-line argument as Unicode: on Windows the C library gives them
// in the ANSI code page; elsewhere they are UTF-8, a byte that starts no UTF-8 character
// standing for itself (0 in cp, its byte in raw).
struct ArgumentChar {
  char32_t Cp;      // the character, or 0 for a raw byte
  char Raw;         // the byte, where Cp is 0
  std::string Text; // the character as it was given, for a refusal's words
};

std::vector<ArgumentChar> ArgumentChars(const std::string& text) {
  std::vector<ArgumentChar> chars;
#ifdef _WIN32
  int length = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring wide(size_t(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), wide.data(), length);
  for (wchar_t w : wide) {
    char bytes[4];
    std::string shown(bytes, size_t(EncodeUtf8(char32_t(w), bytes)));
    chars.push_back(ArgumentChar{w < 0x80 ? 0 : char32_t(w), char(w < 0x80 ? w : 0), shown});
  }
#else
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    int length = uint8_t(text[i]) < 0x80 ? 0 : DecodeUtf8(text, i, cp);
    if (length <= 0) {
      chars.push_back(ArgumentChar{0, text[i], std::string(1, text[i])});
      ++i;
      continue;
    }
    chars.push_back(ArgumentChar{cp, 0, text.substr(i, size_t(length))});
    i += size_t(length);
  }
#endif
  return chars;
}

// A value from the command line in code page 437, as a typed value would be, and what the
// field refuses refused with the reason.
std::string ToCp437(const std::string& text, std::string& why) {
  std::string out;
  for (const ArgumentChar& c : ArgumentChars(text)) {
    if (c.Cp == 0) {
      out += c.Raw;
      continue;
    }
    int code = UnicodeToCp437(c.Cp);
    if (code < 0) {
      why = "\"" + c.Text + "\" is not in code page 437";
      return "";
    }
    out += char(code);
  }
  if (out.find_first_of("\r\n") != std::string::npos) why = "a line end cannot be part of a value";
  // The fields' own rule of what ends the file; the words tell which of its two cases it is.
  else if (EndsTheFile(out))
    why = out.find('\x1A') != std::string::npos ? "a Ctrl-Z would end the file for every reader"
                                                 : "a value of *** would end the file for every reader";
  return out;
}

std::string LengthRefusal(size_t length, int most) {
  return "longer than the field's " + std::to_string(most) + " characters (" +
         std::to_string(length) + ")";
}

// One change applied to the editor's records; the refusal's words, or the empty text.
std::string ApplySet(EditorState& e, const std::string& name, const std::string& text) {
  NamedValue named;
  if (!ParseName(name, named)) return "no such name; ordsetup --help lists them";
  std::string why;
  std::string value = ToCp437(text, why);
  if (!why.empty()) return why;
  if (named.Line > 0) {
    int item = SettingKeys[named.Line - 1].Item;
    if (item == 0)
      return std::string("set with ") + SettingKeys[named.Line - 2].Name +
             ": the divisor follows the length of its digits";
    if (value.size() > size_t(ItemMaxLength(item))) return LengthRefusal(value.size(), ItemMaxLength(item));
    if (ItemRequired(item) && value.empty()) return MustBeAnswered;
    StoreSetting(e.Settings, item, value);
    return "";
  }
  if (named.Option > Options(e)) return NoOption(e, named.Option);
  if (value.size() > MaxLineLength) return LengthRefusal(value.size(), int(MaxLineLength));
  e.OptionTable[named.Option - 1].*OptionLineFields[named.Field] = value;
  return "";
}

std::string ApplyAddOption(EditorState& e, const std::string& text) {
  if (Options(e) >= MaxOptions) return "ten options already, the most the file holds";
  // The key is before the first comma and the level, days and cost after the last three, so
  // a screen's path may hold commas of its own.
  std::vector<size_t> commas;
  for (size_t i = text.find(','); i != std::string::npos; i = text.find(',', i + 1)) commas.push_back(i);
  if (commas.size() < 4) return "needs KEY,SCREEN,LEVEL,DAYS,COST";
  size_t first = commas[0], level = commas[commas.size() - 3], days = commas[commas.size() - 2],
         cost = commas.back();
  std::string parts[OptionLines] = {text.substr(0, first), text.substr(first + 1, level - first - 1),
                                    text.substr(level + 1, days - level - 1),
                                    text.substr(days + 1, cost - days - 1), text.substr(cost + 1)};
  OptionRecord option;
  for (int f = 0; f < OptionLines; ++f) {
    std::string why;
    std::string value = ToCp437(parts[f], why);
    if (value.size() > MaxLineLength) why = LengthRefusal(value.size(), int(MaxLineLength));
    if (!why.empty()) return std::string(OptionFieldKeys[f]) + ": " + why;
    option.*OptionLineFields[f] = value;
  }
  int count = Options(e);
  e.OptionTable[count] = option;
  SetOptionCount(e, count + 1);
  return "";
}

std::string ApplyRemoveOption(EditorState& e, const std::string& text) {
  if (text.empty() || text.size() > 2 || text.find_first_not_of("0123456789") != std::string::npos)
    return "not an option's number";
  int number = std::stoi(text);
  int count = Options(e);
  if (number < 1 || number > count) return NoOption(e, number);
  RemoveOption(e, number);
  return "";
}

struct Refused {
  std::string Name;  // what was refused: "fee", "add-option", "remove-option"
  std::string Why;
};

// Every change of the run, in order; the refusals, none when all were made.
std::vector<Refused> ApplyAll(EditorState& e, const std::vector<ChangeRequest>& changes) {
  std::vector<Refused> refused;
  for (const ChangeRequest& c : changes) {
    std::string name, why;
    if (c.Kind == ChangeKind::Set) {
      size_t equals = c.Text.find('=');
      name = c.Text.substr(0, equals);
      why = ApplySet(e, name, c.Text.substr(equals + 1));
    } else if (c.Kind == ChangeKind::AddOption) {
      name = "add-option";
      why = ApplyAddOption(e, c.Text);
    } else {
      name = "remove-option";
      why = ApplyRemoveOption(e, c.Text);
    }
    if (!why.empty()) refused.push_back(Refused{name, why});
  }
  return refused;
}

void PrintRefusals(const std::string& shown, const std::vector<Refused>& refused, const char* note) {
  for (const Refused& r : refused)
    std::fprintf(stderr, "%s\n", Named(stderr, shown + ": " + r.Name + ": " + r.Why + note).c_str());
}

}  // namespace

int RunGet(const std::string& name, const std::string& file, const std::string& shown) {
  static EditorState editor;
  if (!ReadForScript(editor, file, shown, nullptr)) return 255;
  NamedValue named;
  std::string value;
  if (!ParseName(name, named)) {
    std::fprintf(stderr, "%s\n", Named(stderr, shown + ": " + name + ": no such name; ordsetup --help lists them").c_str());
    return 1;
  }
  if (named.Line > 0) {
    value = editor.Settings.*SettingLineFields[named.Line - 1];
  } else if (named.Option > Options(editor)) {
    std::fprintf(stderr, "%s\n", Named(stderr, shown + ": " + name + ": " + NoOption(editor, named.Option)).c_str());
    return 1;
  } else {
    value = editor.OptionTable[named.Option - 1].*OptionLineFields[named.Field];
  }
  std::printf("%s\n", ScriptText(value).c_str());
  return FinishOutput(0);
}

// The changes are made on what was read, and saved as the edit saves: only over the file as
// it was read. When another save changed it in between, the file is read again and the same
// changes made on what that save wrote, so that its work is kept, or refused as a whole
// when they no longer fit.
int RunChanges(const std::vector<ChangeRequest>& changes, const std::string& shown, bool quiet) {
  static EditorState loaded, changed;
  if (!ReadForScript(loaded, ConfigFileName, shown, nullptr)) return 255;
  // Each pass is one read; a file that keeps changing under the script's hands is left to
  // the program that changes it. A pass after the first works on another program's save.
  for (int pass = 0; pass < 5; ++pass) {
    const char* note = pass > 0 ? " (after a change another program made meanwhile); nothing written" : "";
    changed = loaded;
    std::vector<Refused> refused = ApplyAll(changed, changes);
    if (!refused.empty()) {
      PrintRefusals(shown, refused, note);
      return 1;
    }
    std::vector<std::string> lines = ConfigurationLines(changed);
    if (lines == loaded.LoadedLines) {
      if (!quiet) std::fprintf(stderr, "%s: nothing changed\n", Named(stderr, shown).c_str());
      return 0;
    }
    PreviousCopy copy = PreviousCopy::None;
    bool changedSince = false;
    if (auto error = TryReplaceUnchangedFile(ConfigFileName, MaxReadLines, MaxReadBytes, loaded.Loaded,
                                             JoinLines(lines), changedSince, &copy)) {
      std::fprintf(stderr, "ordsetup: %s: %s\n", Named(stderr, shown).c_str(),
                   FileErrorWords(*error, ConfigFileName).c_str());
      return 255;
    }
    if (!changedSince) {
      if (!quiet) std::fprintf(stderr, "%s\n", Named(stderr, SaveReport(lines, copy, shown)).c_str());
      return 0;
    }
    loaded = EditorState{};
    if (!ReadForScript(loaded, ConfigFileName, shown, nullptr)) return 255;
  }
  std::fprintf(stderr, "ordsetup: %s: changed by another program at every try; nothing written\n",
               Named(stderr, shown).c_str());
  return 255;
}
