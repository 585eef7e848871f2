#include "engine/formula/relation_ops.h"

#include <string>

#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_files.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/tables.h"

namespace vortelle {

namespace {

constexpr uint16_t kIndexRightBit = 0x08;

// The structure of a table without its files, indexes, records or multi-user state.
void copyStructure(const TableDesc& from, TableDesc& to) {
    to.recordCount = 0;
    to.recordSize = from.recordSize;
    to.fieldCount = from.fieldCount;
    to.indexCount = 0;
    to.fields = from.fields;
    to.autoNumberField = from.autoNumberField;
    to.dataFieldCount = from.dataFieldCount;
    to.idKey = from.idKey;
    to.linkKey = from.linkKey;
    to.directory = from.directory;
    to.fileName = from.fileName;
    to.tableCode = from.tableCode;
    to.scrambleKey = from.scrambleKey;
    to.hasMemo = from.hasMemo;
    to.memoRefs32 = from.memoRefs32;
    to.hasBlob = from.hasBlob;
    to.uniqueIdIndex = from.uniqueIdIndex;
    to.hasAutoNumber = from.hasAutoNumber;
    to.blobBlockSize = from.blobBlockSize;
    to.choiceLists = from.choiceLists;
    to.formulas = from.formulas;
    to.ranges = from.ranges;
    to.fileMode = from.fileMode;
    to.accessRights = from.accessRights;
    to.hasLinkFields = from.hasLinkFields;
    to.isRel = from.isRel;
    to.memoRefSize = from.memoRefSize;
}

// Closes, recreates and reopens a memo or blob file.
// 0, or the error of the file's creation (the file there before stays) or of its open.
uint16_t recreateMemo(uint8_t slot) {
    CloseMemoFile(slot);
    CreateMemoFile(slot);
    const uint16_t created = MemoStatus;
    return OpenMemoFile(slot) ? created : (created != 0 ? created : MemoStatus);
}

uint16_t recreateBlob(uint8_t slot, TableDesc& t) {
    // The new file keeps the block size of the old one.
    const int32_t setting = BlobBlockSizeSetting;
    if (t.blobBlockSize != 0) BlobBlockSizeSetting = static_cast<int32_t>(t.blobBlockSize);
    CloseBlobFile(slot);
    CreateBlobFile(slot);
    BlobBlockSizeSetting = setting;
    const uint16_t created = BlobStatus;
    return OpenBlobFile(slot) ? created : (created != 0 ? created : BlobStatus);
}

}  // namespace

uint16_t CopyRelationStructure(uint8_t slot, std::string_view file, uint32_t firstAutoNumber) {
    const TableDesc* t = TableOf(slot);
    if (t == nullptr || FormulaHooks.CreateTableFileProc == nullptr) return 1;
    TableDesc copy;
    copyStructure(*t, copy);
    copy.nextAutoNumber = firstAutoNumber;
    LowFileError = 0;
    FormulaHooks.CreateTableFileProc(copy, std::string(file), 1, 0, 0, std::string());
    return LowFileError;
}

uint16_t EmptyRelation(uint8_t slot) {
    TableDesc* t = TableOf(slot);
    if (t == nullptr || !t->tableFile) return kErrNoFile;
    // A table opened for reading would be emptied in memory only.
    if ((t->fileMode & 3) == 0) return kErrNoWriteRight;
    if (!NetTryLockExclusiveClean(slot)) return kErrOtherUsers;

    // Until the count of 0 is on the disk nothing has changed: a failing write answers so.
    const int32_t count = t->recordCount;
    t->recordCount = 0;
    if (FlushTable(slot, true) != 0) {
        t->recordCount = count;
        FlushTable(slot, true);
        NetUnlockExclusive(slot);
        return kErrWrite;
    }
    // The index right governs index changes by users; emptied records must leave no keys.
    const uint16_t rights = t->accessRights;
    t->accessRights = static_cast<uint16_t>(rights | kIndexRightBit);
    RebuildAllIndexes(slot, DefaultProgress);
    t->accessRights = rights;
    t->nextAutoNumber = 1;

    // From here on the table is empty, whatever fails: a failing write is answered, and the
    // rest is done all the same.
    uint16_t status = 0;
    if (t->hasMemo != 0 && recreateMemo(slot) != 0) status = kErrWrite;
    if (t->hasBlob != 0 && recreateBlob(slot, *t) != 0) status = kErrWrite;

    if (FormulaHooks.ClearRelationProc != nullptr) FormulaHooks.ClearRelationProc(slot);
    ClearValueCache(slot);
    if (t->autoNumberField != 0 && t->headerSize >= 4) {
        uint8_t bytes[4];
        PutLe32(bytes, 1);
        LowWrite(*t->tableFile, t->headerSize - 4, 4, 0, bytes);
        if (LowFileError != 0) {
            SetWriteError();
            status = kErrWrite;
        }
    }
    t->currentRecord = 0;

    if (FlushTable(slot, true) != 0) status = kErrWrite;
    ClearRecordCache(slot);
    NetUnlockExclusive(slot);
    if (StorageHooks.TableChangedProc != nullptr) StorageHooks.TableChangedProc(slot, 0);
    if (status != 0) SetEngineError(status, TableFullName(*t));
    return status;
}

}  // namespace vortelle
