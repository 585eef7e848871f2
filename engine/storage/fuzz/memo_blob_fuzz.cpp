// A sound table whose memo or blob file is damaged: every memo and blob of every record is
// read in full (as lines, as the field text and streamed out), one memo and one blob are
// replaced and a record with its memo and blob is deleted; then everything is read again.
//
// Input: byte 0 chooses the file (bit 0: ".BLB", else ".MMO"), the table (bit 1: 16-bit memo
// references, else 32-bit) and how the rest makes the file (bit 2 clear: the rest is the
// file; set: a u16 offset, then bytes laid over the sound file at that offset).  With bit 3
// the first eight bytes of the rest are instead the memo and blob references of record 1.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/storage/byte_order.h"
#include "engine/storage/fuzz/fuzz_support.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/tests/table_image.h"

using namespace vortelle;
using namespace vortelle::fuzzing;

namespace {

constexpr int kRecords = 4;
constexpr uint32_t kBlobBlock = 64;
constexpr uint16_t kMemoField = 2;
constexpr uint16_t kBlobField = 3;

struct SoundTable {
    std::string table, memo, blob;
};

uint32_t putBlob(uint8_t slot, const std::string& data, uint32_t old) {
    if (BlobPutInit(slot, static_cast<uint32_t>(data.size())) != 0) return 0;
    for (std::size_t at = 0; at < data.size(); at += 50) {
        const auto n = static_cast<int16_t>(std::min<std::size_t>(50, data.size() - at));
        if (BlobPutBlock(n, data.data() + at) != n) break;
    }
    const uint32_t ref = BlobPutDone();
    if (BlobStatus == 0 && old != 0) FreeBlobChain(slot, old);
    return ref;
}

uint32_t putMemo(uint8_t slot, uint16_t field, uint32_t old, int lines) {
    LineList list;
    for (int k = 0; k < lines; ++k) {
        list.add(
            std::string(static_cast<std::size_t>(10 + 37 * k % 90), static_cast<char>('a' + k)),
            static_cast<uint8_t>(k % 3));
    }
    uint32_t ref = old;
    WriteMemo(slot, field, ref, list);
    return ref;
}

// A table of an N field, a memo field of refSize bytes, a picture field and a text, with a
// memo and a blob of different lengths in every record.
SoundTable makeSound(uint8_t refSize) {
    ResetEngine();
    testing::TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8},
                     {"TEXT", kFieldM, refSize, 1},
                     {"BILD", kFieldP, 4, 1},
                     {"NAME", kFieldS, 11, 10}};
    for (int n = 1; n <= kRecords; ++n) {
        layout.records.push_back(testing::i32(n) + std::string(refSize + 4u, '\0') +
                                 testing::shortText("R" + std::to_string(n), 10));
    }
    WriteFile("T.DAT", testing::tableFile(layout));
    std::string memo(256, '\0');  // free head 1, highest block 0
    memo[0] = 1;
    WriteFile("T.MMO", memo);
    std::string blob = testing::i32(1) + testing::i32(0) + testing::i32(kBlobBlock);
    blob.resize(kBlobBlock, '\0');
    WriteFile("T.BLB", blob);
    if (OpenFuzzTable("T.DAT", kRightsAll) != 0) std::abort();
    TableDesc& t = *OpenTables[1];
    for (int n = 1; n <= kRecords; ++n) {
        t.currentRecord = n;
        RereadCurrentRecord(1);
        if (putMemo(1, kMemoField, 0, n * 3) == 0) std::abort();
        std::string data = testing::i16(2) + std::string(static_cast<std::size_t>(n * 70), 'x');
        const uint32_t ref = putBlob(1, data, 0);
        if (ref == 0) std::abort();
        SetFieldWord(kBlobField, t.recordBuffer, t.fields.data(), ref);
        if (WriteRecordAt(1, static_cast<uint32_t>(n)) != 0) std::abort();
    }
    ResetEngineKeepingFiles();
    return SoundTable{ReadFile("T.DAT"), ReadFile("T.MMO"), ReadFile("T.BLB")};
}

void changeAndDelete() {
    TableDesc& t = *OpenTables[1];
    if (t.recordCount < 3) return;
    t.currentRecord = 1;
    RereadCurrentRecord(1);
    const uint32_t memo = FieldWordOf(kMemoField, t.recordBuffer, t.fields.data());
    const uint32_t blob = FieldWordOf(kBlobField, t.recordBuffer, t.fields.data());
    putMemo(1, kMemoField, memo, 5);
    const uint32_t ref = putBlob(1, std::string(150, 'y'), blob);
    SetFieldWord(kBlobField, t.recordBuffer, t.fields.data(), ref);
    WriteRecordAt(1, 1);
    t.currentRecord = 3;
    RereadCurrentRecord(1);
    DeleteRecord(1, true, true, 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const SoundTable sound32 = makeSound(4);
    static const SoundTable sound16 = makeSound(2);
    const uint8_t control = data[0];
    const SoundTable& sound = (control & 2) != 0 ? sound16 : sound32;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::string table = sound.table;
    if ((control & 8) != 0) {
        if (rest.size() < 8) return 0;
        // Record 1 lies at the end of the header, its memo reference after the N field.
        const uint8_t refSize = (control & 2) != 0 ? 2 : 4;
        const std::size_t record1 = table.size() - kRecords * (4 + refSize + 4 + 11u);
        table.replace(record1 + 4, refSize, rest.substr(0, refSize));
        table.replace(record1 + 4 + refSize, 4, rest.substr(4, 4));
        rest.remove_prefix(8);
    }
    const bool blob = (control & 1) != 0;
    std::string bytes;
    if ((control & 4) == 0) {
        bytes.assign(rest);
    } else {
        if (rest.size() < 2) return 0;
        bytes = blob ? sound.blob : sound.memo;
        const std::size_t at = std::min<std::size_t>(
            GetLe16(reinterpret_cast<const uint8_t*>(rest.data())), bytes.size());
        rest.remove_prefix(2);
        if (bytes.size() < at + rest.size()) bytes.resize(at + rest.size());
        bytes.replace(at, rest.size(), rest);
    }
    ResetEngine();
    WriteFile("T.DAT", table);
    WriteFile("T.MMO", blob ? sound.memo : bytes);
    WriteFile("T.BLB", blob ? bytes : sound.blob);
    const uint32_t limit = kRecords + 2;
    if (OpenFuzzTable("T.DAT", kRightsAll) == 0) {
        WalkTable(1, true, limit);
        changeAndDelete();
        WalkTable(1, true, limit);
    }
    ResetEngine();
    return 0;
}
