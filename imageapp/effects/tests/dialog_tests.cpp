// The effect dialogs in the running program: launching from the document's menus, the
// progress window and Cancel, one operation at a time, refused values, remembered settings.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtGui/QWindow>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QSlider>

#include "imageapp/document/dialog_fit.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/effects/cell_dialogs.h"
#include "imageapp/effects/cell_effects.h"
#include "imageapp/effects/color_dialogs.h"
#include "imageapp/effects/color_effects.h"
#include "imageapp/effects/drip_dialog.h"
#include "imageapp/effects/fill_dialogs.h"
#include "imageapp/effects/insert_image_dialog.h"
#include "imageapp/effects/mix_dialog.h"
#include "imageapp/effects/progress.h"
#include "imageapp/effects/tests/test_pictures.h"
#include "imageapp/effects/typical_dialog.h"
#include "imageapp/effects/typical_filters.h"
#include "imageapp/effects/video_feedback_dialog.h"
#include "imageapp/effects/waving.h"
#include "imageapp/effects/waving_dialogs.h"
#include "imageapp/effects/wobbly_dialog.h"
#include "imageapp/testing/app_fixture.h"

using namespace lumora;
using namespace lumora::effects;
namespace pb = platform::picturebox;
using lumora::effects::fixtures::distinct;
using lumora::effects::fixtures::filled;

namespace {

// Starts the program with one document holding a 24 x 16 test picture, and lets each test script
// the dialogs that would otherwise wait for a user. Modal dialogs go through modalRunner, colour
// choices through colorDialogRunner, and timers act while an effect lets messages run.
class EffectDialogs : public lumora::testing::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        start();
        doc = main->ActiveDocument();
        ASSERT_NE(doc, nullptr);
        // The picture is loaded through setPicture, which clears Changed last, so a test that
        // later finds Changed set knows that a command did it.
        setPicture(doc, distinct(24, 16));
    }
    void TearDown() override {
        // The runners often capture locals of the test body by reference, and those are gone by
        // now. They are dropped before flush() and the fixture's own teardown can run more code.
        modalRunner() = nullptr;
        CommDlgs::colorDialogRunner() = nullptr;
        flush();
        AppFixture::TearDown();
        flush();
        // The flag is global to the process, and a cancelled run may leave it set. The next test
        // must not start with it.
        ProcessCancelled = false;
    }

    static void setPicture(frmDocument* d, const QImage& img) {
        d->DrawIMG.setInnerSize(img.width(), img.height());
        d->DrawIMG.setPicture(img);
        d->Changed = false;
    }
    static QImage pictureOf(frmDocument* d) { return d->DrawIMG.image().copy(); }
    // Carries out the pending deleteLater calls without running other events. Tests use it to make
    // an unloaded dialog really go away, for instance before they check a QPointer.
    static void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Shows the next modal dialog through `script` (the dialog as its form class).
    template <class T>
    void whenShown(std::function<void(T&)> script) {
        // The script is captured by value, because the caller's std::function is gone by the time
        // a menu command opens the dialog. A dialog of another class fails the test here instead
        // of running a script meant for a different form.
        modalRunner() = [script](EffectDialog& d) {
            auto* form = dynamic_cast<T*>(&d);
            ASSERT_NE(form, nullptr);
            // Every dialog is wide enough for its whole caption.
            EXPECT_GE(d.width(), captionWidth(d.windowTitle())) << d.windowTitle().toStdString();
            script(*form);
        };
    }

    // Presses the progress window's Cancel at the first chance the running effect gives.
    static void cancelSoon() {
        // A timer of 0 ms fires when events are next processed, which RunFramed does while it
        // brings up the progress window and at its paced reports. If no progress window is loaded
        // at that moment the press is dropped.
        QTimer::singleShot(0, [] {
            if (frmProccessing* p = frmProccessing::loaded()) p->Command1->click();
        });
    }

    frmDocument* doc = nullptr;
};

}  // namespace

// Checks the state in the middle of a run and again after it. The timer takes the middle reading
// from inside the effect's own message handling; the lines after the menu command check that the
// frame has put things back.
TEST_F(EffectDialogs, FramedEffectRunsBehindTheProgressWindow) {
    const QImage before = pictureOf(doc);
    bool sawFrame = false;
    whenShown<frmEffectsInvert>([&](frmEffectsInvert& d) {
        d.Check1->setChecked(false);
        // Capturing d and sawFrame by reference works because the timer fires inside
        // Command1_Click, while both still exist. If it did not fire there, sawFrame would stay
        // false and the test would fail.
        QTimer::singleShot(0, [&] {
            frmProccessing* p = frmProccessing::loaded();
            sawFrame = p && p->isVisible() && p->isEnabled() &&
                       p->windowTitle() == "Inverting..." && !MainWindowEnabled() &&
                       !main->mdiArea()->isEnabled() && d.isHidden();
        });
        d.Command1_Click();
    });
    // Set to twips beforehand, so that finding pixels at the end shows that the frame changed the
    // scale and left it that way.
    doc->DrawIMG.setScaleMode(pb::kScaleTwips);
    doc->mnuInvert_Click();
    EXPECT_TRUE(sawFrame);
    const QImage after = pictureOf(doc);
    // Inversion takes each channel from 255. The source pixel at (3, 2) is red 0, green 2, blue
    // 47, so the result is 255, 253, 208. The mask leaves the alpha byte out of the comparison.
    EXPECT_EQ(after.pixel(3, 2) & 0xFFFFFF, 0xFF0000u | ((255 - 2) << 8) | (255 - 47));
    EXPECT_EQ(doc->imgUnDo, before);  // the launcher's snapshot
    EXPECT_TRUE(doc->mnuEditUndo->isEnabled());
    EXPECT_TRUE(doc->Changed);
    EXPECT_EQ(doc->DrawIMG.ScaleMode(), pb::kScalePixels);
    EXPECT_TRUE(MainWindowEnabled());
    EXPECT_TRUE(main->mdiArea()->isEnabled());
    EXPECT_EQ(frmProccessing::loaded(), nullptr);
    EXPECT_EQ(LoadedForm<frmEffectsInvert>(), nullptr);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on, so the widget still paints while it is being
        // counted.
        return false;
    }
};

