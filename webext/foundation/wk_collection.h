#pragma once
// Pointer collections of the web extension: a growable array of untyped items that it owns,
// its sorted variant, sorted and unsorted string lists, and a typed facade.  Misuse throws
// TXBase; nothing here returns error codes.

#include <cstdint>

#include "webext/foundation/wk_object.h"

namespace kep {

class TwkStream;

class TwkCollection : public TObject {
public:
    // No collection holds more items than this.
    static constexpr int MaxCollectionSize = 16384;

    using TestProc = bool (*)(void* item, void* arg);
    using ActionProc = void (*)(void* item, void* arg);

    TwkCollection(int limit, int delta);
    ~TwkCollection() override;
    TwkCollection(const TwkCollection&) = delete;
    TwkCollection& operator=(const TwkCollection&) = delete;

    virtual void Error(int code, int info);
    virtual int IndexOf(void* item);
    virtual void Insert(void* item);
    virtual void FreeItem(void* item);
    virtual int SetLimit(int n);

    void* At(int index) const;
    void AtInsert(int index, void* item);
    void AtDelete(int index);
    void AtFree(int index);
    void AtPut(int index, void* item);
    void Delete(void* item);
    void FreeAll();
    void* FirstThat(TestProc test, void* arg) const;
    void ForEach(ActionProc action, void* arg) const;

    int GetCount() const { return count; }
    int GetLimit() const { return limit; }
    int GetDelta() const { return delta; }

protected:
    // Throws unless `index` lies in 0..count-1 (0..count when `forInsert`).
    void CheckIndex(int index, bool forInsert = false);

    int32_t count = 0;
    void** items = nullptr;
    int32_t limit = 0;
    int32_t delta = 0;
};

class TwkSortedCollection : public TwkCollection {
public:
    TwkSortedCollection(int limit, int delta);

    int IndexOf(void* item) override;
    // A key that is already held (and Duplicates false) is not inserted: the item stays the
    // caller's.
    void Insert(void* item) override;

    virtual int Compare(const void* key1, const void* key2) = 0;
    virtual const void* KeyOf(void* item);
    virtual bool Search(const void* key, int& index);

    bool Duplicates = false;
};

// Sorted owned strings (StrDup/StrFree), in the order of AnsiCompare.
class TwkStrCollection : public TwkSortedCollection {
public:
    TwkStrCollection(int limit, int delta);
    explicit TwkStrCollection(const TwkCollection& source);
    ~TwkStrCollection() override;

    void FreeItem(void* item) override;
    int Compare(const void* key1, const void* key2) override;
};

// Unsorted owned strings.
class TStringList : public TwkCollection {
public:
    TStringList(int limit = 10, int delta = 10) : TwkCollection(limit, delta) {}
    ~TStringList() override;

    void FreeItem(void* item) override;
    virtual int IndexOfString(const char* text);
    virtual void* GetItem(TwkStream& s);
    virtual void PutItem(TwkStream& s, void* item);
};

// Typed facade over a collection that owns its T elements.
template <class T>
class TwkPtrArray {
public:
    TwkPtrArray(int limit, int delta) : items(limit, delta) {}
    virtual ~TwkPtrArray() = default;  // the embedded collection deletes the elements as T
    TwkPtrArray(const TwkPtrArray&) = delete;
    TwkPtrArray& operator=(const TwkPtrArray&) = delete;

    virtual void Insert(T* item) { items.Insert(item); }
    virtual int IndexOf(T* item) { return items.IndexOf(item); }
    virtual void Error(int code, int info) { items.Error(code, info); }
    virtual int SetLimit(int n) { return items.SetLimit(n); }

    T* At(int index) const { return static_cast<T*>(items.At(index)); }
    int GetCount() const { return items.GetCount(); }
    TwkCollection& Items() { return items; }
    const TwkCollection& Items() const { return items; }

private:
    class Elements : public TwkCollection {
    public:
        using TwkCollection::TwkCollection;
        ~Elements() override { FreeAll(); }
        void FreeItem(void* item) override { delete static_cast<T*>(item); }
    };
    Elements items;
};

}  // namespace kep
