// Restructuring that fails halfway: the old file set is kept aside until the new one is
// open, comes back whole on a failure, and the exclusive lock never outlives the call.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/engine_core.h"
#include "platform/fs/fault_injection.h"
#include "platform/testing/file_marks.h"
#include "platform/testing/killed_after_step.h"

namespace vortelle::testing {
namespace {

using platform::fs::FsOp;
using platform::fs::injectFault;

std::vector<FieldSpec> NewStructure() {
    std::vector<FieldSpec> specs(3);
    for (auto& s : specs) std::memset(&s, 0, sizeof s);
    std::strcpy(specs[0].Name, "NR");
    specs[0].Type = 9;
    std::strcpy(specs[0].TypeText, "NAME");
    specs[0].Size.AutoStart = 1;
    specs[0].Index = 1;
    std::strcpy(specs[1].Name, "NAME");
    specs[1].Type = 1;
    specs[1].Size.Length = 50;
    specs[1].Index = 2;
    std::strcpy(specs[2].Name, "NOTIZ");
    specs[2].Type = 7;
    return specs;
}

void SpecProc(uint16_t n, FieldSpec* def, void* user) {
    *def = static_cast<std::vector<FieldSpec>*>(user)->at(n - 1u);
}

class RestructureTest : public InterfaceTest {
protected:
    uint8_t people() {
        const uint8_t r = create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 30}});
        const TableHdl t = RynTableCreate(r);
        for (const char* n : {"Anton", "Berta"}) {
            EXPECT_EQ(RynTableAppend(t), 0);
            EXPECT_EQ(RynTableSetStr(t, "NAME", n), 0);
            EXPECT_EQ(RynTableAppendConfirm(t), 0);
        }
        RynTableDelete(t);
        return r;
    }
    int16_t restructure(uint8_t r) {
        specs_ = NewStructure();
        return RynRltnRestructure(r, "", 0, 3, SpecProc, &specs_, nullptr);
    }
    // The relation is the old one, whole, and nobody holds its exclusive lock.
    void expectOldRelation(uint8_t r) {
        ASSERT_NE(TableOf(r), nullptr);
        EXPECT_EQ(TableOf(r)->exclusiveDepth, 0);
        EXPECT_EQ(TableOf(r)->fields.size(), 2u);
        const TableHdl t = RynTableCreate(r);
        EXPECT_EQ(RynTableRecordCount(t), 2);
        EXPECT_EQ(RynTableLast(t), 1);
        EXPECT_EQ(text(t, "NAME"), "Berta");
        RynTableDelete(t);
        for (const char* f : {"~EUTE.DAT", "~~EUTE.DAT", "~~EUTE.INR", "~~EUTE.ID"})
            EXPECT_FALSE(std::filesystem::exists(name(f))) << f;
    }
    std::vector<FieldSpec> specs_;
};

TEST_F(RestructureTest, AFailedRenameOfTheOldSetKeepsItAndAnswers20) {
    const uint8_t r = people();
    injectFault(FsOp::Rename, platform::fs::kErrorAccessDenied, 1, "LEUTE.ID");
    EXPECT_EQ(restructure(r), -20);
    platform::fs::clearFaults();
    expectOldRelation(r);
}

TEST_F(RestructureTest, AFailedRenameOfTheNewSetBringsTheOldOneBack) {
    const uint8_t r = people();
    injectFault(FsOp::Rename, platform::fs::kErrorAccessDenied, 1, "~EUTE.ID");
    EXPECT_EQ(restructure(r), -17);
    platform::fs::clearFaults();
    expectOldRelation(r);
}

TEST_F(RestructureTest, TheLockIsReleasedAfterSuccessAndAfterARefusal) {
    const uint8_t r = people();
    EXPECT_EQ(restructure(r), 0);
    EXPECT_EQ(TableOf(r)->exclusiveDepth, 0);
    EXPECT_EQ(TableOf(r)->fields.size(), 3u);
    EXPECT_TRUE(TableOf(r)->hasMemo);
    // A failing transfer (the new memo file cannot be written) ends the same way.
    specs_ = NewStructure();
    specs_[2].Index = 2;
    injectFault(FsOp::Write, platform::fs::kErrorWriteFault, -1, "~EUTE.MMO");
    EXPECT_EQ(RynRltnRestructure(r, "", 0, 3, SpecProc, &specs_, nullptr), -21);
    platform::fs::clearFaults();
    EXPECT_EQ(TableOf(r)->exclusiveDepth, 0);
    EXPECT_EQ(RynRltnRecordCount(r), 2);
}

