// Control by other programs: the macro parser, the built program driven by dde-send while
// the simulated exchange plays the far end, and its end by a signal.

#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <sstream>

#include "app_test_support.h"
#include "platform/desktop/tests/virtual_display.h"
#include "platform/ini/ini_file.h"
#include "platform/dde/tests/raw_client.h"
#include "telephony/app/kalvex_dde.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;
using platform::dde::testing::Converse;

TEST(DdeMacro, ParsesCommandAndArgument) {
    struct Case {
        const char* line;
        int command;
        const char* argument;
    } cases[] = {
        {"CONNECT 0301234567", ddeConnect, "0301234567"},
        {"connect 0301234567", ddeConnect, "0301234567"},
        {" CONNECT 030", ddeConnect, "030"},       // one leading blank goes
        {"  CONNECT 030", ddeNone, "CONNECT 030"},  // only one
        {"CONNECT ", ddeConnect, ""},
        {"CONNECT", ddeNone, "CONNECT"},  // no blank: all argument
        {" DISCONNECT", ddeNone, "DISCONNECT"},
        {"DISCONNECT ", ddeDisconnect, ""},
        {"8bit ", dde8Bit, ""},
        {"CONNECT meier str", ddeConnect, "MEIER STR"},
        {"connectx 1", ddeNone, "1"},
        {"öffne ä", ddeNone, "ä"},  // only a-z are upper-cased
        {"connect ä", ddeConnect, "ä"},
        {" ", ddeNone, ""},
        {"", ddeNone, ""},
    };
    for (const auto& c : cases) {
        const TDdeMacro m = ParseDdeMacro(QString::fromUtf8(c.line));
        EXPECT_EQ(m.Command, c.command) << c.line;
        EXPECT_EQ(m.Argument, QString::fromUtf8(c.argument)) << c.line;
    }
}

