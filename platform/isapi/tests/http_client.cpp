/*
 * A blocking HTTP/1.1 client for a server on the loopback address. A request connects if no socket
 * is open, sends head and body, then reads the status line, the headers and the body through a
 * buffer made for that one response. The socket stays open for the next request unless the
 * response or a failure ends it. Failures are told by the error text, and the status is filled in
 * only once the response has been read to its end.
 */
#include "platform/isapi/tests/http_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/text/caseless.h"

namespace isapi_test {
namespace {

// Reads from a socket through a buffer.
class Reader {
public:
    // Borrows the socket without closing it. Bytes received beyond the response are lost with the
    // buffer, so requests must not be pipelined.
    explicit Reader(int fd) : fd_(fd) {}
    bool fill() {
        char chunk[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n < 0 && errno == EINTR) continue;
            // The peer's close, a timeout and an error all end the reading alike.
            if (n <= 0) return false;
            buf_.append(chunk, static_cast<size_t>(n));
            return true;
        }
    }
    bool line(std::string& out) {
        for (;;) {
            // Searching again from pos_ after each fill also finds a line end split between two
            // reads.
            const size_t end = buf_.find("\r\n", pos_);
            if (end != std::string::npos) {
                out = buf_.substr(pos_, end - pos_);
                pos_ = end + 2;
                return true;
            }
            if (!fill()) return false;
        }
    }
    bool bytes(size_t n, std::string& out) {
        // Nothing is appended until all n bytes are there, so a failure leaves `out` as it was.
        while (buf_.size() - pos_ < n) {
            if (!fill()) return false;
        }
        out.append(buf_, pos_, n);
        pos_ += n;
        compact();
        return true;
    }
    void rest(std::string& out) {
        while (fill()) {
        }
        out.append(buf_, pos_, std::string::npos);
        pos_ = buf_.size();
    }

private:
    void compact() {
        // Dropping used bytes only beyond 1 MB avoids moving the remainder after each small read.
        if (pos_ > (1 << 20)) {
            buf_.erase(0, pos_);
            pos_ = 0;
        }
    }
    int fd_;
    std::string buf_;
    size_t pos_ = 0;
};

bool sendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // Without MSG_NOSIGNAL, sending on a connection the peer has closed could raise SIGPIPE
        // and end the test process.
        const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string HttpResponse::header(const std::string& name) const {
    for (const auto& h : headers) {
        if (platform::text::equalsCaseless(h.first, name)) return h.second;
    }
    return "";
}

HttpClient::~HttpClient() {
    Close();
}

void HttpClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    // Makes a second Close harmless and the next Request connect anew.
    fd_ = -1;
}

bool HttpClient::Connect(std::string& error) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        error = "socket failed";
        return false;
    }
    // 1500 ms becomes 1 s and 500000 us. The limit holds for each single wait on the socket, not
    // for a whole request.
    timeval tv{timeoutMs_ / 1000, (timeoutMs_ % 1000) * 1000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    const int one = 1;
    // Head and body go out in separate sends; without this the body could be held back until the
    // head is acknowledged.
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The error text is taken before Close, which may change errno.
        error = std::string("connect failed: ") + std::strerror(errno);
        Close();
        return false;
    }
    return true;
}

HttpResponse HttpClient::Request(const std::string& method, const std::string& target,
                                 const std::vector<std::pair<std::string, std::string>>& headers,
                                 const std::string& body) {
    HttpResponse response;
    if (fd_ < 0 && !Connect(response.error)) return response;
    std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    // A POST without a body still announces a length of 0.
    if (!body.empty() || method == "POST")
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    request += "\r\n";
    if (!sendAll(fd_, request) || !sendAll(fd_, body)) {
        // The server may answer early (413) and close; read what it said.
    }
    Reader in(fd_);
    std::string line;
    if (!in.line(line) || line.compare(0, 5, "HTTP/") != 0) {
        response.error = "no status line";
        Close();
        return response;
    }
    const size_t space = line.find(' ');
    // In "HTTP/1.1 404 Not Found" the space is at 8 and atoi reads 404, stopping at the next
    // space.
    const int status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    const bool http10 = line.compare(0, 8, "HTTP/1.0") == 0;
    while (in.line(line) && !line.empty()) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        size_t v = colon + 1;
        while (v < line.size() && line[v] == ' ') ++v;
        response.headers.emplace_back(line.substr(0, colon), line.substr(v));
    }
    bool keep = !http10 && !platform::text::equalsCaseless(response.header("Connection"), "close");
    // Comes before the length checks: an answer to HEAD may announce a length though no body
    // follows, and reading it would wait for the timeout.
    if (method == "HEAD" || status == 204 || status == 304) {
        // no body
    } else if (platform::text::equalsCaseless(response.header("Transfer-Encoding"), "chunked")) {
        response.chunked = true;
        for (;;) {
            if (!in.line(line)) {
                response.error = "chunk size missing";
                Close();
                return response;
            }
            // Sizes are hexadecimal, "1a" being 26; strtoul stops by itself at a ";" that starts
            // an extension.
            const size_t size = std::strtoul(line.c_str(), nullptr, 16);
            if (size == 0) {
                // Trailer lines are read and dropped up to the empty line that ends the response.
                while (in.line(line) && !line.empty()) {
                }
                break;
            }
            std::string crlf;
            // The line end after the data must be taken too, or the next size line would read as
            // empty, thus 0, and end the body early.
            if (!in.bytes(size, response.body) || !in.bytes(2, crlf)) {
                response.error = "chunk cut short";
                Close();
                return response;
            }
        }
    } else if (!response.header("Content-Length").empty()) {
        const size_t size = std::strtoul(response.header("Content-Length").c_str(), nullptr, 10);
        if (!in.bytes(size, response.body)) {
            response.error = "body cut short";
            Close();
            return response;
        }
    } else {
        // With no length given, only the close of the connection ends the body, so the socket
        // cannot serve another request.
        in.rest(response.body);
        keep = false;
    }
    response.status = status;
    if (!keep) Close();
    return response;
}

HttpResponse Fetch(uint16_t port, const std::string& method, const std::string& target,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::string& body, int timeoutMs) {
    HttpClient client(port, timeoutMs);
    auto h = headers;
    // Asks the server to close, as this client serves a single request; its destructor closes the
    // socket in any case.
    h.emplace_back("Connection", "close");
    return client.Request(method, target, h, body);
}

}  // namespace isapi_test
