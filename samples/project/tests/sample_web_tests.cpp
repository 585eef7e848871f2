// The sample project served by kep-httpd and libkep32cgi.so, asked with curl: every test
// works on a copy of the generated project of its own and a server on a free port.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/isapi/tests/http_client.h"
#include "platform/isapi/tests/kep_httpd_process.h"
#include "vortelle.h"
#include "webext/foundation/wk_dib.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/project.h"
#include "webext/server/ryn_mask.h"
#include "webext/server/static_elements.h"

namespace fs = std::filesystem;
using namespace kep;

namespace {

// Wraps a text in single quotes for the shell that popen and std::system start. Inside single
// quotes the shell takes every character literally, so a quote in the text has to end the quoting,
// stand escaped, and begin it again: a'b becomes 'a'\''b'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char ch : text) out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return out + "'";
}

// The parts of one reply as curl() takes it apart. The status stays 0 when no HTTP/1.1 status line
// came back, so a comparison with 200 also fails for a server that gave no answer.
struct Answer {
    int status = 0;
    std::string head, body;
};

// Gives a test its own folder under /tmp with a copy of the project and the request log beside it.
// SetUp starts no server: a test may first change or recompile the project's files and then call
// start(), or build the process itself with other arguments.
class SampleWebTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the real name over the six X in place, so the pattern must be a writable
        // array, and dir can take it over only after the call.
        char pattern[] = "/tmp/sampleweb-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::copy(SAMPLE_DIR, dir / "project", fs::copy_options::recursive);
    }
    void TearDown() override {
        // The server object goes before the folder, which is the process's working directory and
        // holds its log. The error_code makes remove_all report a failure there instead of
        // throwing out of TearDown.
        server.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Runs the server in the project copy with the pictures folder as its static files. Port 0
    // lets the system choose a free port, so tests running side by side don't collide; url() asks
    // the process for the number chosen. Changes to the module belong before this call.
    void start() {
        server = std::make_unique<isapi_test::KepHttpdProcess>(
            KEP_HTTPD_PATH,
            std::vector<std::string>{"--extension", KEP32CGI_PATH, "--port", "0", "--static",
                                     (dir / "project" / "pictures").string()},
            std::vector<std::string>{"KEP_LOG=" + (dir / "log.txt").string()},
            (dir / "project").string());
        ASSERT_NE(server->port(), 0);
    }

    // Needs a running server, since it reads the port through the server pointer, which is null
    // until a test has set it.
    std::string url(const std::string& target) const {
        return "http://127.0.0.1:" + std::to_string(server->port()) + target;
    }

    // curl with `options` (already quoted) on the target.
    Answer curl(const std::string& target, const std::string& options = "") const {
        // The -i option puts the response head in front of the body, where it is split off below.
        // With --path-as-is curl sends /../KEP.PRJ as written instead of shortening it first. The
        // options go into the command unchanged, so the caller quotes them; the target is quoted
        // here.
        const std::string command =
            "curl -s -i --path-as-is --max-time 30 " + options + " " + shellQuoted(url(target));
        Answer a;
        std::string text;
        // If the shell cannot be started the text stays empty, and the answer goes back with
        // status 0 and an empty body rather than ending the test here.
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
            pclose(p);
        }
        // The first blank line parts head and body. Without one, substr with npos makes the whole
        // text the head, and the body is set empty, because end + 4 would wrap around to a small
        // offset.
        const size_t end = text.find("\r\n\r\n");
        a.head = text.substr(0, end);
        a.body = end == std::string::npos ? "" : text.substr(end + 4);
        // In "HTTP/1.1 200 OK" the prefix with its blank is 9 characters long, so the three
        // characters from offset 9 are "200".
        if (text.rfind("HTTP/1.1 ", 0) == 0) a.status = std::stoi(text.substr(9, 3));
        return a;
    }

    // Reads the log afresh at each call, in binary so that the \r\n the expectations contain is
    // kept. A file that does not exist yet gives an empty string, which lets a test poll for a
    // line before the server has created the log.
    std::string log() const {
        std::ifstream in(dir / "log.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Builds the complete body of the extension's short message pages. Tests compare it with ==,
    // so anything before or after the page, or a different line end, fails them too.
    static std::string page(const std::string& title, const std::string& text) {
        return "<HTML><HEAD><TITLE>" + title + "</TITLE></HEAD><BODY><H1>" + title + "</H1><P>" +
               text + "</BODY></HTML>\r\n";
    }

    fs::path dir;
    // Null until start() or the test itself creates the process. A test resets it early when it
    // wants to open the project's files on its own.
    std::unique_ptr<isapi_test::KepHttpdProcess> server;
};

TEST_F(SampleWebTest, TheStartPageListsTheRecordsAndAPostedChangeShowsNext) {
    start();
    const Answer first = curl("/");
    EXPECT_EQ(first.status, 200);
    for (const char* name : {"Anna Bauer", "Bernd Kr&uuml;ger &amp; S&ouml;hne", "Clara Wei&szlig;",
                             "Dieter &quot;Didi&quot; Schmitz"})
        EXPECT_NE(first.body.find(name), std::string::npos) << name << "\n" << first.body;

    const Answer record = curl("/?Kunde=1");
    EXPECT_NE(record.body.find("<INPUT NAME=\"TEXTNAME\" VALUE=\"Anna Bauer\">"),
              std::string::npos)
        << record.body;

    // --data-raw makes curl send a POST. The form is encoded as a browser does it for this page: +
    // is a blank and %FC the Windows-1252 byte for ü, which the start page then shows as &uuml;.
    const Answer saved =
        curl("/", "--data-raw 'Kunde=1&TEXTNAME=Anna+M%FCller&TEXTUMSATZ=1&TEXTSEIT=01.01.2000'");
    EXPECT_NE(saved.body.find("Gespeichert."), std::string::npos) << saved.body;
    const Answer next = curl("/");
    EXPECT_NE(next.body.find("Anna M&uuml;ller</A></TD><TD>Berlin</TD>"), std::string::npos)
        << next.body;
}

// A server started with its standard output and error closed prints into none of the files
// it opens (the request log would otherwise take their place, and get the server's lines).
TEST_F(SampleWebTest, ClosedStandardStreamsTakeNoFileOfTheServer) {
    // The list must be complete before argv is filled: argv holds pointers into these strings, and
    // a later push_back could move them. The same holds for env and envp below.
    std::vector<std::string> args = {KEP_HTTPD_PATH, "--extension", KEP32CGI_PATH, "--port", "0"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // posix_spawn finds the end of both arrays by a null pointer, as it gets no count.
    argv.push_back(nullptr);
    std::vector<std::string> env = {"KEP_LOG=" + (dir / "log.txt").string()};
    // The child gets the environment of the test as well, because passing envp replaces the
    // inherited one completely.
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With 1 and 2 closed, these become the lowest free descriptors, and open() hands out the
    // lowest free one. Without care in the server its log could thus become its standard output.
    posix_spawn_file_actions_addclose(&actions, 1);
    posix_spawn_file_actions_addclose(&actions, 2);
    // The file actions run in the child in the order added, so the change of folder leaves the
    // test process where it is.
    posix_spawn_file_actions_addchdir_np(&actions, (dir / "project").c_str());
    pid_t pid = -1;
    // posix_spawn returns the error number itself instead of -1 with errno, so 0 is the one value
    // that means success.
    ASSERT_EQ(posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    // (signals wait for the server once the extension has begun its log)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls for the first macro line for at most 20 seconds. If it never comes the loop ends all
    // the same, and the expectations on the log report the failure with its text.
    while (log().find("Macro run") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::kill(pid, SIGTERM);
    // Waiting for the end of the process also makes sure that everything it logs while shutting
    // down is in the file before it is read.
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    const std::string text = log();
    EXPECT_NE(text.find("Project is closed"), std::string::npos) << text;
    // The server's own messages carry its name. Finding it in the request log would mean that the
    // log had taken over one of the closed descriptors.
    EXPECT_EQ(text.find("kep-httpd"), std::string::npos) << text;
}

// A second server started on the port of a running one cannot listen, and leaves the
// running one's request log alone: it rotated the log away at each try before, until the
// running server wrote into a removed file.
TEST_F(SampleWebTest, AServerThatCannotListenLeavesTheRunningOnesLog) {
    start();
    // Leaves a marker in the log before the other servers are tried; a second marker follows
    // afterwards.
    EXPECT_EQ(curl("/?vorher=1").status, 200);
    // Same folder, same log and the port already in use, so listening is the step that has to
    // fail. The output is thrown away, as the error message is expected.
    const std::string second = "cd " + shellQuoted((dir / "project").string()) + " && KEP_LOG=" +
                               shellQuoted((dir / "log.txt").string()) + " " + KEP_HTTPD_PATH +
                               " --extension " + KEP32CGI_PATH + " --port " +
                               std::to_string(server->port()) + " >/dev/null 2>&1";
    // std::system gives the exit status of the command, which must be non-zero for a server that
    // could not start. Several tries are made because each of them could have moved the log once
    // more.
    for (int i = 0; i < 5; ++i) EXPECT_NE(std::system(second.c_str()), 0);
    EXPECT_EQ(curl("/?nachher=1").status, 200);
    // Both markers in the file at the original path show that the running server still writes
    // there. If the log had been renamed, the first marker would have gone with it.
    const std::string text = log();
    EXPECT_NE(text.find("vorher=1"), std::string::npos) << text;
    EXPECT_NE(text.find("nachher=1"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "log.txt.1"));
}

// A file size limit (ulimit -f) that the request log reaches costs log lines, not the
// server: it answered no request after it before.
TEST_F(SampleWebTest, AFileSizeLimitCostsLogLinesNotTheServer) {
    // The shell sets the limit and then replaces itself by the server through exec, so the process
    // started here is the server and no shell stays in between. After -c and its script, the next
    // argument becomes $0 and the rest $@, which is why the server's path stands first.
    server = std::make_unique<isapi_test::KepHttpdProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c", "ulimit -f 16; exec \"$0\" \"$@\"", KEP_HTTPD_PATH,
                                 "--extension", KEP32CGI_PATH, "--port", "0"},
        std::vector<std::string>{"KEP_LOG=" + (dir / "log.txt").string()},
        (dir / "project").string());
    ASSERT_NE(server->port(), 0);
    // (each request logs its query: 40 of them pass the limit of 16 blocks of 512 bytes)
    for (int i = 0; i < 40; ++i) {
        // Each query is at least 215 characters long: 14 for "Kunde=1&Seite=", one or two for the
        // number and 200 times x. Forty of them make 8630 bytes, more than the 8192 the limit
        // allows, even without the other text of the log. Every request must still get its page.
        ASSERT_EQ(curl("/?Kunde=1&Seite=" + std::to_string(i) + std::string(200, 'x')).status, 200)
            << i;
    }
    EXPECT_LE(fs::file_size(dir / "log.txt"), 16u * 512);
}

TEST_F(SampleWebTest, SessionCreateSetsTheCookieAndShowsItsPage) {
    start();
    const Answer a = curl("/?Action=Session&Cmd=Create");
    EXPECT_EQ(a.status, 200);
    // The \r\n in front ties the match to the start of a header line, and [1-9] refuses the id 0,
    // which stands for no session.
    EXPECT_TRUE(std::regex_search(
        a.head,
        std::regex("\r\nSet-Cookie: SessionId=[1-9][0-9]*; Path=/; HttpOnly; SameSite=Lax")))
        << a.head;
    EXPECT_EQ(a.body, page("Success", "Session created."));
}

TEST_F(SampleWebTest, ProjectCloseNeedsThePasswordThenTheServiceIsDownUntilOpen) {
    // The steps build on each other through the project's state: refused twice and still open,
    // closed, down, opened, and already open. They can't be reordered or run alone.
    start();
    EXPECT_EQ(
        curl("/?Action=Project&Cmd=Close").body,
        page("Unhandled Request", "You aren't granted Administration Rights for Project KEP."));
    // A wrong password gets the same page as none at all.
    EXPECT_EQ(
        curl("/?Action=Project&Cmd=Close&Password=falsch").body,
        page("Unhandled Request", "You aren't granted Administration Rights for Project KEP."));
    EXPECT_EQ(curl("/?Action=Project&Cmd=Close&Password=geheim").body,
              page("Success", "Project KEP has been closed."));
    // While the project is closed an ordinary request gets 503, yet the Open command that follows
    // is still carried out.
    const Answer down = curl("/");
    EXPECT_EQ(down.status, 503);
    EXPECT_EQ(down.body,
              page("Unhandled Request", "This service is down. Please retry another time."));
    EXPECT_EQ(curl("/?Action=Project&Cmd=Open").body,
              page("Success", "Project KEP has been opened."));
    EXPECT_EQ(curl("/?Action=Project&Cmd=Open").body,
              page("Unhandled Request", "Project KEP already open."));
    // The password never reaches the log.
    EXPECT_EQ(log().find("geheim"), std::string::npos);
    // Shows that the request was logged with its password masked. Without this line an empty log
    // would satisfy the check above.
    EXPECT_NE(log().find("Password=***"), std::string::npos);
}

TEST_F(SampleWebTest, RequestsAreServedOneAtATime) {
    start();
    // std::launch::async gives each call a thread of its own. With the default policy a call could
    // wait until get() and the six requests would run one after the other.
    std::vector<std::future<Answer>> answers;
    for (int i = 0; i < 6; ++i)
        answers.push_back(
            std::async(std::launch::async, [this] { return curl("/?Action=Session&Cmd=Create"); }));
    // A set drops equal entries, so the six it must hold at the end mean that no two visitors got
    // the same session.
    std::set<std::string> cookies;
    for (auto& f : answers) {
        const Answer a = f.get();
        EXPECT_EQ(a.body, page("Success", "Session created."));
        const size_t at = a.head.find("SessionId=");
        ASSERT_NE(at, std::string::npos);
        // Cuts out "SessionId=" with its number, from the name up to the semicolon that ends the
        // value.
        cookies.insert(a.head.substr(at, a.head.find(';', at) - at));
    }
    EXPECT_EQ(cookies.size(), 6u);
    // Every request's lines stand together in the log.
    const std::string text = log();
    // The entry of one request as an unbroken run: date and time, the request line, a blank line.
    // If another request wrote between them the pattern would not match there, and the count would
    // fall below 6.
    const std::regex block(
        "[0-9]+/[0-9]+/[0-9]+ [0-9]{2}:[0-9]{2}\r\n0: GET, Action=Session&Cmd=Create\r\n\r\n");
    EXPECT_EQ(std::distance(std::sregex_iterator(text.begin(), text.end(), block),
                            std::sregex_iterator()),
              6)
        << text;
}

TEST_F(SampleWebTest, AFailingProcedureLogsItsErrorAndTheNextRequestIsServed) {
    // A module whose OnWWWQuery writes a line and then fails (record number 0).
    const fs::path project = dir / "project";
    // The module names the table KUNDEN, so that table is opened in this process for the compiler
    // to find it.
    const int16_t r = RynRltnOpen((project / "KUNDEN.REL").c_str(), "", 0, 0xFFFF);
    ASSERT_GT(r, 0);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the compiler reads it. The module writes the header, the blank line and "vorher" and
    // then fails in DELREC.
    std::ofstream(project / "WEB.MOD", std::ios::binary)
        << "PROCEDURE OnWWWQuery: REAL\r\n  CGIWRITELN(\"Content-type: text/html\")\r\n  "
           "CGIWRITELN(\"\")\r\n"
           "  CGIWRITELN(\"vorher\")\r\n  DELREC(KUNDEN, 0)\r\n  RETURN 0\r\nENDPROC\r\n";
    ASSERT_EQ(RynRltnCompileProgram(static_cast<uint8_t>(r), (project / "WEB.MOD").c_str()), 0);
    // Gives up this process's hold on the table before the server opens the same files.
    RynRltnCloseAll();
    start();
    const Answer failed = curl("/");
    // The module had already written its header and a line when it failed, so the answer keeps its
    // status 200.
    EXPECT_EQ(failed.status, 200);
    const std::string text = log();
    // The entry must come in this order: the start of the macro, a negative error number with the
    // procedure's name, one line of free text, and the line number, which may be negative.
    EXPECT_TRUE(
        std::regex_search(text, std::regex("Macro run\r\nError -[0-9]+ occurred while executing "
                                           "OnWWWQuery\r\n[^\r\n]*\r\nLine -?[0-9]+\r\n")))
        << text;
    EXPECT_EQ(curl("/?Action=Session&Cmd=Create").body, page("Success", "Session created."));
    // What was written before the failure reaches the visitor, and nothing of the error does; that
    // stands in the log.
    EXPECT_EQ(failed.body, "vorher\r\n");
    EXPECT_NE(text.find("Error in Macro: "), std::string::npos);
}

TEST_F(SampleWebTest, ScriptCommandsReadAndStartSessions) {
    // A module using two of the extension's commands, compiled with them registered as the
    // extension registers them.
    InitCommands();
    // Zeroed so that the fields not set below are 0 and the copied names end in a zero byte.
    RegisteredCommand commands[2] = {};
    commands[0].Code = 73;
    std::strcpy(commands[0].Name, "GetSessionId");
    commands[0].ResultType = 'R';
    commands[1].Code = 74;
    std::strcpy(commands[1].Name, "CgiEnableSession");
    std::strcpy(commands[1].ArgumentTypes, "R");
    commands[1].ArgumentCount = 1;
    commands[1].ResultType = ' ';
    // Registration comes before the compilation below, because the module's source calls both
    // commands by name.
    ASSERT_EQ(RynRegisterCommands(2, commands), 230);
    const fs::path project = dir / "project";
    std::ofstream(project / "WEB.MOD", std::ios::binary)
        << "PROCEDURE OnWWWQuery: REAL\r\n  CGIWRITELN(\"Content-type: text/html\")\r\n  "
           "CGIWRITELN(\"\")\r\n"
           "  CGIWRITE(\"Sitzung \" + STR(GetSessionId, 1, 0))\r\n  CgiEnableSession(1)\r\n  "
           "RETURN 0\r\nENDPROC\r\n";
    // No table is opened for this module, as it uses none; the relation passed is 0.
    ASSERT_EQ(RynRltnCompileProgram(0, (project / "WEB.MOD").c_str()), 0);
    start();
    // The first request runs without a session, so its id is 0. The module writes the id before it
    // turns sessions on, and the effect shows from the next request.
    EXPECT_EQ(curl("/").body, "Sitzung 0");
    // Sessions are on now: a request without a cookie gets one, with the module's header.
    const Answer second = curl("/");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(
        second.head, m,
        std::regex("\r\nSet-Cookie: SessionId=([0-9]+); Path=/; HttpOnly; SameSite=Lax")))
        << second.head;
    // The page already shows the number that the cookie in the same answer sets: the session
    // exists before the module runs.
    EXPECT_EQ(second.body, "Sitzung " + m[1].str());
    // Sending the cookie back continues that session; a new one would show another number.
    EXPECT_EQ(curl("/", "-H " + shellQuoted("Cookie: SessionId=" + m[1].str())).body,
              "Sitzung " + m[1].str());
}

TEST_F(SampleWebTest, HostileRequestsEachGetAPageAndTheServerStaysUp) {
    start();
    // Ids that are too long, not a number, negative, or too large for 32 bits (1099511627776 is 2
    // to the power of 40), and a cookie with a very long name in front of the session's. Each must
    // lead to the normal start page.
    const std::string cookies[] = {"SessionId=" + std::string(300, '9'), "SessionId=abc",
                                   "SessionId=-5", "SessionId=1099511627776",
                                   std::string(300, 'x') + "=1; SessionId=7"};
    for (const std::string& cookie : cookies) {
        const Answer a = curl("/", "-H " + shellQuoted("Cookie: " + cookie));
        EXPECT_EQ(a.status, 200) << cookie;
        EXPECT_NE(a.body.find("<H1>Kunden</H1>"), std::string::npos) << cookie;
    }
    for (const std::string target :
         {"/?Kunde=%E4%FC%FF", "/?Report=../../KEP.PRJ", "/..%2FKEP.PRJ", "/../KEP.PRJ",
          "/?Action=Project&Cmd=..%2F..", "/?Action=%00%01"}) {
        const Answer a = curl(target);
        // A path may be refused with 400 or 404 or answered with a page. Other results fail, among
        // them status 0, which curl() leaves when no answer came.
        EXPECT_TRUE(a.status == 200 || a.status == 400 || a.status == 404)
            << target << " " << a.status;
        // This text would show that the content of the project file, which several of the targets
        // ask for, had been sent.
        EXPECT_EQ(a.body.find("WRYNPJ"), std::string::npos) << target;
        // An answer that claims success must be a page written to its end; refusals are not held
        // to that.
        if (a.status == 200) {
            EXPECT_NE(a.body.find("</HTML>"), std::string::npos) << target;
        }
    }
    // Raw bytes above 0x7F and a query of 1 MB.
    const isapi_test::HttpResponse raw =
        isapi_test::Fetch(server->port(), "GET", "/?Name=\xE4\xFC\xFF");
    EXPECT_NE(raw.status, 0) << raw.error;
    // 1 << 20 is 1048576 digits. Linux takes no single program argument of that length, so the
    // request goes through the test client's own socket instead of a curl command.
    const isapi_test::HttpResponse big =
        isapi_test::Fetch(server->port(), "GET", "/?Kunde=" + std::string(1 << 20, '1'));
    EXPECT_TRUE(big.status == 200 || big.status == 414 || big.status == 431 || big.status == 400)
        << big.status << " " << big.error;
    // After all of these an ordinary request must still be answered in full.
    EXPECT_EQ(curl("/?Action=Session&Cmd=Create").body, page("Success", "Session created."));
}

// A client that stops reading in the middle of a large answer holds up no other visitor;
// once it reads on, it gets the whole answer.
TEST_F(SampleWebTest, AVisitorIsAnsweredWhileASlowReaderHangsInALargeAnswer) {
    const fs::path project = dir / "project";
    const int16_t r = RynRltnOpen((project / "KUNDEN.REL").c_str(), "", 0, 0xFFFF);
    ASSERT_GT(r, 0);
    const std::string line(200, 'x');
    // Each line goes out with \r\n, so 40000 times 202 bytes make 8080000.
    const int lines = 40000;  // 8 MB, more than any socket buffers hold
    // One module serves both visitors: the query "Gross" gets the large answer ending in "Ende",
    // any other gets the single word "Start".
    std::ofstream(project / "WEB.MOD", std::ios::binary)
        << "PROCEDURE OnWWWQuery: REAL\r\n  CGIWRITELN(\"Content-type: text/html\")\r\n"
           "  CGIWRITELN(\"\")\r\n  IF GETENV(\"QUERY_STRING\") = \"Gross\"\r\n    LET i = 0\r\n"
           "    WHILE i < " << lines << "\r\n      CGIWRITELN(\"" << line << "\")\r\n"
           "      LET i = i + 1\r\n    END\r\n    CGIWRITE(\"Ende\")\r\n    RETURN 0\r\n  END\r\n"
           "  CGIWRITE(\"Start\")\r\n  RETURN 0\r\nENDPROC\r\n";
    ASSERT_EQ(RynRltnCompileProgram(static_cast<uint8_t>(r), (project / "WEB.MOD").c_str()), 0);
    RynRltnCloseAll();
    // The write time-out is far beyond the visitor's patience: only the slow reader's own
    // connection may wait for it.
    server = std::make_unique<isapi_test::KepHttpdProcess>(
        KEP_HTTPD_PATH,
        std::vector<std::string>{"--extension", KEP32CGI_PATH, "--port", "0", "--write-timeout",
                                 "120"},
        std::vector<std::string>{"KEP_LOG=" + (dir / "log.txt").string()}, project.string());
    ASSERT_NE(server->port(), 0);

    // The slow reader: a small receive buffer, and nothing read until the visitor is served.
    const int slow = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(slow, 0);
    // The buffer is set before connect, because TCP settles the scale of the receive window while
    // the connection is set up. A small buffer makes the server's sending stall early.
    const int small = 4096;
    ::setsockopt(slow, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    // An HTTP/1.0 request without keep-alive has the connection closed after the answer, which is
    // how the reading loop below learns that it is complete.
    const std::string ask = "GET /?Gross HTTP/1.0\r\nHost: x\r\n\r\n";
    // MSG_NOSIGNAL turns a connection already closed by the server into a failed assertion;
    // otherwise SIGPIPE would end the whole test program.
    ASSERT_EQ(::send(slow, ask.data(), ask.size(), MSG_NOSIGNAL), static_cast<ssize_t>(ask.size()));
    pollfd p{slow, POLLIN, 0};
    // Waits until the first bytes have arrived but reads none of them. Only then is it certain
    // that the visitor asks in the middle of the large answer and not before it.
    ASSERT_EQ(::poll(&p, 1, 60000), 1) << "the large answer never began";

    const auto asked = std::chrono::steady_clock::now();
    const isapi_test::HttpResponse visitor =
        isapi_test::Fetch(server->port(), "GET", "/", {}, "", 15000);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    EXPECT_EQ(visitor.status, 200) << visitor.error << " after " << waited.count() << " ms";
    EXPECT_EQ(visitor.body, "Start");

    std::string answer;
    char buf[65536];
    for (;;) {
        pollfd q{slow, POLLIN, 0};
        // Waits up to 30 seconds for each piece. A time-out, the end of the connection or an error
        // ends the loop, and the comparison below then decides whether the answer was whole.
        if (::poll(&q, 1, 30000) != 1) break;
        const ssize_t n = ::recv(slow, buf, sizeof buf, 0);
        if (n <= 0) break;
        answer.append(buf, static_cast<size_t>(n));
    }
    ::close(slow);
    const size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answer.substr(0, 200);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 200);
    std::string expected;
    for (int i = 0; i < lines; ++i) expected += line + "\r\n";
    expected += "Ende";
    // Compares everything after the blank line, so a missing, doubled or reordered line fails. The
    // message gives the two sizes, not 8 MB of text.
    EXPECT_TRUE(answer.compare(end + 4, std::string::npos, expected) == 0)
        << answer.size() - end - 4 << " bytes of " << expected.size();
}

}  // namespace

