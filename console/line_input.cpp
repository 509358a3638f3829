#include "line_input.h"

#include "keys.h"
#include "layout.h"

#include <utility>

namespace {

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Puts a character at the edit position: it replaces the one there in overwrite mode and
// is inserted in insert mode; the line never grows past its limit.
LineAction PutChar(LineEditor& e, char c) {
  bool grows = e.Insert || e.Position == e.Text.size();
  if (grows && e.Text.size() >= e.Limit) return LineAction::Bell;
  if (grows) e.Text.insert(e.Position, 1, c);
  else e.Text[e.Position] = c;
  ++e.Position;
  return LineAction::None;
}

// At the start of the line the line input erases the character at the edit position; an
// input box erases only what is left of its cursor, so there it does nothing.
void Backspace(LineEditor& e) {
  if (e.Position > 0) e.Text.erase(--e.Position, 1);
  else if (!e.Text.empty() && !e.InputBoxKeys) e.Text.erase(0, 1);
}

void Delete(LineEditor& e) {
  if (e.Position < e.Text.size()) e.Text.erase(e.Position, 1);
}

void Left(LineEditor& e) {
  if (e.Position > 0) --e.Position;
}

void Home(LineEditor& e) { e.Position = 0; }

void End(LineEditor& e) { e.Position = e.Text.size(); }

// Ctrl+End and Ctrl+E: everything from the edit position on goes.
void EraseToEnd(LineEditor& e) { e.Text.erase(e.Position); }

void WordLeft(LineEditor& e) {
  while (e.Position > 0 && !IsWordChar(e.Text[e.Position - 1])) --e.Position;
  while (e.Position > 0 && IsWordChar(e.Text[e.Position - 1])) --e.Position;
}

void WordRight(LineEditor& e) {
  while (e.Position < e.Text.size() && IsWordChar(e.Text[e.Position])) ++e.Position;
  while (e.Position < e.Text.size() && !IsWordChar(e.Text[e.Position])) ++e.Position;
}

LineAction Right(LineEditor& e) {
  if (e.Position < e.Text.size()) {
    ++e.Position;
    return LineAction::None;
  }
  // Right at the end of the line adds a blank; an input box only moves, so a value is never
  // given a blank that cannot be seen (a fee of "25 " would take the divisor of three digits).
  if (e.InputBoxKeys) return LineAction::None;
  return PutChar(e, ' ');
}

// The blanks go in whole or not at all: a Tab that would pass the limit is refused.
LineAction Tab(LineEditor& e) {
  LineEditor before = e;
  do {
    if (PutChar(e, ' ') == LineAction::Bell) {
      e = before;
      return LineAction::Bell;
    }
  } while (e.Position % 8 != 0);
  return LineAction::None;
}

// The moves, Ctrl+J and the clears return to overwrite mode; an input box keeps its mode.
void LeaveInsert(LineEditor& e) {
  if (!e.InputBoxKeys) e.Insert = false;
}

// Keys that return to overwrite mode before they act.
LineAction Overwriting(LineEditor& e, void (*action)(LineEditor&)) {
  LeaveInsert(e);
  action(e);
  return LineAction::None;
}

LineAction ExtendedKeyAction(LineEditor& e, uint8_t scan) {
  switch (scan) {
    case ScanLeft: return Overwriting(e, Left);
    case ScanRight: LeaveInsert(e); return Right(e);
    case ScanHome: return Overwriting(e, Home);
    case ScanEnd: return Overwriting(e, End);
    case ScanCtrlLeft: return Overwriting(e, WordLeft);
    case ScanCtrlRight: return Overwriting(e, WordRight);
    case ScanCtrlEnd: return Overwriting(e, EraseToEnd);
    case ScanDel: Delete(e); return LineAction::None;
    case ScanIns: e.Insert = !e.Insert; return LineAction::None;
  }
  if (IsFunctionKey(scan)) return LineAction::None;
  return LineAction::Bell;
}

void ClearLine(LineEditor& x) {
  x.Text.clear();
  x.Position = 0;
}

}  // namespace

LineEditor StartEditing(std::string text, size_t limit, EndOfData endOfData) {
  LineEditor e;
  e.Position = text.size();
  e.Text = std::move(text);
  e.Limit = limit;
  e.RefusesEndOfData = endOfData == EndOfData::Refused;
  return e;
}

LineAction EditLine(LineEditor& e, const std::string& key) {
  if (key.empty()) return LineAction::None;
  if (key.size() == 2 && key[0] == '\0') return ExtendedKeyAction(e, uint8_t(key[1]));
  unsigned char c = uint8_t(key[0]);
  switch (c) {
    case 2: return Overwriting(e, WordLeft);                                   // Ctrl+B
    case 3: return LineAction::Break;                                          // Ctrl+C
    case 5: return Overwriting(e, EraseToEnd);                                 // Ctrl+E
    case 6: return Overwriting(e, WordRight);                                  // Ctrl+F
    case 8: Backspace(e); return LineAction::None;
    case 9: return Tab(e);
    case 10: LeaveInsert(e); return LineAction::None;                          // Ctrl+J
    case 11: return Overwriting(e, Home);                                      // Ctrl+K
    case 13:
      if (e.RefusesEndOfData && EndsTheFile(e.Text)) return LineAction::Bell;
      return LineAction::Done;
    case 14: return Overwriting(e, End);                                       // Ctrl+N
    case 18: e.Insert = !e.Insert; return LineAction::None;                    // Ctrl+R
    case 20: return LineAction::None;  // Ctrl+T: the key-label line is not offered
    case 27:                                                                   // Esc
      if (e.InputBoxKeys) return LineAction::Cancel;
      return Overwriting(e, ClearLine);
    case 21: return Overwriting(e, ClearLine);                                 // Ctrl+U
    case 28: LeaveInsert(e); return Right(e);                                  // Ctrl+backslash
    case 29: return Overwriting(e, Left);                                      // Ctrl+]
    case 7: case 12: case 30: case 31: return LineAction::Bell;
    case 26:
      if (e.RefusesEndOfData) return LineAction::Bell;
      break;
  }
  return PutChar(e, char(c));
}