TEST_F(EffectDialogs, ProgressWindowIsPaintedBeforeTheWorkStarts) {
    // The window is created ahead of the run so that the counter can be attached. RunFramed asks
    // instance() as well and gets this same window.
    frmProccessing* progress = frmProccessing::instance();
    PaintCounter counter;
    progress->installEventFilter(&counter);
    // Starts at -1 so that an effect that was not called at all also fails the check for more than
    // 0 paints.
    int paintsAtStart = -1;
    bool exposedAtStart = false, sawPictureAtStart = false;
    const bool written = RunFramed(
        nullptr, {QStringLiteral("Testing..."), true}, [&](QImage& work, const UnitDone& done) {
            // These readings are taken on entry to the effect, before it touches the copy. They
            // show that the window was painted and exposed by then and that the copy began as the
            // document's picture.
            paintsAtStart = counter.paints;
            exposedAtStart = progress->windowHandle() && progress->windowHandle()->isExposed();
            sawPictureAtStart = work == distinct(24, 16);
            work.fill(Qt::black);
            // Returns the report's own answer, which is true as long as nothing was cancelled and
            // the document is open. That true is what lets RunFramed write the black copy back.
            return done(100);
        });
    EXPECT_TRUE(written);
    EXPECT_GT(paintsAtStart, 0);
    EXPECT_TRUE(exposedAtStart);
    EXPECT_TRUE(sawPictureAtStart);
    EXPECT_EQ(pictureOf(doc), filled(24, 16, qRgb(0, 0, 0)));
    EXPECT_EQ(doc->imgUnDo, distinct(24, 16));

    // A second run takes the old undo picture's memory for its copy; the new undo picture
    // is the picture as it was before this run.
    RunFramed(nullptr, {QStringLiteral("Testing..."), true}, [](QImage& work, const UnitDone&) {
        work.fill(Qt::white);
        return true;
    });
    EXPECT_EQ(pictureOf(doc), filled(24, 16, qRgb(255, 255, 255)));
    EXPECT_EQ(doc->imgUnDo, filled(24, 16, qRgb(0, 0, 0)));
}

// Cancels a brightness run and then completes a contrast run. The second half matters because the
// first leaves ProcessCancelled set: it would stop at once if the frame did not clear the flag
// when it starts.
TEST_F(EffectDialogs, CancelLeavesThePictureAndTheNextRunCompletes) {
    const QImage before = pictureOf(doc);
    doc->mnuEditBrithnest_Click();
    frmBrithnest* dialog = LoadedForm<frmBrithnest>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_GE(dialog->width(), captionWidth(dialog->windowTitle()));
    // A QPointer, so that the test can see the dialog destroyed. The raw pointer must not be used
    // after flush().
    QPointer<frmBrithnest> watch(dialog);
    dialog->HScroll1->setValue(50);
    cancelSoon();
    dialog->Command1_Click();
    flush();
    EXPECT_EQ(pictureOf(doc), before);
    // A cancelled run still leaves Undo available and the document marked as changed, although its
    // pixels are the same as before.
    EXPECT_TRUE(doc->mnuEditUndo->isEnabled());
    EXPECT_TRUE(doc->Changed);
    EXPECT_TRUE(MainWindowEnabled());
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(frmProccessing::loaded(), nullptr);
    // This command leaves the cancel flag standing after the run. The video feedback command
    // further down puts it back to false.
    EXPECT_TRUE(ProcessCancelled);

    doc->mnuEditContrast_Click();
    frmContrast* contrast = LoadedForm<frmContrast>();
    ASSERT_NE(contrast, nullptr);
    contrast->HScroll1->setValue(-200);
    contrast->Command1_Click();
    // At -200 the contrast is gone and the pixel lands on middle grey, whatever its colour was.
    // That makes it a sign that the run went through.
    EXPECT_EQ(pictureOf(doc).pixel(5, 5), qRgb(128, 128, 128));
}

