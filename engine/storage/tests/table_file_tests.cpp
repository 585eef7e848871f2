// Table files: the header layout, opening, closing, flushing and deleting.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/storage/engine_core.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/field_values.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/tables.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/file.h"
#include "storage_test_support.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

namespace pfs = platform::fs;

std::string loadHexFixture(const std::string& file) {
    std::ifstream in(std::string(STORAGE_TEST_DATA) + "/" + file);
    std::string bytes, line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string word;
        while (words >> word) bytes.push_back(static_cast<char>(std::stoi(word, nullptr, 16)));
    }
    return bytes;
}

class TableFileTest : public StorageTest {
protected:
    // Opens a table into the next slot and counts it: 0 or the error.
    int16_t open(const std::string& file, uint16_t rights = 0, const std::string& code = "",
                 uint32_t key = 0) {
        const uint8_t slot = static_cast<uint8_t>(OpenTableCount + 1);
        const int16_t error = OpenTable(slot, rights, name(file), code, key, 0);
        if (error == 0) OpenTableCount = slot;
        return error;
    }
    void closeLast() {
        CloseTable(OpenTableCount);
        --OpenTableCount;
    }
    TableDesc& table(uint8_t slot = 1) { return *OpenTables[slot]; }
    std::string show(uint8_t slot, uint16_t field) {
        std::string text;
        FieldToStr(table(slot), field, table(slot).recordBuffer, table(slot).fields.data(), text);
        return text;
    }
};

TEST_F(TableFileTest, HandWrittenFixtureOpensAndReadsExactly) {
    const std::string bytes = loadHexFixture("mini_dat.hex");
    ASSERT_EQ(bytes.size(), 202u);
    write("MINI.DAT", bytes);
    ASSERT_EQ(open("MINI.DAT"), 0) << LastErrorText;
    TableDesc& t = table();
    EXPECT_EQ(t.recordCount, 2);
    EXPECT_EQ(t.recordSize, 12);
    EXPECT_EQ(t.fieldCount, 2);
    EXPECT_EQ(t.headerSize, 178u);
    EXPECT_EQ(t.dataFieldCount, 2);
    EXPECT_EQ(t.fields[0].nameText(), "NR");
    EXPECT_EQ(t.fields[1].rowPage, 2);
    EXPECT_EQ(t.fileMode, kModeReadShared);
    EXPECT_EQ(FieldNoOf(1, "NAME"), 2);
    ASSERT_EQ(ReadRecord(1, 1), 0);
    EXPECT_EQ(show(1, 1), "7");
    EXPECT_EQ(show(1, 2), "Anna");
    ASSERT_EQ(ReadRecord(1, 2), 0);
    EXPECT_EQ(show(1, 1), " ");
    EXPECT_EQ(show(1, 2), "Bernd");
    closeLast();
    EXPECT_EQ(read("MINI.DAT"), bytes);  // read only: nothing written
}

