// Tables shared by several stations.  Each station is a process of its own, forked before
// it opens any file, with its own station id; the test drives it through a pipe, one
// command line and one reply line at a time.  Every wait for a reply has a time limit.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/table_file.h"
#include "engine/storage/table_marks.h"
#include "engine/storage/tables.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/file.h"
#include "station.h"
#include "storage_test_support.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

// ---- The station side ------------------------------------------------------------------

std::string runCommand(const std::filesystem::path& dir, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    TableDesc* t = TableAt(1);
    LastErrorNumber = 0;
    const auto done = [] { return "ok " + std::to_string(LastErrorNumber); };
    if (verb == "open") {
        std::string file;
        uint32_t rights = kRightsAll;
        in >> file >> rights;
        const int16_t error =
            OpenTable(1, static_cast<uint16_t>(rights), (dir / file).string(), "", 0, 0);
        if (error == 0) OpenTableCount = 1;
        // A successful open leaves no error behind.
        if (error == 0 && LastErrorNumber != 0) return "0 last=" + std::to_string(LastErrorNumber);
        return std::to_string(error);
    }
    if (t == nullptr) return "not open";
    uint32_t n = 0;
    if (verb == "close") {
        CloseTable(1);
        OpenTableCount = 0;
        return done();
    }
    if (verb == "lockS") return NetLockShared(1), done();
    if (verb == "unlockS") return NetUnlockShared(1), done();
    if (verb == "lockX") return NetLockExclusive(1), done();
    if (verb == "unlockX") return NetUnlockExclusive(1), done();
    if (verb == "tryS") return NetTryLockShared(1) ? "1" : "0";
    if (verb == "tryX") return NetTryLockExclusive(1) ? "1" : "0";
    if (verb == "tryXClean") return NetTryLockExclusiveClean(1) ? "1" : "0";
    if (verb == "named") {
        uint32_t kind = 0, acquire = 0;
        in >> kind >> acquire;
        NetUseNamedLock(1, static_cast<uint8_t>(kind), acquire != 0, false);
        return done();
    }
    if (verb == "lockRecord") {
        in >> n;
        t->currentRecord = static_cast<int32_t>(n);
        return NetLockRecord(1) ? "busy" : "free";
    }
    if (verb == "unlockRecord") return NetUnlockRecord(1), done();
    if (verb == "markedElsewhere") {
        in >> n;
        t->currentRecord = static_cast<int32_t>(n);
        return NetRecordMarkedElsewhere(1) ? "1" : "0";
    }
    if (verb == "read") {
        in >> n;
        const uint16_t status = ReadRecord(1, n);
        std::string text;
        FieldToStr(*t, 2, t->recordBuffer, t->fields.data(), text);
        return std::to_string(status) + " " + text;
    }
    if (verb == "setName") {
        std::string text;
        in >> n >> text;
        ReadRecord(1, n);
        StrToField(*t, 2, t->recordBuffer, t->fields.data(), text);
        return std::to_string(WriteRecordAt(1, n));
    }
    if (verb == "append") {
        std::string text;
        in >> text;
        NetLockExclusive(1);
        ClearRecordBuffer(1);
        StrToField(*t, 2, t->recordBuffer, t->fields.data(), text);
        const uint16_t status = WriteRecordAt(1, static_cast<uint32_t>(t->recordCount) + 1);
        ++t->recordCount;
        FlushTable(1, true);
        NetUnlockExclusive(1);
        return std::to_string(status);
    }
    if (verb == "deleteMove") {
        // A deletion as the record layer makes it: the last record moves into the hole.
        in >> n;
        NetLockExclusive(1);
        const uint32_t last = static_cast<uint32_t>(t->recordCount);
        ReadRecord(1, last);
        if (n < last) WriteRecordAt(1, n);
        --t->recordCount;
        FlushTable(1, true);
        NetLogRecordMove(1, n, last);
        NetUnlockExclusive(1);
        return done();
    }
    if (verb == "begin") return std::to_string(BeginTransLog(1));
    if (verb == "end") return std::to_string(EndTransLog(1));
    if (verb == "setCurrent") {
        in >> n;
        t->currentRecord = static_cast<int32_t>(n);
        return done();
    }
    if (verb == "mark") {
        in >> n;
        TableMarkAdd(1, n);
        return done();
    }
    if (verb == "state") {
        NetPollAndNotify(1);
        std::string marks;
        for (uint32_t m : t->marks.numbers) marks += (marks.empty() ? "" : ",") + std::to_string(m);
        return "count=" + std::to_string(t->recordCount) +
               " current=" + std::to_string(t->currentRecord) + " marks=" + marks;
    }
    if (verb == "users") return std::to_string(NetGetUserCount(1));
    if (verb == "monitor") {
        uint16_t users = 0, waiting = 0;
        int16_t lockState = 0;
        std::string text;
        GetNetMonitorText(1, users, waiting, 200, text, lockState);
        for (char& c : text) {
            if (c == '\t') c = '~';
            if (c == '\r') c = '|';
        }
        std::erase(text, '\n');
        return std::to_string(users) + " " + std::to_string(lockState) + " " + text;
    }
    if (verb == "scan") return ScanNetSlots(1) ? "dropped" : "kept";
    if (verb == "failLock") {
        // The lock calls after `n` more fail as no conflict does (ENOLCK of a network
        // drive, a system out of lock records): `count` of them, or all with -1.
        int count = 1;
        in >> n >> count;
        platform::fs::injectFault(platform::fs::FsOp::Lock, platform::fs::kErrorGenFailure, count,
                                  "T.NET", static_cast<int>(n));
        return done();
    }
    if (verb == "clearFaults") return platform::fs::clearFaults(), done();
    if (verb == "heartbeat") {
        // Past the heartbeat's interval on the fast clock.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        NetHeartbeat();
        return done();
    }
    if (verb == "heartbeatOff") {
        SendSwitch = 0;
        return done();
    }
    return "unknown " + verb;
}

