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
void recreateMemo(uint8_t slot) {
    CloseMemoFile(slot);
    CreateMemoFile(slot);
    OpenMemoFile(slot);
}

void recreateBlob(uint8_t slot, TableDesc& t) {
    // The new file keeps the block size of the old one.
    const int32_t setting = BlobBlockSizeSetting;
    if (t.blobBlockSize != 0) BlobBlockSizeSetting = static_cast<int32_t>(t.blobBlockSize);
    CloseBlobFile(slot);
    CreateBlobFile(slot);
    BlobBlockSizeSetting = setting;
    OpenBlobFile(slot);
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

    t->recordCount = 0;
    FlushTable(slot, true);
    // The index right governs index changes by users; emptied records must leave no keys.
    const uint16_t rights = t->accessRights;
    t->accessRights = static_cast<uint16_t>(rights | kIndexRightBit);
    RebuildAllIndexes(slot, DefaultProgress);
    t->accessRights = rights;
    t->nextAutoNumber = 1;

    if (t->hasMemo != 0) recreateMemo(slot);
    if (t->hasBlob != 0) recreateBlob(slot, *t);

    if (FormulaHooks.ClearRelationProc != nullptr) FormulaHooks.ClearRelationProc(slot);
    ClearValueCache(slot);
    if (t->autoNumberField != 0 && t->headerSize >= 4) {
        uint8_t bytes[4];
        PutLe32(bytes, 1);
        LowWrite(*t->tableFile, t->headerSize - 4, 4, 0, bytes);
        if (LowFileError != 0) SetWriteError();
    }
    t->currentRecord = 0;

    FlushTable(slot, true);
    ClearRecordCache(slot);
    NetUnlockExclusive(slot);
    if (StorageHooks.TableChangedProc != nullptr) StorageHooks.TableChangedProc(slot, 0);
    return 0;
}

}  // namespace vortelle
