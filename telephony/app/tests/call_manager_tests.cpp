// The call manager without windows: the call list, the busy rule, dialling rules, the
// answering machine, the remote query, the timer's lamp and LED, and the audio blocks, on
// the simulated exchange with a fixed clock and a recording lamp.

#include <QFile>
#include <QTimer>
#include <sys/resource.h>

#include <csignal>

#include "app_test_support.h"
#include "platform/paths/locations.h"
#include "platform/tapi/sim/simulator.h"
#include "telephony/app/call_log.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/devices/alaw_tables.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/tapi.h"
#include "telephony/devices/wave_in.h"
#include "telephony/devices/wave_out.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

class Manager : public ::testing::Test {
protected:
    void SetUp() override {
        Ex().reset();
        Ex().setControlSocketEnabled(false);
        platform::tapi::Simulator::instance().reset();
        platform::tapi::Simulator::instance().setControlSocketEnabled(false);
        settings.File = dir.path() / "Kalvex.ini";
        settings.Msn[0] = QStringLiteral("5551");
        settings.VoiceDir = QString::fromStdString((dir.path() / "ab").string());
        log = std::make_unique<TCallLog>(dir.path() / "Anrufe.log");
        for (telephony::TWaveComponent* w : {static_cast<telephony::TWaveComponent*>(&waveOut),
                                             static_cast<telephony::TWaveComponent*>(&waveIn)}) {
            w->SetBits(telephony::TBits::_16);
            w->SetSamples(telephony::TSamples::_8kHz);
            w->SetStereo(telephony::TStereo::disable);
        }
        capi = std::make_unique<TCapi20>();
        capi->SetIncomingCalls({TCIPMask::Telephony});
        capi->SetCIP(TCIPType::CIPVoice);
        capi->ConfirmTimeout = 300;
        tapi = std::make_unique<TTapi>();
        tapi->SetCIP(TCIPType::CIPVoice);
        tapi->ReplyTimeout = 500;
        m = std::make_unique<TCallManager>(settings, *log, capi.get(), tapi.get(), waveOut, waveIn);
        m->BindLineEvents();
        m->WaitMs = 10;
        m->PlaySound = [this](const QString& f) { sounds << f; };
        m->Now = [this] { return now; };
        m->TickCount = [this] { return ticks; };
        m->SetScrollLock = [this](bool on) { lamp << (on ? "on" : "off"); };
        m->RestoreScrollLock = [this] { lamp << "restore"; };
        m->OnDebug = [this](const QString& l) { debug << l; };
    }
    void TearDown() override {
        m.reset();
        capi.reset();
        tapi.reset();
        Ex().reset();
        platform::tapi::Simulator::instance().reset();
    }

