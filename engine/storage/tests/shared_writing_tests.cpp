// Stations writing one shared table at the same time: appends, updates and deletes lose
// and duplicate nothing, a station killed in the middle of a protected change is rolled
// back by the others, and every index agrees with the records afterwards.

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "engine/storage/record_writing.h"
#include "engine/storage/records.h"
#include "engine/storage/tables.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "indexed_table.h"
#include "station.h"
#include "table_image.h"

namespace vortelle::testing {
namespace {

constexpr int kBaseRecords = 30;
constexpr uint8_t kNameIndex = 2;

// Appends a station has confirmed, counted in memory the test shares with it (made before
// the station forks).
std::atomic<int>* confirmedAppends = nullptr;

// A station told to die at a write counts its writes here.
int writesToKill = 0;

void fill(TableDesc& t, const std::string& name, int16_t value) {
    ClearRecordBuffer(1);
    std::string text = name;
    StrToField(t, 2, t.recordBuffer, t.fields.data(), text);
    text = std::to_string(value);
    StrToField(t, 3, t.recordBuffer, t.fields.data(), text);
}

std::string fieldText(const TableDesc& t, uint16_t field) {
    std::string text;
    FieldToStr(t, field, t.recordBuffer, t.fields.data(), text);
    return text;
}

// Finds the record with the name through the name index; 0 when there is none.
uint32_t findByName(TableDesc& t, const std::string& name) {
    KeyBuffer key;
    MakeSearchKey(1, kNameIndex, name, key, 0);
    t.keyBuffer = key;
    if (IndexSeek(1, kNameIndex) != 0 ||
        !KeysMatch(key.data(), t.keyBuffer.data(), IndexKeyDef(*t.indexes[kNameIndex]))) {
        return 0;
    }
    return GetLe32(t.keyBuffer.data());
}

// Every record as "auto number:name:value", in record order.
std::string listRecords(TableDesc& t) {
    std::string list;
    for (uint32_t n = 1; n <= static_cast<uint32_t>(std::max(t.recordCount, 0)); ++n) {
        t.currentRecord = static_cast<int32_t>(n);
        RereadCurrentRecord(1);
        list += (list.empty() ? "" : ",") + fieldText(t, 1) + ":" + fieldText(t, 2) + ":" +
                fieldText(t, 3);
    }
    return list;
}

std::string runWriting(const std::filesystem::path& dir, const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    LastErrorNumber = 0;
    if (verb == "alone") {
        // The folder is no longer shared: tables open exclusively, read through the cache.
        ApplyNetParams(NetStationId, NetUserName, "", "", "");
        return "ok";
    }
    if (verb == "killAt") {
        // The station dies right after its n-th write from now on, one that went to the
        // file or a store into its mapping.
        in >> writesToKill;
        StorageHookSet hooks = StorageHooks;
        hooks.LowWrittenHook = [](LowFile&) {
            if (--writesToKill == 0) ::raise(SIGKILL);
        };
        InstallStorageHooks(hooks);
        return "ok";
    }
    if (verb == "open") {
        const int16_t error = OpenTable(1, kRightsAll, (dir / "T.DAT").string(), "", 0, 0);
        if (error == 0) OpenTableCount = 1;
        return std::to_string(error);
    }
    TableDesc* t = TableAt(1);
    if (t == nullptr) return "not open";
    if (verb == "close") {
        CloseTable(1);
        OpenTableCount = 0;
        return "ok";
    }
    if (verb == "append" || verb == "counted") {
        // Appends names prefix1 .. prefixN with values 1 .. N; "counted" counts every
        // confirmed append in the shared count.
        std::string prefix;
        int count = 0;
        in >> prefix >> count;
        for (int k = 1; k <= count; ++k) {
            fill(*t, prefix + std::to_string(k), static_cast<int16_t>(k));
            uint16_t error = AssignAutoNumber(1);
            if (error == 0) error = AppendRecord(1, true, 0);
            if (error != 0)
                return "append " + std::to_string(k) + " failed " + std::to_string(error);
            if (verb == "counted") confirmedAppends->fetch_add(1);
        }
        return "ok";
    }
    if (verb == "mapped") {
        // Whether the table file and every loaded index file are mapped into memory.
        bool mapped = LowMapped(*t->tableFile);
        for (uint8_t i = FirstIndexNumber(*t); i <= t->indexCount; ++i) {
            if (t->indexes[i] && t->indexes[i]->btree != nullptr) {
                mapped = mapped && LowMapped(t->indexes[i]->btree->file);
            }
        }
        return mapped ? "yes" : "no";
    }
    if (verb == "increment") {
        // Adds 1 to the value of the named record, count times, each under the exclusive lock.
        std::string name;
        int count = 0;
        in >> name >> count;
        for (int k = 0; k < count; ++k) {
            NetLockExclusive(1);
            const uint32_t n = findByName(*t, name);
            if (n == 0) {
                NetUnlockExclusive(1);
                return "no " + name;
            }
            t->currentRecord = static_cast<int32_t>(n);
            RereadCurrentRecord(1);
            const std::vector<uint8_t> old(t->recordBuffer, t->recordBuffer + t->recordSize);
            std::string value = std::to_string(std::stoi(fieldText(*t, 3)) + 1);
            StrToField(*t, 3, t->recordBuffer, t->fields.data(), value);
            bool keyChanged = false;
            const uint16_t error = UpdateRecord(1, old.data(), keyChanged, 0, true, true, false);
            NetUnlockExclusive(1);
            if (error != 0) return "update failed " + std::to_string(error);
        }
        return "ok";
    }
    if (verb == "rename" || verb == "delete") {
        // Renames (to the new name) or deletes the named records.
        std::string names, to;
        in >> names >> to;
        std::istringstream list(names);
        std::string name;
        while (std::getline(list, name, ',')) {
            NetLockExclusive(1);
            const uint32_t n = findByName(*t, name);
            uint16_t error = n == 0 ? 1 : 0;
            if (n != 0) {
                t->currentRecord = static_cast<int32_t>(n);
                RereadCurrentRecord(1);
                if (verb == "delete") {
                    error = DeleteRecord(1, true, true, 0);
                } else {
                    const std::vector<uint8_t> old(t->recordBuffer,
                                                   t->recordBuffer + t->recordSize);
                    std::string text = name + to;
                    StrToField(*t, 2, t->recordBuffer, t->fields.data(), text);
                    bool keyChanged = false;
                    error = UpdateRecord(1, old.data(), keyChanged, 0, true, true, false);
                }
            }
            NetUnlockExclusive(1);
            if (error != 0) return verb + " " + name + " failed " + std::to_string(error);
        }
        return "ok";
    }
    if (verb == "retitle") {
        // Gives the named record another name.
        std::string from, to;
        in >> from >> to;
        const uint32_t n = findByName(*t, from);
        if (n == 0) return "no " + from;
        t->currentRecord = static_cast<int32_t>(n);
        RereadCurrentRecord(1);
        const std::vector<uint8_t> old(t->recordBuffer, t->recordBuffer + t->recordSize);
        StrToField(*t, 2, t->recordBuffer, t->fields.data(), to);
        bool keyChanged = false;
        const uint16_t error = UpdateRecord(1, old.data(), keyChanged, 0, true, true, false);
        return error == 0 ? "ok" : "retitle failed " + std::to_string(error);
    }
    if (verb == "lock") {
        // Takes the exclusive lock and reads the record count under it.
        NetLockExclusive(1);
        ReadRecordCount(1);
        return std::to_string(t->recordCount);
    }
    if (verb == "unlock") {
        NetUnlockExclusive(1);
        return "ok";
    }
    if (verb == "read") {
        NetLockShared(1);
        return "ok";
    }
    if (verb == "endRead") {
        NetUnlockShared(1);
        return "ok";
    }
    if (verb == "number") {
        // Draws the next auto number into an empty record.
        ClearRecordBuffer(1);
        AssignAutoNumber(1);
        return fieldText(*t, 1);
    }
    if (verb == "autoLock") {
        // Takes the auto-number lock and keeps it: "held" or "refused".
        return NetTakeNamedLock(1, kNamedLockAutoNumber) ? "held" : "refused";
    }
    if (verb == "autoUnlock") {
        NetUseNamedLock(1, kNamedLockAutoNumber, false, false);
        return "ok";
    }
    if (verb == "autoFree") {
        // Whether this station's next try at the auto-number lock finds it free, once the
        // scan has cleared what no station holds.
        DropGoneStations(1);
        ScanNetSlots(1);
        if (!LockNetHeader(1)) return "no header";
        const bool free = NetHeaderBuffer.autoNumberLock == 0;
        UnlockNetHeader(1);
        return free ? "free" : "taken";
    }
    if (verb == "load") {
        // Makes an index ready for use: 1, or 0 when it cannot be.
        int i = 0;
        in >> i;
        return IndexReady(1, static_cast<uint8_t>(i), true) ? "1" : "0";
    }
    if (verb == "failNet") {
        // The write to the user file after `skip` others fails once with the error.
        int skip = 0;
        uint32_t error = 0;
        in >> skip >> error;
        platform::fs::injectFault(platform::fs::FsOp::Write, error, 1, ".NET", skip);
        return "ok";
    }
    if (verb == "clearFaults") {
        const bool pending = platform::fs::faultsPending();
        platform::fs::clearFaults();
        return pending ? "pending" : "used";
    }
    if (verb == "settle") {
        // Writes that the user file refused (releases, the clearing of the edit mark, the
        // waiting counts) are made again at the heartbeat.
        for (int k = 0; k < 2000 && NetWritesOwed(1); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            NetHeartbeat();
        }
        return NetWritesOwed(1) ? "owed" : "ok";
    }
    if (verb == "announce") {
        NetAnnounceWriter(1);
        return "ok";
    }
    if (verb == "withdraw") {
        NetWithdrawWriter(1);
        return "ok";
    }
    if (verb == "waiting") {
        // The waiting stations that the monitor shows.
        uint16_t users = 0, waiting = 0;
        int16_t lockState = 0;
        std::string text;
        GetNetMonitorText(1, users, waiting, 1000, text, lockState);
        return std::to_string(waiting);
    }
    if (verb == "tryLock" || verb == "hold") {
        // The exclusive lock in one try: 1 when taken ("tryLock" gives it back at once).
        if (!NetTryLockExclusive(1)) return "0";
        if (verb == "tryLock") NetUnlockExclusive(1);
        return "1";
    }
    if (verb == "mark" || verb == "tryMark") {
        // The edit mark of record n: "marked" or "busy" ("tryMark" takes it off at once).
        in >> t->currentRecord;
        if (NetLockRecord(1)) return "busy";
        if (verb == "tryMark") NetUnlockRecord(1);
        return "marked";
    }
    if (verb == "unmark") {
        NetUnlockRecord(1);
        return "ok";
    }
    if (verb == "begin") return std::to_string(BeginTransLog(1));
    if (verb == "end") return std::to_string(EndTransLog(1));
    if (verb == "check") {
        // The records and whether every index agrees with them.
        NetLockShared(1);
        ReadRecordCount(1);
        const std::string agree = IndexesAgreeWithRecords(1);
        const std::string records = listRecords(*t);
        NetUnlockShared(1);
        return (agree.empty() ? "agree" : agree) + " " + std::to_string(t->recordCount) + " " +
               records;
    }
    return "unknown " + verb;
}

class WritingStation : public Station {
public:
    WritingStation(const std::filesystem::path& dir, uint32_t id) : Station(dir, id, runWriting) {}
};

class SharedWritingTest : public StorageTest {
protected:
    void SetUp() override {
        StorageTest::SetUp();
        // The numbered table (names "Name_n") with a unique index on the names, made before
        // any station starts.
        TableLayout layout = numberedTable(kBaseRecords);
        for (int n = 1; n <= kBaseRecords; ++n) {
            layout.records[n - 1].replace(4, 21, shortText("Name_" + std::to_string(n), 20));
        }
        write("T.DAT", tableFile(layout));
        NetDirectory = dir_.string() + "/";
        ASSERT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), 0);
        OpenTableCount = 1;
        ASSERT_EQ(AddUserIndex(1, "NAMEN", {{2, 21, kFieldS}}, true), kNameIndex);
        ASSERT_TRUE(IndexReady(1, 0, false));
        ASSERT_TRUE(IndexReady(1, 1, false));
        CloseTable(1);
        OpenTableCount = 0;
        InitStorageUnits();
    }
    // The check of a station: "agree <count> <records>".
    struct Check {
        std::string agree;
        int count = -1;
        std::vector<std::string> records;
    };
    static Check parse(const std::string& reply) {
        std::istringstream in(reply);
        Check check;
        std::string records;
        in >> check.agree >> check.count >> records;
        std::istringstream list(records);
        for (std::string record; std::getline(list, record, ',');) check.records.push_back(record);
        return check;
    }
    static std::set<std::string> namesOf(const Check& check) {
        std::set<std::string> names;
        for (const std::string& record : check.records) {
            const std::size_t a = record.find(':');
            names.insert(record.substr(a + 1, record.rfind(':') - a - 1));
        }
        return names;
    }
    static std::set<std::string> numbersOf(const Check& check) {
        std::set<std::string> numbers;
        for (const std::string& record : check.records)
            numbers.insert(record.substr(0, record.find(':')));
        return numbers;
    }
    // Waits (ten seconds at most) until a station's appends have made the table file 2000
    // bytes longer than `size`, so that a kill lands well inside them; false on time-out.
    bool appendsUnderWay(std::uintmax_t size) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::error_code error;
        while (std::filesystem::file_size(dir_ / "T.DAT", error) < size + 2000) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

TEST_F(SharedWritingTest, ConcurrentAppendsLoseAndDuplicateNothing) {
    WritingStation a(dir_, 101), b(dir_, 102), c(dir_, 103);
    for (WritingStation* s : {&a, &b, &c}) ASSERT_EQ(s->call("open"), "0");
    a.send("append A 120");
    b.send("append B 120");
    c.send("append C 120");
    EXPECT_EQ(a.reply(), "ok");
    EXPECT_EQ(b.reply(), "ok");
    EXPECT_EQ(c.reply(), "ok");
    for (WritingStation* s : {&a, &b, &c}) {
        const Check check = parse(s->call("check"));
        EXPECT_EQ(check.agree, "agree");
        EXPECT_EQ(check.count, kBaseRecords + 360);
        ASSERT_EQ(check.records.size(), static_cast<std::size_t>(kBaseRecords + 360));
        // Every name once, every auto number once.
        const std::set<std::string> names = namesOf(check);
        EXPECT_EQ(names.size(), check.records.size());
        for (const char* prefix : {"A", "B", "C"}) {
            for (int k = 1; k <= 120; ++k) {
                EXPECT_EQ(names.count(prefix + std::to_string(k)), 1u) << prefix << k;
            }
        }
        EXPECT_EQ(numbersOf(check).size(), check.records.size());
    }
    for (WritingStation* s : {&a, &b, &c}) EXPECT_EQ(s->call("close"), "ok");
}

TEST_F(SharedWritingTest, ConcurrentUpdatesAndDeletesKeepEveryChange) {
    WritingStation a(dir_, 101), b(dir_, 102), c(dir_, 103);
    for (WritingStation* s : {&a, &b, &c}) ASSERT_EQ(s->call("open"), "0");
    // Two stations count up one record; the third renames and deletes others meanwhile,
    // which moves records around, and appends.
    a.send("increment Name_1 60");
    b.send("increment Name_1 60");
    std::string deleted, renamed;
    for (int k = 2; k <= 16; ++k)
        deleted += (deleted.empty() ? "" : ",") + ("Name_" + std::to_string(k));
    for (int k = 17; k <= 25; ++k)
        renamed += (renamed.empty() ? "" : ",") + ("Name_" + std::to_string(k));
    c.send("delete " + deleted + " -");
    EXPECT_EQ(c.reply(), "ok");
    c.send("rename " + renamed + " _neu");
    EXPECT_EQ(c.reply(), "ok");
    c.send("append N 40");
    EXPECT_EQ(a.reply(), "ok");
    EXPECT_EQ(b.reply(), "ok");
    EXPECT_EQ(c.reply(), "ok");
    const Check check = parse(a.call("check"));
    EXPECT_EQ(check.agree, "agree");
    EXPECT_EQ(check.count, kBaseRecords - 15 + 40);
    const std::set<std::string> names = namesOf(check);
    EXPECT_EQ(names.size(), check.records.size());
    EXPECT_EQ(names.count("Name_2"), 0u);
    EXPECT_EQ(names.count("Name_17_neu"), 1u);
    EXPECT_EQ(names.count("Name_26"), 1u);
    EXPECT_EQ(names.count("N40"), 1u);
    // 10 at the start and 120 increments.
    EXPECT_NE(std::find(check.records.begin(), check.records.end(), "1:Name_1:130"),
              check.records.end());
    EXPECT_EQ(parse(c.call("check")).records, check.records);
}

TEST_F(SharedWritingTest, AStationKilledInAProtectedChangeIsRolledBackByTheOthers) {
    WritingStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open"), "0");
    ASSERT_EQ(b.call("open"), "0");
    EXPECT_EQ(a.call("append Fest 5"), "ok");  // committed
    const Check before = parse(b.call("check"));
    ASSERT_EQ(before.agree, "agree");
    EXPECT_EQ(a.call("begin"), "0");
    EXPECT_EQ(a.call("append Halb 7"), "ok");
    EXPECT_EQ(a.call("rename Name_3,Fest2 _x"), "ok");
    EXPECT_EQ(a.call("delete Name_5 -"), "ok");
    EXPECT_EQ(a.call("increment Name_1 3"), "ok");
    a.kill();
    // The next writer waits until the dead station is dropped, and finds its change undone.
    EXPECT_EQ(b.call("append Danach 2"), "ok");
    const Check after = parse(b.call("check"));
    EXPECT_EQ(after.agree, "agree");
    std::vector<std::string> expected = before.records;
    const std::string next = std::to_string(kBaseRecords + 5 + 7 + 1);
    expected.push_back(next + ":Danach1:1");
    expected.push_back(std::to_string(kBaseRecords + 5 + 7 + 2) + ":Danach2:2");
    EXPECT_EQ(after.records, expected);
    // No change is left in the log (a writing station keeps it empty for its next change).
    EXPECT_TRUE(!std::filesystem::exists(dir_ / "T.TRA") ||
                std::filesystem::file_size(dir_ / "T.TRA") == 0);
    // A station that opens afterwards sees the same.
    WritingStation c(dir_, 103);
    ASSERT_EQ(c.call("open"), "0");
    EXPECT_EQ(c.call("check"), b.call("check"));
    EXPECT_EQ(b.call("close"), "ok");
    EXPECT_EQ(c.call("close"), "ok");
    // And so does one that opens the table alone.
    WritingStation d(dir_, 104);
    ASSERT_EQ(d.call("open"), "0");
    const Check last = parse(d.call("check"));
    EXPECT_EQ(last.agree, "agree");
    EXPECT_EQ(last.records, expected);
}

// A station alone with the table reads it through its block cache; every append it
// confirmed is in the files when it dies, and one killed in the middle of appending leaves
// a table the next station opens whole.
TEST_F(SharedWritingTest, AStationKilledWhileAloneLeavesEveryConfirmedAppend) {
    // Opens the table alone in the station and gives its check.
    const auto openAlone = [](WritingStation& s) {
        EXPECT_EQ(s.call("alone"), "ok");
        EXPECT_EQ(s.call("open"), "0");
        return parse(s.call("check"));
    };
    std::vector<std::string> expected;
    {
        WritingStation a(dir_, 101);
        const Check before = openAlone(a);
        ASSERT_EQ(before.agree, "agree");
        EXPECT_EQ(a.call("append Fest 40"), "ok");
        expected = before.records;
        for (int k = 1; k <= 40; ++k) {
            expected.push_back(std::to_string(kBaseRecords + k) + ":Fest" + std::to_string(k) +
                               ":" + std::to_string(k));
        }
        a.kill();
    }
    WritingStation b(dir_, 102);
    const Check after = openAlone(b);
    EXPECT_EQ(after.agree, "agree");
    EXPECT_EQ(after.records, expected);

    const auto size = std::filesystem::file_size(dir_ / "T.DAT");
    b.send("append Halb 3000");
    ASSERT_TRUE(appendsUnderWay(size));
    b.kill();
    WritingStation c(dir_, 103);
    EXPECT_EQ(c.call("alone"), "ok");
    EXPECT_EQ(c.call("open"), "0");
    const std::string reply = c.call("check");
    const Check last = parse(reply);
    EXPECT_EQ(last.agree, "agree") << reply.substr(0, 200);
    ASSERT_GE(last.records.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), last.records.begin()));
    for (std::size_t k = expected.size(); k < last.records.size(); ++k) {
        const std::string n = std::to_string(k - expected.size() + 1);
        EXPECT_EQ(last.records[k], std::to_string(k + 1) + ":Halb" + n + ":" + n);
    }
    EXPECT_EQ(c.call("close"), "ok");
}

