/*
 * Keeps the records of linked tables in step and resolves the link fields that connect them.
 * ReadSetRecord starts from one table's current record, places the other wanted tables behind
 * their masters in ActiveRelationSet and finds a linked record for each. ReadNextLinked then steps
 * through the further combinations for the same start record. BindLinkFields notes in each link
 * field which table it leads to, and PutFieldValue and FollowLinkPath work with such fields. The
 * state is global, so nested work has to be bracketed by the matching Push and Pop functions,
 * undone in reverse order.
 */
#include "engine/storage/linked_tables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/state_stack.h"
#include "engine/storage/table_file.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// entries[0] is the start table and count is the number of entries behind it, so loops over the
// set run from 0 to count inclusive. The entries mean something only while active is not 0.
RelationSet ActiveRelationSet;
// One bit per table slot, set by ReadSetRecord for tables that got no record though they are not
// optional, and for those that could not be placed at all.
uint32_t MissingLinkSet = 0;
// Step 0 names the field the path starts from; each later step names the table reached and the
// field to read there.
std::array<LinkPathEntry, kMaxLinkPath> LinkPath = {};
// The record FollowLinkPath looked up last, 0 when the index had none, and below it the link value
// it searched for.
uint32_t LinkPathRecord = 0;
uint32_t LinkPathValue = 0;

