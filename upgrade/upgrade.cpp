#include "upgrade.h"

#include "console.h"
#include "controls_shown.h"
#include "failure.h"
#include "file_ops.h"
#include "terminal.h"
#include "text_file.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char* const Prompt = "Enter The Money Symbol for your country EX: U.S would be a $: ";
const char* const EndPrompt = "Hit any key to return to system";

// From a script the answer is the first line of standard input. Reads only as far as the
// first line end, or MaxAnswerBytes: an endless input costs no more than that.
std::string ReadPipedInput() {
  std::string input;
  char buffer[512];
  while (input.size() < MaxAnswerBytes && input.find('\n') == std::string::npos) {
    // At most the buffer's 512 bytes, so the count fits the narrower type of some C
    // libraries' read.
    unsigned want = unsigned(std::min(sizeof buffer, MaxAnswerBytes - input.size()));
    long got = ReadInput(buffer, want);
    if (got <= 0) break;  // the end of the input, or a hang-up: no line end will come
    input.append(buffer, size_t(got));
  }
  return input;
}

}  // namespace

void UpgradeConfiguration(const std::string& shownName) {
  SetProgramIdentity(ProgramIdentity{"ordupgrade", EndPrompt});
  bool keyboard = InputIsTerminal();
  bool interactive = keyboard && OutputIsTerminal();
  std::string answer;
  if (interactive) {
    StartConsole(ScreenPlace::AtCursor);
    answer = ReadLine(Prompt);
  } else if (keyboard && BeginPromptOnKeyboardTerminal()) {
    // Asked with the line input on the terminal, as ssh and sudo ask for a password; the
    // rest of the run is a redirected one, whose failure report goes to standard output
    // with no key awaited.
    StartConsole(ScreenPlace::AtCursor);
    answer = ReadLine(Prompt);
    EndPromptOnKeyboardTerminal();
  } else {
    AnswerResult piped = AnswerFromInput(ReadPipedInput());
    if (piped.Refused) ReportFailure(piped.Refused->Message.c_str(), piped.Refused->Address);
    answer = piped.Answer;
  }
  if (auto refusal = AnswerRefusal(answer)) ReportFailure(refusal->Message.c_str(), refusal->Address);
  bool cut = false;
  std::string bytes = ReadFileStart(ConfigFileName, MaxReadLines, MaxReadBytes, cut);
  UpgradeResult result = UpgradeLines(bytes, answer, cut);
  if (result.Refused) ReportFailure(result.Refused->Message.c_str(), result.Refused->Address);
  if (!result.AlreadyNew) {
    // The file is read again under the save's lock and upgraded from what it holds then, so
    // a save or another upgrade that ended in between is not overwritten: a file upgraded
    // meanwhile is left as it is, as any new-layout file is.
    bool changed = ChangeFile(ConfigFileName, MaxReadLines, MaxReadBytes,
                              [&](const std::string& start, bool startCut, std::string& out) {
                                result = UpgradeLines(start, answer, startCut);
                                if (result.Refused || result.AlreadyNew) return false;
                                out = JoinLines(result.Lines);
                                return true;
                              });
    if (!changed && result.Refused)
      ReportFailure(result.Refused->Message.c_str(), result.Refused->Address);
  }
  // A second run, or a loop over folders of which some are done, ends well: the file is
  // what was wanted, and one line says that nothing was changed.
  if (result.AlreadyNew) {
    std::string line = shownName + ": already in the new layout, nothing changed";
    if (interactive) EndProgramWithLine(ControlsShown(line, ShownTo::Terminal));
    line = ControlsShown(line, OutputIsTerminal() ? ShownTo::Terminal : ShownTo::FileOrPipe);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  if (interactive) EndProgram();
  std::exit(0);
}
