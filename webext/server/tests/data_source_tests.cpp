/*
 * Runs data sources, the report source, browser columns and the mapping of engine results against
 * the real engine, on a relation that the fixture creates afresh for a test and removes
 * afterwards. Records are usually written first through a separate source, then a second source is
 * opened and driven. A view attached to it logs its notifications as texts, and a test compares
 * that log, taken and emptied in one go, with the expected sequence. Moves, edits, marks and
 * searches share the source's current record, so statements inside a test depend on the ones
 * before them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/cp1252.h"
#include "vortelle.h"
#include "webext/foundation/formatted_text.h"
#include "webext/foundation/picture.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/browser_format.h"
#include "webext/server/data_source.h"
#include "webext/server/report_source.h"
#include "webext/server/ryn_stream.h"
#include "webext/server/tests/engine_relation.h"

namespace kep {

namespace fs = std::filesystem;

namespace {

// Writes down every notification in order.
class RecordingView : public TDataView {
public:
    void Refresh() override { log.push_back("Refresh"); }
    void MarksChanged(int32_t r) override { add("MarksChanged", r); }
    void Cancelled(int32_t r) override { add("Cancelled", r); }
    void EditStarted(int32_t r) override { add("EditStarted", r); }
    void Posted(int32_t r) override { add("Posted", r); }
    void Deleted(int32_t r) override { add("Deleted", r); }
    void MovedBy(int32_t n) override { add("MovedBy", n); }
    void PositionedAt(int32_t r) override { add("PositionedAt", r); }
    // Answers true so that Post goes ahead, and still logs the question, which shows at what point
    // of a post the view is asked.
    bool CanLeave(int32_t r) override {
        add("CanLeave", r);
        return true;
    }
    void FieldChanged(int16_t n) override { add("FieldChanged", n); }

    // Hands out the log and leaves an empty one behind, so the next comparison covers just the
    // calls made since this one.
    std::vector<std::string> take() { return std::exchange(log, {}); }
    std::vector<std::string> log;

private:
    void add(const char* what, int32_t n) {
        log.push_back(std::string(what) + "(" + std::to_string(n) + ")");
    }
};

using Log = std::vector<std::string>;

// A source on the test relation, and records filled in through one.
class DataSourceTest : public EngineRelationTest {
protected:
    // Appends records with the given names through a source of its own.
    void fill(std::initializer_list<const char*> names) {
        // This source has no view attached, so a test's own view hears nothing of the filling. A
        // failed ASSERT returns from fill alone: the test is marked failed but its body still runs
        // on.
        TRynDataSource s(relation);
        for (const char* name : names) {
            ASSERT_EQ(s.Append(), 0);
            // The name must not be empty: Post drops an appended record that was left empty.
            ASSERT_EQ(RynTableSetStr(s.GetTableHandle(), "NAME", name), 0);
            ASSERT_EQ(s.Post(), 0);
        }
    }
};

}  // namespace

TEST_F(DataSourceTest, EditingAndPostingTellTheViewsInOrder) {
    TRynDataSource s(relation);
    RecordingView view;
    s.AddView(&view);
    // The refused Edit notifies nobody; the first entry in the log taken below comes from Append.
    EXPECT_EQ(s.Edit(), -5);  // no current record
    EXPECT_EQ(s.GetEditState(), esBrowse);

    // An empty appended record is dropped by the engine: the views see it cancelled.
    ASSERT_EQ(s.Append(), 0);
    EXPECT_EQ(s.GetEditState(), esAppend);
    EXPECT_EQ(s.Post(), 0);
    EXPECT_EQ(s.GetEditState(), esBrowse);
    // An appended record goes by the number 0 until it is stored. The views are asked CanLeave
    // before the source knows whether the record will be kept or dropped.
    EXPECT_EQ(view.take(),
              (Log{"PositionedAt(0)", "EditStarted(0)", "CanLeave(0)", "Cancelled(0)"}));

    ASSERT_EQ(s.Append(), 0);
    ASSERT_EQ(RynTableSetStr(s.GetTableHandle(), "NAME", "Meier"), 0);
    // Post answers 0 both for a stored and for a dropped record, so the last log entry, Posted or
    // Cancelled, is what tells them apart.
    EXPECT_EQ(s.Post(), 0);
    EXPECT_EQ(view.take(), (Log{"PositionedAt(0)", "EditStarted(0)", "CanLeave(0)", "Posted(0)"}));
    EXPECT_EQ(s.RecordCount(), 1);

    // An edit without changes writes nothing and posts no record.
    ASSERT_EQ(s.MoveTo(mtFirst), 1);
    ASSERT_EQ(s.Edit(), 0);
    EXPECT_EQ(s.Post(), 0);
    EXPECT_EQ(s.GetEditState(), esBrowse);
    // After an unchanged edit neither Posted nor Cancelled follows EditStarted; the edit state
    // going back to esBrowse is the sign that editing is over.
    EXPECT_EQ(view.take(), (Log{"PositionedAt(1)", "EditStarted(1)", "CanLeave(1)"}));

    ASSERT_EQ(s.Edit(), 0);
    ASSERT_EQ(RynTableSetStr(s.GetTableHandle(), "NAME", "Schulze"), 0);
    // The new name sits in the record being edited, and Cancel throws it away, so the read below
    // finds the stored one again.
    s.Cancel();
    EXPECT_EQ(s.GetStr("NAME"), "Meier");
    EXPECT_EQ(view.take(), (Log{"EditStarted(1)", "Cancelled(1)"}));

    EXPECT_EQ(s.Delete(), 1);
    EXPECT_EQ(view.take(), (Log{"Deleted(1)"}));
}

TEST_F(DataSourceTest, MovesMarksAndRefusesUnknownTargets) {
    fill({"a", "b", "c", "d"});
    TRynDataSource s(relation);
    RecordingView view;
    s.AddView(&view);

    EXPECT_EQ(s.MoveTo(3), 3);
    // From record 3 of 4 a step of 5 gets as far as 4 and answers -1. A further step from there
    // cannot move at all and answers -11.
    EXPECT_EQ(s.MoveBy(5), -1);  // stopped at the last record
    EXPECT_EQ(s.GetRecNo(), 4);
    EXPECT_EQ(s.MoveBy(1), -11);
    EXPECT_EQ(s.MoveBy(-2), 0);
    // A relative target answers 1 for success and not the record reached, which is 3 here; an
    // absolute target such as MoveTo(3) answers the record number.
    EXPECT_EQ(s.MoveTo(mtNext), 1);
    // A full step is told as MovedBy with its distance, a step cut short as PositionedAt with the
    // record reached, and the step that could not move is not told at all.
    EXPECT_EQ(view.take(),
              (Log{"PositionedAt(3)", "PositionedAt(4)", "MovedBy(-2)", "PositionedAt(3)"}));
    try {
        // An unknown negative target throws and leaves the position alone: the marks below still
        // fall on record 3.
        s.MoveTo(-7);
        ADD_FAILURE() << "no error";
    } catch (const XDataSource& e) {
        EXPECT_STREQ(
            e.Text(),
            ("MoveTo: Code = -7, TableHdl = " + std::to_string(s.GetTableHandle())).c_str());
    }

    s.MarkCurrent();
    s.MarkCurrent();  // marked already: nothing
    EXPECT_TRUE(s.IsMarked(3));
    EXPECT_EQ(s.GetNumMarks(), 1u);
    ASSERT_EQ(s.MoveTo(mtFirst), 1);
    // The search for a mark starts at record 1 and skips the unmarked record 2. The answer 1 means
    // found, so the number has to be read with GetRecNo.
    EXPECT_EQ(s.MoveTo(mtNextMarked), 1);
    EXPECT_EQ(s.GetRecNo(), 3);
    s.UnmarkAll();
    // MarksChanged carries the record whose mark changed, or 0 when UnmarkAll clears them
    // together. The second MarkCurrent left no entry.
    EXPECT_EQ(view.take(),
              (Log{"MarksChanged(3)", "PositionedAt(1)", "PositionedAt(3)", "MarksChanged(0)"}));
}

TEST_F(DataSourceTest, BlockOperationsNestNeitherWayAndSilenceTheViews) {
    fill({"a", "b"});
    TRynDataSource s(relation);
    RecordingView view;
    s.AddView(&view);
    EXPECT_THROW(s.EndBlockOperation(), XDataSource);
    // A source opened on a filled table already stands on record 1, so Edit needs no move before
    // it.
    ASSERT_EQ(s.Edit(), 0);
    // Starting a block sets the running edit aside: the source is in browse state until
    // EndBlockOperation brings esEdit back. Blocks do not nest, and an end without a start throws
    // too.
    s.StartBlockOperation();
    EXPECT_EQ(s.GetEditState(), esBrowse);
    EXPECT_THROW(s.StartBlockOperation(), XDataSource);
    EXPECT_EQ(s.MoveTo(2), 2);
    EXPECT_EQ(s.Delete(), 1);
    s.EndBlockOperation();
    EXPECT_EQ(s.GetEditState(), esEdit);
    // The move to record 2 and its deletion happened inside the block and left no entry; what
    // remains is the edit begun before it.
    EXPECT_EQ(view.take(), (Log{"EditStarted(1)"}));
    // The view is taken off before Cancel, which would otherwise log Cancelled(1).
    s.RemoveView(&view);
    s.Cancel();
    EXPECT_TRUE(view.log.empty());
}

TEST_F(DataSourceTest, MemoOverTheBlockSizeIsPostedAndReadBack) {
    TRynDataSource s(relation);
    RecordingView view;
    s.AddView(&view);
    std::string text;
    // Adds whole lines until 20000 bytes are reached: 1760 lines, numbered 0 to 1759, give 20010
    // bytes. That is above the 16384 checked at the end.
    for (int i = 0; text.size() < 20000; ++i) text += "Zeile " + std::to_string(i) + "\r\n";
    TFormattedText memo(text.c_str(), 80);
    ASSERT_EQ(s.Append(), 0);
    ASSERT_EQ(RynTableSetStr(s.GetTableHandle(), "NAME", "Memo"), 0);
    // The memo is a local object that the test reads again after Post, so the source must not
    // delete it. HasMemo reports it as set until Post has written it.
    s.SetMemo("NOTIZ", &memo);
    EXPECT_TRUE(s.HasMemo("NOTIZ", &memo));
    ASSERT_EQ(s.Post(), 0);
    EXPECT_FALSE(s.HasMemo("NOTIZ", &memo));
    // FieldChanged(2) is NOTIZ, the second field. NAME was set directly through the table handle,
    // past the source, so no FieldChanged(1) appears.
    EXPECT_EQ(view.take(), (Log{"PositionedAt(0)", "EditStarted(0)", "FieldChanged(2)",
                                "CanLeave(0)", "Posted(0)"}));

    ASSERT_EQ(s.MoveTo(mtFirst), 1);
    // GetMemo returns a new object that belongs to the caller.
    std::unique_ptr<TFormattedText> back(s.GetMemo("NOTIZ"));
    EXPECT_EQ(back->Text(), memo.Text());
    EXPECT_GT(back->Text().size(), 16384u);
}

TEST_F(DataSourceTest, BlobsInEveryStoredFormAndReferencesOnlyInsideTheFolder) {
    // A 2 x 1 bitmap of 24 bits.
    std::string bmp = std::string("BM") + std::string("\x3e\0\0\0\0\0\0\0\x36\0\0\0", 12) +
                      std::string("\x28\0\0\0\x02\0\0\0\x01\0\0\0\x01\0\x18\0", 16) +
                      std::string(24, '\0') + std::string("\xff\0\0\0\xff\0\0\0", 8);
    std::ofstream(dir / "bild.bmp", std::ios::binary) << bmp;
    // The same picture beside the test folder. It exists and is readable, so an empty answer
    // further down comes from its place and not from a missing file.
    std::ofstream(dir.parent_path() / (dir.filename().string() + "-aussen.bmp"), std::ios::binary)
        << bmp;

    TRynDataSource s(relation);
    // Appends one record per call, and the moves below count on the order: 1 is the empty blob, 2
    // the embedded file, 3 the reference, 4 the picture stored again.
    const auto store = [&](TBlob& blob) {
        ASSERT_EQ(s.Append(), 0);
        ASSERT_EQ(RynTableSetStr(s.GetTableHandle(), "NAME", "x"), 0);
        s.SetBlob("BILD", &blob);
        ASSERT_EQ(s.Post(), 0);
    };
    TBlob empty;
    store(empty);
    TBlob embeddedFile;
    embeddedFile.type = ptBitmap;
    // With embedded left at its default the file's content goes into the record, which reads back
    // as embedded 1 with a loaded picture.
    embeddedFile.fileName = (dir / "bild.bmp").string();
    store(embeddedFile);
    TBlob reference;
    reference.type = ptBitmap;
    // With embedded 0 the record keeps the file name alone, and the content is fetched from the
    // file when a stream is asked for.
    reference.embedded = 0;
    reference.fileName = (dir / "bild.bmp").string();
    store(reference);

    ASSERT_EQ(s.MoveTo(2), 2);
    std::unique_ptr<TBlob> picture(s.GetBlob("BILD"));
    ASSERT_NE(picture->picture, nullptr);
    EXPECT_EQ(picture->embedded, 1);
    EXPECT_EQ(picture->picture->GetWidth(), 2);
    // The blob was read from record 2, but store appends a new record first, so the picture must
    // stay usable after the source has left the record it came from.
    store(*picture);  // the embedded picture itself

    ASSERT_EQ(s.MoveTo(1), 1);
    std::unique_ptr<TBlob> b(s.GetBlob("BILD"));
    // A blob field without content still gives an object, with type 0 and no picture, so callers
    // test those and not the pointer.
    EXPECT_EQ(b->type, 0);
    EXPECT_EQ(b->picture, nullptr);
    ASSERT_EQ(s.MoveTo(3), 3);
    b.reset(s.GetBlob("BILD"));
    EXPECT_EQ(b->embedded, 0);
    EXPECT_EQ(b->type, ptBitmap);
    EXPECT_EQ(b->fileName, (dir / "bild.bmp").string());
    int32_t type = 0;
    // Opens the referenced file itself and sets type from the record; the stream belongs to the
    // caller.
    std::unique_ptr<THugeStream> file(s.GetBlobStream("BILD", type));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(type, ptBitmap);
    EXPECT_EQ(file->GetSize(), static_cast<int32_t>(bmp.size()));
    file.reset();
    ASSERT_EQ(s.MoveTo(4), 4);
    b.reset(s.GetBlob("BILD"));
    ASSERT_NE(b->picture, nullptr);
    EXPECT_EQ(b->picture->GetWidth(), 2);

    // Stored references that leave the relation's folder read as an empty blob.
    for (const std::string& stored :
         {"../" + dir.filename().string() + "-aussen.bmp", std::string("/etc/passwd")}) {
        ASSERT_EQ(s.Append(), 0);
        ASSERT_EQ(RynTableSetStr(s.GetTableHandle(), "NAME", "y"), 0);
        {
            // Writes the stored form by hand, past SetBlob, so that the reading side alone decides
            // what becomes of the name. The inner block destroys the stream before Post.
            TRynBlobStream out(s.GetTableHandle(), "BILD", TFileStream::omWrite,
                               static_cast<uint32_t>(stored.size() + 4));
            // A reference to a file is tagged with twice its type less one, so type 2 would be
            // written as 3; the text of the name follows.
            out.WriteShort(2 * ptBitmap - 1);
            out.WriteString(stored.c_str());
        }
        ASSERT_EQ(s.Post(), 0);
        // The record just posted is still the current one, so no move is needed before reading it.
        b.reset(s.GetBlob("BILD"));
        EXPECT_EQ(b->fileName, "") << stored;
        EXPECT_EQ(b->type, 0) << stored;
        EXPECT_EQ(s.GetBlobStream("BILD", type), nullptr) << stored;
    }
    // This file lies outside the folder that TearDown removes, so it has to be deleted here.
    fs::remove(dir.parent_path() / (dir.filename().string() + "-aussen.bmp"));
}

// A relation in a folder named with umlauts finds the picture files its records name there,
// the names with umlauts too (stored, as the engine's texts, in Windows-1252).
TEST_F(DataSourceTest, PictureReferencesAreFoundInAFolderWithUmlauts) {
    const fs::path folder = dir / "Müller";
    fs::create_directory(folder);
    // The folder was created under its UTF-8 name, while the engine gets the path in Windows-1252,
    // where ü is the single byte FC. Both must lead to the same folder.
    const std::string rel = (dir / "M\xFCller" / "BILDER.REL").string();
    // The relation has a single field, so the field number passed in can be ignored.
    const auto fields = [](uint16_t, FieldSpec* def, void*) {
        std::strcpy(def->Name, "BILD");
        def->Type = 11;
    };
    ASSERT_EQ(RynRltnCreate(rel.c_str(), "", 0, 1, fields, nullptr, 0), 0);
    // A positive answer is the relation's number and is narrowed only after the check. TearDown
    // closes this relation too, as it closes whatever is open.
    const int16_t opened = RynRltnOpen(rel.c_str(), "", 0, 0xFFFF);
    ASSERT_GT(opened, 0);
    TRynDataSource s(static_cast<uint8_t>(opened));
    static const char kGif[] =
        "GIF89a\x01\x00\x01\x00\x00\x00\x00,"
        "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;";
    // The length comes from sizeof because the data holds zero bytes that would end a plain string
    // early; the 1 taken off is the literal's own terminator.
    const std::string gif(kGif, sizeof kGif - 1);
    for (const char* stored : {"bild.gif", "S\xFC\xDF.gif"}) {
        // The file goes to disk under the UTF-8 name, while the record below keeps the
        // Windows-1252 bytes, so opening it needs the conversion.
        std::ofstream(folder / platform::text::cp1252ToUtf8(stored), std::ios::binary) << gif;
        ASSERT_EQ(s.Append(), 0);
        {
            TRynBlobStream out(s.GetTableHandle(), "BILD", TFileStream::omWrite,
                               static_cast<uint32_t>(std::strlen(stored) + 4));
            out.WriteShort(2 * ptGif - 1);
            out.WriteString(stored);
        }
        ASSERT_EQ(s.Post(), 0);
        std::unique_ptr<TBlob> b(s.GetBlob("BILD"));
        // A bare name is completed with the relation's folder, and the result stays in
        // Windows-1252.
        EXPECT_EQ(b->fileName, (dir / "M\xFCller").string() + "/" + stored) << stored;
        int32_t type = 0;
        std::unique_ptr<THugeStream> file(s.GetBlobStream("BILD", type));
        ASSERT_NE(file, nullptr) << stored;
        EXPECT_EQ(type, ptGif);
        EXPECT_EQ(file->GetSize(), static_cast<int32_t>(gif.size())) << stored;
    }
}

TEST_F(DataSourceTest, ReportSourceTakesEveryRecordAndOnlyThePrintingMoves) {
    fill({"a", "b", "c"});
    TRynReportSource s(relation);
    // The mask has one bit per relation number: relation 1 would give 2, relation 3 would give 8.
    s.PrepareRun(1 << relation);
    EXPECT_EQ(s.GetRelationMask(), 1u << relation);
    const auto walk = [&](const char* selection) {
        s.SetSelection(selection);
        EXPECT_EQ(s.StartReport(), 0);
        std::vector<std::string> names;
        // A full step answers 0 and the first move a positive number, so the loop runs until a
        // negative answer. If nothing matches, the first move is already negative and the list
        // stays empty.
        for (int r = s.MoveTo(mtFirst); r >= 0; r = s.MoveBy(1)) names.push_back(s.GetStr("NAME"));
        s.EndReport();
        return names;
    };
    // A selection that does not compile (or none) takes every record.
    EXPECT_EQ(walk(nullptr), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(s.HasSelection());
    // The source is reused from walk to walk, so a new selection text, even one that does not
    // compile, replaces the former one.
    EXPECT_EQ(walk("NAME = "), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_FALSE(s.HasSelection());
    EXPECT_EQ(walk("NAME <> \"b\""), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(s.HasSelection());
    EXPECT_EQ(walk("NAME = \"c\""), (std::vector<std::string>{"c"}));
    EXPECT_EQ(walk("NAME = \"x\""), (std::vector<std::string>{}));

    const struct {
        bool moveBy;
        int32_t n;
        const char* text;
    } refused[] = {{true, 2, "RynReportSource::MoveBy: Code = 0, TableHdl = 0"},
                   {true, -1, "RynReportSource::MoveBy: Code = 0, TableHdl = 0"},
                   {false, mtLast, "RynReportSource::MoveTo: Code = 0, TableHdl = 0"},
                   {false, 2, "RynReportSource::MoveTo: Code = 0, TableHdl = 0"}};
    for (const auto& c : refused) {
        try {
            // A report goes from the first record forward one at a time; other steps and targets
            // throw. The text is the same for each distance, with code and handle 0.
            c.moveBy ? s.MoveBy(c.n) : s.MoveTo(c.n);
            ADD_FAILURE() << c.n;
        } catch (const XDataSource& e) {
            EXPECT_STREQ(e.Text(), c.text);
        }
    }
}

TEST_F(DataSourceTest, ReportSourceOnAnEmptyTableAnswersTheEndAtOnce) {
    TRynReportSource s(relation);
    // An empty table is answered with a negative number and no exception, so a loop such as the
    // one in walk ends before its first round.
    EXPECT_LT(s.MoveTo(mtFirst), 0);
}

TEST_F(DataSourceTest, CheckFieldSetsTheValueAndAnswersItsCheck) {
    fill({"a"});
    TRynDataSource s(relation);
    RecordingView view;
    s.AddView(&view);
    ASSERT_EQ(s.Edit(), 0);
    // Drops EditStarted, so that the first accepted value below finds FieldChanged(1) alone in the
    // log.
    view.take();
    const struct {
        int32_t kind;
        const char* check;
        const char* value;
        int answer;
        const char* message;
    } cases[] = {
        {0, "", "frei", 0, ""},
        {1, "\"B\"\r\n\"D\"", "C", 0, ""},
        {2, "\"B\"\r\n\"D\"", "Z", -2, "Enter a value between \"B\" and \"D\"."},
        {1, "\"B\" \"D\"", "C", -99, "Range misses #"},
        {1, "\"B\"\r\n", "C", -99, "Invalid range."},
        {3, "NAME <> \"x\"", "y", 0, ""},
        {3, "NAME <> \"x\"", "x", -3, "Condition NAME <> \"x\" must be fullfilled."},
        {3, "NAME <>", "y", -99, "Invalid condition."},
        {4, "###", "123", 0, ""},
        {4, "###", "12a", -5, "Does not fit picture."},
        {4, "&#", "b7", 0, ""},
        {4, "[##", "12", -5, "Does not fit picture."},
    };
    for (const auto& c : cases) {
        // Kind 0 checks nothing, 1 and 2 take two bounds on separate lines, 3 a condition and 4 a
        // picture. A check text that cannot be read answers -99; a bad picture such as "[##"
        // answers -5 like a misfit.
        s.SetCheck("NAME", c.kind, c.check, "");
        char message[80] = {};
        // The condition is judged with the entered value: "x" fails NAME <> "x" although the
        // record held another name before.
        EXPECT_EQ(s.CheckField("NAME", c.value, message, sizeof message), c.answer)
            << c.kind << " " << c.value;
        EXPECT_STREQ(message, c.message) << c.kind << " " << c.value;
        if (c.answer == 0) {
            EXPECT_EQ(s.GetStr("NAME"), c.value);
            // Refused values are not taken out of the log in between, yet the next accepted one
            // finds a single entry, so a refusal tells the views nothing.
            EXPECT_EQ(view.take(), (Log{"FieldChanged(1)"}));
        }
    }
    // A message already in the buffer stays; a field that takes no value is refused.
    char message[80] = "vorher";
    s.SetCheck("NAME", 4, "###", "");
    EXPECT_EQ(s.CheckField("NAME", "x", message, sizeof message), -5);
    EXPECT_STREQ(message, "vorher");
    char none[80] = {};
    EXPECT_LT(s.CheckField("FEHLT", "x", none, sizeof none), 0);
    s.Cancel();
}

TEST_F(DataSourceTest, DefaultsFillANewRecordAndFormulasSolveOnTheCurrentOne) {
    fill({"a"});
    TRynDataSource s(relation);
    // The default is an expression, so a fixed text needs its own quotes inside the string. Append
    // works it out and fills the new record.
    s.SetDefaultExpr("NAME", "\"neu\" + \"!\"");
    ASSERT_EQ(s.Append(), 0);
    EXPECT_EQ(s.GetStr("NAME"), "neu!");
    ASSERT_EQ(s.Post(), 0);
    char tokens[256] = {};
    // Tokenize compiles the text once and Solve runs the tokens on the current record, here the
    // one just posted and not "a". The limit of 255 leaves room for the terminator in result.
    ASSERT_EQ(s.Tokenize(tokens, "NAME + \"?\""), 0);
    char result[256] = {};
    ASSERT_EQ(s.Solve(result, tokens, 255, 0), 0);
    EXPECT_STREQ(result, "neu!?");
    EXPECT_GT(s.Tokenize(tokens, "GIBTESNICHT + 1"), 0);
}

TEST_F(DataSourceTest, BrowserColumnsCompileAndShowTheCurrentRecord) {
    fill({"Meier"});
    TRynDataSource s(relation);
    // The format starts out with columns for the table's own fields, so column 0 is NAME. Position
    // -1 adds the formula behind the last one.
    TBrowserFormat format(s.GetTableHandle());
    format.InsertColumn(-1, "NAME + \"!\"", 10, -1, "Formel");
    ASSERT_EQ(format.Compile(s.GetTableHandle()), 0);
    ASSERT_EQ(s.MoveTo(mtFirst), 1);
    EXPECT_EQ(format.GetCellText(s.GetTableHandle(), 0), "Meier");
    EXPECT_EQ(format.GetCellText(s.GetTableHandle(), format.GetCount() - 1), "Meier!");
    // A column that does not compile stops the compile and shows nothing.
    format.InsertColumn(0, "GIBTESNICHT", 10, -1, "Fehler");
    EXPECT_NE(format.Compile(s.GetTableHandle()), 0);
    EXPECT_EQ(format.GetCellText(s.GetTableHandle(), 0), "");
}

TEST(DataSource, ConfirmMapsTheEngineResults) {
    const struct {
        int16_t engine;
        int answer;
    } cases[] = {{0, 0}, {3, 0}, {-31, -2}, {-33, -3}, {-38, -6}, {-26, -5}, {-1, -4}, {-201, -4}};
    // Zero and positive results count as success, four negative codes have answers of their own,
    // and the others tried here, -1 and -201, fall to -4.
    for (const auto& c : cases) EXPECT_EQ(ConfirmAnswer(c.engine), c.answer) << c.engine;
}

namespace {

// The progress callback is a plain function without a user argument, so its count has to live
// outside the test; tests set it to 0 before the calls they count.
uint32_t searchCalls = 0;
uint16_t countCalls(uint32_t, uint32_t) {
    ++searchCalls;
    return 0;
}
uint16_t stopAtOnce(uint32_t, uint32_t) {
    ++searchCalls;
    return 1;
}

}  // namespace

TEST_F(DataSourceTest, SearchesFollowTheirProgressModeAndTellTheViews) {
    fill({"Abel", "Berg", "Bauer", "Cramer"});
    TRynDataSource s(relation);
    RecordingView view;
    s.AddView(&view);
    searchCalls = 0;
    EXPECT_EQ(s.Search("NAME = \"Bauer\"", countCalls), 3);
    EXPECT_GT(searchCalls, 0u);  // the search reported its progress
    // Search starts at the top whatever the current record is: it stands on 3 and finds 2.
    // SearchContinue goes on from there with the same condition but its own callback.
    EXPECT_EQ(s.Search("LEFTSTR(NAME, 1) = \"B\"", nullptr), 2);
    EXPECT_EQ(s.SearchContinue(countCalls), 3);
    EXPECT_EQ(s.SearchContinue(nullptr), -11);  // no further match: the table stays
    EXPECT_EQ(s.GetRecNo(), 3);
    // No match answers 0 and a condition that does not compile -7. Neither moves the table, so the
    // log below holds the three hits alone.
    EXPECT_EQ(s.Search("NAME = \"Zander\"", nullptr), 0);
    EXPECT_EQ(s.Search("FEHLT = 1", nullptr), -7);
    EXPECT_EQ(view.take(), (Log{"PositionedAt(3)", "PositionedAt(2)", "PositionedAt(3)"}));
    // A progress answer of 1 breaks the search off: it finds nothing and the table stays.
    ASSERT_EQ(s.MoveTo(mtFirst), 1);
    searchCalls = 0;
    EXPECT_EQ(s.Search("NAME = \"Cramer\"", countCalls), 4);
    const uint32_t whole = searchCalls;
    // Back to record 1, since the full search left the table on 4 and the check below must show
    // that a broken search does not move it.
    ASSERT_EQ(s.MoveTo(mtFirst), 1);
    searchCalls = 0;
    EXPECT_EQ(s.Search("NAME = \"Cramer\"", stopAtOnce), 0);
    EXPECT_LT(searchCalls, whole);
    EXPECT_EQ(s.GetRecNo(), 1);
}

TEST_F(DataSourceTest, ReplaceChangesTheRecordsTheSelectionTakes) {
    fill({"Abel", "Berg", "Bauer"});
    TRynDataSource s(relation);
    // The answer is the number of records changed: "Berg" and "Bauer" match, "Abel" does not.
    EXPECT_EQ(s.Replace("LEFTSTR(NAME, 1) = \"B\"", "NAME = NAME + \"-Neu\"", nullptr, 1), 2);
    ASSERT_EQ(s.MoveTo(mtFirst), 1);
    EXPECT_EQ(s.GetStr("NAME"), "Abel");
    ASSERT_EQ(s.MoveTo(2), 2);
    EXPECT_EQ(s.GetStr("NAME"), "Berg-Neu");
    // An empty selection takes the three records.
    EXPECT_EQ(s.Replace("", "NAME = \"X\"", countCalls, 0), 3);
    EXPECT_EQ(s.GetStr("NAME"), "X");
    EXPECT_EQ(s.Replace("", "FEHLT = 1", nullptr, 0), 0);  // a bad replacement changes nothing
}

}  // namespace kep
