/*
 * Feeds keys one at a time to the line editor and checks the text, the edit position, the insert
 * mode and the action that come out. Keys turns readable parts into key strings, ApplyKeys plays
 * them into a new LineEditor while counting bells, and ExpectEdits compares the end state with a
 * table row. Tests that need a starting value, a length limit or the input-box behaviour open the
 * editor with StartEditing and call EditLine themselves. Table rows share no editor, so they can
 * be added or reordered freely, but the order of keys within a row decides its result.
 */
#include "keys.h"
#include "line_input.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The result is two characters, NUL and the scan code, which is the form Keys looks for. The code
// has to fit in a byte: 155 does, while 256 would wrap to 0.
std::string Ext(int scan) { return ExtendedKey(uint8_t(scan)); }

// Key strings for the line editor: a two-character part starting with NUL is one extended
// key; any other part is typed one character at a time.
std::vector<std::string> Keys(std::initializer_list<std::string> parts) {
  std::vector<std::string> keys;
  for (const std::string& part : parts) {
    // Both the length and the leading NUL are tested, so "abc" becomes three keys and Left stays
    // one key of two characters. Split like typed text, Left (75) would reach the editor as a NUL
    // and then a capital K.
    if (part.size() == 2 && part[0] == '\0') keys.push_back(part);
    else
      for (char c : part) keys.push_back(std::string(1, c));
  }
  return keys;
}

// A cursor key with Ctrl has a scan code of its own, 115 against 75 for Left, so the editor tells
// them apart by the key string alone and needs no modifier state.
const std::string Left = Ext(75), Right = Ext(77), Home = Ext(71), End = Ext(79);
const std::string Ins = Ext(82), Del = Ext(83);
const std::string CtrlLeft = Ext(115), CtrlRight = Ext(116), CtrlEnd = Ext(117);
const std::string Backspace = "\b", Tab = "\t", Esc = "\x1B";

// The text, position and mode are those after the last key, and bells is the sum over all keys. A
// position counts the characters before it, so it may equal the length of the text: typing "abc"
// ends at 3.
struct EditCase {
  const char* name;
  std::vector<std::string> keys;
  std::string text;
  size_t position;
  bool insert;
  int bells;
};

// The editor is default-constructed, and the tables rely on what that gives: an empty line,
// overwrite mode and room for 255 characters.
struct Outcome {
  LineEditor editor;
  int bells = 0;
  int others = 0;  // Done or Break, which none of the editing keys may give
};

// A bell does not stop the run, so two refused characters in one row count as two bells. Whatever
// is neither None nor Bell lands in others, Cancel included.
Outcome ApplyKeys(const std::vector<std::string>& keys) {
  Outcome out;
  for (const std::string& key : keys) {
    LineAction action = EditLine(out.editor, key);
    if (action == LineAction::Bell) ++out.bells;
    else if (action != LineAction::None) ++out.others;
  }
  return out;
}

// The check that others is 0 keeps keys that end the input out of these tables, since ApplyKeys
// would go on feeding keys after them. EXPECT rather than ASSERT lets the remaining fields and
// rows still be checked after a failure.
void ExpectEdits(const std::vector<EditCase>& cases) {
  for (const EditCase& ec : cases) {
    SCOPED_TRACE(ec.name);
    Outcome out = ApplyKeys(ec.keys);
    EXPECT_EQ(out.editor.Text, ec.text);
    EXPECT_EQ(out.editor.Position, ec.position);
    EXPECT_EQ(out.editor.Insert, ec.insert);
    EXPECT_EQ(out.bells, ec.bells);
    EXPECT_EQ(out.others, 0);
  }
}

