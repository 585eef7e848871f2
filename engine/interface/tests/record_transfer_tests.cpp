// Record transfer between open relations: fields paired by name, values converted through
// their text form, auto numbers kept into an empty ADL relation, selections, and runs
// stopped by an error or by the host.

#include "engine/formula/tokenizer.h"
#include "engine/interface/record_transfer.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/records.h"

namespace vortelle::testing {
namespace {

// Copies records from one source relation into new destinations and checks the returned count, the
// error code, the values and the auto numbers. SetUp leaves two records in source_, Anton with
// number 1 and Carla with number 3, and the tests count on that gap. A test builds its destination
// with destination(), runs TransferRecords and reads fields back with at(). Changes to the source
// come before the run that is meant to meet them.
class TransferTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        source_ = create("QUELLE.DAT", {{"NR", 9, 0, "NAME"},
                                        {"NAME", 1, 20},
                                        {"ZAHL", 1, 10},
                                        {"NOTIZ", 7, 0}});
        const TableHdl t = RynTableCreate(source_);
        for (const auto& [name, value] : {std::pair{"Anton", "12"}, {"Berta", "7"}, {"Carla", "30"}}) {
            EXPECT_EQ(RynTableAppend(t), 0);
            EXPECT_EQ(RynTableSetStr(t, "NAME", name), 0);
            EXPECT_EQ(RynTableSetStr(t, "ZAHL", value), 0);
            EXPECT_EQ(RynTableAppendConfirm(t), 0);
        }
        // A gap in the auto numbers: the second record goes.
        EXPECT_EQ(RynTableSetRecNo(t, 2), 2);
        EXPECT_EQ(RynTableDeleteRecord(t), 0);
        RynTableDelete(t);
    }
    // ZAHL is an integer here but text in the source, so its value has to be converted, and EXTRA
    // has no source field of that name. Without NR the field numbers shift down by one: NAME is 1
    // and EXTRA is 4, which the explicit map relies on.
    uint8_t destination(const char* file, bool adl = true) {
        std::vector<SpecField> fields{{"NAME", 1, 20}, {"ZAHL", 2, 0}, {"NOTIZ", 7, 0},
                                      {"EXTRA", 1, 5}};
        if (adl) fields.insert(fields.begin(), SpecField{"NR", 9, 0, "NAME"});
        return create(file, fields);
    }
    std::string at(uint8_t r, uint32_t n, const char* field) {
        const TableHdl t = RynTableCreate(r);
        RynTableSetRecNo(t, static_cast<int32_t>(n));
        std::string value = text(t, field);
        RynTableDelete(t);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        return value;
    }
    uint8_t source_ = 0;
};

TEST_F(TransferTest, ByNameIntoAnEmptyAdlRelationKeepsTheAutoNumbers) {
    const uint8_t d = destination("ZIEL.DAT");
    uint16_t error = 0;
    EXPECT_EQ(TransferRecords(source_, d, nullptr, nullptr, error, nullptr, false, false), 2u);
    EXPECT_EQ(error, 0);
    // Record number and auto number part ways here: Carla is the destination's second record but
    // keeps number 3.
    EXPECT_EQ(at(d, 2, "NAME"), "Carla");
    EXPECT_EQ(at(d, 2, "NR"), "3");
    EXPECT_EQ(at(d, 2, "ZAHL"), "30");
    EXPECT_EQ(at(d, 2, "EXTRA"), "");
    // The stored next auto number came along: the next append gets 4.
    const TableHdl t = RynTableCreate(d);
    EXPECT_EQ(RynTableAppend(t), 0);
    EXPECT_EQ(RynTableSetStr(t, "NAME", "Dora"), 0);
    EXPECT_EQ(RynTableAppendConfirm(t), 0);
    EXPECT_EQ(RynTableGetAutoNo(t), 4);
    RynTableDelete(t);
}

TEST_F(TransferTest, IntoAFilledRelationNumbersAreAssignedAfresh) {
    const uint8_t d = destination("ZIEL.DAT");
    uint16_t error = 0;
    TransferRecords(source_, d, nullptr, nullptr, error, nullptr, false, false);
    EXPECT_EQ(TransferRecords(source_, d, nullptr, nullptr, error, nullptr, false, false), 2u);
    // The first run left two records numbered 1 and 3, so Anton arrives as record 3 and gets 4,
    // the next free number, instead of his old 1.
    EXPECT_EQ(at(d, 3, "NAME"), "Anton");
    EXPECT_EQ(at(d, 3, "NR"), "4");
}

