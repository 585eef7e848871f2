#pragma once
// Packed device-independent bitmaps (a 40-byte information header, the colour table, the
// rows bottom-up or, with a negative height, top-down) turned into images for drawing.

#include <cstddef>
#include <cstdint>

#include "platform/gdi/dc.h"

namespace platform::gdi {

// Bit counts 1, 4, 8, 16, 24 and 32, uncompressed, with bit fields (16 and 32) or run-length
// encoded (8 and 4 bits).  Pixels that run-length data leave out are colour 0.  False, with
// `out` empty, for what the block does not hold or more than 64 mega-pixels.
bool dibToImage(const std::uint8_t* dib, std::size_t size, Image& out);

}  // namespace platform::gdi
