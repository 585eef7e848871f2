// The program as a user runs it: its own start-up on the offscreen platform with folders
// and settings of its own, the simulated exchange as the CAPI library and the file sound
// devices; the user's clicks through QTest, the far end through the exchange's control
// socket.

#include <sys/resource.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QToolButton>
#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "app_test_support.h"
#include "platform/tapi/line_requests.h"
#include "platform/tapi/sim/simulator.h"
#include "telephony/app/call_log.h"
#include "telephony/app/call_manager.h"
#include "telephony/app/devices_form.h"
#include "telephony/app/kalvex_dde.h"
#include "telephony/app/kalvex_program.h"
#include "telephony/app/kalvex_settings.h"
#include "telephony/app/main_window.h"
#include "telephony/app/new_call_form.h"
#include "telephony/app/small_forms.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/tapi.h"
#include "telephony/devices/wave_in.h"
#include "telephony/devices/wave_out.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

constexpr double kAnnouncementHz = 1000, kBeepHz = 2000, kCallerHz = 500, kMicHz = 600,
                 kFarHz = 1500;

class Kalvex : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        root = fs::path(::getenv("KALVEX_TEST_ROOT")) / ("run" + std::to_string(++counter));
        audio = root / "audio";
        fs::create_directories(audio);
        fs::create_directories(root / "config" / "kalvex");
        fs::create_directories(root / "sounds");
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        ::setenv("KALVEX_AUDIO", ("file:" + audio.string()).c_str(), 1);
        socket = (root / "capisim.sock").string();
        ::setenv("CAPISIM_CONTROL", socket.c_str(), 1);
        Ex().reset();
        Ex().setControlSocketPath("");
        Ex().setControlSocketEnabled(true);
        WriteTone(root / "sounds" / "ann.wav", kAnnouncementHz, 0.4);
        WriteTone(root / "sounds" / "beep.wav", kBeepHz, 0.2);
        WriteTone(root / "sounds" / "busy.wav", 425, 0.2);
        WriteTone(audio / "in.wav", kMicHz, 6);
        ini =
            "[MainWindow]\nAPI=2\n"
            "[Optionen]\nMSN=5551\n"
            "[Anrufbeantworter]\nStatus=1\nVerzögerung=1\n"
            "[Sounds]\nText=" +
            (root / "sounds" / "ann.wav").string() +
            "\nBeep=" + (root / "sounds" / "beep.wav").string() +
            "\nBusy=" + (root / "sounds" / "busy.wav").string() + "\n";
    }

    void TearDown() override {
        program.reset();
        EXPECT_TRUE(Ex().violations().empty()) << Ex().violations().front();
        Ex().reset();
    }

    void Start() {
        std::ofstream(root / "config" / "kalvex" / "Kalvex.ini") << ini;
        program = std::make_unique<TKalvexProgram>();
        program->Manager->PlaySound = [this](const QString& f) { sounds << f; };
        program->MainWindow->show();
        ASSERT_TRUE(PumpUntil([this] { return Ready(); }));
    }
    virtual bool Ready() {
        return tapiExpected ? program->Tapi->LineOpen() : !Ex().registrations().empty();
    }
    bool tapiExpected = false;

    // Starts the built program with its exchange's control socket at `sock` (and what
    // `inChild` sets up in its process first); returns once the socket is there.
    void StartBuilt(QProcess& kalvex, const std::string& sock,
                    const std::function<void()>& inChild = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CAPISIM_CONTROL"), QString::fromStdString(sock));
        env.insert(QStringLiteral("TAPISIM_CONTROL"),
                   QString::fromStdString((root / "program-tapisim.sock").string()));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        kalvex.setProcessEnvironment(env);
        kalvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        if (inChild) kalvex.setChildProcessModifier(inChild);
        kalvex.start(QStringLiteral(KALVEX_BINARY), {});
        ASSERT_TRUE(kalvex.waitForStarted(10000));
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(sock); }, 15000));
    }

    TCallManager& M() { return *program->Manager; }
    std::string Control(const std::string& line) { return ControlLine(socket, line); }
    void Far(const std::string& line) { ASSERT_EQ(Control(line).substr(0, 2), "OK") << line; }

    // The far end calls 0301234 -> 5551 and the prompt shows.
    void CallIn() {
        Far("CALL 0301234 5551");
        ASSERT_TRUE(PumpUntil([this] { return program->NewCall->isVisible(); }));
    }
    bool Connected() {
        return !M().CallList.empty() && M().CallList[M().CurrentCall].State == csConnected;
    }
    // Plays `seconds` of a tone from the far end and waits until the program has taken all
    // of it: the file has gone into the line and the program fetched every message since.
    void FarPlays(double hz, double seconds, const std::string& name) {
        WriteTone(root / name, hz, seconds);
        Far("PLAY " + (root / name).string());
        ASSERT_TRUE(PumpUntil([] { return !Ex().playing() && Ex().pendingIndications() == 0; },
                              int(seconds * 1000) + 5000));
    }
    // The far end calls 0301234 -> 5551, and the machine takes the call and records.
    void MachineRecordsACall() {
        Far("CALL 0301234 5551");
        ASSERT_TRUE(PumpUntil([this] { return Connected(); }, 4000));
        ASSERT_TRUE(PumpUntil([this] { return !M().CallList.empty() &&
                                              M().CallList[0].MachineMode == mmRecording; },
                              3000));
    }
    // The program has taken every message the far end sent so far (a DTMF, say).
    void ProgramCaughtUp() {
        ASSERT_TRUE(PumpUntil([] { return Ex().pendingIndications() == 0; }));
    }
    // The current call's answering machine and remote query, as the program has them.
    std::uint8_t MachineMode() {
        return M().CallList.empty() ? std::uint8_t(mmNone) : M().CallList[0].MachineMode;
    }
    std::uint8_t RemoteState() {
        return M().CallList.empty() ? std::uint8_t(rsIdle) : M().CallList[0].RemoteState;
    }
    std::vector<fs::path> Outputs() const {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(audio))
            if (e.path().filename().string().rfind("out-", 0) == 0) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path Recording(int n = 0) const {
        const QDate d = QDate::currentDate();
        char name[32];
        std::snprintf(name, sizeof name, "%02d%02d%04d.wav", d.month(), d.day(), n);
        return root / "data" / "kalvex" / "5551" / name;
    }

    fs::path root, audio;
    std::string socket, ini;
    std::unique_ptr<TKalvexProgram> program;
    QStringList sounds;
};

