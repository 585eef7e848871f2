#pragma once
// The LZW decoding of GIF image data: codes from one bit wider than the minimum code size
// up to 12 bits, least significant bit first, with a clear code and an end code.  The data
// come a piece at a time, as a reader takes them out of the file's sub-blocks, and the
// decoder says when it wants no more.  Needs no Qt.

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::imageio {

class GifLzwDecoder {
public:
    // Decodes into `pixels` (`count` colour indices, in file order); the indices it never
    // reaches stay as they are.  A minimum code size outside 1 to 11 decodes nothing.
    GifLzwDecoder(int minCodeSize, std::uint8_t* pixels, std::size_t count);

    // Decodes the codes of the next piece of data (the bytes of one sub-block).
    void feed(const std::uint8_t* data, std::size_t size);
    // True once no more data is wanted: every pixel is decoded, or the end code came, or a
    // code that the table cannot hold.
    bool done() const { return stopped_ || out_ >= count_; }

private:
    static constexpr int kTableSize = 4096;

    std::uint8_t* pixels_;
    std::size_t count_;
    std::size_t out_ = 0;
    bool stopped_ = false;
    int minCodeSize_ = 0;
    int clear_ = 0;
    int end_ = 0;
    int codeSize_ = 0;
    int limit_ = 0;  // the largest code of the current width
    int next_ = 0;   // the next entry of the table
    int previous_ = -1;
    std::uint8_t first_ = 0;  // the first index of the last code's string
    std::uint32_t bitBuffer_ = 0;
    int bitCount_ = 0;
    std::array<std::uint16_t, kTableSize> prefix_{};
    std::array<std::uint8_t, kTableSize> suffix_{};
    std::array<std::uint8_t, kTableSize + 1> stack_{};
};

}  // namespace platform::imageio