// The built program with folders of its own, the exchange's library (or the telephony line
// of the simulated provider) and file sound devices.
class DdeControl : public ::testing::Test {
protected:
    void SetUp() override {
        static int counter = 0;
        root = fs::path(::getenv("KALVEX_TEST_ROOT")) / ("dde" + std::to_string(++counter));
        fs::create_directories(root / "config" / "kalvex");
        fs::create_directories(root / "data" / "kalvex");
        fs::create_directories(root / "audio");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        sock = (root / "capisim.sock").string();
        env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString((root / "data").string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((root / "run").string()));
        env.insert("KALVEX_AUDIO", QString::fromStdString("file:" + (root / "audio").string()));
        env.insert("CAPISIM_CONTROL", QString::fromStdString(sock));
        env.insert("TAPISIM_CONTROL", QString::fromStdString((root / "tapisim.sock").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        UseLine(false);
    }
    // The line the program opens: the simulated provider's telephony line, or the exchange.
    void UseLine(bool useTapi) {
        tapi = useTapi;
        std::ofstream(root / "config" / "kalvex" / "Kalvex.ini")
            << (tapi ? "[MainWindow]\nAPI=1\n[Devices]\nAPI=1\nDeviceID=0\n"
                     : "[MainWindow]\nAPI=2\n")
            << "[Optionen]\nMSN=5551\n";
    }
    void TearDown() override {
        for (QProcess* p : {&advise, &kalvex}) {
            p->terminate();
            p->waitForFinished(5000);
        }
    }
    void StartKalvex(const QStringList& args = {}) {
        kalvex.setProcessEnvironment(env);
        kalvex.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The program keeps an end signal that its starter ignores (as under nohup); a run
        // of the tests in the background ignores SIGINT, which the program must take here.
        kalvex.setChildProcessModifier([] {
            for (int sig : {SIGTERM, SIGHUP, SIGINT}) ::signal(sig, SIG_DFL);
        });
        kalvex.start(QStringLiteral(KALVEX_BINARY), args);
        ASSERT_TRUE(kalvex.waitForStarted(10000));
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(root / "run" / "dde" / "kalvex"); }, 15000));
        // The socket is there before the start has ended (the line, the windows); the
        // program serves once its main loop runs, and the waits of a test count from then.
        ASSERT_TRUE(Serves()) << "the program does not answer on its DDE socket";
    }
    // Whether the program answers a line on its socket (one that opens no conversation).
    bool Serves() {
        const int fd = platform::dde::testing::Connect(root / "run" / "dde" / "kalvex");
        if (fd < 0) return false;
        timeval limit{15, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string line = "REQUEST DdeServerItem\n";
        bool answered = ::write(fd, line.data(), line.size()) == ssize_t(line.size());
        char c = 0;
        while (answered && c != '\n') answered = ::read(fd, &c, 1) == 1;
        ::close(fd);
        return answered;
    }
    // Waits for a started client or the program to end.  The limit only stops a test
    // whose process never ends; a loaded machine may take many times the usual time.
    static bool Ends(QProcess& p) {
        return PumpUntil([&] { return p.state() == QProcess::NotRunning; }, 60000);
    }
    // Starts the program on a display of its own; false when either does not start.
    bool StartKalvexOn(VirtualDisplay& server) {
        if (!server.start("1024x768x24")) return false;
        env.insert("DISPLAY", QString::fromLatin1(server.name()));
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("ASAN_OPTIONS", "detect_leaks=0");  // the X libraries keep caches to the end
        StartKalvex();
        return !HasFatalFailure();
    }
    // dde-send kalvex <args>; its exit status.
    int DdeSend(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(DDE_SEND_BINARY), QStringList{"kalvex"} + args);
        if (!p.waitForFinished(10000)) {
            p.kill();
            p.waitForFinished(1000);
            return -2;  // still waiting for a reply
        }
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    std::string Far(const std::string& line) {
        return ControlLine(tapi ? (root / "tapisim.sock").string() : sock, line);
    }
    // The program placed a call to this number: a CONNECT_REQ with its digits, or a request
    // of the telephony line.
    bool Dialled(const std::string& digits) {
        if (tapi) return Far("LOG").find("lineMakeCall " + digits) != std::string::npos;
        std::string hex;
        for (char c : digits) {
            char h[4];
            std::snprintf(h, sizeof h, " %02X", unsigned(c));
            hex += h;
        }
        std::stringstream log(Far("LOG"));
        // CONNECT_REQ: command 0x02, subcommand 0x80 in bytes 4 and 5
        for (std::string line; std::getline(log, line);)
            if (line.size() > 17 && line.compare(12, 5, "02 80") == 0 &&
                line.find(hex) != std::string::npos)
                return true;
        return false;
    }
    QStringList AdviseLines() {
        advised += QString::fromUtf8(advise.readAllStandardOutput());
        return advised.split(u'\n', Qt::SkipEmptyParts);
    }

    fs::path root;
    bool tapi = false;
    std::string sock;
    QProcessEnvironment env;
    QProcess kalvex, advise;
    QString advised;
};

// The same over both lines: the exchange and the telephony line of the simulated provider.
class DdeBothLines : public DdeControl, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        DdeControl::SetUp();
        UseLine(GetParam());
    }
};
INSTANTIATE_TEST_SUITE_P(Lines, DdeBothLines, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Tapi" : "Capi"; });

TEST_P(DdeBothLines, MacrosDialAndHangUpWhileAClientWatches) {
    StartKalvex();
    EXPECT_EQ(DdeSend({"Wrong", "x"}), 1);
    // The watching client dials itself: its advice holds before its macro runs.
    advise.setProcessEnvironment(env);
    advise.start(QStringLiteral(DDE_SEND_BINARY), {"kalvex", "DDEServerConv", "--advise",
                                                   "DdeServerItem", "CONNECT", "0301234567"});
    ASSERT_TRUE(advise.waitForStarted(5000));
    ASSERT_TRUE(PumpUntil([&] { return Dialled("0301234567"); }, 5000)) << Far("LOG");
    ASSERT_TRUE(PumpUntil([&] { return Far("ANSWER").rfind("OK", 0) == 0; }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return AdviseLines().size() >= 2; }, 5000)) << advised.toStdString();
    ASSERT_EQ(DdeSend({"DDEServerConv", "DISCONNECT "}), 0);
    ASSERT_TRUE(PumpUntil([&] { return AdviseLines().size() >= 5; }, 5000)) << advised.toStdString();
    EXPECT_EQ(AdviseLines(), QStringList({"DATA DdeServerItem CONNECTING TO 0301234567",
                                          "DATA DdeServerItem CONNECTED TO 0301234567",
                                          "DATA DdeServerItem DISCONNECTINGING FROM 0301234567",
                                          "DATA DdeServerItem DISCONNECTING",
                                          "DATA DdeServerItem DISCONNECTED FROM 0301234567"}));
    kalvex.terminate();
    ASSERT_TRUE(kalvex.waitForFinished(5000));
    ASSERT_TRUE(advise.waitForFinished(5000));  // the conversation ends with the program
    EXPECT_EQ(advise.exitCode(), 0);
}

