#pragma once
// Helpers of the formula unit (formeln.cpp) that the evaluator, the built-in functions and
// the storage engine share: messages to the host window (the wait window and the
// host-command messages), a selection run over the current relation that feeds the
// statistic functions, the readers of the width suffix of output formulas, and the module
// start (`InitFormulaLanguage`) that resets the unit's switches and plugs its routines into
// the storage engine.

#include <cstdint>
#include <string_view>

#include "engine/formula/token_string.h"
#include "engine/storage/field_values.h"

namespace vortelle {

inline constexpr uint16_t kWaitWindowMessage = 1243;

// Sends message to the host window with lParam pointing to a zero-terminated ANSI copy of
// the OEM text, freed after the message returns; the message's result.
int32_t SendHostText(std::string_view text, uint16_t message, int32_t wParam);
// The same with one block: text1, a zero byte, text2, a zero byte and one more zero byte.
int32_t SendHostTexts(std::string_view text1, std::string_view text2, uint16_t message,
                      int32_t wParam);
// The message with a number as lParam.
int32_t SendHostMessage(uint16_t message, int32_t wParam, intptr_t lParam);
// Shows (message 1243, wParam 1 and the text) or hides (wParam 0, lParam 0) the host's wait
// window; the message-pump switch is on while it is shown.
int32_t ShowWaitWindow(std::string_view text);
int32_t HideWaitWindow();

// A selection run over the current relation: its records are read in the order of its
// access path and range, after the index that serves the selection best was chosen; for
// every record that fulfils the selection the statistic functions of the current relation
// are updated and value becomes 1.  The statistic functions of the current relation start
// at 0; the relation's position, index and access path are restored afterwards.  0, or the
// error of a read or of the selection.
uint16_t LinkOverCurrentRelation(TokenString& tokens, long double& value);
// Writes one field of one record: the relation's position is saved, the record read, the
// value put into the field and the record rewritten against its old image, so that changed
// index keys follow; then the position is restored.  The rewrite's status.
uint16_t StoreIntoLinkedRecord(uint8_t relation, uint16_t field, const ValueBuffer& value,
                               uint32_t recordNumber, uint16_t valueType);
// The length the blob reader gives for the blob that the field of the relation's record
// buffer references, minus 2 (the kind word).
int32_t BlobSizeOfField(uint8_t relation, uint16_t field);

// At a 'C' token its byte (position + 2), at a 'B' token its u16 (position + 3); any other
// byte: error 41 and 0.  Nothing is read when the position is at or beyond the last byte.
uint16_t ReadTokenInteger(const TokenString& tokens, uint16_t& position, uint16_t& error);
// A width: 'B' or 'C' as above, or a REAL variable (0xFF) rounded (error 44 for another
// type); error 41 at the end of the tokens or for any other byte.
uint16_t ReadWidthSpec(const TokenString& tokens, uint16_t& position, uint16_t& error);
// ':' and a width at the position: width + 1 and the position behind it; otherwise 0 and
// the position unchanged.
uint16_t ParseWidthSuffix(uint16_t& position, const TokenString& tokens);

// The start of the formula language: every unit in its start state, the switches
// `SingleOperandMode` and `WriteEnabled` and the selections' range switch off,
// `DefaultExecProc` as the command procedure, and the storage engine's index-choice,
// expression-key and wait-window procedures plugged in.  Runs when the library loads.  The
// storage engine's start never resets these procedures, so the two starts may run in
// either order.  Tests call it to start afresh.
void InitFormulaLanguage();

}  // namespace vortelle
