#include "engine/storage/tables.h"

#include <array>
#include <cstring>
#include <exception>
#include <utility>

#include "engine/storage/blob_file.h"
#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

uint16_t HeaderOnlyCounter = 0;
uint8_t DeferredFlushSwitch = 0;

namespace {

// Runs its action when the scope is left by an exception.
template <typename F>
class OnException {
public:
    explicit OnException(F action) : action_(std::move(action)) {}
    ~OnException() {
        if (std::uncaught_exceptions() <= exceptions_) return;
        try {
            action_();
        } catch (...) {
        }
    }
    OnException(const OnException&) = delete;
    OnException& operator=(const OnException&) = delete;

private:
    F action_;
    int exceptions_ = std::uncaught_exceptions();
};

// Whether the system refused to write a file: no right to it, or a write-protected medium
// (a file system mounted read-only).
bool noWriteRight(uint16_t lowError) {
    return lowError == platform::fs::kErrorAccessDenied || lowError == platform::fs::kErrorWriteProtect;
}

constexpr uint8_t kRightBits = 0x0F;
constexpr uint8_t kMaxTableCode = 10;
constexpr uint8_t kMaskWidth = 77;

std::array<uint8_t, kMaxTables + 1> remoteGuard = {};

// The smallest stored size (set byte included) a field of each type can have.
uint16_t minimumSize(const FieldDesc& field) {
    static constexpr uint8_t kMinimum[14] = {1, 1, 2, 6, 1, 1, 4, 2, 1, 4, 4, 2, 0, 2};
    return static_cast<uint16_t>(kMinimum[field.fieldType()] + (field.hasSetByte() ? 1 : 0));
}

// Field descriptors that no record could hold: an unknown type, a field too small for its
// value, or fields that together need more than the record size.
bool descriptorsHold(const TableDesc& t) {
    uint32_t total = 0;
    for (const FieldDesc& field : t.fields) {
        if (field.fieldType() > kFieldZ) return false;
        if (!field.takesBytes()) continue;
        if (field.storedSize() < minimumSize(field)) return false;
        total += field.storedSize();
    }
    return total <= t.recordSize;
}

bool sameFile(std::string_view a, std::string_view b) {
    return OemNameToPath(a).lexically_normal() == OemNameToPath(b).lexically_normal();
}

// The rules applied to the descriptors while the header is read.
void applyFieldRules(TableDesc& t, FieldDesc& field, uint16_t n) {
    switch (field.fieldType()) {
        case kFieldS: {
            // The input field is shortened to fit the mask, never below one character; a
            // field that takes no bytes keeps its width 0.
            const int nameLength = std::min<int>(field.name[0], kFieldNameMax);
            if (field.width != 0 && field.width == field.sizeMinus1 &&
                field.column + nameLength + field.width > kMaskWidth) {
                field.width =
                    static_cast<uint8_t>(std::max(1, kMaskWidth - field.column - nameLength));
            }
            break;
        }
        case kFieldM:
            if (field.name[0] != 0) t.hasMemo = 1;
            if (field.sizeMinus1 == 3) {
                t.memoRefs32 = 1;
                t.memoRefSize = 4;
            }
            break;
        case kFieldN:
            t.autoNumberField = n;
            t.hasAutoNumber = 1;
            break;
        case kFieldP:
            if (field.sizeMinus1 > 10) {
                field.type = static_cast<uint8_t>((field.type & ~kFieldTypeMask) | kFieldS);
            } else {
                t.hasBlob = 1;
            }
            break;
        default:
            break;
    }
}

// Reads the header pieces after the first 8 bytes; 0 or the engine error.
int16_t readHeader(uint8_t slot, TableDesc& t, uint32_t& pos, std::string& storedCode) {
    const auto piece = [&](void* buffer, uint32_t count) {
        LowRead(*t.tableFile, pos, static_cast<uint16_t>(count), 0, buffer);
        pos += count;
        return LowFileError == 0;
    };
    if (t.headerOnly == 0) {
        ReadIndexList(slot, 0, false);
        if (IndexStatus != 0) return kErrCannotOpen;
    }
    t.fields.assign(t.fieldCount, FieldDesc());
    AllocRecordCache(slot);
    pos = kTableHeaderFixed;
    for (FieldDesc& field : t.fields) {
        if (!piece(&field, kFieldDescSize)) return kErrRead;
    }
    if (!descriptorsHold(t)) return kErrBadTableFile;
    ClearRecordBuffer(slot);
    uint8_t code[kTableCodeSize];
    if (!piece(code, kTableCodeSize)) return kErrRead;
    storedCode.assign(reinterpret_cast<const char*>(code + 1),
                      std::min<uint8_t>(code[0], kMaxTableCode));
    t.autoNumberField = 0;
    t.dataFieldCount = 0;
    for (uint16_t n = 1; n <= t.fieldCount; ++n) {
        FieldDesc& field = t.fields[n - 1];
        if (IsDataField(field)) ++t.dataFieldCount;
        applyFieldRules(t, field, n);
        if (field.fieldType() == kFieldA) {
            ChoiceList list;
            list.field = n;
            for (uint8_t k = 0; k < (field.width & 0x0F); ++k) {
                uint8_t item[kChoiceItemSize];
                if (!piece(item, kChoiceItemSize)) return kErrRead;
                list.items.emplace_back(reinterpret_cast<const char*>(item + 1),
                                        std::min<uint8_t>(item[0], 20));
            }
            t.choiceLists.push_back(std::move(list));
        }
    }
    for (uint16_t n = 1; n <= t.fieldCount; ++n) {
        if ((t.fields[n - 1].type & kFieldFormulaBit) == 0) continue;
        uint8_t text[kFormulaTextSize];
        if (!piece(text, kFormulaTextSize)) return kErrRead;
        FormulaNode node;
        node.field = n;
        node.text.assign(reinterpret_cast<const char*>(text + 1), text[0]);
        t.formulas.push_back(std::move(node));
    }
    for (uint16_t n = 1; n <= t.fieldCount; ++n) {
        if ((t.fields[n - 1].type & kFieldRangeBit) == 0) continue;
        uint8_t range[kRangeSize];
        if (!piece(range, kRangeSize)) return kErrRead;
        FieldRange node;
        node.field = n;
        std::memcpy(node.minimum.data(), range, 6);
        std::memcpy(node.maximum.data(), range + 6, 6);
        t.ranges.push_back(node);
    }
    if (t.autoNumberField != 0) {
        uint8_t next[4];
        if (!piece(t.idKey.data(), kIdKeySize) || !piece(next, 4)) return kErrRead;
        t.nextAutoNumber = GetLe32(next);
        t.idIndex = t.indexCount > 0 ? 1 : 0;
    } else {
        t.nextAutoNumber = 0;
    }
    return 0;
}

// Makes every index of the table ready that has a file, so that one that does not fit the
// table is rebuilt now: 0, or the error of the first one that is not ready (116 for a change
// cut short that this station may not repair, 12 for an index that can neither be opened
// nor made anew) with the name to give.
int16_t indexesReady(uint8_t slot, std::string& name) {
    TableDesc* t = TableAt(slot);
    for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
        IndexDesc* index = t->indexes[i].get();
        if (index == nullptr || IsTemporaryIndex(*index)) continue;
        std::string path;
        uint8_t mode = 0;
        IndexFilePath(slot, i, path, mode);
        if (!FileExistsOem(path) || IndexReady(slot, i, false)) continue;
        if (index->needsWriter != 0) {
            name = TableFullName(*t);
            return kErrNeedsWritingStation;
        }
        name = index->fileName;
        return kErrIndexLoad;
    }
    return 0;
}

}  // namespace

