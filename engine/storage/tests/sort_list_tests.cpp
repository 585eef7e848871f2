/*
 * Tests the sort list, the state stack and the heap strings through their free functions. A list
 * test appends texts, sets the context, runs the sort and reads the records back in order until
 * the end. The list is shared state outside the fixture, so the fixture clears it after each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/dyn_str.h"
#include "engine/storage/sort_list.h"
#include "engine/storage/state_stack.h"

namespace vortelle {
namespace {

// Records are texts; the context counts the comparisons.
bool textBefore(const void* a, const void* b, void* context) {
    ++*static_cast<int*>(context);
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) < 0;
}

void append(const std::string& text) {
    // The size counts the closing NUL, which textBefore needs because strcmp gets no length: "one"
    // is stored as 4 bytes.
    SortAppend(text.c_str(), static_cast<uint16_t>(text.size() + 1));
}

std::vector<std::string> readAll() {
    std::vector<std::string> out;
    char buffer[256];
    while (!SortEof()) {
        const uint16_t n = SortReadNext(buffer);
        // Drops the stored NUL. The end check before each read matters: a read past the end
        // returns 0, and 0 - 1u would wrap to a huge length.
        out.emplace_back(buffer, n - 1u);
    }
    return out;
}

class SortListTest : public ::testing::Test {
protected:
    void TearDown() override { SortClear(); }
    int comparisons_ = 0;
};

TEST_F(SortListTest, EmptyAndSingleLists) {
    SortSetContext(&comparisons_);
    SortRun(textBefore);
    EXPECT_TRUE(SortEof());
    char buffer[8] = "keep";
    EXPECT_EQ(SortReadNext(buffer), 0);
    EXPECT_STREQ(buffer, "keep");  // untouched past the end
    EXPECT_TRUE(SortEndFlag());

    append("one");
    SortRun(textBefore);
    EXPECT_FALSE(SortEof());
    EXPECT_EQ(readAll(), std::vector<std::string>{"one"});
    EXPECT_TRUE(SortEof());
}

TEST_F(SortListTest, SortsRecordsOfAnyLength) {
    std::mt19937 rng(3);
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) {
        // Gives 1 to 30 letters, so a record takes 2 to 31 bytes and fits the buffer in readAll.
        std::string s(1 + rng() % 30, 'a');
        for (char& c : s) c = static_cast<char>('a' + rng() % 26);
        texts.push_back(s);
        append(s);
    }
    SortSetContext(&comparisons_);
    SortRun(textBefore);
    // Equal texts can't be told apart, so the comparison holds whatever order the sort gives
    // duplicates.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(readAll(), texts);
    EXPECT_GT(comparisons_, 0);
    SortRewind();
    EXPECT_EQ(readAll(), texts);
    EXPECT_EQ(SortCount(), 1000u);
}

TEST_F(SortListTest, NestedListsLeaveTheOuterOneAsItWas) {
    append("b");
    append("a");
    append("c");
    SortSetContext(&comparisons_);
    SortRun(textBefore);
    char buffer[8];
    SortReadNext(buffer);  // the cursor stands on "b" now
    const std::size_t depth = StackDepth();

    SortPushList();
    int inner = 0;
    SortSetContext(&inner);
    append("z");
    append("y");
    SortRun(textBefore);
    EXPECT_EQ(readAll(), (std::vector<std::string>{"y", "z"}));
    EXPECT_GT(inner, 0);
    SortPopList();

    EXPECT_EQ(StackDepth(), depth);
    const int before = comparisons_;
    EXPECT_EQ(readAll(), (std::vector<std::string>{"b", "c"}));
    // No context is set again here, so the count can rise only if SortPopList restored the pointer
    // to comparisons_.
    SortRun(textBefore);  // the outer context is back
    EXPECT_GT(comparisons_, before);
}

TEST(StateStack, LastInFirstOut) {
    const std::size_t depth = StackDepth();
    int32_t a = 1;
    double b = 2.5;
    StackPush(a);
    StackPush(b);
    // Zeroed so that the values checked below can come only from the stack.
    a = 0;
    b = 0;
    EXPECT_FALSE(StackPop(a));  // the newest block is a double: refused, untouched
    EXPECT_EQ(a, 0);
    EXPECT_TRUE(StackPop(b));
    EXPECT_TRUE(StackPop(a));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2.5);
    EXPECT_EQ(StackDepth(), depth);
    EXPECT_FALSE(StackPop(a));
}

TEST(DynStr, HeapCopies) {
    DynStr p = nullptr;
    DynStrDispose(p);  // nil is ignored
    DynStrNew("Kunde", p);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(DynStrText(p), "Kunde");
    DynStrDispose(p);
    EXPECT_EQ(p, nullptr);
    // The length sits in the first byte, as p[0] shows above, so 300 characters are cut to 255.
    DynStrNew(std::string(300, 'x'), p);
    EXPECT_EQ(DynStrText(p).size(), 255u);
    DynStrDispose(p);
}

}  // namespace
}  // namespace vortelle