// A station alone with the table reads and writes its files through their mapping.  Killed
// at any moment of an append, it leaves the next station every append it confirmed: each
// write it made is in the files whole or not at all, in the order it made them.
TEST_F(SharedWritingTest, AStationKilledWhileAppendingThroughItsMappingLeavesEveryConfirmedAppend) {
    void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    confirmedAppends = new (shared) std::atomic<int>(0);
    // Name and value as expected; the auto number where it is known (a number drawn for the
    // append in flight is not used again).
    const auto sameRecord = [](const std::string& wanted, const std::string& found) {
        return wanted.starts_with("?:") ? found.substr(found.find(':')) == wanted.substr(1)
                                        : found == wanted;
    };
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delay(0, 3000);
    std::vector<std::string> expected;
    {
        WritingStation first(dir_, 100);
        ASSERT_EQ(first.call("alone"), "ok");
        ASSERT_EQ(first.call("open"), "0");
        expected = parse(first.call("check")).records;
    }
    int round = 0;
    for (const int killAfter : {1, 25, 160, 700, 1500}) {
        ++round;
        WritingStation s(dir_, 110 + static_cast<uint32_t>(round));
        ASSERT_EQ(s.call("alone"), "ok");
        ASSERT_EQ(s.call("open"), "0");
        ASSERT_EQ(s.call("load 2"), "1");
        const std::string reply = s.call("check");
        const Check before = parse(reply);
        EXPECT_EQ(before.agree, "agree") << reply.substr(0, 200);
        ASSERT_GE(before.records.size(), expected.size());
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), before.records.begin(), sameRecord))
            << reply.substr(0, 300);
        ASSERT_LE(before.records.size(), expected.size() + 1);  // at most the one in flight
        expected = before.records;
        EXPECT_EQ(s.call("mapped"), "yes");

        const std::string prefix = "K" + std::to_string(round) + "_";
        confirmedAppends->store(0);
        s.send("counted " + prefix + " 100000");
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (confirmedAppends->load() < killAfter && std::chrono::steady_clock::now() < end) {
            std::this_thread::yield();
        }
        // Somewhere inside one of the next appends, not just after a confirm.
        const auto killAt = std::chrono::steady_clock::now() + std::chrono::microseconds(delay(random));
        while (std::chrono::steady_clock::now() < killAt) {
        }
        s.kill();
        const int confirmed = confirmedAppends->load();
        ASSERT_GE(confirmed, killAfter);
        for (int k = 1; k <= confirmed; ++k) {
            expected.push_back("?:" + prefix + std::to_string(k) + ":" + std::to_string(k));
        }
    }
    WritingStation last(dir_, 120);
    ASSERT_EQ(last.call("alone"), "ok");
    ASSERT_EQ(last.call("open"), "0");
    const std::string reply = last.call("check");
    const Check after = parse(reply);
    EXPECT_EQ(after.agree, "agree") << reply.substr(0, 200);
    ASSERT_GE(after.records.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), after.records.begin(), sameRecord));
    EXPECT_EQ(numbersOf(after).size(), after.records.size());
    ::munmap(shared, sizeof(std::atomic<int>));
}

