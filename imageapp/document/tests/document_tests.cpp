#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>

#include "imageapp/document/document_layout.h"
#include "imageapp/document/settings_store.h"
#include "platform/imageio/tests/records_folder.h"
#include "imageapp/document/temp_files.h"
#include "imageapp/testing/app_fixture.h"
#include "platform/imageio/image_io.h"

using namespace lumora;
using lumora::testing::AppFixture;
namespace L = lumora::DocumentLayout;

// --- Layout arithmetic

TEST(DocumentLayout, BarsShowWhenThePictureAndAGripDoNotFit) {
    struct Case {
        const char* name;
        double winW, winH, w, h;
        bool hVisible, vVisible;
        int hMax, vMax;
        double viewW, viewH;
    } cases[] = {
        // Window 5000 x 4000: bars at 4625 / 3345, view 4601 x 3321.
        {"small picture", 5000, 4000, 1000, 1000, false, false, -1, -1, 5000, 4000},
        // w + 135 == view width exactly: does not fit, maximum 3 grips.
        {"exact width", 5000, 4000, 4601 - 135, 1000, true, false, 405, -1, 5000, 3321},
        // Only the height is too large: the horizontal bar goes, the view grows to the
        // window height, and the vertical test uses that height.
        {"tall", 5000, 4000, 1000, 3900, false, true, -1, 4 * 135 + 3900 - 4000, 4601, 4000},
        // Too tall for the first view, but it fits the view grown to the window height.
        {"fits grown view", 5000, 4000, 1000, 3500, false, false, -1, -1, 5000, 4000},
        {"both", 5000, 4000, 9000, 9000, true, true, 540 + 9000 - 4601, 540 + 9000 - 3321, 4601,
         3321},
        // Beyond 16 bits: still the whole range.
        {"huge", 5000, 4000, 200000, 1000, true, false, 540 + 200000 - 4601, -1, 5000, 3321},
    };
    for (const auto& c : cases) {
        L::Controls ctl = L::designControls();
        L::formResize(ctl, c.winW, c.winH, c.w, c.h);
        EXPECT_EQ(ctl.HScroll1.Visible, c.hVisible) << c.name;
        EXPECT_EQ(ctl.VScroll1.Visible, c.vVisible) << c.name;
        if (c.hVisible) {
            EXPECT_EQ(ctl.HScroll1.Max, c.hMax) << c.name;
        }
        if (c.vVisible) {
            EXPECT_EQ(ctl.VScroll1.Max, c.vMax) << c.name;
        }
        EXPECT_EQ(ctl.Picture4.Width, c.viewW) << c.name;
        EXPECT_EQ(ctl.Picture4.Height, c.viewH) << c.name;
        EXPECT_EQ(ctl.HScroll1.Top, c.winH - 255 - 400) << c.name;
        EXPECT_EQ(ctl.VScroll1.Left, c.winW - 255 - 120) << c.name;
    }
}

TEST(DocumentLayout, StepsAndValues) {
    L::Controls ctl = L::designControls();
    L::formResize(ctl, 5000, 4000, 9000, 9000);
    EXPECT_EQ(ctl.HScroll1.LargeChange, 4601 / 3);
    EXPECT_EQ(ctl.HScroll1.SmallChange, 15);
    // A 2-twip view: the large step of 0 becomes the small step.
    L::Controls tiny = L::designControls();
    L::formResize(tiny, 255 + 120 + 26, 4000, 9000, 9000);
    EXPECT_EQ(tiny.Picture4.Width, 2);
    EXPECT_EQ(tiny.HScroll1.LargeChange, 15);
    // A value beyond a smaller range is brought back to its end; a hidden bar goes to 0.
    ctl.HScroll1.Value = ctl.HScroll1.Max;
    auto outcome = L::formResize(ctl, 5000, 4000, 6000, 9000);
    EXPECT_TRUE(outcome.hValueChanged);
    EXPECT_EQ(ctl.HScroll1.Value, ctl.HScroll1.Max);
    outcome = L::formResize(ctl, 5000, 4000, 100, 9000);
    EXPECT_TRUE(outcome.hValueChanged);
    EXPECT_EQ(ctl.HScroll1.Value, 0);
    EXPECT_FALSE(L::formResize(ctl, 5000, 4000, 100, 9000).hValueChanged);
    // Negative sizes are refused: the controls keep their sizes.
    const double width = ctl.HScroll1.Width;
    L::formResize(ctl, 100, 100, 10, 10);
    EXPECT_EQ(ctl.HScroll1.Width, width);
}

