#pragma once
// The relations layer between the storage engine and the exports: index descriptions (the
// text form of a key definition), the relation tree that links the open relations around
// the current one, creating the files of a new relation, and computing formula fields and
// formula keys.  The storage engine and the formula language reach it through the
// procedure variables that `InitRelationLayer` fills.
//
// Texts are OEM short strings.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/storage/engine_hooks.h"
#include "engine/storage/table_desc.h"

namespace vortelle {

// ---- Index descriptions ----------------------------------------------------------------

// Parses an index description of a relation into a key definition (50 bytes, zeroed
// first): true when valid and the key has at most 256 bytes; otherwise the engine error
// is set.
bool ParseIndexDescription(uint8_t relation, std::string_view description, KeyDef& parts);
// Renames a relation's file set (table file, companions, implicit index files) into the
// new name's folder: 0, or -1 with the old set left whole.  `prepare`, where given, is told
// each file and its new name once the set is complete and before anything is renamed; a
// false answer renames nothing.
int16_t FileSetRename(
    const std::string& oldName, const std::string& newName, const std::string& key,
    uint32_t keyValue,
    const std::function<bool(const std::string& from, const std::string& to)>& prepare = {});
// The index of a relation whose file name equals name (the first 12 characters, exact),
// or -1.
int16_t IndexNumberByName(uint8_t rltn, std::string_view name);
// Creates index file "<name>.IND" of the relation from a description and builds it: the
// new index number (1..15), or 0.
int16_t CreateIndexFromDescription(bool enabled, uint8_t relation, std::string_view description,
                                   std::string_view indexName, uint8_t unique,
                                   ProgressProcType progress);

// ---- Relation tree and link entries -----------------------------------------------------

// Relations reachable from the current one (current included), every open relation, the
// relations of the last relation-set description, and the error of the last link step.
extern uint32_t LinkedRelationMask;
extern uint32_t OpenRelationMask;
extern uint16_t LinkError;

// A relation-set description: items separated by ",": link entries ("$A[...]=$B[...]",
// pushed), and names of open relations (added to `RelationSetMask`, which is then closed
// over the masters), and aliases ("alias=name", opened as temporary relations).  With apply
// false the description is only checked.  Errors go to `LinkError` and the formula error
// record.
void ParseRelationSet(std::string_view text, bool apply);
// Opens a second, read-only relation named aliasName (upper case, the base's extension
// ".REL" or ".DAT") over the files of relation base: 0, or the error also kept in
// `LinkError` (17 the name is open, 94 too many relations, 58 no such base).
int16_t OpenAlias(std::string_view aliasName, uint8_t base);
// One static or pushed link entry: "$A[description]=$B[description]".
uint16_t ParseStaticLink(std::string_view text, bool checkOnly);
void AddLinkEntry(std::string_view text);
void ClearLinkEntries();
uint16_t RelationSetDepth();
void DropRelationSetsTo(uint16_t depth);
void SaveRelationCount();
void ClearSavedRelationCount();
void CloseTemporaryRelations(bool reselect);
bool RelationsInSet(uint32_t mask);
// Rebuilds the tree for the current relation.
void BuildRelationTree();
// Makes the relation current and rebuilds the tree; a link error becomes error 16.
void SelectRelation(uint8_t relation);
// Closes relations n..count, each after the appends its cursors confirmed are written (see
// LeaveRelation): the number of confirmed records that could not be written.
uint32_t CloseRelationsFrom(uint8_t n);
// In a forked child: how many of the open relations (1..n) it took over from its parent
// and has not closed yet.  They stay the parent's when the child ends.
extern uint8_t ForkedRelationCount;

// ---- Creating relation files -------------------------------------------------------------

// Writes the file set of a new relation from a prepared descriptor (its fields, choice
// lists, formulas and ranges; `idKey` and `nextAutoNumber` for an ADL relation).  keyText is
// stored as given.  0, or the file error (also set as the engine error).
uint16_t CreateRelationFiles(TableDesc& desc, std::string_view fileName, bool createLinkTables,
                             uint8_t ownerRltn, uint32_t keyValue, std::string_view keyText);
// Names of the link tables of R fields for the next creation.
bool AddLinkName(uint16_t field, std::string_view name);
void FreeLinkNames();
std::string LinkNameOf(uint16_t field);

// Puts a descriptor into slot 1 (as the only open relation, and the current one) for the
// storage routines that work on a slot; the real relation 1, the count and the current
// relation come back when it ends.
class SlotOneStandIn {
public:
    explicit SlotOneStandIn(TableDesc& desc);
    ~SlotOneStandIn();
    SlotOneStandIn(const SlotOneStandIn&) = delete;
    SlotOneStandIn& operator=(const SlotOneStandIn&) = delete;

private:
    std::unique_ptr<TableDesc> saved_;
    uint8_t count_;
    uint8_t current_;
};

// ---- Formula fields ------------------------------------------------------------------------

// Computes the formula fields of the relation's record buffer: 0 or the error.
uint16_t RecomputeFormulaFields(uint8_t relation, bool keepFixed);
// The value of a formula key for the relation's current record (text: short string with
// its length byte; number: six-byte real).
void FormulaKeyValue(uint8_t relation, const std::string& exprText, uint8_t* result,
                     uint16_t& error, uint8_t evaluate);

// Fills the procedure variables of the storage engine and the formula language that this
// layer serves (in sets the caller installs), and puts its state back to the start.
void InitRelationLayer(StorageHookSet& storage, FormulaHookSet& formula);

}  // namespace vortelle
