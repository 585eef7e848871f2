// Memory that runs out inside an export: the allocation that fails throws std::bad_alloc,
// which the export turns into its failure.  Each change fails at each of its allocations in
// turn; none may leave a lock behind that keeps another station from writing, a change half
// done, or state pushed that a later pop would take for its own.  This executable counts and
// fails the allocations of the whole process through its own operator new.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "engine/interface/tests/interface_test_support.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/program_state.h"
#include "engine/storage/index_files.h"
#include "engine/storage/netware.h"
#include "engine/storage/state_stack.h"
#include "engine/storage/tables.h"
#include "engine/storage/tests/station.h"

namespace {

// Allocations left before the one that fails; -1: none fails.  The failing one disarms it.
long allocationsBeforeFailure = -1;

}  // namespace

bool AllocationAllowed(std::size_t) noexcept {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        return false;
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    return true;
}

#include "platform/testing/replaced_allocations.h"

namespace vortelle::testing {
namespace {

// The other station: opens the table and tries once for its exclusive lock.
std::string stationCommand(const std::filesystem::path& dir, const std::string& line) {
    if (line == "open") {
        const int16_t error = OpenTable(1, kRightsAll, (dir / "LEUTE.DAT").string(), "", 0, 0);
        if (error == 0) OpenTableCount = 1;
        return std::to_string(error);
    }
    if (TableAt(1) == nullptr) return "not open";
    if (line == "write") {
        if (!NetTryLockExclusive(1)) return "locked";
        NetUnlockExclusive(1);
        return "ok";
    }
    return "unknown " + line;
}

class MemoryFailureTest : public InterfaceTest {};

TEST_F(MemoryFailureTest, ChangesThatRunOutOfMemoryLeaveNoLockBehind) {
    ASSERT_EQ(create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}}), 1);
    RynRltnCloseAll();
    Station other(dir_, 102, stationCommand);
    JoinFolderFast(dir_, 101, "ICH");
    ASSERT_EQ(RynRltnOpen(name("LEUTE.DAT").c_str(), "", 0, 0xFFFF), 1);
    ASSERT_EQ(other.call("open"), "0");

    static const struct {
        const char* change;
        int16_t (*run)(TableHdl);
    } cases[] = {
        {"edit", [](TableHdl t) -> int16_t {
             if (RynTableEdit(t) != 0) return -1000;
             RynTableSetStr(t, "NAME", "Anders");
             return RynTableEditConfirm(t);
         }},
        {"delete", [](TableHdl t) { return RynTableDeleteRecord(t); }},
    };
    for (const auto& c : cases) {
        bool failed = true;
        for (long k = 0; failed; ++k) {
            const TableHdl t = RynTableCreate(1);
            ASSERT_GT(t, 0);
            if (RynRltnRecordCount(1) == 0) {
                ASSERT_EQ(RynTableAppend(t), 0);
                RynTableSetStr(t, "NAME", "Erste");
                ASSERT_EQ(RynTableAppendConfirm(t), 0);
            }
            ASSERT_EQ(RynTableFirst(t), 1);
            allocationsBeforeFailure = k;
            const int16_t result = c.run(t);
            failed = allocationsBeforeFailure == -1;
            allocationsBeforeFailure = -1;
            EXPECT_EQ(StackDepth(), 0u) << "state left pushed failing at allocation " << k;
            if (!failed) {
                EXPECT_GE(result, 0) << c.change;
            }
            RynTableAppendCancel(t);
            RynTableEditCancel(t);
            // The change is done or taken back whole: the index holds every record.
            ASSERT_EQ(RynTableSetAccess(t, "LEUTE.ID", 0), 0);
            int32_t keys = RynTableFirst(t) == 1 ? 1 : 0;
            while (RynTableMoveBy(t, 1) == 1) ++keys;
            EXPECT_EQ(keys, RynRltnRecordCount(1)) << c.change << " failing at allocation " << k;
            RynTableDelete(t);
            RynRegisterModifications();  // gives back the shared lock of the cursor's creation
            ASSERT_EQ(other.call("write"), "ok") << c.change << " failing at allocation " << k;
        }
    }
}