// The old set goes aside under a name of its own and is erased whole after the change:
// memo, blob and index files included, so that the next restructure finds nothing left of
// it and no file of another name is touched.
TEST_F(RestructureTest, TheOldSetIsErasedWholeSoThatTheRelationRestructuresAgain) {
    const uint8_t r = create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 30}, {"NOTIZ", 7}});
    const TableHdl t = RynTableCreate(r);
    ASSERT_EQ(RynTableAppend(t), 0);
    ASSERT_EQ(RynTableSetStr(t, "NAME", "Anton"), 0);
    ASSERT_EQ(RynTableAppendConfirm(t), 0);
    putMemo(t, "NOTIZ", "Notiz");
    RynTableDelete(t);
    write("ANDERE.TXT", "bleibt");
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        specs_ = NewStructure();
        specs_[1].Size.Length = static_cast<uint16_t>(40 + round);
        specs_[2].Index = 3;
        ASSERT_EQ(RynRltnRestructure(r, "", 0, 3, SpecProc, &specs_, nullptr), 0);
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{"ANDERE.TXT", "LEUTE.DAT", "LEUTE.ID",
                                                   "LEUTE.INR", "LEUTE.MMO"}));
    }
    const TableHdl after = RynTableCreate(r);
    EXPECT_EQ(RynTableFirst(after), 1);
    EXPECT_EQ(text(after, "NAME"), "Anton");
    char memo[20] = {};
    EXPECT_EQ(RynTableInitGetMemo(after, "NOTIZ"), 5);
    EXPECT_EQ(RynTableGetMemoBlock(memo, 19), 5);
    RynTableDoneGetMemo();
    EXPECT_STREQ(memo, "Notiz");
    RynTableDelete(after);
}

// A relation in a folder shared by a group: the new set keeps the rights the old one had,
// whatever the restructuring user's file creation mask, and so does a file it adds (memo).
TEST_F(RestructureTest, TheNewSetKeepsTheRightsOfTheOldOne) {
    namespace stdfs = std::filesystem;
    const uint8_t r = people();
    constexpr stdfs::perms kShared = stdfs::perms::owner_read | stdfs::perms::owner_write |
                                     stdfs::perms::group_read | stdfs::perms::group_write;
    for (const auto& entry : stdfs::directory_iterator(dir_))
        stdfs::permissions(entry.path(), kShared);
    const mode_t mask = ::umask(077);
    const int16_t result = restructure(r);
    ::umask(mask);
    ASSERT_EQ(result, 0);
    int files = 0;
    for (const auto& entry : stdfs::directory_iterator(dir_)) {
        ++files;
        EXPECT_EQ(entry.status().permissions(), kShared) << entry.path().filename();
    }
    EXPECT_EQ(files, 4);  // table, two indexes, memo
}

// Each write of the new table file fails in turn (a full disk): a restructure that answers
// success carried every record, one that fails leaves the old relation whole.
TEST_F(RestructureTest, AFailedWriteOfTheNewTableIsNeverAnsweredAsSuccess) {
    const uint8_t r = people();
    for (int skip = 0;; ++skip) {
        SCOPED_TRACE(skip);
        ASSERT_LT(skip, 50);
        specs_ = NewStructure();
        specs_[1].Size.Length = static_cast<uint16_t>(40 + skip % 2);
        int16_t result = 0;
        {
            platform::fs::FaultScope faults;
            injectFault(FsOp::Write, platform::fs::kErrorDiskFull, 1, "~EUTE.DAT", skip);
            result = RynRltnRestructure(r, "", 0, 3, SpecProc, &specs_, nullptr);
        }
        ASSERT_NE(TableOf(r), nullptr);
        EXPECT_EQ(RynRltnRecordCount(r), 2);
        const TableHdl t = RynTableCreate(r);
        EXPECT_EQ(RynTableLast(t), 1);
        EXPECT_EQ(text(t, "NAME"), "Berta");
        RynTableDelete(t);
        RynRltnCloseAll();
        const int16_t again = RynRltnOpen(name("LEUTE.DAT").c_str(), "", 0, 0xFFFF);
        ASSERT_EQ(again, r);
        EXPECT_EQ(RynRltnRecordCount(r), 2);
        if (result == 0 && skip > 10) break;
    }
}

// What the old files had of their own besides their bytes (an ACL entry, an attribute of
// the user's) their successors keep: the table, its memo and its indexes, implicit and made
// again.
TEST_F(RestructureTest, TheNewSetKeepsTheAclAndAttributesOfTheOldOne) {
    const uint8_t r = create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 30}, {"NOTIZ", 7}});
    ASSERT_EQ(RynRltnCreateIndex(r, "NAMEIX", "NAME", 0, nullptr), 0);
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        files.push_back(entry.path().filename().string());
        if (const std::string why = platform::testing::markFile(entry.path()); !why.empty())
            GTEST_SKIP() << why;
    }
    specs_ = NewStructure();
    specs_[2].Index = 3;
    ASSERT_EQ(RynRltnRestructure(r, "", 0, 3, SpecProc, &specs_, nullptr), 0);
    std::vector<std::string> after;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
        after.push_back(entry.path().filename().string());
        EXPECT_TRUE(platform::testing::keepsMarks(entry.path())) << entry.path().filename();
    }
    std::sort(files.begin(), files.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, files);
}

