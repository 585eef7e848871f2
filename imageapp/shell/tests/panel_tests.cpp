/*
 * Drives the toolbars and the options and colours panels, and checks that the widgets, the state
 * kept on the main window and the active document's drawing stay in step. Apart from one test of
 * the plain button tables, each test calls start() first, then acts through a handler or a widget
 * and reads the outcome elsewhere. Toolbar handlers count buttons from 1, while the lists of
 * actions count from 0. Dialogs are answered by replacing entries of prompts(), and stored choices
 * are read back with GetSetting.
 */
#include <gtest/gtest.h>

#include <QtGui/QClipboard>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>

#include "imageapp/document/document_window.h"
#include "imageapp/document/drawing_settings.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/shell/gradient_caption.h"
#include "imageapp/shell/main_window.h"
#include "imageapp/shell/options_panel.h"
#include "imageapp/shell/toolbars.h"
#include "imageapp/testing/app_fixture.h"

using namespace lumora;
using lumora::testing::AppFixture;

TEST(Toolbars, ToolButtonsNameTheirToolsAndPages) {
    struct Case {
        int index;
        const char* key;
        const char* toolName;  // null: left as it was
        int page;              // -1: none
    } cases[] = {
        {1, "Freedraw", "FreeDraw", 0},      {2, "Ellipse", "Circle", 1},
        {4, "FillRect", "FillRectangle", 3}, {6, "Chalk", "Chalk", 5},
        {8, "Color", "PickColor", 7},        {9, "Zoom", "Zoom", 8},
        {10, "Delete", "Eraser", 9},         {11, "Text", "Text", 10},
        {12, "Effcts", "Effects", -1},       {13, "Polygon", nullptr, -1},
    };
    for (const auto& c : cases) {
        // Case indexes count from 1 as the handlers do, the table from 0. A button's key need not
        // be its tool's name: "Ellipse" selects "Circle".
        EXPECT_STREQ(toolbars::toolButtons()[c.index - 1].key, c.key);
        const auto name = toolbars::toolNameForKey(c.key);
        if (c.toolName)
            EXPECT_EQ(name, QString::fromLatin1(c.toolName)) << c.key;
        else
            EXPECT_FALSE(name) << c.key;
        // The page is one less than the button's number, up to Text; Effects and Polygon have
        // none, which value_or turns into -1.
        EXPECT_EQ(toolbars::optionsPageOf(c.index).value_or(-1), c.page) << c.key;
    }
    EXPECT_FALSE(toolbars::toolNameForKey("Nothing"));
    EXPECT_FALSE(toolbars::optionsPageOf(0));
}

class PanelTest : public AppFixture {
protected:
    // Looks the active document up at every call, so it follows a change of window within a test.
    // All three accessors go through main and need start() before them.
    frmDocument* doc() { return main->ActiveDocument(); }
    OptionsPanel& options() { return *main->optionsPanel; }
    ColorsPanel& colors() { return *main->colorsPanel; }
    int borderedCells() {
        int n = 0;
        // BorderStyle is 0 or 1, so the sum is the number of marked palette cells.
        for (const ColorSwatch& s : main->Picture2) n += s.BorderStyle;
        return n;
    }
};

TEST_F(PanelTest, PaletteAndCustomColourSetThePenAndOneMark) {
    start();
    ASSERT_NE(doc(), nullptr);
    ASSERT_EQ(main->Picture2.size(), 40u);
    colors().Picture2_Click(7);
    // Red lies in the lowest byte of a Color, so 0x0000FF is pure red and blue would be 0xFF0000.
    EXPECT_EQ(doc()->DrawIMG.ForeColor(), 0x0000FFu);
    EXPECT_EQ(borderedCells(), 1);
    EXPECT_EQ(main->Picture2[7].BorderStyle, 1);
    EXPECT_EQ(main->Picture7.BorderStyle, 0);
    // The green slider mixes the custom colour, which becomes the pen.
    colors().Slider1[1]->setValue(128);
    EXPECT_EQ(main->Picture8.BackColor, 0x008000u);
    EXPECT_EQ(doc()->DrawIMG.ForeColor(), 0x008000u);
    EXPECT_EQ(options().RGBText[1]->text(), "128");
    // Choosing the custom colour moves the mark: the palette loses its border and Picture7 gains
    // one, both in the main window's state and as the frame of the panel's widget.
    colors().Picture8_Click();
    EXPECT_EQ(borderedCells(), 0);
    EXPECT_EQ(main->Picture7.BorderStyle, 1);
    EXPECT_EQ(colors().Picture7->frameShape(), QFrame::Box);
}

