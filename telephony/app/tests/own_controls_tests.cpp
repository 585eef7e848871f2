// The flat tool-bar button, the oval button, the tray icon and file drops.

#include <QMenu>
#include <QMouseEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include "app_test_support.h"
#include "telephony/app/drag_drop.h"
#include "telephony/app/office_button.h"
#include "telephony/app/oval_button.h"
#include "telephony/app/tray_icon.h"

namespace kalvex::test {
namespace {

// Buttons share a group when they have the same parent and the same nonzero GroupIndex. b starts
// down, so the first click on a has to do two things: put a down and bring b up.
TEST(OfficeButton, GroupsAllowAllUpAndMenus) {
    QWidget bar;
    TOfficeButton a(&bar), b(&bar), loose(&bar);
    int clicks = 0;
    a.OnClick = [&] { ++clicks; };
    a.SetGroupIndex(1);
    b.SetGroupIndex(1);
    b.SetDown(true);
    bar.show();
    QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(a.Down());
    EXPECT_FALSE(b.Down());
    EXPECT_EQ(clicks, 1);
    QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(a.Down());  // AllowAllUp false: stays down
    // Set on a alone, yet b reports it as well: the setting belongs to the whole group. With it, a
    // click on the button that is down brings it up and leaves none down.
    a.SetAllowAllUp(true);
    EXPECT_TRUE(b.AllowAllUp());
    QTest::mouseClick(&a, Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_FALSE(a.Down());
    loose.SetDown(true);
    EXPECT_FALSE(loose.Down());  // group 0: never down

    QMenu menu;
    menu.addAction("x");
    TOfficeButton dropDown(&bar);
    int menuClicks = 0;
    dropDown.OnClick = [&] { ++menuClicks; };
    dropDown.SetDropDownMenu(&menu);
    // Started before the click, so that a menu that runs an event loop of its own within the click
    // is closed after 50 ms and mouseClick can return.
    QTimer::singleShot(50, &menu, [&] { menu.close(); });
    QTest::mouseClick(&dropDown, Qt::LeftButton, {}, QPoint(10, 10));
    // With a drop-down menu set, the click goes to the menu instead of OnClick, and the button
    // must not stay pressed once the menu has closed.
    EXPECT_EQ(menuClicks, 0);
    EXPECT_FALSE(dropDown.Pressed());
}

TEST(OfficeButton, CaptionsPlacesPicturesAndPattern) {
    // A single & marks the shortcut letter and is dropped from the hint, a doubled one stands for
    // one &, and one at the very end marks nothing and stays.
    const struct {
        const char *caption, *hint;
    } hints[] = {{"&Wählen", "Wählen"}, {"A&&B", "A&B"}, {"Ende&", "Ende&"}};
    for (const auto& h : hints) {
        TOfficeButton b;
        b.SetOptions(boIconOnly);
        b.SetCaption(QString::fromUtf8(h.caption));
        EXPECT_EQ(b.toolTip(), QString::fromUtf8(h.hint)) << h.caption;
    }
    TOfficeButton b;
    b.resize(50, 40);
    b.SetCaption("Text");
    QImage pic(16, 16, QImage::Format_RGB32);
    pic.fill(Qt::red);
    b.SetBitmap(pic);
    // Across, the picture is centred: (50 - 16) / 2 = 17. Down, it takes rows 4 to 19 and the text
    // starts at 22, two rows further on; 16 + 2 + 13 = 31 leaves 9 of the 40 rows, 4 of them
    // above.
    const auto at = b.Places(QSize(30, 13));
    EXPECT_EQ(at.Picture.y(), 4);
    EXPECT_EQ(at.Text.y(), 22);
    EXPECT_EQ(at.Picture.x(), 17);

    // Four tones by the channel sum (medium: 553, 231, 57); the key colour stays.
    QImage src(5, 1, QImage::Format_RGB32);
    // The sums are 6, 765, 300, 90 and 30. 765 lies above 553 and gives white, 300 above 231 the
    // light tone, 90 above 57 the dark one, and 30 black. The first pixel would turn black by its
    // sum of 6, but it is the key colour.
    const QRgb px[5] = {qRgb(1, 2, 3), qRgb(255, 255, 255), qRgb(100, 100, 100), qRgb(30, 30, 30),
                        qRgb(10, 10, 10)};
    for (int x = 0; x < 5; ++x) src.setPixel(x, 0, px[x]);
    const QImage tone = TOfficeButton::FourTone(src, stMedium);
    EXPECT_EQ(tone.pixel(0, 0), px[0]);
    EXPECT_EQ(tone.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(tone.pixel(2, 0), QApplication::palette().color(QPalette::Light).rgb());
    EXPECT_EQ(tone.pixel(3, 0), QApplication::palette().color(QPalette::Dark).rgb());
    EXPECT_EQ(tone.pixel(4, 0), qRgb(0, 0, 0));

    QWidget bar;
    auto* one = new TOfficeButton(&bar);
    auto* two = new TOfficeButton(&bar);
    two->SetGroupIndex(1);
    two->SetDown(true);
    // The first grab may have to make the pattern, so the count is taken after it; the second must
    // reuse what is there.
    two->grab();
    const int made = TOfficeButton::PatternsMade();
    two->grab();
    EXPECT_EQ(TOfficeButton::PatternsMade(), made);
    // The end of any button drops the shared pattern, even one that never drew it, and the next
    // button drawn down makes it once more.
    delete one;
    two->grab();
    EXPECT_EQ(TOfficeButton::PatternsMade(), made + 1);
}

TEST(OvalButton, HitsOnlyInsideTheEllipseAndToggles) {
    QWidget w;
    TOvalButton b(&w);
    b.resize(40, 40);
    int clicks = 0;
    b.OnClick = [&] { ++clicks; };
    w.show();
    // (1, 1) lies 19 pixels from the centre both ways, and 19² + 19² = 722 exceeds 20² = 400:
    // inside the square but outside the ellipse.
    QTest::mousePress(&b, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(b.DrawState(), 1);
    EXPECT_FALSE(b.Down());
    QTest::mouseRelease(&b, Qt::LeftButton, {}, QPoint(1, 1));
    EXPECT_EQ(clicks, 1);  // the rectangle's click still comes
    // Here a group index is enough for a second click to bring the button up again; no AllowAllUp
    // is set.
    b.GroupIndex = 1;
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_TRUE(b.Down());
    QTest::mouseClick(&b, Qt::LeftButton, {}, QPoint(20, 20));
    EXPECT_FALSE(b.Down());

    QImage strip(64, 16, QImage::Format_RGB32);
    strip.fill(Qt::white);
    // The number of glyphs follows from the strip's shape, 64 / 16 = 4, and the transparent colour
    // from its pixels.
    b.SetGlyph(strip, true);
    EXPECT_EQ(b.NumGlyphs(), 4);
    EXPECT_EQ(b.TransparentColor(), QColor(Qt::white));

    TOvalButton flat(&w);
    flat.resize(40, 40);
    flat.SetFlat(true);
    EXPECT_EQ(flat.DrawState(), 0);
    // Sent straight to the button with no mouse button held, so the state can be checked as soon
    // as the call returns.
    auto move = [&](QPoint at) {
        QMouseEvent e(QEvent::MouseMove, at, flat.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                      Qt::NoModifier);
        QCoreApplication::sendEvent(&flat, &e);
    };
    move({20, 20});
    EXPECT_EQ(flat.DrawState(), 1);
    move({1, 1});  // a corner of the square, outside the ellipse
    EXPECT_EQ(flat.DrawState(), 0);
}

TEST(TrayIcon, ShowsWhileSeparateOrMinimisedAndCutsTheTip) {
    QWidget window;
    window.show();
    // Run without and with a tray to show the icon in. Minimising hides the window in both cases.
    for (int available : {0, 1}) {
        TTrayIcon tray(&window, available);
        QMenu menu;
        tray.PopupMenu = &menu;
        tray.ShowMenus = false;
        int right = 0;
        tray.OnRightClick = [&](QPoint) { ++right; };
        tray.SetActive(true);
        EXPECT_FALSE(tray.IconShown());
        tray.RightClick({});
        EXPECT_FALSE(tray.MenuShown);  // the window is visible and the icon not separate
        EXPECT_EQ(right, 1);
        tray.Minimized();
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(tray.IconShown(), available == 1);
        tray.Restored();
        EXPECT_TRUE(window.isVisible());
        EXPECT_FALSE(tray.IconShown());
        tray.SetSeparateIcon(true);
        EXPECT_EQ(tray.IconShown(), available == 1);
        // MenuShown follows the separate setting, not the icon: it is set even when no tray is
        // available, and although ShowMenus is false.
        tray.RightClick({});
        EXPECT_TRUE(tray.MenuShown);
        tray.SetHint(QString(100, u'x'));
        EXPECT_EQ(tray.Tip().size(), 63);
    }
}

TEST(DragDrop, DroppedFilesInOrderAndNothingWhileInactive) {
    QWidget owner;
    // On the heap, so that it can be deleted before its owner and the owner checked afterwards.
    auto* drop = new TDragDrop(&owner);
    QStringList got;
    int notices = 0;
    drop->OnFilesDropped = [&](int n) {
        ++notices;
        got = drop->Files;
        EXPECT_EQ(n, drop->Files.size());
    };
    // The enter event has to come first, as Qt passes a drop on to the widget that accepted the
    // enter. The result tells whether the enter was accepted.
    auto send = [&](const QStringList& files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&owner, &enter);
        QDropEvent event(QPointF(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&owner, &event);
        return enter.isAccepted();
    };
    EXPECT_FALSE(owner.acceptDrops());
    EXPECT_FALSE(send({"/a.wav"}));
    EXPECT_EQ(notices, 0);
    drop->SetActive(true);
    EXPECT_TRUE(owner.acceptDrops());
    EXPECT_TRUE(send({"/a.wav", "/b.wav", "/c.wav"}));
    EXPECT_EQ(got, (QStringList{"/a.wav", "/b.wav", "/c.wav"}));
    // Each drop replaces the list of the one before; nothing is appended.
    send({"/d.wav"});
    EXPECT_EQ(got, QStringList{"/d.wav"});
    EXPECT_EQ(notices, 2);
    delete drop;
    EXPECT_FALSE(owner.acceptDrops());
}

}  // namespace
}  // namespace kalvex::test