TEST_F(TableFileTest, HeaderPiecesFollowTheFieldsInOrder) {
    TableLayout layout;
    layout.fields = {
        {"NR", kFieldN, 4, 8},
        FieldLayout("FARBE", kFieldA, 1, 3).withChoices({"rot", "gruen", "blau"}),
        FieldLayout("PREIS", kFieldF | kFieldRangeBit | kFieldSetByteBit, 7, 0x92)
            .withRange(0.5, 999.5),
        FieldLayout("BRUTTO", kFieldF | kFieldFormulaBit, 6, 0x92).withFormula("PREIS*1,19"),
        {"BEMERKUNG LANG", kFieldS, 21, 20, 70},
        {"BILD", kFieldP, 4, 4},
        {"BILDNAME", kFieldP, 16, 15},
        FieldLayout("KUERZEL", kFieldA, 1, 1).withChoices({"a b^c"}),
    };
    layout.idKey[0] = 1;
    layout.idKey[2] = 4;
    layout.idKey[4] = kFieldN;
    layout.nextAutoNumber = 42;
    layout.records.push_back(i32(1) + std::string(1, '\2') + real6(12.5) + std::string(1, '\1') +
                             real6(14.875) + shortText("x", 20) + i32(0) +
                             shortText("c:\\bild.bmp", 15) + std::string(1, '\1'));
    write("ART.DAT", tableFile(layout));
    write("ART.BLB", std::string(256, '\0'));  // a header block; its size 0 reads as 256
    ASSERT_EQ(open("ART.DAT", kRightsAll), 0) << LastErrorText;
    TableDesc& t = table();
    EXPECT_EQ(t.headerSize, 75u + 8 * 46 + 11 + 4 * 21 + 256 + 12 + 50 + 4);
    EXPECT_EQ(t.recordSize, 4 + 1 + 7 + 6 + 21 + 4 + 16 + 1);
    EXPECT_EQ(t.autoNumberField, 1);
    EXPECT_EQ(t.nextAutoNumber, 42u);
    EXPECT_EQ(t.idKey[0], 1);
    EXPECT_EQ(t.hasBlob, 1);
    EXPECT_EQ(t.fields[6].fieldType(), kFieldS);  // a long P field is a text
    EXPECT_EQ(t.fields[4].width, 1);              // shortened to fit the mask, never to nothing
    ASSERT_EQ(t.choiceLists.size(), 2u);
    EXPECT_EQ(t.choiceLists[1].field, 8);
    ASSERT_EQ(t.formulas.size(), 1u);
    EXPECT_EQ(t.formulas[0].field, 4);
    EXPECT_EQ(t.formulas[0].text, "PREIS*1,19");
    double low = 0, high = 0;
    GetFieldRange(t, 3, low, high);
    EXPECT_EQ(low, 0.5);
    EXPECT_EQ(high, 999.5);
    ASSERT_EQ(ReadRecord(1, 1), 0);
    EXPECT_EQ(show(1, 2), "gruen");
    EXPECT_EQ(show(1, 3), "12.50");
    EXPECT_EQ(show(1, 4), "14.88");
    EXPECT_EQ(show(1, 7), "c:\\bild.bmp");
    EXPECT_EQ(show(1, 8), "a_bc");
    // Indexes 0 and 1 come from the N field.
    ASSERT_NE(t.indexes[0], nullptr);
    EXPECT_EQ(t.indexes[0]->fileName, "ART.INR");
    EXPECT_EQ(t.indexes[1]->fileName, "ART.ID");
    EXPECT_EQ(t.indexCount, 1);
}

TEST_F(TableFileTest, TablesWithoutRunningNumberEndAfterTheRanges) {
    TableLayout layout;
    layout.fields = {FieldLayout("X", kFieldI | kFieldRangeBit, 2, 5).withRange(1, 9)};
    layout.records = {i16(3)};
    write("R.DAT", tableFile(layout));
    ASSERT_EQ(open("R.DAT"), 0) << LastErrorText;
    EXPECT_EQ(table().headerSize, 75u + 46 + 11 + 12);
    EXPECT_EQ(table().indexes[0], nullptr);
    ASSERT_EQ(ReadRecord(1, 1), 0);
    EXPECT_EQ(show(1, 1), "3");
}

TEST_F(TableFileTest, ImpossibleHeadersAreRefused) {
    const TableLayout good = numberedTable(2);
    const std::string file = tableFile(good);
    struct Case {
        const char* what;
        std::size_t offset;
        std::string bytes;  // replaces the file's bytes at offset
        std::size_t cut;    // the file is cut to this length when not 0
        int16_t error;
    };
    const uint32_t fields = 75;
    const Case cases[] = {
        {"no fields", 6, i16(0), 0, kErrBadTableFile},
        {"1001 fields", 6, i16(1001), 0, kErrBadTableFile},
        {"record size 0", 4, i16(0), 0, kErrBadTableFile},
        {"record size 10001", 4, i16(10001), 0, kErrBadTableFile},
        {"type 14", fields + 45, "\x0E", 0, kErrBadTableFile},
        {"field too small", fields + 2 * 46 + 43, std::string(1, '\0'), 0, kErrBadTableFile},
        {"fields larger than the record", fields + 46 + 43, "\x30", 0, kErrBadTableFile},
        {"cut in the fields", 0, "", fields + 50, kErrRead},
        {"cut in the code", 0, "", fields + 3 * 46 + 5, kErrRead},
        {"cut in the ID key", 0, "", fields + 3 * 46 + 11 + 20, kErrRead},
    };
    for (const Case& c : cases) {
        std::string bad = file;
        bad.replace(c.offset, c.bytes.size(), c.bytes);
        if (c.cut != 0) bad.resize(c.cut);
        write("BAD.DAT", bad);
        EXPECT_EQ(open("BAD.DAT", kRightsAll), c.error) << c.what;
        EXPECT_EQ(LastErrorNumber, -c.error) << c.what;
        EXPECT_EQ(OpenTableCount, 0) << c.what;
        EXPECT_EQ(OpenTables[1], nullptr) << c.what;
        EXPECT_EQ(read("BAD.DAT"), bad) << c.what;  // nothing written
    }
}

