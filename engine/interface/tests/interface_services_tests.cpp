// The routines the interface plugs into the lower layers when the library loads: each
// procedure variable is set, and the routines behind them act on the cursors.

#include <cctype>
#include <clocale>
#include <cstdlib>
#include <fstream>

#include "engine/formula/mark_lists.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/full_text_index.h"
#include "engine/interface/interface_services.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "platform/fs/fault_injection.h"

namespace vortelle::testing {
namespace {

// Runs before any fixture starts the engine afresh: the state the library's load left.
TEST(InterfaceLoad, EveryProcedureVariableIsSetAfterLoad) {
    // The pointers have many different signatures, so each is cast to a plain const void* to fit
    // one list; they are only compared with null here, not called. ScanRecordProc is not among
    // them and is checked where the full-text tests use it.
    const std::vector<std::pair<const char*, const void*>> hooks = {
        {"RecordChangedProc", reinterpret_cast<const void*>(StorageHooks.RecordChangedProc)},
        {"RecordMovedProc", reinterpret_cast<const void*>(StorageHooks.RecordMovedProc)},
        {"LinkTextProc", reinterpret_cast<const void*>(StorageHooks.LinkTextProc)},
        {"MarkSortProc", reinterpret_cast<const void*>(FormulaHooks.MarkSortProc)},
        {"CreateFieldCursorHook",
         reinterpret_cast<const void*>(FormulaHooks.CreateFieldCursorHook)},
        {"DeleteFieldCursorHook",
         reinterpret_cast<const void*>(FormulaHooks.DeleteFieldCursorHook)},
        {"EditCheckProc", reinterpret_cast<const void*>(FormulaHooks.EditCheckProc)},
        {"DeleteCheckProc", reinterpret_cast<const void*>(StorageHooks.DeleteCheckProc)},
        {"ClearRelationProc", reinterpret_cast<const void*>(FormulaHooks.ClearRelationProc)},
        {"RecordPositionProc", reinterpret_cast<const void*>(FormulaHooks.RecordPositionProc)},
        {"MarkCountProc", reinterpret_cast<const void*>(FormulaHooks.MarkCountProc)},
        {"ViewMarkCount", reinterpret_cast<const void*>(FormulaHooks.ViewMarkCount)},
        {"ViewIsMarked", reinterpret_cast<const void*>(FormulaHooks.ViewIsMarked)},
        {"ViewSetMarks", reinterpret_cast<const void*>(FormulaHooks.ViewSetMarks)},
        {"ViewGetMarks", reinterpret_cast<const void*>(FormulaHooks.ViewGetMarks)},
        {"ViewPage", reinterpret_cast<const void*>(FormulaHooks.ViewPage)},
        {"EmbedBlobHook", reinterpret_cast<const void*>(FormulaHooks.EmbedBlobHook)},
        {"DraftFieldHook", reinterpret_cast<const void*>(FormulaHooks.DraftFieldHook)},
        {"DbaseExportProc", reinterpret_cast<const void*>(FormulaHooks.DbaseExportProc)},
        {"HtmlTextHook", reinterpret_cast<const void*>(FormulaHooks.HtmlTextHook)},
        {"HtmlDecodeProc", reinterpret_cast<const void*>(FormulaHooks.HtmlDecodeProc)},
        {"HtmlEncodeProc", reinterpret_cast<const void*>(FormulaHooks.HtmlEncodeProc)},
        {"MemoConvertHook", reinterpret_cast<const void*>(FormulaHooks.MemoConvertHook)},
        {"MemoToHtmlHook", reinterpret_cast<const void*>(FormulaHooks.MemoToHtmlHook)},
        {"MemoChangedHook", reinterpret_cast<const void*>(FormulaHooks.MemoChangedHook)},
        {"TableChangedProc", reinterpret_cast<const void*>(StorageHooks.TableChangedProc)},
        {"LinkPositionProc", reinterpret_cast<const void*>(FormulaHooks.LinkPositionProc)},
        {"CopyFieldsProc", reinterpret_cast<const void*>(FormulaHooks.CopyFieldsProc)},
        {"MarkTableProc", reinterpret_cast<const void*>(FormulaHooks.MarkTableProc)},
        {"MarkTableBitsProc", reinterpret_cast<const void*>(FormulaHooks.MarkTableBitsProc)},
        {"CreateTableFileProc", reinterpret_cast<const void*>(FormulaHooks.CreateTableFileProc)},
        {"IndexCreateProc", reinterpret_cast<const void*>(FormulaHooks.IndexCreateProc)},
        {"ViewTableLookup", reinterpret_cast<const void*>(RunnerHooks.ViewTableLookup)},
        {"NetChangeHook", reinterpret_cast<const void*>(StorageHooks.NetChangeHook)},
        {"RecordReadProc", reinterpret_cast<const void*>(StorageHooks.RecordReadProc)},
        {"AfterRollbackIndexHook",
         reinterpret_cast<const void*>(StorageHooks.AfterRollbackIndexHook)},
        {"AfterRollbackCacheHook",
         reinterpret_cast<const void*>(StorageHooks.AfterRollbackCacheHook)},
        {"IndexChoiceProc", reinterpret_cast<const void*>(FormulaServiceHooks.IndexChoiceProc)},
        {"ExpressionKeyProc", reinterpret_cast<const void*>(FormulaServiceHooks.ExpressionKeyProc)},
        {"ShowWaitHook", reinterpret_cast<const void*>(FormulaServiceHooks.ShowWaitHook)},
        {"HideWaitHook", reinterpret_cast<const void*>(FormulaServiceHooks.HideWaitHook)},
    };
    // EXPECT rather than ASSERT lets one run name each procedure that is unset, not just the
    // first.
    for (const auto& [name, proc] : hooks) EXPECT_NE(proc, nullptr) << name;
}

// The host's command and window-message procedures form a set: the command procedure starts
// as the default one, the host's setter replaces it, and login and logout put the window
// procedure in and take it out.
TEST(InterfaceLoad, TheHostsCommandAndWindowProceduresFormASet) {
    // These two checks describe the state before the host has set or logged in anything, so they
    // must come before the calls below.
    EXPECT_EQ(HostHooks.HostExecProc, DefaultExecProc);
    EXPECT_EQ(HostHooks.HostWindowMessageProc, nullptr);
    // The leading :: picks the global type, since HostHooks has a member of the same name. A
    // lambda without captures converts to a plain function pointer, and keeping it in a variable
    // gives one address to compare with later.
    const ::HostExecProc command = [](uint16_t, uint16_t, ::CommandParamBlock*) -> uint16_t {
        return 0;
    };
    RynSetExecProc(command);
    EXPECT_EQ(reinterpret_cast<const void*>(HostHooks.HostExecProc),
              reinterpret_cast<const void*>(command));
    const ::HostWindowMessageProc window = [](uint16_t, int32_t, intptr_t) -> int32_t {
        return 0;
    };
    // ASSERT, because the two checks that follow mean nothing if the login failed.
    ASSERT_EQ(RynLogin(window), 0);
    EXPECT_EQ(reinterpret_cast<const void*>(HostHooks.HostWindowMessageProc),
              reinterpret_cast<const void*>(window));
    // Logout is given the same procedure that login received, and leaves the slot null again.
    RynLogout(window);
    EXPECT_EQ(HostHooks.HostWindowMessageProc, nullptr);
    // The hooks are global and outlive the test, so a set with the default command procedure is
    // installed again; otherwise the stub that just returns 0 would stay in place for later tests.
    HostHookSet start;
    start.HostExecProc = DefaultExecProc;
    InstallHostHooks(start);
}

// Gives each test a relation of three records, one cursor on it (view_) and a host lookup that
// knows a single view: number 7 leads to shownTable, while other numbers give -1. Tests change
// shownTable to change what the host answers.
class InterfaceServicesTest : public InterfaceTest {
protected:
    // The base class must come first, as it starts the engine that the relation and the cursor
    // below are created in.
    void SetUp() override {
        InterfaceTest::SetUp();
        // Fields are numbered from 1 in this order, so BILD, the blob field, is the field 3 that
        // the embedding tests pass.
        rltn_ = create("KUNDEN.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 30}, {"BILD", 11, 0}});
        // The appends give Anton, Berta and Carla the record numbers 1, 2 and 3, which the tests
        // rely on. Each uses a cursor of its own that is deleted again, so view_ is the only
        // cursor left on the relation.
        for (const char* n : {"Anton", "Berta", "Carla"}) {
            const TableHdl t = RynTableCreate(rltn_);
            RynTableAppend(t);
            RynTableSetStr(t, "NAME", n);
            RynTableAppendConfirm(t);
            RynTableDelete(t);
        }
        view_ = RynTableCreate(rltn_);
        ASSERT_GT(view_, 0);
        shownTable = view_;
        // InstallRunnerHooks takes a whole set, so the current one is copied and one member
        // changed; starting from an empty set would drop the other hooks.
        RunnerHookSet runner = RunnerHooks;
        // A hook is a plain function pointer and cannot capture the fixture, which is why the
        // lambda reads the static shownTable instead of view_.
        runner.ViewTableLookup = [](int32_t v) -> int8_t {
            return v == 7 ? shownTable : int8_t{-1};
        };
        InstallRunnerHooks(runner);
    }
    // The lookup is taken out before the base class shuts down. It becomes null here, not the
    // value that SetUp found.
    void TearDown() override {
        RunnerHookSet runner = RunnerHooks;
        runner.ViewTableLookup = nullptr;
        InstallRunnerHooks(runner);
        InterfaceTest::TearDown();
    }

    // The size is the length of the file's content alone; the string returned is two bytes longer,
    // because the blob starts with its kind.
    std::string embedAndRead(const std::string& file, std::size_t size);

    // Static so that the captureless lookup lambda can reach it. SetUp assigns it afresh, so a
    // value changed by one test does not reach the next.
    static inline int8_t shownTable = 0;
    uint8_t rltn_ = 0;
    TableHdl view_ = 0;
};

TEST_F(InterfaceServicesTest, ViewMarksPagesAndTheMissingView) {
    // The zero ends the list before the given count of 4 does: only 3 and 7 become marks, and the
    // 9 behind it is ignored, as the check for record 9 shows.
    double values[] = {3, 7, 0, 9};
    EXPECT_EQ(FormulaHooks.ViewSetMarks(7, values, 4), 0);
    EXPECT_EQ(RynTableGetNumMarks(view_), 2u);
    EXPECT_EQ(FormulaHooks.ViewMarkCount(7), 2);
    EXPECT_TRUE(FormulaHooks.ViewIsMarked(7, 7));
    EXPECT_FALSE(FormulaHooks.ViewIsMarked(7, 9));
    // The fives make untouched slots visible. With room for 3 values the two marks and a closing 0
    // are written, and out[3] must still be 5.
    double out[4] = {5, 5, 5, 5};
    EXPECT_EQ(FormulaHooks.ViewGetMarks(7, out, 3), 0);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], 0);
    EXPECT_EQ(out[3], 5);
    // Page 0 asks for the current page without changing it, and another number sets it: the view
    // starts on 1, is set to 5, and the next question answers 5.
    EXPECT_EQ(FormulaHooks.ViewPage(7, 0), 1);
    EXPECT_EQ(FormulaHooks.ViewPage(7, 5), 5);
    EXPECT_EQ(FormulaHooks.ViewPage(7, 0), 5);
    // A view the host names no valid table for.
    EXPECT_EQ(FormulaHooks.ViewMarkCount(8), -1);
    // The three routines report the missing view differently: the count gives -1, the mark test
    // gives false and the page gives 0.
    EXPECT_FALSE(FormulaHooks.ViewIsMarked(8, 3));
    EXPECT_EQ(FormulaHooks.ViewPage(8, 2), 0);
    // The host's 0 means the primary table.
    shownTable = 0;
    // No primary table is set yet, so the host's 0 leads nowhere and the count fails just as it
    // does for an unknown view.
    EXPECT_EQ(FormulaHooks.ViewMarkCount(7), -1);
    // Once view_ is the primary table, the 0 resolves to it, and the two marks set through view 7
    // at the start are counted again.
    ASSERT_EQ(RynSetPrimaryTable(view_), 0);
    EXPECT_EQ(FormulaHooks.ViewMarkCount(7), 2);
}

TEST_F(InterfaceServicesTest, CursorMadeByAFormulaStartsOnTheRelationsRecord) {
    ASSERT_EQ(RynTableSetRecNo(view_, 2), 2);
    EnterTableContext(view_);  // the relation now holds record 2
    LeaveTableContext();
    // Puts the cursor's record 2 into the relation's own buffer, which is the position the new
    // cursor has to take over.
    LoadCursorIntoRelation(view_);
    // The caller owns the cursor made here and gives it back through DeleteFieldCursorHook, after
    // which the handle must no longer be valid.
    const int8_t made = FormulaHooks.CreateFieldCursorHook(rltn_);
    ASSERT_GT(made, 0);
    EXPECT_EQ(RynTableGetRecNo(made), 2);
    EXPECT_EQ(text(made, "NAME"), "Berta");
    // The relation's record buffer keeps its record.
    std::string name;
    // The field is read straight from the relation's buffer rather than through a cursor, so the
    // check sees whether making the new cursor disturbed that buffer.
    FieldToStr(*TableOf(rltn_), 2, RelationBuffer(rltn_), TableOf(rltn_)->fields.data(), name);
    EXPECT_EQ(name, "Berta");
    FormulaHooks.DeleteFieldCursorHook(made);
    EXPECT_FALSE(TableHdlValid(made));
}

TEST_F(InterfaceServicesTest, PositionsOfTheLastCursorAndAnEmptiedRelation) {
    // The only cursor on the relation has not been placed on a record yet, which gives position 0.
    EXPECT_EQ(FormulaHooks.RecordPositionProc(rltn_), 0);
    ASSERT_EQ(RynTableSetRecNo(view_, 3), 3);
    EXPECT_EQ(FormulaHooks.RecordPositionProc(rltn_), 3);
    // Record 3 is marked first and record 1 second. This order decides the position checked below.
    RynTableToggleMark(view_);
    ASSERT_EQ(RynTableSetRecNo(view_, 1), 1);
    RynTableToggleMark(view_);
    // From here on the cursor walks its marks in the order they were set, so a position is a place
    // in that walk and no longer a record number.
    ASSERT_EQ(RynTableSetAccess(view_, "Markierung", 1), 0);
    EXPECT_EQ(FormulaHooks.MarkCountProc(rltn_), 2);
    EXPECT_EQ(FormulaHooks.RecordPositionProc(rltn_), 2);  // record 1 is the second path mark
    // 29 is the handle of no open relation in these tests; the answer is -1, distinct from the 0
    // of a cursor without a record.
    EXPECT_EQ(FormulaHooks.RecordPositionProc(29), -1);
    // Clearing the relation reaches into the cursor standing on it: its record number goes back to
    // 0 and its marks are dropped.
    FormulaHooks.ClearRelationProc(rltn_);
    EXPECT_EQ(RynTableGetRecNo(view_), 0);
    EXPECT_EQ(RynTableGetNumMarks(view_), 0u);
    EXPECT_EQ(FormulaHooks.MarkCountProc(rltn_), 0);
}

TEST_F(InterfaceServicesTest, PrimaryMarksArePublishedOnlyToAnUnmarkedRelation) {
    // This list belongs to the relation and is separate from the marks of the cursor. It is held
    // by reference, so the later checks see each change.
    MarkList& relationMarks = TableOf(rltn_)->marks;
    for (int32_t rec : {3, 1}) {
        ASSERT_EQ(RynTableSetRecNo(view_, rec), rec);
        RynTableToggleMark(view_);
    }
    PublishPrimaryMarks();  // no primary table yet
    EXPECT_EQ(relationMarks.count(), 0u);
    ASSERT_EQ(RynSetPrimaryTable(view_), 0);
    PublishPrimaryMarks();
    ASSERT_EQ(relationMarks.count(), 2u);
    uint16_t error = 0;
    // Record 3 was marked before record 1, so getting 3 first shows that publishing keeps the
    // marking order instead of sorting.
    EXPECT_EQ(MarkListFirst(relationMarks, error), 3u);
    // The relation's own marks stay.
    RynTableToggleMark(view_);
    // The cursor stands on record 1, so the toggle removed that mark and left it with one. A
    // relation count that is still 2 shows that a list already holding marks is not replaced.
    PublishPrimaryMarks();
    EXPECT_EQ(relationMarks.count(), 2u);
    // A table walking its path marks publishes nothing.
    MarkListClear(relationMarks);
    // The path mark is put in directly, without switching the access. The cursor still has its
    // ordinary mark on record 3, so the count of 0 comes from the path marks and not from a lack
    // of marks.
    CursorOf(view_)->pathMarks.numbers.push_back(2);
    PublishPrimaryMarks();
    EXPECT_EQ(relationMarks.count(), 0u);
    LeavePrimaryTable();
}

TEST_F(InterfaceServicesTest, LinkedTablesAreRestoredAfterTheirMaster) {
    const TableHdl linked = RynTableCreate(rltn_);
    const TableHdl other = RynTableCreate(rltn_);
    // The link is set directly in the cursor; linkMaster holds the handle of the master table, and
    // 0 means no master.
    CursorOf(linked)->linkMaster = view_;
    ASSERT_EQ(RynTableSetRecNo(view_, 1), 1);
    ASSERT_EQ(RynTableSetRecNo(linked, 2), 2);
    ASSERT_EQ(RynTableSetRecNo(other, 3), 3);
    // Leaves record 3 in the relation first, so the record numbers checked below can only come
    // from RestoreLinkedTables.
    RynTableRestore(other);
    RestoreLinkedTables(view_);
    // The master first, then the table linked to it; the unlinked one is left alone.
    EXPECT_EQ(TableOf(rltn_)->currentRecord, 2);
    std::string name;
    FieldToStr(*TableOf(rltn_), 2, RelationBuffer(rltn_), TableOf(rltn_)->fields.data(), name);
    EXPECT_EQ(name, "Berta");
    // Without the link only the master itself is restored, and the relation ends on record 1.
    CursorOf(linked)->linkMaster = 0;
    RestoreLinkedTables(view_);
    EXPECT_EQ(TableOf(rltn_)->currentRecord, 1);
    RestoreLinkedTables(49);  // no such table: nothing happens
    EXPECT_EQ(TableOf(rltn_)->currentRecord, 1);
    RynTableDelete(other);
    RynTableDelete(linked);
}

// Embeds the file into the first record's blob field and reads the blob back from the
// stored record.
std::string InterfaceServicesTest::embedAndRead(const std::string& file, std::size_t size) {
    EXPECT_EQ(RynTableSetRecNo(view_, 1), 1);
    // EmbedBlobHook works on the relation's buffer and not on a cursor, so record 1 has to be
    // loaded there first.
    LoadCursorIntoRelation(view_);
    // The answer counts the bytes of the file, without the two kind bytes that the stored blob has
    // in front.
    EXPECT_EQ(FormulaHooks.EmbedBlobHook(rltn_, 3, name(file)), static_cast<int32_t>(size));
    // The reference stands in the relation's record buffer; store it and read it back.
    TableDesc& t = *TableOf(rltn_);
    // The field holds only a reference to the blob. It is fetched before other cursors are used,
    // since they share the relation and could load another record into its buffer.
    const uint32_t reference = FieldWordOf(3, RelationBuffer(rltn_), t.fields.data());
    EXPECT_NE(reference, 0u);
    const TableHdl reader = RynTableCreate(rltn_);
    EXPECT_EQ(RynTableSetRecNo(reader, 1), 1);
    EXPECT_EQ(RynTableEdit(reader), 0);
    TableCursor& c = *CursorOf(reader);
    // The reference is written straight into the cursor's record. This has to happen between
    // RynTableEdit and RynTableEditConfirm, because the confirm is what stores the record.
    SetFieldWord(3, c.record.data(), t.fields.data(), reference);
    EXPECT_EQ(RynTableEditConfirm(reader), 0);
    std::string blob(size + 2, '\0');
    // Init gives the full length of the blob and must come before the block read, and
    // RynTableDoneGetBlob ends the read. The block's answer is 16 bits with a sign, so this helper
    // suits files of up to 32765 bytes.
    EXPECT_EQ(RynTableInitGetBlob(reader, "BILD"), static_cast<int32_t>(size + 2));
    EXPECT_EQ(RynTableGetBlobBlock(blob.data(), static_cast<uint16_t>(size + 2)),
              static_cast<int16_t>(size + 2));
    RynTableDoneGetBlob();
    RynTableDelete(reader);
    return blob;
}

TEST_F(InterfaceServicesTest, BlobFromAFileCarriesItsKind) {
    std::string sound(1000, '\0');
    // Multiplying by 7 and keeping the low byte runs through all 256 byte values, zeros and line
    // ends included: index 36 gives 252 and index 37 gives 3. A routine that treated the content
    // as text would damage it.
    for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<char>(i * 7);
    write("klang.wav", sound);
    // A file that does not exist gives 0 embedded bytes.
    EXPECT_EQ(FormulaHooks.EmbedBlobHook(rltn_, 3, name("fehlt.wav")), 0);
    const std::string blob = embedAndRead("klang.wav", sound.size());
    // The kind takes two bytes before the content, here 6 and 0 for the extension wav; the content
    // follows unchanged from offset 2.
    EXPECT_EQ(blob[0], 6);
    EXPECT_EQ(blob[1], 0);
    EXPECT_EQ(blob.substr(2), sound);
}

// A host that set a Turkish locale, where i and I are not each other's letter case: the
// kind of a picture still comes from its extension.
TEST_F(InterfaceServicesTest, BlobKindUnderATurkishLocale) {
    const std::string folder = name("loc");
    std::filesystem::create_directory(folder);
    // The locale is built into the test's own folder, so the test does not depend on what the
    // machine has installed.
    const std::string command =
        "localedef -i tr_TR -f UTF-8 '" + folder + "/tr_TR.UTF-8' >/dev/null 2>&1";
    // (warnings give a non-zero status with the locale made all the same)
    if (std::system(command.c_str()) == -1 ||
        !std::filesystem::exists(folder + "/tr_TR.UTF-8/LC_CTYPE")) {
        GTEST_SKIP() << "no Turkish locale can be made here";
    }
    ::setenv("LOCPATH", folder.c_str(), 1);
    // setlocale gives a null pointer when it cannot load the locale, and then the character test
    // on the next line is not made at all.
    const bool turkish = std::setlocale(LC_CTYPE, "tr_TR.UTF-8") != nullptr;
    // In such a locale the capital of i is a dotted letter that does not fit in one UTF-8 byte, so
    // toupper does not give I. Only then does the test prove anything.
    const bool dotless = turkish && std::toupper('i') != 'I';
    std::string blob;
    if (dotless) {
        // The extension contains an i on purpose: raised to capitals under this locale it would
        // not become DIB.
        write("bild.dib", "BM");
        blob = embedAndRead("bild.dib", 2);
    }
    // Locale and environment belong to the whole process, so both are reset before the skip and
    // the checks, either of which may end or fail the test.
    std::setlocale(LC_CTYPE, "C");
    ::unsetenv("LOCPATH");
    if (!dotless) GTEST_SKIP() << "the locale made here keeps i and I together";
    EXPECT_EQ(blob[0], 2);
    EXPECT_EQ(blob[1], 0);
}

TEST_F(InterfaceServicesTest, DefaultNetParamsAndTheirUse) {
    NetParams a{}, b{};
    // Two sets are fetched because each call draws a new station number; the second call's number
    // is also what RandomSeed holds afterwards.
    RynGetDefaultNetParams(&a);
    RynGetDefaultNetParams(&b);
    EXPECT_STREQ(a.NetModeDirs, "AUTO");
    EXPECT_STREQ(a.UserName, "Undefined");
    EXPECT_STREQ(a.NeverShared, "");
    EXPECT_EQ(std::string(a.NetDir), std::filesystem::current_path().string());
    const uint32_t idA = a.StationId, idB = b.StationId;
    EXPECT_NE(idA, 0u);
    EXPECT_NE(idA, idB);
    EXPECT_EQ(RandomSeed, idB);

    std::strcpy(a.NetDir, name("netz").c_str());
    // The byte FC is the u with umlaut in the Windows character set. The engine keeps the name in
    // the DOS character set, where that letter is 81, as the last check shows.
    std::strcpy(a.UserName, "M\xfcller");
    a.StationId = 4711;
    RynSetNetParams(&a);
    // The directory was only named, not made, so its existence shows that setting the parameters
    // creates it.
    EXPECT_TRUE(std::filesystem::is_directory(name("netz")));
    EXPECT_EQ(NetStationId, 4711u);
    EXPECT_EQ(NetUserName, "M\x81ller");
}

TEST_F(InterfaceServicesTest, RelationAndIndexDescriptions) {
    RltnInfo info;
    // The pattern AB makes it visible whether a call wrote to the structure.
    std::memset(&info, 0xAB, sizeof info);
    RynRltnGetInfo(29, &info);
    EXPECT_EQ(static_cast<uint8_t>(info.Directory[0]), 0xAB);  // nothing written
    RynRltnGetInfo(rltn_, &info);
    const uint32_t count = info.RecordCount;
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(info.FieldCount, 3);
    EXPECT_EQ(std::string(info.FileName), name("KUNDEN.DAT"));
    // The size is in whole kilobytes, rounded down: a file of 1500 bytes would count as 1.
    EXPECT_EQ(info.TableKB, std::filesystem::file_size(name("KUNDEN.DAT")) / 1024);
    EXPECT_GE(info.TotalKB, info.TableKB);
    EXPECT_EQ(info.BlobUsable, 1);

    char names[200] = {};
    ASSERT_GE(RynRltnGetIndexNames(rltn_, names, 199), 0);
    IndexInfo index;
    // Unlike the relation call, which leaves the structure alone for an unknown handle, the index
    // call fills it with zeros for an unknown name. The pattern tells the two apart.
    std::memset(&index, 0xAB, sizeof index);
    RynIndexGetInfo(rltn_, "GIBTESNICHT", &index);
    const std::vector<uint8_t> zero(sizeof index, 0);
    EXPECT_EQ(std::memcmp(&index, zero.data(), sizeof index), 0);
    // The names come as one list separated by commas. strcspn gives the length up to the first
    // comma, or the whole text if there is only one name.
    const std::string first(names, std::strcspn(names, ","));
    RynIndexGetInfo(rltn_, first.c_str(), &index);
    EXPECT_EQ(std::string(index.Name), first);
    EXPECT_GT(index.PageSize, 0);
    const uint32_t maxKeys = index.MaxKeys;
    // The limit follows from the page: half a page of keys times 65534, so a HalfPage of 10 would
    // give 655340.
    EXPECT_EQ(maxKeys, index.HalfPage * 65534u);
}

// The build of the full-text field VOLLTEXT with the word relation WORTE.DAT over the
// fields given; new words are added.
FullTextParams fullTextOf(const char* fields) {
    // The braces set the remaining options, the budget and the results to zero, so a test only
    // changes what it needs. The texts are held as pointers and must live as long as the
    // parameters, which string literals do.
    FullTextParams p{};
    p.WordRelation = "WORTE.DAT";
    p.FullTextField = "VOLLTEXT";
    // A list of names in which each ends with a zero and an empty name ends the list. Callers
    // write "TITEL\0", and the literal's own final zero closes it.
    p.Fields = fields;
    p.ExtraChars = p.StopWordFile = p.WeightField = "";
    p.Options[1] = 1;
    return p;
}

TEST_F(InterfaceTest, FullTextFieldsNameTheirWordRelations) {
    const uint8_t words = create("WORTE.DAT", {{"NR", 9, 0, "WORT"}, {"WORT", 1, 30}});
    // The answer of the open counts the link tables opened along.
    create("TEXTE.DAT", {{"NR", 9, 0, "TITEL"},
                         {"TITEL", 1, 60},
                         {"VOLLTEXT", 12, 0, "WORTE"},
                         {"SCHLAGWORTE", 12, 0, "WORTE"}});
    const uint8_t texts = RynGetRltnHdl("TEXTE");
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    char buffer[100];
    // The x bytes show that the terminating zeros are written by the call and were not there
    // before.
    std::memset(buffer, 'x', sizeof buffer);
    ASSERT_EQ(RynRltnFullTextIndexGetIndexNames(texts, buffer, 90), 0);
    // Both full-text fields point to the same word relation, so its name comes twice, followed by
    // the empty name. The length 13 is given because the text contains zeros.
    EXPECT_EQ(std::string(buffer, 13), std::string("WORTE\0WORTE\0\0", 13));
    ASSERT_EQ(RynRltnFullTextIndexGetIndexNames(texts, buffer, 8), 0);
    // A list that is too long is cut and not refused: 8 bytes of it are kept and a zero follows as
    // the ninth. The buffer therefore needs one byte more than the length passed.
    EXPECT_EQ(std::string(buffer, 9), std::string("WORTE\0WO\0", 9));
    ASSERT_EQ(RynRltnFullTextIndexGetRelationNames(texts, words, buffer, 90), 0);
    EXPECT_EQ(std::string(buffer, 22), std::string("VOLLTEXT\0SCHLAGWORTE\0\0", 22));
    // No full-text field of the texts points to the texts themselves, so the list is empty:
    // success with a zero in the first byte.
    ASSERT_EQ(RynRltnFullTextIndexGetRelationNames(texts, texts, buffer, 90), 0);
    EXPECT_EQ(buffer[0], '\0');
    ASSERT_EQ(RynRltnFullTextIndexGetIndexNames(words, buffer, 90), 0);
    EXPECT_EQ(buffer[0], '\0');
    // A handle without an open relation, 29 here and 0 below, is an error of its own and not an
    // empty list.
    EXPECT_EQ(RynRltnFullTextIndexGetIndexNames(29, buffer, 90), -17);
    EXPECT_EQ(RynRltnFullTextIndexGetRelationNames(0, words, buffer, 90), -17);
}

// A word relation, a text relation with a full-text field and a table on the texts.
class FullTextTest : public InterfaceTest {
protected:
    // The texts, each with a weight (GEWICHT) of 1, 2, 3, 1, 2, 3, ...; a full-text word
    // relation (its ID index the word and the number).
    void makeTexts(const std::vector<std::string>& titles) {
        // The index over word and number is what makes IsFullTextRelation accept the relation.
        words = create("WORTE.DAT", {{"WORT", 1, 30}, {"NR", 9, 0, "WORT,NR"}});
        ASSERT_TRUE(IsFullTextRelation(words));
        create("TEXTE.DAT", {{"NR", 9, 0, "TITEL"},
                             {"TITEL", 1, 60},
                             {"VOLLTEXT", 12, 0, "WORTE"},
                             {"GEWICHT", 2, 0}});
        texts = RynGetRltnHdl("TEXTE");
        // The occurrence relation is opened along with the texts and takes its name from the
        // full-text field, so it can only be found by name.
        occurrences = RynGetRltnHdl("VOLLTEXT.REL");
        ASSERT_EQ(RynBuildRelations("\0"), 0);
        t = RynTableCreate(texts);
        for (std::size_t k = 0; k < titles.size(); ++k) {
            RynTableAppend(t);
            RynTableSetStr(t, "TITEL", titles[k].c_str());
            RynTableSetStr(t, "GEWICHT", std::to_string(k % 3 + 1).c_str());
            ASSERT_EQ(RynTableAppendConfirm(t), 0);
        }
    }
    // Every relation closed and opened again from its files.
    void reopen() {
        // The cursor goes before its relation is closed. The handles are looked up again
        // afterwards because they may differ after reopening.
        RynTableDelete(t);
        RynRltnCloseAll();
        // The answer of an open counts the link tables opened along: handles by name.
        ASSERT_GT(RynRltnOpen(name("WORTE.DAT").c_str(), "", 0, 0xFFFF), 0);
        ASSERT_GT(RynRltnOpen(name("TEXTE.DAT").c_str(), "", 0, 0xFFFF), 0);
        words = RynGetRltnHdl("WORTE");
        texts = RynGetRltnHdl("TEXTE");
        occurrences = RynGetRltnHdl("VOLLTEXT.REL");
        ASSERT_EQ(RynBuildRelations("\0"), 0);
        t = RynTableCreate(texts);
        ASSERT_GT(t, 0);
    }
    // Appends a text and adds the words of its record to the index (options as a build's):
    // the update's answer, -1 when the text could not be appended.
    // With a weight not 0 the text gets that weight and the update weighs by GEWICHT.
    int32_t appendAndIndex(const char* title, int32_t options, int weight = 0) {
        RynTableAppend(t);
        RynTableSetStr(t, "TITEL", title);
        RynTableSetStr(t, "GEWICHT", std::to_string(weight).c_str());
        if (RynTableAppendConfirm(t) != 0) return -1;
        // ScanRecordProc reads the text from the relation's current record, so the record just
        // appended has to be loaded there.
        LoadCursorIntoRelation(t);
        std::string fields = "TITEL";
        uint32_t mask = 0;
        const uint8_t before = CurrentTable;
        // Tokenize resolves field names against CurrentTable. The old value is put back before the
        // error is looked at, so a failure does not leave the engine on the wrong relation.
        CurrentTable = texts;
        const uint16_t error = Tokenize(fields, mask);
        CurrentTable = before;
        if (error != 0) return -1;
        // The 4 is the number of the field GEWICHT in TEXTE.DAT; a 0 in its place means that the
        // update does not weigh. By now fields holds tokens, as Tokenize replaced the names in
        // place.
        return FormulaHooks.ScanRecordProc(texts, fields, occurrences, nullptr, "", 0, options, 0,
                                           "", 0, weight != 0 ? 4 : 0, "", words);
    }
    // Gives the number of texts marked. A weight of 0 leaves the weights out of the query.
    int32_t marks(const char* text, int16_t weight = 0) {
        const FullTextQuery query{"WORTE.DAT", "VOLLTEXT.REL\0", text, "", "", weight};
        return RynTableMarkFullText(t, &query);
    }
    uint8_t words = 0, texts = 0, occurrences = 0;
    TableHdl t = 0;
};

TEST_F(FullTextTest, TheCurrentRecordJoinsABuiltFullTextIndex) {
    makeTexts({"Altes Haus", "Garten"});
    FullTextParams p = fullTextOf("TITEL\0");
    ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0);
    // Result counts the occurrences and WordCount the different words; here both are 3, as no word
    // repeats.
    EXPECT_EQ(p.Result, 3);
    EXPECT_EQ(p.WordCount, 3u);

