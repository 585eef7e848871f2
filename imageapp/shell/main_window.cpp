/*
 * Builds and runs the main window: an MDI area of documents surrounded by menus, toolbars, docked
 * panels, a window bar and status panels. Menu commands, toolbar buttons, drops and the command
 * line lead to LoadNewDoc, which makes a document window, and OpenFile, which makes one and fills
 * it with a picture. When another document becomes active, subWindowActivated swaps the menus and
 * refreshes the panels. MDIForm_Load must follow the constructor; it restores the placement and
 * toolbar layout that MDIForm_Unload stores on closing. The placement is stored in twips and
 * applied in pixels.
 */
#include "imageapp/shell/main_window.h"

#include <QtCore/QDir>
#include <QtCore/QEvent>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtCore/QUrl>
#include <QtGui/QActionGroup>
#include <QtGui/QCloseEvent>
#include <QtGui/QCursor>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QStatusBar>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <utility>

#include "imageapp/document/bitmap_reserve.h"
#include "imageapp/document/dialog_fit.h"
#include "imageapp/document/document_window.h"
#include "imageapp/document/drawing_settings.h"
#include "imageapp/document/file_format.h"
#include "imageapp/document/picture_save.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/settings_store.h"
#include "imageapp/document/temp_files.h"
#include "imageapp/effects/effect_dialog.h"
#include "imageapp/effects/progress.h"
#include "imageapp/shell/gradient_caption.h"
#include "imageapp/shell/misc.h"
#include "imageapp/shell/open_url_dialog.h"
#include "imageapp/shell/options_panel.h"
#include "imageapp/shell/plugins.h"
#include "imageapp/shell/program_icon.h"
#include "imageapp/shell/splash.h"
#include "imageapp/shell/toolbars.h"
#include "imageapp/shell/update_check_dialog.h"
#include "imageapp/shell/version.h"
#include "imageapp/shell/window_bar.h"
#include "platform/imageio/image_io.h"
#include "platform/paths/locations.h"
#include "platform/picturebox/vb_numbers.h"