// Under its exclusive lock a station reads the table and index files through its block
// cache, all but the next auto number, which other stations draw meanwhile under a lock of
// their own; once it leaves the lock it reads what the others wrote.
TEST_F(SharedWritingTest, UnderTheExclusiveLockOnlyTheAutoNumberIsReadAfresh) {
    WritingStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open"), "0");
    ASSERT_EQ(b.call("open"), "0");
    const std::string first = std::to_string(kBaseRecords + 1);
    const std::string second = std::to_string(kBaseRecords + 2);
    EXPECT_EQ(a.call("lock"), std::to_string(kBaseRecords));
    EXPECT_EQ(b.call("number"), first);
    EXPECT_EQ(a.call("number"), second);
    EXPECT_EQ(a.call("unlock"), "ok");
    // Appends one at a time, in turns: each station finds the other's record, count and keys.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(a.call("append A" + std::to_string(round) + "_ 1"), "ok");
        EXPECT_EQ(b.call("append B" + std::to_string(round) + "_ 1"), "ok");
    }
    for (WritingStation* s : {&a, &b}) {
        const Check check = parse(s->call("check"));
        EXPECT_EQ(check.agree, "agree");
        ASSERT_EQ(check.count, kBaseRecords + 6);
        std::vector<std::string> added(check.records.end() - 6, check.records.end());
        const int next = kBaseRecords + 3;
        EXPECT_EQ(added,
                  (std::vector<std::string>{
                      std::to_string(next) + ":A0_1:1", std::to_string(next + 1) + ":B0_1:1",
                      std::to_string(next + 2) + ":A1_1:1", std::to_string(next + 3) + ":B1_1:1",
                      std::to_string(next + 4) + ":A2_1:1", std::to_string(next + 5) + ":B2_1:1"}));
    }
}

