// Faults of the engine interface that stay mended: closes and writes that fail (through
// the file layer's fault seam), nested and failed edits, a deletion run that fails inside
// its transaction, field descriptions that must not touch a record, searches the host
// stops, and positions that lookups must give back.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/field_values.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/state_stack.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"

namespace vortelle::testing {
namespace {

using platform::fs::FsOp;
using platform::fs::injectFault;

class InterfaceMendsTest : public InterfaceTest {
protected:
    uint8_t open(const std::string& file) {
        return static_cast<uint8_t>(RynRltnOpen(name(file).c_str(), "", 0, 0xFFFF));
    }
    // A relation of NR (auto number, ID index over NAME), NAME, BETRAG (with a range),
    // NOTIZ (memo) and BILD (blob), holding the names given; its handle.
    uint8_t people(const std::vector<std::string>& names, uint8_t idAttributes = 0) {
        const uint8_t r = create("LEUTE.DAT", {{"NR", 9, 0, "NAME", nullptr, idAttributes},
                                               {"NAME", 1, 20},
                                               {"BETRAG", 3, 2, nullptr, "0 500", 2},
                                               {"NOTIZ", 7, 0},
                                               {"BILD", 11, 0}});
        const TableHdl t = RynTableCreate(r);
        for (const std::string& n : names) {
            RynTableAppend(t);
            RynTableSetStr(t, "NAME", n.c_str());
            RynTableSetStr(t, "BETRAG", "10");
            EXPECT_EQ(RynTableAppendConfirm(t), 0);
        }
        RynTableDelete(t);
        return r;
    }
};

// A table's memo, blob and index files are named by its name up to the first character that
// is no name character: a table whose name would be cut so is not made (it would share them
// with "Meine Akten.DAT", and each would write over the other's memos).  Names of name
// characters only are made as before.
TEST_F(InterfaceMendsTest, ATableWhoseCompanionFilesWouldTakeACutNameIsNotMade) {
    std::vector<SpecField> fields = {{"NR", 9, 0, "NAME"}, {"NAME", 1, 30}, {"NOTIZ", 7}};
    for (const char* cut : {"Meine Daten.DAT", "Preis+Menge.DAT", "A(1).DAT", "Liste,neu.DAT"}) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(RynRltnCreate(name(cut).c_str(), "", 0, static_cast<uint16_t>(fields.size()),
                                DescribeFieldRow, &fields, 0),
                  -14);
        EXPECT_EQ(LastErrorNumber, -26);  // "Illegaler Dateiname"
        EXPECT_TRUE(std::filesystem::is_empty(dir_));
    }
    for (const char* whole : {"Meine-Daten.DAT", "MEINE_AKTEN.DAT", "~EUTE.DAT"}) {
        SCOPED_TRACE(whole);
        EXPECT_EQ(RynRltnCreate(name(whole).c_str(), "", 0, static_cast<uint16_t>(fields.size()),
                                DescribeFieldRow, &fields, 0),
                  0);
    }
}

TEST_F(InterfaceMendsTest, AFailedCloseAnswersMinusOneAndKeepsTheError) {
    const uint8_t r = people({"Anna", "Berta"});
    // A record appended without flushing leaves index pages to be written at the close.
    ClearRecordBuffer(r);
    std::string name = "Clara";
    TableDesc& t = *TableOf(r);
    StrToField(t, 2, t.recordBuffer, t.fields.data(), name);
    AssignAutoNumber(r);
    ASSERT_EQ(AppendRecord(r, false, 0), 0);
    lastError();
    injectFault(FsOp::Write, platform::fs::kErrorWriteFault, -1, ".I");
    EXPECT_EQ(RynRltnClose(r), -1);
    EXPECT_EQ(lastError(), -10);
    EXPECT_EQ(RynGetNumRelations(), 0);
}

TEST_F(InterfaceMendsTest, AutoNumberLookupGivesBackPositionAndStackOnEveryWay) {
    const uint8_t r = people({"Anna", "Berta", "Anna", "Dora"});
    TableDesc& t = *TableOf(r);
    for (const char* id : {"Berta", "Anna", "Niemand"}) {
        t.currentRecord = 3;
        ReadRecord(r, 3);
        const KeyBuffer key = t.keyBuffer;
        const std::size_t depth = StackDepth();
        RynRltnGetAutoNo(r, id);
        EXPECT_EQ(t.currentRecord, 3) << id;
        EXPECT_EQ(t.keyBuffer, key) << id;
        EXPECT_EQ(StackDepth(), depth) << id;
    }
    EXPECT_EQ(RynRltnGetAutoNo(r, "Berta"), 2);
}

TEST_F(InterfaceMendsTest, NestedEditUpdatesTheKeysOfTheStoredRecord) {
    const uint8_t r = people({"Anna", "Berta"});
    const TableHdl t = RynTableCreate(r);
    ASSERT_EQ(RynTableSetRecNo(t, 2), 2);
    ASSERT_EQ(RynTableEdit(t), 0);
    RynTableSetStr(t, "NAME", "Xaver");
    ASSERT_EQ(RynTableEdit(t), 0);
    RynTableSetStr(t, "NAME", "Yvonne");
    ASSERT_EQ(RynTableEditConfirm(t), 0);
    uint8_t exact = 0;
    EXPECT_EQ(RynTableFindRec(t, "LEUTE.ID", "Yvonne", &exact), 2);
    EXPECT_EQ(exact, 1);
    // The old key is gone from the index: nothing is found at "Berta" any more.
    RynTableFindRec(t, "LEUTE.ID", "Berta", &exact);
    EXPECT_EQ(exact, 0);
    EXPECT_EQ(RynTableEditConfirm(t), -38);
    RynTableDelete(t);
}

TEST_F(InterfaceMendsTest, AFailedEditConfirmKeepsTheRecordLockUntilTheEditEnds) {
    const uint8_t r = people({"Anna", "Berta"}, 8);  // unique ID index
    char description[100];
    ASSERT_EQ(RynRltnGetIndexDesc(r, "LEUTE.ID", description, 80, 0), 1);
    const TableHdl t = RynTableCreate(r);
    const TableHdl other = RynTableCreate(r);
    ASSERT_EQ(RynTableSetRecNo(t, 2), 2);
    ASSERT_EQ(RynTableEdit(t), 0);
    RynTableSetStr(t, "NAME", "Anna");
    EXPECT_EQ(RynTableEditConfirm(t), -26);
    EXPECT_EQ(CursorOf(t)->recordLocked, 1);
    EXPECT_EQ(CursorOf(t)->editDepth, 1);
    RynTableSetRecNo(other, 2);
    EXPECT_EQ(RynTableEdit(other), -1);
    EXPECT_EQ(RynTableEditCancel(t), 0);
    EXPECT_EQ(CursorOf(t)->recordLocked, 0);
    EXPECT_EQ(RynTableEdit(other), 0);
    RynTableDelete(t);
    RynTableDelete(other);
}

TEST_F(InterfaceMendsTest, AFailedDeletionRunInsideATransactionIsTakenBack) {
    const uint8_t r = people({"Anna", "Berta", "Clara", "Dora", "Emil", "Fritz"});
    const TableHdl t = RynTableCreate(r);
    ASSERT_EQ(RynTableMark(t, "BETRAG > 0", 1, nullptr), 6);
    // The third record write of the run fails.
    injectFault(FsOp::Write, platform::fs::kErrorWriteFault, 1, "LEUTE.DAT", 2);
    EXPECT_LT(RynTableDeleteMarkedRecs(t, nullptr, 1), 0);
    platform::fs::clearFaults();
    EXPECT_EQ(RynRltnRecordCount(r), 6);
    std::vector<std::string> names;
    for (int32_t n = 1; n <= 6; ++n) {
        RynTableSetRecNo(t, n);
        names.push_back(text(t, "NAME"));
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Anna", "Berta", "Clara", "Dora", "Emil", "Fritz"}));
    RynTableDelete(t);
}

TEST_F(InterfaceMendsTest, FieldDescriptionLeavesTheRelationsRecordAlone) {
    const uint8_t r = people({"Anna"});
    const TableHdl t = RynTableCreate(r);
    ASSERT_EQ(RynTableFirst(t), 1);
    RynTableRestore(t);
    const TableDesc& d = *TableOf(r);
    const std::vector<uint8_t> before(d.recordBuffer, d.recordBuffer + d.recordSize);
    FieldSpec spec{};
    ASSERT_EQ(RynTableGetFieldSpec(t, 3, &spec), 0);
    EXPECT_STREQ(spec.Formula, "0.00\r\n500.00");
    EXPECT_EQ(std::vector<uint8_t>(d.recordBuffer, d.recordBuffer + d.recordSize), before);
    RynTableDelete(t);
}

TEST_F(InterfaceMendsTest, ASearchTheHostStopsFindsNothingAndLeavesTheTable) {
    const uint8_t r = people({"Anna", "Berta", "Clara"});
    const TableHdl t = RynTableCreate(r);
    RynTableSetRecNo(t, 2);
    const RynProgressProc stop = [](uint32_t, uint32_t) -> uint16_t { return 1; };
    EXPECT_EQ(RynTableSearch(t, "NAME = \"Clara\"", stop), 0);
    EXPECT_EQ(RynTableGetRecNo(t), 2);
    ASSERT_EQ(RynTableSearch(t, "BETRAG > 0", nullptr), 1);
    EXPECT_EQ(RynTableSearchContinue(t, stop), -11);
    EXPECT_EQ(RynTableGetRecNo(t), 1);
    RynTableDelete(t);
}

// Streams a text into the memo and the same bytes into the blob of the field reference's
// relation ("NOTIZ" and "BILD", or "LEUTE_NOTIZ-" and "LEUTE_BILD-" from another relation's
// table).
bool putBoth(TableHdl t, const std::string& text, const char* memo = "NOTIZ",
             const char* blob = "BILD") {
    const auto size = static_cast<uint16_t>(text.size());
    const bool memoPut = RynTableInitPutMemo(t, memo) == 0 &&
                         RynTablePutMemoBlock(text.data(), size) == size &&
                         RynTableDonePutMemo(t, memo) == 0;
    if (RynTableInitPutBlob(t, blob, size) != 0) return false;
    const bool blobPut = RynTablePutBlobBlock(text.data(), size) == size;
    return RynTableDonePutBlob(t, blob) == 0 && memoPut && blobPut;
}

// Record n's memo and blob as "memo|blob".
std::string memoAndBlob(TableHdl t, int32_t n) {
    EXPECT_EQ(RynTableSetRecNo(t, n), n);
    char memo[200] = {}, blob[200] = {};
    if (RynTableInitGetMemo(t, "NOTIZ") > 0) RynTableGetMemoBlock(memo, sizeof memo - 1);
    RynTableDoneGetMemo();
    const int32_t size = RynTableInitGetBlob(t, "BILD");
    if (size > 0 && size < 200) RynTableGetBlobBlock(blob, static_cast<uint16_t>(size));
    RynTableDoneGetBlob();
    return std::string(memo) + "|" + blob;
}

std::string solve(TableHdl t, const std::string& formula) {
    unsigned char tokens[256] = {};
    char out[100] = {};
    if (RynTokenize(t, tokens, formula.c_str()) != 0) return "compile error";
    const int16_t error = RynSolve(t, out, tokens, sizeof out, 0);
    return error == 0 ? std::string(out) : "error " + std::to_string(error);
}

// Record 1's memo and blob replaced, the process stopped at each of the writes in turn
// (from the k-th on every write fails, also those of the close): record 1 shows its old
// memo and blob or its new ones, never blocks that were given back, also once the other
// records have taken the blocks given back.  Written by READMEMO, or by WRITEREC from the
// relation's buffer, which took the new ones from streams of another relation's table.
TEST_F(InterfaceMendsTest, ReplacedMemosAndBlobsSurviveAStopAtEachWrite) {
    const uint8_t r = people({"Anna", "Berta", "Clara"});
    const TableHdl t = RynTableCreate(r);
    for (int32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(RynTableSetRecNo(t, n), n);
        ASSERT_EQ(RynTableEdit(t), 0);
        EXPECT_TRUE(putBoth(t, "alt " + std::to_string(n)));
        ASSERT_EQ(RynTableEditConfirm(t), 0);
    }
    RynTableDelete(t);
    const TableHdl h = RynTableCreate(create("HALTER.DAT", {{"NAME", 1, 20}}));
    ASSERT_EQ(RynTableAppend(h), 0);
    RynTableSetStr(h, "NAME", "Halter");
    ASSERT_EQ(RynTableAppendConfirm(h), 0);
    RynTableDelete(h);
    RynRltnCloseAll();
    std::ofstream(name("neu.txt"), std::ios::binary) << "neu 1";
    const std::filesystem::path pristine = dir_ / "vorher";
    std::filesystem::create_directory(pristine);
    for (const char* file : {"LEUTE.DAT", "LEUTE.MMO", "LEUTE.BLB", "LEUTE.ID"})
        std::filesystem::copy_file(name(file), pristine / file);
    const auto copyOptions = std::filesystem::copy_options::overwrite_existing;

    for (const bool streamed : {false, true}) {
        bool completed = false;
        int completedAt = -1;
        std::string last;
        for (int k = 0; k < 60 && !completed; ++k) {
            SCOPED_TRACE((streamed ? "streamed, stopped at write " : "stopped at write ") +
                         std::to_string(k));
            for (const char* file : {"LEUTE.DAT", "LEUTE.MMO", "LEUTE.BLB", "LEUTE.ID"})
                std::filesystem::copy_file(pristine / file, name(file), copyOptions);
            const TableHdl own = RynTableCreate(open("LEUTE.DAT"));
            const TableHdl other = RynTableCreate(open("HALTER.DAT"));
            ASSERT_EQ(RynTableSetRecNo(other, 1), 1);
            ASSERT_EQ(RynTableSetRecNo(own, 1), 1);
            const std::string write = "WRITEREC(" + std::to_string(RynGetRltnHdl("LEUTE")) + ", 1)";
            injectFault(FsOp::Write, platform::fs::kErrorWriteFault, -1, "", k);
            if (streamed) {
                putBoth(other, "neu 1", "LEUTE_NOTIZ-", "LEUTE_BILD-");
                solve(other, write);
            } else {
                solve(own, "READMEMO(NOTIZ, '" + name("neu.txt") + "', 1); " + write);
            }
            RynTableDelete(own);
            RynTableDelete(other);
            RynRltnCloseAll();
            platform::fs::clearFaults();

            const TableHdl t = RynTableCreate(open("LEUTE.DAT"));
            const std::string first = memoAndBlob(t, 1);
            const std::string replaced = streamed ? "neu 1|neu 1" : "neu 1|alt 1";
            EXPECT_TRUE(first == "alt 1|alt 1" || first == replaced) << first;
            for (int round = 0; round < 2; ++round) {
                for (int32_t n = 2; n <= 3; ++n) {
                    const std::string text =
                        "Runde " + std::to_string(round) + " von " + std::to_string(n);
                    ASSERT_EQ(RynTableSetRecNo(t, n), n);
                    ASSERT_EQ(RynTableEdit(t), 0);
                    EXPECT_TRUE(putBoth(t, text));
                    ASSERT_EQ(RynTableEditConfirm(t), 0);
                    EXPECT_EQ(memoAndBlob(t, n), text + "|" + text);
                }
            }
            EXPECT_EQ(memoAndBlob(t, 1), first);
            // The writes after the record's (the old chains given back) are stopped at too.
            if (first == replaced && completedAt < 0) completedAt = k;
            completed = completedAt >= 0 && k >= completedAt + 12;
            last = first;
            RynTableDelete(t);
            RynRltnCloseAll();
        }
        EXPECT_TRUE(completed) << last;
    }
}

TEST_F(InterfaceMendsTest, FailedMemoAndBlobWritesKeepTheOldReference) {
    const uint8_t r = people({"Anna"});
    const TableHdl t = RynTableCreate(r);
    ASSERT_EQ(RynTableFirst(t), 1);
    ASSERT_EQ(RynTableEdit(t), 0);
    ASSERT_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
    ASSERT_EQ(RynTablePutMemoBlock("alt", 3), 3);
    ASSERT_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
    ASSERT_EQ(RynTableInitPutBlob(t, "BILD", 3), 0);
    ASSERT_EQ(RynTablePutBlobBlock("alt", 3), 3);
    ASSERT_EQ(RynTableDonePutBlob(t, "BILD"), 0);
    ASSERT_EQ(RynTableEditConfirm(t), 0);

    const std::string before = text(t, "NOTIZ") + "|" + text(t, "BILD");
    ASSERT_EQ(RynTableEdit(t), 0);
    ASSERT_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
    ASSERT_EQ(RynTablePutMemoBlock("neuer Text", 10), 10);
    injectFault(FsOp::Write, platform::fs::kErrorWriteFault, -1, ".MMO");
    EXPECT_EQ(RynTableDonePutMemo(t, "NOTIZ"), -25);
    ASSERT_EQ(RynTableInitPutBlob(t, "BILD", 300), 0);
    std::vector<char> bytes(300, 'b');
    injectFault(FsOp::Write, platform::fs::kErrorWriteFault, -1, ".BLB");
    RynTablePutBlobBlock(bytes.data(), 300);
    EXPECT_EQ(RynTableDonePutBlob(t, "BILD"), -25);
    platform::fs::clearFaults();
    EXPECT_EQ(text(t, "NOTIZ") + "|" + text(t, "BILD"), before);
    RynTableEditCancel(t);

    char back[16] = {};
    EXPECT_EQ(RynTableInitGetMemo(t, "NOTIZ"), 3);
    EXPECT_EQ(RynTableGetMemoBlock(back, 15), 3);
    RynTableDoneGetMemo();
    EXPECT_STREQ(back, "alt");
    EXPECT_EQ(RynTableInitGetBlob(t, "BILD"), 3);
    RynTableDoneGetBlob();
    RynTableDelete(t);
}

TEST_F(InterfaceMendsTest, AnIndexThatCannotBeMadeIsReportedAndMadeAtTheOpen) {
    std::vector<SpecField> fields = {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}, {"NOTIZ", 7, 0}};
    const std::string path = name("LEUTE.DAT");
    injectFault(FsOp::Open, platform::fs::kErrorAccessDenied, 1, "LEUTE.ID");
    EXPECT_EQ(RynRltnCreate(path.c_str(), "", 0, 3, DescribeFieldRow, &fields, 0), 0);
    char error[300] = {};
    EXPECT_EQ(RynGetLastError(error, sizeof error), -4);
    EXPECT_NE(std::strstr(error, "LEUTE.ID"), nullptr) << error;
    EXPECT_FALSE(std::filesystem::exists(name("LEUTE.ID")));
    // The creation went on: the memo file is there, and the index is made when the
    // relation first needs it.
    EXPECT_TRUE(std::filesystem::exists(name("LEUTE.MMO")));
    const int16_t r = RynRltnOpen(path.c_str(), "", 0, 0xFFFF);
    ASSERT_GT(r, 0);
    const TableHdl t = RynTableCreate(static_cast<uint8_t>(r));
    for (const char* n : {"Berta", "Anna"}) {
        ASSERT_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    ASSERT_EQ(RynTableSetAccess(t, "LEUTE.ID", 0), 0);
    ASSERT_EQ(RynTableFirst(t), 1);
    EXPECT_EQ(RynTableGetRecNo(t), 2);
    EXPECT_EQ(text(t, "NAME"), "Anna");
    EXPECT_TRUE(std::filesystem::exists(name("LEUTE.ID")));
    RynTableDelete(t);
}

// A user index whose file cannot be filled (the disk is full) is not made: its file goes
// again, so that the index can be made once there is room.
TEST_F(InterfaceMendsTest, AnIndexThatCannotBeFilledLeavesNoFileBehind) {
    std::vector<std::string> names;
    for (int n = 0; n < 400; ++n) names.push_back("Name " + std::to_string(1000 - n));
    const uint8_t r = people(names);
    for (int skip : {0, 1, 3}) {
        SCOPED_TRACE(skip);
        {
            platform::fs::FaultScope faults;
            injectFault(FsOp::Write, platform::fs::kErrorDiskFull, -1, "NAMEIX.IND", skip);
            EXPECT_EQ(RynRltnCreateIndex(r, "NAMEIX", "NAME", 0, nullptr), -16);
        }
        EXPECT_FALSE(std::filesystem::exists(name("NAMEIX.IND")));
        char list[300] = {};
        EXPECT_EQ(RynRltnGetIndexNames(r, list, sizeof list - 1), 0);
        EXPECT_EQ(std::strstr(list, "NAMEIX"), nullptr) << list;
    }
    ASSERT_EQ(RynRltnCreateIndex(r, "NAMEIX", "NAME", 0, nullptr), 0);
    const TableHdl t = RynTableCreate(r);
    ASSERT_EQ(RynTableSetAccess(t, "NAMEIX.IND", 0), 0);
    ASSERT_EQ(RynTableFirst(t), 1);
    EXPECT_EQ(text(t, "NAME"), "Name 1000");
    EXPECT_EQ(RynTableRecordCount(t), 400);
    RynTableDelete(t);
}

// An import that stops because the relation's files cannot be written (the disk is full)
// answers the error and names the file it could not write, not the text file it reads.
// Once there is room again, every record is reached through the ID index, in this process
// and after the relation is opened again.
TEST_F(InterfaceMendsTest, AnImportThatCannotWriteFailsAndNamesTheRelationsFile) {
    std::string lines;
    for (int n = 0; n < 50; ++n) lines += "Name " + std::to_string(n) + ";1\r\n";
    write("ZUGANG.TXT", lines);
    const std::pair<const char*, int> failing[] = {{"LEUTE.DAT", 3}, {"LEUTE.ID", 0}};
    for (const auto& [file, skip] : failing) {
        for (uint8_t transaction = 0; transaction <= 1; ++transaction) {
            SCOPED_TRACE(std::string(file) + (transaction != 0 ? " in a transaction" : ""));
            const uint8_t r = people({"Anna"});
            TableHdl t = RynTableCreate(r);
            RynTableAttach(t);
            {
                platform::fs::FaultScope faults;
                injectFault(FsOp::Write, platform::fs::kErrorDiskFull, -1, file, skip);
                EXPECT_LT(RynTableImport(t, "", name("ZUGANG.TXT").c_str(), 0, 1, nullptr, transaction), 0);
            }
            char error[300] = {};
            EXPECT_LT(RynGetLastError(error, sizeof error - 1), 0);
            EXPECT_NE(std::strstr(error, "LEUTE."), nullptr) << error;
            EXPECT_EQ(std::strstr(error, "ZUGANG"), nullptr) << error;
            RynTableAppend(t);
            RynTableSetStr(t, "NAME", "Zuletzt");
            EXPECT_EQ(RynTableAppendConfirm(t), 0);
            RynTableDelete(t);
            for (int pass = 0; pass < 2; ++pass) {
                SCOPED_TRACE(pass);
                const uint8_t now = pass == 0 ? r : open("LEUTE.DAT");
                t = RynTableCreate(now);
                int keys = 0;
                ASSERT_EQ(RynTableSetAccess(t, "LEUTE.ID", 0), 0);
                for (int32_t q = RynTableFirst(t); q >= 0 && keys < 1000; q = RynTableMoveBy(t, 1)) ++keys;
                EXPECT_EQ(keys, RynRltnRecordCount(now));
                RynTableDelete(t);
                RynRltnCloseAll();
            }
            ASSERT_EQ(RynDeleteDatFile(name("LEUTE.DAT").c_str(), "", 0), 0);
        }
    }
}

// A Ctrl-Z inside an import file is a character of its record; only the marks that end the
// file end it.  A read that fails stops the import with a read error naming the file, and the
// record it cut short is not taken.
TEST_F(InterfaceMendsTest, AnImportReadsToTheEndOfItsTextAndSaysWhenItCannotRead) {
    const struct {
        std::string file;
        std::vector<std::string> names;
    } imports[] = {
        {"Anna;1\r\nBe\x1Arta;2\r\nCarl;3\r\nDora;4\r\n", {"Anna", "Be\x1Arta", "Carl", "Dora"}},
        {"Anna;1\r\n\x1A" "Berta;2\r\n\x1A\x1A", {"Anna", "\x1A" "Berta"}},
        {"Anna;1\r\nBerta;2\x1A", {"Anna", "Berta"}},
    };
    for (const auto& [file, names] : imports) {
        SCOPED_TRACE(file);
        write("ZUGANG.TXT", file);
        const TableHdl t = RynTableCreate(people({}));
        EXPECT_EQ(RynTableImport(t, "", name("ZUGANG.TXT").c_str(), 0, 1, nullptr, 0), 0);
        ASSERT_EQ(RynTableRecordCount(t), static_cast<int32_t>(names.size()));
        RynTableFirst(t);
        for (const std::string& n : names) {
            EXPECT_EQ(text(t, "NAME"), n);
            RynTableMoveBy(t, 1);
        }
        RynTableDelete(t);
        RynRltnCloseAll();
        ASSERT_EQ(RynDeleteDatFile(name("LEUTE.DAT").c_str(), "", 0), 0);
    }
    // Records of 13 bytes: the reader's first piece of 32768 bytes ends inside the 2521st.
    std::string lines;
    for (int n = 0; n < 5000; ++n) lines += "Name " + std::to_string(1000 + n) + ";1\r\n";
    write("ZUGANG.TXT", lines);
    for (const int skip : {0, 1}) {
        SCOPED_TRACE(skip);
        const TableHdl t = RynTableCreate(people({}));
        {
            platform::fs::FaultScope faults;
            injectFault(FsOp::Read, platform::fs::kErrorReadFault, -1, "ZUGANG.TXT", skip);
            EXPECT_EQ(RynTableImport(t, "", name("ZUGANG.TXT").c_str(), 0, 1, nullptr, 0), -kErrRead);
        }
        char error[300] = {};
        EXPECT_EQ(RynGetLastError(error, sizeof error - 1), -kErrRead);
        EXPECT_EQ(std::string(error).rfind("Lesefehler: ZUGANG.TXT", 0), 0u) << error;
        EXPECT_EQ(RynTableRecordCount(t), skip == 0 ? 0 : 2520);
        RynTableDelete(t);
        RynRltnCloseAll();
        ASSERT_EQ(RynDeleteDatFile(name("LEUTE.DAT").c_str(), "", 0), 0);
    }
}

// An export that cannot be written whole (the disk full at its first or a later write, a
// failing sync or rename) is a write error naming its file and leaves the earlier export as
// it was; one that cannot even begin is a read error.  Written whole, it takes the old one's
// place.
TEST_F(InterfaceMendsTest, AnExportThatCannotBeWrittenKeepsTheEarlierExport) {
    std::vector<std::string> names;
    for (int n = 0; n < 1000; ++n) names.push_back("Name " + std::to_string(1000 + n));
    const TableHdl t = RynTableCreate(people(names));
    const std::string file = name("AUSGABE.TXT");
    write("AUSGABE.TXT", "Anna;1\r\n");
    const struct {
        FsOp op;
        uint32_t error;
        int skip;
        int16_t result;
    } cases[] = {
        {FsOp::Open, platform::fs::kErrorAccessDenied, 1, -kErrRead},  // (after the look for a holder)
        {FsOp::Write, platform::fs::kErrorDiskFull, 0, -kErrWrite},
        {FsOp::Write, platform::fs::kErrorDiskFull, 1, -kErrWrite},
        {FsOp::Flush, platform::fs::kErrorWriteFault, 0, -kErrWrite},
        {FsOp::Rename, platform::fs::kErrorAccessDenied, 0, -kErrWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.op)) + " " + std::to_string(c.skip));
        {
            platform::fs::FaultScope faults;
            injectFault(c.op, c.error, 1, "AUSGABE.TXT", c.skip);
            EXPECT_EQ(RynTableExport(t, "", file.c_str(), 0, 0, 0, nullptr), c.result);
        }
        char error[300] = {};
        RynGetLastError(error, sizeof error - 1);
        EXPECT_EQ(std::string(error).rfind(c.result == -kErrWrite ? "Schreibfehler: AUSGABE.TXT" : "Lesefehler", 0),
                  0u)
            << error;
        EXPECT_EQ(read("AUSGABE.TXT"), "Anna;1\r\n");
    }
    EXPECT_EQ(RynTableExport(t, "", file.c_str(), 0, 0, 0, nullptr), 0);
    const std::string whole = read("AUSGABE.TXT");
    EXPECT_EQ(whole.rfind("Name 1000;10.00;", 0), 0u) << whole.substr(0, 40);
    EXPECT_GT(whole.size(), 2 * 8192u);
    RynTableDelete(t);
}

