/*
 * Services on a table's descriptor and its file: names, the stored record count, and checks made
 * before the file is written or its records are believed. Functions that take a slot look the
 * descriptor up first and do nothing, or answer with a fixed result, when there is none. The
 * length checks reckon with the record count in the descriptor, so that count must be up to date
 * before they are asked.
 */
#include "engine/storage/table_file.h"

#include <cstring>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/records.h"
#include "engine/storage/text_helpers.h"
#include "platform/fs/file.h"

namespace vortelle {

std::string FieldDesc::nameText() const {
    return std::string(reinterpret_cast<const char*>(name + 1),
                       std::min<std::size_t>(name[0], kFieldNameMax));
}

// The whole array is zeroed first, so a shorter name leaves no rest of a longer one in the stored
// bytes. For the same reason text must not point into name itself. A text of 45 characters is
// stored with length byte 40.
void FieldDesc::setName(std::string_view text) {
    const std::size_t length = std::min(text.size(), kFieldNameMax);
    std::memset(name, 0, sizeof name);
    name[0] = static_cast<uint8_t>(length);
    std::memcpy(name + 1, text.data(), length);
}

std::string TableFullName(const TableDesc& table) {
    return table.directory + table.fileName;
}

std::string CompanionFileName(const TableDesc& table, std::string_view extension) {
    std::string path;
    MakeFileName(table.directory, table.fileName, extension, path);
    return path;
}

bool IsReadOnlyFile(std::string_view name) {
    const std::filesystem::path path = OemNameToPath(name);
    uint32_t attributes = 0;
    // A file whose attributes cannot be read counts as not read-only.
    return !path.empty() && platform::fs::getAttributes(path, attributes) == 0 &&
           (attributes & platform::fs::kAttrReadOnly) != 0;
}

void ReadRecordCount(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr || table->tableFile == nullptr) return;
    uint8_t bytes[4];
    LowRead(*table->tableFile, 0, 4, 0, bytes);
    // After a failed read the descriptor keeps its old count.
    if (LowFileError != 0) return;
    table->recordCount = static_cast<int32_t>(GetLe32(bytes));
}

void WriteRecordCount(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr || table->tableFile == nullptr) return;
    uint8_t bytes[4];
    PutLe32(bytes, static_cast<uint32_t>(table->recordCount));
    LowWrite(*table->tableFile, 0, 4, 0, bytes);
}

bool TableFileHoldsRecords(TableDesc& table, int64_t reach) {
    if (table.tableFile == nullptr) return false;
    if (table.recordCount < 0) return true;
    const int64_t end = RecordEnd(table, static_cast<uint32_t>(table.recordCount));
    // With a header of 500 bytes and 10 records of 100, end is 1500: a reach of 700 asks for 700
    // bytes, while a reach of 2000 or -1 asks for 1500, so an append is not refused for bytes it
    // is about to add.
    return LowFileHolds(*table.tableFile, reach < 0 ? end : std::min(reach, end), end);
}

bool TableFileWritable(TableDesc& table, int64_t reach) {
    if (TableFileHoldsRecords(table, reach)) return true;
    SetEngineError(kErrWrite, TableFullName(table));
    return false;
}

bool ValidFieldNo(uint8_t slot, uint16_t n) {
    const TableDesc* table = TableOf(slot);
    return table != nullptr && n >= 1 && n <= table->fieldCount;
}

bool RecordLooksValid(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return false;
    // An empty or keys-only table has no record 1 in this file to judge by, so it passes.
    if (table->recordCount <= 0) return true;
    if (ReadRecord(slot, 1) != 0) return false;
    table->currentRecord = 1;
    for (uint16_t n = 1; n <= table->fields.size(); ++n) {
        const FieldDesc& field = table->fields[n - 1];
        if (!field.takesBytes()) continue;
        // The largest stored size is 255 + 1, which just fits.
        uint8_t bytes[256];
        GetFieldBytes(n, table->recordBuffer, table->fields.data(), bytes);
        switch (field.fieldType()) {
            case kFieldS:
                if (bytes[0] > field.sizeMinus1) return false;
                break;
            case kFieldA:
                if (bytes[0] > 15) return false;
                break;
            case kFieldL:
                // Byte 3 holds the sign bit of a little-endian 32-bit number; shorter fields have
                // no such byte.
                if (field.storedSize() >= 4 && (bytes[3] & 0x80) != 0) return false;
                break;
            default:
                break;
        }
    }
    return true;
}

void ClearValueCache(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return;
    for (ValueCacheEntry& entry : table->valueCache) {
        entry.number = 0;
        entry.text.clear();
        // Clearing alone would keep the memory of the text.
        entry.text.shrink_to_fit();
    }
}

}  // namespace vortelle