// A station that runs the commands above.
class NetStation : public Station {
public:
    NetStation(const std::filesystem::path& dir, uint32_t id) : Station(dir, id, runCommand) {}
};

class NetTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        write("T.DAT", tableFile(numberedTable(6)));
    }
    NetFileHeader header() {
        const std::string bytes = read("T.NET");
        EXPECT_GE(bytes.size(), kNetHeaderSize);
        if (bytes.size() < kNetHeaderSize) return {};
        return DecodeNetHeader(reinterpret_cast<const uint8_t*>(bytes.data()));
    }
    NetUserSlot slot(uint32_t k) {
        const std::string bytes = read("T.NET");
        if (bytes.size() < kNetHeaderSize + (k + 1) * kNetSlotSize) return {};
        return DecodeNetSlot(reinterpret_cast<const uint8_t*>(bytes.data()) + kNetHeaderSize +
                             k * kNetSlotSize);
    }
    bool exists(const char* file) { return std::filesystem::exists(dir_ / file); }
    // Writes h over the user file's header (the file is created when missing) and appends
    // the given slots.
    void putNetFile(const NetFileHeader& h, std::initializer_list<NetUserSlot> slots = {}) {
        std::string file = exists("T.NET") ? read("T.NET") : std::string();
        uint8_t bytes[kNetHeaderSize + kNetSlotSize];
        EncodeNetHeader(h, bytes);
        file.replace(0, std::min<std::size_t>(file.size(), kNetHeaderSize),
                     reinterpret_cast<const char*>(bytes), kNetHeaderSize);
        for (const NetUserSlot& s : slots) {
            EncodeNetSlot(s, bytes);
            file.append(reinterpret_cast<const char*>(bytes), kNetSlotSize);
        }
        write("T.NET", file);
    }
    // A lock wait that goes on for ever ends the test program.
    static void abortOnEndlessWaits() {
        static int waits = 0;
        waits = 0;
        ClockHookSet clocks = ClockHooks;
        clocks.NetDelayProc = [](uint32_t) {
            if (++waits > 100000) std::abort();
        };
        InstallClockHooks(clocks);
    }
};

TEST_F(NetTest, SharedAndExclusiveLocksInEveryMode) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    EXPECT_EQ(header().userCount, 2);
    // Shared locks go together; one-try exclusive locks fail beside them.
    EXPECT_EQ(a.call("lockS"), "ok 0");
    EXPECT_EQ(b.call("lockS"), "ok 0");
    EXPECT_EQ(header().lockState, 2);
    EXPECT_EQ(b.call("tryX"), "0");
    EXPECT_EQ(a.call("tryXClean"), "0");  // two users
    EXPECT_EQ(b.call("unlockS"), "ok 0");
    // The only shared holder gets the exclusive lock at once and keeps its shared lock.
    EXPECT_EQ(a.call("tryX"), "1");
    EXPECT_EQ(header().lockState, -1);
    EXPECT_EQ(slot(0).lockState, -1);
    EXPECT_EQ(a.call("unlockX"), "ok 0");
    EXPECT_EQ(header().lockState, 1);
    EXPECT_EQ(slot(0).lockState, 1);
    // An exclusive request waits until the shared lock is released.
    b.send("lockX");
    EXPECT_EQ(b.reply(kStillWaitingMs), std::nullopt);
    EXPECT_EQ(header().waitingStations, 1);
    EXPECT_EQ(a.call("unlockS"), "ok 0");
    EXPECT_EQ(b.reply(), "ok 0");
    EXPECT_EQ(header().lockState, -1);
    EXPECT_EQ(header().waitingStations, 0);
    const uint32_t counter = header().changeCounter;
    // A shared request waits for the writer; a one-try one gives up.
    EXPECT_EQ(a.call("tryS"), "0");
    a.send("lockS");
    EXPECT_EQ(a.reply(kStillWaitingMs), std::nullopt);
    EXPECT_EQ(b.call("unlockX"), "ok 0");
    EXPECT_EQ(a.reply(), "ok 0");
    EXPECT_EQ(header().changeCounter, counter + 1);
    EXPECT_EQ(a.call("unlockS"), "ok 0");
    EXPECT_EQ(header().lockState, 0);
    // Exclusive only as the table's only user.
    EXPECT_EQ(b.call("close"), "ok 0");
    EXPECT_EQ(a.call("tryXClean"), "1");
    EXPECT_EQ(a.call("unlockX"), "ok 0");
    EXPECT_EQ(a.call("close"), "ok 0");
    EXPECT_FALSE(exists("T.NET"));
    EXPECT_FALSE(exists("T.MOV"));
}

