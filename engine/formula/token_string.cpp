#include "engine/formula/token_string.h"

#include <cmath>
#include <limits>

#include "engine/storage/field_values.h"

namespace vortelle {

static_assert(std::numeric_limits<long double>::digits >= 64,
              "formula arithmetic needs the 80-bit extended format");

bool ExtendedToSixByteReal(long double value, uint8_t* six) {
    if (std::isfinite(value) && value != 0.0L) {
        // Round to the 40 significant bits of the format first, so that the double in
        // between holds the result exactly and nothing is rounded twice.
        int exponent = 0;
        const long double mantissa = std::frexp(value, &exponent);
        value = std::ldexp(std::nearbyint(std::ldexp(mantissa, 40)), exponent - 40);
        if (!std::isfinite(value) || std::fabs(value) > std::numeric_limits<double>::max()) {
            DoubleToSixByteReal(0.0, six);
            return false;
        }
    }
    return DoubleToSixByteReal(static_cast<double>(value), six);
}

long double SixByteRealToExtended(const uint8_t* six) {
    return static_cast<long double>(SixByteRealToDouble(six));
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
        return true;
    }
    bytes.push_back(static_cast<char>(kTokReal));
    bytes.append(reinterpret_cast<const char*>(six), 6);
    return true;
}

void TokenOutput::EmitNameString(std::string_view name) {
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
