/*
 * Orders Windows-1252 texts the way a dictionary does, by comparing them in passes. The first pass
 * looks at base letters, digits and symbols, the second at accents and the third, unless caseless,
 * at case; a later pass counts only if the earlier ones tie. Hyphens and apostrophes are skipped
 * in these passes and serve as a tie-break, followed by the bytes themselves. The weights come
 * from a table built once on first use.
 */
#include "webext/foundation/ansi_compare.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "platform/text/caseless.h"
#include "platform/text/cp1252.h"

namespace kep {

namespace {

// Sort weights of one Windows-1252 byte.  A letter may expand to two primary weights.
struct Weight {
    uint16_t primary[2] = {0, 0};  // 0 = unused second weight
    // 0 for a plain character, so that it sorts before its accented forms.
    uint8_t accent = 0;
    uint8_t upper = 0;
    bool ignorable = false;  // hyphen, apostrophe, soft hyphen
};

// The ranges do not overlap: symbols end at 0x1FF, digits at 0x309, and letters start at 0x400. No
// weight is 0, which Cursor uses for the end of the text.
constexpr uint16_t kSymbolBase = 0x100;
constexpr uint16_t kDigitBase = 0x300;
constexpr uint16_t kLetterBase = 0x400;

uint16_t letter(char c) {
    return kLetterBase + static_cast<uint16_t>(c - 'a');
}

struct Accented {
    unsigned char byte;
    const char* base;  // one or two lower-case letters
    uint8_t accent;
};

// Upper- and lower-case forms share base and accent.
constexpr Accented kAccented[] = {
    {0xC0, "a", 1},  {0xC1, "a", 2},  {0xC2, "a", 3},  {0xC3, "a", 4}, {0xC4, "a", 5},
    {0xC5, "a", 6},  {0xC6, "ae", 1}, {0xC7, "c", 1},  {0xC8, "e", 1}, {0xC9, "e", 2},
    {0xCA, "e", 3},  {0xCB, "e", 5},  {0xCC, "i", 1},  {0xCD, "i", 2}, {0xCE, "i", 3},
    {0xCF, "i", 5},  {0xD0, "d", 1},  {0xD1, "n", 4},  {0xD2, "o", 1}, {0xD3, "o", 2},
    {0xD4, "o", 3},  {0xD5, "o", 4},  {0xD6, "o", 5},  {0xD8, "o", 7}, {0xD9, "u", 1},
    {0xDA, "u", 2},  {0xDB, "u", 3},  {0xDC, "u", 5},  {0xDD, "y", 2}, {0xDE, "th", 1},
    {0xDF, "ss", 1}, {0x8A, "s", 8},  {0x8C, "oe", 1}, {0x8E, "z", 8}, {0x9F, "y", 5},
    {0x83, "f", 1},
};

// Every byte but 0 first gets a default weight; the later steps overwrite single entries, so they
// must follow the loop.
std::array<Weight, 256> buildTable() {
    std::array<Weight, 256> t{};
    for (int b = 1; b < 256; ++b) {
        Weight& w = t[b];
        if (b >= '0' && b <= '9') {
            w.primary[0] = kDigitBase + (b - '0');
        } else if (b >= 'a' && b <= 'z') {
            w.primary[0] = letter(static_cast<char>(b));
        } else if (b >= 'A' && b <= 'Z') {
            w.primary[0] = letter(static_cast<char>(b - 'A' + 'a'));
            w.upper = 1;
        } else {
            w.primary[0] = kSymbolBase + b;
        }
    }
    t['-'].ignorable = t['\''].ignorable = t[0xAD].ignorable = true;
    // The superscripts 1, 2 and 3 share the digits' primary weight and differ by accent, which
    // puts a plain 2 just before its superscript.
    t[0xB9].primary[0] = kDigitBase + 1;
    t[0xB2].primary[0] = kDigitBase + 2;
    t[0xB3].primary[0] = kDigitBase + 3;
    t[0xB9].accent = t[0xB2].accent = t[0xB3].accent = 1;
    for (const Accented& a : kAccented) {
        // The byte's other case, found through the code points.
        const char32_t cp = platform::text::cp1252ToCodePoint(a.byte);
        const char32_t lowerCp = platform::text::foldCodePoint(cp);
        const auto lower = platform::text::codePointToCp1252(lowerCp);
        for (int form = 0; form < 2; ++form) {
            // For 0xC4 the first pass fills the capital's entry and the second fills 0xE4. If
            // folding gives the same byte, or none in the code page, both passes write the one
            // entry and upper stays 0.
            const unsigned char byte = form == 0 ? a.byte : lower.value_or(a.byte);
            Weight& w = t[byte];
            w = Weight{};
            w.primary[0] = letter(a.base[0]);
            if (a.base[1]) w.primary[1] = letter(a.base[1]);
            w.accent = a.accent;
            w.upper = (form == 0 && lower && *lower != a.byte) ? 1 : 0;
        }
    }
    return t;
}

const std::array<Weight, 256>& table() {
    static const std::array<Weight, 256> t = buildTable();
    return t;
}

// Walks the primary weights of a text, skipping ignorable bytes.
struct Cursor {
    const unsigned char* p;
    int half = 0;  // second weight of an expansion pending

