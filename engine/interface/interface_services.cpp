// What the storage engine and the formula language ask of the interface: table cursors
// made and dropped by formulas, cursors that follow an emptied relation, positions and
// marks of the cursor behind a relation or a host view, and blobs loaded from files.
// Also the exports of the multi-user settings and of the descriptions of a relation and
// an index.

#include "engine/interface/interface_services.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "engine/formula/memo_functions.h"
#include "engine/formula/rynvars.h"
#include "engine/interface/export_support.h"
#include "engine/interface/record_transfer.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/btrees.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/text_helpers.h"
#include "platform/fs/regular_file.h"

namespace vortelle {

namespace {

// The static helpers and public routines here become the formula language's procedures once
// InitInterfaceServices has put them into a hook set. The view helpers share one path:
// HostViewTable turns a view number into a checked cursor handle, viewCursor turns that into the
// cursor, and each helper has its own answer for a view without one. Relation calls go by the
// highest cursor handle instead. ImportBlobFile drives the blob exports a host would use, on a
// temporary cursor, and then hands the stored chain to the relation's record buffer. The exports
// at the end run inside GuardedVoid and convert texts between the host's ANSI and the engine's
// OEM.
TableCursor* viewCursor(int32_t view) {
    const int8_t table = HostViewTable(view);
    return table != 0 ? CursorOf(table) : nullptr;
}

// The cursor with the highest handle on the relation, nil when none.
TableCursor* lastCursorOn(uint8_t rltn) {
    if (TableOf(rltn) == nullptr) return nullptr;
    for (int n = kMaxCursors; n >= 1; --n) {
        TableCursor* c = CursorOf(n);
        if (c != nullptr && c->relation == rltn) return c;
    }
    return nullptr;
}

// A view without a cursor gives -1, so that it differs from a cursor with no marks, which gives 0.
int32_t viewMarkCount(int32_t view) {
    const TableCursor* c = viewCursor(view);
    return c != nullptr ? static_cast<int32_t>(c->marks.count()) : -1;
}

bool viewIsMarked(int32_t view, uint32_t record) {
    const TableCursor* c = viewCursor(view);
    if (c == nullptr) return false;
    // Record 0 asks about the record the cursor stands on.
    if (record == 0) record = c->recNo;
    return c->marks.find(record) != MarkList::npos;
}

// Replaces the whole mark list. The elements end at the first one that converts to 0, so 5, 9, 0,
// 12 with a count of 4 marks only 5 and 9. A null array just clears the marks. The result is 0 in
// every case, also when the view has no cursor.
uint16_t viewSetMarks(int32_t view, double* elements, uint32_t count) {
    TableCursor* c = viewCursor(view);
    if (c == nullptr) return 0;
    c->marks.clear();
    for (uint32_t i = 0; i < count && elements != nullptr; ++i) {
        const int32_t record = RealToLongInt(elements[i]);
        if (record == 0) break;
        c->marks.add(static_cast<uint32_t>(record));
    }
    return 0;
}

uint16_t viewGetMarks(int32_t view, double* elements, uint32_t count) {
    const TableCursor* c = viewCursor(view);
    if (c == nullptr || elements == nullptr) return 0;
    // Zeros behind the last mark end the list in the form viewSetMarks reads: marks 5 and 9 with a
    // count of 4 come out as 5, 9, 0, 0. Marks beyond count are left out, and without a cursor the
    // array stays untouched.
    std::fill(elements, elements + count, 0.0);
    const uint32_t n = std::min(count, c->marks.count());
    for (uint32_t i = 0; i < n; ++i) elements[i] = c->marks.numbers[i];
    return 0;
}

uint16_t viewLineNo(int32_t view, int32_t line) {
    TableCursor* c = viewCursor(view);
    if (c == nullptr) return 0;
    if (line > 0) c->viewLine = static_cast<uint16_t>(line - 1);
    return static_cast<uint16_t>(c->viewLine + 1);
}

int8_t createFieldCursor(uint8_t relation) {
    return CreateTableProc(relation);
}

void deleteFieldCursor(int8_t cursor) {
    DeleteTableProc(cursor);
}

int32_t embedBlob(uint8_t relation, uint16_t field, const std::string& file) {
    return ImportBlobFile(relation, field, file);
}

// A memo of the relation's current record was rewritten by a formula: cursors showing
// the relation read their records again.
void memoChanged(uint8_t relation, uint16_t /*field*/) {
    NotifyCursorsOfChange(relation, 0);
}

// (by the engine's own letter case, whatever locale the host has set)
uint16_t blobKind(const std::string& fileName) {
    // The first matching extension decides. A name that matches none, such as one without an
    // extension, falls through to 10.
    static constexpr std::pair<const char*, uint16_t> kKinds[] = {
        {".BMP", 2}, {".DIB", 2}, {".PCX", 4}, {".WAV", 6}, {".WMF", 8}};
    for (const auto& [extension, kind] : kKinds) {
        if (HasFileExt(fileName, extension)) return kind;
    }
    return 10;
}

}  // namespace

int8_t HostViewTable(int32_t view) {
    if (RunnerHooks.ViewTableLookup == nullptr) return 0;
    int8_t table = RunnerHooks.ViewTableLookup(view);
    if (table == 0) table = PrimaryTable;
    // The host's answer and the primary table pass the same check, so a caller gets either a valid
    // handle or 0.
    return TableHdlValid(table) ? table : int8_t{0};
}

int8_t CreateTableProc(uint8_t rltn) {
    const TableHdl table = RynTableCreate(rltn);
    TableCursor* c = CursorOf(table);
    TableDesc* t = TableOf(rltn);
    // A failed creation skips the copy, and its code is returned as it came.
    if (table > 0 && c != nullptr && t != nullptr) {
        // The new cursor starts on the relation's current record.
        const uint8_t* buffer = RelationBuffer(rltn);
        // The shorter of the two lengths bounds the copy, so neither buffer is overrun if they
        // differ.
        std::memcpy(c->record.data(), buffer,
                    std::min<std::size_t>(c->record.size(), t->recordSize));
        // recNo is unsigned: a negative current record becomes 0 here instead of a huge record
        // number.
        c->recNo = static_cast<uint32_t>(std::max(t->currentRecord, 0));
    }
    return table;
}

void ResetTablesOfRelation(uint8_t rltn) {
    for (int n = 1; n <= kMaxCursors; ++n) {
        TableCursor* c = CursorOf(n);
        if (c == nullptr || c->relation != rltn) continue;
        // Both lists hold record numbers, which name nothing once the relation is emptied. The
        // record buffer keeps its size and is only zeroed.
        c->pathMarks.clear();
        c->marks.clear();
        c->recNo = 0;
        std::fill(c->record.begin(), c->record.end(), 0);
    }
}

// On the path marks the place is searched for, not stored: with path marks 12, 40, 77 and record
// 40 the result is 2. A record that is not in the list gives 0, and -1 means that no cursor uses
// the relation.
int32_t RelationTablePosition(uint8_t rltn) {
    const TableCursor* c = lastCursorOn(rltn);
    if (c == nullptr) return -1;
    if (c->accessPath != kPathMarks) return static_cast<int32_t>(c->recNo);
    const std::size_t i = c->pathMarks.find(c->recNo);
    return i == MarkList::npos ? 0 : static_cast<int32_t>(i + 1);
}

int32_t RelationTablePathCount(uint8_t rltn) {
    const TableCursor* c = lastCursorOn(rltn);
    // Counts the path marks whatever access path the cursor is on, so the number alone does not
    // show that the cursor walks them.
    return c == nullptr ? -1 : static_cast<int32_t>(c->pathMarks.count());
}

// Field numbers start at 1. Each failure before the store at the end leaves the relation's record
// buffer as it was.
int32_t ImportBlobFile(uint8_t rltn, uint16_t field, const std::string& fileName) {
    TableDesc* t = TableOf(rltn);
    if (t == nullptr || field < 1 || field > t->fields.size()) return 0;
    // Only a regular file is taken in: a pipe would hold the open until a writer came, and
    // a device has no size to announce.
    struct stat st = {};
    const int fd = platform::fs::openRegularFile(AssignFileOem(fileName), O_RDONLY, &st);
    if (fd < 0) return 0;
    // Closes the file on every return below. It points at fd, so it must be declared after fd and
    // go out of scope before it.
    const std::unique_ptr<const int, void (*)(const int*)> closer(&fd, [](const int* f) { ::close(*f); });
    const off_t size = st.st_size;
    // With the 2 bytes of the kind word added, the largest size taken gives 0x7FFFFFFF, which
    // still fits a signed 32-bit length.
    if (size > 0x7FFFFFFD) return 0;
    // The blob exports find a field by name through a cursor. This temporary one starts as a copy
    // of the relation's current record, so the field is resolved against the right row.
    const TableHdl table = CreateTableProc(rltn);
    if (table <= 0) return 0;
    std::string name = FieldNameOf(*t, field, false);
    // The name goes through the export a host calls, so it is handed over in the host's code page.
    OemToAnsiStr(name);
    int32_t result = 0;
    // The announced length covers the kind word and the file's bytes.
    if (RynTableInitPutBlob(table, name.c_str(), static_cast<uint32_t>(size + 2)) == 0) {
        const uint16_t kind = blobKind(fileName);
        // The low byte goes first, whatever the machine's byte order: kind 6 is written as 6, 0.
        const uint8_t kindBytes[2] = {static_cast<uint8_t>(kind), static_cast<uint8_t>(kind >> 8)};
        bool ok = RynTablePutBlobBlock(kindBytes, 2) == 2;
        // 32767 is the largest block RynTablePutBlobBlock accepts. A file of 70000 bytes goes over
        // as 32767, 32767 and 4466.
        std::vector<char> block(32767);
        off_t left = size;
        while (ok && left > 0) {
            const auto n = static_cast<std::size_t>(std::min<off_t>(left, 32767));
            // (A file cut short meanwhile fails the take.)
            ssize_t got = 0;
            // A read broken off by a signal is simply repeated; other errors fall into the length
            // check below.
            do got = ::read(fd, block.data(), n);
            while (got < 0 && errno == EINTR);
            if (got != static_cast<ssize_t>(n)) {
                ok = false;
                break;
            }
            // The export returns the bytes it took, or an error code; anything but the full block
            // ends the loop.
            ok = RynTablePutBlobBlock(block.data(), static_cast<uint16_t>(n)) == static_cast<int>(n);
            left -= static_cast<off_t>(n);
        }
        // Done stands before ok in the condition on purpose: it must run after a failed copy too,
        // because it ends the open transfer and gives back the blob lock.
        if (RynTableDonePutBlob(table, name.c_str()) == 0 && ok) {
            // The relation's record buffer takes the new blob; the old one stays while a
            // stored record may name it (an edit's confirm gives it back).
            const TableCursor* c = CursorOf(table);
            // Done wrote the new chain's reference into the temporary cursor's own record, so it
            // has to be read there before the cursor is deleted.
            const uint32_t added = FieldWordOf(field, c->record.data(), t->fields.data());
            StoreFieldChain(rltn, field, FieldWordOf(field, RelationBuffer(rltn), t->fields.data()),
                            added, false);
            // The size leaves out the kind word. An empty file therefore also gives 0.
            result = static_cast<int32_t>(size);
        }
    }
    DeleteTableProc(table);
    return result;
}

// SETRECORD: the other relation stands on its first record linked to the relation's
// current record.  The relation set a running evaluation walks is kept.
void LinkPosition(uint8_t rltn, uint8_t other) {
    if (TableOf(rltn) == nullptr || TableOf(other) == nullptr || rltn == other) return;
    uint32_t mask = 0;
    // The set holds the other relation alone, so it is the only one asked to be positioned.
    BitInclude(mask, other);
    PushRelationSet();
    ReadSetRecord(rltn, mask, false);
    PopRelationSet();
}

// Only fills the caller's set. InitEngineInterface installs it later, together with what the other
// modules add.
void InitInterfaceServices(FormulaHookSet& hooks) {
    hooks.CreateFieldCursorHook = createFieldCursor;
    hooks.DeleteFieldCursorHook = deleteFieldCursor;
    hooks.ClearRelationProc = ResetTablesOfRelation;
    hooks.RecordPositionProc = RelationTablePosition;
    hooks.MarkCountProc = RelationTablePathCount;
    hooks.ViewMarkCount = viewMarkCount;
    hooks.ViewIsMarked = viewIsMarked;
    hooks.ViewSetMarks = viewSetMarks;
    hooks.ViewGetMarks = viewGetMarks;
    hooks.ViewPage = viewLineNo;
    hooks.EmbedBlobHook = embedBlob;
    hooks.DraftFieldHook = TakeIntoDraft;
    hooks.MemoChangedHook = memoChanged;
    hooks.LinkPositionProc = LinkPosition;
    hooks.CopyFieldsProc = CopyFieldsHook;
    InitFullText(hooks);
}

}  // namespace vortelle