namespace {

// name[0] is the length, so 35 characters fill name[1] to name[35] and leave name[36], which is
// byte 38, as the first link byte.
constexpr std::size_t kLinkNameMax = 35;
constexpr std::size_t kItemMax = 60;

// The link bytes in the tail of a field's name (bytes 38 to 42 of the descriptor).
uint8_t& linkByte(FieldDesc& field, int byte) {
    // Descriptor bytes count from the start of the field and the name begins at byte 2, so byte 38
    // is name[36]. In an L field byte 38 holds the target slot and byte 40 the link index; in an R
    // field byte 38 holds the relation table and byte 39 the far table.
    return field.name[byte - 2];
}
uint8_t linkByte(const FieldDesc& field, int byte) {
    return field.name[byte - 2];
}

void cutName(FieldDesc& field) {
    // A longer name would run into the link bytes, so its length is cut before they are written.
    field.name[0] = static_cast<uint8_t>(std::min<std::size_t>(field.name[0], kLinkNameMax));
}

int entryOf(uint8_t slot) {
    const RelationSet& set = ActiveRelationSet;
    for (int e = 0; e <= set.count && e < static_cast<int>(set.entries.size()); ++e) {
        if (set.entries[e].slot == slot) return e;
    }
    // Returned for a table that is not in the set; a real entry number can be 0.
    return -1;
}

// Positions the entries after entry k again, entry k's record read again first.
bool positionFrom(int k) {
    RelationSet& set = ActiveRelationSet;
    // Entry k's buffer must hold its new record first, because the keys of the tables linked to it
    // are built from that buffer.
    if (RereadCurrentRecord(set.entries[k].slot) != 0) return false;
    for (int e = k + 1; e <= set.count; ++e) {
        const uint8_t slot = set.entries[e].slot;
        const bool found = PositionLinkedTable(slot) || BitIn(OptionalMask, slot);
        set.entries[e].found = found ? 1 : 0;
        // The entries behind this one stay unpositioned. The caller goes on with another record of
        // an earlier table and tries again.
        if (!found) return false;
    }
    return true;
}

// Moves entry e's table to its next linked record (or its next record without a master):
// false when there is none.
bool advance(int e) {
    const uint8_t slot = ActiveRelationSet.entries[e].slot;
    TableDesc* t = TableOf(slot);
    if (t == nullptr) return false;
    // A table without a master has no link key to stay within, so it simply steps through its
    // records until there are no more.
    if (t->masterSlot == 0) {
        uint16_t status = 0;
        const uint32_t next = StepRecNo(slot, true, status);
        if (status != 0) return false;
        t->currentRecord = static_cast<int32_t>(next);
        return true;
    }
    // The link index's key of the current record: the key buffer may hold another index's.
    const uint32_t old = static_cast<uint32_t>(std::max(t->currentRecord, 0));
    KeyBuffer saved;
    BuildKey(slot, t->linkIndex, t->recordBuffer, saved, old, nullptr);
    t->keyBuffer = saved;
    // The next key must agree with the old one in the link parts. When it does not, the records of
    // this master are used up and the old key is put back.
    if (IndexNext(slot, t->linkIndex) != 0 ||
        !KeysMatch(saved.data(), t->keyBuffer.data(), t->linkKey.data())) {
        t->keyBuffer = saved;
        return false;
    }
    const uint32_t next = GetLe32(t->keyBuffer.data());
    // An index that hands out the same record again would keep ReadNextLinked from making
    // progress, so it is reported as defective and the walk ends.
    if (next == old) {
        IndexDefectError(slot, t->linkIndex);
        t->keyBuffer = saved;
        return false;
    }
    // Only the number changes here; positionFrom reads the record afterwards.
    t->currentRecord = static_cast<int32_t>(next);
    return true;
}

void saveOtherPosition(const TableDesc& t) {
    StackPush(&t.currentRecord, 4);
    StackPush(t.keyBuffer.data(), static_cast<uint16_t>(t.keyBuffer.size()));
    StackPush(&t.linkIndex, 1);
    StackPush(t.linkKey.data(), static_cast<uint16_t>(t.linkKey.size()));
    StackPush(&t.masterSlot, 1);
}

// The stack gives the values back in reverse, so this order must mirror saveOtherPosition exactly.
void restoreOtherPosition(TableDesc& t) {
    StackPop(&t.masterSlot, 1);
    StackPop(t.linkKey.data(), static_cast<uint16_t>(t.linkKey.size()));
    StackPop(&t.linkIndex, 1);
    StackPop(t.keyBuffer.data(), static_cast<uint16_t>(t.keyBuffer.size()));
    StackPop(&t.currentRecord, 4);
}

// The auto number of the record of `table` whose ID key the text gives; the record is made
// when there is none.  0 for an empty text or a table without ID index.
uint32_t findOrMakeByIdKey(uint8_t table, std::string_view text) {
    TableDesc* t = TableOf(table);
    if (t == nullptr || text.empty() || t->autoNumberField == 0 || t->recordBuffer == nullptr) {
        return 0;
    }
    // The search uses the table's own buffers. Each way out below this line therefore has to
    // restore the position, or the stack gets out of step.
    SaveTablePosition(table);
    KeyBuffer key;
    MakeSearchKey(table, 1, text, key, 0);
    // The key's values go into the record buffer as well, so that a record appended for an unknown
    // ID carries them.
    KeyToRecord(table, key, t->recordBuffer);
    t->keyBuffer = key;
    // A successful seek may stop at a key other than the wanted one, so the key found is compared
    // with the one searched for.
    const bool found = IndexReady(table, 1, false) && IndexSeek(table, 1) == 0 &&
                       KeysMatch(key.data(), t->keyBuffer.data(), IndexKeyDef(*t->indexes[1]));
    if (found) {
        t->accessPath = kPathPhysical;
        t->currentRecord = static_cast<int32_t>(GetLe32(t->keyBuffer.data()));
        RereadCurrentRecord(table);
    } else if (AssignAutoNumber(table) != 0 || AppendRecord(table, true, 0) != 0) {
        // No record, no number to link to (the error is set).
        RestoreTablePosition(table);
        return 0;
    }
    // The number has to be taken before the old position comes back, while the buffer holds the
    // found or new record.
    const uint32_t number = AutoNumberOf(table);
    RestoreTablePosition(table);
    return number;
}

// The items of an R field's value: separated by "/", leading and trailing blanks removed,
// each at most 60 characters.
std::vector<std::string> linkItems(std::string_view text) {
    // " Red / Blue//" gives "Red" and "Blue": the empty pieces after the last two slashes are
    // dropped.
    std::vector<std::string> items;
    std::size_t at = 0;
    while (at <= text.size()) {
        const std::size_t end = std::min(text.find('/', at), text.size());
        std::string item(text.substr(at, end - at));
        DeleteLeadingChars(item, ' ');
        // The cut comes before the trailing blanks are removed, so a blank left at the cut goes as
        // well.
        if (item.size() > kItemMax) item.resize(kItemMax);
        TrimRight(item);
        if (!item.empty()) items.push_back(item);
        at = end + 1;
    }
    return items;
}

// Index 3 of a relation table pairs its fields 1 and 2.
bool pairIndexReady(uint8_t relation) {
    if (!IndexReady(relation, 3, false)) return false;
    const uint8_t* parts = IndexKeyDef(*TableAt(relation)->indexes[3]);
    // The top two bits of a part's field word are masked off, so that only the rest is compared
    // with the field number.
    return (KeyPartAt(parts, 0).field & 0x3FFF) == 1 && (KeyPartAt(parts, 1).field & 0x3FFF) == 2;
}

// Pairs this record with each far record the text names, making far records that do not exist yet.
// Pairs that are stored already and not named in the text are left alone.
void putRelationField(uint8_t slot, const FieldDesc& field, std::string_view text) {
    const uint8_t relation = linkByte(field, 38);
    const uint8_t far = linkByte(field, 39);
    TableDesc* r = TableOf(relation);
    // A pair takes 8 bytes, two numbers of 4 bytes each, so a shorter relation record could not
    // hold it.
    if (r == nullptr || TableOf(far) == nullptr || r->recordBuffer == nullptr ||
        r->recordSize < 8) {
        return;
    }
    const uint32_t own = AutoNumberOf(slot);
    for (const std::string& item : linkItems(text)) {
        const uint32_t farNumber = findOrMakeByIdKey(far, item);
        if (farNumber == 0) continue;  // no far record to pair with (the error is set)
        const bool hasPairIndex = r->indexCount >= 3 && r->indexes[3];
        // If index 3 exists but does not load, existing pairs cannot be recognised, and the
        // remaining items are given up.
        if (hasPairIndex && !IndexReady(relation, 3, false)) return;
        std::vector<uint8_t> pair(r->recordSize, 0);
        PutLe32(pair.data(), own);
        PutLe32(pair.data() + 4, farNumber);
        if (hasPairIndex && pairIndexReady(relation)) {
            KeyBuffer key;
            BuildKey(relation, 3, pair.data(), key, 0, nullptr);
            // The pair is there already. With a usable pair index, "Red/Red" therefore adds one
            // record, not two.
            if (KeyExists(relation, 3, key)) continue;
        }
        std::memcpy(r->recordBuffer, pair.data(), 8);
        AppendRecord(relation, true, 0);
    }
}

}  // namespace

