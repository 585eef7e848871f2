// The call log window in the running program: playback marks messages heard in the file,
// rows are removed with their recordings (only those of the recording folder), and rows
// dragged onto the call list are dialled.

#include <QDropEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTest>
#include <QToolButton>
#include <QHeaderView>

#include "app_test_support.h"
#include "platform/audio/sound_player.h"
#include "telephony/app/book_store.h"
#include "telephony/app/book_window.h"
#include "telephony/app/call_log.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/glyphs.h"
#include "telephony/app/log_window.h"
#include "telephony/app/main_window.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

TEST(CallLogRemoval, DeletesOnlyWaveFilesOfTheRecordingFolder) {
    const fs::path root = TestFolders("removal", "");
    const fs::path data = root / "data" / "kalvex";
    const fs::path outside = root / "outside";
    fs::create_directories(data / "AB" / "5551");
    fs::create_directories(outside);
    const struct {
        const char* stored;
        fs::path file;
        bool deleted;
    } cases[] = {
        {"C:\\AB\\5551\\0001.wav ", data / "AB" / "5551" / "0001.wav", true},
        {"AB/5551/0002.WAV", data / "AB" / "5551" / "0002.WAV", true},
        {"AB/5551/notiz.txt", data / "AB" / "5551" / "notiz.txt", false},
        {"", outside / "fremd.wav", false},  // stored as an absolute path, filled in below
        {"AB/../../../outside/fremd2.wav", outside / "fremd2.wav", false},
        {"AB/5551/link.wav", data / "AB" / "5551" / "link.wav", false},
    };
    std::string log;
    for (const auto& c : cases) {
        if (std::string(c.stored) != "AB/5551/link.wav") std::ofstream(c.file) << "RIFF";
        const std::string stored = *c.stored ? c.stored : c.file.string();
        log += "N;1;Out;ja;;;0;" + stored + "\n";
    }
    fs::create_symlink(outside / "fremd.wav", data / "AB" / "5551" / "link.wav");
    std::ofstream(data / "Anrufe.log") << log;
    TCallLog calls(data / "Anrufe.log");
    QStringList errors;
    calls.OnError = [&](const QString& e) { errors << e; };
    calls.Load();
    ASSERT_EQ(calls.Rows().size(), std::size(cases));
    std::vector<int> all;
    for (int i = 0; i < int(std::size(cases)); ++i) all.push_back(i);
    calls.RemoveRows(all, QString::fromStdString(data.string()) + u'/');
    EXPECT_TRUE(calls.Rows().empty());
    EXPECT_TRUE(PumpUntil([&] { return Bytes(data / "Anrufe.log").empty(); }));
    for (const auto& c : cases) EXPECT_EQ(fs::exists(c.file), !c.deleted) << c.stored;
    EXPECT_TRUE(fs::exists(outside / "fremd.wav"));
    EXPECT_EQ(errors.size(), 4);
}