using namespace vortelle;

namespace {

// A text field of a host record as an OEM text (at most max characters, zero or not).
std::string fieldText(const char* field, std::size_t size, std::size_t max) {
    // strnlen stops at the field's end or at max, so a field filled to its last byte needs no
    // terminator.
    std::string s(field, strnlen(field, std::min(size, max)));
    AnsiToOemStr(s);
    return s;
}

// Clears the whole field first, so nothing old remains behind a shorter text. One byte is held
// back for the terminating zero: a field of 80 bytes takes at most 79 characters. The size must be
// at least 1.
void fieldOut(char* field, std::size_t size, std::string_view oem) {
    std::memset(field, 0, size);
    OemStrToPChar(field, oem.substr(0, size - 1), static_cast<uint16_t>(size - 1));
}

// A station id from the system's random source, never 0.
uint32_t randomStationId() {
    std::random_device source;
    uint32_t id = 0;
    while (id == 0) id = source();
    return id;
}

// Rounds down and counts a negative size as 0: 2047 bytes give 1.
uint32_t kilobytes(int64_t bytes) {
    return static_cast<uint32_t>(std::max<int64_t>(bytes, 0) / 1024);
}

}  // namespace

// ---- Multi-user -----------------------------------------------------------------------------

RYN_EXPORT void RynSetNetParams(const NetParams* params) {
    GuardedVoid([&] {
        if (params == nullptr) return;
        ApplyNetParams(params->StationId, fieldText(params->UserName, sizeof params->UserName, 40),
                       fieldText(params->NetModeDirs, sizeof params->NetModeDirs, 255),
                       fieldText(params->NetDir, sizeof params->NetDir, 127),
                       fieldText(params->NeverShared, sizeof params->NeverShared, 255));
    });
}

