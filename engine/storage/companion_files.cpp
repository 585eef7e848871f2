/*
 * Opens and closes the .MMO and .BLB files beside a table and judges from their headers whether
 * they can be used. The open file, its read-only flag and the unusable mark live in the slot's
 * TableDesc; the flag is noted at opening and handed to LowClose at closing. Opening returns true
 * even when the mark is set, so callers need both. HasLinkFieldTo works on the field list alone.
 */
#include <cstring>

#include "engine/storage/blob_file.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/table_file.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

uint16_t MemoStatus = 0;
uint16_t BlobStatus = 0;

namespace {

constexpr uint32_t kMemoBlockSize = 256;
constexpr uint32_t kBlobHeaderSize = 12;

uint32_t readWord(const uint8_t* p, unsigned width) {
    uint32_t v = 0;
    for (unsigned i = width; i > 0; --i) v = v << 8 | p[i - 1];
    return v;
}

// Opens a companion file with the table's mode; nil (and the pool's error) on failure.
std::unique_ptr<LowFile> openCompanion(const TableDesc& t, const char* extension, bool& readOnly) {
    const std::string name = CompanionFileName(t, extension);
    readOnly = IsReadOnlyFile(name);
    auto file = std::make_unique<LowFile>();
    LowOpen(*file, name, t.fileMode);
    if (LowFileError != 0) file.reset();
    return file;
}

}  // namespace

bool OpenMemoFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return false;
    t->memoFile = openCompanion(*t, ".MMO", t->memoWasReadOnly);
    if (!t->memoFile) {
        MemoStatus = LowFileError != 0 ? LowFileError : 1;
        return false;
    }
    MemoStatus = 0;
    t->memoUnusable = 0;
    uint8_t header[kMemoBlockSize];
    const int64_t size = LowFileSize(*t->memoFile);
    if (size >= kMemoBlockSize) LowRead(*t->memoFile, 0, kMemoBlockSize, t->scrambleKey, header);
    // The size test stands first because a shorter file leaves header unread. The first header
    // word may not exceed the count of whole blocks: with 1024 bytes, 4 blocks, a word of 4 passes
    // and 5 sets the mark.
    if (size < kMemoBlockSize || LowFileError != 0 ||
        static_cast<uint64_t>(size / kMemoBlockSize) < readWord(header, t->memoRefSize)) {
        t->memoUnusable = 1;
    }
    return true;
}

void CloseMemoFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || !t->memoFile) return;
    LowClose(*t->memoFile, t->memoWasReadOnly);
    t->memoFile.reset();
}

bool OpenBlobFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return false;
    t->blobFile = openCompanion(*t, ".BLB", t->blobWasReadOnly);
    if (!t->blobFile) {
        BlobStatus = LowFileError != 0 ? LowFileError : 1;
        return false;
    }
    BlobStatus = 0;
    t->blobUnusable = 0;
    uint8_t header[kBlobHeaderSize] = {};
    const int64_t size = LowFileSize(*t->blobFile);
    if (size >= kBlobHeaderSize) LowRead(*t->blobFile, 0, kBlobHeaderSize, t->scrambleKey, header);
    const bool readable = size >= kBlobHeaderSize && LowFileError == 0;
    t->blobBlockSize = readable ? readWord(header + 8, 4) : 0;
    // A stored size of 0 counts as 256; left at 0, it would make the division below fail.
    if (t->blobBlockSize == 0) t->blobBlockSize = 256;
    if (!readable || t->blobBlockSize > 1024 ||
        static_cast<uint64_t>(size) / t->blobBlockSize < readWord(header, 4)) {
        t->blobUnusable = 1;
        // A blob file marked unusable also sets BlobStatus, though the open still returns true;
        // OpenMemoFile leaves MemoStatus at 0 when it sets its mark.
        BlobStatus = 1;
    }
    return true;
}

void CloseBlobFile(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || !t->blobFile) return;
    LowClose(*t->blobFile, t->blobWasReadOnly);
    t->blobFile.reset();
}

bool HasLinkFieldTo(uint8_t slot, std::string_view name) {
    const TableDesc* t = TableAt(slot);
    if (t == nullptr) return false;
    const std::string wanted = CleanNameStr(name);
    for (const FieldDesc& field : t->fields) {
        // Only kFieldR fields count, and both names are compared as CleanNameStr leaves them.
        if (field.fieldType() == kFieldR && CleanNameStr(field.nameText()) == wanted) return true;
    }
    return false;
}

}  // namespace vortelle