// ---- Relation set ----------------------------------------------------------------------

bool PositionLinkedTable(uint8_t slot) {
    TableDesc* t = TableOf(slot);
    if (t == nullptr) return false;
    if (t->masterSlot == 0) {
        if (t->recordCount == 0) {
            t->currentRecord = 0;
            ClearRecordBuffer(slot);
            return false;
        }
        uint16_t status = 0;
        t->currentRecord = static_cast<int32_t>(EndRecNo(slot, true, status));
        return status == 0 && RereadCurrentRecord(slot) == 0;
    }
    const TableDesc* master = TableOf(t->masterSlot);
    if (master == nullptr || master->recordBuffer == nullptr ||
        !IndexReady(slot, t->linkIndex, false)) {
        return false;
    }
    KeyBuffer key;
    // The search key is built from the master's record buffer, with linkKey as its definition in
    // place of an index of the master. The master must have been positioned before this table.
    BuildKey(t->masterSlot, -1, master->recordBuffer, key, 0, t->linkKey.data());
    t->keyBuffer = key;
    if (IndexSeek(slot, t->linkIndex) == 0 &&
        KeysMatch(key.data(), t->keyBuffer.data(), t->linkKey.data())) {
        t->currentRecord = static_cast<int32_t>(GetLe32(t->keyBuffer.data()));
        return RereadCurrentRecord(slot) == 0;
    }
    // The buffer is cleared so that fields of the previously linked record do not show up beside
    // the new master.
    ClearRecordBuffer(slot);
    return false;
}

