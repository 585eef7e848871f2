/*
 * Turns codes of growing width into colour indices, keeping the bit buffer, table and previous
 * code between calls, so a code may straddle two pieces; pieces must therefore come in file order.
 * A table entry is the last index of a string plus the code of the string before it, so strings
 * are walked from their end and turned round through stack_.
 */
#include "platform/imageio/gif_lzw_decoder.h"

namespace platform::imageio {

GifLzwDecoder::GifLzwDecoder(int minCodeSize, std::uint8_t* pixels, std::size_t count)
    : pixels_(pixels), count_(count), minCodeSize_(minCodeSize) {
    if (minCodeSize < 1 || minCodeSize > 11) {
        stopped_ = true;
        return;
    }
    // For a minimum code size of 8: clear code 256, end code 257, first free entry 258, 9-bit
    // codes and limit 511.
    clear_ = 1 << minCodeSize;
    end_ = clear_ + 1;
    for (int i = 0; i < clear_; ++i) prefix_[i] = 0, suffix_[i] = std::uint8_t(i);
    codeSize_ = minCodeSize + 1;
    limit_ = (1 << codeSize_) - 1;
    next_ = clear_ + 2;
}

void GifLzwDecoder::feed(const std::uint8_t* data, std::size_t size) {
    std::size_t in = 0;
    while (!stopped_ && out_ < count_) {
        while (bitCount_ < codeSize_) {
            if (in >= size) return;  // the code goes on in the next piece
            bitBuffer_ |= std::uint32_t(data[in++]) << bitCount_;
            bitCount_ += 8;
        }
        const int code = int(bitBuffer_ & ((1u << codeSize_) - 1));
        bitBuffer_ >>= codeSize_;
        bitCount_ -= codeSize_;
        if (code == end_) {
            stopped_ = true;
            return;
        }
        if (code == clear_) {
            codeSize_ = minCodeSize_ + 1;
            limit_ = (1 << codeSize_) - 1;
            next_ = clear_ + 2;
            previous_ = -1;
            continue;
        }
        // The first code after a clear has no string before it, so it must be a plain index and
        // adds no entry.
        if (previous_ < 0) {
            if (code >= clear_) {  // no table entry yet
                stopped_ = true;
                return;
            }
            first_ = std::uint8_t(code);
            pixels_[out_++] = first_;
            previous_ = code;
            continue;
        }
        int sp = 0;
        int c = code;
        // A code equal to next_ names the entry this step is about to add: the previous string
        // plus its own first index. With size 8, codes 256, 5, 258 give 5, then 5 5.
        if (code >= next_) {
            if (code > next_) {  // a code the table cannot have
                stopped_ = true;
                return;
            }
            stack_[sp++] = first_;
            c = previous_;
        }
        while (c >= clear_ && sp < kTableSize) {
            stack_[sp++] = suffix_[c];
            c = prefix_[c];
        }
        if (c >= clear_) {
            stopped_ = true;
            return;
        }
        stack_[sp++] = std::uint8_t(c);
        first_ = std::uint8_t(c);
        while (sp > 0 && out_ < count_) pixels_[out_++] = stack_[--sp];
        // A full table stays as it is, with 12-bit codes, until a clear code.
        if (next_ < kTableSize) {
            prefix_[next_] = std::uint16_t(previous_);
            suffix_[next_] = first_;
            ++next_;
            // Adding entry 511 makes next_ 512, above the limit, so the next code is read with 10
            // bits.
            if (next_ > limit_ && codeSize_ < 12) {
                ++codeSize_;
                limit_ = (1 << codeSize_) - 1;
            }
        }
        previous_ = code;
    }
}

}  // namespace platform::imageio
