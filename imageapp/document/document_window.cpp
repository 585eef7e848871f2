/*
 * Runs one document window: a picture box in a scrolling view with three resize grips, its menus,
 * and its dealings with the host whose toolbars and panels it shares. Places are kept in twips in
 * controls_; layout, scrolling and grip drags change those numbers, and syncWidgets copies them to
 * the Qt widgets. Window and picture size changes meet in Form_Resize, scroll changes in
 * HScroll1_Change and VScroll1_Change. Form_Load sets the first-activation mark that Form_Activate
 * uses up. The Changed flag ties SaveUndo, Save As and closing together, since it decides whether
 * closing asks first.
 */
#include "imageapp/document/document_window.h"

#include <QtCore/QMimeData>
#include <QtCore/QPointer>
#include <QtGui/QDragEnterEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QDockWidget>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMdiArea>
#include <QtWidgets/QMdiSubWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QScrollBar>
#include <QtWidgets/QStyle>
#include <QtWidgets/QStyleOption>
#include <QtWidgets/QToolBar>
#include <algorithm>
#include <cmath>
#include <utility>

#include "imageapp/document/bitmap_reserve.h"
#include "imageapp/document/document_host.h"
#include "imageapp/document/picture_save.h"
#include "imageapp/document/prompts.h"
#include "imageapp/document/scanner.h"
#include "imageapp/document/settings_store.h"

namespace lumora {

using platform::picturebox::Color;
using platform::picturebox::kScalePixels;
using platform::picturebox::kTwipsPerPixel;

namespace {

// Inner size of a new window, turned from twips to pixels: at 15 twips a pixel, 4230 gives 282 and
// 3195 gives 213.
constexpr int kDesignInnerWidth = 4230 / kTwipsPerPixel;  // pixels
constexpr int kDesignInnerHeight = 3195 / kTwipsPerPixel;

// Rounds to the nearest pixel, so at 15 twips a pixel 2916 twips (194.4) becomes 194. Sizes that
// went through here may differ from the twips they came from by up to half a pixel.
int px(double twips) {
    return static_cast<int>(std::lround(twips / kTwipsPerPixel));
}

QRect pxRect(const Control& c) {
    return QRect(px(c.Left), px(c.Top), px(c.Width), px(c.Height));
}

// A resize grip: a small box that reports its mouse events in twips from its corner.
class GripWidget : public QWidget {
public:
    using Handler = void (frmDocument::*)(int, int, float, float);
    // The two handlers are member functions of the document, so one widget class serves all three
    // grips. The document pointer is not owned; the grip is a child inside the document's view and
    // goes away with it.
    GripWidget(frmDocument* doc, QWidget* parent, Handler down, Handler move)
        : QWidget(parent), doc_(doc), down_(down), move_(move) {
        setCursor(Qt::SizeAllCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 128));
    }
    // A press reports the one button that went down, while a move reports the buttons held at that
    // time. The positions are relative to the grip itself, which moves during a drag; gripMove
    // depends on that.
    void mousePressEvent(QMouseEvent* e) override {
        (doc_->*down_)(platform::picturebox::PictureBoxWidget::buttonMask(e->button()),
                       platform::picturebox::PictureBoxWidget::shiftMask(e->modifiers()),
                       static_cast<float>(e->position().x() * kTwipsPerPixel),
                       static_cast<float>(e->position().y() * kTwipsPerPixel));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        (doc_->*move_)(platform::picturebox::PictureBoxWidget::buttonMask(e->buttons()),
                       platform::picturebox::PictureBoxWidget::shiftMask(e->modifiers()),
                       static_cast<float>(e->position().x() * kTwipsPerPixel),
                       static_cast<float>(e->position().y() * kTwipsPerPixel));
    }

private:
    frmDocument* doc_;
    Handler down_, move_;
};

}  // namespace

// The names set up here stand for the parts of controls_: formResize writes through controls_, and
// syncWidgets reads the results through these names. They must stay aliases and never become
// copies.
frmDocument::frmDocument(DocumentHost* host)
    : Picture1(controls_.Picture1),
      Picture2(controls_.Picture2),
      Picture3(controls_.Picture3),
      Picture4(controls_.Picture4),
      HScroll1(controls_.HScroll1),
      VScroll1(controls_.VScroll1),
      host_(host),
      controls_(DocumentLayout::designControls()) {
    // Qt deletes the document once a close is accepted, so nobody may keep a plain pointer to it
    // past that point.
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);

    DrawIMG.setBorderStyle(1);
    DrawIMG.Move(0, 0, 3375, 2535);
    DrawIMG.setBackColor(0xFFFFFF);
    DrawIMG.setForeColor(0x000000);
    DrawIMG.setScaleMode(kScalePixels);
    DrawIMG.setAutoRedraw(true);
    DrawIMG.setFont(QStringLiteral("Arial"), 8.25);
    for (auto* box : {&picSaveDummy, &picTemp}) {
        box->setBorderStyle(1);
        box->setScaleMode(kScalePixels);
        box->setAutoRedraw(true);
        box->setVisible(false);
    }

    view_ = new QWidget(this);
    drawView_ = new platform::picturebox::PictureBoxWidget(&DrawIMG, view_);
    // Any size change of the picture box comes back through this hook, so code that resizes
    // DrawIMG does not have to ask for a new layout itself.
    DrawIMG.onResize = [this] { DrawIMG_Resize(); };
    // The picture covers much of the window and receives drags itself, so it needs the same test
    // as dragMoveEvent. Bit 1 in the answer means that the host takes the data as a copy.
    auto forwardDrag = [this](QDragMoveEvent* e) {
        if (Form_OLEDragOver(e->mimeData(), 1) & 1) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
    };
    drawView_->onDragEnter = forwardDrag;
    drawView_->onDragMove = forwardDrag;
    drawView_->onDrop = [this](QDropEvent* e) {
        e->setDropAction(Qt::CopyAction);
        e->accept();
        Form_OLEDragDrop(e->mimeData());
    };
    grips_[0] = new GripWidget(this, view_, &frmDocument::Picture1_MouseDown,
                               &frmDocument::Picture1_MouseMove);
    grips_[1] = new GripWidget(this, view_, &frmDocument::Picture2_MouseDown,
                               &frmDocument::Picture2_MouseMove);
    grips_[2] = new GripWidget(this, view_, &frmDocument::Picture3_MouseDown,
                               &frmDocument::Picture3_MouseMove);
    hBar_ = new QScrollBar(Qt::Horizontal, this);
    vBar_ = new QScrollBar(Qt::Vertical, this);
    // Only changes made by the user pass on. While syncWidgets is writing to the bars, syncing_ is
    // set; without this test its setValue would come back as a new scroll.
    connect(hBar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (!syncing_) setHScrollValue(v);
    });
    connect(vBar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (!syncing_) setVScrollValue(v);
    });
    // A scroll bar never keeps the keyboard focus: using one hands it to the picture.
    hBar_->setFocusPolicy(Qt::NoFocus);
    vBar_->setFocusPolicy(Qt::NoFocus);
    // With no focus policy the bars never receive focus from Qt, so any action on a bar stands in
    // for the focus event and sends the focus to the picture.
    connect(hBar_, &QScrollBar::actionTriggered, this, [this] { HScroll1_GotFocus(); });
    connect(vBar_, &QScrollBar::actionTriggered, this, [this] { VScroll1_GotFocus(); });
    Text1 = new QLineEdit(drawView_);
    Text1->setFrame(false);
    Text1->hide();
    connect(Text1, &QLineEdit::textChanged, this, [this] { Text1_Change(); });
    // The document sees the text box's events before the box does. The destructor has to take this
    // filter off again.
    Text1->installEventFilter(this);
    drawView_->onMouseDown = [this](int b, int s, double x, double y) {
        DrawIMG_MouseDown(b, s, static_cast<float>(x), static_cast<float>(y));
    };
    drawView_->onMouseMove = [this](int b, int s, double x, double y) {
        DrawIMG_MouseMove(b, s, static_cast<float>(x), static_cast<float>(y));
    };
    drawView_->onMouseUp = [this](int b, int s, double x, double y) {
        DrawIMG_MouseUp(b, s, static_cast<float>(x), static_cast<float>(y));
    };

    buildMenus();
    // Set ahead of the resize, so that resizeEvent finds its size already recorded and does not
    // take it for a change.
    innerW_ = kDesignInnerWidth;
    innerH_ = kDesignInnerHeight;
    resize(innerW_, innerH_);
    syncWidgets();
}

