// Control by other programs: the macro parser, and the built program driven by dde-send while
// the simulated exchange plays the far end.

#include <QProcess>
#include <sstream>

#include "app_test_support.h"
#include "telephony/app/kalvex_dde.h"

namespace kalvex::test {
namespace {

namespace fs = std::filesystem;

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

// The built program with folders of its own, the exchange's library and file sound devices.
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
        std::ofstream(root / "config" / "kalvex" / "Kalvex.ini")
            << "[MainWindow]\nAPI=2\n[Optionen]\nMSN=5551\n";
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
        kalvex.start(QStringLiteral(KALVEX_BINARY), args);
        ASSERT_TRUE(kalvex.waitForStarted(10000));
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(root / "run" / "dde" / "kalvex"); }, 15000));
    }
    // dde-send kalvex <args>; its exit status.
    int DdeSend(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(DDE_SEND_BINARY), QStringList{"kalvex"} + args);
        p.waitForFinished(10000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    std::string Far(const std::string& line) { return ControlLine(sock, line); }
    // The called number's digits appear in a CONNECT_REQ the program put.
    bool Dialled(const std::string& digits) {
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
    std::string sock;
    QProcessEnvironment env;
    QProcess kalvex, advise;
    QString advised;
};

TEST_F(DdeControl, MacrosDialAndHangUpWhileAClientWatches) {
    StartKalvex();
    advise.setProcessEnvironment(env);
    advise.start(QStringLiteral(DDE_SEND_BINARY), {"kalvex", "DDEServerConv", "--advise", "DdeServerItem"});
    ASSERT_TRUE(advise.waitForStarted(5000));
    Pump(300);
    EXPECT_EQ(DdeSend({"Wrong", "x"}), 1);
    ASSERT_EQ(DdeSend({"DDEServerConv", "CONNECT", "0301234567"}), 0);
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

TEST_F(DdeControl, CommandLineDialsAndTheBookNamesCallers) {
    // Windows-1252 as the old program wrote it.
    std::ofstream(root / "data" / "kalvex" / "BUCH.ADR", std::ios::binary)
        << "1;dir;Kunden;;1;1;;;;\r\n2;entry;M\xfcller;(089) 7654321;1;0;;;;\r\n";
    StartKalvex({"CONNECT", "0301234567"});
    ASSERT_TRUE(PumpUntil([&] { return Dialled("0301234567"); }, 8000)) << Far("LOG");
    ASSERT_TRUE(PumpUntil([&] { return Far("HANGUP").rfind("OK", 0) == 0; }, 5000));
    Pump(500);
    ASSERT_EQ(Far("CALL 0897654321 5551").substr(0, 2), "OK");
    Pump(500);
    ASSERT_EQ(Far("HANGUP").substr(0, 2), "OK");
    const fs::path log = root / "data" / "kalvex" / "Anrufe.log";
    ASSERT_TRUE(PumpUntil([&] { return audio_testing::readFile(log.string()).size() > 0; }, 5000));
    Pump(300);
    const auto bytes = audio_testing::readFile(log.string());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("M\xfcller;(089) 7654321;In: 5551;nein"), std::string::npos) << text;
}

}  // namespace
}  // namespace kalvex::test
