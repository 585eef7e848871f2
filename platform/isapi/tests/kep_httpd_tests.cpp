// kep-httpd as a process, with the echo extension, over loopback.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/isapi/tests/http_client.h"

extern char** environ;

namespace fs = std::filesystem;
using isapi_test::Fetch;
using isapi_test::HttpResponse;

namespace {

using Clock = std::chrono::steady_clock;

// A kep-httpd process on a free port.
class Server {
public:
    explicit Server(std::vector<std::string> extraArgs = {},
                    std::vector<std::string> extraEnv = {}) {
        std::vector<std::string> args = {KEP_HTTPD_PATH, "--extension", ECHO_EXTENSION_PATH,
                                         "--port", "0"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        outFd_ = out[0];
        if (pid_ > 0) port_ = readPort();
    }

    ~Server() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) ::close(outFd_);
    }

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Sends the signal and waits (at most 20 s) for the exit status; -1 if it hangs.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        return waitExit(std::chrono::seconds(20));
    }

    int waitExit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < deadline) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    uint16_t readPort() {
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{outFd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(outFd_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        const size_t at = text.find(" port ");
        return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(text.substr(at + 6)));
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    uint16_t port_ = 0;
};

std::string lineOf(const std::string& text, const std::string& name) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, name.size() + 1, name + "=") == 0) return line.substr(name.size() + 1);
    }
    return "(missing)";
}

uint64_t fnv(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
    return h;
}

class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/kephttpd-XXXXXX";
        if (mkdtemp(pattern)) path_ = pattern;
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path operator/(const std::string& name) const { return path_ / name; }

private:
    fs::path path_;
};

// Sends raw bytes on a connection of their own and returns all the server wrote until it
// closed the connection ("(open)" appended when it kept it open for 10 s).
std::string rawExchange(uint16_t port, const std::string& bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return "(no connection)";
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string received;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) {
            received += "(open)";
            break;
        }
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        received.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return received;
}