TEST_F(PanelTest, RgbTextIsCutToTheSliderRange) {
    start();
    struct Case {
        const char* typed;
        const char* shown;
        int slider;
    } cases[] = {{"300", "255", 255}, {"abc", "0", 0}, {"-20", "0", 0}, {"007", "7", 7}};
    // Each typed text has to reach four places: the box itself, the panel's slider, the main
    // window's copy and the pen. Text that is no number counts as 0.
    for (const auto& c : cases) {
        options().RGBText[0]->setText(c.typed);
        EXPECT_EQ(options().RGBText[0]->text(), c.shown) << c.typed;
        EXPECT_EQ(colors().Slider1[0]->value(), c.slider) << c.typed;
        EXPECT_EQ(main->Slider1[0], c.slider) << c.typed;
        // With green and blue at 0 the whole colour equals its red byte, so the slider's value can
        // be compared directly.
        EXPECT_EQ(doc()->DrawIMG.ForeColor(), static_cast<Color>(c.slider)) << c.typed;
    }
}

TEST_F(PanelTest, LineWidthBoxFiltersTypingAndPasting) {
    start();
    QLineEdit* box = options().LineWidthText;
    box->setText("4");
    // The pen is one wider than the number in the box: 4 gives 5, and 12 further down gives 13.
    EXPECT_EQ(doc()->DrawIMG.DrawWidth(), 5);
    // Pasted text goes through the same rule: letters and widths above 50 are refused.
    box->selectAll();
    QApplication::clipboard()->setText("abc");
    box->paste();
    EXPECT_EQ(box->text(), "4");
    QApplication::clipboard()->setText("77");
    box->selectAll();
    box->paste();
    EXPECT_EQ(box->text(), "4");
    QApplication::clipboard()->setText("12");
    box->selectAll();
    box->paste();
    EXPECT_EQ(box->text(), "12");
    EXPECT_EQ(doc()->DrawIMG.DrawWidth(), 13);
    // A large shadow offset does not lock the line width.
    options().Text1->setText("999");
    box->setCursorPosition(0);
    box->insert("3");  // "312" > 50
    EXPECT_EQ(box->text(), "12");
    // Emptying the box must be allowed, or a new width could not be typed from scratch.
    box->setText("");
    box->insert("9");
    EXPECT_EQ(box->text(), "9");
    // The shadow offset lives in drawingSettings(), which is reached without the window, so the
    // box is put back to 1 and not left at the test's value.
    options().Text1->setText("1");
}

TEST_F(PanelTest, EraserAndShadowBoxesWriteTheSharedSettings) {
    start();
    options().Text4->setText("007");
    // Leading zeros are dropped from the box as well as from the stored width.
    EXPECT_EQ(options().Text4->text(), "7");
    EXPECT_EQ(drawingSettings().EraserWidth, 7);
    options().Text4->setText("0");
    EXPECT_EQ(drawingSettings().EraserWidth, 7);  // refused: the last width stays
    options().Text4->setText("1");

    // isHidden() tells the frame's own state. isVisible() would also be false when a parent is not
    // on the screen.
    EXPECT_TRUE(options().Frame1->isHidden());
    options().Check1->click();
    EXPECT_TRUE(drawingSettings().Shadow);
    EXPECT_FALSE(options().Frame1->isHidden());
    EXPECT_TRUE(options().Text1->isEnabled());
    options().Text1->setText("4");
    EXPECT_EQ(drawingSettings().ShadowOffset, 4);
    // The second click checks the way back and also leaves the shared shadow flag off.
    options().Check1->click();
    EXPECT_FALSE(drawingSettings().Shadow);
    EXPECT_TRUE(options().Frame1->isHidden());
    options().Text1->setText("1");
}