// A modeless dialog does not belong to the document it was opened from. It is opened from the
// first document here, and OK must change the second, which has become active since.
TEST_F(EffectDialogs, ModelessDialogsWorkOnTheDocumentActiveAtOk) {
    doc->mnuEditBrithnest_Click();
    frmBrithnest* dialog = LoadedForm<frmBrithnest>();
    doc->mnuEditBrithnest_Click();
    EXPECT_EQ(LoadedForm<frmBrithnest>(), dialog);  // shown again, never twice

    frmDocument* second = main->LoadNewDoc();
    setPicture(second, filled(6, 4, qRgb(10, 10, 10)));
    main->mdiArea()->setActiveSubWindow(main->subWindowOf(second));
    ASSERT_EQ(main->ActiveDocument(), second);
    const QImage first = pictureOf(doc);
    dialog->HScroll1->setValue(20);
    dialog->Command1_Click();
    // Brightness 20 added to the value 10 gives 30 in each channel.
    EXPECT_EQ(pictureOf(second).pixel(0, 0), qRgb(30, 30, 30));
    EXPECT_EQ(pictureOf(doc), first);
    EXPECT_TRUE(second->Changed);
    EXPECT_FALSE(doc->Changed);

    // With every document closed, OK has nothing to work on: the dialog closes.
    EXPECT_EQ(LoadedForm<frmBrithnest>(), nullptr);  // OK unloaded it
    second->mnuEditBrithnest_Click();
    dialog = LoadedForm<frmBrithnest>();
    ASSERT_NE(dialog, nullptr);
    // With Changed cleared, the documents close as unmodified ones.
    for (frmDocument* d : main->documents()) d->Changed = false;
    main->mdiArea()->closeAllSubWindows();
    flush();
    ASSERT_EQ(main->ActiveDocument(), nullptr);
    // The dialog has outlived the documents. OK must close it, give the guard back on that early
    // way out and leave no progress window behind.
    dialog->Command1_Click();
    EXPECT_EQ(LoadedForm<frmBrithnest>(), nullptr);
    EXPECT_FALSE(OperationGuard::running());
    EXPECT_EQ(frmProccessing::loaded(), nullptr);
}

// Starts two more commands from inside a running one. Both must be refused without side effects:
// the contrast dialog stays open with its values and the invert dialog is not created.
TEST_F(EffectDialogs, OnlyOneOperationRunsAtATime) {
    doc->mnuEditContrast_Click();
    frmContrast* contrast = LoadedForm<frmContrast>();
    ASSERT_NE(contrast, nullptr);
    contrast->HScroll1->setValue(-200);
    doc->mnuEditBrithnest_Click();
    frmBrithnest* brightness = LoadedForm<frmBrithnest>();
    brightness->HScroll1->setValue(100);
    bool refused = false;
    QTimer::singleShot(0, [&] {
        // Shows that the timer really fired inside the brightness run. Without this the refusals
        // below would prove nothing.
        ASSERT_TRUE(OperationGuard::running());
        contrast->Command1_Click();  // the other modeless dialog's OK
        doc->mnuInvert_Click();      // and a menu command
        refused = LoadedForm<frmContrast>() == contrast && contrast->isVisible() &&
                  LoadedForm<frmEffectsInvert>() == nullptr;
    });
    brightness->Command1_Click();
    EXPECT_TRUE(refused);
    EXPECT_FALSE(OperationGuard::running());
    // The expected picture has brightness applied and nothing else. Had the contrast of -200 or
    // the inversion slipped in, the pixels would differ.
    QImage expected = distinct(24, 16);
    Brightness(expected, 100);
    EXPECT_EQ(pictureOf(doc), expected);
    // The refused dialog is still loaded, so the test closes it through its second button.
    contrast->Command2_Click();
}