TEST_F(NetTest, OfTwoUpgradersTheFirstToFindItsTurnProceeds) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    EXPECT_EQ(a.call("lockS"), "ok 0");
    EXPECT_EQ(b.call("lockS"), "ok 0");
    a.send("lockX");
    EXPECT_EQ(a.reply(kStillWaitingMs), std::nullopt);
    EXPECT_EQ(b.call("lockX"), "ok 0");  // every shared lock now belongs to an upgrader
    EXPECT_EQ(a.reply(kStillWaitingMs), std::nullopt);
    EXPECT_EQ(b.call("unlockX"), "ok 0");
    EXPECT_EQ(header().lockState, 2);
    EXPECT_EQ(a.reply(kStillWaitingMs), std::nullopt);
    EXPECT_EQ(b.call("unlockS"), "ok 0");
    EXPECT_EQ(a.reply(), "ok 0");
    EXPECT_EQ(a.call("unlockX"), "ok 0");
    EXPECT_EQ(a.call("unlockS"), "ok 0");
    EXPECT_EQ(header().lockState, 0);
    EXPECT_EQ(header().waitingUpgraders, 0);
}

TEST_F(NetTest, RecordMarksAndNamedLocks) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    EXPECT_EQ(a.call("lockRecord 4"), "free");
    EXPECT_EQ(b.call("lockRecord 4"), "busy");
    EXPECT_EQ(b.call("lockRecord 5"), "free");
    // A station sees the other's mark, not its own, and changes none.
    EXPECT_EQ(b.call("markedElsewhere 4"), "1");
    EXPECT_EQ(a.call("markedElsewhere 4"), "0");
    EXPECT_EQ(a.call("markedElsewhere 5"), "1");
    EXPECT_EQ(a.call("markedElsewhere 6"), "0");
    EXPECT_EQ(b.call("unlockRecord"), "ok 0");
    EXPECT_EQ(a.call("markedElsewhere 5"), "0");
    EXPECT_EQ(a.call("unlockRecord"), "ok 0");
    EXPECT_EQ(b.call("markedElsewhere 4"), "0");
    EXPECT_EQ(b.call("lockRecord 4"), "free");
    EXPECT_EQ(slot(1).record, 4u);

    EXPECT_EQ(a.call("named 1 1"), "ok 0");
    EXPECT_EQ(header().autoNumberLock, 1);
    EXPECT_EQ(b.call("named 2 1"), "ok 0");  // the other kind is free
    b.send("named 1 1");
    EXPECT_EQ(b.reply(kStillWaitingMs), std::nullopt);
    EXPECT_EQ(a.call("named 1 0"), "ok 0");
    EXPECT_EQ(b.reply(), "ok 0");
    EXPECT_EQ(slot(1).namedLock, 1);
    EXPECT_EQ(b.call("named 1 0"), "ok 0");
    EXPECT_EQ(slot(1).namedLock, 2);
    EXPECT_EQ(b.call("named 2 0"), "ok 0");
    EXPECT_EQ(header().autoNumberLock, 0);
    EXPECT_EQ(header().memoBlobLock, 0);
}

TEST_F(NetTest, MonitorAndUserCount) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    EXPECT_EQ(a.call("lockS"), "ok 0");
    EXPECT_EQ(b.call("lockRecord 2"), "free");
    // The monitor drops dead stations first, which counts down the holders' countdowns.
    EXPECT_EQ(b.call("monitor"), "2 1 101~USER1~lesen   19|102~USER2*~editieren");
    EXPECT_EQ(b.call("users"), "2");
    EXPECT_EQ(b.call("unlockRecord"), "ok 0");
    EXPECT_EQ(a.call("close"), "ok 0");
    EXPECT_EQ(b.call("monitor"), "1 0 102~USER2*~aktiv");
    EXPECT_TRUE(exists("T.NET"));
    EXPECT_EQ(b.call("close"), "ok 0");
    EXPECT_FALSE(exists("T.NET"));
}

TEST_F(NetTest, MoveLogWrittenByOneStationIsReplayedByAnother) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    EXPECT_EQ(b.call("setCurrent 6"), "ok 0");
    EXPECT_EQ(b.call("mark 6"), "ok 0");
    EXPECT_EQ(b.call("mark 3"), "ok 0");
    EXPECT_EQ(b.call("lockRecord 6"), "free");
    // Deleting record 3 moves record 6 into its place.
    EXPECT_EQ(a.call("deleteMove 3"), "ok 0");
    EXPECT_EQ(read("T.MOV"), i32(3) + i32(6));
    EXPECT_EQ(slot(1).record, 3u);  // the edit mark moved with the record
    EXPECT_EQ(b.call("state"), "count=5 current=3 marks=3");
    EXPECT_EQ(b.call("read 3"), "0 Name 6");
    EXPECT_EQ(b.call("unlockRecord"), "ok 0");
    // A station on the deleted record goes on to the next one, or back from the last.
    EXPECT_EQ(b.call("setCurrent 2"), "ok 0");
    EXPECT_EQ(a.call("deleteMove 2"), "ok 0");
    EXPECT_EQ(b.call("state"), "count=4 current=3 marks=3");
    EXPECT_EQ(b.call("setCurrent 4"), "ok 0");
    EXPECT_EQ(a.call("deleteMove 4"), "ok 0");
    EXPECT_EQ(b.call("state"), "count=3 current=3 marks=3");
    // The writer does not replay its own entries.
    EXPECT_EQ(a.call("state"), "count=3 current=1 marks=");  // record 1 since the open
}

