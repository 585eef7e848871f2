/*
 * Builds the telephone's main window and keeps it in step with the call manager. User actions run
 * downwards: buttons, menus, sliders, drops and clicks on the status pictures call the manager or
 * one of the On... hooks that the window's owner sets. State comes back through Refresh, which
 * reads the manager's call list, current call, button states and panel texts and writes them into
 * the widgets. The flag refreshing_ separates the two directions, so that a row selected by
 * Refresh is not taken for a choice of the user. The constructor makes the widgets before
 * BuildMenus connects them and calls Refresh last, because Refresh touches nearly everything made
 * before it.
 */
#include "telephony/app/main_window.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QProcess>
#include <QSlider>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/paths/locations.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/drag_drop.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/tray_icon.h"
#include "telephony/app/glyphs.h"

namespace kalvex {
namespace {

// The picture number is an index into the six names and is clamped to them: -1 gives "ONHOOK_OFF"
// and 7 gives "3PTY". The numbers 1 and 2 share one picture on purpose of the table, so names must
// keep their places.
QIcon StatePicture(int picture) {
    static const char* names[6] = {"ONHOOK_OFF", "OFFHOOK", "OFFHOOK", "PARK", "HOLD", "3PTY"};
    return QIcon(Glyph(QString::fromLatin1(names[std::clamp(picture, 0, 5)]), 24));
}

// The call list: its items can be dragged onto each other, and entries onto it.
class TCallListView : public QListWidget {
public:
    // The list is both source and target of drags. The drag itself, the test of what may land and
    // the drop are handled by the overrides below instead of the base class, which would move
    // items about; the order of the items must stay that of the manager's call list.
    explicit TCallListView(TfrmMain& owner) : owner_(owner) {
        setDragEnabled(true);
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        setDragDropMode(QAbstractItemView::DragDrop);
        setDefaultDropAction(Qt::MoveAction);
    }

protected:
    // Replaces the base class's drag, so that the data has the program's own type, which Accepts
    // looks for. The row travels as decimal text, row 2 as "2". Without a current item there is
    // nothing to drag.
    void startDrag(Qt::DropActions) override {
        if (!currentItem()) return;
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData;
        mime->setData(QStringLiteral("application/x-kalvex-call"),
                      QByteArray::number(currentRow()));
        drag->setMimeData(mime);
        // exec() returns when the drag is over. IgnoreAction means that no target took the call,
        // which hangs it up; a target that takes a call must therefore accept the drop with
        // another action.
        if (drag->exec(Qt::MoveAction) == Qt::IgnoreAction) owner_.DragLost();
    }
    // Two kinds of drag are taken: a call from this same list, if there is a second call it could
    // be dropped on, and a phone book or log entry from elsewhere. The source is null for a drag
    // from another program, which then counts as "elsewhere" and needs the entry type.
    bool Accepts(const QMimeData* m, QObject* source) const {
        if (source == this) return count() > 1 && m->hasFormat("application/x-kalvex-call");
        return m->hasFormat(QString::fromLatin1(kEntryMimeType));
    }
    void dragEnterEvent(QDragEnterEvent* e) override {
        if (Accepts(e->mimeData(), e->source()))
            e->acceptProposedAction();
        else
            e->ignore();
    }
    // Qt asks again while the pointer moves, and the base class would judge by the types its own
    // model knows. The test has to be the same as on entering, or the drop would be refused on the
    // way.
    void dragMoveEvent(QDragMoveEvent* e) override {
        if (Accepts(e->mimeData(), e->source()))
            e->acceptProposedAction();
        else
            e->ignore();
    }
    // The test is made once more before the data is read. The action is set to a move and accepted
    // first, so that a drag from this list does not come back to startDrag as IgnoreAction and end
    // the call.
    void dropEvent(QDropEvent* e) override {
        if (!Accepts(e->mimeData(), e->source())) return e->ignore();
        e->setDropAction(Qt::MoveAction);
        e->accept();
        if (e->source() == this) {
            // A drop beside the items finds no target: nothing is transferred, but the drop was
            // accepted above, so the call goes on.
            QListWidgetItem* target = itemAt(e->position().toPoint());
            if (target) owner_.DropCallOn(row(target));
            return;
        }
        // An entry is UTF-8 text with tabs between number, name, picture and call-by-call text.
        // Missing fields are harmless, since value() gives an empty string and toInt() then gives
        // 0: "123", tab, "Anna" dials 123 with picture 0.
        const QStringList f =
            QString::fromUtf8(e->mimeData()->data(QString::fromLatin1(kEntryMimeType)))
                .split(u'\t');
        owner_.DropEntry(f.value(0), f.value(1), f.value(2).toInt(), f.value(3));
    }

private:
    TfrmMain& owner_;
};

// A hint that shows a text as it is: a tip that reads like markup would be shown as markup,
// with the pictures it names read from any file.
QString PlainHint(const QString& text) {
    // A number such as 0301234 comes back unchanged; a text like "<b>12</b>" has its angle
    // brackets escaped and is shown literally. The conversion is itself markup, so it is made just
    // for texts that need it.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

}  // namespace

// Does nothing when the mixer is not installed. It is started detached, so it is no child object
// here and may outlive the program; for recording it gets an option that opens it on another tab.
void StartVolumePanel(bool record) {
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pavucontrol"));
    if (tool.isEmpty()) return;
    QProcess::startDetached(tool, record ? QStringList{QStringLiteral("--tab=4")} : QStringList{});
}

// The order matters: the tool buttons must exist before BuildMenus connects them, and the labels,
// panels and menu actions before the Refresh at the end. Widgets made without a parent get one
// when a layout or the window takes them in.
TfrmMain::TfrmMain(TCallManager& manager) : manager_(manager) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Kalvex"));
    auto* central = new QWidget;
    central->setMinimumSize(320, 200);
    setCentralWidget(central);

