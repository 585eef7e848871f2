// The relation tree: every open relation that can be reached from the current one gets a
// master, a link index and a link key, from three sources: the link fields of the
// relations' own structure (L and R fields), link entries written as text, and aliases.

#include <cstring>
#include <memory>
#include <vector>

#include "engine/formula/tokenizer.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/table_cursor.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/records.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tables.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

// Works out which open relations hang under the current one, and keeps the link texts and
// temporary aliases that feed this. BuildRelationTree sorts the open relations into masks of
// linked and unlinked ones, then runs its sources in a fixed order. `place` moves a relation from
// unlinked to linked, so the first source to reach a relation decides its master. ParseRelationSet
// fills the link entries and opens aliases before it has the tree built. Slots stay contiguous
// from 1 to OpenTableCount, which is why closing runs from the top down.
uint32_t LinkedRelationMask = 0;
uint32_t OpenRelationMask = 0;
uint8_t ForkedRelationCount = 0;
uint16_t LinkError = 0;

namespace {

// Static and pushed entries share this limit.
constexpr std::size_t kMaxLinkEntries = 30;

struct LinkEntry {
    // Set to 1 at the start of each tree build and to 0 once the entry has been tried with one
    // side linked and the other not, so it is used at most once per build.
    uint8_t active = 0;
    uint8_t side1 = 0;
    uint8_t side2 = 0;
    // Each side's key serves in either role: as the index to find on the child, or as the link key
    // taken from the master, depending on which side is linked first.
    KeyDef parts1{};
    KeyDef parts2{};
};

std::vector<std::unique_ptr<LinkEntry>> entries;
// Counts the entries pushed through AddLinkEntry; those pushed by calling ParseStaticLink directly
// are not in it.
uint16_t entryDepth = 0;
// Is 0 except while DropRelationSetsTo runs.
uint16_t entryFloor = 0;
uint16_t savedRelationCount = 0;

// During a build a relation is in at most one of these masks. Aliases wait in the third until the
// current relation's own link fields have been followed.
uint32_t unlinkedMask = 0;
uint32_t linkedMask = 0;
uint32_t aliasMask = 0;

// Link data lies inside the field's name array, and positions are counted with an offset of 2:
// byte 38 is name[36]. The position must be at least 2.
uint8_t linkByte(const FieldDesc& field, int byte) {
    return field.name[byte - 2];
}

// The remaining parts stay zero, and a part with field 0 ends the key.
KeyDef singlePart(uint16_t field) {
    KeyDef key{};
    SetKeyPart(key.data(), 0, KeyPart{field, 4, kFieldL});
    return key;
}

// Callers check the unlinked mask first. Since a placed relation leaves that mask, it cannot be
// given a second master in the same build, and the links cannot form a ring.
void place(uint8_t child, uint8_t master, uint8_t index, const KeyDef& key) {
    TableDesc* c = TableOf(child);
    if (c == nullptr) return;
    c->masterSlot = master;
    c->linkIndex = index;
    c->linkKey = key;
    BitExclude(unlinkedMask, child);
    BitInclude(linkedMask, child);
}

void followFields(uint8_t r, bool rFirst);

// All direct targets are placed before any of them is followed. If relation 1 links to 2 and 3,
// and 2 also links to 3, then 3 ends up under 1, not under 2. The targets are then followed last
// to first.
void followLFields(uint8_t r) {
    TableDesc* t = TableOf(r);
    if (t == nullptr || t->hasLinkFields == 0) return;
    std::vector<uint8_t> placed;
    for (uint16_t f = 1; f <= t->fields.size() && unlinkedMask != 0; ++f) {
        const FieldDesc& field = t->fields[f - 1];
        if (field.fieldType() != kFieldL || !field.takesBytes()) continue;
        const uint8_t target = linkByte(field, 38);
        if (target == 0 || !BitIn(unlinkedMask, target)) continue;
        place(target, r, 0, singlePart(f));
        placed.push_back(target);
    }
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) followFields(*it, true);
}

