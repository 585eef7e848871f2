// Any bytes as what a client sends on one connection to kep-httpd (request lines, headers,
// bodies, pipelined requests), followed by the client closing its side.  The server must
// close the connection in time, every answer must be a well-formed status line with a code
// the server gives, every request handed to the extension must be answered exactly once,
// and a well-formed request on a new connection must still be served.

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "platform/isapi/http_server.h"

namespace {

constexpr int kQuietMs = 50;   // a pause after which an idle connection may be left
constexpr int kIdleMs = 5000;  // no request handed to the extension waits longer for its answer

void fail(const char* what, const std::string& output = "") {
    std::fprintf(stderr, "http fuzz: %s\n%.2000s\n", what, output.c_str());
    std::abort();
}

struct Fixture {
    platform::isapi::HttpServer server;
    int (*calls)(const char* remoteAddr) = nullptr;

    Fixture() : server(options()) {
        std::string error;
        if (!server.Start(error)) fail(error.c_str());
        void* self = dlopen(FUZZ_EXTENSION_PATH, RTLD_NOW | RTLD_NOLOAD);
        if (self) calls = reinterpret_cast<int (*)(const char*)>(dlsym(self, "FuzzExtensionCalls"));
        if (!calls) fail("extension not loaded");
        dlclose(self);
    }

    static platform::isapi::ServerOptions options() {
        platform::isapi::ServerOptions o;
        o.extensionPath = FUZZ_EXTENSION_PATH;
        o.port = 0;
        o.threads = 2;
        o.maxBody = 100 * 1024;  // small, so that fuzzed requests reach the limit
        o.drainTime = std::chrono::seconds(1);
        return o;
    }
};

// Sends `input` on a new connection and returns all the server wrote until it closed the
// connection or, once `settled` holds for the output so far, until it has been quiet for a
// moment (keeping the connection for more requests, or waiting for the rest of one).  The
// client never half-closes: libmicrohttpd takes that for the client going away.
template <class Settled>
std::string exchange(uint16_t port, const char* from, std::string_view input, Settled settled,
                     bool* left = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // The port is chosen at connect, so that it never repeats a connection still in
    // TIME_WAIT from the same address.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
    if (inet_pton(AF_INET, from, &local.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        fail("bind");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    std::string output;
    size_t sent = 0;
    bool sendClosed = false;
    int quietMs = 0;
    for (;;) {
        if (sent == input.size()) sendClosed = true;
        pollfd p{fd, static_cast<short>(POLLIN | (sendClosed ? 0 : POLLOUT)), 0};
        const int ready = ::poll(&p, 1, kQuietMs);
        if (ready == 0) {
            quietMs += kQuietMs;
            if (sendClosed && settled(output)) {
                if (left) *left = true;
                break;
            }
            if (quietMs >= kIdleMs) fail("the server stalls", output);
            continue;
        }
        if (ready < 0) continue;
        quietMs = 0;
        if (p.revents & POLLOUT) {
            const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN) {
                sent = input.size();  // the server closed early; read what it said
                sendClosed = true;
            }
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[65536];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                output.append(buf, static_cast<size_t>(n));
            } else if (n == 0) {
                break;
            } else if (errno != EAGAIN) {
                // A server that closes with input still unread resets the connection, and
                // the reset may discard answers it sent just before: count it as left.
                if (left) *left = true;
                break;
            }
        }
    }
    ::close(fd);
    return output;
}

// The codes the server answers with itself (the extension's answers carry X-Call).
bool serverStatus(int code) {
    switch (code) {
        case 100:  // a Continue before the final answer
        case 400:
        case 413:
        case 414:
        case 431:
        case 500:
        case 501:
        case 505:
            return true;
        default:
            return false;
    }
}

struct Answers {
    int responses = 0;
    int fromExtension = 0;  // answers carrying X-Call, and the extension's failures (500)
};

// Finds the status lines in the output (bodies are hex or letters, never "HTTP/1.").  Output
// that is not `final` may end inside a head.
Answers scan(const std::string& output, bool final = true) {
    Answers a;
    std::set<long> ids;
    if (output.compare(0, 7, "HTTP/1.") != 0 && (final ? !output.empty() : output.size() >= 7))
        fail("no status line", output);
    for (size_t at = output.find("HTTP/1."); at != std::string::npos;
         at = output.find("HTTP/1.", at + 1)) {
        const size_t headEnd = output.find("\r\n\r\n", at);
        if (headEnd == std::string::npos) {
            if (final) fail("unfinished head", output);
            break;
        }
        const std::string line = output.substr(at, output.find("\r\n", at) - at);
        if (line.size() < 12 || (line[7] != '0' && line[7] != '1') || line[8] != ' ' ||
            line[12] != ' ') {
            fail("bad status line", output);
        }
        const int code = std::atoi(line.substr(9, 3).c_str());
        const std::string head = output.substr(at, headEnd - at);
        const size_t call = head.find("\r\nX-Call: ");
        if (call == std::string::npos ? !serverStatus(code) : code < 100 || code > 599)
            fail("unexpected status", output);
        if (code == 100) continue;
        ++a.responses;
        if (call != std::string::npos) {
            ++a.fromExtension;
            if (!ids.insert(std::atol(head.c_str() + call + 10)).second)
                fail("one call answered twice", output);
        } else if (code == 500) {
            ++a.fromExtension;
        }
    }
    return a;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Fixture* fixture = new Fixture();  // lives for the process: connections outlast inputs
    const uint16_t port = fixture->server.Port();
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // Each input's connection comes from an address of its own, so that the calls of the
    // extension are told apart from those of earlier inputs' connections.
    static unsigned serial = 0;
    char from[32];
    std::snprintf(from, sizeof from, "127.0.%u.%u", 1 + serial / 250 % 250, 1 + serial % 250);
    ++serial;
    const int before = fixture->calls(from);
    bool left = false;  // the connection was left open, not closed by the server
    const std::string output = exchange(
        port, from, input,
        [&](const std::string& so_far) {
            return scan(so_far, false).fromExtension >= fixture->calls(from) - before;
        },
        &left);
    const Answers answers = scan(output);
    const int calls = fixture->calls(from) - before;
    // A connection the client leaves may still have a request that was read but not yet
    // handed over; one the server closes has answered every request it handed over.
    if (left ? calls < answers.fromExtension : calls != answers.fromExtension) {
        char what[120];
        std::snprintf(what, sizeof what, "%d calls of the extension, %d answers%s", calls,
                      answers.fromExtension, left ? " (connection left open)" : "");
        fail(what, output);
    }

    // The server still serves.
    const std::string check =
        exchange(port, "127.0.0.1", "GET /x?y HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
                 [](const std::string&) { return false; });
    if (check.compare(0, 15, "HTTP/1.1 200 OK") != 0 || scan(check).fromExtension != 1)
        fail("a good request after the input failed", check);
    return 0;
}