RYN_EXPORT void RynGetDefaultNetParams(NetParams* params) {
    GuardedVoid([&] {
        if (params == nullptr) return;
        std::memset(params, 0, sizeof *params);
        std::strcpy(params->NetModeDirs, "AUTO");
        std::error_code ec;
        const std::string cwd = std::filesystem::current_path(ec).string();
        // The copy brings no terminator; the cleared record supplies it. A path over 127 bytes, or
        // a failed lookup, leaves the field empty.
        if (!ec && cwd.size() <= 127) std::memcpy(params->NetDir, cwd.data(), cwd.size());
        params->StationId = randomStationId();
        // Asking for the defaults also changes engine state: the fresh station id becomes the
        // random seed.
        RandomSeed = params->StationId;
        std::strcpy(params->UserName, "Undefined");
    });
}

// Each output pointer may be null and is then skipped. For a handle without an open relation
// nothing is written at all.
RYN_EXPORT void RynGetNetMonitorInfo(TableHdl table, uint16_t* users, uint16_t* waitingWriters,
                                     uint16_t* lockState, char* buffer, uint16_t size) {
    GuardedVoid([&] {
        const TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return;
        uint16_t userCount = 0, waiting = 0;
        int16_t lock = 0;
        std::string text;
        GetNetMonitorText(c->relation, userCount, waiting, size, text, lock);
        if (users != nullptr) *users = userCount;
        if (waitingWriters != nullptr) *waitingWriters = waiting;
        if (lockState != nullptr) *lockState = static_cast<uint16_t>(lock);
        if (buffer != nullptr) {
            // Up to size characters are copied and the zero goes behind them, so the buffer must
            // hold size + 1 bytes: a size of 10 can write 11.
            const std::size_t n = std::min<std::size_t>(text.size(), size);
            std::memcpy(buffer, text.data(), n);
            buffer[n] = '\0';
        }
    });
}

