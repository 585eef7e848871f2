// Browse columns and the APPEND and REPLACE statements, from formula texts compiled by the
// tokenizer.

#include "engine/formula/tokenizer.h"
#include "engine/interface/record_statements.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/tests/interface_test_support.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/records.h"

namespace vortelle::testing {
namespace {

// Checks the texts of browse columns and the effect of the APPEND and REPLACE statements on stored
// records. Each test starts from a relation with two records, a number field derived by formula
// and an index on NAME. A formula text goes through compile to become tokens, standOn puts the
// relation itself on a record for the tokens to work on, and stored reads the outcome back through
// the table t_. The position of the relation is set apart from that of the table, so a test calls
// standOn before it runs a statement directly.
class StatementsTest : public InterfaceTest {
protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        r_ = create("WAREN.DAT", {{"NR", 9, 0, "NAME"},
                                  {"NAME", 1, 20},
                                  {"PREIS", 3, 2},
                                  {"DOPPELT", 3, 2, nullptr, "PREIS * 2", 1},
                                  {"MENGE", 2, 0}});
        t_ = RynTableCreate(r_);
        // Prices go in with a decimal comma, while formula texts and the texts read back use a
        // point: 1,25 comes out as 1.250 with three decimals.
        for (const auto& [name, price] : {std::pair{"Apfel", "1,25"}, {"Birne", "2,5"}}) {
            EXPECT_EQ(RynTableAppend(t_), 0);
            EXPECT_EQ(RynTableSetStr(t_, "NAME", name), 0);
            EXPECT_EQ(RynTableSetStr(t_, "PREIS", price), 0);
            EXPECT_EQ(RynTableAppendConfirm(t_), 0);
        }
        EXPECT_EQ(RynTableFirst(t_), 1);
        // Built when both records already exist, so their names have to come from the stored data;
        // later changes must keep the index up to date.
        EXPECT_EQ(RynRltnCreateIndex(r_, "NAMEN", "NAME", 0, nullptr), 0);
    }
    // Tokenize works in place, so the text is taken by value and returned as tokens. CurrentTable
    // has to be set first, because bare field names such as NAME are resolved against it.
    TokenString compile(std::string text) {
        CurrentTable = r_;
        uint32_t mask = 0;
        EXPECT_EQ(Tokenize(text, mask), 0) << text;
        return text;
    }
    // The relation stands on record n.
    void standOn(uint32_t n) {
        // The number must be in place before the reread, which is told only the relation. The
        // physical path also undoes an index path set by an earlier step.
        TableDesc& t = *TableOf(r_);
        t.accessPath = kPathPhysical;
        t.currentRecord = static_cast<int32_t>(n);
        RereadCurrentRecord(r_);
    }
    std::string stored(uint32_t n, const char* field) {
        RynTableSetRecNo(t_, static_cast<int32_t>(n));
        return text(t_, field);
    }
    uint8_t r_ = 0;
    TableHdl t_ = 0;
};

TEST_F(StatementsTest, BrowseColumns) {
    standOn(1);
    // Record 1 has PREIS 1.25, so PREIS * 3 is 3.75; where no decimals are asked for, it is
    // rounded to 4.
    const struct {
        const char* column;
        const char* text;
    } cases[] = {
        {"NAME", "Apfel"},
        {"PREIS:10:3", "1.250"},           // F field with decimals: no padding
        {"(PREIS * 3):8:2", "     3.75"},  // width + 1 characters
        {"(PREIS * 3):8", "        4"},
        {"(PREIS * 3)", "4"},
        {"(\"ab\" + NAME)", "abApfel"},
    };
    for (const auto& c : cases) EXPECT_EQ(BrowseColumnText(compile(c.column)), c.text) << c.column;
    // Decimals without a width: two colons are no suffix at all.
    TokenString twoColons = compile("(PREIS * 3):8:2");
    // Cutting the two bytes after the width token leaves decimals without a width. The assertion
    // has to come before the erase: npos + 1 wraps to 0, and the erase would then cut the start of
    // the tokens.
    const std::size_t width = twoColons.find(static_cast<char>(kTokWidth));
    ASSERT_NE(width, std::string::npos);
    twoColons.erase(width + 1, 2);
    EXPECT_EQ(BrowseColumnText(twoColons), "4");
    // A closed relation or a field past the last: empty.
    EXPECT_EQ(BrowseColumnText(TokenString("\x05\x01\x00", 3)), "");
    // The length is passed along because the tokens contain a zero byte, where a plain C string
    // would end.
    EXPECT_EQ(BrowseColumnText(TokenString("\x01\x09\x00", 3)), "");
    EXPECT_EQ(BrowseColumnText(TokenString("\x01", 1)), "");
    EXPECT_EQ(BrowseColumnText(TokenString()), "");
}

// A formula field whose number its type cannot hold gets 0, as one past the range of reals
// does, not the number cut to the field's width; the last error says why.
TEST_F(StatementsTest, AFormulaFieldThatCannotHoldItsNumberGetsZero) {
    const uint8_t r =
        create("LAGER.DAT", {{"MENGE", 2, 0}, {"TAUSEND", 2, 0, nullptr, "MENGE * 1000", 1}});
    const TableHdl t = RynTableCreate(r);
    // 5 * 1000 and -32 * 1000 fit the field, 40 * 1000 = 40000 does not. The append still
    // succeeds, so only the last error tells of the overflow, and it is read before the next
    // append can replace it.
    for (const char* amount : {"5", "40", "-32"}) {
        EXPECT_EQ(RynTableAppend(t), 0);
        EXPECT_EQ(RynTableSetStr(t, "MENGE", amount), 0);
        EXPECT_EQ(RynTableAppendConfirm(t), 0);
        if (std::string(amount) == "40") {
            EXPECT_EQ(lastError(), -81);  // "Bereichsüberlauf"
        }
    }
    const struct {
        int32_t record;
        const char* thousand;
    } cases[] = {{1, "5000"}, {2, "0"}, {3, "-32000"}};
    for (const auto& c : cases) {
        RynTableSetRecNo(t, c.record);
        EXPECT_EQ(text(t, "TAUSEND"), c.thousand) << c.record;
    }
}

TEST_F(StatementsTest, ALinkFieldColumnShowsTheLinkedRecord) {
    const uint8_t supplier = create("LIEFER.DAT", {{"NR", 9, 0, "NAME"}, {"NAME", 1, 20}});
    const TableHdl s = RynTableCreate(supplier);
    EXPECT_EQ(RynTableAppend(s), 0);
    EXPECT_EQ(RynTableSetStr(s, "NAME", "Hofmann"), 0);
    EXPECT_EQ(RynTableAppendConfirm(s), 0);
    const uint8_t order = create("BEST.DAT", {{"POSTEN", 1, 10}, {"LIEFERANT", 10, 0, "LIEFER"}});
    const TableHdl o = RynTableCreate(order);
    EXPECT_EQ(RynTableAppend(o), 0);
    // The link holds the number of the only supplier, yet the column below shows that supplier's
    // name.
    EXPECT_EQ(RynTableSetStr(o, "LIEFERANT", "1"), 0);
    EXPECT_EQ(RynTableAppendConfirm(o), 0);
    EXPECT_EQ(RynTableFirst(o), 1);
    // Set by hand, since compile would resolve the names against the relation of the fixture.
    CurrentTable = order;
    std::string column = "LIEFERANT";
    uint32_t mask = 0;
    ASSERT_EQ(Tokenize(column, mask), 0);
    // The export takes a column as one length byte followed by that many bytes of tokens.
    std::string cell(1, static_cast<char>(column.size()));
    cell += column;
    char buffer[32] = {};
    EXPECT_EQ(RynTableGetBrowserCol(o, cell.data(), buffer, 20), 0);
    EXPECT_STREQ(buffer, "Hofmann");

    // Through a link path: read, and written by a statement into the linked record.
    TableOf(order)->currentRecord = 1;
    RereadCurrentRecord(order);
    CurrentTable = order;
    BindLinkFields(1);
    // Set again so that the names below resolve against the order relation, whatever
    // BindLinkFields left here.
    CurrentTable = order;
    std::string path = "LIEFERANT.NAME";
    ASSERT_EQ(Tokenize(path, mask), 0);
    // Makes sure that the checks below exercise a link path and not a plain field.
    ASSERT_EQ(TokenAt(path, 1), kTokLinkPath);
    EXPECT_EQ(BrowseColumnText(path), "Hofmann");
    std::string statement = "LIEFERANT.NAME = \"Meier\", POSTEN = \"Schrauben\"";
    ASSERT_EQ(Tokenize(statement, mask), 0);
    uint16_t error = 0;
    // The statement writes two relations, the supplier and the order, so every bit of the mask of
    // writable relations is set.
    ExecReplaceStatement(statement, false, 0, ~uint32_t{0}, 0, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(RynTableFirst(s), 1);
    EXPECT_EQ(text(s, "NAME"), "Meier");
    EXPECT_EQ(RynTableFirst(o), 1);
    EXPECT_EQ(text(o, "POSTEN"), "Schrauben");
    // A link path that reaches no record cannot be assigned.
    EXPECT_EQ(RynTableEdit(o), 0);
    EXPECT_EQ(RynTableSetStr(o, "LIEFERANT", "7"), 0);
    EXPECT_EQ(RynTableEditConfirm(o), 0);
    // The reread lets the statement see the link 7 just stored, which no supplier has. The tokens
    // that worked before now end in error 52.
    TableOf(order)->currentRecord = 1;
    RereadCurrentRecord(order);
    ExecReplaceStatement(statement, false, 0, ~uint32_t{0}, 0, error);
    EXPECT_EQ(error, 52);
}

TEST_F(StatementsTest, BrowserColumnExport) {
    const TokenString tokens = compile("(NAME + \"!\")");
    std::string column(1, static_cast<char>(tokens.size()));
    column += tokens;
    char buffer[8];
    // The filler shows how far the export writes: "Birne!" is cut to 4 characters, the terminator
    // lands in buffer[4], and buffer[5] must stay untouched. The buffer thus needs one byte more
    // than the limit passed.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(RynTableSetRecNo(t_, 2), 2);
    EXPECT_EQ(RynTableGetBrowserCol(t_, column.data(), buffer, 4), 0);
    EXPECT_STREQ(buffer, "Birn");
    EXPECT_EQ(buffer[5], 'x');
    EXPECT_EQ(RynTableGetBrowserCol(t_, nullptr, buffer, 4), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(RynTableGetBrowserCol(77, column.data(), buffer, 4), -101);
}

TEST_F(StatementsTest, ReplaceRewritesTheCurrentRecord) {
    standOn(2);
    uint16_t error = 0;
    ExecReplaceStatement(compile("NAME = \"Quitte\", PREIS = PREIS + 1"), false, 0,
                         uint32_t{1} << r_, 0, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(stored(2, "NAME"), "Quitte");
    // PREIS was 2.5 and is now 3.5, so the formula field was computed anew as part of the replace.
    EXPECT_EQ(stored(2, "DOPPELT"), "7.00");
    // The new name is found through the index.
    uint8_t exact = 0;
    EXPECT_EQ(RynTableFindRec(t_, "NAMEN.IND", "Quitte", &exact), 2);
}

TEST_F(StatementsTest, RefusedStatementsWriteNothing) {
    // The last three begin with a valid assignment to NAME. That NAME still reads Apfel afterwards
    // shows that an error further on keeps the earlier assignments from being stored too.
    const struct {
        const char* statement;
        uint16_t error;
    } cases[] = {
        {"DOPPELT = 3", 44},             // a formula field
        {"MENGE = \"viel\"", 44},        // a text into a number
        {"NAME \"x\"", 54},              // no "="
        {"NAME = \"x\" MENGE = 1", 56},  // no ","
        {"NAME = \"x\", 5", 52},         // not a field
        {"NAME = \"x\", MENGE = 40000", 81},  // more than the I field holds
    };
    for (const auto& c : cases) {
        standOn(1);
        uint16_t error = 0;
        ExecReplaceStatement(compile(c.statement), false, 0, uint32_t{1} << r_, 0, error);
        EXPECT_EQ(error, c.error) << c.statement;
        EXPECT_EQ(stored(1, "NAME"), "Apfel") << c.statement;
    }
    // Another relation is not writable unless the switch allows it.
    standOn(1);
    uint16_t error = 0;
    ExecReplaceStatement(compile("NAME = \"x\""), false, 0, 0, 0, error);
    EXPECT_EQ(error, 87);
    // A key field of the index the relation is walked by.
    TableDesc& t = *TableOf(r_);
    standOn(1);
    // Has to follow standOn, which sets the physical path. The mask allows the relation this time,
    // so error 87 comes from the index: a new NAME would move the record within the order being
    // walked.
    t.accessPath = kPathIndex;
    t.currentIndex = static_cast<uint8_t>(IndexNumberByName(r_, "NAMEN.IND"));
    ExecReplaceStatement(compile("NAME = \"Zitrone\""), false, 0, uint32_t{1} << r_, 0, error);
    EXPECT_EQ(error, 87);
    t.accessPath = kPathPhysical;
    EXPECT_EQ(stored(1, "NAME"), "Apfel");
}

TEST_F(StatementsTest, AppendAndItsCheck) {
    uint32_t mask = ~uint32_t{0};
    uint16_t error = 0;
    // Check mode reports errors and writes nothing.
    ExecAppendStatement(compile("NAME = \"Kiwi\", MENGE = \"viel\""), true, mask, error);
    EXPECT_EQ(error, 44);
    ExecAppendStatement(compile("NAME = \"Kiwi\", MENGE = 4"), true, mask, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(RynRltnRecordCount(r_), 2);
    ExecAppendStatement(compile("NAME = \"Kiwi\", MENGE = 4, PREIS = 0.5"), false, mask, error);
    EXPECT_EQ(error, 0);
    // The mask is passed by reference, and an append that writes takes the bit of its relation out
    // of it.
    EXPECT_FALSE(BitIn(mask, r_));
    EXPECT_EQ(RynRltnRecordCount(r_), 3);
    EXPECT_EQ(stored(3, "NAME"), "Kiwi");
    // The statement names neither NR nor DOPPELT: the append numbers the record itself and
    // computes 0.5 * 2.
    EXPECT_EQ(stored(3, "NR"), "3");
    EXPECT_EQ(stored(3, "DOPPELT"), "1.00");
    // No target relation.
    ExecAppendStatement(TokenString("\x40", 1), false, mask, error);
    EXPECT_EQ(error, 58);
}

}  // namespace
}  // namespace vortelle::testing