    ToolPanel = new QWidget;
    ToolPanel->setObjectName(QStringLiteral("ToolPanel"));
    auto* tools = new QHBoxLayout(ToolPanel);
    tools->setContentsMargins(2, 2, 2, 2);
    tools->setSpacing(1);
    btConnect = ToolButton("btConnect", "OFFHOOK", QStringLiteral("Anrufen"));
    btDisconnect = ToolButton("btDisconnect", "ONHOOK", QStringLiteral("Auflegen"));
    btHold = ToolButton("btHold", "HOLD", QStringLiteral("Halten"));
    btRetrieve = ToolButton("btRetrieve", "UNHOLD", QStringLiteral("Freigeben"));
    btSuspend = ToolButton("btSuspend", "PARK", QStringLiteral("Parken"));
    btResume = ToolButton("btResume", "UNPARK", QStringLiteral("Wiederherstellen"));
    bt3pty = ToolButton("bt3pty", "3PTY", QStringLiteral("3er-Konferenz"));
    btBook = ToolButton("btBook", "BOOK", QStringLiteral("Telefonbuch"));
    btLog = ToolButton("btLog", "LOG", QStringLiteral("Logbuch"));
    btUmleit = ToolButton("btUmleit", "FORWARD", QStringLiteral("Umleiten"));
    sbtNoFullDuplex = ToolButton("sbtNoFullDuplex", "MICRO", QStringLiteral("Sprechen"));
    // A button takes its place in the bar, and its parent, from this loop. One made above but left
    // out here would belong to nobody and not appear in the bar.
    for (QToolButton* b : {btConnect, btDisconnect, btHold, btRetrieve, btSuspend, btResume, bt3pty,
                           btUmleit, btBook, btLog, sbtNoFullDuplex})
        tools->addWidget(b);
    tools->addStretch();
    // Hidden explicitly, so that showing the window does not show it too; showEvent decides from
    // NoFullDuplex.
    sbtNoFullDuplex->hide();

    ListView = new TCallListView(*this);
    ListView->setObjectName(QStringLiteral("ListView"));
    ListView->setIconSize(QSize(24, 24));
    // Two filters are needed for the list: key presses arrive at the list itself, while the width
    // the names must fit into is that of its viewport.
    ListView->installEventFilter(this);
    listViewport_ = ListView->viewport();
    listViewport_->installEventFilter(this);