// Runs the same check over many dialogs: a bad value and OK must give one message, leave the
// picture alone and keep the same dialog loaded. A new dialog joins by adding an entry with its
// launch, its input and a lookup of its form.
TEST_F(EffectDialogs, RefusedValuesKeepTheDialogOpen) {
    struct Case {
        const char* name;
        std::function<void()> launch;
        std::function<void()> fill;  // enters the values and presses OK
        std::function<EffectDialog*()> form;
    };
    const Case cases[] = {
        {"stained glass 0", [] { Launch(EffectCommand::StainedGlass); },
         [] {
             auto* d = LoadedForm<frmEffectsStainedGlass>();
             d->Text1->setText("0");
             d->cmdOK_Click();
         },
         [] { return LoadedForm<frmEffectsStainedGlass>(); }},
        {"stained glass text", [] { Launch(EffectCommand::StainedGlass); },
         [] {
             auto* d = LoadedForm<frmEffectsStainedGlass>();
             d->Text2->setText("five");
             d->cmdOK_Click();
         },
         [] { return LoadedForm<frmEffectsStainedGlass>(); }},
        {"circlize step 0", [] { Launch(EffectCommand::Circlize); },
         [] {
             auto* d = LoadedForm<frmEffectsCirclize>();
             d->Text2->setText("x");
             d->Command1_Click();
         },
         [] { return LoadedForm<frmEffectsCirclize>(); }},
        {"round wobbly strip 0", [] { Launch(EffectCommand::RoundWobbly); },
         [] {
             auto* d = LoadedForm<frmEffectsWobbly2>();
             d->Text3->setText("0");
             d->cmdOK_Click();
         },
         [] { return LoadedForm<frmEffectsWobbly2>(); }},
        {"round wobbly angle 0", [] { Launch(EffectCommand::RoundWobbly); },
         [] {
             auto* d = LoadedForm<frmEffectsWobbly2>();
             // The preview button and OK each refuse the angle with a message, which is why this
             // case expects two.
             d->Text1->setText("0");
             d->cmdPreview_Click();
             d->cmdOK_Click();
         },
         [] { return LoadedForm<frmEffectsWobbly2>(); }},
        {"video feedback step 0", [] { Launch(EffectCommand::VideoFeedback); },
         [] {
             auto* d = LoadedForm<frmEffectsVideoFeedback>();
             d->Text1->setText("0");
             d->Command1_Click();
             // A negative step is refused as well as 0, so the two presses of OK give two
             // messages.
             d->Text1->setText("-0.5");
             d->Command1_Click();
         },
         [] { return LoadedForm<frmEffectsVideoFeedback>(); }},
        {"drip width 0", [] { Launch(EffectCommand::Drip); },
         [] {
             auto* d = LoadedForm<frmEffectsDrip>();
             d->HScroll1->setValue(500);
             d->Text1->setText("0");
             // Moving the slider redraws the preview with width 0. The count of one message in the
             // loop shows that the preview stays silent and that OK alone reports the value.
             d->HScroll1->setValue(600);  // the preview draws nothing either
             d->Command1_Click();
         },
         [] { return LoadedForm<frmEffectsDrip>(); }},
        {"mix without overlay", [] { Launch(EffectCommand::Mix); },
         [] {
             auto* d = LoadedForm<frmEffectsMix>();
             // The refused maximum gives no message and keeps both the slider's range and
             // MixMaximum at 100. The single message expected for this case comes from pressing OK
             // without an overlay.
             d->Text1->setText("0");
             EXPECT_EQ(d->Slider1->maximum(), 100);
             EXPECT_EQ(d->MixMaximum, 100);
             d->Slider1->setValue(50);
             d->Command4_Click();
         },
         [] { return LoadedForm<frmEffectsMix>(); }},
        {"wobbly width", [] { Launch(EffectCommand::Wobbly); },
         [] {
             auto* d = LoadedForm<frmEffectsWobbly>();
             d->Text1->setText("wide");
             d->Command1_Click();
         },
         [] { return LoadedForm<frmEffectsWobbly>(); }},
        {"grid rows", [] { Launch(EffectCommand::Grid); },
         [] {
             auto* d = LoadedForm<frmEditGrid>();
             d->Text1->setText("three");
             d->Command1_Click();
         },
         [] { return LoadedForm<frmEditGrid>(); }},
    };
    for (const Case& c : cases) {
        const QImage before = pictureOf(doc);
        messages.clear();
        EffectDialog* shown = nullptr;
        // The runner captures shown and c by reference, which holds while launch() runs in this
        // pass of the loop. The next pass replaces it, and TearDown drops the last one.
        modalRunner() = [&](EffectDialog& d) {
            shown = &d;
            c.fill();
        };
        c.launch();
        ASSERT_NE(shown, nullptr) << c.name;
        const std::string name = c.name;
        // True converts to 1, so the two cases that are refused twice expect 1 + 1 messages and
        // the others 1.
        const int twice = name == "video feedback step 0" || name == "round wobbly angle 0";
        EXPECT_EQ(messages.size(), 1 + twice) << c.name;
        // Comparing addresses shows that this is the very dialog that was launched, not a fresh
        // one in its place.
        EXPECT_EQ(c.form(), shown) << c.name;  // still loaded
        EXPECT_FALSE(shown->isUnloaded()) << c.name;
        EXPECT_EQ(pictureOf(doc), before) << c.name;
        EXPECT_EQ(frmProccessing::loaded(), nullptr) << c.name;
        // Unloaded and then flushed, so that the next case, which may use the same form class,
        // starts with a new dialog and its default values.
        shown->unload();
        flush();
    }
}

// Follows the stored filter name through three launches: a known name, a name that is not in the
// list, and a dialog left through its second button.
TEST_F(EffectDialogs, TypicalRemembersItsFilter) {
    SaveSetting("TypicalEffcts", "Effect", "Sharpen");
    whenShown<frmEffectsTypical>([](frmEffectsTypical& d) {
        EXPECT_EQ(d.Combo1->currentText(), "Sharpen");
        d.Combo1->setCurrentIndex(kEmboss);
        d.Command1_Click();
    });
    doc->mnuEffectsTypical_Click();
    // The expectation is built by calling the filter directly on the same source, so the test
    // checks that the dialog passes the right filter, not how the filter computes its pixels.
    QImage expected = distinct(24, 16);
    Typical(expected, kEmboss);
    EXPECT_EQ(pictureOf(doc), expected);
    EXPECT_EQ(doc->DrawIMG.ScaleMode(), pb::kScaleTwips);
    EXPECT_TRUE(doc->mnuEditUndo->isEnabled());
    EXPECT_EQ(GetSetting("TypicalEffcts", "Effect", ""), "Emboss");

    // A stored text that is no entry leaves the list empty; OK then copies back unchanged,
    // and Cancel stores the empty choice.
    SaveSetting("TypicalEffcts", "Effect", "Blur");
    const QImage now = pictureOf(doc);
    whenShown<frmEffectsTypical>([](frmEffectsTypical& d) {
        EXPECT_EQ(d.Combo1->currentIndex(), -1);
        d.Command1_Click();
    });
    doc->mnuEffectsTypical_Click();
    EXPECT_EQ(pictureOf(doc), now);
    EXPECT_EQ(GetSetting("TypicalEffcts", "Effect", "x"), "");

    SaveSetting("TypicalEffcts", "Effect", "Smooth");
    whenShown<frmEffectsTypical>([](frmEffectsTypical& d) {
        d.Combo1->setCurrentIndex(kDiffuse);
        // Leaving through Command2 stores the choice too: the setting was Smooth at launch and is
        // Diffuse afterwards.
        d.Command2_Click();
    });
    doc->mnuEffectsTypical_Click();
    EXPECT_EQ(GetSetting("TypicalEffcts", "Effect", ""), "Diffuse");
}

