/*
 * Checks pointer collections, their sorted and string variants, the typed pointer array, string
 * comparison and global memory blocks. Ownership is the common thread: heap items raise a counter
 * when destroyed, so a test can tell an item taken out from one that was freed, and inner scopes
 * force destruction before the counter is read. Error cases compare the text of the thrown
 * exception, several of them followed by a check that the contents stayed as they were. The memory
 * test changes a shared allocation limit and has to put it back before it goes on.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "webext/foundation/ansi_compare.h"
#include "webext/foundation/memory_block.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_collection.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

// Reports its own destruction through a pointer to the test's counter, so that counter must
// outlive the item. The destructor overrides a virtual one, which lets a deletion through TObject
// reach it.
struct Counted : TObject {
    explicit Counted(int* deaths, int key = 0) : deaths(deaths), key(key) {}
    ~Counted() override { ++*deaths; }
    int* deaths;
    int key;
};

// Turns a thrown TXBase into its text, so one comparison covers both that the call threw and why.
// The "(no throw)" result makes a missing exception show up as a mismatch; other exception types
// pass through.
std::string messageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const TXBase& e) {
        return e.why();
    }
    return "(no throw)";
}

// Sorted by the key of Counted items.
class KeyCollection : public TwkSortedCollection {
public:
    KeyCollection() : TwkSortedCollection(4, 4) {}
    // A negative result sorts a before b and zero means equal keys. The subtraction requires keys
    // whose difference fits an int.
    int Compare(const void* a, const void* b) override {
        return static_cast<const Counted*>(a)->key - static_cast<const Counted*>(b)->key;
    }
};

}  // namespace

TEST(Collection, GrowsByDeltaUpToTheCeiling) {
    TwkCollection c(0, 10);
    EXPECT_EQ(c.GetLimit(), 0);
    c.Insert(nullptr);
    EXPECT_EQ(c.GetLimit(), 10);
    // The first insert took the limit from 0 to 10. Ten more make eleven items, so the eleventh
    // forces a second step of 10.
    for (int i = 1; i < 11; ++i) c.Insert(nullptr);
    EXPECT_EQ(c.GetLimit(), 20);

    TwkCollection big(0, 1024);
    // Filling to the maximum succeeds; one more insert throws and leaves the count at 16384, which
    // is 16 steps of 1024.
    for (int i = 0; i < TwkCollection::MaxCollectionSize; ++i) big.Insert(nullptr);
    EXPECT_EQ(messageOf([&] { big.Insert(nullptr); }), "Collection Error");
    EXPECT_EQ(big.GetCount(), 16384);

    // A delta of 0 forbids growth, so the initial limit of 2 is final and the third insert throws.
    TwkCollection rigid(2, 0);
    rigid.Insert(nullptr);
    rigid.Insert(nullptr);
    EXPECT_EQ(messageOf([&] { rigid.Insert(nullptr); }), "Collection Error");
    EXPECT_EQ(rigid.GetCount(), 2);
}

TEST(Collection, IndexErrorsThrowAndChangeNothing) {
    int deaths = 0;
    TwkCollection c(5, 5);
    auto* a = new Counted(&deaths);
    auto* b = new Counted(&deaths);
    c.Insert(a);
    c.AtInsert(1, b);  // count appends
    EXPECT_EQ(c.At(1), b);
    EXPECT_EQ(messageOf([&] { c.At(2); }), "Collection Index out of Range. Index = 2");
    EXPECT_EQ(messageOf([&] { c.At(-1); }), "Collection Index out of Range. Index = -1");
    EXPECT_EQ(messageOf([&] { c.AtInsert(3, nullptr); }),
              "Collection Index out of Range. Index = 3");
    EXPECT_EQ(messageOf([&] { c.AtPut(2, nullptr); }), "Collection Index out of Range. Index = 2");
    EXPECT_EQ(messageOf([&] { c.AtDelete(7); }), "Collection Index out of Range. Index = 7");
    int other = 0;
    // Deletion by pointer looks the item up first; one that is not held is reported with the
    // not-found index, -1.
    EXPECT_EQ(messageOf([&] { c.Delete(&other); }), "Collection Index out of Range. Index = -1");
    EXPECT_EQ(c.GetCount(), 2);

    c.SetLimit(0);  // below count: keeps the items
    EXPECT_EQ(c.GetLimit(), 2);
    EXPECT_EQ(c.At(0), a);

    c.Delete(a);  // taken out, not freed
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(c.IndexOf(b), 0);
    // The order is now b, a. Freeing index 0 therefore destroys b, and a moves down into its
    // place.
    c.Insert(a);
    c.AtFree(0);
    EXPECT_EQ(deaths, 1);
    EXPECT_EQ(c.At(0), a);
    c.FreeAll();
    EXPECT_EQ(deaths, 2);
    EXPECT_EQ(c.GetCount(), 0);
}

TEST(Collection, IteratesAndFreesOnDestruction) {
    int deaths = 0;
    {
        TwkCollection c(2, 2);
        for (int k = 1; k <= 4; ++k) c.Insert(new Counted(&deaths, k));
        int sum = 0;
        // The callback captures nothing and gets its state through the second argument: 1 + 2 + 3
        // + 4 gives 10.
        c.ForEach([](void* item,
                     void* arg) { *static_cast<int*>(arg) += static_cast<Counted*>(item)->key; },
                  &sum);
        EXPECT_EQ(sum, 10);
        // Keys 3 and 4 both satisfy the test; the search has to stop at the earlier one. With 9
        // wanted nothing matches and the result is null.
        int wanted = 3;
        auto* found = static_cast<Counted*>(c.FirstThat(
            [](void* item, void* arg) {
                return static_cast<Counted*>(item)->key >= *static_cast<int*>(arg);
            },
            &wanted));
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->key, 3);
        wanted = 9;
        EXPECT_EQ(c.FirstThat(
                      [](void* item, void* arg) {
                          return static_cast<Counted*>(item)->key >= *static_cast<int*>(arg);
                      },
                      &wanted),
                  nullptr);
    }
    EXPECT_EQ(deaths, 4);
}

TEST(SortedCollection, DuplicatesRules) {
    int deaths = 0;
    KeyCollection unique;
    auto* first = new Counted(&deaths, 5);
    // Lives on the stack because the collection must refuse it; a collection that took it would
    // later delete an object that is not on the heap.
    Counted second(&deaths, 5);
    unique.Insert(new Counted(&deaths, 9));
    unique.Insert(first);
    unique.Insert(new Counted(&deaths, 1));
    unique.Insert(&second);  // equal key: not taken
    ASSERT_EQ(unique.GetCount(), 3);
    EXPECT_EQ(static_cast<Counted*>(unique.At(0))->key, 1);
    EXPECT_EQ(unique.At(1), first);
    EXPECT_EQ(unique.IndexOf(&second), 1);  // an equal key answers, whatever its address
    Counted absent(&deaths, 4);
    EXPECT_EQ(unique.IndexOf(&absent), -1);

    KeyCollection dups;
    dups.Duplicates = true;
    Counted a(&deaths, 2), b(&deaths, 2), c(&deaths, 2), low(&deaths, 1);
    // The order grows as a; then b, a; then low, b, a; then low, c, b, a.
    for (Counted* item : {&a, &b, &low, &c}) dups.Insert(item);
    EXPECT_EQ(dups.At(0), &low);
    EXPECT_EQ(dups.At(1), &c);  // each new equal key goes leftmost
    EXPECT_EQ(dups.At(2), &b);
    EXPECT_EQ(dups.At(3), &a);
    // With duplicates allowed, an equal key no longer suffices: the lookup goes past c and b to
    // the very pointer, and an equal item that was not inserted gives -1.
    EXPECT_EQ(dups.IndexOf(&a), 3);
    Counted stranger(&deaths, 2);
    EXPECT_EQ(dups.IndexOf(&stranger), -1);
    while (dups.GetCount()) dups.AtDelete(0);  // stack items: not the collection's
}

TEST(StringCollections, SortCopyAndFind) {
    TStringList source;
    for (const char* s : {"Birne", "apfel", "", "Apfel", "birne", "\xC4pfel", "Birne"}) {
        source.Insert(StrDup(s));
    }
    EXPECT_EQ(source.IndexOfString("Birne"), 0);  // the first of two equal strings
    EXPECT_EQ(source.IndexOfString("Kiwi"), -1);

    // Copying into the sorted collection drops the second "Birne", so seven source strings become
    // six. The empty string comes out as a null item and sorts first.
    TwkStrCollection sorted(source);
    std::string order;
    for (int i = 0; i < sorted.GetCount(); ++i) {
        const char* s = static_cast<const char*>(sorted.At(i));
        order += s ? s : "(null)";
        order += ' ';
    }
    EXPECT_EQ(order, "(null) apfel Apfel \xC4pfel birne Birne ");

    TMemStream stream(0, 10);
    source.PutItem(stream, source.At(0));
    // Item 2 is the empty string. It reads back as null, whereas the first item comes back as a
    // new string that the caller frees.
    source.PutItem(stream, source.At(2));
    stream.Seek(0);
    char* back = static_cast<char*>(source.GetItem(stream));
    EXPECT_STREQ(back, "Birne");
    StrFree(back);
    EXPECT_EQ(source.GetItem(stream), nullptr);
}

// Case and accents only break ties between otherwise equal words, and a null string equals an
// empty one. The sharp s literal is split because the following e would be read as part of the hex
// escape.
TEST(AnsiCompare, WordSortOrder) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"a", "B", -1},
        {"a", "A", -1},
        {"A", "b", -1},
        {"abc", "abc", 0},
        {"Apfel", "\xC4pfel", -1},
        {"\xC4pfel", "Birne", -1},
        {"9", "a", -1},
        {"!", "0", -1},
        {"stra\xDF"
         "e",
         "strasse", 1},
        {"strasse", "strasset", -1},
        {"co-op", "coop", 1},
        {"coop", "cop", -1},
        {"", "a", -1},
        {nullptr, "", 0},
    };
    for (const Case& c : cases) {
        const int r = AnsiCompare(c.a, c.b);
        // Only the sign is compared, since the magnitude carries no meaning. Swapping the
        // arguments must reverse it.
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << (c.a ? c.a : "null") << " / " << c.b;
        const int back = AnsiCompare(c.b, c.a);
        EXPECT_EQ((back > 0) - (back < 0), -c.sign);
    }
    EXPECT_EQ(AnsiCompareCaseless("ABC", "abc"), 0);
    EXPECT_EQ(AnsiCompareCaseless("\xC4RGER", "\xE4rger"), 0);
    EXPECT_LT(AnsiCompareCaseless("abc", "ABD"), 0);
    EXPECT_EQ(AnsiLowerByte(0xC4), 0xE4);
}

TEST(PtrArray, OwnsItsElements) {
    int deaths = 0;
    {
        TwkPtrArray<Counted> array(2, 2);
        for (int i = 0; i < 3; ++i) array.Insert(new Counted(&deaths, i));
        EXPECT_EQ(array.GetCount(), 3);
        EXPECT_EQ(array.At(2)->key, 2);
        EXPECT_EQ(array.IndexOf(array.At(1)), 1);
        // Works on the underlying collection directly and destroys one element; the other two go
        // with the array, giving three in all.
        array.Items().AtFree(0);
        EXPECT_EQ(deaths, 1);
        EXPECT_THROW(array.At(5), TXBase);
    }
    EXPECT_EQ(deaths, 3);
}

TEST(MemoryBlock, BoundsAndReallocation) {
    TMemoryBlock block(16, 0, true);
    ASSERT_NE(block.GetData(), nullptr);
    EXPECT_EQ(block.GetSize(), 16);
    const char text[] = "ab";
    // A copy is done whole or not at all: 15 + 2 exceeds 16 and returns 0, while 14 + 2 just fits.
    EXPECT_EQ(block.CopyIn(15, text, 2), 0);
    EXPECT_EQ(block.CopyIn(-1, text, 2), 0);
    EXPECT_EQ(block.CopyIn(14, text, 2), 2);
    // Three zeroed bytes for two copied ones, so the last byte terminates the string.
    char out[3] = {};
    EXPECT_EQ(block.CopyOut(15, out, 2), 0);
    EXPECT_EQ(block.CopyOut(14, out, 2), 2);
    EXPECT_STREQ(out, "ab");

    EXPECT_EQ(block.ReAlloc(32, 2), 32);
    EXPECT_EQ(block.GetMode(), 2);
    EXPECT_EQ(block.CopyOut(14, out, 2), 2);
    EXPECT_EQ(static_cast<const char*>(block.GetData())[31], 0);  // growth is zero-filled

    // A failed reallocation keeps the old memory, size and mode.
    SetGlobalMemLimitForTesting(64);
    EXPECT_EQ(block.ReAlloc(1000, 0), 0);
    // The limit must be lifted before the next allocation, or the blocks below would be affected
    // by it.
    SetGlobalMemLimitForTesting(SIZE_MAX);
    ASSERT_NE(block.GetData(), nullptr);
    EXPECT_EQ(block.GetSize(), 32);
    EXPECT_EQ(block.GetMode(), 2);
    EXPECT_EQ(block.CopyOut(14, out, 2), 2);
    EXPECT_STREQ(out, "ab");

    TMemoryBlock copy(0, 0, true);
    copy.Assign(block);
    EXPECT_EQ(copy.GetSize(), 32);
    EXPECT_EQ(std::memcmp(copy.GetData(), block.GetData(), 32), 0);
    TMemoryBlock small(4, 0, true);
    small.Swap(copy);
    EXPECT_EQ(small.GetSize(), 32);
    EXPECT_EQ(copy.GetSize(), 4);

    SetGlobalMemLimitForTesting(8);
    // A failed allocation does not throw here: the block ends up empty and gives up the ownership
    // it was asked to take.
    TMemoryBlock failed(100, 0, true);
    SetGlobalMemLimitForTesting(SIZE_MAX);
    EXPECT_EQ(failed.GetData(), nullptr);
    EXPECT_EQ(failed.GetSize(), 0);
    EXPECT_FALSE(failed.Owns());

    HGLOBAL foreign = GlobalMemAlloc(0, 8);
    {
        TMemoryBlock view(foreign, false);
        EXPECT_EQ(view.GetSize(), 8);
        EXPECT_EQ(view.Handle(), foreign);
    }  // does not free what it does not own
    // The copy gets the flags passed here, not those of its source, and both handles are freed
    // separately below.
    HGLOBAL copied = CopyGlobalMemory(kGlobalShareable, foreign);
    EXPECT_EQ(GlobalMemSize(copied), 8u);
    EXPECT_EQ(GlobalMemFlags(copied), kGlobalShareable);
    GlobalMemFree(copied);
    GlobalMemFree(foreign);
}

}  // namespace kep