    void OpenCapi() {
        ASSERT_EQ(capi->Open(), 0);
        capi->GetSupplementaryServices(1);
        ASSERT_TRUE(PumpUntil([this] { return capi->SupplServices.HoldRetrieve; }));
    }
    void OpenTapi() {
        m->ActiveApi = apiTapi;
        tapi->SetDebugListBox([this](const QString& l) { debug << l; });
        ASSERT_EQ(tapi->Open(), 0);
    }
    // The requests the application put to the exchange, of one command (CONNECT_REQ 0x02,
    // DISCONNECT_REQ 0x04, ...), each with its address.
    static std::vector<std::uint32_t> Requested(std::uint8_t command) {
        std::vector<std::uint32_t> addresses;
        for (const auto& msg : Ex().log())
            if (msg.size() >= 12 && msg[4] == command && msg[5] == 0x80)
                addresses.push_back(std::uint32_t(msg[8] | msg[9] << 8 | msg[10] << 16 |
                                                  std::uint32_t(msg[11]) << 24));
        return addresses;
    }
    static bool SimLogged(const std::string& prefix) {
        for (const auto& l : platform::tapi::Simulator::instance().log())
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // A call in the list as the line would have made it.
    int Put(std::int32_t handle, std::uint8_t state, bool outgoing = false) {
        const int i =
            m->AddCall(QStringLiteral("0301234"), QStringLiteral("x"), handle, state, 0, {}, {});
        m->CallList[i].Outgoing = outgoing;
        return i;
    }
    fs::path Wav(const std::string& name, double hz, double seconds) {
        const fs::path f = dir.path() / name;
        WriteTone(f, hz, seconds);
        return f;
    }

    audio_testing::TempDir dir;
    TKalvexSettings settings;
    std::unique_ptr<TCallLog> log;
    telephony::TWaveOut waveOut;
    telephony::TWaveIn waveIn;
    std::unique_ptr<TCapi20> capi;
    std::unique_ptr<TTapi> tapi;
    std::unique_ptr<TCallManager> m;
    QDateTime now{QDate(2026, 3, 14), QTime(10, 0, 0)};
    qint64 ticks = 0;
    QStringList sounds, lamp, debug;
};

TEST_F(Manager, TimeAndChargePanels) {
    const std::pair<int, const char*> times[] = {
        {0, "00:00,00"}, {59, "00:00,59"}, {3600, "01:00,00"}, {3725, "01:02,05"}};
    for (const auto& [seconds, text] : times) {
        m->ShowCallTime(seconds);
        EXPECT_EQ(m->Panels[3], QString::fromLatin1(text)) << seconds;
    }
    m->ShowCharge(12);
    EXPECT_EQ(m->Panels[4], QStringLiteral("1.44 DM"));
    m->ShowCharge(0);
    EXPECT_EQ(m->Panels[4], QString());
    // After the last call leaves, the time panel shows zero.
    const int i = Put(0x101, csIdle);
    m->CallList[i].Seconds = 75;
    m->ShowCurrentCall();
    EXPECT_EQ(m->Panels[3], QStringLiteral("00:01,15"));
    m->RemoveCall(i);
    EXPECT_TRUE(m->CallList.empty());
    EXPECT_EQ(m->Panels[3], QStringLiteral("00:00,00"));
}

TEST_F(Manager, CallsAreFoundByHandleAsTheLineNamesThem) {
    Put(0x0201, csConnected);
    Put(0x10101, csConnected);
    m->ActiveApi = apiCapi;
    EXPECT_EQ(m->FindCallByHandle(0x30201), 0) << "an NCCI finds its PLCI";
    EXPECT_EQ(m->FindCallByHandle(0x101), 1);
    EXPECT_EQ(m->FindCallByHandle(0x301), -1);
    m->ActiveApi = apiTapi;
    EXPECT_EQ(m->FindCallByHandle(0x30201), -1);
    EXPECT_EQ(m->FindCallByHandle(0x10101), 1);
}

TEST_F(Manager, BusyRuleTurnsAwayCallsThatCannotBeServed) {
    OpenCapi();
    struct Case {
        const char* what;
        int existing;  // state of a call already there, -1 none
        std::uint8_t machine;
        bool prompted;
    } cases[] = {
        {"no call", -1, 0, true},
        {"a connected call that can be held", csConnected, 0, true},
        {"a held call", csHeldCall, 0, true},
        {"a ringing call", csRinging, 0, false},
        {"a call being dialled", csConnecting, 0, false},
        {"a call with the machine", csConnected, mmRecording, false},
    };
    for (const auto& c : cases) {
        m->CallList.clear();
        m->Prompt.Visible = false;
        if (c.existing >= 0) {
            const int i = Put(0x7701, std::uint8_t(c.existing));
            m->CallList[i].MachineMode = c.machine;
            m->SetCallState(i, std::uint8_t(c.existing));
        }
        const std::size_t before = m->CallList.size();
        const std::uint32_t plci = Ex().call("0301234", "5551");
        ASSERT_NE(plci, 0u) << c.what;
        // Decided: the prompt shows, or the busy answer cleared the call at the exchange and
        // the program has taken the clearing too.
        ASSERT_TRUE(PumpUntil([&] {
            return (m->Prompt.Visible || Ex().state().state != capisim::CallState::Alerting) &&
                   Ex().pendingIndications() == 0;
        })) << c.what;
        EXPECT_EQ(m->Prompt.Visible, c.prompted) << c.what;
        EXPECT_EQ(m->CallList.size(), before + (c.prompted ? 1 : 0)) << c.what;
        if (m->Prompt.Visible) m->PromptIgnore();
        Ex().hangup();
        // The call is gone everywhere before the next case starts.
        ASSERT_TRUE(PumpUntil([&] {
            return Ex().pendingIndications() == 0 && Ex().unansweredIndications().empty() &&
                   m->FindCallByHandle(std::int32_t(plci)) < 0;
        })) << c.what;
    }
}

TEST_F(Manager, DialStringsFollowTheAreaAndExchangeRules) {
    struct Case {
        int api;
        const char* area;
        bool exchange;
        const char* number;
        const char* callByCall;
        TDialOrigin origin;
        const char* dialled;
    } cases[] = {
        {apiTapi, "030", false, "(030) 123456-78", "", TDialOrigin::CallList, "12345678"},
        {apiTapi, "030", false, "(089) 123456", "", TDialOrigin::CallList, "(089) 123456"},
        {apiCapi, "030", false, "(089) 123456", "", TDialOrigin::CallList, "089123456"},
        {apiTapi, "030", true, "(030) 123456-78", "", TDialOrigin::CallList, "78"},
        {apiTapi, "030", true, "(030) 654321", "", TDialOrigin::CallList, "0654321"},
        {apiTapi, "030", true, "(089) 654321", "", TDialOrigin::CallList, "0(089) 654321"},
        {apiCapi, "030", true, "(089) 654321", "", TDialOrigin::CallList, "0089654321"},
        {apiTapi, "030", false, "(089) 1-2", "", TDialOrigin::DialPad, "(089) 1-2"},
        {apiCapi, "030", false, "(089) 1-2", "", TDialOrigin::DialPad, "08912"},
        {apiCapi, "", false, "0891234", "01019", TDialOrigin::CallList, "010190891234"},
    };
    settings.Amtholungszeichen = QStringLiteral("0");
    settings.NebenstellenNummer = QStringLiteral("123456");
    for (const auto& c : cases) {
        m->ActiveApi = c.api;
        settings.Vorwahl = QString::fromLatin1(c.area);
        settings.Nebenstelle = c.exchange;
        m->LastDialString.clear();
        m->Dial(QString::fromUtf8(c.number), {}, c.origin, QString::fromLatin1(c.callByCall));
        EXPECT_EQ(m->LastDialString, QString::fromUtf8(c.dialled)) << c.number;
        // Neither line is open: the refused call leaves at once.
        EXPECT_TRUE(m->CallList.empty()) << c.number;
    }
    // Nothing to dial: the call goes without a request.
    m->ActiveApi = apiCapi;
    m->Dial(QStringLiteral("abc"), {}, TDialOrigin::DialPad);
    EXPECT_TRUE(m->CallList.empty());
}

TEST_F(Manager, TheMachineTakesARingingCallAfterTheDelayOnly) {
    OpenCapi();
    settings.VoiceOn = true;
    settings.Delay = 10;
    settings.Text = QString::fromStdString(Wav("ann.wav", 1000, 0.3).string());
    ASSERT_NE(Ex().call("0301234", "5551"), 0u);
    ASSERT_TRUE(PumpUntil([&] { return m->Prompt.Visible; }));
    const int outgoing = Put(0, csRinging, true);  // an own call is never taken
    m->CurrentCall = 0;
    for (int tick = 1; tick <= 9; ++tick) m->TimerCompTimer();
    EXPECT_TRUE(m->CallList[0].Recording.isEmpty());
    m->TimerCompTimer();
    EXPECT_FALSE(m->CallList[0].Recording.isEmpty());
    EXPECT_FALSE(m->Prompt.Visible);
    for (int tick = 0; tick < 20; ++tick) m->TimerCompTimer();
    EXPECT_TRUE(m->CallList[outgoing].Recording.isEmpty());
    // The ring sound plays every five seconds while the current call rings.
    EXPECT_GE(sounds.count(QString()), 1);
}

// "AB" on the prompt gives the call the prompt shows to the machine, also when another call
// has become the current one meanwhile (one the user dialled, say).
TEST_F(Manager, ThePromptsMachineButtonTakesThePromptedCall) {
    OpenCapi();
    settings.Text = QString::fromStdString(Wav("ann.wav", 1000, 0.3).string());
    ASSERT_NE(Ex().call("0301234", "5551"), 0u);
    ASSERT_TRUE(PumpUntil([&] { return m->Prompt.Visible; }));
    const std::int32_t prompted = m->Prompt.Handle;
    const int other = Put(0x10301, csConnected, true);
    ASSERT_EQ(m->CurrentCall, other);
    m->PromptAB();
    const int i = m->FindCallByHandle(prompted);
    ASSERT_GE(i, 0);
    EXPECT_FALSE(m->CallList[size_t(i)].Recording.isEmpty());
    EXPECT_TRUE(m->CallList[size_t(other)].Recording.isEmpty());
    EXPECT_FALSE(m->Prompt.Visible);
    ASSERT_TRUE(PumpUntil([&] { return Ex().state().state == capisim::CallState::Connected; }));
}

TEST_F(Manager, WithoutAnyAnnouncementTheMachineDoesNotAnswer) {
    const int i = Put(0x101, csRinging);
    m->AnswerByMachine(i);
    EXPECT_TRUE(m->CallList[i].Recording.isEmpty());
}

// Every name of the day taken: no message is written over, and the machine leaves the call.
TEST_F(Manager, WhenEveryNameOfTheDayIsTakenTheMachineDoesNotAnswer) {
    settings.EarlyRecord = true;  // the recording would begin with the answer
    settings.Text = QString::fromStdString(Wav("ann.wav", 1000, 0.1).string());
    const int i = Put(0x101, csRinging);
    m->CallList[i].Msn = QStringLiteral("5551");
    const QString first = m->NewRecordingFileName(QStringLiteral("5551"));
    const QString prefix = first.left(first.size() - 8);
    for (int n = 0; n <= 9999; ++n)
        std::ofstream((prefix + QString::number(n).rightJustified(4, u'0') + QStringLiteral(".wav")).toStdString())
            << "kept";
    debug.clear();
    EXPECT_EQ(m->NewRecordingFileName(QStringLiteral("5551")), QString());
    EXPECT_EQ(debug.size(), 1);
    m->AnswerByMachine(i);
    EXPECT_TRUE(m->CallList[i].Recording.isEmpty());
    EXPECT_TRUE(waveOut.SaveToFile().empty());
    EXPECT_EQ(Bytes((prefix + QStringLiteral("9999.wav")).toStdString()), "kept");
}

TEST_F(Manager, RemoteQueryFollowsTheDigits) {
    struct Case {
        std::vector<const char*> indications;
        std::uint8_t remote;
        std::uint8_t machine;
        bool unlocked;
    } cases[] = {
        {{"*", "8", "1", "3"}, rsUnlocked, mmNone, true},
        {{"*813"}, rsUnlocked, mmNone, true},
        {{"*823"}, rsIdle, mmNone, false},
        {{"*8", "*813"}, rsUnlocked, mmNone, true},
        {{"*8131"}, rsUnlocked, mmAllMessages, true},
        {{"*8132"}, rsUnlocked, mmNewMessages, true},
        {{"*8131#"}, rsUnlocked, mmNone, true},
        {{"*8x3", "A", "#"}, rsIdle, mmNone, false},
        {{"*111*222*333", "*813"}, rsIdle, mmNone, false},  // three wrong codes lock
        {{"*111*222", "*813"}, rsUnlocked, mmNone, true},
    };
    for (const auto& c : cases) {
        m->CallList.clear();
        const int i = Put(0x10101, csConnected);
        m->CallList[i].MachineMode = mmRecording;
        std::string all;
        for (const char* d : c.indications) {
            m->CapiDigit(0x10101, QString::fromLatin1(d));
            all += d;
        }
        const TCallInfo& call = m->CallList[i];
        EXPECT_EQ(call.RemoteState, c.remote) << all;
        EXPECT_EQ(call.MachineMode, c.machine) << all;
        EXPECT_EQ(call.Cause == QStringLiteral("Fernabfrage"), c.unlocked) << all;
    }
    // A code whose last digit is the "alle" key starts playback as it unlocks.
    settings.Pin = QStringLiteral("811");
    m->CallList.clear();
    Put(0x10101, csConnected);
    m->CapiDigit(0x10101, QStringLiteral("*811"));
    EXPECT_EQ(m->CallList[0].MachineMode, mmAllMessages);
    // Digits for a handle that no call holds change nothing.
    m->CapiDigit(0x555, QStringLiteral("*"));
    EXPECT_EQ(m->CallList[0].RemoteState, rsUnlocked);
}

// A caller who hangs up while the messages play, and calls again: the new query plays them
// from the first, not from where the last caller left.
TEST_F(Manager, ARemoteQueryPlaysFromTheFirstMessageAfterACallerHungUpMidway) {
    std::vector<QString> messages;
    for (int n = 0; n < 3; ++n) {
        TCallInfo c;
        c.Name = QStringLiteral("x");
        c.Start = c.End = now.addSecs(-n);  // newest first: the first message is m0
        c.Recording = QString::fromStdString(
            Wav("m" + std::to_string(n) + ".wav", 500, 0.2).string());
        messages.push_back(c.Recording);
        log->AddLogEntry(c);
    }
    const auto playing = [this] { return QString::fromStdString(waveIn.LoadFromFile()); };
    for (const char* mode : {"1", "2"}) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int i = Put(0x10101, csConnected);
            m->CallList[i].MachineMode = mmRecording;
            m->CapiDigit(0x10101, QStringLiteral("*813") + QLatin1String(mode));
            m->MachineStep();
            EXPECT_EQ(playing(), messages[0]) << mode << " query " << attempt;
            // The caller hears the first message out, hangs up during the second.
            waveIn.SetLoadFromFile("");
            m->MachineStep();
            EXPECT_EQ(playing(), messages[1]) << mode << " query " << attempt;
            m->CapiDisconnect(0x10101, {});
            ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
            EXPECT_TRUE(playing().isEmpty());
        }
    }
}

