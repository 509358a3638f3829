// The questions a terminal is asked, and the cursor shape it is given back. The sequences:
//
//   CSI 6 n            ask where the cursor is (answer CSI row ; column R): at start, in
//                      the probe, and after a resize where the screen follows the cursor;
//                      the reports asked for are counted, as one on row 1 reads as F3
//   CSI c              ask the device attributes; an answer closes its round (terminals
//                      answer in order, so a report asked before it that has not come
//                      never will), and a level of 62 or more means DCS is understood
//   probe              at start, in the same write as the first frame: CUP, one box-line
//                      glyph (e2 94 80, or the byte c4 where code page 437 is already
//                      settled), CSI b (REP) right after it, CSI 6 n, the glyph again,
//                      CSI 6 n, unless code page 437 is settled the letter ä (c3 a4) and
//                      CSI 6 n, back with CUP and CSI 9 X (ECH of 9 cells, made by
//                      AppendEraseCharacters): the reports tell the glyph's width,
//                      whether REP works and whether the terminal is an 8-bit one
//   DCS $ q SP q ST    ask the cursor shape (DECRQSS) and CSI ? 12 $ p whether it blinks
//                      (DECRQM), only of terminals whose attributes say level 62 or
//                      more, as soon as that answer comes, with CSI c after them
//   at the end         the shape the terminal reported, else CSI 2 SP q where it said its
//                      cursor is steady (and on rxvt-unicode, whose CSI 0 SP q blinks),
//                      else CSI 0 SP q (then CSI ? 12 h where it said it blinks); the
//                      Linux console gets CSI ? 0 c
//
// Start-up also sends CSI ? 25 l and CSI ? 1 l ahead of its first question.

#include "answers.h"

#include "frame.h"

#include <algorithm>

std::string StartQuestions(AnswerRound& round, AnswersAwaited& awaited) {
  ++awaited.ReportsAwaited;
  round.AwaitedAnswers.push_back(AnswerRound::StartPosition);
  return "\x1b[?25l\x1b[?1l\x1b[6n";
}

std::string ProbeQuestions(AnswerRound& round, AnswersAwaited& awaited, int row, int column, bool cp437) {
  std::string place;
  AppendCursorPosition(place, row, column);
  const char* glyph = cp437 ? "\xc4" : "\xe2\x94\x80";  // the box line of code 196
  std::string out = place;
  out += glyph;
  out += "\x1b[b\x1b[6n";
  out += glyph;
  out += "\x1b[6n";
  if (!cp437) out += "\xc3\xa4\x1b[6n";  // the letter
  out += place;
  AppendEraseCharacters(out, ProbeCells);
  round.ProbeRow = row;
  round.ProbeColumn = column;
  awaited.ReportsAwaited += cp437 ? 2 : 3;
  round.AwaitedAnswers.push_back(AnswerRound::ProbeAfterRepeat);
  round.AwaitedAnswers.push_back(AnswerRound::ProbeAfterGlyph);
  if (!cp437) round.AwaitedAnswers.push_back(AnswerRound::ProbeAfterLetter);
  return out;
}

std::string AttributesQuestion(AnswerRound& round) {
  round.AwaitedAnswers.push_back(AnswerRound::Attributes);
  return "\x1b[c";
}

std::string PlacementQuestion(AnswerRound& round, AnswersAwaited& awaited) {
  ++awaited.ReportsAwaited;
  round.AwaitedAnswers.push_back(AnswerRound::Placement);
  return "\x1b[6n";
}

std::string DependentQuestions(AnswersAwaited& awaited, int level, bool linuxConsole) {
  if (linuxConsole || level < 62) return {};
  awaited.StatusAsked = true;
  return "\x1bP$q q\x1b\\\x1b[?12$p";
}

AnswerOutcome TakeAnswer(AnswerRound& round, AnswersAwaited& awaited, const TerminalAnswer& a) {
  AnswerOutcome outcome;
  if (a.Sort == TerminalAnswer::Shape) {
    round.ShapeReported = a.First;
    outcome.CursorLearnt = true;
    return outcome;
  }
  if (a.Sort == TerminalAnswer::Blink) {
    if (a.First == 1 || a.First == 2) round.BlinkReported = a.First;
    outcome.CursorLearnt = true;
    return outcome;
  }
  if (a.Sort == TerminalAnswer::Attributes) {
    if (round.Level < 0) {
      round.Level = a.First;
      outcome.LevelLearnt = true;
    }
    bool closed = false;
    while (!round.AwaitedAnswers.empty() && !closed) {
      int w = round.AwaitedAnswers.front();
      round.AwaitedAnswers.pop_front();
      if (w == AnswerRound::Attributes) closed = true;
      else if (awaited.ReportsAwaited > 0) --awaited.ReportsAwaited;
      if (w == AnswerRound::StartPosition) round.StartRowKnown = true;  // given up: none will come
      if (w == AnswerRound::Placement) {
        outcome.PlacementGivenUp = true;
        ++outcome.PlacementsGivenUp;
      }
    }
    outcome.RoundClosed = std::find(round.AwaitedAnswers.begin(), round.AwaitedAnswers.end(), int(AnswerRound::Attributes)) ==
                          round.AwaitedAnswers.end();
    return outcome;
  }
  auto it = std::find_if(round.AwaitedAnswers.begin(), round.AwaitedAnswers.end(),
                         [](int w) { return w != AnswerRound::Attributes; });
  if (it == round.AwaitedAnswers.end()) return outcome;
  int w = *it;
  round.AwaitedAnswers.erase(it);
  switch (w) {
    case AnswerRound::StartPosition:
      round.StartRowKnown = true;
      round.StartRow = a.First;
      round.StartColumn = a.Second;
      break;
    case AnswerRound::ProbeAfterRepeat:
      round.ProbeRepeat = a.Second;
      round.ProbeSameRow = round.ProbeSameRow && a.First == round.ProbeRow;
      break;
    case AnswerRound::ProbeAfterGlyph:
      round.ProbeGlyph = a.Second;
      round.ProbeSameRow = round.ProbeSameRow && a.First == round.ProbeRow;
      break;
    case AnswerRound::ProbeAfterLetter:
      round.ProbeLetter = a.Second;
      round.ProbeSameRow = round.ProbeSameRow && a.First == round.ProbeRow;
      break;
    case AnswerRound::Placement:
      outcome.Placement = true;
      outcome.Row = a.First;
      outcome.Column = a.Second;
      break;
  }
  return outcome;
}

