#include "engine/storage/index_files.h"

#include <cstring>

#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/netware.h"
#include "engine/storage/table_file.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

uint16_t IndexStatus = 0;
uint8_t IndexResult = 0;
uint8_t IndexWriteLockSwitch = 1;

namespace {

constexpr uint32_t kIndexNameSize = 13;
constexpr uint8_t kListedIndexes = 5;

using BTreeStep = uint16_t (*)(BTreeIndex* index, void* key);

std::string baseNameOf(const TableDesc& table) {
    return FileBaseNameUpper(table.fileName);
}

std::string nameAt(const uint8_t* bytes) {
    return std::string(reinterpret_cast<const char*>(bytes + 1), std::min<uint8_t>(bytes[0], 12));
}

void putName(uint8_t* bytes, std::string_view name) {
    std::memset(bytes, 0, kIndexNameSize);
    const std::size_t length = std::min<std::size_t>(name.size(), 12);
    bytes[0] = static_cast<uint8_t>(length);
    std::memcpy(bytes + 1, name.data(), length);
}

uint8_t indexOperation(uint8_t slot, uint8_t i, BTreeStep step) {
    TableDesc* t = TableAt(slot);
    IndexDesc* index = (t != nullptr && i < kMaxIndexes) ? t->indexes[i].get() : nullptr;
    if (index != nullptr && index->loaded == 0) LoadIndex(slot, i, false);
    if (index == nullptr || index->loaded == 0 || index->btree == nullptr ||
        (index->btree->height == 0)) {
        IndexStatus = 1;
        IndexResult = 1;
        return 1;
    }
    NetLockShared(slot);
    const uint16_t result = step(index->btree, t->keyBuffer.data());
    IndexResult = static_cast<uint8_t>(result);
    IndexStatus = result;
    if (result == 2) {
        IndexStatus = BTreeError;
        SetEngineError(kErrIndexRead, index->fileName);
    }
    NetUnlockShared(slot);
    return IndexResult;
}

// A loaded index whose record count is brought up to the table's (read again from the
// table file); nil when the index is not loaded.
IndexDesc* loadedIndexWithCount(uint8_t slot, uint8_t i) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || i >= kMaxIndexes || !t->indexes[i]) return nullptr;
    IndexDesc& index = *t->indexes[i];
    if (index.loaded == 0 || index.btree == nullptr) return nullptr;
    ReadRecordCount(slot);
    if (t->recordCount >= 0) SetIndexRecordCount(index, static_cast<uint32_t>(t->recordCount));
    return &index;
}

}  // namespace

IndexDesc::~IndexDesc() {
    if (btree != nullptr) BTClose(btree, stored.data(), kIndexStoredSize, false);
}

uint32_t IndexRecordCount(const IndexDesc& index) {
    return GetLe32(index.stored.data() + 51);
}

void SetIndexRecordCount(IndexDesc& index, uint32_t count) {
    PutLe32(index.stored.data() + 51, count);
}

uint8_t FirstIndexNumber(const TableDesc& table) {
    return table.autoNumberField != 0 ? 0 : 1;
}

void InitIndexDesc(TableDesc& table, uint8_t i, std::string_view base, uint16_t& error,
                   std::string_view extension) {
    error = 0;
    if (i >= kMaxIndexes) {
        error = 1;
        return;
    }
    if (!table.indexes[i]) table.indexes[i] = std::make_unique<IndexDesc>();
    IndexDesc& index = *table.indexes[i];
    if (index.btree != nullptr) BTClose(index.btree, index.stored.data(), kIndexStoredSize, false);
    index.stored.fill(0);
    index.unique = index.loaded = index.failed = index.created = 0;
    index.fileName = std::string(base.substr(0, 8)) + std::string(extension.substr(0, 4));
}

void SetupIdIndexes(TableDesc& table) {
    const std::string base = baseNameOf(table);
    uint16_t error = 0;
    uint8_t next = 1;
    if (table.autoNumberField != 0) {
        InitIndexDesc(table, 0, base, error, ".INR");
        SetKeyPart(table.indexes[0]->stored.data(), 0, KeyPart{table.autoNumberField, 4, kFieldN});
        InitIndexDesc(table, 1, base, error, ".ID");
        std::memcpy(table.indexes[1]->stored.data(), table.idKey.data(), table.idKey.size());
        next = 2;
    }
    table.lastImplicitIndex = table.autoNumberField != 0 ? 1 : 0;
    for (uint16_t n = 1; n <= table.fields.size() && next < kMaxIndexes; ++n) {
        const FieldDesc& field = table.fields[n - 1];
        if ((field.type & 0x8F) != kFieldL || !field.takesBytes()) continue;
        const int digit = table.autoNumberField != 0 ? next - 1 : next;
        std::string extension = ".IN";
        extension.push_back(static_cast<char>('0' + digit % 10));
        InitIndexDesc(table, next, base, error, extension);
        SetKeyPart(table.indexes[next]->stored.data(), 0, KeyPart{n, 4, kFieldL});
        table.lastImplicitIndex = next;
        ++next;
    }
    if (table.indexCount < table.lastImplicitIndex) table.indexCount = table.lastImplicitIndex;
}

void IndexFilePath(uint8_t slot, uint8_t i, std::string& path, uint8_t& mode) {
    path.clear();
    mode = 0;
    const TableDesc* t = TableAt(slot);
    if (t == nullptr || i >= kMaxIndexes || !t->indexes[i]) return;
    const IndexDesc& index = *t->indexes[i];
    mode = t->fileMode;
    if (index.fileName.find(".$$") != std::string::npos) {
        mode = kModeReadWriteShared;
        const bool own = t->aliasSlot == 0 && t->netMode != 0;
        path = (own ? t->directory : NetDirectory) + index.fileName;
        return;
    }
    path = t->directory + index.fileName;
}

