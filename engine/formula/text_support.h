#pragma once
// Support routines of the formula language for numbers, texts and declarations: the number
// text of listings, decimal rounding, comparing texts by their sound, matching the lines of
// a text, type words and path tokens.

#include <cstdint>
#include <string>
#include <string_view>

namespace vortelle {

struct LineList;

// A whole number without decimals; otherwise 10 - d decimals (d the number of integer
// digits, at most 10) with trailing zeros removed.  "." is the decimal point.
std::string RealToStr10(double x);
// Rounds x to n decimals, halves away from zero.
void RoundDecimals(double& x, uint16_t n);
// The sound of a text: its first character upper-cased, then the digits of the following
// characters that have one (B F P V 1; C G K Q S X Z and the sharp s 2; D T 3; L 4; M N 5;
// R 6), a digit not repeated directly after the same one; at most 4 characters.
std::string PhoneticCode(std::string_view text);
bool PhoneticEqual(std::string_view a, std::string_view b);
// True when one line of the list matches the "*"/"?" pattern.
bool AnyTextMatches(const LineList& lines, std::string_view pattern);
// The type word after a ':' at position (blanks allowed after the ':'): "REAL" 3,
// "STRING" 1, "TDATAWND" and "OBJECT" 32, "TBITS" 33, "MARKS" 34, another word 255; 0 when
// no ':' stands at position.  The position moves behind the word.
uint8_t TypeWordCode(std::string_view text, int& position);
// Skips blanks and takes the run of name and path characters that follows.
void ScanPathToken(std::string_view text, int& position, std::string& path);

// How alike two texts are: 1.0 when either is empty, else 2 m / (length a + length b) with
// m the characters matched in order, runs first (each run of common characters counts,
// then the best of resynchronising in either text).
double Similarity(std::string_view a, std::string_view b);
// The sum of two unsigned decimal numbers given as digit texts (a point may stand in the
// same place from the right in both); leading zeros removed ("0" stays).
std::string DecimalAdd(std::string_view a, std::string_view b);
// Whether a field of that type takes a value of that type (both codes in their low four
// bits): never memo (7) and 9 fields, only STRING and REAL values; the same value class,
// or a STRING value for field types 10 and 12.
bool FieldAcceptsValueType(uint16_t fieldType, uint16_t valueType);

}  // namespace vortelle