TEST_F(TransferTest, SelectionAndMap) {
    const uint8_t d = destination("ZIEL.DAT", false);
    // The selection names ZAHL without a relation, so the source is made current before the text
    // is tokenized.
    CurrentTable = source_;
    std::string selection = "ZAHL = \"30\"";
    uint32_t mask = 0;
    // Tokenize works on the string itself, and that same string is then handed to the transfer.
    ASSERT_EQ(Tokenize(selection, mask), 0);
    uint16_t error = 0;
    EXPECT_EQ(TransferRecords(source_, d, nullptr, nullptr, error, &selection, false, false), 1u);
    EXPECT_EQ(error, 0) << LastErrorText;
    EXPECT_EQ(at(d, 1, "NAME"), "Carla");
    std::string none = "ZAHL = \"99\"";
    ASSERT_EQ(Tokenize(none, mask), 0);
    EXPECT_EQ(TransferRecords(source_, d, nullptr, nullptr, error, &none, false, false), 0u);
    // An explicit map: the name goes into EXTRA (cut to its length).
    FieldMap map;
    // Source field 2 is NAME and destination field 4 is EXTRA. The destination already holds Carla
    // from the selection run, so the mapped records become 2 and 3.
    map.pairs = {{2, 4}};
    EXPECT_EQ(TransferRecords(source_, d, &map, nullptr, error, nullptr, false, false), 2u);
    EXPECT_EQ(at(d, 2, "EXTRA"), "Anton");
    // A map replaces the pairing by name: NAME stays empty although both relations have it.
    EXPECT_EQ(at(d, 2, "NAME"), "");
    EXPECT_EQ(at(d, 3, "EXTRA"), "Carla");
}

TEST_F(TransferTest, ATextThatIsNoNumberStopsTheRun) {
    const TableHdl t = RynTableCreate(source_);
    // Record 2 is Carla, because the deletion in SetUp closed the gap in the record numbers.
    EXPECT_EQ(RynTableSetRecNo(t, 2), 2);
    EXPECT_EQ(RynTableEdit(t), 0);
    // The source accepts the word because its ZAHL is text; the conversion to the destination's
    // integer is what fails.
    EXPECT_EQ(RynTableSetStr(t, "ZAHL", "viele"), 0);
    EXPECT_EQ(RynTableEditConfirm(t), 0);
    RynTableDelete(t);
    const uint8_t d = destination("ZIEL.DAT", false);
    uint16_t error = 0;
    // Anton comes first and converts, so without protection his record stays and is counted.
    EXPECT_EQ(TransferRecords(source_, d, nullptr, nullptr, error, nullptr, false, false), 1u);
    EXPECT_EQ(error, 44);
    EXPECT_EQ(RynRltnRecordCount(d), 1);
    // Under a protected change nothing of the run stays.
    EXPECT_EQ(TransferRecords(source_, d, nullptr, nullptr, error, nullptr, false, true), 0u);
    EXPECT_EQ(error, 44);
    // The one record is still the one from the first, unprotected run.
    EXPECT_EQ(RynRltnRecordCount(d), 1);
}

// Zero lets the run go on. The stop comes when the reported count reaches 1, not at the very
// start.
int16_t cancelAtOne(uint32_t done, uint32_t) {
    return done >= 1 ? 1 : 0;
}

TEST_F(TransferTest, ACancelUnderAProtectedChangeLeavesNothing) {
    const uint8_t d = destination("ZIEL.DAT", false);
    uint16_t error = 0;
    EXPECT_EQ(TransferRecords(source_, d, nullptr, cancelAtOne, error, nullptr, false, true), 0u);
    EXPECT_EQ(error, kErrAborted);
    EXPECT_EQ(RynRltnRecordCount(d), 0);
    // Both depths must return to zero, or the cancelled run would leave the relations held.
    EXPECT_EQ(TableOf(d)->exclusiveDepth, 0);
    EXPECT_EQ(TableOf(source_)->sharedDepth, 0);
}

TEST_F(TransferTest, MemosAreCopiedIntoTheDestinationsFile) {
    const TableHdl t = RynTableCreate(source_);
    EXPECT_EQ(RynTableFirst(t), 1);
    EXPECT_EQ(RynTableEdit(t), 0);
    const std::string memo = "Zeile eins\r\nZeile zwei";
    EXPECT_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
    // The block call takes no cursor, so it has to stand between the init and done calls. The size
    // is 10 + 2 + 10 = 22 bytes.
    EXPECT_EQ(RynTablePutMemoBlock(memo.data(), static_cast<uint16_t>(memo.size())), 22);
    EXPECT_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
    EXPECT_EQ(RynTableEditConfirm(t), 0);
    RynTableDelete(t);
    const uint8_t d = destination("ZIEL.DAT", false);
    uint16_t error = 0;
    EXPECT_EQ(TransferRecords(source_, d, nullptr, nullptr, error, nullptr, false, false), 2u);
    const TableHdl u = RynTableCreate(d);
    EXPECT_EQ(RynTableFirst(u), 1);
    std::string read(64, '\0');
    EXPECT_EQ(RynTableInitGetMemo(u, "NOTIZ"), static_cast<int32_t>(memo.size()));
    const int16_t n = RynTableGetMemoBlock(read.data(), 64);
    RynTableDoneGetMemo();
    // A negative result is raised to 0 before the cast, as it would otherwise become a huge length
    // and compare the whole buffer.
    EXPECT_EQ(read.substr(0, static_cast<std::size_t>(std::max<int16_t>(n, 0))), memo);
    RynTableDelete(u);

    // The formula language's field copy: the current record's fields by name.
    TableOf(source_)->currentRecord = 2;
    RereadCurrentRecord(source_);
    CopyFieldsHook(source_, d);
    std::string name;
    // The name is read from the destination's record buffer, since nothing has been appended
    // there. Field 1 is NAME because this destination has no NR.
    FieldToStr(*TableOf(d), 1, TableOf(d)->recordBuffer, TableOf(d)->fields.data(), name);
    EXPECT_EQ(name, "Carla");
}

}  // namespace
}  // namespace vortelle::testing