    VolumePanel = new QWidget;
    VolumePanel->setObjectName(QStringLiteral("VolumePanel"));
    auto* volume = new QVBoxLayout(VolumePanel);
    volume->setContentsMargins(2, 2, 2, 10);
    auto* speaker = new QLabel;
    // The object names of the two pictures are more than labels: eventFilter finds them by the
    // prefix "Volume" and tells the microphone by its full name. Renaming them cuts off the double
    // click.
    speaker->setObjectName(QStringLiteral("VolumeSpeaker"));
    speaker->setPixmap(Glyph(QStringLiteral("SPEAKER")));
    speaker->installEventFilter(this);
    auto* micro = new QLabel;
    micro->setObjectName(QStringLiteral("VolumeMicro"));
    micro->setPixmap(Glyph(QStringLiteral("MICRO")));
    micro->installEventFilter(this);
    VolumeOutTrackBar = new QSlider(Qt::Vertical);
    VolumeInTrackBar = new QSlider(Qt::Vertical);
    // The range is that of a 16-bit number, so the casts to uint16_t in the handlers below lose
    // nothing.
    for (QSlider* s : {VolumeOutTrackBar, VolumeInTrackBar}) s->setRange(0, 65535);
    auto* sliders = new QHBoxLayout;
    sliders->addWidget(VolumeOutTrackBar);
    sliders->addWidget(VolumeInTrackBar);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(speaker);
    pictures->addWidget(micro);
    volume->addLayout(pictures);
    volume->addSpacing(10);
    volume->addLayout(sliders, 1);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(1);
    body->addWidget(ListView, 1);
    body->addWidget(VolumePanel);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(ToolPanel);
    layout->addLayout(body, 1);

    // Status bar: LED and status pictures, then the state, number, time and charge.
    auto* pictureBox = new QWidget;
    pictureBox->setFixedWidth(kPanelWidths[0]);
    auto* pb = new QHBoxLayout(pictureBox);
    pb->setContentsMargins(2, 1, 2, 1);
    pb->setSpacing(2);
    Led = new QLabel;
    Led->setObjectName(QStringLiteral("Led"));
    ImgMicro = new QLabel;
    ImgMicro->setObjectName(QStringLiteral("ImgMicro"));
    ImgSpeaker = new QLabel;
    ImgSpeaker->setObjectName(QStringLiteral("ImgSpeaker"));
    ImgCasette = new QLabel;
    ImgCasette->setObjectName(QStringLiteral("ImgCasette"));
    for (QLabel* l : {Led, ImgMicro, ImgSpeaker, ImgCasette}) {
        l->installEventFilter(this);
        pb->addWidget(l);
    }
    // The panels sit in a row of their own, which takes the status bar's width whatever its
    // panels would like; they are fitted into it whenever it changes.
    StatusPanels = new QWidget;
    StatusPanels->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    StatusPanels->installEventFilter(this);
    constexpr int kGap = 6;
    auto* row = new QHBoxLayout(StatusPanels);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kGap);
    row->addWidget(pictureBox);
    for (int i = 1; i < 5; ++i) {
        Panels[i] = new QLabel;
        Panels[i]->setObjectName(QStringLiteral("Panel%1").arg(i));
        Panels[i]->setFixedWidth(kPanelWidths[i]);
        Panels[i]->setTextFormat(Qt::PlainText);  // the caller's number, as it came
        row->addWidget(Panels[i]);
    }
    row->addStretch(1);
    // The row is never narrower than the panels at their own widths (with the gaps, one more
    // for the stretch at its end).
    int least = 5 * kGap;
    // Six things stand in the row, the picture box, four panels and the stretch, which makes five
    // gaps: 5 * 6 = 30 pixels on top of the widths added here. FitStatusPanels counts the same
    // five gaps; both must change together.
    for (int w : kPanelWidths) least += w;
    StatusPanels->setMinimumWidth(least);
    statusBar()->addWidget(StatusPanels, 1);
    // Place 0 is taken by the picture box, which is no label. Loops over Panels therefore start at
    // 1.
    Panels[0] = nullptr;
    Panels[2]->setToolTip(QStringLiteral("Rufnummer"));
    Panels[3]->setToolTip(QStringLiteral("Zeit"));
    Panels[4]->setToolTip(QStringLiteral("Charge"));

