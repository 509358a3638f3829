#include "keys.h"
#include "link_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

// The Esc wait is twice the answer time, within 50 and 300 ms.
TEST(LinkTiming, SequenceWaitFollowsTheAnswerTime) {
  EXPECT_EQ(SequenceWaitFor(-1), 300);
  EXPECT_EQ(SequenceWaitFor(1), 50);
  EXPECT_EQ(SequenceWaitFor(100), 200);
  EXPECT_EQ(SequenceWaitFor(200), 300);
}

// Only a lone Esc (or two) waits the measured Esc wait; a sequence begun or a character
// cut waits for its end up to a second, whatever the Esc wait is.
TEST(LinkTiming, ABegunSequenceWaitsLongerThanALoneEsc) {
  struct WaitCase {
    std::string_view bytes;
    bool statusAsked;
    int wait;  // with an Esc wait of 50 ms
  };
  const WaitCase cases[] = {
      {"", false, 0},
      {"\x1b", false, 50},
      {"\x1b\x1b", false, 50},
      {"\x1b[", false, BegunSequenceWaitMs},
      {"\x1bO", false, BegunSequenceWaitMs},
      {"\x1b[1;5", false, BegunSequenceWaitMs},
      {"\x1b[[", false, BegunSequenceWaitMs},       // the Linux console's F1 begun
      {"\x1b\x1b[", false, BegunSequenceWaitMs},   // Alt with an arrow begun (rxvt)
      {"\x1bP$r", true, BegunSequenceWaitMs},       // a status string's answer begun
      {"\xc3", false, BegunSequenceWaitMs},         // é cut after its first byte
      {"a\x1b[", false, BegunSequenceWaitMs},       // the a is taken, the arrow waits
      {"\x1b[B\x1b", false, 50},                   // the arrow is taken, an Esc waits
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.bytes)));
    KeyDecoder decoder;
    decoder.StatusAsked = c.statusAsked;
    DecodedKeys out;
    DecodeBytes(decoder, c.bytes, out);
    EXPECT_EQ(PendingWait(decoder, 50), c.wait);
  }
}

}  // namespace
