// The debug window: its bounded list, clearing, saving and its place in the settings.

#include <QAbstractItemModel>
#include <QListView>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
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
        ASSERT_EQ(debug.Count(), 10000);
        EXPECT_EQ(debug.Line(0), QStringLiteral("Zeile 5"));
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
        // A file that cannot be written (its folder's name is a file's) is told, not passed over.
        std::ofstream(dir.path() / "datei") << "x";
        const QString blocked = QString::fromStdString((dir.path() / "datei" / "log.txt").string());
        AnswerNextFileDialog(blocked);
        QString told;
        auto* poll = new QTimer(&debug);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, &told] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                told = box->text();
                box->close();
                poll->stop();
            }
        });
        poll->start(10);
        QTest::mouseClick(debug.btSave, Qt::LeftButton);
        EXPECT_EQ(told, "Die Datei kann nicht geschrieben werden:\n" + blocked);
        QTest::mouseClick(debug.btClear, Qt::LeftButton);
        EXPECT_EQ(debug.Count(), 0);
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
    ASSERT_EQ(debug.Count(), 1);
    EXPECT_EQ(debug.Line(0),
              QString(TfrmDebug::kMaxLineChars, u'x') + QStringLiteral(" … [gekürzt: 70000 Zeichen]"));
    const QString whole(TfrmDebug::kMaxLineChars, u'y');
    debug.Add(whole);
    EXPECT_EQ(debug.Line(1), whole);  // a line of the limit stays whole
    for (int i = 0; i < 5000; ++i) debug.Add(QString::number(i) + QString(3000, u'z'));
    EXPECT_LE(debug.Chars(), TfrmDebug::kMaxChars);
    EXPECT_GT(debug.Chars(), TfrmDebug::kMaxChars - 2 * TfrmDebug::kMaxLineChars);
    qsizetype chars = 0;
    for (int i = 0; i < debug.Count(); ++i) chars += debug.Line(i).size();
    EXPECT_EQ(chars, debug.Chars());
    EXPECT_TRUE(debug.Line(debug.Count() - 1).startsWith("4999zzz"));
    debug.Clear();
    EXPECT_EQ(debug.Chars(), 0);
    debug.Add(QStringLiteral("DDE-Verbindung aktiv"));
    EXPECT_EQ(debug.Chars(), 20);
}

// A flood of lines costs the list one change per turn of the event loop, not one per line:
// the lines of a turn come into the list together, the oldest go together, and it scrolls to
// the newest once.
TEST(DebugWindow, ShowsTheLinesOfATurnTogether) {
    TfrmDebug debug;
    debug.show();
    for (int i = 0; i < TfrmDebug::kMaxLines; ++i) debug.Add(QStringLiteral("alt %1").arg(i));
    QAbstractItemModel* shown = debug.List->model();
    ASSERT_TRUE(PumpUntil([&] { return shown->rowCount() == TfrmDebug::kMaxLines; }));
    QSignalSpy inserted(shown, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(shown, &QAbstractItemModel::rowsRemoved);
    for (int i = 0; i < 500; ++i) debug.Add(QStringLiteral("neu %1").arg(i));
    auto text = [&](int row) { return shown->index(row, 0).data().toString(); };
    ASSERT_TRUE(PumpUntil([&] { return text(TfrmDebug::kMaxLines - 1) == "neu 499"; }));
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(shown->rowCount(), TfrmDebug::kMaxLines);
    EXPECT_EQ(text(0), "alt 500");
    QScrollBar* bar = debug.List->verticalScrollBar();
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace kalvex::test