// A WAVE file written as it records, behind a 44-byte header: the seconds it holds so far
// (at its header's byte rate).
double RecordedSeconds(const fs::path& file) {
    const std::string bytes = Bytes(file);
    if (bytes.size() < 44) return 0;
    std::uint32_t rate;
    std::memcpy(&rate, bytes.data() + 28, 4);
    return rate ? double(bytes.size() - 44) / rate : 0;
}

// Its header states the length of all the data it holds.
bool Finished(const fs::path& file) {
    const std::string bytes = Bytes(file);
    if (bytes.size() <= 44) return false;
    std::uint32_t size;
    std::memcpy(&size, bytes.data() + 40, 4);
    return size == bytes.size() - 44;
}

// The exchange's log holds a message of this command and subcommand.
bool Logged(std::uint8_t command, std::uint8_t sub) {
    for (const auto& m : Ex().log())
        if (m.size() > 5 && m[4] == command && m[5] == sub) return true;
    return false;
}

TEST_F(Kalvex, AnsweredCallCarriesAudioBothWaysAndIsLogged) {
    ini += "[Anrufbeantworter]\n";  // the machine stays on but the user answers first
    Start();
    program->Settings->Delay = 30;
    CallIn();
    EXPECT_TRUE(program->NewCall->Label1->text().contains(QStringLiteral("(030) 1234")))
        << program->NewCall->Label1->text().toStdString();
    EXPECT_EQ(program->NewCall->Label4->text(), QStringLiteral("5551"));
    EXPECT_EQ(program->MainWindow->Panels[1]->text(), QStringLiteral("Rufton"));
    QTest::mouseClick(program->NewCall->btYes, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }));
    EXPECT_FALSE(program->NewCall->isVisible());
    EXPECT_EQ(program->MainWindow->Panels[1]->text(), QStringLiteral("verbunden"));
    EXPECT_TRUE(M().SpeakerOn && M().MicroOn);
    Far("RECORD " + (root / "far.wav").string());
    FarPlays(kFarHz, 1.5, "far-play.wav");
    Far("STOP");
    Far("HANGUP");
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));

    // The far end's tone reached the sound card, the microphone's reached the far end.
    auto outputs = Outputs();
    ASSERT_FALSE(outputs.empty());
    EXPECT_GT(MaxToneShare(ReadWave(outputs.front()), kFarHz), 0.5);
    EXPECT_GT(MaxToneShare(ReadWave(root / "far.wav"), kMicHz), 0.5);
    ASSERT_EQ(program->CallLog->Rows().size(), 1u);
    const TLogRow& row = program->CallLog->Rows()[0];
    EXPECT_TRUE(row.Connected.startsWith(QStringLiteral("ja"))) << row.Connected.toStdString();
    EXPECT_EQ(row.Call, QStringLiteral("In: 5551"));
    EXPECT_TRUE(row.Recording.isEmpty());
    EXPECT_FALSE(M().SpeakerOn || M().MicroOn);
}