namespace {

// Every print run gives its tables back: the engine has 50 table handles.
TEST_F(SampleWebTest, TheListReportPrintsAgainAndAgain) {
    start();
    isapi_test::HttpClient client(server->port(), 60000);
    // Sixty runs are more than the 50 handles, so a run that kept even one table would use them up
    // before the loop ends.
    for (int i = 0; i < 60; ++i) {
        const isapi_test::HttpResponse r = client.Request("GET", "/?Liste");
        ASSERT_EQ(r.status, 200) << i << r.error;
        ASSERT_NE(r.body.find("Kundenliste"), std::string::npos) << i << "\n" << r.body;
    }
}

TEST_F(SampleWebTest, TheListReportShowsGroupsPicturesAndTheSumOnItsLastPage) {
    start();
    const Answer start = curl("/");
    EXPECT_NE(start.body.find("<A HREF='?Liste'>"), std::string::npos) << start.body;
    const Answer list = curl("/?Liste");
    EXPECT_EQ(list.status, 200);
    // one HTML document, its pages parted by rules
    EXPECT_EQ(list.body.find("<HTML>"), 0u) << list.body;
    EXPECT_EQ(list.body.find("<HTML>", 1), std::string::npos) << list.body;
    // The closing tag has 7 characters and its \r\n two more. Standing 9 before the end, the first
    // </HTML> is also the last thing in the answer.
    EXPECT_EQ(list.body.find("</HTML>"), list.body.size() - 9) << list.body;
    // Holds the offset at which each printed page begins: 0 for the first, then that of every
    // <HR>. At least two entries are required, since pages[1] is used below.
    std::vector<size_t> pages{0};
    for (size_t at = list.body.find("<HR>"); at != std::string::npos;
         at = list.body.find("<HR>", at + 1))
        pages.push_back(at);
    ASSERT_GE(pages.size(), 2u) << list.body;
    const std::string last = list.body.substr(pages.back());
    for (const char* town : {"<H2>", "Berlin", "Hamburg", "M&uuml;nchen", "K&ouml;ln"})
        EXPECT_NE(list.body.find(town), std::string::npos) << town;
    EXPECT_NE(last.find("Summe"), std::string::npos) << last;
    EXPECT_NE(last.find("103961,50"), std::string::npos) << last;
    // The text before the first rule is the first page; the sum must not be printed there already.
    EXPECT_EQ(list.body.substr(0, pages[1]).find("Summe"), std::string::npos);
    // the pictures are files in the served folder
    const std::regex image("<IMG[^>]* SRC=\"([^\"]+)\"");
    // The match keeps positions in list.body instead of copies, so the answer has to outlive it.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(list.body, m, image)) << list.body;
    const Answer picture = curl("/" + m[1].str());
    EXPECT_EQ(picture.status, 200);
    EXPECT_NE(picture.head.find("image/gif"), std::string::npos) << picture.head;
    EXPECT_EQ(picture.body.substr(0, 6), "GIF89a");
    // Decodes the picture to show that the whole file arrived, not just its signature. Writing
    // leaves the stream's position at the end, so it goes back to 0 before reading.
    std::unique_ptr<TMemStream> gif(new TMemStream(0, 1024));
    gif->WriteHuge(picture.body.data(), int32_t(picture.body.size()));
    gif->Seek(0);
    TwkDib dib;
    EXPECT_EQ(dib.ReadGif(*gif), dibLoaded);
    EXPECT_EQ(dib.Width(), 16);
    EXPECT_NE(log().find("Document printed"), std::string::npos);
    // the server answers the next request
    EXPECT_EQ(curl("/").status, 200);
}


// The value of every INPUT named `name` on a page.
std::vector<std::string> InputValues(const std::string& page, const std::string& name) {
    // The values come back as they stand in the page, still encoded: &quot; stays &quot;. NAME
    // must come before VALUE and VALUE must be the last attribute. A raw quote or angle bracket in
    // a value prevents the match, so a value that breaks out of its attribute shows as a missing
    // entry.
    std::vector<std::string> values;
    const std::regex input("<INPUT[^>]* NAME=\"" + name + "\"[^>]* VALUE=\"([^\"<>]*)\">");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), input);
         it != std::sregex_iterator(); ++it)
        values.push_back((*it)[1].str());
    return values;
}