    ASSERT_NE(FormulaHooks.ScanRecordProc, nullptr);
    // The word neues appears twice in different case but counts once for the record, so the text
    // adds three occurrences and only two new words.
    EXPECT_EQ(appendAndIndex("Neues Haus, neues Dach", 0), 0);
    EXPECT_EQ(RynRltnRecordCount(words), 5);        // Neues and Dach joined
    EXPECT_EQ(RynRltnRecordCount(occurrences), 6);  // Neues, Haus, Dach once each
    const FullTextQuery query{"WORTE.DAT", "VOLLTEXT.REL\0", "Haus", "", "", 0};
    EXPECT_EQ(RynTableMarkFullText(t, &query), 2);
    const FullTextQuery query2{"WORTE.DAT", "VOLLTEXT.REL\0", "neues,dach", "", "", 0};
    // The comma asks for texts containing both words, and case does not matter: only text 3
    // qualifies.
    EXPECT_EQ(RynTableMarkFullText(t, &query2), 1);
    EXPECT_EQ(RynTableIsMarked(t, 3), 1);
    // With option 2 an unknown word is left out.
    EXPECT_EQ(appendAndIndex("Fremdwort Garten", 2), 0);
    EXPECT_EQ(RynRltnRecordCount(words), 5);
    EXPECT_EQ(RynRltnRecordCount(occurrences), 7);
    RynTableDelete(t);
}