class LogWindow : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestFolders("log", "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n",
                           "1;entry;Meier;(089) 654321;1;0;;;;\n");
        data = root / "data" / "kalvex";
        fs::create_directories(data / "AB" / "5551");
        WriteTone(data / "AB" / "5551" / "03140012.wav", 440, 0.2);
        WriteTone(data / "AB" / "5551" / "03140013.wav", 440, 0.2);
        logText =
            "Meier;(089) 654321;In: 5551;ja;14.03.1999 10:15:02;14.03.1999 10:17:40;3;"
            "C:\\AB\\5551\\03140012.wav \n"
            "Schulze;(030) 1234567;Out;nein: Teilnehmer besetzt;13.03.1999 09:00:00;"
            "13.03.1999 09:00:05;9;\n"
            "Anrufer;0301111;In: 5551;ja;12.03.1999 08:00:00;12.03.1999 08:01:00;0;"
            "C:\\AB\\5551\\03140013.wav\n";
        std::ofstream(data / "Anrufe.log") << logText;
        program = std::make_unique<TKalvexProgram>();
        program->MainWindow->show();
        ASSERT_TRUE(PumpUntil([] { return !Ex().registrations().empty(); }));
        w = program->LogWindow;
        w->Ask = [this](const QString& q) {
            questions << q;
            return answer;
        };
        w->Message = [this](const QString& m) { messages << m; };
        w->PlayFile = [this](const QString& f) {
            played << f;
            return true;
        };
        w->PauseSound = [this](bool p) { paused << p; };
        w->StopSound = [this] { ++stops; };
        w->show();
    }
    void TearDown() override {
        program.reset();
        Ex().reset();
    }
    // A call of a minute from 0301234567 that has ended: its row comes into the log.
    TCallInfo CallEnds(const QString& name) {
        TCallInfo c;
        c.Name = name;
        c.Number = QStringLiteral("0301234567");
        c.Start = QDateTime(QDate(2026, 3, 14), QTime(10, 15));
        c.End = c.Start.addSecs(60);
        program->CallLog->AddLogEntry(c);
        return c;
    }

    fs::path root, data;
    std::string logText;
    std::unique_ptr<TKalvexProgram> program;
    TfrmLog* w = nullptr;
    QStringList questions, messages, played;
    QList<bool> paused;
    int stops = 0;
    bool answer = true;
};

TEST_F(LogWindow, PlayingANewMessageMarksItHeardInTheFile) {
    EXPECT_EQ(w->Panels[1]->text(), "3");
    EXPECT_EQ(w->Panels[3]->text(), "1.44");  // 12 units at 0.12
    EXPECT_EQ(w->Panels[5]->text(), "2");
    EXPECT_EQ(program->CallLog->NewMessageCount(), 1);
    w->SelectRow(0);
    const QString file = QString::fromStdString((data / "AB" / "5551" / "03140012.wav").string());
    EXPECT_EQ(w->PlayerFile(), file);
    EXPECT_TRUE(w->btPlay->isEnabled());
    EXPECT_EQ(w->Model->index(0, 0).data(TLogModel::PictureRole).toInt(), 2);
    QTest::mouseClick(w->btPlay, Qt::LeftButton);
    EXPECT_EQ(played, QStringList{file});
    EXPECT_EQ(program->CallLog->NewMessageCount(), 0);
    std::string expected = logText;
    expected.replace(expected.find(".wav \n"), 6, ".wav\n");
    EXPECT_TRUE(PumpUntil([&] { return Bytes(data / "Anrufe.log") == expected; }))
        << Bytes(data / "Anrufe.log");
    EXPECT_EQ(w->Model->index(0, 0).data(TLogModel::PictureRole).toInt(), 0);

    QTest::mouseClick(w->btPause, Qt::LeftButton);
    QTest::mouseClick(w->btPause, Qt::LeftButton);
    EXPECT_EQ(paused, (QList<bool>{true, false}));
    QTest::mouseClick(w->btStop, Qt::LeftButton);
    EXPECT_GE(stops, 1);

    // A row without a recording closes the player; two rows selected do too.
    w->SelectRow(1);
    EXPECT_EQ(w->PlayerFile(), "");
    EXPECT_FALSE(w->btPlay->isEnabled());
}

