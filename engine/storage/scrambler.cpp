/*
 * Scrambles and unscrambles a block in place with three passes: forwards, backwards and forwards
 * again. Each pass seeds a fresh Keystream from the same key and its own constants, and feeds
 * every scrambled byte back into it, so later bytes depend on earlier ones. A block must therefore
 * be unscrambled with the same start, length and key as it was scrambled.
 */
#include "engine/storage/scrambler.h"

namespace vortelle {
namespace {

// The two registers of one pass, seeded from the key: B from its low half, D from its
// high half.
class Keystream {
public:
    Keystream(uint32_t key, const ScramblePass& pass)
        : b_(static_cast<uint16_t>(key)), d_(static_cast<uint16_t>(key >> 16)), pass_(pass) {}

    uint8_t next() {
        // Add with carry.
        const uint32_t dSum = uint32_t{d_} + pass_.dAddend;
        d_ = static_cast<uint16_t>(dSum);
        b_ = static_cast<uint16_t>(b_ + pass_.bAddend + (dSum >> 16));
        // Shift B left into the carry, rotate D right through the carry, add the carry that
        // falls out of D to B's low byte.
        unsigned carry = b_ >> 15;
        b_ = static_cast<uint16_t>(b_ << 1);
        const unsigned dLow = d_ & 1u;
        d_ = static_cast<uint16_t>((d_ >> 1) | (carry << 15));
        carry = dLow;
        // Only the low byte takes the carry: FF plus 1 becomes 00 and the high byte stays.
        setLow(b_, static_cast<uint8_t>(low(b_) + carry));
        if (evenParity(low(b_))) {
            b_ ^= pass_.bMask;
            d_ ^= pass_.dMask;
            // B's high byte and D's low byte change places, then D rotates right by one. After the
            // masks, B 1234 and D ABCD become B CD34 and D 5589.
            const uint8_t bHigh = high(b_);
            b_ = static_cast<uint16_t>((uint16_t{low(d_)} << 8) | low(b_));
            d_ = static_cast<uint16_t>((d_ & 0xFF00) | bHigh);
            d_ = static_cast<uint16_t>((d_ >> 1) | (d_ << 15));
        }
        return high(d_);
    }

    // Both directions feed the scrambled byte back.
    void feedBack(uint8_t scrambled) {
        setLow(b_, static_cast<uint8_t>(low(b_) ^ scrambled));
        d_ = static_cast<uint16_t>(d_ ^ (uint16_t{low(b_)} << 8));
    }

private:
    static uint8_t low(uint16_t v) { return static_cast<uint8_t>(v); }
    static uint8_t high(uint16_t v) { return static_cast<uint8_t>(v >> 8); }
    static void setLow(uint16_t& v, uint8_t b) { v = static_cast<uint16_t>((v & 0xFF00) | b); }
    static bool evenParity(uint8_t v) { return __builtin_parity(v) == 0; }

    uint16_t b_;
    uint16_t d_;
    const ScramblePass& pass_;
};

void scramblePass(uint8_t* buffer, uint16_t count, uint32_t key, const ScramblePass& pass,
                  bool backwards) {
    Keystream stream(key, pass);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t& byte = buffer[backwards ? count - 1 - i : i];
        // The sum wraps at 256: byte 250 with stream byte 10 gives 4, and unscrambling takes 10
        // from 4 to get 250.
        byte = static_cast<uint8_t>(byte + stream.next());
        stream.feedBack(byte);
    }
}

void unscramblePass(uint8_t* buffer, uint16_t count, uint32_t key, const ScramblePass& pass,
                    bool backwards) {
    Keystream stream(key, pass);
    for (uint16_t i = 0; i < count; ++i) {
        uint8_t& byte = buffer[backwards ? count - 1 - i : i];
        const uint8_t k = stream.next();
        // The byte is still scrambled here. Feeding back after the subtraction would put the
        // stream out of step with scramblePass.
        stream.feedBack(byte);
        byte = static_cast<uint8_t>(byte - k);
    }
}

}  // namespace

void ScrambleBlock(uint8_t* buffer, uint16_t count, uint32_t key) {
    scramblePass(buffer, count, key, kScramblePasses[0], false);
    scramblePass(buffer, count, key, kScramblePasses[1], true);
    scramblePass(buffer, count, key, kScramblePasses[2], false);
}

void UnscrambleBlock(uint8_t* buffer, uint16_t count, uint32_t key) {
    // The last pass is undone first, each in the direction it was made.
    unscramblePass(buffer, count, key, kScramblePasses[2], false);
    unscramblePass(buffer, count, key, kScramblePasses[1], true);
    unscramblePass(buffer, count, key, kScramblePasses[0], false);
}

}  // namespace vortelle