// A log kept by a Windows build names its messages by Windows paths (which the log window
// plays from below the data folder): the remote query plays the same files, and an
// announcement named so plays as well.
TEST_F(Manager, MessagesAndAnnouncementsNamedByWindowsPathsPlay) {
    const fs::path folder = platform::paths::dataDir("kalvex") / "AltAB" / "5551";
    fs::create_directories(folder);
    WriteTone(folder / "03140000.wav", 500, 0.2);
    TCallInfo c;
    c.Name = QStringLiteral("x");
    c.Start = c.End = now;
    c.Recording = QStringLiteral("C:\\ALTAB\\5551\\03140000.WAV");
    log->AddLogEntry(c);
    for (const char* mode : {"1", "2"}) {
        const int i = Put(0x10101, csConnected);
        m->CallList[i].MachineMode = mmRecording;
        m->CapiDigit(0x10101, QStringLiteral("*813") + QLatin1String(mode));
        m->MachineStep();
        EXPECT_TRUE(waveIn.HasFileSource()) << mode << " " << debug.join(u'|').toStdString();
        EXPECT_EQ(fs::path(waveIn.LoadFromFile()), folder / "03140000.wav") << mode;
        waveIn.SetLoadFromFile("");
        m->CallList.clear();
    }
    WriteTone(folder / "Ansage.wav", 1000, 0.2);
    m->PlayIntoCall(QStringLiteral("C:\\ALTAB\\5551\\ANSAGE.WAV"));
    EXPECT_EQ(fs::path(waveIn.LoadFromFile()), folder / "Ansage.wav");
    waveIn.SetLoadFromFile("");
    fs::remove_all(platform::paths::dataDir("kalvex") / "AltAB");
}

// A file dropped on the window plays into the call by its whole name: a name cut after 255
// characters would name another file, or none.
TEST_F(Manager, ADroppedFileWithALongNamePlaysByItsWholeName) {
    fs::path folder = dir.path();
    for (int i = 0; i < 6; ++i) folder /= std::string(50, char('a' + i));
    fs::create_directories(folder);
    const fs::path file = folder / "Ansage.wav";
    WriteTone(file, 1000, 0.2);
    ASSERT_GT(file.string().size(), 300u);
    Put(0x10101, csConnected);
    m->PlayIntoCall(QString::fromStdString(file.string()));
    EXPECT_TRUE(waveIn.HasFileSource()) << debug.join(u'|').toStdString();
    EXPECT_EQ(waveIn.LoadFromFile(), file.string());
    EXPECT_TRUE(m->CasetteOn);
    waveIn.SetLoadFromFile("");
}

TEST_F(Manager, CommandDuringTheAnnouncementDiscardsThePendingRecording) {
    settings.EarlyRecord = true;
    const int i = Put(0x10101, csConnected);
    const QString file = m->NewRecordingFileName(QStringLiteral("5551"));
    m->CallList[i].Recording = file;
    m->CallList[i].MachineMode = mmAnnouncement;
    waveOut.SetSaveToFile(file.toStdString());
    ASSERT_TRUE(QFile::exists(file));
    m->CapiDigit(0x10101, QStringLiteral("*"));
    EXPECT_TRUE(m->CallList[i].Recording.isEmpty());
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_TRUE(waveOut.SaveToFile().empty());
}