    // Returns 0 at the end, and again on further calls. An expanding byte is left in place until
    // both weights are out: 0xC6 gives 0x400 and then 0x404, the same as "ae".
    uint16_t next() {
        const auto& t = table();
        for (;;) {
            if (!*p) return 0;
            const Weight& w = t[*p];
            if (w.ignorable) {
                ++p;
                continue;
            }
            if (half == 0) {
                if (w.primary[1]) {
                    half = 1;
                } else {
                    ++p;
                }
                return w.primary[0];
            }
            half = 0;
            ++p;
            return w.primary[1];
        }
    }
};

unsigned char lowerByteOf(unsigned char b) {
    static const std::array<unsigned char, 256> lower = [] {
        std::array<unsigned char, 256> l{};
        for (int i = 0; i < 256; ++i) {
            const char32_t cp = platform::text::cp1252ToCodePoint(static_cast<unsigned char>(i));
            // A character whose folded form has no Windows-1252 byte keeps its own byte.
            l[i] = platform::text::codePointToCp1252(platform::text::foldCodePoint(cp))
                       .value_or(static_cast<unsigned char>(i));
        }
        return l;
    }();
    return lower[b];
}

int sign(int v) {
    return (v > 0) - (v < 0);
}

// Level 1 compares weights, levels 2 and 3 compare byte by byte. The result is -1, 0 or 1.
int compareLevel(const unsigned char* a, const unsigned char* b, int level) {
    const auto& t = table();
    if (level == 1) {
        Cursor ca{a}, cb{b};
        for (;;) {
            const uint16_t wa = ca.next();
            const uint16_t wb = cb.next();
            if (wa != wb) return sign(int(wa) - int(wb));
            if (wa == 0) return 0;
        }
    }
    for (;;) {
        while (*a && t[*a].ignorable) ++a;
        while (*b && t[*b].ignorable) ++b;
        // Texts that tie at level 1 can still differ in length through expansions. The single byte
        // "æ" against "àe" has accent 1 on both sides, then ends first and sorts first.
        if (!*a || !*b) return sign(int(*a != 0) - int(*b != 0));
        const int va = level == 2 ? t[*a].accent : t[*a].upper;
        const int vb = level == 2 ? t[*b].accent : t[*b].upper;
        if (va != vb) return sign(va - vb);
        ++a;
        ++b;
    }
}

int compare(const char* a, const char* b, bool caseless) {
    // A null pointer compares like an empty text.
    const auto* ua = reinterpret_cast<const unsigned char*>(a ? a : "");
    const auto* ub = reinterpret_cast<const unsigned char*>(b ? b : "");
    // "Äb" sorts before "ac" because b and c decide at level 1, before the accent is looked at.
    // "a" and "A" differ only at level 3, where lower case comes first.
    for (int level = 1; level <= 3; ++level) {
        if (level == 3 && caseless) continue;
        if (const int c = compareLevel(ua, ub, level)) return c;
    }
    // Ties: the text with fewer hyphens and apostrophes first, then the bytes (case folded
    // when caseless).
    const auto ignorables = [](const unsigned char* p) {
        int n = 0;
        for (; *p; ++p) n += table()[*p].ignorable ? 1 : 0;
        return n;
    };
    // "coop" and "co-op" tie on every level; with 0 ignorable bytes against 1, "coop" comes first.
    if (const int d = ignorables(ua) - ignorables(ub)) return sign(d);
    // Decides between texts with equally many hyphens in different places: "a-bc" precedes "ab-c",
    // as 0x2D is less than 0x62. The shorter text's closing zero differs from the other's byte, so
    // neither is read past its end.
    for (;; ++ua, ++ub) {
        const unsigned char ca = caseless ? lowerByteOf(*ua) : *ua;
        const unsigned char cb = caseless ? lowerByteOf(*ub) : *ub;
        if (ca != cb) return sign(int(ca) - int(cb));
        if (!ca) return 0;
    }
}

}  // namespace

// Returns 0 only for texts that are equal byte for byte, so differing texts always get a definite
// order.
int AnsiCompare(const char* a, const char* b) {
    return compare(a, b, false);
}

// Returns 0 when the texts are equal after each byte is folded; accents and hyphens still make a
// difference.
int AnsiCompareCaseless(const char* a, const char* b) {
    return compare(a, b, true);
}

unsigned char AnsiLowerByte(unsigned char b) {
    return lowerByteOf(b);
}

}  // namespace kep