// Overwrite mode replaces only while there is a character at the position, then appends: in "abc"
// from position 1, X and Y replace b and c and Z is added, giving "aXYZ" at 4. The control codes
// listed here have no editing function and go into the text, Ctrl-Z (26) among them, because this
// editor does not refuse the end of data.
TEST(LineInputTest, TypingInOverwriteAndInsertMode) {
  ExpectEdits({
      {"typing appends", Keys({"abc"}), "abc", 3, false, 0},
      {"overwrite replaces", Keys({"abc", Home, "XY"}), "XYc", 2, false, 0},
      {"overwrite past the end adds", Keys({"abc", Home, Right, "XYZ"}), "aXYZ", 4, false, 0},
      {"Ins inserts", Keys({"abc", Home, Ins, "XY"}), "XYabc", 2, true, 0},
      {"Ctrl+R inserts", Keys({"abc", Left, "\x12", "X"}), "abXc", 3, true, 0},
      {"Ins twice overwrites again", Keys({"abc", Home, Ins, Ins, "X"}), "Xbc", 1, false, 0},
      {"Ins then Ctrl+R", Keys({"abc", Home, Ins, "\x12", "X"}), "Xbc", 1, false, 0},
      {"control characters are typed",
       Keys({"\x01\x04\x0F\x10\x11\x13\x16\x17\x18\x19\x1A"}),
       "\x01\x04\x0F\x10\x11\x13\x16\x17\x18\x19\x1A", 11, false, 0},
      {"high codes are typed", Keys({"\x9C\xDB\xFF"}), "\x9C\xDB\xFF", 3, false, 0},
  });
}

// At position 0 Backspace acts as Del does and takes the character there, which the input-box keys
// do not do. Esc likewise only empties the line here and gives None, where an input box gives
// Cancel.
TEST(LineInputTest, DeletingKeys) {
  ExpectEdits({
      {"Backspace deletes left", Keys({"abc", Backspace}), "ab", 2, false, 0},
      {"Backspace inside", Keys({"abc", Left, Backspace}), "ac", 1, false, 0},
      {"Backspace at the start deletes the char there", Keys({"abc", Home, Backspace}), "bc",
       0, false, 0},
      {"Backspace on the empty line", Keys({Backspace}), "", 0, false, 0},
      {"Backspace keeps insert mode", Keys({"abc", Ins, Backspace}), "ab", 2, true, 0},
      {"Del deletes at the position", Keys({"abc", Home, Del}), "bc", 0, false, 0},
      {"Del at the end does nothing", Keys({"abc", Del}), "abc", 3, false, 0},
      {"Del keeps insert mode", Keys({"abc", Left, Ins, Del}), "ab", 2, true, 0},
      {"Ctrl+End deletes to the end", Keys({"abcd", Home, Right, Right, CtrlEnd}), "ab", 2,
       false, 0},
      {"Ctrl+E deletes to the end", Keys({"abcd", Left, Left, Left, "\x05"}), "a", 1, false, 0},
      {"Ctrl+End at the start empties", Keys({"abcd", Home, CtrlEnd}), "", 0, false, 0},
      {"Esc empties the line", Keys({"abc", Left, Esc}), "", 0, false, 0},
      {"Ctrl+U empties the line", Keys({"abc", "\x15"}), "", 0, false, 0},
      {"typing after Esc starts afresh", Keys({"abc", Esc, "d"}), "d", 1, false, 0},
  });
}

