/*
 * Converts between Windows-1252, UTF-8 and UTF-16 and chooses how to read the bytes of a text
 * file. Reading UTF-8 rests on one strict decoder, sequenceLength, whose answer 0 for a bad
 * sequence is handled by each caller in its own way: refuse the text, keep the byte, or take it as
 * Windows-1252. Writing UTF-8 from code points goes through appendUtf8. No state is kept between
 * calls.
 */
#include "platform/text/cp1252.h"

#include <array>

namespace platform::text {
namespace {

// 0x80-0x9F; the undefined bytes keep their C1 code point.
constexpr std::array<char16_t, 32> kHigh = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Length of the valid UTF-8 sequence at `pos`, or 0.
std::size_t sequenceLength(std::string_view s, std::size_t pos, char32_t* cpOut) {
    // Needs pos < s.size(); the callers' loops check this first.
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        if (cpOut) *cpOut = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    // Checked before the continuation bytes are read, so a sequence cut short by the end gives 0.
    if (pos + len > s.size()) return 0;
    for (std::size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(s[pos + i]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Refuses overlong forms, surrogates and values past the Unicode range: C0 AF decodes to 0x2F,
    // below the minimum of 0x80 for two bytes, and ED A0 80 decodes to 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    if (cpOut) *cpOut = cp;
    return len;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequenceLength(bytes, i, nullptr);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::size_t utf8CutAtEnd(std::string_view bytes) {
    // Back over the continuation bytes to the lead byte of the last character.
    for (std::size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((b & 0xC0) == 0x80) continue;
        const std::size_t length = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        // Only a character with bytes still to come counts as cut: after "x=", a lone C3 wants 2
        // bytes and has 1, so the answer is 1. A complete C3 A4 has length 2 and back 2, which
        // gives 0, as does invalid text before the cut.
        return length > back && isValidUtf8(bytes.substr(0, bytes.size() - back)) ? back : 0;
    }
    return 0;
}

char32_t cp1252ToCodePoint(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kHigh[byte - 0x80];
    return byte;
}

std::optional<unsigned char> codePointToCp1252(char32_t cp) {
    // 0x80-0x9F must go through the table instead: U+0081 is found there, but U+0080 has no byte,
    // since byte 0x80 is U+20AC.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<unsigned char>(cp);
    for (std::size_t i = 0; i < kHigh.size(); ++i) {
        if (kHigh[i] == cp) return static_cast<unsigned char>(0x80 + i);
    }
    return std::nullopt;
}

// The value is not checked: a surrogate would come out as three bytes that isValidUtf8 refuses, so
// utf16ToUtf8 joins pairs before calling this. U+20AC is written as E2 82 AC.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t nextCodePoint(std::string_view utf8, std::size_t& pos) {
    char32_t cp = 0;
    const std::size_t n = sequenceLength(utf8, pos, &cp);
    if (n == 0) {
        // Advancing even here keeps callers' loops from standing still. The byte is not mapped
        // through kHigh, so a stray 0x80 gives U+0080.
        return static_cast<unsigned char>(utf8[pos++]);
    }
    pos += n;
    return cp;
}

std::string cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) appendUtf8(out, cp1252ToCodePoint(static_cast<unsigned char>(c)));
    return out;
}

std::optional<std::string> utf8ToCp1252(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t n = sequenceLength(utf8, i, &cp);
        if (n == 0) return std::nullopt;
        const auto b = codePointToCp1252(cp);
        if (!b) return std::nullopt;
        out += static_cast<char>(*b);
        i += n;
    }
    return out;
}

std::string utf8ToCp1252Lossy(std::string_view utf8, char replacement) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t cp = 0;
        const std::size_t n = sequenceLength(utf8, i, &cp);
        if (n == 0) {
            // The output is Windows-1252 already, so the byte goes in unchanged, and the scan
            // resumes at the very next byte.
            out += utf8[i++];
            continue;
        }
        const auto b = codePointToCp1252(cp);
        out += b ? static_cast<char>(*b) : replacement;
        i += n;
    }
    return out;
}

Utf16Mark utf16Mark(std::string_view bytes) {
    // substr shortens to what is there, so inputs of fewer than two bytes simply compare unequal.
    if (bytes.substr(0, 2) == "\xFF\xFE") return Utf16Mark::LittleEndian;
    if (bytes.substr(0, 2) == "\xFE\xFF") return Utf16Mark::BigEndian;
    return Utf16Mark::None;
}

std::string_view withoutEndOfFileMarks(std::string_view bytes, Utf16Mark mark) {
    if (mark == Utf16Mark::None) {
        while (!bytes.empty() && bytes.back() == '\x1A') bytes.remove_suffix(1);
        return bytes;
    }
    // The single byte goes first: it makes the size odd, and the loop below removes whole units
    // only from an even size.
    if (bytes.size() % 2 != 0 && bytes.back() == '\x1A') bytes.remove_suffix(1);
    // The explicit length 2 is needed because the units contain a zero byte. The loop's minimum of
    // four bytes leaves the first two, where the byte-order mark stands, untouched.
    const std::string_view unit = mark == Utf16Mark::BigEndian ? std::string_view("\0\x1A", 2)
                                                               : std::string_view("\x1A\0", 2);
    while (bytes.size() >= 4 && bytes.size() % 2 == 0 && bytes.ends_with(unit)) bytes.remove_suffix(2);
    return bytes;
}

std::optional<std::string> utf16ToUtf8(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
        return bigEndian ? char32_t(a << 8 | b) : char32_t(b << 8 | a);
    };
    std::string out;
    out.reserve(bytes.size() / 2 + bytes.size() / 8);
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        char32_t cp = unit(i);
        // A low surrogate is consumed together with its high one below, so one met here has no
        // partner.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return std::nullopt;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const char32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        appendUtf8(out, cp);
    }
    return out;
}

std::string utf8ToUtf16(std::string_view utf8, bool bigEndian) {
    std::string out;
    out.reserve(utf8.size() * 2);
    const auto put = [&](char32_t u) {
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        out += bigEndian ? hi : lo;
        out += bigEndian ? lo : hi;
    };
    for (std::size_t pos = 0; pos < utf8.size();) {
        const std::size_t at = pos;
        char32_t cp = nextCodePoint(utf8, pos);
        // A valid sequence that starts at 0x80 or above takes at least two bytes, so a step of one
        // means an invalid byte; 0x80 then becomes U+20AC instead of U+0080.
        if (pos == at + 1 && static_cast<unsigned char>(utf8[at]) >= 0x80)
            cp = cp1252ToCodePoint(static_cast<unsigned char>(utf8[at]));
        if (cp >= 0x10000) {
            // U+1F600 less 0x10000 is 0xF600: the upper ten bits, 0x3D, give D83D and the lower
            // ten, 0x200, give DE00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

std::string decodeTextFile(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // UTF-8 has to be tried first, because every byte string can be read as Windows-1252.
    if (isValidUtf8(bytes)) return std::string(bytes);
    // The cut bytes, one to three of them, are replaced by a single U+FFFD, written here as EF BF
    // BD.
    if (const std::size_t cut = utf8CutAtEnd(bytes))
        return std::string(bytes.substr(0, bytes.size() - cut)) + "\xEF\xBF\xBD";
    return cp1252ToUtf8(bytes);
}

}  // namespace platform::text