// A missing index file is made anew and filled from the records under the exclusive lock:
// while another station reads, the file is not made; afterwards it holds every record.
TEST_F(SharedWritingTest, AMissingIndexIsMadeAnewUnderTheExclusiveLock) {
    WritingStation a(dir_, 101), b(dir_, 102);
    ASSERT_TRUE(std::filesystem::remove(dir_ / "T.ID"));
    ASSERT_EQ(a.call("open"), "0");
    ASSERT_EQ(b.call("open"), "0");
    EXPECT_EQ(b.call("read"), "ok");
    a.send("load 1");
    EXPECT_EQ(a.reply(kStillWaitingMs), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "T.ID"));
    EXPECT_EQ(b.call("endRead"), "ok");
    EXPECT_EQ(a.reply(), "1");
    EXPECT_EQ(b.call("append B 2"), "ok");
    for (WritingStation* s : {&a, &b}) {
        const Check check = parse(s->call("check"));
        EXPECT_EQ(check.agree, "agree");
        EXPECT_EQ(check.count, kBaseRecords + 2);
    }
}

// A station killed while appending, most likely under its exclusive lock with its blocks
// cached, leaves the others every record it confirmed; they drop it, repair the index it
// left half changed and append on.
TEST_F(SharedWritingTest, AStationKilledWhileAppendingSharedLeavesEveryConfirmedAppend) {
    WritingStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open"), "0");
    ASSERT_EQ(b.call("open"), "0");
    const Check before = parse(b.call("check"));
    ASSERT_EQ(before.agree, "agree");
    const auto size = std::filesystem::file_size(dir_ / "T.DAT");
    a.send("append Halb 3000");
    // Killed once it is well under way.
    ASSERT_TRUE(appendsUnderWay(size));
    a.kill();
    EXPECT_EQ(b.call("append Danach 2"), "ok");
    const std::string reply = b.call("check");
    const Check after = parse(reply);
    EXPECT_EQ(after.agree, "agree") << reply.substr(0, 200);
    ASSERT_GE(after.records.size(), before.records.size() + 2);
    EXPECT_TRUE(std::equal(before.records.begin(), before.records.end(), after.records.begin()));
    const std::size_t halb = after.records.size() - before.records.size() - 2;
    EXPECT_GT(halb, 0u);
    for (std::size_t k = 0; k < halb; ++k) {
        const std::string n = std::to_string(k + 1);
        EXPECT_EQ(after.records[before.records.size() + k],
                  std::to_string(kBaseRecords + k + 1) + ":Halb" + n + ":" + n);
    }
    // The auto numbers go on from the last one drawn, whether or not its record arrived.
    const std::set<std::string> numbers = numbersOf(after);
    EXPECT_EQ(numbers.size(), after.records.size());
    EXPECT_EQ(after.records.back().substr(after.records.back().find(':')), ":Danach2:2");
    EXPECT_EQ(after.records[after.records.size() - 2].substr(
                  after.records[after.records.size() - 2].find(':')),
              ":Danach1:1");
    // A station that opens afterwards sees the same records, every one in every index.
    WritingStation c(dir_, 103);
    ASSERT_EQ(c.call("open"), "0");
    const Check seen = parse(c.call("check"));
    EXPECT_EQ(seen.agree, "agree");
    EXPECT_EQ(seen.records, after.records);
}

