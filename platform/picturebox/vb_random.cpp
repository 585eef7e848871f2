/*
 * Steps the generators and holds the one shared source that Rnd() draws from.
 */
#include "platform/picturebox/vb_random.h"

namespace platform::picturebox {

namespace {

std::unique_ptr<RandomSource>& shared() {
    static std::unique_ptr<RandomSource> source = std::make_unique<VbRandom>();
    return source;
}

}  // namespace

float VbRandom::next() {
    // Unsigned overflow wraps at 2^32, a multiple of 2^24, so the masked result is still exact.
    state_ = (state_ * 0x43FD43FDu + 0xC39EC3u) & 0xFFFFFFu;
    // A float holds 24-bit integers exactly, so nothing rounds up to 1.
    return static_cast<float>(state_) / 16777216.0f;
}

float ScriptedRandom::next() {
    ++drawn_;
    if (values_.empty()) return 0.0f;
    const float v = values_[pos_];
    pos_ = (pos_ + 1) % values_.size();
    return v;
}

float Rnd() {
    return shared()->next();
}

RandomSource& sharedRandom() {
    return *shared();
}

std::unique_ptr<RandomSource> setSharedRandom(std::unique_ptr<RandomSource> source) {
    // Null installs a fresh default, so shared() never holds null.
    if (!source) source = std::make_unique<VbRandom>();
    std::swap(source, shared());
    return source;
}

void resetSharedRandom() {
    shared() = std::make_unique<VbRandom>();
}

}  // namespace platform::picturebox
