/*
 * Keeps copies of records in nodes with two links: nextAppended holds the order of appending, for
 * counting and freeing, while nextSorted is relinked by the sort and followed by the reads.
 * Records are appended first, then SortRun orders them and SortReadNext hands them out. Appending
 * goes through tail, which the sort does not move, so appends belong before the sort.
 */
#include "engine/storage/sort_list.h"

#include <cstring>

#include "engine/storage/state_stack.h"

namespace vortelle {
namespace {

struct SortNode {
    unsigned char* record;
    uint16_t length;
    SortNode* nextSorted;
    SortNode* nextAppended;
};

// Must stay trivially copyable, because the state stack saves it byte for byte while the nodes
// stay on the heap. A null cursor means that nothing is left to read.
struct SortList {
    SortNode* allocationHead;
    SortNode* sortedHead;
    SortNode* cursor;
    SortNode* tail;
    uint8_t endFlag;
    void* context;
};

SortList list = {nullptr, nullptr, nullptr, nullptr, 0, &list};

SortNode* merge(SortNode* first, SortNode* second, SortCompare compare, void* context) {
    SortNode head = {};
    SortNode* last = &head;
    while (first != nullptr && second != nullptr) {
        // The second list goes ahead only when its record must come before the other, so a tie
        // takes from the first.
        if (compare(second->record, first->record, context)) {
            last->nextSorted = second;
            second = second->nextSorted;
        } else {
            last->nextSorted = first;
            first = first->nextSorted;
        }
        last = last->nextSorted;
    }
    last->nextSorted = first != nullptr ? first : second;
    return head.nextSorted;
}

// Deals the nodes by turns into two halves, sorts each and merges them: 5, 3, 8, 1 splits into 5,
// 8 and 3, 1, and merging 5, 8 with 1, 3 gives 1, 3, 5, 8.
SortNode* mergeSort(SortNode* nodes, SortCompare compare, void* context) {
    if (nodes == nullptr || nodes->nextSorted == nullptr) return nodes;
    SortNode* halves[2] = {nullptr, nullptr};
    SortNode* tails[2] = {nullptr, nullptr};
    int side = 0;
    while (nodes != nullptr) {
        SortNode* next = nodes->nextSorted;
        // Cutting the old link makes each half end in null.
        nodes->nextSorted = nullptr;
        if (tails[side] == nullptr) {
            halves[side] = nodes;
        } else {
            tails[side]->nextSorted = nodes;
        }
        tails[side] = nodes;
        side ^= 1;
        nodes = next;
    }
    return merge(mergeSort(halves[0], compare, context), mergeSort(halves[1], compare, context),
                 compare, context);
}

}  // namespace

void SortAppend(const void* record, uint16_t length) {
    auto* node = new SortNode{new unsigned char[length > 0 ? length : 1], length, nullptr, nullptr};
    if (length > 0) std::memcpy(node->record, record, length);
    if (list.allocationHead == nullptr) {
        list.allocationHead = list.sortedHead = list.cursor = node;
    } else {
        list.tail->nextAppended = node;
        list.tail->nextSorted = node;
    }
    list.tail = node;
}

void SortRun(SortCompare compare) {
    list.sortedHead = mergeSort(list.sortedHead, compare, list.context);
    SortRewind();
}

void SortRewind() {
    list.cursor = list.sortedHead;
    list.endFlag = 0;
}

// A record of length 0 also returns 0, so only the end flag tells it from the end. The buffer must
// have room for the longest record.
uint16_t SortReadNext(void* buffer) {
    if (list.cursor == nullptr) {
        list.endFlag = 1;
        return 0;
    }
    std::memcpy(buffer, list.cursor->record, list.cursor->length);
    const uint16_t length = list.cursor->length;
    list.cursor = list.cursor->nextSorted;
    return length;
}

bool SortEof() {
    return list.cursor == nullptr;
}

bool SortEndFlag() {
    return list.endFlag != 0;
}

uint32_t SortCount() {
    uint32_t n = 0;
    for (SortNode* node = list.allocationHead; node != nullptr; node = node->nextAppended) ++n;
    return n;
}

void SortClear() {
    SortNode* node = list.allocationHead;
    while (node != nullptr) {
        SortNode* next = node->nextAppended;
        delete[] node->record;
        delete node;
        node = next;
    }
    list.allocationHead = list.sortedHead = list.cursor = list.tail = nullptr;
    list.endFlag = 0;
}

void SortSetContext(void* context) {
    list.context = context;
}

void SortPushList() {
    StackPush(list);
    list = SortList{nullptr, nullptr, nullptr, nullptr, 0, &list};
}

void SortPopList() {
    // The inner nodes are freed first, because the pop overwrites the pointers to them.
    SortClear();
    StackPop(list);
}

}  // namespace vortelle