TEST_F(Kalvex, UnansweredCallIsTakenByTheMachineAndRemoteQueryPlaysTheMessage) {
    Start();
    Far("CALL 0301234 5551");
    // The far end records the call from its start, whenever the machine takes it.
    Far("RECORD " + (root / "far.wav").string());
    // Delay 1: the machine answers at the first tick.
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }, 4000));
    EXPECT_FALSE(program->NewCall->isVisible());
    // A busy machine holds the program up while the announcement plays: the line's blocks
    // wait and come together, and the program sends one for each before the line confirms
    // the first of them.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The line delivers its frames from the start, silent or not: the announcement and the
    // beep run out while the caller waits, and then the caller speaks for three seconds.
    ASSERT_TRUE(PumpUntil([this] { return !M().CallList.empty() &&
                                          M().CallList[0].MachineMode == mmRecording; },
                          3000));
    FarPlays(kCallerHz, 3.0, "caller.wav");
    Far("STOP");
    Far("HANGUP");
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));

    // The far end heard the announcement, then the beep, each whole: 0.4 s and 0.2 s.
    const auto far = ReadWave(root / "far.wav");
    EXPECT_EQ(far.size(), 4800u);
    EXPECT_GT(MaxToneShare(far, kAnnouncementHz), 0.5);
    EXPECT_GT(MaxToneShare(far, kBeepHz), 0.5);
    EXPECT_GE(ToneSeconds(far, kAnnouncementHz), 0.4);
    EXPECT_GE(ToneSeconds(far, kBeepHz), 0.2);
    // The message: a 44-byte header, then all the caller said.
    const auto bytes = audio_testing::readFile(Recording().string());
    ASSERT_GT(bytes.size(), 44u);
    std::uint32_t dataSize;
    std::memcpy(&dataSize, bytes.data() + 40, 4);
    EXPECT_EQ(dataSize, bytes.size() - 44);
    EXPECT_GE(ToneSeconds(ReadWave(Recording()), kCallerHz), 2.8) << dataSize / 16000.0 << " s";
    ASSERT_EQ(program->CallLog->Rows().size(), 1u);
    EXPECT_TRUE(program->CallLog->Rows()[0].IsNew());
    EXPECT_EQ(program->CallLog->NewMessageCount(), 1);

    // The LED blinks while the message is new.
    ASSERT_TRUE(PumpUntil([this] { return M().LedHint == u"neue Nachrichten vorhanden"; }, 2500));
    const bool first = M().LedRed;
    ASSERT_TRUE(PumpUntil([&] { return M().LedRed != first; }, 2500));

    // Remote query: "*813" then "1" plays the message to the caller.
    Far("CALL 0301234 5551");
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }, 4000));
    Far("RECORD " + (root / "query.wav").string());
    WriteTone(root / "clock.wav", 0, 3.5);
    Far("PLAY " + (root / "clock.wav").string());
    Far("DTMF *813");
    ASSERT_TRUE(PumpUntil([this] { return RemoteState() == rsUnlocked; }));
    Far("DTMF 1");
    // The message plays to the caller, and then the machine has nothing more to play.
    ASSERT_TRUE(PumpUntil([this] { return MachineMode() == mmAllMessages; }));
    ASSERT_TRUE(PumpUntil([this] { return MachineMode() == mmNone; }, 10000));
    Far("STOP");
    Far("HANGUP");
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));
    EXPECT_GT(MaxToneShare(ReadWave(root / "query.wav"), kCallerHz), 0.5);
    EXPECT_TRUE(
        program->CallLog->Rows()[0].Connected.startsWith(QStringLiteral("ja: Fernabfrage")));

    // A wrong code plays nothing.
    Far("CALL 0301234 5551");
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }, 4000));
    Far("RECORD " + (root / "wrong.wav").string());
    Far("PLAY " + (root / "clock.wav").string());
    Far("DTMF *814");
    ASSERT_TRUE(
        PumpUntil([this] { return !M().CallList.empty() && M().CallList[0].WrongCodes == 1; }));
    EXPECT_EQ(RemoteState(), rsIdle);
    Far("DTMF 1");
    ProgramCaughtUp();
    EXPECT_EQ(MachineMode(), mmNone);  // a "1" of a locked query starts nothing
    Far("STOP");
    Far("HANGUP");
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));
    EXPECT_LT(MaxToneShare(ReadWave(root / "wrong.wav"), kCallerHz), 0.2);
}

// Another program switches the sound to 8 bits ("8BIT") while the machine records a caller:
// the message goes on in the width it began with, so that its header states all of it, and
// the switch holds for the sound that comes after.
TEST_F(Kalvex, EightBitsAskedForWhileAMessageIsRecordedKeepTheMessageWhole) {
    Start();
    MachineRecordsACall();
    FarPlays(kCallerHz, 1.0, "caller1.wav");
    program->Dde->ExecuteDdeMacro(TDialOrigin::None, QStringLiteral("8BIT "));
    FarPlays(kCallerHz, 1.0, "caller2.wav");
    Far("HANGUP");
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));
    EXPECT_TRUE(Finished(Recording()));
    EXPECT_GE(ToneSeconds(ReadWave(Recording()), kCallerHz), 1.8);
    EXPECT_EQ(program->WaveOut->Bits(), telephony::TBits::_8);
    EXPECT_EQ(program->WaveIn->Bits(), telephony::TBits::_8);
}

