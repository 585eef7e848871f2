#pragma once
// A document window: one open image in an MDI child of the main window, with its picture
// box, undo and redo pictures, the view with scroll bars and resize grips, and the menu bar
// that replaces the main window's while the window is active.
//
// The window keeps the forms' model of its controls (places and sizes in twips, scroll
// values) and shows it through Qt widgets; the event handlers work on the model, so they
// can be driven directly.  The window's Width and Height are its outer size in twips:
// the inner size plus the frame and caption allowances of the layout.

#include <QtCore/QString>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "imageapp/document/document_layout.h"
#include "platform/picturebox/picture_box.h"
#include "platform/picturebox/picture_box_widget.h"

class QAction;
class QLineEdit;
class QMdiSubWindow;
class QMenu;
class QMimeData;
class QScrollBar;

namespace lumora {

class DocumentHost;

// A window title shows "[*]" as the place of the modified mark, and "[*][*]" as "[*]".  The
// title that shows `caption` as it is, and what a window titled `title` shows.
QString titleShowing(const QString& caption);
QString shownTitle(const QString& title);

// The rubber-band state of the shape tools, one for all document windows: 0 no shape under
// way, 1 a shape being dragged out.
inline std::int16_t ShapeState = 0;

class frmDocument : public QWidget {
public:
    // `host` is the window that holds this one (null for a window on its own).
    explicit frmDocument(DocumentHost* host);
    ~frmDocument() override;

    // --- Public members
    QString ToolName;
    std::int16_t ToolIndex = 0;
    std::optional<bool> ButtonPressed;
    bool Changed = false;

    platform::picturebox::PictureBox DrawIMG;
    platform::picturebox::PictureBox picSaveDummy;
    platform::picturebox::PictureBox picTemp;
    QImage imgUnDo, imgReDo;  // image controls: a picture each
    Control& Picture1;        // grips, and the view
    Control& Picture2;
    Control& Picture3;
    Control& Picture4;
    ScrollBar& HScroll1;
    ScrollBar& VScroll1;
    QLineEdit* Text1;
    std::optional<float> GripStartX, GripStartY;

    // --- Menus
    QList<QMenu*> menus() const { return menus_; }
    QAction* menuItem(const QString& name) const;  // by its name, e.g. "mnuEditUndo"
    QAction* mnuEditUndo;
    QAction* mnuOptions;
    QAction* mnuViewTools;
    QAction* mnuViewColors;
    QAction* mnuViewWindows;
    QMenu* mnuPopUp1;
    QMenu* mnuFileScan;
    QMenu* mnuPlugins;
    std::vector<QAction*> mnuPlugIn;
    // Menu shortcuts work only in the active document's menus.
    void setShortcutsActive(bool active);

    // --- The window
    QString Caption() const;
    void setCaption(const QString& caption);
    double Width() const;
    double Height() const;
    void setWidth(double width);
    void setHeight(double height);
    double ScaleWidth() const;  // inner size, twips
    double ScaleHeight() const;
    int WindowState() const;  // 0 normal, 1 minimised, 2 maximised
    QMdiSubWindow* subWindow() const;

    // --- Load, activation, close
    void Form_Load();
    void Form_Activate();
    // The close request: false when the close is cancelled.
    bool Form_QueryUnload();

    // --- Layout
    void Form_Resize();
    void DrawIMG_Resize();
    void ShowSizeReadout();
    // Puts the grips beside the picture at its current place; given a place, beside a picture
    // of the picture box's size whose top-left corner lies there (a window that loads or
    // takes a new picture places them from the picture's size alone, at (0, 0)).
    void PlaceGrips();
    void PlaceGrips(double left, double top);

    // --- Scrolling and grips
    void HScroll1_Change();
    void VScroll1_Change();
    void HScroll1_Scroll();
    void VScroll1_Scroll();
    void HScroll1_GotFocus();
    void VScroll1_GotFocus();
    void setHScrollValue(int value);  // as the user moves the bar
    void setVScrollValue(int value);
    void Picture1_MouseDown(int Button, int Shift, float X, float Y);
    void Picture2_MouseDown(int Button, int Shift, float X, float Y);
    void Picture3_MouseDown(int Button, int Shift, float X, float Y);
    void Picture1_MouseMove(int Button, int Shift, float X, float Y);
    void Picture2_MouseMove(int Button, int Shift, float X, float Y);
    void Picture3_MouseMove(int Button, int Shift, float X, float Y);

