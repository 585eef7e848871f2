// The debug window: its bounded list, clearing, saving and its place in the settings.

#include <QListWidget>
#include <QTest>
#include <fstream>
#include <sstream>

#include "app_test_support.h"
#include "telephony/app/office_button.h"
#include "telephony/app/small_forms.h"

namespace kalvex::test {
namespace {

TEST(DebugWindow, KeepsTheNewestLinesSavesAndClears) {
    audio_testing::TempDir dir;
    const auto ini = dir.path() / "Kalvex.ini";
    std::ofstream(ini) << "[DebugWindow]\nTop=20\nLeft=30\nWidth=500\nHeight=200\n";
    {
        TfrmDebug debug(nullptr, ini);
        EXPECT_EQ(debug.windowTitle(), QStringLiteral("Debug-Ausgabe"));
        EXPECT_EQ(debug.pos(), QPoint(30, 20));
        debug.Add(QString());
        for (int i = 0; i < 10005; ++i) debug.Add(QStringLiteral("Zeile %1").arg(i));
        ASSERT_EQ(debug.List->count(), 10000);
        EXPECT_EQ(debug.List->item(0)->text(), QStringLiteral("Zeile 5"));
        const auto out = dir.path() / "debug.txt";
        ASSERT_TRUE(debug.SaveToFile(QString::fromStdString(out.string())));
        std::ifstream in(out);
        std::string first;
        std::getline(in, first);
        EXPECT_EQ(first, "Zeile 5");

        // The flat tool bar: the clearing button at (3, 3) shows only its picture, its text
        // is the hint; "in Datei sichern" 5 pixels to its right; the list 3 pixels below.
        debug.show();
        EXPECT_EQ(debug.btClear->toolTip(), QStringLiteral("Löschen der bisherigen Ausgaben"));
        EXPECT_EQ(debug.btSave->Caption(), QStringLiteral("in Datei sichern"));
        EXPECT_EQ(debug.btClear->geometry().topLeft(), QPoint(3, 3));
        EXPECT_EQ(debug.btSave->x(), debug.btClear->geometry().right() + 1 + 5);
        EXPECT_EQ(debug.btSave->y(), 3);
        EXPECT_EQ(debug.List->x(), 3);
        EXPECT_EQ(debug.List->y(), debug.btClear->geometry().bottom() + 1 + 3);
        // Saving through the button: a name without extension gets ".txt".
        AnswerNextFileDialog(QString::fromStdString((dir.path() / "gesichert").string()));
        QTest::mouseClick(debug.btSave, Qt::LeftButton);
        EXPECT_EQ(Bytes(dir.path() / "gesichert.txt").substr(0, 8), "Zeile 5\n");
        QTest::mouseClick(debug.btClear, Qt::LeftButton);
        EXPECT_EQ(debug.List->count(), 0);
        debug.move(40, 50);
    }
    std::ifstream in(ini);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_NE(ss.str().find("Top=50"), std::string::npos) << ss.str();
}

// However long and many the lines are, the list holds a bounded number of characters: a long
// line is cut and says how long it was, and the oldest lines give way to the newest.
TEST(DebugWindow, BoundsItsLinesByCharacters) {
    TfrmDebug debug;
    debug.Add(QString(70000, u'x'));
    ASSERT_EQ(debug.List->count(), 1);
    EXPECT_EQ(debug.List->item(0)->text(),
              QString(TfrmDebug::kMaxLineChars, u'x') + QStringLiteral(" … [gekürzt: 70000 Zeichen]"));
    const QString whole(TfrmDebug::kMaxLineChars, u'y');
    debug.Add(whole);
    EXPECT_EQ(debug.List->item(1)->text(), whole);  // a line of the limit stays whole
    for (int i = 0; i < 5000; ++i) debug.Add(QString::number(i) + QString(3000, u'z'));
    EXPECT_LE(debug.Chars(), TfrmDebug::kMaxChars);
    EXPECT_GT(debug.Chars(), TfrmDebug::kMaxChars - 2 * TfrmDebug::kMaxLineChars);
    qsizetype chars = 0;
    for (int i = 0; i < debug.List->count(); ++i) chars += debug.List->item(i)->text().size();
    EXPECT_EQ(chars, debug.Chars());
    EXPECT_TRUE(debug.List->item(debug.List->count() - 1)->text().startsWith("4999zzz"));
    debug.Clear();
    EXPECT_EQ(debug.Chars(), 0);
    debug.Add(QStringLiteral("DDE-Verbindung aktiv"));
    EXPECT_EQ(debug.Chars(), 20);
}

}  // namespace
}  // namespace kalvex::test