frmDocument::~frmDocument() {
    // Child widgets outlive this destructor body: Qt deletes them in the QWidget base destructor,
    // when the members of this class are already gone. The filter and the picture box hooks are
    // cut here so that nothing calls into a half-destroyed document.
    Text1->removeEventFilter(this);
    DrawIMG.onResize = nullptr;
    DrawIMG.onChange = nullptr;
    DrawIMG.onFocus = nullptr;
}

// --- Menus

namespace {

// Qt reads this mark in a window title as the place of its "modified" star and does not show it as
// text. A file name may contain it, hence the doubling and undoubling below.
const QString kTitleMark = QStringLiteral("[*]");

// A menu item that shows `name` as it is: "&" marks a shortcut letter ("&&" shows one), and
// the text after a tab is taken as the shortcut's.
QString menuText(QString name) {
    // A document called "A&B" becomes "A&&B", which the menu shows as "A&B".
    return name.replace('&', QStringLiteral("&&")).replace('\t', ' ');
}

}  // namespace

// Adds an item and files it in items_ under its name, where menuItem and setShortcutsActive find
// it. Names have to be unique, since a second item with the same name would replace the first in
// that table. With a null handler the item is shown but choosing it calls nothing.
QAction* frmDocument::addItem(QMenu* menu, const QString& name, const QString& caption,
                              void (frmDocument::*handler)()) {
    QAction* a = menu->addAction(caption);
    a->setObjectName(name);
    if (handler) connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    items_[name] = a;
    return a;
}

// Gives null for a name that was never added, so callers with a name from outside must check.
QAction* frmDocument::menuItem(const QString& name) const {
    const auto it = items_.find(name);
    return it == items_.end() ? nullptr : it->second;
}