// The program ends (the user quits, the session ends) while the machine records a caller:
// the message is kept and listed when the program starts again.
TEST_F(Kalvex, AMessageRecordedWhenTheProgramEndsIsListed) {
    Start();
    MachineRecordsACall();
    FarPlays(kCallerHz, 1.0, "caller.wav");
    program.reset();
    Ex().reset();
    Ex().setControlSocketPath("");
    Ex().setControlSocketEnabled(true);
    Start();
    ASSERT_EQ(program->CallLog->Rows().size(), 1u);
    EXPECT_TRUE(program->CallLog->Rows()[0].IsNew());
    EXPECT_EQ(program->CallLog->NewMessageCount(), 1);
    EXPECT_GT(ToneSeconds(ReadWave(Recording()), kCallerHz), 0.8);
}

TEST_F(Kalvex, DialRequestPlacesACallAndBusyPlaysTheBusySound) {
    Start();
    ASSERT_EQ(platform::tapi::requestMakeCall("0307654"), 0);
    ASSERT_TRUE(PumpUntil([this] { return !M().CallList.empty() && M().CallList[0].Handle; }));
    EXPECT_TRUE(Logged(0x02, 0x80));  // CONNECT_REQ
    EXPECT_EQ(program->MainWindow->Panels[1]->text(), QStringLiteral("verbinden"));
    Far("ANSWER");
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }));
    Far("RECORD " + (root / "far.wav").string());
    FarPlays(kFarHz, 1.0, "far-play.wav");
    Far("STOP");
    EXPECT_GT(MaxToneShare(ReadWave(root / "far.wav"), kMicHz), 0.5);
    ASSERT_TRUE(program->MainWindow->btDisconnect->isEnabled());
    QTest::mouseClick(program->MainWindow->btDisconnect, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));
    EXPECT_TRUE(Logged(0x04, 0x80));  // DISCONNECT_REQ
    ASSERT_EQ(program->CallLog->Rows().size(), 1u);
    EXPECT_EQ(program->CallLog->Rows()[0].Call, QStringLiteral("Out"));

    sounds.clear();
    ASSERT_EQ(platform::tapi::requestMakeCall("0307654"), 0);
    ASSERT_TRUE(PumpUntil([this] { return !M().CallList.empty() && M().CallList[0].Handle; }));
    Far("BUSY");
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));
    EXPECT_TRUE(sounds.contains(QString::fromStdString((root / "sounds" / "busy.wav").string())))
        << sounds.join(u',').toStdString();
    EXPECT_TRUE(program->CallLog->Rows()[0].Connected.startsWith(QStringLiteral("nein")));

    // An entry dropped on the call list is dialled with its call-by-call prefix.
    Ex().clearLog();
    program->MainWindow->DropEntry(QStringLiteral("(089) 123"), QStringLiteral("Meier"), 0,
                                   QStringLiteral("01019"));
    ASSERT_TRUE(PumpUntil([] { return Logged(0x02, 0x80); }));
    EXPECT_EQ(M().LastDialString, QStringLiteral("01019089123"));
    EXPECT_EQ(M().CallList.at(0).Name, QStringLiteral("Meier"));
    program->MainWindow->DropEntry(QString(), QStringLiteral("x"), 0, QString());
    EXPECT_EQ(M().CallList.size(), 1u);
}

}  // namespace
}  // namespace kalvex::test

namespace kalvex::test {
namespace {

// The same call over the TAPI line of the simulated provider.
class KalvexTapi : public Kalvex {
protected:
    void SetUp() override {
        Kalvex::SetUp();
        tapiSocket = (root / "tapisim.sock").string();
        ::setenv("TAPISIM_CONTROL", tapiSocket.c_str(), 1);
        platform::tapi::Simulator::instance().reset();
        platform::tapi::Simulator::instance().setControlSocketEnabled(false);
        platform::tapi::Simulator::instance().setControlSocketEnabled(true);
        ini = "[MainWindow]\nAPI=1\n[Devices]\nAPI=1\nDeviceID=0\n[Optionen]\nMSN=5551\n";
    }
    void TearDown() override {
        Kalvex::TearDown();
        platform::tapi::Simulator::instance().reset();
    }
    bool Ready() override { return program->Tapi->LineOpen(); }
    void Line(const std::string& line) {
        ASSERT_EQ(ControlLine(tapiSocket, line).substr(0, 2), "OK") << line;
    }
    // Plays `file` (of `seconds`) from the far end and waits until the program's wave-in
    // device has taken all of it.
    void LinePlays(const fs::path& file, double seconds) {
        Line("PLAY " + file.string());
        ASSERT_TRUE(PumpUntil([] { return !platform::tapi::Simulator::instance().playing(); },
                              int(seconds * 1000) + 5000));
    }
    std::string tapiSocket;
};

TEST_F(KalvexTapi, AnsweredCallCarriesAudioBothWaysAndIsLogged) {
    Start();
    ASSERT_EQ(M().ActiveApi, apiTapi);
    Line("CALL 0301234 5551");
    ASSERT_TRUE(PumpUntil([this] { return program->NewCall->isVisible(); }));
    EXPECT_TRUE(program->NewCall->Label1->text().contains(QStringLiteral("(030) 1234")));
    EXPECT_EQ(program->NewCall->Label4->text(), QStringLiteral("5551"));
    QTest::mouseClick(program->NewCall->btYes, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }));
    EXPECT_TRUE(program->Tapi->WaveInActive() && program->Tapi->WaveOutActive());
    Line("RECORD " + (root / "far.wav").string());
    WriteTone(root / "far-play.wav", kFarHz, 1.5);
    LinePlays(root / "far-play.wav", 1.5);
    Line("STOP");
    Line("HANGUP");
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));
    auto outputs = Outputs();
    ASSERT_FALSE(outputs.empty());
    EXPECT_GT(MaxToneShare(ReadWave(outputs.front()), kFarHz), 0.5);
    EXPECT_GT(MaxToneShare(ReadWave(root / "far.wav"), kMicHz), 0.5);
    ASSERT_EQ(program->CallLog->Rows().size(), 1u);
    EXPECT_TRUE(program->CallLog->Rows()[0].Connected.startsWith(QStringLiteral("ja")));
    EXPECT_FALSE(program->Tapi->WaveInActive() || program->Tapi->WaveOutActive());
}