namespace lumora {

using platform::picturebox::kScalePixels;
using platform::picturebox::kScaleTwips;
using platform::picturebox::kTwipsPerPixel;

namespace {

// Null until a main window is constructed and again after it is destroyed, so callers of MainForm
// must test the result.
frmMain*& theMain() {
    static frmMain* main = nullptr;
    return main;
}

const QString kSettings = QStringLiteral("Settings");

// Rounds to the nearest pixel; cutting the fraction off could make a window creep by a pixel with
// each save and load.
int twipsToPixels(double twips) {
    return static_cast<int>(std::lround(twips / kTwipsPerPixel));
}

// A stored place or size in pixels, read in single precision as it was written.  A number
// far beyond any screen (a damaged or hand-edited file) counts as the farthest a window can
// reach, so that the sums of the window's edges stay within range.
int storedPixels(const char* key, double defaultValue) {
    constexpr double kFarthest = 16777215;  // the largest size a window takes
    // The clamp comes before the conversion to a whole number, because lround has no defined
    // result for a value out of range.
    const double twips = std::clamp(settingNumber(kSettings, key, defaultValue),
                                    -kFarthest * kTwipsPerPixel, kFarthest * kTwipsPerPixel);
    return twipsToPixels(static_cast<float>(twips));
}

}  // namespace

frmMain* MainForm() {
    return theMain();
}

frmMain::frmMain() {
    theMain() = this;
    InstallHost(this);
    // Qt deletes the window once a close is accepted, so it must be made with new, and pointers to
    // it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Lumora 3.0"));
    QApplication::setWindowIcon(programIcon());  // the documents' and dialogs' icon as well
    // The menu bar sits below the program's own caption strip (shown without the window
    // manager's title bar).
    auto* top = new QWidget(this);
    auto* stack = new QVBoxLayout(top);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    // The strip goes into the layout before the first call of StripOf, which then finds it by
    // name. Otherwise StripOf would make one that lies outside the layout.
    stack->addWidget(new modGradient::CaptionStrip(this));
    menuBar_ = new QMenuBar(top);
    stack->addWidget(menuBar_);
    setMenuWidget(top);
    modGradient::StripOf(this)->hide();

    auto* centre = new QWidget(this);
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    mdi_ = new QMdiArea(centre);
    mdi_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    mdi_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    column->addWidget(mdi_, 1);
    Picture3 = new WindowBar(this);
    column->addWidget(Picture3);
    setCentralWidget(centre);
    // Double clicks and drags over the empty area are delivered to the viewport and not to this
    // window, so eventFilter picks them up there.
    mdi_->viewport()->installEventFilter(this);
    mdi_->viewport()->setAcceptDrops(true);
    setAcceptDrops(true);
    connect(mdi_, &QMdiArea::subWindowActivated, this,
            [this](QMdiSubWindow* sub) { subWindowActivated(sub); });

    for (Color c : kPalette) Picture2.push_back(ColorSwatch{c, 0});
    buildToolbars();
    // The colours panel lies outermost at the right edge, the options panel inside it.
    Picture1 = new QDockWidget(QStringLiteral("Colors"), this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    colorsPanel = new ColorsPanel(*this);
    Picture1->setWidget(colorsPanel);
    Options = new QDockWidget(QStringLiteral("Options"), this);
    Options->setObjectName(QStringLiteral("Options"));
    optionsPanel = new OptionsPanel(*this);
    Options->setWidget(optionsPanel);
    addDockWidget(Qt::RightDockWidgetArea, Options);
    addDockWidget(Qt::RightDockWidgetArea, Picture1);
    splitDockWidget(Options, Picture1, Qt::Horizontal);
    Options->hide();
    // The callback holds a pointer to this window, so the destructor takes it out again; a later
    // colour change would otherwise call into a deleted window.
    drawingSettings().colorsChanged = [this] { refreshPanels(); };

    for (std::size_t i = 0; i < panels_.size(); ++i) {
        panels_[i] = new QLabel(this);
        // The first panel has the stretch factor and takes the free width; the others are as wide
        // as their text needs.
        statusBar()->addWidget(panels_[i], i == 0 ? 1 : 0);
    }
    buildMenus();
}

frmMain::~frmMain() {
    // Cleared only if it still points here, so that destroying an older window does not unregister
    // a newer one.
    if (theMain() == this) theMain() = nullptr;
    RemoveHost(this);
    drawingSettings().colorsChanged = nullptr;
}

void frmMain::buildMenus() {
    QMenu* file = new QMenu(QStringLiteral("&File"), this);
    file->addAction(QStringLiteral("New"), QKeySequence(Qt::CTRL | Qt::Key_N), this,
                    [this] { mnuFileNew_Click(); });
    file->addAction(QStringLiteral("Open"), QKeySequence(Qt::CTRL | Qt::Key_O), this,
                    [this] { mnuFileOpen_Click(); });
    file->addAction(QStringLiteral("Open URL..."), this, [this] { mnuOpenURL_Click(); });
    file->addSeparator();
    mnuFileScan = file->addMenu(QStringLiteral("Scan"));
    mnuFileScan->addAction(QStringLiteral("Scan..."));
    mnuFileScan->addAction(QStringLiteral("Select source..."));
    mnuFileScan->setEnabled(false);
    file->addSeparator();
    file->addAction(QStringLiteral("Exit"), this, [this] { mnuFileExit_Click(); });
    QMenu* view = new QMenu(QStringLiteral("View"), this);
    mnuViewWindows = view->addAction(QStringLiteral("Windows"));
    mnuViewWindows->setCheckable(true);
    mnuViewWindows->setChecked(true);
    // Qt has already flipped the check mark when this signal arrives. If the mark was on, the
    // click turned it off, the first line turns it on again and mnuViewWindows_Click then turns it
    // off once. Without the undo the two flips would cancel out.
    connect(mnuViewWindows, &QAction::triggered, this, [this] {
        mnuViewWindows->setChecked(!mnuViewWindows->isChecked());  // the handler switches it
        mnuViewWindows_Click();
    });
    view->addSeparator();
    view->addAction(QStringLiteral("Preferences..."), this, [this] { mnuViewPreferences_Click(); });
    QMenu* help = new QMenu(QStringLiteral("Help"), this);
    QAction* about = help->addAction(QStringLiteral("About Lumora 3.0..."), this,
                                     [this] { mnuHelpAbout_Click(); });
    about->setEnabled(false);
    help->addSeparator();
    help->addAction(QStringLiteral("Check for update"), this,
                    [this] { mnuHelpCheckForUpdate_Click(); });
    // The menus are kept in this list and not put into the bar directly, because the bar's
    // contents change with the active document.
    ownMenus_ = {file, view, help};
    showMenusOf(nullptr);
}

// Fills the menu bar with the document's menus, or with the window's own ones when doc is null.
// Clearing the bar takes the menus out without deleting them, so they can be put back later.
void frmMain::showMenusOf(frmDocument* doc) {
    menuBar_->clear();
    const QList<QMenu*> menus = doc ? doc->menus() : ownMenus_;
    for (QMenu* m : menus) menuBar_->addMenu(m);
    for (QMenu* m : ownMenus_) {
        for (QAction* a : m->actions()) {
            // The shortcut is remembered the first time round, before it is taken away. Without
            // the test a later call would remember the emptied shortcut, and the real one would be
            // lost.
            if (!a->property("shortcut0").isValid()) a->setProperty("shortcut0", a->shortcut());
            // The window's own shortcuts are off while a document's menus show. Qt treats a key
            // sequence held by two active actions as ambiguous and triggers neither.
            a->setShortcut(doc ? QKeySequence() : a->property("shortcut0").value<QKeySequence>());
        }
    }
    // The open documents may hold the same key sequences, so they are active in the shown document
    // alone.
    for (frmDocument* d : documents()) d->setShortcutsActive(d == doc);
}

// --- Load and unload

void frmMain::MDIForm_Load() {
    // A write past the size limit for files the program runs under fails (as on a full disk)
    // and is reported, instead of ending the program with every picture open in it.
    ::signal(SIGXFSZ, SIG_IGN);
    // A save in place keeps the picture it replaces here until the new one is whole.
    platform::imageio::setEarlierVersionsFolder(platform::paths::cacheDir("lumora3") / "saves");
    // Placement.
    const double state = settingNumber(kSettings, "MainState", 2);
    // State 1 is minimised, and MDIForm_Unload stores no place or size in that state, so none is
    // applied here. Otherwise the geometry is set before the state, which gives a maximised window
    // a normal size to return to.
    if (state != 1) {
        setGeometry(storedPlacement());
        setWindowStateValue(platform::picturebox::toWholeClamped<short>(state));
    } else {
        setWindowStateValue(1);
    }
    // The main toolbar is shown, or rolled out of sight.
    Toolbar1->setVisible(settingBool(kSettings, "ToolBar", true));
    Command1->setArrowType(Toolbar1->isVisible() ? Qt::UpArrow : Qt::DownArrow);
    setStatusPanel(1, QStringLiteral("Lumora %1.%2.%3")
                          .arg(kVersionMajor)
                          .arg(kVersionMinor)
                          .arg(kVersionRevision));
    if (settingBool(kSettings, "LoadPlugIns", false) && pluginsFolderHasLibraries()) RgstrPlgns();
    restoreToolbarLayout(Toolbar1, "MainToolBar");
    // While the window has its frame this just marks the strip as hooked; the strip appears once
    // SetWindowStyle removes the frame.
    if (!Misc::IsInIDE()) modGradient::HookCaption(this);
    RgstrPlgns();
    // The window is up before the command line's picture opens, so that a refusal shows
    // over it, and the picture's window is sized for the room the window has once the
    // window manager has placed it (maximised it, say).
    showAndWaitUntilMapped(this, 2000);
    // Saves that did not come to their end when the program last ran (it was killed, the
    // machine went down): their files get back the pictures they held, before any opens.
    for (const auto& save : platform::imageio::finishInterruptedSaves())
        MsgBox(FileFormat::InterruptedSaveMessage(save));
    CheckCommand();
    if (commandLine.isEmpty()) LoadNewDoc();
    // Set last, so that the resize events caused by showing the window do not reach the window bar
    // through MDIForm_Resize.
    MainLoaded = true;
}

void frmMain::MDIForm_Unload() {
    // A second call stores nothing, so the values written by the first one stay.
    if (unloaded_) return;
    unloaded_ = true;
    // A minimised window has no useful place or size, so the values stored earlier are left alone.
    if (WindowState() != 1) {
        SaveSetting(kSettings, "MainLeft", numberText(Left()));
        SaveSetting(kSettings, "MainTop", numberText(Top()));
        SaveSetting(kSettings, "MainWidth", numberText(Width()));
        SaveSetting(kSettings, "MainHeight", numberText(Height()));
    }
    saveToolbarLayout(Toolbar1, "MainToolBar");
    saveToolbarLayout(Toolbar2, "ToolsToolBar");
    SaveSetting(kSettings, "MainState", QString::number(WindowState()));
    if (!Misc::IsInIDE()) modGradient::UnhookCaption(this);
    // Any other window still open would keep the program running, since Qt by default quits when
    // the last window has closed.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != this && w->isVisible()) w->close();
    }
}

// A document can refuse to close, and the first refusal keeps the main window open; documents
// closed before it stay closed. MDIForm_Unload comes after the loop, so a refused close neither
// stores settings nor unhooks the caption. The loop runs over a list of its own, which closing a
// window does not change.
void frmMain::closeEvent(QCloseEvent* event) {
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
        if (!sub->close()) {
            event->ignore();
            return;
        }
    }
    MDIForm_Unload();
    event->accept();
}

