/*
 * Builds the whole program in its constructor, connects the parts by callbacks, and takes them
 * down again in the destructor. Settings come first because the sound devices and windows take
 * their start values from them; the line devices, the call manager and the windows follow. Changes
 * reported by the manager pass through Refresh to the windows that show calls. Most callbacks
 * capture the program and use its pointers unchecked, so each is set once its target exists or
 * cannot run before that, and the destructor clears those that could reach a deleted window.
 * Saving gathers the window places, the sounds, the call log and the phone book.
 */
#include "telephony/app/kalvex_program.h"

#include <QHeaderView>
#include <QTimer>

#include "platform/ini/ini_file.h"
#include "platform/translations/translations.h"
#include "telephony/app/auto_voice_form.h"
#include "telephony/app/call_log.h"
#include "telephony/app/book_entries_window.h"
#include "telephony/app/book_store.h"
#include "telephony/app/book_window.h"
#include "telephony/app/picture_store.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/contacts_window.h"
#include "telephony/app/devices_form.h"
#include "telephony/app/dial_pad.h"
#include "telephony/app/kalvex_dde.h"
#include "telephony/app/log_window.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/main_window.h"
#include "telephony/app/new_call_form.h"
#include "telephony/app/scroll_lock.h"
#include "telephony/app/settings_dialogs.h"
#include "telephony/app/version_label.h"
#include "telephony/app/window_place.h"
#include "telephony/app/small_forms.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/tapi.h"
#include "telephony/devices/wave_in.h"
#include "telephony/devices/wave_out.h"