// An R field brings in two relations: the link table goes under r, and the far relation under the
// link table. Both must still be unlinked, otherwise the field is passed over whole.
void followRFields(uint8_t r) {
    TableDesc* t = TableOf(r);
    if (t == nullptr || t->hasLinkFields == 0) return;
    std::vector<uint8_t> placed;
    for (uint16_t f = 1; f <= t->fields.size() && unlinkedMask != 0; ++f) {
        const FieldDesc& field = t->fields[f - 1];
        if (field.fieldType() != kFieldR) continue;
        const uint8_t table = linkByte(field, 38);
        const uint8_t far = linkByte(field, 39);
        if (table == 0 || far == 0 || !BitIn(unlinkedMask, table) || !BitIn(unlinkedMask, far))
            continue;
        // k is the link table's index that leads from r, and the far relation is reached through
        // the table's other field. With byte 40 equal to 2, the table is read by index 2 using r's
        // auto number, and its field 1 leads to the far relation.
        const uint8_t k = linkByte(field, 40) == 2 ? 2 : 1;
        const uint16_t other = k == 1 ? 2 : 1;
        place(far, table, 0, singlePart(other));
        place(table, r, k, singlePart(t->autoNumberField));
        // Only the far relation is followed further; the link table's own fields are not.
        placed.push_back(far);
    }
    for (auto it = placed.rbegin(); it != placed.rend(); ++it) followFields(*it, true);
}

// The order matters where an L and an R field lead to the same relation, because the first one
// claims it.
void followFields(uint8_t r, bool rFirst) {
    if (rFirst) {
        followRFields(r);
        followLFields(r);
    } else {
        followLFields(r);
        followRFields(r);
    }
}

bool isRelFile(const TableDesc& t) {
    return t.fileName.size() >= 4 && t.fileName.compare(t.fileName.size() - 4, 4, ".REL") == 0;
}

// The first index of c whose key begins with the parts, or a temporary one.
int16_t indexFor(uint8_t c, const KeyDef& parts) {
    return FindOrCreateIndex(c, parts.data(), false, true);
}

// True means the entry was used up, even when no index could be had for the child; in that case
// the child stays unlinked and open to other sources.
bool tryEntry(LinkEntry& e, uint8_t c, const KeyDef& cParts, uint8_t m, const KeyDef& mParts) {
    if (!BitIn(unlinkedMask, c) || !BitIn(linkedMask, m)) return false;
    const int16_t index = indexFor(c, cParts);
    e.active = 0;
    if (index < 0) return true;
    place(c, m, static_cast<uint8_t>(index), mParts);
    return true;
}

// Entries run newest first, so a later one wins over an earlier one for the same relation. Passes
// repeat because an entry may need a relation that another entry links: with B=C then A=B stored
// and C current, the first pass places only B, the second A.
void applyEntries() {
    for (uint8_t pass = 0; pass < OpenTableCount && unlinkedMask != 0; ++pass) {
        bool used = false;
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            LinkEntry& e = **it;
            if (e.active == 0) continue;
            const TableDesc* a = TableOf(e.side1);
            const TableDesc* b = TableOf(e.side2);
            if (a == nullptr || b == nullptr || a->aliasSlot != 0 || b->aliasSlot != 0) continue;
            if (tryEntry(e, e.side1, e.parts1, e.side2, e.parts2) ||
                tryEntry(e, e.side2, e.parts2, e.side1, e.parts1)) {
                used = true;
            }
        }
        if (!used) break;
    }
}

// Links relations that point at an already linked one, the reverse of followLFields. The strict
// run accepts only the current relation as master, so a relation that points both there and
// elsewhere goes under the current one.
void linkBackwards(bool strict) {
    bool placedAny = true;
    while (placedAny && unlinkedMask != 0) {
        placedAny = false;
        for (uint8_t n = 1; n <= OpenTableCount; ++n) {
            TableDesc* t = TableOf(n);
            if (t == nullptr || t->aliasSlot != 0 || !BitIn(unlinkedMask, n) || t->masterSlot != 0)
                continue;
            for (uint16_t f = 1; f <= t->fields.size(); ++f) {
                const FieldDesc& field = t->fields[f - 1];
                if ((field.type & 0x8F) != kFieldL) continue;
                const uint8_t m = linkByte(field, 38);
                const bool ok = m == CurrentTable || (!strict && BitIn(linkedMask, m));
                const uint8_t index = linkByte(field, 40);
                const TableDesc* master = TableOf(m);
                // Index 0 in the field means there is no index by which the master could find
                // these records, so the field cannot be used backwards.
                if (!ok || index == 0 || master == nullptr || m == n) continue;
                place(n, m, index, singlePart(master->autoNumberField));
                followFields(n, true);
                placedAny = true;
                break;
            }
        }
    }
}

