// kep-httpd as a process, with the echo extension, over loopback.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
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
#include "platform/isapi/tests/kep_httpd_process.h"

extern char** environ;

namespace fs = std::filesystem;
using isapi_test::Fetch;
using isapi_test::HttpResponse;

namespace {

using namespace std::string_literals;
using Clock = std::chrono::steady_clock;

// A kep-httpd process with the echo extension on a free port.
class Server : public isapi_test::KepHttpdProcess {
public:
    explicit Server(std::vector<std::string> extraArgs = {}, std::vector<std::string> extraEnv = {},
                    const char* program = KEP_HTTPD_PATH)
        : KepHttpdProcess(program, withExtension(std::move(extraArgs)), std::move(extraEnv)) {}

private:
    static std::vector<std::string> withExtension(std::vector<std::string> extraArgs) {
        std::vector<std::string> args = {"--extension", ECHO_EXTENSION_PATH, "--port", "0"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return args;
    }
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

// A connection to the server from a loopback address of the test's choice (each address is
// a client of its own for the server's per-client limit); -1 when it fails.
int connectFrom(uint16_t port, const char* source = "127.0.0.1") {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, source, &local.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void sendText(int fd, const std::string& bytes) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// Reads until the server ends the connection, at most for `limit`; true when it did.
bool endsWithin(int fd, std::chrono::milliseconds limit, std::string* received = nullptr) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return true;
        if (received) received->append(buf, static_cast<size_t>(n));
    }
}

// Reads every connection until the server ends it, at most for `limit` in all; true when it
// ended them all.  What each received goes to `received`.
bool allEndWithin(const std::vector<int>& fds, std::chrono::milliseconds limit,
                  std::vector<std::string>& received) {
    const auto deadline = Clock::now() + limit;
    received.assign(fds.size(), "");
    std::vector<bool> open(fds.size(), true);
    size_t left = fds.size();
    while (left > 0) {
        const auto wait =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (wait.count() <= 0) return false;
        std::vector<pollfd> polled;
        std::vector<size_t> which;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!open[i]) continue;
            polled.push_back({fds[i], POLLIN, 0});
            which.push_back(i);
        }
        if (::poll(polled.data(), polled.size(), static_cast<int>(wait.count())) <= 0) continue;
        for (size_t k = 0; k < polled.size(); ++k) {
            if (!polled[k].revents) continue;
            char buf[4096];
            const ssize_t n = ::recv(polled[k].fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                received[which[k]].append(buf, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                open[which[k]] = false;
                --left;
            }
        }
    }
    return true;
}

// Sends raw bytes on a connection of their own and returns all the server wrote until it
// closed the connection ("(open)" appended when it kept it open for 10 s).
std::string rawExchange(uint16_t port, const std::string& bytes, const char* source = "127.0.0.1") {
    const int fd = connectFrom(port, source);
    if (fd < 0) return "(no connection)";
    sendText(fd, bytes);
    std::string received;
    if (!endsWithin(fd, std::chrono::seconds(10), &received)) received += "(open)";
    ::close(fd);
    return received;
}

// The status of a whole answer that is one response with a length, followed by the end
// of the connection; 0 when it is anything else.
int statusOfWholeAnswer(const std::string& answer) {
    const size_t headEnd = answer.find("\r\n\r\n");
    if (answer.compare(0, 9, "HTTP/1.1 ") != 0 || headEnd == std::string::npos) return 0;
    const std::string head = answer.substr(0, headEnd + 2);
    const size_t at = head.find("\r\nContent-Length: ");
    if (at == std::string::npos || head.find("HTTP/1.1 ", 1) != std::string::npos) return 0;
    const size_t length = std::stoul(head.substr(at + 18));
    if (answer.size() - headEnd - 4 != length) return 0;
    return std::stoi(answer.substr(9, 3));
}

// Waits (at most 15 s) until `done` holds, checking every 10 ms.
template <typename Condition>
bool waitFor(Condition done) {
    const auto deadline = Clock::now() + std::chrono::seconds(15);
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Reads the connection until what came is a whole answer, or the connection ends (at most
// 15 s), and returns what came; the connection is left open.
std::string readWholeAnswer(int fd) {
    std::string answer;
    waitFor([&] {
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        const ssize_t n = ::poll(&p, 1, 10) > 0 ? ::recv(fd, buf, sizeof buf, 0) : 0;
        if (n > 0) answer.append(buf, static_cast<size_t>(n));
        return statusOfWholeAnswer(answer) != 0 || n < 0 || (n == 0 && p.revents);
    });
    return answer;
}

// Whether the server has read all that was sent on the loopback connection `fd`: its end
// of the connection holds no bytes it has not read.
bool serverHasRead(int fd) {
    sockaddr_in mine{};
    socklen_t size = sizeof mine;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &size) != 0) return false;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // (the column names)
    while (std::getline(table, line)) {
        // "sl: local-address:port remote-address:port state tx-queue:rx-queue ..."
        unsigned remoteAddress = 0, remotePort = 0, rxQueue = 0;
        char local[64] = "";
        if (std::sscanf(line.c_str(), " %*d: %63s %x:%x %*x %*x:%x", local, &remoteAddress,
                        &remotePort, &rxQueue) == 4 &&
            remoteAddress == mine.sin_addr.s_addr && remotePort == ntohs(mine.sin_port))
            return rxQueue == 0;
    }
    return false;
}

// Which of the connections the server has ended.
std::vector<size_t> endedOf(const std::vector<int>& fds) {
    std::vector<size_t> gone;
    for (size_t i = 0; i < fds.size(); ++i) {
        pollfd p{fds[i], POLLIN, 0};
        char byte;
        if (::poll(&p, 1, 0) > 0 && ::recv(fds[i], &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0)
            gone.push_back(i);
    }
    return gone;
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
    HttpResponse r = Fetch(server.port(), "GET", "/kep/../run%20it?mode=vars&x=%41+b",
                           {{"Cookie", cookie}, {"X-Test-Header", "t\xE4st"}});
    ASSERT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    const std::string& b = r.body;
    EXPECT_EQ(lineOf(b, "REQUEST_METHOD"), "GET");
    EXPECT_EQ(lineOf(b, "QUERY_STRING"), "mode=vars&x=%41+b");  // raw, as sent
    EXPECT_EQ(lineOf(b, "CONTENT_LENGTH"), "0");
    EXPECT_EQ(lineOf(b, "CONTENT_TYPE"), "");
    EXPECT_EQ(lineOf(b, "PATH_INFO"), "/kep/../run it");  // ".." is the extension's to judge
    EXPECT_EQ(lineOf(b, "SCRIPT_NAME"), "");
    EXPECT_EQ(lineOf(b, "SERVER_NAME"), "127.0.0.1");
    EXPECT_EQ(lineOf(b, "SERVER_PORT"), std::to_string(server.port()));
    EXPECT_EQ(lineOf(b, "SERVER_PROTOCOL"), "HTTP/1.1");
    EXPECT_EQ(lineOf(b, "REMOTE_ADDR"), "127.0.0.1");
    EXPECT_EQ(lineOf(b, "HTTP_COOKIE"), cookie);
    EXPECT_EQ(lineOf(b, "HTTP_X_TEST_HEADER"), "t\xE4st");
    EXPECT_EQ(lineOf(b, "NO_SUCH_VARIABLE"), "<none>");
    EXPECT_EQ(lineOf(b, "ecb.method"), "GET");
    EXPECT_EQ(lineOf(b, "ecb.pathInfo"), "/kep/../run it");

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

    // A file's bytes as the extension's output: its header lines make the head.
    TempDir files;
    const fs::path page = files / "page.txt";
    std::ofstream(page, std::ios::binary) << "Content-type: text/html\r\nX-File: 1\r\n\r\n<P>Seite</P>";
    HttpResponse file = Fetch(server.port(), "GET", "/?mode=file&path=" + page.string());
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("X-File"), "1");
    EXPECT_EQ(file.body, "<P>Seite</P>");
    EXPECT_EQ(Fetch(server.port(), "GET", "/?mode=file&path=/nicht/da").status, 404);

    // Several requests on one kept-alive connection: quick answers go out whole, with
    // their length, and the connection stays.
    isapi_test::HttpClient client(server.port());
    for (int n : {1, 70000, 1024}) {
        HttpResponse r = client.Request("GET", "/?mode=size&n=" + std::to_string(n));
        ASSERT_EQ(r.status, 200) << r.error;
        EXPECT_FALSE(r.chunked);
        EXPECT_EQ(r.header("Connection"), "");
        EXPECT_EQ(r.body, std::string(static_cast<size_t>(n), 'x'));
    }
    EXPECT_EQ(server.stop(), 0);
}

// An interim status (1xx) from the extension would leave the client waiting for the answer
// that follows it, on a connection that a 101 claims for another protocol.
TEST(KepHttpd, AnExtensionsInterimStatusIsNeverTheAnswer) {
    Server server;
    ASSERT_NE(server.port(), 0);
    TempDir files;
    isapi_test::HttpClient client(server.port(), 5000);
    for (const char* status : {"100 Continue", "101 Switching Protocols", "199 Odd"}) {
        SCOPED_TRACE(status);
        const fs::path page = files / "page.txt";
        std::ofstream(page, std::ios::binary)
            << "Status: " << status << "\r\nContent-type: text/html\r\n\r\n<P>Seite</P>";
        HttpResponse r = client.Request("GET", "/?mode=file&path=" + page.string());
        EXPECT_EQ(r.status, 200) << r.error;
        EXPECT_EQ(r.body, "<P>Seite</P>");
        // The connection still serves the next request.
        HttpResponse next = client.Request("GET", "/?mode=plain");
        EXPECT_EQ(next.status, 200) << next.error;
        EXPECT_EQ(next.body, "<html>hello</html>");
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

// A body that the server finds no memory for (its address space nearly used up) is refused
// as a passing shortage, with its length told up front or not: the server stays up and
// answers the next request.
TEST(KepHttpd, ABodyWithoutRoomInMemoryIsRefusedAndTheServerStaysUp) {
    Server server({}, {"KEP_HTTPD_LARGEST_ALLOCATION=262144"}, KEP_HTTPD_LARGEST_ALLOCATION_PATH);
    ASSERT_NE(server.port(), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port());
    TempDir dir;
    std::ofstream(dir / "body") << std::string(1 << 20, 'b');
    for (const char* framing : {"", "-H 'Transfer-Encoding: chunked' "}) {
        SCOPED_TRACE(framing);
        const std::string status = runCommand(
            "curl -s -m 20 -o /dev/null -w '%{http_code}' " + std::string(framing) +
            "--data-binary @" + (dir / "body").string() + " '" + url + "/?mode=body'");
        EXPECT_EQ(status, "503");
        HttpResponse small = Fetch(server.port(), "POST", "/?mode=body", {}, "hello");
        EXPECT_EQ(small.status, 200) << small.error;
    }
    HttpResponse count = Fetch(server.port(), "GET", "/?mode=count");
    EXPECT_EQ(count.body, "calls=3");  // the two small bodies and this one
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
        {post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "400"},
        {post + "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "400"},
        // Codings the server does not know.
        {post + "Transfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "501"},
        // Malformed request lines, header lines and chunks; limits.
        {"GET / HTTP/9.9\r\nHost: a\r\n\r\n", "505"},
        {"GET /\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-Name\t: b\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\n\r\n", "400"},
        // Paths that decode to a NUL, CR or LF.
        {"GET /a%00b HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET /a%0D%0ASet-Cookie:%20x HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET /a%0ab HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        // A NUL byte as it stands, in the path or the query.
        {"GET /a\0b HTTP/1.1\r\nHost: a\r\n\r\n"s, "400"},
        {"GET /?mode=plain\0x HTTP/1.1\r\nHost: a\r\n\r\n"s, "400"},
        // Control bytes and blanks in the target.
        {"GET /?mode=plain\x01 HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET /?mode=plain\x7f HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET /?mode=plain\tx HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET /?mode=plain x HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        // A NUL or a lone CR in a header line, a folded line, a NUL after the version.
        {"GET / HTTP/1.1\r\nHost: a\r\nX-A: b\0c\r\n\r\n"s, "400"},
        {"GET / HTTP/1.1\r\nX-A: b\0\r\nHost: a\r\n\r\n"s, "400"},
        {"GET / HTTP/1.1\r\nHost: a\0\r\n\r\n"s, "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-A: b\rc\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX\rA: b\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX-A: b\r\n c\r\n\r\n", "400"},
        {"GET / HTTP/1.1\0x\r\nHost: a\r\n\r\n"s, "400"},
        // Two Host headers, and Host values that are no host and port.
        {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: u@evil\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a:80x\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", "400"},
        {"GET / HTTP/1.0\r\nHost: a/b\r\n\r\n", "400"},
        // A NUL, a control byte or a separator in the method.
        {"GE\0T / HTTP/1.1\r\nHost: a\r\n\r\n"s, "400"},
        {"GET\0 / HTTP/1.1\r\nHost: a\r\n\r\n"s, "400"},
        {"G\x01T / HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET\x7f / HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"G(T / HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        // Header names that are no tokens: a control byte, a separator, a byte past 0x7F.
        {"GET / HTTP/1.1\r\nHost: a\r\nX\x01" "A: b\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX(A: b\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX\xe4" "A: b\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX\x7f: b\r\n\r\n", "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX/A: b\r\n\r\n", "400"},
        // Targets in no form the method may use: CONNECT's authority-form (and CONNECT
        // itself, which asks for a tunnel), "*" but for OPTIONS, relative targets, other
        // schemes, an absolute target without a host or with user information.
        {"CONNECT other.example:443 HTTP/1.1\r\nHost: other.example:443\r\n\r\n", "405"},
        {"CONNECT / HTTP/1.1\r\nHost: a\r\n\r\n", "405"},
        {"GET other.example:80 HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"POST other.example:80 HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\nx", "400"},
        {"GET * HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET ?mode=plain HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET mode HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET ftp://other.example/x HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET http:///x HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET http://:80/x HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET http://u@other.example/x HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        {"GET http:other.example/x HTTP/1.1\r\nHost: a\r\n\r\n", "400"},
        // A transfer coding in HTTP/1.0, which has none.
        {"POST /?mode=body HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         "400"},
        {"POST /?mode=body HTTP/1.0\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\nabc",
         "400"},
        {"GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", "400"},
        {"GET / HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "400"},
        {post + "Transfer-Encoding: chunked\r\n\r\nfffffffffffffffff\r\n", "413"},
        {post + "Content-Length: 1001\r\n\r\n", "413"},
        {"GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: a\r\n\r\n", "414"},
        {"GET / HTTP/1.1\r\nHost: a\r\nX: " + std::string(40000, 'a') + "\r\n\r\n", "431"},
    };
    for (const auto& c : cases) {
        // One response with its length, and the connection closed after it.
        const std::string answer = rawExchange(server.port(), c.request);
        EXPECT_EQ(statusOfWholeAnswer(answer), std::stoi(c.status))
            << c.request.substr(0, 120) << "\n"
            << answer.substr(0, 400);
    }
    // A malformed length is answered by the HTTP library before the server sees the
    // request: 400, and the connection closed.
    const std::string badLength = rawExchange(server.port(), post + "Content-Length: abc\r\n\r\n");
    EXPECT_EQ(badLength.substr(0, 12), "HTTP/1.1 400") << badLength;
    EXPECT_EQ(badLength.find("(open)"), std::string::npos);
    // Well-formed heads in the forms the protocol allows: HTTP/1.0 without Host, bare LF line
    // ends, empty and blank values, tabs and bytes past 0x7F in values and in the target, a
    // line before the request line.
    for (const std::string& request : {
             "GET /?mode=plain HTTP/1.0\r\n\r\n"s,
             "GET /?mode=plain HTTP/1.0\n\n"s,
             "GET /?mode=plain HTTP/1.1\nHost: a\nConnection: close\n\n"s,
             "GET /?mode=plain HTTP/1.1\r\nHost: a\nX-A:\r\nX-B:  \t\r\nConnection: close\n\n"s,
             "GET /?mode=plain HTTP/1.1\r\nX-A: b\tc  \r\nHost:a\r\nX-B: \xe4\xf6\r\n"
             "Connection: close\r\n\r\n"s,
             "GET /?mode=plain&q=\xe4 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"s,
             "\r\nGET /?mode=plain HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"s,
             // Hosts with ports, IP literals, an empty Host, a method of token characters.
             "GET /?mode=plain HTTP/1.1\r\nHost: kunden.example-1.org:8080\r\n"
             "Connection: close\r\n\r\n"s,
             "GET /?mode=plain HTTP/1.1\r\nHost: [::1]:80\r\nConnection: close\r\n\r\n"s,
             "GET /?mode=plain HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"s,
             "GET /?mode=plain HTTP/1.1\r\nHost:\r\nConnection: close\r\n\r\n"s,
             "X-OWN.METHOD_1 /?mode=plain HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"s,
         }) {
        const std::string answer = rawExchange(server.port(), request);
        EXPECT_EQ(statusOfWholeAnswer(answer), 200) << request << "\n" << answer.substr(0, 300);
    }
    // Equal lengths given twice are one length.
    const std::string twice =
        rawExchange(server.port(), post +
                                       "Content-Length: 3\r\nContent-Length: 3\r\n"
                                       "Connection: close\r\n\r\nabc");
    EXPECT_EQ(twice.substr(0, 12), "HTTP/1.1 200") << twice;
    HttpResponse count = Fetch(server.port(), "GET", "/?mode=count");
    EXPECT_EQ(count.body, "calls=14");  // none of the refused requests reached the extension
    EXPECT_EQ(server.stop(), 0);
}

// The target's forms (RFC 9112 section 3.2): an absolute target names the host and the path,
// whatever the Host header says.
TEST(KepHttpd, TakesPathAndHostFromTheTargetInEachForm) {
    Server server;
    ASSERT_NE(server.port(), 0);
    const struct {
        const char* target;
        const char* path;
        const char* host;  // SERVER_NAME
        const char* hostHeader;  // HTTP_HOST
        const char* query;
    } cases[] = {
        {"/a%20b?mode=vars&x=1", "/a b", "a", "a:81", "mode=vars&x=1"},
        {"http://other.example/x?mode=vars", "/x", "other.example", "other.example", "mode=vars"},
        {"HTTP://Other.Example:8080/x/y%2Fz?mode=vars", "/x/y/z", "Other.Example",
         "Other.Example:8080", "mode=vars"},
        {"https://[::1]:443/?mode=vars", "/", "[::1]", "[::1]:443", "mode=vars"},
        {"http://other.example?mode=vars", "/", "other.example", "other.example", "mode=vars"},
    };
    for (const auto& c : cases) {
        const std::string answer = rawExchange(
            server.port(), "GET "s + c.target +
                               " HTTP/1.1\r\nHost: a:81\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(statusOfWholeAnswer(answer), 200) << c.target << "\n" << answer;
        EXPECT_EQ(lineOf(answer, "PATH_INFO"), c.path) << c.target;
        EXPECT_EQ(lineOf(answer, "SERVER_NAME"), c.host) << c.target;
        EXPECT_EQ(lineOf(answer, "HTTP_HOST"), c.hostHeader) << c.target;
        EXPECT_EQ(lineOf(answer, "QUERY_STRING"), c.query) << c.target;
    }
    // "*" stands for the server as a whole, for OPTIONS alone.
    const std::string options = rawExchange(
        server.port(), "OPTIONS * HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusOfWholeAnswer(options), 200) << options;
    EXPECT_EQ(server.stop(), 0);
}

// A request that names no host (HTTP/1.0 without Host) learns the address it reached the
// server at as the server's name, spelt as in a URI; a wildcard the server listens on names
// nothing.
TEST(KepHttpd, NamesTheServerByTheAddressReachedWhenTheRequestNamesNone) {
    const std::string request = "GET /?mode=vars HTTP/1.0\r\n\r\n";
    Server any({"--bind", "0.0.0.0"});
    ASSERT_NE(any.port(), 0);
    std::string answer = rawExchange(any.port(), request);
    EXPECT_EQ(lineOf(answer, "SERVER_NAME"), "127.0.0.1") << answer;
    EXPECT_EQ(any.stop(), 0);

    // Over IPv6, where the machine has it.
    for (const char* bound : {"::1", "::"}) {
        Server server({"--bind", bound});
        if (server.port() == 0) continue;
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(server.port());
        address.sin6_addr = in6addr_loopback;
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        sendText(fd, request);
        answer.clear();
        EXPECT_TRUE(endsWithin(fd, std::chrono::seconds(10), &answer)) << bound;
        ::close(fd);
        EXPECT_EQ(lineOf(answer, "SERVER_NAME"), "[::1]") << bound << "\n" << answer;
        EXPECT_EQ(server.stop(), 0);
    }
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

// Connections with a thread of their own, as many as the test opens at once (64), some of
// them (3), or none: every connection is served by the loops.
class KepHttpdThreads : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(ConnectionThreads, KepHttpdThreads, ::testing::Values("64", "3", "0"));

TEST_P(KepHttpdThreads, ShutsDownCleanlyAndLetsRunningRequestsFinish) {
    TempDir dir;
    const fs::path marker = dir / "terminated";
    const fs::path gate = dir / "gate";
    Server server({"--connection-threads", GetParam()},
                  {"ECHO_TERMINATE_MARKER=" + marker.string()});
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
    ASSERT_TRUE(waitFor([&] { return fs::exists(entered); }));
    ::kill(server.pid(), SIGTERM);
    // While it waits for the running request, new requests are turned away (the kept-alive
    // connection is answered until the signal has arrived, then refused and closed).
    HttpResponse late;
    EXPECT_TRUE(waitFor([&] {
        late = keptAlive.Request("GET", "/?mode=plain");
        return late.status != 200;
    }));
    EXPECT_EQ(late.status, 503) << late.error;
    // New connections are not accepted at all.
    EXPECT_EQ(Fetch(server.port(), "GET", "/?mode=plain").status, 0);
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

    // A hang-up (the terminal it was started from gone) stops it as cleanly.
    Server hungUp({"--connection-threads", GetParam()},
                  {"ECHO_TERMINATE_MARKER=" + (dir / "hung-up").string()});
    ASSERT_NE(hungUp.port(), 0);
    EXPECT_EQ(hungUp.stop(SIGHUP), 0);
    EXPECT_TRUE(fs::exists(dir / "hung-up"));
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

// A bare file name names the library in the working folder, as any other path there would.
TEST(KepHttpd, LoadsAnExtensionNamedWithoutAFolderFromTheWorkingFolder) {
    const fs::path library(ECHO_EXTENSION_PATH);
    isapi_test::KepHttpdProcess server(
        KEP_HTTPD_PATH, {"--extension", library.filename().string(), "--port", "0"}, {},
        library.parent_path().string());
    ASSERT_NE(server.port(), 0);
    HttpResponse r = Fetch(server.port(), "GET", "/?mode=count");
    EXPECT_EQ(r.status, 200) << r.error;
    EXPECT_EQ(server.stop(), 0);
}

// A usage that cannot be written (a full disk, a closed output) is no success.
TEST(KepHttpd, AUsageItCannotWriteFails) {
    EXPECT_NE(runCommand(std::string(KEP_HTTPD_PATH) + " --help; echo \"exit=$?\"").find("exit=0"),
              std::string::npos);
    for (const char* output : {">/dev/full", ">&-"}) {
        const std::string out = runCommand("(" + std::string(KEP_HTTPD_PATH) + " --help " + output +
                                           " 2>/dev/null); echo \"exit=$?\"");
        EXPECT_NE(out.find("exit=1"), std::string::npos) << output << ": " << out;
    }
}

TEST_P(KepHttpdThreads, DrainTimeBoundsShutdownAndASecondSignalEndsItAtOnce) {
    TempDir dir;
    const fs::path marker = dir / "terminated";
    // A call that does not return within the drain time (its gate never opens).
    auto startStuckCall = [&](Server& server, const std::string& name) {
        const fs::path entered = dir / name;
        const int fd = connectFrom(server.port());
        sendText(fd, "GET /?mode=stream&gate=" + (dir / "never").string() +
                         "&entered=" + entered.string() + " HTTP/1.1\r\nHost: a\r\n\r\n");
        EXPECT_TRUE(waitFor([&] { return fs::exists(entered); }));
        return fd;
    };
    {
        Server server({"--drain", "0.3", "--connection-threads", GetParam()},
                      {"ECHO_TERMINATE_MARKER=" + marker.string()});
        ASSERT_NE(server.port(), 0);
        const int fd = startStuckCall(server, "entered1");
        const auto asked = Clock::now();
        EXPECT_EQ(server.stop(), 3);  // calls were still running
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
        EXPECT_TRUE(endsWithin(fd, std::chrono::seconds(5)));
        ::close(fd);
        std::ifstream in(marker);
        std::string text;
        std::getline(in, text);
        EXPECT_EQ(text.rfind("terminated after", 0), 0u) << text;
    }
    {
        // A call blocked writing to a client that does not read sees its write fail once
        // the drain time is over, and returns: the server stops cleanly.
        Server server({"--drain", "0.3", "--connection-threads", GetParam()});
        ASSERT_NE(server.port(), 0);
        const int fd = connectFrom(server.port());
        sendText(fd, "GET /?mode=flood HTTP/1.1\r\nHost: a\r\n\r\n");
        pollfd p{fd, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 10000), 0);  // the response has started
        const auto asked = Clock::now();
        EXPECT_EQ(server.stop(), 0);
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
        ::close(fd);
    }
    {
        Server server({"--drain", "60", "--connection-threads", GetParam()});
        ASSERT_NE(server.port(), 0);
        const int fd = startStuckCall(server, "entered2");
        ::kill(server.pid(), SIGTERM);
        // Draining: the listening socket is closed.
        EXPECT_TRUE(waitFor([&] { return Fetch(server.port(), "GET", "/").status == 0; }));
        const auto asked = Clock::now();
        EXPECT_EQ(server.stop(SIGTERM), 4);
        EXPECT_LT(Clock::now() - asked, std::chrono::seconds(5));
        ::close(fd);
    }
}

// A server that cannot start one of its threads (the limit of processes or of address space
// reached) says so and ends with status 1, whichever thread it is, after stopping the
// extension it had started; it never aborts, nor blames the port.  One that has no thread to
// spare when it is asked to stop stops all the same.
TEST(KepHttpd, AThreadThatCannotStartEndsTheStartCleanly) {
    TempDir dir;
    const fs::path marker = dir / "terminated";
    const std::string command = std::string(KEP_HTTPD_THREAD_LIMIT_PATH) + " --extension " +
                                ECHO_EXTENSION_PATH +
                                " --port 0 --threads 2 --connection-threads 0 2>&1";
    // Whether the server starts with `threads` threads at most; a start that fails is
    // checked.
    const auto starts = [&](long threads) {
        SCOPED_TRACE(threads);
        const std::string env = "TEST_THREADS_AT_MOST=" + std::to_string(threads);
        {
            Server server({"--threads", "2", "--connection-threads", "0"}, {env},
                          KEP_HTTPD_THREAD_LIMIT_PATH);
            if (server.port() != 0) return true;
        }
        fs::remove(marker);
        const std::string out = runCommand("ECHO_TERMINATE_MARKER=" + marker.string() + " " +
                                           env + " timeout 20 " + command + "; echo \"exit=$?\"");
        EXPECT_NE(out.find("kep-httpd: cannot start its threads: "), std::string::npos) << out;
        EXPECT_NE(out.find("exit=1"), std::string::npos) << out;
        EXPECT_TRUE(fs::exists(marker)) << "the extension was not stopped";
        return false;
    };
    // The first thread, the first and the second worker, the first loop's.
    for (long threads : {0, 1, 2, 3}) EXPECT_FALSE(starts(threads));
    // The fewest threads it starts with: the last thread it starts fails once fewer are
    // left.
    long fails = 3, works = 4096;
    ASSERT_TRUE(starts(works));
    while (works - fails > 1) {
        const long middle = (fails + works) / 2;
        (starts(middle) ? works : fails) = middle;
    }
    EXPECT_FALSE(starts(works - 1));
    // Started with no thread to spare, it still stops cleanly.
    fs::remove(marker);
    Server server({"--threads", "2", "--connection-threads", "0"},
                  {"TEST_THREADS_AT_MOST=" + std::to_string(works),
                   "ECHO_TERMINATE_MARKER=" + marker.string()},
                  KEP_HTTPD_THREAD_LIMIT_PATH);
    ASSERT_NE(server.port(), 0);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_TRUE(fs::exists(marker)) << "the extension was not stopped";
}

// Under a low limit of processes (which counts threads) the server starts with fewer loops
// and connection threads, and serves connections both on threads of their own and in loops.
// Only root can set a limit that counts the server alone: a normal user's counts all its
// processes.  The limit is kept as the kernel would keep it for another user.
TEST(KepHttpd, ALowLimitOfProcessesLeavesRoomToStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "a normal user's limit of processes counts all its own";
    constexpr rlim_t kTasks = 24;
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_NPROC, &was), 0);
    rlimit low = was;
    low.rlim_cur = kTasks;
    ASSERT_EQ(::setrlimit(RLIMIT_NPROC, &low), 0);
    Server server({"--threads", "4"}, {"TEST_THREADS_AT_MOST=" + std::to_string(kTasks)},
                  KEP_HTTPD_THREAD_LIMIT_PATH);
    ::setrlimit(RLIMIT_NPROC, &was);
    ASSERT_NE(server.port(), 0) << "did not start under a limit of " << kTasks;
    std::vector<std::unique_ptr<isapi_test::HttpClient>> clients;
    for (int i = 0; i < 12; ++i) clients.push_back(std::make_unique<isapi_test::HttpClient>(server.port()));
    for (int round = 0; round < 2; ++round) {
        for (auto& client : clients) {
            const HttpResponse r = client->Request("GET", "/?mode=size&n=10");
            EXPECT_EQ(r.status, 200) << r.error;
            EXPECT_EQ(r.body, std::string(10, 'x'));
        }
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, CutsSlowHeadsAndIdleConnections) {
    // (a head time-out that a busy machine's scheduling cannot use up for a client that sends
    // its head at once: the server's own threads may wait that long for a processor)
    Server server({"--head-timeout", "1.5", "--keepalive-timeout", "0.3"});
    ASSERT_NE(server.port(), 0);
    // Half-open connections: a flood that leaves partial heads, one that sends nothing, and
    // one that trickles its head a byte at a time.
    std::vector<int> flood;
    for (int i = 0; i < 40; ++i) {
        const int fd = connectFrom(server.port());
        ASSERT_GE(fd, 0);
        sendText(fd, "GET / HTTP/1.1\r\nHost: a\r\nX-Part");
        flood.push_back(fd);
    }
    const int silent = connectFrom(server.port());
    const int trickle = connectFrom(server.port());
    std::atomic<bool> trickleEnded{false};
    std::thread trickler([&] {
        const std::string head = "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: " + std::string(200, 's');
        for (size_t i = 0; i < head.size() && !trickleEnded; ++i) {
            sendText(trickle, head.substr(i, 1));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // A client that sends its request at once is answered meanwhile.
    HttpResponse good = Fetch(server.port(), "GET", "/?mode=plain");
    EXPECT_EQ(good.status, 200) << good.error;
    trickleEnded = endsWithin(trickle, std::chrono::seconds(5));
    EXPECT_TRUE(trickleEnded);
    trickler.join();
    EXPECT_TRUE(endsWithin(silent, std::chrono::seconds(5)));
    for (int fd : flood) {
        EXPECT_TRUE(endsWithin(fd, std::chrono::seconds(5)));
        ::close(fd);
    }
    ::close(silent);
    ::close(trickle);

    // A kept-alive connection is closed once it has been idle for its time-out.
    const int kept = connectFrom(server.port());
    sendText(kept, "GET /?mode=plain HTTP/1.1\r\nHost: a\r\n\r\n");
    std::string received;
    EXPECT_TRUE(endsWithin(kept, std::chrono::seconds(5), &received));
    EXPECT_EQ(statusOfWholeAnswer(received), 200) << received;
    ::close(kept);
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, LimitsConnectionsPerClientAndInAll) {
    Server server({"--max-per-client", "3", "--max-connections", "5", "--head-timeout", "30"});
    ASSERT_NE(server.port(), 0);
    const std::string request = "GET /?mode=plain HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    // Connections that have begun their request head and wait to finish it.
    const auto waiting = [&](const char* source) {
        const int fd = connectFrom(server.port(), source);
        sendText(fd, "GET / HTTP/1.1\r\n");
        return fd;
    };
    std::vector<int> held;
    for (int i = 0; i < 3; ++i) held.push_back(waiting("127.0.0.1"));
    // A fourth connection from the same client is closed at once, long before any time-out.
    const int fourth = waiting("127.0.0.1");
    EXPECT_TRUE(endsWithin(fourth, std::chrono::seconds(5)));
    ::close(fourth);
    // Another client is served.
    EXPECT_EQ(statusOfWholeAnswer(rawExchange(server.port(), request, "127.0.0.2")), 200);
    held.push_back(waiting("127.0.0.3"));
    held.push_back(waiting("127.0.0.3"));
    // Five connections in all, none of which has sent its whole request: a sixth, which asks
    // at once, is served, and the one that has waited longest for its request head is closed
    // to make room for it; the next one likewise (the one before it, kept alive, now waits
    // for its next request, but not as long).
    std::vector<int> served;
    for (size_t oldest = 0; oldest < 2; ++oldest) {
        const int fd = connectFrom(server.port(), "127.0.0.4");
        sendText(fd, "GET /?mode=plain HTTP/1.1\r\nHost: a\r\n\r\n");
        const std::string answer = readWholeAnswer(fd);
        EXPECT_EQ(statusOfWholeAnswer(answer), 200) << answer;
        served.push_back(fd);
        EXPECT_TRUE(endsWithin(held[oldest], std::chrono::seconds(5))) << oldest;
    }
    for (size_t younger = 2; younger < held.size(); ++younger) {
        pollfd p{held[younger], POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << younger;  // still open, nothing to read
    }
    for (int fd : served) ::close(fd);
    for (int fd : held) ::close(fd);
    held.clear();
    // Connections that send nothing take no place: with ten of them, a client is served
    // and none of them is closed.
    for (int i = 0; i < 10; ++i) {
        const std::string source = "127.0.1." + std::to_string(i + 1);
        held.push_back(connectFrom(server.port(), source.c_str()));
    }
    EXPECT_EQ(statusOfWholeAnswer(rawExchange(server.port(), request, "127.0.0.7")), 200);
    for (int fd : held) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0);
    }
    for (int fd : held) ::close(fd);
    held.clear();
    // Five kept-alive connections between requests: a new one makes room by closing the
    // one that has waited longest for its next request.
    const auto answered = [&](const char* source) {
        const int fd = connectFrom(server.port(), source);
        sendText(fd, "GET /?mode=plain HTTP/1.1\r\nHost: a\r\n\r\n");
        readWholeAnswer(fd);
        return fd;
    };
    for (const char* source : {"127.0.2.1", "127.0.2.2", "127.0.2.3", "127.0.2.4", "127.0.2.5"})
        held.push_back(answered(source));
    EXPECT_TRUE(waitFor([&] {
        return statusOfWholeAnswer(rawExchange(server.port(), request, "127.0.2.6")) == 200;
    }));
    EXPECT_TRUE(endsWithin(held[0], std::chrono::seconds(5)));
    for (size_t younger = 1; younger < held.size(); ++younger) {
        pollfd p{held[younger], POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << younger;
    }
    for (int fd : held) ::close(fd);
    EXPECT_TRUE(waitFor([&] {
        return statusOfWholeAnswer(rawExchange(server.port(), request, "127.0.0.4")) == 200;
    }));
    EXPECT_EQ(server.stop(), 0);
}

// A connection that the server ends after its answer leaves the house as its client has
// the answer, though the HTTP library lets go of it a second later: a newcomer then closes
// none of the connections that wait.  One kept alive stays, and the one that has waited
// longest makes room.
TEST(KepHttpd, AConnectionEndedAfterItsAnswerMakesRoomAtOnce) {
    const struct {
        const char* request;
        bool closes;
    } cases[] = {
        {"GET /?mode=plain HTTP/1.1\r\nHost: a\r\nConnection: keep-alive, Close\r\n\r\n", true},
        {"GET /?mode=plain HTTP/1.0\r\n\r\n", true},
        {"GET /?mode=plain HTTP/1.1\r\n\r\n", true},  // refused (400: no Host)
        {"GET /?mode=plain HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", false},
        {"GET /?mode=plain HTTP/1.1\r\nHost: a\r\nConnection: closed\r\n\r\n", false},
    };
    const auto stillOpen = [](int fd) {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        Server server({"--max-connections", "4", "--head-timeout", "30"}, {},
                      KEP_HTTPD_LATE_CLOSE_PATH);
        ASSERT_NE(server.port(), 0);
        std::vector<int> waiting;
        for (const char* source : {"127.0.0.1", "127.0.0.2", "127.0.0.3"}) {
            waiting.push_back(connectFrom(server.port(), source));
            sendText(waiting.back(), "GET / HTTP/1.1\r\n");
        }
        // The fourth place: its answer, and the end of the connection or not.
        const int fourth = connectFrom(server.port(), "127.0.0.4");
        sendText(fourth, c.request);
        std::string answer;
        if (c.closes)
            EXPECT_TRUE(endsWithin(fourth, std::chrono::seconds(10), &answer));
        else
            answer = readWholeAnswer(fourth);
        EXPECT_NE(statusOfWholeAnswer(answer), 0) << answer;
        // A newcomer is served.
        const int newcomer = connectFrom(server.port(), "127.0.0.5");
        sendText(newcomer, "GET /?mode=plain HTTP/1.1\r\nHost: a\r\n\r\n");
        const std::string served = readWholeAnswer(newcomer);
        EXPECT_EQ(statusOfWholeAnswer(served), 200) << served;
        if (c.closes) {
            for (size_t i = 0; i < waiting.size(); ++i) EXPECT_TRUE(stillOpen(waiting[i])) << i;
        } else {
            EXPECT_TRUE(endsWithin(waiting[0], std::chrono::seconds(5)));
            for (size_t i = 1; i < waiting.size(); ++i) EXPECT_TRUE(stillOpen(waiting[i])) << i;
            EXPECT_TRUE(stillOpen(fourth));
        }
        for (int fd : waiting) ::close(fd);
        ::close(fourth);
        ::close(newcomer);
    }
}

TEST(KepHttpd, SlowBodiesNeitherWedgeTheServerNorLockClientsOut) {
    Server server({"--max-connections", "16", "--body-timeout", "2", "--drain", "2"});
    ASSERT_NE(server.port(), 0);
    // 240 connections from four addresses (60 each, under the limit per address) each send
    // a whole head that announces a body, one byte of the body, and no more: many more than
    // the server takes, all at once.
    std::vector<int> flood;
    for (int i = 0; i < 240; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 4);
        const int fd = connectFrom(server.port(), source.c_str());
        ASSERT_GE(fd, 0);
        sendText(fd, "POST /?mode=plain HTTP/1.1\r\nHost: a\r\nContent-Length: 60000\r\n\r\nx");
        flood.push_back(fd);
    }
    // A client that asks at once from an address of its own is answered every time.
    for (int i = 0; i < 10; ++i) {
        HttpResponse good = Fetch(server.port(), "GET", "/?mode=plain", {}, "", 5000);
        if (good.status != 200) {
            ADD_FAILURE() << "request " << i << ": " << good.status << " " << good.error << good.body;
            break;
        }
    }
    // No flood connection is kept: the ones that got a place are answered 408 once their
    // body time is over (or made room), the others 503 at once.
    std::vector<std::string> answers;
    EXPECT_TRUE(allEndWithin(flood, std::chrono::seconds(15), answers));
    int timedOut = 0;
    for (const std::string& a : answers) {
        timedOut += statusOfWholeAnswer(a) == 408;
        EXPECT_TRUE(a.empty() || statusOfWholeAnswer(a) == 408 || statusOfWholeAnswer(a) == 503)
            << a.substr(0, 200);
    }
    EXPECT_GT(timedOut, 0);
    // One signal ends the server while the flood's connections are still open.
    EXPECT_EQ(server.stop(), 0);
    for (int fd : flood) ::close(fd);
}

// A server that learns late that the connections it cut have closed (its threads do not get
// to run on a busy machine) keeps a newcomer waiting until it has, and then serves it: the
// newcomer is not turned away for the server's own lag.  70 connections that send the start
// of a head, two at a time in the house, fill the places kept for cut ones that still close.
TEST(KepHttpd, ANewcomerWaitsForCutConnectionsTheServerIsLateToSeeClose) {
    Server server({"--max-connections", "2", "--head-timeout", "30"}, {},
                  KEP_HTTPD_SLOW_CLOSE_PATH);
    ASSERT_NE(server.port(), 0);
    std::vector<int> waiting;
    for (int i = 0; i < 70; ++i) {
        const std::string source = "127.0.0." + std::to_string(2 + i % 4);
        waiting.push_back(connectFrom(server.port(), source.c_str()));
        ASSERT_GE(waiting.back(), 0);
        sendText(waiting.back(), "GET / HTTP/1.1\r\n");
    }
    // (the server takes connections in the order their first bytes came: the newcomer's
    // turn comes once it has taken all of these, as far as it has places for them)
    HttpResponse newcomer = Fetch(server.port(), "GET", "/?mode=plain", {}, "", 10000);
    EXPECT_EQ(newcomer.status, 200) << newcomer.error << newcomer.body;
    EXPECT_EQ(server.stop(), 0);
    for (int fd : waiting) ::close(fd);
}

// A loop that is rung again while it takes the ring that woke it (a worker hands back an
// answer, or the acceptor a new connection, just then) still wakes for the next ring: more
// visitors one after another than there are loops, each on a connection of its own, all get
// their answers.
TEST(KepHttpd, ALoopRungWhileTakingItsRingWakesForTheNextOne) {
    Server server({"--connection-threads", "0"}, {}, KEP_HTTPD_SLOW_RING_PATH);
    ASSERT_NE(server.port(), 0);
    for (int i = 0; i < 80; ++i) {
        const HttpResponse r = Fetch(server.port(), "GET", "/?mode=plain", {}, "", 5000);
        ASSERT_EQ(r.status, 200) << "visitor " << i << ": " << r.error;
    }
    EXPECT_EQ(server.stop(), 0);
}

namespace {

// Sends a request on a new connection from `source` and waits (at most 15 s) for its whole
// answer; the connection stays open, kept alive.  -1 when no 200 came.
int askKeptAlive(uint16_t port, const char* source) {
    const int fd = connectFrom(port, source);
    sendText(fd, "GET /?mode=plain HTTP/1.1\r\nHost: a\r\n\r\n");
    if (statusOfWholeAnswer(readWholeAnswer(fd)) == 200) return fd;
    ::close(fd);
    return -1;
}

}  // namespace

TEST(KepHttpd, AtTheLimitTheConnectionThatHasDoneLeastForLongestMakesRoom) {
    Server server({"--max-connections", "4", "--body-timeout", "30"});
    ASSERT_NE(server.port(), 0);
    // Four bodies, one from each address, fill the server: the first ahead of the least
    // rate (once the server has read its bytes), the others one byte each, one after the
    // other.
    std::vector<int> bodies;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        bodies.push_back(connectFrom(server.port(), source));
        sendText(bodies.back(),
                 "POST /?mode=plain HTTP/1.1\r\nHost: a\r\nContent-Length: 60000\r\n\r\nx" +
                     std::string(bodies.size() == 1 ? 20000 : 0, 'k'));
        EXPECT_TRUE(waitFor([&] { return serverHasRead(bodies.back()); }));
    }
    // A client of a fifth address takes the place of the one that has done least for
    // longest, the second, though no address holds more than one connection; the next
    // client takes the third's, and one of an address that holds a body the fourth's.
    // Each stays, kept alive.
    std::vector<int> clients;
    for (const char* source : {"127.0.0.6", "127.0.0.7", "127.0.0.2"}) {
        clients.push_back(askKeptAlive(server.port(), source));
        EXPECT_GE(clients.back(), 0) << source;
        EXPECT_TRUE(waitFor([&] { return endedOf(bodies).size() == clients.size(); }));
    }
    EXPECT_EQ(endedOf(bodies), (std::vector<size_t>{1, 2, 3}));
    // Then the client kept alive longest.
    const int last = askKeptAlive(server.port(), "127.0.0.8");
    EXPECT_GE(last, 0);
    EXPECT_TRUE(waitFor([&] { return !endedOf(clients).empty(); }));
    EXPECT_EQ(endedOf(clients), std::vector<size_t>{0});
    EXPECT_TRUE(endedOf({bodies[0], last}).empty());
    for (int fd : bodies) ::close(fd);
    for (int fd : clients) ::close(fd);
    ::close(last);
    EXPECT_EQ(server.stop(), 0);
}

// A request that waits for its turn may make room for a newcomer, but a call that has started
// is never cut: its connection is cut before the call starts, or the call runs and its client
// has the whole answer.  (The test build takes a second between choosing the connection and
// cutting it; meanwhile the worker comes free and takes the request.)
TEST(KepHttpd, ACallThatHasStartedIsNeverCutToMakeRoom) {
    TempDir dir;
    Server server({"--threads", "1", "--max-connections", "2"},
                  {"KEP_HTTPD_MAKING_ROOM=" + (dir / "making-room").string()}, KEP_HTTPD_SLOW_CUT_PATH);
    ASSERT_NE(server.port(), 0);
    const auto gated = [&](const char* source, const char* gate, const char* entered) {
        const int fd = connectFrom(server.port(), source);
        sendText(fd, "GET /?mode=stream&gate=" + (dir / gate).string() +
                         "&entered=" + (dir / entered).string() +
                         " HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
        return fd;
    };
    // The first call holds the only worker; the second request waits for its turn.
    const int first = gated("127.0.0.2", "gate1", "entered1");
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "entered1"); }));
    const int second = gated("127.0.0.3", "gate2", "entered2");
    ASSERT_TRUE(waitFor([&] { return serverHasRead(second); }));
    // A newcomer finds the house full: the waiting request makes room, and the first call
    // returns as that connection is about to be cut.
    const int newcomer = connectFrom(server.port(), "127.0.0.4");
    sendText(newcomer, "GET /?mode=plain HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(waitFor([&] { return fs::exists(dir / "making-room"); }));
    std::ofstream(dir / "gate1") << "go";
    std::vector<std::string> answers;
    EXPECT_TRUE(allEndWithin({first, newcomer}, std::chrono::seconds(10), answers));
    EXPECT_EQ(answers[0].substr(0, 12), "HTTP/1.1 200") << answers[0];
    EXPECT_EQ(statusOfWholeAnswer(answers[1]), 200) << answers[1];
    // The second call, if it started, ends with its client holding the whole answer.
    std::ofstream(dir / "gate2") << "go";
    std::string secondAnswer;
    EXPECT_TRUE(endsWithin(second, std::chrono::seconds(10), &secondAnswer));
    if (fs::exists(dir / "entered2")) {
        EXPECT_EQ(secondAnswer.substr(0, 12), "HTTP/1.1 200") << secondAnswer;
        const std::string last = "second\n\r\n0\r\n\r\n";  // its last chunk and the end
        EXPECT_TRUE(secondAnswer.size() >= last.size() &&
                    secondAnswer.compare(secondAnswer.size() - last.size(), last.size(), last) == 0)
            << secondAnswer;
    } else {
        EXPECT_EQ(secondAnswer, "");
    }
    for (int fd : {first, second, newcomer}) ::close(fd);
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, AtTheLimitCallsInTheExtensionMakeNoRoom) {
    TempDir dir;
    const std::string request = "GET /?mode=plain HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
    Server server({"--max-connections", "2"});
    ASSERT_NE(server.port(), 0);
    // Both places are held by calls that wait for a gate.
    std::vector<std::thread> calls;
    for (const char* name : {"entered1", "entered2"}) {
        calls.emplace_back([&, name] {
            Fetch(server.port(), "GET",
                  "/?mode=stream&gate=" + (dir / "gate").string() + "&entered=" +
                      (dir / name).string());
        });
        EXPECT_TRUE(waitFor([&] { return fs::exists(dir / name); }));
    }
    // A client is answered 503 at once, and served once they have returned.
    const std::string refused = rawExchange(server.port(), request, "127.0.0.2");
    EXPECT_EQ(statusOfWholeAnswer(refused), 503) << refused;
    EXPECT_NE(refused.find("\r\nRetry-After: 1\r\n"), std::string::npos) << refused;
    std::ofstream((dir / "gate").string()) << "go";
    for (auto& t : calls) t.join();
    EXPECT_TRUE(waitFor([&] {
        return statusOfWholeAnswer(rawExchange(server.port(), request, "127.0.0.2")) == 200;
    }));
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, AFloodFromManyAddressesLocksNoVisitorOut) {
    // 600 slow bodies, one connection from each of 600 addresses, against the limits the
    // server starts with: a visitor asking meanwhile is answered each time.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    constexpr int kFlood = 600;
    if (files.rlim_cur < kFlood + 400) GTEST_SKIP() << "needs " << kFlood + 400 << " open files";
    Server server;
    ASSERT_NE(server.port(), 0);
    std::vector<int> flood;
    for (int i = 0; i < kFlood; ++i) {
        const std::string source =
            "127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
        const int fd = connectFrom(server.port(), source.c_str());
        ASSERT_GE(fd, 0) << i;
        sendText(fd, "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 60000\r\n\r\nx");
        flood.push_back(fd);
    }
    for (int i = 0; i < 10; ++i) {
        HttpResponse good = Fetch(server.port(), "GET", "/?mode=plain", {}, "", 5000);
        EXPECT_EQ(good.status, 200) << "request " << i << ": " << good.error << good.body;
    }
    // The flood's connections are all still open: none had to make room.
    int open = 0;
    for (int fd : flood) {
        pollfd p{fd, POLLIN, 0};
        open += ::poll(&p, 1, 0) == 0;
    }
    EXPECT_EQ(open, kFlood);
    for (int fd : flood) ::close(fd);
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, StartsAndServesUnderALowOpenFileLimit) {
    // A hard limit of 128 descriptors (this test runs in a process of its own, which the
    // server inherits it from): the server starts, its loops fitted into the limit, and
    // serves.  Several clients at once fit too.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 128) GTEST_SKIP();
    files.rlim_cur = files.rlim_max = 128;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &files), 0);
    Server server;
    ASSERT_NE(server.port(), 0);
    std::vector<std::thread> clients;
    std::atomic<int> served{0};
    for (int i = 0; i < 8; ++i) {
        clients.emplace_back([&] {
            for (int k = 0; k < 5; ++k)
                served += Fetch(server.port(), "GET", "/?mode=plain", {}, "", 5000).status == 200;
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(served, 40);
    EXPECT_EQ(server.stop(), 0);
}

TEST_P(KepHttpdThreads, ASlowCallHoldsAWorkerNotTheConnectionsOfOthers) {
    TempDir dir;
    Server server({"--threads", "2", "--connection-threads", GetParam()});
    ASSERT_NE(server.port(), 0);
    // A call that runs until its gate opens holds one of the two workers, or the thread of
    // a loop that made it: every other connection is served meanwhile, whichever of the
    // server's threads reads it, those of the slow call's loop too (connections go to the
    // loops in turn, and there are at most 64).
    std::thread slow([&] {
        Fetch(server.port(), "GET",
              "/?mode=stream&gate=" + (dir / "gate").string() + "&entered=" +
                  (dir / "entered").string());
    });
    EXPECT_TRUE(waitFor([&] { return fs::exists(dir / "entered"); }));
    for (int i = 0; i < 160; ++i) {
        HttpResponse r = Fetch(server.port(), "GET", "/?mode=plain", {}, "", 5000);
        EXPECT_EQ(r.status, 200) << i << " " << r.error;
    }
    std::ofstream((dir / "gate").string()) << "go";
    slow.join();
    EXPECT_EQ(server.stop(), 0);
}

TEST_P(KepHttpdThreads, CallsOfLoopsAndWorkersAreEachAnsweredWithTheirOwnAnswer) {
    // While calls are quick a loop's thread makes them, and a worker once they take longer
    // (or the loop's other thread is in a call); a connection's own thread makes its calls
    // while a worker is free, else waits while one makes them: calls of each kind and around
    // those moments, from several kept-alive connections at once, each get their own answer,
    // once.
    Server server({"--threads", "4", "--connection-threads", GetParam()});
    ASSERT_NE(server.port(), 0);
    const char* const kTimes[] = {"0", "0.02", "0.05", "0.1", "0.2", "0.5", "1", "1.5"};
    std::vector<std::thread> clients;
    std::atomic<int> right{0};
    constexpr int kClients = 6;
    constexpr int kCalls = 120;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            isapi_test::HttpClient client(server.port(), 5000);
            for (int i = 0; i < kCalls; ++i) {
                const std::string id = std::to_string(c) + "-" + std::to_string(i);
                const HttpResponse r = client.Request(
                    "GET", "/?mode=slow&ms=" + std::string(kTimes[(i + c) % 8]) + "&id=" + id);
                if (r.status != 200 || r.body != "done " + id) {
                    ADD_FAILURE() << id << ": " << r.status << " " << r.body << " " << r.error;
                    return;
                }
                ++right;
            }
        });
    }
    for (auto& t : clients) t.join();
    EXPECT_EQ(right.load(), kClients * kCalls);
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, CutsBodiesThatStopOrCrawl) {
    Server server({"--body-timeout", "0.5", "--body-min-rate", "1000"});
    ASSERT_NE(server.port(), 0);
    const auto head = [](size_t length) {
        return "POST /?mode=body HTTP/1.1\r\nHost: a\r\nConnection: close\r\nContent-Length: " +
               std::to_string(length) + "\r\n\r\n";
    };
    // A body that stops, and one that comes a byte every 100 ms (never still for the
    // time-out, but far below the least rate), are answered 408.
    const int stops = connectFrom(server.port());
    sendText(stops, head(100) + std::string(10, 's'));
    const int crawls = connectFrom(server.port());
    sendText(crawls, head(100));
    std::atomic<bool> crawling{true};
    std::thread crawler([&] {
        for (int i = 0; i < 100 && crawling; ++i) {
            sendText(crawls, "c");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // One that keeps the least rate is taken whole, though it takes longer than the time-out.
    const int keeps = connectFrom(server.port());
    const std::string body(2000, 'k');
    sendText(keeps, head(body.size()));
    for (size_t at = 0; at < body.size(); at += 200) {
        sendText(keeps, body.substr(at, 200));
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    std::vector<std::string> answers;
    EXPECT_TRUE(allEndWithin({stops, crawls, keeps}, std::chrono::seconds(10), answers));
    crawling = false;
    crawler.join();
    EXPECT_EQ(statusOfWholeAnswer(answers[0]), 408) << answers[0];
    EXPECT_EQ(statusOfWholeAnswer(answers[1]), 408) << answers[1];
    EXPECT_EQ(answers[2].substr(0, 12), "HTTP/1.1 200") << answers[2];
    EXPECT_NE(answers[2].find("total=2000"), std::string::npos) << answers[2];
    for (int fd : {stops, crawls, keeps}) ::close(fd);
    // Only the whole body reached the extension.
    EXPECT_EQ(Fetch(server.port(), "GET", "/?mode=count").body, "calls=2");
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, AClientThatStopsReadingLosesItsConnectionAndFreesTheCall) {
    Server server({"--threads", "2", "--write-timeout", "0.3"});
    ASSERT_NE(server.port(), 0);
    // Two clients take every call slot with responses they never read.
    std::vector<int> stalled;
    for (int i = 0; i < 2; ++i) {
        const int fd = connectFrom(server.port());
        sendText(fd, "GET /?mode=flood HTTP/1.1\r\nHost: a\r\n\r\n");
        stalled.push_back(fd);
    }
    // The extension sees its writes fail, and the slots serve others again.
    EXPECT_TRUE(
        waitFor([&] { return Fetch(server.port(), "GET", "/?mode=floods").body == "failed=2"; }));
    HttpResponse good = Fetch(server.port(), "GET", "/?mode=plain");
    EXPECT_EQ(good.status, 200) << good.error;
    for (int fd : stalled) ::close(fd);
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, RefusesUploadsPastTheBodyBudget) {
    Server server({"--max-body", "100000", "--body-budget", "150000"});
    ASSERT_NE(server.port(), 0);
    const std::string body(100000, 'u');
    // One upload holds 100000 bytes of the budget while its client is slow; the server asks
    // for the body once it holds room for it.
    const int slow = connectFrom(server.port());
    sendText(slow,
             "POST /?mode=body HTTP/1.1\r\nHost: a\r\nConnection: close\r\n"
             "Expect: 100-continue\r\nContent-Length: 100000\r\n\r\n");
    std::string proceed;
    while (proceed.find("\r\n\r\n") == std::string::npos) {
        pollfd p{slow, POLLIN, 0};
        ASSERT_GT(::poll(&p, 1, 10000), 0);
        char buf[256];
        const ssize_t n = ::recv(slow, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        proceed.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(proceed.substr(0, 12), "HTTP/1.1 100") << proceed;
    sendText(slow, body.substr(0, 10));
    // A request that would pass the budget is refused at once.
    const std::string refused = rawExchange(
        server.port(), "POST /?mode=body HTTP/1.1\r\nHost: a\r\nContent-Length: 60000\r\n\r\n" +
                           std::string(60000, 'o'));
    EXPECT_EQ(statusOfWholeAnswer(refused), 503) << refused.substr(0, 300);
    // A chunked body is refused once it passes the budget, before its end.
    const int chunked = connectFrom(server.port());
    sendText(chunked, "POST /?mode=body HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string answer;
    for (int i = 0; i < 8 && answer.empty(); ++i) {
        sendText(chunked, "2710\r\n" + std::string(10000, 'c') + "\r\n");
        pollfd p{chunked, POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) endsWithin(chunked, std::chrono::seconds(5), &answer);
    }
    EXPECT_EQ(statusOfWholeAnswer(answer), 503) << answer.substr(0, 300);
    ::close(chunked);

    // The slow upload completes, and the budget is free again.
    sendText(slow, body.substr(10));
    std::string done;
    EXPECT_TRUE(endsWithin(slow, std::chrono::seconds(10), &done));
    EXPECT_EQ(done.substr(0, 12), "HTTP/1.1 200") << done.substr(0, 300);
    EXPECT_NE(done.find("total=100000"), std::string::npos);
    ::close(slow);
    HttpResponse again = Fetch(server.port(), "POST", "/?mode=body", {}, std::string(60000, 'a'));
    EXPECT_EQ(again.status, 200) << again.error;
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, RefusesAChunkedBodyOnceItPassesTheLimit) {
    Server server({"--max-body", "1000"});
    ASSERT_NE(server.port(), 0);
    // The client sends more than the limit and then waits: the answer comes without the
    // body's end.
    const int fd = connectFrom(server.port());
    sendText(fd,
             "POST /?mode=body HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
             "7d0\r\n" +
                 std::string(2000, 'c') + "\r\n");
    std::string answer;
    EXPECT_TRUE(endsWithin(fd, std::chrono::seconds(10), &answer));
    EXPECT_EQ(statusOfWholeAnswer(answer), 413) << answer;
    ::close(fd);
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, FilesCreatedUnderTheServerAreTheServiceUsersAlone) {
    Server server;
    ASSERT_NE(server.port(), 0);
    TempDir dir;
    const fs::path log = dir / "request.log";
    EXPECT_EQ(Fetch(server.port(), "GET", "/?mode=create&file=" + log.string()).body, "created");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(server.stop(), 0);
}

// A static file written over in place while it is sent: cut shorter, the connection ends
// where the file does (the client sees less than announced); grown, the announced length is
// sent.  Either way the server goes on answering.
TEST(KepHttpd, AStaticFileThatChangesSizeWhileSentEndsItsAnswerCleanly) {
    TempDir dir;
    fs::create_directory(dir / "pics");
    const fs::path file = dir / "pics" / "big.pdf";
    constexpr size_t kSize = 24 << 20;  // more than the sockets' buffers hold
    std::ofstream(file, std::ios::binary) << std::string(kSize, 'p');
    Server server({"--static", (dir / "pics").string()});
    ASSERT_NE(server.port(), 0);

    for (const bool shrinks : {true, false}) {
        SCOPED_TRACE(shrinks ? "cut shorter" : "grown");
        const int fd = connectFrom(server.port());
        ASSERT_GE(fd, 0);
        sendText(fd, "GET /big.pdf HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        std::string received(4096, '\0');  // the head and a little, then no more for now
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        received.resize(static_cast<size_t>(std::max<ssize_t>(0, ::recv(fd, received.data(), received.size(), 0))));
        ASSERT_NE(received.find("Content-Length: " + std::to_string(kSize)), std::string::npos);
        if (shrinks)
            fs::resize_file(file, 1 << 20);
        else
            std::ofstream(file, std::ios::binary | std::ios::app) << std::string(1 << 20, 'q');
        EXPECT_TRUE(endsWithin(fd, std::chrono::seconds(60), &received));
        ::close(fd);
        const size_t body = received.size() - (received.find("\r\n\r\n") + 4);
        if (shrinks) {
            EXPECT_LT(body, kSize);
        } else {
            EXPECT_EQ(body, kSize);
            EXPECT_EQ(received.find('q'), std::string::npos);
        }
        HttpResponse after = Fetch(server.port(), "GET", "/?mode=vars");
        EXPECT_EQ(after.status, 200) << after.error;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << std::string(kSize, 'p');
    }
    EXPECT_EQ(server.stop(), 0);
}

TEST(KepHttpd, ServesFilesOfTheStaticFolderAndHandsAllElseToTheExtension) {
    TempDir dir;
    fs::create_directory(dir / "pics");
    fs::create_directory(dir / "pics" / "sub");
    const std::string picture = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(3000, '\0');
    std::ofstream(dir / "pics" / "a b.png", std::ios::binary) << picture;
    std::ofstream(dir / "pics" / "sub" / "inner.txt") << "INNER-CONTENT";
    std::ofstream(dir / "secret.txt") << "SECRET-CONTENT";
    fs::create_symlink(dir / "pics" / "a b.png", dir / "pics" / "alias.png");
    fs::create_symlink(dir / "secret.txt", dir / "pics" / "out.txt");
    Server server({"--static", (dir / "pics").string()});
    ASSERT_NE(server.port(), 0);

    HttpResponse file = Fetch(server.port(), "GET", "/a%20b.png?x=1");
    ASSERT_EQ(file.status, 200) << file.error;
    EXPECT_EQ(file.header("Content-Type"), "image/png");
    EXPECT_EQ(file.body, picture);
    HttpResponse head = Fetch(server.port(), "HEAD", "/alias.png");
    ASSERT_EQ(head.status, 200) << head.error;
    EXPECT_EQ(head.header("Content-Length"), std::to_string(picture.size()));
    EXPECT_EQ(head.body, "");

    // None of these is a file directly in the folder: the extension answers them.
    const struct {
        const char* method;
        const char* target;
    } others[] = {
        {"POST", "/a%20b.png"},  {"GET", "/sub/inner.txt"}, {"GET", "/sub%2Finner.txt"},
        {"GET", "/../secret.txt"}, {"GET", "/..%2Fsecret.txt"}, {"GET", "/out.txt"},
        {"GET", "/sub"},         {"GET", "/missing.png"},   {"GET", "/"},
    };
    for (const auto& o : others) {
        HttpResponse r = Fetch(server.port(), o.method, std::string(o.target) + "?mode=vars");
        ASSERT_EQ(r.status, 200) << o.target << ": " << r.error;
        EXPECT_NE(lineOf(r.body, "ecb.pathInfo"), "(missing)") << o.target;
        EXPECT_EQ(r.body.find("SECRET-CONTENT"), std::string::npos) << o.target;
        EXPECT_EQ(r.body.find("INNER-CONTENT"), std::string::npos) << o.target;
    }
    // The site's icon, which browsers ask for by themselves: not found unless it is there.
    HttpResponse noIcon = Fetch(server.port(), "GET", "/favicon.ico");
    EXPECT_EQ(noIcon.status, 404) << noIcon.error;
    EXPECT_EQ(noIcon.body.find("ecb."), std::string::npos) << noIcon.body;
    std::ofstream(dir / "pics" / "favicon.ico", std::ios::binary) << "ICON";
    HttpResponse icon = Fetch(server.port(), "GET", "/favicon.ico");
    EXPECT_EQ(icon.status, 200) << icon.error;
    EXPECT_EQ(icon.body, "ICON");
    EXPECT_EQ(server.stop(), 0);
}

// The names the extension gives the pictures of its pages are the static folder's alone: such
// a picture is answered with its file, or not found while it is not there (removed, or not yet
// written again), never with a page of the extension.
TEST(KepHttpd, APictureNameIsAnsweredWithItsFileOrNotFound) {
    TempDir dir;
    fs::create_directory(dir / "pics");
    Server server({"--static", (dir / "pics").string()});
    ASSERT_NE(server.port(), 0);
    for (const char* name : {"0123456789abcdef.GIF", "0123456789abcdef-2.BMP",
                             "fedcba9876543210.WAV", "00000000000000aa"}) {
        SCOPED_TRACE(name);
        for (const char* method : {"GET", "HEAD"}) {
            HttpResponse missing = Fetch(server.port(), method, "/" + std::string(name) + "?mode=vars");
            EXPECT_EQ(missing.status, 404) << method << " " << missing.error;
            EXPECT_EQ(missing.body.find("ecb."), std::string::npos) << missing.body;
        }
        std::ofstream(dir / "pics" / name, std::ios::binary) << "PICTURE";
        HttpResponse there = Fetch(server.port(), "GET", "/" + std::string(name));
        EXPECT_EQ(there.status, 200) << there.error;
        EXPECT_EQ(there.body, "PICTURE");
    }
    // Names of another form are the extension's when the folder does not hold them.
    for (const char* other : {"/0123456789ABCDEF.GIF", "/0123456789abcde.GIF", "/0123456789abcdef.gif"}) {
        HttpResponse r = Fetch(server.port(), "GET", std::string(other) + "?mode=vars");
        EXPECT_EQ(r.status, 200) << other << ": " << r.error;
        EXPECT_NE(lineOf(r.body, "ecb.pathInfo"), "(missing)") << other;
    }
    EXPECT_EQ(server.stop(), 0);
}