    BuildMenus();

    // Made here but not yet running: showEvent starts it when the window is first shown.
    TimerComp = new QTimer(this);
    TimerComp->setInterval(1000);
    connect(TimerComp, &QTimer::timeout, this, [this] { manager_.TimerCompTimer(); });

    // The signal also comes when code changes the row. Ignored are changes made by Refresh, row -1
    // when nothing is current, and the row the manager already has as its current call.
    connect(ListView, &QListWidget::currentRowChanged, this, [this](int row) {
        if (!refreshing_ && row >= 0 && row != manager_.CurrentCall) manager_.ListViewChange(row);
    });
    connect(VolumeOutTrackBar, &QSlider::valueChanged, this,
            [this](int v) { manager_.SetPlaybackVolume(std::uint16_t(v)); });
    connect(VolumeInTrackBar, &QSlider::valueChanged, this,
            [this](int v) { manager_.SetRecordingVolume(std::uint16_t(v)); });
    // The button works while it is held down: playback is closed before recording is opened, and
    // letting go does the reverse in the same manner, closing first.
    connect(sbtNoFullDuplex, &QToolButton::pressed, this, [this] {
        manager_.ClosePlayback();
        manager_.OpenRecording();
    });
    connect(sbtNoFullDuplex, &QToolButton::released, this, [this] {
        manager_.CloseRecording();
        manager_.OpenPlayback();
    });
    {
        // The sliders are already connected, so without the blockers setting the first one would
        // send a volume back to the manager while the window is still being built.
        const QSignalBlocker a(VolumeOutTrackBar), b(VolumeInTrackBar);
        VolumeOutTrackBar->setValue(manager_.PlaybackVolume());
        VolumeInTrackBar->setValue(manager_.RecordingVolume());
    }
    resize(TKalvexSettings::kDefaultWidth, 400);
    DragDrop = new TDragDrop(this);
    DragDrop->SetActive(true);
    // Of several files dropped together the first is played. first() needs a list that is not
    // empty, so this handler relies on being called with at least one file.
    DragDrop->OnFilesDropped = [this](int) { manager_.PlayIntoCall(DragDrop->Files.first()); };
    TrayIcon = new TTrayIcon(this);
    auto* trayMenu = new QMenu(this);
    connect(trayMenu->addAction(QStringLiteral("Öffnen")), &QAction::triggered, this, [this] {
        showNormal();
        raise();
        activateWindow();
    });
    connect(trayMenu->addAction(QStringLiteral("Beenden")), &QAction::triggered, this,
            [this] { close(); });
    TrayIcon->PopupMenu = trayMenu;
    TrayIcon->SetIcon(QIcon(Glyph(QStringLiteral("OFFHOOK"), 32)));
    TrayIcon->SetHint(QStringLiteral("Kalvex"));
    TrayIcon->SetSeparateIcon(true);
    TrayIcon->OnDblClick = [this] {
        showNormal();
        raise();
        activateWindow();
    };
    TrayIcon->SetActive(true);
    Refresh();
}

// A call dropped on another is transferred if the target is on hold. A row out of range, the
// current call itself and a target in another state are passed over without a message.
void TfrmMain::DropCallOn(int row) {
    if (row < 0 || row >= int(manager_.CallList.size()) || row == manager_.CurrentCall) return;
    if (manager_.CallList[row].State == csHeldCall) manager_.Transfer(row);
}

void TfrmMain::DropEntry(const QString& Number, const QString& Name, int Picture,
                         const QString& CallByCall) {
    // An entry without a number cannot be dialled and is dropped before it reaches the list.
    if (Number.isEmpty()) return;
    manager_.AddCall(Number, Name, 0, csIdle, Picture, CallByCall, QString());
    // The row to dial is asked for after the call was added, not assumed to be the last one. A
    // negative answer leaves the current call as it is.
    if (const int i = manager_.FirstUndialledCall(); i >= 0) manager_.CurrentCall = i;
    manager_.MakeCall(TDialOrigin::CallList);
}