void frmDocument::buildMenus() {
    // Without a parent this makes a top-level menu and appends it to menus_, so the order of the
    // calls below is the order of that list. A submenu goes into its parent instead. Either way
    // items_ gets the menu's own action, which allows a whole menu to be enabled or found by name.
    auto menu = [this](const QString& name, const QString& caption, QMenu* parent = nullptr) {
        QMenu* m = parent ? parent->addMenu(caption) : new QMenu(caption, this);
        m->setObjectName(name);
        items_[name] = m->menuAction();
        if (!parent) menus_.push_back(m);
        return m;
    };
    auto disabled = [](QAction* a) {
        a->setEnabled(false);
        return a;
    };
    auto shortcut = [](QAction* a, QKeySequence key) {
        a->setShortcut(key);
        // A second copy of the key, kept because setShortcutsActive clears the real one and needs
        // something to restore it from.
        a->setProperty("shortcut0", key);
        a->setShortcutContext(Qt::WindowShortcut);
        return a;
    };

    // Items marked "no command" have no handler in the document window: choosing one does
    // nothing, as designed.
    QMenu* file = menu("mnuFile", "&File");
    shortcut(addItem(file, "mnuFileNew", "New", &frmDocument::mnuFileNew_Click),
             Qt::CTRL | Qt::Key_N);
    shortcut(addItem(file, "mnuFileOpen", "Open", &frmDocument::mnuFileOpen_Click),
             Qt::CTRL | Qt::Key_O);
    addItem(file, "mnuOpenURL", "Open URL...", &frmDocument::mnuOpenURL_Click);
    addItem(file, "mnuFileClose", "Close");  // no command
    file->addSeparator();
    shortcut(disabled(addItem(file, "mnuFileSave", "Save")), Qt::CTRL | Qt::Key_S);  // no command
    addItem(file, "mnuFileSaveAs", "Save As...", &frmDocument::mnuFileSaveAs_Click);
    disabled(addItem(file, "mnuFileSaveAll", "Save All"));  // no command
    file->addSeparator();
    mnuFileScan = menu("mnuFileScan", "Scan", file);
    // Stays off until Form_Load finds that TWAIN is available.
    mnuFileScan->setEnabled(false);
    addItem(mnuFileScan, "mnuFileScanScan", "Scan...", &frmDocument::mnuFileScanScan_Click);
    addItem(mnuFileScan, "mnuFileScanSelectSource", "Select source...",
            &frmDocument::mnuFileScanSelectSource_Click);
    file->addSeparator();
    addItem(file, "mnuWallpaper", "Set as wallpaper...");  // no command
    file->addSeparator();
    disabled(
        addItem(file, "mnuFilePageSetup", "Page Setup...", &frmDocument::mnuFilePageSetup_Click));
    disabled(addItem(file, "mnuFilePrintPreview", "Print Preview"));  // no command
    shortcut(addItem(file, "mnuFilePrint", "Print...", &frmDocument::mnuFilePrint_Click),
             Qt::CTRL | Qt::Key_P);
    file->addSeparator();
    addItem(file, "mnuFileExit", "Exit");  // no command

    QMenu* edit = menu("mnuEdit", "Edit");
    // Nothing can be undone in a new document; SaveUndo enables the item when it stores the first
    // picture.
    mnuEditUndo = disabled(addItem(edit, "mnuEditUndo", "Undo", &frmDocument::mnuEditUndo_Click));
    edit->addSeparator();
    addItem(edit, "mnuCopy", "Copy", &frmDocument::mnuCopy_Click);
    disabled(addItem(edit, "mnuPaste", "Paste"));  // no command
    edit->addSeparator();
    addItem(edit, "mnuEditGrid", "Grid", &frmDocument::mnuEditGrid_Click);
    disabled(addItem(edit, "mnuEditBorder", "Border"));  // no command
    edit->addSeparator();
    QMenu* fill = menu("mnuEditFill", "Fill", edit);
    addItem(fill, "mnuEditFillGradient", "Gradient", &frmDocument::mnuEditFillGradient_Click);
    addItem(fill, "mnuEditFillImage", "Image", &frmDocument::mnuEditFillImage_Click);
    disabled(addItem(fill, "mnuEditPlasma", "Plasma"));  // no command
    edit->addSeparator();
    QMenu* flip = menu("mnuEditFlip", "Flip", edit);
    addItem(flip, "mnuEditFlipVertical", "Flip Vertical", &frmDocument::mnuEditFlipVertical_Click);
    addItem(flip, "mnuEditFlipHorizontal", "Flip Horizontal",
            &frmDocument::mnuEditFlipHorizontal_Click);
    addItem(edit, "mnuEditRotate90", QStringLiteral("Rotate 90\u00B0"),
            &frmDocument::mnuEditRotate90_Click);
    disabled(addItem(edit, "mnuEditRotate", "Rotate", &frmDocument::mnuEditRotate_Click));
    edit->addSeparator();
    QMenu* convert = menu("mnuEditConvert", "Convert to", edit);
    addItem(convert, "mnuEditConvertGrayscale", "Grayscale",
            &frmDocument::mnuEditConvertGrayscale_Click);
    edit->addSeparator();
    addItem(edit, "mnuEditBrithnest", "Brithnest", &frmDocument::mnuEditBrithnest_Click);
    addItem(edit, "mnuEditContrast", "Contrast", &frmDocument::mnuEditContrast_Click);

    mnuPopUp1 = menu("mnuPopUp1", "View");
    mnuOptions = addItem(mnuPopUp1, "mnuOptions", "Options", &frmDocument::mnuOptions_Click);
    mnuOptions->setCheckable(true);
    mnuPopUp1->addSeparator();
    mnuViewTools = addItem(mnuPopUp1, "mnuViewTools", "Tools", &frmDocument::mnuViewTools_Click);
    mnuViewColors =
        addItem(mnuPopUp1, "mnuViewColors", "Colors", &frmDocument::mnuViewColors_Click);
    mnuViewWindows =
        addItem(mnuPopUp1, "mnuViewWindows", "Windows", &frmDocument::mnuViewWindows_Click);
    // These marks are only starting values. Form_Activate sets the Windows mark again from the
    // host's own menu.
    for (QAction* a : {mnuViewTools, mnuViewColors, mnuViewWindows}) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    mnuPopUp1->addSeparator();
    addItem(mnuPopUp1, "mnuViewPreferences", "Preferences...");  // no command

    QMenu* effects = menu("mnuEffects", "Effects");
    disabled(addItem(effects, "mnuRollPicture", "Picture roll"));  // no command
    addItem(effects, "mnuEffectsInsertImage", "Insert image",
            &frmDocument::mnuEffectsInsertImage_Click);
    addItem(effects, "mnuInvert", "Invert", &frmDocument::mnuInvert_Click);
    addItem(effects, "mnuEffectsMix", "Mix", &frmDocument::mnuEffectsMix_Click);
    addItem(effects, "mnuEffectsDrip", "Drip", &frmDocument::mnuEffectsDrip_Click);
    addItem(effects, "mnuEffectsTypical", "Typical", &frmDocument::mnuEffectsTypical_Click);
    addItem(effects, "mnuVideoFeedBack", "Video FeedBack", &frmDocument::mnuVideoFeedBack_Click);
    addItem(effects, "mnuEffectsCirclize", "Circlize", &frmDocument::mnuEffectsCirclize_Click);
    addItem(effects, "mnuEffectsWobbly", "Wobbly", &frmDocument::mnuEffectsWobbly_Click);
    addItem(effects, "mnuEffectsCrystalShaper", "Crystal Shaper",
            &frmDocument::mnuEffectsCrystalShaper_Click);
    addItem(effects, "mnuEffectsWaveing", "Waveing", &frmDocument::mnuEffectsWaveing_Click);
    addItem(effects, "mnuEffectsStndGlass", "Stained Glass",
            &frmDocument::mnuEffectsStndGlass_Click);
    addItem(effects, "mnuEffectsRndWobbly", "Round wobbly",
            &frmDocument::mnuEffectsRndWobbly_Click);
    disabled(addItem(effects, "mnuEffectsTornado", "Tornado"));  // no command

    mnuPlugins = menu("mnuPlugins", "Plugins");
    // A placeholder that Form_Load turns into the first plug-in when there is one. It is connected
    // by hand because its handler takes an index, which addItem cannot pass. Being disabled, it
    // cannot be chosen until then.
    QAction* none = disabled(addItem(mnuPlugins, "mnuPlugIn(0)", "(None)"));
    connect(none, &QAction::triggered, this, [this] { mnuPlugin_Click(0); });
    mnuPlugIn.push_back(none);

    QMenu* window = menu("mnuWindow", "Window");
    addItem(window, "mnuWindowCascade", "Cascade", &frmDocument::mnuWindowCascade_Click);
    addItem(window, "mnuWindowTileHorizontal", "Tile Horizontal",
            &frmDocument::mnuWindowTileHorizontal_Click);
    addItem(window, "mnuWindowTileVertical", "Tile Vertical",
            &frmDocument::mnuWindowTileVertical_Click);
    addItem(window, "mnuWindowArrangeIcons", "Arrange Icons",
            &frmDocument::mnuWindowArrangeIcons_Click);
    // The list of open document windows follows the fixed items.
    connect(window, &QMenu::aboutToShow, this, [this, window] {
        const QList<QAction*> all = window->actions();
        // The 4 is the number of fixed items added above; everything after them, separator
        // included, is rebuilt at each opening. A new fixed item needs this number raised, or it
        // would vanish the first time the menu opens.
        for (qsizetype i = 4; i < all.size(); ++i) {
            window->removeAction(all[i]);
            all[i]->deleteLater();
        }
        if (!host_) return;
        window->addSeparator();
        for (frmDocument* doc : host_->documents()) {
            QAction* a = window->addAction(menuText(doc->Caption()));
            a->setCheckable(true);
            a->setChecked(doc == this);
            // The listed document may be closed and deleted before the item is chosen; the
            // QPointer then turns null and the choice does nothing.
            QPointer<frmDocument> target(doc);
            connect(a, &QAction::triggered, this, [this, target] {
                if (target && host_)
                    host_->mdiArea()->setActiveSubWindow(host_->subWindowOf(target));
            });
        }
    });

    QMenu* help = menu("mnuHelp", "Help");
    disabled(addItem(help, "mnuHelpAbout", "About Lumora 3.0..."));  // no command
    help->addSeparator();
    addItem(help, "mnuHelpCheckForUpdate", "Check for update",
            &frmDocument::mnuHelpCheckForUpdate_Click);
}