// The structure of a relation copied onto the relation's own file (under its name or
// another spelling of it) is refused, open or not, as a copy over an open relation is: the
// relation keeps its records.
TEST_F(InterfaceMendsTest, AStructureCopiedOntoItsOwnRelationIsRefused) {
    people({"Anna", "Berta"});
    const std::string source = name("LEUTE.DAT");
    for (int closed = 0; closed <= 1; ++closed) {
        SCOPED_TRACE(closed);
        if (closed != 0) RynRltnCloseAll();
        for (const std::string& target : {source, name("leute.dat"), (dir_ / "." / "LEUTE.DAT").string()}) {
            SCOPED_TRACE(target);
            EXPECT_EQ(RynCopyStructure(source.c_str(), target.c_str(), "", 0), -32);
            EXPECT_EQ(lastError(), -kErrFileOpen);
        }
    }
    const uint8_t r = open("LEUTE.DAT");
    ASSERT_GT(r, 0);
    EXPECT_EQ(RynRltnRecordCount(r), 2);
    // Another name takes the copy.
    EXPECT_EQ(RynCopyStructure(source.c_str(), name("KOPIE.DAT").c_str(), "", 0), 0);
    EXPECT_EQ(RynRltnRecordCount(r), 2);
}

// A dBase table whose memos cannot be written into the new relation (a full disk) is not
// called damaged: the error names the memo file that could not be written.
TEST_F(InterfaceMendsTest, AMemoThatCannotBeWrittenIsNoDamagedDbaseFile) {
    const uint8_t r = people({"Anna"});
    const TableHdl t = RynTableCreate(r);
    ASSERT_EQ(RynTableFirst(t), 1);
    putMemo(t, "NOTIZ", "Notiz");
    RynTableDelete(t);
    RynRltnCloseAll();
    ASSERT_EQ(RynConvertToDBase(name("LEUTE.DAT").c_str(), name("LEUTE.DBF").c_str(), nullptr), 0);
    {
        platform::fs::FaultScope faults;
        injectFault(FsOp::Write, platform::fs::kErrorDiskFull, -1, "NEU.MMO", 1);
        EXPECT_EQ(RynConvertFromDBase(name("LEUTE.DBF").c_str(), name("NEU.DAT").c_str(), nullptr), -1);
    }
    char error[300] = {};
    RynGetLastError(error, sizeof error - 1);
    EXPECT_NE(std::strstr(error, "NEU.MMO"), nullptr) << error;
    EXPECT_EQ(std::strstr(error, "LEUTE.DBF"), nullptr) << error;
}