// Needs no row: pressing the mouse on an item makes it the list's current row, and the
// currentRowChanged handler has by then reported it to the manager.
void TfrmMain::DragLost() {
    manager_.Disconnect();
}

TfrmMain::~TfrmMain() = default;

// The button has no parent yet; the caller must put it into a layout. The glyph is drawn at 24
// pixels to match the icon size.
QToolButton* TfrmMain::ToolButton(const char* name, const char* glyph, const QString& hint) {
    auto* b = new QToolButton;
    b->setObjectName(QString::fromLatin1(name));
    b->setIcon(QIcon(Glyph(QString::fromLatin1(glyph), 24)));
    b->setIconSize(QSize(24, 24));
    b->setAutoRaise(true);
    b->setToolTip(hint);
    return b;
}

// Makes the actions and connects them, most of the call actions together with their tool button.
// It runs once, from the constructor, when the hooks are still unset; that is why they are tested
// at the click and not here.
void TfrmMain::BuildMenus() {
    QMenu* call = menuBar()->addMenu(QStringLiteral("&Verbindung"));
    miConnect = call->addAction(QStringLiteral("&Anrufen"));
    miDisconnect = call->addAction(QStringLiteral("A&uflegen"));
    call->addSeparator();
    miHold = call->addAction(QStringLiteral("Halten"));
    miRetrieve = call->addAction(QStringLiteral("Freigeben"));
    miSuspend = call->addAction(QStringLiteral("Parken"));
    miResume = call->addAction(QStringLiteral("Wiederherstellen"));
    mi3pty = call->addAction(QStringLiteral("3er-Konferenz"));
    miForward = call->addAction(QStringLiteral("Umleiten"));
    call->addSeparator();
    miQuit = call->addAction(QStringLiteral("Programm &beenden"));
    QMenu* options = menuBar()->addMenu(QStringLiteral("&Optionen"));
    miDevices = options->addAction(QStringLiteral("&Kommunikation"));
    miSound = options->addAction(QStringLiteral("&Sound"));
    miIsdn = options->addAction(QStringLiteral("&ISDN"));
    miAnsweringMachine = options->addAction(QStringLiteral("&Anrufbeantworter"));
    miSounds = options->addAction(QStringLiteral("K&länge"));
    QMenu* windows = menuBar()->addMenu(QStringLiteral("&Fenster"));
    miDatabase = windows->addAction(QStringLiteral("Datenbank"));
    // Hidden until Ctrl+D in the call list shows it, see eventFilter.
    miDatabase->setVisible(false);
    miDebug = windows->addAction(QStringLiteral("Debug"));
    miLog = windows->addAction(QStringLiteral("&Logbuch"));
    miBook = windows->addAction(QStringLiteral("Telefonbuch"));
    miDialPad = windows->addAction(QStringLiteral("Telefontasten"));
    windows->addSeparator();
    miToolbar = windows->addAction(QStringLiteral("Toolbar"));
    miToolbar->setCheckable(true);
    miToolbar->setChecked(true);
    QMenu* help = menuBar()->addMenu(QStringLiteral("&Hilfe"));
    miHelp = help->addAction(QStringLiteral("Hilfethemen"));
    miInfo = help->addAction(QStringLiteral("&Info"));

    // Connects one function to a menu action and a tool button, either of which may be null.
    // Having both go through one function keeps them from drifting apart. With the window as
    // context the connections end with it.
    auto both = [this](QAction* a, QToolButton* b, std::function<void()> f) {
        if (a) connect(a, &QAction::triggered, this, f);
        if (b) connect(b, &QToolButton::clicked, this, f);
    };
    both(miConnect, btConnect, [this] {
        if (OnConnectClick) OnConnectClick();
    });
    both(miDisconnect, btDisconnect, [this] { manager_.Disconnect(); });
    both(miHold, btHold, [this] { manager_.HoldCall(); });
    both(miRetrieve, btRetrieve, [this] { manager_.RetrieveCall(); });
    both(miSuspend, btSuspend, [this] {
        // The call parked is the one current when the user asked: should it end (or another
        // call become current) while the identity is asked for, no other call is parked.
        const std::uint32_t asked = manager_.GetCallInfo(manager_.CurrentCall).Id;
        const QString identity = OnAskIdentity ? OnAskIdentity() : QString();
        // Calls are compared by Id, since a row number can stay the same while the call in it
        // changes: if the call in row 0 ends and the next one moves up, row 0 is still current but
        // holds another Id. An empty identity is passed on as it is.
        if (manager_.GetCallInfo(manager_.CurrentCall).Id != asked) return;
        manager_.Suspend(identity);
    });
    both(miResume, btResume,
         [this] { manager_.Resume(OnAskIdentity ? OnAskIdentity() : QString()); });
    both(mi3pty, bt3pty, [this] { manager_.ThreePty(); });
    both(miForward, btUmleit, [this] {
        if (OnShowForward) OnShowForward();
    });
    both(miDevices, nullptr, [this] {
        if (OnShowDevices) OnShowDevices();
    });
    both(miAnsweringMachine, nullptr, [this] {
        if (OnShowAnsweringMachine) OnShowAnsweringMachine();
    });
    both(miDebug, nullptr, [this] {
        if (OnShowDebug) OnShowDebug();
    });
    both(miDialPad, nullptr, [this] {
        if (OnShowDialPad) OnShowDialPad();
    });
    both(miQuit, nullptr, [this] { close(); });
    both(miHelp, nullptr, [] {
        // Help: the contents page of the help folder, when there is one.
        const QString page = QString::fromStdString(
            (platform::paths::dataDir("kalvex") / "help" / "contents.html").string());
        if (QFileInfo::exists(page)) QDesktopServices::openUrl(QUrl::fromLocalFile(page));
    });
    both(miToolbar, nullptr, [this] {
        ToolPanel->setVisible(!ToolPanel->isVisible());
        // Triggering a checkable action has already flipped its mark, so the mark is set again
        // from what the panel really does.
        miToolbar->setChecked(ToolPanel->isVisible());
        FormResize();
    });
    // The inner function keeps a reference to the hook, not a copy: a copy would hold the empty
    // hook of construction time and ignore what is assigned later. Pass members of the window
    // here, never a temporary, which would be gone by the time of the click.
    auto show = [](const std::function<void()>& f) {
        return [&f] {
            if (f) f();
        };
    };
    both(miBook, btBook, show(OnShowBook));
    both(miLog, btLog, show(OnShowLog));
    both(miSound, nullptr, show(OnShowSound));
    both(miIsdn, nullptr, show(OnShowOptions));
    both(miSounds, nullptr, show(OnShowSounds));
    both(miInfo, nullptr, show(OnShowAbout));
    both(miDatabase, nullptr, show(OnShowDatabase));
}