// An edit's fields and questions key as an input box: they open in insert mode, the moves
// and erasing keys keep the mode, Ins switches it, Esc cancels (the caller gives back the
// value the field opened with) and Ctrl+U empties.
TEST(LineInputTest, InputBoxKeys) {
  struct BoxCase {
    const char* name;
    std::vector<std::string> keys;
    std::string text;
    size_t position;
    bool insert;
    LineAction last;
  };
  // The starting path has 15 characters. In the mending row ten Lefts lead from 15 to 5, just
  // after the X; Backspace removes it and moves to 4, and the inserted B ends at 5.
  const BoxCase cases[] = {
      {"typing inserts at the end", Keys({"X"}), "C:\\BXS\\MENU.ANSX", 16, true, LineAction::None},
      {"Left, Backspace and a letter mend a path",
       Keys({Left, Left, Left, Left, Left, Left, Left, Left, Left, Left, Backspace, "B"}),
       "C:\\BBS\\MENU.ANS", 5, true, LineAction::None},
      {"Home keeps insert mode", Keys({Home, "XY"}), "XYC:\\BXS\\MENU.ANS", 2, true, LineAction::None},
      {"Ins, Home: overwrite stays", Keys({Ins, Home, "D"}), "D:\\BXS\\MENU.ANS", 1, false,
       LineAction::None},
      {"End, Right and the word moves keep the mode",
       Keys({Home, End, CtrlLeft, CtrlRight, Right, "\x1C", "\x1D", "\x0B", "\x0E", "\x0A"}),
       "C:\\BXS\\MENU.ANS", 15, true, LineAction::None},
      // An input box adds no blank that cannot be seen, and erases only left of its cursor.
      {"Right and Ctrl+\\ at the end only move", Keys({Right, "\x1C", "X"}), "C:\\BXS\\MENU.ANSX", 16,
       true, LineAction::None},
      {"Backspace at the start erases nothing", Keys({Home, Backspace, "D"}), "DC:\\BXS\\MENU.ANS", 1,
       true, LineAction::None},
      {"Ctrl+U empties, insert mode kept", Keys({"\x15"}), "", 0, true, LineAction::None},
      {"Esc cancels", Keys({"\x15", "X", Esc}), "X", 1, true, LineAction::Cancel},
  };
  for (const BoxCase& c : cases) {
    SCOPED_TRACE(c.name);
    LineEditor e = StartEditing("C:\\BXS\\MENU.ANS", 40, EndOfData::Refused);
    // StartEditing leaves the editor in overwrite mode, so insert mode is switched on together
    // with the input-box keys, before the first key. Without it the row that types XY after Home
    // would replace the drive letter and colon.
    e.InputBoxKeys = e.Insert = true;
    LineAction last = LineAction::None;
    // Only the last key's action is kept, so a bell from an earlier key would show here only
    // through the text, position or mode.
    for (const std::string& key : c.keys) last = EditLine(e, key);
    EXPECT_EQ(e.Text, c.text);
    EXPECT_EQ(e.Position, c.position);
    EXPECT_EQ(e.Insert, c.insert);
    EXPECT_EQ(last, c.last);
  }
}

// Right at the end lengthens the line: "ab" at 2 becomes "ab " at 3, so moving right can change
// the text that Enter returns. The control-code twins are the letter's code less 64, as K (75)
// gives 11 for Home.
TEST(LineInputTest, MovingKeys) {
  ExpectEdits({
      {"Left", Keys({"abc", Left, Left}), "abc", 1, false, 0},
      {"Ctrl+] is Left", Keys({"abc", "\x1D"}), "abc", 2, false, 0},
      {"Right inside the line", Keys({"abc", Home, Right}), "abc", 1, false, 0},
      {"Ctrl+\\ is Right", Keys({"abc", Home, "\x1C"}), "abc", 1, false, 0},
      {"Right at the end adds a blank", Keys({"ab", Right}), "ab ", 3, false, 0},
      {"Right on the empty line adds a blank", Keys({Right, Right}), "  ", 2, false, 0},
      {"Ctrl+\\ at the end adds a blank", Keys({"ab", "\x1C"}), "ab ", 3, false, 0},
      {"Home", Keys({"abc", Home}), "abc", 0, false, 0},
      {"Ctrl+K is Home", Keys({"abc", "\x0B"}), "abc", 0, false, 0},
      {"End", Keys({"abc", Home, End}), "abc", 3, false, 0},
      {"Ctrl+N is End", Keys({"abc", Home, "\x0E"}), "abc", 3, false, 0},
  });
}