// The card is the report Kunden.Karte printed for the record the module chose: one record's
// form, posted back through the field texts.
TEST_F(SampleWebTest, TheCardShowsOneRecordAndItsFormChangesIt) {
    start();
    const Answer startPage = curl("/");
    EXPECT_NE(startPage.body.find("<A HREF='?Kunde=2'>"), std::string::npos) << startPage.body;
    const Answer card = curl("/?Kunde=2");
    EXPECT_EQ(card.status, 200);
    EXPECT_NE(card.body.find("<TITLE>Karte</TITLE>"), std::string::npos) << card.body;
    EXPECT_NE(card.body.find("<FORM METHOD=\"POST\" ACTION=\"?\">"), std::string::npos);
    // Comparing the whole list also proves that the page has exactly one such input, and so one
    // record's form.
    EXPECT_EQ(InputValues(card.body, "Kunde"), std::vector<std::string>{"2"}) << card.body;
    // letters of the page's character set stay as they are (Windows-1252 bytes)
    EXPECT_EQ(InputValues(card.body, "TEXTNAME"),
              std::vector<std::string>{"Bernd Kr\xFC" "ger &amp; S\xF6" "hne"});
    EXPECT_EQ(InputValues(card.body, "TEXTUMSATZ"), std::vector<std::string>{"98000,00"});
    EXPECT_EQ(InputValues(card.body, "TEXTSEIT"), std::vector<std::string>{"15.01.1995"});
    EXPECT_NE(card.body.find("Hamburg"), std::string::npos);
    EXPECT_NE(card.body.find("Gro&szlig;handel &lt;Nord&gt;"), std::string::npos);
    // Texts of the other customers and their towns must be missing: the report printed the chosen
    // record and did not run through the table.
    for (const char* other : {"Anna Bauer", "Clara", "Didi", "Berlin"})
        EXPECT_EQ(card.body.find(other), std::string::npos) << other;
    EXPECT_NE(card.body.find("<A HREF=\"?\">"), std::string::npos);
    EXPECT_NE(card.body.find("<A HREF=\"?Liste\">"), std::string::npos);
    // its picture comes from the served folder
    std::smatch m;
    // The pattern allows no slash in SRC, so the picture is named without a folder and can be
    // asked for directly below the root.
    ASSERT_TRUE(std::regex_search(card.body, m, std::regex("<IMG[^>]* SRC=\"([^\"/]+)\"")));
    EXPECT_EQ(curl("/" + m[1].str()).body.substr(0, 6), "GIF89a");
    // A quote in a value stays inside its attribute.
    EXPECT_EQ(InputValues(curl("/?Kunde=4").body, "TEXTNAME"),
              std::vector<std::string>{"Dieter &quot;Didi&quot; Schmitz"});

    // The form as a browser posts it, with one field changed.
    const Answer saved = curl(
        "/?", "--data-raw 'Kunde=2&TEXTNAME=Bernd+Kr%FCger+%26+T%F6chter&TEXTUMSATZ=98000.00&TEXTSEIT=15.01.1995'");
    // The posted %26 is an ampersand inside the name, not a separator of fields, and the turnover
    // comes with a decimal point this time; the card shows it with a comma again.
    EXPECT_NE(saved.body.find("Gespeichert."), std::string::npos) << saved.body;
    const Answer again = curl("/?Kunde=2");
    EXPECT_EQ(InputValues(again.body, "TEXTNAME"),
              std::vector<std::string>{"Bernd Kr\xFC" "ger &amp; T\xF6" "chter"})
        << again.body;
    // A name of 40 accented letters and one of 36 ampersands stay whole inside the attribute.
    std::string accents, ampersands, shownAmpersands;
    for (int i = 0; i < 40; ++i) accents += "%E9";
    // Each ampersand grows to five characters when shown, so 36 of them need 180 in the attribute
    // although the stored name has 36.
    for (int i = 0; i < 36; ++i) ampersands += "%26", shownAmpersands += "&amp;";
    for (const auto& [posted, shown] : {std::pair{accents, std::string(40, '\xE9')},
                                         std::pair{ampersands, shownAmpersands}}) {
        // Both rounds overwrite record 3, and the card is fetched anew each time, so the value
        // compared is the one the table stored.
        curl("/?", "--data-raw 'Kunde=3&TEXTNAME=" + posted + "&TEXTUMSATZ=0.00&TEXTSEIT=30.11.2001'");
        EXPECT_EQ(InputValues(curl("/?Kunde=3").body, "TEXTNAME"), std::vector<std::string>{shown});
    }
    EXPECT_EQ(InputValues(again.body, "TEXTUMSATZ"), std::vector<std::string>{"98000,00"});
    // A number that finds no record shows the start page, never a card of every record.
    for (const char* target : {"/?Kunde=99", "/?Kunde=0", "/?Kunde=", "/?Kunde=2-0", "/?Kunde=NR"}) {
        const Answer a = curl(target);
        EXPECT_NE(a.body.find("<H1>Kunden</H1>"), std::string::npos) << target;
        EXPECT_EQ(a.body.find("<FORM"), std::string::npos) << target;
    }
}