TEST_F(InterfaceTest, MemoFieldsAreIndexedLineByLine) {
    // A word relation keyed by its number: queries read the words from its records.
    create("WORTE.DAT", {{"WORT", 1, 30}, {"NR", 9, 0, "NR"}});
    // Makes sure the relation really lacks the word index, since otherwise the queries below would
    // not take the path through its records.
    ASSERT_FALSE(WordIndexOf(RynGetRltnHdl("WORTE")));
    create(
        "TEXTE.DAT",
        {{"NR", 9, 0, "TITEL"}, {"TITEL", 1, 60}, {"NOTIZ", 7, 0}, {"VOLLTEXT", 12, 0, "WORTE"}});
    const uint8_t texts = RynGetRltnHdl("TEXTE");
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    const TableHdl t = RynTableCreate(texts);
    for (const char* memo : {"erste Zeile\r\nzweite Zeile", "nur Titel"}) {
        RynTableAppend(t);
        RynTableSetStr(t, "TITEL", "Titel");
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
        // The memo is written in a second step on the stored record: init, block and done have to
        // stand between the edit and its confirm.
        ASSERT_EQ(RynTableEdit(t), 0);
        ASSERT_EQ(RynTableInitPutMemo(t, "NOTIZ"), 0);
        const auto n = static_cast<uint16_t>(std::strlen(memo));
        ASSERT_EQ(RynTablePutMemoBlock(memo, n), n);
        ASSERT_EQ(RynTableDonePutMemo(t, "NOTIZ"), 0);
        ASSERT_EQ(RynTableEditConfirm(t), 0);
    }
    FullTextParams p = fullTextOf("NOTIZ\0");
    ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0);
    EXPECT_EQ(p.Result, 5);  // erste, Zeile, zweite / nur, Titel
    const FullTextQuery zweite{"WORTE.DAT", "VOLLTEXT.REL\0", "zweite", "", "", 0};
    EXPECT_EQ(RynTableMarkFullText(t, &zweite), 1);
    EXPECT_EQ(RynTableIsMarked(t, 1), 1);
    const FullTextQuery titel{"WORTE.DAT", "VOLLTEXT.REL\0", "Titel", "", "", 0};
    EXPECT_EQ(RynTableMarkFullText(t, &titel), 1);  // the memo of record 2, not the S field
    RynTableDelete(t);
}