// Takes all shortcut keys of this document away, or puts them back from the copies in shortcut0.
// Every document has the same keys, and Qt treats a key claimed by two active actions in one
// window as ambiguous and triggers neither. Items without a stored key are left alone.
void frmDocument::setShortcutsActive(bool active) {
    for (const auto& [name, action] : items_) {
        const QVariant key = action->property("shortcut0");
        if (key.isValid()) action->setShortcut(active ? key.value<QKeySequence>() : QKeySequence());
    }
}

// --- The window

QMdiSubWindow* frmDocument::subWindow() const {
    // Null when the document is not inside an MDI sub-window, for example before it has been added
    // to one. The callers treat that as a plain window or skip the step.
    return dynamic_cast<QMdiSubWindow*>(parentWidget());
}

// Makes a title that Qt shows exactly as the caption: "a[*].bmp" becomes "a[*][*].bmp", and Qt
// shows a doubled mark as a single one.
QString titleShowing(const QString& caption) {
    QString title = caption;
    return title.replace(kTitleMark, kTitleMark + kTitleMark);
}

// Undoes titleShowing by following Qt's rule for a window that is not marked as modified.
// "a[*][*]b" gives "a[*]b", while "a[*]b" gives "ab".
QString shownTitle(const QString& title) {
    // An odd run of marks loses its last one; then each pair shows as one.
    QString text = title;
    // Each pass handles one unbroken run of marks. Three in a row give run = 3: the last is
    // removed and the other two become one at the end.
    for (qsizetype at = text.indexOf(kTitleMark); at >= 0; at = text.indexOf(kTitleMark, at)) {
        qsizetype run = 0;
        while (QStringView(text).mid(at + run * kTitleMark.size()).startsWith(kTitleMark)) ++run;
        // Moving past the whole run keeps the next search from counting its marks again.
        at += run * kTitleMark.size();
        if (run % 2) {
            at -= kTitleMark.size();
            text.remove(at, kTitleMark.size());
        }
    }
    return text.replace(kTitleMark + kTitleMark, kTitleMark);
}

// The window title is the only store of the caption, so it is decoded on each read.
QString frmDocument::Caption() const {
    return shownTitle(windowTitle());
}

void frmDocument::setCaption(const QString& caption) {
    setWindowTitle(titleShowing(caption));
    // The sub-window draws the title bar, so it needs the same title. This comes before
    // keepCaptionShown, which measures the caption just set.
    if (QMdiSubWindow* sub = subWindow()) sub->setWindowTitle(titleShowing(caption));
    keepCaptionShown();
}

void frmDocument::keepCaptionShown() {
    QMdiSubWindow* sub = subWindow();
    if (!sub) return;
    // The title bar's label at some width tells what the icon, the buttons and the frame
    // take; the caption (up to a sensible length, Qt shortens longer ones) needs the rest.
    constexpr int kProbe = 1000, kMostCaption = 320;
    QStyleOptionTitleBar option;
    option.initFrom(sub);
    // The caption is measured as shown, without the doubled marks.
    option.text = Caption();
    option.titleBarFlags = sub->windowFlags();
    option.subControls = QStyle::SC_All;
    option.rect = QRect(0, 0, kProbe, sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, sub));
    const int label =
        sub->style()->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, sub).width();
    // The active window's caption is bold; the title bar sits inside a border of 4 pixels.
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    const int caption = std::min(QFontMetrics(bold).horizontalAdvance(Caption()) + 16, kMostCaption);
    const QMargins m = sub->contentsMargins();
    // If the label gets 880 of the 1000 probe pixels, the rest of the bar needs 120; a caption
    // that measures 200 with its 16 pixels of slack then gives a minimum width of 320. The other
    // term keeps at least one pixel of content.
    sub->setMinimumSize(std::max(kProbe - label + caption, m.left() + m.right() + 1),
                        m.top() + m.bottom() + 16);
}

// Sizes the window so that the picture shows without scroll bars, as far as the MDI area allows,
// then brings it back inside that area. Minimised, maximised and free-standing windows are left as
// they are.
void frmDocument::FitToPicture() {
    QMdiSubWindow* sub = subWindow();
    if (!sub || !host_ || WindowState() != 0) return;
    const QMargins m = sub->contentsMargins();
    const QSize area = host_->mdiArea()->viewport()->size();
    // The largest inner size that fits along with the frame, at least 1 so that a tiny area never
    // gives a zero or negative size.
    const QSize most(std::max(1, area.width() - m.left() - m.right()),
                     std::max(1, area.height() - m.top() - m.bottom()));
    // A picture 3375 twips wide asks for 3375 + 480 = 3855 twips, which is 257 pixels at 15 twips
    // a pixel.
    const QSize want(px(DrawIMG.Width() + DocumentLayout::kFitRoom),
                     px(DrawIMG.Height() + DocumentLayout::kFitRoom));
    const QSize inner = want.boundedTo(most);
    applyInnerSize(inner.width(), inner.height());
    QPoint at = sub->pos();
    // Read after applyInnerSize, because the limits depend on the new size. The inner max keeps
    // the upper limit from dropping below 0 when the window is larger than the area, as std::clamp
    // needs ordered limits.
    at.setX(std::clamp(at.x(), 0, std::max(0, area.width() - sub->width())));
    at.setY(std::clamp(at.y(), 0, std::max(0, area.height() - sub->height())));
    sub->move(at);
}