// The return value tells only whether the start record could be read again. Linked tables without
// a record are reported in MissingLinkSet and do not change it.
uint16_t ReadSetRecord(uint8_t slot, uint32_t mask, bool reread) {
    MissingLinkSet = 0;
    RelationSet& set = ActiveRelationSet;
    // The old set is dropped before anything can fail, so an early return leaves no active set
    // behind.
    set = RelationSet();
    TableDesc* t = TableOf(slot);
    if (t == nullptr) return 0;
    uint32_t lockMask = 0;
    BitInclude(lockMask, slot);
    NetLockSharedSet(lockMask);
    uint16_t status = 0;
    if (reread) {
        status = RereadCurrentRecord(slot);
        if (status != 0) {
            NetUnlockSharedSet(lockMask);
            return status;
        }
    }
    // Without a start record nothing can be linked: all wanted tables count as missing and the set
    // stays inactive.
    if (t->currentRecord <= 0) {
        MissingLinkSet = mask;
        BitInclude(MissingLinkSet, slot);
        NetUnlockSharedSet(lockMask);
        return 0;
    }
    // A working copy, because masters can become optional during the walk while OptionalMask
    // itself must not change.
    uint32_t optional = OptionalMask;
    uint32_t visited = 0;
    BitExclude(mask, slot);
    BitInclude(visited, slot);
    set.active = 1;
    set.entries[0] = RelationSetEntry{1, slot};
    // Round robin over the open tables until every table of the mask has its place; a table
    // waits for its master.  A round without progress (masters in a cycle) ends the walk.
    uint8_t s = slot;
    int idle = 0;
    while (mask != 0 && idle <= OpenTableCount) {
        // Slots run from 1 to OpenTableCount: with three tables and a start at 2 the order is 3,
        // 1, 2, 3 and so on.
        s = static_cast<uint8_t>(s % OpenTableCount + 1);
        ++idle;
        if (!BitIn(mask, s)) continue;
        TableDesc* d = TableOf(s);
        const uint8_t master =
            d != nullptr && TableOf(d->masterSlot) != nullptr ? d->masterSlot : 0;
        // A master that was not asked for is drawn into the mask. Say slot 4 hangs on 3, 3 hangs
        // on the start table 1, and the mask holds only 4. The first pass over 4 adds 3, the next
        // round places 3 as entry 1, and then 4 follows as entry 2.
        if (master != 0 && !BitIn(visited, master)) {
            if (!BitIn(mask, master)) {
                BitInclude(mask, master);
                idle = 0;
            }
            // Each lock taken is noted in lockMask, so the one unlock at the end covers them all
            // and none is taken twice.
            if (!BitIn(lockMask, master)) {
                NetLockShared(master);
                BitInclude(lockMask, master);
            }
            // If a table may be missing, the master it is reached through may be missing too.
            if (BitIn(optional, s) && !BitIn(optional, master)) {
                BitInclude(optional, master);
                idle = 0;
            }
            continue;
        }
        idle = 0;
        BitExclude(mask, s);
        BitInclude(visited, s);
        if (set.count + 1u >= set.entries.size()) continue;
        const int e = ++set.count;
        set.entries[e] = RelationSetEntry{0, s};
        const int masterEntry = master != 0 ? entryOf(master) : -1;
        bool found = false;
        // A master without a record has nothing to link from, so the table is emptied and not
        // searched.
        if (masterEntry >= 0 && set.entries[masterEntry].found == 0) {
            ClearRecordBuffer(s);
        } else {
            found = PositionLinkedTable(s);
            // The tables before this one may have other records that do lead to a match. The new
            // entry still has found = 0 and is skipped, so the search moves an earlier entry on,
            // and positionFrom tries this table again.
            if (!found && !BitIn(optional, s)) found = ReadNextLinked(static_cast<uint16_t>(e + 1));
        }
        set.entries[e].found = found ? 1 : 0;
        if (!found && !BitIn(optional, s)) BitInclude(MissingLinkSet, s);
    }
    // Tables whose masters never came in.
    MissingLinkSet |= mask;
    NetUnlockSharedSet(lockMask);
    return status;
}

// The last table changes fastest, like the last digit of a counter. Once its records are used up,
// the table before it moves on and those behind start afresh. p counts from 1, as SetPositionInSet
// does, so p = 3 begins with entry 2. Entry 0 is not moved: false means that the start record has
// no further combination.
bool ReadNextLinked(uint16_t p) {
    RelationSet& set = ActiveRelationSet;
    if (p == 0 || set.active == 0) return false;
    for (int e = std::min<int>(p - 1, set.count); e >= 1; --e) {
        if (set.entries[e].found == 0) continue;
        while (advance(e)) {
            if (positionFrom(e)) return true;
        }
    }
    return false;
}

