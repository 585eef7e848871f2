// The windows show their texts whole: each window's shown size against the size its
// contents need.

#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextDocument>
#include <QTreeWidget>
#include <QWindow>

#include "app_test_support.h"
#include "telephony/app/area_codes.h"
#include "telephony/app/book_store.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/contacts_window.h"
#include "telephony/app/devices_form.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/list_grid.h"
#include "telephony/app/main_window.h"
#include "telephony/app/new_call_form.h"
#include "telephony/app/picture_store.h"
#include "telephony/app/small_forms.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

// The visible texts of a window that are cut (a label or button narrower than its text
// needs) and the widgets stretched far taller than they need (the gaps of a layout that
// spreads its rows).
QStringList CutOrStretched(QWidget& window) {
    QStringList found;
    for (QWidget* w : window.findChildren<QWidget*>()) {
        if (!w->isVisibleTo(&window)) continue;
        const QSize need = w->sizeHint();
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) text = b->text();
        if (!text.isEmpty() && w->width() < need.width())
            found << QStringLiteral("cut: \"%1\" %2 < %3").arg(text).arg(w->width()).arg(need.width());
        const bool fixedShape = (qobject_cast<QLabel*>(w) && !text.isEmpty()) ||
                                qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                qobject_cast<QGroupBox*>(w);
        if (fixedShape && w->height() > need.height() + 8)
            found << QStringLiteral("stretched: %1 \"%2\" %3 > %4")
                         .arg(QString::fromLatin1(w->metaObject()->className()), text)
                         .arg(w->height())
                         .arg(need.height());
    }
    return found;
}

class WindowFit : public ::testing::Test {
protected:
    void SetUp() override {
        root = TestFolders("fit", "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n",
                           "1;entry;Meier;(030) 1234;1;2;;;;\n");
        program = std::make_unique<TKalvexProgram>();
        program->Manager->PlaySound = [](const QString&) {};
        program->MainWindow->show();
        ASSERT_TRUE(PumpUntil([] { return !Ex().registrations().empty(); }));
    }
    void TearDown() override {
        SetOwnAreaCodes(std::nullopt);
        program.reset();
        Ex().reset();
    }
    TCallManager& M() { return *program->Manager; }
    // The main window is shown and its status row is laid out: the panels have the widths
    // they were given last and stand side by side, the row's gap between each two.
    bool MainLaidOut() {
        TfrmMain& w = *program->MainWindow;
        if (!w.windowHandle() || !w.windowHandle()->isExposed()) return false;
        const int gap = w.Panels[1]->parentWidget()->layout()->spacing();
        for (int i = 1; i < 5; ++i) {
            const QLabel* p = w.Panels[i];
            if (p->width() != p->maximumWidth()) return false;
            if (i < 4 && w.Panels[i + 1]->x() != p->x() + p->width() + gap) return false;
        }
        return true;
    }

    fs::path root;
    std::unique_ptr<TKalvexProgram> program;
};

// The status bar's panels grow to the texts they are given (the reason of a clearing, a
// line's error code) as far as the window allows.  The window keeps its size: a text too long
// for it (a number of 300 digits) is cut with "…", and shows further when the window widens.
TEST_F(WindowFit, StatusPanelsGrowToTheirTextsWithinTheWindow) {
    TfrmMain& w = *program->MainWindow;
    ASSERT_TRUE(PumpUntil([this] { return MainLaidOut(); }));
    const QSize size = w.size();
    auto fitted = [&](const char* what) {
        w.Refresh();
        EXPECT_TRUE(PumpUntil([this] { return MainLaidOut(); })) << what;
        EXPECT_EQ(w.size(), size) << what;
        for (int i = 1; i < 5; ++i) {
            const QLabel* p = w.Panels[i];
            EXPECT_GE(p->width(), p->fontMetrics().horizontalAdvance(p->text())) << what << i;
            if (i < 4) {
                EXPECT_LT(p->geometry().right(), w.Panels[i + 1]->geometry().left()) << what << i;
            }
        }
        EXPECT_LE(w.Panels[4]->mapTo(&w, QPoint(w.Panels[4]->width(), 0)).x(), w.width()) << what;
    };
    for (const QString& reason : {QStringLiteral("Normal call clearing"), QStringLiteral("0x00002001")}) {
        M().Panels[1] = reason;
        M().Panels[2] = QStringLiteral("(030) 12345678-90");
        fitted("short texts");
        for (int i = 1; i < 5; ++i) EXPECT_EQ(w.Panels[i]->text(), M().Panels[i]) << i;
    }
    M().Panels[1] = QStringLiteral("verbinden");
    M().Panels[2] = QString(300, u'9');
    fitted("300 digits");
    EXPECT_EQ(w.Panels[1]->text(), "verbinden");
    EXPECT_TRUE(w.Panels[2]->text().endsWith(QChar(0x2026)));
    const int shown = w.Panels[2]->text().size();
    w.resize(size.width() + 200, size.height());
    EXPECT_TRUE(PumpUntil([&] { return w.Panels[2]->text().size() > shown + 10; }));
    w.resize(size);
    M().Panels[2].clear();  // the call went
    fitted("after the call");
}