TEST_F(Manager, RecordingNamesCountUpInAFolderNamedByTheNumbersDigits) {
    const QString base = settings.RecordingFolder();
    const QString day = now.toString(QStringLiteral("MMdd"));
    const QString first = m->NewRecordingFileName(QStringLiteral("123"));
    EXPECT_EQ(first, base + QStringLiteral("123/") + day + QStringLiteral("0000.wav"));
    QFile f(first);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_EQ(m->NewRecordingFileName(QStringLiteral("123")),
              base + QStringLiteral("123/") + day + QStringLiteral("0001.wav"));
    struct Case {
        const char* msn;
        const char* folder;
    } cases[] = {
        {"../../etc", ""},
        {"030/../12", "03012/"},
        {"", ""},
        {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890/"}};
    for (const auto& c : cases)
        EXPECT_EQ(m->NewRecordingFileName(QString::fromLatin1(c.msn)),
                  base + QString::fromLatin1(c.folder) + day + QStringLiteral("0000.wav"))
            << c.msn;
    // A folder that cannot be made: reported, and the name still comes.
    std::ofstream(dir.path() / "file") << "x";
    settings.VoiceDir = QString::fromStdString((dir.path() / "file").string());
    debug.clear();
    EXPECT_TRUE(m->NewRecordingFileName(QStringLiteral("1")).endsWith(QStringLiteral(".wav")));
    EXPECT_EQ(debug.size(), 1);
}

// The messages were moved to another drive and links put in their place; the drive is not
// there now.  A link's name is not given to a new message: the message would go nowhere (or
// wherever the link leads) and be lost.
TEST_F(Manager, ALinkThatLeadsNowhereIsATakenRecordingName) {
    const QString day = now.toString(QStringLiteral("MMdd"));
    const QString folder = settings.RecordingFolder() + QStringLiteral("5551/");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString moved = folder + day + QStringLiteral("0000.wav");
    const fs::path drive = dir.path() / "usb" / "ab" / "msg.wav";
    fs::create_symlink(drive, moved.toStdString());
    const QString name = m->NewRecordingFileName(QStringLiteral("5551"));
    EXPECT_EQ(name, folder + day + QStringLiteral("0001.wav"));
    waveOut.SetSaveToFile(name.toStdString());
    waveOut.SetSaveToFile("");
    EXPECT_TRUE(QFileInfo(name).isFile());
    EXPECT_TRUE(fs::is_symlink(moved.toStdString()));
    EXPECT_FALSE(fs::exists(dir.path() / "usb"));
}

// A message whose file was deleted outside the program keeps its row.  Its name is not
// given to the next message: removing the old row later would delete the new message.
TEST_F(Manager, ANameTheLogStillListsIsNotGivenToANewMessage) {
    const QString day = now.toString(QStringLiteral("MMdd"));
    const QString folder = settings.RecordingFolder() + QStringLiteral("5551/");
    const QString old = folder + day + QStringLiteral("0000.wav");
    const int i = Put(0x10101, csConnected);
    m->CallList[i].Recording = old;
    m->CallList[i].Start = now;
    m->CallList[i].Connected = true;
    QDir().mkpath(folder);
    QFile f(old);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    m->CapiDisconnect(0x10101, QString());
    ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
    ASSERT_EQ(log->Rows().size(), 1u);
    ASSERT_EQ(log->Rows()[0].Recording, old + u' ');
    ASSERT_TRUE(QFile::remove(old));  // by the user, outside the program

    const QString next = m->NewRecordingFileName(QStringLiteral("5551"));
    EXPECT_EQ(next, folder + day + QStringLiteral("0001.wav"));
    // Even a log in which two rows name one file (made before): removing one row keeps the
    // file the other still lists.
    QFile g(old);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.close();
    TCallInfo again;
    again.Number = QStringLiteral("0301234");
    again.Recording = old;
    again.Start = now;
    again.End = now.addSecs(1);
    log->AddLogEntry(again);
    ASSERT_EQ(log->Rows().size(), 2u);
    log->RemoveRows({1}, settings.RecordingFolder());
    EXPECT_TRUE(QFile::exists(old));
    log->RemoveRows({0}, settings.RecordingFolder());
    EXPECT_FALSE(QFile::exists(old));
}

TEST_F(Manager, ScrollLockBlinksWhileNewMessagesWaitAndTheLedFollows) {
    settings.ScrollLock = true;
    settings.VoiceOn = true;
    m->TimerCompTimer();
    EXPECT_TRUE(m->LedRed);
    EXPECT_EQ(m->LedHint, QStringLiteral("Anrufbeantworter: ein"));
    EXPECT_TRUE(lamp.isEmpty());
    TCallInfo c;
    c.Name = QStringLiteral("x");
    c.Start = c.End = now;
    c.Recording = QStringLiteral("/m.wav");
    log->AddLogEntry(c);
    QStringList led;
    for (qint64 t : {1000, 2000, 3000, 4000}) {
        ticks = t;
        m->TimerCompTimer();
        led << (m->LedRed ? "red" : "dark");
    }
    EXPECT_EQ(lamp, QStringList({"on", "off", "on", "off"}));
    EXPECT_EQ(led, QStringList({"dark", "red", "dark", "red"}));
    EXPECT_EQ(m->LedHint, QStringLiteral("neue Nachrichten vorhanden"));
    log->MarkHeard(0);
    m->TimerCompTimer();
    EXPECT_EQ(lamp.back(), QStringLiteral("restore"));
    EXPECT_EQ(m->LedHint, QStringLiteral("Anrufbeantworter: ein"));
    settings.VoiceOn = false;
    m->TimerCompTimer();
    EXPECT_FALSE(m->LedRed);
    EXPECT_EQ(m->LedHint, QStringLiteral("Anrufbeantworter: aus"));
}

TEST_F(Manager, ReceivedBlocksBecomePcmForTheCallThatHoldsThem) {
    // The quietest byte (A-law has no exact zero).
    int zero = 0;
    for (int b = 0; b < 256; ++b)
        if (std::abs(ALawToLinear[b]) < std::abs(ALawToLinear[zero])) zero = b;
    int loud = 0;
    for (int b = 0; b < 256; ++b)
        if (ALawToLinear[b] > ALawToLinear[loud]) loud = b;
    const std::uint8_t block[2] = {std::uint8_t(zero), std::uint8_t(loud)};
    auto played = [&](telephony::TBits bits, std::int32_t callHandle, std::int32_t eventHandle) {
        m->CallList.clear();
        Put(callHandle, csConnected);
        waveOut.SetBits(bits);
        const fs::path file = dir.path() / "played.wav";
        waveOut.SetSaveToFile(file.string());
        m->CapiData(eventHandle, block, 2);
        waveOut.SetSaveToFile("");
        auto bytes = audio_testing::readFile(file.string());
        return std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end());
    };
    auto pcm16 = played(telephony::TBits::_16, 0x10101, 0x10101);
    ASSERT_EQ(pcm16.size(), 4u);
    EXPECT_EQ(std::int16_t(pcm16[0] | pcm16[1] << 8), ALawToLinear[zero] * 8);
    EXPECT_EQ(std::int16_t(pcm16[2] | pcm16[3] << 8), ALawToLinear[loud] * 8);
    EXPECT_EQ(m->BlockBytes, 4);
    // 8-bit PCM is unsigned around 128.
    auto pcm8 = played(telephony::TBits::_8, 0x10101, 0x10101);
    ASSERT_EQ(pcm8.size(), 2u);
    EXPECT_EQ(pcm8[0], 128);
    EXPECT_GT(pcm8[1], 200);
    // A block for a call that still holds its PLCI is dropped.
    EXPECT_TRUE(played(telephony::TBits::_16, 0x101, 0x10101).empty());
    // The telephony line's PCM: 16-bit samples as they are, or one byte each at 8 bits
    // (two bytes of the line are one sample, not two).
    m->ActiveApi = apiTapi;
    const std::uint8_t line[4] = {0, 0, 0x00, 0x40};  // 0 and 0x4000
    auto fromLine = [&](telephony::TBits bits) {
        m->CallList.clear();
        Put(0x10101, csConnected);
        waveOut.SetBits(bits);
        const fs::path file = dir.path() / "line.wav";
        waveOut.SetSaveToFile(file.string());
        m->CapiData(0x10101, line, 4);
        waveOut.SetSaveToFile("");
        auto bytes = audio_testing::readFile(file.string());
        return std::vector<std::uint8_t>(bytes.begin() + 44, bytes.end());
    };
    EXPECT_EQ(fromLine(telephony::TBits::_16), std::vector<std::uint8_t>(line, line + 4));
    EXPECT_EQ(fromLine(telephony::TBits::_8), (std::vector<std::uint8_t>{128, 192}));
}

// A line that confirms what it is sent at its real rate, 8000 bytes a second, and stalls
// for 600 ms now and then (the exchange's time driven in steps of 20 ms, a block from the far
// end in each): a file played into the call reaches the far end whole, and live sound from
// the sound card is back to its normal delay within 2 s of each stall's end.
class LineStalls : public Manager {
protected:
    void SetUp() override {
        Manager::SetUp();
        OpenCapi();
        Ex().setLineClock(false);
        Ex().driveTime(true);
        Ex().setLineRate(true);
        m->Dial(QStringLiteral("0301234"), {}, TDialOrigin::DialPad);
        ASSERT_TRUE(PumpUntil([this] { return m->CallList.size() == 1 && m->CallList[0].Handle != 0; }));
        ASSERT_TRUE(Ex().answer());
        ASSERT_TRUE(PumpUntil([this] { return m->CallList[0].State == csConnected; }));
        m->CloseRecording();  // the sound card's blocks are the test's own
        ncci = m->CallList[0].Handle;
        Ex().clearViolations();
    }
    // One step: the far end's block arrives, `live` records one, the line's time goes on 20 ms
    // and the program takes up the confirmations.
    void Step(const std::function<void()>& live = {}) {
        static const std::vector<std::uint8_t> far(160, 0xD5);
        m->CapiData(ncci, far.data(), std::uint16_t(far.size()));
        if (live) live();
        ticks += 20;
        Ex().advanceTime(std::chrono::milliseconds(20));
        ASSERT_TRUE(PumpUntil([] { return Ex().pendingIndications() == 0; }));
    }
    // Stalls of 600 ms every `every` steps from step 50 on, `count` of them.
    static bool Stalls(int step, int every, int count) {
        return step >= 50 && (step - 50) % every == 0 && (step - 50) / every < count;
    }
    std::int32_t ncci = 0;
};

TEST_F(LineStalls, AFilePlayedIntoTheCallLosesNothing) {
    // Samples that differ block by block, so that a lost or repeated block shows.
    std::vector<std::uint8_t> pcm;
    std::vector<std::uint8_t> expected;
    for (int k = 0; k < 8000 * 10; ++k) {
        const auto v = std::int16_t(((k * 7919) % 8191 - 4095) * 8);
        pcm.push_back(std::uint8_t(v & 0xFF));
        pcm.push_back(std::uint8_t(std::uint16_t(v) >> 8));
        expected.push_back(LinearSampleToALaw(v));
    }
    const auto wave = audio_testing::pcmWave(1, 8000, 16, pcm);
    const fs::path file = dir.path() / "Ansage.wav";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(wave.data()), std::streamsize(wave.size()));
    m->PlayIntoCall(QString::fromStdString(file.string()));
    ASSERT_TRUE(waveIn.HasFileSource());
    for (int step = 0; step < 1200 && Ex().receivedData().size() < expected.size(); ++step) {
        if (Stalls(step, 80, 6)) Ex().stallLine(600);
        Step();
        if (HasFatalFailure()) return;
    }
    const capisim::Bytes got = Ex().receivedData();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the far end heard the file with gaps";
    EXPECT_TRUE(Ex().violations().empty()) << Ex().violations().front();
}