TEST_F(NetTest, AStationKilledInAProtectedChangeIsDroppedAndRolledBack) {
    NetStation a(dir_, 101), b(dir_, 102), c(dir_, 103);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    ASSERT_EQ(c.call("open T.DAT"), "0");
    const std::string original = read("T.DAT");
    EXPECT_EQ(a.call("begin"), "0");
    EXPECT_EQ(a.call("named 1 1"), "ok 0");
    EXPECT_EQ(a.call("setName 3 Tot"), "0");
    EXPECT_EQ(a.call("setName 5 Tot"), "0");
    EXPECT_EQ(a.call("append Neu"), "0");
    EXPECT_TRUE(exists("T.TRA"));
    a.kill();
    // The others meet the dead station's lock and find it gone: its locks are cleared and
    // its change is undone.
    b.send("read 3");
    c.send("named 1 1");
    EXPECT_EQ(b.reply(), "0 Name 3");
    EXPECT_EQ(c.reply(), "ok 0");
    EXPECT_FALSE(exists("T.TRA"));
    EXPECT_EQ(b.call("read 5"), "0 Name 5");
    EXPECT_EQ(b.call("state"), "count=6 current=1 marks=");
    EXPECT_EQ(header().userCount, 2);
    EXPECT_EQ(header().lockState, 0);
    EXPECT_EQ(header().recordCount, 6u);
    EXPECT_EQ(slot(0).active, 0);
    EXPECT_EQ(b.call("close"), "ok 0");
    EXPECT_EQ(c.call("named 1 0"), "ok 0");
    EXPECT_EQ(c.call("close"), "ok 0");
    EXPECT_EQ(read("T.DAT"), original);
}

// A station that is gone (its process ended) holds nothing: the first station that meets
// its lock or its edit mark, in a one-try attempt too, drops it and goes on at once.  The
// writer's change in flight is rolled back on the way.
TEST_F(NetTest, AGoneStationsLocksAndMarksGoAtTheFirstMeeting) {
    const std::string original = read("T.DAT");
    struct Case {
        const char* what;
        // What the station that dies does first, with its answers.
        std::vector<std::pair<const char*, const char*>> holds;
        const char* meet;  // what the other one does next
        const char* answer;
    } cases[] = {
        {"a shared lock", {{"lockS", "ok 0"}}, "tryX", "1"},
        {"the exclusive lock of a change", {{"begin", "0"}, {"setName 2 Weg", "0"}}, "tryS", "1"},
        {"an edit mark", {{"lockRecord 3", "free"}}, "lockRecord 3", "free"},
        {"an edit mark looked at", {{"lockRecord 3", "free"}}, "markedElsewhere 3", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetStation b(dir_, 102);
        {
            NetStation a(dir_, 101);
            ASSERT_EQ(a.call("open T.DAT"), "0");
            ASSERT_EQ(b.call("open T.DAT"), "0");
            for (const auto& [step, answer] : c.holds) ASSERT_EQ(a.call(step), answer);
            a.kill();
        }
        EXPECT_EQ(b.call(c.meet), c.answer);
        EXPECT_EQ(slot(0).active, 0);
        EXPECT_EQ(slot(0).record, 0u);
        EXPECT_EQ(header().userCount, 1);
        EXPECT_FALSE(exists("T.TRA"));
        EXPECT_EQ(b.call("close"), "ok 0");
        EXPECT_EQ(read("T.DAT"), original);
    }
}

TEST_F(NetTest, ASlowLiveStationKeepsItsLock) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    EXPECT_EQ(a.call("heartbeatOff"), "ok 0");
    EXPECT_EQ(a.call("lockX"), "ok 0");
    b.send("lockS");
    // Long enough for many more scans than the countdown allows.
    EXPECT_EQ(b.reply(1500), std::nullopt);
    EXPECT_EQ(slot(0).active, 1);
    EXPECT_GE(slot(0).countdown, 1u);
    EXPECT_EQ(a.call("unlockX"), "ok 0");
    EXPECT_EQ(b.reply(), "ok 0");
}

TEST_F(NetTest, ALockCallThatFailsTellsNoStationGone) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    EXPECT_EQ(a.call("lockX"), "ok 0");
    // The header's lock goes through; the look at the writer's presence lock fails.
    EXPECT_EQ(b.call("failLock 1 1"), "ok 0");
    EXPECT_EQ(b.call("scan"), "kept");
    EXPECT_EQ(slot(0).active, 1);
    EXPECT_EQ(header().lockState, -1);
    EXPECT_EQ(header().userCount, 2);
    EXPECT_EQ(b.call("tryS"), "0");
    EXPECT_EQ(a.call("unlockX"), "ok 0");
    EXPECT_EQ(b.call("tryS"), "1");
}

