#include "answers.h"

#include "frame.h"

#include <algorithm>

std::string StartQuestions(AnswerRound& round, KeyDecoder& decoder) {
  ++decoder.reportsAwaited;
  round.awaited.push_back(AnswerRound::StartPosition);
  return "\x1b[?25l\x1b[?1l\x1b[6n";
}

std::string ProbeQuestions(AnswerRound& round, KeyDecoder& decoder, int row, int column, bool cp437) {
  std::string place = "\x1b[";
  AppendNumber(place, row);
  place += ';';
  AppendNumber(place, column);
  place += 'H';
  const char* glyph = cp437 ? "\xc4" : "\xe2\x94\x80";  // the box line of code 196
  std::string out = place;
  out += glyph;
  out += "\x1b[b\x1b[6n";
  out += glyph;
  out += "\x1b[6n";
  out += place;
  out += "\x1b[6X";
  round.probeRow = row;
  round.probeColumn = column;
  decoder.reportsAwaited += 2;
  round.awaited.push_back(AnswerRound::ProbeAfterRepeat);
  round.awaited.push_back(AnswerRound::ProbeAfterGlyph);
  return out;
}

std::string AttributesQuestion(AnswerRound& round) {
  round.awaited.push_back(AnswerRound::Attributes);
  return "\x1b[c";
}

std::string PlacementQuestion(AnswerRound& round, KeyDecoder& decoder) {
  ++decoder.reportsAwaited;
  round.awaited.push_back(AnswerRound::Placement);
  return "\x1b[6n";
}

std::string DependentQuestions(KeyDecoder& decoder, int level, bool linuxConsole) {
  if (linuxConsole || level < 62) return {};
  decoder.statusAsked = true;
  return "\x1bP$q q\x1b\\\x1b[?12$p";
}

AnswerOutcome TakeAnswer(AnswerRound& round, KeyDecoder& decoder, const TerminalAnswer& a) {
  AnswerOutcome outcome;
  if (a.kind == TerminalAnswer::Shape) {
    round.shapeReported = a.first;
    outcome.cursorLearnt = true;
    return outcome;
  }
  if (a.kind == TerminalAnswer::Blink) {
    if (a.first == 1 || a.first == 2) round.blinkReported = a.first;
    outcome.cursorLearnt = true;
    return outcome;
  }
  if (a.kind == TerminalAnswer::Attributes) {
    if (round.level < 0) {
      round.level = a.first;
      outcome.levelLearnt = true;
    }
    bool closed = false;
    while (!round.awaited.empty() && !closed) {
      int w = round.awaited.front();
      round.awaited.pop_front();
      if (w == AnswerRound::Attributes) closed = true;
      else if (decoder.reportsAwaited > 0) --decoder.reportsAwaited;
      if (w == AnswerRound::StartPosition) round.startRowKnown = true;  // given up: none will come
      if (w == AnswerRound::Placement) outcome.placementGivenUp = true;
    }
    outcome.roundClosed = std::find(round.awaited.begin(), round.awaited.end(), int(AnswerRound::Attributes)) ==
                          round.awaited.end();
    return outcome;
  }
  auto it = std::find_if(round.awaited.begin(), round.awaited.end(),
                         [](int w) { return w != AnswerRound::Attributes; });
  if (it == round.awaited.end()) return outcome;
  int w = *it;
  round.awaited.erase(it);
  switch (w) {
    case AnswerRound::StartPosition:
      round.startRowKnown = true;
      round.startRow = a.first;
      round.startColumn = a.second;
      break;
    case AnswerRound::ProbeAfterRepeat:
      round.probeRepeat = a.second;
      round.probeSameRow = round.probeSameRow && a.first == round.probeRow;
      break;
    case AnswerRound::ProbeAfterGlyph:
      round.probeGlyph = a.second;
      round.probeSameRow = round.probeSameRow && a.first == round.probeRow;
      break;
    case AnswerRound::Placement:
      outcome.placement = true;
      outcome.row = a.first;
      outcome.column = a.second;
      break;
  }
  return outcome;
}

ProbeVerdict JudgeProbe(const AnswerRound& round, bool cp437, bool linuxConsole) {
  ProbeVerdict v{false, false, false};
  int width = round.probeGlyph - round.probeRepeat;
  if (round.probeRepeat > 0 && round.probeGlyph > 0 && round.probeSameRow && (width == 1 || width == 2)) {
    v.judged = true;
    v.wide = width == 2 && !cp437;
    v.rep = round.probeRepeat - round.probeColumn == 2 * width;
  } else {
    v.rep = round.level >= 62;
  }
  if (linuxConsole) v.rep = false;
  return v;
}

std::string RestoreCursorShape(const AnswerRound& round, bool linuxConsole, bool rxvt) {
  if (linuxConsole) return "\x1b[?0c";
  if (round.shapeReported >= 0) {
    std::string out = "\x1b[";
    AppendNumber(out, round.shapeReported);
    return out + " q";
  }
  if (round.blinkReported == 2 || (round.blinkReported == 0 && rxvt)) return "\x1b[2 q";
  if (round.blinkReported) return "\x1b[0 q\x1b[?12h";
  return "\x1b[0 q";
}