// Each write of one station to the user file fails in turn, while another station works
// beside it: no failure lets both hold the exclusive lock, the auto-number lock or the edit
// mark of one record, no append that the failing station confirmed is lost to the other
// nor shares its auto number, and once the file takes writes again no mark or waiting
// count that the failure left behind stays.
TEST_F(SharedWritingTest, AFailedWriteOfTheUserFileNeverSharesALockOrLosesAChange) {
    WritingStation a(dir_, 101), b(dir_, 102);
    ASSERT_EQ(a.call("open"), "0");
    ASSERT_EQ(b.call("open"), "0");
    int confirmed = 0;
    for (const uint32_t error : {platform::fs::kErrorDiskFull, platform::fs::kErrorWriteFault}) {
        bool used = true;
        for (int k = 0; used && k < 200 && !HasFailure(); ++k) {
            SCOPED_TRACE("write " + std::to_string(k + 1) + " of the user file fails with " +
                         std::to_string(error));
            ASSERT_EQ(a.call("failNet " + std::to_string(k) + " " + std::to_string(error)), "ok");
            if (a.call("hold") == "1") {
                EXPECT_EQ(b.call("tryLock"), "0");
                const std::string name = "F" + std::to_string(error) + "_" + std::to_string(k) + "_";
                if (a.call("append " + name + " 1") == "ok") {
                    ++confirmed;
                    EXPECT_EQ(b.call("tryLock"), "0");
                }
                EXPECT_EQ(a.call("unlock"), "ok");
            }
            if (a.call("autoLock") == "held") {
                EXPECT_EQ(b.call("autoFree"), "taken");
                // A number drawn under the lock held is the station's alone.
                const std::string name =
                    "N" + std::to_string(error) + "_" + std::to_string(k) + "_";
                if (a.call("append " + name + " 1") == "ok") ++confirmed;
                EXPECT_EQ(b.call("autoFree"), "taken");
                EXPECT_EQ(a.call("autoUnlock"), "ok");
            }
            if (a.call("mark 3") == "marked") {
                EXPECT_EQ(b.call("tryMark 3"), "busy");
                EXPECT_EQ(a.call("unmark"), "ok");
            }
            EXPECT_EQ(a.call("announce"), "ok");
            EXPECT_EQ(a.call("withdraw"), "ok");
            used = a.call("clearFaults") == "used";
            EXPECT_EQ(a.call("settle"), "ok");
            EXPECT_EQ(b.call("tryMark 3"), "marked");
            EXPECT_EQ(b.call("waiting"), "0");
            // The other station finds every confirmed append, and appends after them.
            const Check seen = parse(b.call("check"));
            EXPECT_EQ(seen.agree, "agree");
            EXPECT_EQ(seen.count, kBaseRecords + confirmed);
            EXPECT_EQ(b.call("append B" + std::to_string(error) + "_" + std::to_string(k) + "_ 1"), "ok");
            ++confirmed;
            EXPECT_EQ(parse(a.call("check")).count, kBaseRecords + confirmed);
        }
        EXPECT_FALSE(used);
    }
    EXPECT_EQ(numbersOf(parse(b.call("check"))).size(), static_cast<std::size_t>(kBaseRecords + confirmed));
}