// Clients that leave while their macro still runs (it waits for the line, or 250 ms after a
// call was refused or held), and clients whose next lines come during a macro: the program
// keeps running and answers every request.
TEST_P(DdeBothLines, ClientsThatLeaveEarlyOrSendTwoLinesAreAnswered) {
    StartKalvex();
    const fs::path service = root / "run" / "dde" / "kalvex";
    const std::string open = "CONNECT DDEServerConv\n";
    auto allOk = [](const std::string& replies, int lines) {
        std::stringstream in(replies);
        int n = 0;
        for (std::string line; std::getline(in, line); ++n)
            if (line.rfind("OK", 0) != 0) return false;
        return n == lines;
    };
    ASSERT_EQ(DdeSend({"DDEServerConv", "CONNECT", "0301234567"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return Far("ANSWER").rfind("OK", 0) == 0; }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return Far("STATE").rfind("OK connected", 0) == 0; }, 5000));
    // A second call while one is connected holds the first (and waits 250 ms) before it dials.
    EXPECT_EQ(Converse(service, {{open + "EXECUTE CONNECT 0307777\n", 2}}), "OK\nOK\n");
    ASSERT_TRUE(PumpUntil([&] { return Far("HANGUP").rfind("ERR", 0) == 0; }, 5000));
    // A number of 300 digits: the exchange refuses it (the clearing waits 250 ms), the
    // telephony line dials it (the request waits for its reply).
    const std::string longNumber = "0" + std::string(299, '1');
    EXPECT_EQ(Converse(service, {{open + "EXECUTE CONNECT " + longNumber + "\n", 2}}),
              "OK\nOK\n");
    // Two lines in one write, and a line that comes while the macro runs.
    const std::string replies = Converse(
        service,
        {{open + "EXECUTE DISCONNECT \nREQUEST DdeServerItem\n", 3}, {"DISCONNECT\n", 1}});
    EXPECT_TRUE(allOk(replies, 4)) << replies;
    // dde-send sends DISCONNECT right after its EXECUTE is answered, while the macro runs.
    EXPECT_EQ(DdeSend({"DDEServerConv", "CONNECT", "0301234568"}), 0);
    EXPECT_EQ(DdeSend({"DDEServerConv", "DISCONNECT "}), 0);
    EXPECT_EQ(DdeSend({"DDEServerConv", "CONNECT", QString::fromStdString(longNumber)}), 0);
    EXPECT_EQ(DdeSend({"DDEServerConv", "DISCONNECT "}), 0);
    EXPECT_EQ(kalvex.state(), QProcess::Running);
    EXPECT_TRUE(allOk(Converse(service, {{open + "REQUEST DdeServerItem\n", 2}}), 2));
}

// A logout or `systemctl stop` (SIGTERM), a lost terminal (SIGHUP) and Ctrl+C end the
// program as "Programm beenden" does: a watching client is told, and the sections of the main
// window and of the windows with remembered places are written.
TEST_F(DdeControl, SignalsEndTheProgramAsItsMenuDoes) {
    const fs::path ini = root / "config" / "kalvex" / "Kalvex.ini";
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        UseLine(false);  // no window sections yet
        StartKalvex();
        const int fd = platform::dde::testing::Connect(root / "run" / "dde" / "kalvex");
        ASSERT_GE(fd, 0);
        timeval five{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
        const std::string open = "CONNECT DDEServerConv\nADVISE DdeServerItem\n";
        ASSERT_EQ(::write(fd, open.data(), open.size()), ssize_t(open.size()));
        std::string got;
        char c;
        while (std::count(got.begin(), got.end(), '\n') < 2 && ::read(fd, &c, 1) == 1) got += c;
        ASSERT_EQ(got, "OK\nOK\n");
        ASSERT_EQ(::kill(pid_t(kalvex.processId()), sig), 0);
        while (::read(fd, &c, 1) == 1) got += c;  // until the program closes the socket
        ::close(fd);
        EXPECT_EQ(got, "OK\nOK\nDATA DdeServerItem DDE/CLOSE\nDISCONNECT\n") << sig;
        ASSERT_TRUE(kalvex.waitForFinished(10000)) << sig;
        EXPECT_EQ(kalvex.exitStatus(), QProcess::NormalExit) << sig;
        EXPECT_EQ(kalvex.exitCode(), 0) << sig;
        const platform::ini::IniFile settings(ini);
        for (const char* section : {"MainWindow", "BookWindow", "LogWindow", "DebugWindow"})
            EXPECT_GT(settings.readInteger(section, "Width", -1), 0) << section << " " << sig;
        EXPECT_GE(settings.readInteger("DialWindow", "Top", -1), 0) << sig;
        EXPECT_GT(settings.readInteger("LogWindow", "Spalte0", -1), 0) << sig;
    }
}

