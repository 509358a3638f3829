#include "line_input.h"

#include "keys.h"

#include <utility>

namespace {

bool IsWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Puts a character at the edit position: it replaces the one there in overwrite mode and
// is inserted in insert mode; the line never grows past its limit.
LineAction PutChar(LineEditor& e, char c) {
  bool grows = e.insert || e.position == e.text.size();
  if (grows && e.text.size() >= e.limit) return LineAction::Bell;
  if (grows) e.text.insert(e.position, 1, c);
  else e.text[e.position] = c;
  ++e.position;
  return LineAction::None;
}

void Backspace(LineEditor& e) {
  if (e.position > 0) e.text.erase(--e.position, 1);
  else if (!e.text.empty()) e.text.erase(0, 1);
}

void Delete(LineEditor& e) {
  if (e.position < e.text.size()) e.text.erase(e.position, 1);
}

void Left(LineEditor& e) {
  if (e.position > 0) --e.position;
}

void Home(LineEditor& e) { e.position = 0; }

void End(LineEditor& e) { e.position = e.text.size(); }

// Ctrl+End and Ctrl+E: everything from the edit position on goes.
void EraseToEnd(LineEditor& e) { e.text.erase(e.position); }

void WordLeft(LineEditor& e) {
  while (e.position > 0 && !IsWordChar(e.text[e.position - 1])) --e.position;
  while (e.position > 0 && IsWordChar(e.text[e.position - 1])) --e.position;
}

void WordRight(LineEditor& e) {
  while (e.position < e.text.size() && IsWordChar(e.text[e.position])) ++e.position;
  while (e.position < e.text.size() && !IsWordChar(e.text[e.position])) ++e.position;
}

LineAction Right(LineEditor& e) {
  if (e.position < e.text.size()) {
    ++e.position;
    return LineAction::None;
  }
  return PutChar(e, ' ');  // Right at the end of the line adds a blank
}

// The blanks go in whole or not at all: a Tab that would pass the limit is refused.
LineAction Tab(LineEditor& e) {
  LineEditor before = e;
  do {
    if (PutChar(e, ' ') == LineAction::Bell) {
      e = before;
      return LineAction::Bell;
    }
  } while (e.position % 8 != 0);
  return LineAction::None;
}

// Keys that return to overwrite mode before they act.
LineAction Overwriting(LineEditor& e, void (*action)(LineEditor&)) {
  e.insert = false;
  action(e);
  return LineAction::None;
}

LineAction ExtendedKeyAction(LineEditor& e, uint8_t scan) {
  switch (scan) {
    case ScanLeft: return Overwriting(e, Left);
    case ScanRight: e.insert = false; return Right(e);
    case ScanHome: return Overwriting(e, Home);
    case ScanEnd: return Overwriting(e, End);
    case ScanCtrlLeft: return Overwriting(e, WordLeft);
    case ScanCtrlRight: return Overwriting(e, WordRight);
    case ScanCtrlEnd: return Overwriting(e, EraseToEnd);
    case ScanDel: Delete(e); return LineAction::None;
    case ScanIns: e.insert = !e.insert; return LineAction::None;
  }
  if (IsFunctionKey(scan)) return LineAction::None;
  return LineAction::Bell;
}

void ClearLine(LineEditor& x) {
  x.text.clear();
  x.position = 0;
}

}  // namespace

LineEditor StartEditing(std::string text, size_t limit, bool refusesEndOfData) {
  LineEditor e;
  e.position = text.size();
  e.text = std::move(text);
  e.limit = limit;
  e.refusesEndOfData = refusesEndOfData;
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
    case 10: e.insert = false; return LineAction::None;                        // Ctrl+J
    case 11: return Overwriting(e, Home);                                      // Ctrl+K
    case 13:
      if (e.refusesEndOfData && e.text == "***") return LineAction::Bell;
      return LineAction::Done;
    case 14: return Overwriting(e, End);                                       // Ctrl+N
    case 18: e.insert = !e.insert; return LineAction::None;                    // Ctrl+R
    case 20: return LineAction::None;  // Ctrl+T: the key-label line is not offered
    case 21: case 27: return Overwriting(e, ClearLine);                         // Ctrl+U, Esc
    case 28: e.insert = false; return Right(e);                                // Ctrl+backslash
    case 29: return Overwriting(e, Left);                                      // Ctrl+]
    case 7: case 12: case 30: case 31: return LineAction::Bell;
    case 26:
      if (e.refusesEndOfData) return LineAction::Bell;
      break;
  }
  return PutChar(e, char(c));
}