// Deleting the marked records inside a transaction is all or nothing: a run that memory
// ends at any of its allocations is taken back whole, and the table opens again with every
// record.
TEST_F(MemoryFailureTest, ATransactionThatRunsOutOfMemoryIsTakenBack) {
    ASSERT_EQ(create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}}), 1);
    const TableHdl t = RynTableCreate(1);
    for (const char* n : {"Anna", "Berta", "Clara", "Dora", "Emil"}) {
        ASSERT_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    RynTableDelete(t);
    RynRltnCloseAll();
    const std::string path = name("LEUTE.DAT");
    bool failed = true;
    for (long k = 0; failed; ++k) {
        ASSERT_EQ(RynRltnOpen(path.c_str(), "", 0, 0xFFFF), 1) << "after failing at allocation " << k - 1;
        const TableHdl u = RynTableCreate(1);
        ASSERT_EQ(RynTableMark(u, "NAME < 'E'", 1, nullptr), 4);
        allocationsBeforeFailure = k;
        const int16_t result = RynTableDeleteMarkedRecs(u, nullptr, 1);
        failed = allocationsBeforeFailure == -1;
        allocationsBeforeFailure = -1;
        EXPECT_EQ(StackDepth(), 0u) << "state left pushed failing at allocation " << k;
        const int32_t expected = failed ? 5 : 1;
        if (!failed) {
            EXPECT_EQ(result, 0);
        }
        RynTableDelete(u);
        RynRltnCloseAll();
        ASSERT_EQ(RynRltnOpen(path.c_str(), "", 0, 0xFFFF), 1) << "failing at allocation " << k;
        EXPECT_EQ(RynRltnRecordCount(1), expected) << "failing at allocation " << k;
        const TableHdl v = RynTableCreate(1);
        ASSERT_EQ(RynTableSetAccess(v, "LEUTE.ID", 0), 0);
        int32_t keys = RynTableFirst(v) == 1 ? 1 : 0;
        while (RynTableMoveBy(v, 1) == 1) ++keys;
        EXPECT_EQ(keys, expected) << "failing at allocation " << k;
        RynTableDelete(v);
        RynRltnCloseAll();
    }
}

// An index rebuild that memory ends leaves the index file free and the switches it turned
// off on again: the table opens again with the index whole.
TEST_F(MemoryFailureTest, AnIndexRebuildThatRunsOutOfMemoryLeavesTheIndexUsable) {
    ASSERT_EQ(create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}}), 1);
    const TableHdl t = RynTableCreate(1);
    for (const char* n : {"Anna", "Berta", "Clara"}) {
        ASSERT_EQ(RynTableAppend(t), 0);
        RynTableSetStr(t, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    RynTableDelete(t);
    const std::string path = name("LEUTE.DAT");
    bool failed = true;
    for (long k = 0; failed; ++k) {
        allocationsBeforeFailure = k;
        const int16_t result = RynRltnRefreshIndex(1, "LEUTE.ID", nullptr);
        failed = allocationsBeforeFailure == -1;
        allocationsBeforeFailure = -1;
        EXPECT_EQ(StackDepth(), 0u) << "state left pushed failing at allocation " << k;
        if (!failed) {
            EXPECT_EQ(result, 0);
        }
        // Other stations' changes are announced again, and index writes take their locks.
        EXPECT_EQ(NetChangeHookSwitch, 1) << "failing at allocation " << k;
        EXPECT_EQ(IndexWriteLockSwitch, 1) << "failing at allocation " << k;
        RynRltnCloseAll();
        ASSERT_EQ(RynRltnOpen(path.c_str(), "", 0, 0xFFFF), 1) << "failing at allocation " << k;
        const TableHdl v = RynTableCreate(1);
        ASSERT_EQ(RynTableSetAccess(v, "LEUTE.ID", 0), 0);
        int32_t keys = RynTableFirst(v) == 1 ? 1 : 0;
        while (RynTableMoveBy(v, 1) == 1) ++keys;
        EXPECT_EQ(keys, 3) << "failing at allocation " << k;
        RynTableDelete(v);
    }
}

// An open that memory ends leaves nothing of the relation open: its slot and its files are
// free, and the next open goes through.
TEST_F(MemoryFailureTest, ARelationOpenThatRunsOutOfMemoryLeavesNothingOpen) {
    ASSERT_EQ(create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}}), 1);
    RynRltnCloseAll();
    const std::string path = name("LEUTE.DAT");
    bool failed = true;
    for (long k = 0; failed; ++k) {
        allocationsBeforeFailure = k;
        const int16_t result = RynRltnOpen(path.c_str(), "", 0, 0xFFFF);
        failed = allocationsBeforeFailure == -1;
        allocationsBeforeFailure = -1;
        if (!failed) {
            EXPECT_EQ(result, 1);
        }
        RynRltnCloseAll();
        ASSERT_EQ(RynRltnOpen(path.c_str(), "", 0, 0xFFFF), 1) << "failing at allocation " << k;
        RynRltnCloseAll();
    }
}

