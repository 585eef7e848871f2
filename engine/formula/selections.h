#pragma once
// Selections (search conditions): a `TokenString` read as a condition over the current
// record(s): comparisons between expressions, joined by AND, OR and NOT with parentheses.
// The condition is decided in three-valued logic (true, false, undetermined).  The first
// time an AND or OR is read, a skip marker (0xFC and the length of its right part) is
// written into the token string in front of the right part, so that later evaluations (one
// per record of a scan) step over right parts that cannot change the result.  In analysis
// mode, comparisons on the key fields of the current index give key ranges, so that a scan
// reads only the records that can match.
//
// Grammar (token bytes): condition := and-part { 0x5C [marker] and-part };
// and-part := not-part { 0x2C [marker] not-part }; not-part := 0x7E not-part |
// '(' condition ')' | comparison; comparison := expression [ operator expression ] with an
// operator 0x7F..0x8A (0x7F VON takes 0x81 BIS and a third expression; a byte 0x8B is
// stepped over and counts as no operator).

#include <cstdint>
#include <string>

#include "engine/formula/token_string.h"

namespace vortelle {

// Truth values.
inline constexpr uint8_t kTruthTrue = 0;
inline constexpr uint8_t kTruthFalse = 1;
inline constexpr uint8_t kTruthUndetermined = 2;

// Modes: analysis (key ranges), evaluation without side effects (what the current key
// tells), and evaluation (`kModeEvaluate`).
inline constexpr uint8_t kSelectionAnalysis = 0;
inline constexpr uint8_t kSelectionCheck = 2;

// On only between `ChooseSelectionIndex` and `RestoreSelectionIndex`: analyses derive key
// ranges.  The LINK operand keeps and clears it around its nested selections.
extern uint8_t SelectionRangeSwitch;
// The rating of the last analysis: 0 none, 1 one bound, 2 both bounds from VON .. BIS, 3 the
// prefix of a pattern, 4 equality; a second key part adds its own rating to 4.
extern uint8_t SelectionRating;

// Decides the selection for the current record(s); the token string changes in place
// (skip markers) and never grows beyond 255 bytes.  Empty tokens are true in every mode;
// otherwise mode 0 answers true when the result is undetermined, mode 2 unless it is false,
// mode 3 when it is true.  error is 0 or an engine error number (reported with the listing
// of the tokens up to where evaluation stopped); position is the decisive relation-set
// position, 0 on an error.
bool EvalSelection(TokenString& tokens, uint8_t mode, uint16_t& error, uint16_t& position);
// `EvalSelection` with `SelectionAnalysis` set: nothing is stored while it runs.  The error.
uint16_t AnalyzeSelection(TokenString& tokens, uint8_t mode);
// Picks the index of the current relation that serves the selection best and sets its key
// range; the index and access path before are handed back for `RestoreSelectionIndex`.
void ChooseSelectionIndex(TokenString& tokens, uint8_t& savedIndex, uint8_t& savedAccess);
void RestoreSelectionIndex(uint8_t savedIndex, uint8_t savedAccess);
// The text of a number compared with a field of that type, as the index key holds it.
void FormatKeyValue(uint8_t fieldType, std::string& text, double value);

// The unit's start state.
void InitSelections();

}  // namespace vortelle