    // --- Menu commands of this window
    void mnuOptions_Click();
    void mnuViewColors_Click();
    void mnuViewTools_Click();
    void mnuViewWindows_Click();
    void mnuFileNew_Click();
    void mnuFileOpen_Click();
    void mnuOpenURL_Click();
    void mnuHelpCheckForUpdate_Click();
    void mnuWindowCascade_Click();
    void mnuWindowTileHorizontal_Click();
    void mnuWindowTileVertical_Click();
    void mnuWindowArrangeIcons_Click();
    void mnuFileSaveAs_Click();
    int Form_OLEDragOver(const QMimeData* data, int effect);
    void Form_OLEDragDrop(const QMimeData* data);

    // --- Drawing tools: the picture box's mouse events, in the picture's scale (pixels)
    void DrawIMG_MouseDown(int Button, int Shift, float X, float Y);
    void DrawIMG_MouseMove(int Button, int Shift, float X, float Y);
    void DrawIMG_MouseUp(int Button, int Shift, float X, float Y);

    // --- Text tool: the text box's events; setting KeyAscii to 0 swallows the key
    void Text1_Change();
    void Text1_KeyPress(int& KeyAscii);
    void Text1_LostFocus();
    // The text box's place in the picture's scale (pixels).
    double Text1Left() const;
    double Text1Top() const;

    // --- Commands of the drawing, editing, printing, scanning, plug-in and effect features
    void mnuFilePageSetup_Click();
    void mnuFilePrint_Click();
    void mnuFileScanScan_Click();
    void mnuFileScanSelectSource_Click();
    void mnuPlugin_Click(int index);
    void mnuEditUndo_Click();
    void mnuCopy_Click();
    void mnuEditGrid_Click();
    void mnuEditFillGradient_Click();
    void mnuEditFillImage_Click();
    void mnuEditFlipVertical_Click();
    void mnuEditFlipHorizontal_Click();
    void mnuEditRotate90_Click();
    void mnuEditRotate_Click();
    void mnuEditConvertGrayscale_Click();
    void mnuEditBrithnest_Click();
    void mnuEditContrast_Click();
    void mnuEffectsInsertImage_Click();
    void mnuInvert_Click();
    void mnuEffectsMix_Click();
    void mnuEffectsDrip_Click();
    void mnuEffectsTypical_Click();
    void mnuVideoFeedBack_Click();
    void mnuEffectsCirclize_Click();
    void mnuEffectsWobbly_Click();
    void mnuEffectsCrystalShaper_Click();
    void mnuEffectsWaveing_Click();
    void mnuEffectsStndGlass_Click();
    void mnuEffectsRndWobbly_Click();

    // Shows a new picture in the picture box at the picture's own size, the grips beside it
    // (undo, redo and rotate).
    void showWholePicture(const QImage& picture);

    // Has a bitmap of the picture's size made in the background for the next command that
    // keeps an undo picture (a flip, an effect), so that it need not touch new memory, where
    // the undo picture cannot serve (before the first such command, say).
    void ReserveForNextCommand();

    // Sizes a window that is neither minimised nor maximised to show its whole picture with
    // its grips, as far as the MDI area allows (a larger picture gets the largest window the
    // area holds), and keeps the window inside the area.
    void FitToPicture();

    // Pushes the model's places, sizes and scroll states to the widgets.
    void syncWidgets();

    // The window's inner size, so that arranging the windows keeps their sizes.
    QSize sizeHint() const override { return QSize(innerW_, innerH_); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void buildMenus();
    void pickColor(float X, float Y, bool markSwatches);
    void textBoxTo(double x, double y);
    QAction* addItem(QMenu* menu, const QString& name, const QString& caption,
                     void (frmDocument::*handler)() = nullptr);
    void gripMove(int grip, int Button, float X, float Y);
    void applyInnerSize(int widthPx, int heightPx);
    // Keeps the window at least as large as its caption and the caption's buttons need.
    void keepCaptionShown();
    void refreshDocumentControls();
    void flip(bool leftToRight);

    DocumentHost* host_;
    DocumentLayout::Controls controls_;
    bool FirstActivation = false;
    std::array<bool, 3> gripBusy_{false, false, false};
    // The window's inner size in pixels, as the model knows it.
    int innerW_ = 0, innerH_ = 0;

    QList<QMenu*> menus_;
    std::map<QString, QAction*> items_;
    QWidget* view_;
    platform::picturebox::PictureBoxWidget* drawView_;
    std::array<QWidget*, 3> grips_{};
    QScrollBar* hBar_;
    QScrollBar* vBar_;
    bool syncing_ = false;
};

// The undo snapshot of the active document: its picture as it is now becomes the undo
// picture, the document counts as changed and Undo is offered.
namespace mdlMain {
void SaveUndo();
}

namespace mdlUsflFnctn {
// The number of document windows loaded, one being closed included.
std::int16_t CountMDIChildren();
}  // namespace mdlUsflFnctn

}  // namespace lumora