// A value the table cannot take: the card again, with what was entered and the error beside
// its field, and the record as it was.
TEST_F(SampleWebTest, AWrongValueShowsTheFormAgainWithItsErrorAndStoresNothing) {
    start();
    // The two flags say which fields must show an error. The last case has both wrong: a point for
    // the thousands is not accepted in a number, and "morgen" is no date.
    const struct {
        const char* umsatz;
        const char* seit;
        bool umsatzWrong, seitWrong;
    } cases[] = {
        {"viel", "15.01.1995", true, false},
        {"98000,00", "31.02.2020", false, true},
        {"1.250,50", "morgen", true, true},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.umsatz) + " " + c.seit;
        // --data-urlencode encodes what follows the first = and joins the fields with &, so commas
        // and points reach the module as typed.
        const Answer a = curl("/?", "--data-urlencode 'Kunde=2' --data-urlencode 'TEXTNAME=Neu' "
                                    "--data-urlencode " + shellQuoted(std::string("TEXTUMSATZ=") + c.umsatz) +
                                    " --data-urlencode " + shellQuoted(std::string("TEXTSEIT=") + c.seit));
        EXPECT_EQ(a.status, 200) << what;
        EXPECT_EQ(a.body.find("Gespeichert."), std::string::npos) << what;
        EXPECT_NE(a.body.find("Nicht gespeichert. Bitte die Angaben berichtigen."), std::string::npos)
            << what << "\n" << a.body;
        EXPECT_EQ(InputValues(a.body, "Kunde"), std::vector<std::string>{"2"}) << what;
        EXPECT_EQ(InputValues(a.body, "TEXTNAME"), std::vector<std::string>{"Neu"}) << what;
        EXPECT_EQ(InputValues(a.body, "TEXTUMSATZ"), std::vector<std::string>{c.umsatz}) << what;
        EXPECT_EQ(InputValues(a.body, "TEXTSEIT"), std::vector<std::string>{c.seit}) << what;
        // each error on the line of its field
        const std::regex umsatzLine("<INPUT NAME=\"TEXTUMSATZ\"[^\r\n]*Keine Zahl\\. Bitte so eingeben: 1250,50");
        // [^\r\n]* keeps the match within one line of the page, so an error printed beside the
        // other field does not count.
        const std::regex seitLine("<INPUT NAME=\"TEXTSEIT\"[^\r\n]*Kein g&uuml;ltiges Datum\\. Bitte so eingeben: 15\\.01\\.1995");
        // Compared with the flag in both directions: a correct field must show no error.
        EXPECT_EQ(std::regex_search(a.body, umsatzLine), c.umsatzWrong) << what << "\n" << a.body;
        EXPECT_EQ(std::regex_search(a.body, seitLine), c.seitWrong) << what;
    }
    // An entered text shows as text inside its input.
    const Answer hostile = curl("/?", "--data-raw 'Kunde=2&TEXTNAME=x&TEXTUMSATZ=%22%3E%3Cscript%3E&TEXTSEIT=1'");
    // The quote and the angle brackets come back encoded. Raw ones would have ended the attribute
    // and left this list empty.
    EXPECT_EQ(InputValues(hostile.body, "TEXTUMSATZ"), std::vector<std::string>{"&quot;&gt;&lt;script&gt;"});
    EXPECT_EQ(hostile.body.find("<script"), std::string::npos);
    // Nothing was stored.
    const Answer card = curl("/?Kunde=2");
    EXPECT_EQ(InputValues(card.body, "TEXTNAME"),
              std::vector<std::string>{"Bernd Kr\xFC" "ger &amp; S\xF6" "hne"});
    EXPECT_EQ(InputValues(card.body, "TEXTUMSATZ"), std::vector<std::string>{"98000,00"});
    EXPECT_EQ(InputValues(card.body, "TEXTSEIT"), std::vector<std::string>{"15.01.1995"});
    EXPECT_EQ(card.body.find("Nicht gespeichert"), std::string::npos);
    // Wrong input is an ordinary answer of the module, not a failing procedure; a failure would
    // have left an "Error -" line as in the test of the failing procedure.
    EXPECT_EQ(log().find("Error -"), std::string::npos) << log();
}