// A text field that takes no bytes (width 0) keeps its width when its column lies past the
// mask: it must not grow into the bytes after the record.
TEST_F(TableFileTest, FieldsWithoutBytesStayWithoutBytes) {
    TableLayout layout;
    layout.fields = {{"NAME", kFieldS, 21, 20}, {"", kFieldS, 1, 0, 113}};
    layout.records = {shortText("Anna", 20)};
    write("T.DAT", tableFile(layout));
    ASSERT_EQ(open("T.DAT"), 0) << LastErrorText;
    EXPECT_EQ(table().recordSize, 21);
    EXPECT_EQ(table().fields[1].width, 0);
    ASSERT_EQ(ReadRecord(1, 1), 0);
    EXPECT_EQ(show(1, 1), "Anna");
    EXPECT_EQ(show(1, 2), "");
}

TEST_F(TableFileTest, OnlyTheLowBitsOfCountsAreRead) {
    TableLayout layout = numberedTable(2);
    std::string file = tableFile(layout);
    file.replace(6, 2, i16(static_cast<int16_t>(0x8003)));  // bit 15 of the field count
    file.replace(8, 2, i16(17));                            // index count 17 reads as 1
    write("T.DAT", file);
    ASSERT_EQ(open("T.DAT"), 0) << LastErrorText;
    EXPECT_EQ(table().fieldCount, 3);
    EXPECT_EQ(table().indexCount, 1);
}

// A table file shorter than its count tells was cut by another program (the engine writes
// a record before the count that takes it in): the open fails naming the file and changes
// nothing, whatever the rights.  Deleting the table still works.
TEST_F(TableFileTest, AFileShorterThanItsCountIsRefusedNamingIt) {
    TableLayout layout = numberedTable(3);
    layout.count = 5;
    std::string file = tableFile(layout);
    file.append(10, 'x');  // half a record
    write("T.DAT", file);
    for (const uint16_t rights : {uint16_t{0}, kRightsAll}) {
        EXPECT_EQ(open("T.DAT", rights), kErrRead);
        EXPECT_TRUE(LastErrorText.starts_with("Lesefehler: T.DAT ")) << LastErrorText;
        EXPECT_EQ(OpenTables[1], nullptr);
        EXPECT_EQ(read("T.DAT"), file);
    }
    int16_t error = 0;
    EXPECT_TRUE(DeleteTableFiles(name("T.DAT"), "", 0, error, 0, 0));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "T.DAT"));
}

// A file longer than its count (an append that failed) opens with its count; closing a
// writable table cuts what lies behind the last record, and never makes a file longer.
TEST_F(TableFileTest, ClosingCutsWhatLiesBehindTheLastRecordOnly) {
    TableLayout layout = numberedTable(3);
    const std::string whole = tableFile(layout);
    write("T.DAT", whole + std::string(10, 'x'));
    ASSERT_EQ(open("T.DAT", kRightsAll), 0);
    EXPECT_EQ(table().recordCount, 3);
    closeLast();
    EXPECT_EQ(read("T.DAT"), whole);
    // Cut by another program while open: the close leaves it short.
    ASSERT_EQ(open("T.DAT", kRightsAll), 0);
    std::filesystem::resize_file(dir_ / "T.DAT", whole.size() - 30);
    closeLast();
    EXPECT_EQ(read("T.DAT").size(), whole.size() - 30);
}

// A keys-only table keeps no records in its file.  A table of records whose count reads
// negative (a damaged header) opens as one, and its close leaves the records in the file
// for a repair rather than cutting them off behind the header.
TEST_F(TableFileTest, ClosingAKeysOnlyTableCutsNoRecords) {
    TableLayout layout = numberedTable(3);
    layout.count = -3;
    const std::string damaged = tableFile(layout);
    write("T.DAT", damaged);
    ASSERT_EQ(open("T.DAT", kRightsAll), 0) << LastErrorText;
    EXPECT_EQ(table().negativeCount, 1);
    closeLast();
    EXPECT_EQ(read("T.DAT"), damaged);
}

TEST_F(TableFileTest, TableCodeAndScrambleKey) {
    TableLayout layout = numberedTable(4);
    layout.code = "GEHEIM";
    layout.key = 0x5A17C3E9;
    layout.records[0].replace(4, 21, shortText("Zeile", 20));
    write("K.DAT", tableFile(layout));
    write("K.REL", tableFile(layout));
    EXPECT_EQ(open("K.DAT", 0, "", layout.key), kErrWrongCode);
    EXPECT_EQ(open("K.DAT", 0, "GEHEI", layout.key), kErrWrongCode);
    // The right code with a wrong key: the first record looks implausible.
    EXPECT_EQ(open("K.DAT", 0, "GEHEIM", 0x1234), kErrWrongCode);
    EXPECT_EQ(LastErrorText.substr(0, 13), "Falscher Code");
    ASSERT_EQ(open("K.DAT", 0, "GEHEIM", layout.key), 0);
    EXPECT_EQ(table().tableCode, "GEHEIM");
    ASSERT_EQ(ReadRecord(1, 1), 0);
    EXPECT_EQ(show(1, 2), "Zeile");
    // A ".REL" table opens with a wrong key and shows scrambled data.
    ASSERT_EQ(open("K.REL", 0, "GEHEIM", 0x1234), 0);
    ASSERT_EQ(ReadRecord(2, 1), 0);
    EXPECT_NE(std::memcmp(table(2).recordBuffer, table(1).recordBuffer, table(1).recordSize), 0);
}