// Bounds the number of repaints by the time the run took, not by the number of rows, so the test
// holds on slow and fast machines alike.
TEST_F(EffectDialogs, TypicalRepaintsItsBarAtAPace) {
    // A picture of many rows: the dialog repainted itself after every row of emboss.
    const int rows = 3000;
    setPicture(doc, distinct(8, rows));
    PaintCounter counter;
    QElapsedTimer clock;
    qint64 ms = 0;
    whenShown<frmEffectsTypical>([&](frmEffectsTypical& d) {
        d.Combo1->setCurrentIndex(kEmboss);
        // Shown and painted before the filter is installed, so the first paint of the window is
        // not counted as a progress update.
        d.show();
        QCoreApplication::processEvents();
        d.installEventFilter(&counter);
        clock.start();
        d.Command1_Click();
        ms = clock.elapsed();
    });
    doc->mnuEffectsTypical_Click();
    QImage expected = distinct(8, rows);
    Typical(expected, kEmboss);
    EXPECT_EQ(pictureOf(doc), expected);
    // A quick run may finish before a single update is due, so a repaint is demanded from three
    // intervals, 99 ms, upwards.
    if (ms >= 3 * ProgressPacer::kIntervalMs) {
        EXPECT_GE(counter.paints, 1) << ms << " ms";
    }
    // A run of 330 ms may repaint at most 2 + 10 = 12 times, where a repaint for each row would
    // come to thousands.
    EXPECT_LE(counter.paints, 2 + ms / ProgressPacer::kIntervalMs) << ms << " ms";
}

TEST(ProgressPacing, AtMostAboutThirtyTimesASecond) {
    // The first update a pace after the start, each next one a pace after the one before.
    // Each interval is measured from a reading taken no later than the pacer's own stamp
    // (before the call that said "due") to one taken after the next "due", so a test that
    // is descheduled between the two clocks can only measure more, never less.
    QElapsedTimer clock;
    // Started before the pacer is built, so that 0 is a time no later than the pacer's first
    // stamp.
    clock.start();
    ProgressPacer pacer;
    qint64 since = 0;
    for (int update = 0; update < 2; ++update) {
        int refused = 0;
        qint64 before = 0;
        for (;;) {
            before = clock.elapsed();
            // The limit of 5000 ms ends the loop if the pacer never says due, so such a fault
            // shows as a failed or odd measurement and not as a hang.
            if (pacer.due() || before > 5000) break;
            ++refused;
        }
        // One millisecond is allowed because both clocks cut their readings to whole milliseconds,
        // so an interval of 33 can show as 32.
        EXPECT_GE(clock.elapsed() - since, ProgressPacer::kIntervalMs - 1);  // whole ms
        // At least one refusal in each round shows that due() does not answer true straight after
        // the start or straight after an update.
        EXPECT_GT(refused, 0);
        since = before;
    }
    // Keeps the interval from being raised too far: 40 ms still means 25 updates a second.
    EXPECT_LE(ProgressPacer::kIntervalMs, 40);
}

// A single row has no neighbour above or below, which is the edge case for filters that read
// nearby pixels. Each of the four must finish with its bar at 100 and keep the picture at 9 x 1.
TEST_F(EffectDialogs, TypicalOnOnePixelHigh) {
    setPicture(doc, distinct(9, 1));
    for (int f : {kEmboss, kDiffuse, kSharpen, kSmooth}) {
        whenShown<frmEffectsTypical>([f](frmEffectsTypical& d) {
            d.Combo1->setCurrentIndex(f);
            d.Command1_Click();
            // The dialog can still be read after OK because its deletion is deferred until the
            // flush() below.
            EXPECT_EQ(d.ProgressBar1->value(), 100);  // the end of the read pass
        });
        doc->mnuEffectsTypical_Click();
        flush();
    }
    EXPECT_EQ(pictureOf(doc).size(), QSize(9, 1));
}

// The saved width 4 must appear in the field and the saved mode 7 must select Option3. The test
// then picks Option1, so the mode stored afterwards can be told from the one it began with.
TEST_F(EffectDialogs, WobblyRemembersWidthAndMode) {
    SaveSetting("Wobbly", "Width", "4");
    SaveSetting("Wobbly", "Mode", "7");
    whenShown<frmEffectsWobbly>([](frmEffectsWobbly& d) {
        EXPECT_EQ(d.Text1->text(), "4");
        EXPECT_TRUE(d.Option3->isChecked());
        d.Option1->setChecked(true);
        // The preview must leave the document alone. The expected picture has the effect applied
        // once, so a preview that leaked into the document would show as a second pass.
        d.Command3_Click();  // preview first
        d.Command1_Click();
    });
    doc->mnuEffectsWobbly_Click();
    QImage expected = distinct(24, 16);
    pb::Dc dc(&expected);
    Wobbly(dc, 24, 16, 4, kTop);
    EXPECT_EQ(pictureOf(doc), expected);
    EXPECT_EQ(GetSetting("Wobbly", "Mode", ""), "0");
    EXPECT_EQ(GetSetting("Wobbly", "Width", ""), "4");
    EXPECT_TRUE(doc->mnuEditUndo->isEnabled());
}

