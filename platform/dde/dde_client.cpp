/*
 * Talks to a DDE service over a Unix socket in lines of text, and runs the dde-send command on top
 * of that. Open comes first; then Request sends a line and reads until its reply, while WaitData
 * takes one pushed line. Both read through ReadLine, which keeps bytes beyond the current line in
 * buffer_ for the next call. Failures go through Fail, which stores the reason and whether it was
 * a time-out. A lost or ended connection is closed, and Open must run again before more can be
 * sent.
 */
#include "platform/dde/dde_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dde/dde_server.h"

namespace platform::dde {

DdeClient::~DdeClient() { Close(); }

// May be called repeatedly. Clearing the buffer keeps half a line of an old conversation out of
// the next; the error and the ended flag stay for the caller to ask after.
void DdeClient::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

// Returns false so that a caller can store the reason and leave in one statement. Without the
// second argument an earlier time-out is forgotten.
bool DdeClient::Fail(std::string error, bool timedOut) {
    error_ = std::move(error);
    timedOut_ = timedOut;
    return false;
}

DdeClient::Clock::time_point DdeClient::Deadline() const {
    // max() stands for no limit, and ReadLine then blocks in read without polling.
    return timeout_.count() > 0 ? Clock::now() + timeout_ : Clock::time_point::max();
}

namespace {

std::string Silence(const std::string& service, std::chrono::milliseconds timeout) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", double(timeout.count()) / 1000.0);
    return "service " + service + " did not answer within " + seconds + " s";
}

}  // namespace

bool DdeClient::Open(const std::string& service, const std::filesystem::path& socket) {
    Close();
    timedOut_ = false;
    service_ = service;
    std::filesystem::path path = socket;
    if (path.empty()) {
        auto p = socketPath(QString::fromStdString(service));
        if (!p) return Fail("no DDE folder for service " + service);
        path = *p;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // A path as long as the array is refused as well, because the copy below takes the closing
    // zero byte along.
    if (path.native().size() >= sizeof addr.sun_path) return Fail("socket path too long");
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return Fail(std::string("no socket: ") + std::strerror(errno));
    if (timeout_.count() > 0) {
        // Bounds connecting (a service whose queue is full) and sending (one that reads
        // nothing).
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout_).count();
        const timeval tv{time_t(us / 1000000), suseconds_t(us % 1000000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        Close();
        // With the send time-out set, a connect that waited too long ends in one of these codes,
        // so they count as silence and not as an unreachable service.
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINPROGRESS)
            return Fail(Silence(service_, timeout_), true);
        return Fail("service " + service + " not reachable: " + std::strerror(e));
    }
    return true;
}

bool DdeClient::ReadLine(std::string& line, Clock::time_point deadline) {
    for (;;) {
        // A line already in the buffer is handed out first, without touching the socket or the
        // deadline.
        const auto nl = buffer_.find('\n');
        if (nl != std::string::npos) {
            line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            return true;
        }
        // No service sends a line longer than it keeps queued for a client: this is no
        // service of ours, and its line would take all memory.
        if (buffer_.size() > size_t(kMaxQueued)) {
            Close();
            return Fail("service " + service_ + " sent a line too long");
        }
        if (fd_ < 0) return Fail("not open");
        if (deadline != Clock::time_point::max()) {
            // Rounded up, so that 0.4 ms left still waits 1 ms; rounding down to 0 would give up
            // early. After a signal the loop works out the rest anew.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd_, POLLIN, 0};
            const int ready = left.count() > 0 ? ::poll(&p, 1, int(std::min<long long>(
                                                                   left.count(), 1 << 30)))
                                               : 0;
            if (ready < 0 && errno == EINTR) continue;
            if (ready == 0) return Fail(Silence(service_, timeout_), true);
        }
        char chunk[4096];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int e = n < 0 ? errno : 0;
            Close();
            // The service ends a conversation with DISCONNECT: without it, it went away
            // (it crashed or was killed) or dropped this client.
            return Fail("connection to service " + service_ + " lost" +
                        (e ? std::string(": ") + std::strerror(e) : std::string()));
        }
        buffer_.append(chunk, size_t(n));
    }
}