int16_t OpenTable(uint8_t slot, uint16_t rights, std::string_view name, std::string_view code,
                  uint32_t key, uint8_t byHost) {
    if (slot == 0 || slot > kMaxTables || OpenTables[slot] != nullptr) {
        SetEngineError(kErrTooManyFiles, name);
        return kErrTooManyFiles;
    }
    std::string full;
    ExpandFileNameOem(name, full);
    ErrorFileName = full;
    std::string directory, base, extension;
    SplitFileName(full, directory, base, extension);
    if (RestructureFlag == 0) {
        for (uint8_t s = 1; s <= OpenTableCount && s <= kMaxTables; ++s) {
            const TableDesc* other = OpenTables[s].get();
            if (s != slot && other != nullptr && sameFile(TableFullName(*other), full)) {
                SetEngineError(kErrAlreadyOpen, full);
                return kErrAlreadyOpen;
            }
        }
    }
    OpenTables[slot] = std::make_unique<TableDesc>();
    TableDesc& t = *OpenTables[slot];
    int16_t error = 0;
    bool fileOpen = false;
    bool sharedHeld = false;
    bool partsRead = false;
    const auto fail = [&](int16_t code, std::string_view errorName) {
        if (partsRead) {
            CloseIndexes(slot, false);
            CloseMemoFile(slot);
            CloseBlobFile(slot);
        }
        if (sharedHeld) NetUnlockShared(slot);
        ReleaseInheritedLock(slot);
        // (a read-only table file whose attribute the open cleared gets it back)
        if (fileOpen) LowClose(*t.tableFile, t.wasReadOnly);
        NetClose(slot);
        FreeTableParts(slot);
        OpenTables[slot].reset();
        NetChangeHookSwitch = 1;
        SetEngineError(static_cast<uint16_t>(code), errorName);
        return code;
    };
    // An exception (memory running out) ends the open as a failure does: nothing of the
    // table stays open, and the slot is free for the next open.
    const OnException undo([&] { fail(kErrOutOfMemory, full); });
    t.isRel = CollateCompare(extension, ".REL") == 0 ? 1 : 0;
    t.tableFile = std::make_unique<LowFile>();
    t.directory = directory;
    t.fileName = base + extension;
    t.scrambleKey = key;
    t.accessRights = rights;
    t.byHost = byHost;
    t.memoRefs32 = 0;
    t.memoRefSize = 2;
    t.fileMode = (rights & kRightBits) != 0 ? kModeReadWriteShared : kModeReadShared;
    t.headerOnly = HeaderOnlyCounter > 0 ? 1 : 0;
    TableMarksInit(slot);
    NetChangeHookSwitch = 0;


    NetOpen(slot);
    if (NetStatus == 1) {
        return fail(noWriteRight(LowFileError) ? kErrNoWriteRight : kErrLogin, full);
    }
    if (NetStatus == 2) {
        // A damaged user file: the table is refused rather than opened unprotected.
        return fail(kErrBadTableFile, NetFileName(slot));
    }
    if (t.netMode == 0) {
        if (t.readOnlyDir != 0 || (rights & kRightBits) == 0) {
            t.fileMode = kModeReadShared;
        } else {
            t.fileMode = kModeReadWriteExclusive;
        }
    }
    t.wasReadOnly = IsReadOnlyFile(full);
    LowOpen(*t.tableFile, full, t.fileMode | kModeMapped);
    if (LowFileError != 0) {
        return fail(noWriteRight(LowFileError) ? kErrNoWriteRight : kErrNotFoundOrDenied, full);
    }
    fileOpen = true;
    NetLockShared(slot);
    sharedHeld = true;

    uint8_t head[8];
    LowRead(*t.tableFile, 0, 8, 0, head);
    if (LowFileError != 0) return fail(kErrRead, full);
    t.recordCount = static_cast<int32_t>(GetLe32(head));
    t.recordSize = GetLe16(head + 4);
    t.fieldCount = GetLe16(head + 6) & 0x7FFF;
    if (t.fieldCount == 0 || t.fieldCount > kMaxFieldCount || t.recordSize == 0 ||
        t.recordSize > kMaxRecordSize) {
        return fail(kErrBadTableFile, full);
    }
    uint32_t pos = 8;
    std::string storedCode;
    partsRead = true;
    error = readHeader(slot, t, pos, storedCode);
    if (error != 0) return fail(error, full);
    t.headerSize = pos;
    if (t.headerOnly == 0) {
        t.accessPath = kPathPhysical;
        BuildFieldNameHash(slot);
    }
    // A file shorter than its count tells was cut by another program (the engine writes a
    // record before the count that takes it in): the records it lost are not opened as
    // records of zeros.  A header-only open (to delete the files) does not need them.
    if (t.recordCount < 0) {
        t.negativeCount = 1;
    } else if (t.headerOnly == 0 && !TableFileHoldsRecords(t)) {
        return fail(kErrRead, full);
    }
    ScrambleStr(storedCode);
    if (storedCode != code.substr(0, kMaxTableCode)) return fail(kErrWrongCode, full);
    t.tableCode = storedCode;
    if (t.isRel == 0 && !RecordLooksValid(slot)) return fail(kErrWrongCode, full);
    if (t.headerOnly != 0) {
        if (t.inheritedExclusive != 0) RecoverTransLog(slot);
        NetUnlockShared(slot);
        NetChangeHookSwitch = 1;
        return 0;
    }
    SetupIdIndexes(t);
    if (t.hasMemo != 0 && !OpenMemoFile(slot)) {
        return fail(kErrMemoOpen, CompanionFileName(t, ".MMO"));
    }
    if (t.hasBlob != 0 && !OpenBlobFile(slot)) {
        return fail(kErrBlobOpen, CompanionFileName(t, ".BLB"));
    }
    uint16_t indexError = 0;
    OpenIndexes(slot, indexError);
    const int16_t recovered = RecoverTransLog(slot);
    if (recovered == kLogNeedsWriter) return fail(kErrNeedsWritingStation, full);
    if (recovered != 0) return fail(kErrCannotOpen, full);
    // Every index is looked at now: one that does not fit the table (a change cut short in
    // it, a file cut short) is rebuilt, or the table is refused, rather than read with keys
    // missing or written with an index left behind.
    std::string unready;
    if (const int16_t unreadyError = indexesReady(slot, unready); unreadyError != 0)
        return fail(unreadyError, unready);
    PublishNetCounts(slot);
    NetUnlockShared(slot);
    NetChangeHookSwitch = 1;
    return 0;
}