// With the default settings (no listening in, no microphone) the machine has the line's own
// wave devices to itself: the caller hears the announcement and the beep, and the message is
// recorded whole and listed.
TEST_F(KalvexTapi, UnansweredCallIsTakenByTheMachineWithTheDefaults) {
    ini += "[Anrufbeantworter]\nStatus=1\nVerzögerung=1\n[Sounds]\nText=" +
           (root / "sounds" / "ann.wav").string() +
           "\nBeep=" + (root / "sounds" / "beep.wav").string() + "\n";
    Start();
    Line("CALL 0301234 5551");
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }, 4000));
    Line("RECORD " + (root / "far.wav").string());
    ASSERT_TRUE(PumpUntil([this] { return !M().CallList.empty() &&
                                          M().CallList[0].MachineMode == mmRecording; },
                          4000));
    EXPECT_FALSE(M().SpeakerOn || M().MicroOn);
    WriteTone(root / "caller.wav", kCallerHz, 2.0);
    LinePlays(root / "caller.wav", 2.0);
    Line("STOP");
    Line("HANGUP");
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));

    const auto far = ReadWave(root / "far.wav");
    EXPECT_GT(MaxToneShare(far, kAnnouncementHz), 0.5);
    EXPECT_GT(MaxToneShare(far, kBeepHz), 0.5);
    const auto message = ReadWave(Recording());
    EXPECT_GE(ToneSeconds(message, kCallerHz), 1.8) << message.size() / 8000.0 << " s recorded";
    ASSERT_EQ(program->CallLog->Rows().size(), 1u);
    EXPECT_TRUE(program->CallLog->Rows()[0].IsNew());
    EXPECT_EQ(program->CallLog->NewMessageCount(), 1);
    EXPECT_TRUE(Outputs().empty()) << "the sound card stayed closed";
    EXPECT_FALSE(program->Tapi->WaveInActive() || program->Tapi->WaveOutActive());
}

}  // namespace
}  // namespace kalvex::test

namespace kalvex::test {
namespace {

TEST_F(Kalvex, SecondCallHoldsTheFirstAndTheUserSwapsAndRetrieves) {
    ini = "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n";
    Start();
    CallIn();
    QTest::mouseClick(program->NewCall->btYes, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }));
    ASSERT_TRUE(PumpUntil([this] { return program->MainWindow->btHold->isEnabled(); }));
    Far("CALL 0309999 5551");
    ASSERT_TRUE(PumpUntil([this] { return program->NewCall->isVisible(); }));
    ASSERT_EQ(M().CallList.size(), 2u);
    EXPECT_EQ(M().CallList[0].State, csHeldCall);
    QTest::mouseClick(program->NewCall->btYes, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return M().CallList[1].State == csConnected; }));
    // Swap: choosing the held call holds the other and retrieves it.
    program->MainWindow->ListView->setCurrentRow(0);
    ASSERT_TRUE(PumpUntil([this] {
        return M().CallList[0].State == csConnected && M().CallList[1].State == csHeldCall;
    }));
    EXPECT_EQ(M().CurrentCall, 0);
    // Hold the current call too, then "Freigeben" takes it back.
    QTest::mouseClick(program->MainWindow->btHold, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return M().CallList[0].State == csHeldCall; }));
    EXPECT_EQ(program->MainWindow->Panels[1]->text(), QStringLiteral("gehalten"));
    ASSERT_TRUE(program->MainWindow->btRetrieve->isEnabled());
    QTest::mouseClick(program->MainWindow->btRetrieve, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return M().CallList[0].State == csConnected; }));
    EXPECT_EQ(program->MainWindow->Panels[1]->text(), QStringLiteral("verbunden"));
    // The active call dropped on the held one joins them; a connected target does nothing.
    Ex().clearLog();
    program->MainWindow->DropCallOn(0);
    EXPECT_FALSE(Logged(0x80, 0x80));
    program->MainWindow->DropCallOn(1);
    ASSERT_TRUE(PumpUntil([] { return Logged(0x80, 0x80); }));  // FACILITY_REQ (ECT)
    // A call dragged out of the list and dropped nowhere is hung up.
    program->MainWindow->DragLost();
    ASSERT_TRUE(PumpUntil([] { return Logged(0x04, 0x80); }));  // DISCONNECT_REQ
}