ProbeVerdict JudgeProbe(const AnswerRound& round, const ProbeSetting& setting) {
  ProbeVerdict v{};
  int width = round.ProbeGlyph - round.ProbeRepeat;
  bool reports = round.ProbeRepeat > 0 && round.ProbeGlyph > 0 && round.ProbeSameRow;
  // An 8-bit terminal shows the box line's e2 as a letter and its 94 80 as nothing (C1
  // controls), or as two more glyphs where it draws such bytes (the Linux console).
  bool eightBit = !setting.CodePage437 && round.ProbeLetter - round.ProbeGlyph == 2 && (width == 1 || width == 3);
  if (reports && (width == 1 || width == 2 || eightBit)) {
    v.Judged = true;
    v.EightBit = eightBit;
    v.C1Drawn = eightBit && width == 3;
    v.Wide = width == 2 && !setting.CodePage437;
    v.Repeats = round.ProbeRepeat - round.ProbeColumn == 2 * width;
  } else {
    v.Repeats = round.Level >= 62;
  }
  if (setting.LinuxConsole) v.Repeats = false;
  return v;
}

OutputChoice StartOutput(std::string_view term, std::string_view codeset) {
  auto starts = [term](std::string_view prefix) { return term.substr(0, prefix.size()) == prefix; };
  bool pcTerminal = starts("pcansi") || starts("ansi-bbs") || starts("syncterm") || starts("ansi.sys") || starts("cons25");
  OutputChoice o;
  o.CodePage437 = pcTerminal || codeset == "CP437" || codeset == "IBM437";
  o.C1Glyphs = o.CodePage437 && (pcTerminal || starts("linux"));
  return o;
}

OutputChoice JudgedOutput(OutputChoice before, const ProbeVerdict& verdict, bool linuxConsole) {
  if (!verdict.Judged) return before;
  before.Wide = verdict.Wide;
  if (verdict.EightBit && !before.CodePage437) {
    if (linuxConsole && verdict.C1Drawn) {
      before.CodePage437 = before.C1Glyphs = before.PcMap = true;
    } else {
      before.EightBit = true;
    }
  }
  return before;
}

std::string RestoreCursorShape(const AnswerRound& round, const CursorTerminal& terminal) {
  if (terminal.LinuxConsole) return "\x1b[?0c";
  if (round.ShapeReported >= 0) {
    std::string out = "\x1b[";
    AppendNumber(out, round.ShapeReported);
    return out + " q";
  }
  if (round.BlinkReported == 2 || (round.BlinkReported == 0 && terminal.Rxvt)) return "\x1b[2 q";
  if (round.BlinkReported) return "\x1b[0 q\x1b[?12h";
  return "\x1b[0 q";
}

std::optional<TerminalAnswer> AnswerInSequence(const ControlSequence& s, const AnswersAwaited& awaited) {
  if (s.Question && !s.Ss3 && s.Final == 'c') return TerminalAnswer{TerminalAnswer::Attributes, s.Numbers[0]};
  if (s.Question && !s.Ss3 && s.Final == 'y' && s.Intermediate && s.Numbers[0] == 12)
    return TerminalAnswer{TerminalAnswer::Blink, s.Numbers[1]};
  if (s.Question && !s.Ss3 && s.Final == 'u' && !s.Intermediate)
    return TerminalAnswer{TerminalAnswer::KeyboardFlags, s.Numbers[0]};
  if (s.PrivateMarker || s.Intermediate) return std::nullopt;
  if (s.Final == 'R' && !s.Ss3 && s.Params == 2 && awaited.ReportsAwaited > 0)
    return TerminalAnswer{TerminalAnswer::Report, s.Numbers[0], s.Numbers[1]};
  return std::nullopt;
}

std::optional<TerminalAnswer> AnswerInStatusString(std::string_view body) {
  if (body.size() == 6 && body.substr(0, 3) == "1$r" && body.substr(4) == " q" && body[3] >= '0' && body[3] <= '6')
    return TerminalAnswer{TerminalAnswer::Shape, body[3] - '0'};
  return std::nullopt;
}

void CountAnswerTaken(AnswersAwaited& awaited, const TerminalAnswer& answer) {
  if (answer.Sort == TerminalAnswer::Report) --awaited.ReportsAwaited;
}
