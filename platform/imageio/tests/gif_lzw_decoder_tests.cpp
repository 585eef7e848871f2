#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "platform/imageio/gif_lzw_decoder.h"

using platform::imageio::GifLzwDecoder;

namespace {

// Packs codes least significant bit first, each of the width given with it.
std::vector<uint8_t> packCodes(const std::vector<std::pair<int, int>>& codes) {
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    for (const auto& [code, width] : codes) {
        acc |= uint32_t(code) << bits;
        bits += width;
        for (; bits >= 8; bits -= 8, acc >>= 8) out.push_back(uint8_t(acc));
    }
    if (bits > 0) out.push_back(uint8_t(acc));
    return out;
}

// What an encoder writes for `indices`: a clear code, the longest strings the table holds
// as one code each (the table stops growing at 4096 entries), the end code; each code as
// wide as the decoder's table then asks.  `filled`: whether the table reached 4096 entries.
std::vector<uint8_t> lzwEncode(const std::vector<uint8_t>& indices, int minCodeSize,
                               bool* filled = nullptr) {
    const int clear = 1 << minCodeSize, end = clear + 1;
    std::vector<std::pair<int, int>> codes;
    int width = minCodeSize + 1, decoderNext = clear + 2, written = 0;
    const auto put = [&](int code) {
        codes.emplace_back(code, width);
        // The decoder adds an entry with every code but the first after a clear code.
        if (code != clear && code != end && written++ > 0 && decoderNext < 4096 &&
            ++decoderNext > (1 << width) - 1 && width < 12)
            ++width;
    };
    std::map<std::pair<int, uint8_t>, int> table;
    int next = clear + 2;
    put(clear);
    int string = indices.front();
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const auto known = table.find({string, indices[i]});
        if (known != table.end()) {
            string = known->second;
            continue;
        }
        put(string);
        if (next < 4096) table[{string, indices[i]}] = next++;
        string = indices[i];
    }
    put(string);
    put(end);
    if (filled) *filled = next == 4096;
    return packCodes(codes);
}

// Decodes `data` handed over in pieces of `piece` bytes; `sentinel` marks the indices not
// reached.
std::vector<uint8_t> decodeInPieces(const std::vector<uint8_t>& data, int minCodeSize,
                                    std::size_t count, std::size_t piece, bool& done) {
    std::vector<uint8_t> out(count, 0xEE);
    GifLzwDecoder lzw(minCodeSize, out.data(), out.size());
    for (std::size_t at = 0; at < data.size() && !lzw.done(); at += piece)
        lzw.feed(data.data() + at, std::min(piece, data.size() - at));
    done = lzw.done();
    return out;
}

}  // namespace

TEST(GifLzwDecoder, DecodesWhatAnEncoderWroteWhateverPiecesItComesIn) {
    std::vector<uint8_t> noisy(30000);
    uint32_t seed = 12345;
    for (auto& v : noisy) v = uint8_t((seed = seed * 1103515245u + 12345u) >> 28);
    std::vector<uint8_t> fourColours(500);
    for (std::size_t i = 0; i < fourColours.size(); ++i) fourColours[i] = uint8_t(i / 3 % 4);
    const struct {
        const char* what;
        int minCodeSize;
        std::vector<uint8_t> indices;
        bool fillsTable;
    } cases[] = {
        {"two-bit codes growing to twelve", 2, fourColours, false},
        {"a long run (codes that name the entry being made)", 8, std::vector<uint8_t>(5000, 9),
         false},
        {"a full table that stops growing", 8, noisy, true},
        {"a single index", 8, {42}, false},
    };
    for (const auto& c : cases) {
        bool filled = false;
        const std::vector<uint8_t> data = lzwEncode(c.indices, c.minCodeSize, &filled);
        ASSERT_EQ(filled, c.fillsTable) << c.what;
        for (std::size_t piece : {std::size_t(1), std::size_t(2), std::size_t(255), data.size()}) {
            bool done = false;
            EXPECT_EQ(decodeInPieces(data, c.minCodeSize, c.indices.size(), piece, done),
                      c.indices)
                << c.what << ", pieces of " << piece;
            EXPECT_TRUE(done) << c.what << ", pieces of " << piece;
        }
    }
}

TEST(GifLzwDecoder, StopsAtTheEndCodeAndAtCodesNoTableHolds) {
    // Two-bit indices: clear 4, end 5, the first entry 6; the first three codes are 3 bits.
    const auto codes = [](std::vector<int> values) {
        std::vector<std::pair<int, int>> out;
        for (int v : values) out.emplace_back(v, 3);
        return packCodes(out);
    };
    const uint8_t x = 0xEE;  // not reached
    const struct {
        const char* what;
        int minCodeSize;
        std::vector<uint8_t> data;
        std::vector<uint8_t> decoded;
        bool done;
    } cases[] = {
        {"end code before the last index", 2, codes({4, 1, 2, 5}), {1, 2, x, x}, true},
        {"a first code that is no index", 2, codes({4, 6, 1}), {x, x, x, x}, true},
        {"a code past the next entry", 2, codes({4, 1, 7, 1}), {1, x, x, x}, true},
        {"data that end early", 2, codes({4, 1}), {1, x, x, x}, false},
        {"minimum code size 0", 0, codes({4, 1, 2}), {x, x, x, x}, true},
        {"minimum code size 12", 12, codes({4, 1, 2}), {x, x, x, x}, true},
    };
    for (const auto& c : cases) {
        bool done = false;
        EXPECT_EQ(decodeInPieces(c.data, c.minCodeSize, 4, 1, done), c.decoded) << c.what;
        EXPECT_EQ(done, c.done) << c.what;
    }
}