TEST_F(NetTest, NoRecordIsWrittenWithoutTheLock) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    EXPECT_EQ(a.call("lockX"), "ok 0");
    // The lock of the user file's header fails: the write is refused, not made beside the
    // writer.
    EXPECT_EQ(b.call("failLock 0 -1"), "ok 0");
    EXPECT_EQ(b.call("setName 2 Neu"), std::to_string(kErrLocking));
    EXPECT_EQ(b.call("clearFaults"), "ok 0");
    EXPECT_EQ(a.call("unlockX"), "ok 0");
    EXPECT_EQ(a.call("read 2"), "0 Name 2");
    EXPECT_EQ(header().lockState, 0);
    EXPECT_EQ(b.call("setName 2 Neu"), "0");
    EXPECT_EQ(a.call("read 2"), "0 Neu");
}

TEST_F(NetTest, AReleaseThatFailsIsMadeAgainAtTheHeartbeat) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    for (const char* lock : {"X", "S"}) {
        SCOPED_TRACE(lock);
        EXPECT_EQ(a.call(std::string("lock") + lock), "ok 0");
        // The lock of the user file's header fails once, as the release takes it.
        EXPECT_EQ(a.call("failLock 0 1"), "ok 0");
        EXPECT_EQ(a.call(std::string("unlock") + lock), "ok " + std::to_string(-kErrLocking));
        EXPECT_NE(header().lockState, 0);
        EXPECT_EQ(b.call("tryX"), "0");
        EXPECT_EQ(a.call("heartbeat"), "ok 0");
        EXPECT_EQ(header().lockState, 0);
        EXPECT_EQ(slot(0).lockState, 0);
        EXPECT_EQ(b.call("tryX"), "1");
        EXPECT_EQ(b.call("unlockX"), "ok 0");
    }
}

TEST_F(NetTest, ACrashedStationComesBackToItsOwnSlot) {
    {
        NetStation a(dir_, 101);
        ASSERT_EQ(a.call("open T.DAT"), "0");
        EXPECT_EQ(a.call("begin"), "0");
        EXPECT_EQ(a.call("setName 2 Weg"), "0");
        a.kill();
    }
    EXPECT_EQ(header().lockState, -1);
    NetStation again(dir_, 101), other(dir_, 102);
    ASSERT_EQ(again.call("open T.DAT"), "0");
    EXPECT_EQ(read("T.NET").size(), kNetHeaderSize + kNetSlotSize);  // the old slot
    EXPECT_EQ(header().userCount, 1);
    EXPECT_EQ(header().lockState, 0);
    EXPECT_FALSE(exists("T.TRA"));  // rolled back at the open
    EXPECT_EQ(again.call("read 2"), "0 Name 2");
    ASSERT_EQ(other.call("open T.DAT"), "0");
    EXPECT_EQ(header().userCount, 2);
    EXPECT_EQ(slot(1).stationId, 102u);
}

TEST_F(NetTest, TheNextStationToOpenRollsBackADeadWritersChange) {
    const std::string original = read("T.DAT");
    NetStation b(dir_, 102);
    {
        NetStation a(dir_, 101);
        ASSERT_EQ(a.call("open T.DAT"), "0");
        EXPECT_EQ(a.call("begin"), "0");
        EXPECT_EQ(a.call("setName 6 Weg"), "0");
        EXPECT_EQ(a.call("append Neu"), "0");
        a.kill();
    }
    // The open waits for the dead writer's lock, drops the writer and undoes its change.
    ASSERT_EQ(b.call("open T.DAT"), "0");
    EXPECT_EQ(b.call("state"), "count=6 current=1 marks=");
    EXPECT_EQ(b.call("read 6"), "0 Name 6");
    EXPECT_FALSE(exists("T.TRA"));
    EXPECT_EQ(header().userCount, 1);
    EXPECT_EQ(b.call("close"), "ok 0");
    EXPECT_EQ(read("T.DAT"), original);
    EXPECT_FALSE(exists("T.NET"));
}

TEST_F(NetTest, OnlyTheLastUserCutsTheTableFile) {
    NetStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open T.DAT"), "0");
    ASSERT_EQ(b.call("open T.DAT"), "0");
    const std::string table = read("T.DAT");
    write("T.DAT", table + "rest of an append");
    EXPECT_EQ(a.call("close"), "ok 0");
    EXPECT_EQ(read("T.DAT").size(), table.size() + 17);
    EXPECT_EQ(b.call("close"), "ok 0");
    EXPECT_EQ(read("T.DAT"), table);
}

// ---- One station -----------------------------------------------------------------------

class NetLocalTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        ApplyNetParams(7, "ICH", dir_.string() + "/", "", "");
    }
    int16_t open(uint16_t rights = kRightsAll) {
        const int16_t error = OpenTable(1, rights, name("T.DAT"), "", 0, 0);
        if (error == 0) OpenTableCount = 1;
        return error;
    }
};

TEST_F(NetLocalTest, DirectoryLists) {
    struct Case {
        const char* list;
        const char* directory;
        bool autoAllowed, remote, in;
    };
    const Case cases[] = {
        {"/data/share", "/DATA/share/kunden/", false, false, true},
        {"x;/data/share,/other", "/other/a/", false, false, true},
        {"  /a  /b ", "/b/", false, false, true},
        {"/data/share", "/data/", false, false, false},
        {"AUTO", "/mnt/net/", true, true, true},
        {"AUTO", "/mnt/net/", true, false, false},
        {"AUTO", "/mnt/net/", false, true, false},
        {"/", "/anything/", false, false, false},  // a one-character list is not looked at
        {"", "/x/", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DirInList(c.list, c.directory, c.autoAllowed, c.remote), c.in)
            << c.list << " " << c.directory;
    }
}