TEST_F(PanelTest, FontGoesToThePictureAndTheTextBoxAndCancelKeepsIt) {
    start();
    const QFont before = doc()->DrawIMG.font();
    // The real chooser also reports Cancel by returning the font it was given.
    prompts().chooseFont = [](const QFont& f) { return f; };  // cancelled
    options().Command8_Click();
    EXPECT_EQ(doc()->DrawIMG.font(), before);
    QFont wanted(QStringLiteral("Serif"), 14);
    wanted.setBold(true);
    prompts().chooseFont = [&](const QFont&) { return wanted; };
    options().Command8_Click();
    EXPECT_EQ(doc()->DrawIMG.font().bold(), true);
    // This Text1 is the document's text box, not the shadow offset box of the same name in the
    // options panel.
    EXPECT_EQ(doc()->Text1->font().bold(), true);
    // The sizes are compared with each other and not with 14: what counts is that picture and text
    // box agree.
    EXPECT_EQ(doc()->DrawIMG.font().pointSizeF(), doc()->Text1->font().pointSizeF());
}

TEST_F(PanelTest, ColourPickerShowsInThePanel) {
    start();
    // Assigned directly, as state that no widget has reported; the colorsChanged call is what
    // makes both panels read it.
    main->Slider1 = {10, 20, 30};
    drawingSettings().colorsChanged();
    EXPECT_EQ(options().RGBText[2]->text(), "30");
    EXPECT_EQ(colors().Slider1[1]->value(), 20);
}

TEST_F(PanelTest, DoubleClickOnTheCustomColourShowsAndHidesTheOptions) {
    start();
    // The starting state is not assumed: one double click must reverse it and a second restore it.
    const bool hidden = main->Options->isHidden();
    colors().Picture8_DblClick();
    EXPECT_EQ(main->Options->isHidden(), !hidden);
    colors().Picture8_DblClick();
    EXPECT_EQ(main->Options->isHidden(), hidden);
}

TEST_F(PanelTest, ToolButtonsSetTheToolAndThePage) {
    start();
    main->Toolbar2_ButtonClick(10);
    EXPECT_EQ(doc()->ToolName, "Eraser");
    // ToolIndex is the button's number less one, here 10 - 1.
    EXPECT_EQ(doc()->ToolIndex, 9);
    EXPECT_EQ(options().framOptions->currentIndex(), 9);
    EXPECT_TRUE(main->tblEffects->isHidden());
    main->Toolbar2_ButtonClick(12);
    EXPECT_EQ(doc()->ToolName, "Effects");
    EXPECT_EQ(doc()->ToolIndex, 11);
    EXPECT_FALSE(main->tblEffects->isHidden());
    // Effects has no options page, so the eraser's page 9 stays up.
    EXPECT_EQ(options().framOptions->currentIndex(), 9);  // unchanged
    main->Toolbar2_ButtonClick(13);
    EXPECT_EQ(doc()->ToolIndex, 12);
    // Polygon has no tool name, so the old name stays while the index moves on to 12. The effects
    // toolbar hides all the same, although ToolName still says "Effects".
    EXPECT_EQ(doc()->ToolName, "Effects");
    EXPECT_TRUE(main->tblEffects->isHidden());
    // Only one button is down, and a new document's activation presses its own tool.
    int down = 0;
    for (QAction* a : main->Toolbar2->actions()) down += a->isChecked();
    EXPECT_EQ(down, 1);
    main->LoadNewDoc();
    // A new document starts with the first tool, so action 0 is down and page 0 shows, whatever
    // the previous document used.
    EXPECT_TRUE(main->Toolbar2->actions()[0]->isChecked());
    EXPECT_EQ(options().framOptions->currentIndex(), 0);
}