TEST_F(TableFileTest, OneFileInOneSlot) {
    write("T.DAT", tableFile(numberedTable(1)));
    ASSERT_EQ(open("T.DAT"), 0);
    EXPECT_EQ(open("./T.DAT"), kErrAlreadyOpen);
    RestructureFlag = 1;
    EXPECT_EQ(open("T.DAT"), 0);
    RestructureFlag = 0;
    EXPECT_EQ(OpenTable(31, 0, name("T.DAT"), "", 0, 0), kErrTooManyFiles);
}

TEST_F(TableFileTest, MissingFilesAndAccess) {
    EXPECT_EQ(open("NONE.DAT"), kErrNotFoundOrDenied);
    EXPECT_EQ(open("NONE.DAT", kRightsAll), kErrNotFoundOrDenied);
    TableLayout memo = numberedTable(1);
    memo.fields.push_back({"TEXT", kFieldM, 2, 4});
    write("M.DAT", tableFile(memo));
    EXPECT_EQ(open("M.DAT"), kErrMemoOpen);
    TableLayout blob = numberedTable(1);
    blob.fields.push_back({"BILD", kFieldP, 4, 4});
    write("B.DAT", tableFile(blob));
    EXPECT_EQ(open("B.DAT"), kErrBlobOpen);
    EXPECT_EQ(OpenTableCount, 0);

    // A read-only table file: opening it for writing clears the attribute, closing
    // restores it; when the attribute cannot be cleared the open is refused with 115.
    write("RO.DAT", tableFile(numberedTable(1)));
    ASSERT_EQ(pfs::setAttributes(dir_ / "RO.DAT", pfs::kAttrReadOnly), 0u);
    {
        pfs::FaultScope faults;
        pfs::injectFault(pfs::FsOp::SetAttributes, pfs::kErrorAccessDenied, -1, "RO.DAT");
        EXPECT_EQ(open("RO.DAT", kRightsAll), kErrNoWriteRight);
    }
    ASSERT_EQ(open("RO.DAT", kRightsAll), 0);
    EXPECT_FALSE(IsReadOnlyFile(name("RO.DAT")));
    closeLast();
    EXPECT_TRUE(IsReadOnlyFile(name("RO.DAT")));
    ASSERT_EQ(open("RO.DAT"), 0);

    // A table on a file system mounted read-only gives no write right either.
    write("MOUNTED.DAT", tableFile(numberedTable(1)));
    pfs::FaultScope faults;
    pfs::injectFault(pfs::FsOp::Open, pfs::winErrorFromErrno(EROFS), 1, "MOUNTED.DAT");
    EXPECT_EQ(open("MOUNTED.DAT", kRightsAll), kErrNoWriteRight);
}

// An open for writing clears a read-only table file's attribute; an open that then fails
// gives it back, whatever step failed.
TEST_F(TableFileTest, AFailedOpenLeavesAReadOnlyTableReadOnly) {
    TableLayout memo = numberedTable(1);
    memo.fields.push_back({"TEXT", kFieldM, 2, 4});
    std::string damaged = tableFile(numberedTable(1));
    damaged[6] = damaged[7] = 0;  // no fields
    const struct {
        const char* name;
        std::string bytes;
        bool handleRefused;  // another program holds the file: the open itself fails
        int16_t error;
    } cases[] = {
        {"OPEN.DAT", tableFile(numberedTable(1)), true, kErrNotFoundOrDenied},
        {"HEAD.DAT", damaged, false, kErrBadTableFile},
        {"MEMO.DAT", tableFile(memo), false, kErrMemoOpen},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.name, c.bytes);
        ASSERT_EQ(pfs::setAttributes(dir_ / c.name, pfs::kAttrReadOnly), 0u);
        {
            pfs::FaultScope faults;
            if (c.handleRefused) pfs::injectFault(pfs::FsOp::Open, pfs::kErrorSharingViolation, 1, c.name);
            EXPECT_EQ(open(c.name, kRightsAll), c.error);
        }
        EXPECT_TRUE(IsReadOnlyFile(name(c.name)));
        EXPECT_EQ(OpenTableCount, 0);
    }
}

