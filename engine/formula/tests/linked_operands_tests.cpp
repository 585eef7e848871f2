// Operands that reach beyond the current record: link paths read and assigned, memo
// assignments, blob sizes, and the compiled program symbols written through a memory image.

#include "engine/formula/formeln.h"
#include "engine/formula/procedures.h"
#include "engine/formula/rynvars.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/index_files.h"
#include "engine/storage/line_list.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/mem_file.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/records.h"
#include "formula_test_support.h"

namespace vortelle::testing {
namespace {

// Evaluates formulas that follow links or touch memo, blob and program files, using small tables
// written for each test. The link tests share openItemsAndArticles, which places the items in slot
// 1 and the articles in slot 2; goTo then selects a record and rereads it, and text shows a field
// from the record buffer. Assignments need WriteEnabled set to 1, and their effect is checked in
// the buffer or after a reread.
class LinkedOperandsTest : public FormulaTest {
protected:
    // POSTEN (items) link to ARTIKEL (articles) through their L field.
    void openItemsAndArticles() {
        TableLayout items;
        // The ID key entries below repeat the number, size and type of a field: NR for the items,
        // BEZ for the articles. An article is therefore identified by its name, which the
        // assignment by 'Apfel' relies on.
        items.fields = {{"NR", kFieldN, 4, 8}, {"ARTIKEL(ARTIKEL)", kFieldL, 4, 8}};
        items.idKey[0] = 1;
        items.idKey[2] = 4;
        items.idKey[4] = kFieldN;
        items.nextAutoNumber = 3;
        // Item 1 links to article 2, Birne. Item 2 links to article 9, which does not exist, to
        // give the tests a broken link.
        items.records = {i32(1) + i32(2), i32(2) + i32(9)};
        TableLayout articles;
        articles.fields = {{"NR", kFieldN, 4, 8}, {"BEZ", kFieldS, 21, 20}};
        articles.idKey[0] = 2;
        articles.idKey[2] = 21;
        articles.idKey[4] = kFieldS;
        articles.nextAutoNumber = 3;
        articles.records = {i32(1) + shortText("Apfel", 20), i32(2) + shortText("Birne", 20)};
        openTable(items, "POSTEN.DAT");
        openTable(articles, "ARTIKEL.DAT");
        // Both tables must be open by now, because the link field of slot 1 refers to the table in
        // slot 2.
        BindLinkFields(1);
        CurrentTable = 1;
        goTo(1, 1);
    }
    static void goTo(uint8_t slot, uint32_t n) {
        TableOf(slot)->currentRecord = static_cast<int32_t>(n);
        ASSERT_EQ(RereadCurrentRecord(slot), 0);
    }
    static std::string text(uint8_t slot, uint16_t field) {
        const TableDesc& t = *TableOf(slot);
        std::string value;
        FieldToStr(t, field, t.recordBuffer, t.fields.data(), value);
        return value;
    }
};

TEST_F(LinkedOperandsTest, LinkPathsReadTheLinkedRecord) {
    openItemsAndArticles();
    const Tokenized t = tokenize("ARTIKEL.BEZ + '!'");
    ASSERT_EQ(t.error, 0) << FormulaError.text;
    EXPECT_EQ(Hex(t.tokens.substr(0, 8)), "FE 01 01 02 00 02 02 00");
    const int32_t articleBefore = TableOf(2)->currentRecord;
    const Evaluated e = evaluate(t.tokens);
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.text(), "Birne!");
    EXPECT_EQ(e.depth, 1);  // the path starts in the current relation
    // The articles stand where they stood.
    EXPECT_EQ(TableOf(2)->currentRecord, articleBefore);
    EXPECT_EQ(evaluate(t.tokens, 0).status, -1);
    // An item whose article does not exist reads an empty record.
    goTo(1, 2);
    EXPECT_EQ(evaluate(t.tokens).text(), "!");
}

TEST_F(LinkedOperandsTest, LinkPathAssignmentsRewriteTheLinkedRecord) {
    openItemsAndArticles();
    const Tokenized t = tokenize("ARTIKEL.BEZ := 'Banane'");
    ASSERT_EQ(t.error, 0);
    EXPECT_EQ(evaluate(t.tokens, 0).status, -1);     // checking stores nothing
    EXPECT_EQ(evaluate(t.tokens).text(), "Banane");  // nor does evaluating without writing
    // Rereads the article, so the comparison is with the stored record and not with whatever the
    // buffer last held.
    goTo(2, 2);
    EXPECT_EQ(text(2, 2), "Birne");
    WriteEnabled = 1;
    EXPECT_EQ(evaluate(t.tokens).status, 0);
    // Adding a number and a text fails with 44, and the reread below still finds Banane, so
    // nothing was stored.
    EXPECT_EQ(evaluate(tokenize("ARTIKEL.BEZ := 1 + 'x'").tokens).status, 44);
    goTo(2, 2);
    EXPECT_EQ(text(2, 2), "Banane");
    // Still two records: the assignment rewrote the article and did not append one.
    EXPECT_EQ(TableOf(2)->recordCount, 2);
    // The ID index follows the new name.
    EXPECT_EQ(IndexesAgreeWithRecords(2), "");
}

TEST_F(LinkedOperandsTest, FieldAssignmentsResolveLinkFieldsByTheirTargetsKey) {
    openItemsAndArticles();
    WriteEnabled = 1;
    EXPECT_EQ(run("ARTIKEL := 'Apfel'").status, 0);
    // The link field follows the four bytes of NR. It held 2 and now holds 1, the number of Apfel.
    EXPECT_EQ(GetLe32(TableOf(1)->recordBuffer + 4), 1u);
}

TEST_F(LinkedOperandsTest, MemoValuesAreCopiedIntoMemoFields) {
    TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8},
                     {"ALT", kFieldM, 4, 1},
                     {"NEU", kFieldM, 4, 1},
                     {"ZAHL", kFieldI, 2, 6}};
    layout.records = {i32(1) + i32(0) + i32(0) + i16(0)};
    write("M.MMO", i32(1) + i32(0) + std::string(248, '\0'));
    openTable(layout, "M.DAT");
    goTo(1, 1);
    LineList lines;
    lines.add("erste Zeile", 0);
    lines.add("zweite", 0);
    uint32_t ref = 0;
    ASSERT_EQ(WriteMemo(1, 2, ref, lines), 0);
    static int changed = 0;
    // A static keeps its value if the test is repeated in the same process, so it is set back
    // here.
    changed = 0;
    FormulaHookSet formula = FormulaHooks;
    // Adds the relation number, so the expected 1 stands for one call for relation 1.
    formula.MemoChangedHook = [](uint8_t relation, uint16_t) { changed += relation; };
    InstallFormulaHooks(formula);
    WriteEnabled = 1;
    const Evaluated e = run("NEU := ALT");
    EXPECT_EQ(e.status, 0);
    EXPECT_EQ(e.type, kValueMemo);
    EXPECT_EQ(changed, 1);
    // NEU lies at byte 8, after four bytes each for NR and ALT.
    const uint32_t copy = GetLe32(TableOf(1)->recordBuffer + 8);
    EXPECT_NE(copy, 0u);
    // The reference must be a new one: NEU gets its own copy of the lines and does not share the
    // memo of ALT.
    EXPECT_NE(copy, ref);
    LineList back;
    ASSERT_EQ(ReadMemo(1, copy, back), 0);
    ASSERT_EQ(back.lines.size(), 2u);
    EXPECT_EQ(back.lines[1].text, "zweite");
    // A memo value goes into memo fields only.
    EXPECT_EQ(run("ZAHL := ALT").status, 0);
    EXPECT_EQ(run("ZAHL").real(), 0);
    EXPECT_EQ(changed, 1);
}