TEST_F(PanelTest, MainToolbarCommands) {
    start();
    const QList<QAction*> buttons = main->Toolbar1->actions();
    ASSERT_EQ(buttons.size(), 10);
    // Places 4, 6 and 9 are separators that count as buttons, which is why the numbers of the real
    // buttons have gaps.
    for (int i : {4, 6, 9}) EXPECT_TRUE(buttons[i - 1]->isSeparator()) << i;
    for (int i : {3, 5, 7, 8, 10}) EXPECT_TRUE(buttons[i - 1]->isEnabled()) << i;
    const auto count = main->documents().size();
    main->Toolbar1_ButtonClick(1);
    EXPECT_EQ(main->documents().size(), count + 1);
    // Button 8 switches the tools toolbar and the menu check each on their own.
    const bool visible = main->Toolbar2->isVisible();
    const bool checked = doc()->mnuViewTools->isChecked();
    main->Toolbar1_ButtonClick(8);
    EXPECT_EQ(main->Toolbar2->isVisible(), !visible);
    EXPECT_EQ(doc()->mnuViewTools->isChecked(), !checked);
    // The stored value follows the menu's check, not the toolbar's visibility; the two may differ
    // before the click.
    EXPECT_EQ(GetSetting("Settings", "Tools", ""), boolText(!checked));
    // Closing every document disables the document buttons; they then do nothing.
    while (!main->documents().empty()) main->Toolbar1_ButtonClick(10);
    for (int i : {3, 5, 7, 8, 10}) EXPECT_FALSE(buttons[i - 1]->isEnabled()) << i;
    // Buttons 1 and 2 work without a document, and 1 would make one, so they are left out. The
    // rest, separators included, only have to return without a crash.
    for (int i = 1; i <= 10; ++i)
        if (i != 1 && i != 2) main->Toolbar1_ButtonClick(i);
}

TEST_F(PanelTest, RollButtonSwitchesToolbarAndTitleBar) {
    start();
    ASSERT_FALSE(main->Toolbar1->isHidden());
    // One click changes two things together: the toolbar goes and the window loses its system
    // title bar. The second click must undo both.
    main->Command1_Click();
    EXPECT_TRUE(main->Toolbar1->isHidden());
    EXPECT_EQ(GetSetting("Settings", "ToolBar", ""), "False");
    EXPECT_TRUE(main->windowFlags() & Qt::FramelessWindowHint);
    // The same click also stores the window strip, which has its own command in the View menu, as
    // shown.
    EXPECT_EQ(GetSetting("Settings", "ShowWindows", ""), "True");
    main->Command1_Click();
    EXPECT_FALSE(main->Toolbar1->isHidden());
    EXPECT_EQ(GetSetting("Settings", "ToolBar", ""), "True");
    EXPECT_FALSE(main->windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(PanelTest, StoredMainToolbarLayoutKeepsThePlaceholdersInPlace) {
    start();
    main->Toolbar1->actions()[4]->setVisible(false);  // "Print" hidden by the user
    // Closing stores the layout and the next start reads it. The window is a new one, so its
    // actions are fetched again below.
    closeMain();
    start();
    const QList<QAction*> buttons = main->Toolbar1->actions();
    ASSERT_EQ(buttons.size(), 10);
    // The separators must come back at their old places, because clicks are told apart by
    // position: one missing would shift "Close" from 10 to 9.
    for (int i : {4, 6, 9}) EXPECT_TRUE(buttons[i - 1]->isSeparator()) << i;
    EXPECT_FALSE(buttons[4]->isVisible());
    EXPECT_EQ(buttons[9]->objectName(), "Close");
}