// What a field cannot hold as entered is refused with its reason beside the field, the card
// again with the values entered, and nothing stored; what it can hold is stored as entered.
TEST_F(SampleWebTest, WhatAFieldCannotHoldIsRefusedWithItsReason) {
    start();
    // One character more than the 40 a name may have.
    const std::string name41(41, 'n');
    // Longer than the 255 characters a text holds in the module: measured whole, blanks
    // around it not counted; the form shows the 200 characters its input holds.
    const std::string name300(300, 'n'), padded300 = "+++" + name300 + "+++",
                      euroAt281 = std::string(280, 'n') + "%80" + std::string(20, 'n'),
                      zeros250 = std::string(250, '0') + "12345678", shown200(200, 'n'),
                      zeros200(200, '0');
    // The parentheses and the point are escaped because the text becomes part of a regular
    // expression.
    const std::string steuer = "Enth&auml;lt ein Steuerzeichen \\(etwa einen Tabulator\\)\\.";
    const struct {
        // name and umsatz are sent as they stand, so they are form-encoded already. reason is a
        // regular expression, and shown is the value as the page encodes it. The pointers taken
        // with c_str() refer to the strings above, which live until the end of the test.
        const char *name, *umsatz, *field, *reason, *shown;
    } cases[] = {
        {"", "1", "TEXTNAME", "Bitte einen Namen eingeben\\.", ""},
        {"+++", "1", "TEXTNAME", "Bitte einen Namen eingeben\\.", ""},
        {name41.c_str(), "1", "TEXTNAME", "Zu lang: h&ouml;chstens 40 Zeichen, eingegeben 41\\.",
         name41.c_str()},
        // the euro sign (which the project's code page lacks) and, as a browser sends it, a
        // character outside the page's character set: shown again as entered
        {"Didi+%80", "1", "TEXTNAME", "Enth&auml;lt ein Zeichen, das das Projekt nicht speichern kann\\.",
         "Didi &#8364;"},
        {"%26%23321%3Bodz", "1", "TEXTNAME",
         "Enth&auml;lt ein Zeichen, das das Projekt nicht speichern kann\\.", "&#321;odz"},
        {"Neu", "98765432109876", "TEXTUMSATZ", "Zu viele Stellen: h&ouml;chstens 9 vor dem Komma\\.",
         "98765432109876"},
        {"Neu", "1234567890123456", "TEXTUMSATZ",
         "Zu viele Stellen: h&ouml;chstens 9 vor dem Komma\\.", "1234567890123456"},
        {"Neu", "12%2C555", "TEXTUMSATZ", "Zu viele Stellen: h&ouml;chstens 2 nach dem Komma\\.",
         "12,555"},
        {name300.c_str(), "1", "TEXTNAME", "Zu lang: h&ouml;chstens 40 Zeichen, eingegeben 300\\.",
         shown200.c_str()},
        {padded300.c_str(), "1", "TEXTNAME",
         "Zu lang: h&ouml;chstens 40 Zeichen, eingegeben 300\\.", shown200.c_str()},
        {euroAt281.c_str(), "1", "TEXTNAME",
         "Enth&auml;lt ein Zeichen, das das Projekt nicht speichern kann\\.", shown200.c_str()},
        {"Neu", zeros250.c_str(), "TEXTUMSATZ",
         "Zu lang: h&ouml;chstens 255 Zeichen, eingegeben 258\\.", zeros200.c_str()},
        // control characters: refused, shown as references
        {"Didi%09Schmitz", "1", "TEXTNAME", steuer.c_str(), "Didi&#9;Schmitz"},
        {"Didi%0D%0ASchmitz", "1", "TEXTNAME", steuer.c_str(), "Didi&#13;&#10;Schmitz"},
        {"Didi%00", "1", "TEXTNAME", steuer.c_str(), "Didi&#0;"},
        {"%01Didi%1F%7F", "1", "TEXTNAME", steuer.c_str(), "&#1;Didi&#31;&#127;"},
        {"Neu", "12%0950", "TEXTUMSATZ", "Keine Zahl\\.", "12&#9;50"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.name) + " " + c.umsatz;
        const Answer a = curl("/?", "--data-raw " + shellQuoted(std::string("Kunde=2&TEXTNAME=") + c.name +
                                                               "&TEXTUMSATZ=" + c.umsatz +
                                                               "&TEXTSEIT=15.01.1995"));
        EXPECT_EQ(a.body.find("Gespeichert."), std::string::npos) << what;
        EXPECT_NE(a.body.find("Nicht gespeichert. Bitte die Angaben berichtigen."), std::string::npos)
            << what << "\n" << a.body;
        EXPECT_TRUE(std::regex_search(
            a.body, std::regex("<INPUT NAME=\"" + std::string(c.field) + "\"[^\r\n]*" + c.reason)))
            << what << "\n" << a.body;
        // The input shows what was entered, cut to 200 characters where it was longer: 200 times n
        // for the name of 300.
        EXPECT_EQ(InputValues(a.body, c.field), std::vector<std::string>{c.shown}) << what;
    }
    // A zero byte in the body ends it: the name it cuts is refused, never stored shortened.
    const fs::path body = dir / "body";
    // The length is given because a string built from the literal alone would end at its first
    // byte: one zero byte and the 7 letters of "Schmitz" make 8.
    std::ofstream(body, std::ios::binary)
        << "Kunde=2&TEXTUMSATZ=1&TEXTSEIT=15.01.1995&TEXTNAME=Didi" + std::string("\0Schmitz", 8);
    // The body comes from a file because a command line cannot carry a zero byte, and
    // --data-binary sends it unchanged.
    const Answer cut = curl("/?", "--data-binary @" + shellQuoted(body.string()));
    EXPECT_TRUE(std::regex_search(cut.body, std::regex("<INPUT NAME=\"TEXTNAME\"[^\r\n]*" + steuer)))
        << cut.body;
    EXPECT_EQ(InputValues(cut.body, "TEXTNAME"), std::vector<std::string>{"Didi&#0;"});
    // Checked once after all refusals, so any one of them that had stored something would show
    // here.
    const Answer card = curl("/?Kunde=2");
    EXPECT_EQ(InputValues(card.body, "TEXTNAME"),
              std::vector<std::string>{"Bernd Kr\xFC" "ger &amp; S\xF6" "hne"});
    EXPECT_EQ(InputValues(card.body, "TEXTUMSATZ"), std::vector<std::string>{"98000,00"});

    // The most the turnover holds, zeros in front, and signs of the page's character set in
    // the name: stored and shown again as entered.
    const Answer saved = curl(
        "/?", "--data-raw 'Kunde=2&TEXTNAME=M%FCller+%A7+%A3+%B0&TEXTUMSATZ=000999999999.99&TEXTSEIT=15.01.1995'");
    EXPECT_NE(saved.body.find("Gespeichert."), std::string::npos) << saved.body;
    const Answer again = curl("/?Kunde=2");
    EXPECT_EQ(InputValues(again.body, "TEXTNAME"), std::vector<std::string>{"M\xFCller \xA7 \xA3 \xB0"});
    // Of the 12 digits before the point the three zeros in front do not count, which leaves the 9
    // allowed. They are gone from the stored number.
    EXPECT_EQ(InputValues(again.body, "TEXTUMSATZ"), std::vector<std::string>{"999999999,99"});
    // Blanks around a value count for nothing, however many there are.
    const std::string pad(290, '+');
    // The padded name is 290 + 5 + 290 = 585 characters long, well over 255, so the blanks must be
    // taken off before the text is cut or measured.
    const Answer padded = curl("/?", "--data-raw '" + ("Kunde=2&TEXTNAME=" + pad + "Bernd" + pad +
                                                       "&TEXTUMSATZ=" + pad + "12345678" + pad +
                                                       "&TEXTSEIT=" + pad + "15.01.1995" + pad) +
                                         "'");
    // The heading follows directly after the message, so there is no remark in between that a
    // value was read otherwise than written.
    EXPECT_NE(padded.body.find("<P>Gespeichert.</P>\r\n<H1>"), std::string::npos) << padded.body;
    const Answer stored = curl("/?Kunde=2");
    EXPECT_EQ(InputValues(stored.body, "TEXTNAME"), std::vector<std::string>{"Bernd"});
    EXPECT_EQ(InputValues(stored.body, "TEXTUMSATZ"), std::vector<std::string>{"12345678,00"});
    EXPECT_EQ(InputValues(stored.body, "TEXTSEIT"), std::vector<std::string>{"15.01.1995"});
}

