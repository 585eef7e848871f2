#pragma once
// The program's main window: an MDI frame that holds the document windows, the menus, the
// toolbars, the panels and the status bar.  It restores its place from the settings when
// it loads and stores it when it unloads, opens files into new document windows and saves
// the active document's picture.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtWidgets/QMainWindow>
#include <array>
#include <vector>

#include "imageapp/document/document_host.h"
#include "platform/picturebox/colors.h"

class QDockWidget;
class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QMenuBar;
class QMimeData;
class QActionGroup;
class QToolBar;
class QToolButton;

namespace lumora {

class frmDocument;
class WindowBar;
class OptionsPanel;
class ColorsPanel;

// The host of the document windows: it makes them, holds them, shows the state of the
// active one and carries out the commands they pass on.
class frmMain : public QMainWindow, public DocumentHost {
public:
    frmMain();
    ~frmMain() override;

    // --- Load, unload and window events
    void MDIForm_Load();
    void MDIForm_Unload();
    void MDIForm_Resize();
    void MDIForm_DblClick();

    // --- Commands of this window
    frmDocument* LoadNewDoc() override;
    void mnuFileNew_Click() override;
    void mnuFileOpen_Click() override;
    void mnuFileExit_Click();
    void mnuHelpAbout_Click();
    void CheckCommand();

    // --- Opening and saving
    // Opens the file into a new document window.  A message names the file, or `shownAs` in
    // its place (the address a picture was fetched from).
    void OpenFile(const QString& path, const QString& shownAs = QString());
    // Save the active document's picture; both return "" or the error text.  PicSave writes
    // a name ending in "bmp" or "dib" as BMP, in "jpg" or "jpeg" as JPEG after asking for
    // the quality, and refuses any other name; PlugInPicSave writes JPEG for "jpg" and BMP
    // for any other name, and leaves the caption alone.
    QString PicSave(const QString& path);
    QString PlugInPicSave(const QString& path) override;
    // Drag and drop: the drop effect allowed (1 copy, 0 none) and the drop itself.
    int MDIForm_OLEDragOver(const QMimeData* data, int effect) override;
    void MDIForm_OLEDragDrop(const QMimeData* data) override;

    // --- Procedures that the window bar, plug-ins, menus and other services provide
    void AddFormToBar(frmDocument* form) override;
    void RemoveFormFromBar(frmDocument* form) override;
    void mnuViewWindows_Click() override;
    void mnuHelpCheckForUpdate_Click() override;
    void mnuOpenURL_Click() override;
    void mnuViewPreferences_Click();
    void mnuWallpaper_Click();

    // --- State
    int DocCounter = 0;
    bool MainLoaded = false;
    QString commandLine;          // everything after the program name, as one text
    QStringList commandArguments;  // the same as the arguments the program was given

    QWidget* hostWindow() override { return this; }
    QMdiArea* mdiArea() const override { return mdi_; }
    frmDocument* ActiveDocument() const override;
    std::vector<frmDocument*> documents() const override;
    QMdiSubWindow* subWindowOf(const frmDocument* doc) const override;
    void Arrange(int arrangement) override;

    // Place and size in twips, and the state 0 normal, 1 minimised, 2 maximised.
    double Left() const;
    double Top() const;
    double Width() const;
    double Height() const;
    int WindowState() const;
    void setWindowStateValue(int state);

    // --- Controls (those the documents show their state in are the host's: Toolbar2, the
    // panels Picture1 and Options, mnuFileScan, mnuViewWindows, the palette Picture2, the
    // custom colour Picture7 and Picture8, Slider1, OptionsPage and PressedToolButton)
    QToolBar* Toolbar1;  // main toolbar
    QToolBar* tblEffects;
    WindowBar* Picture3;  // the window bar

    // The text of a status bar panel (1 version, 2 height, 3 width, 4 colour).
    QString statusPanel(int index) const;
    void setStatusPanel(int index, const QString& text) override;
    // Enables or disables buttons of Toolbar1 by their 1-based index; missing ones are
    // passed over.
    void setToolbar1Buttons(std::initializer_list<int> indexes, bool enabled) override;
    // --- Toolbars and panels
    QToolBar* Picture4;    // the left strip's top: the roll button
    QToolButton* Command1;  // rolls the main toolbar and switches the title bar
    OptionsPanel* optionsPanel;
    ColorsPanel* colorsPanel;
    void Toolbar1_ButtonClick(int index);
    void Toolbar2_ButtonClick(int index);
    void Command1_Click();
    // Shows the page in front, the swatch marks and the custom colour as recorded above.
    void refreshPanels();

    // Shows the menus of a document window, or the main window's own without one.
    void showMenusOf(frmDocument* doc);

    // --- The plug-ins and the effects, for the documents
    bool PlugInsFolderHasLibraries() const override;
    const std::vector<PlugInInfo>& PlugIns() const override;
    void LaunchEffect(EffectCommand command) override;
    bool RunFramed(const FrameOptions& options, const FrameEffect& effect,
                   const FrameWriteBack& writeBack) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildMenus();
    void buildToolbars();
    void subWindowActivated(QMdiSubWindow* sub);
    void saveToolbarLayout(QToolBar* bar, const QString& key);
    // The normal place and size the settings give, in pixels, inside the screen.
    QRect storedPlacement() const;
    void restoreToolbarLayout(QToolBar* bar, const QString& key);

    QMdiArea* mdi_;
    QMenuBar* menuBar_;
    QList<QMenu*> ownMenus_;
    std::array<QLabel*, 4> panels_{};
    frmDocument* lastActive_ = nullptr;
    QActionGroup* toolGroup_ = nullptr;
    bool unloaded_ = false;
};

// The one main window of the run (null before it is made and after it is gone).
frmMain* MainForm();

}  // namespace lumora