// The user parks the current call, and while the dialog asks for its identity the caller
// hangs up: the park is of that call, and no other call (the held one that becomes
// current) is parked in its place.
TEST_F(Kalvex, AParkAskedForACallThatEndsMeanwhileParksNoOther) {
    ini = "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n";
    Start();
    CallIn();
    QTest::mouseClick(program->NewCall->btYes, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }));
    Far("CALL 0309999 5551");
    ASSERT_TRUE(PumpUntil([this] { return program->NewCall->isVisible(); }));
    QTest::mouseClick(program->NewCall->btYes, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] {
        return M().CallList.size() == 2 && M().CallList[1].State == csConnected;
    }));
    ASSERT_TRUE(PumpUntil([this] { return program->MainWindow->btSuspend->isEnabled(); }));
    Ex().clearLog();
    bool asked = false;
    QTimer::singleShot(0, program->MainWindow.get(), [&] {
        asked = QApplication::activeModalWidget() != nullptr;
        Far("HANGUP");  // the second call, the current one
        PumpUntil([this] { return M().CallList.size() == 1; });
        program->ByteStr->accept();
    });
    QTest::mouseClick(program->MainWindow->btSuspend, Qt::LeftButton);
    EXPECT_TRUE(asked);
    ASSERT_EQ(M().CallList.size(), 1u);
    Pump(100);
    // No FACILITY_REQ of the supplementary services (selector 3) with function 4, suspend.
    const auto parked = [] {
        for (const auto& m : Ex().log())
            if (m.size() > 16 && m[4] == 0x80 && m[5] == 0x80 && m[12] == 3 && m[15] == 4)
                return true;
        return false;
    };
    EXPECT_FALSE(parked());
    // A park that the call lives through is requested.
    ASSERT_TRUE(PumpUntil([this] { return program->MainWindow->btSuspend->isEnabled(); }));
    QTimer::singleShot(0, program->MainWindow.get(), [&] { program->ByteStr->accept(); });
    QTest::mouseClick(program->MainWindow->btSuspend, Qt::LeftButton);
    EXPECT_TRUE(PumpUntil(parked));
}

// A flood of calls that ring and end at once: the window keeps up with the exchange (each
// clearing waits 250 ms before the call leaves, but these waits do not add up), and no call
// or prompt is left over.
TEST_F(Kalvex, AFloodOfCallsLeavesNothingBehind) {
    ini = "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n";
    Start();
    // 200 calls, all offered and cleared before the program has taken any (one after the
    // other, 200 x 250 ms would be 50 s).
    for (int n = 0; n < 200; ++n) {
        ASSERT_NE(Ex().call("030" + std::to_string(1000000 + n), "5551"), 0u);
        Ex().hangup();
    }
    auto idle = [this] {
        return M().CallList.empty() && !program->NewCall->isVisible() &&
               program->MainWindow->ListView->count() == 0 && Ex().pendingIndications() == 0;
    };
    QElapsedTimer caughtUp;
    caughtUp.start();
    EXPECT_TRUE(PumpUntil(idle, 10000)) << M().CallList.size() << " calls left";
    EXPECT_LT(caughtUp.elapsed(), 10000) << "one event took so long";
    // The next call rings at once.
    Far("CALL 0301234 5551");
    ASSERT_TRUE(PumpUntil([this] { return program->NewCall->isVisible(); }, 1000));
    Far("HANGUP");
    EXPECT_TRUE(PumpUntil(idle, 1000));
}

TEST_F(Kalvex, ForwardingIsSetAndCancelledAtTheExchange) {
    Start();
    program->Forward->show();
    program->Forward->edtSource->setEditText(QStringLiteral("5551"));
    program->Forward->edtDest->setText(QStringLiteral("0307777"));
    program->Forward->rgForwardType[1]->setChecked(true);
    ASSERT_TRUE(program->Forward->btForward->isEnabled());
    Ex().clearLog();
    QTest::mouseClick(program->Forward->btForward, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return !Ex().forwardings().empty(); }));
    EXPECT_EQ(Ex().forwardings()[0], (capisim::Forwarding{"5551", "0307777", 1}));
    EXPECT_TRUE(Logged(0x80, 0x80));  // FACILITY_REQ
    QTest::mouseClick(program->Forward->btUnforward, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([] { return Ex().forwardings().empty(); }));
}