// A name longer than the call list is wide is cut with "…": the list neither scrolls
// sideways nor widens, and shows more of the name when the window widens.
TEST_F(WindowFit, LongNamesInTheCallListAreCut) {
    TfrmMain& w = *program->MainWindow;
    ASSERT_TRUE(PumpUntil([this] { return MainLaidOut(); }));
    const QSize size = w.size();
    const int listWidth = w.ListView->width();
    const QString name = QStringLiteral("Gemeinschaftspraxis Dr. Hoffmann-Schmidt ") + QString(300, u'x');
    M().AddCall(QStringLiteral("(030) 1234567"), name, 0, csIdle, 0, {}, {});
    w.Refresh();
    ASSERT_EQ(w.ListView->count(), 1);
    const QListWidgetItem* item = w.ListView->item(0);
    ASSERT_TRUE(PumpUntil([&] { return w.ListView->visualItemRect(item).isValid(); }));
    const QString shown = item->text();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(name.startsWith(shown.chopped(1)));
    EXPECT_LE(w.ListView->visualItemRect(item).right(), w.ListView->viewport()->width());
    EXPECT_EQ(w.ListView->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(w.size(), size);
    EXPECT_EQ(w.ListView->width(), listWidth);
    w.resize(size.width() + 200, size.height());
    EXPECT_TRUE(PumpUntil([&] { return item->text().size() > shown.size() + 10; }));
    EXPECT_TRUE(item->text().endsWith(QChar(0x2026)));
    M().CallList[0].Name = QStringLiteral("Sabine Hoffmann");
    w.Refresh();
    EXPECT_EQ(item->text(), QStringLiteral("Sabine Hoffmann"));
    w.resize(size);
    M().RemoveCall(0);
}

// The prompt shows the caller's picture; a place name of 100 KB is cut, the prompt keeps
// its size.
TEST_F(WindowFit, ThePromptShowsTheCallersPictureAndKeepsItsSize) {
    Ex().call("0301234", "5551");
    ASSERT_TRUE(PumpUntil([this] { return program->NewCall->isVisible(); }));
    TfrmNewCall& prompt = *program->NewCall;
    auto shown = [&prompt] { return prompt.Image->pixmap().toImage().convertToFormat(QImage::Format_ARGB32); };
    EXPECT_EQ(shown(), program->Pictures->Picture(2).convertToFormat(QImage::Format_ARGB32))
        << "Meier's picture";
    EXPECT_TRUE(CutOrStretched(prompt).isEmpty()) << CutOrStretched(prompt).join('\n').toStdString();
    Ex().hangup();
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));

    SetOwnAreaCodes(std::vector<TAreaRow>{{QStringLiteral("40"), QString(100000, u'x')}});
    Ex().call("0409876543", "5551");
    ASSERT_TRUE(PumpUntil([this] { return program->NewCall->isVisible(); }));
    // The place's name is shown, the prompt laid out around it.
    EXPECT_TRUE(PumpUntil([&] {
        return prompt.Label1->text().contains(QChar(0x2026)) && CutOrStretched(prompt).isEmpty();
    }));
    EXPECT_LE(prompt.width(), TfrmNewCall::kMaxTextWidth + 200);
    EXPECT_EQ(shown(), program->Pictures->Picture(0).convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(CutOrStretched(prompt).isEmpty()) << CutOrStretched(prompt).join('\n').toStdString();
    Ex().hangup();
}

