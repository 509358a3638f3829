// What the order door would misread in a credit.cnf, line by line, and the two commands that
// read the file without a screen: --check prints the findings, --show every value with its
// label. The editor stores what is typed, as it always has; these only tell the sysop.
#include "controls_shown.h"
#include "cp437.h"
#include "editor.h"
#include "file_ops.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <langinfo.h>
#endif

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// A price as the door reads one: digits, with one decimal point between or before them.
bool IsNumber(const std::string& text) {
  size_t point = text.find('.');
  if (point == std::string::npos) return AllDigits(text);
  std::string whole = text.substr(0, point), fraction = text.substr(point + 1);
  return (whole.empty() || AllDigits(whole)) && AllDigits(fraction);
}

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

std::string Quoted(const std::string& value) { return "\"" + value + "\""; }

// The number a whole text of digits and a point stands for, or none when a double cannot
// hold it (a fee of 400 digits, 400 zeros after the point): the file's values are anyone's
// text, so the parse never throws.
std::optional<double> NumberOf(const std::string& text) {
  double value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The rate that digits over a divisor stand for, as a percentage ("2.5"), or the empty text
// when either is not a number or the rate is beyond what a double holds.
std::string Percentage(const std::string& digits, const std::string& divisor) {
  if (!IsNumber(digits) || !AllDigits(divisor) || divisor.size() > 9) return "";
  std::optional<double> over = NumberOf(divisor), number = NumberOf(digits);
  if (!over || !number || *over == 0) return "";
  double rate = *number / *over * 100;
  if (!std::isfinite(rate)) return "";
  std::ostringstream out;
  out.setf(std::ios::fixed);
  out.precision(4);
  out << rate;
  std::string text = out.str();
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// A setting line's label: its item's, and for the two divisors the rate's with "Divisor".
std::string SettingLabel(int line) {
  if (line == SettingLine(&SettingsRecord::FeeDivisor)) return "Processing Fee Divisor";
  if (line == SettingLine(&SettingsRecord::TaxDivisor)) return "State Tax Divisor";
  int item = 1;
  while (ItemLine(item) != line) ++item;
  return ItemLabels[item - 1];
}

// A line's label for a finding: the setting's, or the option's number and field.
std::string SettingOrOptionLabel(int line) {
  if (line <= SettingLines) return SettingLabel(line);
  return "option " + std::to_string((line - SettingLines - 1) / OptionLines + 1) + " " +
         OptionFieldKeys[(line - SettingLines - 1) % OptionLines];
}

struct Checker {
  std::vector<Finding> Findings;

  void Add(int line, int item, std::string message, std::string brief) {
    Findings.push_back(Finding{line, item, std::move(message), std::move(brief)});
  }

  // A fee or tax: digits on one line, the divisor their length gives on the next.
  // Items 5 to 10 must be answered: the editor never leaves them empty.
  bool Required(int line, int item, const char* name, const std::string& value) {
    if (!value.empty()) return true;
    Add(line, item, std::string(name) + " is empty; the editor requires it",
        "empty; it must be answered");
    return false;
  }

  // What the editor's field takes, with the "\" or ":" it adds; the door may cut the rest.
  void Length(int line, int item, const std::string& value, size_t most) {
    if (value.size() > most)
      Add(line, item,
          SettingOrOptionLabel(line) + " is " + std::to_string(value.size()) +
              " characters, longer than the editor's field of " + std::to_string(most),
          "longer than the field's " + std::to_string(most));
  }

  void Rate(const char* name, int line, int item, const std::string& digits,
            const std::string& divisor) {
    if (!Required(line, item, name, digits)) return;
    std::string rate = Percentage(digits, divisor);
    std::string means = rate.empty() ? "" : ": " + digits + "/" + divisor + " is " + rate + "%";
    if (!AllDigits(digits) || digits.size() > 3) {
      Add(line, item, std::string(name) + " " + Quoted(digits) + " is not 1 to 3 digits" + means,
          "not 1 to 3 digits" + means);
      return;
    }
    std::string wanted = DivisorFor(digits);
    if (divisor != wanted)
      Add(line + 1, item,
          std::string(name) + " divisor " + Quoted(divisor) + " is not " + wanted + " for " +
              std::to_string(digits.size()) + (digits.size() == 1 ? " digit" : " digits") + means,
          "divisor " + divisor + " is not " + wanted + means);
  }

  void Folder(int line, int item, const std::string& value) {
    if (!Required(line, item, "folder", value)) return;
    if (value.size() >= 2 && value.compare(value.size() - 2, 2, "/\\") == 0)
      Add(line, item, "folder " + Quoted(value) + " ends in \"/\\\"", "ends in \"/\\\"");
  }

  void DisplayLine(int line, int item, const std::string& value) {
    if (!Required(line, item, "display line", value)) return;
    if (value.back() != ':')
      Add(line, item, "display line " + Quoted(value) + " does not end in \":\"",
          "does not end in \":\"");
  }

  void Flag(int line, int item, const std::string& value) {
    if (value != "Y" && value != "N")
      Add(line, item, "flag " + Quoted(value) + " is not Y or N", "not Y or N");
  }
};

}  // namespace

std::vector<Finding> CheckConfiguration(const EditorState& editor) {
  const SettingsRecord& s = editor.Settings;
  Checker c;
  using S = SettingsRecord;
  c.Folder(SettingLine(&S::SysopInvoiceDir), SysopInvoiceItem, s.SysopInvoiceDir);
  c.Folder(SettingLine(&S::DownloadInvoiceDir), DownloadInvoiceItem, s.DownloadInvoiceDir);
  c.DisplayLine(SettingLine(&S::FeeDisplayLine), FeeLineItem, s.FeeDisplayLine);
  c.Rate("fee", SettingLine(&S::FeeDigits), FeeItem, s.FeeDigits, s.FeeDivisor);
  c.DisplayLine(SettingLine(&S::TaxDisplayLine), TaxLineItem, s.TaxDisplayLine);
  c.Rate("tax", SettingLine(&S::TaxDigits), TaxItem, s.TaxDigits, s.TaxDivisor);
  // The lengths the fields take.
  for (int item = 1; item <= SettingItems; ++item) {
    // A flag, fee or tax too long is already told as not Y or N, not 1 to 3 digits.
    if (ItemMaxLength(item) == 1 || item == FeeItem || item == TaxItem) continue;
    bool adds = ItemEnding(item) != 0;
    const std::string& value = s.*SettingLineFields[ItemLine(item) - 1];
    c.Length(ItemLine(item), item, value, size_t(ItemMaxLength(item)) + (adds ? 1 : 0));
  }
  const std::string& state = s.StateCode;
  if (state != "ALL" && !(state.size() == 2 && IsLetter(state[0]) && IsLetter(state[1])))
    c.Add(SettingLine(&S::StateCode), StateCodeItem,
          "state code " + Quoted(state) + " is not two letters or ALL", "not two letters or ALL");
  c.Flag(SettingLine(&S::AllowInvoiceDownload), InvoiceDownloadItem, s.AllowInvoiceDownload);
  c.Flag(SettingLine(&S::ChargeStateTax), StateTaxItem, s.ChargeStateTax);
  c.Flag(SettingLine(&S::AllowImmediateUpgrade), ImmediateUpgradeItem, s.AllowImmediateUpgrade);
  if (s.MoneySymbol.empty())
    c.Add(SettingLine(&S::MoneySymbol), MoneySymbolItem, "money symbol is empty", "empty");
  using O = OptionRecord;
  int count = editor.OptionCount < MaxOptions ? editor.OptionCount : MaxOptions;
  for (int n = 1; n <= count; ++n) {
    const OptionRecord& o = editor.OptionTable[n - 1];
    std::string option = "option " + std::to_string(n) + " ";
    std::string brief = "option " + std::to_string(n) + ": ";
    if (o.Key.size() != 1) {
      c.Add(OptionLine(n, &O::Key), OptionsItem,
            option + "key " + Quoted(o.Key) + " is not one character",
            brief + "key is not one character");
    } else {
      // The door's menu takes a letter in either case, so a and A are the same key.
      for (int m = 1; m < n; ++m) {
        const std::string& other = editor.OptionTable[m - 1].Key;
        if (other.size() == 1 && Upper(other[0]) == Upper(o.Key[0])) {
          c.Add(OptionLine(n, &O::Key), OptionsItem,
                option + "key " + Quoted(o.Key) + " repeats option " + std::to_string(m),
                brief + "key repeats option " + std::to_string(m));
          break;
        }
      }
    }
    for (int f = 0; f < OptionLines; ++f)
      c.Length(OptionLine(n, OptionLineFields[f]), OptionsItem, o.*OptionLineFields[f], 255);
    if (!AllDigits(o.SecurityLevel))
      c.Add(OptionLine(n, &O::SecurityLevel), OptionsItem,
            option + "level " + Quoted(o.SecurityLevel) + " is not a whole number",
            brief + "level is not a whole number");
    if (!AllDigits(o.Days))
      c.Add(OptionLine(n, &O::Days), OptionsItem,
            option + "days " + Quoted(o.Days) + " is not a whole number",
            brief + "days is not a whole number");
    if (!IsNumber(o.Cost))
      c.Add(OptionLine(n, &O::Cost), OptionsItem,
            option + "cost " + Quoted(o.Cost) + " is not a number",
            brief + "cost is not a number");
  }
  return c.Findings;
}

std::string FindingForItem(const EditorState& editor, int item) {
  for (const Finding& f : CheckConfiguration(editor))
    if (f.Item == item) return f.Brief;
  return "";
}

std::vector<std::string> ShowLines(const EditorState& editor) {
  const char* const optionLabels[OptionLines] = {"Key", "Display Screen", "Security Level", "Days", "Cost"};
  std::vector<std::string> fileLines = ConfigurationLines(editor);
  std::vector<std::string> shown;
  for (int n = 0; n < SettingLines; ++n)
    shown.push_back(SettingLabel(n + 1) + ": " + fileLines[size_t(n)]);
  for (size_t k = SettingLines; k + 1 < fileLines.size(); ++k) {
    size_t field = (k - SettingLines) % OptionLines;
    int option = int(k - SettingLines) / OptionLines + 1;
    shown.push_back("Option " + std::to_string(option) + " " + optionLabels[field] + ": " +
                    fileLines[k]);
  }
  return shown;
}

namespace {

// Whether the output is to be ASCII: where the locale says some codeset other than UTF-8,
// the terminal that shows it, straight or through a pipe (--show | less), may be an 8-bit
// one, which takes the bytes 128-159 as C1 controls even inside a UTF-8 character (the
// double corner of code 190 is e2 95 9b, and 9b is CSI there): a value the door's account
// wrote must not clear the sysop's screen. Where the locale says UTF-8 the terminal is
// taken to read it, as every other program takes it.
bool AsciiOutput() {
#ifdef _WIN32
  return false;
#else
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  return !codeset || std::strcmp(codeset, "UTF-8") != 0;
#endif
}

// Standard output takes UTF-8: each code page 437 character as its glyph, control codes
// included, so that nothing in a value acts on the terminal; under a locale that is not
// UTF-8, each character's nearest ASCII instead.
std::string Utf8(const std::string& cp437) {
  static const bool ascii = AsciiOutput();
  std::string out;
  for (char c : cp437) {
    uint8_t code = uint8_t(c);
    if (ascii) {
      out += AsciiForm(code);
      continue;
    }
    char bytes[4];
    char32_t glyph = code >= 32 && code < 127 ? char32_t(code) : Cp437ToUnicode(code);
    out.append(bytes, size_t(EncodeUtf8(glyph, bytes)));
  }
  return out;
}

// The lines of the file's bytes up to its end marker, as the editor counts them (CR LF line
// ends, which the file is known to have by now), each as its raw bytes; and how many lines
// with anything in them follow the marker.
struct RawLines {
  std::vector<std::string> Lines;
  int After = 0;  // lines after the marker
};

RawLines SplitRaw(const std::string& bytes) {
  RawLines raw;
  size_t start = 0;
  bool marker = false;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    std::string line = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? bytes.size() : end + 2;
    if (marker) {
      // A Ctrl-Z after the marker, as DOS tools add, is nothing read; anything else is.
      if (line != "\x1A" && !(line.empty() && start >= bytes.size())) ++raw.After;
      continue;
    }
    raw.Lines.push_back(line);
    std::string text;
    for (char c : line)
      if (c != '\0') text += c;
    if (text == EndMarker) marker = true;
  }
  return raw;
}

// Whether a value holds a character written as UTF-8, which the door shows as two or three
// code page 437 characters.
bool HoldsUtf8(const std::string& value) {
  for (size_t i = 0; i < value.size(); ++i) {
    char32_t cp = 0;
    if (uint8_t(value[i]) >= 0x80 && DecodeUtf8(value, i, cp) > 1) return true;
  }
  return false;
}

// A label for a line of the file, in findings about the line's bytes.
std::string LineLabel(int line, int optionCount) {
  if (line <= SettingLines) return SettingLabel(line);
  int option = (line - SettingLines - 1) / OptionLines + 1;
  if (option > optionCount) return "the end marker";
  return "option " + std::to_string(option) + " " + OptionFieldKeys[(line - SettingLines - 1) % OptionLines];
}

// What the bytes of the file show beyond its values: NUL bytes, which every reader drops,
// text in UTF-8 or a byte-order mark, which the door shows as other characters, and lines
// after the end marker, which nothing reads.
std::vector<Finding> CheckFileBytes(const std::string& bytes, const EditorState& editor) {
  std::vector<Finding> found;
  RawLines raw = SplitRaw(bytes);
  int options = editor.OptionCount;
  for (size_t n = 0; n < raw.Lines.size(); ++n) {
    int line = int(n) + 1;
    const std::string& text = raw.Lines[n];
    int item = line <= SettingLines ? 0 : OptionsItem;
    if (line <= SettingLines)
      for (int i = 1; i <= SettingItems; ++i)
        if (ItemLine(i) == line || ItemLine(i) + 1 == line) item = i;
    if (text.find('\0') != std::string::npos)
      found.push_back(Finding{line, item,
                              LineLabel(line, options) +
                                  " holds NUL bytes, which every reader drops",
                              "NUL bytes, dropped by every reader"});
    std::string value;
    for (char c : text)
      if (c != '\0') value += c;
    if (line == 1 && value.rfind("\xEF\xBB\xBF", 0) == 0)
      found.push_back(Finding{1, SysopNameItem,
                              "the file starts with a UTF-8 byte-order mark: the door shows " +
                                  Quoted(value),
                              "starts with a byte-order mark"});
    else if (HoldsUtf8(value))
      found.push_back(Finding{line, item,
                              LineLabel(line, options) + " is UTF-8 text: the door shows " +
                                  Quoted(value) + " (code page 437)",
                              "UTF-8 text, shown as other characters"});
  }
  if (raw.After > 0)
    found.push_back(Finding{int(raw.Lines.size()) + 1, 0,
                            std::to_string(raw.After) +
                                (raw.After == 1 ? " line follows" : " lines follow") +
                                " the end marker; no reader reads them",
                            "lines after the end marker"});
  return found;
}

int Finished(int status) {
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "ordsetup: write error\n");
    return 255;
  }
  return status;
}

}  // namespace

