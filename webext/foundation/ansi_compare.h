#pragma once
// Comparison of Windows-1252 texts in the order a German user expects of sorted lists
// ("word sort"): letters compare first by base letter, then by accent, then by case
// (lower case first); digits sort before letters and punctuation before digits; hyphens
// and apostrophes only break ties.  ß sorts as "ss", æ as "ae", œ as "oe".  Independent of
// the process locale.  A null text compares as the empty text.

// Negative, zero or positive.  Zero only for equal texts.

namespace kep {

int AnsiCompare(const char* a, const char* b);

// As AnsiCompare, but letter case is ignored: zero for texts that differ only in case.
int AnsiCompareCaseless(const char* a, const char* b);

// The lower-case form of a Windows-1252 byte (the byte itself when it has none).
unsigned char AnsiLowerByte(unsigned char b);

}  // namespace kep
