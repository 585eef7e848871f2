#pragma once
// The settings of the program that calls read, by section of "Kalvex.ini".  Each section
// is read and written on its own; a value that is missing or out of range reads as its
// default.  The file holds the remote-query code, so it is kept readable by its owner only.
//
// The dialogs show and edit these values; the call manager reads them when it acts.

#include <QString>
#include <array>
#include <filesystem>
#include <functional>
#include <vector>

#include "telephony/app/window_place.h"

namespace platform::ini {
class IniFile;
}

namespace kalvex {

class TCapi20;

struct TKalvexSettings {
    // ---- MainWindow
    int Api = 2;  // 1 TAPI, 2 CAPI
    // The main window's first width leaves the status bar room for a clearing's reason and
    // a number with its extension.
    static constexpr int kDefaultWidth = 520;
    int Top = kNoPlace, Left = kNoPlace, Width = kDefaultWidth, Height = 400;
    bool Handset = false;
    bool Forward = false;
    bool CompleteCall = false;

    // ---- Optionen
    std::array<QString, 10> Msn;  // Msn[0] is the outgoing number ("MSN"), then MSN1..MSN9
    std::array<QString, 10> AB;   // announcement file of each own number
    QString Vorwahl;
    bool Nebenstelle = false;
    QString Amtholungszeichen;
    QString NebenstellenNummer;
    QString Entgeld = QStringLiteral("0.12");
    int Ablehnen = 0;  // 1: hard reject
    QString SendMsg = QStringLiteral("Kalvex");
    QString DataFile = QStringLiteral("vorwahlen.txt");
    bool EigeneVorwahlen = false;

    // ---- Anrufbeantworter
    bool VoiceOn = false;
    int Delay = 10;    // seconds, 0..60
    QString VoiceDir;  // recordings; '' = the data folder
    QString Command = QStringLiteral("*");
    QString Pin = QStringLiteral("813");
    QString StopKey = QStringLiteral("#");
    QString AllKey = QStringLiteral("1");
    QString NewKey = QStringLiteral("2");
    bool EarlyRecord = false;
    bool ABWithMic = false;
    bool ABWithSpeaker = false;
    bool ScrollLock = false;

    // ---- Sound
    int WaveInDevice = 0;
    int WaveOutDevice = 0;
    bool PlaybackOff = false;  // key "AufnahmeAus"
    bool RecordOff = false;    // key "WiedergabeAus"
    bool NoFullDuplex = false;
    bool WaveMapper = false;

    // ---- Sounds
    QString CallIn, CallOut, Busy, Text, Beep;

    // ---- Devices
    int DevicesApi = 2;
    int Controller = 1;
    int DeviceID = 0;
    int LinePhone = 0;

    std::filesystem::path File;  // "Kalvex.ini" in the configuration folder by default

    TKalvexSettings();

    void LoadMainWindowSettings();
    void SaveMainWindowSettings() const;
    void LoadOptions();
    void SaveOptions() const;
    void LoadAnsweringMachine();
    void SaveAnsweringMachine() const;
    void LoadSound();
    void SaveSound() const;
    void LoadSounds();
    void SaveSounds() const;
    void ReadDevices();
    void WriteDevices() const;
    // Every section.
    void LoadAll();

    bool HardReject() const { return Ablehnen == 1; }
    // The announcement configured for an own number; '' when no own number equals Msn.
    QString AnnouncementFileForMsn(const QString& Msn) const;
    // The charge per unit.
    double ChargePerUnit() const;
    // The folder of the recordings with a trailing "/": the data folder when none is set.
    QString RecordingFolder() const;
    // What the ISDN options hand to the line: the own numbers and the short message.
    void ApplyTo(TCapi20& capi) const;

    // Told when a section cannot be written (a full disk).  Such a section is written again
    // with the next one that can be, so that a save at the program's end carries it.  Told
    // too when a value cannot be stored (a line break in it): the rest of its section is.
    std::function<void(const QString&)> OnError;

private:
    using TSaver = void (TKalvexSettings::*)() const;
    // Writes a section: what `write` puts goes to the disk in one write of the file, which
    // only its owner reads; false when the file cannot be written.
    bool SaveSection(TSaver self, const std::function<void(platform::ini::IniFile&)>& write) const;
    mutable std::vector<TSaver> unsaved_;  // the savers of sections not on the disk
};

}  // namespace kalvex