int16_t OpenAliasTable(uint8_t slot, uint8_t base) {
    const TableDesc* b = TableAt(base);
    if (b == nullptr || b->headerOnly != 0 || slot == 0 || slot > kMaxTables ||
        OpenTables[slot] != nullptr) {
        SetEngineError(kErrTooManyFiles, "");
        return kErrTooManyFiles;
    }
    OpenTables[slot] = std::make_unique<TableDesc>();
    TableDesc& t = *OpenTables[slot];
    t.aliasSlot = base;
    t.recordCount = b->recordCount;
    t.recordSize = b->recordSize;
    t.fieldCount = b->fieldCount;
    t.indexCount = b->indexCount;
    t.tableFile = b->tableFile;
    t.fields = b->fields;
    t.autoNumberField = b->autoNumberField;
    t.dataFieldCount = b->dataFieldCount;
    t.idIndex = b->idIndex;
    t.lastImplicitIndex = b->lastImplicitIndex;
    t.headerSize = b->headerSize;
    t.idKey = b->idKey;
    t.directory = b->directory;
    t.fileName = b->fileName;
    t.tableCode = b->tableCode;
    t.scrambleKey = b->scrambleKey;
    t.nextAutoNumber = b->nextAutoNumber;
    t.hasMemo = b->hasMemo;
    t.memoRefs32 = b->memoRefs32;
    t.hasBlob = b->hasBlob;
    t.uniqueIdIndex = b->uniqueIdIndex;
    t.hasAutoNumber = b->hasAutoNumber;
    t.memoUnusable = b->memoUnusable;
    t.blobUnusable = b->blobUnusable;
    t.byHost = b->byHost;
    t.indexes = b->indexes;
    t.memoFile = b->memoFile;
    t.blobFile = b->blobFile;
    t.blobBlockSize = b->blobBlockSize;
    t.choiceLists = b->choiceLists;
    t.formulas = b->formulas;
    t.ranges = b->ranges;
    t.fileMode = kModeReadShared;
    t.nameHash = b->nameHash;
    t.accessRights = 0;
    t.hasLinkFields = b->hasLinkFields;
    t.isRel = b->isRel;
    t.memoRefSize = b->memoRefSize;
    t.netMode = b->netMode;
    t.readOnlyDir = b->readOnlyDir;
    t.negativeCount = b->negativeCount;
    TableMarksInit(slot);
    AllocRecordCache(slot);
    ClearRecordBuffer(slot);
    return 0;
}