void frmMain::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    MDIForm_Resize();
}

void frmMain::MDIForm_Resize() {
    // The window bar follows the window's width once the window has loaded.
    if (MainLoaded) Picture3->Holder_Resize();
}

void frmMain::MDIForm_DblClick() {
    mnuFileNew_Click();
}

// Returning true ends the handling of an event, so the viewport does not see those dealt with
// here; the rest go on to QMainWindow.
bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mdi_->viewport()) {
        switch (event->type()) {
            case QEvent::MouseButtonDblClick:
                MDIForm_DblClick();
                return true;
            case QEvent::DragEnter:
            case QEvent::DragMove: {
                // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both kinds of
                // event.
                auto* e = static_cast<QDragMoveEvent*>(event);
                // Bit 1 stands for a copy, the one effect offered here; if it comes back cleared,
                // the drag is refused.
                if (MDIForm_OLEDragOver(e->mimeData(), 1) & 1) {
                    e->setDropAction(Qt::CopyAction);
                    e->accept();
                } else {
                    e->ignore();
                }
                return true;
            }
            case QEvent::Drop: {
                auto* e = static_cast<QDropEvent*>(event);
                e->setDropAction(Qt::CopyAction);
                e->accept();
                MDIForm_OLEDragDrop(e->mimeData());
                return true;
            }
            default:
                break;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

// --- Documents

frmDocument* frmMain::LoadNewDoc() {
    // The counter goes up for opened files as well, although OpenFile replaces the caption. A new
    // picture made after one opened file is therefore "Image2", and a number is not used twice in
    // a run.
    DocCounter += 1;
    auto* doc = new frmDocument(this);
    QMdiSubWindow* sub = mdi_->addSubWindow(doc);
    // Closing the sub-window deletes it together with the document inside, so a frmDocument
    // pointer must not be kept past a close.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    doc->Form_Load();
    doc->setCaption(QStringLiteral("Image%1").arg(DocCounter));
    doc->DrawIMG.setPicture(QImage());
    sub->show();
    mdi_->setActiveSubWindow(sub);
    // Activation normally calls subWindowActivated by signal. Where no signal came, lastActive_ is
    // still another document and the call is made by hand, so the menus and panels match the new
    // document either way.
    if (lastActive_ != doc) subWindowActivated(sub);
    return doc;
}

void frmMain::subWindowActivated(QMdiSubWindow* sub) {
    auto* doc = sub ? dynamic_cast<frmDocument*>(sub->widget()) : nullptr;
    if (!doc) {
        // A null sub-window also arrives when the focus leaves the MDI area while documents are
        // open. The menus go back to the window's own ones only when no sub-window is left.
        if (mdi_->subWindowList().isEmpty()) {
            lastActive_ = nullptr;
            showMenusOf(nullptr);
        }
        return;
    }
    // Activating the same document again, as after a dialog closes, does not rebuild the menus.
    if (doc == lastActive_) return;
    lastActive_ = doc;
    showMenusOf(doc);
    doc->Form_Activate();
    refreshPanels();
}

// Gives the document that commands act on, or null when none is open. Callers have to test for
// null.
frmDocument* frmMain::ActiveDocument() const {
    QMdiSubWindow* sub = mdi_->activeSubWindow();
    // While another window such as a dialog is active, Qt reports no active sub-window, but the
    // current one is still known.
    if (!sub) sub = mdi_->currentSubWindow();
    if (!sub) {
        // Without window activation (no window manager) the last one made counts.
        const auto list = mdi_->subWindowList(QMdiArea::ActivationHistoryOrder);
        if (!list.isEmpty()) sub = list.back();
    }
    return sub ? dynamic_cast<frmDocument*>(sub->widget()) : nullptr;
}

std::vector<frmDocument*> frmMain::documents() const {
    std::vector<frmDocument*> out;
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
        if (auto* doc = dynamic_cast<frmDocument*>(sub->widget())) out.push_back(doc);
    }
    return out;
}

// Gives null when the document sits in none of the sub-windows.
QMdiSubWindow* frmMain::subWindowOf(const frmDocument* doc) const {
    for (QMdiSubWindow* sub : mdi_->subWindowList()) {
        if (sub->widget() == doc) return sub;
    }
    return nullptr;
}

// Arrangement 0 cascades, 1 stacks the open windows as rows, 2 sets them side by side as columns,
// and 3 lines up the minimised ones along the bottom edge. Other values change nothing.
void frmMain::Arrange(int arrangement) {
    const auto subs = mdi_->subWindowList();
    const QRect area = mdi_->viewport()->rect();
    std::vector<QMdiSubWindow*> open, minimised;
    for (QMdiSubWindow* s : subs) (s->isMinimized() ? minimised : open).push_back(s);
    switch (arrangement) {
        case 0:
            mdi_->cascadeSubWindows();
            break;
        case 1:
        case 2: {
            if (open.empty()) break;
            const int n = static_cast<int>(open.size());
            for (int i = 0; i < n; ++i) {
                // A maximised window has to return to its normal state first, or it would not take
                // the geometry of its tile.
                open[i]->showNormal();
                if (arrangement == 1) {
                    // With 500 pixels and three windows h is 166, the rows start at 0, 166 and
                    // 332, and the 2 pixels left over stay free at the bottom.
                    const int h = area.height() / n;
                    open[i]->setGeometry(0, i * h, area.width(), h);
                } else {
                    const int w = area.width() / n;
                    open[i]->setGeometry(i * w, 0, w, area.height());
                }
            }
            break;
        }
        case 3: {
            // Runs along from the left edge by the width of each window placed, so windows of
            // different widths do not overlap.
            int x = 0;
            for (QMdiSubWindow* s : minimised) {
                const QSize size = s->size();
                s->move(x, area.height() - size.height());
                x += size.width();
            }
            break;
        }
        default:
            break;
    }
}

// --- Commands

void frmMain::mnuFileNew_Click() {
    LoadNewDoc();
}

void frmMain::mnuFileOpen_Click() {
    FileDialogRequest r;
    r.filter = QString::fromLatin1(FileFormat::kOpenFilter);
    const QString name = prompts().openFile(r);
    // An empty name means that the user cancelled the dialog.
    if (!name.isEmpty()) OpenFile(name);
}

void frmMain::mnuFileExit_Click() {
    close();
}

void frmMain::mnuHelpAbout_Click() {
    MsgBox(QStringLiteral("Lumora 3.0\nVersion %1.%2.%3")
               .arg(kVersionMajor)
               .arg(kVersionMinor)
               .arg(kVersionRevision),
           vbOKOnly, vbInformation);
}

void frmMain::CheckCommand() {
    QString text = commandLine.trimmed();
    if (text.isEmpty()) return;
    // A path in quotes, as shells and file managers pass paths with blanks.
    if (text.size() >= 2 && text.startsWith('"') && text.endsWith('"'))
        text = text.mid(1, text.size() - 2);
    // The whole line is one name (a name with blanks may come as several arguments).  When
    // it names nothing but its arguments are files of their own, the user gave several.
    if (commandArguments.size() > 1 && !QFileInfo::exists(text)) {
        // Unquoted, my photo.bmp arrives as two arguments, but the joined line names an existing
        // file and this count is not reached. With a.bmp b.bmp the joined line names nothing, two
        // files are counted and the message is shown. With one file or none the whole line goes to
        // OpenFile, whose message then names what was typed.
        qsizetype files = 0;
        for (const QString& a : commandArguments) files += QFileInfo(a).isFile() ? 1 : 0;
        if (files > 1) {
            MsgBox(QStringLiteral("Cannot open %1: these are %2 files, and one picture at a time "
                                  "can be opened from the command line.")
                       .arg(text)
                       .arg(files));
            return;
        }
    }
    OpenFile(Misc::GetLongName(text));
}

// --- Opening

void frmMain::OpenFile(const QString& path, const QString& shownAs) {
    const QString s = path;
    // Settles further down how the picture enters the box: as its Picture, or drawn by
    // LoadImageFile.
    const auto loader = FileFormat::LoaderFor(s);
    frmDocument* doc = LoadNewDoc();
    // With AutoSize on, the box takes the size of the picture it is given. It is turned off again
    // on each way out of this method, so that later changes do not resize the box.
    doc->DrawIMG.setAutoSize(true);
    doc->setCaption(GetFileName(s));
    platform::imageio::LoadResult loaded = FileFormat::NViewLibLoad(s, shownAs);
    if (!loaded.ok()) {
        // The new window stays, empty, under the file's name.
        doc->DrawIMG.setAutoSize(false);
        MsgBox(loaded.error);
        return;
    }
    if (loader == FileFormat::Loader::Picture)
        doc->DrawIMG.setPicture(loaded.image);
    else
        FileFormat::LoadImageFile(doc->DrawIMG, loaded.image);
    // A box that could not take the picture's size (no memory for it) would show the picture
    // cut to its old size, and a save would write that: the window stays empty instead.
    if (doc->DrawIMG.innerWidth() != loaded.image.width() ||
        doc->DrawIMG.innerHeight() != loaded.image.height()) {
        // Dropping the picture before the message appears keeps a cut one from being seen or
        // saved.
        doc->DrawIMG.setPicture(QImage());
        doc->DrawIMG.setAutoSize(false);
        MsgBox(QStringLiteral("Cannot open %1: there is not enough memory for the picture.")
                   .arg(shownAs.isEmpty() ? s : shownAs));
        return;
    }
    doc->DrawIMG.Refresh();
    doc->PlaceGrips(0, 0);
    // The window shows the whole picture where the MDI area has room for it.
    doc->FitToPicture();
    doc->setCaption(GetFileName(s));
    // Reached only after a successful load, so files that could not be opened do not enter the
    // recent list.
    SHAddToRecentDocs(s);
    doc->DrawIMG.setScaleMode(kScalePixels);
    doc->DrawIMG.setScaleMode(kScaleTwips);
    doc->syncWidgets();
    doc->DrawIMG.setAutoSize(false);
    // The decoded picture, when the box holds a copy of it, is the memory for the first
    // command's result; otherwise that is made while the user looks at the picture.
    BitmapReserve::give(std::move(loaded.image));
    // The picture has been moved out of loaded by now, so nothing from here on may read it.
    doc->ReserveForNextCommand();
}

// Keeps the copy bit of the offered effects when the data holds URLs: an effect of 3 gives 1. For
// null data or other content the result is 0, which refuses the drop.
int frmMain::MDIForm_OLEDragOver(const QMimeData* data, int effect) {
    return data && data->hasUrls() ? (effect & 1) : 0;
}

void frmMain::MDIForm_OLEDragDrop(const QMimeData* data) {
    if (!data || !data->hasUrls()) return;
    // Local files that have a loader are opened one after another, each in a window of its own.
    // Other entries are passed over without a message.
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile()) continue;
        const QString path = url.toLocalFile();
        if (FileFormat::LoaderFor(path)) OpenFile(path);
    }
}

