#include "webext/foundation/resource_bitmaps.h"

#include <cmath>
#include <strings.h>

namespace kep {

namespace {

// Colours of the 16-colour table the bitmaps use (blue, green, red, 0).
constexpr std::uint8_t kTable[16][4] = {
    {0, 0, 0, 0},       {128, 0, 0, 0},   {0, 128, 0, 0},   {128, 128, 0, 0},
    {0, 0, 128, 0},     {128, 0, 128, 0}, {0, 128, 128, 0}, {192, 192, 192, 0},
    {128, 128, 128, 0}, {255, 0, 0, 0},   {0, 255, 0, 0},   {255, 255, 0, 0},
    {0, 0, 255, 0},     {255, 0, 255, 0}, {0, 255, 255, 0}, {255, 255, 255, 0}};

enum : std::uint8_t { kBlack = 0, kNavy = 1, kSilver = 7, kGrey = 8, kWhite = 15 };

// A 4-bit packed DIB of `size` x `size` pixels painted by `colorAt(x, y)` (y from the top).
template <class ColorAt>
std::vector<std::uint8_t> FourBitDib(int size, ColorAt colorAt) {
    const int stride = ((size * 4 + 31) / 32) * 4;
    std::vector<std::uint8_t> dib(40 + sizeof kTable + std::size_t(stride) * size, 0);
    auto put32 = [&](int at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) dib[at + i] = std::uint8_t(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, std::uint32_t(size));
    put32(8, std::uint32_t(size));
    dib[12] = 1;
    dib[14] = 4;
    put32(20, std::uint32_t(stride * size));
    put32(32, 16);
    for (int i = 0; i < 16; ++i)
        for (int k = 0; k < 4; ++k) dib[40 + 4 * i + k] = kTable[i][k];
    std::uint8_t* pixels = dib.data() + 40 + sizeof kTable;
    for (int y = 0; y < size; ++y) {
        std::uint8_t* row = pixels + std::size_t(size - 1 - y) * stride;
        for (int x = 0; x < size; ++x) {
            const std::uint8_t c = colorAt(x, y);
            row[x / 2] |= (x & 1) ? c : std::uint8_t(c << 4);
        }
    }
    return dib;
}

// A loudspeaker with three sound waves, 32 x 32.
std::vector<std::uint8_t> SoundIcon() {
    return FourBitDib(32, [](int x, int y) -> std::uint8_t {
        const double dy = std::abs(y - 15.5);
        // The magnet: a box.
        if (x >= 3 && x <= 9 && dy <= 5.0)
            return (x == 3 || x == 9 || dy > 4.0) ? kBlack : kGrey;
        // The cone widens to the right.
        if (x >= 10 && x <= 16) {
            const double half = 5.0 + (x - 10) * 1.4;
            if (dy <= half) return (x == 16 || dy > half - 1.2) ? kBlack : kSilver;
        }
        // Waves: arcs around the cone's mouth.
        const double dx = x - 16.5, r = std::sqrt(dx * dx + (y - 15.5) * (y - 15.5));
        if (dx > 0 && std::abs(y - 15.5) < dx * 1.2)
            for (double ring : {6.0, 10.0, 14.0})
                if (std::abs(r - ring) < 0.9) return kNavy;
        return kWhite;
    });
}

}  // namespace

bool LoadResourceBitmap(const char* name, std::vector<std::uint8_t>& dib) {
    if (!name) return false;
    if (strcasecmp(name, "ROZIR_BMP") == 0) {
        dib = SoundIcon();
        return true;
    }
    return false;
}

}  // namespace kep
