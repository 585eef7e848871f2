// The lister and the error records it makes.

#include "engine/formula/rynvars.h"
#include "engine/formula/token_lister.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// Two open relations, the first one current: relation 1 has the single field NR, relation 2 five
// text fields of which PREIS is the fifth.
class ListerTest : public FormulaTest {
protected:
    void SetUp() override {
        FormulaTest::SetUp();
        TableLayout first;
        first.fields = {{"NR", kFieldN, 4, 8}};
        const TableLayout second = TextFieldTable({"F1", "F2", "F3", "F4", "PREIS"});
        openTable(first, "ERSTE.DAT");
        openTable(second, "kunde.dat");
        CurrentTable = 1;
        VariableDeclaration d;
        d.name = "x";
        NewVariable(d);
    }
    static std::string list(const std::string& text) {
        const Tokenized t = tokenize(text);
        EXPECT_EQ(t.error, 0) << text << ": " << FormulaError.text;
        return ListTokens(t.tokens, 1, 0);
    }
};

TEST_F(ListerTest, TokensListAsReadableText) {
    // The bytes read 02 05 00 for relation 2, field 5 with the low byte first, 82 for the
    // comparison, and 41 01 41 for a text of length 1.
    EXPECT_EQ(ListTokens(Bytes({0x02, 0x05, 0x00, 0x82, 0x41, 0x01, 0x41}), 1, 0),
              "$KUNDE.PREIS IST \"A\"");
    // NOT, OR and MONTH are listed in German although typed in English, and a tab inside a text
    // becomes a blank. The CHOICE listing ends in a NUL, so its string is built with the explicit
    // length 15; a plain literal would lose that byte.
    const struct {
        const char* text;
        std::string listing;
    } cases[] = {
        {"1 UND 2", "1,2"},
        {"NOT 1 OR 2", "NICHT 1ODER 2"},
        {"MONTH(3)", "MONAT(3)"},
        {"CHOICE(1, 'a', 'b')", std::string("XVAL 1,\"a\",\"b\"\0", 15)},
        {"1.25 + 300", "1.25+300"},
        {"x := 1", "x:=1"},
        {"3 IN [1, 2]", "3 IN [1,2]"},
        {"PRINT(1)", "PRINT 1"},
        {"\"a\tb\"", "\"a b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(list(c.text), c.listing) << c.text;
    // Neither relation 9 nor relation 7 is open, so both tokens list as undef.
    EXPECT_EQ(ListTokens(Bytes({0x09, 0x01, 0x00, 0x44, 0x07}), 1, 0), "undefundef");
    EXPECT_EQ(ListTokens(Bytes({0x44, 0x02}), 1, 0),
              OpenTables[2]->directory + OpenTables[2]->fileName);
}

TEST_F(ListerTest, ErrorsAreRecordedAtTheirListingPosition) {
    const Tokenized t = tokenize("1 + 2 - 'a'");
    ASSERT_EQ(t.error, 0);
    const Evaluated e = evaluate(t.tokens);
    EXPECT_EQ(e.status, 44);
    EXPECT_EQ(FormulaError.text, "1+2-\"a\"");
    EXPECT_EQ(FormulaError.code, 44);
    EXPECT_EQ(FormulaError.position, 8);  // evaluation stopped behind the text operand
    EXPECT_EQ(LastErrorPosition, 8);
    uint16_t mark = 0;
    // In front of byte 6 the listing holds "1+2", so the mark is 3, the number of characters
    // before the '-'.
    ListTokens(t.tokens, 1, 6, &mark);  // the '-' is byte 6
    EXPECT_EQ(mark, 3);
    // Only the first error stays when reporting is conditional.
    ReportTokenErrorIfEnabled(45, t.tokens, 1, 1);
    EXPECT_EQ(FormulaError.code, 44);
}

TEST_F(ListerTest, FormulaTextsCompareByTheirTokens) {
    EXPECT_TRUE(CompareFormulaTexts(2, "PREIS + 1", "PREIS+1"));
    EXPECT_TRUE(CompareFormulaTexts(2, "monat(3)", "MONTH ( 3 )"));
    EXPECT_FALSE(CompareFormulaTexts(2, "PREIS", "F1"));
    EXPECT_FALSE(CompareFormulaTexts(2, "PREIS", "GIBTSNICHT"));
    // Two texts that fail alike, with the same tokens before the error, compare equal.
    EXPECT_TRUE(CompareFormulaTexts(1, "PREIS", "F1"));
    // The comparisons ran in the relation they were given, 2 or 1, and must leave the current one
    // as it was.
    EXPECT_EQ(CurrentTable, 1);
}

}  // namespace
}  // namespace vortelle::testing
