/*
 * Gives a table opened for reading only write access while the object lives. The constructor
 * closes the loaded indexes and reopens the table file for writing; the destructor reverses this
 * only if that reopening succeeded. Indexes are closed on both changes because they take the
 * table's fileMode when they next open.
 */
#include "engine/storage/repair_access.h"

#include "engine/storage/index_files.h"
#include "engine/storage/low_files.h"
#include "engine/storage/netware.h"
#include "engine/storage/table_file.h"

namespace vortelle {

namespace {

// Closes every loaded index: each opens again at its next use, with the table's file mode.
void closeIndexes(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    for (uint8_t i = 0; i < kMaxIndexes; ++i) {
        if (t->indexes[i] && t->indexes[i]->loaded != 0) CloseIndex(slot, i, false);
    }
}

}  // namespace

RepairAccess::RepairAccess(uint8_t given) : slot_(NetOwnerSlot(given)) {
    TableDesc* t = TableAt(slot_);
    if (t == nullptr || t->tableFile == nullptr) return;
    if ((t->fileMode & 3) != 0) {
        granted_ = true;
        return;
    }
    if (t->readOnlyDir != 0) return;
    savedMode_ = t->fileMode;
    const uint8_t writing = t->netMode != 0 ? kModeReadWriteShared : kModeReadWriteExclusive;
    const std::string name = TableFullName(*t);
    closeIndexes(slot_);
    LowClose(*t->tableFile);
    LowOpen(*t->tableFile, name, writing | kModeMapped);
    if (LowFileError != 0) {
        const uint16_t refused = LowFileError;
        LowOpen(*t->tableFile, name, savedMode_ | kModeMapped);
        // Reopening in the old mode sets LowFileError again, so the reason for the refusal is put
        // back.
        LowFileError = refused;
        return;
    }
    t->fileMode = writing;
    granted_ = true;
    reopened_ = true;
}

RepairAccess::~RepairAccess() {
    if (!reopened_) return;
    TableDesc* t = TableAt(slot_);
    if (t == nullptr) return;
    // Kept so that reopening does not hide the error left by the repair.
    const uint16_t error = LowFileError;
    closeIndexes(slot_);
    t->fileMode = savedMode_;
    LowClose(*t->tableFile);
    LowOpen(*t->tableFile, TableFullName(*t), savedMode_ | kModeMapped);
    LowFileError = error;
}

}  // namespace vortelle