// A message cut or replaced after it was listed: what is no sound any more is named and stays
// new; a message with no samples plays as nothing and is heard.
TEST_F(LogWindow, AMessageThatIsNoSoundAnyMoreIsNamedAndStaysNew) {
    ::setenv("KALVEX_AUDIO", "null", 1);
    w->PlayFile = [](const QString& f) {
        return platform::audio::playSoundAsync(f.toStdString());
    };
    const fs::path file = data / "AB" / "5551" / "03140012.wav";
    const std::string whole = Bytes(file);
    const std::vector<uint8_t> none = audio_testing::pcmWave(1, 8000, 16, {});
    const struct {
        std::string bytes;
        bool playable;
    } cases[] = {
        {whole.substr(0, 20), false},
        {"not a sound at all", false},
        {"", false},
        {whole.substr(0, whole.size() / 2), true},
        {std::string(none.begin(), none.end()), true},
    };
    for (const auto& c : cases) {
        w->SelectRow(0);
        ASSERT_TRUE(w->btPlay->isEnabled());
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        messages.clear();
        QTest::mouseClick(w->btPlay, Qt::LeftButton);
        EXPECT_EQ(messages.size(), c.playable ? 0 : 1) << c.bytes.size() << " bytes";
        if (!c.playable) {
            EXPECT_EQ(messages.value(0), "Sound-Datei kann nicht gelesen werden: " +
                                             QString::fromStdString(file.string()));
        }
        EXPECT_EQ(program->CallLog->Rows()[0].IsNew(), !c.playable) << c.bytes.size() << " bytes";
    }
    platform::audio::stopSound();
}

TEST_F(LogWindow, RemovingRowsDeletesTheirRecordings) {
    answer = false;
    w->LogGrid->selectAll();
    QTest::mouseClick(w->btClear, Qt::LeftButton);
    EXPECT_EQ(questions, QStringList{"Eintrag wirklich löschen?"});
    EXPECT_EQ(program->CallLog->Rows().size(), 3u);
    answer = true;
    w->LogGrid->selectAll();
    QTest::mouseClick(w->btClear, Qt::LeftButton);
    EXPECT_TRUE(program->CallLog->Rows().empty());
    EXPECT_FALSE(fs::exists(data / "AB" / "5551" / "03140012.wav"));
    EXPECT_FALSE(fs::exists(data / "AB" / "5551" / "03140013.wav"));
    EXPECT_FALSE(w->btCall->isEnabled());
    EXPECT_EQ(w->Panels[1]->text(), "0");
}

// A call that ends while the removal is asked about puts its row at the top: the rows
// removed (and the recordings deleted) are still those the user chose, not their new
// neighbours.
TEST_F(LogWindow, ACallEndingWhileRemovalIsAskedRemovesOnlyTheChosenRows) {
    w->SelectRow(1);  // Schulze
    w->Ask = [this](const QString&) {
        CallEnds(QStringLiteral("Neu"));
        return true;
    };
    QTest::mouseClick(w->btClear, Qt::LeftButton);
    QStringList names;
    for (const TLogRow& r : program->CallLog->Rows()) names << r.Name;
    EXPECT_EQ(names, QStringList({"Neu", "Meier", "Anrufer"}));
    EXPECT_TRUE(fs::exists(data / "AB" / "5551" / "03140012.wav"));
    EXPECT_TRUE(fs::exists(data / "AB" / "5551" / "03140013.wav"));
}

// Rows that arrive into an emptied log are selected and the buttons work again; a new row
// brings a view sorted by a column back to the order of the ends, itself on top.
TEST_F(LogWindow, NewRowsAreSelectedAndShownInTheirPlace) {
    w->LogGrid->selectAll();
    QTest::mouseClick(w->btClear, Qt::LeftButton);
    ASSERT_TRUE(program->CallLog->Rows().empty());
    EXPECT_FALSE(w->btCall->isEnabled() || w->btSave->isEnabled() || w->btClear->isEnabled());
    TCallInfo c = CallEnds(QStringLiteral("Zander"));
    EXPECT_TRUE(w->btCall->isEnabled() && w->btSave->isEnabled() && w->btClear->isEnabled());
    EXPECT_EQ(w->SelectedRow(), 0);
    EXPECT_EQ(w->Panels[1]->text(), "1");

    c.Name = QStringLiteral("Albers");
    c.End = c.End.addSecs(-3600);
    program->CallLog->AddLogEntry(c);
    w->ColumnClick(0);  // by name, descending: Zander, Albers
    w->ColumnClick(0);  // ascending: Albers, Zander
    EXPECT_EQ(w->LogRowAt(0), 1);
    c.Name = QStringLiteral("Mitte");
    c.End = c.End.addSecs(7200);
    program->CallLog->AddLogEntry(c);
    QStringList shown;
    for (int row = 0; row < 3; ++row)
        shown << w->View->index(row, 0).data().toString();
    EXPECT_EQ(shown, QStringList({"Mitte", "Zander", "Albers"}));
    EXPECT_FALSE(w->LogGrid->header()->isSortIndicatorShown());
}