std::string runCommand(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace

TEST(KepHttpd, OffersTheCgiServerVariables) {
    Server server;
    ASSERT_NE(server.port(), 0);
    const std::string cookie = "SessionId=17; " + std::string(300, 'c') + "=1";
    HttpResponse r = Fetch(server.port(), "GET", "/kep/run%20it?mode=vars&x=%41+b",
                           {{"Cookie", cookie}, {"X-Test-Header", "t\xE4st"}});
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    const std::string& b = r.body;
    EXPECT_EQ(lineOf(b, "REQUEST_METHOD"), "GET");
    EXPECT_EQ(lineOf(b, "QUERY_STRING"), "mode=vars&x=%41+b");  // raw, as sent
    EXPECT_EQ(lineOf(b, "CONTENT_LENGTH"), "0");
    EXPECT_EQ(lineOf(b, "CONTENT_TYPE"), "");
    EXPECT_EQ(lineOf(b, "PATH_INFO"), "/kep/run it");
    EXPECT_EQ(lineOf(b, "SCRIPT_NAME"), "");
    EXPECT_EQ(lineOf(b, "SERVER_NAME"), "127.0.0.1");
    EXPECT_EQ(lineOf(b, "SERVER_PORT"), std::to_string(server.port()));
    EXPECT_EQ(lineOf(b, "SERVER_PROTOCOL"), "HTTP/1.1");
    EXPECT_EQ(lineOf(b, "REMOTE_ADDR"), "127.0.0.1");
    EXPECT_EQ(lineOf(b, "HTTP_COOKIE"), cookie);
    EXPECT_EQ(lineOf(b, "HTTP_X_TEST_HEADER"), "t\xE4st");
    EXPECT_EQ(lineOf(b, "NO_SUCH_VARIABLE"), "<none>");
    EXPECT_EQ(lineOf(b, "ecb.method"), "GET");
    EXPECT_EQ(lineOf(b, "ecb.pathInfo"), "/kep/run it");

    HttpResponse post = Fetch(server.port(), "POST", "/?mode=vars",
                              {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1&b=2");
    ASSERT_EQ(post.status, 200) << post.error;
    EXPECT_EQ(lineOf(post.body, "REQUEST_METHOD"), "POST");
    EXPECT_EQ(lineOf(post.body, "CONTENT_LENGTH"), "7");
    EXPECT_EQ(lineOf(post.body, "CONTENT_TYPE"), "application/x-www-form-urlencoded");
    EXPECT_EQ(lineOf(post.body, "ecb.contentType"), "application/x-www-form-urlencoded");
    EXPECT_EQ(lineOf(post.body, "HTTP_COOKIE"), "<none>");
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, HandsOverTheWholeBody) {
    Server server;
    ASSERT_NE(server.port(), 0);
    std::string body(10 * 1024 * 1024, '\0');
    uint32_t x = 12345;
    for (char& c : body) {
        x = x * 1103515245 + 12345;
        c = static_cast<char>(x >> 16);
    }
    char expected[160];
    std::snprintf(expected, sizeof expected, "total=%zu available=%u read=%zu hash=%016llx",
                  body.size(), 48 * 1024, body.size() - 48 * 1024,
                  static_cast<unsigned long long>(fnv(body)));
    HttpResponse r = Fetch(server.port(), "POST", "/?mode=body", {}, body, 60000);
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.body, expected);

    HttpResponse small = Fetch(server.port(), "POST", "/?mode=body", {}, "hello");
    std::snprintf(expected, sizeof expected, "total=5 available=5 read=0 hash=%016llx",
                  static_cast<unsigned long long>(fnv("hello")));
    EXPECT_EQ(small.body, expected);
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, ResponseHeadsExplicitCgiStyleAndDefault) {
    Server server;
    ASSERT_NE(server.port(), 0);
    HttpResponse explicitHead = Fetch(server.port(), "GET", "/?mode=header");
    EXPECT_EQ(explicitHead.status, 201) << explicitHead.error;
    EXPECT_EQ(explicitHead.header("X-Echo"), "yes");
    EXPECT_EQ(explicitHead.header("Set-Cookie"), "SessionId=42");
    EXPECT_EQ(explicitHead.header("Content-Type"), "text/plain");
    EXPECT_EQ(explicitHead.body, "created");

    HttpResponse cgi = Fetch(server.port(), "GET", "/?mode=cgi");
    EXPECT_EQ(cgi.status, 404) << cgi.error;
    EXPECT_EQ(cgi.header("X-Cgi"), "1");
    EXPECT_EQ(cgi.header("Content-Type"), "text/plain");
    EXPECT_EQ(cgi.body, "missing");

    HttpResponse redirect = Fetch(server.port(), "GET", "/?mode=redirect");
    EXPECT_EQ(redirect.status, 302);
    EXPECT_EQ(redirect.header("Location"), "/elsewhere");

    HttpResponse plain = Fetch(server.port(), "GET", "/?mode=plain");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Content-Type"), "text/html; charset=windows-1252");
    EXPECT_EQ(plain.body, "<html>hello</html>");

    HttpResponse silent = Fetch(server.port(), "GET", "/?mode=silent");
    EXPECT_EQ(silent.status, 200);
    EXPECT_EQ(silent.body, "");

    HttpResponse failed = Fetch(server.port(), "GET", "/?mode=error");
    EXPECT_EQ(failed.status, 500);

    // Several requests on one kept-alive connection.
    isapi_test::HttpClient client(server.port());
    for (int n : {1, 70000, 1024}) {
        HttpResponse r = client.Request("GET", "/?mode=size&n=" + std::to_string(n));
        ASSERT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(r.body, std::string(static_cast<size_t>(n), 'x'));
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, RefusesBodiesOverTheLimitWithoutCallingTheExtension) {
    Server server({"--max-body", "1000"});
    ASSERT_NE(server.port(), 0);
    HttpResponse within = Fetch(server.port(), "POST", "/?mode=body", {}, std::string(1000, 'a'));
    EXPECT_EQ(within.status, 200) << within.error;
    // Announced as too long: refused before the body is sent.
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    TempDir dir;
    std::ofstream(dir / "over") << std::string(1001, 'a');
    const std::string over = runCommand(
        "curl -s -m 20 -o /dev/null -w '%{http_code}' -H 'Expect: 100-continue' "
        "--data-binary @" +
        (dir / "over").string() + " '" + url + "/?mode=body'");
    EXPECT_EQ(over, "413");

    // A chunked body has no length up front: it is refused once it passes the limit.
    std::ofstream(dir / "body") << std::string(5000, 'b');
    const std::string status = runCommand(
        "curl -s -m 20 -o /dev/null -w '%{http_code}' -H 'Transfer-Encoding: chunked' "
        "--data-binary @" +
        (dir / "body").string() + " '" + url + "/?mode=body'");
    EXPECT_EQ(status, "413");

    // Cookies sent by curl reach the extension whole.
    const std::string vars =
        runCommand("curl -s -m 20 -b 'SessionId=42; Theme=dark' '" + url + "/?mode=vars'");
    EXPECT_EQ(lineOf(vars, "HTTP_COOKIE"), "SessionId=42; Theme=dark");

    HttpResponse count = Fetch(server.port(), "GET", "/?mode=count");
    EXPECT_EQ(count.body, "calls=3");  // the body, the cookie request and this one
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, AnswersMalformedRequestsWithClientErrors) {
    Server server({"--max-body", "1000"});
    ASSERT_NE(server.port(), 0);
    const std::string post = "POST /?mode=body HTTP/1.1\r\nHost: a\r\n";
    const struct {
        std::string request;
        const char* status;
    } cases[] = {
        // A body whose end the headers do not tell.
        {post + "Transfer-Encoding: gzip\r\n\r\nabc", "400"},
        {post + "Transfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked \r\n\r\n0\r\n\r\n", "400"},
        {post + "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabcd", "400"},
        {post + "Content-Length: abc\r\n\r\n", "400"},
        // Codings the server does not know.
        {post + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "501"},
        // Malformed request lines, header lines and chunks; limits.
        {"GET / HTTP/9.9\r\nHost: a\r\n\r\n", "505"},
        {"GET /\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n", "413"},
        {post + "Content-Length: 1001\r\n\r\n", "413"},
        {"GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", "414"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(40000, 'a') + "\r\n\r\n", "431"},
    };
    for (const auto& c : cases) {
        const std::string answer = rawExchange(server.port(), c.request);
        EXPECT_EQ(answer.substr(0, 12), std::string("HTTP/1.1 ") + c.status)
            << c.request.substr(0, 120) << "\n"
            << answer.substr(0, 200);
        EXPECT_EQ(answer.find("(open)"), std::string::npos) << c.request.substr(0, 120);
    }
    // Equal lengths given twice are one length.
    const std::string twice =
        rawExchange(server.port(), post +
                                       "Content-Length: 3\r\nContent-Length: 3\r\n"
                                       "Connection: close\r\n\r\nabc");
    EXPECT_EQ(twice.substr(0, 12), "HTTP/1.1 200") << twice;
    HttpResponse count = Fetch(server.port(), "GET", "/?mode=count");
    EXPECT_EQ(count.body, "calls=2");  // none of the refused requests reached the extension
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, AnswersFiftyConcurrentRequests) {
    Server server({"--threads", "16"});
    ASSERT_NE(server.port(), 0);
    // Each request waits (at most 5 s) until 16 requests are inside the extension at once.
    constexpr int kClients = 50;
    std::vector<HttpResponse> responses(kClients);
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&, i] {
            responses[i] =
                Fetch(server.port(), "GET", "/?mode=barrier&n=16&id=" + std::to_string(i));
        });
    }
    for (auto& t : clients) t.join();
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(responses[i].status, 200) << i << " " << responses[i].error;
        EXPECT_EQ(responses[i].body, "met " + std::to_string(i));
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, StreamsWhatTheExtensionWritesLater) {
    Server server;
    ASSERT_NE(server.port(), 0);
    TempDir dir;
    const fs::path gate = dir / "gate";
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(server.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string request = "GET /?mode=stream&gate=" + gate.string() +
                                " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));

    std::string received;
    auto readUntil = [&](const std::string& what) {
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (received.find(what) == std::string::npos && Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            received.append(buf, static_cast<size_t>(n));
        }
        return received.find(what) != std::string::npos;
    };
    // The first line arrives while the extension still runs.
    EXPECT_TRUE(readUntil("first\n"));
    EXPECT_EQ(received.find("second"), std::string::npos);
    std::ofstream(gate.string()) << "go";
    EXPECT_TRUE(readUntil("0\r\n\r\n"));
    EXPECT_NE(received.find("second\n"), std::string::npos);
    ::close(fd);
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, ShutsDownCleanlyAndLetsRunningRequestsFinish) {
    TempDir dir;
    const fs::path marker = dir / "terminated";
    const fs::path gate = dir / "gate";
    Server server({}, {"ECHO_TERMINATE_MARKER=" + marker.string()});
    ASSERT_NE(server.port(), 0);
    isapi_test::HttpClient keptAlive(server.port());
    EXPECT_EQ(keptAlive.Request("GET", "/?mode=plain").status, 200);

    HttpResponse running;
    const fs::path entered = dir / "entered";
    std::thread client([&] {
        running = Fetch(server.port(), "GET",
                        "/?mode=stream&gate=" + gate.string() + "&entered=" + entered.string());
    });
    // Once the request is inside the extension, ask the server to stop.
    for (int i = 0; i < 1500 && !fs::exists(entered); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(entered));
    ::kill(server.pid(), SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // While it waits for the running request, new requests are turned away.
    HttpResponse late = keptAlive.Request("GET", "/?mode=plain");
    EXPECT_EQ(late.status, 503) << late.error;
    std::ofstream(gate.string()) << "go";
    client.join();
    EXPECT_EQ(running.status, 200) << running.error;
    EXPECT_EQ(running.body, "first\nsecond\n");
    EXPECT_EQ(server.waitExit(std::chrono::seconds(20)), 0);
    std::ifstream in(marker);
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text.rfind("terminated after", 0), 0u) << text;

    Server interrupted;
    ASSERT_NE(interrupted.port(), 0);
    EXPECT_EQ(interrupted.stop(SIGINT), 0);
}

TEST(KepHttpd, RefusesAnExtensionItCannotLoad) {
    TempDir dir;
    std::ofstream(dir / "not-a-library.so") << "text";
    const std::string command = std::string(KEP_HTTPD_PATH) + " --extension " +
                                (dir / "not-a-library.so").string() +
                                " --port 0 2>&1; echo \"exit=$?\"";
    const std::string out = runCommand(command);
    EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
    EXPECT_NE(
        runCommand(std::string(KEP_HTTPD_PATH) + " --port 0 2>&1; echo \"exit=$?\"").find("exit=2"),
        std::string::npos);
}