// Lays the central widget out at once after a panel was shown or hidden, rather than when the
// event loop gets to it.
void TfrmMain::FormResize() {
    centralWidget()->layout()->activate();
}

// Gives the four text panels their widths and texts. Each wants its own width or that of its text,
// whichever is larger; when the row is too narrow, the extra is taken back and long texts are cut
// with an ellipsis. Runs on Refresh and whenever the row changes its width.
void TfrmMain::FitStatusPanels() {
    int want[5] = {};
    int total = 0;
    for (int i = 1; i < 5; ++i) {
        const int needed = Panels[i]->fontMetrics().horizontalAdvance(manager_.Panels[i]) + 10;
        want[i] = std::max(kPanelWidths[i], needed);
        total += want[i];
    }
    // The row's room for the panels: its width less the pictures and the gaps (one more for
    // the stretch at its end).
    const int spacing = StatusPanels->layout()->spacing();
    // Zero or less means that everything fits; the loop is then skipped and the stretch takes the
    // spare room.
    int excess = total - (StatusPanels->width() - kPanelWidths[0] - 5 * spacing);
    // Taken from what the widest panels have beyond their own widths.
    while (excess > 0) {
        int widest = 0, surplus = 0;
        for (int i = 1; i < 5; ++i)
            if (want[i] - kPanelWidths[i] > surplus) {
                widest = i;
                surplus = want[i] - kPanelWidths[i];
            }
        // No panel has anything above its own width left to give. The row's minimum width, set in
        // the constructor, is meant for just this case.
        if (surplus <= 0) break;
        // Say two panels are 40 and 10 above their own widths and 45 pixels are missing: the first
        // round cuts min(45, 40) = 40 from the one, the second min(5, 10) = 5 from the other. A
        // round either settles the excess or brings one panel down to its own width, so the loop
        // ends after four cuts at the latest.
        const int cut = std::min(excess, surplus);
        want[widest] -= cut;
        excess -= cut;
    }
    for (int i = 1; i < 5; ++i) {
        QLabel* p = Panels[i];
        const QString& text = manager_.Panels[i];
        const QFontMetrics fm = p->fontMetrics();
        p->setFixedWidth(want[i]);
        // Measured from the manager's full text and not from what the label shows, so a text cut
        // earlier comes back whole when there is room. The 10 pixels must equal those added above,
        // or a panel with the width it asked for would still be cut.
        p->setText(fm.horizontalAdvance(text) + 10 > want[i]
                       ? fm.elidedText(text, Qt::ElideRight, std::max(0, want[i] - 10))
                       : text);
    }
}

