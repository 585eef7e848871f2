#pragma once
// The main window: menus, tool bar, call list, volume panel and status bar with the LED
// and the status pictures.  It draws what the call manager holds and hands the user's
// actions to it.

#include <QMainWindow>
#include <QPointer>
#include <functional>

class QAction;
class QLabel;
class QListWidget;
class QSlider;
class QTimer;
class QToolButton;
class QWidget;

namespace kalvex {

class TCallManager;
class TDragDrop;
class TTrayIcon;

// The system's volume panel (its recording page with `record`), when one is installed.
void StartVolumePanel(bool record);

// The MIME type of a phone book or call log entry dragged onto the call list: UTF-8 text
// "number<TAB>name<TAB>picture<TAB>call-by-call prefix".
inline constexpr const char* kEntryMimeType = "application/x-kalvex-entry";

class TfrmMain : public QMainWindow {
public:
    // The status bar's widths: the pictures (LED, microphone, loudspeaker, cassette), then
    // the panels of the state, the number, the time and the charge.
    static constexpr int kPanelWidths[5] = {76, 64, 96, 64, 50};

    explicit TfrmMain(TCallManager& manager);
    ~TfrmMain() override;

    // Redraws from the call manager's state.
    void Refresh();
    // What dragging in the call list does: a call dropped on a held call joins the two
    // (explicit call transfer); an entry dropped on the list is dialled; a call dragged
    // out of the list and dropped nowhere is hung up.
    void DropCallOn(int row);
    void DropEntry(const QString& Number, const QString& Name, int Picture,
                   const QString& CallByCall);
    void DragLost();
    // Lays out the client area (tool panel, call list, volume panel).
    void FormResize();
    // Widens every panel of the status bar whose text does not fit: to the text + 10 pixels,
    // at least 32.  The window keeps its size: what the row cannot hold is taken from the
    // widest panels, whose texts are then cut with "…".
    void FitStatusPanels();
    // Shows each call's name in the call list, cut with "…" where the list is too narrow
    // for it: the list neither scrolls sideways nor widens the window.
    void FitCallNames();

    // Actions the program wires to its windows.
    std::function<void()> OnConnectClick;  // dial button: shows the dial field or dials
    std::function<void()> OnShowDialPad;   // "Telefontasten": only shows the dial field
    std::function<void()> OnShowDevices, OnShowAnsweringMachine, OnShowForward, OnShowDebug;
    std::function<void()> OnShowBook, OnShowLog, OnShowSound, OnShowOptions, OnShowSounds,
        OnShowAbout, OnShowDatabase;
    std::function<QString()> OnAskIdentity;
    std::function<void()> OnActivateFirst;  // the first activation

    QWidget* ToolPanel;
    QToolButton *btConnect, *btDisconnect, *btHold, *btRetrieve, *btSuspend, *btResume, *bt3pty,
        *btBook, *btLog, *btUmleit, *sbtNoFullDuplex;
    QListWidget* ListView;
    QWidget* VolumePanel;
    QSlider* VolumeOutTrackBar;
    QSlider* VolumeInTrackBar;
    QLabel* Led;
    QLabel *ImgMicro, *ImgSpeaker, *ImgCasette;
    QLabel* Panels[5];
    QWidget* StatusPanels;  // the row of the LED, the status pictures and the panels
    QTimer* TimerComp;
    QAction *miConnect, *miDisconnect, *miHold, *miRetrieve, *miSuspend, *miResume, *mi3pty,
        *miForward, *miQuit, *miDevices, *miSound, *miIsdn, *miAnsweringMachine, *miSounds,
        *miDatabase, *miDebug, *miLog, *miBook, *miDialPad, *miToolbar, *miHelp, *miInfo;
    // A sound file dropped on the window is played into the current call.
    TDragDrop* DragDrop;
    // The icon in the notification area: "Öffnen" and "Beenden", a double click opens.
    TTrayIcon* TrayIcon;
    bool FirstActivate = true;
    bool NoFullDuplex = false;

protected:
    void showEvent(QShowEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    QToolButton* ToolButton(const char* name, const char* glyph, const QString& hint);
    void BuildMenus();
    TCallManager& manager_;
    bool refreshing_ = false;
    QWidget* listViewport_ = nullptr;  // the call list's, whose width the names are cut to
};

}  // namespace kalvex