void ReadIndexList(uint8_t slot, uint16_t from, bool load) {
    TableDesc* t = TableAt(slot);
    IndexStatus = 0;
    if (t == nullptr || t->tableFile == nullptr) {
        IndexStatus = 1;
        return;
    }
    NetLockShared(slot);
    uint8_t list[kIndexListSize];
    LowRead(*t->tableFile, 8, kIndexListSize, 0, list);
    IndexStatus = LowFileError;
    if (IndexStatus == 0) {
        uint16_t count = static_cast<uint16_t>(GetLe16(list) & 15);
        const std::string empty;
        uint16_t error = 0;
        for (uint16_t i = from + 1; i <= count; ++i) {
            InitIndexDesc(*t, static_cast<uint8_t>(i), empty, error, empty);
        }
        uint8_t cin[kCinSize] = {};
        if (count > kListedIndexes) {
            uint16_t read = 0;
            if (LowLoadSaveFile(CompanionFileName(*t, ".CIN"), false, cin, kCinSize, &read) != 0 ||
                read < kCinSize) {
                count = kListedIndexes;
            }
        }
        for (uint16_t i = from + 1; i <= count; ++i) {
            const uint8_t* entry = i <= kListedIndexes ? list + 2 + (i - 1) * kIndexNameSize
                                                       : cin + (i - 6) * kIndexNameSize;
            t->indexes[i]->fileName = nameAt(entry);
        }
        t->indexCount = count;
        if (load) {
            for (uint16_t i = from + 1; i <= count; ++i) {
                if (!IndexReady(slot, static_cast<uint8_t>(i), true)) break;
            }
        }
        IndexStatus = 0;
    }
    NetUnlockShared(slot);
}

void WriteIndexList(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->tableFile == nullptr) return;
    NetLockExclusive(slot);
    uint8_t list[kIndexListSize] = {};
    list[0] = static_cast<uint8_t>(t->indexCount & 15);
    uint8_t cin[kCinSize] = {};
    for (uint16_t i = 1; i <= t->indexCount && i < kMaxIndexes; ++i) {
        const std::string name = t->indexes[i] ? t->indexes[i]->fileName : std::string();
        if (i <= kListedIndexes) {
            putName(list + 2 + (i - 1) * kIndexNameSize, name);
        } else {
            putName(cin + (i - 6) * kIndexNameSize, name);
        }
    }
    LowWriteIfChanged(*t->tableFile, 8, kIndexListSize, list);
    IndexStatus = LowFileError;
    if (IndexStatus == 0 && t->indexCount > kListedIndexes) {
        IndexStatus = static_cast<uint16_t>(
            LowLoadSaveFile(CompanionFileName(*t, ".CIN"), true, cin, kCinSize));
    }
    PublishNetCounts(slot);
    NetUnlockExclusive(slot);
}

void OpenIndexes(uint8_t slot, uint16_t& error) {
    error = 0;
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    if (t->indexCount > 15) t->indexCount = 0;
    t->idIndex = (t->autoNumberField != 0 && t->indexCount > 0) ? 1 : 0;
}

void CloseIndex(uint8_t slot, uint8_t i, bool keep) {
    IndexDesc* index = loadedIndexWithCount(slot, i);
    if (index == nullptr) return;
    BTClose(index->btree, index->stored.data(), kIndexStoredSize, keep);
    if (BTreeError != 0) SetEngineError(kErrFileClose, index->fileName);
    index->loaded = 0;
}

void CloseIndexes(uint8_t slot, bool skipClose) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    if (!skipClose) {
        for (uint8_t i = FirstIndexNumber(*t); i < kMaxIndexes; ++i) CloseIndex(slot, i, false);
    }
    for (auto& index : t->indexes) index.reset();
}

bool IndexReady(uint8_t slot, uint8_t i, bool rereadCount) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || i >= kMaxIndexes || !t->indexes[i]) return false;
    if (t->indexes[i]->loaded == 0) LoadIndex(slot, i, rereadCount);
    return t->indexes[i]->loaded != 0;
}

void LoadIndex(uint8_t, uint8_t, bool) {
    // Index files are opened by the index layer, which is not part of this build.
    IndexStatus = 1;
}

void StoreIndexCount(uint8_t slot, uint8_t i) {
    IndexDesc* index = loadedIndexWithCount(slot, i);
    if (index == nullptr) return;
    BTWriteHeader(index->btree, index->stored.data(), kIndexStoredSize, 50);
    if (BTreeError != 0) SetEngineError(kErrWrite, index->fileName);
}

void ReloadIndexHeaders(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    for (auto& index : t->indexes) {
        if (!index || index->loaded == 0 || index->btree == nullptr) continue;
        BTReadHeader(index->btree, index->stored.data(), kIndexStoredSize, 50);
        if (BTreeError != 0) SetEngineError(kErrRead, index->fileName);
    }
}

uint8_t IndexFirst(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTFirst);
}

uint8_t IndexLast(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTLast);
}

uint8_t IndexNext(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTNext);
}

uint8_t IndexPrev(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTPrev);
}

uint8_t IndexSeek(uint8_t slot, uint8_t i) {
    return indexOperation(slot, i, BTFindGE);
}

}  // namespace vortelle
