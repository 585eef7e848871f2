// The built-in area codes, the own list and the formatting of numbers by them.

#include <fstream>

#include "app_test_support.h"
#include "telephony/app/area_codes.h"
#include "telephony/app/number_parts.h"

namespace kalvex::test {
namespace {

struct Formatted {
    QString number, place;
};

Formatted Format(const QString& n) {
    Formatted f;
    FormatAreaNumber(n, f.number, f.place);
    return f;
}

TEST(AreaCodes, BuiltInTableIsEmbeddedSortedAndWhole) {
    const auto& rows = BuiltInAreaCodes();
    ASSERT_GT(rows.size(), 5000u);
    for (size_t i = 1; i < rows.size(); ++i) ASSERT_LT(rows[i - 1].Code, rows[i].Code) << i;
    bool longName = false;
    for (const auto& r : rows) longName |= r.Place == u"Sprockhövel-Haßlinghausen";
    EXPECT_TRUE(longName);  // names of more than 25 characters are kept whole
}

TEST(AreaCodes, FormatsByTheFirstMatchingCode) {
    SetOwnAreaCodes(std::nullopt);
    struct Case {
        const char* in;
        const char* formatted;
        const char* place;
    } cases[] = {
        {"0301234567", "(030) 1234567", "Berlin"},
        {"0212912345", "(0212) 912345", "Solingen"},  // 02129 comes after 0212 in the table
        {"0891234567", "(089) 1234567", "München"},
        {"030123", "030123", ""},  // six characters stay as they are
        {"0301234", "(030) 1234", "Berlin"},
        {"+49301234567", "+49301234567", ""},
        {"0001234567", "0001234567", ""},
        {"030abcdefg", "(030) abcdefg", "Berlin"},
        {"abcdefghij", "abcdefghij", ""},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const Formatted f = Format(QString::fromUtf8(c.in));
        EXPECT_EQ(f.number, QString::fromUtf8(c.formatted)) << c.in;
        EXPECT_EQ(f.place, QString::fromUtf8(c.place)) << c.in;
    }
    const QString huge = "030" + QString(1000, u'7');
    EXPECT_EQ(Format(huge).number, "(030) " + QString(1000, u'7'));
}

TEST(AreaCodes, OwnListReplacesTheTable) {
    audio_testing::TempDir dir;
    const auto file = dir.path() / "vorwahlen.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << "30;Hauptstadt\r\nohne Semikolon\r\n;leer\r\n21;M\xfclheim\r\n";
    }
    const auto rows = LoadAreaCodeFile(file);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].Place, u"Mülheim");
    SetOwnAreaCodes(rows);
    EXPECT_EQ(Format("0301234567").place, "Hauptstadt");
    EXPECT_EQ(Format("0891234567").place, "");  // not looked up in the table
    EXPECT_EQ(Format("0891234567").number, "0891234567");
    SetOwnAreaCodes(std::vector<TAreaRow>{});  // an empty list is no list
    EXPECT_EQ(Format("0891234567").place, u"München");
    SetOwnAreaCodes(std::nullopt);

    ASSERT_TRUE(SaveAreaCodeFile(file, {{"30", "Ber;lin"}}));
    EXPECT_EQ(LoadAreaCodeFile(file)[0].Place, "Ber,lin");
    EXPECT_TRUE(LoadAreaCodeFile(dir.path() / "missing.txt").empty());
}

}  // namespace
}  // namespace kalvex::test
