#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/storage/scrambler.h"

namespace vortelle {
namespace {

TEST(Scrambler, ReversibleForEveryKeyAndLength) {
    std::mt19937 rng(5);
    std::vector<uint32_t> keys = {1, 0xFFFFFFFF, 0x0000FFFF, 0xFFFF0000, 0x00010000, 0x12345678};
    for (int i = 0; i < 200; ++i) keys.push_back(static_cast<uint32_t>(rng()));
    for (uint32_t key : keys) {
        for (uint16_t count : {0, 1, 2, 3, 17, 256, 1000, 4096}) {
            std::vector<uint8_t> plain(count);
            for (auto& b : plain) b = static_cast<uint8_t>(rng());
            std::vector<uint8_t> data = plain;
            ScrambleBlock(data.data(), count, key);
            if (count >= 8) {
                EXPECT_NE(data, plain) << key << "/" << count;
            }
            UnscrambleBlock(data.data(), count, key);
            ASSERT_EQ(data, plain) << key << "/" << count;
        }
    }
}

TEST(Scrambler, EveryByteDependsOnEveryByte) {
    std::vector<uint8_t> a(64, 'x');
    std::vector<uint8_t> b = a;
    b[40] = 'y';
    ScrambleBlock(a.data(), 64, 0xCAFE);
    ScrambleBlock(b.data(), 64, 0xCAFE);
    int differing = 0;
    for (int i = 0; i < 64; ++i) differing += a[i] != b[i];
    EXPECT_GT(differing, 56);
    // Another key gives another block; the wrong key does not read it back.
    std::vector<uint8_t> c(64, 'x');
    ScrambleBlock(c.data(), 64, 0xCAFF);
    EXPECT_NE(a, c);
    UnscrambleBlock(c.data(), 64, 0xCAFE);
    EXPECT_NE(c, std::vector<uint8_t>(64, 'x'));
}

// The stored form of this build: changing the pass constants or the steps changes it,
// and makes scrambled tables of earlier builds unreadable.
TEST(Scrambler, StoredFormIsFixed) {
    uint8_t data[8] = {'K', 'u', 'n', 'd', 'e', ' ', '1', 0};
    ScrambleBlock(data, 8, 0x12345678);
    const uint8_t expected[8] = {0x0F, 0x3B, 0x81, 0x0A, 0x05, 0x11, 0x23, 0xF9};
    EXPECT_EQ(std::vector<uint8_t>(data, data + 8), std::vector<uint8_t>(expected, expected + 8));
}

}  // namespace
}  // namespace vortelle
