// Table cursors on a table that another station shares: an append confirmed while the
// other station reads waits in the cursor and is written, in order, by the next confirm
// that gets the table; an edit is refused (-31) and stays open.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "engine/formula/tokenizer.h"
#include "engine/interface/record_statements.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/station.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"

namespace vortelle::testing {
namespace {

std::string stationCommand(const std::filesystem::path& dir, const std::string& line) {
    if (line == "open" || line.starts_with("open ")) {
        const std::string file = line == "open" ? "LEUTE.DAT" : line.substr(5);
        const int16_t error = OpenTable(1, kRightsAll, (dir / file).string(), "", 0, 0);
        if (error == 0) OpenTableCount = 1;
        return std::to_string(error);
    }
    if (TableAt(1) == nullptr) return "not open";
    if (line == "draw") {
        ClearRecordBuffer(1);
        AssignAutoNumber(1);
        return std::to_string(AutoNumberOf(1));
    }
    if (line == "lockS") return NetLockShared(1), "ok";
    if (line == "unlockS") return NetUnlockShared(1), "ok";
    if (line == "append") {
        ClearRecordBuffer(1);
        return std::to_string(AppendRecord(1, true, -1));
    }
    if (line == "close") {
        CloseTable(1);
        OpenTableCount = 0;
        return "ok";
    }
    return "unknown " + line;
}

// "APPEND NAME = 'Neu'" on relation 1: 0 or the negated error.
int32_t appendStatement() {
    std::string statement = "NAME = 'Neu'";
    uint32_t mask = 0;
    CurrentTable = 1;
    EXPECT_EQ(Tokenize(statement, mask), 0);
    uint16_t error = 0;
    ExecAppendStatement(statement, false, mask, error);
    return -static_cast<int32_t>(error);
}

class SharedTableTest : public InterfaceTest {
protected:
    // The full-text index of TEXTE.DAT's titles into the words of WORTE.DAT, new words taken.
    static FullTextParams titlesIntoWords() {
        FullTextParams p{};
        p.WordRelation = "WORTE.DAT";
        p.FullTextField = "VOLLTEXT";
        p.Fields = "TITEL\0";
        p.ExtraChars = "";
        p.StopWordFile = "";
        p.WeightField = "";
        p.Options[1] = 1;
        return p;
    }
    // LEUTE.DAT made before the other station starts, then open as relation 1 on both
    // stations, in net mode.
    std::unique_ptr<Station> shareTable() {
        const std::string path = name("LEUTE.DAT");
        EXPECT_EQ(create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}}), 1);
        RynRltnCloseAll();
        auto other = std::make_unique<Station>(dir_, 102, stationCommand);
        JoinFolderFast(dir_, 101, "ICH");
        EXPECT_EQ(RynRltnOpen(path.c_str(), "", 0, 0xFFFF), 1);
        EXPECT_EQ(other->call("open"), "0");
        return other;
    }
};

TEST_F(SharedTableTest, AppendsWaitAndEditsAreRefusedWhileAnotherStationReads) {
    const std::unique_ptr<Station> station = shareTable();
    Station& other = *station;
    const TableHdl t = RynTableCreate(1);
    ASSERT_EQ(other.call("lockS"), "ok");

    for (const char* n : {"Anna", "Berta"}) {
        ASSERT_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "NAME", n);
        EXPECT_EQ(RynTableAppendConfirm(t), 0);  // queued
    }
    EXPECT_EQ(RynRltnRecordCount(1), 0);
    EXPECT_EQ(CursorOf(t)->pendingAppends.size(), 2u);

    ASSERT_EQ(other.call("unlockS"), "ok");
    ASSERT_EQ(RynTableAppend(t), 0);
    RynTableSetStr(t, "NAME", "Clara");
    EXPECT_EQ(RynTableAppendConfirm(t), 0);
    EXPECT_EQ(RynRltnRecordCount(1), 3);
    const char* expected[] = {"Anna", "Berta", "Clara"};
    for (int32_t n = 1; n <= 3; ++n) {
        ASSERT_EQ(RynTableSetRecNo(t, n), n);
        EXPECT_EQ(text(t, "NAME"), expected[n - 1]);
    }

    ASSERT_EQ(other.call("lockS"), "ok");
    ASSERT_EQ(RynTableSetRecNo(t, 2), 2);
    ASSERT_EQ(RynTableEdit(t), 0);
    RynTableSetStr(t, "NAME", "Bertha");
    EXPECT_EQ(RynTableEditConfirm(t), -31);
    EXPECT_EQ(CursorOf(t)->editDepth, 1);
    ASSERT_EQ(other.call("unlockS"), "ok");
    EXPECT_EQ(RynTableEditConfirm(t), 0);
    EXPECT_EQ(text(t, "NAME"), "Bertha");
    RynTableDelete(t);
    RynRltnCloseAll();
    other.call("close");
}

