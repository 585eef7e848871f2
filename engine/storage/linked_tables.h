#pragma once
// Linked tables.  A detail table can be linked to a master table (its master slot, link
// index and link key definition, set by the relation layer): whenever the master moves,
// the detail stands on the first record whose link key equals the key built from the
// master's record.  The relation set records the tables that `ReadSetRecord` positioned,
// every master before its details, so that `ReadNextLinked` can step through the
// combinations of linked records.
//
// A record also points to records of other tables through link fields: an L field holds
// the auto number of a record of its target table (named in parentheses in the field's
// name, "@" for the table itself); an R field names a relation table whose records pair
// this table's auto numbers with those of a far table.  The link data of a field lies in
// the tail of its name: byte 38 the target (or relation) table's slot, byte 39 an R field's
// far table, byte 40 the index over an L field (1 for an R field), byte 43 1 once an R
// field is bound.

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"

namespace vortelle {

struct RelationSetEntry {
    uint8_t found = 0;  // the table stands on a linked record
    uint8_t slot = 0;
};

// 64 bytes: entry 0 is the table the set was read for.
struct RelationSet {
    uint8_t active = 0;
    uint8_t count = 0;  // entries after entry 0
    std::array<RelationSetEntry, 31> entries = {};
};
static_assert(sizeof(RelationSet) == 64);

extern RelationSet ActiveRelationSet;
// The tables of the last `ReadSetRecord` that found no linked record.
extern uint32_t MissingLinkSet;

// A link path of the formula language: entry 0 the starting table and field, each further
// entry a table and the field to take there.
struct LinkPathEntry {
    uint8_t slot = 0;
    uint16_t field = 0;
};
inline constexpr std::size_t kMaxLinkPath = 86;
extern std::array<LinkPathEntry, kMaxLinkPath> LinkPath;
extern uint32_t LinkPathRecord;  // the record the last `FollowLinkPath` step found
extern uint32_t LinkPathValue;

// ---- Relation set ----------------------------------------------------------------------

// Positions the tables in mask on the records linked to slot's current record (read
// again first with reread) and builds the relation set: 0, or the read status.
uint16_t ReadSetRecord(uint8_t slot, uint32_t mask, bool reread);
// Positions one table on its first linked record (the first record without a master).
bool PositionLinkedTable(uint8_t slot);
// Steps to the next combination of linked records, from the table at 1-based set position
// p backwards to entry 1; false when there is none.
bool ReadNextLinked(uint16_t p);
// slot's 1-based position in the set; without an active set 1 for the current table,
// else 2; 0 for a table that is not in the active set.
uint16_t SetPositionInSet(uint8_t slot);
inline uint16_t SetPosition(uint8_t slot) {
    if (ActiveRelationSet.active == 0) return slot == CurrentTable ? 1 : 2;
    return SetPositionInSet(slot);
}
uint8_t FirstSetTableInMask(uint32_t mask);
void ClearRelationSet();
void CheckRelationSet();

// Saving positions on the state stack; each pop undoes exactly its push.
void PushRelationSet();
void PopRelationSet();
void PushPositions();
void PopPositions();
void PushTablesInMask(uint32_t mask);
void PopTablesInMask(uint32_t mask);
void PushOtherPositions(uint8_t slot);
void PopOtherPositions(uint8_t slot);

// ---- Link fields -----------------------------------------------------------------------

// Resolves the link data of every table from slot first to the open count.
void BindLinkFields(uint8_t first);
uint8_t LinkTargetOf(uint8_t slot, uint16_t field);
uint8_t LinkIndexOf(uint8_t slot, uint16_t field);
// True when the table has an R field whose clean name equals the clean name of name.
bool HasLinkFieldTo(uint8_t slot, std::string_view name);
// The table is the link table of an R field: when its fields 1 and 2 are L fields it links
// the two relations they name and becomes a relation index.
void MarkRelationIndex(uint8_t slot);
// Stores a formula value into a field of the record buffer.  A text for an L field names
// the target record by its ID key, and a text for an R field names far records ("a/b/c");
// records that do not exist yet are made.
void PutFieldValue(uint8_t slot, uint16_t field, const ValueBuffer& value, uint16_t valueType);
// Every entry 0..n names an open table and one of its fields.
bool CheckLinkPath(uint16_t n);
// Follows the link path through the auto-number indexes; the last table's position stays
// pushed for the caller to restore.  status 0 when every table was reached.
void FollowLinkPath(uint16_t n, uint8_t& table, uint16_t& field, uint16_t& status);
// True when an S field of the record buffer matches the wildcard pattern.
bool AnyTextFieldMatches(uint8_t slot, std::string_view pattern);

// The unit's start.
void InitLinkedTables();

}  // namespace vortelle