// --- Saving

QString frmMain::PicSave(const QString& path) {
    frmDocument* doc = ActiveDocument();
    // An empty result means success; otherwise the text is the message to show. The caption and
    // the recent list change only after the picture has been written.
    if (!doc) return QStringLiteral("No picture is open.");
    // The last three characters decide the format in either case of letters. A name ending in
    // .jpeg gives "PEG" here, so the next test looks for that ending separately.
    const QString key = path.right(3).toUpper();
    SaveKind kind;
    if (key == "JPG" || path.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive))
        kind = SaveKind::Jpeg;
    else if (key == "BMP" || key == "DIB")
        kind = SaveKind::Bmp;
    else
        return QStringLiteral(
                   "Cannot save %1: the picture can be saved as BMP (.bmp) or JPEG (.jpg).")
            .arg(GetFileName(path).isEmpty() ? path : GetFileName(path));
    const QString error = SaveDocumentPicture(*doc, path, kind);
    if (!error.isEmpty()) return error;
    doc->setCaption(GetFileName(path));
    SHAddToRecentDocs(path);
    return QString();
}

// Unlike PicSave it refuses no ending: whatever does not end in JPG is written as BMP. It also
// leaves the caption and the recent list as they are.
QString frmMain::PlugInPicSave(const QString& path) {
    frmDocument* doc = ActiveDocument();
    if (!doc) return QStringLiteral("No picture is open.");
    return SaveDocumentPicture(*doc, path,
                               path.right(3).toUpper() == "JPG" ? SaveKind::Jpeg : SaveKind::Bmp);
}

