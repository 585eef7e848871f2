// Restructuring that fails halfway: the old file set is kept aside until the new one is
// open, comes back whole on a failure, and the exclusive lock never outlives the call.

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/engine_core.h"
#include "platform/fs/fault_injection.h"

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

}  // namespace
}  // namespace vortelle::testing