TEST(DocumentLayout, GripsSitBesideThePicture) {
    const auto p = L::gripPlaces(100, 100, 1500, 1201);
    EXPECT_EQ(p.right, QPointF(1750, 700.5));
    EXPECT_EQ(p.corner, QPointF(1750, 1451));
    EXPECT_EQ(p.bottom, QPointF(850, 1451));
}

// --- Document windows

class DocumentTest : public AppFixture {
protected:
    frmDocument* doc() { return main->ActiveDocument(); }
    void flush() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    frmDocument* openPicture(int w, int h) {
        const QString path = writePicture(QStringLiteral("p%1x%2.bmp").arg(w).arg(h), w, h);
        main->OpenFile(path);
        return doc();
    }
};

TEST_F(DocumentTest, NewWindowPlacesThePictureAndOffersItsMenus) {
    start();
    frmDocument* d = doc();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->DrawIMG.Left(), 100);
    EXPECT_EQ(d->DrawIMG.Top(), 100);
    // Inner width 282 px (4230 twips) made one pixel narrower on load: 4215 - 200 - 135
    // twips, rounded to whole pixels.
    EXPECT_EQ(d->DrawIMG.Width(), 259 * 15);
    EXPECT_EQ(d->Picture1.Left, 100 + d->DrawIMG.Width() + 150);
    EXPECT_EQ(d->ToolName, "FreeDraw");
    EXPECT_EQ(d->DrawIMG.ScaleMode(), platform::picturebox::kScalePixels);
    EXPECT_EQ(main->statusPanel(3), QStringLiteral("Width: %1").arg(d->DrawIMG.Width() / 15 - 4));
    EXPECT_EQ(d->menuItem("mnuEditBrithnest")->text(), "Brithnest");
    EXPECT_EQ(d->menuItem("mnuEffectsWaveing")->text(), "Waveing");
    EXPECT_EQ(d->menuItem("mnuEditRotate90")->text(), QStringLiteral("Rotate 90\u00B0"));
    EXPECT_FALSE(d->mnuEditUndo->isEnabled());
    EXPECT_FALSE(d->menuItem("mnuFileSave")->isEnabled());
    EXPECT_EQ(d->mnuPlugIn.size(), 1u);
    EXPECT_EQ(d->mnuPlugIn[0]->text(), "(None)");
    EXPECT_FALSE(d->mnuPlugIn[0]->isEnabled());
    EXPECT_TRUE(d->mnuFileScan->isEnabled());  // SANE is there
}

TEST_F(DocumentTest, ActivationMarksTheDrawingColourInThePanel) {
    start();
    main->Picture2 = {{0x0000FF, 0}, {0x00FF00, 0}, {0x0000FF, 0}};
    frmDocument* d = doc();
    d->DrawIMG.setForeColor(0x0000FF);
    d->Form_Activate();
    EXPECT_EQ(main->Picture2[0].BorderStyle, 1);
    EXPECT_EQ(main->Picture2[1].BorderStyle, 0);
    EXPECT_EQ(main->Picture2[2].BorderStyle, 1);
    EXPECT_EQ(main->Picture7.BorderStyle, 0);
    d->DrawIMG.setForeColor(0x000F00FF);
    d->mnuViewColors->setChecked(false);
    d->Form_Activate();
    EXPECT_EQ(main->Picture8.BackColor, 0x000F00FFu);
    EXPECT_EQ(main->Slider1, (std::array<int, 3>{255, 0, 15}));
    EXPECT_EQ(main->Picture7.BorderStyle, 1);
    EXPECT_EQ(main->Picture2[0].BorderStyle, 0);
    EXPECT_TRUE(d->mnuViewColors->isChecked());  // checked at every activation
}