TEST_F(SampleWebTest, HostileFieldTextsShowAsTextOnEveryPage) {
    start();
    // "><script></script><img src=x onerror=y>, 40 characters, posted as the name
    const Answer saved = curl(
        "/", "--data-raw 'Kunde=1&TEXTNAME=%22%3E%3Cscript%3E%3C%2Fscript%3E%3Cimg+src%3Dx+onerror%3Dy%3E&TEXTUMSATZ=1&TEXTSEIT=01.01.2000'");
    EXPECT_NE(saved.body.find("Gespeichert."), std::string::npos) << saved.body;
    // The three places that print the name: the start page, the card and the list report.
    for (const char* target : {"/", "/?Kunde=1", "/?Liste"}) {
        const Answer a = curl(target);
        EXPECT_EQ(a.status, 200) << target;
        EXPECT_EQ(a.body.find("<script"), std::string::npos) << target << "\n" << a.body;
        // The report writes its own pictures as <IMG in capitals, so a lower-case tag could come
        // only from the posted text.
        EXPECT_EQ(a.body.find("<img"), std::string::npos) << target;
        EXPECT_EQ(a.body.find("HREF=\"javascript"), std::string::npos) << target;
        // The encoded form must be there. Otherwise a page that simply left the name out would
        // pass the checks above.
        EXPECT_NE(a.body.find("&lt;script&gt;"), std::string::npos) << target << "\n" << a.body;
    }
    // On the card the whole text stays its input's value.
    EXPECT_EQ(InputValues(curl("/?Kunde=1").body, "TEXTNAME"),
              std::vector<std::string>{
                  "&quot;&gt;&lt;script&gt;&lt;/script&gt;&lt;img src=x onerror=y&gt;"});
}

