#pragma once
// Table cursors: a host works on a relation through any number of cursors, each with its
// own current record, record image, access path, marks and relation sets.  The relation's
// descriptor holds only one position, so every cursor operation loads the cursor into its
// relation, works there and saves the relation back into the cursor.
//
// Handles: a table handle is 1..50 (`TableHdl`, a signed byte), a relation handle 1..the
// number of open relations.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/formula/token_string.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/table_desc.h"

namespace vortelle {

inline constexpr int kMaxCursors = 50;

// The negative results that the exports share (the engine's error numbers, negated, are
// the others).
enum InterfaceResult : int16_t {
    kRefused = -1,       // operation refused or open failed
    kNotUsable = -7,     // not a usable field or value
    kNoRecord = -11,     // end of the access path, or the record is not on it
    kBadRelation = -17,  // a relation function's handle is bad
    kBadTable = -101,    // a table function's handle is bad
    kPathError = -201,   // the access path could not be stepped
};

// A field name a host gave a cursor, read for the lookup (see CursorFieldNo).
struct CachedFieldName {
    std::string given;  // the host's text
    FieldReference reference;
};

struct SavedFormula {
    uint16_t field = 0;
    std::string text;
};

struct TableCursor {
    uint8_t relation = 0;
    uint16_t recSize = 0;
    uint16_t fieldCount = 0;
    uint32_t recNo = 0;
    uint32_t recNoBeforeAppend = 0;
    uint8_t accessPath = kPathPhysical;
    uint8_t indexNo = 0;
    std::vector<uint8_t> record;       // recSize bytes
    std::vector<uint8_t> savedRecord;  // recSize bytes
    TokenString searchCode;
    bool hasSearchCode = false;
    uint32_t readAlongSet = 0;
    uint32_t formulaRelations = 0;
    uint32_t searchRelations = 0;
    uint32_t embeddedRelations = 0;
    uint32_t ownRelations = 0;
    uint32_t savedReadAlongSet = 0;
    uint32_t savedFormulaRelations = 0;
    KeyBuffer key{};
    uint8_t searchIndex = 0;
    uint8_t searchMode = 0;  // 0 none, 1 index search, 2 condition search
    uint32_t searchCounter = 0;
    std::unique_ptr<KeyBuffer> rangeLow;
    std::unique_ptr<KeyBuffer> rangeHigh;
    MarkList pathMarks;
    MarkList marks;
    uint8_t dirty = 0;
    uint8_t moved = 0;
    uint8_t searchHit = 0;
    uint8_t relTable = 0;
    uint8_t protectedChange = 0;
    uint16_t editDepth = 0;
    uint16_t appendDepth = 0;
    // The error of a draw of the new record's auto number that failed (0: drawn, or none to
    // draw): its confirm is refused, and its cancel gives back no number.
    uint16_t autoNumberError = 0;
    int8_t master = 0;
    int8_t linkMaster = 0;
    std::vector<std::vector<uint8_t>> pendingAppends;
    std::vector<SavedFormula> savedFormulas;
    std::vector<uint8_t> savedFieldFlags;
    bool formulasSaved = false;
    uint16_t viewLine = 0;
    uint32_t readLockSet = 0;
    uint8_t writerAnnounced = 0;
    uint8_t recordLocked = 0;
    uint8_t sharedLock = 0;
    uint8_t reportOpen = 0;      // between RynTableStartReport and RynTableEndReport
    uint8_t continuousRead = 0;  // between the start and end of a continuous read
    // The last field names given by text, read once each (replaced in turn).
    mutable std::array<CachedFieldName, 8> fieldNames;
    mutable uint8_t nextFieldName = 0;
};

// Slots 1..50 (index 0 unused); nil when free.
extern std::array<std::unique_ptr<TableCursor>, kMaxCursors + 1> Cursors;
extern int8_t PrimaryTable;
// Set around imports, deletions of marked records, replacements and continuous reads:
// cursors are not re-read one by one and the dirty test answers 0.
extern uint8_t BulkFlag;

TableCursor* CursorOf(int table);  // nil for a handle that names no cursor
// The cursor's relation, nil when it is no longer open (or its slot now holds another
// relation of another record size).
TableDesc* CursorRelation(const TableCursor& cursor);
// The field a host's field name (text, number or prefix) names in the cursor's relation, 0
// if none.  The reading of the text is kept per cursor; the field is looked up every time.
uint16_t CursorFieldNo(const TableCursor& cursor, const char* name);
bool TableHdlValid(int table);
bool RltnHdlValid(int rltn);

// ---- Moving state between a cursor and its relation ------------------------------------

void LoadCursorIntoRelation(int table);
void SaveRelationIntoCursor(int table);
void LoadCursorForRead(int table);
// Reads the cursor's current record with its relation set; the storage result (0 = read).
uint16_t RereadCursorRecord(int table);
// A record of relation rltn changed: other cursors that read it become dirty and re-read.
void NotifyCursorsOfChange(uint8_t rltn, int16_t exceptTable);
uint32_t RelationRecordCount(uint8_t rltn);
// The relation's own record buffer (allocated on first use).
uint8_t* RelationBuffer(uint8_t rltn);

// Bracket a formula evaluation against a table: the relation's position and mark list are
// saved and the cursor's record, access path and path marks loaded into the relation; the
// leave puts them back.  An invalid table still keeps the pair balanced.
void EnterTableContext(int table);
void LeaveTableContext();
// For the primary table only: its path marks become a copy of its relation's mark list.
void SyncPrimaryPosition(int table);
// `RynTableDelete` for the engine's own callers.
int16_t DeleteTableProc(int table);

// ---- Positioning along the access path -------------------------------------------------

uint32_t CursorEnd(int table, bool first, uint16_t& status);
uint32_t CursorStep(int table, bool forward, uint16_t& status);
bool KeyOutOfRange(uint8_t rltn, uint8_t index, const KeyBuffer* low, const KeyBuffer& key,
                   const KeyBuffer* high);
void SaveCursorFormulas(TableCursor& cursor);
void RestoreCursorFormulas(TableCursor& cursor);

// ---- Record life cycle helpers ------------------------------------------------------------

bool RecordIsEmpty(uint8_t rltn, const uint8_t* record);
// The memo or blob chain old that the draft of the cursor (its new or edited record) named
// in the field was replaced: it goes now when no stored record can name it, that is when it
// was written earlier in the same new record or edit; a chain the stored record names goes
// when the edit is confirmed.
void ReleaseReplacedChain(const TableCursor& cursor, uint16_t field, uint8_t type, uint32_t old);
// The cursor whose new or edited record the relation's record buffer holds: the table of the
// innermost evaluation on the relation (`EnterTableContext`) while it appends or edits and
// the relation still stands on that record; nil otherwise.
TableCursor* DraftCursorOf(uint8_t rltn);
// The formula language's `DraftFieldHook`: the field of that draft takes the reference.
bool TakeIntoDraft(uint8_t rltn, uint16_t field, uint32_t ref);
bool RecordEditedByOtherCursor(int table, uint8_t rltn);
// The storage layer's `EditHoldsRecordProc`: a cursor other than the table holds an open
// edit (its record mark taken) of the relation's current record.
bool EditHoldsRecord(int16_t table, uint8_t rltn);
void RenumberCursorsAfterDelete(uint8_t rltn, uint32_t deletedRec, uint32_t countBefore);
void RereadMovedCursors();
void GiveBackAutoNumber(uint8_t rltn);
// Writes the cursor's pending appends, oldest first, under the exclusive lock (waited for
// with the lock protocol's time-out).  A failed one is dropped and its error set; the rest
// wait on for the next flush, or with `pastFailures` are written all the same.  When the
// lock cannot be had none is written: the error (108 after the time-out, else 110) names
// the table and how many were not written, and they wait on, or with `pastFailures` are
// dropped.  The number that failed.
uint32_t FlushPendingAppends(int table, bool pastFailures = false);
// Gives up the station locks the cursor holds on its relation: its record mark, its
// waiting-writer announcement, a protected change's exclusive lock and the shared lock it
// took when it was made.
void ReleaseCursorLocks(TableCursor& cursor);
// Before a relation closes: what its cursors confirmed while another station held it is
// written (their errors name the file), and the cursors give up their locks on it; they
// stay until the host deletes them.  The number of confirmed records that could not be
// written.
uint32_t LeaveRelation(uint8_t rltn);
// Sorts a mark list by the keys of an index description: 0, 98 bad description, 99 too
// many marks.
int16_t SortMarks(uint8_t rltn, std::string_view description, MarkList& marks);
// The ID key text of the record of the ADL relation whose auto number is value.
std::string LinkText(uint8_t rltn, uint32_t value);

// Frees every cursor and puts the interface's state back to the start (tests).
void ResetCursors();

}  // namespace vortelle