TEST_F(LineStalls, LiveSoundComesBackToItsNormalDelay) {
    // Each block of the sound card is one A-law code throughout, the codes taken in turn: the
    // last byte the far end heard names the step that recorded it.
    std::vector<std::uint8_t> codes;
    for (int c = 0; c < 256; ++c)
        if (LinearSampleToALaw(std::int16_t(ALawToLinear[c] * 8)) == c) codes.push_back(std::uint8_t(c));
    ASSERT_GT(codes.size(), 200u);
    const int period = int(codes.size());
    int step = 0;
    auto live = [&] {
        std::vector<std::int16_t> block(160, std::int16_t(ALawToLinear[codes[step % period]] * 8));
        m->WaveInData(block.data(), std::uint16_t(2 * block.size()));
    };
    // Steps the far end is behind the sound card.
    auto delay = [&] {
        const capisim::Bytes got = Ex().receivedData();
        if (got.empty()) return 1000;
        const int index = int(std::find(codes.begin(), codes.end(), got.back()) - codes.begin());
        return ((step - index) % period + period) % period;
    };
    int normal = 0;
    int stallEnd = -1000;
    int checked = 0;
    for (step = 0; step < 50 + 4 * 150; ++step) {
        if (Stalls(step, 150, 4)) {
            Ex().stallLine(600);
            stallEnd = step + 30;
        }
        Step(live);
        if (HasFatalFailure()) return;
        if (step >= 10 && step < 50) normal = std::max(normal, delay());
        if (step >= stallEnd + 100) {
            // (within a block of 20 ms: a line at its rate keeps one more in flight)
            ASSERT_LE(delay(), normal + 1) << "step " << step << ", 2 s after a stall";
            ++checked;
        }
    }
    EXPECT_GE(checked, 4 * 20);
    EXPECT_LE(normal, 2);
}

