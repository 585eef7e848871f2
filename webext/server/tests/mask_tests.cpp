// Masks and their elements: the mask file byte for byte at version 29, older versions field
// by field, damaged files, page printing and the elements' output.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "platform/clipboard/clipboard.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/sgml_context.h"
#include "webext/foundation/textual_context.h"
#include "webext/foundation/wk_collection.h"
#include "webext/server/element_properties.h"
#include "webext/server/ryn_mask.h"
#include "webext/server/static_elements.h"
#include "webext/server/data_source.h"
#include "webext/server/tests/engine_relation.h"
#include "webext/server/tests/mask_fixtures.h"
#include "webext/server/typed_fields.h"

namespace kep {

namespace {

// Formulas for tests: a formula is "=" followed by its value, "fail" does not compile, and
// every other text evaluates to itself in brackets.
class FakeFormulas : public TFormulaEngine {
public:
    // The text itself serves as the token string, so Solve can later decide by reading it. Null,
    // empty and "fail" give code 5 and empty tokens; code 0 means compiled.
    int16_t Tokenize(TableHdl, char* tokens, const char* text) override {
        if (!text || std::string(text) == "fail" || !*text) {
            tokens[0] = 0;
            return 5;
        }
        std::snprintf(tokens, kTokenSize, "%s", text);
        return 0;
    }
    // The order of the cases matters: an entry in values wins over everything, then "=" yields the
    // rest of the text, and anything else comes back in brackets. So "=TD" gives "TD", and
    // "(fail)" gives "[(fail)]" unless a test has registered it.
    int16_t Solve(TableHdl, char* result, const char* tokens, int size, int) override {
        std::string t = tokens ? tokens : "";
        std::string v;
        if (values.count(t))
            v = values[t];
        else if (!t.empty() && t[0] == '=')
            v = t.substr(1);
        else
            v = "[" + t + "]";
        // size counts characters without the terminator, so the caller's buffer must hold size + 1
        // bytes; a longer value is cut.
        std::snprintf(result, size_t(size) + 1, "%s", v.c_str());
        return 0;
    }
    // Unlike Tokenize, this accepts null and empty text, so clearing a formula in a property set
    // is no error. "fail" alone is refused.
    int16_t CheckExpression(TableHdl, const char* text) override {
        return text && std::string(text) == "fail" ? 3 : 0;
    }
    // Zero means that the condition holds, as in the other calls where zero is success. The word
    // "holds" is also the condition InputRecord stores for check kind 3. The tokens must not be
    // null.
    int16_t EvalSelection(TableHdl, const char* tokens) override {
        return std::string(tokens) == "holds" ? 0 : 1;
    }
    // Text and position are fetched separately; a message built from both reads "Syntaxfehler:
    // \r\n3: fail", which the property set test checks.
    void GetLastError(char* dst, int size) override {
        std::snprintf(dst, size_t(size), "Syntaxfehler");
    }
    void GetLastErrorPos(char* dst, int size) override {
        std::snprintf(dst, size_t(size), "3: fail");
    }
    // Keyed by the exact text that Tokenize received, including any parentheses: the placeholder
    // $(A(B)) is looked up as "(A(B))".
    std::map<std::string, std::string> values;
};

// Records what elements hand to a context; text output also goes to the textual context,
// which measures formatted texts.
class Recorder : public TTextualContext {
public:
    Recorder() : TTextualContext("rec", &out, false) {}
    // Logged first and then passed on, because the base class has to see the text to keep its
    // measurements right. Dropping the call would change where formatted texts wrap and end.
    bool TextOut(const char* text, int count) override {
        log.push_back("text " + std::string(text, size_t(TextCount(text, count, true))));
        return TTextualContext::TextOut(text, count);
    }
    // Tags are logged and not passed on, so a tag never reaches out.
    void WriteTag(const char* tag) override { log.push_back(std::string("tag ") + tag); }
    // Passed on to TSgmlContext directly, so its link state stays in step with EndLink; a possible
    // override in TTextualContext is bypassed.
    void SetLink(const char* url, const char* anchor) override {
        log.push_back(std::string("link ") + url);
        TSgmlContext::SetLink(url, anchor);
    }
    void EndLink() override {
        log.push_back("endlink");
        TSgmlContext::EndLink();
    }
    // Rows and cells leave just a trace in the log. The cell entry carries the width it was given,
    // which lets a test check the computed share, for example "cell 25".
    void BeginRow() override { log.push_back("row"); }
    void EndRow() override { log.push_back("endrow"); }
    void BeginCell(int w) override { log.push_back("cell " + std::to_string(w)); }
    void EndCell() override { log.push_back("endcell"); }
    void DrawPictureFile(TRect, int, const char* path, const char*) override {
        log.push_back(std::string("file ") + path);
    }
    // Logs the type and the size of the stream, not its bytes, and leaves the stream unread.
    void DrawPictureStream(TRect, int, int type, THugeStream& s, const char*) override {
        log.push_back("stream " + std::to_string(type) + " " + std::to_string(s.GetSize()));
    }
    // The top edge is logged with the text so that a test can tell where it was drawn. A count of
    // zero or less is logged as empty text, and the answer 0 reports no height.
    int DrawText(const char* text, int count, const TRect& r, uint16_t) override {
        log.push_back("draw " + std::string(text, size_t(count > 0 ? count : 0)) + " @" +
                      std::to_string(r.top));
        return 0;
    }
    // Returns the payload of the "text " entries in output order. An entry of exactly five
    // characters is an empty output and is dropped; "draw" entries are not included.
    std::vector<std::string> Texts() const {
        std::vector<std::string> t;
        for (const auto& l : log)
            if (l.rfind("text ", 0) == 0 && l.size() > 5) t.push_back(l.substr(5));
        return t;
    }
    // Sink for whatever the base class writes. The tests look at log and not at this stream.
    TMemStream out{0, 1024};
    std::vector<std::string> log;
};

// ---- the golden mask ----

Bytes InputRecord(const char* field, int dataType, int checkKind, int listMode) {
    // One record layout shared by the input-like kinds; kinds with data of their own append it
    // after the result. What follows checkKind and listMode depends on their values, so the writer
    // here has to branch just as the reader does.
    Bytes e;
    e.add(Common("", "", 0, 1, 240, 20, 540, 60, 1, 0xFF000000, 0));
    e.add(FieldPart(field, 0, ""));
    e.i16(dataType).u8(2).u8(dataType == 6 ? 2 : 1);
    // A zero here means that no formula string follows. OldBody uses the same field for its input,
    // and an expression with a 1 in this place does store a string.
    e.i16(0);   // no formula
    e.str("");  // no default
    e.i16(checkKind);
    // Each check kind has its own trailing data: two 32-bit limits for 1, two doubles for 2, a
    // condition and a message for 3, a pattern and a message for 4. Kind 0 stores nothing, and the
    // list mode follows at once.
    if (checkKind == 1) e.i32(1).i32(10);
    if (checkKind == 2) e.f64(0.5).f64(99.25);
    if (checkKind == 3) e.str("holds").str("Nur gültige Werte");
    if (checkKind == 4) e.str("###-##").str("Muster");
    e.i16(listMode);
    // Modes 1 and 2 keep their choices in a single string with CR LF between them, while modes 3
    // and 4 name a lookup by three strings. Mode 0 stores nothing more.
    if (listMode == 1 || listMode == 2) e.str("Rot\r\nGrün");
    if (listMode == 3 || listMode == 4) e.str("STADT").str("NAME").str("PLZ");
    return e;
}

Bytes SubMaskBody() {
    // A sub-mask is stored without tag and version: it starts at the format count and is read
    // under the version of the mask around it. It brings its own formats, settings, pages and form
    // data.
    Bytes b;
    b.i16(1).add(Format(0, "Standard", -35, "Arial"));
    b.i16(0).i16(20).i16(0).i16(20).i16(0).i16(1);
    // Two pages: the first has no elements and the second has one label, so the reader meets an
    // empty page before a filled one.
    b.i16(2);
    b.i16(0).str("").i16(1900).i16(80).i32(0xFFFFFF).i16(1).i16(40).str("").i16(0);
    b.i16(0).str("").i16(1900).i16(50).i32(0xFFFFFF).i16(1).i16(40).str("").i16(1);
    b.i16(ekLabel).add(Common("", "", 0, -1, 40, 0, 340, 50, 0, 0xFF000000, 0)).u8(0).u8(1);
    b.str("Titel");
    b.add(FormData());
    return b;
}

std::string GoldenMask() {
    // The whole file in order: tag, version, formats, six settings, pages with their elements,
    // form data. No lengths are stored around the parts, so a single field of the wrong size
    // shifts everything after it. The offsets in DamagedFilesAnswerTheirCodes depend on the start
    // of this layout.
    Bytes m;
    m.raw("WRYNMS").i16(29);
    // Two formats of 97 bytes each: 2 for the number, 41 for the name and 54 for the font with its
    // colour.
    m.i16(2)
        .add(Format(0, "Standard", -35, "Arial"))
        .add(Format(3, "Titel", -60, "Times New Roman"));
    m.i16(0).i16(20).i16(0).i16(20).i16(0).i16(1);
    m.i16(2);
    // page 0: every static element
    m.i16(0).str("Kopf").i16(1700).i16(900).i32(0xFFFFFF).i16(0).i16(40).str("NR > 0");
    // The count has to match the element records that follow; the reader has no other mark for the
    // end of a page.
    m.i16(14);
    m.i16(ekHTMLCommand)
        .add(Common("cmd", "", 0, 1, 0, 0, 100, 30, 0, 0xFF000000, 0))
        .str("\"TD\"");
    m.i16(ekFormattedText).add(Common("brief", "Notiz", 7, -1, 20, 40, 800, 300, 1, 0xFF000000, 1));
    // The length is a 32-bit number here, not the 16-bit one that str() writes. The text has 21
    // bytes: 19 characters up to the comma, then CR and LF.
    m.u8(0).u8(5).i32(21).raw("Sehr geehrte $NAME,\r\n");
    m.i16(ekReference).add(Common("", "", 0, -1, 20, 320, 400, 350, 0, 0xFF000000, 0));
    m.u8(1).u8(1).i16(6).i16(1).str("NAME").str("URL").str("Verweis");
    m.i16(ekLine).add(Common("", "", 0, 0, 20, 360, 800, 370, 0, 0, 0)).i16(2).i16(1).i16(0);
    m.i16(ekPageBreak).add(Common("", "", 0, 0, 0, 380, 100, 390, 0, 0xFF000000, 0));
    m.i16(ekSubMask)
        .add(Common("", "", 0, -3, 0, 400, 300, 450, 0, 0xFF000000, 0))
        .str("POSTEN")
        .str("LISTE");
    m.i16(ekMacro).add(Common("", "", 0, 2, 0, 460, 200, 500, 2, 0x0C0C0C0, 0));
    // Type 255 is the one for which SetMacro keeps the macro text. The 1 before the bitmap says
    // that an icon follows; a macro without an icon ends with a 0 there.
    m.i16(255).str("Los").str("Senden()").str("extra").i16(1).raw(TinyBmp());
    // Two logos cover both ways of storing a picture: the second number is 2 when the bitmap is
    // embedded in the record and 1 when a file name follows.
    m.i16(ekLogo)
        .add(Common("", "", 0, 0, 300, 460, 500, 600, 0, 0xFF000000, 0))
        .i16(1)
        .i16(2)
        .raw(TinyBmp());
    m.i16(ekLogo)
        .add(Common("", "", 0, 0, 500, 460, 700, 600, 0, 0xFF000000, 0))
        .i16(0)
        .i16(1)
        .str("logo.bmp");
    m.i16(ekExpression).add(Common("", "", 0, -1, 20, 610, 400, 640, 0, 0xFF000000, 0));
    m.u8(2).u8(2).i16(6).i16(1).str("PREIS*2");
    // The counterpart of the expression before it: the last number is 0, so the record ends
    // without a formula string, and the element reads back with autoEntry.mode 0 and three lines.
    m.i16(ekExpression).add(Common("", "", 0, -1, 20, 650, 400, 740, 0, 0xFF000000, 0));
    m.u8(0).u8(3).i16(1).i16(0);
    m.i16(ekLabel)
        .add(Common("", "", 0, -1, 20, 750, 200, 780, 0, 0xFF000000, 0))
        .u8(0)
        .u8(1)
        .str("Name:");
    m.i16(ekFrame)
        .add(Common("", "", 0, -1, 10, 790, 810, 890, 2, 0x808080, 0))
        .u8(1)
        .u8(1)
        .str("Adresse");
    m.i16(ekConnection).add(Common("", "", 0, -2, 10, 900, 810, 1100, 1, 0xFF000000, 0));
    // The body of the sub-mask, including its own form data, stands inside the record of the
    // element, so the next page starts right after it.
    m.str("POSTEN").i16(0x10).str("KUNDE").add(SubMaskBody());
    // page 1: a group page with every data field
    m.i16(1).str("Gruppe").i16(1700).i16(400).i32(0xC0C0C0).i16(1).i16(40).str("").str("ORT");
    // Ten records follow; the check kinds 0 to 4 and the list modes 0 to 3 all occur among them.
    m.i16(10);
    m.i16(ekInput).add(InputRecord("NAME", 1, 4, 0));
    m.i16(ekInput).add(InputRecord("MENGE", 3, 1, 0));
    m.i16(ekInput).add(InputRecord("PREIS", 6, 2, 3));
    m.i16(ekPicture).add(Common("", "", 0, 6, 0, 0, 200, 200, 1, 0xFF000000, 0));
    m.add(FieldPart("BILD", 0, "")).str("Bild").i16(1).u8(1);
    m.i16(ekYesNo).add(InputRecord("AKTIV", 1, 0, 2)).str("");
    m.i16(ekSelectionList).add(InputRecord("FARBE", 1, 3, 1));
    m.i16(ekLink).add(InputRecord("ORT", 1, 0, 0)).str("ORTE").i16(2);
    m.i16(ekAutoNo).add(InputRecord("NR", 1, 0, 0));
    m.i16(ekMemo).add(Common("", "", 4, 2, 0, 0, 600, 300, 0, 0xC0C0C0, 0));
    // The memo has a lock mode and a lock condition, so FieldPart is read with values other than
    // its empty defaults.
    m.add(FieldPart("TEXT", 2, "NR > 5")).str("Text").u8(1);
    m.i16(ekRelation).add(InputRecord("POSTEN", 1, 0, 0)).str("").i16(0);
    // form data: one menu item, toolbar and accelerators unchanged
    m.i16(1).i16(0).str("Titel").str("Text 1").str("").str("").str("Text 4").str("Text 5").str(
        "Text 6");
    // The menu filter stores a count, then a number and a text for each item. A count of -1 stands
    // for "keep everything", which differs from 0, an empty filter.
    m.i16(1).i16(100).str("Speichern").i16(-1).i16(-1);
    return m.b;
}

// The mask comes back even when reading failed, so result must be checked before the mask is
// looked at. Tests start result at a value other than the one they expect, so that a reader that
// leaves it alone is noticed.
std::unique_ptr<TRynMask> Read(const std::string& bytes, int16_t& result) {
    auto mask = std::make_unique<TRynMask>(nullptr);
    std::unique_ptr<TMemStream> s(StreamOf(bytes));
    result = mask->ReadMask(*s);
    return mask;
}

// Always writes at the current version, whatever version the mask was read from.
std::string Written(TMask& mask) {
    TMemStream out(0, 1024);
    EXPECT_EQ(mask.WriteMask(out), 0);
    return Contents(out);
}

// The dynamic_cast checks that the reader built the right class for a kind. On a mismatch the
// failure names page and index, and null is returned.
template <class T>
T* El(TMask& m, int page, int i) {
    auto* e = dynamic_cast<T*>(m.PageAt(page)->ElementAt(i));
    EXPECT_NE(e, nullptr) << "page " << page << " element " << i;
    return e;
}

// Two steps: the fields are checked one by one, to show that values land in the right members, and
// then the mask is written again and compared byte for byte. The second step catches fields that
// are read but not written, or written in another order.
TEST(MaskFile, GoldenMaskReadsEveryKindAndWritesTheSameBytes) {
    const std::string golden = GoldenMask();
    int16_t r = 1;
    auto mask = Read(golden, r);
    ASSERT_EQ(r, 0);
    ASSERT_EQ(mask->GetCount(), 2);
    ASSERT_EQ(mask->formats.GetCount(), 2);
    EXPECT_EQ(mask->formats.At(1)->number, 3);
    EXPECT_EQ(mask->formatLevel, 2);

    TMaskPage* p0 = mask->PageAt(0);
    EXPECT_EQ(p0->name, "Kopf");
    EXPECT_EQ(p0->condition, "NR > 0");
    EXPECT_EQ(p0->width, 1700);
    ASSERT_EQ(p0->GetCount(), 14);
    // Each element must point back to its page, since formats and fonts are found by that way.
    for (int i = 0; i < p0->GetCount(); ++i) EXPECT_EQ(p0->ElementAt(i)->page, p0);
    EXPECT_STREQ(El<THTMLCommand>(*mask, 0, 0)->text, "\"TD\"");
    auto* text = El<TFormattedTextElement>(*mask, 0, 1);
    EXPECT_EQ(text->note, "Notiz");
    EXPECT_EQ(text->option, 7);
    EXPECT_EQ(text->text.Text(), "Sehr geehrte $NAME,\r\n");
    auto* ref = El<TReferenceElement>(*mask, 0, 2);
    EXPECT_EQ(ref->linkExpression, "URL");
    EXPECT_EQ(ref->linkNote, "Verweis");
    EXPECT_EQ(El<TLineElement>(*mask, 0, 3)->position, 2);
    EXPECT_EQ(El<TSubReportElement>(*mask, 0, 5)->maskName, "LISTE");
    auto* macro = El<TMacroField>(*mask, 0, 6);
    EXPECT_EQ(macro->macro, "Senden()");
    ASSERT_TRUE(macro->icon);
    EXPECT_EQ(macro->icon->Width(), 1);
    EXPECT_TRUE(El<TLogoField>(*mask, 0, 7)->dib.IsOK());
    EXPECT_EQ(El<TLogoField>(*mask, 0, 8)->fileName, "logo.bmp");
    EXPECT_EQ(El<TExpressionElement>(*mask, 0, 9)->GetSolveDecimals(), 2);
    // A stored expression without a formula has mode 0, and its line count is still kept.
    EXPECT_EQ(El<TExpressionElement>(*mask, 0, 10)->autoEntry.mode, 0);
    EXPECT_EQ(El<TExpressionElement>(*mask, 0, 10)->GetLines(), 3);
    EXPECT_EQ(El<TFrameElement>(*mask, 0, 12)->caption, "Adresse");
    auto* table = El<TConnectionField>(*mask, 0, 13);
    EXPECT_EQ(table->linkText, "KUNDE");
    ASSERT_NE(table->subMask, nullptr);
    ASSERT_EQ(table->subMask->GetCount(), 2);
    EXPECT_EQ(El<TLabelElement>(*table->subMask, 1, 0)->caption, "Titel");

    auto* group = dynamic_cast<TGroupPage*>(mask->PageAt(1));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->groupExpression, "ORT");
    ASSERT_EQ(group->GetCount(), 10);
    auto* name = El<TInputField>(*mask, 1, 0);
    EXPECT_EQ(name->checkKind, 4);
    EXPECT_EQ(name->checkText, "###-##");
    EXPECT_EQ(El<TInputField>(*mask, 1, 1)->maxInt, 10);
    auto* price = El<TInputField>(*mask, 1, 2);
    EXPECT_DOUBLE_EQ(price->maxReal, 99.25);
    EXPECT_EQ(price->lookupText3, "PLZ");
    EXPECT_EQ(El<TPictureField>(*mask, 1, 3)->style, 6);
    EXPECT_EQ(El<TLinkField>(*mask, 1, 6)->adlText, "ORTE");
    EXPECT_EQ(El<TMemoField>(*mask, 1, 8)->lockCondition, "NR > 5");
    // Relation fields share the record of an input field, so the kind is checked as well as the
    // class.
    EXPECT_EQ(El<TRelationField>(*mask, 1, 9)->kind, ekRelation);