TEST_F(SharedTableTest, PollingCountsOtherStationsChangesAndWritesWaitingAppends) {
    const std::unique_ptr<Station> station = shareTable();
    Station& other = *station;
    const TableHdl t = RynTableCreate(1);
    const TableHdl u = RynTableCreate(1);

    EXPECT_EQ(RynRegisterModifications(), 0);
    EXPECT_EQ(CursorOf(t)->sharedLock, 0);
    EXPECT_EQ(CursorOf(u)->sharedLock, 0);

    ASSERT_EQ(other.call("append"), "0");
    EXPECT_EQ(RynRegisterModifications(), 1);  // one relation, however many cursors read it
    EXPECT_EQ(RynRltnRecordCount(1), 1);
    EXPECT_EQ(RynRegisterModifications(), 0);

    ASSERT_EQ(other.call("lockS"), "ok");
    ASSERT_EQ(RynTableAppend(t), 0);
    RynTableSetStr(t, "NAME", "Anna");
    EXPECT_EQ(RynTableAppendConfirm(t), 0);  // queued
    EXPECT_EQ(RynRegisterModifications(), 0);
    EXPECT_EQ(CursorOf(t)->pendingAppends.size(), 1u);
    ASSERT_EQ(other.call("unlockS"), "ok");
    RynRegisterModifications();
    EXPECT_TRUE(CursorOf(t)->pendingAppends.empty());
    EXPECT_EQ(CursorOf(t)->dirty, 1);
    EXPECT_EQ(RynRltnRecordCount(1), 2);
    ASSERT_EQ(RynTableSetRecNo(t, 2), 2);
    EXPECT_EQ(text(t, "NAME"), "Anna");
    RynTableDelete(t);
    RynTableDelete(u);
    RynRltnCloseAll();
    other.call("close");
}

// Appends queued while another station reads are written only under the exclusive lock:
// when the user file cannot give it, none is written, and the table's deletion and the
// close answer that confirmed records were not written, naming the table.
TEST_F(SharedTableTest, QueuedAppendsAreNotWrittenWithoutTheExclusiveLock) {
    const std::unique_ptr<Station> station = shareTable();
    Station& other = *station;
    const TableHdl t = RynTableCreate(1);
    const TableHdl u = RynTableCreate(1);
    ASSERT_EQ(other.call("lockS"), "ok");
    for (const TableHdl table : {t, u}) {
        ASSERT_EQ(RynTableAppend(table), 0);
        RynTableSetStr(table, "NAME", "Anna");
        ASSERT_EQ(RynTableAppendConfirm(table), 0);  // queued
    }
    {
        const platform::fs::FaultScope faults;
        platform::fs::injectFault(platform::fs::FsOp::Lock, platform::fs::kErrorAccessDenied, -1,
                                  NetFileName(1));
        EXPECT_EQ(RynTableDelete(t), -1);
        char error[200] = {};
        EXPECT_EQ(RynGetLastError(error, sizeof error), -kErrLocking);
        EXPECT_NE(std::string(error).find("LEUTE.DAT"), std::string::npos) << error;
        EXPECT_EQ(RynRltnCloseAll(), -1);
        EXPECT_EQ(lastError(), -kErrLocking);
    }
    EXPECT_EQ(RynTableDelete(u), 0);  // its relation is closed: nothing left to write
    ASSERT_EQ(other.call("unlockS"), "ok");
    ASSERT_EQ(RynRltnOpen(name("LEUTE.DAT").c_str(), "", 0, 0xFFFF), 1);
    EXPECT_EQ(RynRltnRecordCount(1), 0);
    RynRltnCloseAll();
    other.call("close");
}

