#pragma once
// The program: its components and windows, made in the order of its start and destroyed
// in the order of its end.  main() makes one and runs the event loop; tests make one in
// their own process.

#include <QStringList>
#include <memory>

namespace telephony {
class TWaveOut;
class TWaveIn;
}  // namespace telephony

namespace kalvex {

class TCapi20;
class TTapi;
class TCallLog;
class TBookStore;
class TPictureStore;
class TfrmBuch;
class TfrmDB;
class TfrmMapi;
class TfrmLog;
class TfrmOptions;
class TfrmSound;
class TfrmVoices;
class TAboutBox;
class TKalvexDde;
class TCallManager;
class TScrollLockLamp;
class TfrmMain;
class TfrmDebug;
class TfrmGeraete;
class TfrmNewCall;
class TfrmAutoVoice;
class TfrmForward;
class TfrmComplete;
class TfrmByteStr;
class TfrmDial;
struct TKalvexSettings;

class TKalvexProgram {
public:
    TKalvexProgram();
    // Ends as "Programm beenden" does: calls are cleared and every window's section of the
    // settings file is written.
    ~TKalvexProgram();

    // Writes what the end of the program writes while it goes on running: the sections of
    // the main window, the windows with remembered places and the sounds, the call log and
    // the phone book (the desktop session asks for it before it ends).
    void SaveSettings();
    // The same when the process ends past the program's own end (exit() of a library, as
    // when the display went away): nothing is shown of it.
    void SaveBeforeExit();

    std::unique_ptr<TKalvexSettings> Settings;
    std::unique_ptr<TCallLog> CallLog;
    std::unique_ptr<TScrollLockLamp> ScrollLock;
    std::unique_ptr<telephony::TWaveOut> WaveOut;
    std::unique_ptr<telephony::TWaveIn> WaveIn;
    std::unique_ptr<TCapi20> Capi;
    std::unique_ptr<TTapi> Tapi;
    std::unique_ptr<TBookStore> Book;
    std::unique_ptr<TPictureStore> Pictures;
    std::unique_ptr<TCallManager> Manager;
    std::unique_ptr<TKalvexDde> Dde;
    // The command line's arguments, run as one macro at the first activation.
    QStringList Arguments;
    std::unique_ptr<TfrmMain> MainWindow;
    TfrmDebug* Debug = nullptr;
    TfrmGeraete* Devices = nullptr;
    TfrmNewCall* NewCall = nullptr;
    TfrmAutoVoice* AutoVoice = nullptr;
    TfrmForward* Forward = nullptr;
    TfrmComplete* CompleteDialog = nullptr;
    TfrmByteStr* ByteStr = nullptr;
    TfrmDial* Dial = nullptr;
    TfrmDB* BookEntries = nullptr;
    TfrmBuch* BookWindow = nullptr;
    TfrmMapi* Mapi = nullptr;
    TfrmLog* LogWindow = nullptr;
    TfrmOptions* Options = nullptr;
    TfrmSound* Sound = nullptr;
    TfrmVoices* Voices = nullptr;
    TAboutBox* About = nullptr;

private:
    void Refresh();
    void SaveMainWindowSettings();
};

}  // namespace kalvex
