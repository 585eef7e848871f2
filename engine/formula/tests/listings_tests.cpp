// Directory listings, key files, text comparison and arithmetic, relations opened and
// closed by formulas, and RAMTEXT placeholders.

#include <sys/time.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/formula/listings.h"
#include "engine/formula/relation_slots.h"
#include "engine/formula/text_support.h"
#include "engine/storage/line_list.h"
#include "engine/storage/ram_text.h"
#include "formula_test_support.h"
#include "platform/fs/file.h"

namespace vortelle::testing {
namespace {

// Checks the listing, key-file, text and relation routines twice: first by direct calls, then
// through formulas in the last test. The routines keep state between calls, so the order of calls
// matters. DirNext goes on with the listing that DirFirst began, KeyFileValue remembers the last
// file it read, relation numbers shift when a slot closes, and the RAMTEXT functions share one
// text in memory. Failures come back as status or error numbers beside an empty or zero result,
// and the tests check both.
class ListingsTest : public FormulaTest {
protected:
    void stamp(const std::string& file) {
        const timeval times[2] = {{981173106, 0}, {981173106, 0}};  // 03.02.2001 04:05:06 UTC
        ASSERT_EQ(::utimes(name(file).c_str(), times), 0);
    }
};

// The expected lines hold UTC times, so the zone is fixed and tzset makes the C library take it up
// before a time is formatted. Without this the hours would depend on the machine.
TEST_F(ListingsTest, ListingLinesHaveFixedColumns) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    write("A.TXT", "12345");
    write("b.dat", "");
    // The name is cut to the 14 characters of its column, "LONGER-THAN-14", and the seven-digit
    // size still fits its ten-character column.
    write("LONGER-THAN-14.TXT", std::string(1234567, 'x'));
    std::filesystem::create_directory(name("SUB"));
    for (const char* f : {"A.TXT", "b.dat", "LONGER-THAN-14.TXT", "SUB"}) stamp(f);
    ASSERT_EQ(platform::fs::setAttributes(name("A.TXT"), platform::fs::kAttrReadOnly), 0u);
    const std::string dir = name("");
    const std::string tail = "  " + dir;