// A close writes its queued appends under the exclusive lock, and waits for it with the lock
// protocol's time-out: while another station keeps reading, the table's deletion and the
// close give up, answer an error that names the table and how many appends were not
// written, and leave no waiting station behind in the user file.
Station* readingStation = nullptr;
int delaysWaited = 0;

// A wait without end lets the reader go long after the time-out, so the test ends.
void countingDelay(uint32_t ms) {
    fastDelay(ms);
    if (++delaysWaited == 2000 && readingStation != nullptr) readingStation->call("unlockS");
}

TEST_F(SharedTableTest, AClosesWaitForTheLockToWriteItsQueueTimesOut) {
    const std::unique_ptr<Station> station = shareTable();
    Station& other = *station;
    readingStation = &other;
    delaysWaited = 0;
    ClockHookSet clocks = ClockHooks;
    clocks.NetDelayProc = countingDelay;
    InstallClockHooks(clocks);
    const TableHdl t = RynTableCreate(1);
    const TableHdl u = RynTableCreate(1);
    ASSERT_EQ(other.call("lockS"), "ok");
    for (const char* n : {"Anna", "Berta", "Clara"}) {
        ASSERT_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);  // queued
    }
    ASSERT_EQ(RynTableAppend(u), 0);
    RynTableSetStr(u, "NAME", "Dora");
    ASSERT_EQ(RynTableAppendConfirm(u), 0);

    char error[200] = {};
    EXPECT_EQ(RynTableDelete(t), -1);
    EXPECT_EQ(RynGetLastError(error, sizeof error), -kErrTimeout);
    EXPECT_TRUE(std::string(error).starts_with(
        "Timeout-Fehler: 3 Datens\xE4tze nicht geschrieben: LEUTE.DAT "))
        << error;
    EXPECT_LT(delaysWaited, 2000);
    uint16_t users = 0, waiting = 9, lock = 0;
    RynGetNetMonitorInfo(u, &users, &waiting, &lock, nullptr, 0);
    EXPECT_EQ(users, 2);
    EXPECT_EQ(waiting, 0);

    EXPECT_EQ(RynRltnCloseAll(), -1);
    EXPECT_EQ(RynGetLastError(error, sizeof error), -kErrTimeout);
    EXPECT_TRUE(std::string(error).starts_with(
        "Timeout-Fehler: 1 Datensatz nicht geschrieben: LEUTE.DAT "))
        << error;
    EXPECT_LT(delaysWaited, 2000);
    RynTableDelete(u);
    readingStation = nullptr;
    other.call("unlockS");
    ASSERT_EQ(RynRltnOpen(name("LEUTE.DAT").c_str(), "", 0, 0xFFFF), 1);
    EXPECT_EQ(RynRltnRecordCount(1), 0);
    RynRltnCloseAll();
    other.call("close");
}

// A full-text build draws its word numbers from the word relation's auto numbers: while it
// runs, another station that draws one waits, and then gets the number after the build's
// last word.
Station* drawingStation = nullptr;
bool drawWaited = false;

uint16_t drawDuringTheBuild(uint32_t done, uint32_t total) {
    if (drawingStation != nullptr && done == 0 && total == 1) {
        drawingStation->send("draw");
        drawWaited = !drawingStation->reply(kStillWaitingMs).has_value();
    }
    return 0;
}

TEST_F(SharedTableTest, AFullTextBuildDrawsWordNumbersUnderTheAutoNumberLock) {
    create("WORTE.DAT", {{"WORT", 1, 30}, {"ANZAHL", 2}, {"NR", 9, 0, "WORT"}});
    create("TEXTE.DAT", {{"NR", 9, 0, "TITEL"}, {"TITEL", 1, 100}, {"VOLLTEXT", 12, 0, "WORTE"}});
    RynRltnCloseAll();
    Station other(dir_, 102, stationCommand);
    JoinFolderFast(dir_, 101, "ICH");
    ASSERT_EQ(RynRltnOpen(name("WORTE.DAT").c_str(), "", 0, 0xFFFF), 1);
    ASSERT_EQ(RynRltnOpen(name("TEXTE.DAT").c_str(), "", 0, 0xFFFF), 3);
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    const uint8_t texts = RynGetRltnHdl("TEXTE");
    const TableHdl t = RynTableCreate(texts);
    for (const char* title : {"Ein Haus am See", "Garten und Wald"}) {
        ASSERT_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "TITEL", title);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    ASSERT_EQ(other.call("open WORTE.DAT"), "0");
    FullTextParams p = titlesIntoWords();
    drawingStation = &other;
    EXPECT_EQ(RynRltnCreateFullTextIndex(texts, &p, drawDuringTheBuild), 0);
    drawingStation = nullptr;
    EXPECT_TRUE(drawWaited);
    ASSERT_GT(p.WordCount, 0u);
    EXPECT_EQ(other.reply(), std::to_string(p.WordCount + 1));
    RynTableDelete(t);
    RynRltnCloseAll();
    other.call("close");
}