// Words are runs of A-Z, a-z and 0-9; anything else, punctuation and high codes included,
// separates them.
TEST(LineInputTest, WordMoves) {
  // The words start at 0, 3 and 6 and the line is 8 long. Ctrl+Left goes to the start of the word
  // it is in, or of the one before if it already stands at a start: 7 leads to 6, and 6 to 3.
  // Ctrl+Right goes to the next start, or to the end when no word follows, so 6 leads to 8.
  const std::string line = "ab cd-ef";
  ExpectEdits({
      {"Ctrl+Left from the end", Keys({line, CtrlLeft}), line, 6, false, 0},
      {"Ctrl+Left twice", Keys({line, CtrlLeft, CtrlLeft}), line, 3, false, 0},
      {"Ctrl+Left to the start", Keys({line, CtrlLeft, CtrlLeft, CtrlLeft}), line, 0, false, 0},
      {"Ctrl+Left at the start stays", Keys({line, Home, CtrlLeft}), line, 0, false, 0},
      {"Ctrl+Left from inside a word", Keys({line, Left, CtrlLeft}), line, 6, false, 0},
      {"Ctrl+B is Ctrl+Left", Keys({line, "\x02"}), line, 6, false, 0},
      {"Ctrl+Right from the start", Keys({line, Home, CtrlRight}), line, 3, false, 0},
      {"Ctrl+Right twice", Keys({line, Home, CtrlRight, CtrlRight}), line, 6, false, 0},
      {"Ctrl+Right to the end", Keys({line, Home, CtrlRight, CtrlRight, CtrlRight}), line, 8,
       false, 0},
      {"Ctrl+F is Ctrl+Right", Keys({line, Home, "\x06"}), line, 3, false, 0},
      {"underscore separates words", Keys({"x_y", CtrlLeft}), "x_y", 2, false, 0},
      {"digits belong to words", Keys({"a1 b2", CtrlLeft}), "a1 b2", 3, false, 0},
      {"a high code separates words", Keys({"ab\x82" "cd", CtrlLeft}), "ab\x82" "cd", 3, false,
       0},
      {"leading blanks are skipped", Keys({"  ab", Home, CtrlRight}), "  ab", 2, false, 0},
  });
}

// The number of blanks is 8 less the position modulo 8, so 3 gives five, 7 gives one and 8 gives a
// full eight. In overwrite mode the blanks replace what they cover: from position 1 seven of them
// take the place of b to h, and i and j stay.
TEST(LineInputTest, TabPutsBlanksToTheNextMultipleOfEight) {
  ExpectEdits({
      {"Tab on the empty line", Keys({Tab}), std::string(8, ' '), 8, false, 0},
      {"Tab after three", Keys({"abc", Tab}), "abc     ", 8, false, 0},
      {"Tab after seven", Keys({"abcdefg", Tab}), "abcdefg ", 8, false, 0},
      {"Tab after eight", Keys({"abcdefgh", Tab}), "abcdefgh        ", 16, false, 0},
      {"Tab overwrites", Keys({"abcdefghij", Home, Right, Tab}), "a       ij", 8, false, 0},
      {"Tab inserts and keeps insert mode", Keys({"ab", Home, Ins, Tab}), "        ab", 8, true,
       0},
  });
}

// The limit is on the length of the line, so a key is refused only if it would make the line
// longer than 255, and overwriting a full line still works. A Tab at 250 needs six blanks and
// would reach 256, so none is put in and the bell rings once; at 241 seven blanks lead to 248 and
// fit.
TEST(LineInputTest, TheLineHoldsAtMost255Characters) {
  const std::string full(255, 'x');
  ExpectEdits({
      {"the 255th character is taken", Keys({std::string(254, 'x'), "y"}),
       std::string(254, 'x') + "y", 255, false, 0},
      {"the 256th character rings", Keys({full, "y"}), full, 255, false, 1},
      {"each refused character rings", Keys({full, "yz"}), full, 255, false, 2},
      {"overwriting a full line is fine", Keys({full, Home, "y"}), "y" + full.substr(1), 1,
       false, 0},
      {"inserting into a full line rings", Keys({full, Home, Ins, "y"}), full, 0, true, 1},
      {"Right at the end of a full line rings", Keys({full, Right}), full, 255, false, 1},
      // A Tab that would pass 255 characters is refused whole, like any key that would.
      {"Tab past the limit rings", Keys({std::string(250, 'x'), Tab}), std::string(250, 'x'),
       250, false, 1},
      {"Tab to exactly 248", Keys({std::string(241, 'x'), Tab}), std::string(241, 'x') +
       std::string(7, ' '), 248, false, 0},
      {"after Backspace there is room again", Keys({full, "y", Backspace, "z"}),
       std::string(254, 'x') + "z", 255, false, 1},
  });
}

