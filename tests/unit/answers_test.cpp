/*
 * Plays the terminal's part in the question round: builds the questions, feeds canned replies
 * through the decoder and checks what is concluded from them. An AnswerRound holds the questions
 * still open and what has been learnt, while the KeyDecoder counts the cursor reports it must
 * expect, so both go together through every step. Questions come first, since they set up that
 * state; then DecodeBytes splits replies from keys and TakeAnswer matches each reply to the round.
 * JudgeProbe, JudgedOutput and RestoreCursorShape then read the result. The tables give replies as
 * raw bytes and expectations beside them.
 */
#include "answers.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The round ordsetup asks at start: where the cursor is, the probe in the first cell, the
// device attributes.
AnswerRound StartRound(KeyDecoder& decoder) {
  // The question bytes are dropped here because only their side effects matter: four cursor
  // reports are now awaited, one from the start and three from the UTF-8 probe, with the
  // attributes question last. Replies with fewer reports therefore test what happens when some
  // never come.
  AnswerRound round;
  std::string bytes = StartQuestions(round, decoder);
  bytes += ProbeQuestions(round, decoder, 1, 1, false);
  bytes += AttributesQuestion(round);
  return round;
}

// Every answer in the bytes, in the order the decoder found them.
AnswerOutcome Feed(AnswerRound& round, KeyDecoder& decoder, const std::string& bytes, DecodedKeys& decoded) {
  // The loop below takes everything in decoded.Answers, so each call in these tests is handed a
  // fresh DecodedKeys.
  DecodeBytes(decoder, bytes, decoded);
  // Only the outcome of the last answer is returned; a flag raised by an earlier one is lost. With
  // no answers in the bytes it stays at its defaults.
  AnswerOutcome last;
  for (const TerminalAnswer& a : decoded.Answers) last = TakeAnswer(round, decoder, a);
  return last;
}

// The first report is where the cursor was at the start. The next two come from the probe at
// column 1: glyph plus REP, then the glyph once more. The second step gives the glyph's width, and
// REP works if the first step is twice that. Reports 1, 3, 4 give width 1 and a first step of 2,
// so REP works; 1, 2, 3 give no REP; 1, 5, 7 give width 2 with REP.
TEST(Answers, StartRoundTable) {
  struct Case {
    const char* name;
    const char* answers;
    bool linuxConsole;
    bool rep, wide, judged;
    // The first parameter of the device attributes reply. Without usable probe reports it decides
    // REP: 62 and 64 get it, 6 does not.
    int level;
  } cases[] = {
      {.name = "xterm: REP repeats the glyph, one column wide", .answers = "\x1b[1;1R\x1b[1;3R\x1b[1;4R\x1b[?64;1;2c",
       .linuxConsole = false, .rep = true, .wide = false, .judged = true, .level = 64},
      {.name = "a VT100: no REP", .answers = "\x1b[1;1R\x1b[1;2R\x1b[1;3R\x1b[?1;2c",
       .linuxConsole = false, .rep = false, .wide = false, .judged = true, .level = 1},
      {.name = "glyphs drawn two columns wide, REP working", .answers = "\x1b[1;1R\x1b[1;5R\x1b[1;7R\x1b[?62c",
       .linuxConsole = false, .rep = true, .wide = true, .judged = true, .level = 62},
      {.name = "glyphs drawn two columns wide, no REP", .answers = "\x1b[1;1R\x1b[1;3R\x1b[1;5R\x1b[?6c",
       .linuxConsole = false, .rep = false, .wide = true, .judged = true, .level = 6},
      {.name = "no cursor reports: REP by the level", .answers = "\x1b[?62;22c",
       .linuxConsole = false, .rep = true, .wide = false, .judged = false, .level = 62},
      {.name = "no cursor reports, a low level", .answers = "\x1b[?6c",
       .linuxConsole = false, .rep = false, .wide = false, .judged = false, .level = 6},
      {.name = "the probe's reports on another row tell nothing", .answers = "\x1b[1;1R\x1b[2;3R\x1b[2;4R\x1b[?64c",
       .linuxConsole = false, .rep = true, .wide = false, .judged = false, .level = 64},
      {.name = "the Linux console never gets REP", .answers = "\x1b[1;1R\x1b[1;3R\x1b[1;4R\x1b[?6c",
       .linuxConsole = true, .rep = false, .wide = false, .judged = true, .level = 6},
  };
  for (const Case& c : cases) {
    // Decoder and round are new for each case, since the awaited count and the open questions
    // would otherwise carry over.
    KeyDecoder decoder;
    AnswerRound round = StartRound(decoder);
    DecodedKeys decoded;
    AnswerOutcome o = Feed(round, decoder, c.answers, decoded);
    EXPECT_TRUE(decoded.Keys.empty()) << c.name;  // an answer is never typed in
    EXPECT_TRUE(o.RoundClosed) << c.name;
    // Holds in the cases without cursor reports too, so the flag says that the question is
    // settled, not that a row was reported.
    EXPECT_TRUE(round.StartRowKnown) << c.name;
    EXPECT_TRUE(round.AwaitedAnswers.empty()) << c.name;
    // No case answers the letter's question, so the attributes reply has to clear that count as
    // well as close the round.
    EXPECT_EQ(decoder.ReportsAwaited, 0) << c.name;
    EXPECT_EQ(round.Level, c.level) << c.name;
    ProbeVerdict v = JudgeProbe(round, {.CodePage437 = false, .LinuxConsole = c.linuxConsole});
    EXPECT_EQ(v.Repeats, c.rep) << c.name;
    EXPECT_EQ(v.Wide, c.wide) << c.name;
    EXPECT_EQ(v.Judged, c.judged) << c.name;
  }
}

