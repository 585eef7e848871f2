#pragma once
// The built-in functions of the formula language that run inside the operand level: the
// link and aggregate operands (SEL, LINK, EXISTS, LINKCOUNT, LINKSUM) and the function
// classes of dates (0xC8), one text (0xC9), numbers (0xCA), tables (0xCB), two texts
// (0xCE), general functions (0xCF) and print styles (0xD1).  `InitBuiltinFunctions` enters
// them into `OperandHandlers`; the formula language's start calls it.

#include <cstdint>
#include <string>

#include "engine/formula/token_string.h"

namespace vortelle {

// The value of SEL, LINK, EXISTS, LINKCOUNT or LINKSUM (keyword byte 0xD8..0xDB, 0xE1) over
// the records linked to the current record: mask names the relations the nested selection
// or expression reads.  Failures set the evaluator's status.
long double LinkAggregate(uint8_t keyword, uint32_t mask, TokenString& nested);

// RANDOM's generator: a whole number 0 <= r < n (0 for n = 0) drawn from `RandomSeed`,
// which tests may set.
uint32_t RandomNumber(uint32_t n);

// NOTE's slot and the one-shot slot of code 0x48 (empty at start).
extern std::string NoteText;
extern std::string OneShotNoteText;

// Enters the handlers into `OperandHandlers`, empties the note slots and takes the host's
// key procedures of TESTKEYS out of `FormulaHooks`.
void InitBuiltinFunctions();

}  // namespace vortelle