TEST_F(SampleWebTest, PostedTextsNeverCreateLinkedRecords) {
    start();
    // Besides the three texts of the form this posts names of table fields, a field of the linked
    // table, the record number, the name of the report and a name that means nothing. All must be
    // ignored, and the save must still succeed.
    const Answer saved = curl("/", "--data-raw 'Kunde=2&TEXTNAME=Neu&TEXTUMSATZ=1&TEXTSEIT=01.01.2000&NAME=weg&ORT=Neustadt&ORTE.NAME=Neustadt&NR=99&NOTIZ=weg&Karte=3&BOGUS=1'");
    EXPECT_NE(saved.body.find("Gespeichert."), std::string::npos) << saved.body;
    EXPECT_EQ(curl("/").status, 200);
    // Only the form's three texts changed: the number and the town stay.
    const Answer card = curl("/?Kunde=2");
    EXPECT_EQ(InputValues(card.body, "Kunde"), std::vector<std::string>{"2"}) << card.body;
    EXPECT_EQ(InputValues(card.body, "TEXTNAME"), std::vector<std::string>{"Neu"});
    EXPECT_NE(card.body.find("Hamburg"), std::string::npos);
    EXPECT_EQ(card.body.find("Neustadt"), std::string::npos);
    EXPECT_NE(card.body.find("Gro&szlig;handel"), std::string::npos);
    // The server gives up the project before this process opens the same tables to count their
    // records.
    server.reset();
    const int16_t towns = RynRltnOpen((dir / "project" / "ORTE.REL").c_str(), "", 0, 0xFFFF);
    ASSERT_GT(towns, 0);
    const int16_t customers = RynRltnOpen((dir / "project" / "KUNDEN.REL").c_str(), "", 0, 0xFFFF);
    ASSERT_GT(customers, 0);
    // Both tables have four records from the start. A town created for "Neustadt" would make five.
    for (const auto& [relation, count] : {std::pair{towns, 4}, std::pair{customers, 4}}) {
        const TableHdl t = RynTableCreate(static_cast<uint8_t>(relation));
        EXPECT_EQ(RynTableRecordCount(t), count);
        RynTableDelete(t);
    }
    RynRltnCloseAll();
}

}  // namespace

