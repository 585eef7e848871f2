/*
 * Opens and closes relations in consecutively numbered slots and offers small services on an open
 * relation: counting up a field, access letters, marks, and putting text into the RAM text. The
 * open relations occupy slots 1 to `OpenTableCount` without gaps, so closing one moves the later
 * ones down and every stored slot number or slot bit mask must follow. The text services share one
 * path: the content becomes a line list, `LineListToText` flattens it with optional HTML escaping,
 * and the result replaces a placeholder after conversion to ANSI.
 */
#include "engine/formula/relation_slots.h"

#include "engine/formula/cgi_input.h"
#include "engine/storage/btrees.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/line_list.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/ram_text.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tables.h"

namespace vortelle {

namespace {

constexpr int kLinkTargetByte = 36;  // the relation byte of a bound link field's name

// Relation n is gone: numbers above it move down one, n itself names nothing.
uint8_t renumbered(uint8_t relation, uint8_t n) {
    // With relation 3 closed, 5 becomes 4, 2 stays 2 and 3 becomes 0.
    if (relation == n) return 0;
    return relation > n ? static_cast<uint8_t>(relation - 1) : relation;
}

// Drops bit n and shifts the higher bits down by one. With n = 2, bits 1, 3 and 4 become bits 1, 2
// and 3. For n = 31 nothing lies above, and shifting a 32-bit value by 32 would be undefined,
// hence the test.
uint32_t renumberedMask(uint32_t mask, uint8_t n) {
    const uint32_t below = mask & ((uint32_t{1} << n) - 1);
    const uint32_t above = n >= 31 ? 0 : (mask >> (n + 1)) << n;
    return below | above;
}

// Expects slot n to be closed already and `OpenTableCount` to still hold the old count: the last
// slot is emptied by that number, and the second loop stops below it, at the last relation that
// remains.
void moveDown(uint8_t n) {
    for (uint8_t slot = n; slot < OpenTableCount; ++slot) {
        OpenTables[slot] = std::move(OpenTables[slot + 1]);
    }
    OpenTables[OpenTableCount].reset();
    for (uint8_t slot = 1; slot < OpenTableCount; ++slot) {
        TableDesc* t = TableOf(slot);
        if (t == nullptr) continue;
        t->masterSlot = renumbered(t->masterSlot, n);
        t->aliasSlot = renumbered(t->aliasSlot, n);
        t->linkedSlots = renumberedMask(t->linkedSlots, n);
        for (FieldDesc& field : t->fields) {
            const uint8_t type = field.fieldType();
            // These link fields keep the slot number of their target inside the name bytes, so it
            // has to be renumbered like the slots in the table itself; a link to the closed
            // relation gets 0.
            if ((type == kFieldR && field.sizeMinus1 != 0) || type == kFieldL) {
                uint8_t& target = field.name[kLinkTargetByte];
                target = renumbered(target, n);
            }
        }
    }
    ReadLockedSet = renumberedMask(ReadLockedSet, n);
    RelationSetMask = renumberedMask(RelationSetMask, n);
    ClearRelationSet();
}

}  // namespace

// Returns the new slot, or 0 with the reason in `error`. The count is raised only after the open
// succeeded, so a failure leaves the numbering as it was.
uint16_t OpenNextRelation(std::string_view fileName, std::string_view tableCode,
                          uint32_t scrambleKey, uint16_t& error, uint16_t rights) {
    if (OpenTableCount >= kMaxTables - 1) {
        error = kErrTooManyFields;
        return 0;
    }
    const auto slot = static_cast<uint8_t>(OpenTableCount + 1);
    error = static_cast<uint16_t>(OpenTable(slot, rights, fileName, tableCode, scrambleKey, 0));
    if (error != 0) return 0;
    OpenTableCount = slot;
    if (FormulaHooks.RelationSelectedProc != nullptr) FormulaHooks.RelationSelectedProc(slot);
    BindLinkFields(1);
    CurrentTable = slot;
    return slot;
}

// The return value is 0 in every case; a refusal shows only in `error`, which is not reset on
// success, so the caller must clear it first. A negative n closes all slots, without the `byHost`
// test that a single close makes.
uint16_t CloseRelationSlot(int8_t n, uint16_t& error) {
    if (n < 0) {
        for (uint8_t slot = 1; slot <= OpenTableCount; ++slot) CloseTable(slot);
        OpenTableCount = 0;
        CurrentTable = 0;
        ClearRelationSet();
        return 0;
    }
    const TableDesc* t = TableOf(static_cast<uint8_t>(n));
    if (n == 0 || n > OpenTableCount || t == nullptr || t->byHost != 0) {
        error = kErrNotOpen;
        return 0;
    }
    const auto closed = static_cast<uint8_t>(n);
    CloseTable(closed);
    moveDown(closed);
    --OpenTableCount;
    // The current relation follows its table: closing 2 while 4 is current makes it 3. If the
    // closed one was current, its number now names the table that moved down, or, when it was the
    // last, relation 1 is selected.
    if (CurrentTable > closed) --CurrentTable;
    if (OpenTableCount == 0) {
        CurrentTable = 0;
    } else if (CurrentTable > OpenTableCount || CurrentTable == 0) {
        CurrentTable = 1;
        if (FormulaHooks.RelationSelectedProc != nullptr) FormulaHooks.RelationSelectedProc(1);
    }
    return 0;
}

// Does nothing and returns 0 when the relation, its record buffer or the field is missing, or when
// the field does not hold a number. The range is tested before the write, so an overflow leaves
// the old value.
uint16_t IncrementField(uint8_t relation, uint16_t field) {
    const TableDesc* t = TableOf(relation);
    if (t == nullptr || t->recordBuffer == nullptr || field < 1 || field > t->fields.size()) {
        return 0;
    }
    ValueBuffer value = {};
    if (GetFieldValue(field, t->recordBuffer, t->fields.data(), value) != kValueReal) return 0;
    const double grown = ValueReal(value) + 1.0;
    if (!NumberFitsField(t->fields[field - 1].fieldType(), grown)) return kErrRangeOverflow;
    SetValueReal(value, grown);
    PutFieldValue(relation, field, value, kValueReal);
    return 0;
}

// Lists the rights that are missing, not those granted: rights 5 (bits 0 and 2) give "EI". An
// empty string means either that all four are granted or that the relation is not open.
std::string AccessLetters(uint8_t relation) {
    const TableDesc* t = TableOf(relation);
    if (t == nullptr) return {};
    std::string letters;
    static constexpr char kLetters[] = "NELI";
    for (int bit = 0; bit < 4; ++bit) {
        if ((t->accessRights & (1u << bit)) == 0) letters.push_back(kLetters[bit]);
    }
    return letters;
}

uint32_t FirstMarkOf(uint8_t relation) {
    return TableOf(relation) != nullptr ? TableMarksFirst(relation) : 0;
}

// `TableMarksNext` takes no start record but goes by the table's current one, which is therefore
// set for the call and put back afterwards.
uint32_t NextMarkAfter(uint8_t relation, uint32_t record) {
    TableDesc* t = TableOf(relation);
    if (t == nullptr) return 0;
    const int32_t current = t->currentRecord;
    t->currentRecord = static_cast<int32_t>(record);
    const uint32_t next = TableMarksNext(relation);
    t->currentRecord = current;
    return next;
}

uint16_t FlushIndexesAndHandles(bool flag) {
    if (flag) {
        BTFlushAll();
        LowReleaseHandles(0);
    }
    return 1;
}

// Returns the length plus one for a terminating zero: a line "ab" with a hard end gives "ab\r\n"
// and 5, an empty list gives 1. A soft end becomes a space.
int32_t LineListToText(const LineList& list, std::string& text, bool escapeHtml) {
    text.clear();
    for (const TextLine& line : list.lines) {
        for (char c : line.text) {
            if (escapeHtml) {
                text += CharToHtml(static_cast<uint8_t>(c));
            } else {
                text.push_back(c);
            }
        }
        if (line.lineEnd == kLineEndHard) text += "\r\n";
        if (line.lineEnd == kLineEndSoft) text.push_back(' ');
        // Tested after each line, so a long list stops early; the text is emptied so that no
        // cut-off part is used.
        if (text.size() + 1 >= kRamTextSize) {
            text.clear();
            return -1;
        }
    }
    return static_cast<int32_t>(text.size() + 1);
}

// Mode 1 escapes for HTML. The text goes in as one line without a line end, so nothing is appended
// to it. Returns 0 when it is too long, otherwise the result of the replacement.
int32_t TextIntoRamText(std::string_view placeholder, std::string_view text, uint16_t mode) {
    LineList lines;
    lines.add(std::string(text), kLineEndNone);
    std::string built;
    if (LineListToText(lines, built, mode == 1) < 0) return 0;
    return RamTextReplace(placeholder, OemToAnsiText(built));
}

// Answers -2 for a relation that is not open or lies beyond the count, -3 for a field number out
// of range and 0 for a text that is too long. Without a record buffer the placeholder is replaced
// by an empty text.
int32_t FieldTextIntoRamText(uint8_t relation, uint16_t field, std::string_view placeholder,
                             uint16_t mode) {
    const TableDesc* t = TableOf(relation);
    if (t == nullptr || relation > OpenTableCount) return -2;
    if (field < 1 || field > t->fields.size()) return -3;
    LineList lines;
    // A memo field's record value is only a reference; its lines are read from the memo file.
    // Other fields are formatted as a single line.
    if (t->fields[field - 1].fieldType() == kFieldM) {
        ValueBuffer value = {};
        if (t->recordBuffer != nullptr) {
            GetFieldValue(field, t->recordBuffer, t->fields.data(), value);
            ReadMemo(relation, ValueReference(value), lines);
        }
    } else {
        std::string text;
        if (t->recordBuffer != nullptr) {
            FieldToStr(*t, field, t->recordBuffer, t->fields.data(), text);
        }
        lines.add(text, kLineEndNone);
    }
    std::string built;
    const int32_t size = LineListToText(lines, built, mode == 1);
    // Released before the size is tested, so both ways out have freed the lines.
    FreeLineList(lines);
    if (size < 0) return 0;
    return RamTextReplace(placeholder, OemToAnsiText(built));
}

}  // namespace vortelle