TEST_F(Manager, AnAnnouncementThatCannotBeReadIsReportedAndTheMachineGoesOn) {
    auto bytes = audio_testing::pcmWave(1, 8000, 16, std::vector<std::uint8_t>(4000, 0));
    bytes.resize(30);
    std::ofstream(dir.path() / "cut.wav", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    settings.Text = QString::fromStdString((dir.path() / "cut.wav").string());
    settings.Beep = QString::fromStdString(Wav("beep.wav", 2000, 0.1).string());
    const int i = Put(0x101, csRinging);
    m->CallList[i].Recording = m->NewRecordingFileName(QStringLiteral("5551"));
    m->CapiB3Active(0x10101);
    ASSERT_FALSE(debug.filter(QStringLiteral("cut.wav")).isEmpty())
        << debug.join(u'|').toStdString();
    EXPECT_EQ(m->CallList[i].MachineMode, mmBeep) << "straight on to the beep";
    EXPECT_TRUE(waveIn.HasFileSource());
}

// A call's voice connection that comes up again (after a hold and a retrieve, or the line's
// B channel set up anew) leaves what runs as it is: the machine does not start over (which
// played the announcement again and then began the recording anew, losing what the caller
// had said), nor does a recording the user started turn into the machine's.
TEST_F(Manager, AVoiceConnectionThatComesUpAgainLeavesTheRecordingAsItIs) {
    settings.Text = QString::fromStdString(Wav("ann.wav", 1000, 0.1).string());
    settings.Beep = QString::fromStdString(Wav("beep.wav", 2000, 0.1).string());
    const std::vector<std::uint8_t> block(160, 0x55);
    const auto bytes = [](const QString& f) { return fs::file_size(f.toStdString()); };
    for (const bool byMachine : {true, false}) {
        m->CallList.clear();
        const int i = Put(0x101, byMachine ? csRinging : csConnected);
        if (byMachine) {
            m->CallList[i].Recording = m->NewRecordingFileName(QStringLiteral("5551"));
            m->CapiB3Active(0x10101);
            ASSERT_EQ(m->CallList[i].MachineMode, mmAnnouncement);
            for (std::uint8_t next : {mmBeep, mmRecording}) {  // the announcement, the beep end
                waveIn.SetLoadFromFile("");
                m->MachineStep();
                ASSERT_EQ(m->CallList[i].MachineMode, next);
            }
        } else {
            m->CapiB3Active(0x10101);
            m->CasetteClick();
        }
        const QString file = m->CallList[i].Recording;
        ASSERT_EQ(waveOut.SaveToFile(), file.toStdString());
        for (int n = 0; n < 5; ++n) m->CapiData(0x10101, block.data(), std::uint16_t(block.size()));
        const auto said = bytes(file);
        ASSERT_GT(said, 44u);

        m->CapiB3Active(0x10101);
        EXPECT_EQ(m->CallList[i].MachineMode, byMachine ? mmRecording : mmNone) << byMachine;
        EXPECT_FALSE(waveIn.HasFileSource()) << byMachine;
        waveIn.SetLoadFromFile("");
        for (int n = 0; n < 5; ++n) m->CapiData(0x10101, block.data(), std::uint16_t(block.size()));
        EXPECT_EQ(waveOut.SaveToFile(), file.toStdString()) << byMachine;
        EXPECT_GT(bytes(file), said) << byMachine;
        waveOut.SetSaveToFile("");
        m->ClosePlayback();  // as the call's clearing does: the sound card lets the blocks go
        m->CloseRecording();
    }
}

TEST_F(Manager, ClearingOneCallLeavesTheOtherCallsRecording) {
    const int a = Put(0x10101, csConnected);
    const int b = Put(0x10201, csHeldCall);
    const QString file = m->NewRecordingFileName(QStringLiteral("5551"));
    m->CallList[a].Recording = file;
    waveOut.SetSaveToFile(file.toStdString());
    m->CallList[b].Start = now;
    m->CapiDisconnect(0x10201, QStringLiteral("normal"));
    EXPECT_EQ(waveOut.SaveToFile(), file.toStdString());
    ASSERT_EQ(m->CallList.size(), 1u);
    EXPECT_EQ(log->Rows().size(), 1u);
    // A second report for the same handle changes nothing.
    m->CapiDisconnect(0x10201, QStringLiteral("normal"));
    EXPECT_EQ(m->CallList.size(), 1u);
    EXPECT_EQ(log->Rows().size(), 1u);
    // The last call stays, clearing, for the wait; a report meanwhile changes nothing.
    m->CapiDisconnect(0x10101, QString());
    EXPECT_TRUE(waveOut.SaveToFile().empty());
    ASSERT_EQ(m->CallList.size(), 1u);
    EXPECT_EQ(m->CallList[0].State, csClearing);
    m->CallList[0].Start = now;
    m->CapiDisconnect(0x10101, QString());
    EXPECT_EQ(log->Rows().size(), 1u);
    ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
    EXPECT_EQ(m->Panels[1], QStringLiteral("getrennt"));
}

// The user swaps to another call while the machine's recording of a held caller runs: what
// the other call says is played, but not written into the held caller's message.
TEST_F(Manager, ARecordingTakesOnlyItsOwnCallsBlocks) {
    const std::vector<std::uint8_t> block(160, 0x55);
    const int held = Put(0x10201, csHeldCall);
    const int talking = Put(0x10101, csConnected);
    const QString file = m->NewRecordingFileName(QStringLiteral("5551"));
    m->CallList[held].Recording = file;
    m->CallList[held].MachineMode = mmRecording;
    waveOut.SetSaveToFile(file.toStdString());
    m->CapiData(0x10201, block.data(), std::uint16_t(block.size()));  // before the hold
    ASSERT_EQ(m->CallList[talking].Handle, 0x10101);
    for (int n = 0; n < 3; ++n) m->CapiData(0x10101, block.data(), std::uint16_t(block.size()));
    EXPECT_EQ(fs::file_size(file.toStdString()), 44u + 320) << "the other call's blocks";
    m->CapiData(0x10201, block.data(), std::uint16_t(block.size()));  // retrieved
    EXPECT_EQ(fs::file_size(file.toStdString()), 44u + 640);
    waveOut.SetSaveToFile("");
}

TEST_F(Manager, RemovingACallThatIsNotIdleHangsItUpAndOnlyMarksIt) {
    const int i = Put(0x10101, csConnected);
    m->RemoveCall(i);
    ASSERT_EQ(m->CallList.size(), 1u) << "the record stays until the clearing is reported";
    EXPECT_EQ(m->CallList[0].State, csClearing);
    m->CallList[0].Start = now;
    m->CapiDisconnect(0x10101, {});
    EXPECT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
}

TEST_F(Manager, AMachineCallClearedDuringTheAnnouncementIsLoggedWithoutARecording) {
    const int i = Put(0x10101, csConnected);
    m->CallList[i].Recording = m->NewRecordingFileName(QStringLiteral("5551"));
    m->CallList[i].MachineMode = mmAnnouncement;
    m->CallList[i].Start = now;
    m->CapiDisconnect(0x10101, QStringLiteral("Normal call clearing"));
    ASSERT_EQ(log->Rows().size(), 1u);
    EXPECT_TRUE(log->Rows()[0].Recording.isEmpty());
    EXPECT_EQ(log->Rows()[0].Connected, QStringLiteral("nein: Normal call clearing"));
}

// A recording whose file could not be made (its folder cannot be created) records nothing:
// the call is logged without a message that is not there to be heard.
TEST_F(Manager, ARecordingThatCouldNotBeMadeLeavesNoMessage) {
    std::ofstream(dir.path() / "datei") << "x";
    const QString file = QString::fromStdString((dir.path() / "datei" / "12160000.wav").string());
    const int i = Put(0x10101, csConnected);
    m->CallList[i].Recording = file;
    m->CallList[i].MachineMode = mmRecording;
    m->CallList[i].Start = now;
    waveOut.SetSaveToFile(file.toStdString());
    ASSERT_EQ(waveOut.SaveToFile(), file.toStdString());  // the name stays, nothing records
    m->CapiDisconnect(0x10101, QStringLiteral("Normal call clearing"));
    ASSERT_EQ(log->Rows().size(), 1u);
    EXPECT_TRUE(log->Rows()[0].Recording.isEmpty());
    EXPECT_EQ(log->NewMessageCount(), 0);
    EXPECT_TRUE(waveOut.SaveToFile().empty());
}

// A disk that fills while the machine records (before the header, or after two blocks): the
// debug list names the file, the call's row says the recording broke off, and only a file
// that holds a message stays listed, as far as it is whole.
TEST_F(Manager, ARecordingThatBreaksOffIsReportedAndMarkedInTheLog) {
    const std::vector<std::uint8_t> block(160, 0x55);  // 320 bytes of PCM each
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    for (const rlim_t room : {rlim_t(30), rlim_t(44 + 2 * 320 + 100)}) {
        SCOPED_TRACE(room);
        m->CallList.clear();
        debug.clear();
        const int i = Put(0x10101, csConnected);
        const QString file = m->NewRecordingFileName(QStringLiteral("5551"));
        m->CallList[i].Recording = file;
        m->CallList[i].MachineMode = mmRecording;
        m->CallList[i].Start = now;
        m->CallList[i].Connected = true;
        rlimit small = limit;
        small.rlim_cur = room;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        waveOut.SetSaveToFile(file.toStdString());
        for (int n = 0; n < 5; ++n) m->CapiData(0x10101, block.data(), std::uint16_t(block.size()));
        ::setrlimit(RLIMIT_FSIZE, &limit);
        EXPECT_EQ(debug.filter(QStringLiteral("Aufnahme kann nicht geschrieben werden: ") + file)
                      .size(),
                  1)
            << debug.join(u'|').toStdString();
        m->CapiDisconnect(0x10101, QStringLiteral("Normal call clearing"));
        const TLogRow& row = log->Rows()[0];
        EXPECT_EQ(row.Connected,
                  QStringLiteral("ja: Aufnahme abgebrochen - Normal call clearing"));
        if (room < 44) {
            EXPECT_FALSE(QFile::exists(file));
            EXPECT_TRUE(row.Recording.isEmpty());
            continue;
        }
        EXPECT_EQ(row.Recording.trimmed(), file);
        const auto bytes = audio_testing::readFile(file.toStdString());
        ASSERT_EQ(bytes.size(), 44u + 2 * 320);
        std::uint32_t dataSize;
        std::memcpy(&dataSize, bytes.data() + 40, 4);
        EXPECT_EQ(dataSize, 2u * 320);
    }
    std::signal(SIGXFSZ, oldHandler);
    ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
}

TEST_F(Manager, WithATapiPhoneTheSoundPathMovesTheHookSwitch) {
    m->ActiveApi = apiTapi;
    m->TapiLineAudio = false;
    tapi->PhoneOn = true;
    ASSERT_EQ(tapi->Open(), 0);
    ASSERT_TRUE(tapi->PhoneOpen());
    struct Step {
        void (TCallManager::*action)();
        THookModes after;
    } steps[] = {{&TCallManager::OpenPlayback, THookModes::Speaker},
                 {&TCallManager::OpenRecording, THookModes::MicSpeaker},
                 {&TCallManager::ClosePlayback, THookModes::Mic},
                 {&TCallManager::CloseRecording, THookModes::OnHook}};
    for (const auto& step : steps) {
        (m.get()->*step.action)();
        EXPECT_EQ(tapi->HookSwitch(), step.after);
    }
    EXPECT_FALSE(waveOut.IsOpen() || waveIn.IsOpen()) << "the sound card stays closed";
    // The timer's pictures follow the phone.
    tapi->SetHookSwitch(THookModes::Mic);
    m->TimerCompTimer();
    EXPECT_TRUE(m->MicroOn);
    EXPECT_FALSE(m->SpeakerOn);
}

// A dial the telephony line refuses stays in the list (the debug window says why) until the
// user hangs up, which clears and logs it at once; a hang-up while the line is still asked
// takes effect when the refusal comes.  Line events that name no call leave it alone.
TEST_F(Manager, ADialTheTelephonyLineRefusesStaysUntilHungUp) {
    m->ActiveApi = apiTapi;
    bool hangUpWhileAsked = false;
    tapi->SetDebugListBox([&](const QString& line) {
        debug << line;
        if (hangUpWhileAsked && line.startsWith(QStringLiteral("wait for reply"))) {
            hangUpWhileAsked = false;
            m->Disconnect();
        }
    });
    ASSERT_EQ(tapi->Open(), 0);
    auto& sim = platform::tapi::Simulator::instance();
    sim.failNextRequest("lineMakeCall", platform::tapi::kLineErrResourceUnavail);
    m->Dial(QStringLiteral("0301234"), {}, TDialOrigin::DialPad);
    ASSERT_EQ(m->CallList.size(), 1u);
    EXPECT_EQ(m->CallList[0].State, csConnecting);
    EXPECT_EQ(m->Panels[1], QStringLiteral("verbinden"));
    EXPECT_TRUE(debug.contains(QStringLiteral("failed: 0x8000004B"))) << debug.join('|').toStdString();
    m->CapiDisconnect(0, QStringLiteral("x"));
    m->CapiConnect(0x4711, kNotifyOwnCall);
    ASSERT_EQ(m->CallList.size(), 1u);
    EXPECT_EQ(m->CallList[0].Handle, 0);
    EXPECT_TRUE(log->Rows().empty());

    m->Disconnect();
    ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
    ASSERT_EQ(log->Rows().size(), 1u);
    EXPECT_EQ(log->Rows()[0].Call, QStringLiteral("Out"));
    EXPECT_EQ(log->Rows()[0].Connected, QStringLiteral("nein"));
    EXPECT_EQ(m->Panels[1], QStringLiteral("getrennt"));

    sim.failNextRequest("lineMakeCall", platform::tapi::kLineErrResourceUnavail);
    hangUpWhileAsked = true;
    m->Dial(QStringLiteral("0301235"), {}, TDialOrigin::DialPad);
    EXPECT_FALSE(hangUpWhileAsked);
    ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
    EXPECT_EQ(log->Rows().size(), 2u);
}

// Hanging up a dialled call before the exchange confirmed its CONNECT_REQ (the PLCI is not
// known yet): the call is cleared as soon as the confirmation names it, and is logged as not
// connected; it never comes through.
TEST_F(Manager, AHangUpBeforeTheExchangeConfirmsTheDialClearsTheCall) {
    OpenCapi();
    m->Dial(QStringLiteral("0301234"), {}, TDialOrigin::DialPad);
    ASSERT_EQ(m->CallList.size(), 1u);
    ASSERT_EQ(m->CallList[0].Handle, 0) << "the confirmation has not been handled yet";
    m->Disconnect();
    EXPECT_EQ(m->CallList[0].State, csClearing);
    EXPECT_TRUE(Requested(0x04).empty()) << "no clearing without a PLCI";
    ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
    EXPECT_EQ(Ex().state().state, capisim::CallState::Disconnected);
    const std::vector<std::uint32_t> cleared = Requested(0x04);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared[0], Ex().state().plci);
    EXPECT_FALSE(Ex().answer()) << "nothing left to come through";
    ASSERT_TRUE(PumpUntil([] { return Ex().pendingIndications() == 0; }));
    EXPECT_TRUE(m->CallList.empty());
    ASSERT_EQ(log->Rows().size(), 1u);
    EXPECT_EQ(log->Rows()[0].Call, QStringLiteral("Out"));
    EXPECT_TRUE(log->Rows()[0].Connected.startsWith(QStringLiteral("nein")))
        << log->Rows()[0].Connected.toStdString();
}