TEST_F(Kalvex, DevicesDialogAppliesTheStoredChoice) {
    ini += "[Devices]\nAPI=1\nController=5\n[TFCapi20]\nBlockSize=512\n";
    tapiExpected = true;
    Start();
    // The section names TAPI while the main window opened CAPI: the dialog switches.
    ASSERT_TRUE(PumpUntil([this] { return program->Tapi->LineOpen(); }));
    EXPECT_TRUE(Ex().registrations().empty());
    EXPECT_EQ(M().ActiveApi, apiTapi);
    EXPECT_EQ(program->Capi->Controller, 1) << "Controller is not read with TAPI";
    TKalvexSettings stored;
    stored.File = root / "config" / "kalvex" / "Kalvex.ini";
    stored.Controller = 0;
    stored.ReadDevices();
    EXPECT_EQ(stored.LinePhone, 0);
    EXPECT_TRUE(program->Devices->LabelResult->text().isEmpty());
    EXPECT_TRUE(program->Devices->cbISDN->isChecked());
    // "Standard" and OK with another block size in use: the restart message, then 1024.
    program->Devices->ShowMessages = false;
    program->Devices->show();
    program->Devices->rgAPI1->setChecked(true);
    QTest::mouseClick(program->Devices->Button1, Qt::LeftButton);
    QTest::mouseClick(program->Devices->btCapiOK, Qt::LeftButton);
    EXPECT_EQ(program->Devices->RestartMessages, 1);
    EXPECT_EQ(M().ActiveApi, apiCapi);
    EXPECT_FALSE(program->Tapi->LineOpen());
    EXPECT_FALSE(Ex().registrations().empty());
    std::string text;
    {
        std::ifstream in(stored.File);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_NE(text.find("BlockSize=1024"), std::string::npos) << text;
    EXPECT_NE(text.find("API=2"), std::string::npos) << text;
}

TEST_F(Kalvex, ALineWithoutSpeechIsShownUnsuitable) {
    platform::tapi::Simulator::instance().reset();
    platform::tapi::Simulator::instance().setControlSocketEnabled(false);
    platform::tapi::LineDevCaps fax;
    fax.name = "Fax";
    fax.bearerModes = 0x10;
    platform::tapi::Simulator::instance().setLineDevices({fax});
    Start();
    EXPECT_EQ(program->Devices->LabelResult->text(), QStringLiteral("ungeeignet"));
    EXPECT_EQ(program->Devices->lbLineDevs->item(0)->text(), QStringLiteral("Fax"));
    platform::tapi::Simulator::instance().reset();
}

// "OK" in the devices dialog opens the line anew, which ends the calls on it: the call
// that was connected leaves the list and is logged as at the program's end, and the next
// caller is offered as usual.
TEST_F(Kalvex, DevicesDialogOkDuringACallEndsAndLogsIt) {
    ini += "[Anrufbeantworter]\n";
    Start();
    program->Settings->Delay = 30;
    CallIn();
    QTest::mouseClick(program->NewCall->btYes, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return Connected(); }));
    program->Devices->ShowMessages = false;
    program->Devices->show();
    QTest::mouseClick(program->Devices->btCapiOK, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));
    EXPECT_FALSE(M().SpeakerOn || M().MicroOn);
    ASSERT_EQ(program->CallLog->Rows().size(), 1u);
    EXPECT_TRUE(program->CallLog->Rows()[0].Connected.startsWith(QStringLiteral("ja")));
    Far("CALL 0301999 5551");
    ASSERT_TRUE(PumpUntil([this] { return program->NewCall->isVisible(); }));
    ASSERT_EQ(M().CallList.size(), 1u);
    EXPECT_EQ(M().CallList[0].State, csRinging);
    QTest::mouseClick(program->NewCall->btNo, Qt::LeftButton);
    ASSERT_TRUE(PumpUntil([this] { return M().CallList.empty(); }));
}

// The built program, run as a user runs it, takes an unanswered call with its machine.
TEST_F(Kalvex, TheBuiltProgramRecordsAMessage) {
    std::ofstream(root / "config" / "kalvex" / "Kalvex.ini") << ini;
    const std::string sock = (root / "program-capisim.sock").string();
    QProcess kalvex;
    ASSERT_NO_FATAL_FAILURE(StartBuilt(kalvex, sock));
    auto far = [&](const std::string& line) {
        const std::string reply = ControlLine(sock, line);
        EXPECT_EQ(reply.substr(0, 2), "OK") << line << ": " << reply;
    };
    // The socket opens at registration; the program listens right after.
    ASSERT_TRUE(PumpUntil(
        [&] { return ControlLine(sock, "CALL 0301234 5551").rfind("OK", 0) == 0; }, 5000));
    std::string state;
    ASSERT_TRUE(PumpUntil(
        [&] {
            state = ControlLine(sock, "STATE");
            return state.rfind("OK connected", 0) == 0;
        },
        6000))
        << state << "\n"
        << ControlLine(sock, "LOG");
    WriteTone(root / "caller.wav", kCallerHz, 2.0);
    // The far end plays once the voice connection is up.
    ASSERT_TRUE(PumpUntil([&] {
        return ControlLine(sock, "PLAY " + (root / "caller.wav").string()).rfind("OK", 0) == 0;
    }));
    // The message is recorded as it comes: once it holds a second and a half, most of what
    // the caller said is in (the announcement and the beep took the rest).
    ASSERT_TRUE(PumpUntil([&] { return RecordedSeconds(Recording()) >= 1.5; }, 10000));
    far("HANGUP");
    // The hang-up ends the message: its header states its whole length.
    ASSERT_TRUE(PumpUntil([&] { return Finished(Recording()); }, 5000));
    kalvex.terminate();
    kalvex.waitForFinished(5000);
    const auto bytes = audio_testing::readFile(Recording().string());
    ASSERT_GT(bytes.size(), 44u);
    std::uint32_t dataSize;
    std::memcpy(&dataSize, bytes.data() + 40, 4);
    EXPECT_EQ(dataSize, bytes.size() - 44);
    EXPECT_GT(MaxToneShare(ReadWave(Recording()), kCallerHz), 0.5);
}