TEST_F(DocumentTest, ScrollingMovesThePictureAndItsGrips) {
    start();
    frmDocument* d = openPicture(900, 700);
    ASSERT_TRUE(d->HScroll1.Visible);
    ASSERT_TRUE(d->VScroll1.Visible);
    EXPECT_GT(d->HScroll1.Max, 0);
    const double top = d->DrawIMG.Top(), p1Top = d->Picture1.Top, p3Left = d->Picture3.Left;
    d->setHScrollValue(300);
    EXPECT_EQ(d->DrawIMG.Left(), 100 - 300);
    EXPECT_EQ(d->DrawIMG.Top(), top);
    EXPECT_EQ(d->Picture1.Left, d->DrawIMG.Width() - 200 + 150);
    EXPECT_EQ(d->Picture3.Left, d->DrawIMG.Width() / 2 - 200);
    EXPECT_EQ(d->Picture1.Top, p1Top);
    d->setVScrollValue(450);
    EXPECT_EQ(d->DrawIMG.Top(), 100 - 450);
    EXPECT_EQ(d->Picture3.Top, d->DrawIMG.Height() - 350 + 150);
    EXPECT_EQ(d->Picture1.Top, d->DrawIMG.Height() / 2 - 350);
    EXPECT_NE(d->Picture3.Left, p3Left);
    d->setHScrollValue(d->HScroll1.Max + 1000);  // held at the end
    EXPECT_EQ(d->HScroll1.Value, d->HScroll1.Max);
    // Back to 0: the picture's corner is 100 twips inside the view.
    d->setHScrollValue(0);
    d->setVScrollValue(0);
    EXPECT_EQ(d->DrawIMG.Left(), 100);
    EXPECT_EQ(d->DrawIMG.Top(), 100);
}