// A dBase export that cannot be written whole (the sync or the rename of either file
// refused) says so and leaves the files of an earlier export as they were.  (Only a rename
// of the table refused after its memos took their place leaves the new memos.)
TEST_F(InterfaceMendsTest, ADbaseExportThatCannotBeWrittenKeepsTheEarlierOne) {
    const uint8_t r = people({"Anna"});
    const TableHdl t = RynTableCreate(r);
    ASSERT_EQ(RynTableFirst(t), 1);
    putMemo(t, "NOTIZ", "Notiz");
    RynTableDelete(t);
    RynRltnCloseAll();
    const std::string dbf = name("LEUTE.DBF");
    const struct {
        FsOp op;
        const char* file;
    } faults[] = {{FsOp::Flush, "LEUTE.DBF"}, {FsOp::Flush, "LEUTE.DBT"},
                  {FsOp::Rename, "LEUTE.DBF"}, {FsOp::Rename, "LEUTE.DBT"}};
    for (const auto& f : faults) {
        SCOPED_TRACE(std::string(f.file) + " " + std::to_string(int(f.op)));
        // (what an earlier export left)
        write("LEUTE.DBF", "alt-dbf");
        write("LEUTE.DBT", "alt-dbt");
        {
            platform::fs::FaultScope scope;
            injectFault(f.op, platform::fs::kErrorWriteFault, 1, f.file);
            EXPECT_EQ(RynConvertToDBase(name("LEUTE.DAT").c_str(), dbf.c_str(), nullptr), kErrWrite);
        }
        EXPECT_EQ(read("LEUTE.DBF"), "alt-dbf");
        if (std::string(f.file) == "LEUTE.DBF" && f.op == FsOp::Rename) continue;  // (the memos went first)
        EXPECT_EQ(read("LEUTE.DBT"), "alt-dbt");
    }
    EXPECT_EQ(RynConvertToDBase(name("LEUTE.DAT").c_str(), dbf.c_str(), nullptr), 0);
    EXPECT_NE(read("LEUTE.DBF"), "alt-dbf");
}