// One side of a link text: "$NAME[description]".
bool parseSide(std::string side, uint8_t& relation, KeyDef& parts) {
    TrimStr(side);
    // The error is set ahead of each step, so every early return leaves the right code behind;
    // only full success clears it.
    LinkError = kErrNoFile;
    std::size_t end = side.find('[');
    const bool bracket = end != std::string::npos;
    if (!bracket) end = side.find('.');
    if (end == std::string::npos || end < 2) return false;
    relation = FindOpenTable(side.substr(1, end - 1));
    if (relation == 0) return false;
    std::string description = side;
    if (bracket) {
        description = side.substr(end + 1);
        if (!description.empty()) description.pop_back();
    }
    LinkError = kErrIllegalIndexDefinition;
    if (!ParseIndexDescription(relation, description, parts)) return false;
    LinkError = 0;
    return true;
}

}  // namespace

// Returns the number of entries after the push, or 0. A successful check also returns 0, so with
// checkOnly the caller has to look at LinkError.
uint16_t ParseStaticLink(std::string_view text, bool checkOnly) {
    if (entries.size() >= kMaxLinkEntries) {
        LinkError = kErrOutOfMemory;
        return 0;
    }
    LinkError = kErrEqualsMissing;
    const std::size_t eq = text.find('=');
    if (eq == std::string_view::npos) return 0;
    auto e = std::make_unique<LinkEntry>();
    if (!parseSide(std::string(text.substr(0, eq)), e->side1, e->parts1)) return 0;
    if (!parseSide(std::string(text.substr(eq + 1)), e->side2, e->parts2)) return 0;
    if (checkOnly) return 0;
    e->active = 1;
    entries.push_back(std::move(e));
    return static_cast<uint16_t>(entries.size());
}

void AddLinkEntry(std::string_view text) {
    if (ParseStaticLink(text, false) != 0) ++entryDepth;
}

void ClearLinkEntries() {
    entries.clear();
    entryDepth = 0;
}

uint16_t RelationSetDepth() {
    return entryDepth;
}

// Pops from the end, so uncounted static entries survive as long as they were pushed before the
// counted ones.
void DropRelationSetsTo(uint16_t depth) {
    entryFloor = depth;
    while (entryDepth > entryFloor && !entries.empty()) {
        entries.pop_back();
        --entryDepth;
    }
    entryFloor = 0;
}

void SaveRelationCount() {
    savedRelationCount = OpenTableCount;
}

void ClearSavedRelationCount() {
    savedRelationCount = 0;
}

// The alias loses any extension of its own and takes the base's: "old.x" over "CUST.REL" becomes
// "OLD.REL". On success LinkError is left as it was.
int16_t OpenAlias(std::string_view aliasName, uint8_t base) {
    const TableDesc* b = TableOf(base);
    std::string name(aliasName);
    TrimStr(name);
    UpperCaseOem(name);
    if (const auto dot = name.find('.'); dot != std::string::npos) name.resize(dot);
    if (b == nullptr || name.empty()) {
        LinkError = kErrNoFile;
        return LinkError;
    }
    const std::string& baseName = b->fileName;
    const auto dot = baseName.rfind('.');
    const bool rel = dot != std::string::npos && baseName.substr(dot) == ".REL";
    name += rel ? ".REL" : ".DAT";
    if (FindOpenTable(name) != 0) {
        LinkError = kErrFileOpen;
        return LinkError;
    }
    if (OpenTableCount >= kMaxTables) {
        LinkError = kErrTooManyFiles;
        return LinkError;
    }
    const uint8_t slot = static_cast<uint8_t>(OpenTableCount + 1);
    if (OpenAliasTable(slot, base) != 0) {
        LinkError = kErrOutOfMemory;
        return LinkError;
    }
    // The count rises only after the open succeeded, so a failure leaves no half-open slot
    // counted.
    OpenTableCount = slot;
    TableOf(slot)->fileName = name;
    BitInclude(OpenRelationMask, slot);
    return 0;
}