// The built program started without standard streams: none of its own files takes their
// numbers, or what is printed to them would be written into that file.
TEST_F(Kalvex, TheBuiltProgramStartedWithoutStandardStreamsKeepsThemOffItsFiles) {
    std::ofstream(root / "config" / "kalvex" / "Kalvex.ini") << ini;
    const std::string sock = (root / "program-capisim.sock").string();
    QProcess kalvex;
    ASSERT_NO_FATAL_FAILURE(StartBuilt(kalvex, sock, [] {
        for (int fd = 0; fd <= 2; ++fd) ::close(fd);
    }));
    // A call comes and goes: the log is written too.
    ASSERT_TRUE(PumpUntil(
        [&] { return ControlLine(sock, "CALL 0301234 5551").rfind("OK", 0) == 0; }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return ControlLine(sock, "STATE").rfind("OK alerting", 0) == 0; }));
    EXPECT_EQ(ControlLine(sock, "HANGUP").substr(0, 2), "OK");
    const fs::path logFile = root / "data" / "kalvex" / "Anrufe.log";
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(logFile) && fs::file_size(logFile) > 0; }));
    const std::string testRoot = ::getenv("KALVEX_TEST_ROOT");
    const fs::path fds = fs::path("/proc") / std::to_string(kalvex.processId()) / "fd";
    for (int fd = 0; fd <= 2; ++fd) {
        std::error_code ec;
        const std::string target = fs::read_symlink(fds / std::to_string(fd), ec).string();
        EXPECT_NE(target.rfind(testRoot, 0), 0u) << fd << " -> " << target;
        EXPECT_EQ(target.find("socket:"), std::string::npos) << fd << " -> " << target;
    }
    kalvex.terminate();
    ASSERT_TRUE(kalvex.waitForFinished(10000));
    EXPECT_EQ(kalvex.exitCode(), 0);
}

// The built program under a limit on the size of the files it writes: a call log that has
// grown past it cannot be written, as on a full disk.  The program goes on and ends as it
// should, and the log keeps what it held.
TEST_F(Kalvex, TheBuiltProgramGoesOnPastTheFileSizeLimit) {
    std::ofstream(root / "config" / "kalvex" / "Kalvex.ini") << "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n";
    fs::create_directories(root / "data" / "kalvex");
    const fs::path logFile = root / "data" / "kalvex" / "Anrufe.log";
    {
        std::ofstream out(logFile);
        for (int i = 0; i < 2000; ++i)
            out << "Meier" << i << ";(030) 1234567;In: 5551;ja;14.03.2026 10:15:02;"
                << "14.03.2026 10:17:40;3;\n";
    }
    const std::string before = Bytes(logFile);
    const std::string sock = (root / "program-capisim.sock").string();
    QProcess kalvex;
    ASSERT_NO_FATAL_FAILURE(StartBuilt(kalvex, sock, [] {
        const rlimit limit{64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }));
    ASSERT_TRUE(PumpUntil(
        [&] { return ControlLine(sock, "CALL 0301234 5551").rfind("OK", 0) == 0; }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return ControlLine(sock, "STATE").rfind("OK alerting", 0) == 0; }));
    EXPECT_EQ(ControlLine(sock, "HANGUP").substr(0, 2), "OK");
    // The cleared call goes into the log, whose write fails.
    ASSERT_TRUE(PumpUntil([&] { return ControlLine(sock, "STATE").rfind("OK idle", 0) == 0 ||
                                       ControlLine(sock, "STATE").rfind("OK disconnected", 0) == 0; }));
    QTest::qWait(1000);
    EXPECT_EQ(kalvex.state(), QProcess::Running);
    kalvex.terminate();
    ASSERT_TRUE(kalvex.waitForFinished(10000));
    EXPECT_EQ(kalvex.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(kalvex.exitCode(), 0);
    EXPECT_EQ(Bytes(logFile), before);
}

}  // namespace
}  // namespace kalvex::test
