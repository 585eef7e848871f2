// Data fields: entry checks by data type, check settings, editability, lists, yes/no
// values, relation field lines, memo continuation and the entry pictures.

#include <gtest/gtest.h>

#include <memory>

#include "webext/server/tests/mask_fixtures.h"
#include "webext/foundation/tests/test_support.h"
#include "webext/foundation/textual_context.h"
#include "webext/server/data_source.h"
#include "webext/server/input_field.h"
#include "webext/server/picture_validator.h"
#include "webext/server/ryn_mask.h"
#include "webext/server/tests/engine_relation.h"
#include "webext/server/typed_fields.h"

namespace kep {

namespace {

// A formula engine that needs no table: the text of a condition decides its outcome. "broken" does
// not compile, "holds" is fulfilled, and other texts compile but are not fulfilled.
class Selections : public TFormulaEngine {
public:
    int16_t TokenizeSelection(TableHdl, char* tokens, const char* text) override {
        if (std::string(text) == "broken") return 4;
        // The tokens are the text itself, so EvalSelection can recognise it later. The caller's
        // buffer must hold kTokenSize bytes; longer texts are cut off.
        std::snprintf(tokens, kTokenSize, "%s", text);
        return 0;
    }
    int16_t EvalSelection(TableHdl, const char* tokens) override {
        // 0 means that the condition is fulfilled and 1 that it is not, the reverse of a truth
        // value.
        return std::string(tokens) == "holds" ? 0 : 1;
    }
    int16_t CheckExpression(TableHdl, const char* text) override {
        return std::string(text) == "broken" ? 7 : 0;
    }
};

// Builds a field without a page, and so without a data source; its checks work on the texts alone.
TInputField Field(int16_t dataType) {
    return TInputField(nullptr, 1, dataType, {0, 0, 300, 30}, "F");
}

// The answers are -1 for a text that is no value of the type, -2 for a value outside the type's
// limits or the given range, and -5 for a misfit with the picture. Empty input passes, and dtReal5
// is not checked.
TEST(InputField, EntryCheckByDataTypeAndInput) {
    struct Case {
        int16_t dataType;
        int checkKind;
        // Two bounds separated by a line break, or the picture for kind 4. Both bounds belong to
        // the range: 10 passes 1 to 10, while 11 and 0 answer -2.
        const char* range;
        const char* input;
        int16_t expected;
    } cases[] = {
        {dtText, 0, "", "irgendwas", 0},
        {dtText, 4, "###-##", "123-45", 0},
        {dtText, 4, "###-##", "12-345", -5},
        {dtText, 4, "###-##", "123", -5},
        {dtByte, 0, "", "255", 0},
        {dtByte, 0, "", "256", -2},
        {dtByte, 0, "", "-1", -2},
        {dtByte, 0, "", "12a", -1},
        {dtInteger, 0, "", "-32767", 0},
        {dtInteger, 0, "", "32768", -2},
        {dtInteger, 1, "1\r\n10", "10", 0},
        {dtInteger, 1, "1\r\n10", "11", -2},
        {dtInteger, 1, "1\r\n10", "0", -2},
        {dtReal, 0, "", "12,5", 0},
        {dtReal, 0, "", "12.5", 0},
        {dtReal, 0, "", "1e39", -2},
        {dtReal, 0, "", "zwölf", -1},
        {dtReal, 2, "0,5\r\n99,25", "99,25", 0},
        {dtReal, 2, "0,5\r\n99,25", "99,26", -2},
        {dtReal, 2, "0,5\r\n99,25", "0,4", -2},
        {dtDate, 0, "", "24.12.2026", 0},
        {dtDate, 0, "", "24,12,2026", 0},
        {dtDate, 0, "", "31.02.2026", -1},
        {dtDate, 0, "", "Weihnachten", -1},
        {dtDate, 1, "01.01.2026\r\n31.12.2026", "24.12.2026", 0},
        {dtDate, 1, "01.01.2026\r\n31.12.2026", "01.01.2027", -2},
        {dtTime, 0, "", "12:30", 0},
        {dtTime, 0, "", "25:99", -1},
        {dtReal5, 0, "", "was auch immer", 0},
        {dtInteger, 0, "", "", 0},
    };
    for (const Case& c : cases) {
        TInputField f = Field(c.dataType);
        // With kind 0 the field keeps no check of its own, so just the limits of its type apply,
        // as for 256 in a byte.
        if (c.checkKind) f.SetCheck(c.checkKind, c.range, "");
        EXPECT_EQ(f.CheckEntry(c.input), c.expected)
            << "type " << c.dataType << " input " << c.input;
    }
}

TEST(InputField, ChecksAreStoredAsValuesAndGivenBackAsText) {
    TInputField date = Field(dtDate);
    date.SetCheck(1, "01.01.2026\r\n31.12.2026", "");
    EXPECT_EQ(date.checkKind, 1);
    // Dates are kept as integers that grow with the calendar, so a range check is a plain
    // comparison.
    EXPECT_LT(date.minInt, date.maxInt);
    std::string text, message;
    // Answers the kind and rebuilds the text from the stored values.
    EXPECT_EQ(date.GetOwnCheck(text, message), 1);
    EXPECT_EQ(text, "01.01.2026\r\n31.12.2026");

    TInputField real = Field(dtReal);
    real.SetCheck(1, "1,5\r\n2,25", "");  // the kind follows the data type
    EXPECT_EQ(real.checkKind, 2);
    EXPECT_DOUBLE_EQ(real.maxReal, 2.25);
    real.GetOwnCheck(text, message);
    // The text comes from the numbers and not from what was typed: 1,5 comes back as 1,50.
    EXPECT_EQ(text, "1,50\r\n2,25");  // the engine writes decimal commas

    TInputField text1 = Field(dtText);
    text1.SetCheck(3, "NAME <> \"\"", "Bitte einen Namen");
    EXPECT_EQ(text1.GetOwnCheck(text, message), 3);
    EXPECT_EQ(message, "Bitte einen Namen");

    // a range without its line break keeps no check
    TInputField number = Field(dtInteger);
    // SetCheck drops an unusable range silently; the reason has to be asked for with
    // CheckCheckTexts, which answers -3 for the same text.
    number.SetCheck(1, "5", "");
    EXPECT_EQ(number.checkKind, 0);
    EXPECT_EQ(number.CheckCheckTexts(1, "5"), -3);
}

TEST(InputField, CheckTextsAreValidatedBeforeTheyAreStored) {
    Selections s;
    // Declared after s and therefore destroyed before it, so the engine outlives its use here.
    UseFormulas use(&s);
    struct Case {
        int16_t dataType;
        int kind;
        const char* text;
        int16_t expected;
    } cases[] = {
        {dtInteger, 1, "1\r\n10", 0}, {dtInteger, 1, "1\r\nzehn", -1},
        {dtByte, 1, "0\r\n300", -2},  {dtReal, 2, "0,5\r\n1,5", 0},
        {dtText, 1, "1\r\n2", -3},    {dtDate, 1, "01.01.2026\r\n32.01.2026", -1},
        {dtText, 3, "broken", -4},    {dtText, 3, "NAME = 1", 0},
        {dtText, 4, "{##", -5},       {dtText, 4, "[##]-#", 0},
        {dtText, 4, "##;", -5},       {dtText, 9, "x", 0},
    };
    for (const Case& c : cases) {
        TInputField f = Field(c.dataType);
        // -1 is a bound that is no value of the type, -2 a bound beyond its limits, as 300 for a
        // byte, -3 a range that the field cannot have, -4 a condition that does not compile and -5
        // a bad picture. The unknown kind 9 passes.
        EXPECT_EQ(f.CheckCheckTexts(c.kind, c.text), c.expected) << c.text;
    }
    TInputField f = Field(dtInteger);
    // The same limits with the bounds given separately: 40000 is too large for an integer field.
    EXPECT_EQ(f.CheckRangeTexts("1", "40000"), -2);
    // The answer names the empty text by its place, -1 for the first and -3 for the third. A null
    // second text passes.
    EXPECT_EQ(TInputField::CheckLookupTexts("", "b", "c"), -1);
    EXPECT_EQ(TInputField::CheckLookupTexts("a", "b", ""), -3);
    EXPECT_EQ(TInputField::CheckLookupTexts("a", nullptr, "c"), 0);
}

TEST(InputField, EditableByModeLockAndFormula) {
    Selections s;
    UseFormulas use(&s);
    struct Case {
        int lockMode;
        const char* condition;
        bool formula;
        bool view, edit, append;
    } cases[] = {
        {0, "", false, false, true, true},        {1, "", false, false, false, true},
        {2, "", false, false, false, false},      {3, "", false, false, false, false},
        {0, "holds", false, false, false, false},  // the lock condition holds
        {0, "fails", false, false, true, true},   {1, "fails", false, false, false, true},
        {0, "broken", false, false, true, true},  // a condition that does not compile
        {0, "", true, false, false, false},       // a formula field never is
    };
    // The argument of IsEditable is the mode: 0 viewing, 1 editing, 2 appending. Lock mode 0 opens
    // the field in the last two, 1 just when appending, 2 and 3 in none. A fulfilled lock
    // condition closes it as well, while one that does not compile counts as not fulfilled.
    for (const Case& c : cases) {
        TInputField f = Field(dtText);
        f.lockMode = int16_t(c.lockMode);
        f.lockCondition = c.condition;
        if (c.formula) f.SetAutoEntry(1, "A+B");
        EXPECT_EQ(f.IsEditable(0), c.view) << c.lockMode << c.condition;
        EXPECT_EQ(f.IsEditable(1), c.edit) << c.lockMode << c.condition;
        EXPECT_EQ(f.IsEditable(2), c.append) << c.lockMode << c.condition;
    }
    // A number the system assigns cannot be typed in even for a new record.
    TAutoNoField autoNo(nullptr, {0, 0, 10, 10}, "NR");
    EXPECT_FALSE(autoNo.IsEditable(2));
}

TEST(InputField, ListsAndLookups) {
    TInputField f = Field(dtText);
    TRect r;
    // Without a list there is no button: the answer is 0 and the rectangle is empty.
    EXPECT_EQ(f.GetListButtonRect(r), 0);
    EXPECT_EQ(r.right, 0);
    std::string item = "x";
    // An index without an item still answers true, but clears the text, so the "x" must be gone.
    EXPECT_TRUE(f.GetListItem(0, item));
    EXPECT_EQ(item, "");
    f.SetList("Rot,Grün,Blau", ',', true);
    EXPECT_EQ(f.listMode, 1);
    EXPECT_EQ(f.CountListItems(), 3);
    EXPECT_TRUE(f.GetListItem(2, item));
    EXPECT_EQ(item, "Blau");
    EXPECT_EQ(f.FindListItem("Grün"), 1);
    std::string list;
    bool open = true;
    // The items are stored one by one, so they can be joined again with another separator than the
    // one they came with. The flag comes back reversed: SetList got true, open is false.
    EXPECT_TRUE(f.GetList(list, ';', open));
    EXPECT_EQ(list, "Rot;Grün;Blau");
    EXPECT_FALSE(open);
    f.GetListButtonRect(r);
    // The button is three quarters as wide as it is high, in whole numbers: a height of 30 would
    // give 22.
    EXPECT_EQ(r.left, r.right - (r.bottom - r.top) * 3 / 4);
    // A lookup takes the place of the fixed list, so GetList answers false afterwards.
    f.SetLookup("ORTE", "NAME", "PLZ", false);
    std::string a, b, c;
    EXPECT_TRUE(f.GetLookup(a, b, c, open));
    EXPECT_TRUE(open);
    EXPECT_EQ(c, "PLZ");
    EXPECT_FALSE(f.GetList(list, ';', open));
}

TEST(YesNoField, StyleFiveMapsTheEngineTextToItsList) {
    TRynMask mask(1, nullptr);
    auto* yes = new TYesNoField(mask.PageAt(0), 5, {0, 0, 10, 10}, "AKTIV");
    // The mask receives the element here, and the test does not delete it itself.
    mask.InsertElement(0, -1, yes);
    EXPECT_EQ(yes->caption, "");
    // without a source the value text is the field name ("AKTIV" does not start with J)
    std::string v;
    yes->GetValueText(v);
    EXPECT_EQ(v, "Nein");
    yes->fieldName = "Ja";
    yes->GetValueText(v);
    EXPECT_EQ(v, "Ja");
    // Style 1 does no mapping: the text comes back as it is although it starts with J, and the
    // field name serves as caption, which stays empty in style 5.
    auto* plain = new TYesNoField(mask.PageAt(0), 1, {0, 0, 10, 10}, "Jein");
    mask.InsertElement(0, -1, plain);
    EXPECT_EQ(plain->caption, "Jein");
    plain->GetValueText(v);
    EXPECT_EQ(v, "Jein");
    std::string list;
    bool open = true;
    EXPECT_TRUE(plain->GetList(list, ',', open));
    // This list is there without a SetList. Its first item carries a trailing blank, "Ja ".
    EXPECT_EQ(list, "Ja ,Nein");
    EXPECT_FALSE(open);
}

TEST(RelationField, SetLinesKeepsAtLeastTwo) {
    TRelationField f(nullptr, 1, {0, 0, 10, 10}, "POSTEN");
    EXPECT_EQ(f.lines, 3);
    // A smaller number is raised to 2, while 4 is taken as given.
    f.SetLines(1);
    EXPECT_EQ(f.lines, 2);
    f.SetLines(4);
    EXPECT_EQ(f.lines, 4);
    std::string v;
    f.GetValueText(v);
    EXPECT_EQ(v, "POSTEN");
}

// prIncomplete means that more input could still fit, as "123" for "###-##"; prError that nothing
// typed after it could help. A faulty picture gives prSyntax whatever the input is, and so does an
// empty one.
TEST(PictureValidator, Pictures) {
    struct Case {
        const char* picture;
        const char* input;
        TPicResult expected;
    } cases[] = {
        {"###-##", "123-45", prComplete},
        {"###-##", "123", prIncomplete},
        {"###-##", "12a", prError},
        {"###-##", "", prEmpty},
        {"&&##", "ab12", prComplete},
        {"??", "a1", prError},
        {"*#", "", prEmpty},
        {"*#", "12345", prComplete},
        {"*3#", "123", prComplete},
        {"*3#", "1234", prError},
        {"#[#]", "1", prComplete},
        {"#[#]", "12", prComplete},
        {"{Ja,Nein}", "nein", prComplete},
        {"{Ja,Nein}", "Vielleicht", prError},
        {"#;*", "1*", prComplete},
        {"@@!", "a b", prComplete},
        {"*{#,#}", "12345678901234567890123456789012345678901234567890", prComplete},
        {"{##", "12", prSyntax},
        {"##]", "12", prSyntax},
        {"#;", "1", prSyntax},
        {"", "1", prSyntax},
    };
    for (const Case& c : cases) {
        // In "*{#,#}" both alternatives fit each of the 50 digits, so trying out the combinations
        // would mean 2 to the power of 50 ways. The case finishes in time only if the validator
        // does not walk through them.
        TPictureValidator v(c.picture, false);
        // Picture takes its text by a reference it may write to, so it gets a copy of the literal.
        std::string input = c.input;
        EXPECT_EQ(v.Picture(input, false), c.expected) << c.picture << " / " << c.input;
    }
    TPictureValidator v("###", false);
    // IsValid accepts empty input, which Picture reports as prEmpty, but refuses a beginning such
    // as "12".
    EXPECT_TRUE(v.IsValid(""));
    EXPECT_TRUE(v.IsValid("123"));
    EXPECT_FALSE(v.IsValid("12"));
}

TEST(RynMask, EntryCheckMessagesNameTheField) {
    // The message is in Windows-1252. The literal is split after \xdf because the following e
    // would otherwise be read as another hex digit.
    EXPECT_EQ(EntryCheckMessage(-2, "MENGE"),
              "Der Wert im Feld MENGE liegt au\xdf"
              "erhalb des erlaubten Bereichs.");
    EXPECT_EQ(EntryCheckMessage(-99, "X"), "Die Eingabe im Feld X wurde abgelehnt.");
    // A name of 60 letters may not appear with 41 of them in a row, so at most 40 are shown.
    EXPECT_EQ(EntryCheckMessage(-1, std::string(60, 'N')).find(std::string(41, 'N')),
              std::string::npos);
}

// ---- fields on an engine relation ----

class FieldsOnTable : public EngineRelationTest {
protected:
    // Writes "Kunde 0" to "Kunde count-1" through the caller's own source, so its current record
    // changes along the way.
    void Fill(TRynDataSource& s, int count) {
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(s.Append(), 0);
            ASSERT_EQ(
                RynTableSetStr(s.GetTableHandle(), "NAME", ("Kunde " + std::to_string(i)).c_str()),
                0);
            ASSERT_EQ(s.Post(), 0);
        }
    }
};

// Notes drawn texts with their top edge, as "Kunde 0@0", so a test can check content and line
// position together. What is not drawn through DrawText goes to the stream.
class DrawRecorder : public TTextualContext {
public:
    DrawRecorder() : TTextualContext("rec", &out, false) {}
    // The text is taken by its count, since it need not end there.
    int DrawText(const char* text, int count, const TRect& r, uint16_t) override {
        drawn.push_back(std::string(text, size_t(count)) + "@" + std::to_string(r.top));
        return 0;
    }
    TMemStream out{0, 1024};
    std::vector<std::string> drawn;
};

TEST_F(FieldsOnTable, RelationFieldDrawsAtMostItsLines) {
    TRynDataSource related(relation);
    Fill(related, 5);
    TRynMask mask(1, nullptr);
    auto* field = new TRelationField(mask.PageAt(0), 1, {0, 0, 300, 100}, "POSTEN");
    mask.InsertElement(0, -1, field);
    // Without a frame the first line starts at the very top, which the expected 0 relies on.
    field->frameStyle = 0;
    field->related = new TRynDataSource(relation);
    field->displayField = "NAME";
    DrawRecorder rec;
    TPoint end;
    // Five records exist but the field has its default of 3 lines, so the drawing stops after
    // "Kunde 2". The lines stand one line height apart.
    field->Draw(rec, 0, 0, end, true, false, false);
    const int h = mask.GetLineHeight(0);
    EXPECT_EQ(rec.drawn, (std::vector<std::string>{"Kunde 0@0", "Kunde 1@" + std::to_string(h),
                                                   "Kunde 2@" + std::to_string(2 * h)}));
}

TEST_F(FieldsOnTable, DefaultLayoutPlacesFieldsInTwoColumns) {
    TRynDataSource source(relation);
    // The constructor lays out the page from the table's fields: labels at even indexes, their
    // fields after them. NAME and NOTIZ share the first row at 20 and 560, and BILD starts the
    // second row at 20.
    TRynMask mask(&source, false);
    ASSERT_EQ(mask.GetCount(), 1);
    TMaskPage* page = mask.PageAt(0);
    EXPECT_EQ(page->width, 1100);
    ASSERT_EQ(page->GetCount(), 6);  // a label and a field for each of the three fields
    EXPECT_EQ(page->ElementAt(0)->GetRect().left, 20);
    EXPECT_EQ(page->ElementAt(1)->GetRect().left, 240);
    EXPECT_EQ(page->ElementAt(2)->GetRect().left, 560);
    EXPECT_EQ(page->ElementAt(4)->GetRect().left, 20);
    EXPECT_GT(page->ElementAt(4)->GetRect().top, page->ElementAt(0)->GetRect().top);
    EXPECT_EQ(page->ElementAt(1)->kind, ekInput);
    EXPECT_EQ(page->ElementAt(3)->kind, ekMemo);
    EXPECT_EQ(page->ElementAt(5)->kind, ekPicture);
    std::unique_ptr<TStringList> names(mask.GetFieldNames());
    ASSERT_EQ(names->GetCount(), 3);
    EXPECT_STREQ(static_cast<const char*>(names->At(2)), "BILD");

    // The table form separates them: the first page holds the three labels, the second the fields
    // without labels, so the memo is at index 1 there and not 3.
    TMultiMask table(&source, false);
    ASSERT_EQ(table.GetCount(), 2);
    EXPECT_EQ(table.PageAt(0)->GetCount(), 3);
    EXPECT_EQ(table.PageAt(1)->layout, 1);
    auto* memo = table.PageAt(1)->ElementAt(1);
    EXPECT_EQ(memo->kind, ekMemo);
    EXPECT_EQ(memo->option & 4, 4);
    EXPECT_EQ(memo->frameStyle, 0);
    EXPECT_EQ(static_cast<TLabelElement*>(table.PageAt(0)->ElementAt(2))->caption, "BILD");
}

TEST_F(FieldsOnTable, UnknownFieldTypesGetNoElement) {
    FieldSpec spec{};
    std::strcpy(spec.Name, "X");
    TRynMask mask(1, nullptr);
    for (uint16_t type : {14, 99}) {
        spec.Type = type;
        // Types without a matching element answer null, so the result must be checked before it is
        // used; a field that was created belongs to the caller.
        EXPECT_EQ(mask.CreateField(spec, false), nullptr);
    }
    spec.Type = 3;
    spec.Size.Length = 2;
    std::unique_ptr<TMaskField> real(mask.CreateField(spec, false));
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(static_cast<TInputField*>(real.get())->align, 2);
    EXPECT_EQ(static_cast<TInputField*>(real.get())->lines, 2);
}

TEST_F(FieldsOnTable, MemoContinuesOnTheNextPageAtTheFirstCharacterNotDrawn) {
    TRynDataSource s(relation);
    std::string text;
    for (int i = 0; i < 40; ++i) text += "Zeile " + std::to_string(i) + "\r\n";
    TFormattedText memo(text.c_str(), 80);
    ASSERT_EQ(s.Append(), 0);
    s.SetMemo("NOTIZ", &memo);
    // NAME is left empty, but the memo alone keeps the record from being dropped, as the move to
    // record 1 shows.
    ASSERT_EQ(s.Post(), 0);
    ASSERT_EQ(s.MoveTo(mtFirst), 1);
    TRynMask mask(1, &s);
    auto* field = new TMemoField(mask.PageAt(0), {0, 0, 2000, 100}, "NOTIZ");
    mask.InsertElement(0, -1, field);
    DrawRecorder first;
    // The page ends at 500, too early for 40 lines, so Print leaves a continuation in the
    // parameters; the field's own height of 100 does not matter for that.
    TPrintParams p(0, 0, 2000, 500, false);
    field->Print(first, p);
    ASSERT_NE(p.continuation, nullptr);
    const std::string one = Contents(first.out);
    DrawRecorder second;
    TPrintParams q(0, 0, 2000, 30000, false);
    // Hands the place where the first page stopped to the second, which is tall enough for the
    // rest. A null continuation afterwards says that the memo is finished.
    q.continuation = p.continuation;
    field->Print(second, q);
    EXPECT_EQ(q.continuation, nullptr);
    const std::string two = Contents(second.out);
    EXPECT_EQ(one.find("Zeile 39"), std::string::npos);
    EXPECT_NE(two.find("Zeile 39"), std::string::npos);
    EXPECT_EQ(two.find("Zeile 0\r"), std::string::npos);
    // the first line of the second page is the one after the last of the first
    const std::size_t cut = one.rfind("Zeile ");
    // Reads the number behind the last "Zeile " of the first page; the 6 skips that word and its
    // blank. If it were 17, the first line found on the second page would have to be "Zeile 18".
    const int last = std::stoi(one.substr(cut + 6));
    EXPECT_EQ(two.find("Zeile " + std::to_string(last + 1)), two.find("Zeile "));
}

}  // namespace

namespace {

TEST_F(FieldsOnTable, CheckValueStoresThroughTheSourcesFieldCheck) {
    TRynDataSource s(relation);
    // The value can be stored because a record is being appended; Cancel at the end discards it.
    ASSERT_EQ(s.Append(), 0);
    TRynMask mask(1, &s);
    auto* field = new TInputField(mask.PageAt(0), 1, dtText, {0, 0, 300, 30}, "NAME");
    mask.InsertElement(0, -1, field);
    field->SetCheck(4, "###", "");
    // Unlike CheckEntry, which just judges a text, CheckValue also puts an accepted one into the
    // source's record. "abc" does not fit "###" and answers -5.
    EXPECT_EQ(field->CheckValue("abc"), -5);
    EXPECT_EQ(field->CheckValue("123"), 0);
    EXPECT_EQ(s.GetStr("NAME"), "123");
    s.Cancel();
}

}  // namespace

}  // namespace kep