// Checks a fill that marks the document as changed yet leaves Undo disabled. The colour dialog is
// scripted with two answers, the first of which stands for a cancelled choice.
TEST_F(EffectDialogs, GradientFillMarksTheDocumentChanged) {
    SaveSetting("Gradient", "Mode", "Vertical");
    SaveSetting("Gradient", "Color1", "255");
    setPicture(doc, filled(2500, 6, qRgb(255, 255, 255)));
    int asked = 0;
    CommDlgs::colorDialogRunner() = [&asked](pb::Color) -> pb::Color {
        // The answer 0 makes the dialog keep its colour, and the second call answers green. The
        // counter is a local captured by reference, so TearDown must drop this runner.
        return ++asked == 1 ? 0 : 0x00FF00;
    };
    whenShown<frmGradient>([](frmGradient& d) {
        EXPECT_EQ(d.Combo1->currentText(), "Vertical");
        // Colours here hold red in the lowest byte, so 255 is pure red and comes out as qRgb(255,
        // 0, 0) at the left end of the fill.
        EXPECT_EQ(d.Picture2->BackColor(), 255u);
        EXPECT_EQ(d.Picture3->BackColor(), 16776960u);
        d.Picture3_Click();  // cancelled: stays
        EXPECT_EQ(d.Picture3->BackColor(), 16776960u);
        d.Picture3_Click();
        EXPECT_EQ(d.Picture3->BackColor(), 0x00FF00u);
        d.Command1_Click();  // the preview
        d.Command2_Click();
    });
    doc->mnuEditFillGradient_Click();
    const QImage after = pictureOf(doc);
    EXPECT_EQ(after.pixel(0, 3), qRgb(255, 0, 0));
    EXPECT_EQ(after.pixel(2499, 3), qRgb(0, 255, 0));  // past 2184 pixels as well
    EXPECT_TRUE(doc->Changed);
    EXPECT_FALSE(doc->mnuEditUndo->isEnabled());  // no snapshot
    EXPECT_EQ(doc->DrawIMG.ScaleMode(), pb::kScalePixels);
    EXPECT_EQ(GetSetting("Gradient", "Color2", ""), QString::number(0x00FF00));
    EXPECT_EQ(GetSetting("Gradient", "Mode", ""), "Vertical");
}

// Covers both dialogs with a preview before OK, and between them a picture one pixel high and a
// million wide, which stretches the preview's arithmetic.
TEST_F(EffectDialogs, WavingAndRoundWobblyFromTheirDialogs) {
    whenShown<frmEffectsWaveing>([](frmEffectsWaveing& d) {
        EXPECT_EQ(d.HScroll1->maximum(), WaveMaxRadius(24, 16));
        EXPECT_EQ(d.place.PreviewHeight, d.picPreview->box.innerHeight());
        d.HScroll2->setValue(7);
        // The scroll bars hold whole numbers that the labels show scaled: 7 reads as 0.7 on one,
        // and 5 reads as 0.05 on the other.
        EXPECT_EQ(d.Label3->text(), "0.7");
        d.HScroll1->setValue(5);
        EXPECT_EQ(d.Label2->text(), "0.05");
        const QImage backup = d.picPreviewBak.image();
        d.cmdPreview_Click();
        EXPECT_NE(d.picPreview->box.image(), backup);
        d.cmdPreview_Click();  // starts again from the unaltered preview
        d.cmdOK_Click();
    });
    doc->mnuEffectsWaveing_Click();
    QImage expected = distinct(24, 16);
    // The effect function takes the raw scroll bar numbers 5 and 7, not the fractions that the
    // labels show.
    Waving(expected, 5, 7);
    EXPECT_EQ(pictureOf(doc), expected);
    EXPECT_TRUE(doc->mnuEditUndo->isEnabled());

    // A long line of pixels: its reduced picture, as high as the box, is millions of pixels
    // wide, of which the box shows the first few.
    setPicture(doc, distinct(1000000, 1));
    whenShown<frmEffectsWaveing>([](frmEffectsWaveing& d) {
        const PreviewPlace p = d.place;
        // The preview keeps the picture's proportions, so a picture of 1000000 x 1 gives a preview
        // a million times as wide as it is high.
        ASSERT_EQ(p.PreviewWidth, p.PreviewHeight * 1000000);
        ASSERT_EQ(p.PreviewLeft, 0);
        const QImage backup = d.picPreviewBak.image();
        d.cmdPreview_Click();
        const QImage& shown = d.picPreview->box.image();
        // The centre lies far to the right: pixel (x, y) reads column |x - shift| of its row.
        const int last = d.picPreview->box.innerWidth() - 1;
        // Samples both edges of the box and two columns near the left, where x - shift can fall
        // below 0. With x = 0 and a shift of 15 the source column is 15, so the row is mirrored at
        // its edge.
        for (const int x : {0, 7, 100, last}) {
            for (const int y : {0, p.PreviewHeight / 2, p.PreviewHeight - 1}) {
                // The halves are whole-number divisions, and the results are kept as doubles. With
                // a preview 100 high, dx is about 50 million, and its square would not fit a
                // 32-bit integer.
                const double dx = p.PreviewWidth / 2 + 1 - x, dy = p.PreviewHeight / 2 + 1 - y;
                const double dist = std::nearbyint(std::sqrt(dx * dx + dy * dy));
                // The distance is already rounded to a whole number and the angle is held as a
                // float. The expected shift needs the same steps, because over such a distance a
                // small difference in the angle moves the sine.
                const float angle = static_cast<float>(dist) * static_cast<float>(4 / 10.0);
                const int shift = static_cast<int>(std::nearbyint(15 * std::sin(double(angle))));
                EXPECT_EQ(shown.pixel(x, p.PreviewTop + y),
                          backup.pixel(std::abs(x - shift), p.PreviewTop + y))
                    << x << ' ' << y;
            }
        }
        d.cmdCancel_Click();
    });
    doc->mnuEffectsWaveing_Click();

    setPicture(doc, distinct(40, 40));
    whenShown<frmEffectsWobbly2>([](frmEffectsWobbly2& d) {
        d.Text1->setText("20");
        d.Option1[kLeft]->setChecked(true);
        d.cmdPreview_Click();
        d.cmdOK_Click();
    });
    doc->mnuEffectsRndWobbly_Click();
    QImage wobbled = distinct(40, 40);
    RoundWobblySettings s;
    // Angle and direction are what the script enters. The other settings keep the struct's
    // defaults, so the test also requires the dialog to open with those same values.
    s.angle = 20;
    s.direction = kLeft;
    RoundWobbly(wobbled, s);
    EXPECT_EQ(pictureOf(doc), wobbled);
}