// The caller's number and short message come from the network: they are shown as the
// text they are, never as markup (whose pictures would be read from any file named).
TEST_F(WindowFit, TheCallersTextsAreNeverTakenAsMarkup) {
    const auto markup = [](const QLabel* l) {
        return l->textFormat() == Qt::RichText ||
               (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
    };
    const fs::path picture = root / "gross.png";
    QImage big(1500, 1500, QImage::Format_RGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(QString::fromStdString(picture.string())));
    const std::string number = "<b>777</b>";  // no entry of the book ends with it
    capisim::CallOptions options;
    options.callingSubaddress = "<img src=\"" + picture.string() + "\">";
    Ex().call(number, "5551", 1, options);
    ASSERT_TRUE(PumpUntil([this] { return program->NewCall->isVisible(); }));
    TfrmNewCall& prompt = *program->NewCall;
    EXPECT_TRUE(prompt.Label1->text().startsWith(QString::fromStdString(number)))
        << prompt.Label1->text().toStdString();
    EXPECT_TRUE(prompt.Label5->text().startsWith(QStringLiteral("<img")))
        << prompt.Label5->text().toStdString();
    for (QLabel* label : {prompt.Label1, prompt.Label4, prompt.Label5}) {
        EXPECT_FALSE(markup(label)) << label->objectName().toStdString();
        EXPECT_LT(label->sizeHint().height(), 200) << label->objectName().toStdString();
    }
    EXPECT_LE(prompt.width(), TfrmNewCall::kMaxTextWidth + 200);
    // The status row and the call list's hint show the number as it is too.
    QLabel* panel = program->MainWindow->Panels[2];
    ASSERT_TRUE(PumpUntil([&] { return panel->text() == QString::fromStdString(number); }))
        << panel->text().toStdString();
    EXPECT_FALSE(markup(panel));
    ASSERT_EQ(program->MainWindow->ListView->count(), 1);
    const QString tip = program->MainWindow->ListView->item(0)->toolTip();
    QTextDocument shown;
    if (Qt::mightBeRichText(tip))
        shown.setHtml(tip);
    else
        shown.setPlainText(tip);
    EXPECT_EQ(shown.toPlainText(), QString::fromStdString(number)) << tip.toStdString();
    Ex().hangup();
    // A callback offer names the number the network gives.
    program->Settings->CompleteCall = true;
    M().CapiCompleteOffer(0x101, 5, QString::fromStdString(options.callingSubaddress));
    TfrmComplete& offer = *program->CompleteDialog;
    offer.Sync();
    EXPECT_TRUE(offer.Label1->text().contains(QStringLiteral("<img")));
    EXPECT_FALSE(markup(offer.Label1));
    EXPECT_LT(offer.Label1->sizeHint().height(), 200);
    M().CapiCompleteOffer(0x101, 10, {});
    offer.Sync();
}

// "MAPI-Kontakte": the three columns share the list's width, "Kommentar" included.
TEST_F(WindowFit, ContactColumnsShareTheListsWidth) {
    TfrmMapi& mapi = *program->Mapi;
    mapi.Import.Rows = {{QStringLiteral("Jürgen"), QStringLiteral("089 112233"), QStringLiteral("Privat")}};
    mapi.Fill();
    for (QSize size : {QSize(420, 260), QSize(700, 300), QSize(350, 200)}) {
        mapi.show();
        mapi.resize(size);
        const QHeaderView* h = mapi.ListMAPI->header();
        auto viewport = [&] { return mapi.ListMAPI->viewport()->width(); };
        // The columns follow the list's new width.
        EXPECT_TRUE(PumpUntil([&] {
            return mapi.size() == size &&
                   h->sectionViewportPosition(2) + h->sectionSize(2) <= viewport() &&
                   h->sectionSize(2) >= viewport() / 3 - 2;
        })) << size.width() << ": " << h->sectionViewportPosition(2) << "+" << h->sectionSize(2)
            << " in " << viewport();
    }
}

// The devices dialog is as large as its pages need, without stretched rows between.
TEST_F(WindowFit, TheDevicesDialogHasNoGaps) {
    TfrmGeraete& d = *program->Devices;
    d.show();
    for (int page : {0, 1}) {
        d.Pages->setCurrentIndex(page);
        EXPECT_TRUE(PumpUntil([&] { return d.Pages->currentWidget()->isVisible() && CutOrStretched(d).isEmpty(); }))
            << page << ":\n" << CutOrStretched(d).join('\n').toStdString();
    }
    EXPECT_LE(d.height(), d.sizeHint().height() + 8);
    EXPECT_LE(d.width(), d.sizeHint().width() + 8);
}

}  // namespace
}  // namespace kalvex::test