bool DdeClient::Request(const std::string& line) {
    reply_.clear();
    timedOut_ = false;
    ended_ = false;
    if (fd_ < 0) return Fail("not open");
    if (line.find('\n') != std::string::npos) return Fail("a request cannot hold a line break");
    // One deadline covers the whole wait for the reply: DATA lines that keep arriving do not
    // extend it.
    const auto deadline = Deadline();
    const std::string out = line + '\n';
    for (size_t done = 0; done < out.size();) {
        // MSG_NOSIGNAL turns a closed connection into an error here; without it SIGPIPE would by
        // default end the program. A call may take only part of the line, hence the count in done.
        const ssize_t n = ::send(fd_, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Fail(Silence(service_, timeout_), true);
        if (n <= 0) break;  // the server may have said why before it closed: read on
        done += size_t(n);
    }
    std::string reply;
    while (ReadLine(reply, deadline)) {
        if (reply.rfind("DATA ", 0) == 0) {
            if (OnData) OnData(reply);
            continue;
        }
        if (reply == "DISCONNECT") {
            ended_ = true;
            Close();
            return Fail("service " + service_ + " ended the conversation");
        }
        reply_ = reply;
        // "OK" alone or followed by a space; another reply, such as an ERR line, becomes the error
        // text as it is.
        if (reply == "OK" || reply.rfind("OK ", 0) == 0) return true;
        return Fail(reply);
    }
    return false;
}

bool DdeClient::WaitData() {
    ended_ = false;
    std::string line;
    // Pushed lines may be far apart, so the time-out of requests does not apply.
    if (!ReadLine(line, Clock::time_point::max())) return false;
    if (line == "DISCONNECT") {
        ended_ = true;
        Close();
        return false;
    }
    if (OnData) OnData(line);
    return true;
}

namespace {

// SECONDS of --timeout: a number from 0 (for ever) up to a day.
bool ParseSeconds(const char* text, std::chrono::milliseconds& out) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    // The range test is written as a negation so that NaN, which fails both comparisons, is
    // refused; so are trailing characters, as in "5s".
    if (errno != 0 || end == text || *end != '\0' || !(v >= 0 && v <= 86400)) return false;
    const auto ms = std::llround(v * 1000);
    // 0.0001 s rounds to 0 ms, which would mean waiting for ever, so it is raised to 1 ms.
    out = std::chrono::milliseconds(v > 0 && ms == 0 ? 1 : ms);
    return true;
}

}  // namespace

int DdeSendMain(int argc, char** argv, std::FILE* out, std::FILE* err) {
    auto usage = [err] {
        std::fprintf(err,
                     "usage: dde-send SERVICE TOPIC [--advise ITEM] [--timeout SECONDS] [TEXT...]\n"
                     "  --timeout SECONDS  longest wait for each reply (default %d; 0 waits for ever)\n",
                     kDefaultTimeoutSeconds);
        return 2;
    };
    if (argc < 3) return usage();
    const std::string service = argv[1], topic = argv[2];
    std::string item, text;
    std::chrono::milliseconds timeout = std::chrono::seconds(kDefaultTimeoutSeconds);
    bool timeoutGiven = false;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--advise") == 0 && i + 1 < argc && item.empty()) {
            item = argv[++i];
            continue;
        }
        if (std::strcmp(argv[i], "--timeout") == 0 && !timeoutGiven) {
            if (i + 1 >= argc || !ParseSeconds(argv[i + 1], timeout)) {
                std::fprintf(err, "dde-send: --timeout wants a number of seconds from 0 to 86400\n");
                return usage();
            }
            timeoutGiven = true;
            ++i;
            continue;
        }
        if (!text.empty()) text += ' ';
        text += argv[i];
    }
    DdeClient client;
    client.SetTimeout(timeout);
    // Text that cannot be written out (a full disk, a closed pipe) is a failure too.
    int outputError = 0;
    client.OnData = [out, &outputError](const std::string& line) {
        if (outputError) return;
        // Cleared so that a stale code is not reported; EIO fills in when none is set, since 0
        // means no error. After the first failure nothing more is written.
        errno = 0;
        if (std::fprintf(out, "%s\n", line.c_str()) < 0 || std::fflush(out) != 0)
            outputError = errno ? errno : EIO;
    };
    auto failed = [&] {
        std::fprintf(err, "dde-send: %s\n", client.Error().c_str());
        return client.TimedOut() ? 3 : 1;
    };
    auto outputFailed = [&] {
        std::fprintf(err, "dde-send: cannot write the item's text: %s\n", std::strerror(outputError));
        return 1;
    };
    if (!client.Open(service)) return failed();
    if (!client.Request("CONNECT " + topic)) return failed();
    // Comes before EXECUTE, so that item text the command pushes already reaches this client.
    if (!item.empty() && !client.Request("ADVISE " + item)) return failed();
    if (!text.empty() && !client.Request("EXECUTE " + text)) return failed();
    if (!item.empty()) {
        while (!outputError && client.WaitData()) {
        }
        if (outputError) return outputFailed();
        // Only the service's own end of the conversation is a success: one that went away
        // (killed, crashed) or dropped this client is not.
        return client.Ended() ? 0 : failed();
    }
    // The earlier requests were accepted by now, so the answer to this one does not change the
    // exit status; a DATA line that cannot be printed meanwhile does.
    client.Request("DISCONNECT");
    return outputError ? outputFailed() : 0;
}

}  // namespace platform::dde
