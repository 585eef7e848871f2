// Number parts, the settings object and the call log store, with damaged settings and
// damaged log files; the program's settings written while it runs.

#include <sys/stat.h>

#include <new>

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>

#include "app_test_support.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/win_error.h"
#include "platform/ini/ini_file.h"
#include "platform/ini/tests/replacements.h"
#include "telephony/app/book_store.h"
#include "telephony/app/book_window.h"
#include "telephony/app/call_log.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/log_window.h"
#include "telephony/app/main_window.h"
#include "telephony/app/devices_form.h"
#include "telephony/app/dial_pad.h"
#include "telephony/app/grid_lines.h"
#include "telephony/app/number_parts.h"
#include "telephony/app/small_forms.h"
#include "telephony/app/window_place.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

TEST(NumberParts, SplitTheShownLayout) {
    struct Case {
        const char* number;
        const char* area;
        const char* main;
        const char* ext;
    } cases[] = {
        {"(030) 123456-78", "030", "123456", "78"}, {"030/123456", "030", "123456", ""},
        {"(089) 654321", "089", "654321", ""},      {"123456-78", "", "123456", "78"},
        {"0301234567", "", "0301234567", ""},       {"", "", "", ""},
        {"(0 30) 12 34-5 6", "030", "1234", "56"},  {"/..//12", "", "12", ""},
    };
    for (const auto& c : cases) {
        const QString n = QString::fromUtf8(c.number);
        EXPECT_EQ(AreaPart(n), QString::fromUtf8(c.area)) << c.number;
        EXPECT_EQ(MainPart(n), QString::fromUtf8(c.main)) << c.number;
        EXPECT_EQ(ExtensionPart(n), QString::fromUtf8(c.ext)) << c.number;
    }
}

class Settings : public ::testing::Test {
protected:
    void SetUp() override { settings.File = dir.path() / "Kalvex.ini"; }
    void Write(const std::string& text) { std::ofstream(settings.File) << text; }
    audio_testing::TempDir dir;
    TKalvexSettings settings;
};

TEST_F(Settings, ValuesOutOfRangeReadAsTheirDefaults) {
    Write(
        "[MainWindow]\nAPI=7\nWidth=-5\n"
        "[Optionen]\nEntgeld=abc\nAblehnen=9\nSendMsg=" +
        std::string(40, 'x') +
        "\n"
        "[Anrufbeantworter]\nVerzögerung=99\nFernabfragekommando=**\nPIN=12a\n"
        "Wiedergabe=x\nWiedergabe neue=22\nWiedergabeAbbruch=\n"
        "[Devices]\nAPI=0\nController=500\nLinePhone=3\n");
    settings.LoadAll();
    EXPECT_EQ(settings.Api, 2);
    EXPECT_EQ(settings.Width, TKalvexSettings::kDefaultWidth);
    EXPECT_EQ(settings.Entgeld, QStringLiteral("0.12"));
    EXPECT_EQ(settings.Ablehnen, 0);
    EXPECT_EQ(settings.SendMsg.size(), 20);
    EXPECT_EQ(settings.Delay, 10);
    EXPECT_EQ(settings.Command, QStringLiteral("*"));
    EXPECT_EQ(settings.Pin, QStringLiteral("813"));
    EXPECT_EQ(settings.AllKey, QStringLiteral("1"));
    EXPECT_EQ(settings.NewKey, QStringLiteral("2"));
    EXPECT_EQ(settings.StopKey, QStringLiteral("#"));
    EXPECT_EQ(settings.DevicesApi, 2);
    EXPECT_EQ(settings.Controller, 1);
    EXPECT_EQ(settings.LinePhone, 0);
}

// A charge that reads as a number but is none of money: the charges shown would be "nan"
// or "inf".
TEST_F(Settings, AChargeThatIsNoAmountReadsAsTheDefault) {
    for (const char* text : {"nan", "NaN", "inf", "-inf", "+INF", "1e999"}) {
        Write(std::string("[Optionen]\nEntgeld=") + text + "\n");
        settings.LoadOptions();
        EXPECT_EQ(settings.Entgeld, QStringLiteral("0.12")) << text;
        EXPECT_DOUBLE_EQ(settings.ChargePerUnit(), 0.12) << text;
    }
    // As typed into the dialog, unchecked until it is used.
    settings.Entgeld = QStringLiteral("inf");
    EXPECT_DOUBLE_EQ(settings.ChargePerUnit(), 0.12);
}

