/*
 * Bit sets kept as heap byte strings, with 16 static slots that hold deep copies. The binary
 * operations share one template that works byte by byte and never resizes, so the destination's
 * size decides what a result can hold.
 */
#include "engine/formula/bitarray.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace vortelle {

namespace {

// Constant initialisation makes the slots valid empty arrays before any dynamic initialiser runs.
constinit std::array<BitArray, kBitArraySlots> slots;

template <typename Op>
void combine(BitArray& destination, const BitArray& source, Op op) {
    // With sizes 4 and 2 only bytes 0 and 1 change; bytes 2 and 3 stay, even under And.
    const uint16_t n = std::min(destination.size, source.size);
    for (uint16_t i = 0; i < n; ++i) {
        destination.bits[i] = static_cast<uint8_t>(op(destination.bits[i], source.bits[i]));
    }
}

}  // namespace

void BitArrayCreate(BitArray& a, uint16_t n) {
    // Bits already held are not freed here, so the holder must free them first.
    a.size = n;
    a.bits = n > 0 ? new uint8_t[n]() : nullptr;
}

void BitArrayFree(BitArray& a) {
    delete[] a.bits;
    a.bits = nullptr;
    a.size = 0;
}

void BitArrayClearAll(BitArray& a) {
    if (a.size > 0) std::memset(a.bits, 0, a.size);
}

void BitArrayReset(BitArray& a, uint32_t n) {
    // For n = 10 this clears mask 4 in byte 1.
    if (n / 8 < a.size) a.bits[n / 8] = static_cast<uint8_t>(a.bits[n / 8] & ~(1u << (n % 8)));
}

bool BitArrayTest(const BitArray& a, uint32_t n) {
    return n / 8 < a.size && (a.bits[n / 8] & (1u << (n % 8))) != 0;
}

void BitArrayAnd(BitArray& destination, const BitArray& source) {
    combine(destination, source, [](uint8_t d, uint8_t s) { return d & s; });
}

void BitArrayOr(BitArray& destination, const BitArray& source) {
    combine(destination, source, [](uint8_t d, uint8_t s) { return d | s; });
}

void BitArrayAndNot(BitArray& destination, const BitArray& source) {
    combine(destination, source, [](uint8_t d, uint8_t s) { return d & ~s; });
}

void BitArrayCopy(BitArray& destination, const BitArray& source) {
    combine(destination, source, [](uint8_t, uint8_t s) { return s; });
}

uint32_t BitArrayCount(const BitArray& a) {
    uint32_t count = 0;
    for (uint16_t i = 0; i < a.size; ++i) count += static_cast<uint32_t>(std::popcount(a.bits[i]));
    return count;
}

void BitArrayStore(const BitArray& a, uint16_t slot) {
    BitArray& k = slots[slot % kBitArraySlots];
    // Must precede the create, which overwrites the pointer.
    BitArrayFree(k);
    BitArrayCreate(k, a.size);
    BitArrayCopy(k, a);
}

void BitArrayRecall(BitArray& a, uint16_t slot) {
    // An empty slot has size 0 and leaves a unchanged.
    BitArrayCopy(a, slots[slot % kBitArraySlots]);
}

void InitBitArraySlots() {
    for (BitArray& k : slots) BitArrayFree(k);
}

}  // namespace vortelle
