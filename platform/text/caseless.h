#pragma once
// Case-insensitive comparison of names as Windows compares file, section and key names:
// ASCII letters and the letters of the Windows-1252 repertoire (Latin-1 accented letters,
// Š, Œ, Ž, Ÿ) compare without case.  Independent of the process locale.

#include <string>
#include <string_view>

namespace platform::text {

char32_t foldCodePoint(char32_t cp);

// Lower-case form of UTF-8 text for comparisons (invalid bytes are kept as they are).
std::string foldCase(std::string_view utf8);

bool equalsCaseless(std::string_view a, std::string_view b);

}  // namespace platform::text