// The filter judges the text as it would read after the key. Typing 0 after 36 gives 360 and
// passes, while 1 after 360 would give 3601 and is refused. Letters, the point and the minus sign
// are refused. Character 8 is the backspace, which must pass even when the field holds 999.
TEST(RoundWobblyDialog, AngleKeyFilter) {
    const struct {
        const char* text;
        QChar key;
        bool passes;
    } cases[] = {{"", '3', true},     {"3", '6', true}, {"36", '0', true}, {"360", '1', false},
                 {"36", 'a', false},  {"", '.', false}, {"", '-', false},  {"999", QChar(8), true},
                 {"400", '1', false}, {"12", '9', true}};
    for (const auto& c : cases)
        EXPECT_EQ(frmEffectsWobbly2::Text1_KeyPress(c.text, c.key), c.passes)
            << c.text << " + " << int(c.key.unicode());
}

// Runs three dialogs in turn, with the picture set afresh before the second and third so that each
// is compared with its own result on the same source.
TEST_F(EffectDialogs, CellEffectsAndVideoFeedbackFromTheirDialogs) {
    // OK is pressed with the fields untouched, so the comparison with StainedGlass(glass, 5, 5)
    // also fixes the defaults of the dialog.
    whenShown<frmEffectsStainedGlass>([](frmEffectsStainedGlass& d) { d.cmdOK_Click(); });
    doc->mnuEffectsStndGlass_Click();
    QImage glass = distinct(24, 16);
    StainedGlass(glass, 5, 5);
    EXPECT_EQ(pictureOf(doc), glass);
    EXPECT_TRUE(doc->mnuEditUndo->isEnabled());

    setPicture(doc, distinct(24, 16));
    whenShown<frmEffectsCirclize>([](frmEffectsCirclize& d) {
        d.Text3->setText("4");
        d.Command1_Click();
    });
    doc->mnuEffectsCirclize_Click();
    // Text3 supplies the 4, and the 3.5 and 2 are the values the dialog opens with. The result is
    // dereferenced because Circlize does not return a plain picture.
    EXPECT_EQ(pictureOf(doc), *Circlize(distinct(24, 16), 3.5, 2, 4));
    EXPECT_EQ(doc->DrawIMG.Picture(), pictureOf(doc));

    // Video feedback: Cancel leaves the picture and puts the flag back.
    setPicture(doc, distinct(24, 16));
    whenShown<frmEffectsVideoFeedback>([](frmEffectsVideoFeedback& d) {
        d.Option2_Click(5);
        EXPECT_EQ(d.FeedbackAnchorX, 7);
        // Queued before OK, so it fires once the run lets messages through. The picture must then
        // equal the source, with Undo still enabled.
        cancelSoon();
        d.Command1_Click();
    });
    doc->mnuVideoFeedBack_Click();
    EXPECT_EQ(pictureOf(doc), distinct(24, 16));
    EXPECT_FALSE(ProcessCancelled);
    EXPECT_TRUE(doc->mnuEditUndo->isEnabled());
}

