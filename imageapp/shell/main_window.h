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

// A colour swatch of the colours panel, as the document windows read and mark it.
struct ColorSwatch {
    platform::picturebox::Color BackColor = 0;
    int BorderStyle = 0;
};

class frmMain : public QMainWindow {
public:
    frmMain();
    ~frmMain() override;

    // --- Load, unload and window events
    void MDIForm_Load();
    void MDIForm_Unload();
    void MDIForm_Resize();
    void MDIForm_DblClick();

    // --- Commands of this window
    frmDocument* LoadNewDoc();
    void mnuFileNew_Click();
    void mnuFileOpen_Click();
    void mnuFileExit_Click();
    void mnuHelpAbout_Click();
    void CheckCommand();

    // --- Opening and saving
    void OpenFile(const QString& path);
    static QString GetFileName(const QString& path);
    // Save the active document's picture; both return "" or the error text.  PicSave writes
    // a name ending in "bmp" or "dib" as BMP, in "jpg" or "jpeg" as JPEG after asking for
    // the quality, and refuses any other name; PlugInPicSave writes JPEG for "jpg" and BMP
    // for any other name, and leaves the caption alone.
    QString PicSave(const QString& path);
    QString PlugInPicSave(const QString& path);
    // The copy and write that every save of a document's picture shares; "" or the message
    // that names the file and why it could not be written.
    enum class SaveKind { Bmp, Jpeg };
    static QString SaveDocumentPicture(frmDocument& doc, const QString& path, SaveKind kind);
    // Drag and drop: the drop effect allowed (1 copy, 0 none) and the drop itself.
    int MDIForm_OLEDragOver(const QMimeData* data, int effect);
    void MDIForm_OLEDragDrop(const QMimeData* data);

    // --- Procedures that the window bar, plug-ins, menus and other services provide
    void AddFormToBar(frmDocument* form);
    void RemoveFormFromBar(frmDocument* form);
    void mnuViewWindows_Click();
    void mnuHelpCheckForUpdate_Click();
    void mnuOpenURL_Click();
    void mnuViewPreferences_Click();
    void mnuWallpaper_Click();

    // --- State
    int DocCounter = 0;
    bool MainLoaded = false;
    QString commandLine;          // everything after the program name, as one text
    QStringList commandArguments;  // the same as the arguments the program was given

    QMdiArea* mdiArea() const { return mdi_; }
    frmDocument* ActiveDocument() const;
    std::vector<frmDocument*> documents() const;
    QMdiSubWindow* subWindowOf(const frmDocument* doc) const;
    // Arranges the document windows: 0 cascade, 1 tile horizontally, 2 tile vertically,
    // 3 line up the minimised ones.
    void Arrange(int arrangement);

    // Place and size in twips, and the state 0 normal, 1 minimised, 2 maximised.
    double Left() const;
    double Top() const;
    double Width() const;
    double Height() const;
    int WindowState() const;
    void setWindowStateValue(int state);

    // --- Controls the documents use
    QToolBar* Toolbar1;  // main toolbar
    QToolBar* Toolbar2;  // tools
    QToolBar* tblEffects;
    QDockWidget* Picture1;  // colours panel
    QDockWidget* Options;   // options panel
    WindowBar* Picture3;    // the window bar
    QMenu* mnuFileScan;
    QAction* mnuViewWindows;
    std::vector<ColorSwatch> Picture2;    // the palette
    ColorSwatch Picture7;                 // frame of the custom colour
    ColorSwatch Picture8;                 // the custom colour
    std::array<int, 3> Slider1{0, 0, 0};  // red, green, blue
    int OptionsPage = 0;                  // the options page in front
    int PressedToolButton = 1;            // button of Toolbar2 shown pressed (1-based)

    // The text of a status bar panel (1 version, 2 height, 3 width, 4 colour).
    QString statusPanel(int index) const;
    void setStatusPanel(int index, const QString& text);
    // Enables or disables buttons of Toolbar1 by their 1-based index; missing ones are
    // passed over.
    void setToolbar1Buttons(std::initializer_list<int> indexes, bool enabled);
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

// Adds a picture the user opened or saved to the desktop's list of recent documents.
void SHAddToRecentDocs(const QString& path);

}  // namespace lumora
