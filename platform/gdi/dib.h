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

// How a walk through run-length pixel data ended.
enum class RunLengthEnd {
    EndOfBitmap,  // at the stream's end-of-bitmap mark
    AllRows,      // the rows asked for were done
    DataEnd,      // the data ran out or broke off inside a run, a delta or an absolute run
};

// Walks the run-length pixel data of a DIB (RLE8, or RLE4 when `fourBit`: runs alternate the
// two nibbles of their byte, high first) and calls plot(row, x, index) for every pixel it
// sets, rows counted from the stream's first (the bottom row of a bottom-up bitmap).  An end
// of line moves to the next row, a delta moves right and up by its two bytes, and absolute
// runs are padded to a whole word.  x may pass the picture's width (a run longer than its
// line, a delta past its end): the caller drops what lies outside.  The walk stops at the
// end-of-bitmap mark, after `rows` rows, or where the data ends.
template <class Plot>
RunLengthEnd walkRunLengths(const std::uint8_t* data, std::size_t size, bool fourBit,
                            std::size_t rows, Plot&& plot) {
    std::size_t i = 0, x = 0, row = 0;
    auto nibbleOrByte = [fourBit](std::uint8_t b, unsigned k) -> unsigned {
        return fourBit ? ((k & 1) ? (b & 0xF) : (b >> 4)) : b;
    };
    while (row < rows) {
        if (size - i < 2) return RunLengthEnd::DataEnd;
        const std::uint8_t n = data[i], v = data[i + 1];
        i += 2;
        if (n > 0) {  // a run of one index, or of two alternating ones
            for (unsigned k = 0; k < n; ++k) plot(row, x++, nibbleOrByte(v, k));
        } else if (v == 0) {  // end of line
            x = 0;
            ++row;
        } else if (v == 1) {
            return RunLengthEnd::EndOfBitmap;
        } else if (v == 2) {  // delta
            if (size - i < 2) return RunLengthEnd::DataEnd;
            x += data[i];
            row += data[i + 1];
            i += 2;
        } else {  // `v` indices as they are, padded to a whole word
            const std::size_t bytes = fourBit ? (v + 1u) / 2 : v;
            if (size - i < bytes) return RunLengthEnd::DataEnd;
            for (unsigned k = 0; k < v; ++k)
                plot(row, x++, nibbleOrByte(data[i + (fourBit ? k / 2 : k)], k));
            i += bytes;
            if (bytes & 1) {
                // The run stands; its padding is missing.
                if (i == size) return RunLengthEnd::DataEnd;
                ++i;
            }
        }
    }
    return RunLengthEnd::AllRows;
}

}  // namespace platform::gdi