// --- Window bar, menus and services

void frmMain::AddFormToBar(frmDocument* form) {
    Picture3->AddFormToBar(form);
}

void frmMain::RemoveFormFromBar(frmDocument* form) {
    Picture3->RemoveFormFromBar(form);
}

void frmMain::mnuViewWindows_Click() {
    // Switches the check mark itself, so a caller must not have changed it before; the menu's
    // signal handler undoes Qt's own change for this reason.
    mnuViewWindows->setChecked(!mnuViewWindows->isChecked());
    Picture3->toggle();
    SaveSetting(kSettings, "ShowWindows", boolText(mnuViewWindows->isChecked()));
}
void frmMain::mnuHelpCheckForUpdate_Click() {
    frmCheckforUpdate dialog(this);
    // The window shows itself and runs the check while it loads, then waits for OK.
    dialog.Form_Load();
    prompts().showModal(dialog);
}

void frmMain::mnuOpenURL_Click() {
    // The document is made first, so that there is an active one while the dialog runs.
    LoadNewDoc();
    {
        frmOpenURL dialog(this);
        dialog.Form_Load();
        prompts().showModal(dialog);
        // Called by hand after the modal loop has ended and before the closing brace destroys the
        // dialog.
        dialog.Form_QueryUnload();
    }
    frmDocument* doc = ActiveDocument();
    // Events ran while the dialog was open, so the active document is looked up afterwards and may
    // be missing.
    if (!doc) return;
    doc->DrawIMG.Refresh();
    doc->PlaceGrips(0, 0);
    doc->FitToPicture();
    doc->syncWidgets();
}