// The recorded inner size is the source here, not the widget's current one, which can lag behind
// until Qt has applied a resize.
double frmDocument::ScaleWidth() const {
    return double(innerW_) * kTwipsPerPixel;
}
double frmDocument::ScaleHeight() const {
    return double(innerH_) * kTwipsPerPixel;
}
// The outer size uses the fixed allowances that formResize also subtracts, not the real frame of
// the sub-window. Both sides must use the same constants, or the bars would miss the inner edges.
double frmDocument::Width() const {
    return ScaleWidth() + DocumentLayout::kFrameAllowance;
}
double frmDocument::Height() const {
    return ScaleHeight() + DocumentLayout::kCaptionAllowance;
}

void frmDocument::setWidth(double width) {
    const double inner = width - DocumentLayout::kFrameAllowance;
    // A width smaller than the frame allowance is refused and the old size stays. Otherwise 4350
    // gives 4230 inside, or 282 pixels at 15 twips a pixel.
    if (inner < 0) return;
    applyInnerSize(px(inner), innerH_);
}

void frmDocument::setHeight(double height) {
    const double inner = height - DocumentLayout::kCaptionAllowance;
    if (inner < 0) return;
    applyInnerSize(innerW_, px(inner));
}

// The single way for code to change the window's size; sizes that come from Qt arrive through
// resizeEvent instead.
void frmDocument::applyInnerSize(int widthPx, int heightPx) {
    if (widthPx == innerW_ && heightPx == innerH_) return;
    // Recorded before the resize, so that the resizeEvent it causes finds nothing new and the
    // layout is not run a second time.
    innerW_ = widthPx;
    innerH_ = heightPx;
    if (QMdiSubWindow* sub = subWindow()) {
        // The frame comes from the sub-window's margins: before the sub-window is first
        // shown its own size is a placeholder that has nothing to do with this window.
        const QMargins m = sub->contentsMargins();
        sub->resize(widthPx + m.left() + m.right(), heightPx + m.top() + m.bottom());
    } else {
        resize(widthPx, heightPx);
    }
    // Called directly because Qt may hold back the resize event while the window is hidden, and
    // callers expect the layout to be up to date on return.
    Form_Resize();
}

// Gives 0 for normal, 1 for minimised and 2 for maximised; a document outside a sub-window counts
// as normal. Form_Resize and FitToPicture test these numbers.
int frmDocument::WindowState() const {
    const QMdiSubWindow* sub = subWindow();
    if (!sub) return 0;
    if (sub->isMinimized()) return 1;
    if (sub->isMaximized()) return 2;
    return 0;
}

void frmDocument::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A size set by applyInnerSize is already recorded and laid out, so only changes from outside,
    // such as dragging the frame, go further.
    if (width() == innerW_ && height() == innerH_) return;
    innerW_ = width();
    innerH_ = height();
    Form_Resize();
}

// --- Load and activation

void frmDocument::Form_Load() {
    // Making the window one pixel narrower is a real size change, so it passes through
    // applyInnerSize and runs a first layout before the picture is placed.
    setWidth(Width() - kTwipsPerPixel);
    FirstActivation = true;
    // The picture fills the window less the load room and a grip: 4215 twips inside give a width
    // of 4215 - 200 - 135 = 3880.
    DrawIMG.Move(DocumentLayout::kImageOffset, DocumentLayout::kImageOffset,
                 ScaleWidth() - DocumentLayout::kLoadRoom - Picture1.Width,
                 ScaleHeight() - DocumentLayout::kLoadRoom - Picture3.Height);
    // Puts the grips as for a picture at the view's corner; Form_Activate places them again from
    // the picture's real position.
    PlaceGrips(0, 0);
    ShapeState = 0;
    DrawIMG.setScaleMode(kScalePixels);

    // Plug-in i of the host always ends up at mnuPlugIn[i], and mnuPlugin_Click gets that index.
    // The first one reuses the "(None)" item, so the loop starts at 1. When there are no plug-ins
    // the disabled item stays.
    if (host_ && host_->PlugInsFolderHasLibraries() && !host_->PlugIns().empty()) {
        const std::vector<PlugInInfo>& plugIns = host_->PlugIns();
        mnuPlugIn[0]->setData(plugIns[0].ProgID);
        mnuPlugIn[0]->setText(plugIns[0].Name);
        mnuPlugIn[0]->setEnabled(true);
        for (std::size_t i = 1; i < plugIns.size(); ++i) {
            QAction* item = mnuPlugins->addAction(plugIns[i].Name);
            item->setObjectName(QStringLiteral("mnuPlugIn(%1)").arg(i));
            item->setData(plugIns[i].ProgID);
            // Captured by value, so that each item keeps its own index after the loop has moved
            // on.
            const int index = static_cast<int>(i);
            connect(item, &QAction::triggered, this, [this, index] { mnuPlugin_Click(index); });
            mnuPlugIn.push_back(item);
        }
    }
    if (TWAIN_IsAvailable() == 1) {
        mnuFileScan->setEnabled(true);
        if (host_) host_->mnuFileScan->setEnabled(true);
    }
    if (host_) {
        // The host's controls for working on a picture come on with a document. Form_QueryUnload
        // switches off the same list with the last one, so both lists must be changed together.
        host_->setToolbar1Buttons({3, 5, 7, 8, 10}, true);
        host_->Toolbar2->setVisible(true);
        host_->Picture1->setVisible(true);
    }
    syncWidgets();
}

// Brings the panels shared by all documents into line with this one: size readout, tool page,
// colour and pressed tool button. It runs at each activation, so apart from the first-time step it
// must bear being repeated.
void frmDocument::Form_Activate() {
    ShowSizeReadout();
    if (host_) host_->OptionsPage = ToolIndex;
    if (ToolName.isEmpty()) ToolName = QStringLiteral("FreeDraw");
    if (host_) {
        const Color c = DrawIMG.ForeColor();
        bool matched = false;
        // Every swatch is visited, without stopping at a match, because the borders left by the
        // previously active document have to be cleared as well.
        for (ColorSwatch& swatch : host_->Picture2) {
            swatch.BorderStyle = swatch.BackColor == c ? 1 : 0;
            matched = matched || swatch.BorderStyle == 1;
        }
        if (!matched) {
            host_->Picture8.BackColor = c;
            // The colour is split lowest byte first: 0x0080FF gives 255, 128 and 0.
            host_->Slider1 = {static_cast<int>(c & 255), static_cast<int>((c >> 8) & 255),
                              static_cast<int>((c >> 16) & 255)};
            host_->Picture7.BorderStyle = 1;
        } else {
            host_->Picture7.BorderStyle = 0;
        }
        // The window bar gets its entry once per document; later activations must not add another.
        if (FirstActivation) {
            FirstActivation = false;
            host_->AddFormToBar(this);
        }
    }
    mnuViewColors->setChecked(true);
    if (host_) {
        mnuViewWindows->setChecked(host_->mnuViewWindows->isChecked());
        host_->PressedToolButton = ToolIndex + 1;
    }
    PlaceGrips();
    ReserveForNextCommand();
}