// At the window's first size a name, a number, the call's direction and both dates show
// whole, "nein" fits, and every column starts inside the grid; the remove and stop buttons
// show their pictures.
TEST_F(LogWindow, AtItsFirstSizeARowShowsAndEachButtonItsPicture) {
    EXPECT_EQ(w->size(), QSize(600, 270));
    TCallInfo c;
    c.Name = QStringLiteral("Sabine Hoffmann");
    c.Number = QStringLiteral("0301234567");
    c.Msn = QStringLiteral("5551");
    c.Outgoing = false;
    c.Start = QDateTime(QDate(2026, 12, 28), QTime(20, 58, 48));
    c.End = c.Start.addSecs(60);
    program->CallLog->AddLogEntry(c);
    ASSERT_EQ(w->View->index(0, 1).data().toString(), "(030) 1234567");
    const QHeaderView* header = w->LogGrid->header();
    // The grid is laid out: its last column ends at the grid's right edge.
    EXPECT_TRUE(PumpUntil([&] {
        return header->sectionViewportPosition(7) + header->sectionSize(7) == w->LogGrid->viewport()->width();
    }));
    for (int column : {0, 1, 2, 4, 5}) {
        EXPECT_GE(w->LogGrid->columnWidth(column),
                  static_cast<const QAbstractItemView*>(w->LogGrid)->sizeHintForColumn(column))
            << column << " " << w->View->index(0, column).data().toString().toStdString();
    }
    EXPECT_GE(w->LogGrid->columnWidth(3),
              w->LogGrid->fontMetrics().horizontalAdvance(QStringLiteral("nein")) + 6);
    EXPECT_GE(w->LogGrid->columnWidth(6),
              w->LogGrid->fontMetrics().horizontalAdvance(QStringLiteral("99")) + 6);
    const int viewport = w->LogGrid->viewport()->width();
    EXPECT_LE(header->sectionViewportPosition(7) + 16, viewport);
    EXPECT_EQ(header->sectionViewportPosition(7) + header->sectionSize(7), viewport);
    EXPECT_EQ(w->btClear->icon().pixmap(24).toImage(), Glyph(QStringLiteral("DELETE"), 24).toImage());
    EXPECT_EQ(w->btStop->icon().pixmap(24).toImage(), Glyph(QStringLiteral("STOP"), 24).toImage());
}