// A formula evaluated on the table through the exports: its status, the value in out.
int16_t solveTokens(TableHdl t, const std::string& tokens, std::string& out) {
    char result[256] = {};
    // The token text carries its length in its first byte, so it is passed without a size; 256 is
    // the room for the result.
    const int16_t status = RynSolve(t, result, tokens.data(), 256, 0);
    out = result;
    return status;
}

std::string tokensOf(TableHdl t, const std::string& formula) {
    // 256 bytes hold the length byte and the longest token text it can describe, 255 bytes.
    std::string tokens(256, '\0');
    EXPECT_EQ(RynTokenize(t, tokens.data(), formula.c_str()), 0) << formula;
    return tokens;
}

TEST_F(FullTextTest, MarkTableMarksAndCountsByAFullTextQuery) {
    makeTexts({"Altes Haus", "Garten", "Haus mit Garten", "Dach"});
    FullTextParams p = fullTextOf("TITEL\0");
    ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0);
    // Evaluated on a table of the word relation: the text relation's marks stay afterwards.
    const TableHdl w = RynTableCreate(words);
    const std::string head = "MARKTABLE(" + std::to_string(texts) + ", " + std::to_string(words);
    const std::string tail = ", 0, " + std::to_string(occurrences) + ")";
    // The order of the cases matters. The third sets the operators to &, | and !, which would
    // remain for later queries, and the fourth sets comma, plus and minus again. The fifth has an
    // unclosed parenthesis, gives 203 and must still find the mark on record 3 that the fourth
    // left.
    const struct {
        std::string query;
        std::string result;
        std::vector<uint32_t> marks;
    } cases[] = {
        {"'garten,haus', '', ''", "0", {3}},
        {"'Haus+Dach', '', ''", "0", {1, 3, 4}},
        {"'Haus&Garten', '', '&|!'", "0", {3}},  // operators given for this and later queries
        {"'Garten,Haus', '', ',+-'", "0", {3}},
        {"'(Haus', '', ''", "203", {3}},  // the marks stay on an error
    };
    std::string out;
    for (const auto& c : cases) {
        ASSERT_EQ(solveTokens(w, tokensOf(w, head + ", " + c.query + tail), out), 0) << c.query;
        EXPECT_EQ(out, c.result) << c.query;
        // The numbers are compared as a sequence, so their order counts as well as their content.
        EXPECT_EQ(TableOf(texts)->marks.numbers, c.marks) << c.query;
    }
    // An occurrence relation that is not open.
    ASSERT_EQ(solveTokens(w, tokensOf(w, head + ", 'Haus', '', '', 0, 29)"), out), 0);
    // 29 stands for the missing occurrence relation. The evaluation itself succeeds; the error
    // number 202 is the formula's value.
    EXPECT_EQ(out, "202");

    // The bit-array form (no name of its own) fills a TBITS variable and counts.
    int position = 1;
    uint16_t error = 0;
    DefineVariables(0, "treffer: TBITS[1]", position, error, false);
    ASSERT_EQ(error, 0);
    const std::string variable = tokensOf(w, "treffer");
    const std::string query = "Garten";
    // The token text is put together by hand because no name leads to this form. In it each
    // relation number is one byte after 0x43, the query follows 0x41 with its length in front, and
    // 0x2C is the comma.
    std::string form = {'\xCB',
                        65,
                        '(',
                        0x43,
                        static_cast<char>(texts),
                        0x2C,
                        0x43,
                        static_cast<char>(words),
                        0x2C,
                        0x41,
                        static_cast<char>(query.size())};
    form += query;
    form += {0x2C, 0x43, 0, 0x2C, 0x43, static_cast<char>(occurrences), 0x2C};
    // The variable's own length byte is skipped, since only its tokens belong inside the larger
    // text.
    form += variable.substr(1, static_cast<uint8_t>(variable[0]));
    form += ")";
    // The length goes in front last, when the text is complete. It is one byte, so the form may
    // not exceed 255 bytes.
    const std::string bitsTokens = static_cast<char>(form.size()) + form;
    ASSERT_EQ(solveTokens(w, bitsTokens, out), 0);
    // Garten is in the texts 2 and 3, which makes two.
    EXPECT_EQ(out, "2");
    // The factors give each bit its own share: bits 2 and 3 make 1 + 2 = 3, and a wrongly set bit
    // 1 would add 4.
    ASSERT_EQ(solveTokens(w, tokensOf(w, "treffer[2] + treffer[3]*2 + treffer[1]*4"), out), 0);
    EXPECT_EQ(out, "3");
    RynTableDelete(w);
    RynTableDelete(t);
}