// Partner of SaveUndo, which hands the old undo picture to BitmapReserve. Where that picture
// cannot be reused, a bitmap of the right size is prepared ahead here, between commands.
void frmDocument::ReserveForNextCommand() {
    // The next command finds the undo picture that its snapshot replaces, unless there is
    // none yet, or it is of another size, or something else holds it as well (the picture
    // box's Picture after an undo).
    const QImage& picture = DrawIMG.image();
    if (imgUnDo.isNull() || imgUnDo.size() != picture.size() || !imgUnDo.isDetached())
        BitmapReserve::prepare(picture.size());
}

// Decides whether the window may close; true lets it go. An unchanged document closes at once, a
// changed one asks. Whenever closing goes ahead the document's entry leaves the host's window bar,
// and when it is cancelled the entry stays.
bool frmDocument::Form_QueryUnload() {
    bool cancel = false;
    if (Changed) {
        // Brought to the front first, so that the user sees the picture the question is about.
        if (host_ && subWindow()) host_->mdiArea()->setActiveSubWindow(subWindow());
        const int answer = MsgBox("Do you want to save the file " + Caption() + "?", vbYesNoCancel);
        if (answer == vbYes) {
            mnuFileSaveAs_Click();
            // Saved: the window closes.  Not saved (the dialog cancelled, a name that cannot
            // be written): it stays open, unchanged.
            cancel = Changed;
            if (!cancel && host_) host_->RemoveFormFromBar(this);
        } else if (answer == vbCancel) {
            cancel = true;
        } else if (host_) {
            host_->RemoveFormFromBar(this);
        }
    } else if (host_) {
        host_->RemoveFormFromBar(this);
    }
    // This document is still in the host's list, so it is taken off the count: with one open, 1 -
    // 1 = 0 and the shared controls are hidden; with two, 1 is left and they stay.
    if (!cancel && host_ && mdlUsflFnctn::CountMDIChildren() - 1 < 1) {
        BitmapReserve::clear();
        host_->setToolbar1Buttons({3, 5, 7, 8, 10}, false);
        host_->Toolbar2->setVisible(false);
        host_->Picture1->setVisible(false);
        host_->Options->setVisible(false);
    }
    return !cancel;
}

// An accepted close also deletes the document, through the attribute set in the constructor.
void frmDocument::closeEvent(QCloseEvent* event) {
    if (Form_QueryUnload())
        event->accept();
    else
        event->ignore();
}

// --- Layout

void frmDocument::ShowSizeReadout() {
    if (!host_) return;
    // The picture box may be using another scale for drawing, so its mode is saved, switched to
    // pixels for the two readings and put back.
    const int mode = DrawIMG.ScaleMode();
    DrawIMG.setScaleMode(kScalePixels);
    host_->setStatusPanel(2, "Height: " + QString::number(DrawIMG.ScaleHeight()));
    host_->setStatusPanel(3, "Width: " + QString::number(DrawIMG.ScaleWidth()));
    DrawIMG.setScaleMode(mode);
}

// The meeting point of window and picture size changes: formResize works out the new numbers, the
// change handlers move the picture if a scroll value was altered, and syncWidgets shows the
// result.
void frmDocument::Form_Resize() {
    ShowSizeReadout();
    // A minimised window has no useful size. Laying out for it would shrink the ranges and lose
    // the scroll position.
    if (WindowState() == 1) return;
    const auto outcome =
        DocumentLayout::formResize(controls_, Width(), Height(), DrawIMG.Width(), DrawIMG.Height(),
                                   kTwipsPerPixel, kTwipsPerPixel);
    // By now formResize has changed only the number in the bar. The handler shifts the picture and
    // grips to match, so it must follow the layout.
    if (outcome.hValueChanged) HScroll1_Change();
    if (outcome.vValueChanged) VScroll1_Change();
    syncWidgets();
}

void frmDocument::DrawIMG_Resize() {
    ShowSizeReadout();
    Form_Resize();
}

void frmDocument::PlaceGrips() {
    PlaceGrips(DrawIMG.Left(), DrawIMG.Top());
}

// Takes the position as a parameter so that Form_Load can place grips for a corner where the
// picture does not stand. The size always comes from DrawIMG.
void frmDocument::PlaceGrips(double left, double top) {
    const auto places = DocumentLayout::gripPlaces(left, top, DrawIMG.Width(), DrawIMG.Height());
    Picture1.Move(places.right.x(), places.right.y());
    Picture2.Move(places.corner.x(), places.corner.y());
    Picture3.Move(places.bottom.x(), places.bottom.y());
    syncWidgets();
}

// Copies the numbers to the widgets, one way only. Code that changes a place, range or value has
// to call this afterwards, or the screen keeps the old state.
void frmDocument::syncWidgets() {
    syncing_ = true;
    view_->setGeometry(pxRect(Picture4));
    view_->setVisible(Picture4.Visible);
    const Control* grips[] = {&Picture1, &Picture2, &Picture3};
    for (int i = 0; i < 3; ++i) {
        grips_[i]->setGeometry(pxRect(*grips[i]));
        grips_[i]->setVisible(grips[i]->Visible);
    }
    drawView_->syncFromBox();
    auto bar = [](QScrollBar* w, const ScrollBar& b) {
        w->setGeometry(pxRect(b));
        // The range goes in before the value: QScrollBar cuts a value to its current range, so a
        // larger new value would be clipped by the old maximum.
        w->setRange(0, b.Max);
        w->setPageStep(b.LargeChange);
        w->setSingleStep(b.SmallChange);
        w->setValue(b.Value);
        w->setVisible(b.Visible);
    };
    bar(hBar_, HScroll1);
    bar(vBar_, VScroll1);
    syncing_ = false;
}

// --- Scrolling

void frmDocument::HScroll1_Change() {
    // A larger value moves the picture left: 0 leaves it at 100, and 300 puts it at 100 - 300 =
    // -200.
    DrawIMG.setLeft(DocumentLayout::kImageOffset - HScroll1.Value);
    // The grips are children of the view, not of the picture, so they have to be moved along. Only
    // horizontal places change here; VScroll1_Change looks after the vertical ones.
    Picture1.Left = DrawIMG.Width() + DrawIMG.Left() + DocumentLayout::kGripGap;
    Picture2.Left = DrawIMG.Width() + DrawIMG.Left() + DocumentLayout::kGripGap;
    // Halved in single precision like gripPlaces, so that scrolling and placing give the same
    // spot.
    Picture3.Left = static_cast<float>(DrawIMG.Width()) / 2.0f + DrawIMG.Left();
    DrawIMG.Refresh();
    syncWidgets();
}