// The columns take the room the window has: at its first size a long name and a number with
// an extension show whole, and they keep it as the window narrows (the other columns give
// way) and widens again; wide, every column shows its texts whole.  The status bar's
// captions give way, cut with "…", before they would overlap their values.
TEST_F(LogWindow, ColumnsAndPanelsTakeTheRoomTheWindowHas) {
    TCallInfo c;
    c.Name = QStringLiteral("Karl-Heinz Großkopf");
    c.Number = QStringLiteral("(089) 654321-12");
    c.Msn = QStringLiteral("5551");
    c.Outgoing = false;
    c.Start = QDateTime(QDate(2026, 12, 28), QTime(20, 58, 48));
    c.End = c.Start.addSecs(60);
    program->CallLog->AddLogEntry(c);
    ASSERT_EQ(w->View->index(0, 0).data().toString(), c.Name);
    ASSERT_EQ(w->View->index(0, 1).data().toString(), c.Number);
    const QHeaderView* header = w->LogGrid->header();
    auto whole = [&](int column) {
        return w->LogGrid->columnWidth(column) >= w->LogGrid->sizeHintForIndex(w->View->index(0, column)).width();
    };
    // Laid out at the window's width: the columns end at the grid's right edge, and the
    // status panels stand side by side, each value whole.
    auto laidOut = [&](int width) {
        if (w->width() != width) return false;
        const int viewport = w->LogGrid->viewport()->width();
        if (header->sectionViewportPosition(7) + header->sectionSize(7) != viewport) return false;
        for (int i = 0; i < 6; ++i) {
            const QLabel* p = w->Panels[i];
            if (p->width() < p->minimumSizeHint().width()) return false;
            if (i < 5 && p->geometry().right() >= w->Panels[i + 1]->geometry().left()) return false;
        }
        return w->Panels[5]->geometry().right() < w->Panels[5]->parentWidget()->width();
    };
    EXPECT_EQ(w->size(), QSize(600, 270));
    ASSERT_TRUE(PumpUntil([&] { return laidOut(600); }));
    EXPECT_TRUE(whole(0) && whole(1)) << w->LogGrid->columnWidth(0) << " " << w->LogGrid->columnWidth(1);
    for (int width : {500, 420, 350}) {
        w->resize(width, 270);
        EXPECT_TRUE(PumpUntil([&] { return laidOut(width); })) << width;
        for (int i : {1, 3, 5}) {
            const QLabel* p = w->Panels[i];
            EXPECT_GE(p->width(), p->fontMetrics().horizontalAdvance(p->text()) + 8) << width << " " << i;
        }
    }
    EXPECT_TRUE(whole(0) && whole(1));
    w->resize(900, 270);
    ASSERT_TRUE(PumpUntil([&] { return laidOut(900); }));
    for (int column = 0; column < 7; ++column) EXPECT_TRUE(whole(column)) << column;
    w->resize(600, 270);
    ASSERT_TRUE(PumpUntil([&] { return laidOut(600); }));
    EXPECT_TRUE(whole(0) && whole(1));
}

// The program's questions are German down to Qt's own buttons.
TEST_F(LogWindow, QtsOwnTextsAreGerman) {
    QMessageBox box(QMessageBox::Question, w->windowTitle(), QStringLiteral("Eintrag wirklich löschen?"),
                    QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(box.button(QMessageBox::Yes)->text(), "&Ja");
    EXPECT_EQ(box.button(QMessageBox::No)->text(), "&Nein");
}

TEST_F(LogWindow, RowsDialAndGoIntoThePhoneBook) {
    // Dragged onto the call list: dialled.
    w->SelectRow(1);
    std::unique_ptr<QMimeData> mime(
        w->View->mimeData(w->LogGrid->selectionModel()->selectedRows()));
    QListWidget* calls = program->MainWindow->ListView;
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::MoveAction, mime.get(),
                          Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(calls->viewport(), &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton,
                    Qt::NoModifier);
    QCoreApplication::sendEvent(calls->viewport(), &drop);
    ASSERT_EQ(program->Manager->CallList.size(), 1u);
    EXPECT_EQ(program->Manager->CallList[0].Name, "Schulze");
    EXPECT_EQ(LoggedRequests(0x02), 1);

    // Two rows cannot be dragged.
    w->LogGrid->selectAll();
    EXPECT_FALSE(w->LogGrid->CanDrag());
    EXPECT_EQ(messages, QStringList{"Nur ein Element kann kopiert werden"});

    // Into the phone book: the caller Meier is known, so the user is asked first.
    w->LogGrid->clearSelection();
    w->SelectRow(0);
    answer = false;
    w->btSaveClick();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions[0],
              "Es existiert bereits ein Eintrag: Meier (089) 654321!\nSoll trotzdem ein neuer "
              "Eintrag erstellt werden?");
    w->SelectRow(2);
    w->btSaveClick();
    TBookEntry e;
    program->Book->LookupByName(QStringLiteral("Anrufer"), e);
    EXPECT_EQ(e.Rufnummer, "0301111");
    EXPECT_EQ(e.Typ, "entry");
}

}  // namespace
}  // namespace kalvex::test