TEST_F(InterfaceTest, SetRecordPositionsTheLinkedRelation) {
    const uint8_t people = create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    const uint8_t orders =
        create("AUFTRAG.DAT", {{"NR", 9, 0, "TEXT"}, {"KUNDE", 10, 0, "LEUTE"}, {"TEXT", 1, 20}});
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    const TableHdl p = RynTableCreate(people);
    for (const char* n : {"Anton", "Berta", "Carla"}) {
        RynTableAppend(p);
        RynTableSetStr(p, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(p), 0);
    }
    const TableHdl o = RynTableCreate(orders);
    // The orders 1 and 3 belong to person 3 and order 2 to person 1, so the order's number never
    // equals the person's in the cases below.
    for (const auto& [customer, text] : {std::pair{"3", "Tisch"}, {"1", "Stuhl"}, {"3", "Lampe"}}) {
        RynTableAppend(o);
        RynTableSetStr(o, "KUNDE", customer);
        RynTableSetStr(o, "TEXT", text);
        ASSERT_EQ(RynTableAppendConfirm(o), 0);
    }
    const std::string formula =
        "SETRECORD(" + std::to_string(people) + ", " + std::to_string(orders) + ")";
    std::string out;
    // Person 1 has the single order 2. Person 3 has two, and the relation must be placed on order
    // 1, not on order 3.
    for (const auto& [person, order] : {std::pair{1, 2}, {3, 1}}) {
        ASSERT_EQ(RynTableSetRecNo(p, person), person);
        ASSERT_EQ(solveTokens(p, tokensOf(p, formula), out), 0);
        EXPECT_EQ(TableOf(orders)->currentRecord, order) << person;
    }
    RynTableDelete(o);
    RynTableDelete(p);
}