// The same on the telephony line, hung up while the dial's reply is awaited: the call is
// dropped as soon as the line names it.
TEST_F(Manager, AHangUpWhileTheTelephonyLineDialsDropsTheCallWhenItIsNamed) {
    OpenTapi();
    tapi->ReplyTimeout = 10000;
    auto& sim = platform::tapi::Simulator::instance();
    sim.holdNextReply("lineMakeCall");
    bool awaited = false;
    QTimer::singleShot(0, [&] {
        awaited = m->CallList.size() == 1 && m->CallList[0].Handle == 0;
        m->Disconnect();
        sim.releaseHeldReplies();
    });
    m->Dial(QStringLiteral("0301234"), {}, TDialOrigin::DialPad);
    EXPECT_TRUE(awaited);
    ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }))
        << debug.join(u'|').toStdString();
    EXPECT_TRUE(SimLogged("lineDrop ")) << "dropped by its handle";
    EXPECT_FALSE(SimLogged("lineDrop 00000000"));
    EXPECT_EQ(sim.state(), "idle 0 - -");
    EXPECT_FALSE(sim.answer());
    ASSERT_EQ(log->Rows().size(), 1u);
    EXPECT_EQ(log->Rows()[0].Call, QStringLiteral("Out"));
    EXPECT_TRUE(log->Rows()[0].Connected.startsWith(QStringLiteral("nein")));
}

// A dial that the exchange refuses in its confirmation is cleared and waits before it
// leaves; a call dialled meanwhile gets its own PLCI, not the leaving call's record, and
// comes through as itself.  No prompt shows for an own call.
TEST_F(Manager, TheNextDialsHandleGoesToItselfWhileARefusedDialLeaves) {
    OpenCapi();
    m->WaitMs = 300;
    Ex().setConfirmationInfo(0x02, 0x2003);
    m->Dial(QStringLiteral("0301111"), {}, TDialOrigin::DialPad);
    ASSERT_TRUE(PumpUntil([this] { return !m->CallList.empty() && m->CallList[0].State == csClearing; }));
    m->Dial(QStringLiteral("0302222"), {}, TDialOrigin::DialPad);
    ASSERT_EQ(m->CallList.size(), 2u);
    ASSERT_TRUE(PumpUntil([this] {
        return m->CallList.size() == 1 && m->CallList[0].Handle != 0;
    })) << "the leaving call took the new call's PLCI";
    EXPECT_EQ(m->CallList[0].Number, QStringLiteral("0302222"));
    EXPECT_EQ(m->CallList[0].Handle, std::int32_t(Ex().state().plci));
    EXPECT_FALSE(m->Prompt.Visible);
    ASSERT_TRUE(Ex().answer());
    ASSERT_TRUE(PumpUntil([this] { return m->CallList[0].State == csConnected; }));
    EXPECT_EQ(m->CallList.size(), 1u);
    ASSERT_EQ(log->Rows().size(), 1u) << "the refused dial";
    EXPECT_EQ(log->Rows()[0].Connected, QStringLiteral("nein: kein PLCI verfügbar"));
    Ex().hangup();
    ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
}