    // Starts at a value no call here returns, so the 0 below proves that DirFirst sets the status
    // itself.
    uint16_t status = 9;
    std::vector<std::string> lines{DirFirst(dir + "*.*", "D", status)};
    EXPECT_EQ(status, 0);
    while (!lines.back().empty()) lines.push_back(DirNext(status));
    // The loop ends on the empty line that DirNext gives after the last entry. That line is
    // already in the vector, so it is dropped before the comparison.
    lines.pop_back();
    const std::vector<std::string> golden = {
        "A.TXT                  5  03.02.2001 04:05:06R     " + tail,
        "b.dat                  0  03.02.2001 04:05:06      " + tail,
        "LONGER-THAN-14   1234567  03.02.2001 04:05:06      " + tail,
        "SUB                    0  03.02.2001 04:05:06    D " + tail,
    };
    // The order ignores case: b.dat stands between A.TXT and LONGER, where plain byte order would
    // put it last. "*.*" also matches SUB, which has no dot. The six characters after the time are
    // the attribute places, with R in the first and D in the fifth.
    EXPECT_EQ(lines, golden);
    // Without 'D' no directories; patterns fold case.
    EXPECT_EQ(DirFirst(dir + "*", "", status), golden[0]);
    EXPECT_EQ(DirNext(status), golden[1]);
    EXPECT_EQ(DirNext(status), golden[2]);
    // The end of a listing and a pattern without matches both give an empty line with status 0, so
    // only the status tells them from a missing folder.
    EXPECT_EQ(DirNext(status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(DirFirst(dir + "*.DAT", "", status), golden[1]);
    EXPECT_EQ(DirFirst(dir + "nothing*", "", status), "");
    EXPECT_EQ(status, 0);
    // A missing folder: status 2 and no line, also for the next call.
    EXPECT_EQ(DirFirst(dir + "missing/*", "", status), "");
    EXPECT_EQ(status, 2);
    EXPECT_EQ(DirNext(status), "");
    EXPECT_EQ(status, 2);
    // "X" only expands the path.
    EXPECT_EQ(DirFirst(dir + "SUB/../x.txt", "X", status), dir + "x.txt");
    // The six letters give six bits, 1+2+4+8+16+32 = 63. The unknown x adds nothing, and the extra
    // r does not change the sum.
    EXPECT_EQ(AttrLettersToMask("RHSVDAxr"), 63);
    platform::fs::setAttributes(name("A.TXT"), 0);
}

TEST_F(ListingsTest, KeyFiles) {
    // Mixes line ends, indents, a key above the first section and a section that occurs twice. The
    // second [Allgemein] adds to the first: Farbe is replaced while Name stays. A line is split at
    // its first equals sign, so "zwei=drei" is a whole value.
    write("KEYS.INI",
          "top = 1\r\n[Allgemein]\n\tName = Wert mit Blanks \r\n"
          "  Farbe=rot\n; comment\nno equals sign\n[Allgemein]\nFarbe = blau\n"
          "[Zweite]\nName=zwei=drei\nlong=" +
              std::string(1000, 'y') +
              " z=1\n"
              "\x01\x02=\x03\n");
    const std::string file = name("KEYS.INI");
    const struct {
        const char* key;
        std::string value;
    } cases[] = {
        {"top", "1"},
        {"Allgemein.Name", "Wert mit Blanks"},
        {"Allgemein.Farbe", "blau"},  // the later line wins
        {"Zweite.Name", "zwei=drei"},
        {"Zweite.long", std::string(250, 'y')},
        {"Zweite. z", ""},  // the rest of a long line is no key
        {"Name", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // Only the first 250 characters are compared, which matters for the line with 1000 y. A
        // key without a section finds only lines above the first section, so "top" has a value and
        // "Name" has none.
        EXPECT_EQ(KeyFileValue(file, c.key).substr(0, 250), c.value) << c.key;
    }
    // The file is read once until another file is asked for.
    write("KEYS.INI", "top=2\n");
    EXPECT_EQ(KeyFileValue(file, "top"), "1");
    // Asking for a missing file gives nothing but still replaces the remembered one, so the next
    // call reads KEYS.INI again and finds the new value.
    EXPECT_EQ(KeyFileValue(name("MISSING.INI"), "top"), "");
    EXPECT_EQ(KeyFileValue(file, "top"), "2");
    // Binary files give no keys.
    write("BIN.INI", std::string("a=1\n\0\xff=2\n", 10));
    // The key stands before the zero byte and still has no value, so the file is refused as a
    // whole. Control characters alone do not cause this: KEYS.INI holds some and is read.
    EXPECT_EQ(KeyFileValue(name("BIN.INI"), "a"), "");
    // RAMTEXT as a key file.
    RamTextRewrite();
    RamTextWriteLn("[S]");
    RamTextWriteLn("k = v");
    EXPECT_EQ(KeyFileValue("RAMTEXT", "S.k"), "v");
}

TEST(TextSupport, ComparisonAndArithmetic) {
    EXPECT_EQ(PhoneticCode("a"), "A");
    // Compares the two codes with each other, so the test fixes that the names sound alike but not
    // what the code is.
    EXPECT_EQ(PhoneticCode("Meier"), PhoneticCode("Mayer"));
    EXPECT_EQ(Similarity("Hallo", "Hallo"), 1.0);
    EXPECT_EQ(Similarity("abc", "xyz"), 0.0);
    // An empty text is a special case: the formula used below would give 2 * 0 / 3 = 0.
    EXPECT_EQ(Similarity("", "xyz"), 1.0);
    // The result is twice the matched characters over both lengths, and matching goes on at either
    // side of a common piece. Here 3 characters match, giving 6 / 8 = 0.75.
    EXPECT_DOUBLE_EQ(Similarity("abcd", "abxd"), 2.0 * 3 / 8);  // "ab", then "d"
    // "abc" matches. The x lies before it in one text and after it in the other, so it cannot
    // count as well.
    EXPECT_DOUBLE_EQ(Similarity("xabc", "abcx"), 2.0 * 3 / 8);
    const std::string a(255, 'a'), b(255, 'b');
    EXPECT_EQ(Similarity(a + "x", b), 0.0);  // no blow-up on long texts without matches
    // The 200 common characters give 2 * 200 / 510, about 0.78.
    EXPECT_GT(Similarity(a, std::string(200, 'a') + b.substr(0, 55)), 0.7);

    // The numbers stay text throughout, so their length may exceed any built-in integer. Fifty
    // nines plus 1 carry through every digit and give 51 digits. An empty operand counts as zero,
    // and 12.50 + 0.75 keeps its two decimals.
    const struct {
        const char* a;
        const char* b;
        std::string sum;
    } sums[] = {
        {"999", "1", "1000"},
        {"0", "0", "0"},
        {"12.50", "0.75", "13.25"},
        {"123", "", "123"},
        {"99999999999999999999999999999999999999999999999999",  // 50 digits
         "1", "1" + std::string(50, '0')},
        {"12345678901234567890123456789012345678901234567890", "12345678901234567890",
         "12345678901234567890123456789024691357802469135780"},
    };
    for (const auto& s : sums) EXPECT_EQ(DecimalAdd(s.a, s.b), s.sum) << s.a << " + " << s.b;

    // Acceptance depends on the pair: a real fits kFieldI but not kFieldN, and a text fits kFieldL
    // but not kFieldM. The last row has bit 0x10 set in both numbers and is still accepted.
    const struct {
        uint16_t field, value;
        bool accepts;
    } types[] = {
        {kFieldS, kValueText, true},  {kFieldS, kValueReal, false}, {kFieldI, kValueReal, true},
        {kFieldM, kValueText, false}, {kFieldN, kValueReal, false}, {kFieldL, kValueText, true},
        {kFieldR, kValueText, true},  {kFieldI, 7, false},          {0x10 | kFieldS, 0x11, true},
    };
    for (const auto& t : types) {
        EXPECT_EQ(FieldAcceptsValueType(t.field, t.value), t.accepts) << t.field << " " << t.value;
    }
}

TEST_F(ListingsTest, RelationsOpenedByFormulasCloseAndMoveDown) {
    TableLayout layout = numberedTable(2);
    for (const char* f : {"EINS.DAT", "ZWEI.DAT", "DREI.DAT"}) write(f, tableFile(layout));
    uint16_t error = 0;
    EXPECT_EQ(OpenNextRelation(name("EINS.DAT"), layout.code, layout.key, error, kRightsAll), 1);
    EXPECT_EQ(OpenNextRelation(name("ZWEI.DAT"), layout.code, layout.key, error, 0x5), 2);
    EXPECT_EQ(OpenNextRelation(name("DREI.DAT"), layout.code, layout.key, error, kRightsAll), 3);
    // This file was never written. The failed open returns 0 instead of a relation number and
    // takes up no slot, so the count stays at 3.
    EXPECT_EQ(OpenNextRelation(name("NONE.DAT"), layout.code, layout.key, error, kRightsAll), 0);
    EXPECT_NE(error, 0);
    EXPECT_EQ(OpenTableCount, 3);
    EXPECT_EQ(AccessLetters(2), "EI");
    EXPECT_EQ(AccessLetters(1), "");

    CurrentTable = 3;
    error = 0;
    // Closing slot 1 moves ZWEI from 2 to 1 and DREI from 3 to 2, so a relation number kept from
    // before the call may now mean another table.
    CloseRelationSlot(1, error);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(OpenTableCount, 2);
    EXPECT_EQ(CurrentTable, 2);  // DREI moved down and stays current
    EXPECT_EQ(OpenTables[2]->fileName, "DREI.DAT");
    EXPECT_EQ(OpenTables[1]->fileName, "ZWEI.DAT");
    // Two relations are open, so 3 is the first number past the end.
    for (int8_t n : {0, 3, 9}) {
        error = 0;
        CloseRelationSlot(n, error);
        EXPECT_EQ(error, 88) << int(n);
    }
    // Closing the current relation when it is the last makes relation 1 current.
    CloseRelationSlot(2, error);
    EXPECT_EQ(CurrentTable, 1);
    // A relation marked byHost is refused with the same error 88 as a number that is not open.
    OpenTables[1]->byHost = 1;
    error = 0;
    CloseRelationSlot(1, error);
    EXPECT_EQ(error, 88);
    OpenTables[1]->byHost = 0;
    // Unlike 0, the number -1 is accepted. With one relation left, it leaves none open and none
    // current.
    CloseRelationSlot(-1, error);
    EXPECT_EQ(OpenTableCount, 0);
    EXPECT_EQ(CurrentTable, 0);
}

TEST_F(ListingsTest, PlaceholdersInRamText) {
    openTable(numberedTable(2), "KUNDEN.DAT");
    OpenTables[1]->currentRecord = 2;
    // FieldTextIntoRamText takes no record number, so the record must be read first. Record 2
    // supplies "Name 2".
    ASSERT_EQ(ReadRecord(1, 2), 0);
    RamTextRewrite();
    RamTextWrite("<p>#NAME#</p><p>#T#</p>");
    EXPECT_EQ(FieldTextIntoRamText(1, 2, "#NAME#", 0), 1);
    // The last argument 1 turns the text into HTML: "<" becomes &lt; and byte 0x84, the DOS code
    // of ä, becomes &auml;.
    EXPECT_EQ(TextIntoRamText("#T#", "a<b \x84", 1), 1);
    EXPECT_EQ(RamTextBytes(), "<p>Name 2</p><p>a&lt;b &auml;</p>");
    // The placeholder was replaced above, so nothing is found and the result is 0. Negative
    // results mean a bad relation (-2) or a bad field (-3).
    EXPECT_EQ(TextIntoRamText("#T#", "x", 0), 0);
    EXPECT_EQ(FieldTextIntoRamText(7, 1, "x", 0), -2);
    EXPECT_EQ(FieldTextIntoRamText(1, 9, "x", 0), -3);

    LineList lines;
    lines.add("a", kLineEndHard);
    lines.add("b", kLineEndSoft);
    lines.add("c", kLineEndNone);
    std::string text;
    // A hard end becomes CR LF, a soft end one blank, and no end adds nothing. The return value is
    // 7 for a text of 6 characters, so it is not the text's length.
    EXPECT_EQ(LineListToText(lines, text, false), 7);
    EXPECT_EQ(text, "a\r\nb c");
    // 300 lines of 250 characters plus CR LF make 75600 characters, more than LineListToText
    // takes.
    lines.lines.assign(300, TextLine{std::string(250, 'x'), kLineEndHard});
    EXPECT_EQ(LineListToText(lines, text, false), -1);
}

}  // namespace
}  // namespace vortelle::testing

namespace vortelle::testing {
namespace {

// The rows of the other function classes that these routines carry out, through formulas.
TEST_F(ListingsTest, FormulasReachTheRoutines) {
    WriteEnabled = 1;
    write("K.INI", "[S]\nk=v\n");
    write("A.TXT", "a");
    const std::string dir = name("");
    // The rows build on each other and must keep their order: NEXTDIR continues FIRSTDIR, the mark
    // functions need the relation that OPENDB opened, and the second CLOSEDB(1) fails with 88
    // because the first one closed it.
    const struct {
        std::string text;
        std::string result;  // a text result, or a number written as text
        int16_t status;
    } cases[] = {
        {"STRADD('999', '1')", "1000", 0},
        {"STRCOMP('abc', 'abc')", "1", 0},
        {"FIRSTDIR('" + dir + "A*', '')", "A.TXT", 0},
        {"NEXTDIR", "", 0},
        {"FIRSTDIR('" + dir + "none/*', '')", "", 2},
        {"GETENV('set:FORMULA_VAR=1')", "set", 0},
        {"GETENV('FORMULA_VAR')", "1", 0},
        {"OPENDB('" + dir + "T.DAT')", "1", 0},
        {"FILEMODE(1)", "", 0},
        {"SETMARK(1, 2)", "2", 0},
        {"FIRSTMARK(1)", "2", 0},
        {"NEXTMARK(1, 2)", "0", 0},
        {"CLOSEDB(1)", "0", 0},
        {"CLOSEDB(1)", "0", 88},
        {"FLUSH", "1", 0},
    };
    write("T.DAT", tableFile(numberedTable(2)));
    for (const auto& c : cases) {
        const Evaluated e = run(c.text);
        EXPECT_EQ(e.status, c.status) << c.text;
        if (e.type == kValueText) {
            // Compares only the start, because FIRSTDIR returns a whole listing line with size,
            // time and folder after the name.
            EXPECT_EQ(e.text().substr(0, c.result.size()), c.result) << c.text;
        } else {
            EXPECT_EQ(e.real(), std::stod(c.result)) << c.text;
        }
    }
    // A variable set through GETENV can be read back by GETENV but does not enter the environment
    // of the process.
    EXPECT_EQ(std::getenv("FORMULA_VAR"), nullptr);
    // The key-file row has no keyword: through its tokens.
    const auto text = [](const std::string& t) {
        // A text constant in a compiled formula is the byte 0x41, one length byte and the
        // characters: "S.k" becomes 41 03 53 2E 6B. One length byte allows at most 255 characters.
        return std::string(1, '\x41') + static_cast<char>(t.size()) + t;
    };
    const std::string keyValue = "\xCE\x0E(" + text(name("K.INI")) + "," + text("S.k") + ")";
    EXPECT_EQ(evaluate(keyValue).text(), "v");
    // With WriteEnabled at 0 the same tokens give an empty text, though the key is still in the
    // file.
    WriteEnabled = 0;
    EXPECT_EQ(evaluate(keyValue).text(), "");
    WriteEnabled = 1;
    // SUBST with a text and with a field.
    RamTextRewrite();
    RamTextWrite("[x]");
    EXPECT_EQ(run("SUBST('[x]', 'a<b', 1)").real(), 1);
    EXPECT_EQ(RamTextBytes(), "a&lt;b");
    // INITCGI and CGIGETPARAM on a host's procedures.
    CgiHookSet cgi = CgiHooks;
    // Answers only for CONTENT_LENGTH. The "7" must equal the length of the body "q=a+b&x" served
    // by the read hook below.
    cgi.HostCgiGetVarProc = [](const char* n, char* b, int16_t) -> int32_t {
        if (std::string(n) != "CONTENT_LENGTH") return 0;
        std::strcpy(b, "7");
        return 1;
    };
    // Hands out one byte per call and keeps its place in a static counter, so successive calls
    // deliver the body in order.
    cgi.HostCgiReadProc = [](void* buffer, int16_t) {
        static const char* body = "q=a+b&x";
        static int at = 0;
        *static_cast<char*>(buffer) = body[at++ % 7];
    };
    InstallCgiHooks(cgi);
    EXPECT_EQ(run("INITCGI").real(), 0);
    // The parameter name is found regardless of case, and the plus sign in the value is decoded to
    // a blank.
    EXPECT_EQ(run("CGIGETPARAM('Q')").text(), "a b");
    InitEngineHooks();
}

}  // namespace
}  // namespace vortelle::testing
