/*
 * Decodes a packed DIB into an image of 32-bit pixels with its top row first. The header fields
 * are checked before anything is allocated, then the colour table or the channel masks are read,
 * since the place of the pixel data depends on them. Run-length data go through walkRunLengths and
 * plain rows through a loop over padded lines. Both write through one lambda, which alone knows
 * the row order and the picture's bounds.
 */
#include "platform/gdi/dib.h"

#include <cstring>

namespace platform::gdi {

namespace {

std::uint32_t u32(const std::uint8_t* p) {
    // The top byte is widened to unsigned first, because a byte of 0x80 or more shifted by 24
    // would run into the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

int shiftOf(std::uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++s;
    }
    return s;
}

std::uint32_t channel(std::uint32_t v, std::uint32_t mask) {
    // An empty mask has no largest value, and dividing by it below would be a division by zero.
    if (!mask) return 0;
    const int s = shiftOf(mask);
    const std::uint32_t max = mask >> s;
    // Stretches the field to 0..255: with mask 0x7C00 the shift is 10 and max is 31, so a field of
    // 16 gives 16 * 255 / 31 = 131 and a field of 31 gives 255.
    return ((v & mask) >> s) * 255 / max;
}

}  // namespace

bool dibToImage(const std::uint8_t* dib, std::size_t size, Image& out) {
    // Emptied first, so that each early return below leaves no picture behind.
    out = Image{};
    if (!dib || size < 40 || u32(dib) < 40) return false;
    const std::uint32_t headerSize = u32(dib);
    const std::int32_t width = static_cast<std::int32_t>(u32(dib + 4));
    const std::int32_t rawHeight = static_cast<std::int32_t>(u32(dib + 8));
    const int bits = u16(dib + 14);
    const std::uint32_t compression = u32(dib + 16);
    std::uint32_t colors = u32(dib + 32);
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || headerSize > size) return false;
    const bool topDown = rawHeight < 0;
    const std::int64_t height = topDown ? -std::int64_t(rawHeight) : rawHeight;
    // The product is formed in 64 bits, as two large 32-bit sides would overflow an int. 8192 by
    // 8192 is exactly the limit and still passes.
    if (std::int64_t(width) * height > 64LL * 1024 * 1024) return false;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
    // A count of 0 stands for the full table: 2 entries at 1 bit, 16 at 4 bits, 256 at 8 bits.
    if (colors == 0 && bits <= 8) colors = 1u << bits;
    // Bitmaps of more than 8 bits may carry a colour table for display; it is passed over.
    std::size_t skipped = 0;
    if (bits > 8 && compression != 3) skipped = std::size_t(colors) * 4, colors = 0;
    std::size_t tableAt = headerSize;
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
    if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (compression == 3) {
        if (bits != 16 && bits != 32) return false;
        if (tableAt + 12 > size) return false;
        for (int i = 0; i < 3; ++i) masks[i] = u32(dib + tableAt + 4 * i);
        tableAt += headerSize == 40 ? 12 : 0;
        colors = 0;
    } else if (compression != 0 && !(compression == 1 && bits == 8) &&
               !(compression == 2 && bits == 4)) {
        return false;
    }
    if (skipped > 1024) return false;
    tableAt += skipped;
    // Keeps the loop below inside palette[256], and keeps the subtraction that yields `avail` from
    // wrapping round.
    if (colors > 256 || tableAt + std::size_t(colors) * 4 > size) return false;
    std::uint32_t palette[256] = {};
    for (std::uint32_t i = 0; i < colors; ++i) {
        const std::uint8_t* q = dib + tableAt + 4 * i;
        // Entries are stored blue, green, red; the fourth byte is ignored and the top byte set to
        // 0xFF.
        palette[i] = 0xFF000000u | (q[2] << 16) | (q[1] << 8) | q[0];
    }
    const std::uint8_t* bitsAt = dib + tableAt + std::size_t(colors) * 4;
    const std::size_t avail = size - (tableAt + std::size_t(colors) * 4);
    const std::size_t w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    out.width = width;
    out.height = static_cast<int>(height);
    out.pixels.assign(w * h, palette[0] | 0xFF000000u);
    auto put = [&](std::size_t row, std::size_t x, std::uint32_t px) {
        // Without the test on x, a run longer than its line would spill into the neighbouring row
        // of the buffer.
        if (x >= w || row >= h) return;
        // In a bottom-up bitmap of 3 rows, stored row 0 lands in image row 2.
        const std::size_t y = topDown ? row : h - 1 - row;
        out.pixels[y * w + x] = px;
    };
    if (compression == 1 || compression == 2) {
        // How the walk ended is not looked at: data that break off leave the pixels set so far on
        // a ground of colour 0.
        walkRunLengths(bitsAt, avail, compression == 2, h,
                       [&](std::size_t row, std::size_t x, unsigned index) {
                           put(row, x, palette[index]);
                       });
        return true;
    }
    // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes, and (120 + 31) / 32 * 4 gives
    // 16.
    const std::size_t stride = ((w * bits + 31) / 32) * 4;
    if (stride * h > avail) {
        out = Image{};
        return false;
    }
    for (std::size_t row = 0; row < h; ++row) {
        const std::uint8_t* r = bitsAt + row * stride;
        for (std::size_t x = 0; x < w; ++x) {
            std::uint32_t px = 0;
            switch (bits) {
                case 1:
                    // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
                    px = palette[(r[x / 8] >> (7 - x % 8)) & 1];
                    break;
                case 4:
                    px = palette[(r[x / 2] >> ((x & 1) ? 0 : 4)) & 0xF];
                    break;
                case 8:
                    px = palette[r[x]];
                    break;
                case 16: {
                    const std::uint32_t v = u16(r + 2 * x);
                    px = 0xFF000000u | (channel(v, masks[0]) << 16) | (channel(v, masks[1]) << 8) |
                         channel(v, masks[2]);
                    break;
                }
                case 24:
                    px = 0xFF000000u | (r[3 * x + 2] << 16) | (r[3 * x + 1] << 8) | r[3 * x];
                    break;
                case 32: {
                    const std::uint32_t v = u32(r + 4 * x);
                    px = 0xFF000000u | (channel(v, masks[0]) << 16) | (channel(v, masks[1]) << 8) |
                         channel(v, masks[2]);
                    break;
                }
            }
            put(row, x, px | 0xFF000000u);
        }
    }
    return true;
}

}  // namespace platform::gdi
