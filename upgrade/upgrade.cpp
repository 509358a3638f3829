#include "upgrade.h"

#include "console.h"
#include "failure.h"
#include "file_ops.h"
#include "line_input.h"
#include "text_file.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

const char* const Prompt = "Enter The Money Symbol for your country EX: U.S would be a $: ";
const char* const EndPrompt = "Hit any key to return to system";

// From a script the answer is the first line of standard input, without its line end.
std::string AnswerFromInput() {
  std::string answer;
  int ch;
  while ((ch = std::getchar()) != EOF && ch != '\n') answer += char(ch);
  if (!answer.empty() && answer.back() == '\r') answer.pop_back();
  if (answer.size() > MaxLineLength) answer.resize(MaxLineLength);
  return answer;
}

}  // namespace

void UpgradeConfiguration() {
  SetProgramIdentity(ProgramIdentity{"ordupgrade", EndPrompt});
  bool interactive = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  std::string answer;
  if (interactive) {
    StartConsole(true);
    answer = ReadLine(Prompt);
  } else {
    answer = AnswerFromInput();
  }
  bool cut = false;
  std::string bytes = ReadFileStart(ConfigFileName, MaxReadLines, MaxReadBytes, cut);
  UpgradeResult result = UpgradeLines(bytes, answer);
  if (result.refusal) ReportFailure(result.refusal, result.address);
  ReplaceFile(ConfigFileName, JoinLines(result.lines));
  if (interactive) EndProgram();
  std::exit(0);
}