bool frmMain::PlugInsFolderHasLibraries() const {
    return pluginsFolderHasLibraries();
}

const std::vector<PlugInInfo>& frmMain::PlugIns() const {
    return PlugInList;
}

void frmMain::LaunchEffect(EffectCommand command) {
    effects::Launch(command);
}

bool frmMain::RunFramed(const FrameOptions& options, const FrameEffect& effect,
                        const FrameWriteBack& writeBack) {
    return effects::RunFramed(nullptr, options, effect, writeBack);
}

void frmMain::mnuViewPreferences_Click() {
    frmMainPreferences dialog(this);
    dialog.Form_Load();
    prompts().showModal(dialog);
}
void frmMain::mnuWallpaper_Click() {
    frmDocument* doc = ActiveDocument();
    if (!doc) {
        MsgBox(QStringLiteral("No picture is open."));
        return;
    }
    const QString folder = Misc::GetWindowsDir();
    // Creates the folder and any missing parents; when it exists already, nothing changes.
    QDir().mkpath(folder);
    // The name is fixed, so each new wallpaper replaces the file of the one before.
    const QString path = folder + QStringLiteral("/Lumora 3.0 Wallpapper.bmp");
    const QString error = SaveDocumentPicture(*doc, path, SaveKind::Bmp);
    if (!error.isEmpty()) {
        MsgBox(error);
        return;
    }
    WallPapper::SetWallpaper(path);
}

// --- Place, state, panels

QRect frmMain::storedPlacement() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen to ask, an area of 1024 by 768 is assumed.
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
    // A first start has no placement stored: a window that suits the screen, in its middle
    // (maximised as well, where a window manager does that).
    if (GetSetting(kSettings, "MainWidth", QString()).isEmpty() ||
        GetSetting(kSettings, "MainHeight", QString()).isEmpty()) {
        // On a free area of 1920 by 1080 from 0, 0 the size is 1600 by 900. The centre is 959,
        // 539, so the window starts at 159, 89.
        const QSize size(area.width() * 5 / 6, area.height() * 5 / 6);
        return QRect(area.center() - QPoint(size.width() / 2, size.height() / 2), size);
    }
    QRect r(storedPixels("MainLeft", 1000), storedPixels("MainTop", 1000),
            storedPixels("MainWidth", 6500), storedPixels("MainHeight", 6500));
    // A place stored on a larger screen is brought onto this one.
    r.setSize(r.size().boundedTo(area.size()));
    // The right edge of a QRect is left + width - 1, hence the + 1. On an area 1920 wide, a window
    // 1600 wide stored at 700 may start at 1920 - 1600 = 320 at most and is moved there. The size
    // has to be cut down first: a window wider than the area would put the upper limit below the
    // lower one, which std::clamp does not allow.
    r.moveLeft(std::clamp(r.left(), area.left(), area.right() + 1 - r.width()));
    r.moveTop(std::clamp(r.top(), area.top(), area.bottom() + 1 - r.height()));
    return r;
}

// The geometry leaves out the window manager's frame, and so does setGeometry in MDIForm_Load.
// Values taken with the frame would shift the window a little at each start.
double frmMain::Left() const {
    return double(geometry().x()) * kTwipsPerPixel;
}
double frmMain::Top() const {
    return double(geometry().y()) * kTwipsPerPixel;
}
double frmMain::Width() const {
    return double(geometry().width()) * kTwipsPerPixel;
}
double frmMain::Height() const {
    return double(geometry().height()) * kTwipsPerPixel;
}

