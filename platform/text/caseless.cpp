/*
 * Folds text one code point at a time. Rewriting and comparing both go through foldCodePoint, so
 * they agree on which letters are the same, and a byte that is not valid UTF-8 counts as the code
 * point of its own value.
 */
#include "platform/text/caseless.h"

#include "platform/text/cp1252.h"

namespace platform::text {

char32_t foldCodePoint(char32_t cp) {
    if (cp >= 'A' && cp <= 'Z') return cp + 32;
    if (cp < 0x80) return cp;
    // U+00C4 plus 32 gives U+00E4; U+00D7 is left out because it would become the division sign
    // U+00F7.
    if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) return cp + 32;
    switch (cp) {
        case 0x0160: return 0x0161;  // Š
        case 0x0152: return 0x0153;  // Œ
        case 0x017D: return 0x017E;  // Ž
        case 0x0178: return 0x00FF;  // Ÿ
        default: return cp;
    }
}

std::string foldCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const char32_t cp = nextCodePoint(utf8, i);
        const char32_t folded = foldCodePoint(cp);
        if (folded == cp) {
            // Copying the source bytes keeps a stray 0xE4 as one byte.
            out.append(utf8.substr(start, i - start));
        } else {
            appendUtf8(out, folded);
        }
    }
    return out;
}

bool equalsCaseless(std::string_view a, std::string_view b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        const auto ca = static_cast<unsigned char>(a[i]);
        const auto cb = static_cast<unsigned char>(b[j]);
        if (ca < 0x80 && cb < 0x80) {  // fast path
            if (foldCodePoint(ca) != foldCodePoint(cb)) return false;
            ++i, ++j;
            continue;
        }
        if (foldCodePoint(nextCodePoint(a, i)) != foldCodePoint(nextCodePoint(b, j))) return false;
    }
    // Both must be used up: "abc" does not equal "abcd".
    return i == a.size() && j == b.size();
}

}  // namespace platform::text