// Outside the test because the window procedure is a plain function pointer and cannot carry a
// place to write to.
std::vector<std::string> waitTexts;
int32_t recordWaitTexts(uint16_t message, int32_t wParam, intptr_t lParam) {
    // The wait text arrives as a pointer in lParam. It is copied into a string at once, so the
    // list does not depend on how long the sender keeps its buffer.
    if (message == 1243 && wParam == 1)
        waitTexts.emplace_back(reinterpret_cast<const char*>(lParam));
    return 0;
}

TEST_F(FullTextTest, FullTextBuildInBatchesAndWordRelationRewrite) {
    std::vector<std::string> titles;
    for (int i = 0; i < 120; ++i) {
        // The two letters make 120 different words: 0 gives aa, 1 gives ba, 26 gives ab. Each
        // third title also has Haus, 40 in all.
        titles.push_back(std::string("Zeile ") + static_cast<char>('a' + i % 26) +
                         static_cast<char>('a' + i / 26) + (i % 3 == 0 ? " Haus" : ""));
    }
    makeTexts(titles);
    const auto marks = [&](const char* text) {
        const FullTextQuery query{"WORTE.DAT", "VOLLTEXT.REL\0", text, "", "", 0};
        return RynTableMarkFullText(t, &query);
    };
    // The build reports its progress to the host's window procedure, which is installed only by a
    // login.
    ASSERT_EQ(RynLogin(recordWaitTexts), 0);
    for (const uint32_t budget : {0u, 16u, 200u}) {
        // Emptied for each budget, so the batch count belongs to one build. The check after the
        // loop therefore sees the texts of the last one, with 200.
        waitTexts.clear();
        FullTextParams p = fullTextOf("TITEL\0");
        p.Budget = budget;  // 16 bytes: one occurrence, written after every record
        ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0) << budget;
        // Zeile and the letter word occur in each of the 120 titles and Haus in 40, so 280
        // occurrences. The different words are 120 letter words plus Zeile and Haus, 122.
        EXPECT_EQ(p.Result, 120 + 120 + 40) << budget;
        EXPECT_EQ(p.WordCount, 122u) << budget;
        EXPECT_EQ(marks("Haus"), 40) << budget;
        EXPECT_EQ(marks("ab+ba"), 2) << budget;
        // The number of batches cannot be read from the results, so it is counted by the text sent
        // when occurrences are written.
        const std::size_t batches =
            std::count_if(waitTexts.begin(), waitTexts.end(), [](const std::string& text) {
                return text.starts_with("Volltext-Indizierung\r\n\n") &&
                       text.find(".REL schreiben. (") != std::string::npos;
            });
        // One batch after every record over the budget, then the last one.
        if (budget == 200) {
            // Three titles bring 7 occurrences of 16 bytes, 112 bytes, so 200 bytes are passed
            // roughly every six titles. That makes about 20 batches, and the bounds leave ample
            // room around it.
            EXPECT_TRUE(batches > 2 && batches < 60) << batches;
        } else {
            // Without a budget everything is written once at the end. With 16 bytes each of the
            // 120 titles goes over it, and the closing batch makes 121.
            EXPECT_EQ(batches, budget == 0 ? 1u : 121u) << budget;
        }
    }
    EXPECT_NE(std::find(waitTexts.begin(), waitTexts.end(),
                        "Volltext-Indizierung\r\n\nTEXTE.DAT Records lesen. (100)"),
              waitTexts.end());
    RynLogout(recordWaitTexts);

    // The word relation written again from its own words: numbers kept, nothing else read.
    const uint32_t before = RynRltnRecordCount(occurrences);
    FullTextParams p = fullTextOf("TITEL\0");
    p.Options[0] = 1;
    p.Options[3] = 1;
    ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0);
    // No text is read in this build, so it reports no occurrences although the existing ones
    // remain.
    EXPECT_EQ(p.Result, 0);
    EXPECT_EQ(RynRltnRecordCount(words), 122);
    EXPECT_EQ(RynRltnRecordCount(occurrences), static_cast<int32_t>(before));
    EXPECT_EQ(marks("Haus"), 40);
    EXPECT_EQ(marks("Zeile,aa"), 1);

    // An index of the word relation that cannot be loaded: "Indexfehler" with its file
    // name, and the build ends.
    static std::string message;
    const MessageHookType messageBefore = RunnerHooks.MessageProc;
    RunnerHookSet runner = RunnerHooks;
    runner.MessageProc = [](const std::string& text, const std::string&, uint16_t) -> uint16_t {
        message = text;
        return 0;
    };
    InstallRunnerHooks(runner);
    std::string path;
    uint8_t mode = 0;
    IndexFilePath(words, 1, path, mode);
    // The index has to be closed first: an open file would not be opened again, and the fault
    // below would not take effect.
    CloseIndex(words, 1, false);
    // The fault is tied to this file name, so opening other files still works and the build fails
    // exactly at this index.
    platform::fs::injectFault(platform::fs::FsOp::Open, platform::fs::kErrorAccessDenied, -1,
                              std::filesystem::path(path).filename().string());
    p = fullTextOf("TITEL\0");
    // The call still answers 0. The failure shows only in p.Result, which callers must check as
    // well.
    ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0);
    platform::fs::clearFaults();
    // The index remembers that it failed. Without resetting this the queries at the end could not
    // use it, even with the fault removed.
    TableOf(words)->indexes[1]->failed = 0;  // the file opens again
    runner = RunnerHooks;
    runner.MessageProc = messageBefore;
    InstallRunnerHooks(runner);
    EXPECT_EQ(p.Result, -12);
    EXPECT_EQ(message, "Indexfehler " + path);
    // Nothing was changed.
    EXPECT_EQ(RynRltnRecordCount(occurrences), static_cast<int32_t>(before));
    EXPECT_EQ(marks("Haus"), 40);
    RynTableDelete(t);
}