struct ModeCase {
  const char* name;
  std::string key;
  bool insert;  // after the key, starting in insert mode
};

// Keys that move or delete whole runs go back to overwrite mode; typing, Backspace, Del
// and Tab stay in the mode they find.
TEST(LineInputTest, WhichKeysGoBackToOverwriteMode) {
  // This table holds for the plain line input. With InputBoxKeys set the same moves keep insert
  // mode, so a change to one behaviour must leave the other as it is.
  const ModeCase cases[] = {
      {"Left", Left, false},        {"Right", Right, false},        {"Home", Home, false},
      {"End", End, false},          {"Ctrl+Left", CtrlLeft, false}, {"Ctrl+Right", CtrlRight, false},
      {"Ctrl+End", CtrlEnd, false}, {"Esc", Esc, false},            {"Ctrl+U", "\x15", false},
      {"Ctrl+J", "\n", false},      {"Ctrl+]", "\x1D", false},      {"Ctrl+\\", "\x1C", false},
      {"Ctrl+K", "\x0B", false},    {"Ctrl+N", "\x0E", false},      {"Ctrl+B", "\x02", false},
      {"Ctrl+F", "\x06", false},    {"Ctrl+E", "\x05", false},
      {"a character", "q", true},   {"Backspace", Backspace, true}, {"Del", Del, true},
      {"Tab", Tab, true},
  };
  for (const ModeCase& mc : cases) {
    // Ins comes after the two Lefts because a Left after it would itself end insert mode, and
    // every row would then start in the wrong mode.
    Outcome out = ApplyKeys(Keys({"abcd", Left, Left, Ins, mc.key}));
    EXPECT_EQ(out.editor.Insert, mc.insert) << mc.name;
  }
}

// Ctrl+J only ends insert mode; the line and the position stay.
TEST(LineInputTest, CtrlJChangesNothingElse) {
  Outcome out = ApplyKeys(Keys({"abcd", Left, Ins, "\n"}));
  EXPECT_EQ(out.editor.Text, "abcd");
  // Position 3 is neither the start nor the end of the line, so a jump to either would be noticed.
  EXPECT_EQ(out.editor.Position, 3u);
  EXPECT_FALSE(out.editor.Insert);
  EXPECT_EQ(out.bells, 0);
}

struct QuietCase {
  const char* name;
  std::string key;
  LineAction action;
};