// Positions count from 1, so 0 can mean that the table is not in the set. Slot 0 asks for the last
// position. Without an active set the current table is 1 and any other table 2.
uint16_t SetPositionInSet(uint8_t slot) {
    const RelationSet& set = ActiveRelationSet;
    if (set.active == 0) return slot == CurrentTable ? 1 : 2;
    if (slot == 0) return static_cast<uint16_t>(set.count + 1);
    const int e = entryOf(slot);
    return e < 0 ? 0 : static_cast<uint16_t>(e + 1);
}

uint8_t FirstSetTableInMask(uint32_t mask) {
    const RelationSet& set = ActiveRelationSet;
    if (set.active != 0) {
        for (int e = 0; e <= set.count; ++e) {
            // Entries are in the order ReadSetRecord placed them, masters first, so this is not
            // necessarily the lowest slot in the mask.
            if (BitIn(mask, set.entries[e].slot)) return set.entries[e].slot;
        }
    }
    return CurrentTable;
}

void ClearRelationSet() {
    // The entries stay as they are; clearing the flag is enough because the functions that use the
    // set look at it first.
    ActiveRelationSet.active = 0;
}

void CheckRelationSet() {
    RelationSet& set = ActiveRelationSet;
    if (CurrentTable > OpenTableCount) set.active = 0;
    for (int e = 0; e <= set.count && set.active != 0; ++e) {
        // A slot above OpenTableCount no longer names an open table, so the whole set is given up.
        if (set.entries[e].slot > OpenTableCount) set.active = 0;
    }
}

void PushRelationSet() {
    StackPush(ActiveRelationSet);
}

void PopRelationSet() {
    StackPop(ActiveRelationSet);
}

void PushPositions() {
    SaveTablePosition(CurrentTable);
    StackPush(CurrentTable);
    const RelationSet& set = ActiveRelationSet;
    if (set.active != 0) {
        for (int e = 1; e <= set.count; ++e) SaveTablePosition(set.entries[e].slot);
    }
    // The set goes on the stack last, because PopPositions needs it first to know which tables to
    // restore.
    PushRelationSet();
}

void PopPositions() {
    PopRelationSet();
    const RelationSet& set = ActiveRelationSet;
    if (set.active != 0) {
        // Runs backwards, since the entry saved last lies on top of the stack.
        for (int e = set.count; e >= 1; --e) RestoreTablePosition(set.entries[e].slot);
    }
    StackPop(CurrentTable);
    RestoreTablePosition(CurrentTable);
}

void PushTablesInMask(uint32_t mask) {
    PushRelationSet();
    for (uint8_t slot = 1; slot <= OpenTableCount; ++slot) {
        if (BitIn(mask, slot)) SaveTablePosition(slot);
    }
}

// Needs the same mask and the same number of open tables as the push, or positions would go to the
// wrong tables.
void PopTablesInMask(uint32_t mask) {
    for (uint8_t slot = OpenTableCount; slot >= 1; --slot) {
        if (BitIn(mask, slot)) RestoreTablePosition(slot);
    }
    PopRelationSet();
}

// Saves where all open tables except slot stand, so that slot keeps what happens to it in between.
// Record buffers are not part of it: PopOtherPositions brings back record numbers, keys and links
// only.
void PushOtherPositions(uint8_t slot) {
    StackPush(CurrentTable);
    PushRelationSet();
    for (uint8_t other = 1; other <= OpenTableCount; ++other) {
        if (other != slot && TableOf(other) != nullptr) saveOtherPosition(*TableOf(other));
    }
}

void PopOtherPositions(uint8_t slot) {
    for (uint8_t other = OpenTableCount; other >= 1; --other) {
        if (other != slot && TableOf(other) != nullptr) restoreOtherPosition(*TableOf(other));
    }
    PopRelationSet();
    StackPop(CurrentTable);
}

// ---- Link fields -----------------------------------------------------------------------