// The document is red and its fore colour is red too, which makes red the key that the inserted
// blue picture shows through. A broken file comes first, to check that the dialog recovers from
// it.
TEST_F(EffectDialogs, InsertImageShowsThroughTheKeyColour) {
    setPicture(doc, filled(10, 8, qRgb(255, 0, 0)));
    doc->DrawIMG.setForeColor(pb::RGB(255, 0, 0));
    openAnswers.push_back(writePicture("insert.bmp", 4, 3, qRgb(0, 0, 255)));
    QFile bad(dir.filePath("broken.bmp"));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("BM not a picture");
    bad.close();
    // Pushed to the front, so the first Browse receives the broken file and the second one the
    // good picture.
    openAnswers.push_front(bad.fileName());
    whenShown<frmEffectsInsertImage>([this](frmEffectsInsertImage& d) {
        EXPECT_EQ(d.Shape1->BackColor(), pb::RGB(255, 0, 0));
        d.Command1_Click();  // the broken file
        d.Command2_Click();
        // Browse and OK together give a single message for the broken file, and the dialog stays
        // loaded for another try.
        EXPECT_EQ(messages.size(), 1);
        EXPECT_FALSE(d.isUnloaded());
        d.Command1_Click();
        d.Command2_Click();
    });
    doc->mnuEffectsInsertImage_Click();
    const QImage after = pictureOf(doc);
    // The inserted picture is 4 x 3 at the top left, so (3, 2) is its last pixel and turns blue.
    // The pixel at (4, 2) lies just outside it and stays red.
    EXPECT_EQ(after.pixel(3, 2), qRgb(0, 0, 255));
    EXPECT_EQ(after.pixel(4, 2), qRgb(255, 0, 0));
    EXPECT_EQ(doc->DrawIMG.ScaleMode(), pb::kScaleTwips);

    // Without a document the dialog says so and closes.
    messages.clear();
    for (frmDocument* d : main->documents()) d->Changed = false;
    main->mdiArea()->closeAllSubWindows();
    flush();
    ASSERT_EQ(main->ActiveDocument(), nullptr);
    // The form unloads itself while it is being loaded. Its deletion is deferred, so isUnloaded()
    // can still be asked before the next flush().
    frmEffectsInsertImage* form = Form<frmEffectsInsertImage>();
    EXPECT_TRUE(form->isUnloaded());
    EXPECT_EQ(messages,
              QStringList{"Effects cannot be applayed. Possibly becouse no image is open."});
}

// Mixes a black overlay into a white document at half level, then runs the drip dialog with a
// setting that changes nothing and one that does.
TEST_F(EffectDialogs, MixAndDripFromTheirDialogs) {
    setPicture(doc, filled(16, 16, qRgb(255, 255, 255)));
    openAnswers.push_back(writePicture("overlay.bmp", 4, 4, qRgb(0, 0, 0)));
    whenShown<frmEffectsMix>([](frmEffectsMix& d) {
        d.Command2_Click();
        // The overlay is 4 x 4 and the document 16 x 16. Without Resize the pattern would show in
        // the top-left corner alone.
        d.Check1->setChecked(true);
        d.Slider1->setValue(50);
        // The preview runs before OK and must not reach the document, whose pixels are compared
        // below.
        d.Command3_Click();
        d.Command4_Click();
    });
    doc->mnuEffectsMix_Click();
    const QImage mixed = pictureOf(doc);
    // Level 50 of 100 clears the first 32 cells of the order, which form a checkerboard. In the
    // bottom row, y = 7, bits 0, 2, 4 and 6 are cleared; these are x = 7, 5, 3 and 1, so x + y is
    // even where the overlay shows. The pattern is 8 wide and 8 high, so it repeats without a
    // break over the 16 x 16 picture.
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(mixed.pixel(x, y), (x + y) % 2 == 0 ? qRgb(0, 0, 0) : qRgb(255, 255, 255))
                << x << "," << y;
    EXPECT_EQ(doc->DrawIMG.ScaleMode(), pb::kScaleTwips);

    setPicture(doc, distinct(30, 30));
    whenShown<frmEffectsDrip>([](frmEffectsDrip& d) {
        d.HScroll1->setValue(100);
        EXPECT_EQ(d.Label4->text(), "(100)");
        // At 0 the drip must give back the picture it started from, yet Undo is enabled all the
        // same. The second launch, at 300, shows that the dialog does change pixels when asked to.
        d.HScroll1->setValue(0);
        d.Command1_Click();
    });
    doc->mnuEffectsDrip_Click();
    EXPECT_EQ(pictureOf(doc), distinct(30, 30));
    EXPECT_TRUE(doc->mnuEditUndo->isEnabled());

    whenShown<frmEffectsDrip>([](frmEffectsDrip& d) {
        d.HScroll1->setValue(300);
        d.Command1_Click();
    });
    doc->mnuEffectsDrip_Click();
    EXPECT_NE(pictureOf(doc), distinct(30, 30));
}

// The fields 4 and 2 cut the width of 40 and the height of 20 into parts of 10 pixels each, so
// lines are expected at x = 10 and y = 10.
TEST_F(EffectDialogs, GridFromItsDialog) {
    setPicture(doc, filled(40, 20, qRgb(255, 255, 255)));
    doc->DrawIMG.setForeColor(0x000000);
    whenShown<frmEditGrid>([](frmEditGrid& d) {
        d.Text1->setText("4");
        d.Text2->setText("2");
        d.Command1_Click();
    });
    doc->mnuEditGrid_Click();
    const QImage after = pictureOf(doc);
    // The point (10, 3) lies on the vertical line and away from the horizontal one, and (3, 10)
    // the other way round. White at (11, 3) shows that the line does not spread to the right.
    EXPECT_EQ(after.pixel(10, 3), qRgb(0, 0, 0));
    EXPECT_EQ(after.pixel(11, 3), qRgb(255, 255, 255));
    EXPECT_EQ(after.pixel(3, 10), qRgb(0, 0, 0));
    EXPECT_TRUE(doc->mnuEditUndo->isEnabled());
}