void CloseTable(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    const uint8_t savedSend = SendSwitch;
    SendSwitch = 0;
    LowFileError = 0;
    if (t->aliasSlot != 0) {
        OpenTables[slot].reset();
        SendSwitch = savedSend;
        return;
    }
    if (t->headerOnly == 0) {
        if (NetTryLockExclusiveClean(slot)) {
            const bool writable = (t->fileMode & 2) != 0;
            // A keys-only table keeps no records in its file: bytes behind its header are
            // those of a table whose count was damaged, and stay for a repair.
            if (LowFileError == 0 && writable && t->recordCount >= 0) {
                LowTruncate(*t->tableFile,
                            t->headerSize + int64_t{t->recordCount} * t->recordSize);
            }
            bool dropped = false;
            for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes;) {
                IndexDesc* index = t->indexes[i].get();
                // Temporary indexes go; every other index keeps its file and its place in
                // the list, whether or not it could be loaded.
                if (index == nullptr || !IsTemporaryIndex(*index)) {
                    ++i;
                    continue;
                }
                std::string path;
                uint8_t mode = 0;
                IndexFilePath(slot, i, path, mode);
                CloseIndex(slot, i, false);
                // A name in the shared net directory that this process did not make may
                // belong to someone else.
                if (index->ownTemporary != 0 || t->netMode != 0) EraseFileOem(path);
                for (uint8_t j = i; j + 1 < kMaxIndexes; ++j)
                    t->indexes[j] = std::move(t->indexes[j + 1]);
                t->indexes[kMaxIndexes - 1].reset();
                if (t->indexCount > 0) --t->indexCount;
                dropped = true;
            }
            if (dropped && writable) WriteIndexList(slot);
            // No other station uses the transaction log now.
            EraseIdleTransLog(slot);
            NetUnlockExclusive(slot);
        }
        CloseMemoFile(slot);
        CloseBlobFile(slot);
        CloseIndexes(slot, false);
    }
    FreeTableParts(slot);
    LowClose(*t->tableFile, t->wasReadOnly);
    NetClose(slot);
    OpenTables[slot].reset();
    SendSwitch = savedSend;
}

