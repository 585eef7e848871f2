#pragma once
// The program's uniform random numbers in [0, 1), as the forms run time's Rnd gives them.
//
// All drawing and effect code draws from one shared source through Rnd().  By default that
// source is VbRandom with the run time's start seed, never reseeded, so each start of the
// program repeats the same sequence (0.7055475, 0.533424, 0.5795186, ...).  Tests replace
// the shared source with a ScriptedRandom that hands out given values, or restart the
// default sequence with resetSharedRandom().  Only the user-interface thread draws.

#include <cstdint>
#include <memory>
#include <vector>

namespace platform::picturebox {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual float next() = 0;
};

// The run time's 24-bit linear congruential generator:
//   x = (x * 0x43FD43FD + 0xC39EC3) mod 2^24,  value = x / 2^24.
class VbRandom : public RandomSource {
public:
    static constexpr std::uint32_t kStartSeed = 0x50000;

    explicit VbRandom(std::uint32_t seed = kStartSeed) : state_(seed & 0xFFFFFF) {}
    float next() override;
    std::uint32_t state() const { return state_; }

private:
    std::uint32_t state_;
};

// Hands out the given values in turn and starts over after the last one.  An empty list
// gives 0.
class ScriptedRandom : public RandomSource {
public:
    explicit ScriptedRandom(std::vector<float> values) : values_(std::move(values)) {}
    float next() override;
    int drawn() const { return drawn_; }

private:
    std::vector<float> values_;
    std::size_t pos_ = 0;
    int drawn_ = 0;
};

// The next value of the shared source.
float Rnd();

RandomSource& sharedRandom();

// Installs a new shared source and returns the previous one.
std::unique_ptr<RandomSource> setSharedRandom(std::unique_ptr<RandomSource> source);

// The shared source becomes a fresh VbRandom at the start seed.
void resetSharedRandom();

}  // namespace platform::picturebox