void BindLinkFields(uint8_t first) {
    const uint8_t before = CurrentTable;
    for (uint8_t slot = std::max<uint8_t>(first, 1); slot <= OpenTableCount; ++slot) {
        TableDesc* t = TableOf(slot);
        if (t == nullptr) continue;
        UpperCaseOem(t->fileName);
        for (uint16_t f = 1; f <= t->fields.size(); ++f) {
            FieldDesc& field = t->fields[f - 1];
            // An R field is bound once: sizeMinus1 is set to 1 below, which keeps a later run from
            // taking its link bytes for a name again.
            if (field.fieldType() == kFieldR && !field.takesBytes() && field.sizeMinus1 == 0) {
                cutName(field);
                std::string relationName;
                RelFileName("", field.nameText(), relationName);
                const uint8_t relation = FindOpenTable(relationName);
                MarkRelationIndex(relation);
                linkByte(field, 38) = relation;
                linkByte(field, 39) = 0;
                linkByte(field, 40) = 1;
                field.sizeMinus1 = 1;
                if (relation != 0) {
                    // Field 2 of the relation table links to the far side, so its target is the
                    // table the R field finally leads to.
                    linkByte(field, 39) = LinkTargetOf(relation, 2);
                    t->hasLinkFields = 1;
                }
            } else if (field.fieldType() == kFieldL && field.name[0] != 0) {
                cutName(field);
                // L fields are bound anew on each run, so bytes left from an earlier one are
                // cleared first.
                linkByte(field, 39) = linkByte(field, 41) = linkByte(field, 42) = 0;
                t->hasLinkFields = 1;
                const uint8_t target = LinkTargetOf(slot, f);
                linkByte(field, 38) = target;
                linkByte(field, 40) = LinkIndexOf(slot, f);
                if (target != 0) BitInclude(t->linkedSlots, target);
            }
        }
    }
    // Binding from table 1 on makes table 1 current; a later start keeps the table that was
    // current.
    CurrentTable = first == 1 ? 1 : before;
}

uint8_t LinkTargetOf(uint8_t slot, uint16_t field) {
    const TableDesc* t = TableOf(slot);
    if (t == nullptr || field < 1 || field > t->fields.size()) return 0;
    const std::string name = NameInParens(t->fields[field - 1].nameText());
    // "@" in the parentheses stands for the field's own table, so a field named "Parent(@)" links
    // records of one table to each other.
    if (name == "@") return slot;
    return name.empty() ? 0 : FindOpenTable(name);
}

uint8_t LinkIndexOf(uint8_t slot, uint16_t field) {
    const TableDesc* t = TableOf(slot);
    if (t == nullptr) return 0;
    for (uint8_t i = 1; i <= t->indexCount && i < kMaxIndexes; ++i) {
        if (!t->indexes[i]) continue;
        const uint8_t* parts = IndexKeyDef(*t->indexes[i]);
        const KeyPart first = KeyPartAt(parts, 0);
        const KeyPart second = KeyPartAt(parts, 1);
        // The field must lead the key and either stand alone or be followed by a part of
        // kLinkPartType. The first such index is taken, and 0 means there is none.
        if (first.field == field && (second.field == 0 || second.type == kLinkPartType)) return i;
    }
    return 0;
}

void MarkRelationIndex(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    // A table counts as a relation table when its first two fields are both links.
    if (t != nullptr && t->fields.size() >= 2 && t->fields[0].fieldType() == kFieldL &&
        t->fields[1].fieldType() == kFieldL) {
        t->relationIndex = 1;
    }
}

bool HasLinkFieldTo(uint8_t slot, std::string_view name) {
    const TableDesc* t = TableAt(slot);
    if (t == nullptr) return false;
    // Both names go through CleanNameStr before they are compared, so the caller may pass the name
    // as it is written.
    const std::string wanted = CleanNameStr(name);
    for (const FieldDesc& field : t->fields) {
        if (field.fieldType() == kFieldR &&
            CollateCompare(CleanNameStr(field.nameText()), wanted) == 0) {
            return true;
        }
    }
    return false;
}

void PutFieldValue(uint8_t slot, uint16_t field, const ValueBuffer& value, uint16_t valueType) {
    TableDesc* t = TableOf(slot);
    if (t == nullptr || t->recordBuffer == nullptr || field < 1 || field > t->fields.size()) return;
    const FieldDesc& d = t->fields[field - 1];
    if (d.fieldType() == kFieldR) {
        // An R field has no bytes in the record itself; its value lives as pairs in the relation
        // table. Values that are not text are ignored.
        if (valueType == kValueText && linkByte(d, 38) != 0 && linkByte(d, 39) != 0) {
            putRelationField(slot, d, ValueText(value));
        }
        return;
    }
    ValueBuffer stored = value;
    if (d.fieldType() == kFieldL && valueType == kValueText) {
        const uint8_t target = linkByte(d, 38);
        // The text is the ID key of the target record, which is made if it does not exist. Empty
        // text, or a record that could not be made, gives 0, and that is stored as the link.
        const uint32_t number = findOrMakeByIdKey(target, ValueText(value));
        SetValueReal(stored, static_cast<double>(number));
    }
    StoreFieldValue(field, t->recordBuffer, t->fields.data(), stored);
}