// Shortens names in the display alone; the manager's list keeps them whole, so a wider list brings
// them back.
void TfrmMain::FitCallNames() {
    const auto& calls = manager_.CallList;
    // The room an item has for its text: the list's width less the picture and the margins
    // the style sets around each of them.
    const int margin = ListView->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ListView) + 1;
    // With a style margin of 2 the margin is 3, and a viewport 300 wide leaves 300 - 24 - 4 * 3 =
    // 264 pixels for the name.
    const int room = ListView->viewport()->width() - ListView->iconSize().width() - 4 * margin;
    const QFontMetrics fm = ListView->fontMetrics();
    // Bounded by both lists, because a resize can call this before Refresh has matched the items
    // to the calls.
    for (int i = 0; i < int(calls.size()) && i < ListView->count(); ++i) {
        const QString& name = calls[size_t(i)].Name;
        const QString shown = fm.horizontalAdvance(name) > room
                                  ? fm.elidedText(name, Qt::ElideRight, std::max(0, room))
                                  : name;
        QListWidgetItem* item = ListView->item(i);
        // Unchanged items are left alone, which spares the list a repaint.
        if (item->text() != shown) item->setText(shown);
    }
}

// Brings the window to the manager's present state; it can be called at any time after
// construction and changes nothing in the manager.
void TfrmMain::Refresh() {
    refreshing_ = true;
    // The items are reused and just the difference in count is added or removed at the end.
    // takeItem hands the item over, so it has to be deleted here. Removing or adding items can
    // move the current row, hence the flag is already set.
    const auto& calls = manager_.CallList;
    while (ListView->count() > int(calls.size())) delete ListView->takeItem(ListView->count() - 1);
    while (ListView->count() < int(calls.size())) ListView->addItem(QString());
    for (int i = 0; i < int(calls.size()); ++i) {
        QListWidgetItem* item = ListView->item(i);
        item->setToolTip(PlainHint(calls[i].Number));
        item->setIcon(StatePicture(TCallManager::StatePicture(calls[i].State)));
    }
    FitCallNames();
    if (!calls.empty()) ListView->setCurrentRow(manager_.CurrentCall);
    // Cleared after setCurrentRow, whose signal is delivered before it returns; cleared earlier,
    // the row would go back to the manager as a user's choice.
    refreshing_ = false;

    const TCallButtons& b = manager_.Buttons;
    // The pairs and the states below are matched by position, so a new button goes into both at
    // the same place. Button and menu action get the same state.
    const std::pair<QToolButton*, QAction*> pairs[] = {
        {btDisconnect, miDisconnect}, {btHold, miHold},     {btRetrieve, miRetrieve},
        {btSuspend, miSuspend},       {btResume, miResume}, {bt3pty, mi3pty},
        {btUmleit, miForward}};
    const bool states[] = {b.Disconnect, b.Hold,     b.Retrieve, b.Suspend,
                           b.Resume,     b.ThreePty, b.Forward};
    for (std::size_t i = 0; i < std::size(pairs); ++i) {
        pairs[i].first->setEnabled(states[i]);
        pairs[i].second->setEnabled(states[i]);
    }
    FitStatusPanels();
    Led->setPixmap(
        Glyph(manager_.LedRed ? QStringLiteral("LED_ROT") : QStringLiteral("LED_ROT_DUNKEL")));
    Led->setToolTip(manager_.LedHint);
    ImgMicro->setPixmap(
        Glyph(manager_.MicroOn ? QStringLiteral("MICRO") : QStringLiteral("MICRO_OFF")));
    ImgMicro->setToolTip(manager_.MicroOn ? QStringLiteral("Aufnahme aktiv")
                                          : QStringLiteral("Aufnahme inaktiv"));
    ImgSpeaker->setPixmap(
        Glyph(manager_.SpeakerOn ? QStringLiteral("SPEAKER") : QStringLiteral("SPEAKER_OFF")));
    ImgSpeaker->setToolTip(manager_.SpeakerOn ? QStringLiteral("Wiedergabe aktiv")
                                              : QStringLiteral("Wiedergabe inaktiv"));
    ImgCasette->setPixmap(
        Glyph(manager_.CasetteOn ? QStringLiteral("CASETTE") : QStringLiteral("CASETTE_OFF")));
    ImgCasette->setToolTip(manager_.CasetteOn ? QStringLiteral("Aufzeichnung aktiv")
                                              : QStringLiteral("Aufzeichnung inaktiv"));
}