void frmDocument::VScroll1_Change() {
    // The vertical twin of HScroll1_Change: an offset of 400 puts the top at 100 - 400 = -300, and
    // the grips follow in height only.
    DrawIMG.setTop(DocumentLayout::kImageOffset - VScroll1.Value);
    Picture3.Top = DrawIMG.Height() + DrawIMG.Top() + DocumentLayout::kGripGap;
    Picture2.Top = DrawIMG.Height() + DrawIMG.Top() + DocumentLayout::kGripGap;
    Picture1.Top = static_cast<float>(DrawIMG.Height()) / 2.0f + DrawIMG.Top();
    DrawIMG.Refresh();
    syncWidgets();
}

void frmDocument::HScroll1_Scroll() {
    HScroll1_Change();
}
void frmDocument::VScroll1_Scroll() {
    VScroll1_Change();
}
void frmDocument::HScroll1_GotFocus() {
    DrawIMG.SetFocus();
}
void frmDocument::VScroll1_GotFocus() {
    DrawIMG.SetFocus();
}

// Scroll positions from the Qt bar enter here. The value is cut to 0..Max, and an unchanged one
// stops at once, which saves a redraw. Otherwise the change handler moves the picture and writes
// the value back to the bar.
void frmDocument::setHScrollValue(int value) {
    value = std::clamp(value, 0, HScroll1.Max);
    if (value == HScroll1.Value) return;
    HScroll1.Value = value;
    HScroll1_Change();
}

void frmDocument::setVScrollValue(int value) {
    value = std::clamp(value, 0, VScroll1.Max);
    if (value == VScroll1.Value) return;
    VScroll1.Value = value;
    VScroll1_Change();
}

// --- Grips

void frmDocument::Picture1_MouseDown(int, int, float X, float Y) {
    // Where inside the grip the mouse went down, in twips. One start point serves all three grips,
    // since only one is dragged at a time.
    GripStartX = X;
    GripStartY = Y;
}
void frmDocument::Picture2_MouseDown(int b, int s, float X, float Y) {
    Picture1_MouseDown(b, s, X, Y);
}
void frmDocument::Picture3_MouseDown(int b, int s, float X, float Y) {
    Picture1_MouseDown(b, s, X, Y);
}
void frmDocument::Picture1_MouseMove(int b, int, float X, float Y) {
    gripMove(0, b, X, Y);
}
void frmDocument::Picture2_MouseMove(int b, int, float X, float Y) {
    gripMove(1, b, X, Y);
}
void frmDocument::Picture3_MouseMove(int b, int, float X, float Y) {
    gripMove(2, b, X, Y);
}

// Carries out one step of a drag. Grip 0 changes the width, 2 the height and 1 both. The mouse
// position is relative to the grip, and the grip moves by the same amount as the picture's edge,
// so each step adds only the distance since the last one. With a start of 60 and X = 210, a width
// of 3375 becomes 3525 and the grip moves 150 too, which brings the pointer back to 60 within it.
void frmDocument::gripMove(int grip, int Button, float X, float Y) {
    // Resizing runs the layout and moves widgets, which may bring another move for the same grip;
    // such a nested move is dropped. Only a left button held alone drags.
    if (gripBusy_[grip] || Button != 1) return;
    gripBusy_[grip] = true;
    // An empty start point counts as 0.
    const float startX = GripStartX.value_or(0.0f), startY = GripStartY.value_or(0.0f);
    auto moved = [](double old, float delta, float start) {
        // Each of the two steps is rounded to single precision before the result is widened again;
        // a plain double sum could differ in the last digits.
        return static_cast<double>(static_cast<float>(static_cast<float>(old) + delta) - start);
    };
    Control* grips[] = {&Picture1, &Picture2, &Picture3};
    auto place = [&](int g) {
        const auto p = DocumentLayout::gripPlaces(DrawIMG.Left(), DrawIMG.Top(), DrawIMG.Width(),
                                                  DrawIMG.Height());
        const QPointF at = g == 0 ? p.right : g == 1 ? p.corner : p.bottom;
        grips[g]->Move(at.x(), at.y());
    };
    // The dragged grip is first put at its exact place for the current size, because the mouse
    // distance is then added to that place.
    place(grip);
    const bool horizontal = grip != 2, vertical = grip != 0;
    if (horizontal) DrawIMG.setWidth(moved(DrawIMG.Width(), X, startX));
    if (vertical) DrawIMG.setHeight(moved(DrawIMG.Height(), Y, startY));
    if (horizontal) grips[grip]->Left = moved(grips[grip]->Left, X, startX);
    if (vertical) grips[grip]->Top = moved(grips[grip]->Top, Y, startY);
    // The other two grips are worked out afresh from the new picture size.
    for (int g = 0; g < 3; ++g) {
        if (g != grip) place(g);
    }
    syncWidgets();
    if (grip == 1) view_->update();
    gripBusy_[grip] = false;
}

// --- View menu

void frmDocument::mnuOptions_Click() {
    if (!host_) return;
    // Tests isHidden rather than isVisible, because a panel inside a main window that is not on
    // screen counts as not visible even when nobody has hidden it.
    host_->Options->setVisible(host_->Options->isHidden());
    // The mark is read back from the panel. Qt has already flipped it on the click, so setting it
    // from the real state keeps the two together.
    mnuOptions->setChecked(!host_->Options->isHidden());
}

void frmDocument::mnuViewColors_Click() {
    mnuViewColors->setChecked(!mnuViewColors->isChecked());
    if (host_) host_->Picture1->setVisible(mnuViewColors->isChecked());
    SaveSetting("Settings", "ShowColors", boolText(mnuViewColors->isChecked()));
}

void frmDocument::mnuViewTools_Click() {
    mnuViewTools->setChecked(!mnuViewTools->isChecked());
    if (host_) host_->Toolbar2->setVisible(host_->Toolbar2->isHidden());
    SaveSetting("Settings", "Tools", boolText(mnuViewTools->isChecked()));
}

void frmDocument::mnuViewWindows_Click() {
    if (!host_) return;
    // The host switches its window bar and its own mark; this menu then copies that mark instead
    // of keeping a state of its own.
    host_->mnuViewWindows_Click();
    mnuViewWindows->setChecked(host_->mnuViewWindows->isChecked());
}

