// The list grids' line files and column sorting.

#include "app_test_support.h"
#include "telephony/app/grid_lines.h"

namespace kalvex::test {
namespace {

TEST(GridLines, SortsByKindWithForeignTextsFirst) {
    struct Case {
        int kind;
        bool ascending;
        QStringList in, out;
    } cases[] = {
        {gsText, true, {"b", "B", "a"}, {"B", "a", "b"}},
        {gsText, true, {"10", "9"}, {"10", "9"}},
        {gsText, true, {"ab", "a", ""}, {"", "a", "ab"}},
        {gsInteger, true, {"10", "9", "x", "-1", ""}, {"x", "", "-1", "9", "10"}},
        {gsInteger, false, {"10", "9", "x"}, {"10", "9", "x"}},
        {gsDate, true,
         {"14.03.1999 10:15:02", "kaputt", "01.01.2026", "14.03.1999 09:00:00"},
         {"kaputt", "14.03.1999 09:00:00", "14.03.1999 10:15:02", "01.01.2026"}},
        {gsDate, true, {"01.01.99", "31.12.1999"}, {"31.12.1999", "01.01.99"}},  // this century
    };
    for (const auto& c : cases) {
        std::vector<QStringList> rows;
        for (const QString& t : c.in) rows.push_back({QStringLiteral("caption"), t});
        SortGridRows(rows, 1, c.kind, c.ascending);
        QStringList got;
        for (const auto& r : rows) got << r[1];
        EXPECT_EQ(got, c.out) << c.in.join(',').toStdString();
    }
    std::vector<QStringList> ragged = {{"a"}, {"b", "2"}, {"c", "1"}};
    SortGridRows(ragged, 5, gsInteger, true);  // a column no row has: order kept
    EXPECT_EQ(ragged[0][0], "a");
}

TEST(GridLines, FitsRowsToTheirFieldCount) {
    struct Case {
        QStringList in;
        int count;
        QStringList out;
        bool changed;
    } cases[] = {
        {{"a", "b", "c"}, 3, {"a", "b", "c"}, false},
        {{"a"}, 3, {"a", "", ""}, true},
        {{"a", "b", "c", "d"}, 2, {"a", "b,c,d"}, true},
    };
    for (auto c : cases) {
        EXPECT_EQ(FitFields(c.in, c.count), c.changed);
        EXPECT_EQ(c.in, c.out);
    }
    EXPECT_EQ(StorableField("a;b\r\nc"), "a,b  c");
}

}  // namespace
}  // namespace kalvex::test
