// The windows show their texts whole: each window's shown size against the size its
// contents need.

#include <QAbstractButton>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>
#include <QTabWidget>
#include <QTreeWidget>

#include "app_test_support.h"
#include "telephony/app/area_codes.h"
#include "telephony/app/book_store.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/contacts_window.h"
#include "telephony/app/devices_form.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/list_grid.h"
#include "telephony/app/main_window.h"
#include "telephony/app/new_call_form.h"
#include "telephony/app/picture_store.h"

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

    fs::path root;
    std::unique_ptr<TKalvexProgram> program;
};

// The status bar's panels grow to the texts they are given (the reason of a clearing, a
// line's error code) as far as the window allows.  The window keeps its size: a text too long
// for it (a number of 300 digits) is cut with "…", and shows further when the window widens.
TEST_F(WindowFit, StatusPanelsGrowToTheirTextsWithinTheWindow) {
    TfrmMain& w = *program->MainWindow;
    Pump(50);
    const QSize size = w.size();
    auto fitted = [&](const char* what) {
        w.Refresh();
        Pump(50);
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
    Pump(50);
    EXPECT_GT(w.Panels[2]->text().size(), shown + 10);
    w.resize(size);
    M().Panels[2].clear();  // the call went
    fitted("after the call");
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
    Pump(50);
    EXPECT_LE(prompt.width(), TfrmNewCall::kMaxTextWidth + 200);
    EXPECT_TRUE(prompt.Label1->text().contains(QChar(0x2026)));
    EXPECT_EQ(shown(), program->Pictures->Picture(0).convertToFormat(QImage::Format_ARGB32));
    EXPECT_TRUE(CutOrStretched(prompt).isEmpty()) << CutOrStretched(prompt).join('\n').toStdString();
    Ex().hangup();
}

// "MAPI-Kontakte": the three columns share the list's width, "Kommentar" included.
TEST_F(WindowFit, ContactColumnsShareTheListsWidth) {
    TfrmMapi& mapi = *program->Mapi;
    mapi.Import.Rows = {{QStringLiteral("Jürgen"), QStringLiteral("089 112233"), QStringLiteral("Privat")}};
    mapi.Fill();
    for (QSize size : {QSize(420, 260), QSize(700, 300), QSize(350, 200)}) {
        mapi.show();
        mapi.resize(size);
        Pump(50);
        const int viewport = mapi.ListMAPI->viewport()->width();
        const QHeaderView* h = mapi.ListMAPI->header();
        EXPECT_LE(h->sectionViewportPosition(2) + h->sectionSize(2), viewport) << size.width();
        EXPECT_GE(h->sectionSize(2), viewport / 3 - 2) << size.width();
    }
}

// The devices dialog is as large as its pages need, without stretched rows between.
TEST_F(WindowFit, TheDevicesDialogHasNoGaps) {
    TfrmGeraete& d = *program->Devices;
    d.show();
    for (int page : {0, 1}) {
        d.Pages->setCurrentIndex(page);
        Pump(50);
        EXPECT_TRUE(CutOrStretched(d).isEmpty())
            << page << ":\n" << CutOrStretched(d).join('\n').toStdString();
    }
    EXPECT_LE(d.height(), d.sizeHint().height() + 8);
    EXPECT_LE(d.width(), d.sizeHint().width() + 8);
}

}  // namespace
}  // namespace kalvex::test
