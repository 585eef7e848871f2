// Any bytes as a B-tree index file, opened for reading and writing: walked first to last and
// back, searched, and changed by a few inserts and deletes; closed with its header and
// opened and walked once more.  Every operation gives 0, 1 or 2 and every walk ends.
//
// Input: byte 0 the number of operation keys k (low three bits), then k x 8 bytes of key
// material, then the file.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "engine/storage/btrees.h"
#include "engine/storage/fuzz/fuzz_support.h"

using namespace vortelle;
using namespace vortelle::fuzzing;

namespace {

uint16_t keyLength = 0;

bool bytewise(const void* a, const void* b, void*) {
    return std::memcmp(a, b, keyLength) < 0;
}

void check(uint16_t result) {
    if (result > 2) std::abort();
}

// Walks the whole tree both ways; a walk visits at most as many keys as the file can hold.
void walk(BTreeIndex* index, std::size_t fileSize) {
    const std::size_t limit = fileSize / index->entrySize + 2;
    std::vector<uint8_t> key(index->keyLength + 1u, 0);
    std::size_t steps = 0;
    for (uint16_t r = BTFirst(index, key.data()); r == 0; r = BTNext(index, key.data())) {
        if (++steps > limit) std::abort();
    }
    check(BTreeError > 0 ? 2 : 0);
    steps = 0;
    for (uint16_t r = BTLast(index, key.data()); r == 0; r = BTPrev(index, key.data())) {
        if (++steps > limit) std::abort();
    }
}

std::vector<uint8_t> keyFrom(const uint8_t* material, uint16_t length) {
    std::vector<uint8_t> key(length + 1u, 0);
    for (uint16_t i = 0; i < length; ++i) key[i] = material[i % 8];
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t keyCount = data[0] & 7;
    if (size < 1 + keyCount * 8) return 0;
    const uint8_t* material = data + 1;
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1 + keyCount * 8),
                                 size - 1 - keyCount * 8);
    ResetEngine();
    WriteFile("T.IND", bytes);
    uint8_t caller[57] = {};
    BTreeIndex* index = nullptr;
    BTOpen(index, PathOf("T.IND"), bytewise, caller, sizeof caller, kModeReadWriteShared);
    if (index == nullptr) {
        if (BTreeError == 0) std::abort();  // a refused open says why
        ResetEngine();
        return 0;
    }
    keyLength = index->keyLength;
    walk(index, bytes.size());
    for (std::size_t k = 0; k < keyCount; ++k) {
        std::vector<uint8_t> key = keyFrom(material + 8 * k, keyLength);
        check(BTFindGE(index, key.data()));
        key = keyFrom(material + 8 * k, keyLength);
        check(BTInsert(index, key.data()));
        // (In a damaged page whose keys are out of order a search may go astray: what was
        // inserted need not be found again, so only the results are checked.)
    }
    for (std::size_t k = 0; k < keyCount; k += 2) {
        std::vector<uint8_t> key = keyFrom(material + 8 * k, keyLength);
        check(BTDelete(index, key.data()));
    }
    walk(index, bytes.size() + keyCount * 4096);
    BTClose(index, caller, sizeof caller, true);
    index = nullptr;
    BTOpen(index, PathOf("T.IND"), bytewise, caller, sizeof caller, kModeReadWriteShared);
    if (index != nullptr) {
        keyLength = index->keyLength;
        walk(index, bytes.size() + keyCount * 4096);
        BTClose(index, nullptr, 0, false);
    }
    ResetEngine();
    return 0;
}
