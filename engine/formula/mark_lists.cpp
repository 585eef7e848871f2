/*
 * Edits and walks lists of marked record numbers, with one remembered position shared by all
 * lists. walkTo records the list and index at which a step ended, and findFirst passes that index
 * to the next search when the same list is asked for again. In a list 5, 9, 12 the step after 5
 * gives 9 and remembers index 1, where the step after 9 begins its search.
 */
#include "engine/formula/mark_lists.h"

namespace vortelle {

namespace {

// Where the last walk step ended, tried first by the next search of the same list.
const MarkList* hintList = nullptr;
// The list pointer is just compared, not followed; npos means no hint.
std::size_t hintIndex = MarkList::npos;

std::size_t findFirst(const MarkList& list, uint32_t n) {
    return list.find(n, &list == hintList ? hintIndex : MarkList::npos);
}

uint32_t walkEnd(uint16_t& error) {
    error = kMarkListEnd;
    return 0;
}

uint32_t walkTo(const MarkList& list, std::size_t i, uint16_t& error) {
    hintList = &list;
    hintIndex = i;
    error = 0;
    return list.numbers[i];
}

}  // namespace

void MarkListInit(MarkList& list) {
    list = MarkList();
}

void MarkListClear(MarkList& list) {
    list.clear();
}

uint16_t MarkListAdd(MarkList& list, uint32_t n) {
    list.add(n);
    return 0;
}

bool MarkListContains(const MarkList& list, uint32_t n) {
    return list.contains(n);
}

void MarkListRemove(MarkList& list, uint32_t n) {
    const std::size_t i = findFirst(list, n);
    if (i == MarkList::npos) return;
    list.removeAt(i);
    // The entries behind the removed one have moved up, so the remembered index no longer fits.
    if (&list == hintList) hintIndex = MarkList::npos;
}

// Takes out one entry at most: toggling 5 in 5, 7, 5 leaves one 5 marked.
uint16_t MarkListToggle(MarkList& list, uint32_t n) {
    if (MarkListContains(list, n)) {
        MarkListRemove(list, n);
    } else {
        list.add(n);
    }
    return 0;
}

void MarkListRenumber(MarkList& list, uint32_t a, uint32_t b) {
    const std::size_t i = findFirst(list, a);
    if (i != MarkList::npos) list.renumberAt(i, b);
}

void MarkListCopy(const MarkList& source, MarkList& destination) {
    // Clearing the destination would empty the source too if both are the same list.
    if (&source == &destination) return;
    destination.clear();
    for (uint32_t n : source.numbers) destination.add(n);
}

uint32_t MarkListFirst(const MarkList& list, uint16_t& error) {
    if (list.numbers.empty()) return walkEnd(error);
    return walkTo(list, 0, error);
}

uint32_t MarkListLast(const MarkList& list, uint16_t& error) {
    if (list.numbers.empty()) return walkEnd(error);
    return walkTo(list, list.numbers.size() - 1, error);
}

uint32_t MarkListNext(const MarkList& list, uint32_t n, uint16_t& error) {
    const std::size_t i = findFirst(list, n);
    if (i == MarkList::npos || i + 1 >= list.numbers.size()) return walkEnd(error);
    return walkTo(list, i + 1, error);
}

uint32_t MarkListPrev(const MarkList& list, uint32_t n, uint16_t& error) {
    const std::size_t i = findFirst(list, n);
    // The test for 0 must come before i - 1, which would wrap around.
    if (i == MarkList::npos || i == 0) return walkEnd(error);
    return walkTo(list, i - 1, error);
}

}  // namespace vortelle