TEST_F(NetLocalTest, SharedByListByRemoteDriveOrNotAtAll) {
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(OpenTables[1]->netMode, 1);
    EXPECT_EQ(OpenTables[1]->fileMode, kModeReadWriteShared);
    CloseTable(1);
    OpenTableCount = 0;

    ApplyNetParams(7, "ICH", "AUTO", "", "");
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(OpenTables[1]->netMode, 0);
    EXPECT_EQ(OpenTables[1]->fileMode, kModeReadWriteExclusive);
    uint16_t users = 9, waiting = 9;
    int16_t lockState = 9;
    std::string text;
    GetNetMonitorText(1, users, waiting, 100, text, lockState);
    EXPECT_EQ(text, "exklusiv");
    EXPECT_EQ(users, 0);
    CloseTable(1);
    OpenTableCount = 0;

    platform::fs::FaultScope faults;
    platform::fs::injectRemoteFolder(dir_);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(OpenTables[1]->netMode, 1);
    CloseTable(1);
    OpenTableCount = 0;

    ApplyNetParams(7, "ICH", dir_.string(), "", dir_.string());
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(OpenTables[1]->netMode, 0);
    EXPECT_EQ(OpenTables[1]->fileMode, kModeReadShared);
    GetNetMonitorText(1, users, waiting, 100, text, lockState);
    EXPECT_EQ(text, "nur lesen");
}

TEST_F(NetLocalTest, JoiningNeedsAStationIdAndASoundUserFile) {
    ApplyNetParams(0, "ICH", dir_.string(), "", "");
    EXPECT_EQ(open(), kErrLogin);
    EXPECT_FALSE(exists("T.NET"));

    ApplyNetParams(7, "ICH", dir_.string(), "", "");
    std::string user(kNetHeaderSize, '\0');
    user[10] = 1;
    NetUserSlot bad;
    bad.stationId = 3;
    bad.active = 7;  // no station is active seven times
    uint8_t bytes[kNetSlotSize];
    EncodeNetSlot(bad, bytes);
    user.append(reinterpret_cast<const char*>(bytes), kNetSlotSize);
    write("T.NET", user);
    EXPECT_EQ(open(), kErrBadTableFile);
    EXPECT_EQ(LastErrorText.substr(0, 29), "Illegale Dateistruktur: T.NET");
    EXPECT_EQ(read("T.NET"), user);
    write("T.NET", std::string(7, '\0'));  // shorter than its header
    EXPECT_EQ(open(), kErrBadTableFile);
    EXPECT_EQ(OpenTableCount, 0);
    // Slots for far more stations than can ever have the table open (a file grown to
    // gigabytes): refused at once, without reading or keeping them all.
    write("T.NET", std::string(kNetHeaderSize, '\0'));
    const std::uintmax_t huge = kNetHeaderSize + std::uintmax_t{kNetSlotSize} * 100'000'000;
    std::filesystem::resize_file(dir_ / "T.NET", huge);
    EXPECT_EQ(open(), kErrBadTableFile);
    EXPECT_EQ(std::filesystem::file_size(dir_ / "T.NET"), huge);
    EXPECT_EQ(OpenTableCount, 0);
}

// A damaged header that counts more users, shared locks and upgraders than there are: the
// scan of the slots puts the counts right, and the open's upgrade for the rollback of the
// transaction log found beside the table ends instead of waiting for ever.
TEST_F(NetLocalTest, AnUpgradeEndsWhenTheScanResetsTheWaitingCounts) {
    NetFileHeader h;
    h.lockState = 102;
    h.userCount = 99;
    h.waitingStations = 255;
    h.waitingUpgraders = 2;
    putNetFile(h);
    write("T.TRA", i32(6));  // a change begun on the table's 6 records
    abortOnEndlessWaits();
    ASSERT_EQ(open(), 0) << LastErrorText;
    EXPECT_FALSE(exists("T.TRA"));
    EXPECT_EQ(header().lockState, 0);
    EXPECT_EQ(header().userCount, 1);
}

TEST_F(NetLocalTest, UnbalancedAndRunawayNesting) {
    ASSERT_EQ(open(), 0);
    NetUnlockShared(1);
    EXPECT_EQ(LastErrorNumber, -kErrNetUnknown);
    static int messages = 0;
    messages = 0;
    RunnerHookSet runner = RunnerHooks;
    runner.NetErrorHook = [](const std::string& text, const std::string& caption,
                             uint16_t) -> uint16_t {
        EXPECT_EQ(text, "Netzfehler");
        EXPECT_EQ(caption, "");
        return ++messages;
    };
    InstallRunnerHooks(runner);
    for (int i = 0; i < 1001; ++i) NetLockShared(1);
    LastErrorNumber = 0;
    NetUnlockShared(1);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(LastErrorNumber, -kErrNetUnknown);
    EXPECT_EQ(OpenTables[1]->sharedDepth, 1000);  // the lock stays counted
    for (int i = 0; i < 1000; ++i) NetUnlockShared(1);
    EXPECT_EQ(messages, 1);
    EXPECT_EQ(OpenTables[1]->sharedDepth, 0);
    EXPECT_EQ(header().lockState, 0);
}