// The level is learnt once per round. A later attributes reply, here level 1, neither raises
// LevelLearnt again nor replaces the 64.
TEST(Answers, OnlyTheFirstAttributesAskTheDependentQuestions) {
  KeyDecoder decoder;
  AnswerRound round = StartRound(decoder);
  DecodedKeys decoded;
  AnswerOutcome first = Feed(round, decoder, "\x1b[?64c", decoded);
  EXPECT_TRUE(first.LevelLearnt);
  // Level 64 gets two questions: a status request for the cursor shape and a mode request for
  // cursor blinking, mode 12. Asking them also sets StatusAsked in the decoder.
  EXPECT_EQ(DependentQuestions(decoder, round.Level, false), "\x1bP$q q\x1b\\\x1b[?12$p");
  EXPECT_TRUE(decoder.StatusAsked);
  DecodedKeys again;
  EXPECT_FALSE(Feed(round, decoder, "\x1b[?1;2c", again).LevelLearnt);
  EXPECT_EQ(round.Level, 64);
  KeyDecoder old;
  // Level 61 is too low for these questions, and a true third argument suppresses them even at 64.
  // In both cases StatusAsked must stay false, as nothing was sent.
  EXPECT_EQ(DependentQuestions(old, 61, false), "");
  EXPECT_EQ(DependentQuestions(old, 64, true), "");
  EXPECT_FALSE(old.StatusAsked);
}