void ForgetTable(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    if (t->aliasSlot == 0) {
        for (auto& index : t->indexes) {
            if (index) BTAbandon(index->btree);
        }
        // (their handles only close: no read-only attribute is given back)
        t->memoWasReadOnly = t->blobWasReadOnly = t->wasReadOnly = false;
        CloseMemoFile(slot);
        CloseBlobFile(slot);
        t->liveHandle.close();
        t->netFile.reset();
        t->moveLog.reset();
        t->netMode = 0;
    }
    OpenTables[slot].reset();
}

uint16_t FlushTable(uint8_t slot, bool writeCount) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || DeferredFlushSwitch != 0 || (t->fileMode & 3) == 0) return 0;
    uint16_t status = 0;
    if (writeCount) {
        uint8_t bytes[4];
        PutLe32(bytes, static_cast<uint32_t>(t->recordCount));
        LowWriteIfChanged(*t->tableFile, 0, 4, bytes);
        if (LowFileError != 0) {
            SetEngineError(kErrWrite, TableFullName(*t));
            status = kErrWrite;
        }
    }
    for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount && i < kMaxIndexes; ++i) {
        if (!StoreIndexCount(slot, i) && status == 0) status = kErrWrite;
    }
    if (!PublishNetCounts(slot) && status == 0) status = kErrWrite;
    LowReleaseHandles(0);
    return status;
}