    EXPECT_EQ(mask->maskValue, 0);
    EXPECT_TRUE(mask->maskFlag);
    EXPECT_EQ(mask->maskTexts[6], "Text 6");
    // One stored menu item clears keepAll, while the -1 of the toolbar sets it.
    EXPECT_FALSE(mask->menuFilter.keepAll);
    EXPECT_TRUE(mask->toolbarFilter.keepAll);

    const std::string written = Written(*mask);
    EXPECT_EQ(written, golden);
    // The comparison above would print two long binary strings. This loop names the first
    // differing offset and shows 40 bytes from up to 20 before it. If one string is merely a
    // prefix of the other, it finds nothing, and the comparison alone reports the failure.
    for (std::size_t i = 0; i < std::min(written.size(), golden.size()); ++i)
        if (written[i] != golden[i]) {
            ADD_FAILURE() << "first difference at " << i << ": "
                          << golden.substr(i > 20 ? i - 20 : 0, 40);
            break;
        }
}

TEST(MaskFile, SavedAndLoadedThroughAFile) {
    TempDir dir;
    int16_t r = 1;
    auto mask = Read(GoldenMask(), r);
    const std::string path = (dir.path / "KARTE.MSK").string();
    ASSERT_EQ(mask->Save(path.c_str()), 0);
    // The file holds exactly the bytes of the stream, with no header or padding added by Save.
    EXPECT_EQ(ReadFileBytes(path), GoldenMask());
    TRynMask again(nullptr);
    EXPECT_EQ(again.Load(path.c_str()), 0);
    EXPECT_EQ(again.GetCount(), 2);
    // A file that cannot be opened gives -1, distinct from -2 and below, which describe the
    // contents. Saving into a folder that does not exist gives -1 too.
    EXPECT_EQ(again.Load((dir.path / "missing.msk").string().c_str()), -1);
    EXPECT_EQ(mask->Save((dir.path / "no" / "x.msk").string().c_str()), -1);
}

// Kind 5 is accepted on reading but has no class instance of its own kind: it becomes a selection
// list, kind 4. A file that holds it therefore changes by one byte when it is saved.
TEST(MaskFile, KindFiveComesBackAsFourAndWritesAsFour) {
    Bytes m;
    m.raw("WRYNMS").i16(29).i16(1).add(Format(0, "Standard", -35, "Arial"));
    m.i16(0).i16(20).i16(0).i16(20).i16(0).i16(1).i16(1);
    m.i16(0).str("").i16(1000).i16(700).i32(0).i16(0).i16(40).str("").i16(1);
    m.i16(ekSelection).add(InputRecord("FARBE", 1, 0, 1));
    m.add(FormData());
    int16_t r = 1;
    auto mask = Read(m.b, r);
    ASSERT_EQ(r, 0);
    EXPECT_EQ(mask->PageAt(0)->ElementAt(0)->kind, ekSelectionList);
    std::string expected = m.b;
    // The search starts at the element count, offset 139: 8 for tag and version, 2 + 97 for the
    // format, 12 for the settings, 2 for the page count and 18 for the page record. The count is
    // 01 00, so the first 05 00 found is the kind at 141. Starting earlier could hit other data.
    const std::size_t at = expected.find(std::string("\x05\x00", 2), 8 + 2 + 97 + 12 + 2 + 18);
    expected[at] = 4;
    EXPECT_EQ(Written(*mask), expected);
}

// ---- older versions ----

// A body with a label, an expression, a memo, an input field with a condition check and a
// macro button, laid out as `version` stores them.
std::string OldBody(int version) {
    // Each condition marks the version from which a field is stored. The order of the statements
    // is the order in the file, which is not the order in which the fields were introduced: the
    // name and option need version 20, while the note between them needs 23.
    Bytes m;
    m.raw("WRYNMS").i16(version);
    m.i16(1);
    if (version >= 18)
        m.add(Format(0, "Standard", -35, "Arial"));
    else
        m.add(Font(-35, "Arial", 0x0000FF));
    // Six different numbers, so that a shifted read would show up in designSettings[0].
    if (version >= 22) m.i16(1).i16(2).i16(3).i16(4).i16(5).i16(6);
    m.i16(1);
    // Version 9 has no page kind at all; the reader must assume 0.
    if (version >= 10) m.i16(0);
    if (version >= 20) m.str("P");
    m.i16(1000).i16(700).i32(0xFFFFFF);
    if (version >= 21) m.i16(0).i16(40);
    if (version >= 25) m.str("NR > 1");
    m.i16(5);
    // The part every element starts with. The colour is present in every version here, yet the
    // reader takes it over from version 21 on and uses the default colour before that.
    auto common = [&](int style) {
        if (version >= 20) m.str("el");
        if (version >= 23) m.str("note");
        if (version >= 20) m.i16(3);
        m.i16(style).rect(1, 2, 3, 4).i16(0).i32(0x808080).i16(0);
    };
    m.i16(ekLabel);
    common(-1);
    m.u8(0).u8(1).str("Name");
    m.i16(ekExpression);
    common(-1);
    m.u8(0).u8(4);
    // Without a stored result type the expression counts as type 6.
    if (version >= 28) m.i16(1);
    m.i16(1).str("A+B");
    m.i16(ekMemo);
    common(2);
    m.str("TEXT").i16(0).str("");
    // Three strings came with version 19, in front of m2, which is always there. Reading them
    // under a wrong gate would put "m0" into macro2.
    if (version >= 19) m.str("m0").str("m1").str("spare");
    m.str("m2").str("Text");
    if (version >= 27) m.u8(0);
    m.i16(ekInput);
    common(1);
    m.str("NAME").i16(0).str("");
    if (version >= 19) m.str("").str("").str("");
    m.str("");
    // Check kind 3 has just its condition before version 16; the message follows from 16 on.
    m.i16(1).u8(0).u8(1).i16(0).str("").i16(3).str("NAME <> \"\"");
    if (version >= 16) m.str("Pflichtfeld");
    m.i16(0);
    m.i16(ekMacro);
    common(2);
    m.i16(1).str("Los").str("");
    if (version >= 20) m.str("x");
    if (version >= 19) m.i16(0);
    // form data
    if (version > 20) m.i16(1);
    if (version >= 20) m.i16(7);
    if (version >= 16) m.str("t0").str("t1");
    // The seven texts keep their index whichever of them are stored. At version 20 the file holds
    // t0, t1, t4 and t5 one after the other, and t4 must still land in maskTexts[4].
    if (version >= 24) m.str("t2").str("t3");
    if (version >= 20) m.str("t4");
    if (version >= 16) m.str("t5");
    if (version >= 26) m.str("t6");
    if (version >= 13) m.i16(1).i16(100).str("Speichern");
    // A count of 0 is a filter that keeps no item. It is not the same as a missing filter, which
    // leaves keepAll set.
    if (version >= 14) m.i16(0);
    if (version >= 15) m.i16(0);
    return m.b;
}

TEST(MaskFile, OlderVersionsFollowTheirGates) {
    // Most of the versions stand directly at or before a gate in OldBody, so that both sides are
    // read. Several gates lie between 12 and 15 and are crossed together.
    for (int version : {9, 12, 15, 16, 17, 18, 19, 20, 21, 23, 24, 26, 27, 28}) {
        SCOPED_TRACE(version);
        int16_t r = 1;
        auto mask = Read(OldBody(version), r);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(mask->GetCount(), 1);
        TMaskPage* page = mask->PageAt(0);
        ASSERT_EQ(page->GetCount(), 5);
        EXPECT_EQ(page->pageKind, 0);
        EXPECT_EQ(mask->formatLevel, version > 18 ? 2 : 1);
        // Before version 18 a format is a bare font: its name comes from DefaultFormatName and its
        // colour from the font record.
        if (version < 18) {
            char name[41];
            DefaultFormatName(0, name, 40);
            EXPECT_STREQ(mask->formats.At(0)->name, name);
            EXPECT_EQ(mask->formats.At(0)->font.color, 0x0000FFu);
        }
        EXPECT_EQ(mask->designSettings[0], version >= 22 ? 1 : 0);
        EXPECT_EQ(page->name, version >= 20 ? "P" : "");
        // The gap for files without one is 50, not the 40 that a new mask gets, so the two
        // defaults must not be merged.
        EXPECT_EQ(page->columnGap, version >= 21 ? 40 : 50);
        EXPECT_EQ(page->condition, version >= 25 ? "NR > 1" : "");
        TMaskElement* label = page->ElementAt(0);
        EXPECT_EQ(label->name, version >= 20 ? "el" : "");
        EXPECT_EQ(label->note, version >= 23 ? "note" : "");
        EXPECT_EQ(label->option, version >= 20 ? 3 : 0);
        // The files before version 21 hold 0x808080 as well, but it has to be ignored there.
        EXPECT_EQ(label->background, version >= 21 ? 0x808080u : kDefaultColor);
        auto* expr = dynamic_cast<TExpressionElement*>(page->ElementAt(1));
        EXPECT_EQ(expr->resultType, version >= 28 ? 1 : 6);
        auto* memo = dynamic_cast<TMemoField*>(page->ElementAt(2));
        EXPECT_EQ(memo->macro0, version >= 19 ? "m0" : "");
        EXPECT_EQ(memo->macro2, "m2");
        // An absent memo option means 1, while the stored value here is 0, so the test can tell
        // the two apart.
        EXPECT_EQ(memo->memoOption, version >= 27 ? 0 : 1);
        auto* input = dynamic_cast<TInputField*>(page->ElementAt(3));
        EXPECT_EQ(input->checkKind, 3);
        EXPECT_EQ(input->checkMessage, version >= 16 ? "Pflichtfeld" : "");
        auto* macro = dynamic_cast<TMacroField*>(page->ElementAt(4));
        EXPECT_EQ(macro->extraText, version >= 20 ? "x" : "");
        EXPECT_EQ(mask->maskFlag, version > 20);
        EXPECT_EQ(mask->maskValue, version >= 20 ? 7 : -1);
        EXPECT_EQ(mask->maskTexts[0], version >= 16 ? "t0" : "");
        EXPECT_EQ(mask->maskTexts[2], version >= 24 ? "t2" : "");
        EXPECT_EQ(mask->maskTexts[4], version >= 20 ? "t4" : "");
        EXPECT_EQ(mask->maskTexts[6], version >= 26 ? "t6" : "");
        EXPECT_EQ(mask->menuFilter.keepAll, version < 13);
        EXPECT_EQ(mask->toolbarFilter.keepAll, version < 14);
        EXPECT_EQ(mask->accelFilter.keepAll, version < 15);

        // Written back, everything is at version 29 and reads again the same.
        const std::string again = Written(*mask);
        int16_t r2 = 1;
        auto copy = Read(again, r2);
        ASSERT_EQ(r2, 0);
        // The second writing is compared with the first and not with the old bytes, which have
        // another layout.
        EXPECT_EQ(Written(*copy), again);
    }
}

// ---- damaged files ----

TEST(MaskFile, EveryCutOfTheGoldenFileIsARefusal) {
    // Tries every proper prefix, from the empty file to the one that lacks its last byte. A cut
    // inside the tag must also give -2, so running out of data is reported before the tag is
    // judged. The result starts at 0 to catch a reader that does not set it.
    const std::string golden = GoldenMask();
    for (std::size_t n = 0; n < golden.size(); ++n) {
        int16_t r = 0;
        auto mask = Read(golden.substr(0, n), r);
        EXPECT_EQ(r, -2) << "cut at " << n;
    }
}

TEST(MaskFile, DamagedFilesAnswerTheirCodes) {
    const std::string golden = GoldenMask();
    // Overwrites without changing the length, so the offsets below stay valid for every case.
    auto patched = [&](std::size_t at, const std::string& bytes) {
        std::string g = golden;
        g.replace(at, bytes.size(), bytes);
        return g;
    };
    // offsets: tag 0, version 6, formats 8 (2 + 2 x 97), settings, page count, page kind
    const std::size_t pageCount = 8 + 2 + 2 * 97 + 12;
    // The page count lies at 8 + 2 + 194 + 12 = 216, and the kind of page 0 follows at 218.
    const std::size_t pageKind = pageCount + 2;
    // Skips the record of page 0: kind 2, "Kopf" with its length 6, width and height 4, colour 4,
    // two numbers 2 + 2, and "NR > 0" with its length 8. That gives 246 for the element count and
    // 248 for the first element's kind. A change to page 0 in GoldenMask must be followed here.
    const std::size_t firstCount = pageKind + 2 + 6 + 4 + 4 + 2 + 2 + 8;
    const std::size_t firstKind = firstCount + 2;
    struct Case {
        const char* what;
        std::string bytes;
        int16_t expected;
    };
    // Codes by cause: -3 for a foreign tag, -4 for a version above 29, -5 for an unknown page
    // kind, and -2 for unknown element kinds and for data that does not work out. With a count of
    // 16 instead of 14 the reader runs on into page 1 and takes its bytes for elements.
    const Case cases[] = {
        {"wrong tag", patched(0, "WRYNRP"), -3},
        {"version 30", patched(6, std::string("\x1e\x00", 2)), -4},
        {"page kind 2", patched(pageKind, std::string("\x02\x00", 2)), -5},
        {"element kind 0", patched(firstKind, std::string("\x00\x00", 2)), -2},
        {"element kind 7", patched(firstKind, std::string("\x07\x00", 2)), -2},
        {"element kind 99", patched(firstKind, std::string("\x63\x00", 2)), -2},
        {"element count past the data", patched(firstCount, std::string("\x10\x00", 2)), -2},
        {"page count past the data", patched(pageCount, std::string("\x09\x00", 2)), -2},
        {"empty file", "", -2},
    };
    for (const Case& c : cases) {
        int16_t r = 0;
        auto mask = Read(c.bytes, r);
        EXPECT_EQ(r, c.expected) << c.what;
    }
}

TEST(MaskFile, UnknownCheckKindAndLogoStorageReadNoDataAndGoOn) {
    // Puts the element under test in front of a label. If the reader takes too many or too few
    // bytes for the element, the label's record is read out of step and its caption is no longer
    // "nach".
    auto body = [](const Bytes& element, int kind) {
        Bytes m;
        m.raw("WRYNMS").i16(29).i16(1).add(Format(0, "Standard", -35, "Arial"));
        m.i16(0).i16(20).i16(0).i16(20).i16(0).i16(1).i16(1);
        m.i16(0).str("").i16(1000).i16(700).i32(0).i16(0).i16(40).str("").i16(2);
        m.i16(kind).add(element);
        m.i16(ekLabel)
            .add(Common("", "", 0, -1, 0, 0, 10, 10, 0, 0xFF000000, 0))
            .u8(0)
            .u8(1)
            .str("nach");
        m.add(FormData());
        return m.b;
    };
    Bytes input;
    input.add(Common("", "", 0, 1, 0, 0, 10, 10, 1, 0xFF000000, 0)).add(FieldPart("F", 0, ""));
    // Check kind 7 is followed directly by list mode 0: an unknown kind must be taken to have no
    // trailing data.
    input.i16(1).u8(0).u8(1).i16(0).str("").i16(7).i16(0);
    Bytes logo;
    // Storage 3 is neither a file name nor an embedded bitmap, so the record ends with this
    // number.
    logo.add(Common("", "", 0, 0, 0, 0, 10, 10, 0, 0xFF000000, 0)).i16(0).i16(3);
    for (const auto& [element, kind] :
         {std::pair{input, int(ekInput)}, std::pair{logo, int(ekLogo)}}) {
        int16_t r = 1;
        auto mask = Read(body(element, kind), r);
        ASSERT_EQ(r, 0);
        ASSERT_EQ(mask->PageAt(0)->GetCount(), 2);
        EXPECT_EQ(El<TLabelElement>(*mask, 0, 1)->caption, "nach");
    }
}

TEST(MaskFile, ACutSubMaskFailsTheConnectionField) {
    Bytes m;
    m.raw("WRYNMS").i16(29).i16(1).add(Format(0, "Standard", -35, "Arial"));
    m.i16(0).i16(20).i16(0).i16(20).i16(0).i16(1).i16(1);
    m.i16(0).str("").i16(1000).i16(700).i32(0).i16(0).i16(40).str("").i16(1);
    m.i16(ekConnection).add(Common("", "", 0, -2, 0, 0, 10, 10, 1, 0xFF000000, 0));
    m.str("POSTEN").i16(0).str("");
    const std::string sub = SubMaskBody().b;
    // Cuts at nothing, inside the first format, in the middle and just before the last byte. The
    // failure inside the sub-mask has to travel up through the element to the outer mask.
    for (std::size_t n : {std::size_t(0), std::size_t(10), sub.size() / 2, sub.size() - 1}) {
        int16_t r = 0;
        auto mask = Read(m.b + sub.substr(0, n), r);
        EXPECT_EQ(r, -2) << n;
    }
    // a sub-mask whose page has kind 2
    std::string bad = sub;
    // The low byte of the first page's kind, at offset 113: format count 2, format 97, settings
    // 12, page count 2. There is no tag or version to skip.
    bad[2 + 97 + 12 + 2] = 2;
    int16_t r = 0;
    // The outer form data is complete this time, so the bad kind is the one thing wrong. The outer
    // mask answers -2, since for it an element failed; -5 is kept for its own pages.
    auto mask = Read(m.b + bad + FormData().b, r);
    EXPECT_EQ(r, -2);
}

// ---- model operations ----

TEST(Mask, NewMaskHasItsDefaults) {
    // The first argument is the number of pages; they are there at once, together with one format.
    TRynMask mask(2, nullptr);
    ASSERT_EQ(mask.GetCount(), 2);
    EXPECT_EQ(mask.formats.GetCount(), 1);
    EXPECT_EQ(mask.PageAt(0)->color, 0xC0C0C0u);
    EXPECT_EQ(mask.PageAt(0)->width, 1000);
    EXPECT_EQ(mask.PageAt(0)->columnGap, 40);
    EXPECT_EQ(mask.maskValue, -1);
    EXPECT_TRUE(mask.menuFilter.keepAll);
    // The default colour depends on the class of mask: page 1 of a multi mask is white, while
    // pages of a TRynMask are grey.
    TMultiMask multi;
    EXPECT_EQ(multi.PageAt(1)->color, 0xFFFFFFu);
}

TEST(Mask, ColumnPageLaysOutItsElementsSideBySide) {
    TRynMask mask(1, nullptr);
    TMaskPage* page = mask.PageAt(0);
    // Three labels, each 100 wide and 500 apart, so the gaps have to come from the layout and not
    // from the old positions.
    for (int i = 0; i < 3; ++i)
        mask.InsertElement(0, -1, new TLabelElement(page, {500 * i, 0, 500 * i + 100, 30}, "x"));
    page->SetLayout(1);
    TRect extent;
    page->GetExtent(&extent);
    // Three widths of 100 and four gaps of 40 make 460. The second label starts at 40 + 100 + 40 =
    // 180.
    EXPECT_EQ(page->width, 460);
    EXPECT_EQ(extent.right, 460);
    EXPECT_EQ(page->ElementAt(1)->GetRect().left, 180);
}

TEST(Mask, FormatsInsertAndDeleteKeepElementIndices) {
    TRynMask mask(1, nullptr);
    auto* label = new TLabelElement(mask.PageAt(0), {0, 0, 10, 10}, "x");
    mask.InsertElement(0, 0, label);
    // The index is set after insertion, because InsertElement resets an index that has no format.
    label->formatIndex = 0;
    auto* second = new TLabelElement(mask.PageAt(0), {0, 0, 10, 10}, "y");
    mask.InsertElement(0, -1, second);
    TwkFont font;
    // Formats are kept in order of their number, and the answer is the place taken. Number 5 goes
    // to place 1 behind the default; number 2 then takes place 1 and pushes 5 to place 2.
    EXPECT_EQ(mask.InsertFormat(new TFormat(5, "Fünf", font)), 1);
    second->formatIndex = 1;
    EXPECT_EQ(mask.InsertFormat(new TFormat(2, "Zwei", font)), 1);
    // The element stores a place and not a number, so inserting before its format has to raise the
    // index from 1 to 2, and deleting place 1 has to lower it again. Index 0 lies before both and
    // stays.
    EXPECT_EQ(second->formatIndex, 2);
    mask.DeleteFormat(1);
    EXPECT_EQ(second->formatIndex, 1);
    EXPECT_EQ(label->formatIndex, 0);
    // an out-of-range format index becomes 0 on insertion
    auto* third = new TLabelElement(mask.PageAt(0), {0, 0, 10, 10}, "z");
    third->formatIndex = 9;
    mask.InsertElement(0, -1, third);
    EXPECT_EQ(third->formatIndex, 0);
}

TEST(Mask, LineHeightIsMeasuredOnTheScreenAt96Dpi) {
    TRynMask mask(1, nullptr);
    const int h = mask.GetLineHeight(0);
    EXPECT_GT(h, 0);
    EXPECT_EQ(mask.GetLineHeight(0), h);  // the same on every call
    // The label starts with height 0, so the result can come from nothing but the line count.
    auto* label = new TLabelElement(mask.PageAt(0), {0, 0, 100, 0}, "x");
    mask.InsertElement(0, -1, label);
    TRect r = label->GetRect();
    label->lines = 2;
    label->FitHeight(r);
    EXPECT_EQ(r.bottom, 2 * h);
    // Frame style -1 is the invisible frame, yet it takes room: 5 on each side, so the height
    // grows by 10 and the inner rectangle starts at 5.
    label->frameStyle = -1;
    label->FitHeight(r);
    EXPECT_EQ(r.bottom, 2 * h + 10);
    TRect inner;
    label->GetInnerRect(inner);
    EXPECT_EQ(inner.left, 5);
}

TEST(Mask, KindAndFrameNames) {
    EXPECT_STREQ(GetKindName(-12), "HTML-Befehl");
    // An unknown kind has an empty name and not a null pointer, so callers can print it directly.
    EXPECT_STREQ(GetKindName(10), "Relation");
    EXPECT_STREQ(GetKindName(11), "");
    EXPECT_STREQ(GetFrameStyleName(-1), "Unsichtbar");
    EXPECT_STREQ(GetFrameStyleName(6), "Dick");
    char help[200];
    EXPECT_TRUE(LoadKindHelp(-2, help, sizeof help));
    EXPECT_EQ(std::string(help).rfind("Rahmen", 0), 0u);
    // Kinds 0 and 7 have no help, and the mask reader refuses the same two numbers as element
    // kinds.
    EXPECT_FALSE(LoadKindHelp(0, help, sizeof help));
    EXPECT_FALSE(LoadKindHelp(7, help, sizeof help));
    // The name is compared in the one-byte encoding, where 0xDF is the sharp s; a UTF-8 literal
    // would have other bytes. An unknown name gives -1, which no colour uses.
    EXPECT_EQ(TMask::ColorFromName("wei\xdf"), 0xFFFFFFu);
    EXPECT_EQ(TMask::ColorFromName("Lila"), TColor(-1));
}

// ---- printing elements ----

TEST(Elements, HtmlCommandWritesItsValueAsATag) {
    FakeFormulas f;
    // Declared after the engine, so it is destroyed first and the global pointer is cleared while
    // the engine still exists.
    UseFormulas use(&f);
    TRynMask mask(1, nullptr);
    // A command that does not compile still writes a tag, with an error text in place of the
    // value.
    const char* cases[][2] = {{"=TD ALIGN=RIGHT", "tag TD ALIGN=RIGHT"},
                              {"fail", "tag ERROR IN EXPRESSION"}};
    for (auto& c : cases) {
        THTMLCommand cmd(mask.PageAt(0), {0, 0, 10, 10}, c[0]);
        Recorder rec;
        TPoint end;
        cmd.Draw(rec, 0, 0, end, true, false, false);
        ASSERT_EQ(rec.log.size(), 1u);
        EXPECT_EQ(rec.log[0], c[1]);
    }
    THTMLCommand cmd(mask.PageAt(0), {0, 0, 10, 10}, "x");
    // The element has a single property set; asking for the next one gives null, which ends a loop
    // over them.
    std::unique_ptr<TPropertySet> set(cmd.CreatePropertySet(0));
    EXPECT_EQ(cmd.CreatePropertySet(1), nullptr);
    set->SetValue(0, "=B");
    EXPECT_STREQ(cmd.text, "=B");
    // Empty text is stored as null, so a cleared command looks the same as one that was never set.
    set->SetValue(0, "");
    EXPECT_EQ(cmd.text, nullptr);
    char error[64];
    // The message joins the engine's error text and its position with a colon and a line break.
    EXPECT_FALSE(set->Validate(0, "fail", error, sizeof error));
    EXPECT_STREQ(error, "Syntaxfehler: \r\n3: fail");
    EXPECT_EQ(set->GetMaxLength(0), 255);
    EXPECT_THROW(set->GetType(3), TXBase);
}

TEST(Elements, MergeTextReplacesPlaceholdersAndNeverRescansValues) {
    FakeFormulas f;
    // If values were scanned again, this one would be replaced without end. It has to appear in
    // the result as it is.
    f.values["NAME"] = "$(NAME)";  // a value that reproduces itself
    f.values["(A(B))"] = "ab";
    // In the template "$$" stands for one dollar sign, but in a value both signs must survive:
    // "$X!" becomes "$$!".
    f.values["X"] = "$$";
    UseFormulas use(&f);
    struct Case {
        const char* text;
        const char* merged;
    } cases[] = {
        {"Preis: 5 $$", "Preis: 5 $"},
        {"Hallo $NAME, wie geht's", "Hallo $(NAME), wie geht's"},
        {"$(A(B)) und mehr", "ab und mehr"},
        {"$X!", "$$!"},
        {"$ leer", "ERROR IN EXPRESSION leer"},
        {"$(fail)", "[(fail)]"},
    };
    for (const Case& c : cases) {
        // Placeholders are a name, ended by the first other character such as the comma after
        // $NAME, or a bracketed expression with balanced parentheses. A "$" before a blank gives
        // an empty formula, which Tokenize refuses. "$(fail)" compiles, since the engine sees the
        // brackets as well.
        TFormattedText text(c.text, 200);
        MergeText(text, 0);
        EXPECT_EQ(text.Text(), c.merged) << c.text;
    }
}

TEST(Elements, ReferenceLinksOnlyToSafeTargets) {
    // The cases turn on the scheme: it is compared without regard to case, and a colon behind a
    // slash, as in "a/b:c", starts no scheme. Leading blanks and a tab inside the scheme must not
    // hide it, and an empty target is refused.
    const struct {
        const char* target;
        bool linked;
    } cases[] = {
        {"http://example.org/a", true}, {"HTTPS://x", true},       {"mailto:a@b", true},
        {"/?Report=Liste", true},       {"bild.gif", true},        {"a/b:c", true},
        {"javascript:alert(1)", false}, {" javascript:x", false},  {"data:text/html,x", false},
        {"vbscript:x", false},          {"java\tscript:x", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(IsSafeLinkTarget(c.target), c.linked) << c.target;

    FakeFormulas f;
    UseFormulas use(&f);
    for (const auto& c : cases) {
        if (!*c.target) continue;
        TRynMask mask(1, nullptr);
        auto* ref = new TReferenceElement(mask.PageAt(0), {0, 0, 300, 30}, "=Text",
                                          (std::string("=") + c.target).c_str());
        // The mask takes over the element, so it must be created with new and not be deleted here.
        mask.InsertElement(0, -1, ref);
        // Without a source the mask cannot evaluate the link: nothing is linked.
        Recorder rec;
        TPoint end;
        ref->Draw(rec, 0, 0, end, true, false, false);
        EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "endlink"), 0);
    }
}

TEST(Elements, LineReadWithPositionFiveDrawsAtTheTop) {
    Bytes e;
    // The record starts at the common part, without the kind, because the mask reader consumes the
    // kind before it picks a constructor. Position 5 lies outside the known values and falls back
    // to 0, while the 2 in the golden mask is kept.
    e.add(Common("", "", 0, 0, 0, 0, 100, 50, 0, 0, 0)).i16(5).i16(0).i16(0);
    std::unique_ptr<TMemStream> s(StreamOf(e.b));
    TLineElement line(*s, 29);
    EXPECT_EQ(line.position, 0);
}

TEST(Elements, ExpressionWithoutSourceShowsItsFormulaOrTheResourceText) {
    TRynMask mask(1, nullptr);
    TExpressionElement expr(mask.PageAt(0), {0, 0, 100, 30}, "PREIS*2");
    std::string text;
    expr.GetContentText(text);
    EXPECT_EQ(text, "PREIS*2");
    // Without a formula there is nothing to show, so a fixed text stands in for it.
    expr.ClearAutoEntry();
    expr.GetContentText(text);
    EXPECT_EQ(text, "(kein Ausdruck)");
    // More than one line turns the expression into text, type 1, which has no decimals. Going back
    // to a single line restores type 6 and not whatever type was set before.
    expr.SetLines(3);
    EXPECT_EQ(expr.resultType, 1);
    EXPECT_EQ(expr.GetSolveDecimals(), 0);
    expr.SetLines(1);
    EXPECT_EQ(expr.resultType, 6);
}

TEST(Elements, MacroDefaultCaptions) {
    TRynMask mask(1, nullptr);
    TMacroField macro(mask.PageAt(0), {0, 0, 10, 10});
    EXPECT_EQ(macro.background, IndexToColor(8));
    // Types 0 and 3 have captions of their own, while 4 and the unknown 77 share one. The captions
    // are in the one-byte encoding, hence 0xFC for the umlaut.
    const std::pair<int, const char*> cases[] = {
        {0, "Erster"}, {3, "Letzter"}, {4, "Ausf\xfchren"}, {77, "Ausf\xfchren"}};
    for (auto [type, caption] : cases) {
        macro.SetMacro(type, "X()");
        macro.SetDefaultCaption();
        EXPECT_EQ(macro.GetText(), caption);
    }
    // The last type set was 77, and for it SetMacro dropped the text "X()". Type 255 is the one
    // that keeps it.
    EXPECT_EQ(macro.macro, "");
    macro.SetMacro(255, "X()");
    EXPECT_EQ(macro.macro, "X()");
}

TEST(Elements, FrameWithoutLinesHasNoCaption) {
    TRynMask mask(1, nullptr);
    TFrameElement frame(mask.PageAt(0), {0, 0, 500, 300}, "Adresse");
    // With no lines the caption is left out, but the frame is still measured: origin 10 plus width
    // 500 gives 510.
    frame.lines = 0;
    Recorder rec;
    TPoint end;
    frame.Draw(rec, 10, 20, end, true, false, false);
    EXPECT_TRUE(rec.Texts().empty());
    EXPECT_EQ(end.x, 510);
    frame.lines = 1;
    // The same recorder can be used again, because the first drawing left no texts in it.
    frame.Draw(rec, 0, 0, end, true, false, false);
    EXPECT_EQ(rec.Texts(), std::vector<std::string>{"Adresse"});
}

TEST(Elements, LogoFilesOutsideTheLogoFolderAreNotRead) {
    TempDir dir;
    WriteFileBytes(dir.path / "logo.bmp", TinyBmp());
    // The folder is global, so it is set back at the end of the test; otherwise later tests would
    // look for logos in a deleted directory.
    SetLogoFolder(dir.path.string().c_str());
    TRynMask mask(1, nullptr);
    TLogoField logo(mask.PageAt(0), {0, 0, 100, 100});
    logo.SetFileName("logo.bmp");
    EXPECT_EQ(logo.storage, 1);
    EXPECT_TRUE(logo.dib.IsOK());
    // A name that leads to no picture falls back to storage 0.
    logo.SetFileName("missing.bmp");
    EXPECT_EQ(logo.storage, 0);
    // A way up, an absolute path and a way up with backslashes. Each has to be refused both when
    // the name is set and when the logo is printed, where nothing at all may reach the context.
    for (const char* outside : {"../etc/passwd", "/etc/hostname", "..\\..\\x.bmp"}) {
        logo.SetFileName(outside);
        EXPECT_EQ(logo.storage, 0) << outside;
        Recorder rec;
        TPrintParams p(0, 0, 1000, 1000, false);
        logo.Print(rec, p);
        EXPECT_TRUE(rec.log.empty()) << outside;
    }
    // The name is set past SetFileName, so storage keeps the 0 from the loop. Printing goes by the
    // name and checks it on its own.
    logo.fileName = "logo.bmp";
    Recorder rec;
    TPrintParams p(0, 0, 1000, 1000, false);
    logo.Print(rec, p);
    ASSERT_EQ(rec.log.size(), 1u);
    EXPECT_NE(rec.log[0].find("logo.bmp"), std::string::npos);
    SetLogoFolder(nullptr);
}

// ---- editing elements ----

namespace {

// `element` written and read back as its class reads it.
template <class Element>
std::unique_ptr<Element> Reread(Element& element) {
    // StreamWrite writes what the reading constructor expects, without the kind in front.
    TMemStream out(0, 256);
    element.StreamWrite(out);
    // Writing leaves the position at the end, and the constructor reads from the current position.
    out.Seek(0);
    return std::make_unique<Element>(out, kMaskVersion);
}

}  // namespace

TEST(Elements, LinkExpressionsMaskNamesAndLinkTextsAreEditedAndStored) {
    TRynMask mask(1, nullptr);
    TReferenceElement ref(mask.PageAt(0), {0, 0, 100, 20}, "Text", "=alt");
    ref.linkNote = "Notiz";
    EXPECT_EQ(ref.GetLinkExpression(), "=alt");
    ref.SetLinkExpression("\"https://example.org/\" + NAME");
    EXPECT_EQ(Reread(ref)->GetLinkExpression(), "\"https://example.org/\" + NAME");
    EXPECT_EQ(Reread(ref)->linkNote, "Notiz");
    // Null clears the expression, and the getter answers an empty string rather than null.
    ref.SetLinkExpression(nullptr);
    EXPECT_EQ(ref.GetLinkExpression(), "");

    TSubReportElement sub(mask.PageAt(0), {0, 0, 100, 20});
    sub.SetRelationName("POSTEN");
    sub.SetMaskName("Zeile");
    EXPECT_EQ(sub.GetRelationName(), "POSTEN");
    EXPECT_EQ(sub.GetMaskName(), "Zeile");
    const auto again = Reread(sub);
    EXPECT_EQ(again->GetRelationName(), "POSTEN");
    EXPECT_EQ(again->GetMaskName(), "Zeile");

    TConnectionField table(mask.PageAt(0), {0, 0, 100, 20}, "");
    table.SetLinkText("NR");
    EXPECT_EQ(table.GetLinkText(), "NR");
    EXPECT_EQ(Reread(table)->GetLinkText(), "NR");
}

TEST(Elements, MacroIconsAreReplacedAndStored) {
    TRynMask mask(1, nullptr);
    TMacroField macro(mask.PageAt(0), {0, 0, 100, 20});
    std::unique_ptr<TMemStream> bmp(StreamOf(TinyBmp()));
    // The element takes ownership of the icon, so it is handed over with new and not deleted here.
    macro.SetIcon(new TwkDib(*bmp, 1));
    macro.SetIcon(new TwkDib(TwkDib::FromResource{}, "ROZIR_BMP"));  // the first is deleted
    auto again = Reread(macro);
    ASSERT_TRUE(again->icon);
    // The fixture bitmap is 1 wide, so 32 shows that the second icon was stored and not the first.
    EXPECT_EQ(again->icon->Width(), 32);
    macro.SetIcon(nullptr);
    EXPECT_FALSE(Reread(macro)->icon);
}

TEST(Elements, LogosPasteTheClipboardsPicture) {
    TRynMask mask(1, nullptr);
    TLogoField logo(mask.PageAt(0), {0, 0, 100, 100});
    logo.storage = 2;
    std::unique_ptr<TMemStream> bmp(StreamOf(TinyBmp()));
    TwkDib red(*bmp, 1);
    ASSERT_EQ(red.CopyToClipboard(), 1);
    // A picture from the clipboard is embedded, so storage stays 2.
    EXPECT_TRUE(logo.PasteFromClipboard());
    EXPECT_EQ(logo.storage, 2);
    EXPECT_EQ(logo.dib.Block(), red.Block());
    EXPECT_EQ(logo.dib.status, 1);  // drawn like a picture read from a file
    {
        auto clip = TClipboard::Open(nullptr);
        clip->EmptyClipboard();
    }
    // Leaves text on the clipboard in place of the picture, so there is nothing for the logo to
    // take.
    platform::clipboard::setText("");
    EXPECT_FALSE(logo.PasteFromClipboard());
    // A failed paste also removes the picture that was there before, together with the file name.
    EXPECT_FALSE(logo.dib.IsOK());
    EXPECT_EQ(logo.GetFileName(), "");
}

TEST(Elements, CopiedElementsPasteFromTheClipboard) {
    TRynMask mask(1, nullptr);
    TwkCollection copied(4, 4);
    copied.Insert(new TLabelElement(mask.PageAt(0), {10, 10, 200, 40}, "Kunde"));
    copied.Insert(new TLineElement(mask.PageAt(0), {10, 50, 200, 60}));
    {
        // The inner block ends the writing stream before the clipboard is opened for reading
        // below.
        TClipboardStream out(TMask::GetClipboardFormat(), &mask, TClipboardStream::cmWrite);
        mask.WriteElementList(copied, out);
    }
    // The originals are deleted before pasting, so the pasted elements must have been built anew
    // from the stream.
    copied.FreeAll();
    TClipboardStream in(TMask::GetClipboardFormat(), &mask, TClipboardStream::cmRead);
    // The caller owns the returned collection.
    std::unique_ptr<TwkCollection> pasted(mask.ReadElementList(in, 0));
    ASSERT_TRUE(pasted);
    ASSERT_EQ(pasted->GetCount(), 2);
    auto* label = static_cast<TMaskElement*>(pasted->At(0));
    auto* line = static_cast<TMaskElement*>(pasted->At(1));
    EXPECT_EQ(label->kind, ekLabel);
    EXPECT_EQ(static_cast<TLabelElement*>(label)->caption, "Kunde");
    EXPECT_EQ(line->kind, ekLine);
}

// The engine library and the extension reach one clipboard: the engine takes the text the
// process put there, the extension's copied elements replace it, and the engine's text in
// turn replaces them.
TEST_F(EngineRelationTest, TheEngineAndTheExtensionShareOneClipboard) {
    const TableHdl table = RynTableCreate(relation);
    ASSERT_GT(table, 0);
    auto macro = [&](const char* text) {
        uint8_t tokens[256] = {};
        // An ASSERT inside the lambda leaves the lambda and not the test; a macro that does not
        // compile is then not run, and the later checks still follow.
        ASSERT_EQ(RynTokenize(table, tokens, text), 0) << text;
        char result[64] = {};
        RynExecMacro(table, result, tokens, sizeof result, 0);
    };
    ASSERT_TRUE(platform::clipboard::setText("Hallo"));
    macro("CLIP2TEXT");  // into the engine's in-memory text
    TRynMask mask(1, nullptr);
    {
        TClipboardStream out(TMask::GetClipboardFormat(), &mask, TClipboardStream::cmWrite);
        out.WriteString("Elemente");
    }
    // Writing the elements emptied the clipboard first, so the text "Hallo" is gone from it and
    // lives on in the engine's memory alone.
    EXPECT_EQ(platform::clipboard::text(), std::nullopt);
    macro("TEXT2CLIP");
    EXPECT_EQ(platform::clipboard::text(), "Hallo");
    TClipboardStream in(TMask::GetClipboardFormat(), &mask, TClipboardStream::cmRead);
    // A stream opened for reading when the format is absent has size 0, which is how the caller
    // sees that no elements are there.
    EXPECT_EQ(in.GetSize(), 0);
}

TEST(Elements, FormatFontsComeFromTheMasksFontCache) {
    TRynMask mask(1, nullptr);
    auto* label = new TLabelElement(mask.PageAt(0), {0, 0, 100, 20}, "x");
    mask.InsertElement(0, -1, label);
    EXPECT_EQ(label->GetFormatFont(), nullptr);  // no cache yet
    auto dc = TDC::createMemory(10, 10);
    // The fonts are made for one device context, and the cache holds one entry for each format.
    mask.BuildFontCache(*dc);
    ASSERT_TRUE(mask.fontCache);
    EXPECT_EQ(label->GetFormatFont(), (*mask.fontCache)[0]);
    // One past the last entry, then -1, then an element without a page: each gives null and not a
    // font from outside the cache.
    label->formatIndex = int16_t(mask.fontCache->size());
    EXPECT_EQ(label->GetFormatFont(), nullptr);
    label->formatIndex = -1;
    EXPECT_EQ(label->GetFormatFont(), nullptr);
    TLabelElement loose(nullptr, {0, 0, 10, 10}, "y");
    EXPECT_EQ(loose.GetFormatFont(), nullptr);
}

class SubMaskTest : public EngineRelationTest {};

TEST_F(SubMaskTest, ASubMaskGetsASourceOnItsRelation) {
    TRynMask mask(1, nullptr);
    TSubReportElement sub(mask.PageAt(0), {0, 0, 100, 20});
    sub.Relink();  // no sub-mask: nothing
    auto* lines = new TRynMask(1, nullptr);
    sub.SetSubMask(lines);
    sub.SetRelationName("KUNDEN");
    sub.Relink();
    ASSERT_TRUE(lines->GetSource());
    // The name is resolved through the engine to the handle that the fixture opened.
    EXPECT_EQ(lines->GetSource()->GetRelationHandle(), relation);
    sub.Relink();  // a new source in place of the first
    ASSERT_TRUE(lines->GetSource());
    // When the relation is not found, the old source is removed as well; the sub-mask must not go
    // on showing the records of KUNDEN.
    sub.SetRelationName("FEHLT");
    sub.Relink();
    EXPECT_EQ(lines->GetSource(), nullptr);
    sub.SetSubMask(new TRynMask(1, nullptr));  // the first sub-mask is deleted
}

// ---- page printing ----

TEST(MaskPage, PrintElementsStopsAtTheLimitAndContinues) {
    TRynMask mask(1, nullptr);
    TMaskPage* page = mask.PageAt(0);
    page->height = 500;
    mask.InsertElement(0, -1, new TLabelElement(page, {0, 0, 100, 100}, "eins"));
    mask.InsertElement(0, -1, new TLabelElement(page, {0, 300, 100, 400}, "zwei"));
    Recorder rec;
    // Origin y is 1000 and the limit 1350. The first label ends at 1100 and fits; the second would
    // end at 1400.
    TPrintParams p(0, 1000, 2000, 1350, false);
    int16_t index = 0;
    page->PrintElements(rec, index, p);
    // index is both input and output: it names the first element not yet printed, and the next
    // call goes on from there.
    EXPECT_EQ(index, 1);  // the second does not fit below 1350
    EXPECT_EQ(rec.Texts(), std::vector<std::string>{"eins"});
    // on the next page it starts at the origin
    TPrintParams next(0, 0, 2000, 1350, false);
    page->PrintElements(rec, index, next);
    EXPECT_EQ(index, 2);
    // The label with top 300 is moved to the top of the new page, which puts the origin at -300.
    // The end is measured from there with the page height of 500, so it is 200.
    EXPECT_EQ(next.end.y, -300 + 500);
    // a first element that does not fit leaves the index and reports the page height
    int16_t first = 0;
    TPrintParams tight(0, 0, 2000, 50, false);
    page->PrintElements(rec, first, tight);
    // The unchanged index tells the caller that nothing was printed, and the reported height of
    // 500 tells it how much room the page needs.
    EXPECT_EQ(first, 0);
    EXPECT_EQ(tight.end.y, 500);
}

TEST(MaskPage, ColumnPageCellsHaveTheirShareOfTheWidth) {
    for (int width : {400, 0}) {
        TRynMask mask(1, nullptr);
        TMaskPage* page = mask.PageAt(0);
        mask.InsertElement(0, -1, new TLabelElement(page, {0, 0, 100, 30}, "a"));
        mask.InsertElement(0, -1, new TLabelElement(page, {200, 0, 300, 30}, "b"));
        // Set directly and not through SetLayout, which would move the elements and compute a new
        // width.
        page->layout = 1;
        page->width = width;
        Recorder rec;
        TPrintParams p(0, 0, 2000, 2000, false);
        int16_t index = 0;
        page->PrintElements(rec, index, p);
        // Each label is 100 wide, a quarter of 400, so the cell gets 25 percent. With width 0
        // there is no share to compute, and the cell gets 0 instead of a division by zero.
        const std::string cell = width ? "cell 25" : "cell 0";
        EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), cell), 2) << width;
        EXPECT_EQ(rec.log.front(), "row");
    }
}

