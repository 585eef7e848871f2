#pragma once
// How the engine's OEM texts sort and compare (index keys of text fields, name tables,
// extension tests, selections), upper-casing, and the "*"/"?" wildcard match.
//
// The collating compare folds accented letters to their base letters and lets an accent
// break the tie between texts that are otherwise equal; the sharp s counts as "ss" and "^"
// as a blank.  Index order depends on it byte for byte.

#include <cstdint>
#include <string_view>

namespace vortelle {

// While set (at start), comparisons ignore the case of a..z.
extern uint8_t CaseSwitch;

// < 0, 0 or > 0.
int16_t CollateCompare(std::string_view a, std::string_view b);
// The same with the case switch off for the call (accents are still folded).
int16_t CollateCompareExact(std::string_view a, std::string_view b);

uint8_t UpCaseOem(uint8_t c);
// a..z and the umlauts ä, ö, ü, in place; every other character stays.
void UpperCaseOem(std::string& s);

// True when c occurs among the first 20 characters of s.
bool CharInList(uint8_t c, std::string_view s);

// "*" matches any run, "?" any one character; case-insensitive for a..z and the umlauts.
bool MatchWildcard(std::string_view text, std::string_view pattern);

}  // namespace vortelle
