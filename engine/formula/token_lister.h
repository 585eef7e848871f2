#pragma once
// The lister turns a `TokenString` back into readable formula text, for display: when an
// evaluation or selection fails, the tokens up to the failing position are listed and the
// error is recorded with that text and the position inside it, so the host can show where
// the formula went wrong.  Field and relation names come out in their canonical form; the
// listing is not meant to be tokenized again.

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/formula/token_string.h"

namespace vortelle {

// Lists the tokens from position `from` to the end (at most 255 characters).  When a
// token starts at `mark`, the length of the text produced before it is the mark's listing
// position; when no token starts there, the whole length.
std::string ListTokens(const TokenString& tokens, uint16_t from, uint16_t mark,
                       uint16_t* markPosition = nullptr);
// Lists with the error position as mark and records the error there.
void ReportTokenError(uint16_t code, const TokenString& tokens, uint16_t from,
                      uint16_t errorPosition);
// The same, but only while the formula error record holds no error, so the first one stays.
void ReportTokenErrorIfEnabled(uint16_t code, const TokenString& tokens, uint16_t from,
                               uint16_t errorPosition);
// True when both texts, tokenized with relation as the current relation, give the same
// error code and the same token bytes.
bool CompareFormulaTexts(uint8_t relation, std::string_view text1, std::string_view text2);

}  // namespace vortelle