// The cursor question goes out before the attributes question, so an attributes reply that arrives
// without a report before it shows that the report is not coming.
TEST(Answers, PlacementAfterAResize) {
  KeyDecoder decoder;
  AnswerRound round;
  PlacementQuestion(round, decoder);
  AttributesQuestion(round);
  DecodedKeys decoded;
  // Only the cursor report is fed, which leaves the attributes question from above open for the
  // next step.
  AnswerOutcome o = Feed(round, decoder, "\x1b[7;12R", decoded);
  EXPECT_TRUE(o.Placement);
  EXPECT_EQ(o.Row, 7);
  EXPECT_EQ(o.Column, 12);
  // Asked again, and only the attributes answer: that question will have no answer.
  PlacementQuestion(round, decoder);
  AttributesQuestion(round);
  DecodedKeys more;
  // Two attributes questions are open by now, the earlier one and the new one, so two replies are
  // needed to close the round and bring the awaited count to zero.
  o = Feed(round, decoder, "\x1b[?64c\x1b[?64c", more);
  EXPECT_TRUE(o.RoundClosed);
  EXPECT_EQ(decoder.ReportsAwaited, 0);
  // A round of its own with a single reply, because Feed returns the last outcome only and
  // PlacementGivenUp has to be seen in it.
  KeyDecoder d2;
  AnswerRound r2;
  PlacementQuestion(r2, d2);
  AttributesQuestion(r2);
  DecodedKeys only;
  EXPECT_TRUE(Feed(r2, d2, "\x1b[?64c", only).PlacementGivenUp);
}

// A reported shape is sent back as it came: 4 gives shape 4. Failing that, the mode 12 report
// decides, where 2 means steady and gives shape 2, and 1 means blinking and gives shape 0 with
// mode 12 set. With neither, the default is 0, or 2 for rxvt. The Linux console gets its own
// sequence even when a shape was reported.
TEST(Answers, TheCursorGivenBack) {
  struct Case {
    const char* name;
    const char* answers;
    bool linuxConsole, rxvt;
    const char* expected;
  } cases[] = {
      {.name = "the shape it reported", .answers = "\x1bP1$r4 q\x1b\\",
       .linuxConsole = false, .rxvt = false, .expected = "\x1b[4 q"},
      {.name = "steady, as it said", .answers = "\x1b[?12;2$y",
       .linuxConsole = false, .rxvt = false, .expected = "\x1b[2 q"},
      {.name = "blinking, as it said", .answers = "\x1b[?12;1$y",
       .linuxConsole = false, .rxvt = false, .expected = "\x1b[0 q\x1b[?12h"},
      {.name = "nothing said", .answers = "",
       .linuxConsole = false, .rxvt = false, .expected = "\x1b[0 q"},
      {.name = "rxvt-unicode, nothing said", .answers = "",
       .linuxConsole = false, .rxvt = true, .expected = "\x1b[2 q"},
      {.name = "the Linux console", .answers = "\x1bP1$r4 q\x1b\\",
       .linuxConsole = true, .rxvt = false, .expected = "\x1b[?0c"},
  };
  for (const Case& c : cases) {
    KeyDecoder decoder;
    AnswerRound round = StartRound(decoder);
    // Set by hand, since this round gets no attributes reply and DependentQuestions, which sets it
    // otherwise, is not called.
    decoder.StatusAsked = true;
    DecodedKeys decoded;
    // The outcome is not needed: what the reply said is kept in the round, where
    // RestoreCursorShape finds it.
    Feed(round, decoder, c.answers, decoded);
    EXPECT_EQ(RestoreCursorShape(round, {.LinuxConsole = c.linuxConsole, .Rxvt = c.rxvt}), c.expected) << c.name;
  }
}

TEST(Answers, QuestionsAsked) {
  KeyDecoder decoder;
  AnswerRound round;
  // Hides the cursor, sets the cursor keys to normal mode and asks for the cursor position.
  EXPECT_EQ(StartQuestions(round, decoder), "\x1b[?25l\x1b[?1l\x1b[6n");
  // A terminal still to be told from an 8-bit one also gets the letter \u00e4.
  EXPECT_EQ(ProbeQuestions(round, decoder, 24, 3, false),
            "\x1b[24;3H\xe2\x94\x80\x1b[b\x1b[6n\xe2\x94\x80\x1b[6n\xc3\xa4\x1b[6n\x1b[24;3H\x1b[9X");
  // In code page 437 the box line is the single byte c4 and no letter is sent, so this probe asks
  // for two reports, not three. Either way it returns to its cell and erases nine columns.
  EXPECT_EQ(ProbeQuestions(round, decoder, 1, 1, true), "\x1b[1;1H\xc4\x1b[b\x1b[6n\xc4\x1b[6n\x1b[1;1H\x1b[9X");
  EXPECT_EQ(AttributesQuestion(round), "\x1b[c");
  // One report from the start, three from the first probe and two from the second. The attributes
  // question is not counted.
  EXPECT_EQ(decoder.ReportsAwaited, 6);
}