// A restructure that fails or is killed at one of its steps, each round on a relation of its
// own: afterwards the relation holds its records whole under its name, in the old structure
// (two fields) or the new one (three).
class RestructureStepTest : public RestructureTest {
protected:
    void freshRelation() {
        RynRltnCloseAll();
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            std::filesystem::remove(entry.path());
        people();
        RynRltnCloseAll();
    }
    // The number of fields of the relation, whose records are whole.
    std::size_t relationWhole() {
        RynRltnCloseAll();
        const int16_t r = RynRltnOpen(name("LEUTE.DAT").c_str(), "", 0, 0xFFFF);
        EXPECT_GT(r, 0);
        if (r <= 0) return 0;
        const TableHdl t = RynTableCreate(static_cast<uint8_t>(r));
        EXPECT_EQ(RynTableRecordCount(t), 2);
        EXPECT_EQ(RynTableFirst(t), 1);
        EXPECT_EQ(text(t, "NAME"), "Anton");
        EXPECT_EQ(RynTableLast(t), 1);
        EXPECT_EQ(text(t, "NAME"), "Berta");
        RynTableDelete(t);
        const std::size_t fields = TableOf(static_cast<uint8_t>(r))->fields.size();
        RynRltnCloseAll();
        return fields;
    }
    bool exists(const std::string& file) const { return std::filesystem::exists(name(file)); }
};

// Each write, sync and rename of the files of either set fails in turn: a restructure that
// answers success left the new relation, one that fails the old one.
TEST_F(RestructureStepTest, EachFailingStepLeavesTheOldRelationOrTheNew) {
    struct Case {
        FsOp op;
        uint32_t error;
    };
    for (const Case c : {Case{FsOp::Write, platform::fs::kErrorDiskFull},
                         Case{FsOp::Flush, platform::fs::kErrorWriteFault},
                         Case{FsOp::Rename, platform::fs::kErrorAccessDenied}}) {
        for (int skip = 0;; ++skip) {
            SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(c.op) << " after " << skip);
            ASSERT_LT(skip, 500);
            freshRelation();
            const auto r = static_cast<uint8_t>(RynRltnOpen(name("LEUTE.DAT").c_str(), "", 0, 0xFFFF));
            int16_t result = 0;
            bool taken = false;
            {
                platform::fs::FaultScope faults;
                injectFault(c.op, c.error, 1, "EUTE.", skip);
                result = restructure(r);
                taken = !platform::fs::faultsPending();
            }
            EXPECT_EQ(relationWhole(), result == 0 ? 3u : 2u) << result;
            EXPECT_FALSE(exists("~~EUTE.DAT"));
            if (!taken) break;
        }
    }
}

// Killed after each step that changes the disk: the relation is the old one or the new one.
// Killed between the renames of the two sets, it has no table under its name: the old set
// lies whole under the aside names (which no later run erases), and renamed back it is the
// old relation.
TEST_F(RestructureStepTest, AKillAtEachStepLeavesTheOldRelationOrTheNew) {
    for (int k = 1;; ++k) {
        SCOPED_TRACE(k);
        ASSERT_LT(k, 1000);
        freshRelation();
        const bool ended = platform::testing::runKilledAfterStep(k, [&] {
            const int16_t r = RynRltnOpen(name("LEUTE.DAT").c_str(), "", 0, 0xFFFF);
            if (r <= 0 || restructure(static_cast<uint8_t>(r)) != 0) ::_exit(3);
            RynRltnCloseAll();
        });
        bool newSetMoving = false;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            newSetMoving = newSetMoving || entry.path().filename().string().starts_with("~EUTE.");
        if (exists("~~EUTE.DAT") && newSetMoving) {
            for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
                const std::string file = entry.path().filename().string();
                if (file.starts_with("~~EUTE."))
                    std::filesystem::rename(entry.path(), name("LEUTE." + file.substr(7)));
            }
            EXPECT_EQ(relationWhole(), 2u);
        } else if (exists("~~EUTE.DAT")) {
            EXPECT_EQ(relationWhole(), 3u);  // the old set was being erased
        } else {
            EXPECT_GE(relationWhole(), 2u);
        }
        if (ended) break;
    }
}

}  // namespace
}  // namespace vortelle::testing