int frmMain::WindowState() const {
    // Qt can report a window as minimised and maximised at once, so the minimised state is tested
    // first and wins.
    if (windowState() & Qt::WindowMinimized) return 1;
    if (windowState() & Qt::WindowMaximized) return 2;
    return 0;
}

void frmMain::setWindowStateValue(int state) {
    switch (state) {
        case 1:
            setWindowState(Qt::WindowMinimized);
            break;
        case 2:
            setWindowState(Qt::WindowMaximized);
            break;
        default:
            // A state that is neither 1 nor 2, such as a damaged setting, gives a normal window.
            setWindowState(Qt::WindowNoState);
            break;
    }
}

// Panels are numbered from 1 to 4, while the array starts at 0. Another index gives an empty text
// here and is ignored by setStatusPanel.
QString frmMain::statusPanel(int index) const {
    return index >= 1 && index <= 4 ? panels_[index - 1]->text() : QString();
}

void frmMain::setStatusPanel(int index, const QString& text) {
    if (index >= 1 && index <= 4) panels_[index - 1]->setText(text);
}

// --- Toolbars and panels

void frmMain::buildToolbars() {
    using namespace toolbars;
    Picture4 = addToolBar(QStringLiteral("Roll"));
    Picture4->setObjectName(QStringLiteral("Picture4"));
    Picture4->setMovable(false);
    Command1 = new QToolButton(Picture4);
    Command1->setArrowType(Qt::UpArrow);
    Command1->setAutoRaise(true);
    Picture4->addWidget(Command1);
    connect(Command1, &QToolButton::clicked, this, [this] { Command1_Click(); });
    // The bar was first added at the top; adding it again moves it to the left edge, ahead of the
    // main toolbar.
    addToolBar(Qt::LeftToolBarArea, Picture4);

    Toolbar1 = new QToolBar(QStringLiteral("Main"), this);
    Toolbar1->setObjectName(QStringLiteral("Toolbar1"));
    Toolbar1->setOrientation(Qt::Vertical);
    addToolBar(Qt::LeftToolBarArea, Toolbar1);
    // Placeholders carry names too, so that a restored layout keeps them in their places.
    static const char* const kNames[] = {"New",  "Open", "SaveAs", "Gap1", "Print",
                                         "Gap2", "View", "Tools",  "Gap3", "Close"};
    for (int i = 1; i <= 10; ++i) {
        // An image number of 0 makes a separator, which still takes up a number, so a button's
        // number counts the gaps before it.
        const int image = kMainButtonImages[i - 1];
        QAction* a = image ? Toolbar1->addAction(picture(Pictures::Main, image), QString())
                           : Toolbar1->addSeparator();
        a->setObjectName(QString::fromLatin1(kNames[i - 1]));
        // The number is bound to the action and not to its position, so a button keeps its command
        // when restoreToolbarLayout moves it.
        connect(a, &QAction::triggered, this, [this, i] { Toolbar1_ButtonClick(i); });
    }
    setToolbar1Buttons({3, 5, 7, 8, 10}, false);  // until a document is open

    Toolbar2 = addToolBar(QStringLiteral("Tools"));
    Toolbar2->setObjectName(QStringLiteral("Toolbar2"));
    toolGroup_ = new QActionGroup(Toolbar2);
    // Checking one tool unchecks the one before, which Toolbar2_ButtonClick relies on when it
    // shows or hides the effects bar.
    toolGroup_->setExclusive(true);
    int index = 1;
    for (const ToolButton& b : toolButtons()) {
        QAction* a = Toolbar2->addAction(picture(Pictures::Tools, b.image), QString());
        a->setObjectName(QString::fromLatin1(b.key));
        a->setToolTip(QString::fromLatin1(b.tooltip));
        a->setCheckable(true);
        toolGroup_->addAction(a);
        connect(a, &QAction::triggered, this, [this, index] { Toolbar2_ButtonClick(index); });
        ++index;
    }
    Toolbar2->actions().front()->setChecked(true);
    Toolbar2->hide();  // the first document shows it

    tblEffects = addToolBar(QStringLiteral("Effects"));
    tblEffects->setObjectName(QStringLiteral("tblEffects"));
    auto* effects = new QActionGroup(tblEffects);
    const char* const kEffects[] = {"Diffuse", "Emboss", "Sharpen", "Smooth"};
    for (int i = 0; i < 4; ++i) {
        QAction* a = tblEffects->addAction(picture(Pictures::Effects, i + 1), QString());
        a->setToolTip(QString::fromLatin1(kEffects[i]));
        a->setCheckable(true);
        effects->addAction(a);
    }
    tblEffects->addSeparator();
    tblEffects->hide();
}

