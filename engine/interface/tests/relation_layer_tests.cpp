// The relations layer: index descriptions turned into key definitions, indexes created
// from them, relation-set descriptions and the relation tree they build.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/interface/relation_layer.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/records.h"

namespace vortelle::testing {
namespace {

// Drives the relation layer through relations created on disk, checking both its answers and the
// state it leaves in the open tables. The first tests turn descriptions into key parts and then
// into index files that cursors walk; later ones rename and delete file sets, link relations and
// open aliases, and the last look at cursor state and settings. Relation slots, link masks,
// switches and the last error are shared, so tests fetch old errors, restore switches and close
// cursors as they go. A relation's slot number doubles as its bit in the link masks.
class RelationLayerTest : public InterfaceTest {
protected:
    // NR, NAME (S 30), ORT (S 200), MENGE (I), PREIS (F): relation 1.
    uint8_t articles() {
        // Key parts refer to fields by their place in this list, counted from 1: NAME is 2, ORT 3,
        // MENGE 4 and PREIS 5.
        return create("ARTIKEL.DAT", {{"NR", 9, 0, "NAME"},
                                      {"NAME", 1, 30},
                                      {"ORT", 1, 200},
                                      {"MENGE", 2, 0},
                                      {"PREIS", 3, 2}});
    }
};

TEST_F(RelationLayerTest, DescriptionsGiveKeyParts) {
    const uint8_t r = articles();
    struct Case {
        const char* text;
        std::vector<KeyPart> parts;
    };
    // A text part takes one byte more than its characters: NAME gives 31 and NAME:20 gives 21. An
    // integer keeps its 2 bytes even when 30 are asked for. A formula has its own field code and
    // its result's type; an uncut text result takes 256 bytes.
    const Case cases[] = {
        {"-NAME + MENGE", {{2 | kDescendingBit, 31, kFieldS}, {4, 2, kFieldI}}},
        {"NAME:20", {{2, 21, kFieldS}}},
        {"NAME:30, MENGE:30", {{2, 31, kFieldS}, {4, 2, kFieldI}}},
        {"(NAME)", {{kFormulaKeyField, 256, 1}}},
        {"(NAME):20", {{kFormulaKeyField, 21, 1}}},
        {"(PREIS * 2)", {{kFormulaKeyField, 6, 3}}},
    };
    for (const Case& c : cases) {
        KeyDef parts{};
        ASSERT_TRUE(ParseIndexDescription(r, c.text, parts)) << c.text;
        // The loop goes one part beyond the expected ones, because a part with field 0 has to end
        // the list.
        for (std::size_t i = 0; i <= c.parts.size() && i < 10; ++i) {
            const KeyPart got = KeyPartAt(parts.data(), static_cast<int>(i));
            if (i == c.parts.size()) {
                EXPECT_EQ(got.field, 0) << c.text;
                break;
            }
            EXPECT_EQ(got.field, c.parts[i].field) << c.text << " part " << i;
            EXPECT_EQ(got.length, c.parts[i].length) << c.text << " part " << i;
            EXPECT_EQ(got.type, c.parts[i].type) << c.text << " part " << i;
            // The formula's text follows its part in the same buffer, so the bytes after it must
            // not be read as another part.
            if (got.field == kFormulaKeyField) break;
        }
    }
    KeyDef parts{};
    ASSERT_TRUE(ParseIndexDescription(r, "(NAME)", parts));
    // The text is stored without its parentheses, with its length in byte 10 and its characters
    // from byte 11 on.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts.data() + 11), parts[10]), "NAME");
}

TEST_F(RelationLayerTest, RefusedDescriptionsSetTheirError) {
    const uint8_t r = articles();
    create("ANDERE.DAT", {{"NR", 9, 0, "TITEL"}, {"TITEL", 1, 20}});
    // Nine times NAME and twice ORT are refused for different reasons: the first has nine parts of
    // 31 bytes, 279 in all, the second just two parts but 2 * 201 = 402 bytes.
    const struct {
        const char* text;
        int16_t error;
    } cases[] = {
        {"ANDERE.TITEL", -87}, {"NAME, NAME, NAME, NAME, NAME, NAME, NAME, NAME, NAME", -60},
        {"ORT, ORT", -11},     {"", -41},
        {"(NAME", -56},        {"GIBTESNICHT", -50},
    };
    char text[100];
    for (const auto& c : cases) {
        // The last error is fetched first, so that one left by an earlier call is not taken for
        // this case's answer.
        RynGetLastError(text, 80);
        KeyDef parts{};
        // The buffer is filled with a nonzero value, so the field 0 checked below must have been
        // written by the refused call itself.
        parts.fill(7);
        EXPECT_FALSE(ParseIndexDescription(r, c.text, parts)) << c.text;
        EXPECT_EQ(RynGetLastError(text, 80), c.error) << c.text;
        EXPECT_EQ(KeyPartAt(parts.data(), 0).field, 0) << c.text;
    }
}

TEST_F(RelationLayerTest, IndexesCreatedFromDescriptions) {
    const uint8_t r = articles();
    const TableHdl t = RynTableCreate(r);
    for (const char* n : {"Zange", "Axt", "Hammer"}) {
        RynTableAppend(t);
        RynTableSetStr(t, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    // The answer is the new index's number, here 2 and for the next one 3, while 0 means that none
    // was created. The name is given in lower case without an extension and found again as
    // ABSTEIG.IND.
    EXPECT_EQ(CreateIndexFromDescription(true, r, "-NAME", "absteig", 0, nullptr), 2);
    char text[100];
    EXPECT_EQ(RynRltnGetIndexDesc(r, "ABSTEIG.IND", text, 80, 0), 0);
    EXPECT_STREQ(text, "-NAME");
    ASSERT_EQ(RynTableSetAccess(t, "ABSTEIG.IND", 0), 0);
    ASSERT_EQ(RynTableFirst(t), 1);
    RynTableGetStr(t, "NAME", text, 80);
    EXPECT_STREQ(text, "Zange");
    // A formula key is computed for each record through the relation layer.
    const char* amounts[] = {"5", "30", "12"};
    // Amounts go in by record number, in the order of appending: Zange 5, Axt 30, Hammer 12.
    for (int32_t n = 1; n <= 3; ++n) {
        RynTableSetRecNo(t, n);
        RynTableEdit(t);
        RynTableSetStr(t, "MENGE", amounts[n - 1]);
        ASSERT_EQ(RynTableEditConfirm(t), 0);
    }
    // The keys are -5 for Zange, -30 for Axt and -12 for Hammer, so ascending order starts with
    // Axt and goes on to Hammer.
    EXPECT_EQ(CreateIndexFromDescription(true, r, "(MENGE * -1)", "MENGE", 0, nullptr), 3);
    ASSERT_EQ(RynTableSetAccess(t, "MENGE.IND", 0), 0);
    ASSERT_EQ(RynTableFirst(t), 1);
    EXPECT_EQ(InterfaceTest::text(t, "NAME"), "Axt");
    ASSERT_EQ(RynTableMoveBy(t, 1), 1);
    EXPECT_EQ(InterfaceTest::text(t, "NAME"), "Hammer");
    RynGetLastError(text, 80);
    // The name is taken by the first index of this test, so the call answers 0 and leaves the
    // reason in the last error.
    EXPECT_EQ(CreateIndexFromDescription(true, r, "NAME", "ABSTEIG", 0, nullptr), 0);
    EXPECT_EQ(RynGetLastError(text, 80), -22);
    // Description and name would both do here; it is the false in front that makes the answer 0.
    EXPECT_EQ(CreateIndexFromDescription(false, r, "NAME", "AUS", 0, nullptr), 0);
    RynTableDelete(t);
}

TEST_F(RelationLayerTest, IndexExportsCreateDeleteAndRebuild) {
    const uint8_t r = articles();
    const TableHdl t = RynTableCreate(r);
    for (const char* n : {"Zange", "Axt", "Zange", "Hammer"}) {
        RynTableAppend(t);
        RynTableSetStr(t, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    static uint32_t calls = 0;
    // The lambda has to become a plain function pointer and so cannot capture anything, which is
    // why the counter is static.
    const RynProgressProc count = [](uint32_t, uint32_t) -> uint16_t {
        ++calls;
        return 0;
    };
    // Asked unique over equal keys: kept, but allowing them, with error 30.
    EXPECT_EQ(RynRltnCreateIndex(r, "namen", "NAME", 1, count), 1);
    EXPECT_EQ(lastError(), -30);
    const int16_t names = IndexNumberByName(r, "NAMEN.IND");
    ASSERT_GT(names, 0);
    EXPECT_EQ(TableOf(r)->indexes[names]->unique, 0);
    // Uniqueness is recorded twice, as a flag of the index and as a marker in its key definition,
    // and both have to be cleared together.
    EXPECT_FALSE(HasUniqueMarker(IndexKeyDef(*TableOf(r)->indexes[names])));
    EXPECT_GT(calls, 0u);
    // Auto numbers differ from record to record, so this unique index is built without complaint.
    EXPECT_EQ(RynRltnCreateIndex(r, "nummer", "NR", 1, nullptr), 0);
    EXPECT_EQ(RynRltnCreateIndex(r, "kaputt", "GIBTESNICHT", 0, nullptr), -16);
    EXPECT_EQ(RynRltnCreateIndex(r, "namen", "NAME", 0, nullptr), -16);  // the file exists

    ASSERT_EQ(RynTableSetAccess(t, "NAMEN.IND", 0), 0);
    // The index is the cursor's access path at this moment, so it must not go. Once the cursor has
    // moved to NUMMER.IND the same deletion succeeds.
    EXPECT_EQ(RynRltnDeleteIndex(r, "NAMEN.IND"), -27);
    EXPECT_EQ(lastError(), -116);
    ASSERT_EQ(RynTableSetAccess(t, "NUMMER.IND", 0), 0);
    // An index number is a place in the relation's list, not a lasting name, so a cursor's access
    // path has to be adjusted when an earlier index disappears.
    const int16_t before = RynTableGetAccessIndex(t);
    EXPECT_EQ(RynRltnDeleteIndex(r, "FEHLT.IND"), -16);
    EXPECT_EQ(RynRltnDeleteIndex(r, "NAMEN.IND"), 0);
    EXPECT_EQ(IndexNumberByName(r, "NAMEN.IND"), -1);
    EXPECT_EQ(RynTableGetAccessIndex(t), before - 1);  // the later index moved down
    ASSERT_EQ(RynTableFirst(t), 1);

    EXPECT_EQ(RynRltnRefreshIndex(r, "FEHLT.IND", nullptr), -37);
    EXPECT_EQ(RynRltnRefreshIndex(r, "NUMMER.IND", nullptr), 0);
    EXPECT_EQ(RynRltnRefreshIndex(r, nullptr, nullptr), 0);
    ASSERT_EQ(RynTableSetAccess(t, "ARTIKEL.ID", 0), 0);
    std::vector<std::string> order;
    ASSERT_EQ(RynTableFirst(t), 1);
    // The order is read through ARTIKEL.ID after the rebuild, and both records named Zange must
    // still be there. The step after the fourth record has nowhere to go, so its result is not
    // looked at.
    for (int n = 0; n < 4; ++n) {
        order.push_back(text(t, "NAME"));
        RynTableMoveBy(t, 1);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"Axt", "Hammer", "Zange", "Zange"}));
    RynTableDelete(t);
}

// An index file that vanished while the relation is open still owns its name: creating the
// index again is refused and leaves the list as it was, so the relation opens afterwards.
TEST_F(RelationLayerTest, IndexWhoseFileVanishedIsNotListedTwice) {
    const uint8_t r = articles();
    ASSERT_EQ(RynRltnCreateIndex(r, "namen", "NAME", 0, nullptr), 0);
    char list[256] = "";
    ASSERT_EQ(RynRltnGetIndexNames(r, list, 255), 0);
    const std::string before = list;
    ASSERT_TRUE(std::filesystem::remove(name("NAMEN.IND")));
    // The spelling differs from the first creation in case alone and still counts as the same
    // name.
    EXPECT_EQ(RynRltnCreateIndex(r, "Namen", "NAME", 0, nullptr), -16);
    EXPECT_EQ(lastError(), -22);
    ASSERT_EQ(RynRltnGetIndexNames(r, list, 255), 0);
    EXPECT_EQ(std::string(list), before);
    // Everything is closed first, so that the open below has to read the stored index list again
    // and gets slot 1.
    RynRltnCloseAll();
    EXPECT_EQ(RynRltnOpen(name("ARTIKEL.DAT").c_str(), "", 0, 0xFFFF), 1);
}

TEST_F(RelationLayerTest, FileSetsAreRenamedWholeOrNotAtAll) {
    // Takes a sorted snapshot of the test directory, since a directory iterator promises no order.
    // The name X merely serves to find the parent path.
    const auto files = [this] {
        std::vector<std::string> list;
        for (const auto& e :
             std::filesystem::directory_iterator(std::filesystem::path(name("X")).parent_path())) {
            list.push_back(e.path().filename().string());
        }
        std::sort(list.begin(), list.end());
        return list;
    };
    // The memo field gives the set a LAGER.MMO, the file the injected fault is aimed at.
    const uint8_t r = create("LAGER.REL", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}, {"NOTIZ", 7, 0}});
    const TableHdl t = RynTableCreate(r);
    for (const char* n : {"Zange", "Axt"}) {
        RynTableAppend(t);
        RynTableSetStr(t, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    RynTableDelete(t);
    ASSERT_EQ(RynRltnCreateIndex(r, "namen", "NAME", 0, nullptr), 0);
    // The relation is closed before its files are renamed, and the snapshot is taken after that,
    // so it shows the set at rest.
    ASSERT_EQ(RynRltnCloseAll(), 0);
    const std::vector<std::string> before = files();
    ASSERT_TRUE(std::find(before.begin(), before.end(), "LAGER.ID") != before.end());

    const std::string from = name("LAGER.REL");
    const std::string to = name("DEPOT");
    // A rename that fails half-way puts back what it had moved.
    {
        // The fault is confined to this block; the same rename has to succeed further down.
        platform::fs::FaultScope faults;
        platform::fs::injectFault(platform::fs::FsOp::Rename, platform::fs::kErrorAccessDenied, 1,
                                  "LAGER.MMO");
        EXPECT_EQ(RynRenameDatFile(from.c_str(), to.c_str(), "", 0), -1);
    }
    // The complete listing is compared, so neither a moved file nor a leftover under the new name
    // would go unnoticed.
    EXPECT_EQ(files(), before);
    EXPECT_EQ(RynRenameDatFile(name("FEHLT.DAT").c_str(), to.c_str(), "", 0), -1);

    ASSERT_EQ(RynRenameDatFile(from.c_str(), to.c_str(), "", 0), 0);
    const std::vector<std::string> after = files();
    // The new name was given without an extension and the relation keeps its .REL. NAMEN.IND keeps
    // its name, as it does not carry the relation's.
    for (const char* f : {"DEPOT.REL", "DEPOT.ID", "DEPOT.INR", "DEPOT.MMO", "NAMEN.IND"}) {
        EXPECT_TRUE(std::find(after.begin(), after.end(), f) != after.end()) << f;
    }
    EXPECT_EQ(after.size(), before.size());
    const int16_t reopened = RynRltnOpen(name("DEPOT.REL").c_str(), "", 0, 0xFFFF);
    ASSERT_GT(reopened, 0);
    const TableHdl d = RynTableCreate(static_cast<uint8_t>(reopened));
    ASSERT_EQ(RynTableSetAccess(d, "DEPOT.ID", 0), 0);
    ASSERT_EQ(RynTableFirst(d), 1);
    EXPECT_EQ(text(d, "NAME"), "Axt");
    // The separately named index must still belong to the relation after the rename and lead to
    // its records.
    ASSERT_EQ(RynTableSetAccess(d, "NAMEN.IND", 0), 0);
    ASSERT_EQ(RynTableLast(d), 1);
    EXPECT_EQ(text(d, "NAME"), "Zange");
    RynTableDelete(d);
    ASSERT_EQ(RynRltnCloseAll(), 0);

    // The refused call leaves the file in place, which the successful deletion right after it
    // depends on.
    EXPECT_EQ(RynDeleteDatFile(name("DEPOT.REL").c_str(), "falsch", 0), -12);
    EXPECT_EQ(RynDeleteDatFile(name("DEPOT.REL").c_str(), "", 0), 0);
    EXPECT_FALSE(std::filesystem::exists(name("DEPOT.REL")));
    EXPECT_FALSE(std::filesystem::exists(name("DEPOT.ID")));
    EXPECT_EQ(RynDeleteDatFile(name("DEPOT.REL").c_str(), "", 0), -20);
}

TEST_F(RelationLayerTest, RelationSetsLinkAndNameRelations) {
    const uint8_t people = create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    const uint8_t orders =
        create("AUFTRAG.DAT", {{"NR", 9, 0, "TEXT"}, {"KUNDE", 10, 0, "LEUTE"}, {"TEXT", 1, 20}});
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    SelectRelation(people);
    // Each relation stands for the bit of its slot: slots 1 and 2 give 2 | 4 = 6.
    EXPECT_EQ(LinkedRelationMask, (1u << people) | (1u << orders));
    // KUNDE names LEUTE in its definition, and that makes LEUTE the master of AUFTRAG.
    EXPECT_EQ(TableOf(orders)->masterSlot, people);

    ParseRelationSet("AUFTRAG", true);
    EXPECT_EQ(LinkError, 0);
    // AUFTRAG alone was named; LEUTE joins the set through the link between them.
    EXPECT_EQ(RelationSetMask, (1u << orders) | (1u << people));

    const uint16_t depth = RelationSetDepth();
    // With false the description leaves no set behind, and the depth stays as it was. With true
    // the same text adds one, which is dropped again by going back to the noted depth.
    ParseRelationSet("$LEUTE[NAME]=$AUFTRAG[TEXT], LEUTE", false);
    EXPECT_EQ(RelationSetDepth(), depth);
    ParseRelationSet("$LEUTE[NAME]=$AUFTRAG[TEXT], LEUTE", true);
    EXPECT_EQ(LinkError, 0);
    EXPECT_EQ(RelationSetDepth(), depth + 1);
    DropRelationSetsTo(depth);
    EXPECT_EQ(RelationSetDepth(), depth);

    ParseRelationSet("FEHLT", true);
    EXPECT_EQ(LinkError, 58);
    ParseRelationSet("LEUTE,,AUFTRAG", true);
    // An empty place between commas is an error of form: it shows in the last error, while
    // LinkError stays 0. An unknown relation is reported the other way, through LinkError.
    EXPECT_EQ(LinkError, 0);
    char text[100];
    EXPECT_EQ(RynGetLastError(text, 80), -41);
    // One side of a link without its partner is not enough, so nothing is linked and LinkError
    // says why.
    EXPECT_EQ(ParseStaticLink("LEUTE[NAME]", true), 0);
    EXPECT_EQ(LinkError, 54);
}

TEST_F(RelationLayerTest, AliasesAreSecondReadOnlyOpeningsOfTheirBase) {
    const uint8_t people = create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    const TableHdl t = RynTableCreate(people);
    for (const char* name : {"Anna", "Berta"}) {
        RynTableAppend(t);
        RynTableSetStr(t, "NAME", name);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    RynTableDelete(t);
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    SelectRelation(people);

    ParseRelationSet("chef = LEUTE, LEUTE", true);
    ASSERT_EQ(LinkError, 0);
    const uint8_t alias = FindOpenTable("CHEF.DAT");
    // The alias takes the slot after its base and is found under its upper-case name with .DAT
    // added.
    ASSERT_EQ(alias, people + 1);
    EXPECT_EQ(TableOf(alias)->aliasSlot, people);
    EXPECT_TRUE(BitIn(OpenRelationMask, alias));
    EXPECT_EQ(RynRltnRecordCount(alias), 2);
    // The alias has its own position and reads the base's records.
    const TableHdl a = RynTableCreate(alias);
    ASSERT_EQ(RynTableLast(a), 1);
    EXPECT_EQ(text(a, "NAME"), "Berta");
    // It only reads: its appends, edits and deletions are refused.
    RynTableAppend(a);
    RynTableSetStr(a, "NAME", "Clara");
    // The refusal is checked at the confirm; what the append and the field change before it answer
    // is not looked at.
    EXPECT_NE(RynTableAppendConfirm(a), 0);
    ASSERT_EQ(RynTableFirst(a), 1);
    ASSERT_EQ(RynTableEdit(a), 0);
    RynTableSetStr(a, "NAME", "Xaver");
    EXPECT_NE(RynTableEditConfirm(a), 0);
    // The refused confirm is followed by a cancel, so that the deletion below is tried without an
    // edit still pending.
    RynTableEditCancel(a);
    EXPECT_NE(RynTableDeleteRecord(a), 0);
    EXPECT_EQ(RynRltnRecordCount(people), 2);
    RynTableDelete(a);

    // A name that is open already, a base that is not, a second alias of the same name.
    const struct {
        // In the last case the first alias is accepted and the second collides with it, as the two
        // names differ in case alone.
        const char* text;
        uint16_t error;
    } refused[] = {{"LEUTE = LEUTE", 17}, {"X = FEHLT", 58}, {"ZWEI=LEUTE, zwei=LEUTE", 17}};
    for (const auto& r : refused) {
        ParseRelationSet(r.text, true);
        EXPECT_EQ(LinkError, r.error) << r.text;
    }
    // Each description first closes the aliases of the one before.
    ParseRelationSet("LEUTE", true);
    // LEUTE is slot 1 and the one relation left, so the number of open tables equals its slot.
    EXPECT_EQ(OpenTableCount, people);
    EXPECT_EQ(FindOpenTable("ZWEI.DAT"), 0);
    CloseTemporaryRelations(true);
    // No alias is open any more at this point, and the base must not be closed in its place.
    EXPECT_EQ(OpenTableCount, people);
    EXPECT_EQ(RynRltnRecordCount(people), 2);
}

TEST_F(RelationLayerTest, AFileWithoutWriteAccessIsRefusedWithItsOwnAnswer) {
    const uint8_t r = articles();
    ASSERT_EQ(RynRltnClose(r), 0);
    const std::string path = name("ARTIKEL.DAT");
    {
        platform::fs::FaultScope faults;
        platform::fs::injectFault(platform::fs::FsOp::Open, platform::fs::kErrorAccessDenied, 1,
                                  "ARTIKEL.DAT");
        EXPECT_EQ(RynRltnOpen(path.c_str(), "", 0, 0xFFFF), -30);
    }
    // The refused open must not keep a slot, so the next attempt gets number 1 again.
    EXPECT_EQ(RynGetNumRelations(), 0);
    EXPECT_EQ(RynRltnOpen(path.c_str(), "", 0, 0xFFFF), 1);
}

// A cursor reads a field name once; the field it names is looked up every time, so a name
// keeps its meaning whichever names came between and follows the prefix switch.
TEST_F(RelationLayerTest, ACursorFindsItsFieldsByTheSameNamesEveryTime) {
    const TableHdl t = RynTableCreate(articles());
    // The append is not confirmed in this test; the values are read back from the record still
    // being entered.
    RynTableAppend(t);
    ASSERT_EQ(RynTableSetStr(t, "NAME", "Schraube"), 0);
    ASSERT_EQ(RynTableSetStr(t, "ORT", "Lager 3"), 0);
    ASSERT_EQ(RynTableSetStr(t, "MENGE", "12"), 0);
    struct Case {
        const char* name;
        const char* text;  // nil: names no field
    };
    // More names than a cursor keeps read, so that each round reads some of them again.
    const std::vector<Case> cases = {
        {"NAME", "Schraube"}, {"2", "Schraube"}, {"ORT", "Lager 3"},  {"ORT_", "Lager 3"},
        {"3", "Lager 3"},     {"MENGE", "12"},   {"ME", "12"},        {"4", "12"},
        {"UNBEKANNT", nullptr}, {"", nullptr},  {"NAMEN", nullptr}, {nullptr, nullptr}};
    char buffer[64];
    for (int round = 0; round < 3; ++round) {
        for (const Case& c : cases) {
            const char* label = c.name != nullptr ? c.name : "(nil)";
            if (c.text == nullptr) {
                EXPECT_EQ(RynTableGetStr(t, c.name, buffer, 40), -7) << label;
            } else {
                EXPECT_EQ(RynTableGetStr(t, c.name, buffer, 40), 0) << label;
                EXPECT_STREQ(buffer, c.text) << label;
            }
        }
    }
    // The switch is global, so its value is kept here and put back at the end of the test.
    const uint8_t prefixes = FieldLookupSwitch;
    FieldLookupSwitch = 0;
    // The same cursor found MENGE under ME a moment ago; with prefixes off that earlier result
    // must not be used again.
    EXPECT_EQ(RynTableGetStr(t, "ME", buffer, 40), -7);
    EXPECT_EQ(RynTableGetStr(t, "MENGE", buffer, 40), 0);
    FieldLookupSwitch = 1;
    EXPECT_EQ(RynTableGetStr(t, "ME", buffer, 40), 0);
    EXPECT_STREQ(buffer, "12");
    FieldLookupSwitch = prefixes;
    RynTableDelete(t);
}

TEST_F(RelationLayerTest, KeysOnlyRelationsAreWalkedByTheirFirstIndex) {
    const uint8_t r = create("WORT.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    TableHdl t = RynTableCreate(r);
    for (const char* name : {"Clara", "Anna", "Berta"}) {
        RynTableAppend(t);
        RynTableSetStr(t, "NAME", name);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    RynTableDelete(t);
    // A negative count marks the relation as read through its index alone.
    TableOf(r)->recordCount = -1;
    // The cursor is created anew after the count was changed, so that it starts out on the index.
    t = RynTableCreate(r);
    EXPECT_EQ(RynTableGetAccessIndex(t), 1);
    // The marker must not come out as a negative count: the cursor answers 1, not -1 and not the 3
    // records appended.
    EXPECT_EQ(RynTableRecordCount(t), 1);
    // Asking for number order is not treated as an error, but the cursor stays on index 1.
    EXPECT_EQ(RynTableSetAccess(t, "Nummer", 0), 0);
    EXPECT_EQ(RynTableGetAccessIndex(t), 1);
    ASSERT_GE(RynTableFirst(t), 0);
    // Anna was appended second, after Clara, hence record 2.
    EXPECT_EQ(RynTableGetRecNo(t), 2);  // "Anna" sorts first
    EXPECT_EQ(RynTableDeleteMarkedRecs(t, nullptr, 0), -19);
    RynTableDelete(t);
    // The true count goes back in place of the marker, since three records were appended.
    TableOf(r)->recordCount = 3;
}

TEST_F(RelationLayerTest, NextLinkedStepsThroughTheDetailsOfTheMaster) {
    const uint8_t people = create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    const uint8_t orders =
        create("AUFTRAG.DAT", {{"NR", 9, 0, "TEXT"}, {"KUNDE", 10, 0, "LEUTE"}, {"TEXT", 1, 20}});
    const TableHdl p = RynTableCreate(people);
    for (const char* name : {"Anna", "Berta"}) {
        RynTableAppend(p);
        RynTableSetStr(p, "NAME", name);
        ASSERT_EQ(RynTableAppendConfirm(p), 0);
    }
    const TableHdl o = RynTableCreate(orders);
    // Link fields take the master's identifier.
    for (const auto& [who, what] : {std::pair{"1", "Tisch"}, std::pair{"2", "Lampe"},
                                    std::pair{"1", "Stuhl"}, std::pair{"1", "Bank"}}) {
        RynTableAppend(o);
        RynTableSetStr(o, "KUNDE", who);
        RynTableSetStr(o, "TEXT", what);
        ASSERT_EQ(RynTableAppendConfirm(o), 0);
    }
    RynTableDelete(o);
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    SelectRelation(people);
    ASSERT_EQ(TableOf(orders)->masterSlot, people);

    // The master has to stand on Anna before the report starts, as her record decides which orders
    // are linked.
    ASSERT_EQ(RynTableFirst(p), 1);
    ASSERT_EQ(RynTableStartReport(p, 1u << orders), 0);
    // Anna's orders are records 1, 3 and 4; Berta's is never reached.  The orders stand at
    // position 2 of the set (after the master); position 0 means the master's own, which
    // has nothing before it to step.
    EXPECT_EQ(RynTableReadNextLinked(p, 0), 0);
    // Starting the report has already placed AUFTRAG on its first linked record, so that one is
    // noted before the first step.
    std::vector<int32_t> seen{TableOf(orders)->currentRecord};
    // The limit of 10 ends the loop even if the step never answered 0.
    while (RynTableReadNextLinked(p, 2) != 0 && seen.size() < 10) {
        seen.push_back(TableOf(orders)->currentRecord);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 3, 4}));
    EXPECT_EQ(RynTableEndReport(p), 0);
    EXPECT_EQ(RynTableReadNextLinked(0, 0), 0);
    RynTableDelete(p);
}

TEST_F(RelationLayerTest, TableContextsLoadACursorAndGiveTheRelationBack) {
    const uint8_t r = articles();
    const TableHdl t = RynTableCreate(r);
    for (const char* n : {"Axt", "Beil"}) {
        RynTableAppend(t);
        RynTableSetStr(t, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
    // The cursor is put on record 1 with one mark and the marks as its path, while the relation
    // itself is moved to record 2. The two states differ, so it shows which of them is in force.
    ASSERT_EQ(RynTableSetRecNo(t, 1), 1);
    RynTableToggleMark(t);
    ASSERT_EQ(RynTableSetAccess(t, "Markierung", 1), 0);
    TableDesc& d = *TableOf(r);
    d.currentRecord = 2;
    ReadRecord(r, 2);
    EnterTableContext(t);
    EXPECT_EQ(d.currentRecord, 1);
    EXPECT_EQ(d.accessPath, kPathMarks);
    EXPECT_EQ(d.marks.count(), 1u);
    EnterTableContext(0);  // an invalid table keeps the pairs balanced
    // The first call matches the invalid table and the second matches the cursor, and it is the
    // second that brings back record 2 and the empty marks.
    LeaveTableContext();
    LeaveTableContext();
    EXPECT_EQ(d.currentRecord, 2);
    EXPECT_EQ(d.marks.count(), 0u);
    LeaveTableContext();  // nothing left: nothing happens
    EXPECT_EQ(DeleteTableProc(t), 0);
    // The handle is no longer valid after the first deletion, so the second answers with an error
    // instead of 0.
    EXPECT_EQ(DeleteTableProc(t), -101);
}

TEST_F(RelationLayerTest, DirtyTestAnswersNothingWhileSwitchedOff) {
    const uint8_t r = articles();
    // Two cursors on one relation are needed: the change is made through a and noticed through b.
    const TableHdl a = RynTableCreate(r), b = RynTableCreate(r);
    RynTableAppend(a);
    RynTableSetStr(a, "NAME", "Axt");
    ASSERT_EQ(RynTableAppendConfirm(a), 0);
    DirtyCheckOff = 1;
    EXPECT_EQ(RynTableIsDirty(b), 0);
    DirtyCheckOff = 0;
    // The question asked while switched off did not use up the change, so it is still reported
    // here. This answer does use it up, and the next one is 0.
    EXPECT_EQ(RynTableIsDirty(b), 1);
    EXPECT_EQ(RynTableIsDirty(b), 0);
    RynTableDelete(a);
    RynTableDelete(b);
}

TEST_F(RelationLayerTest, FieldsArePlacedOnFormPagesOfEighteenLines) {
    std::vector<SpecField> list;
    static const char* const names[] = {"F01", "F02", "F03", "F04", "F05", "F06", "F07",
                                        "F08", "F09", "F10", "F11", "F12", "F13", "F14",
                                        "F15", "F16", "F17", "F18", "F19"};
    for (const char* n : names) list.push_back({n, 2, 0});
    const uint8_t r = create("FORM.DAT", list);
    const TableDesc& t = *TableOf(r);
    EXPECT_EQ(t.fields[0].rowPage, 1);
    EXPECT_EQ(t.fields[17].rowPage, 18);
    EXPECT_EQ(t.fields[18].rowPage, 65);  // line 1 of page 1
}

TEST_F(RelationLayerTest, SystemSettingsReachNewIndexFiles) {
    // The settings have to be made before the relation is created, because its index file is
    // written at that moment.
    RynSetSystemSettings(8192, 1024);
    articles();
    const std::string index = read("ARTIKEL.ID");
    ASSERT_GE(index.size(), 2u);
    // The size is stored low byte first: 8192 appears as 0 and 32, and 0 | 32 << 8 gives 8192. The
    // casts keep a byte above 127 from turning negative.
    EXPECT_EQ(static_cast<uint8_t>(index[0]) | static_cast<uint8_t>(index[1]) << 8, 8192);
    // The settings outlive this relation, so they are set again to 4096 and 512 for whatever runs
    // next.
    RynSetSystemSettings(4096, 512);
}

}  // namespace
}  // namespace vortelle::testing
