/*
 * Keeps each table's marked records and walks them in marking order. A step forward or back starts
 * from the table's currentRecord, which it does not change, so the caller must make the returned
 * record current before the next step. The position of the last search is shared by all slots but
 * serves only as a hint that is checked before use, so a value left by another table costs a scan
 * and not a wrong answer.
 */
#include "engine/storage/table_marks.h"

#include "engine/storage/engine_core.h"

namespace vortelle {

// 1 after a step that found no entry, which also returns 0, and 0 after a step that found one.
uint8_t TableMarksEnd = 0;

namespace {

// The entry found by the last search (the walk's position).
std::size_t lastFound = MarkList::npos;

MarkList* marksOf(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    return table != nullptr ? &table->marks : nullptr;
}

std::size_t search(MarkList& list, uint32_t record) {
    lastFound = list.find(record, lastFound);
    return lastFound;
}

uint32_t endOfList() {
    TableMarksEnd = 1;
    return 0;
}

}  // namespace

// Marks 4, 9, 4 give the counts 4: 2 and 9: 1. From then on each change to numbers must be matched
// here, or searches go wrong.
void MarkList::countAll() const {
    if (counted) return;
    occurrences.clear();
    occurrences.reserve(numbers.size());
    for (const uint32_t n : numbers) ++occurrences[n];
    counted = true;
}

void MarkList::add(uint32_t n) {
    numbers.push_back(n);
    if (counted) ++occurrences[n];
}

bool MarkList::contains(uint32_t n) const {
    countAll();
    return occurrences.contains(n);
}

std::size_t MarkList::find(uint32_t n, std::size_t hint) const {
    countAll();
    const auto it = occurrences.find(n);
    if (it == occurrences.end()) return npos;
    // A number held once is found at the hint without a search.
    if (it->second == 1 && hint < numbers.size() && numbers[hint] == n) return hint;
    // A number held more than once is scanned for, since the hint may stand on a later copy: in 4,
    // 9, 4 a search for 4 with hint 2 returns 0.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (numbers[i] == n) return i;
    }
    return npos;
}

// i must be a valid index. The counts are built before the entry goes, and a count that falls to 0
// is erased because contains tests only for presence.
void MarkList::removeAt(std::size_t i) {
    countAll();
    const auto it = occurrences.find(numbers[i]);
    if (--it->second == 0) occurrences.erase(it);
    numbers.erase(numbers.begin() + static_cast<std::ptrdiff_t>(i));
}

// The entry keeps its place in the marking order. Counting the old number out before the new one
// in also works when both are the same.
void MarkList::renumberAt(std::size_t i, uint32_t n) {
    countAll();
    const auto it = occurrences.find(numbers[i]);
    if (--it->second == 0) occurrences.erase(it);
    numbers[i] = n;
    ++occurrences[n];
}

void MarkList::clear() {
    numbers.clear();
    numbers.shrink_to_fit();
    occurrences.clear();
    counted = false;
}

bool TableMarkFind(uint8_t slot, uint32_t record) {
    MarkList* list = marksOf(slot);
    return list != nullptr && search(*list, record) != MarkList::npos;
}

bool TableIsMarked(uint8_t slot, uint32_t record) {
    return TableMarkFind(slot, record);
}

uint32_t TableMarkCount(uint8_t slot) {
    const MarkList* list = marksOf(slot);
    return list != nullptr ? list->count() : 0;
}

uint16_t TableMarkAdd(uint8_t slot, uint32_t record) {
    MarkList* list = marksOf(slot);
    if (list != nullptr && record != 0) list->add(record);
    return 0;
}

// Takes out one entry, so a record marked twice stays marked.
void TableMarkRemove(uint8_t slot, uint32_t record) {
    MarkList* list = marksOf(slot);
    if (list == nullptr) return;
    const std::size_t i = search(*list, record);
    if (i == MarkList::npos) return;
    list->removeAt(i);
    // The later entries have moved down by one, so the old position no longer fits.
    lastFound = MarkList::npos;
}

void TableMarkRenumber(uint8_t slot, uint32_t from, uint32_t to) {
    MarkList* list = marksOf(slot);
    if (list == nullptr) return;
    const std::size_t i = search(*list, from);
    if (i != MarkList::npos) list->renumberAt(i, to);
}

void TableMarksClear(uint8_t slot) {
    MarkList* list = marksOf(slot);
    if (list != nullptr) list->clear();
    lastFound = MarkList::npos;
}

void TableMarksInit(uint8_t slot) {
    MarkList* list = marksOf(slot);
    if (list != nullptr) *list = MarkList();
    lastFound = MarkList::npos;
}

uint32_t TableMarksFirst(uint8_t slot) {
    MarkList* list = marksOf(slot);
    if (list == nullptr || list->numbers.empty()) return endOfList();
    TableMarksEnd = 0;
    // Setting the hint here spares the following step a scan, unless the number occurs more than
    // once.
    lastFound = 0;
    return list->numbers.front();
}

uint32_t TableMarksLast(uint8_t slot) {
    MarkList* list = marksOf(slot);
    if (list == nullptr || list->numbers.empty()) return endOfList();
    TableMarksEnd = 0;
    lastFound = list->numbers.size() - 1;
    return list->numbers.back();
}

// With marks 12, 5, 30 and currentRecord 5 this returns 30; once 30 is current, the next call
// returns 0 and sets the end flag. A current record that is not marked ends the walk too.
uint32_t TableMarksNext(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return endOfList();
    const std::size_t i = search(table->marks, static_cast<uint32_t>(table->currentRecord));
    if (i == MarkList::npos || i + 1 >= table->marks.numbers.size()) return endOfList();
    TableMarksEnd = 0;
    lastFound = i + 1;
    return table->marks.numbers[i + 1];
}

uint32_t TableMarksPrev(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return endOfList();
    const std::size_t i = search(table->marks, static_cast<uint32_t>(table->currentRecord));
    // Index 0 must be caught here, because i - 1 would wrap round in an unsigned type.
    if (i == MarkList::npos || i == 0) return endOfList();
    TableMarksEnd = 0;
    lastFound = i - 1;
    return table->marks.numbers[i - 1];
}

}  // namespace vortelle