// The next auto number cannot be written (a full disk, a failing drive), or the auto-number
// lock cannot be taken or its grant not be written to the user file, while a record is
// appended: the append is refused rather than written with a number that the next append,
// of this station or another, draws again, or with no number of its own (a duplicate keeps
// the number of the record it copies).
TEST_F(SharedTableTest, ARecordWhoseAutoNumberWasNotPassedOnIsNotWritten) {
    using platform::fs::FsOp;
    const std::unique_ptr<Station> other = shareTable();
    const uint8_t r = 1;
    const TableHdl t = RynTableCreate(r);
    const struct {
        FsOp op;
        const char* file;
        int calls;  // that fail, -1 all
        int16_t (*append)(TableHdl);
        int16_t lastError;
    } cases[] = {
        {FsOp::Write, "LEUTE.DAT", 1, RynTableAppend, -kErrWrite},
        {FsOp::Lock, ".NET", -1, RynTableAppend, -kErrLocking},
        {FsOp::Lock, ".NET", -1, RynTableAppendDuplicate, -kErrLocking},
        {FsOp::Write, ".NET", -1, RynTableAppend, -kErrLocking},
    };
    int appended = 0;
    for (const uint32_t error : {platform::fs::kErrorDiskFull, platform::fs::kErrorWriteFault}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.file) + " " + std::to_string(error));
            {
                platform::fs::FaultScope faults;
                platform::fs::injectFault(c.op, error, c.calls, c.file);
                ASSERT_EQ(c.append(t), 0);
            }
            RynTableSetStr(t, "NAME", "Ohne Nummer");
            EXPECT_EQ(RynTableAppendConfirm(t), -25);
            EXPECT_EQ(lastError(), c.lastError);
            EXPECT_EQ(RynRltnRecordCount(r), appended);
            RynTableAppendCancel(t);
            // The number goes to the next drawer once: here the other station.
            const std::string drawn = other->call("draw");
            ASSERT_EQ(RynTableAppend(t), 0);
            RynTableSetStr(t, "NAME", "Mit Nummer");
            ASSERT_EQ(RynTableAppendConfirm(t), 0);
            ++appended;
            EXPECT_NE(text(t, "NR"), drawn);
        }
    }
    std::set<std::string> numbers;
    for (int32_t q = RynTableFirst(t); q >= 0 && numbers.size() < 10; q = RynTableMoveBy(t, 1)) {
        EXPECT_EQ(text(t, "NAME"), "Mit Nummer");
        numbers.insert(text(t, "NR"));
    }
    EXPECT_EQ(numbers.size(), std::size(cases) * 2);
    EXPECT_EQ(RynRltnRecordCount(r), appended);
    RynTableDelete(t);
    RynRltnCloseAll();
    other->call("close");
}