// Keys that change nothing: the function keys silently, the others with the bell. The
// mode stays too.
TEST(LineInputTest, KeysThatChangeNothing) {
  // The silent scan codes run from 59 to 68, 84 to 113 and 133 to 140. Ctrl+PgUp (132) and Ctrl+Up
  // (141) lie just outside the last range and ring, so the rows guard its edges. Codes 7, 12, 30
  // and 31 ring too, unlike control codes such as 1 or 26, which are typed.
  const QuietCase cases[] = {
      {"F1", Ext(59), LineAction::None},          {"F10", Ext(68), LineAction::None},
      {"F11", Ext(133), LineAction::None},        {"F12", Ext(134), LineAction::None},
      {"Shift+F1", Ext(84), LineAction::None},    {"Ctrl+F10", Ext(103), LineAction::None},
      {"Alt+F1", Ext(104), LineAction::None},     {"Alt+F10", Ext(113), LineAction::None},
      {"Shift+F12", Ext(136), LineAction::None},  {"Alt+F12", Ext(140), LineAction::None},
      {"Up", Ext(72), LineAction::Bell},          {"Down", Ext(80), LineAction::Bell},
      {"PgUp", Ext(73), LineAction::Bell},        {"PgDn", Ext(81), LineAction::Bell},
      {"Ctrl+Home", Ext(119), LineAction::Bell},  {"Ctrl+PgDn", Ext(118), LineAction::Bell},
      {"Ctrl+PgUp", Ext(132), LineAction::Bell},  {"Ctrl+Up", Ext(141), LineAction::Bell},
      {"Alt+Left", Ext(155), LineAction::Bell},   {"Alt+A", Ext(30), LineAction::Bell},
      {"Shift+Tab", Ext(15), LineAction::Bell},   {"Ctrl+@", Ext(3), LineAction::Bell},
      {"Ctrl+G", "\x07", LineAction::Bell},       {"Ctrl+L", "\x0C", LineAction::Bell},
      {"code 30", "\x1E", LineAction::Bell},      {"code 31", "\x1F", LineAction::Bell},
  };
  for (const QuietCase& qc : cases) {
    SCOPED_TRACE(qc.name);
    LineEditor editor;
    // Each key meets a new editor with text on both sides of the position and insert mode on, so a
    // move, a deletion, a typed character or a mode change would each show in the checks below.
    for (const std::string& key : Keys({"abcd", Left, Left, Ins})) EditLine(editor, key);
    EXPECT_EQ(EditLine(editor, qc.key), qc.action);
    EXPECT_EQ(editor.Text, "abcd");
    EXPECT_EQ(editor.Position, 2u);
    EXPECT_TRUE(editor.Insert);
  }
}

// Enter ends the input with the line as edited, blanks kept; Ctrl+C breaks off.
TEST(LineInputTest, EnterAndCtrlC) {
  LineEditor editor;
  EXPECT_EQ(EditLine(editor, "\r"), LineAction::Done);
  EXPECT_EQ(editor.Text, "");

  // The same editor goes on after Done, which has left its text empty. Left puts the position at
  // 3, before the last blank, to show that Enter returns the whole line and not just the part
  // before the position.
  for (const std::string& key : Keys({" OK ", Left})) EditLine(editor, key);
  EXPECT_EQ(EditLine(editor, "\r"), LineAction::Done);
  EXPECT_EQ(editor.Text, " OK ");

  LineEditor other;
  for (const std::string& key : Keys({"ab"})) EditLine(other, key);
  EXPECT_EQ(EditLine(other, "\x03"), LineAction::Break);
}

