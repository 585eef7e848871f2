#pragma once
// What the document windows and the effect dialogs reach of the window that holds them.
// The program's main window implements this interface and installs itself while it lives;
// a document window is given its host when it is made, and the effects find it through
// Host().  Through it a document shows its state in the host's status bar, panels and
// toolbars, passes on the commands that are the host's, and has the effect dialogs and the
// progress frame opened, which live in the layer above the documents.

#include <QtCore/QString>
#include <array>
#include <initializer_list>
#include <vector>

#include "imageapp/document/operation_frame.h"
#include "platform/picturebox/colors.h"

class QAction;
class QDockWidget;
class QMdiArea;
class QMdiSubWindow;
class QMenu;
class QMimeData;
class QToolBar;
class QWidget;

namespace lumora {

class frmDocument;

// A colour swatch of the colours panel, as the document windows read and mark it.
struct ColorSwatch {
    platform::picturebox::Color BackColor = 0;
    int BorderStyle = 0;
};

// A plug-in found when the program starts: its class name and the name its menu item shows.
struct PlugInInfo {
    QString ProgID;
    QString Name;
};

// The menu commands of the document window that open the effect and fill dialogs.
enum class EffectCommand {
    InsertImage,
    Invert,
    Mix,
    Drip,
    Typical,
    VideoFeedback,
    Circlize,
    Wobbly,
    Waveing,
    StainedGlass,
    RoundWobbly,
    Grid,
    Gradient,
    Brithnest,
    Contrast,
};

class DocumentHost {
public:
    // --- The window and the document windows it holds
    // The host's own window: the owner of the program's dialogs, which takes the focus back
    // from them.
    virtual QWidget* hostWindow() = 0;
    virtual QMdiArea* mdiArea() const = 0;
    // The active document window (null without one).
    virtual frmDocument* ActiveDocument() const = 0;
    virtual std::vector<frmDocument*> documents() const = 0;
    virtual QMdiSubWindow* subWindowOf(const frmDocument* doc) const = 0;
    // Makes and shows a new, empty document window, which becomes the active one.
    virtual frmDocument* LoadNewDoc() = 0;
    // Arranges the document windows: 0 cascade, 1 tile horizontally, 2 tile vertically,
    // 3 line up the minimised ones.
    virtual void Arrange(int arrangement) = 0;
    // The window bar's entries: a window enters at its first activation and leaves when it
    // closes.
    virtual void AddFormToBar(frmDocument* form) = 0;
    virtual void RemoveFormFromBar(frmDocument* form) = 0;

    // --- The host's commands, which a document's menus and drops pass on
    virtual void mnuFileNew_Click() = 0;
    virtual void mnuFileOpen_Click() = 0;
    virtual void mnuOpenURL_Click() = 0;
    virtual void mnuHelpCheckForUpdate_Click() = 0;
    virtual void mnuViewWindows_Click() = 0;
    // Drag and drop: the drop effect allowed (1 copy, 0 none) and the drop itself.
    virtual int MDIForm_OLEDragOver(const QMimeData* data, int effect) = 0;
    virtual void MDIForm_OLEDragDrop(const QMimeData* data) = 0;
    // Saves the active document's picture for a plug-in (JPEG for a name ending in "jpg",
    // else BMP); "" or the error text.
    virtual QString PlugInPicSave(const QString& path) = 0;

    // --- The plug-ins found when the program started
    // True when the plug-ins folder holds at least one plug-in library.
    virtual bool PlugInsFolderHasLibraries() const = 0;
    // Entries numbered from 0; a library that could not be made and named has none.
    virtual const std::vector<PlugInInfo>& PlugIns() const = 0;

    // --- What shows a document's state
    // The text of a status bar panel (1 version, 2 height, 3 width, 4 colour).
    virtual void setStatusPanel(int index, const QString& text) = 0;
    // Enables or disables buttons of the main toolbar by their 1-based index.
    virtual void setToolbar1Buttons(std::initializer_list<int> indexes, bool enabled) = 0;
    QToolBar* Toolbar2 = nullptr;         // tools
    QDockWidget* Picture1 = nullptr;      // colours panel
    QDockWidget* Options = nullptr;       // options panel
    QMenu* mnuFileScan = nullptr;         // the host's own Scan menu
    QAction* mnuViewWindows = nullptr;    // the window bar is shown
    std::vector<ColorSwatch> Picture2;    // the palette
    ColorSwatch Picture7;                 // frame of the custom colour
    ColorSwatch Picture8;                 // the custom colour
    std::array<int, 3> Slider1{0, 0, 0};  // red, green, blue
    int OptionsPage = 0;                  // the options page in front
    int PressedToolButton = 1;            // button of the tools toolbar shown pressed (1-based)

    // --- The layer above the documents
    // Opens the dialog of an effect command (nothing happens while a long operation runs).
    virtual void LaunchEffect(EffectCommand command) = 0;
    // Runs a long command on a copy of the active document's picture in the frame of the
    // effects: the progress window with Cancel, the host disabled meanwhile, and the result
    // written back only when the run went to its end.  True when it was written.
    virtual bool RunFramed(const FrameOptions& options, const FrameEffect& effect,
                           const FrameWriteBack& writeBack) = 0;

    // The part of a path after its last separator ("\" or "/"; the last character itself is
    // never taken as one); "" for a path without one.
    static QString GetFileName(const QString& path);

protected:
    DocumentHost() = default;
    ~DocumentHost() = default;
    DocumentHost(const DocumentHost&) = delete;
    DocumentHost& operator=(const DocumentHost&) = delete;
};

// The installed host (null before one is installed and after it is gone).
DocumentHost* Host();
// Installs a host; RemoveHost takes it away again, if it is the one installed.
void InstallHost(DocumentHost* host);
void RemoveHost(const DocumentHost* host);

}  // namespace lumora
