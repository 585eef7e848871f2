#pragma once
// `BitArray`: a set of record numbers as a bit string, one bit per record (bit n lies in
// byte n div 8 under the mask 1 shl (n mod 8)), with the set operations, a population
// count and 16 process-wide slots in which a bit array can be parked and fetched again.
// TBITS variables of the formula language hold one; the full-text index uses them for
// query results.
//
// The record is passed and copied by value, and copies share the bits: only the holder
// that created the bits frees them.  Bit numbers beyond the array are ignored (set,
// reset) or read as false (test); slot numbers are taken modulo 16.

#include <cstdint>

namespace vortelle {

struct BitArray {
    uint16_t size = 0;  // bytes of the bit string
    uint8_t* bits = nullptr;
};

inline constexpr uint16_t kBitArraySlots = 16;

void BitArrayCreate(BitArray& a, uint16_t n);  // n zeroed bytes
void BitArrayFree(BitArray& a);                // frees the bits; the record becomes empty
void BitArrayClearAll(BitArray& a);
inline void BitArraySet(BitArray& a, uint32_t n) {
    if (n / 8 < a.size) a.bits[n / 8] = static_cast<uint8_t>(a.bits[n / 8] | (1u << (n % 8)));
}
void BitArrayReset(BitArray& a, uint32_t n);
bool BitArrayTest(const BitArray& a, uint32_t n);
// Destination byte i combined with source byte i, for i below the smaller size.
void BitArrayAnd(BitArray& destination, const BitArray& source);
void BitArrayOr(BitArray& destination, const BitArray& source);
void BitArrayAndNot(BitArray& destination, const BitArray& source);
// The first min(sizes) bytes of source; the rest of destination stays.
void BitArrayCopy(BitArray& destination, const BitArray& source);
uint32_t BitArrayCount(const BitArray& a);
// Slot (slot mod 16) gets a copy of a (its old bits are freed).
void BitArrayStore(const BitArray& a, uint16_t slot);
// Copies slot (slot mod 16) into a, over the smaller size.
void BitArrayRecall(BitArray& a, uint16_t slot);

// Empties the slots (module start; tests call it to start afresh).
void InitBitArraySlots();

}  // namespace vortelle
