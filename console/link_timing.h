// How long the tty edge waits for the rest of a key's sequence: link timing, measured on
// the start-up answers, not key decoding. A sequence split by the link is only decoded
// once its rest came (keys.h); these waits say when to stop waiting for it.
#pragma once

struct KeyDecoder;

// The wait for the rest of a sequence, in milliseconds, counted from its first byte: twice
// the time the terminal took to answer the start-up questions, within these bounds. A
// local terminal answers in a millisecond, so Esc acts after the least; over a link of
// 150 ms each way the rest of an arrow key can be that late, and a lone Esc read as Esc
// plus text would leave the menu without saving. Until an answer is measured (or for a
// terminal that never answers) the most is waited.
inline constexpr int LeastSequenceWaitMs = 50;
inline constexpr int SequenceWaitMs = 300;
int SequenceWaitFor(long long answerMs);

// The wait for the rest of what is pending, counted from its first byte. Only a lone ESC
// (or two) can be a key by itself, and gets escWait (SequenceWaitFor of the answer time).
// Once a sequence has begun (ESC [, ESC O, a status string's ESC P, Alt before one of
// them) or a UTF-8 character is cut, its end is sure to follow and is waited for up to
// BegunSequenceWaitMs: no key of the programs is Alt+[ or Alt+O, and a link that holds
// back part of a packet (a retransmission) can take longer than the Esc wait. Nothing
// pending: 0.
inline constexpr int BegunSequenceWaitMs = 1000;
int PendingWait(const KeyDecoder& decoder, int escWait);
