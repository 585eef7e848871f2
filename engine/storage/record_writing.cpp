#include "engine/storage/record_writing.h"

#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"

namespace vortelle {

uint16_t WriteRecordAt(uint8_t slot, uint32_t n) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->tableFile == nullptr || t->recordBuffer == nullptr || n < 1 ||
        n > static_cast<uint32_t>(std::max(t->recordCount, 0)) + 1) {
        return kErrOutOfMemory;
    }
    const int64_t position =
        static_cast<int64_t>(t->headerSize) + (static_cast<int64_t>(n) - 1) * t->recordSize;
    NetLockExclusive(slot);
    NetHeartbeat();
    uint16_t status = 0;
    if (t->inProtectedChange != 0 && n <= static_cast<uint32_t>(t->recordCount)) {
        // The old bytes exactly as stored: the offset, then the image.
        std::vector<uint8_t> entry(4 + t->recordSize);
        PutLe32(entry.data(), static_cast<uint32_t>(position));
        LowRead(*t->tableFile, position, t->recordSize, 0, entry.data() + 4);
        status = LowFileError;
        if (status == 0) {
            const int64_t end = LowFileSize(t->transLog);
            status = LowFileError;
            if (status == 0) {
                LowWrite(t->transLog, end, static_cast<uint16_t>(entry.size()), 0, entry.data());
                status = LowFileError;
            }
            LowClose(t->transLog);
        }
    }
    if (status == 0) {
        LowWrite(*t->tableFile, position, t->recordSize, t->scrambleKey, t->recordBuffer);
        status = LowFileError;
        if (status == 0) RecordCachePut(slot, n, t->recordBuffer);
    }
    NetUnlockExclusive(slot);
    ClearValueCache(slot);
    return status;
}

}  // namespace vortelle
