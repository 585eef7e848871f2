/*
 * Checks the generator's values against known numbers and exercises replacing, restarting and
 * seeding the source behind Rnd().
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/picturebox/vb_random.h"

using namespace platform::picturebox;

TEST(VbRandom, StartsWithTheRunTimesSequence) {
    VbRandom r;
    EXPECT_FLOAT_EQ(r.next(), 0.7055475f);
    EXPECT_FLOAT_EQ(r.next(), 0.533424f);
    EXPECT_FLOAT_EQ(r.next(), 0.5795186f);
    // The state is divided by 2^24, so even the largest one, 16777215, must stay below 1.
    for (int i = 0; i < 100000; ++i) {
        const float v = r.next();
        ASSERT_GE(v, 0.0f);
        ASSERT_LT(v, 1.0f);
    }
}

TEST(VbRandom, SharedSourceCanBeScriptedAndReset) {
    auto previous =
        setSharedRandom(std::make_unique<ScriptedRandom>(std::vector<float>{0.25f, 0.5f}));
    EXPECT_EQ(Rnd(), 0.25f);
    EXPECT_EQ(Rnd(), 0.5f);
    EXPECT_EQ(Rnd(), 0.25f);  // starts over
    resetSharedRandom();
    EXPECT_FLOAT_EQ(Rnd(), 0.7055475f);
    EXPECT_FLOAT_EQ(Rnd(), 0.533424f);
    resetSharedRandom();
    EXPECT_FLOAT_EQ(Rnd(), 0.7055475f);  // each start repeats the sequence
    // Later tests in the same process share this source, so the one found at the start goes back,
    // with its position in the sequence.
    setSharedRandom(std::move(previous));
}

TEST(VbRandom, SeedChoosesTheSequence) {
    auto firstThree = [](std::uint32_t seed) {
        VbRandom r(seed);
        // A braced list evaluates left to right, so the draws keep their order.
        return std::vector<float>{r.next(), r.next(), r.next()};
    };
    EXPECT_EQ(firstThree(12345), firstThree(12345));
    // From the first value on, another seed gives another sequence.
    EXPECT_NE(firstThree(12345)[0], firstThree(54321)[0]);
}
