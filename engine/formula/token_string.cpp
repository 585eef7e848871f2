/*
 * Converts between the 80-bit extended format and the six-byte real of the token format, and
 * appends tokens to the output buffer. Both conversions work on the bits alone, rebasing the
 * exponent and shifting the fraction. Each emit checks the room for all its bytes first, so
 * nothing is written in part. Once set, overflow is not cleared here, and a shorter emit may still
 * succeed after it, so the caller must test the flag before using the bytes.
 */
#include "engine/formula/token_string.h"

#include <bit>
#include <cstring>
#include <limits>

namespace vortelle {

static_assert(std::numeric_limits<long double>::digits == 64,
              "formula arithmetic needs the 80-bit extended format");

// The x87 extended format: a 64-bit mantissa with an explicit leading bit, then 15 bits of
// exponent (bias 16383) and the sign.
namespace {

constexpr int kExtendedBias = 16383;
// An exponent byte of 129 means 2 to the power 0, so 1.0 is 81 00 00 00 00 00.
constexpr int kSixBias = 129;
constexpr int kSixFractionBits = 39;

// The bytes of an extended value in memory.
struct ExtendedBits {
    uint64_t mantissa;
    uint16_t signAndExponent;
    uint8_t unused[sizeof(long double) - 10];
};
static_assert(sizeof(ExtendedBits) == sizeof(long double));

void zeroSix(uint8_t* six) {
    std::memset(six, 0, 6);
}

}  // namespace

bool ExtendedToSixByteReal(long double value, uint8_t* six) {
    const auto bits = std::bit_cast<ExtendedBits>(value);
    const uint64_t mantissa = bits.mantissa;
    const int exponentField = bits.signAndExponent & 0x7FFF;
    const bool negative = (bits.signAndExponent & 0x8000) != 0;
    // Zeroed before the tests, so each early return leaves the bytes of 0, also for refused
    // values.
    zeroSix(six);
    if (exponentField == 0x7FFF) return false;             // infinite or not a number
    if (exponentField == 0 || mantissa == 0) return true;  // 0 and values far too small
    // Round to the 40 significant bits of the format, halves to even.
    constexpr int kDropped = 64 - (kSixFractionBits + 1);
    uint64_t kept = mantissa >> kDropped;
    const uint64_t rest = mantissa & ((uint64_t{1} << kDropped) - 1);
    const uint64_t half = uint64_t{1} << (kDropped - 1);
    int exponent = exponentField - kExtendedBias;
    if (rest > half || (rest == half && (kept & 1) != 0)) ++kept;
    // Rounding up may carry into bit 40 and raise the exponent, which is why the range is tested
    // only afterwards.
    if (kept == uint64_t{1} << (kSixFractionBits + 1)) {
        kept >>= 1;
        ++exponent;
    }
    const int biased = exponent + kSixBias;
    if (biased < 1) return true;  // below the smallest magnitude: 0
    if (biased > 255) return false;
    const uint64_t fraction = kept & ((uint64_t{1} << kSixFractionBits) - 1);
    six[0] = static_cast<uint8_t>(biased);
    for (int i = 1; i <= 5; ++i) six[i] = static_cast<uint8_t>(fraction >> (8 * (i - 1)));
    // The 39 fraction bits leave the top bit of the last byte for the sign: -2.5 is -1.25 * 2,
    // giving 82 00 00 00 00 A0.
    if (negative) six[5] |= 0x80;
    return true;
}

long double SixByteRealToExtended(const uint8_t* six) {
    if (six[0] == 0) return 0.0L;
    uint64_t fraction = 0;
    for (int i = 5; i >= 1; --i) fraction = (fraction << 8) | six[i];
    fraction &= (uint64_t{1} << kSixFractionBits) - 1;
    // Restores the leading 1 that the six bytes leave out; 40 bits fit into the 64-bit mantissa,
    // so nothing is rounded.
    const uint64_t mantissa = (uint64_t{1} << 63) | (fraction << (63 - kSixFractionBits));
    const int exponentField = six[0] - kSixBias + kExtendedBias;
    ExtendedBits bits = {};
    bits.mantissa = mantissa;
    bits.signAndExponent =
        static_cast<uint16_t>(exponentField | ((six[5] & 0x80) != 0 ? 0x8000 : 0));
    return std::bit_cast<long double>(bits);
}

void TokenOutput::EmitByte(uint8_t b) {
    if (bytes.size() + 1 > 255) {
        overflow = true;
        return;
    }
    bytes.push_back(static_cast<char>(b));
}

void TokenOutput::EmitTagWord(uint8_t tag, uint16_t w) {
    if (bytes.size() + 3 > 255) {
        overflow = true;
        return;
    }
    bytes.push_back(static_cast<char>(tag));
    bytes.push_back(static_cast<char>(w & 0xFF));
    bytes.push_back(static_cast<char>(w >> 8));
}

void TokenOutput::EmitInteger(uint16_t n) {
    // 255 gives 43 FF, 256 gives 42 00 01.
    if (n >= 256) {
        EmitTagWord(kTokWord, n);
    } else if (bytes.size() + 2 > 255) {
        overflow = true;
    } else {
        bytes.push_back(static_cast<char>(kTokByte));
        bytes.push_back(static_cast<char>(n));
    }
}

void TokenOutput::EmitDword(uint32_t d) {
    if (bytes.size() + 4 > 255) {
        overflow = true;
        return;
    }
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(d >> (8 * i)));
}

bool TokenOutput::EmitReal(long double r) {
    uint8_t six[6];
    if (!ExtendedToSixByteReal(r, six)) return false;
    if (bytes.size() + 7 > 255) {
        overflow = true;
        // False is kept for a value the format cannot hold; missing room shows in overflow alone.
        return true;
    }
    bytes.push_back(static_cast<char>(kTokReal));
    bytes.append(reinterpret_cast<const char*>(six), 6);
    return true;
}

void TokenOutput::EmitNameString(std::string_view name) {
    // The length byte counts too: after 250 bytes a name of 4 fits, one of 5 does not.
    if (name.size() > 255 || bytes.size() + 1 + name.size() > 255) {
        overflow = true;
        return;
    }
    bytes.push_back(static_cast<char>(name.size()));
    bytes.append(name);
}

void TokenOutput::EmitBytes(std::string_view b) {
    if (bytes.size() + b.size() > 255) {
        overflow = true;
        return;
    }
    bytes.append(b);
}

}  // namespace vortelle