namespace kalvex {

namespace {

// A window chosen by the user comes to the front and takes the keyboard, also one that is
// open already (showing it again would leave it where it is, perhaps behind the main window)
// and a tool window (which a window manager may leave without the focus).
void ShowInFront(QWidget& Window) {
    Window.show();
    Window.raise();
    Window.activateWindow();
}

}  // namespace

TKalvexProgram::TKalvexProgram() {
    // Qt's own texts (Yes and No, the file dialogs) in German, as the program's own are.
    platform::translations::installQtTranslations(QStringLiteral("de"));
    Settings = std::make_unique<TKalvexSettings>();
    // A save of an earlier run that was stopped midway left its temporary file (this is the
    // one copy of the program: no other saves at this moment).
    platform::ini::removeSaveLeftovers(Settings->File);
    Settings->LoadAll();
    ScrollLock = std::make_unique<TScrollLockLamp>();

    WaveOut = std::make_unique<telephony::TWaveOut>();
    WaveIn = std::make_unique<telephony::TWaveIn>();
    // Both directions start with the same format: 8 kHz, mono, 16 bits. The DDE macro 8BIT later
    // changes only the sample size, again on both.
    for (telephony::TWaveComponent* w : {static_cast<telephony::TWaveComponent*>(WaveOut.get()),
                                         static_cast<telephony::TWaveComponent*>(WaveIn.get())}) {
        w->SetSamples(telephony::TSamples::_8kHz);
        w->SetStereo(telephony::TStereo::disable);
        w->SetBits(telephony::TBits::_16);
    }
    // With WaveMapper set, -1 is passed instead of the stored device number, which stays untouched
    // in the settings.
    WaveOut->SetDeviceID(Settings->WaveMapper ? -1 : Settings->WaveOutDevice);
    WaveIn->SetDeviceID(Settings->WaveMapper ? -1 : Settings->WaveInDevice);

    Capi = std::make_unique<TCapi20>();
    Capi->SetIncomingCalls({TCIPMask::Telephony});
    Capi->SetCIP(TCIPType::CIPVoice);
    Capi->SetInfoMsg({TInfoMask::Cause, TInfoMask::DateTime, TInfoMask::Display,
                      TInfoMask::UserUser, TInfoMask::Progression, TInfoMask::FacilityInfo,
                      TInfoMask::Charging, TInfoMask::CalledNumber, TInfoMask::ChannelInfo});
    Tapi = std::make_unique<TTapi>();
    Tapi->SetCIP(TCIPType::CIPVoice);
    Tapi->SetDeviceType(TDevType::ISDN);

    CallLog = std::make_unique<TCallLog>();
    // The manager is given the settings, the log, both line devices and both wave devices, so
    // these are made before it, and the destructor removes the manager before the line and wave
    // devices.
    Manager = std::make_unique<TCallManager>(*Settings, *CallLog, Capi.get(), Tapi.get(), *WaveOut,
                                             *WaveIn);
    Book = std::make_unique<TBookStore>();
    Manager->Book = Book.get();
    Manager->BindLineEvents();
    Manager->SetScrollLock = [this](bool on) { ScrollLock->SetScrollLock(on); };
    Manager->RestoreScrollLock = [this] { ScrollLock->RestoreScrollLock(); };

    MainWindow = std::make_unique<TfrmMain>(*Manager);
    MainWindow->NoFullDuplex = Settings->NoFullDuplex;
    PlaceWindow(*MainWindow, Settings->Left, Settings->Top, Settings->Width, Settings->Height);

    // This window and the others held by plain pointers get the main window as their parent and
    // are not deleted by hand: Qt deletes children with their parent, so they end at
    // MainWindow.reset().
    Debug = new TfrmDebug(MainWindow.get(), Settings->File);
    // Copies of this function go to the devices, the stores, the settings and the manager. Each
    // one uses Debug, so the destructor has to take them back before the main window and its
    // children go.
    auto log = [this](const QString& line) { Debug->Add(line); };
    Capi->SetDebugListBox(log);
    Tapi->SetDebugListBox(log);
    Manager->OnDebug = log;
    Settings->OnError = log;
    CallLog->OnError = log;
    // Loaded after OnError is set, so that a failure shows in the debug window. The log's change
    // callbacks are set only further down, once the log window exists.
    CallLog->Load();
    Book->OnError = log;
    Book->Load();
    Pictures = std::make_unique<TPictureStore>();
    Pictures->OnError = log;
    Pictures->LoadPictures();

    Dde = std::make_unique<TKalvexDde>(*Manager, Book.get());
    Dde->OnDebug = log;
    Dde->OnEightBit = [this] {
        WaveOut->SetBits(telephony::TBits::_8);
        WaveIn->SetBits(telephony::TBits::_8);
    };
    // A service that cannot be offered is no reason to stop: the cause is logged and the program
    // runs on without DDE clients. Macros from the command line still work, since they call
    // ExecuteDdeMacro directly.
    if (QString why; !Dde->Start(&why)) log(QStringLiteral("DDE: ") + why);
    // Arguments is read when the window is first activated, not now, so it may be filled after the
    // constructor has returned.
    MainWindow->OnActivateFirst = [this] {
        if (Arguments.isEmpty()) return;
        QString line;
        // Every argument gets a blank in front: "connect" and "0301" become " connect 0301".
        // ParseDdeMacro drops the first blank and splits at the next.
        for (const QString& a : Arguments) line += u' ' + a;
        Dde->ExecuteDdeMacro(TDialOrigin::None, line);
    };

    // The ISDN options hand the own numbers and the short message to the line, a first
    // start writes them with their defaults, and the own area-code list is taken up.
    Options = new TfrmOptions(*Settings, Capi.get(), MainWindow.get());
    Options->PlaySound = [this](const QString& f) { Manager->PlaySound(f); };

    // OpenLine takes no argument, so the stored choice of interface has to be on the manager
    // before the call.
    Manager->ActiveApi = Settings->Api;
    Manager->OpenLine();

    Devices = new TfrmGeraete(*Settings, *Manager, *Capi, *Tapi, MainWindow.get());
    Manager->OnSupplServices = [this] { Devices->ShowSupplServices(); };
    NewCall = new TfrmNewCall(*Manager, *Pictures, MainWindow.get());
    AutoVoice = new TfrmAutoVoice(*Settings, MainWindow.get());
    Forward = new TfrmForward(*Manager, MainWindow.get());
    CompleteDialog = new TfrmComplete(*Manager, MainWindow.get());
    ByteStr = new TfrmByteStr(MainWindow.get());
    Dial = new TfrmDial(*Manager, Book.get(), Settings->File, MainWindow.get());
    BookEntries = new TfrmDB(*Book, *Pictures, MainWindow.get());
    MainWindow->OnShowDatabase = [this] { ShowInFront(*BookEntries); };
    BookWindow = new TfrmBuch(*Book, *Pictures, *Manager, Settings->File, MainWindow.get());
    BookWindow->Editor->PlaySound = [this](const QString& f) { Manager->PlaySound(f); };
    Mapi = new TfrmMapi(Book.get(), MainWindow.get());
    LogWindow = new TfrmLog(*CallLog, *Book, *Pictures, *Manager, *Settings, Settings->File,
                            MainWindow.get());
    LogWindow->BookWindow = BookWindow;
    // These three use LogWindow without a check. They can be set only after it is made, and the
    // destructor clears them before it is deleted.
    CallLog->OnChanged = [this] { LogWindow->Fill(); };
    CallLog->OnRowInserted = [this](int row) { LogWindow->RowInserted(row); };
    CallLog->OnRowChanged = [this](int row) { LogWindow->RowChanged(row); };
    MainWindow->OnShowLog = [this] { ShowInFront(*LogWindow); };
    Sound = new TfrmSound(*Settings, *WaveOut, *WaveIn, MainWindow.get());
    // The main window keeps its own copy of this setting, taken from the settings at the start.
    // The callback keeps that copy in step when the sound dialog changes it.
    Sound->OnNoFullDuplex = [this](bool on) { MainWindow->NoFullDuplex = on; };
    Voices = new TfrmVoices(*Settings, MainWindow.get());
    Voices->PlaySound = [this](const QString& f) { Manager->PlaySound(f); };
    About = new TAboutBox(MainWindow.get());
    MainWindow->OnShowOptions = [this] { ShowInFront(*Options); };
    MainWindow->OnShowSound = [this] { ShowInFront(*Sound); };
    MainWindow->OnShowSounds = [this] { ShowInFront(*Voices); };
    // Unlike the other windows, this one runs modally: the callback returns only when the box is
    // closed.
    MainWindow->OnShowAbout = [this] { About->exec(); };
    BookWindow->OnMapi = [this] {
        // The contacts are read only when the window is opened. A second request while it is
        // visible just brings it forward and leaves its list as it is.
        if (!Mapi->isVisible()) Mapi->ImportOutlookContacts();
        ShowInFront(*Mapi);
    };

    MainWindow->OnShowDevices = [this] { ShowInFront(*Devices); };
    MainWindow->OnShowAnsweringMachine = [this] { ShowInFront(*AutoVoice); };
    MainWindow->OnShowForward = [this] { ShowInFront(*Forward); };
    MainWindow->OnShowDebug = [this] { ShowInFront(*Debug); };
    MainWindow->OnShowBook = [this] { ShowInFront(*BookWindow); };
    MainWindow->OnAskIdentity = [this] { return AskCallIdentity(*ByteStr); };
    MainWindow->OnShowDialPad = [this] { ShowInFront(*Dial); };
    // The first click opens the dial window and a click while it is visible dials. Both cases
    // share one button, so the visible state decides.
    MainWindow->OnConnectClick = [this] {
        if (!Dial->isVisible())
            ShowInFront(*Dial);
        else
            Dial->DialNumber();
    };
    Manager->OnBringToFront = [this] {
        // showNormal also brings back a minimised window. The keyboard focus is not requested
        // here, unlike in ShowInFront.
        MainWindow->showNormal();
        MainWindow->raise();
    };
    // Set only now because Refresh uses the main window, the new-call window and the completion
    // dialog unchecked. The direct call after it catches up with whatever changed while the line
    // was being opened.
    Manager->OnChanged = [this] { Refresh(); };
    Refresh();

    // The windows' places and sizes, and the book's and the log's columns, are written soon
    // after they change: an end that writes nothing (the display gone) finds them.
    new TPlaceKeeper(*MainWindow, [this] { SaveMainWindowSettings(); });
    auto* book = new TPlaceKeeper(*BookWindow, [this] { BookWindow->SaveSettings(); });
    // A dragged column does not move or resize the window itself, so the header's signal is
    // connected to the keeper as well. The log window below needs the same.
    QObject::connect(BookWindow->ReportView->header(), &QHeaderView::sectionResized, book,
                     &TPlaceKeeper::Changed);
    auto* calls = new TPlaceKeeper(*LogWindow, [this] { LogWindow->SaveSettings(); });
    QObject::connect(LogWindow->LogGrid->header(), &QHeaderView::sectionResized, calls,
                     &TPlaceKeeper::Changed);
    new TPlaceKeeper(*Dial, [this] { Dial->SaveSettings(); });
    new TPlaceKeeper(*Debug, [this] { Debug->SaveSettings(); });
}

// Runs at every change the manager reports, so all three windows have to exist for as long as
// OnChanged is set.
void TKalvexProgram::Refresh() {
    MainWindow->Refresh();
    NewCall->Sync();
    CompleteDialog->Sync();
}

void TKalvexProgram::SaveMainWindowSettings() {
    // A maximised or minimised window has no useful place of its own to remember. The last normal
    // place and size stay in the settings, and the section is still written with its other values.
    if (!MainWindow->isMaximized() && !MainWindow->isMinimized()) {
        Settings->Top = MainWindow->y();
        Settings->Left = MainWindow->x();
        Settings->Width = MainWindow->width();
        Settings->Height = MainWindow->height();
    }
    Settings->SaveMainWindowSettings();
}

// Needs every window alive, since each writes its own section. If an earlier save of a settings
// section failed, the first successful save here also tries that section again.
void TKalvexProgram::SaveSettings() {
    SaveMainWindowSettings();
    BookWindow->SaveSettings();
    LogWindow->SaveSettings();
    Dial->SaveSettings();
    Debug->SaveSettings();
    Settings->SaveSounds();
    CallLog->Flush();
    Book->Save();
}

void TKalvexProgram::SaveBeforeExit() {
    // The windows that would show a failure may no longer be shown.
    Settings->OnError = nullptr;
    CallLog->OnError = nullptr;
    Book->OnError = nullptr;
    Pictures->OnError = nullptr;
    // Calls are ended before the save, so that whatever this changes in the log or the settings
    // still reaches the disk.
    Manager->EndCalls();
    SaveSettings();
}

// The order matters throughout. DDE clients are told of the end while the manager and the
// conversations still exist. Callbacks into windows are cleared next, around the ending of the
// calls, and the line devices are closed while their objects are still there. Objects are deleted
// last, users before what they use.
TKalvexProgram::~TKalvexProgram() {
    MainWindow->TimerComp->stop();
    Dde->Close();
    // Its destructor clears the manager's OnDdeItem, so the manager cannot reach the deleted
    // server while the calls are being ended.
    Dde.reset();
    Manager->ShuttingDown = true;
    // Cleared before EndCalls, so that ending the calls does not refresh windows or bring the main
    // window to the front.
    Manager->OnChanged = nullptr;
    Manager->OnBringToFront = nullptr;
    Manager->EndCalls();
    Manager->CloseRecording();
    Manager->ClosePlayback();
    Capi->ClearDebugListBox();
    Tapi->ClearDebugListBox();
    Manager->OnDebug = nullptr;
    Settings->OnError = nullptr;
    CallLog->OnError = nullptr;
    CallLog->OnChanged = nullptr;
    CallLog->OnRowInserted = nullptr;
    CallLog->OnRowChanged = nullptr;
    Book->OnError = nullptr;
    Pictures->OnError = nullptr;
    Capi->Close();
    Tapi->Close();
    Tapi->Shutdown();
    // Reads the window's place, so it has to come before MainWindow.reset(). OnError is already
    // cleared, so a failed write at this point is silent.
    SaveMainWindowSettings();
    ScrollLock->RestoreScrollLock();
    // The windows go before the manager, the line devices and the wave devices, because they were
    // given references to them. What is not reset here goes with the members in reverse order of
    // declaration, the settings last.
    MainWindow.reset();
    Manager.reset();
    Capi.reset();
    Tapi.reset();
    WaveIn.reset();
    WaveOut.reset();
}

}  // namespace kalvex