void FlushAllTables() {
    if (DeferredFlushSwitch == 0) return;
    DeferredFlushSwitch = 0;
    for (uint8_t slot = 1; slot <= OpenTableCount && slot <= kMaxTables; ++slot) {
        FlushTable(slot, true);
    }
}

void SetCurrentTable(uint8_t slot) {
    if (slot != 0) CurrentTable = slot;
}

namespace {

// The table's file name with base name and extension in upper case (the directory keeps its
// case).
std::string upperTableName(std::string_view name) {
    std::string directory, base, extension;
    SplitFileName(name, directory, base, extension);
    std::string file = base + extension;
    UpperCaseOem(file);
    return directory + file;
}

// Opens an existing table's header alone in the next slot, to erase or replace its files,
// and takes its exclusive lock, which no other station may hold the table open against
// (stations that are gone are dropped first).  The slot, or 0 with the error (when the
// table does not open, or kErrOtherUsers with the slot closed again).
uint8_t openHeaderExclusive(const std::string& upper, std::string_view code, uint32_t key,
                            int16_t& error) {
    ++HeaderOnlyCounter;
    const uint8_t slot = static_cast<uint8_t>(OpenTableCount + 1);
    error = OpenTable(slot, kRightsAll, upper, code, key, 0);
    if (error != 0) {
        --HeaderOnlyCounter;
        return 0;
    }
    ++OpenTableCount;
    if (!NetTryLockExclusiveClean(slot)) {
        SetEngineError(kErrOtherUsers, TableFullName(*TableAt(slot)));
        error = kErrOtherUsers;
        CloseTable(slot);
        --OpenTableCount;
        --HeaderOnlyCounter;
        return 0;
    }
    return slot;
}

}  // namespace

bool TableOpenElsewhere(std::string_view name, std::string_view code, uint32_t key) {
    const std::string upper = upperTableName(name);
    if (!FileExistsOem(upper) || OpenTableCount >= kMaxTables) return false;
    // A file that does not open as such a table is no answer; its error is not the caller's.
    const uint16_t savedPool = LowFileError;
    const int16_t savedNumber = LastErrorNumber;
    const std::string savedText = LastErrorText;
    int16_t error = 0;
    const uint8_t slot = openHeaderExclusive(upper, code, key, error);
    if (slot != 0) {
        NetUnlockExclusive(slot);
        CloseTable(slot);
        --OpenTableCount;
        --HeaderOnlyCounter;
    }
    LowFileError = savedPool;
    if (error == kErrOtherUsers) return true;
    LastErrorNumber = savedNumber;
    LastErrorText = savedText;
    return false;
}

bool DeleteTableFiles(std::string_view name, std::string_view code, uint32_t key, int16_t& error,
                      uint8_t withLinked, uint8_t keepSlot) {
    const std::string upper = upperTableName(name);
    if (!FileExistsOem(upper)) {
        SetEngineError(kErrNotFoundOrDenied, upper);
        error = kErrNotFoundOrDenied;
        return false;
    }
    const uint8_t slot = openHeaderExclusive(upper, code, key, error);
    if (slot == 0) return false;
    TableDesc& t = *TableAt(slot);
    const std::string full = TableFullName(t);
    const std::string log = TransLogFileName(slot);
    const auto done = [&](bool ok) {
        CloseTable(slot);
        --OpenTableCount;
        if (ok) {
            EraseFileOem(full);
            EraseFileOem(log);
        }
        --HeaderOnlyCounter;
        return ok;
    };
    ReadIndexList(slot, 0, false);
    for (uint8_t i = 1; i <= t.indexCount && i < kMaxIndexes; ++i) {
        if (t.indexes[i] && !t.indexes[i]->fileName.empty()) {
            EraseFileOem(t.directory + t.indexes[i]->fileName);
        }
    }
    EraseFileOem(CompanionFileName(t, ".CIN"));
    if (t.autoNumberField != 0) EraseFileOem(CompanionFileName(t, ".INR"));
    if (t.hasMemo != 0) EraseFileOem(CompanionFileName(t, ".MMO"));
    if (t.hasBlob != 0) EraseFileOem(CompanionFileName(t, ".BLB"));
    bool ok = true;
    if (withLinked != 0 && keepSlot != 0) {
        for (uint16_t n = 1; n <= t.fields.size() && ok; ++n) {
            const FieldDesc& field = t.fields[n - 1];
            if (field.fieldType() != kFieldR || HasLinkFieldTo(keepSlot, field.nameText()))
                continue;
            std::string linked;
            RelFileName(t.directory, field.nameText(), linked);
            ok = DeleteTableFiles(linked, std::string_view(), 0, error, 0, 0);
        }
    }
    NetUnlockExclusive(slot);
    return done(ok);
}