// Shared lock calls take a short way for a table that is not in net mode; an alias of a
// table in net mode still locks its table in the user file.
TEST_F(NetLocalTest, SharedLocksOfAnAliasAndOfATableOutsideNetMode) {
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(OpenAliasTable(2, 1), 0);
    OpenTableCount = 2;
    NetStatus = 9;
    NetLockShared(2);
    EXPECT_EQ(NetStatus, 0);
    EXPECT_EQ(header().lockState, 1);
    EXPECT_EQ(OpenTables[1]->sharedDepth, 1);
    NetLockSharedSet(0b110);  // both views: the lock is nested
    EXPECT_EQ(OpenTables[1]->sharedDepth, 3);
    NetUnlockSharedSet(0b110);
    NetUnlockShared(2);
    EXPECT_EQ(OpenTables[1]->sharedDepth, 0);
    EXPECT_EQ(header().lockState, 0);
    CloseTable(2);
    CloseTable(1);
    OpenTableCount = 0;

    ApplyNetParams(7, "ICH", "AUTO", "", "");
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(OpenTables[1]->netMode, 0);
    const std::string user = read("T.NET");
    NetStatus = 9;
    NetLockShared(1);
    EXPECT_EQ(NetStatus, 0);
    EXPECT_EQ(OpenTables[1]->sharedDepth, 0);
    NetStatus = 9;
    NetUnlockSharedSet(0b10);
    EXPECT_EQ(NetStatus, 0);
    // A runaway depth is reported outside net mode as well.
    OpenTables[1]->sharedDepth = 1001;
    LastErrorNumber = 0;
    NetUnlockShared(1);
    EXPECT_EQ(LastErrorNumber, -kErrNetUnknown);
    EXPECT_EQ(OpenTables[1]->sharedDepth, 1001);
    OpenTables[1]->sharedDepth = 0;
    EXPECT_EQ(read("T.NET"), user);
}

TEST_F(NetLocalTest, WaitMessageNamesTheHolder) {
    ASSERT_EQ(open(), 0);
    // A foreign slot that holds the exclusive lock; its process shows that it is alive (its
    // presence lock) until the wait message has been shown, then it is gone.
    static platform::fs::File presence;
    ASSERT_EQ(presence.open(dir_ / "T.NET", platform::fs::Access::ReadWrite,
                            platform::fs::Share{true, true}),
              0u);
    ASSERT_EQ(presence.lockRange(kNetPresenceStart + 1, 1), 0u);
    NetFileHeader h = header();
    h.lockState = -1;
    h.userCount = 2;
    NetUserSlot holder;
    holder.stationId = 99;
    holder.userName = "ANDERER";
    holder.active = 1;
    holder.lockState = -1;
    holder.countdown = 12;
    putNetFile(h, {holder});
    ClockHookSet clocks = ClockHooks;
    clocks.NetDelayProc = fastDelay;
    InstallClockHooks(clocks);
    static std::vector<std::string> shown;
    static int hidden = 0;
    shown.clear();
    hidden = 0;
    const FormulaServiceHookSet services = FormulaServiceHooks;
    FormulaServiceHookSet window = services;
    window.ShowWaitHook = [](const std::string& text) {
        shown.push_back(text);
        presence.close();
    };
    window.HideWaitHook = [] { ++hidden; };
    InstallFormulaServiceHooks(window);
    NetLockShared(1);
    window.ShowWaitHook = nullptr;
    window.HideWaitHook = nullptr;
    InstallFormulaServiceHooks(window);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.front(),
              "T.DAT ist momentan gesperrt.\r\nSperre durch ANDERER (12).\r\nBitte warten...");
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(LockWaitFlag, 0);
    EXPECT_EQ(slot(1).active, 0);  // dropped once it was gone
    EXPECT_EQ(header().lockState, 1);
    NetUnlockShared(1);
}

// Damaged slots that claim the exclusive lock: a countdown that no station writes, in the
// slot of no live station, and a free slot that holds a lock.  The wait for them ends.
TEST_F(NetLocalTest, DamagedLockHoldersAreDropped) {
    struct Case {
        const char* what;
        uint8_t active;
        uint32_t countdown;
    } cases[] = {
        {"impossible countdown", 1, 0xFFFFFFFF},
        {"free slot with a lock", 0, 61},
    };
    ASSERT_EQ(open(), 0);
    const std::string sound = read("T.NET");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NetFileHeader h = header();
        h.lockState = -1;
        h.userCount = 2;
        NetUserSlot holder;
        holder.stationId = 99;
        holder.active = c.active;
        holder.lockState = -1;
        holder.countdown = c.countdown;
        write("T.NET", sound);
        putNetFile(h, {holder});
        abortOnEndlessWaits();
        NetLockShared(1);
        EXPECT_EQ(slot(1).active, 0);
        EXPECT_EQ(slot(1).lockState, 0);
        EXPECT_EQ(header().lockState, 1);
        NetUnlockShared(1);
    }
}

