// Bit arrays and mark lists.

#include <gtest/gtest.h>

#include "engine/formula/bitarray.h"
#include "engine/formula/mark_lists.h"

namespace vortelle {
namespace {

// Exercises two kinds of number sets: bit arrays whose size is given in bytes, and mark lists that
// keep numbers in the order they were marked. Bits past an array's size drop out silently, and
// operations on two arrays stop at the end of the shorter one. A walk through a mark list looks up
// the number it is given and returns the neighbour; 0 together with the end status means there is
// none. Calls run in sequence on the same objects, so each expected count depends on the lines
// before it.
TEST(BitArrayTest, BitsBeyondTheSizeAreIgnored) {
    BitArray a;
    BitArrayCreate(a, 2);
    BitArraySet(a, 0);
    BitArraySet(a, 15);
    BitArraySet(a, 16);
    EXPECT_TRUE(BitArrayTest(a, 15));
    EXPECT_FALSE(BitArrayTest(a, 16));
    EXPECT_EQ(BitArrayCount(a), 2u);
    BitArrayReset(a, 15);
    BitArrayReset(a, 99);
    EXPECT_EQ(BitArrayCount(a), 1u);
    BitArrayClearAll(a);
    EXPECT_EQ(BitArrayCount(a), 0u);
    BitArrayFree(a);
    EXPECT_EQ(BitArrayCount(a), 0u);  // an empty array
    BitArraySet(a, 0);
    EXPECT_FALSE(BitArrayTest(a, 0));
}

TEST(BitArrayTest, SetOperationsWorkOverTheSmallerSize) {
    BitArray big, small;
    BitArrayCreate(big, 10);
    BitArrayCreate(small, 4);
    for (uint32_t n = 0; n < 80; ++n) BitArraySet(big, n);
    BitArraySet(small, 3);
    // small's four bytes hold bit 3 alone, so big keeps one bit there and all 48 bits of the six
    // bytes small lacks.
    BitArrayAnd(big, small);
    EXPECT_EQ(BitArrayCount(big), 1u + 6 * 8);  // bytes 4..9 untouched
    BitArrayOr(small, big);
    EXPECT_EQ(BitArrayCount(small), 1u);
    // Bit 3 is the one bit both share, so it goes and 48 remain; they lie past small's size, which
    // is why the copy below leaves small empty.
    BitArrayAndNot(big, small);
    EXPECT_EQ(BitArrayCount(big), 6u * 8);
    BitArrayCopy(small, big);
    EXPECT_EQ(BitArrayCount(small), 0u);
    // Slots are numbered modulo 16.
    BitArraySet(small, 5);
    // 17 modulo 16 is 1, so the recall from slot 1 gets this array back.
    BitArrayStore(small, 17);
    BitArray back;
    BitArrayCreate(back, 4);
    BitArrayRecall(back, 1);
    EXPECT_TRUE(BitArrayTest(back, 5));
    InitBitArraySlots();
    BitArrayFree(big);
    BitArrayFree(small);
    BitArrayFree(back);
}

TEST(MarkListTest, WalksFollowTheMarkingOrder) {
    MarkList list;
    MarkListInit(list);
    for (uint32_t n : {30u, 10u, 20u}) MarkListAdd(list, n);
    uint16_t error = 0;
    EXPECT_EQ(MarkListFirst(list, error), 30u);
    EXPECT_EQ(MarkListNext(list, 30, error), 10u);
    EXPECT_EQ(MarkListNext(list, 10, error), 20u);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(MarkListNext(list, 20, error), 0u);
    EXPECT_EQ(error, kMarkListEnd);
    EXPECT_EQ(MarkListPrev(list, 30, error), 0u);
    EXPECT_EQ(error, kMarkListEnd);
    EXPECT_EQ(MarkListPrev(list, 20, error), 10u);
    EXPECT_EQ(MarkListLast(list, error), 20u);
    EXPECT_EQ(MarkListNext(list, 99, error), 0u);
    EXPECT_EQ(error, kMarkListEnd);
    MarkListRemove(list, 20);  // the last node: the one before it becomes last
    MarkListAdd(list, 40);
    EXPECT_EQ(list.numbers, (std::vector<uint32_t>{30, 10, 40}));
    MarkListToggle(list, 7);
    MarkListToggle(list, 7);
    EXPECT_EQ(list.count(), 3u);
    MarkListRenumber(list, 10, 11);
    EXPECT_TRUE(MarkListContains(list, 11));
    EXPECT_FALSE(MarkListContains(list, 10));
    MarkList copy;
    MarkListAdd(copy, 1);
    MarkListCopy(list, copy);
    EXPECT_EQ(copy.numbers, list.numbers);
    MarkListClear(list);
    EXPECT_EQ(MarkListFirst(list, error), 0u);
    EXPECT_EQ(error, kMarkListEnd);
}

TEST(MarkListTest, DuplicatesAreWalkedFromTheirFirstOccurrence) {
    MarkList list;
    for (uint32_t n : {5u, 6u, 5u, 7u}) MarkListAdd(list, n);
    uint16_t error = 0;
    // The walk keeps no position: each step searches for the number, so from the second 5 it
    // returns to 6 and never gets to 7.
    EXPECT_EQ(MarkListNext(list, 5, error), 6u);
    EXPECT_EQ(MarkListNext(list, 6, error), 5u);
    EXPECT_EQ(MarkListNext(list, 5, error), 6u);  // the first 5 again
    MarkListRemove(list, 5);
    EXPECT_EQ(list.numbers, (std::vector<uint32_t>{6, 5, 7}));
}

}  // namespace
}  // namespace vortelle