TEST_F(Settings, ValidValuesRoundTripAndTheFileKeepsItsSecretPrivate) {
    Write(
        "[Anrufbeantworter]\nPIN=7\nVerzögerung=0\nEntgeld=0,25\n[Optionen]\nEntgeld=0,25\n"
        "MSN=123\nMSN3=456\nAB3=/x/ab3.wav\n[Devices]\nAPI=1\nController=9\n");
    ::chmod(settings.File.c_str(), 0644);
    settings.LoadAll();
    EXPECT_EQ(settings.Pin, QStringLiteral("007"));
    EXPECT_EQ(settings.Delay, 0);
    EXPECT_DOUBLE_EQ(settings.ChargePerUnit(), 0.25);
    EXPECT_EQ(settings.AnnouncementFileForMsn(QStringLiteral("456")), QStringLiteral("/x/ab3.wav"));
    EXPECT_EQ(settings.AnnouncementFileForMsn(QStringLiteral("789")), QString());
    EXPECT_EQ(settings.DevicesApi, 1);
    EXPECT_EQ(settings.Controller, 1) << "Controller is read only with CAPI";
    settings.SaveAnsweringMachine();
    struct stat st;
    ASSERT_EQ(::stat(settings.File.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    TKalvexSettings again;
    again.File = settings.File;
    again.LoadAll();
    EXPECT_EQ(again.Pin, QStringLiteral("007"));
    EXPECT_EQ(again.Msn[3], QStringLiteral("456"));
}

// Saving a section writes the file once, however many keys it has, and a save that changes
// nothing does not write it.
TEST_F(Settings, EachSaveWritesTheFileOnce) {
    using platform::ini::testing::ReplacementsDuring;
    Write("[MainWindow]\nAPI=2\n");
    settings.LoadAll();
    struct Case {
        const char* section;
        std::function<void()> save;
    } cases[] = {
        {"MainWindow", [&] { settings.Left = 17; settings.SaveMainWindowSettings(); }},
        {"Optionen", [&] { settings.Msn[4] = "4444"; settings.SaveOptions(); }},
        {"Anrufbeantworter", [&] { settings.Pin = "246"; settings.SaveAnsweringMachine(); }},
        {"Sound", [&] { settings.WaveOutDevice = 2; settings.SaveSound(); }},
        {"Sounds", [&] { settings.Busy = "/b.wav"; settings.SaveSounds(); }},
        {"Devices", [&] { settings.DeviceID = 3; settings.WriteDevices(); }},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReplacementsDuring(settings.File, c.save), 1) << c.section;
        EXPECT_EQ(ReplacementsDuring(settings.File, c.save), 0) << c.section << ", unchanged";
    }
    TKalvexSettings again;
    again.File = settings.File;
    again.LoadAll();
    EXPECT_EQ(again.Left, 17);
    EXPECT_EQ(again.Msn[4], QStringLiteral("4444"));
    EXPECT_EQ(again.Pin, QStringLiteral("246"));
    EXPECT_EQ(again.WaveOutDevice, 2);
    EXPECT_EQ(again.Busy, QStringLiteral("/b.wav"));
    EXPECT_EQ(again.DeviceID, 3);
}

// A section that cannot be written (a full disk; here a folder in the file's place) is told,
// and goes to the disk with the next save that can be written, as the program's end makes.
TEST_F(Settings, ASectionThatCouldNotBeWrittenGoesWithTheNextSave) {
    fs::create_directory(settings.File);
    QStringList errors;
    settings.OnError = [&](const QString& e) { errors << e; };
    settings.Pin = QStringLiteral("246");
    settings.SaveAnsweringMachine();
    EXPECT_EQ(errors, QStringList{"Kalvex.ini kann nicht geschrieben werden: " +
                                  QString::fromStdString(settings.File.string())});
    fs::remove(settings.File);
    // A pipe in the file's place (here behind a link) is not written, nor are its rights
    // changed.
    const fs::path pipe = dir.path() / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    ::chmod(pipe.c_str(), 0644);
    fs::create_symlink(pipe, settings.File);
    settings.SaveSounds();
    EXPECT_EQ(fs::status(pipe).permissions(), fs::perms(0644));
    EXPECT_EQ(errors.size(), 2);
    fs::remove(settings.File);
    settings.SaveSounds();
    TKalvexSettings again;
    again.File = settings.File;
    again.LoadAll();
    EXPECT_EQ(again.Pin, QStringLiteral("246"));
    EXPECT_EQ(errors.size(), 2);
}

// A folder or file name with a line break in it (legal here) cannot stand on a line of the
// file: the save says so, and the rest of the section is on the disk.
TEST_F(Settings, AValueNoLineCanHoldIsToldAndTheRestIsSaved) {
    QStringList errors;
    settings.OnError = [&](const QString& e) { errors << e; };
    settings.VoiceDir = QStringLiteral("/tmp/Nach\nrichten");
    settings.Pin = QStringLiteral("246");
    settings.SaveAnsweringMachine();
    settings.CallIn = QStringLiteral("ring\r.wav");
    settings.Busy = QStringLiteral("busy.wav");
    settings.SaveSounds();
    EXPECT_EQ(errors, (QStringList{
                          "Einstellung kann nicht gespeichert werden (Zeilenumbruch): "
                          "[Anrufbeantworter] Verzeichnis",
                          "Einstellung kann nicht gespeichert werden (Zeilenumbruch): "
                          "[Sounds] CallIn",
                      }));
    TKalvexSettings again;
    again.File = settings.File;
    again.LoadAll();
    EXPECT_EQ(again.Pin, QStringLiteral("246"));
    EXPECT_EQ(again.Busy, QStringLiteral("busy.wav"));
    EXPECT_TRUE(again.VoiceDir.isEmpty());
    // A later save of another section does not tell them again.
    settings.SaveSound();
    EXPECT_EQ(errors.size(), 2);
}

TEST_F(Settings, RecordingFolderDefaultsToTheDataFolderAndMapsWindowsPaths) {
    const QString data =
        QString::fromStdString((fs::path(::getenv("XDG_DATA_HOME")) / "kalvex").string()) + u'/';
    EXPECT_EQ(settings.RecordingFolder(), data);
    settings.VoiceDir = QStringLiteral("C:\\AB\\");
    EXPECT_EQ(settings.RecordingFolder(), data + QStringLiteral("AB/"));
    settings.VoiceDir = QString::fromStdString(dir.path().string());
    EXPECT_EQ(settings.RecordingFolder(), QString::fromStdString(dir.path().string()) + u'/');
}

// What the desktop session asks for before it ends: every section that the program's end
// writes, written while the program goes on running.
TEST(ProgramSettings, AreWrittenWhileTheProgramRuns) {
    const fs::path root = TestFolders("session", "[MainWindow]\nAPI=2\n");
    TKalvexProgram program;
    program.BookWindow->move(33, 44);
    const fs::path file = root / "config" / "kalvex" / "Kalvex.ini";
    // One write for each of the sections: the main, book, log, dial and debug windows' and
    // the sounds'.
    EXPECT_EQ(platform::ini::testing::ReplacementsDuring(file, [&] { program.SaveSettings(); }), 6);
    const platform::ini::IniFile ini(file);
    EXPECT_EQ(ini.readInteger("BookWindow", "Left", -1), 33);
    EXPECT_EQ(ini.readInteger("BookWindow", "Top", -1), 44);
    for (const char* section : {"MainWindow", "LogWindow", "DebugWindow"})
        EXPECT_GT(ini.readInteger(section, "Width", -1), 0) << section;
    EXPECT_GE(ini.readInteger("DialWindow", "Top", -1), 0);
    EXPECT_GT(ini.readInteger("LogWindow", "Spalte7", -1), 0);
    EXPECT_TRUE(fs::exists(root / "data" / "kalvex" / "BUCH.ADR"));
}

// A settings save stopped between its temporary file and the rename leaves that file beside
// the settings; the next start removes it, and the settings read as they were.  Copies the
// user made of the settings stay.
TEST(ProgramSettings, TheStartRemovesWhatAStoppedSaveLeft) {
    const fs::path root = TestFolders("leftovers", "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n");
    const fs::path config = root / "config" / "kalvex";
    const std::vector<std::pair<const char*, bool>> files = {
        {".Kalvex.ini~save-12-0.part", false}, {".Kalvex.ini~save-9-31.part", false},
        {"Kalvex.ini.backup", true},   {"Kalvex.ini.sicher", true}};
    for (const auto& [name, stays] : files) std::ofstream(config / name) << "[Optionen]\nMSN=";
    TKalvexProgram program;
    for (const auto& [name, stays] : files) EXPECT_EQ(fs::exists(config / name), stays) << name;
    EXPECT_EQ(program.Settings->Msn[0], QStringLiteral("5551"));
}

// Files carried over from Windows under another case ("buch.adr", "ANRUFE.LOG") are the
// program's book and log: they are read, and written where they lie, not beside them.
TEST(ProgramSettings, BookAndLogUnderAnotherCaseAreTheProgramsOwn) {
    const fs::path root = TestFolders("case", "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n");
    const fs::path data = root / "data" / "kalvex";
    std::ofstream(data / "buch.adr") << "1;entry;Meier;0301234;1;0;;;;\n";
    std::ofstream(data / "ANRUFE.LOG")
        << "Meier;(030) 1234;In: 5551;ja;14.03.2026 10:15:02;14.03.2026 10:17:40;3;\n";
    {
        TKalvexProgram program;
        ASSERT_EQ(program.Book->Rows().size(), 1u);
        EXPECT_EQ(program.Book->Rows()[0].Name, QStringLiteral("Meier"));
        ASSERT_EQ(program.CallLog->Rows().size(), 1u);
        ASSERT_TRUE(program.Book->SetId(0, QStringLiteral("7")));
        program.CallLog->AddLogEntry(TCallInfo{});
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ANRUFE.LOG", "buch.adr"}));
    EXPECT_EQ(Bytes(data / "buch.adr"), "7;entry;Meier;0301234;7;0;;;;\n");
    const std::string log = Bytes(data / "ANRUFE.LOG");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
}

// Places and sizes kept from a larger screen, or absurd ones, bring the windows onto the
// screen there is, frame included, no larger than it; a place that fits is taken as it is.
TEST(ProgramSettings, WindowsKeptOffTheScreenComeOntoIt) {
    TestFolders("offscreen",
                "[MainWindow]\nAPI=2\nTop=3000\nLeft=3000\nWidth=400\nHeight=300\n"
                "[LogWindow]\nTop=2147483647\nLeft=5000\nWidth=2147483647\nHeight=2000000000\n"
                "[DebugWindow]\nTop=20\nLeft=10\nWidth=300\nHeight=150\n"
                "[DialWindow]\nTop=100000\nLeft=100000\n");
    TKalvexProgram program;
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const std::pair<const char*, QWidget*> windows[] = {
        {"MainWindow", program.MainWindow.get()}, {"LogWindow", program.LogWindow},
        {"DebugWindow", program.Debug}, {"DialWindow", program.Dial}};
    for (const auto& [name, window] : windows) {
        window->show();
        ASSERT_TRUE(PumpUntil([w = window] { return w->isVisible(); })) << name;
        const QRect frame = window->frameGeometry();
        EXPECT_TRUE(room.contains(frame)) << name << " " << frame.x() << "," << frame.y() << " "
                                          << frame.width() << "x" << frame.height();
    }
    EXPECT_EQ(program.MainWindow->size(), QSize(400, 300));
    EXPECT_EQ(program.Debug->frameGeometry().topLeft(), QPoint(10, 20));
    EXPECT_EQ(program.Debug->size(), QSize(300, 150));
}

// Where a window goes, by the place kept for it (with its frame) and the screens' rooms.
TEST(WindowPlace, AVisiblePlaceStaysAndAnyOtherComesWhollyOntoAScreen) {
    const QRect small(0, 0, 1280, 900);
    const QRect left(0, 0, 1920, 1080), right(1920, 0, 1920, 1080);
    const QRect lower(1920, 0, 1280, 800);  // a smaller screen beside, top aligned
    const QRect leftOfPrimary(-1920, 0, 1920, 1080);
    const struct {
        const char* what;
        QRect frame;
        QList<QRect> screens;
        QRect expected;
    } cases[] = {
        {"inside", {500, 500, 300, 250}, {small}, {500, 500, 300, 250}},
        {"kept from a larger screen", {1700, 1000, 300, 250}, {small}, {980, 650, 300, 250}},
        {"frame below the screen's bottom", {100, 700, 522, 421}, {small}, {100, 479, 522, 421}},
        {"dragged a little past the left", {-5, 100, 300, 250}, {small}, {0, 100, 300, 250}},
        {"above the top", {200, -30, 300, 250}, {small}, {200, 0, 300, 250}},
        {"larger than the screen", {50, 50, 2000, 1200}, {small}, {0, 0, 1280, 900}},
        {"across two screens side by side", {1800, 200, 600, 400}, {left, right}, {1800, 200, 600, 400}},
        {"on the right screen", {3000, 500, 600, 400}, {left, right}, {3000, 500, 600, 400}},
        {"right screen gone", {3000, 500, 600, 400}, {left}, {1320, 500, 600, 400}},
        {"partly in the corner two screens leave", {1800, 700, 400, 300}, {left, lower}, {1520, 700, 400, 300}},
        {"on a screen left of the first", {-1000, 100, 600, 400}, {leftOfPrimary, left}, {-1000, 100, 600, 400}},
        {"far off, nearest screen", {-90000, 90000, 300, 200}, {left, right}, {0, 880, 300, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FitFrame(c.frame, c.screens), c.expected) << c.what;
}

// The dial pad comes back exactly where it was put, start after start (its place as kept is
// that of its frame, as it is written), and one kept from a larger screen comes wholly onto
// the screen with the size its layout gives it.
TEST(ProgramSettings, TheDialPadComesBackWhereItWasAndWhollyOnTheScreen) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    const fs::path root = TestFolders("padplace", "[MainWindow]\nAPI=2\n[DialWindow]\nLeft=50\nTop=60\n");
    const platform::ini::IniFile ini(root / "config" / "kalvex" / "Kalvex.ini");
    for (int start = 0; start < 3; ++start) {
        TKalvexProgram program;
        program.Dial->show();
        ASSERT_TRUE(PumpUntil([&] { return program.Dial->isVisible(); }));
        EXPECT_EQ(program.Dial->frameGeometry().topLeft(), QPoint(50, 60)) << start;
    }
    EXPECT_EQ(ini.readInteger("DialWindow", "Left", -1), 50);
    EXPECT_EQ(ini.readInteger("DialWindow", "Top", -1), 60);

    TestFolders("padfar", "[MainWindow]\nAPI=2\n[DialWindow]\nLeft=1700\nTop=1000\n");
    TKalvexProgram program;
    program.Dial->show();
    ASSERT_TRUE(PumpUntil([&] { return program.Dial->isVisible(); }));
    const QRect frame = program.Dial->frameGeometry();
    EXPECT_TRUE(room.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_EQ(frame.bottomRight(), room.bottomRight());
    EXPECT_GE(program.Dial->width(), program.Dial->sizeHint().width());
}

// A window chosen from the menu comes to the front and takes the keyboard, also one that is
// open already behind the main window: a window manager need not give a new tool window
// the focus, and a shown window is not raised by showing it again.
TEST(ProgramSettings, AWindowChosenFromTheMenuComesToTheFront) {
    TestFolders("front", "[MainWindow]\nAPI=2\n");
    TKalvexProgram program;
    program.MainWindow->show();
    TfrmMain& main = *program.MainWindow;
    const std::pair<const std::function<void()>*, QWidget*> windows[] = {
        {&main.OnShowLog, program.LogWindow}, {&main.OnShowBook, program.BookWindow},
        {&main.OnShowDebug, program.Debug},   {&main.OnShowDevices, program.Devices}};
    for (const auto& [choose, window] : windows) {
        for (int time = 0; time < 2; ++time) {
            main.activateWindow();
            ASSERT_TRUE(PumpUntil([&] { return QApplication::activeWindow() == &main; }));
            (*choose)();
            EXPECT_TRUE(PumpUntil([&, window = window] { return QApplication::activeWindow() == window; }))
                << window->windowTitle().toStdString() << " " << time;
        }
    }
}

// The windows' places and sizes are written as they change, while the program runs: an end
// that writes nothing (the display gone, the process killed) finds them.
TEST(ProgramSettings, WindowPlacesAreWrittenAsTheyChange) {
    const fs::path root = TestFolders("places", "[MainWindow]\nAPI=2\n");
    TKalvexProgram program;
    program.MainWindow->show();
    program.Debug->show();
    program.Dial->show();
    ASSERT_TRUE(PumpUntil([&] { return program.MainWindow->isVisible() && program.Debug->isVisible(); }));
    program.MainWindow->move(120, 130);
    program.MainWindow->resize(610, 420);
    program.Debug->move(15, 25);
    program.Debug->resize(300, 150);
    program.Dial->move(70, 80);
    const platform::ini::IniFile ini(root / "config" / "kalvex" / "Kalvex.ini");
    auto at = [&](const char* section, const char* key) { return ini.readInteger(section, key, -1); };
    EXPECT_TRUE(PumpUntil([&] {
        return at("MainWindow", "Left") == 120 && at("MainWindow", "Top") == 130 &&
               at("MainWindow", "Width") == 610 && at("MainWindow", "Height") == 420 &&
               at("DebugWindow", "Left") == 15 && at("DebugWindow", "Top") == 25 &&
               at("DebugWindow", "Width") == 300 && at("DialWindow", "Left") == 70;
    }, 5000)) << Bytes(root / "config" / "kalvex" / "Kalvex.ini");
    // Once all is written, a window that did not move writes nothing.
    Pump(2 * TPlaceKeeper::kDelayMs);
    const auto written = fs::last_write_time(root / "config" / "kalvex" / "Kalvex.ini");
    program.MainWindow->move(120, 130);
    Pump(2 * TPlaceKeeper::kDelayMs);
    EXPECT_EQ(fs::last_write_time(root / "config" / "kalvex" / "Kalvex.ini"), written);
}

class CallLogStore : public ::testing::Test {
protected:
    fs::path File() const { return dir.path() / "Anrufe.log"; }
    TCallInfo Call(const QString& name, int endSecond, const QString& recording = {}) {
        TCallInfo c;
        c.Name = name;
        c.Number = QStringLiteral("0301234");
        c.Start = QDateTime(QDate(2026, 3, 14), QTime(10, 15, 0));
        c.End = QDateTime(QDate(2026, 3, 14), QTime(10, 16, endSecond));
        c.Recording = recording;
        c.Connected = true;
        c.Outgoing = false;
        c.Msn = QStringLiteral("123456");
        c.Units = 3;
        return c;
    }
    audio_testing::TempDir dir;
};

TEST_F(CallLogStore, RowsAreWrittenAtOnceInTheirLineFormat) {
    TCallLog log(File());
    TCallInfo c = Call(QStringLiteral("Mei;er"), 40, QStringLiteral("/ab/03140012.wav"));
    c.Cause = QStringLiteral("User busy;\nwirklich");
    log.AddLogEntry(c);
    std::string text;
    // written as soon as the event loop turns
    EXPECT_TRUE(PumpUntil([&] {
        std::getline(std::ifstream(File()), text);
        return !text.empty();
    }));
    EXPECT_EQ(text,
              "Mei,er;(030) 1234;In: 123456;ja: User busy, wirklich;14.03.2026 10:15:00;"
              "14.03.2026 10:16:40;3;/ab/03140012.wav ");
    EXPECT_FALSE(fs::exists(File().string() + ".tmp"));
    TCallLog again(File());
    again.Load();
    ASSERT_EQ(again.Rows().size(), 1u);
    EXPECT_TRUE(again.Rows()[0].IsNew());
    EXPECT_EQ(again.NewMessageCount(), 1);
}

// Names read back as they were written, also those whose Windows-1252 bytes would read as
// UTF-8 ("ß" before a dash) or as a byte-order mark ("ÿþ" at the start of the file).
TEST_F(CallLogStore, NamesReadBackAsWritten) {
    for (const QString& name : {QStringLiteral("Müller €"), QStringLiteral("Groß—Handel"),
                                QStringLiteral("ÿþMeier")}) {
        fs::remove(File());
        {
            TCallLog log(File());
            log.AddLogEntry(Call(name, 40));
        }
        TCallLog again(File());
        again.Load();
        ASSERT_EQ(again.Rows().size(), 1u);
        EXPECT_EQ(again.Rows()[0].Name, name);
    }
}

// A log that is there but cannot be read (here a link to a file whose reads fail, which no
// right can mend, even root's) is never replaced by the rows added after: they are refused,
// and said so.
TEST_F(CallLogStore, ALogThatCannotBeReadIsNeverWrittenOver) {
    fs::create_symlink("/proc/self/mem", File());
    TCallLog log(File());
    QStringList errors;
    log.OnError = [&](const QString& e) { errors << e; };
    log.Load();
    EXPECT_TRUE(log.Rows().empty());
    log.AddLogEntry(Call(QStringLiteral("Meier"), 40, QString()));
    EXPECT_FALSE(log.SaveLog());
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(fs::read_symlink(File()), "/proc/self/mem");
    ASSERT_FALSE(errors.isEmpty());
    EXPECT_TRUE(errors.back().startsWith("Anrufe.log kann nicht geschrieben werden: ")) << errors.back().toStdString();
}

// A log too large for the memory the program may use (here its reading throws as an
// allocation would) is said so and never replaced by the rows added after; the program
// goes on.
TEST_F(CallLogStore, ALogTooLargeToReadIsReportedAndNeverWrittenOver) {
    const std::string before = "Meier;(030) 1234;Out;ja;14.03.2026 10:15:00;14.03.2026 10:16:00;1;\n";
    std::ofstream(File(), std::ios::binary) << before;
    TCallLog log(File());
    QStringList errors;
    log.OnError = [&](const QString& e) { errors << e; };
    FileMemoryHook = [] { throw std::bad_alloc(); };
    log.Load();
    FileMemoryHook = nullptr;
    EXPECT_TRUE(log.Rows().empty());
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0], "Anrufe.log kann nicht gelesen werden, zu wenig Speicher: " +
                             QString::fromStdString(File().string()));
    log.AddLogEntry(Call(QStringLiteral("Schulz"), 40, QString()));
    EXPECT_FALSE(log.SaveLog());
    EXPECT_EQ(Bytes(File()), before);
}

// A log too large for its text to be made in the memory the program may use (here the
// making throws as an allocation would) is a failed write, reported, with the file kept as
// it was; the rows are written once there is memory again.
TEST_F(CallLogStore, ALogTooLargeToWriteIsAFailedWriteAndTheRowsComeLater) {
    const std::string before = "Meier;(030) 1234;Out;ja;14.03.2026 10:15:00;14.03.2026 10:16:00;1;\n";
    std::ofstream(File(), std::ios::binary) << before;
    QStringList errors;
    {
        TCallLog log(File());
        log.OnError = [&](const QString& e) { errors << e; };
        log.Load();
        FileMemoryHook = [] { throw std::bad_alloc(); };
        log.AddLogEntry(Call(QStringLiteral("Schulz"), 40, QString()));
        EXPECT_FALSE(log.SaveLog());
        FileMemoryHook = nullptr;
        ASSERT_FALSE(errors.isEmpty());
        EXPECT_TRUE(errors.last().startsWith("Anrufe.log kann nicht geschrieben werden: "));
        EXPECT_EQ(Bytes(File()), before);
    }
    TCallLog again(File());
    again.Load();
    ASSERT_EQ(again.Rows().size(), 2u);
    EXPECT_EQ(again.Rows()[0].Name, QStringLiteral("Schulz"));
}

// A write that fails (a full disk; here a folder in the log's place) loses no row: the rows
// reach the file once it can be written, at the latest when the program ends.
TEST_F(CallLogStore, RowsWhoseWriteFailedAreWrittenLater) {
    fs::create_directories(File() / "belegt");
    QStringList errors;
    {
        TCallLog log(File());
        log.OnError = [&](const QString& e) { errors << e; };
        log.Load();
        log.AddLogEntry(Call(QStringLiteral("Meier"), 40, QStringLiteral("/ab/03140012.wav")));
        EXPECT_FALSE(log.SaveLog());
        ASSERT_FALSE(errors.isEmpty());
        fs::remove_all(File());  // the disk takes writes again
    }
    TCallLog again(File());
    again.Load();
    ASSERT_EQ(again.Rows().size(), 1u);
    EXPECT_EQ(again.Rows()[0].Name, QStringLiteral("Meier"));
    EXPECT_TRUE(again.Rows()[0].IsNew());  // the message is still there to be heard
}

TEST_F(CallLogStore, DamagedRowsAreKeptAndReported) {
    std::ofstream(File())
        << "kurz;0301\r\n"
           "a;b;c;d;14.03.2026 10:15:00;14.03.2026 10:16:00;1;/x.wav ;extra;mehr\n"
           "\n"
           "c;d;Out;nein;gestern;99.99.9999 99:99:99;x;\n";
    TCallLog log(File());
    QStringList errors;
    log.OnError = [&](const QString& e) { errors << e; };
    log.Load();
    ASSERT_EQ(log.Rows().size(), 3u);
    EXPECT_EQ(log.Rows()[0].Number, QStringLiteral("0301"));
    EXPECT_EQ(log.Rows()[0].Recording, QString());
    EXPECT_EQ(log.Rows()[1].Recording, QStringLiteral("/x.wav ,extra,mehr"));
    EXPECT_EQ(log.Rows()[2].Start, QStringLiteral("gestern"));
    EXPECT_EQ(errors, QStringList({QStringLiteral("Anrufe.log, Zeile 1: zu wenige Felder"),
                                   QStringLiteral("Anrufe.log, Zeile 2: zu viele Felder"),
                                   QStringLiteral("Anrufe.log, Zeile 4: ungültiges Datum")}));
    // A new row goes before the rows whose end cannot be read, and nothing is lost.
    log.AddLogEntry(Call(QStringLiteral("neu"), 1));
    ASSERT_EQ(log.Rows().size(), 4u);
    EXPECT_EQ(log.Rows().back().Name, QStringLiteral("c"));
    log.Flush();
    TCallLog again(File());
    again.Load();
    EXPECT_EQ(again.Rows().size(), 4u);
}

// A log as DOS and Windows tools leave it: lines ended twice over ("\r\r\n"), a Ctrl-Z at
// the end, also right after the last row or after UTF-16 text.  Its rows read as they were
// written: no row of the mark, no carriage return or mark in a recording's name.
TEST_F(CallLogStore, ALogFromDosReadsAsItWasWritten) {
    const std::string row1 = "Meier;(030) 1234;In: 123456;ja;14.03.2026 10:15:00;14.03.2026 10:16:40;3;/ab/1.wav";
    const std::string row2 = "Schulz;0401111;Out;nein;14.03.2026 09:00:00;14.03.2026 09:01:00;0;";
    const auto utf16le = [](const std::string& ascii) {
        std::string out = "\xFF\xFE";
        for (char c : ascii) out += std::string{c, '\0'};
        return out;
    };
    const std::string files[] = {
        row1 + "\r\r\n" + row2 + "\r\r\n",
        row1 + "\r\n" + row2 + "\r\n\x1A",
        row1 + "\r\n" + row2 + "\x1A",
        utf16le(row1 + "\r\n" + row2 + "\r\n") + "\x1A",
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(::testing::PrintToString(file));
        std::ofstream(File(), std::ios::binary | std::ios::trunc) << file;
        TCallLog log(File());
        QStringList errors;
        log.OnError = [&](const QString& e) { errors << e; };
        log.Load();
        EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
        ASSERT_EQ(log.Rows().size(), 2u);
        EXPECT_EQ(log.Rows()[0].Recording, QStringLiteral("/ab/1.wav"));
        EXPECT_EQ(log.Rows()[1].Recording, QString());
        EXPECT_EQ(log.Rows()[1].Units, QStringLiteral("0"));
    }
}

TEST(CallLogDates, KeysOfStartAndEndFields) {
    struct Case {
        const char* text;
        qint64 key;
    } cases[] = {
        {"14.03.1999 10:15:02", 19990314101502},
        {"01.01.2026 00:00:00", 20260101000000},
        {"29.02.2024 23:59:59", 20240229235959},
        {"29.02.2023 10:00:00", 0},  // no such day
        {"14.03.1999 24:00:00", 0},
        {"14.3.1999 10:15:02", 0},  // not the stored form
        {"14.03.99 10:15:02", 0},
        {"14.03.1999", 0},
        {"gestern", 0},
        {"", 0},
        {"14.03.1999 10:15:02 ", 0},
        {"1a.03.1999 10:15:02", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TCallLog::DateKey(QString::fromLatin1(c.text)), c.key) << c.text;
}

// A log read in another order is put in order by the first new row; then every row goes
// to its place: after the rows that ended later, before those that ended earlier or in the
// same second, before the rows whose end cannot be read.
TEST_F(CallLogStore, NewRowsTakeTheirPlaceByTheirEnd) {
    std::ofstream(File()) << "b;1;Out;ja;;14.03.2026 10:16:05;0;\n"
                             "kaputt;1;Out;ja;;irgendwann;0;\n"
                             "c;1;Out;ja;;14.03.2026 10:16:20;0;\n"
                             "a;1;Out;ja;;14.03.2026 10:16:01;0;\n";
    TCallLog log(File());
    log.Load();
    std::vector<int> inserted;
    int resets = 0;
    log.OnRowInserted = [&](int row) { inserted.push_back(row); };
    log.OnChanged = [&] { ++resets; };
    auto names = [&] {
        QStringList n;
        for (const TLogRow& r : log.Rows()) n << r.Name;
        return n.join(u' ');
    };
    log.AddLogEntry(Call(QStringLiteral("neu10"), 10));
    EXPECT_EQ(names(), "c neu10 b a kaputt");
    EXPECT_EQ(resets, 1) << "the first row put the log in order";
    log.AddLogEntry(Call(QStringLiteral("neu5"), 5));  // the same second as b
    log.AddLogEntry(Call(QStringLiteral("neu30"), 30));
    log.AddLogEntry(Call(QStringLiteral("neu0"), 0));
    TCallInfo unknown = Call(QStringLiteral("ohne"), 0);
    unknown.End = QDateTime();
    log.AddLogEntry(unknown);
    EXPECT_EQ(names(), "neu30 c neu10 neu5 b a neu0 ohne kaputt");
    EXPECT_EQ(inserted, (std::vector<int>{2, 0, 6, 7}));
    EXPECT_EQ(resets, 1);
    log.Flush();
    TCallLog again(File());
    again.Load();
    ASSERT_EQ(again.Rows().size(), 9u);
    EXPECT_EQ(again.Rows()[0].Name, "neu30");
}

TEST_F(CallLogStore, MessagesAreServedInRowOrderNewOnesSeparately) {
    TCallLog log(File());
    log.AddLogEntry(Call(QStringLiteral("alt"), 1, QStringLiteral("/a.wav")));
    log.AddLogEntry(Call(QStringLiteral("ohne"), 2));
    log.AddLogEntry(Call(QStringLiteral("neu"), 3, QStringLiteral("/b.wav")));
    log.MarkHeard(2);  // "alt", the oldest, is last
    EXPECT_EQ(log.NewMessageCount(), 1);
    EXPECT_EQ(log.NextNewMessage(), QStringLiteral("/b.wav "));
    EXPECT_EQ(log.NextNewMessage(), QString());
    EXPECT_EQ(log.NextMessage(), QStringLiteral("/b.wav "));
    EXPECT_EQ(log.NextMessage(), QStringLiteral("/a.wav"));
    EXPECT_EQ(log.NextMessage(), QString());
    EXPECT_EQ(log.TotalUnits(), 9);
}

// Units as large as a field can hold, in a log that grew over years or came damaged: the
// total is their sum, never a number that ran over.
TEST_F(CallLogStore, TheTotalOfHugeUnitsDoesNotRunOver) {
    std::ofstream(File()) << "a;1;Out;ja;;;2147483647;\n"
                             "b;2;Out;ja;;;2147483647;\n"
                             "c;3;Out;ja;;;2;\n";
    TCallLog log(File());
    log.Load();
    ASSERT_EQ(log.Rows().size(), 3u);
    EXPECT_EQ(log.TotalUnits(), 2 * qint64(2147483647) + 2);
}

TEST_F(CallLogStore, AFileThatCannotBeReplacedIsReportedAndTheRowsStay) {
    // The folder takes no new file, for as long as the test runs.
    const platform::fs::FaultScope faults;
    platform::fs::injectFault(platform::fs::FsOp::Open, platform::fs::kErrorAccessDenied, -1, "Anrufe.log~save-");
    QStringList errors;  // outlives the log, whose end tries the write again
    TCallLog log(File());
    log.OnError = [&](const QString& e) { errors << e; };
    log.AddLogEntry(Call(QStringLiteral("x"), 1));
    EXPECT_EQ(log.Rows().size(), 1u);
    EXPECT_TRUE(PumpUntil([&] { return errors.size() == 1; }));
    EXPECT_FALSE(log.SaveLog());
}

}  // namespace
}  // namespace kalvex::test