// One change of a station alone with the table, its files mapped, is killed right after
// each of its writes in turn (a store into the mapping counts as one); after each kill the
// next station to open finds every record in every index, the change done whole or not at
// all.
class KillEveryWriteTest : public SharedWritingTest {
protected:
    // The records a station alone with the table in `folder` finds, and whether the
    // indexes agree with them: this process opens the files afresh.
    Check checkAlone(const std::filesystem::path& folder) {
        InitStorageUnits();
        EXPECT_EQ(runWriting(folder, "alone"), "ok");
        EXPECT_EQ(runWriting(folder, "open"), "0");
        const Check check = parse(runWriting(folder, "check"));
        EXPECT_EQ(runWriting(folder, "close"), "ok");
        InitStorageUnits();
        return check;
    }
    // Runs `command` on a copy of the table's files in `work`, in a station that dies right
    // after its k-th write from the command on; true when the command completed first.
    bool runKilledAt(const std::filesystem::path& work, const std::string& command, int k) {
        std::filesystem::remove_all(work);
        std::filesystem::create_directory(work);
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            if (entry.is_regular_file())
                std::filesystem::copy_file(entry, work / entry.path().filename());
        }
        WritingStation s(work, 191);
        EXPECT_EQ(s.call("alone"), "ok");
        EXPECT_EQ(s.call("open"), "0");
        EXPECT_EQ(s.call("mapped"), "yes");
        EXPECT_EQ(s.call("killAt " + std::to_string(k)), "ok");
        s.send(command);
        const std::optional<std::string> reply = s.reply();
        if (reply) {
            EXPECT_EQ(*reply, "ok") << command;
        }
        return reply.has_value();
    }
    // Kills `command` at each of its writes in turn; `accepted` tells whether the records
    // found after a kill are the records before or after the change.  The number of writes.
    int killAtEachWrite(const std::string& command,
                        const std::function<bool(const std::vector<std::string>&)>& accepted) {
        const std::filesystem::path work = dir_ / "work";
        for (int k = 1; k < 200; ++k) {
            SCOPED_TRACE(command + ", killed after write " + std::to_string(k));
            const bool completed = runKilledAt(work, command, k);
            const Check after = checkAlone(work);
            EXPECT_EQ(after.agree, "agree");
            EXPECT_TRUE(accepted(after.records));
            if (completed || ::testing::Test::HasFailure()) return k;
        }
        ADD_FAILURE() << command << " never completed";
        return 0;
    }
    // Brings the table to `count` records named "<prefix>n" (in a station alone with it).
    void appendUpTo(int count, const std::string& prefix) {
        WritingStation s(dir_, 192);
        ASSERT_EQ(s.call("alone"), "ok");
        ASSERT_EQ(s.call("open"), "0");
        const Check now = parse(s.call("check"));
        if (count > now.count) {
            ASSERT_EQ(s.call("append " + prefix + " " + std::to_string(count - now.count)), "ok");
        }
        ASSERT_EQ(s.call("close"), "ok");
    }
    static std::string withoutNumber(const std::string& record) {
        return record.substr(record.find(':'));
    }
};