// A damaged header that shows the exclusive lock, with a count of waiting upgraders, while
// no slot holds it: the scan gives the header the shared locks of the slots, and this
// station's upgrade from its shared lock ends.
TEST_F(NetLocalTest, AnExclusiveLockOfNoSlotIsCleared) {
    ASSERT_EQ(open(), 0);
    NetLockShared(1);
    NetFileHeader h = header();
    h.lockState = -39;
    h.waitingUpgraders = 40;
    h.userCount = 2;
    NetUserSlot other;
    other.stationId = 99;
    other.active = 1;
    other.countdown = 61;
    putNetFile(h, {other});
    abortOnEndlessWaits();
    NetLockExclusive(1);
    EXPECT_EQ(header().lockState, -1);
    NetUnlockExclusive(1);
    NetUnlockShared(1);
    EXPECT_EQ(header().lockState, 0);
}

TEST_F(NetLocalTest, MoveLogReplayFollowsTheAccessPathAndTheMarks) {
    ASSERT_EQ(open(), 0);
    TableDesc& t = *OpenTables[1];
    for (uint32_t n : {2u, 5u, 4u, 6u}) TableMarkAdd(1, n);
    SelectAccessPath(1, "Markierung");
    t.currentRecord = 5;
    // Another station deleted record 5 (record 6 took its place) and then the new last
    // record 5; the entries are written here as that station wrote them, the last one torn.
    write("T.MOV", i32(5) + i32(6) + i32(5) + i32(5) + i32(9));
    NetFileHeader h = header();
    ++h.changeCounter;
    h.recordCount = 4;
    putNetFile(h);
    NetPollAndNotify(1);
    EXPECT_EQ(t.recordCount, 4);
    EXPECT_EQ(t.currentRecord, 4);  // the mark after the deleted record
    EXPECT_EQ(t.marks.numbers, (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(t.moveLogReadOffset, 16u);  // the torn entry is not replayed
    // This station's own entry overwrites the torn one and is not replayed by itself.
    NetLogRecordMove(1, 1, 4);
    EXPECT_EQ(read("T.MOV").size(), 24u);
    EXPECT_EQ(t.moveLogReadOffset, 24u);
    // A record-moved procedure that fixes the marks itself answers with the table's slot.
    static int moved = 0;
    moved = 0;
    StorageHookSet storage = StorageHooks;
    storage.RecordMovedProc = [](uint8_t slot, uint32_t, uint32_t) -> uint8_t {
        ++moved;
        return slot;
    };
    InstallStorageHooks(storage);
    write("T.MOV", read("T.MOV") + i32(2) + i32(4));
    ++h.changeCounter;
    h.recordCount = 3;
    putNetFile(h);
    NetPollAndNotify(1);
    EXPECT_EQ(moved, 1);
    EXPECT_EQ(t.marks.numbers, (std::vector<uint32_t>{2, 4}));
    EXPECT_EQ(t.recordCount, 3);
}

// Until a table of the process enters net mode the heartbeat has nothing to refresh and
// does not read its clock; from then on it reads it on every call.
TEST_F(NetLocalTest, TheHeartbeatReadsItsClockOnceATableEnteredNetMode) {
    NetModeSeen = 0;  // no table of this test program is in net mode now
    static int reads = 0;
    reads = 0;
    ClockHookSet clocks = ClockHooks;
    clocks.NetTickProc = [] {
        ++reads;
        return uint32_t{0};
    };
    InstallClockHooks(clocks);
    NetHeartbeat();
    EXPECT_EQ(reads, 0);
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(NetModeSeen, 1);
    CloseTable(1);
    OpenTableCount = 0;
    reads = 0;
    NetHeartbeat();
    EXPECT_EQ(reads, 1);
}

TEST_F(NetLocalTest, HeartbeatRefreshesAtMostOncePerSecond) {
    static uint32_t now = 0;
    ClockHookSet clocks = ClockHooks;
    clocks.NetTickProc = [] { return now; };
    InstallClockHooks(clocks);
    ASSERT_EQ(open(), 0);
    NetLockShared(1);
    EXPECT_EQ(slot(0).countdown, 10u);  // one user
    NetExtendTimeouts();
    EXPECT_EQ(slot(0).countdown, 100u);
    const auto setCountdown = [this](uint32_t value) {
        std::string user = read("T.NET");
        NetUserSlot s = slot(0);
        s.countdown = value;
        uint8_t bytes[kNetSlotSize];
        EncodeNetSlot(s, bytes);
        user.replace(kNetHeaderSize, kNetSlotSize, reinterpret_cast<const char*>(bytes),
                     kNetSlotSize);
        write("T.NET", user);
    };
    setCountdown(3);
    now = 1000;
    NetHeartbeat();
    EXPECT_EQ(slot(0).countdown, 3u);
    now = 1001;
    NetHeartbeat();
    EXPECT_EQ(slot(0).countdown, 10u);
    setCountdown(3);
    now = 2001;
    NetHeartbeat();
    EXPECT_EQ(slot(0).countdown, 3u);
    SendSwitch = 0;
    now = 5000;
    NetHeartbeat();
    EXPECT_EQ(slot(0).countdown, 3u);
    SendSwitch = 1;
    NetUnlockShared(1);
    now = 9000;
    NetHeartbeat();  // no lock held: nothing to refresh
    EXPECT_EQ(slot(0).countdown, 10u);
}

}  // namespace
}  // namespace vortelle::testing