// The numbers follow the names in buildToolbars: 3 is SaveAs, 5 Print, 7 View, 8 Tools and 10
// Close, while 4, 6 and 9 are gaps. Commands that need a document do nothing when none is open.
void frmMain::Toolbar1_ButtonClick(int index) {
    frmDocument* doc = ActiveDocument();
    switch (index) {
        case 1:
            LoadNewDoc();
            break;
        case 2:
            mnuFileOpen_Click();
            break;
        case 3:
            if (doc) doc->mnuFileSaveAs_Click();
            break;
        case 5:
            if (doc) doc->mnuFilePrint_Click();
            break;
        case 7:
            if (doc) doc->mnuPopUp1->popup(QCursor::pos());
            break;
        case 8:
            if (!doc) break;
            // The menu check and the toolbar switch each on their own.
            doc->mnuViewTools->setChecked(!doc->mnuViewTools->isChecked());
            // isHidden tells whether the bar itself was hidden; isVisible would also be false
            // while the main window is out of sight.
            Toolbar2->setVisible(Toolbar2->isHidden());
            SaveSetting(kSettings, "Tools", boolText(doc->mnuViewTools->isChecked()));
            break;
        case 10:
            if (QMdiSubWindow* sub = doc ? subWindowOf(doc) : nullptr) sub->close();
            break;
        default:
            break;
    }
}

void frmMain::Toolbar2_ButtonClick(int index) {
    const QList<QAction*> buttons = Toolbar2->actions();
    // Buttons count from 1, so the third has index 3 here, element 2 in the list and ToolIndex 2
    // in the document.
    if (index < 1 || index > buttons.size()) return;
    buttons[index - 1]->setChecked(true);
    PressedToolButton = index;
    if (frmDocument* doc = ActiveDocument()) {
        doc->ToolIndex = static_cast<std::int16_t>(index - 1);
        if (auto name = toolbars::toolNameForKey(buttons[index - 1]->objectName()))
            doc->ToolName = *name;
    }
    // The effects bar shows while the Effects tool is pressed and goes away when another tool is
    // chosen.
    tblEffects->setVisible(buttons[toolbars::kEffectsButton - 1]->isChecked());
    // A tool without an options page leaves the page of the tool before it in place.
    if (auto page = toolbars::optionsPageOf(index)) {
        OptionsPage = *page;
        refreshPanels();
    }
}

void frmMain::Command1_Click() {
    Command1->raise();
    // The main toolbar rolls out of sight and back in.
    const bool shown = Toolbar1->isVisible();
    // Stores the state the toolbar is about to take, not the one it has.
    SaveSetting(kSettings, "ToolBar", boolText(!shown));
    Toolbar1->setVisible(!shown);
    Command1->setArrowType(shown ? Qt::DownArrow : Qt::UpArrow);
    // The same click also switches the window between the window manager's title bar and the
    // program's own caption.
    mdlUsflFnctn::SetWindowStyle(this);
    SaveSetting(kSettings, "ShowWindows", boolText(mnuViewWindows->isChecked()));
}

// Runs when another document becomes active, when a colour changes and when a tool brings up its
// options page.
void frmMain::refreshPanels() {
    optionsPanel->refresh();
    colorsPanel->refresh();
    const QList<QAction*> buttons = Toolbar2->actions();
    // Puts the mark back on the tool last pressed. Setting it from code does not emit triggered,
    // so Toolbar2_ButtonClick is not called and the two methods do not call each other endlessly.
    if (PressedToolButton >= 1 && PressedToolButton <= buttons.size())
        buttons[PressedToolButton - 1]->setChecked(true);
}

void frmMain::setToolbar1Buttons(std::initializer_list<int> indexes, bool enabled) {
    const QList<QAction*> buttons = Toolbar1->actions();
    for (int i : indexes) {
        // Positions count from 1 and include the separators; those outside the toolbar are
        // ignored.
        if (i >= 1 && i <= buttons.size()) buttons[i - 1]->setEnabled(enabled);
    }
}

// A toolbar's button layout: the names of its buttons in order, hidden ones marked "-".
void frmMain::saveToolbarLayout(QToolBar* bar, const QString& key) {
    QStringList names;
    for (QAction* a : bar->actions()) {
        // An action without a name could not be found again when the layout is restored, so it is
        // left out. A bar with Open hidden is stored as "New,-Open,SaveAs" and so on.
        if (a->objectName().isEmpty()) continue;
        names << (a->isVisible() ? a->objectName() : "-" + a->objectName());
    }
    SaveSetting(kSettings, key, names.join(','));
}

void frmMain::restoreToolbarLayout(QToolBar* bar, const QString& key) {
    const QString stored = GetSetting(kSettings, key, QString());
    // With nothing stored, the toolbar keeps the order in which it was built.
    if (stored.isEmpty()) return;
    // The list is taken once before the loop, so moving actions about in the bar does not disturb
    // the search.
    const QList<QAction*> actions = bar->actions();
    for (const QString& entry : stored.split(',')) {
        const bool hidden = entry.startsWith('-');
        const QString name = hidden ? entry.mid(1) : entry;
        for (QAction* a : actions) {
            if (a->objectName() == name) {
                // Taking a button out and adding it at the end, name by name, produces the stored
                // order. From New, Open, Print the entry "Print,-New" gives Open, Print and a
                // hidden New: buttons that are not named end up in front. Names that match no
                // button are skipped.
                bar->removeAction(a);
                bar->addAction(a);
                a->setVisible(!hidden);
            }
        }
    }
}

}  // namespace lumora