std::string ScriptText(const std::string& cp437) { return Utf8(cp437); }

std::string Named(std::FILE* stream, const std::string& name) { return ControlsShown(name, stream); }

int FinishOutput(int status) { return Finished(status); }

// The commands without a screen are ours, so a failure says its cause in plain words rather
// than in the failure report's table.
std::string FileErrorWords(const FileError& error, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code failed;
  fs::file_status status = fs::status(name, failed);
  std::string message = error.Message;
  if (error.Place == FilePlace::TakeLock && message == FileMessage::PermissionDenied)
    return "another save holds the lock (" + name + LockSuffix + "); try again when it ends";
  if (message == FileMessage::PathNotFound) return "a folder on its path does not exist";
  if (fs::is_directory(status)) return "is a folder, not a file";
  if (fs::exists(status) && !fs::is_regular_file(status))
    return "is not a regular file (a device, a pipe or a socket)";
  if (message == FileMessage::AccessError && error.Place == FilePlace::OpenForReading)
    return "no right to read it";
  if (message == FileMessage::AccessError) return "no right to write it (" + message + ")";
  return message;
}

bool ReadForScript(EditorState& editor, const std::string& name, const std::string& shown,
                   std::string* fileBytes) {
  std::string bytes;
  bool cut = false;
  if (auto error = TryReadFileStart(name, MaxReadLines, MaxReadBytes, bytes, cut)) {
    std::fprintf(stderr, "ordsetup: %s: %s\n", Named(stderr, shown).c_str(), FileErrorWords(*error, name).c_str());
    return false;
  }
  if (auto refusal = LoadConfiguration(bytes, editor, cut)) {
    if (refusal->Line > 0)
      std::fprintf(stderr, "%s:%d: %s\n", Named(stderr, shown).c_str(), refusal->Line, Utf8(refusal->Detail).c_str());
    else
      std::fprintf(stderr, "ordsetup: %s: %s\n", Named(stderr, shown).c_str(),
                   Utf8(refusal->Detail.empty() ? refusal->Message : refusal->Detail).c_str());
    return false;
  }
  editor.Loaded = ReadStart{bytes, cut};
  if (fileBytes) *fileBytes = bytes;
  return true;
}

int RunCheck(const std::string& name, const std::string& shown, bool quiet) {
  static EditorState editor;
  std::string bytes;
  if (!ReadForScript(editor, name, shown, &bytes)) return 255;
  std::vector<Finding> findings = CheckConfiguration(editor);
  for (Finding& f : CheckFileBytes(bytes, editor)) findings.push_back(std::move(f));
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.Line < b.Line; });
  std::string named = Named(stdout, shown);
  for (const Finding& f : findings)
    std::printf("%s:%d: %s\n", named.c_str(), f.Line, Utf8(f.Message).c_str());
  if (findings.empty() && !quiet)
    std::printf("%s: OK (%d settings, %d %s)\n", named.c_str(), SettingLines, editor.OptionCount,
                editor.OptionCount == 1 ? "option" : "options");
  return Finished(findings.empty() ? 0 : 1);
}

int RunShow(const std::string& name, const std::string& shown) {
  static EditorState editor;
  if (!ReadForScript(editor, name, shown, nullptr)) return 255;
  for (const std::string& line : ShowLines(editor)) std::printf("%s\n", Utf8(line).c_str());
  return Finished(0);
}
