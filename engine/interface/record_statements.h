#pragma once
// Compiled browse columns and the APPEND and REPLACE statements: token strings that read
// or assign the fields of a record.

#include <cstdint>
#include <string>

#include "engine/formula/token_string.h"

namespace vortelle {

// While on, REPLACE may write relations outside the writable set it is given.
extern uint8_t UnrestrictedWriteSwitch;

// The text of a browse column (a field operand, "(" expression ")" or a link path, each
// with optional ":" width and ":" decimals) for the current record; empty for a closed
// relation or a bad field.  OEM.
std::string BrowseColumnText(const TokenString& column);
// The target relation of a statement (0 = none) and the position of its first assignment.
uint8_t StatementRelation(const TokenString& tokens, uint16_t& firstPos);
// Reads and (unless checkOnly) applies the assignments; a field whose type byte has one of
// forbiddenTypeBits is refused (44).  error is 0 or the engine error, reported as a
// formula error at its place in the token string.
void ParseAssignments(const TokenString& tokens, uint8_t forbiddenTypeBits, bool checkOnly,
                      uint16_t& error);
// APPEND: a new record of the target relation from the assignments.
void ExecAppendStatement(const TokenString& tokens, bool checkOnly, uint32_t& relationMask,
                         uint16_t& error);
// REPLACE: the assignments rewrite the target relation's current record (with option, only
// when no other station edits it; updateOption is kept for the program layer's calls).
void ExecReplaceStatement(const TokenString& tokens, bool checkOnly, uint8_t option,
                          uint32_t writableMask, uint16_t updateOption, uint16_t& error);

}  // namespace vortelle