// A display that goes away without a session manager ends the program at once (the window
// system's library exits): the main window's place and size, written as they changed, are
// there, and the end writes what it can.
TEST_F(DdeControl, WindowSettingsOutliveTheDisplay) {
    const QString xdotool = QStandardPaths::findExecutable("xdotool");
    if (!VirtualDisplay::available() || xdotool.isEmpty()) GTEST_SKIP() << "no Xvfb or xdotool";
    VirtualDisplay server;
    ASSERT_TRUE(StartKalvexOn(server));
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(xdotool, args);
        p.waitForFinished(10000);
        return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
    };
    QString window;
    ASSERT_TRUE(PumpUntil([&] {
        window = run({"search", "--onlyvisible", "--name", "^Kalvex$"}).section('\n', 0, 0);
        return !window.isEmpty();
    }, 10000));
    run({"windowmove", window, "140", "90"});
    run({"windowsize", window, "700", "480"});
    const fs::path ini = root / "config" / "kalvex" / "Kalvex.ini";
    auto place = [&] {
        const platform::ini::IniFile settings(ini);
        return QStringLiteral("%1 %2 %3 %4")
            .arg(settings.readInteger("MainWindow", "Left", -1))
            .arg(settings.readInteger("MainWindow", "Top", -1))
            .arg(settings.readInteger("MainWindow", "Width", -1))
            .arg(settings.readInteger("MainWindow", "Height", -1));
    };
    EXPECT_TRUE(PumpUntil([&] { return place() == "140 90 700 480"; }, 5000)) << place().toStdString();
    server.stop();
    ASSERT_TRUE(kalvex.waitForFinished(10000));
    EXPECT_EQ(kalvex.exitStatus(), QProcess::NormalExit);  // no crash on the way out
    EXPECT_EQ(place(), "140 90 700 480");
    EXPECT_TRUE(fs::exists(root / "data" / "kalvex" / "BUCH.ADR"));  // written at the exit
}