// ---- Descriptions ---------------------------------------------------------------------------

RYN_EXPORT void RynRltnGetInfo(uint8_t rltn, RltnInfo* info) {
    GuardedVoid([&] {
        TableDesc* t = TableOf(rltn);
        if (t == nullptr || info == nullptr) return;
        std::memset(info, 0, sizeof *info);
        fieldOut(info->Directory, sizeof info->Directory, t->directory);
        fieldOut(info->FileName, sizeof info->FileName, t->directory + t->fileName);
        info->RecordCount = RelationRecordCount(rltn);
        info->FieldCount = t->dataFieldCount;
        info->RecordSize = t->recordSize;
        const int64_t tableBytes = t->tableFile ? LowFileSize(*t->tableFile) : 0;
        int64_t total = tableBytes;
        // Index slots count from 1. One that is missing, not ready or without a tree is passed
        // over, and its file is then absent from the total.
        for (uint8_t i = 1; i <= t->indexCount && i < kMaxIndexes; ++i) {
            if (!t->indexes[i] || !IndexReady(rltn, i, false) || t->indexes[i]->btree == nullptr)
                continue;
            total += LowFileSize(t->indexes[i]->btree->file);
        }
        info->MemoUsable = t->memoFile && t->memoUnusable == 0 ? 1 : 0;
        info->BlobUsable = t->blobFile && t->blobUnusable == 0 ? 1 : 0;
        if (t->memoFile) total += LowFileSize(*t->memoFile);
        if (t->blobFile) total += LowFileSize(*t->blobFile);
        // Both figures are rounded from byte sums. Two files of 1536 bytes give a total of 3,
        // where adding rounded parts would give 2.
        info->TableKB = kilobytes(tableBytes);
        info->TotalKB = kilobytes(total);
    });
}

