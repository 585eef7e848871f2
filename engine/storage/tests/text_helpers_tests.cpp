/*
 * Pins what the text, name and file helpers return for fixed inputs, many of them at a limit: 255
 * bytes for a short string, 40 for a name, 100 open brackets. Positions count from 1 and 0 means
 * not found, so the expected numbers are one above a C++ index. Scanning calls take the position
 * by reference and move it, which is why it is set back to 1 before a new scan. Umlauts are
 * written as hex codes of the OEM code page. The plain tests need no files; the last one works on
 * real files through a fixture.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine/storage/engine_core.h"
#include "engine/storage/text_helpers.h"
#include "storage_test_support.h"

namespace vortelle {
namespace {

TEST(TextHelpers, CodePageBoundary) {
    std::string s;
    const std::string long300(300, 'a');
    PCharToOemStr(long300.c_str(), s);
    EXPECT_EQ(s.size(), 255u);
    PCharToOemStr(nullptr, s);
    EXPECT_EQ(s, "");
    PCharToOemStr(
        "Gr\xF6\xDF"
        "e",
        s);
    EXPECT_EQ(s,
              "Gr\x94\xE1"
              "e");

    char out[16];
    std::memset(out, 'X', sizeof out);
    // The limit counts characters without the terminator, so 5 fills out[0] to out[4] and puts the
    // zero in out[5]. The X filling shows that the zero is really written.
    OemStrToPChar(out, "0123456789", 5);
    EXPECT_EQ(std::string(out), "01234");
    OemStrToPChar(out, "M\x81ller", 10);
    EXPECT_EQ(std::string(out), "M\xFCller");
}

TEST(TextHelpers, PositionsAndPieces) {
    EXPECT_EQ(CharPos('.', "KUNDEN.DAT"), 7);
    EXPECT_EQ(CharPos('x', "abc"), 0);
    EXPECT_EQ(CharPosOrEnd('x', "abc"), 4);
    EXPECT_EQ(StrPos("DAT", "KUNDEN.DAT"), 8);
    // The search starts at the second "c", so the "bc" at 2 is passed over and the one at 5 is
    // found. The result still counts from the start of the text.
    EXPECT_EQ(PosFrom("abcabc", "bc", 3), 5);
    EXPECT_EQ(PosFrom("abc", "bc", 9), 0);
    EXPECT_EQ(SubStr("abcdef", 2, 3), "bcd");
    EXPECT_EQ(SubStr("abc", 3, 10), "c");
    EXPECT_EQ(SubStr("abc", 4, 1), "");
    EXPECT_EQ(LeftStr("abcdef", 2), "ab");

    std::string s = "a.b.c";
    ReplaceChar(s, '.', '/');
    EXPECT_EQ(s, "a/b/c");
    s = "aaa";
    ReplaceAll(s, "a", "aa");  // scans on after each replacement
    EXPECT_EQ(s, "aaaaaa");
    // 254 + 2 characters exceed the limit by one, so the "z" is lost. Prepending to the full
    // string then pushes out its last character instead of refusing the new one.
    s = std::string(254, 'x');
    AppendStr(s, "yz");
    EXPECT_EQ(s.size(), 255u);
    PrependChar(s, 'q');
    EXPECT_EQ(s.size(), 255u);
    EXPECT_EQ(s[0], 'q');
}

TEST(TextHelpers, BlanksAndWidth) {
    int pos = 1;
    SkipBlanks(" \t x", pos);
    EXPECT_EQ(pos, 4);
    std::string s = "  ab  ";
    TrimStr(s);
    EXPECT_EQ(s, "ab");
    s = "00042";
    DeleteLeadingChars(s, '0');
    EXPECT_EQ(s, "42");
    EXPECT_EQ(VisibleLength("a\x06"
                            "b\x07"),
              2);
    s = "abcdef";
    PadRight(s, 4, '.');
    EXPECT_EQ(s, "abcd");
    s = "a\x06"
        "b";  // control characters take no width
    PadRight(s, 4, '.');
    EXPECT_EQ(s,
              "a\x06"
              "b..");
    s = "7";
    PadLeft(s, 3, '0');
    EXPECT_EQ(s, "007");
    s = "x";
    PadRight(s, 3, '\x01');  // an invisible fill does not loop forever
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(IntToStrRight(42, 5), "   42");
    EXPECT_EQ(IntToStrLeft(42, 5), "42   ");
    // A width above 10 counts as 10: "-7" gets eight blanks, not eighteen.
    EXPECT_EQ(IntToStrLeft(-7, 20), "-7        ");
    EXPECT_EQ(MinWord(3, 9), 3);
    EXPECT_EQ(MaxWord(3, 9), 9);
}

TEST(TextHelpers, ScanNumberStopsGrowingAt6500) {
    // After 1234 the value is still below 6500 and takes one more digit, giving 12345. From there
    // digits are passed over but not added, so the position still ends on the "x" at 7. With
    // "65535" growth already stops at 6553.
    int pos = 1;
    uint16_t value = 0;
    ScanNumber("123456x", pos, value);
    EXPECT_EQ(value, 12345);
    EXPECT_EQ(pos, 7);
    pos = 1;
    ScanNumber("65535", pos, value);
    EXPECT_EQ(value, 6553);
}

TEST(TextHelpers, DigitsToWords) {
    EXPECT_EQ(DigitsToWords(105), "eins*null*f\x81nf");
    EXPECT_EQ(DigitsToWords(-9), "neun");
    EXPECT_EQ(DigitsToWords(0), "null");
}

TEST(TextHelpers, Names) {
    EXPECT_TRUE(IsNameChar('k'));
    EXPECT_TRUE(IsNameChar(225));  // ß
    EXPECT_FALSE(IsNameChar('.'));
    EXPECT_FALSE(IsNameChar(' '));
    // The run ends at the blank, then both trailing underscores go. The one inside the name stays.
    EXPECT_EQ(CleanNameStr("Kunden_Nr__ x"), "Kunden_Nr");
    EXPECT_EQ(CleanNameStr(std::string(50, 'A')).size(), 40u);
    EXPECT_EQ(PathToken("/daten/kunden.dat rest"), "/daten/kunden.dat");
    int pos = 1;
    std::string name;
    // Two blanks are skipped and the run of twelve characters covers positions 3 to 14. The
    // trailing dots are dropped from the name, but the position still moves behind them, to 15.
    ScanName("  KUNDE.NAME.. + 1", pos, name);
    EXPECT_EQ(name, "KUNDE.NAME");
    EXPECT_EQ(pos, 15);
    EXPECT_EQ(NameInParens("L(KUNDEN)"), "KUNDEN");
    EXPECT_EQ(NameInParens("LKUNDEN"), "");
}

TEST(TextHelpers, FileNames) {
    std::string dir, name, ext;
    // The extension begins at the first dot of the file part, so both endings stay together.
    SplitFileName("C:\\DATEN\\KUNDEN.ALT.DAT", dir, name, ext);
    EXPECT_EQ(dir, "C:\\DATEN\\");
    EXPECT_EQ(name, "KUNDEN");
    EXPECT_EQ(ext, ".ALT.DAT");
    SplitFileName("/srv/Daten/kunden.dat", dir, name, ext);
    EXPECT_EQ(dir, "/srv/Daten/");
    EXPECT_EQ(name, "kunden");
    EXPECT_EQ(ext, ".dat");
    SplitFileName("kunden", dir, name, ext);
    EXPECT_EQ(dir, "");
    EXPECT_EQ(ext, "");

    std::string path;
    MakeFileName("/srv/Daten/", "kunden.alt", ".ind", path);
    EXPECT_EQ(path, "/srv/Daten/KUNDEN.IND");  // the directory keeps its case
    MakeShortFileName("/d/", "kundenstamm", ".INX1", path);
    EXPECT_EQ(path, "/d/KUNDENST.INX");  // both parts shortened
    RelFileName("/d/", "Kunden Stamm", path);
    EXPECT_EQ(path, "/d/KUNDEN.REL");
    RelFileName("/d/", "Lieferantenliste", path);
    EXPECT_EQ(path, "/d/LIEFERAN.REL");
    EXPECT_EQ(FileBaseNameUpper("/x/m\x81ller.dat"), "M\x9ALLER");

    // Unlike the split above, this check looks at the last dot. A dot in a folder name does not
    // count, and a name without a dot matches the empty extension.
    EXPECT_TRUE(HasFileExt("/d/kunden.alt.rel", ".REL"));
    EXPECT_FALSE(HasFileExt("/d.x/kunden", ".X"));
    EXPECT_TRUE(HasFileExt("kunden", ""));
}

TEST(TextHelpers, CheckBrackets) {
    // The ")" inside the quotes is not counted, so the bracket closes at the tenth character and
    // the position ends at 11.
    int pos = 1;
    EXPECT_EQ(CheckBrackets("(a[b]'c)')", pos), 0);
    EXPECT_EQ(pos, 11);
    pos = 1;
    EXPECT_EQ(CheckBrackets("(a]", pos), 56);
    EXPECT_EQ(ExpectedChar, ')');
    pos = 1;
    EXPECT_EQ(CheckBrackets("{\"abc", pos), 56);
    EXPECT_EQ(ExpectedChar, '"');
    pos = 1;
    EXPECT_EQ(CheckBrackets("(^))", pos), 0);  // an escaped character
    EXPECT_EQ(pos, 5);
    // The 101st open bracket is refused although the text is balanced.
    pos = 1;
    EXPECT_EQ(CheckBrackets(std::string(150, '(') + std::string(150, ')'), pos), 56);
}

TEST(TextHelpers, ScrambleStrIsItsOwnInverse) {
    // The eleventh character is cut before scrambling, so the second call gives back only the
    // first ten.
    std::string s = "Geheim12345";
    ScrambleStr(s);
    EXPECT_EQ(s.size(), 10u);
    EXPECT_NE(s, "Geheim1234");
    ScrambleStr(s);
    EXPECT_EQ(s, "Geheim1234");
    s.clear();
    ScrambleStr(s);
    EXPECT_EQ(s, "");
}

class FileHelpersTest : public testing::StorageTest {};

TEST_F(FileHelpersTest, ExistsExpandErase) {
    write("kunden.dat", "x");
    EXPECT_TRUE(FileExistsOem(name("KUNDEN.DAT")));  // found regardless of case
    EXPECT_FALSE(FileExistsOem(dir_.string()));      // a folder is not a file
    EXPECT_FALSE(FileExistsOem(name("none.dat")));
    std::string full;
    ExpandFileNameOem(name("a/../b/./c.dat"), full);
    EXPECT_EQ(full, (dir_ / "b/c.dat").string());
    ExpandFileNameOem("rel.dat", full);
    EXPECT_EQ(full, (std::filesystem::current_path() / "rel.dat").string());
    ASSERT_EQ(platform::fs::setAttributes(dir_ / "kunden.dat", platform::fs::kAttrReadOnly), 0u);
    EXPECT_EQ(EraseFileOem(name("KUNDEN.DAT")), 0);  // clears the attribute first
    EXPECT_FALSE(FileExistsOem(name("kunden.dat")));
    // The file is already gone, so the result is the Windows error 2, file not found.
    EXPECT_EQ(EraseFileOem(name("kunden.dat")), 2);
}

}  // namespace
}  // namespace vortelle