// The display goes while a call is connected, after an earlier call of the run was logged:
// the end at the exit logs the call with its start and end, like every other row.
TEST_F(DdeControl, ACallCutByTheDisplaysEndIsLoggedWithItsTimes) {
    if (!VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
    VirtualDisplay server;
    ASSERT_TRUE(StartKalvexOn(server));
    const fs::path file = root / "data" / "kalvex" / "Anrufe.log";
    auto rows = [&] {
        return QString::fromStdString(Bytes(file)).split(u'\n', Qt::SkipEmptyParts);
    };
    ASSERT_EQ(DdeSend({"DDEServerConv", "CONNECT", "0307654321"}), 0);
    ASSERT_TRUE(PumpUntil([&] { return Far("ANSWER").rfind("OK", 0) == 0; }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return Far("STATE").rfind("OK connected", 0) == 0; }, 5000));
    ASSERT_EQ(Far("HANGUP").substr(0, 2), "OK");
    ASSERT_TRUE(PumpUntil([&] { return rows().size() == 1; }, 5000));
    advise.setProcessEnvironment(env);
    advise.start(QStringLiteral(DDE_SEND_BINARY), {"kalvex", "DDEServerConv", "--advise",
                                                   "DdeServerItem", "CONNECT", "0301234567"});
    ASSERT_TRUE(advise.waitForStarted(5000));
    ASSERT_TRUE(PumpUntil([&] { return Far("ANSWER").rfind("OK", 0) == 0; }, 5000));
    ASSERT_TRUE(PumpUntil([&] { return AdviseLines().size() >= 2; }, 5000)) << advised.toStdString();
    server.stop();
    ASSERT_TRUE(kalvex.waitForFinished(10000));
    const QStringList all = rows();
    ASSERT_EQ(all.size(), 2) << Bytes(file);
    const QRegularExpression time(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d$"));
    for (const QString& line : all) {
        const QStringList row = line.split(u';');
        ASSERT_EQ(row.size(), 8) << line.toStdString();
        EXPECT_EQ(row[2], "Out");
        EXPECT_TRUE(time.match(row[4]).hasMatch()) << line.toStdString();
        EXPECT_TRUE(time.match(row[5]).hasMatch()) << line.toStdString();
    }
}

// A watching client started without standard output (as a scheduler may leave it): its
// connection to the program must not take the output's place, or the program's own lines
// would go back to it as requests, and each answer again, without end.  The client cannot
// show the item and says so; the program goes on.
TEST_F(DdeControl, AWatcherWithoutOutputEndsAndSendsTheProgramNothingBack) {
    StartKalvex();
    advise.setProcessEnvironment(env);
    advise.setChildProcessModifier([] { ::close(1); });
    advise.start(QStringLiteral(DDE_SEND_BINARY),
                 {"kalvex", "DDEServerConv", "--advise", "DdeServerItem", "CONNECT", "0301234567"});
    ASSERT_TRUE(advise.waitForStarted(5000));
    ASSERT_TRUE(Ends(advise));
    EXPECT_EQ(advise.exitCode(), 1);
    EXPECT_NE(advise.readAllStandardError().indexOf("cannot write the item's text"), -1);
    EXPECT_EQ(DdeSend({"DDEServerConv", "DISCONNECT "}), 0);
}

TEST_F(DdeControl, CommandLineDialsAndTheBookNamesCallers) {
    // Windows-1252 as the old program wrote it.
    std::ofstream(root / "data" / "kalvex" / "BUCH.ADR", std::ios::binary)
        << "1;dir;Kunden;;1;1;;;;\r\n2;entry;M\xfcller;(089) 7654321;1;0;;;;\r\n";
    StartKalvex({"CONNECT", "0301234567"});
    ASSERT_TRUE(PumpUntil([&] { return Dialled("0301234567"); }, 8000)) << Far("LOG");
    // A client that watches hangs up; from then on the program tells it of every call.
    advise.setProcessEnvironment(env);
    advise.start(QStringLiteral(DDE_SEND_BINARY),
                 {"kalvex", "DDEServerConv", "--advise", "DdeServerItem", "DISCONNECT "});
    ASSERT_TRUE(advise.waitForStarted(5000));
    ASSERT_TRUE(PumpUntil([&] { return AdviseLines().contains("DATA DdeServerItem DISCONNECTING"); },
                          5000))
        << advised.toStdString();
    // The dialled call leaves the program 250 ms after its clearing, and a caller who comes
    // sooner is turned away as busy: the far end calls until the program takes the call (it
    // names the caller to the watching client) rather than clearing it.
    const QString taken = QStringLiteral("DATA DdeServerItem CONNECTING FROM (089) 7654321");
    bool rang = false;
    QElapsedTimer calling;
    calling.start();
    while (!rang && calling.elapsed() < 10000) {
        ASSERT_EQ(Far("CALL 0897654321 5551").substr(0, 2), "OK");
        ASSERT_TRUE(PumpUntil(
            [&] {
                rang = AdviseLines().contains(taken);
                return rang || Far("STATE").rfind("OK disconnected", 0) == 0;
            },
            5000))
            << Far("STATE");
    }
    ASSERT_TRUE(rang) << advised.toStdString();
    ASSERT_EQ(Far("HANGUP").substr(0, 2), "OK");
    const fs::path log = root / "data" / "kalvex" / "Anrufe.log";
    const std::string row = "M\xfcller;(089) 7654321;In: 5551;nein";
    std::string text;
    EXPECT_TRUE(PumpUntil(
        [&] {
            const auto bytes = audio_testing::readFile(log.string());
            text.assign(bytes.begin(), bytes.end());
            return text.find(row) != std::string::npos;
        },
        5000))
        << text;
}

}  // namespace
}  // namespace kalvex::test