bool CheckLinkPath(uint16_t n) {
    for (uint16_t i = 0; i <= n && i < kMaxLinkPath; ++i) {
        if (TableOf(LinkPath[i].slot) == nullptr ||
            !ValidFieldNo(LinkPath[i].slot, LinkPath[i].field)) {
            return false;
        }
    }
    // The loop stops at the array's end, so a path that is too long is turned down here.
    return n < kMaxLinkPath;
}

// Goes from the start record through n links. On success of the last step the table is left on the
// linked record with its old position still on the stack, so the caller owes one
// RestoreTablePosition once table is not 0. That also holds when status reports that the last
// record could not be read.
void FollowLinkPath(uint16_t n, uint8_t& table, uint16_t& field, uint16_t& status) {
    table = 0;
    field = 0;
    status = 1;
    const TableDesc* start = TableOf(LinkPath[0].slot);
    if (n == 0 || n >= kMaxLinkPath || start == nullptr || start->recordBuffer == nullptr ||
        !ValidFieldNo(LinkPath[0].slot, LinkPath[0].field)) {
        return;
    }
    uint32_t value = FieldWordOf(LinkPath[0].field, start->recordBuffer, start->fields.data());
    status = 0;
    for (uint16_t i = 1; i <= n; ++i) {
        const uint8_t slot = LinkPath[i].slot;
        TableDesc* t = TableOf(slot);
        if (t == nullptr || t->autoNumberField == 0 || t->recordBuffer == nullptr) {
            status = 1;
            return;
        }
        // The auto number in index 0 names the record.
        NetLockShared(slot);
        const KeyBuffer saved = t->keyBuffer;
        // A key of index 0 is the record number in 4 bytes and then the auto number. The record
        // number is not known yet and stays 0 for the seek.
        t->keyBuffer.fill(0);
        PutLe32(t->keyBuffer.data() + 4, value);
        uint32_t record = 0;
        // The seek may stop at another number, so the value is compared; without a match record
        // stays 0.
        if (IndexSeek(slot, 0) == 0 && GetLe32(t->keyBuffer.data() + 4) == value) {
            record = GetLe32(t->keyBuffer.data());
        }
        // The key buffer is put back before SaveTablePosition, so that the saved position is the
        // one from before the search.
        t->keyBuffer = saved;
        NetUnlockShared(slot);
        LinkPathRecord = record;
        LinkPathValue = value;
        SaveTablePosition(slot);
        t->accessPath = kPathPhysical;
        t->currentRecord = static_cast<int32_t>(record);
        status = ReadRecord(slot, record);
        if (i == n) {
            table = slot;
            field = LinkPath[i].field;
            return;
        }
        // Must be read before the next line but one restores the table, which brings its earlier
        // record back.
        value = ValidFieldNo(slot, LinkPath[i].field)
                    ? FieldWordOf(LinkPath[i].field, t->recordBuffer, t->fields.data())
                    : 0;
        RestoreTablePosition(slot);
        // Tested after the restore, so that a failed step in the middle leaves nothing on the
        // stack.
        if (status != 0) return;
    }
}

bool AnyTextFieldMatches(uint8_t slot, std::string_view pattern) {
    const TableDesc* t = TableOf(slot);
    if (t == nullptr || t->recordBuffer == nullptr) return false;
    for (uint16_t f = 1; f <= t->fields.size(); ++f) {
        // Only S fields that take up bytes of their own are searched, and the first match ends the
        // search.
        if (t->fields[f - 1].fieldType() != kFieldS || !t->fields[f - 1].takesBytes()) continue;
        std::string text;
        FieldToStr(*t, f, t->recordBuffer, t->fields.data(), text);
        if (MatchWildcard(text, pattern)) return true;
    }
    return false;
}

void InitLinkedTables() {
    // Puts the shared state back to its starting values. Anything pushed on the state stack is
    // left there.
    ActiveRelationSet = RelationSet();
    MissingLinkSet = 0;
    LinkPath = {};
    LinkPathRecord = 0;
    LinkPathValue = 0;
}

}  // namespace vortelle