// A driver that dies under a connected call: the call ends and is logged, whether the user
// hangs up first (the clearing request fails) or nothing happens on this side; it stays
// neither "verbunden" nor "trennen".
TEST_F(Manager, ACallEndsWhenTheDriverBehindItDies) {
    for (const bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "hung up" : "left alone");
        const std::size_t logged = log->Rows().size();
        OpenCapi();
        m->Dial(QStringLiteral("0301234"), {}, TDialOrigin::DialPad);
        ASSERT_TRUE(PumpUntil([this] { return m->CallList.size() == 1 && m->CallList[0].Handle != 0; }));
        ASSERT_TRUE(Ex().answer());
        ASSERT_TRUE(PumpUntil([this] { return m->CallList[0].State == csConnected; }));
        Ex().failDriver(0x1101);
        if (hangUp) m->Disconnect();
        ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }))
            << TCallManager::StateText(m->CallList[0].State).toStdString();
        ASSERT_EQ(log->Rows().size(), logged + 1);
        for (const auto& row : log->Rows())
            EXPECT_TRUE(row.Connected.contains(QStringLiteral("CAPI-Treiber ausgefallen")))
                << row.Connected.toStdString();
        capi->Close();
        Ex().reset();
        Ex().setControlSocketEnabled(false);
    }
}

// The telephony provider closes the line under a connected call: the call ends and is logged
// once, whether the user hangs up first (the drop fails) or nothing happens on this side.
TEST_F(Manager, ACallEndsWhenTheProviderClosesItsLine) {
    auto& sim = platform::tapi::Simulator::instance();
    for (const bool hangUp : {false, true}) {
        SCOPED_TRACE(hangUp ? "hung up" : "left alone");
        const std::size_t logged = log->Rows().size();
        OpenTapi();
        m->Dial(QStringLiteral("0301234"), {}, TDialOrigin::DialPad);
        ASSERT_TRUE(PumpUntil([this] { return m->CallList.size() == 1 && m->CallList[0].Handle != 0; }));
        ASSERT_TRUE(sim.answer());
        ASSERT_TRUE(PumpUntil([this] { return m->CallList[0].State == csConnected; }));
        ASSERT_TRUE(sim.closeLines());
        if (hangUp) m->Disconnect();
        ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }))
            << TCallManager::StateText(m->CallList[0].State).toStdString();
        Pump(100);
        ASSERT_EQ(log->Rows().size(), logged + 1);
        for (const auto& row : log->Rows())
            EXPECT_TRUE(row.Connected.contains(QStringLiteral("line closed")))
                << row.Connected.toStdString();
        EXPECT_EQ(debug.filter(QStringLiteral("LINE_CLOSE")).size(), hangUp ? 2 : 1);
    }
}

// A caller that hangs up on the telephony line just as the line accepted the call leaves no
// call ringing in the list.
TEST_F(Manager, ACallerWhoHangsUpAsTheCallIsAcceptedLeavesNothingRinging) {
    auto& sim = platform::tapi::Simulator::instance();
    OpenTapi();
    bool hungUp = false;
    tapi->ClearDebugListBox();
    tapi->SetDebugListBox([&](const QString& l) {
        if (l == QStringLiteral("LINE_CALLSTATE: accepted") && !hungUp) hungUp = sim.hangup();
    });
    sim.call("0301234", "5551");
    ASSERT_TRUE(PumpUntil([&] { return hungUp && tapi->ThreadIdle(); }));
    Pump(200);
    EXPECT_TRUE(m->CallList.empty()) << TCallManager::StateText(m->CallList[0].State).toStdString();
    EXPECT_FALSE(m->Prompt.Visible);
}

// On the telephony line: a call that arrives while a dial waits for its reply is turned away
// as busy, and its clearing (a handle no record holds) leaves the waiting dial alone, which
// then gets its own handle and comes through.
TEST_F(Manager, ACallTurnedAwayWhileADialWaitsLeavesTheDialAlone) {
    OpenTapi();
    tapi->ReplyTimeout = 10000;
    auto& sim = platform::tapi::Simulator::instance();
    sim.holdNextReply("lineMakeCall");
    std::uint32_t arriving = 0;
    QTimer::singleShot(0, [&] {
        arriving = sim.call("0309999", "5551");
        PumpUntil([this] { return debug.contains(QStringLiteral("LINE_CALLSTATE: idle")); });
        sim.releaseHeldReplies();
    });
    m->Dial(QStringLiteral("0301234"), {}, TDialOrigin::DialPad);
    ASSERT_NE(arriving, 0u);
    ASSERT_TRUE(debug.contains(QStringLiteral("LINE_CALLSTATE: idle"))) << "turned away";
    ASSERT_EQ(m->CallList.size(), 1u);
    EXPECT_EQ(m->CallList[0].Number, QStringLiteral("0301234"));
    ASSERT_TRUE(PumpUntil([this] { return m->CallList[0].Handle != 0; }));
    EXPECT_NE(std::uint32_t(m->CallList[0].Handle), arriving);
    ASSERT_TRUE(sim.answer());
    ASSERT_TRUE(PumpUntil([this] { return m->CallList[0].State == csConnected; }));
    EXPECT_TRUE(log->Rows().empty()) << "the turned-away call leaves no row";
    sim.hangup();
    ASSERT_TRUE(PumpUntil([this] { return m->CallList.empty(); }));
    ASSERT_EQ(log->Rows().size(), 1u);
    EXPECT_EQ(log->Rows()[0].Connected.left(2), QStringLiteral("ja"));
}

// Another program's dial request dials its own number, also while a refused dial waits in
// the list for the user to hang it up.
TEST_F(Manager, ADialRequestDialsItsNumberBesideARefusedDial) {
    OpenTapi();
    auto& sim = platform::tapi::Simulator::instance();
    sim.failNextRequest("lineMakeCall", platform::tapi::kLineErrResourceUnavail);
    m->Dial(QStringLiteral("0301234"), {}, TDialOrigin::DialPad);
    ASSERT_EQ(m->CallList.size(), 1u);
    m->CapiRequestCall(0, QStringLiteral("0305555"));
    EXPECT_EQ(m->LastDialString, QStringLiteral("0305555"));
    ASSERT_EQ(m->CallList.size(), 2u);
    EXPECT_EQ(m->CallList[1].State, csConnecting);
    ASSERT_TRUE(PumpUntil([this] { return m->CallList[1].Handle != 0; }));
    EXPECT_EQ(m->CallList[0].State, csConnecting) << "the refused dial waits as it did";
}

TEST_F(Manager, DialRequestsAndCallbackOffers) {
    m->CapiRequestCall(0, QString());
    EXPECT_TRUE(m->CallList.empty());
    m->CapiCompleteOffer(0x101, 1, {});
    EXPECT_FALSE(m->Complete.Visible) << "offers are ignored without the setting";
    settings.CompleteCall = true;
    m->CapiCompleteOffer(0x101, 5, QStringLiteral("0301234"));
    EXPECT_TRUE(m->Complete.Visible);
    EXPECT_EQ(m->Complete.Question,
              QStringLiteral("Der Anschluß für 0301234 ist nunmehr frei. Soll selbständig eine "
                             "Verbindung aufgebaut werden?"));
    m->CapiCompleteOffer(0x101, 10, {});
    EXPECT_FALSE(m->Complete.Visible);
}

}  // namespace
}  // namespace kalvex::test