// The writers that append many records (import, relation import, APPEND statement) stop at
// the first record that gets no auto number of its own, with the locking error, instead of
// writing it with none; the table's exclusive lock is held, so only the auto-number lock
// is refused.
TEST_F(SharedTableTest, BulkAppendsStopAtARecordWithoutAutoNumber) {
    create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    const uint8_t old = create("ALT.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    const TableHdl oldPeople = RynTableCreate(old);
    ASSERT_EQ(RynTableAppend(oldPeople), 0);
    RynTableSetStr(oldPeople, "NAME", "Alt");
    ASSERT_EQ(RynTableAppendConfirm(oldPeople), 0);
    RynTableDelete(oldPeople);
    RynRltnCloseAll();
    write("NEU.TXT", "7;Neu\r\n");
    JoinFolderFast(dir_, 101, "ICH");
    ASSERT_EQ(RynRltnOpen(name("LEUTE.DAT").c_str(), "", 0, 0xFFFF), 1);
    const TableHdl people = RynTableCreate(1);
    const std::string import = name("NEU.TXT"), relation = name("ALT.DAT");
    const struct {
        const char* what;
        std::function<int32_t()> call;
    } cases[] = {
        {"import", [&] { return RynTableImport(people, "", import.c_str(), 0, 0, nullptr, 0); }},
        {"relation import",
         [&] { return RynTableImport(people, "", relation.c_str(), 4, 0, nullptr, 0); }},
        {"append statement", appendStatement},
    };
    ASSERT_TRUE(NetLockExclusive(1));
    int32_t count = 0;
    for (const auto& c : cases) {
        {
            const platform::fs::FaultScope faults;
            // (the first lock call of the user file is the auto-number lock's)
            platform::fs::injectFault(platform::fs::FsOp::Lock, platform::fs::kErrorGenFailure, 1,
                                      "LEUTE.NET");
            LastErrorNumber = 0;
            EXPECT_EQ(c.call(), -kErrLocking) << c.what;
            EXPECT_EQ(lastError(), -kErrLocking) << c.what;
        }
        EXPECT_EQ(RynRltnRecordCount(1), count) << c.what;
        EXPECT_EQ(c.call(), 0) << c.what;
        EXPECT_EQ(RynRltnRecordCount(1), ++count) << c.what;
    }
    NetUnlockExclusive(1);
    RynTableDelete(people);
    RynRltnCloseAll();
}

// A full-text build numbers its words as auto numbers of the word relation: when it cannot
// take the auto-number lock it stops with the locking error and numbers no word.
TEST_F(SharedTableTest, AFullTextBuildWithoutTheAutoNumberLockNumbersNoWord) {
    create("WORTE.DAT", {{"WORT", 1, 30}, {"ANZAHL", 2}, {"NR", 9, 0, "WORT"}});
    create("TEXTE.DAT", {{"NR", 9, 0, "TITEL"}, {"TITEL", 1, 100}, {"VOLLTEXT", 12, 0, "WORTE"}});
    RynRltnCloseAll();
    JoinFolderFast(dir_, 101, "ICH");
    ASSERT_EQ(RynRltnOpen(name("WORTE.DAT").c_str(), "", 0, 0xFFFF), 1);
    ASSERT_GT(RynRltnOpen(name("TEXTE.DAT").c_str(), "", 0, 0xFFFF), 0);
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    const uint8_t texts = RynGetRltnHdl("TEXTE");
    const TableHdl t = RynTableCreate(texts);
    ASSERT_EQ(RynTableAppend(t), 0);
    RynTableSetStr(t, "TITEL", "Ein Haus am See");
    ASSERT_EQ(RynTableAppendConfirm(t), 0);
    FullTextParams p = titlesIntoWords();
    const auto build = [&] {
        p.Result = 0;
        const int16_t answer = RynRltnCreateFullTextIndex(texts, &p, nullptr);
        return answer != 0 ? answer : p.Result;
    };
    {
        const platform::fs::FaultScope faults;
        // (the word relation's user file: the first lock call is the build's exclusive
        // lock's, the second the auto-number lock's)
        platform::fs::injectFault(platform::fs::FsOp::Lock, platform::fs::kErrorGenFailure, 1,
                                  "WORTE.NET", 1);
        EXPECT_EQ(build(), -kErrLocking);
        EXPECT_FALSE(platform::fs::faultsPending());
    }
    EXPECT_EQ(RynRltnRecordCount(1), 0);
    EXPECT_GT(build(), 0);
    EXPECT_EQ(RynRltnRecordCount(1), 4);
    RynTableDelete(t);
    RynRltnCloseAll();
}

// A lock call that fails (a network drive without lock service) is no conflict to wait out:
// every operation that writes table or index files stops with the locking error and leaves
// every file as it was, instead of writing beside a station that may hold the table.
TEST_F(SharedTableTest, WritersStopWhenTheLockCallFails) {
    create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    create("ALT.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    create("WORTE.DAT", {{"WORT", 1, 30}, {"ANZAHL", 2}, {"NR", 9, 0, "WORT"}});
    create("TEXTE.DAT", {{"NR", 9, 0, "TITEL"}, {"TITEL", 1, 100}, {"VOLLTEXT", 12, 0, "WORTE"}});
    RynRltnCloseAll();
    write("NEU.TXT", "7;Neu\r\n");
    JoinFolderFast(dir_, 101, "ICH");
    ASSERT_EQ(RynRltnOpen(name("LEUTE.DAT").c_str(), "", 0, 0xFFFF), 1);
    ASSERT_EQ(RynRltnOpen(name("WORTE.DAT").c_str(), "", 0, 0xFFFF), 2);
    ASSERT_GT(RynRltnOpen(name("TEXTE.DAT").c_str(), "", 0, 0xFFFF), 0);
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    const uint8_t texts = RynGetRltnHdl("TEXTE");
    const TableHdl people = RynTableCreate(1);
    const TableHdl t = RynTableCreate(texts);
    for (const auto& [table, field, value] :
         {std::tuple{people, "NAME", "Anna"}, std::tuple{people, "NAME", "Berta"},
          std::tuple{t, "TITEL", "Ein Haus am See"}}) {
        ASSERT_EQ(RynTableAppend(table), 0);
        RynTableSetStr(table, field, value);
        ASSERT_EQ(RynTableAppendConfirm(table), 0);
    }
    FullTextParams p = titlesIntoWords();
    const std::string import = name("NEU.TXT"), relation = name("ALT.DAT");
    const struct {
        const char* what;
        std::function<int32_t()> call;
        int32_t refused;
    } cases[] = {
        {"import", [&] { return RynTableImport(people, "", import.c_str(), 0, 0, nullptr, 0); },
         -kErrLocking},
        {"import with transaction",
         [&] { return RynTableImport(people, "", import.c_str(), 0, 0, nullptr, 1); },
         -kErrLocking},
        {"relation import",
         [&] { return RynTableImport(people, "", relation.c_str(), 4, 0, nullptr, 0); },
         -kErrLocking},
        {"replacement", [&] { return RynTableReplace(people, "", "NAME = 'X'", nullptr, 0); }, 0},
        {"append statement", appendStatement, -kErrLocking},
        {"index refresh", [&] { return RynRltnRefreshIndex(1, nullptr, nullptr); }, -kErrLocking},
        {"new index", [&] { return RynRltnCreateIndex(1, "NAMEN", "NAME", 0, nullptr); }, -16},
        {"full-text index",
         [&] {
             p.Result = 0;
             const int16_t answer = RynRltnCreateFullTextIndex(texts, &p, nullptr);
             return answer != 0 ? answer : p.Result;
         },
         -kErrLocking},
    };
    RynTableAttach(people);
    const FolderImage before = filesButUserFiles();
    // The cursors' own shared locks.
    const uint32_t held = ReadLockedSet | WriteLockedSet;
    for (const auto& c : cases) {
        {
            const platform::fs::FaultScope faults;
            for (const char* userFile : {".NET", ".RNT"}) {
                platform::fs::injectFault(platform::fs::FsOp::Lock,
                                          platform::fs::kErrorGenFailure, -1, userFile);
            }
            LastErrorNumber = 0;
            EXPECT_EQ(c.call(), c.refused) << c.what;
            EXPECT_EQ(lastError(), -kErrLocking) << c.what;
        }
        EXPECT_EQ(filesChangedSince(before), "") << c.what;
        EXPECT_EQ(ReadLockedSet | WriteLockedSet, held) << c.what;
    }
    EXPECT_EQ(RynRltnRecordCount(1), 2);
    EXPECT_EQ(RynRltnCreateIndex(1, "NAMEN", "NAME", 0, nullptr), 0);
    EXPECT_EQ(RynTableImport(people, "", import.c_str(), 0, 0, nullptr, 0), 0);
    EXPECT_EQ(RynRltnRecordCount(1), 3);
    RynTableDelete(people);
    RynTableDelete(t);
    RynRltnCloseAll();
}

}  // namespace
}  // namespace vortelle::testing
