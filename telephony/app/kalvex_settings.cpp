/*
 * Keeps the program's settings in memory and moves them between Kalvex.ini and the fields, one
 * section at a time. Every loader opens the file afresh and replaces values it checks and finds
 * unusable with defaults, so the rest of the program can rely on their ranges. Every saver hands
 * SaveSection a function that writes its keys; SaveSection commits them together, reports failures
 * and remembers failed sections for a later try. Put reports values that cannot be stored through
 * g_refused, which is set only while a section is being written. The remaining methods derive
 * values from the fields: the announcement for a number, the charge, the recording folder and the
 * numbers for the ISDN device.
 */
#include "telephony/app/kalvex_settings.h"

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <utility>

#include <QStringList>

#include "platform/fs/path_mapping.h"
#include "platform/ini/ini_file.h"
#include "platform/paths/locations.h"
#include "telephony/app/window_place.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/kalvex_ini.h"

namespace kalvex {
namespace {

using platform::ini::IniFile;

// The mode applies to a file that a save creates. For a file that exists already, SaveSection sets
// the same rights through Protect.
IniFile Open(const std::filesystem::path& file) {
    IniFile ini(file);
    ini.setCreateMode(0600);
    return ini;
}

// The file holds the remote-query code: whatever made it, only its owner reads it.
void Protect(const std::filesystem::path& file) {
    ::chmod(file.c_str(), 0600);
}

// Keys and values pass as UTF-8 in both directions, so umlauts survive.
QString Str(const IniFile& ini, const char* section, const QString& key, const QString& def) {
    return QString::fromStdString(ini.readString(section, key.toStdString(), def.toStdString()));
}

// The keys of the section being saved whose values a line of the file cannot hold (a line
// break in a file or folder name): SaveSection tells them.  Settings are saved on the
// program's thread only.
QStringList* g_refused = nullptr;

// A refused value does not stop the section: its key is noted, for example as "[Sounds] CallIn",
// and the other keys are still written. Outside SaveSection the list is null and a refusal goes
// unnoted.
void Put(IniFile& ini, const char* section, const QString& key, const QString& value) {
    if (!ini.writeString(section, key.toStdString(), value.toStdString()) && g_refused)
        *g_refused << QStringLiteral("[%1] %2").arg(QString::fromUtf8(section), key);
}

// A value outside lo..hi gives the default, not the nearer limit: a stored delay of 90 with the
// range 0 to 60 and the default 10 is read as 10.
int IntIn(const IniFile& ini, const char* section, const char* key, int def, int lo, int hi) {
    int v = ini.readInteger(section, key, def);
    return v < lo || v > hi ? def : v;
}

// True for an empty text too, so a caller that needs at least one digit has to test that itself.
// Digits of other scripts do not count.
bool OnlyDigits(const QString& s) {
    for (QChar c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// A one-character key: the value when it is one character of `allowed`, else the default.
QString KeyChar(const IniFile& ini, const char* section, const char* key, const QString& def,
                const QString& allowed) {
    // The length test is needed because contains() looks for a substring: "12" and an empty text
    // would both be found in the list of digits. The comparison respects case, so "a" does not
    // pass for "A".
    QString v = Str(ini, section, key, def);
    return v.size() == 1 && allowed.contains(v) ? v : def;
}

const QString kDtmfKeys = QStringLiteral("0123456789*#ABCD");
const QString kDigits = QStringLiteral("0123456789");

}  // namespace

TKalvexSettings::TKalvexSettings() : File(KalvexIniPath()) {}

// `self` is the public saver that called, kept as a member pointer so that the whole section can
// be written again later from the field values of that time. The result is false both when the
// file could not be written and when single values were refused; in the second case the rest of
// the section has been stored.
bool TKalvexSettings::SaveSection(TSaver self, const std::function<void(IniFile&)>& write) const {
    IniFile ini = Open(File);
    bool ok = false;
    QStringList refused;
    {
        // The update lives only in this block. It has ended before the rights are changed and
        // before the repeated savers further down open the file for themselves.
        IniFile::Update update(ini);
        // Points to a local list, so it has to be null again before this method returns. Repeated
        // savers run after that and set their own list, which keeps their refusals apart from this
        // section's.
        g_refused = &refused;
        write(ini);
        g_refused = nullptr;
        ok = update.commit();
    }
    // Only a file the save could write: not whatever else stands in its place (a link to a
    // device, say).
    if (ok) Protect(File);
    // Removing the entry first means a section waits at most once, however often it fails. The
    // retry loop below empties the list before it runs, so a saver that fails again simply puts
    // itself back.
    std::erase(unsaved_, self);
    if (!ok) {
        unsaved_.push_back(self);
        if (OnError)
            OnError(QStringLiteral("Kalvex.ini kann nicht geschrieben werden: ") +
                    QString::fromStdString(File.string()));
        // No waiting section is tried after a failure, since it would go to the same file; all of
        // them stay in the list until some save succeeds.
        return false;
    }
    // Sections whose save failed before (a full disk) go to the disk now that it takes
    // writes again.
    for (TSaver again : std::exchange(unsaved_, {})) (this->*again)();
    // The rest of the section is on the disk; a value that no line can hold stays unsaved
    // however often it is tried, and is told rather than passed over.
    if (!refused.isEmpty()) {
        if (OnError)
            OnError(QStringLiteral("Einstellung kann nicht gespeichert werden (Zeilenumbruch): ") +
                    refused.join(QStringLiteral(", ")));
        return false;
    }
    return true;
}

// Missing coordinates are read as kNoPlace. Top and Left have no range check, unlike the size,
// where a width of 100 gives kDefaultWidth.
void TKalvexSettings::LoadMainWindowSettings() {
    IniFile ini = Open(File);
    Api = IntIn(ini, "MainWindow", "API", 2, 1, 2);
    Top = ini.readInteger("MainWindow", "Top", kNoPlace);
    Left = ini.readInteger("MainWindow", "Left", kNoPlace);
    Width = IntIn(ini, "MainWindow", "Width", kDefaultWidth, 320, 10000);
    Height = IntIn(ini, "MainWindow", "Height", 400, 200, 10000);
    Handset = ini.readBool("MainWindow", "Handset", false);
    Forward = ini.readBool("MainWindow", "Forward", false);
    CompleteCall = ini.readBool("MainWindow", "CompleteCall", false);
}

void TKalvexSettings::SaveMainWindowSettings() const {
    SaveSection(&TKalvexSettings::SaveMainWindowSettings, [&](IniFile& ini) {
        // kNoPlace only marks that no position is known. It is left out so that the marker does
        // not enter the file as a coordinate.
        if (Top != kNoPlace) WriteChanged(ini, "MainWindow", "Top", Top);
        if (Left != kNoPlace) WriteChanged(ini, "MainWindow", "Left", Left);
        WriteChanged(ini, "MainWindow", "Width", Width);
        WriteChanged(ini, "MainWindow", "Height", Height);
        WriteChanged(ini, "MainWindow", "Forward", Forward ? "1" : "0");
        WriteChanged(ini, "MainWindow", "CompleteCall", CompleteCall ? "1" : "0");
    });
}

void TKalvexSettings::LoadOptions() {
    IniFile ini = Open(File);
    for (int i = 0; i < 10; ++i) {
        // The first number's key has no digit, while the announcements count from 0: slot 0 is
        // "MSN" with "AB0", slot 1 is "MSN1" with "AB1". The shared index ties a number to its
        // announcement, so both arrays have to keep the same order.
        const QString suffix = i ? QString::number(i) : QString();
        Msn[i] = Str(ini, "Optionen", "MSN" + suffix, {});
        AB[i] = Str(ini, "Optionen", "AB" + QString::number(i), {});
    }
    Vorwahl = Str(ini, "Optionen", "Vorwahl", {});
    Nebenstelle = ini.readBool("Optionen", "Nebenstelle", false);
    Amtholungszeichen = Str(ini, "Optionen", "Amtholungszeichen", {});
    NebenstellenNummer = Str(ini, "Optionen", "NebenstellenNummer", {});
    Entgeld = Str(ini, "Optionen", "Entgeld", QStringLiteral("0.12"));
    Entgeld.replace(u',', u'.');
    bool ok = false;
    // "nan" and "inf" read as numbers, but are no charge.
    const double charge = Entgeld.toDouble(&ok);
    // Text that is no number, an infinite value and a negative one all fall back to the default,
    // while 0 is accepted.
    if (!ok || !std::isfinite(charge) || charge < 0) Entgeld = QStringLiteral("0.12");
    Ablehnen = IntIn(ini, "Optionen", "Ablehnen", 0, 0, 1);
    // Longer text is cut to 20 characters, not replaced by the default.
    SendMsg = Str(ini, "Optionen", "SendMsg", QStringLiteral("Kalvex")).left(20);
    DataFile = Str(ini, "Optionen", "DataFile", QStringLiteral("vorwahlen.txt"));
    EigeneVorwahlen = ini.readBool("Optionen", "EigeneVorwahlen", false);
}

// Builds the keys by the same rule as LoadOptions; a change to one has to be made in the other, or
// stored numbers are no longer found.
void TKalvexSettings::SaveOptions() const {
    SaveSection(&TKalvexSettings::SaveOptions, [&](IniFile& ini) {
        for (int i = 0; i < 10; ++i) {
            Put(ini, "Optionen", "MSN" + (i ? QString::number(i) : QString()), Msn[i]);
            Put(ini, "Optionen", "AB" + QString::number(i), AB[i]);
        }
        Put(ini, "Optionen", "Vorwahl", Vorwahl);
        ini.writeBool("Optionen", "Nebenstelle", Nebenstelle);
        Put(ini, "Optionen", "Amtholungszeichen", Amtholungszeichen);
        Put(ini, "Optionen", "NebenstellenNummer", NebenstellenNummer);
        Put(ini, "Optionen", "Entgeld", Entgeld);
        ini.writeInteger("Optionen", "Ablehnen", Ablehnen);
        Put(ini, "Optionen", "SendMsg", SendMsg);
        Put(ini, "Optionen", "DataFile", DataFile);
        ini.writeBool("Optionen", "EigeneVorwahlen", EigeneVorwahlen);
    });
}

void TKalvexSettings::LoadAnsweringMachine() {
    IniFile ini = Open(File);
    const char* s = "Anrufbeantworter";
    VoiceOn = ini.readBool(s, "Status", false);
    Delay = IntIn(ini, s, "Verzögerung", 10, 0, 60);
    VoiceDir = Str(ini, s, "Verzeichnis", {});
    // This key and StopKey may be any telephone key, including * and # and A to D. The two
    // playback keys below accept digits only.
    Command = KeyChar(ini, s, "Fernabfragekommando", QStringLiteral("*"), kDtmfKeys);
    Pin = Str(ini, s, "PIN", QStringLiteral("813"));
    // The empty test is separate because OnlyDigits accepts an empty text. Four digits or a letter
    // give the default rather than a shortened code.
    if (Pin.isEmpty() || Pin.size() > 3 || !OnlyDigits(Pin)) Pin = QStringLiteral("813");
    // Pads on the left, so a stored "7" becomes "007" and the code has three digits after every
    // load.
    Pin = Pin.rightJustified(3, u'0');
    StopKey = KeyChar(ini, s, "WiedergabeAbbruch", QStringLiteral("#"), kDtmfKeys);
    AllKey = KeyChar(ini, s, "Wiedergabe", QStringLiteral("1"), kDigits);
    NewKey = KeyChar(ini, s, "Wiedergabe neue", QStringLiteral("2"), kDigits);
    EarlyRecord = ini.readBool(s, "Frühaufnahme", false);
    ABWithMic = ini.readBool(s, "ABmitMic", false);
    ABWithSpeaker = ini.readBool(s, "ABmitSpeaker", false);
    ScrollLock = ini.readBool(s, "ScrollLock", false);
}

void TKalvexSettings::SaveAnsweringMachine() const {
    SaveSection(&TKalvexSettings::SaveAnsweringMachine, [&](IniFile& ini) {
        const char* s = "Anrufbeantworter";
        ini.writeBool(s, "Status", VoiceOn);
        ini.writeInteger(s, "Verzögerung", Delay);
        Put(ini, s, "Verzeichnis", VoiceDir);
        Put(ini, s, "Fernabfragekommando", Command);
        Put(ini, s, "PIN", Pin);
        Put(ini, s, "Wiedergabe", AllKey);
        Put(ini, s, "Wiedergabe neue", NewKey);
        Put(ini, s, "WiedergabeAbbruch", StopKey);
        ini.writeBool(s, "Frühaufnahme", EarlyRecord);
        ini.writeBool(s, "ABmitMic", ABWithMic);
        ini.writeBool(s, "ABmitSpeaker", ABWithSpeaker);
        ini.writeBool(s, "ScrollLock", ScrollLock);
    });
}

void TKalvexSettings::LoadSound() {
    IniFile ini = Open(File);
    // The device numbers are kept even while WaveMapper is on. The program's start then ignores
    // them, so switching it off brings the earlier choice back.
    WaveInDevice = IntIn(ini, "Sound", "Aufnahmegerät", 0, 0, 255);
    WaveOutDevice = IntIn(ini, "Sound", "Wiedergabegerät", 0, 0, 255);
    PlaybackOff = ini.readBool("Sound", "AufnahmeAus", false);
    RecordOff = ini.readBool("Sound", "WiedergabeAus", false);
    NoFullDuplex = ini.readBool("Sound", "KeinFullduplex", false);
    WaveMapper = ini.readBool("Sound", "WaveMapper", false);
}

void TKalvexSettings::SaveSound() const {
    SaveSection(&TKalvexSettings::SaveSound, [&](IniFile& ini) {
        ini.writeInteger("Sound", "Aufnahmegerät", WaveInDevice);
        ini.writeInteger("Sound", "Wiedergabegerät", WaveOutDevice);
        ini.writeBool("Sound", "AufnahmeAus", PlaybackOff);
        ini.writeBool("Sound", "WiedergabeAus", RecordOff);
        ini.writeBool("Sound", "KeinFullduplex", NoFullDuplex);
        ini.writeBool("Sound", "WaveMapper", WaveMapper);
    });
}

// A missing key gives an empty text, so an unset sound is an empty file name.
void TKalvexSettings::LoadSounds() {
    IniFile ini = Open(File);
    CallIn = Str(ini, "Sounds", "CallIn", {});
    CallOut = Str(ini, "Sounds", "CallOut", {});
    Busy = Str(ini, "Sounds", "Busy", {});
    Text = Str(ini, "Sounds", "Text", {});
    Beep = Str(ini, "Sounds", "Beep", {});
}

void TKalvexSettings::SaveSounds() const {
    SaveSection(&TKalvexSettings::SaveSounds, [&](IniFile& ini) {
        Put(ini, "Sounds", "CallIn", CallIn);
        Put(ini, "Sounds", "CallOut", CallOut);
        Put(ini, "Sounds", "Busy", Busy);
        Put(ini, "Sounds", "Text", Text);
        Put(ini, "Sounds", "Beep", Beep);
    });
}

void TKalvexSettings::ReadDevices() {
    IniFile ini = Open(File);
    DevicesApi = IntIn(ini, "Devices", "API", 2, 1, 2);
    // Depends on DevicesApi, which has to be read first. With the other interface the field keeps
    // the value it had before.
    if (DevicesApi == 2) Controller = IntIn(ini, "Devices", "Controller", 1, 1, 127);
    DeviceID = IntIn(ini, "Devices", "DeviceID", 0, 0, 0xFFFF);
    LinePhone = IntIn(ini, "Devices", "LinePhone", 0, 0, 1);
}

void TKalvexSettings::WriteDevices() const {
    SaveSection(&TKalvexSettings::WriteDevices, [&](IniFile& ini) {
        ini.writeInteger("Devices", "API", DevicesApi);
        // With the other interface the key is not touched, so a controller number stored earlier
        // stays in the file for a later switch back.
        if (DevicesApi == 2) ini.writeInteger("Devices", "Controller", Controller);
        ini.writeInteger("Devices", "DeviceID", DeviceID);
        ini.writeInteger("Devices", "LinePhone", LinePhone);
    });
}

// The loaders do not depend on each other's fields, so their order is free. ReadDevices is the
// only one with an order inside it.
void TKalvexSettings::LoadAll() {
    LoadMainWindowSettings();
    LoadOptions();
    LoadAnsweringMachine();
    LoadSound();
    LoadSounds();
    ReadDevices();
}

// The first slot with this number wins if it was entered twice. A number in none of the ten slots
// gives an empty name.
QString TKalvexSettings::AnnouncementFileForMsn(const QString& msn) const {
    for (int i = 0; i < 10; ++i)
        if (Msn[i] == msn) return AB[i];
    return {};
}

// Checks again because the field may have been changed since it was loaded, for instance to
// "0,06", which gives 0.06. The replacement works on a copy, so the text itself stays as entered.
// Anything that gives no finite number counts as 0.12.
double TKalvexSettings::ChargePerUnit() const {
    bool ok = false;
    double v = QString(Entgeld).replace(u',', u'.').toDouble(&ok);
    return ok && std::isfinite(v) ? v : 0.12;
}

// Starts from the data folder and leaves it only when a stored folder can be resolved. An empty or
// unresolvable setting therefore still gives a folder.
QString TKalvexSettings::RecordingFolder() const {
    const std::filesystem::path data = platform::paths::dataDir("kalvex");
    QString dir = QString::fromStdString(data.string());
    if (!VoiceDir.isEmpty()) {
        // A folder stored by a Windows build lies below the data folder.
        auto mapped = platform::fs::resolveStoredPath(VoiceDir.toStdString(), data, false);
        if (mapped) dir = QString::fromStdString(mapped->string());
    }
    // The result always ends in one added or existing "/", so callers can append a file name
    // directly.
    if (!dir.endsWith(u'/')) dir += u'/';
    return dir;
}

void TKalvexSettings::ApplyTo(TCapi20& capi) const {
    // Cleared first, so that applying the settings again replaces the numbers instead of adding to
    // them. Empty slots are skipped, so positions can shift: with only slots 0 and 3 filled, slot
    // 3 becomes the second entry.
    capi.MSN.clear();
    for (const QString& m : Msn)
        if (!m.isEmpty()) capi.MSN << m;
    capi.SetSendMsg(SendMsg);
}

}  // namespace kalvex