void ApplyRemoteChanges(uint8_t slot, uint32_t changeCounter, int32_t recordCount,
                        uint16_t indexCount) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || slot > kMaxTables || remoteGuard[slot] != 0) return;
    remoteGuard[slot] = 1;
    ClearValueCache(slot);
    ClearRecordCache(slot);
    BTFlushAll();
    t->recordCount = recordCount;
    if (indexCount != t->indexCount) ReadIndexList(slot, t->indexCount, true);
    // Other stations' page splits show in the B-tree headers: they are read again always.
    ReloadIndexHeaders(slot);
    t->lastChangeCounter = changeCounter;
    if (t->netMode != 0) {
        bool reread = false;
        uint32_t target = 0, source = 0;
        while (ReadMoveLogEntry(slot, t->moveLogReadOffset, target, source)) {
            const uint32_t current = static_cast<uint32_t>(std::max(t->currentRecord, 0));
            if (current == target && current != 0) {
                reread = true;
                switch (t->accessPath) {
                    case kPathPhysical:
                        t->currentRecord =
                            current < static_cast<uint32_t>(std::max(t->recordCount, 0))
                                ? static_cast<int32_t>(current + 1)
                                : static_cast<int32_t>(current - 1);
                        break;
                    case kPathMarks: {
                        uint32_t next = TableMarksNext(slot);
                        if (TableMarksEnd != 0) next = TableMarksPrev(slot);
                        if (TableMarksEnd == 0) t->currentRecord = static_cast<int32_t>(next);
                        break;
                    }
                    default:
                        if (IndexSeek(slot, t->currentIndex) == 0) {
                            t->currentRecord = static_cast<int32_t>(GetLe32(t->keyBuffer.data()));
                        }
                        break;
                }
            } else if (current == source && current != 0) {
                t->currentRecord = static_cast<int32_t>(target);
            }
            const uint8_t handled = StorageHooks.RecordMovedProc != nullptr
                                        ? StorageHooks.RecordMovedProc(slot, target, source)
                                        : 0;
            if (handled != slot) {
                TableMarkRemove(slot, target);
                TableMarkRenumber(slot, source, target);
            }
            t->moveLogReadOffset += kMoveLogEntrySize;
        }
        if (reread) RereadCurrentRecord(slot);
    }
    remoteGuard[slot] = 0;
}

void FreeTableParts(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    FreeFieldNameHash(slot);
    FreeRecordCache(slot);
    t->fields.clear();
    t->fields.shrink_to_fit();
    FreeRecordBuffer(slot);
    FreeChoiceLists(t->choiceLists);
    FreeFieldFormulas(t->formulas);
    FreeFieldRanges(t->ranges);
    ClearValueCache(slot);
}

void InitTables() {
    InitIndexFiles();
    remoteGuard.fill(0);
    HeaderOnlyCounter = 0;
    DeferredFlushSwitch = 0;
}

namespace {

// The unit's start when the library loads.
struct TablesStart {
    TablesStart() { InitTables(); }
} tablesStart;

}  // namespace

}  // namespace vortelle