TEST_F(InterfaceTest, CopyFieldsProcCopiesTheCurrentRecordByName) {
    const uint8_t from =
        create("QUELLE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}, {"WERT", 2, 0}});
    // The fields stand in a different order from the source, WERT as field 2 and NAME as 3, so
    // copying by position would be noticed. REST has no counterpart in the source.
    const uint8_t to = create(
        "ZIEL.DAT", {{"NR", 9, 0, "NAME"}, {"WERT", 2, 0}, {"NAME", 1, 20}, {"REST", 1, 10}});
    const TableHdl a = RynTableCreate(from);
    RynTableAppend(a);
    RynTableSetStr(a, "NAME", "Anton");
    RynTableSetStr(a, "WERT", "7");
    ASSERT_EQ(RynTableAppendConfirm(a), 0);
    // CopyFieldsProc works from relation to relation, so the cursor's record must be in the source
    // relation's buffer.
    LoadCursorIntoRelation(a);
    TableDesc& z = *TableOf(to);
    // Old values are placed in the target first, 99 here and a text in REST below. Otherwise the
    // later 0 and the empty text could simply be what the buffer held from the start.
    SetFieldWord(1, z.recordBuffer, z.fields.data(), 99);
    std::string rest = "alt";
    StrToField(z, 4, z.recordBuffer, z.fields.data(), rest);
    ASSERT_NE(FormulaHooks.CopyFieldsProc, nullptr);
    FormulaHooks.CopyFieldsProc(from, to);
    const auto field = [&](uint16_t n) {
        std::string text;
        FieldToStr(z, n, z.recordBuffer, z.fields.data(), text);
        return text;
    };
    // The names are copied, the numbering field is not, the rest starts empty.
    EXPECT_EQ(field(3), "Anton");
    EXPECT_EQ(field(2), "7");
    EXPECT_EQ(FieldWordOf(1, z.recordBuffer, z.fields.data()), 0u);
    EXPECT_EQ(field(4), "");
    RynTableDelete(a);
}

TEST_F(FullTextTest, KeysOnlyIndexesWeightsAndTheirPhases) {
    makeTexts({"Haus eins", "Haus zwei", "Garten", "Haus drei", "Dach", "Haus und Garten"});
    // Weights 1 2 3 1 2 3: "Haus" is in the texts 1 (1), 2 (2), 4 (1) and 6 (3); 11
    // occurrences of 7 words.
    const struct {
        const char* query;
        int16_t weight;
        int32_t found;
    } cases[] = {
        {"Haus", 0, 4}, {"Haus", 1, 3}, {"Haus", 2, 2}, {"Haus", 4, 0}, {"Garten+Dach", 2, 3},
    };
    // The same queries run after each way of building and after reopening, so the answers must not
    // depend on where the words are kept.
    const auto checkQueries = [&](const char* when) {
        for (const auto& c : cases) {
            EXPECT_EQ(marks(c.query, c.weight), c.found) << when << " " << c.query << c.weight;
        }
    };
    ASSERT_EQ(RynLogin(recordWaitTexts), 0);
    waitTexts.clear();
    FullTextParams p = fullTextOf("TITEL\0");
    p.WeightField = "GEWICHT";
    ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0);
    RynLogout(recordWaitTexts);
    EXPECT_EQ(p.Result, 11);
    // The number in brackets is the amount of keys for each index: 11 occurrences for both indexes
    // of the link relation and 7 words for both of the word relation.
    for (const char* text : {"VOLLTEXT.REL IN1 aufbauen. (11)", "VOLLTEXT.REL IN2 aufbauen. (11)",
                             "WORTE.DAT INR aufbauen. (7)", "WORTE.DAT ID aufbauen. (7)"}) {
        EXPECT_NE(std::find(waitTexts.begin(), waitTexts.end(),
                            std::string("Volltext-Indizierung\r\n\n") + text),
                  waitTexts.end())
            << text;
    }
    checkQueries("built");
    reopen();  // the link index keeps its weights in its file
    checkQueries("reopened");

    // Keys only: no occurrence or word records; both relations live in their indexes.
    p = fullTextOf("TITEL\0");
    p.WeightField = "GEWICHT";
    p.Options[4] = 1;
    ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0);
    EXPECT_EQ(p.Result, 11);
    EXPECT_EQ(p.WordCount, 7u);
    // A record count of -1 stands for a relation without records of its own, so code that needs
    // the number has to ask RelationRecordCount, which still gives 11 below.
    EXPECT_EQ(TableOf(words)->recordCount, -1);
    EXPECT_EQ(TableOf(occurrences)->recordCount, -1);
    checkQueries("keys only");
    reopen();
    EXPECT_EQ(RelationRecordCount(occurrences), 11u);
    checkQueries("keys only, reopened");

    // A further record joins the keys-only index with its new word.
    EXPECT_EQ(appendAndIndex("Haus Neubau", 4, 2), 0);
    EXPECT_EQ(marks("Haus"), 5);
    EXPECT_EQ(marks("Neubau"), 1);
    EXPECT_EQ(marks("Neubau", 2), 1);  // weighed as the build weighs
    // The text has weight 2, which does not contain bit 1, so this query finds nothing.
    EXPECT_EQ(marks("Neubau", 1), 0);
    // The text adds two occurrences, Haus and Neubau, to the 11. The -1 checked next shows that
    // the update did not start writing records.
    EXPECT_EQ(RelationRecordCount(occurrences), 13u);
    EXPECT_EQ(TableOf(occurrences)->recordCount, -1);
    RynTableDelete(t);
}