// Stops at the first relation that is not an alias, even above the saved count.
void CloseTemporaryRelations(bool reselect) {
    while (OpenTableCount > savedRelationCount && TableOf(OpenTableCount) != nullptr &&
           TableOf(OpenTableCount)->aliasSlot != 0) {
        CloseTable(OpenTableCount);
        BitExclude(OpenRelationMask, OpenTableCount);
        --OpenTableCount;
    }
    // entryFloor is 0 here, so all counted entries go.
    DropRelationSetsTo(entryFloor);
    CheckRelationSet();
    // If the current relation was one of the closed aliases, the last remaining one takes over:
    // with 5 open, 3 saved and alias 5 current, the current becomes 3.
    CurrentTable = std::min(CurrentTable, OpenTableCount);
    if (reselect) BuildRelationTree();
}

// Tests that every relation in the mask is open; an empty mask gives true.
bool RelationsInSet(uint32_t mask) {
    for (uint8_t n = 1; n <= kMaxTables; ++n) {
        if (BitIn(mask, n) && TableOf(n) == nullptr) return false;
    }
    return true;
}

void BuildRelationTree() {
    if (CurrentTable == 0 || OpenTableCount == 0 || TableOf(CurrentTable) == nullptr) {
        LinkedRelationMask = 0;
        return;
    }
    unlinkedMask = aliasMask = OpenRelationMask = 0;
    // The previous build used entries up, so they are armed again.
    for (auto& e : entries) e->active = 1;
    for (uint8_t n = 1; n <= OpenTableCount; ++n) {
        TableDesc* t = TableOf(n);
        if (t == nullptr) continue;
        t->masterSlot = 0;
        BitInclude(OpenRelationMask, n);
        if (n == CurrentTable) continue;
        if (t->aliasSlot != 0) {
            BitInclude(aliasMask, n);
        } else {
            BitInclude(unlinkedMask, n);
        }
    }
    linkedMask = 0;
    BitInclude(linkedMask, CurrentTable);
    LinkError = 0;
    // Text entries come before the link fields and therefore override them.
    applyEntries();
    const TableDesc& current = *TableOf(CurrentTable);
    if (LinkError == 0 && current.aliasSlot == 0 && unlinkedMask != 0) {
        followFields(CurrentTable, !isRelFile(current));
    }
    // From here on aliases count as unlinked too; until now no link field could claim them.
    unlinkedMask |= aliasMask;
    aliasMask = 0;
    applyEntries();
    linkBackwards(true);
    linkBackwards(false);
    // The backward links may have linked a side that an unused entry was waiting for.
    applyEntries();
    for (uint8_t n = 1; n <= OpenTableCount; ++n) {
        TableDesc* t = TableOf(n);
        if (t == nullptr || n == CurrentTable || !BitIn(linkedMask, n)) continue;
        // Linked relations are read through their link index from now on; unlinked ones keep their
        // access path.
        t->accessPath = kPathIndex;
        t->currentIndex = t->linkIndex;
    }
    LinkedRelationMask = linkedMask;
}

void SelectRelation(uint8_t relation) {
    if (TableOf(relation) == nullptr) return;
    SetCurrentTable(relation);
    BuildRelationTree();
    if (LinkError != 0) SetEngineError(kErrIllegalLink);
}