// A field of the edit mode opens with its value, the edit position at its end, and keeps
// every key of the line input within the field's length. Ctrl-Z and a line of exactly "***"
// would end credit.cnf for its readers, so such a field refuses them with the bell.
TEST(LineInputTest, EditingAStartingValueWithinALength) {
  // The limit takes the place of the 255 characters of the plain line, and bells counts the keys
  // refused because of it or because of Ctrl-Z.
  struct StartCase {
    const char* name;
    std::string start;
    size_t limit;
    std::vector<std::string> keys;
    std::string text;
    size_t position;
    int bells;
  };
  // The path has 19 characters, as the escaped backslash is one. Left goes to 18 and Backspace
  // removes the slash before it, leaving the position at 17.
  const std::string path = "/srv/bbs/invoices/\\";
  // Fields open in overwrite mode, so OR typed at position 5 of the misspelt path replaces R and O
  // and ends at 7. The row of 41 letters has a limit of 41: Backspace makes room for E, and F then
  // rings.
  const StartCase cases[] = {
      {"opens at the end", "C:\\DOOR", 40, {}, "C:\\DOOR", 7, 0},
      {"one letter mended in the middle", "C:\\DORO\\MENU", 40,
       Keys({Home, Right, Right, Right, Right, Right, "OR"}), "C:\\DOOR\\MENU", 7, 0},
      {"a character dropped before the end", path, 40, Keys({Left, Backspace}),
       "/srv/bbs/invoices\\", 17, 0},
      {"Del at the start", "XNY", 3, Keys({Home, Del}), "NY", 0, 0},
      {"Esc empties", "ALL", 3, Keys({Esc}), "", 0, 0},
      {"Ctrl+Left to a word", "C:\\DOOR\\MENU.ANS", 40, Keys({CtrlLeft, CtrlLeft, "X"}),
       "C:\\DOOR\\XENU.ANS", 9, 0},
      {"full field refuses an added character", "NY", 2, Keys({"X"}), "NY", 2, 1},
      {"full field overwrites", "NY", 2, Keys({Home, "C"}), "CY", 1, 0},
      {"full field refuses insert", "NY", 2, Keys({Home, Ins, "C"}), "NY", 0, 1},
      {"one-character flag replaced", "Y", 1, Keys({Backspace, "N"}), "N", 1, 0},
      {"Right at the end of a full field", "Y", 1, Keys({Right}), "Y", 1, 1},
      {"Tab past the length", "ab", 3, Keys({Tab}), "ab", 2, 1},
      {"a start longer than the limit keeps its length", std::string(41, 'D'), 41,
       Keys({Backspace, "E", "F"}), std::string(40, 'D') + "E", 41, 1},
      {"Ctrl-Z refused", "abc", 40, Keys({"\x1A"}), "abc", 3, 1},
  };
  for (const StartCase& sc : cases) {
    SCOPED_TRACE(sc.name);
    LineEditor editor = StartEditing(sc.start, sc.limit, EndOfData::Refused);
    int bells = 0;
    for (const std::string& key : sc.keys)
      if (EditLine(editor, key) == LineAction::Bell) ++bells;
    EXPECT_EQ(editor.Text, sc.text);
    EXPECT_EQ(editor.Position, sc.position);
    EXPECT_EQ(bells, sc.bells);
    // None of the rows ends with the marker as its text, so Enter must be accepted from any
    // position, and also after a refused key has rung.
    EXPECT_EQ(EditLine(editor, "\r"), LineAction::Done);
  }

  // "***" is refused at Enter; one more character makes it a value like any other.
  LineEditor marker = StartEditing("**", 40, EndOfData::Refused);
  // The third asterisk itself is accepted, because a longer value such as "****" can only be typed
  // by way of "***". That is why the marker is looked for at Enter and not at each key.
  EXPECT_EQ(EditLine(marker, "*"), LineAction::None);
  EXPECT_EQ(EditLine(marker, "\r"), LineAction::Bell);
  EXPECT_EQ(EditLine(marker, "*"), LineAction::None);
  EXPECT_EQ(EditLine(marker, "\r"), LineAction::Done);
  EXPECT_EQ(marker.Text, "****");
  // Readers drop NUL bytes, so a line that is the marker but for them is refused too.
  for (const std::string& start : {"*\0**"s, "***\0"s, "\0***"s}) {
    LineEditor withNul = StartEditing(start, 40, EndOfData::Refused);
    // A NUL is hard to see in a failure message, so the place of the NUL (1, 3 or 0) tells which
    // value failed.
    EXPECT_EQ(EditLine(withNul, "\r"), LineAction::Bell) << start.find('\0');
    // The refusal leaves the NUL bytes in the text: they are disregarded only for the comparison
    // with the marker.
    EXPECT_EQ(withNul.Text, start);
  }
  // Without the refusal, as the console's plain line input, both are taken.
  LineEditor plain = StartEditing("***", MaxLineLength, EndOfData::Allowed);
  // Ctrl-Z is added as an ordinary character, so the Enter that follows ends a line of three
  // asterisks and a Ctrl-Z.
  EXPECT_EQ(EditLine(plain, "\x1A"), LineAction::None);
  EXPECT_EQ(EditLine(plain, "\r"), LineAction::Done);
}

}  // namespace