TEST_F(FullTextTest, AWordRelationWithoutIdIndexesIsRefused) {
    makeTexts({"Haus"});
    FullTextParams p = fullTextOf("TITEL\0");
    ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0);
    // The relation has the words but no number field, so a word found in it could not be tied to
    // any occurrence.
    const uint8_t list = create("LISTE.DAT", {{"WORT", 1, 30}});
    const FullTextQuery query{"LISTE.DAT", "VOLLTEXT.REL\0", "Haus", "", "", 0};
    // The direct call reports the refusal as -1, while the formula below evaluates without error
    // and gives 201 as its value.
    EXPECT_EQ(RynTableMarkFullText(t, &query), -1);
    std::string out;
    // This is the short form of the call, without the two texts between the query and the 0 that
    // the longer form has.
    ASSERT_EQ(
        solveTokens(t,
                    tokensOf(t, "MARKTABLE(" + std::to_string(texts) + ", " + std::to_string(list) +
                                    ", 'Haus', 0, " + std::to_string(occurrences) + ")"),
                    out),
        0);
    EXPECT_EQ(out, "201");
    RynTableDelete(t);
}

TEST_F(InterfaceTest, FullTextFieldListsFollowLinkPaths) {
    create("WORTE.DAT", {{"WORT", 1, 30}, {"NR", 9, 0, "WORT,NR"}});
    const uint8_t authors = create("AUTOREN.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 30}});
    create("TEXTE.DAT", {{"NR", 9, 0, "TITEL"},
                         {"TITEL", 1, 60},
                         {"AUTOR", 10, 0, "AUTOREN"},
                         {"VOLLTEXT", 12, 0, "WORTE"}});
    const uint8_t texts = RynGetRltnHdl("TEXTE");
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    const TableHdl a = RynTableCreate(authors);
    for (const char* name : {"Goethe", "Schiller"}) {
        RynTableAppend(a);
        RynTableSetStr(a, "NAME", name);
        ASSERT_EQ(RynTableAppendConfirm(a), 0);
    }
    const TableHdl t = RynTableCreate(texts);
    // The author is given by record number: 1 is Goethe and 2 is Schiller, in the order they were
    // appended.
    for (const auto& [title, author] :
         {std::pair{"Faust", "1"}, {"Die Raeuber", "2"}, {"Egmont", "1"}}) {
        RynTableAppend(t);
        RynTableSetStr(t, "TITEL", title);
        RynTableSetStr(t, "AUTOR", author);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    // The second entry is a path: the link field AUTOR leads to the author's record, and its NAME
    // is indexed as if it were part of the text.
    FullTextParams p = fullTextOf("TITEL\0AUTOR.NAME\0");
    ASSERT_EQ(RynRltnCreateFullTextIndex(texts, &p, nullptr), 0);
    EXPECT_EQ(p.Result, 7);  // Faust Goethe, Die Raeuber Schiller, Egmont Goethe
    const auto marks = [&](const char* text) {
        const FullTextQuery query{"WORTE.DAT", "VOLLTEXT.REL\0", text, "", "", 0};
        return RynTableMarkFullText(t, &query);
    };
    EXPECT_EQ(marks("Goethe"), 2);
    // One word comes from the author and the other from the title. Both count as words of the same
    // text, so a query for both finds text 2.
    EXPECT_EQ(marks("Schiller,Raeuber"), 1);
    EXPECT_EQ(marks("Egmont"), 1);
    RynTableDelete(t);
    RynTableDelete(a);
}

}  // namespace
}  // namespace vortelle::testing