RYN_EXPORT void RynIndexGetInfo(uint8_t rltn, const char* indexName, IndexInfo* info) {
    GuardedVoid([&] {
        TableDesc* t = TableOf(rltn);
        if (t == nullptr || info == nullptr) return;
        // Cleared before the index is looked up, so an unknown or unready index leaves a record of
        // zeros for the host to recognise.
        std::memset(info, 0, sizeof *info);
        const int16_t n = IndexNumberByName(rltn, TextIn(indexName));
        if (n < 0 || !IndexReady(rltn, static_cast<uint8_t>(n), false)) return;
        const IndexDesc& index = *t->indexes[static_cast<std::size_t>(n)];
        if (index.btree == nullptr) return;
        const BTreeIndex& b = *index.btree;
        fieldOut(info->Name, sizeof info->Name, index.fileName);
        // The tree's key length includes 4 bytes that are not reported: 24 in the tree is shown as
        // 20.
        info->KeyLength = static_cast<uint16_t>(b.keyLength - 4);
        info->HalfPage = b.halfCapacity;
        info->Height = b.height;
        // Widened before multiplying, so the product is formed in 32 bits: a half capacity of 100
        // gives 6553400.
        info->MaxKeys = static_cast<uint32_t>(b.halfCapacity) * 65534u;
        info->PageSize = b.pageSize;
    });
}