// A program text run inside a formula (EXECPROG), and another module compiled, that memory
// ends leave the loaded program's procedures in place and the run depth where it was.
TEST_F(MemoryFailureTest, ProgramsThatRunOutOfMemoryLeaveTheLoadedProgram) {
    InitPrograms();
    const auto write = [&](const char* file, const char* text) {
        std::FILE* f = std::fopen(name(file).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(text, f);
        std::fclose(f);
    };
    write("rechnen.mod", "PROCEDURE EINS: REAL\r\n  RETURN 1\r\nENDPROC\r\n");
    write("zwei.mod", "PROCEDURE ZWEI: REAL\r\n  RETURN 2\r\nENDPROC\r\n");
    write("text.prg", "LET n = EINS\r\nLET s = NTIMES(STR(n), 50)\r\n");
    ASSERT_EQ(RynRltnCompileProgram(0, name("rechnen.mod").c_str()), 0);
    ASSERT_EQ(RynLoadProgram(name("RECHNEN.PRG").c_str()), 0);
    static std::string formula, module;
    formula = "EXECPROG('" + name("text.prg") + "')";
    module = name("zwei.mod");
    static unsigned char tokens[256];
    static char out[128];
    static const struct {
        const char* run;
        int16_t (*call)();
    } cases[] = {
        {"EXECPROG", [] {
             return RynTokenize(0, tokens, formula.c_str()) == 0 ? RynSolve(0, out, tokens, 100, 0)
                                                                  : int16_t{-1000};
         }},
        {"compile", [] { return RynRltnCompileProgram(0, module.c_str()); }},
    };
    for (const auto& c : cases) {
        bool failed = true;
        for (long k = 0; failed; ++k) {
            allocationsBeforeFailure = k;
            const int16_t result = c.call();
            failed = allocationsBeforeFailure == -1;
            allocationsBeforeFailure = -1;
            if (!failed) {
                EXPECT_EQ(result, 0) << c.run;
            }
            EXPECT_EQ(RunDepth, 0) << c.run << " failing at allocation " << k;
            ASSERT_EQ(RynTokenize(0, tokens, "EINS + 1"), 0) << c.run << " failing at allocation " << k;
            ASSERT_EQ(RynSolve(0, out, tokens, 100, 0), 0);
            EXPECT_STREQ(out, "2");
        }
    }
    RynUnloadProgram();
    ResetProgramState();
}

}  // namespace
}  // namespace vortelle::testing