// --- Commands passed on to the main window

void frmDocument::mnuFileNew_Click() {
    // Like the handlers after it, this only forwards: the main window has the same command, and a
    // document without a host ignores the choice.
    if (host_) host_->mnuFileNew_Click();
}
void frmDocument::mnuFileOpen_Click() {
    if (host_) host_->mnuFileOpen_Click();
}
void frmDocument::mnuOpenURL_Click() {
    if (host_) host_->mnuOpenURL_Click();
}
void frmDocument::mnuHelpCheckForUpdate_Click() {
    if (host_) host_->mnuHelpCheckForUpdate_Click();
}
void frmDocument::mnuWindowCascade_Click() {
    // Arrange takes the kind of arrangement as a number, 0 to 3 in the order of these four
    // handlers.
    if (host_) host_->Arrange(0);
}
void frmDocument::mnuWindowTileHorizontal_Click() {
    if (host_) host_->Arrange(1);
}
void frmDocument::mnuWindowTileVertical_Click() {
    if (host_) host_->Arrange(2);
}
void frmDocument::mnuWindowArrangeIcons_Click() {
    if (host_) host_->Arrange(3);
}

int frmDocument::Form_OLEDragOver(const QMimeData* data, int effect) {
    // Without a host the answer is 0, so the test for bit 1 fails and the drag is refused.
    return host_ ? host_->MDIForm_OLEDragOver(data, effect) : 0;
}

void frmDocument::Form_OLEDragDrop(const QMimeData* data) {
    if (host_) host_->MDIForm_OLEDragDrop(data);
}

void frmDocument::dragEnterEvent(QDragEnterEvent* event) {
    // Entering is judged like moving, so the cursor shows the right answer from the first moment.
    dragMoveEvent(event);
}

void frmDocument::dragMoveEvent(QDragMoveEvent* event) {
    if (Form_OLEDragOver(event->mimeData(), 1) & 1) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void frmDocument::dropEvent(QDropEvent* event) {
    // The drop is answered as a copy, so the source is not told to remove its own data.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    Form_OLEDragDrop(event->mimeData());
}

// --- Save As

void frmDocument::mnuFileSaveAs_Click() {
    FileDialogRequest r;
    r.filter =
        QStringLiteral("Bitmap files (*.bmp)|*.bmp|JPEG Files (*.jpg)|*.jpg|All files (*.*)|*.*");
    r.defaultExtension = QStringLiteral("bmp");
    const QString name = prompts().saveFile(r);
    // A cancelled dialog gives an empty name. Changed then stays set, which is how
    // Form_QueryUnload learns that nothing was saved.
    if (name.isEmpty()) return;
    // The name's ending chooses the format, not the filter picked in the dialog. "photo.jpg" gives
    // "JPG"; ".jpeg" would give "PEG" and is therefore tested in full below.
    const QString key = name.right(3).toUpper();
    SaveKind kind;
    if (key == "BMP") {
        kind = SaveKind::Bmp;
    } else if (key == "JPG" || name.endsWith(QLatin1String(".jpeg"), Qt::CaseInsensitive)) {
        kind = SaveKind::Jpeg;
    } else {
        MsgBox(QStringLiteral("%1 was not saved: the picture can be saved as BMP (.bmp) or JPEG "
                              "(.jpg).")
                   .arg(DocumentHost::GetFileName(name).isEmpty()
                            ? name
                            : DocumentHost::GetFileName(name)));
        return;
    }
    // An empty text means success. Any other text is shown to the user, and caption and Changed
    // keep their values.
    const QString error = SaveDocumentPicture(*this, name, kind);
    if (!error.isEmpty()) {
        MsgBox(error);
        return;
    }
    // Reached only after a good save, so the window takes the new file's name and closing no
    // longer asks.
    setCaption(DocumentHost::GetFileName(name));
    SHAddToRecentDocs(name);
    Changed = false;
}

// --- Commands of the drawing, editing, printing, scanning, plug-in and effect features

void frmDocument::mnuFilePageSetup_Click() {}
void frmDocument::mnuEditGrid_Click() {
    // Only the command goes to the host, not this document; the other effect handlers work the
    // same way.
    if (host_) host_->LaunchEffect(EffectCommand::Grid);
}
void frmDocument::mnuEditFillGradient_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Gradient);
}
void frmDocument::mnuEditRotate_Click() {}
void frmDocument::mnuEditBrithnest_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Brithnest);
}
void frmDocument::mnuEditContrast_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Contrast);
}
void frmDocument::mnuEffectsInsertImage_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::InsertImage);
}
void frmDocument::mnuInvert_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Invert);
}
void frmDocument::mnuEffectsMix_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Mix);
}
void frmDocument::mnuEffectsDrip_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Drip);
}
void frmDocument::mnuEffectsTypical_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Typical);
}
void frmDocument::mnuVideoFeedBack_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::VideoFeedback);
}
void frmDocument::mnuEffectsCirclize_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Circlize);
}
void frmDocument::mnuEffectsWobbly_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Wobbly);
}
void frmDocument::mnuEffectsWaveing_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::Waveing);
}
void frmDocument::mnuEffectsStndGlass_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::StainedGlass);
}
void frmDocument::mnuEffectsRndWobbly_Click() {
    if (host_) host_->LaunchEffect(EffectCommand::RoundWobbly);
}

// --- Modules

namespace mdlMain {

void SaveUndo() {
    // Has to be called before a command alters the picture, as it keeps the picture of that
    // moment. It works on the host's active document and does nothing when there is none. One
    // level is kept: the earlier undo picture is handed to BitmapReserve.
    DocumentHost* host = Host();
    frmDocument* doc = host ? host->ActiveDocument() : nullptr;
    if (!doc) return;
    // The picture it replaces is memory for the command's result.
    BitmapReserve::give(std::exchange(doc->imgUnDo, doc->DrawIMG.Image()));
    // Storing an undo picture also counts as a change, so from here on closing the document asks
    // about saving until Save As clears the flag.
    doc->Changed = true;
    doc->mnuEditUndo->setEnabled(true);
    doc->mnuEditUndo->setText(QStringLiteral("Undo"));
}

}  // namespace mdlMain

namespace mdlUsflFnctn {

// Counts the documents in the host's list, 0 when there is no host. A document that is just
// closing is still included as long as it is in that list, which Form_QueryUnload allows for.
std::int16_t CountMDIChildren() {
    const DocumentHost* host = Host();
    return host ? static_cast<std::int16_t>(host->documents().size()) : 0;
}

}  // namespace mdlUsflFnctn

}  // namespace lumora
