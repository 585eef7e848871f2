// The relations layer: index descriptions turned into key definitions, indexes created
// from them, relation-set descriptions and the relation tree they build.

#include <gtest/gtest.h>

#include <string>

#include "engine/interface/relation_layer.h"
#include "engine/storage/records.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_keys.h"

namespace vortelle::testing {
namespace {

class RelationLayerTest : public InterfaceTest {
protected:
    // NR, NAME (S 30), ORT (S 200), MENGE (I), PREIS (F): relation 1.
    uint8_t articles() {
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
        for (std::size_t i = 0; i <= c.parts.size() && i < 10; ++i) {
            const KeyPart got = KeyPartAt(parts.data(), static_cast<int>(i));
            if (i == c.parts.size()) {
                EXPECT_EQ(got.field, 0) << c.text;
                break;
            }
            EXPECT_EQ(got.field, c.parts[i].field) << c.text << " part " << i;
            EXPECT_EQ(got.length, c.parts[i].length) << c.text << " part " << i;
            EXPECT_EQ(got.type, c.parts[i].type) << c.text << " part " << i;
            if (got.field == kFormulaKeyField) break;
        }
    }
    KeyDef parts{};
    ASSERT_TRUE(ParseIndexDescription(r, "(NAME)", parts));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(parts.data() + 11), parts[10]), "NAME");
}

TEST_F(RelationLayerTest, RefusedDescriptionsSetTheirError) {
    const uint8_t r = articles();
    create("ANDERE.DAT", {{"NR", 9, 0, "TITEL"}, {"TITEL", 1, 20}});
    const struct {
        const char* text;
        int16_t error;
    } cases[] = {
        {"ANDERE.TITEL", -87},
        {"NAME, NAME, NAME, NAME, NAME, NAME, NAME, NAME, NAME", -60},
        {"ORT, ORT", -11},
        {"", -41},
        {"(NAME", -56},
        {"GIBTESNICHT", -50},
    };
    char text[100];
    for (const auto& c : cases) {
        RynGetLastError(text, 80);
        KeyDef parts{};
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
    for (int32_t n = 1; n <= 3; ++n) {
        RynTableSetRecNo(t, n);
        RynTableEdit(t);
        RynTableSetStr(t, "MENGE", amounts[n - 1]);
        ASSERT_EQ(RynTableEditConfirm(t), 0);
    }
    EXPECT_EQ(CreateIndexFromDescription(true, r, "(MENGE * -1)", "MENGE", 0, nullptr), 3);
    ASSERT_EQ(RynTableSetAccess(t, "MENGE.IND", 0), 0);
    ASSERT_EQ(RynTableFirst(t), 1);
    EXPECT_EQ(InterfaceTest::text(t, "NAME"), "Axt");
    ASSERT_EQ(RynTableMoveBy(t, 1), 1);
    EXPECT_EQ(InterfaceTest::text(t, "NAME"), "Hammer");
    RynGetLastError(text, 80);
    EXPECT_EQ(CreateIndexFromDescription(true, r, "NAME", "ABSTEIG", 0, nullptr), 0);
    EXPECT_EQ(RynGetLastError(text, 80), -22);
    EXPECT_EQ(CreateIndexFromDescription(false, r, "NAME", "AUS", 0, nullptr), 0);
    RynTableDelete(t);
}

TEST_F(RelationLayerTest, RelationSetsLinkAndNameRelations) {
    const uint8_t people = create("LEUTE.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    const uint8_t orders = create("AUFTRAG.DAT", {{"NR", 9, 0, "TEXT"},
                                                  {"KUNDE", 10, 0, "LEUTE"},
                                                  {"TEXT", 1, 20}});
    ASSERT_EQ(RynBuildRelations("\0"), 0);
    SelectRelation(people);
    EXPECT_EQ(LinkedRelationMask, (1u << people) | (1u << orders));
    EXPECT_EQ(TableOf(orders)->masterSlot, people);

    ParseRelationSet("AUFTRAG", true);
    EXPECT_EQ(LinkError, 0);
    EXPECT_EQ(RelationSetMask, (1u << orders) | (1u << people));

    const uint16_t depth = RelationSetDepth();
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
    EXPECT_EQ(LinkError, 0);
    char text[100];
    EXPECT_EQ(RynGetLastError(text, 80), -41);
    EXPECT_EQ(ParseStaticLink("LEUTE[NAME]", true), 0);
    EXPECT_EQ(LinkError, 54);
}

TEST_F(RelationLayerTest, TableContextsLoadACursorAndGiveTheRelationBack) {
    const uint8_t r = articles();
    const TableHdl t = RynTableCreate(r);
    for (const char* n : {"Axt", "Beil"}) {
        RynTableAppend(t);
        RynTableSetStr(t, "NAME", n);
        ASSERT_EQ(RynTableAppendConfirm(t), 0);
    }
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
    LeaveTableContext();
    LeaveTableContext();
    EXPECT_EQ(d.currentRecord, 2);
    EXPECT_EQ(d.marks.count(), 0u);
    LeaveTableContext();  // nothing left: nothing happens
    EXPECT_EQ(DeleteTableProc(t), 0);
    EXPECT_EQ(DeleteTableProc(t), -101);
}

TEST_F(RelationLayerTest, DirtyTestAnswersNothingWhileSwitchedOff) {
    const uint8_t r = articles();
    const TableHdl a = RynTableCreate(r), b = RynTableCreate(r);
    RynTableAppend(a);
    RynTableSetStr(a, "NAME", "Axt");
    ASSERT_EQ(RynTableAppendConfirm(a), 0);
    DirtyCheckOff = 1;
    EXPECT_EQ(RynTableIsDirty(b), 0);
    DirtyCheckOff = 0;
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
    RynSetSystemSettings(8192, 1024);
    articles();
    const std::string index = read("ARTIKEL.ID");
    ASSERT_GE(index.size(), 2u);
    EXPECT_EQ(static_cast<uint8_t>(index[0]) | static_cast<uint8_t>(index[1]) << 8, 8192);
    RynSetSystemSettings(4096, 512);
}

}  // namespace
}  // namespace vortelle::testing