TEST(MaskPage, PageBreakFillsTheOutputPage) {
    TRynMask mask(1, nullptr);
    TMaskPage* page = mask.PageAt(0);
    page->height = 200;
    mask.InsertElement(0, -1, new TFormatElement(page, {0, 100, 100, 110}));
    mask.InsertElement(0, -1, new TLabelElement(page, {0, 150, 100, 180}, "danach"));
    Recorder rec;
    TPrintParams p(0, 0, 2000, 2970, false);
    int16_t index = 0;
    page->PrintElements(rec, index, p);
    // the break moves the origin so that the page's bottom meets the limit: the rest of the
    // band sits at the bottom and the output page counts as full
    EXPECT_EQ(index, 2);
    EXPECT_EQ(p.end.y, 2970);
    // The origin moves to 2770, so the label with top 150 lands at 2920 and ends at 2950, still
    // above the limit.
    EXPECT_EQ(p.y, 2970 - 200);
}

TEST(MaskPage, MergeTextContinuesOnTheNextPage) {
    FakeFormulas f;
    UseFormulas use(&f);
    TRynMask mask(1, nullptr);
    TMaskPage* page = mask.PageAt(0);
    auto* text = new TFormattedTextElement(page, {0, 0, 2000, 100});
    std::string body;
    for (int i = 0; i < 30; ++i) body += "Zeile " + std::to_string(i) + "\r\n";
    text->text.Clear();
    text->text.lines.Items().FreeAll();
    for (int i = 0; i < 30; ++i) {
        const std::string l = "Zeile " + std::to_string(i) + "\r\n";
        // Lines are added one at a time, each with its CR LF, so the numbers in the output show
        // exactly where the page was cut.
        text->text.AddLine(l.c_str(), int(l.size()));
    }
    mask.InsertElement(0, -1, text);
    Recorder rec;
    TPrintParams p(0, 0, 2000, 420, false);
    int16_t index = 0;
    page->PrintElements(rec, index, p);
    ASSERT_NE(p.continuation, nullptr);
    // The index stays at the element until its whole text is out; the continuation holds the place
    // inside it.
    EXPECT_EQ(index, 0);
    const auto first = rec.Texts();
    ASSERT_FALSE(first.empty());
    EXPECT_LT(first.size(), 30u);
    Recorder rest;
    TPrintParams q(0, 0, 2000, 5000, false);
    // The continuation has to be carried into the new parameters by hand. Without it the text
    // would start again from its first line.
    q.continuation = p.continuation;
    page->PrintElements(rest, index, q);
    EXPECT_EQ(q.continuation, nullptr);
    EXPECT_EQ(index, 1);
    const auto second = rest.Texts();
    ASSERT_FALSE(second.empty());
    // No line may be lost or repeated at the cut: if the first page shows 10 texts, "Zeile 0" to
    // "Zeile 9", the second must begin with "Zeile 10".
    EXPECT_EQ(second.front(), "Zeile " + std::to_string(first.size()));
    EXPECT_EQ(second.back(), "Zeile 29");
}

}  // namespace

}  // namespace kep