TEST_F(DocumentTest, GripsResizeThePictureWithTheLeftButtonOnly) {
    start();
    frmDocument* d = openPicture(40, 30);
    d->PlaceGrips();
    const double w = d->DrawIMG.Width(), h = d->DrawIMG.Height();
    // The right button records the start point and resizes nothing.
    d->Picture1_MouseDown(2, 0, 60, 60);
    d->Picture1_MouseMove(2, 0, 210, 60);
    d->Picture1_MouseMove(3, 0, 210, 60);
    EXPECT_EQ(d->DrawIMG.Width(), w);
    // Dragging the right-edge grip 150 twips (10 pixels) right, then straight down.
    d->Picture1_MouseDown(1, 0, 60, 60);
    d->Picture1_MouseMove(1, 0, 210, 60);
    EXPECT_EQ(d->DrawIMG.Width(), w + 150);
    EXPECT_EQ(d->DrawIMG.Height(), h);
    EXPECT_EQ(d->Picture1.Left, 100 + w + 150 + 150);
    d->Picture1_MouseMove(1, 0, 60, 300);
    EXPECT_EQ(d->DrawIMG.Height(), h);
    EXPECT_EQ(d->DrawIMG.Width(), w + 150);
    d->Picture1_MouseMove(1, 0, 60, 300);
    EXPECT_EQ(d->Picture1.Top, 100 + h / 2);  // back on the edge's middle
    // The corner grip changes both sizes; the bottom grip only the height.
    d->Picture2_MouseDown(1, 0, 0, 0);
    d->Picture2_MouseMove(1, 0, 30, 45);
    EXPECT_EQ(d->DrawIMG.Width(), w + 180);
    EXPECT_EQ(d->DrawIMG.Height(), h + 45);
    d->Picture3_MouseDown(1, 0, 0, 0);
    d->Picture3_MouseMove(1, 0, 90, -15);
    EXPECT_EQ(d->DrawIMG.Width(), w + 180);
    EXPECT_EQ(d->DrawIMG.Height(), h + 30);
    EXPECT_EQ(main->statusPanel(2), QStringLiteral("Height: %1").arg((h + 30) / 15 - 4));
    // Past the opposite edge: refused, no message, the picture keeps its last size.
    d->Picture1_MouseDown(1, 0, 0, 0);
    d->Picture1_MouseMove(1, 0, -100000, 0);
    EXPECT_EQ(d->DrawIMG.Width(), w + 180);
    EXPECT_TRUE(messages.isEmpty());
    // The picture's corner stays; nothing counts as changed.
    EXPECT_EQ(d->DrawIMG.Left(), 100);
    EXPECT_FALSE(d->Changed);
    EXPECT_FALSE(d->mnuEditUndo->isEnabled());
    // The added area shows white; the picture stays at the top-left.
    d->DrawIMG.setScaleMode(platform::picturebox::kScalePixels);
    EXPECT_EQ(d->DrawIMG.Point(41, 5), 0xFFFFFFu);
    EXPECT_EQ(d->DrawIMG.Point(39, 5), platform::picturebox::RGB(200, 10, 10));
    // Far past any size a picture can have in memory: refused the same way, the picture
    // and what was drawn on it kept.
    d->DrawIMG.setScaleMode(platform::picturebox::kScaleTwips);
    const double wide = d->DrawIMG.Width();
    d->Picture2_MouseDown(1, 0, 0, 0);
    d->Picture2_MouseMove(1, 0, 70e6f * 15, 15);
    EXPECT_EQ(d->DrawIMG.Width(), wide);
    d->DrawIMG.setScaleMode(platform::picturebox::kScalePixels);
    EXPECT_EQ(d->DrawIMG.Point(39, 5), platform::picturebox::RGB(200, 10, 10));
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(DocumentTest, ShrinkingBelowTheViewHidesTheBarAndScrollsHome) {
    start();
    frmDocument* d = openPicture(900, 20);
    ASSERT_TRUE(d->HScroll1.Visible);
    d->setHScrollValue(500);
    ASSERT_EQ(d->DrawIMG.Left(), -400);
    d->DrawIMG.setWidth(300);
    EXPECT_FALSE(d->HScroll1.Visible);
    EXPECT_EQ(d->HScroll1.Value, 0);
    EXPECT_EQ(d->DrawIMG.Left(), 100);
}

TEST_F(DocumentTest, UndoSnapshotCopiesThePicture) {
    start();
    frmDocument* d = openPicture(10, 10);
    mdlMain::SaveUndo();
    EXPECT_TRUE(d->Changed);
    EXPECT_TRUE(d->mnuEditUndo->isEnabled());
    EXPECT_EQ(d->mnuEditUndo->text(), "Undo");
    const QImage snapshot = d->imgUnDo;
    d->DrawIMG.setScaleMode(platform::picturebox::kScalePixels);
    d->DrawIMG.PSet(2, 2, 0x00FF00);
    EXPECT_EQ(d->imgUnDo, snapshot);
    EXPECT_EQ(d->imgUnDo.pixel(2, 2), qRgb(200, 10, 10));
    EXPECT_TRUE(d->imgReDo.isNull());
}

class ClosePromptTest : public DocumentTest {};

TEST_F(ClosePromptTest, UnchangedDocumentClosesWithoutAsking) {
    start();
    main->mnuFileNew_Click();
    ASSERT_TRUE(main->subWindowOf(doc())->close());
    flush();
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(main->documents().size(), 1u);
    EXPECT_TRUE(main->Toolbar2->isVisibleTo(main));  // one document left
}

TEST_F(ClosePromptTest, CancelAndNo) {
    start();
    frmDocument* d = doc();
    d->Changed = true;
    msgBoxAnswers = {vbCancel};
    EXPECT_FALSE(main->subWindowOf(d)->close());
    EXPECT_EQ(messages, QStringList{"Do you want to save the file Image1?"});
    EXPECT_TRUE(d->Changed);
    EXPECT_EQ(main->documents().size(), 1u);
    msgBoxAnswers = {vbNo};
    EXPECT_TRUE(main->subWindowOf(d)->close());
    flush();
    EXPECT_TRUE(main->documents().empty());
    // The last document is gone: the document controls are switched off.
    EXPECT_FALSE(main->Toolbar2->isVisibleTo(main));
    EXPECT_FALSE(main->Picture1->isVisibleTo(main));
    EXPECT_FALSE(main->Options->isVisibleTo(main));
    EXPECT_TRUE(main->isVisible());
    main->Options->show();
    main->mnuFileNew_Click();
    EXPECT_TRUE(main->Toolbar2->isVisibleTo(main));
    EXPECT_TRUE(main->Picture1->isVisibleTo(main));
}

TEST_F(ClosePromptTest, YesSavesAndClosesThatDocumentOnly) {
    start();
    main->mnuFileNew_Click();
    frmDocument* d = doc();
    d->Changed = true;
    msgBoxAnswers = {vbYes};
    saveAnswers = {dir.filePath("kept.bmp")};
    EXPECT_TRUE(main->subWindowOf(d)->close());
    flush();
    EXPECT_EQ(main->documents().size(), 1u);
    EXPECT_TRUE(main->isVisible());
    EXPECT_TRUE(platform::imageio::loadImageFile(dir.filePath("kept.bmp")).ok());
}

TEST_F(ClosePromptTest, YesWithoutASavedFileKeepsTheDocumentOpen) {
    start();
    frmDocument* d = doc();
    d->Changed = true;
    // The save dialog cancelled.
    msgBoxAnswers = {vbYes};
    saveAnswers = {QString()};
    EXPECT_FALSE(main->subWindowOf(d)->close());
    // A name that is neither BMP nor JPEG: a message, nothing written.
    msgBoxAnswers = {vbYes, vbOK};
    saveAnswers = {dir.filePath("picture.gif")};
    EXPECT_FALSE(main->subWindowOf(d)->close());
    EXPECT_FALSE(QFile::exists(dir.filePath("picture.gif")));
    EXPECT_EQ(messages.size(), 3);
    EXPECT_TRUE(d->Changed);
    EXPECT_EQ(d->Caption(), "Image1");
    EXPECT_EQ(main->documents().size(), 1u);
    EXPECT_TRUE(main->Toolbar2->isVisibleTo(main));
}

TEST_F(ClosePromptTest, SaveAsWritesJpegAfterTheQualityDialog) {
    start();
    frmDocument* d = doc();
    d->Changed = true;
    qualities = {40};
    saveAnswers = {dir.filePath("shot.JPG")};
    d->mnuFileSaveAs_Click();
    EXPECT_FALSE(d->Changed);
    EXPECT_EQ(d->Caption(), "shot.JPG");
    EXPECT_EQ(jpegAsked, 1);
    EXPECT_TRUE(platform::imageio::loadImageFile(dir.filePath("shot.JPG")).ok());
}

// The scratch folder removed during a session (a cleaner of the temporary folder): a JPEG
// save, which passes through a scratch file, still succeeds.
TEST_F(ClosePromptTest, JpegSaveOutlivesItsScratchFolder) {
    start();
    frmDocument* d = doc();
    const QString scratchFolder = QFileInfo(tempFilePath("x")).absolutePath();
    ASSERT_TRUE(QDir(scratchFolder).removeRecursively());
    qualities = {60};
    saveAnswers = {dir.filePath("after.jpg")};
    d->mnuFileSaveAs_Click();
    EXPECT_EQ(messages, QStringList{});
    EXPECT_TRUE(platform::imageio::loadImageFile(dir.filePath("after.jpg")).ok());
    EXPECT_TRUE(QFileInfo(tempFilePath("x")).absoluteDir().exists());
}

TEST_F(DocumentTest, ViewMenuStoresItsChoices) {
    start();
    frmDocument* d = doc();
    d->mnuViewColors_Click();
    EXPECT_FALSE(main->Picture1->isVisibleTo(main));
    EXPECT_EQ(GetSetting("Settings", "ShowColors", ""), "False");
    d->mnuViewTools_Click();
    EXPECT_FALSE(main->Toolbar2->isVisibleTo(main));
    EXPECT_EQ(GetSetting("Settings", "Tools", ""), "False");
    d->mnuOptions_Click();
    EXPECT_TRUE(main->Options->isVisibleTo(main));
    EXPECT_TRUE(d->mnuOptions->isChecked());
}