// 50 records fill the roots of the number and ID indexes (8-byte keys, 50 to a page): the
// next append splits both; 150 fill the root of the name index.
TEST_F(KillEveryWriteTest, AnAppendThatSplitsARoot) {
    for (const int base : {50, 150}) {
        appendUpTo(base, "V" + std::to_string(base) + "_");
        const Check before = checkAlone(dir_);
        ASSERT_EQ(before.agree, "agree");
        ASSERT_EQ(before.count, base);
        const auto accepted = [&](const std::vector<std::string>& found) {
            if (found.size() == before.records.size()) return found == before.records;
            return found.size() == before.records.size() + 1 &&
                   std::equal(before.records.begin(), before.records.end(), found.begin()) &&
                   withoutNumber(found.back()) == ":R1:1";
        };
        const int writes = killAtEachWrite("append R 1", accepted);
        EXPECT_GT(writes, 8);
    }
}

// An append that changes one page of each index, killed right after each of its writes in
// turn: the next station to open takes it back by its own keys, rebuilding no index, and
// so does one that comes after a station killed at each write of that undo in turn.
TEST_F(KillEveryWriteTest, AKilledAppendIsTakenBackByItsOwnKeys) {
    // The number and ID roots split at the 51st record: the 61st goes into a leaf with room,
    // as it does into the name index's root.
    appendUpTo(60, "A");
    const Check before = checkAlone(dir_);
    ASSERT_EQ(before.agree, "agree");
    const auto accepted = [&](const std::vector<std::string>& found) {
        return found == before.records ||
               (found.size() == before.records.size() + 1 &&
                std::equal(before.records.begin(), before.records.end(), found.begin()) &&
                withoutNumber(found.back()) == ":R1:1");
    };
    // Opens the table in `folder` alone: whether an index was rebuilt ("Index paßt nicht zur
    // Datei"), which the next open must not do.
    const auto openRebuilds = [&](const std::filesystem::path& folder) {
        InitStorageUnits();
        EXPECT_EQ(runWriting(folder, "alone"), "ok");
        EXPECT_EQ(runWriting(folder, "open"), "0");
        const bool rebuilt = LastErrorNumber == -static_cast<int16_t>(kErrIndexMismatch);
        EXPECT_EQ(runWriting(folder, "close"), "ok");
        InitStorageUnits();
        return rebuilt;
    };
    const std::filesystem::path work = dir_ / "work", undo = dir_ / "undo";
    bool completed = false;
    int undone = 0;
    for (int k = 1; k < 100 && !completed && !HasFailure(); ++k) {
        SCOPED_TRACE("append killed after write " + std::to_string(k));
        completed = runKilledAt(work, "append R 1", k);
        // The undo itself killed at each of its writes in turn.
        bool recovered = false;
        for (int j = 1; j < 100 && !recovered && !HasFailure(); ++j) {
            SCOPED_TRACE("undo killed after write " + std::to_string(j));
            std::filesystem::remove_all(undo);
            std::filesystem::copy(work, undo);
            WritingStation s(undo, 195);
            ASSERT_EQ(s.call("alone"), "ok");
            ASSERT_EQ(s.call("killAt " + std::to_string(j)), "ok");
            s.send("open");
            const std::optional<std::string> reply = s.reply();
            recovered = reply.has_value();
            if (recovered) {
                EXPECT_EQ(*reply, "0");
            }
            // Once the undo is done, a kill leaves it done.  A station that killed itself
            // may still hold its files when its pipe closes: it is gone once reaped.
            s.kill();
            undone = std::max(undone, j);
            EXPECT_FALSE(openRebuilds(undo));
            const Check after = checkAlone(undo);
            EXPECT_EQ(after.agree, "agree");
            EXPECT_TRUE(accepted(after.records));
            if (completed) {
                EXPECT_EQ(after.records.size(), before.records.size() + 1);
            }
        }
        EXPECT_TRUE(recovered);
    }
    EXPECT_TRUE(completed);
    EXPECT_GT(undone, 3);  // undos that wrote keys and counts back were among them
}