// What the terminal is told by, and how its cells go out: from TERM and the locale's
// codeset before the probe, then from the probe's reports (where the cursor was, after the
// box line and REP, after the box line again, after the letter \u00e4, then the device
// attributes).
TEST(Answers, OutputChoiceTable) {
  struct Case {
    const char* name;
    const char* term;
    const char* codeset;
    const char* answers;
    bool cp437, c1Glyphs, eightBit, wide;
    bool pcMap = false;
  } cases[] = {
      {.name = "a UTF-8 terminal: the letter one column",
       .term = "xterm-256color", .codeset = "UTF-8", .answers = "\x1b[1;1R\x1b[1;3R\x1b[1;4R\x1b[1;5R\x1b[?64c",
       .cp437 = false, .c1Glyphs = false, .eightBit = false, .wide = false},
      {.name = "xterm under LANG=C: the box line one column (e2 and two C1 bytes), the letter two",
       .term = "xterm", .codeset = "ANSI_X3.4-1968", .answers = "\x1b[1;1R\x1b[1;3R\x1b[1;4R\x1b[1;6R\x1b[?64c",
       .cp437 = false, .c1Glyphs = false, .eightBit = true, .wide = false},
      {.name = "a UTF-8 locale does not make the terminal one",
       .term = "xterm", .codeset = "UTF-8", .answers = "\x1b[1;1R\x1b[1;3R\x1b[1;4R\x1b[1;6R\x1b[?64c",
       .cp437 = false, .c1Glyphs = false, .eightBit = true, .wide = false},
      {.name = "a UTF-8 terminal behind LANG=C (SSH) stays UTF-8",
       .term = "xterm", .codeset = "ANSI_X3.4-1968", .answers = "\x1b[1;1R\x1b[1;3R\x1b[1;4R\x1b[1;5R\x1b[?64c",
       .cp437 = false, .c1Glyphs = false, .eightBit = false, .wide = false},
      {.name = "ambiguous glyphs wide, the letter one column: UTF-8 with narrow forms",
       .term = "xterm", .codeset = "UTF-8", .answers = "\x1b[1;1R\x1b[1;5R\x1b[1;7R\x1b[1;8R\x1b[?64c",
       .cp437 = false, .c1Glyphs = false, .eightBit = false, .wide = true},
      {.name = "no letter report: UTF-8 kept",
       .term = "xterm", .codeset = "ANSI_X3.4-1968", .answers = "\x1b[1;1R\x1b[1;3R\x1b[1;4R\x1b[?64c",
       .cp437 = false, .c1Glyphs = false, .eightBit = false, .wide = false},
      {.name = "no reports at all: UTF-8 kept",
       .term = "xterm", .codeset = "ANSI_X3.4-1968", .answers = "\x1b[?1;2c",
       .cp437 = false, .c1Glyphs = false, .eightBit = false, .wide = false},
      {.name = "the Linux console without UTF-8 and without a CP437 locale keeps code page 437, in its IBM PC map",
       .term = "linux", .codeset = "ISO-8859-1", .answers = "\x1b[1;1R\x1b[1;4R\x1b[1;7R\x1b[1;9R\x1b[?6c",
       .cp437 = true, .c1Glyphs = true, .eightBit = false, .wide = false, .pcMap = true},
      {.name = "a terminal that only says it is the Linux console: it does not draw C1 bytes",
       .term = "linux", .codeset = "ISO-8859-1", .answers = "\x1b[1;1R\x1b[1;3R\x1b[1;4R\x1b[1;6R\x1b[?64c",
       .cp437 = false, .c1Glyphs = false, .eightBit = true, .wide = false},
      {.name = "a terminal that draws C1 bytes, under its other name",
       .term = "xterm", .codeset = "ANSI_X3.4-1968", .answers = "\x1b[1;1R\x1b[1;4R\x1b[1;7R\x1b[1;9R\x1b[?6c",
       .cp437 = false, .c1Glyphs = false, .eightBit = true, .wide = false},
      {.name = "three columns for the box line and one for the letter tells nothing",
       .term = "xterm", .codeset = "UTF-8", .answers = "\x1b[1;1R\x1b[1;4R\x1b[1;7R\x1b[1;8R\x1b[?6c",
       .cp437 = false, .c1Glyphs = false, .eightBit = false, .wide = false},
      {.name = "the Linux console in UTF-8",
       .term = "linux", .codeset = "ANSI_X3.4-1968", .answers = "\x1b[1;1R\x1b[1;2R\x1b[1;3R\x1b[1;4R\x1b[?6c",
       .cp437 = false, .c1Glyphs = false, .eightBit = false, .wide = false},
      {.name = "the Linux console with a CP437 locale keeps code page 437, C1 bytes as glyphs",
       .term = "linux", .codeset = "CP437", .answers = "\x1b[1;1R\x1b[1;2R\x1b[1;3R\x1b[?6c",
       .cp437 = true, .c1Glyphs = true, .eightBit = false, .wide = false},
      {.name = "a BBS terminal: code page 437, C1 bytes as glyphs",
       .term = "syncterm", .codeset = "ANSI_X3.4-1968", .answers = "\x1b[1;1R\x1b[1;2R\x1b[1;3R\x1b[?6c",
       .cp437 = true, .c1Glyphs = true, .eightBit = false, .wide = false},
      {.name = "pcansi the same",
       .term = "pcansi-25", .codeset = "UTF-8", .answers = "\x1b[?6c",
       .cp437 = true, .c1Glyphs = true, .eightBit = false, .wide = false},
      {.name = "an xterm with a CP437 locale: code page 437, but C1 bytes would be controls",
       .term = "xterm", .codeset = "IBM437", .answers = "\x1b[1;1R\x1b[1;2R\x1b[1;3R\x1b[?64c",
       .cp437 = true, .c1Glyphs = false, .eightBit = false, .wide = false},
  };
  for (const Case& c : cases) {
    // Must come before the probe: CodePage437 picks the bytes ProbeQuestions sends and whether it
    // asks about the letter.
    OutputChoice start = StartOutput(c.term, c.codeset);
    KeyDecoder decoder;
    AnswerRound round;
    StartQuestions(round, decoder);
    ProbeQuestions(round, decoder, 1, 1, start.CodePage437);
    AttributesQuestion(round);
    DecodedKeys decoded;
    Feed(round, decoder, c.answers, decoded);
    EXPECT_TRUE(decoded.Keys.empty()) << c.name;
    EXPECT_TRUE(round.AwaitedAnswers.empty()) << c.name;
    // Taken from TERM alone, so it can be wrong; JudgedOutput weighs it against the columns. The
    // same reports 1, 4, 7, 9 give code page 437 for "linux" and 8-bit output for "xterm".
    bool linuxConsole = std::string(c.term) == "linux";
    OutputChoice o = JudgedOutput(start, JudgeProbe(round, {.CodePage437 = start.CodePage437, .LinuxConsole = linuxConsole}), linuxConsole);
    EXPECT_EQ(o.CodePage437, c.cp437) << c.name;
    EXPECT_EQ(o.C1Glyphs, c.c1Glyphs) << c.name;
    EXPECT_EQ(o.EightBit, c.eightBit) << c.name;
    EXPECT_EQ(o.Wide, c.wide) << c.name;
    // True in one row only, where code page 437 was found by the probe. A console that starts with
    // it from the locale keeps false.
    EXPECT_EQ(o.PcMap, c.pcMap) << c.name;
  }
}

}  // namespace