TEST_F(LinkedOperandsTest, BlobSizesLeaveOutTheKindWord) {
    TableLayout layout;
    layout.fields = {{"NR", kFieldN, 4, 8}, {"BILD", kFieldP, 4, 1}};
    layout.records = {i32(1) + i32(0)};
    write("B.BLB", i32(1) + i32(0) + i32(512) + std::string(500, '\0'));
    openTable(layout, "B.DAT");
    goTo(1, 1);
    ASSERT_EQ(BlobPutInit(1, 10), 0);
    // Ten bytes go in, a two-byte kind word and eight characters, so the size reported below is 8.
    // The literal is split because the digits after \\x00 would otherwise be read as part of the
    // escape.
    ASSERT_EQ(BlobPutBlock(10,
                           "\x02\x00"
                           "12345678"),
              10);
    const uint32_t ref = BlobPutDone();
    ASSERT_NE(ref, 0u);
    PutLe32(TableOf(1)->recordBuffer + 4, ref);
    EXPECT_EQ(BlobSizeOfField(1, 2), 8);
    PutLe32(TableOf(1)->recordBuffer + 4, 0);
    // A reference of 0 gives -2, not 0, so callers must expect a negative size for an empty field.
    EXPECT_EQ(BlobSizeOfField(1, 2), -2);
}

TEST_F(LinkedOperandsTest, FormulaIndexesAreChosenByTheirTokens) {
    openTable(numberedTable(1), "T.DAT");
    ASSERT_NE(FormulaServiceHooks.IndexChoiceProc, nullptr);
    // The two spellings differ in spaces and quotes but match as tokens, so the index is accepted.
    EXPECT_TRUE(FormulaServiceHooks.IndexChoiceProc(1, "NAME + 'x'", "NAME+\"x\""));
    EXPECT_FALSE(FormulaServiceHooks.IndexChoiceProc(1, "NAME", "NR"));
}

TEST_F(LinkedOperandsTest, CompiledProgramSymbolsGoThroughAMemoryImage) {
    int position = 1;
    uint16_t error = 0;
    DefineVariables(0, "zahl: REAL", position, error, false);
    const std::string file = name("P.PRG");
    MemFileBuffer out;
    MemFileCreate(out, file);
    EXPECT_EQ(SaveCompiledProgram(out), 0);
    MemFileClose(out);
    // Starts the language afresh between saving and loading, so that zahl has to come from the
    // image.
    InitFormulaLanguage();
    MemFileBuffer in;
    MemFileLoad(in, file);
    ASSERT_EQ(MemFileStatus, 0);
    EXPECT_EQ(LoadCompiledProgram(in), 0);
    EXPECT_NE(FindVariable("zahl"), 0);
    // A cut image is a read past its end.
    in.position = 0;
    // Three bytes are too few for the saved symbols; the position goes back to 0 because the first
    // load moved it. Both the result and MemFileStatus must then report 2.
    in.size = 3;
    EXPECT_EQ(LoadCompiledProgram(in), 2);
    EXPECT_EQ(MemFileStatus, 2);
    MemFileClose(in);
}

}  // namespace
}  // namespace vortelle::testing