// The name index on tiny pages (2 to 4 keys a page) over 70 records.  A rename whose key
// stays in its leaf changes the index only in the cache until the record is written;
// renaming the names that sort first to names that sort last takes keys out of the first
// leaves and into the last, and pages merge, borrow and split.
TEST_F(KillEveryWriteTest, AnEditThatMovesAKey) {
    appendUpTo(70, "M");
    {
        ASSERT_EQ(OpenTable(1, kRightsAll, name("T.DAT"), "", 0, 0), 0);
        OpenTableCount = 1;
        ASSERT_TRUE(IndexReady(1, kNameIndex, false));
        IndexPageSizeSetting = 160;
        RebuildIndex(1, kNameIndex, false, DefaultProgress, 0, 0);
        ASSERT_EQ(BTreeError, 0) << LastErrorNumber << " " << LastErrorText;
        ASSERT_EQ(TableAt(1)->indexes[kNameIndex]->btree->capacity, 4);
        CloseTable(1);
        OpenTableCount = 0;
        InitStorageUnits();
    }
    int most = 0;
    // M20 and M200, M30 and M300 sort next to each other; M1, M10 .. M12 sort first.
    const std::pair<std::string, std::string> renames[] = {{"M20", "M200"}, {"M30", "M300"},
                                                           {"M1", "Z1"},    {"M10", "Z2"},
                                                           {"M11", "Z3"},   {"M12", "Z4"}};
    for (const auto& [from, to] : renames) {
        const Check before = checkAlone(dir_);
        ASSERT_EQ(before.agree, "agree");
        std::vector<std::string> renamed = before.records;
        const auto at = std::find_if(renamed.begin(), renamed.end(), [&](const std::string& r) {
            return r.find(":" + from + ":") != std::string::npos;
        });
        ASSERT_NE(at, renamed.end()) << from;
        at->replace(at->find(":" + from + ":") + 1, from.size(), to);
        const auto accepted = [&](const std::vector<std::string>& found) {
            return found == before.records || found == renamed;
        };
        most = std::max(most, killAtEachWrite("retitle " + from + " " + to, accepted));
        if (HasFailure()) return;
        // The change done for good, for the next one.
        WritingStation s(dir_, 193);
        ASSERT_EQ(s.call("alone"), "ok");
        ASSERT_EQ(s.call("open"), "0");
        ASSERT_EQ(s.call("retitle " + from + " " + to), "ok");
    }
    EXPECT_GT(most, 8);  // edits that changed several pages of the index were among them
}

// A delete takes the record's keys out, moves the last record into the hole with its keys
// and lowers the count: killed at any write, the next station finds all of it done or none.
TEST_F(KillEveryWriteTest, ADeleteThatMovesTheLastRecord) {
    appendUpTo(60, "D");
    for (const char* name : {"Name_3", "D30"}) {
        const Check before = checkAlone(dir_);
        ASSERT_EQ(before.agree, "agree");
        std::vector<std::string> deleted = before.records;
        const auto at = std::find_if(deleted.begin(), deleted.end(), [&](const std::string& r) {
            return r.find(std::string(":") + name + ":") != std::string::npos;
        });
        ASSERT_NE(at, deleted.end()) << name;
        *at = deleted.back();
        deleted.pop_back();
        const auto accepted = [&](const std::vector<std::string>& found) {
            return found == before.records || found == deleted;
        };
        EXPECT_GT(killAtEachWrite(std::string("delete ") + name + " -", accepted), 3);
        if (HasFailure()) return;
        WritingStation s(dir_, 194);
        ASSERT_EQ(s.call("alone"), "ok");
        ASSERT_EQ(s.call("open"), "0");
        ASSERT_EQ(s.call(std::string("delete ") + name + " -"), "ok");
    }
}

TEST_F(SharedWritingTest, TheDeletionsOfOneStationMoveTheOthers) {
    WritingStation a(dir_, 101);
    ASSERT_EQ(a.call("open"), "0");
    EXPECT_EQ(a.call("delete Name_5 -"), "ok");
    EXPECT_EQ(read("T.MOV"), i32(5) + i32(kBaseRecords));
    EXPECT_EQ(a.call("delete Name_" + std::to_string(kBaseRecords - 1) + " -"), "ok");
    // The last record itself: target and source are equal.
    EXPECT_EQ(read("T.MOV").substr(8), i32(kBaseRecords - 1) + i32(kBaseRecords - 1));
}

}  // namespace
}  // namespace vortelle::testing
