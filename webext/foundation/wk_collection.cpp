/*
 * Keeps a contiguous array of untyped pointers that grows by a fixed step, with ordered and
 * string-holding variants on top. Insertions end in AtInsert, which checks the index, asks
 * SetLimit for room and shifts the tail. FreeAll and AtFree release items through the virtual
 * FreeItem, so a subclass decides how an item dies. The sorted variant gets both insert positions
 * and matches from the binary search in Search. Virtual calls made in a destructor stop at the
 * class being destroyed, so a subclass with its own FreeItem has to call FreeAll in its own
 * destructor.
 */
#include "webext/foundation/wk_collection.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "webext/foundation/ansi_compare.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

// ---- TwkCollection ----

TwkCollection::TwkCollection(int limit, int delta) : delta(delta) {
    SetLimit(limit);
}

TwkCollection::~TwkCollection() {
    // FreeItem resolves to the base version here, which deletes an item as a TObject.
    FreeAll();
    SetLimit(0);
}

void TwkCollection::Error(int code, int info) {
    if (code == -1) {
        char text[64];
        std::snprintf(text, sizeof text, "Collection Index out of Range. Index = %d", info);
        throw TXBase(text);
    }
    throw TXBase("Collection Error");
}

void TwkCollection::CheckIndex(int index, bool forInsert) {
    const int last = forInsert ? count : count - 1;
    if (index < 0 || index > last) Error(-1, index);
}

void* TwkCollection::At(int index) const {
    const_cast<TwkCollection*>(this)->CheckIndex(index);
    return items[index];
}

void TwkCollection::AtInsert(int index, void* item) {
    CheckIndex(index, true);
    if (count == limit) {
        // A collection that cannot grow (delta 0, or at the ceiling) refuses the item.
        if (delta <= 0) Error(-2, limit);
        // With limit 10 and delta 10 the eleventh item raises the limit to 20. SetLimit is
        // virtual, so the room is tested again before the tail moves.
        SetLimit(limit + delta);
        if (count == limit) Error(-2, limit);
    }
    std::memmove(items + index + 1, items + index, sizeof(void*) * (count - index));
    items[index] = item;
    ++count;
}

void TwkCollection::AtDelete(int index) {
    CheckIndex(index);
    std::memmove(items + index, items + index + 1, sizeof(void*) * (count - index - 1));
    --count;
}

void TwkCollection::AtFree(int index) {
    void* item = At(index);
    // The slot is closed before the item is freed, so the collection no longer holds the pointer
    // while FreeItem runs.
    AtDelete(index);
    FreeItem(item);
}

void TwkCollection::AtPut(int index, void* item) {
    CheckIndex(index);
    // The pointer that was here is not freed; it is left to the caller.
    items[index] = item;
}

void TwkCollection::Delete(void* item) {
    const int index = IndexOf(item);
    if (index < 0) Error(-1, -1);
    AtDelete(index);
}

void TwkCollection::FreeAll() {
    // Going from the back leaves no tail to move on each removal.
    for (int i = count - 1; i >= 0; --i) AtFree(i);
    count = 0;
}

void* TwkCollection::FirstThat(TestProc test, void* arg) const {
    for (int i = 0; i < count; ++i) {
        if (test(items[i], arg)) return items[i];
    }
    return nullptr;
}

void TwkCollection::ForEach(ActionProc action, void* arg) const {
    for (int i = 0; i < count; ++i) action(items[i], arg);
}

int TwkCollection::IndexOf(void* item) {
    for (int i = 0; i < count; ++i) {
        if (items[i] == item) return i;
    }
    return -1;
}

void TwkCollection::Insert(void* item) {
    AtInsert(count, item);
}

void TwkCollection::FreeItem(void* item) {
    delete static_cast<TObject*>(item);
}

int TwkCollection::SetLimit(int n) {
    // A limit below the count is raised to it, so shrinking cannot drop items.
    if (n < count) n = count;
    if (n > MaxCollectionSize) Error(-2, n);
    if (n == limit) return limit;
    void** fresh = nullptr;
    if (n > 0) {
        fresh = new (std::nothrow) void*[n];
        if (!fresh) Error(-2, n);
        if (count > 0) std::memcpy(fresh, items, sizeof(void*) * count);
    }
    delete[] items;
    items = fresh;
    limit = n;
    return limit;
}

// ---- TwkSortedCollection ----

TwkSortedCollection::TwkSortedCollection(int limit, int delta) : TwkCollection(limit, delta) {}

const void* TwkSortedCollection::KeyOf(void* item) {
    return item;
}

// Returns the match in index, or on failure the position that keeps the order. With Duplicates it
// goes on to the first equal item: for a, b, b, c and key b, mid 1 matches, hi becomes 0, a moves
// lo to 1, and index is 1.
bool TwkSortedCollection::Search(const void* key, int& index) {
    int lo = 0;
    int hi = count - 1;
    bool found = false;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        const int c = Compare(KeyOf(items[mid]), key);
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid - 1;
            if (c == 0) {
                found = true;
                if (!Duplicates) lo = mid;
            }
        }
    }
    index = lo;
    return found;
}

void TwkSortedCollection::Insert(void* item) {
    int i = 0;
    if (!Search(KeyOf(item), i) || Duplicates) AtInsert(i, item);
}

int TwkSortedCollection::IndexOf(void* item) {
    int i = 0;
    if (!Search(KeyOf(item), i)) return -1;
    if (!Duplicates) return i;
    // Search gave the first item with an equal key; from there the pointer itself is looked for.
    for (; i < count; ++i) {
        if (items[i] == item) return i;
    }
    return -1;
}

// ---- TwkStrCollection ----

TwkStrCollection::TwkStrCollection(int limit, int delta) : TwkSortedCollection(limit, delta) {}

TwkStrCollection::TwkStrCollection(const TwkCollection& source)
    : TwkSortedCollection(source.GetLimit(), source.GetDelta()) {
    for (int i = 0; i < source.GetCount(); ++i) {
        char* copy = StrDup(static_cast<const char*>(source.At(i)));
        const int before = count;
        try {
            Insert(copy);
        } catch (...) {
            StrFree(copy);
            // The base destructor that follows a throwing constructor would delete the strings as
            // TObjects, so they are freed here while FreeItem is still this class's.
            FreeAll();
            throw;
        }
        if (count == before) StrFree(copy);  // an equal string is already held
    }
}

TwkStrCollection::~TwkStrCollection() {
    FreeAll();
}

void TwkStrCollection::FreeItem(void* item) {
    StrFree(static_cast<char*>(item));
}

int TwkStrCollection::Compare(const void* key1, const void* key2) {
    return AnsiCompare(static_cast<const char*>(key1), static_cast<const char*>(key2));
}

// ---- TStringList ----

TStringList::~TStringList() {
    FreeAll();
}

void TStringList::FreeItem(void* item) {
    StrFree(static_cast<char*>(item));
}

int TStringList::IndexOfString(const char* text) {
    for (int i = 0; i < count; ++i) {
        if (AnsiCompare(static_cast<const char*>(items[i]), text) == 0) return i;
    }
    return -1;
}

void* TStringList::GetItem(TwkStream& s) {
    return s.ReadString();
}

void TStringList::PutItem(TwkStream& s, void* item) {
    s.WriteString(static_cast<const char*>(item));
}

}  // namespace kep
