#pragma once
// Support routines of the formula language for numbers and declarations: the number text
// of listings, decimal rounding, type words and path tokens.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

// A whole number without decimals; otherwise 10 - d decimals (d the number of integer
// digits, at most 10) with trailing zeros removed.  "." is the decimal point.
std::string RealToStr10(double x);
// Rounds x to n decimals, halves away from zero.
void RoundDecimals(double& x, uint16_t n);
// The type word after a ':' at position (blanks allowed after the ':'): "REAL" 3,
// "STRING" 1, "TDATAWND" and "OBJECT" 32, "TBITS" 33, "MARKS" 34, another word 255; 0 when
// no ':' stands at position.  The position moves behind the word.
uint8_t TypeWordCode(std::string_view text, int& position);
// Skips blanks and takes the run of name and path characters that follows.
void ScanPathToken(std::string_view text, int& position, std::string& path);

}  // namespace vortelle