TEST_F(TableFileTest, ClosingCutsAfterTheLastRecordAndFlushWritesTheCount) {
    const std::string file = tableFile(numberedTable(3));
    write("T.DAT", file + "garbage");
    ASSERT_EQ(open("T.DAT", kRightsAll), 0);
    EXPECT_EQ(table().fileMode, kModeReadWriteExclusive);
    table().recordCount = 2;
    DeferredFlushSwitch = 1;
    FlushTable(1, true);
    EXPECT_EQ(read("T.DAT").substr(0, 4), i32(3));
    FlushAllTables();
    EXPECT_EQ(DeferredFlushSwitch, 0);
    EXPECT_EQ(read("T.DAT").substr(0, 4), i32(2));
    closeLast();
    EXPECT_EQ(read("T.DAT").size(), file.size() - 21 - 4 - 2);
}

TEST_F(TableFileTest, DeletingATableErasesItsCompanions) {
    TableLayout layout = numberedTable(2);
    layout.fields.push_back({"TEXT", kFieldM, 2, 4});
    layout.fields.push_back({"BILD", kFieldP, 4, 4});
    layout.fields.push_back({"ARTIKEL", kFieldR, 1, 0});
    layout.fields.push_back({"LIEFERANT", kFieldR, 1, 0});
    layout.indexNames = {"KUNDE.ID", "KUNDE.IND"};
    write("KUNDE.DAT", tableFile(layout));
    for (const char* f : {"KUNDE.IND", "KUNDE.ID", "KUNDE.INR", "KUNDE.CIN", "KUNDE.MMO",
                          "KUNDE.BLB", "ARTIKEL.REL", "LIEFERAN.REL", "ANDERE.DAT"}) {
        write(f, std::string(256, '\0'));
    }
    write("ARTIKEL.REL", tableFile(numberedTable(0)));
    write("LIEFERAN.REL", tableFile(numberedTable(0)));
    TableLayout keep;
    keep.fields = {{"LIEFERANT", kFieldR, 1, 0}, {"X", kFieldC, 1, 1}};
    write("ANDERE.DAT", tableFile(keep));
    ASSERT_EQ(open("ANDERE.DAT"), 0);

    int16_t error = 0;
    EXPECT_TRUE(DeleteTableFiles(name("kunde.dat"), "", 0, error, 1, 1));
    EXPECT_EQ(error, 0);
    for (const char* gone : {"KUNDE.DAT", "KUNDE.IND", "KUNDE.ID", "KUNDE.INR", "KUNDE.CIN",
                             "KUNDE.MMO", "KUNDE.BLB", "ARTIKEL.REL"}) {
        EXPECT_FALSE(std::filesystem::exists(dir_ / gone)) << gone;
    }
    // The table in keepSlot names LIEFERANT too: that one stays.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "LIEFERAN.REL"));
    EXPECT_EQ(OpenTableCount, 1);
    EXPECT_EQ(HeaderOnlyCounter, 0);

    EXPECT_FALSE(DeleteTableFiles(name("KUNDE.DAT"), "", 0, error, 0, 0));
    EXPECT_EQ(error, kErrNotFoundOrDenied);
    write("CODE.DAT", tableFile([] {
              TableLayout s = numberedTable(1);
              s.code = "ABC";
              return s;
          }()));
    EXPECT_FALSE(DeleteTableFiles(name("CODE.DAT"), "", 0, error, 0, 0));
    EXPECT_EQ(error, kErrWrongCode);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "CODE.DAT"));
    EXPECT_TRUE(DeleteTableFiles(name("CODE.DAT"), "ABC", 0, error, 0, 0));
}

TEST_F(TableFileTest, MemoFileWithTooFewBlocksIsUnusable) {
    TableLayout layout = numberedTable(1);
    layout.fields.push_back({"TEXT", kFieldM, 2, 4});
    write("M.DAT", tableFile(layout));
    std::string memo(256, '\0');
    memo[0] = 1;  // free head 1: one block, the header
    write("M.MMO", memo);
    ASSERT_EQ(open("M.DAT"), 0);
    EXPECT_EQ(table().memoUnusable, 0);
    closeLast();
    memo[0] = 5;
    write("M.MMO", memo);
    ASSERT_EQ(open("M.DAT"), 0);
    EXPECT_EQ(table().memoUnusable, 1);
}

}  // namespace
}  // namespace vortelle::testing
