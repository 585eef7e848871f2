#pragma once
// Report statistic functions: SUM, MAX, MIN, COUNT, MEAN, ZSUM and ZCOUNT accumulate a
// value over the records that a report, a list, a LINK operand or a host walks through.
// They are not computed when a formula runs: the tokenizer turns each call into a hidden
// REAL variable, the accumulator, and the formula reads that variable's result.  Whoever
// walks the records resets the accumulators at the start of a group and updates them for
// each record.
//
// An accumulator is a long-record variable whose name is at the same time a token string:
// byte 1 the function code (0xF0..0xF6), byte 2 the group level (the number written in
// square brackets behind SUM, MAX, MIN, COUNT and MEAN; 0 when none), then the tokens of the
// argument.  Its stored mask is the `RelationMask` of the argument, with bit 0 added when
// the argument starts with another accumulator (a statistic over a statistic).  Its 19
// bytes of value area hold the result, MEAN's running sum and running count (six-byte reals)
// and a has-value flag.

#include <cstddef>
#include <cstdint>

namespace vortelle {

// Layout of an accumulator's value area.
inline constexpr std::size_t kStatResult = 0;
inline constexpr std::size_t kStatSum = 6;
inline constexpr std::size_t kStatCount = 12;
inline constexpr std::size_t kStatHasValue = 18;

// Set by the LINK operand while it runs: accumulators whose argument is exactly one
// variable reference are then neither reset nor updated.
extern uint8_t StatLinkFlag;

// level > 0: every statistic of that group level over all relations (bit 0 excluded);
// otherwise zOnly: ZSUM and ZCOUNT over all relations (bit 0 excluded); otherwise every
// statistic whose stored mask lies inside mask.  The accumulators chosen start again at 0.
void ResetStatFunctions(uint16_t level, uint32_t mask, bool zOnly);
// Adds the current records to the accumulators whose stored mask lies inside mask and
// agrees with it in bit 0.  Does nothing while it is already running.
void UpdateStatFunctions(uint32_t mask);

// The unit's start state.
void InitStatFunctions();

}  // namespace vortelle