// Runs again whenever the window comes back, for instance from the tray; the timer and the
// first-time hook belong to the first showing.
void TfrmMain::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    if (FirstActivate) {
        // Cleared before the hook runs, so that a hook which shows the window again does not start
        // itself a second time.
        FirstActivate = false;
        TimerComp->start();
        if (OnActivateFirst) OnActivateFirst();
    }
    sbtNoFullDuplex->setVisible(NoFullDuplex);
}

// Gathers the events of the child widgets that have no class of their own for them. Resizes are
// acted on and passed on; true is returned for keys and clicks that are used up here.
bool TfrmMain::eventFilter(QObject* watched, QEvent* e) {
    if (watched == StatusPanels && e->type() == QEvent::Resize) FitStatusPanels();
    if (watched == listViewport_ && e->type() == QEvent::Resize) FitCallNames();
    if (watched == ListView && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // Control must be the sole modifier: Ctrl+Shift+D goes on to the list.
        if (k->modifiers() == Qt::ControlModifier) {
            if (k->key() == Qt::Key_D) {
                miDatabase->setVisible(!miDatabase->isVisible());
                return true;
            }
            if (k->key() == Qt::Key_V) {
                VolumePanel->setVisible(!VolumePanel->isVisible());
                FormResize();
                return true;
            }
        }
    }
    // The second press of a double click arrives as a different event type, so a double click on
    // one of these pictures switches once and not there and back.
    if (e->type() == QEvent::MouseButtonPress) {
        if (watched == Led) {
            manager_.LedClick();
            return true;
        }
        if (watched == ImgCasette) {
            manager_.CasetteClick();
            return true;
        }
        if (watched == ImgMicro) {
            // The manager's present state decides the direction, not the picture shown.
            manager_.MicroOn ? manager_.CloseRecording() : manager_.OpenRecording();
            return true;
        }
        if (watched == ImgSpeaker) {
            manager_.SpeakerOn ? manager_.ClosePlayback() : manager_.OpenPlayback();
            return true;
        }
    }
    if (e->type() == QEvent::MouseButtonDblClick && watched->objectName().startsWith(u"Volume")) {
        StartVolumePanel(watched->objectName() == u"VolumeMicro");
        return true;
    }
    return QMainWindow::eventFilter(watched, e);
}

}  // namespace kalvex