uint32_t CloseRelationsFrom(uint8_t n) {
    if (n == 0) n = 1;
    // What a forked child's cursors took over on its parent's relations is the parent's to
    // write.
    const uint8_t inherited = ForkedRelationCount;
    // Lowered before the loop, which goes by the saved value. With 5 open, 3 inherited and n = 2,
    // relations 5 and 4 are written and closed, 3 and 2 only forgotten, and 1 stays inherited.
    if (ForkedRelationCount >= n) ForkedRelationCount = static_cast<uint8_t>(n - 1);
    const uint8_t before = CurrentTable;
    uint32_t unwritten = 0;
    for (uint8_t s = OpenTableCount; s >= n && s >= 1; --s) {
        if (s > inherited) {
            // Must come before CloseTable, while the relation is still open to take its confirmed
            // appends.
            unwritten += LeaveRelation(s);
            CloseTable(s);
        } else {
            ForgetTable(s);
        }
        BitExclude(OpenRelationMask, s);
        OpenTableCount = static_cast<uint8_t>(s - 1);
    }
    CheckRelationSet();
    if (OpenTableCount == 0) {
        CurrentTable = 0;
        OpenRelationMask = 0;
        LinkedRelationMask = 0;
        ClearLinkEntries();
        return unwritten;
    }
    if (before > OpenTableCount) SelectRelation(OpenTableCount);
    // Entries naming a closed slot must go, or they would apply to whichever relation is opened in
    // that slot next.
    for (std::size_t i = 0; i < entries.size();) {
        if (entries[i]->side1 > OpenTableCount || entries[i]->side2 > OpenTableCount) {
            entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
            if (entryDepth > 0) --entryDepth;
        } else {
            ++i;
        }
    }
    return unwritten;
}

// Starts from a clean set: the aliases and pushed entries of the previous description are dropped
// first. Parsing stops at the first error.
void ParseRelationSet(std::string_view text, bool apply) {
    CloseTemporaryRelations(apply);
    RelationSetMask = 0;
    LinkError = 0;
    uint16_t syntaxError = 0;
    std::size_t errorAt = 0;
    std::size_t pos = 0;
    // The "<=" lets an empty last item through, so "A," and an empty text are reported as
    // incomplete.
    while (pos <= text.size() && LinkError == 0 && syntaxError == 0) {
        // One item: up to the next "," outside square brackets.
        std::size_t end = pos;
        int depth = 0;
        // Commas inside brackets belong to the item: "$A[X,Y]=$B[Z],C" gives two items.
        while (end < text.size() && (text[end] != ',' || depth > 0)) {
            if (text[end] == '[') ++depth;
            if (text[end] == ']' && depth > 0) --depth;
            ++end;
        }
        std::string item(text.substr(pos, end - pos));
        TrimStr(item);
        // One-based start of the item: in "A,,B" the empty item is reported at 3.
        errorAt = pos + 1;
        if (item.empty()) {
            syntaxError = kErrIncompleteExpression;
        } else if (item[0] == '$') {
            if (apply) {
                AddLinkEntry(item);
            } else {
                ParseStaticLink(item, true);
            }
        } else if (const auto eq = item.find('='); eq != std::string::npos) {
            std::string base = item.substr(eq + 1);
            TrimStr(base);
            const uint8_t r = FindOpenTable(base);
            if (r == 0) {
                LinkError = kErrNoFile;
            } else {
                OpenAlias(std::string_view(item).substr(0, eq), r);
            }
        } else {
            const uint8_t r = FindOpenTable(item);
            if (r == 0) {
                LinkError = kErrNoFile;
            } else {
                BitInclude(RelationSetMask, r);
            }
        }
        if (end >= text.size()) break;
        pos = end + 1;
    }
    // The tree has to exist before the closing step below, which reads each relation's master.
    if (apply && LinkError == 0 && syntaxError == 0) BuildRelationTree();
    if (syntaxError != 0) {
        SetFormulaError(syntaxError, static_cast<uint16_t>(errorAt), text);
        return;
    }
    if (LinkError != 0) {
        SetFormulaError(LinkError, static_cast<uint16_t>(errorAt), text);
        return;
    }
    // Repeats until nothing is added, because a master may sit in a slot already passed. With 4
    // under 2 and 2 under 3, the first round adds 2 and the second adds 3.
    for (bool grew = true; grew;) {
        grew = false;
        for (uint8_t n = 1; n <= OpenTableCount; ++n) {
            const TableDesc* t = TableOf(n);
            if (t == nullptr || !BitIn(RelationSetMask, n) || t->masterSlot == 0) continue;
            if (!BitIn(RelationSetMask, t->masterSlot)) {
                BitInclude(RelationSetMask, t->masterSlot);
                grew = true;
            }
        }
    }
}

// The working masks need no reset, as each build sets them before use. ForkedRelationCount is
// kept.
void InitRelationTree() {
    entries.clear();
    entryDepth = entryFloor = savedRelationCount = 0;
    LinkedRelationMask = OpenRelationMask = 0;
    LinkError = 0;
}

}  // namespace vortelle