TEST_F(InterfaceMendsTest, BlockCallsMoveAtMostWhatTheirCountCanTell) {
    const uint8_t r = people({"Anna"});
    const TableHdl t = RynTableCreate(r);
    ASSERT_EQ(RynTableFirst(t), 1);
    ASSERT_EQ(RynTableEdit(t), 0);
    ASSERT_EQ(RynTableInitPutBlob(t, "BILD", 40000), 0);
    std::vector<char> bytes(40000, 'x');
    EXPECT_EQ(RynTablePutBlobBlock(bytes.data(), 40000), -7);
    EXPECT_EQ(RynTablePutBlobBlock(bytes.data(), 32767), 32767);
    EXPECT_EQ(RynTablePutBlobBlock(bytes.data(), 7233), 7233);
    ASSERT_EQ(RynTableDonePutBlob(t, "BILD"), 0);
    ASSERT_EQ(RynTableEditConfirm(t), 0);
    ASSERT_EQ(RynTableInitGetBlob(t, "BILD"), 40000);
    std::vector<char> back(40001, 0);
    EXPECT_EQ(RynTableGetBlobBlock(back.data(), 40000), 32767);
    EXPECT_EQ(back[32767], 0);
    EXPECT_EQ(RynTableGetBlobBlock(back.data(), 40000), 7233);
    RynTableDoneGetBlob();
    RynTableDelete(t);
}

}  // namespace
}  // namespace vortelle::testing