namespace {

// The configuration file the generator wrote: the customers' table view (a header page of
// the field names over a row of fields) reads back and writes the same bytes again.
TEST(SampleConfiguration, TheFamilysTableViewReadsBackByteForByte) {
    // Reads the generated files in place, without a copy; what the test writes goes to a folder of
    // its own.
    const fs::path sample = SAMPLE_DIR;
    TRynProject project;
    {
        // The inner block closes the project file as soon as it is loaded.
        TFileStream file((sample / "KEP.PRJ").c_str(), TFileStream::omRead);
        ASSERT_EQ(project.Load(file, "", 0), 0);
    }
    ASSERT_EQ(project.ReadConfiguration((sample / "KEP.CFG").c_str()), 0);
    TRynFamily* customers = project.FindFamily("Kunden");
    ASSERT_NE(customers, nullptr);
    ASSERT_NE(customers->multiMask, nullptr);
    // The towns have no table view in this configuration, which shows as a null pointer, so code
    // going through the families has to check for it.
    EXPECT_EQ(project.FindFamily("Orte")->multiMask, nullptr);
    TMultiMask& view = *customers->multiMask;
    ASSERT_EQ(view.GetCount(), 2);
    std::vector<std::string> titles;
    for (int i = 0; i < view.PageAt(0)->GetCount(); ++i) {
        // The cast gives null for an element that is not a label, and the assertion stops the test
        // before the caption is read.
        auto* label = dynamic_cast<TLabelElement*>(view.PageAt(0)->ElementAt(i));
        ASSERT_NE(label, nullptr);
        titles.push_back(label->caption);
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"NR", "NAME", "UMSATZ", "SEIT", "NOTIZ", "BILD", "ORT"}));
    // One field for each of the seven titles on the header page.
    EXPECT_EQ(view.PageAt(1)->GetCount(), 7);
    EXPECT_EQ(view.PageAt(1)->layout, 1);

    char pattern[] = "/tmp/samplecfg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path again = fs::path(pattern) / "KEP.CFG";
    ASSERT_EQ(project.WriteConfiguration(again.c_str()), 0);
    // Reads in binary so that line ends and zero bytes take part in the comparison.
    const auto bytes = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    EXPECT_EQ(bytes(again), bytes(sample / "KEP.CFG"));
    std::error_code ec;
    fs::remove_all(pattern, ec);
}

}  // namespace
