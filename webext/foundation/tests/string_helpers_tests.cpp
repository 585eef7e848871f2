/*
 * Exercises helpers for strings, lists, numbers, names, paths and starting programs. A length
 * bound counts characters without the terminator, so a buffer of 8 is passed as 7; text that is
 * too long is cut, while a path that does not fit is refused. The decimal separator is state
 * shared between tests: the number tests expect '.', so the test that changes it has to put it
 * back.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "webext/foundation/string_helpers.h"

namespace kep {

namespace fs = std::filesystem;

TEST(OwnedStrings, DupAssignAndBoundedCopies) {
    EXPECT_EQ(StrDup(nullptr), nullptr);
    EXPECT_EQ(StrDup(""), nullptr);
    char* s = StrDup("abc");
    EXPECT_STREQ(s, "abc");
    EXPECT_EQ(StrEnd(s), s + 3);
    // The source lies in the very block that is being replaced, so the new copy has to exist
    // before the old block is released.
    StrAssign(s, s + 1);  // may name its own tail
    EXPECT_STREQ(s, "bc");
    StrAssign(s, "");
    EXPECT_EQ(s, nullptr);
    StrFree(s);

    char buf[12];
    // The x's make visible which bytes a copy touches. With bound 10 the rest up to the bound is
    // filled with zeros: 6 letters and 5 zeros take bytes 0 to 10, and byte 11 keeps its x.
    std::memset(buf, 'x', sizeof buf);
    StrLCopy(buf, "abcdef", 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(buf[4], 'x');  // never more than n + 1 bytes
    std::memset(buf, 'x', sizeof buf);
    StrLCopy(buf, "abcdef", 10);
    EXPECT_EQ(std::string(buf, 11), std::string("abcdef\0\0\0\0\0", 11));
    EXPECT_EQ(buf[11], 'x');
    StrLCopyOrEmpty(buf, nullptr, 10);
    EXPECT_STREQ(buf, "");

    char cat[8] = "ab";
    // The bound is for the whole result, not the added part: 2 characters are there, so 2 of the 4
    // new ones fit.
    StrLCat(cat, "cdef", 4);
    EXPECT_STREQ(cat, "abcd");
    StrLCatOrEmpty(cat, nullptr, 6);
    EXPECT_STREQ(cat, "abcd");
    char full[8] = "abcdefg";
    StrLCat(full, "x", 3);  // already longer than the bound: left alone
    EXPECT_STREQ(full, "abcdefg");

    char padded[] = "  a b  ";
    // TrimRight returns the new end: b is at index 4, so the terminator goes to 5. TrimLeft moves
    // the text within the buffer, so padded stays valid as its start.
    EXPECT_EQ(TrimRight(padded), padded + 5);
    TrimLeft(padded);
    EXPECT_STREQ(padded, "a b");
    EXPECT_TRUE(IsEmptyStr(nullptr));
    EXPECT_TRUE(IsEmptyStr(""));
    const char* text = "a.b.c";
    EXPECT_EQ(StrRScan(text, '.'), text + 3);
    EXPECT_EQ(StrRScan(text, '\0'), text + 5);
    EXPECT_EQ(StrRScan(text, 'x'), nullptr);
}

TEST(OwnedStrings, FindOutsideQuotes) {
    // The ; at index 4 is inside single quotes, so the one at 8 is the first that counts. In the
    // next text the doubled quote closes and opens again, which leaves the state as it was.
    const char* s = "a='x;y' ; \"b;c\";d";
    EXPECT_EQ(FindOutsideQuotes(s, ";"), s + 8);
    const char* t = "'it''s';\"q\"";
    EXPECT_EQ(FindOutsideQuotes(t, ";"), t + 7);
    EXPECT_EQ(FindOutsideQuotes("\"a=b\"", "="), nullptr);
    EXPECT_EQ(FindOutsideQuotes(nullptr, "="), nullptr);
    // A quote of one kind flips its own state even inside the other kind.
    EXPECT_EQ(FindOutsideQuotes("'\"';x", ";"), nullptr);
    EXPECT_EQ(FindOutsideQuotes("\"'\";x", ";"), nullptr);
    const char* u = "\"'\"'=";
    EXPECT_EQ(FindOutsideQuotes(u, "="), u + 4);
}

TEST(Lists, DelimitedFieldsAndLines) {
    char piece[8];
    // Fields count from 0. An empty field between two separators gives true with an empty piece;
    // an index past the last gives false and also empties the piece, so only the result tells them
    // apart.
    EXPECT_TRUE(GetDelimitedField("a,b,,d", ',', 2, piece, 7));
    EXPECT_STREQ(piece, "");
    EXPECT_TRUE(GetDelimitedField("a,b,,d", ',', 3, piece, 7));
    EXPECT_STREQ(piece, "d");
    EXPECT_FALSE(GetDelimitedField("a,b,,d", ',', 4, piece, 7));
    EXPECT_STREQ(piece, "");
    EXPECT_FALSE(GetDelimitedField("", ',', 0, piece, 7));
    EXPECT_TRUE(GetDelimitedField("lang,x", ',', 0, piece, 2));
    EXPECT_STREQ(piece, "la");
    EXPECT_EQ(CountFields("", ','), 0);
    EXPECT_EQ(CountFields("a,b,", ','), 3);

    char list[] = "a|bb|ccc";
    std::vector<std::string> seen;
    auto collect = [](char* p, intptr_t arg) {
        // The piece points into the list, whose separators are put back, so it has to be copied
        // here.
        reinterpret_cast<std::vector<std::string>*>(arg)->push_back(p);
    };
    // ForEachToken hands out only pieces that end in a separator, so ccc is missing; ForEachField
    // also gives the last one.
    ForEachToken(list, '|', collect, reinterpret_cast<intptr_t>(&seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "bb"}));
    seen.clear();
    ForEachField(list, '|', collect, reinterpret_cast<intptr_t>(&seen));
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "bb", "ccc"}));
    EXPECT_STREQ(list, "a|bb|ccc");  // separators put back

    char* lines = SeparatorToCrLf("a|b|", '|');
    EXPECT_STREQ(lines, "a\r\nb\r\n");
    StrFree(lines);
    EXPECT_EQ(SeparatorToCrLf(nullptr, '|'), nullptr);
    char joined[16];
    EXPECT_STREQ(JoinLines(joined, "a\r\nb", 15, ';'), "a;b");
    EXPECT_STREQ(JoinLines(joined, "abc\r\ndef", 4, ';'), "abc;");
    char appended[16] = "x";
    // The bound of 7 includes the x already there: x, 1, CR LF, 2, CR LF are 7 characters, and the
    // 3 no longer fits.
    EXPECT_STREQ(AppendSeparatedLines(appended, "1;2;3", 7, ';'), "x1\r\n2\r\n");

    EXPECT_EQ(CountLines("a"), 1);
    EXPECT_EQ(CountLines(""), 1);
    EXPECT_EQ(CountLines("a\r\nb"), 2);
    char line[8];
    EXPECT_TRUE(GetLine("a\r\nb", 1, line, 7));
    EXPECT_STREQ(line, "b");
    EXPECT_TRUE(GetLine("a\r\nb", 0, line, 7));
    EXPECT_STREQ(line, "a");
    EXPECT_FALSE(GetLine("a\r\nb", 2, line, 7));
    EXPECT_STREQ(line, "");
    EXPECT_EQ(FindLine("a\r\nb", "b"), 1);
    EXPECT_EQ(FindLine("a\r\nb", "c"), -1);
}

TEST(Numbers, ParseAndFormat) {
    long l = 0;
    int pos = -1;
    // pos is the place of the first character that was not accepted, counted from 1, or 0 if the
    // whole text was read: the x in 12.7x is the fifth. Integers drop the fraction toward zero, so
    // -3.9 gives -3.
    StrToNum("12.7x", l, pos);
    EXPECT_EQ(l, 12);
    EXPECT_EQ(pos, 5);
    StrToNum("-3.9", l, pos);
    EXPECT_EQ(l, -3);
    EXPECT_EQ(pos, 0);
    short sh = 0;
    StrToNum("1e30", sh, pos);
    EXPECT_EQ(sh, 32767);  // saturates instead of overflowing
    int i = 0;
    StrToNum("-1e30", i, pos);
    EXPECT_EQ(i, INT32_MIN);
    double d = 0;
    StrToNum("2,5", d, pos);
    EXPECT_EQ(d, 2.0);
    EXPECT_EQ(pos, 2);
    StrToNumLocale("0.25", d, pos);
    EXPECT_EQ(d, 0.25);
    EXPECT_EQ(pos, 0);

    char out[256];
    FormatFixed(out, 2.5, 2);
    EXPECT_STREQ(out, "2.50");
    FormatFixed(out, -0.125, 2);
    EXPECT_STREQ(out, "-0.12");  // exact binary value rounds to even
    // 301 digits, the point and 20 decimals would be 322 characters; the result stops at 255,
    // which with the terminator fills the buffer.
    FormatFixed(out, 1e300, 20);
    EXPECT_EQ(std::strlen(out), 255u);
    EXPECT_EQ(FormatNumberLocale(out, 3.0, 1), 3);
    EXPECT_STREQ(out, "3.0");
    FormatStr(out, "%s-%03d-%.1f", "x", 7, 1.25);
    EXPECT_STREQ(out, "x-007-1.2");
    const std::string longArg(400, 'a');
    FormatStr(out, "%s", longArg.c_str());
    EXPECT_EQ(std::strlen(out), 255u);

    EXPECT_STREQ(FieldTypeName(5), "Ja/Nein");
    EXPECT_STREQ(FieldTypeName(15), "Ganzzahl");
    EXPECT_STREQ(FieldTypeName(16), "");
    EXPECT_STREQ(FieldTypeName(-1), "");
}

TEST(Numbers, DecimalSeparatorFromTheSettings) {
    char pattern[] = "/tmp/wkdecimal-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    fs::create_directories(fs::path(pattern) / "kep32cgi");
    std::ofstream(fs::path(pattern) / "kep32cgi" / "win.ini") << "[intl]\nsDecimal=,\n";
    setenv("XDG_CONFIG_HOME", pattern, 1);
    ReadDecimalSeparator();
    EXPECT_EQ(DecimalSeparator(), ',');
    char out[256];
    FormatNumberLocale(out, 1.5, 2);
    EXPECT_STREQ(out, "1,50");
    double d = 0;
    int pos = 0;
    StrToNumLocale("7,25", d, pos);
    EXPECT_EQ(d, 7.25);
    fs::remove_all(pattern);
    ReadDecimalSeparator();  // no file: back to '.'
    EXPECT_EQ(DecimalSeparator(), '.');
}

TEST(Names, LettersDelimitersAndCheckName) {
    EXPECT_FALSE(IsNotLetter('a'));
    EXPECT_FALSE(IsNotLetter('\xC4'));
    // 0xDF is not taken as a letter and so cannot start a name, but it is no delimiter either and
    // may stand inside one: CheckName below gives 2 for it in front and 0 in the middle.
    EXPECT_TRUE(IsNotLetter('\xDF'));
    EXPECT_TRUE(IsNotLetter('1'));
    EXPECT_FALSE(IsNameDelimiter('\xDF'));
    EXPECT_FALSE(IsNameDelimiter('-'));
    EXPECT_TRUE(IsNameDelimiter('.'));
    const std::string longest(39, 'a');
    // 1 means a missing, empty or too long name, with 39 characters as the limit; 2 means a
    // character that is not allowed where it stands.
    struct {
        const char* name;
        int result;
    } cases[] = {{"", 1},
                 {nullptr, 1},
                 {"1abc", 2},
                 {"A.B", 2},
                 {"Kunde_Nr", 0},
                 {"Gr\xF6\xDF"
                  "e",
                  0},
                 {"\xDF"
                  "x",
                  2},
                 {longest.c_str(), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(CheckName(c.name), c.result) << (c.name ? c.name : "null");
    const std::string tooLong(40, 'a');
    EXPECT_EQ(CheckName(tooLong.c_str()), 1);
}

TEST(Parsers, BracketReferences) {
    EXPECT_STREQ(SkipBlanks(" \t\r\nx"), "x");
    char name[8], value[8];
    // The first character is dropped without being stored, as are blanks before it and before the
    // value. Both brackets have to be there, while a name or value that is too long is cut and
    // still gives 0.
    EXPECT_EQ(ParseBracketRef("  @Kunde[ 12]", name, 7, value, 7), 0);
    EXPECT_STREQ(name, "Kunde");
    EXPECT_STREQ(value, "12");
    EXPECT_EQ(ParseBracketRef("@Kunde 12]", name, 7, value, 7), -1);
    EXPECT_EQ(ParseBracketRef("@Kunde[12", name, 7, value, 7), -1);
    EXPECT_EQ(ParseBracketRef("", name, 7, value, 7), -1);
    EXPECT_EQ(ParseBracketRef("@Langername[Langerwert]", name, 3, value, 4), 0);
    EXPECT_STREQ(name, "Lan");
    EXPECT_STREQ(value, "Lang");

    char n1[8], n2[8], v1[8], v2[8];
    EXPECT_EQ(ParseBracketAssignment("#A[1] = #B[2]", n1, n2, 7, v1, v2, 7), 0);
    EXPECT_STREQ(n1, "A");
    EXPECT_STREQ(v1, "1");
    EXPECT_STREQ(n2, "B");
    EXPECT_STREQ(v2, "2");
    EXPECT_EQ(ParseBracketAssignment("#A[1]", n1, n2, 7, v1, v2, 7), -1);
    EXPECT_EQ(ParseBracketAssignment("#A[1]=#B", n1, n2, 7, v1, v2, 7), -1);
    EXPECT_EQ(ParseBracketAssignment("#A=#B[2]", n1, n2, 7, v1, v2, 7), -1);
}

TEST(FieldSpecs, FirstDifferenceInOrder) {
    auto spec = [](const char* name, uint16_t type, uint16_t length = 0, const char* text = "",
                   uint8_t attributes = 0) {
        FieldSpec s;
        std::memset(&s, 0, sizeof s);
        std::strncpy(s.Name, name, 40);
        s.Type = type;
        s.Size.Length = length;
        std::strncpy(s.TypeText, text, 255);
        s.Attributes = attributes;
        return s;
    };
    // The first difference decides, with the name ahead of the type: Name and Other differ in both
    // and give -6. For type 3 a length of 2 against 0 gives -2 like a changed type, while 2
    // against 4 counts as equal. For type 1 a shorter second length gives -1, a longer one 1. The
    // text is compared without case for type 10 and with case for type 8.
    struct Case {
        FieldSpec a, b;
        int result;
    } cases[] = {
        {spec("Name", 1, 20), spec("Name2", 1, 20), -6},
        {spec("Name", 1, 20), spec("Other", 2), -6},
        {spec("Wert", 1), spec("Wert", 2), -2},
        {spec("Wert", 3, 2), spec("Wert", 3, 0), -2},
        {spec("Wert", 3, 2), spec("Wert", 3, 4), 0},
        {spec("Text", 1, 20), spec("Text", 1, 10), -1},
        {spec("Text", 1, 20), spec("Text", 1, 30), 1},
        {spec("Link", 10, 0, "KUNDEN"), spec("Link", 10, 0, "kunden"), 0},
        {spec("Link", 10, 0, "KUNDEN"), spec("Link", 10, 0, "ARTIKEL"), -4},
        {spec("Zahl", 2, 0, "", 8), spec("Zahl", 2, 0, "", 0), -3},
        {spec("Zeit", 13, 0, "", 9), spec("Zeit", 13, 0, "", 1 | 8), 0},
        {spec("Wahl", 8, 0, "ja,nein"), spec("Wahl", 8, 0, "Ja,nein"), -5},
        {spec("Nr", 9, 0, "1:1"), spec("Nr", 9, 0, "1:2"), -7},
        {spec("Memo", 7), spec("Memo", 7), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(CompareFieldSpecs(c.a, c.b), c.result) << c.a.Name;
    FieldSpec unterminated = spec("x", 1);
    // Without a terminator the comparison has to stop at the end of each field by itself.
    std::memset(unterminated.Name, 'n', sizeof unterminated.Name);
    std::memset(unterminated.TypeText, 't', sizeof unterminated.TypeText);
    EXPECT_EQ(CompareFieldSpecs(unterminated, unterminated), 0);
    EXPECT_EQ(offsetof(FieldSpec, TypeText), 300u);
    EXPECT_EQ(offsetof(FieldSpec, Type), 556u);
}

TEST(Processes, RunProgramAndScramble) {
    char pattern[] = "/tmp/wkrun-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string marker = std::string(pattern) + "/made by touch";
    const std::string command = "touch \"" + marker + "\"";
    // False: the program started (true means the start failed).
    EXPECT_FALSE(RunProgram(command.c_str(), true, false));
    // Checking right away works because the second argument, true, makes the call wait for the
    // program to end.
    EXPECT_TRUE(fs::exists(marker));
    // No shell: metacharacters are plain arguments.
    const std::string injected = "true ; touch " + std::string(pattern) + "/x";
    EXPECT_FALSE(RunProgram(injected.c_str(), true, true));
    EXPECT_FALSE(fs::exists(std::string(pattern) + "/x"));
    EXPECT_TRUE(RunProgram("/nonexistent/program --flag", true, false));
    EXPECT_TRUE(RunProgram("", false, false));
    EXPECT_FALSE(RunProgram("true", false, false));
    fs::remove_all(pattern);

    char text[] = "C:\\Projekt\\demo.wpj";
    const std::string original = text;
    // A second run gives the text back, and the unchanged length after the first shows that no
    // byte became a terminator.
    ScrambleInPlace(text);
    EXPECT_NE(original, text);
    EXPECT_EQ(std::strlen(text), original.size());
    ScrambleInPlace(text);
    EXPECT_EQ(original, text);

    EXPECT_TRUE(IsNewShell());
    char raw[] = "abcdef";
    EXPECT_EQ(HugePtrAdd(raw, 3), raw + 3);
    // The ranges overlap: copying upward byte by byte would give aaaaef, because each byte read
    // would already be overwritten.
    MemCopy(raw + 1, raw, 3);
    EXPECT_STREQ(raw, "aabcef");
}

class PathTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/wkpath-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        base = pattern;
        fs::create_directories(base / "Data");
        std::ofstream(base / "Data" / "Kunden.REL") << "x";
    }
    void TearDown() override { fs::remove_all(base); }
    fs::path base;
};

TEST_F(PathTest, AbsolutePathsStayInsideTheBaseAndKeepTheirCase) {
    const std::string baseDir = base.string() + "/";
    char out[4096];
    // Existing parts take the spelling on disk, new ones keep theirs. A drive letter or a leading
    // backslash leads to the base folder, while /etc/passwd and the ways out through .. are
    // refused with an empty result.
    struct {
        const char* path;
        std::string expected;  // empty: refused
    } cases[] = {
        {"data\\kunden.rel", baseDir + "Data/Kunden.REL"},
        {"DATA/neu.dat", baseDir + "Data/neu.dat"},
        {"c:\\data\\Kunden.rel", baseDir + "Data/Kunden.REL"},
        {"\\x", baseDir + "x"},
        {"data\\", baseDir + "Data/"},
        {"..\\anderswo\\x.rel", ""},
        {"data/../../x", ""},
        {"/etc/passwd", ""},
    };
    for (const auto& c : cases) {
        const bool ok = MakeAbsolutePath(out, c.path, baseDir.c_str(), sizeof out - 1);
        EXPECT_EQ(ok, !c.expected.empty()) << c.path;
        EXPECT_EQ(std::string(out), c.expected) << c.path;
    }
    // A result that does not fit is refused rather than cut.
    EXPECT_FALSE(MakeAbsolutePath(out, "data\\kunden.rel", baseDir.c_str(), 10));
    EXPECT_STREQ(out, "");
}

// Existing files are found regardless of case; a file about to be made keeps its name when
// its folder exists as written.
TEST_F(PathTest, FileSystemPathsOfExistingAndNewFiles) {
    const std::string data = (base / "Data").string();
    // In the second row a new file keeps the name KUNDEN.rel although Kunden.REL exists beside it.
    // In the last row the folder DATA does not exist as written, so the new name is looked up
    // without case too and ends at the existing file.
    const struct {
        std::string name;
        fs::path existing, made;
    } cases[] = {
        {data + "/Kunden.REL", base / "Data/Kunden.REL", base / "Data/Kunden.REL"},
        {data + "/KUNDEN.rel", base / "Data/Kunden.REL", base / "Data/KUNDEN.rel"},
        {data + "/neu.gif", base / "Data/neu.gif", base / "Data/neu.gif"},
        {(base / "DATA").string() + "/kunden.rel", base / "Data/Kunden.REL",
         base / "Data/Kunden.REL"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileSystemPath(c.name.c_str()), c.existing) << c.name;
        EXPECT_EQ(NewFileSystemPath(c.name.c_str()), c.made) << c.name;
    }
}

TEST(Paths, RelativePaths) {
    char out[64];
    MakeRelativePath(out, "/proj/Data/X.DAT", "/proj/", 63);
    EXPECT_STREQ(out, "Data/X.DAT");
    // Case and the kind of slash do not matter for the match, but the rest is copied as it was
    // written.
    MakeRelativePath(out, "C:\\PROJ\\DATA\\X.DAT", "c:/proj/", 63);
    EXPECT_STREQ(out, "DATA\\X.DAT");
    MakeRelativePath(out, "/proj/Data/X.DAT", "/proj", 63);
    EXPECT_STREQ(out, "Data/X.DAT");
    // The base has to end at a folder border: /proj is a prefix of /project/x but not its folder.
    // Below, a path equal to the base would leave nothing and so stays whole.
    MakeRelativePath(out, "/project/x", "/proj", 63);
    EXPECT_STREQ(out, "/project/x");
    MakeRelativePath(out, "/other/X.DAT", "/proj/", 63);
    EXPECT_STREQ(out, "/other/X.DAT");
    MakeRelativePath(out, "/proj/", "/proj/", 63);
    EXPECT_STREQ(out, "/proj/");
}

}  // namespace kep
