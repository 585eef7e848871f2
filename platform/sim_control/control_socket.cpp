/*
 * Finds the path of a control socket and serves the socket from one background thread. start opens
 * the listener and starts the thread; run polls the wake descriptor, the listener and the clients,
 * passes each complete line to the handler and sends back its reply. Handler and tick run on that
 * thread, so a slow handler delays every client. If the socket cannot be opened, start reports
 * why, yet the thread still runs and calls the tick. stop joins the thread before it closes the
 * descriptors the thread polls.
 */
#include "platform/sim_control/control_socket.h"

#include "platform/paths/locations.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::sim_control {

// The configured path wins, then a variable that is set and not empty, then the runtime folder. An
// empty result means there is no such folder, and start then opens no socket.
std::string resolveControlPath(const std::string& configured, const char* variable,
                               std::string_view name) {
    if (!configured.empty()) return configured;
    if (const char* env = std::getenv(variable); env && *env) return env;
    const auto dir = platform::paths::runtimeDir(name);
    return dir ? (*dir / (std::string(name) + ".sock")).string() : std::string();
}

namespace {

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // A path must be shorter than sun_path, so that a zero byte from the memset is left to end it.
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.data(), path.size());
    return true;
}

// A socket file left by a process that ended is removed; one that answers is in use.
bool socketInUse(const sockaddr_un& addr) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool inUse = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return inUse;
}

// Compares the user the kernel recorded for the other end with this process's real user; a query
// that fails counts as another user.
bool samePeerUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

// Sends what the socket takes now, without waiting; false when the peer has gone.
bool sendSome(int fd, std::string& output) {
    while (!output.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE could end
        // the process.
        const ssize_t n = ::send(fd, output.data(), output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n <= 0) return false;
        // What the socket did not take stays at the front of output for the next call.
        output.erase(0, static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

void ControlServer::start(const std::string& socketPath, Handler handler, Tick tick,
                          std::string* error) {
    // Ends an earlier run first, so no thread is using the handler, tick and descriptors while
    // they are replaced.
    stop();
    handler_ = std::move(handler);
    tick_ = std::move(tick);
    path_.clear();
    stopping_ = false;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // An empty path is no failure: the server runs without a socket, and *error is left untouched.
    if (!socketPath.empty()) {
        sockaddr_un addr;
        std::string why;
        if (!fillAddress(socketPath, addr)) {
            why = "socket path too long: " + socketPath;
        } else {
            struct stat st;
            // lstat does not follow a symbolic link, so a link at this path is reported as no
            // socket and is not removed.
            if (::lstat(socketPath.c_str(), &st) == 0) {
                if (!S_ISSOCK(st.st_mode))
                    why = "not a socket: " + socketPath;
                else if (socketInUse(addr))
                    why = "control socket in use: " + socketPath;
                else
                    ::unlink(socketPath.c_str());
            }
        }
        if (why.empty()) {
            listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (listenFd_ < 0 ||
                ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
                ::listen(listenFd_, 8) != 0) {
                // The text is built before close, which may change errno.
                why = "cannot open " + socketPath + ": " + std::strerror(errno);
                if (listenFd_ >= 0) ::close(listenFd_);
                listenFd_ = -1;
            } else {
                ::chmod(socketPath.c_str(), 0600);
                // Set after bind and listen have succeeded, so stop unlinks a file that this
                // server made.
                path_ = socketPath;
            }
        }
        if (error) *error = why;
    }
    thread_ = std::thread([this] { run(); });
}

void ControlServer::stop() {
    if (thread_.joinable()) {
        // The flag goes up before the wake. In the other order the thread could use up the wake,
        // find the flag still down and go back to waiting, and join would hang.
        stopping_ = true;
        wake();
        thread_.join();
    }
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
        listenFd_ = -1;
    }
    if (wakeFd_ >= 0) ::close(wakeFd_);
    wakeFd_ = -1;
    path_.clear();
}

// Adds to the eventfd's counter, so several wakes before the next read merge into one. Each makes
// run start a new round and call the tick again.
void ControlServer::wake() {
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void ControlServer::run() {
    // A client's replies wait in `output` until its socket takes them; meanwhile nothing
    // more of it is read or handled, so a client that does not read holds up only itself.
    struct Client {
        int fd;
        std::string input;
        std::string output;
        bool closing = false;  // refused: goes once its one line is out (or cannot be)
    };
    std::vector<Client> clients;
    constexpr std::size_t kMaxLine = 64 * 1024;
    // After an accept that failed for want of descriptors, the listening socket rests a
    // while rather than wake the thread again at once.
    using Clock = std::chrono::steady_clock;
    Clock::time_point listenPause{};
    // Answers the complete lines in a client's input and returns false when the peer has gone. If
    // the first of three lines gets a reply the socket cannot take in full, the other two stay in
    // input until that reply is out.
    auto handleLines = [this](Client& c) {
        std::size_t eol;
        while (c.output.empty() && !c.closing && (eol = c.input.find('\n')) != std::string::npos) {
            std::string line = c.input.substr(0, eol);
            c.input.erase(0, eol + 1);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            c.output = handler_(line) + "\n";
            if (!sendSome(c.fd, c.output)) return false;
        }
        // With no reply pending, the loop above ended for want of a newline, so all of input is
        // one unfinished line.
        if (c.output.empty() && !c.closing && c.input.size() > kMaxLine) {
            c.output = "ERR line too long\n";
            c.closing = true;
        }
        return true;
    };
    for (;;) {
        const bool listening = listenFd_ >= 0 && Clock::now() >= listenPause;
        std::vector<pollfd> fds;
        fds.push_back({wakeFd_, POLLIN, 0});
        if (listening) fds.push_back({listenFd_, POLLIN, 0});
        // Either 1 or 2, depending on the listener. fds[i] belongs to clients[i - firstClient], so
        // the client list must keep its order until the events have been handled.
        const std::size_t firstClient = fds.size();
        for (auto& c : clients)
            fds.push_back({c.fd, static_cast<short>(c.output.empty() ? POLLIN : POLLOUT), 0});
        // Called before each wait; its result is the longest wait in milliseconds, and a negative
        // one waits for an event.
        int timeout = tick_ ? tick_() : -1;
        if (listenFd_ >= 0 && !listening) {
            // Rounded up and at least 1 ms, so that poll does not return just before the pause
            // ends and spin.
            const auto rest = std::chrono::ceil<std::chrono::milliseconds>(listenPause - Clock::now());
            const int ms = static_cast<int>(std::max<long long>(rest.count(), 1));
            timeout = timeout < 0 ? ms : std::min(timeout, ms);
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) break;
        // Reading resets the counter; left as it is, it would make every later poll return at
        // once.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
        }
        if (stopping_) break;
        if (n <= 0) continue;
        // Collected here and removed after the loop, because erasing a client now would shift the
        // indexes that fds relies on.
        std::vector<int> closed;
        for (std::size_t i = firstClient; i < fds.size(); ++i) {
            Client& c = clients[i - firstClient];
            const short events = fds[i].revents;
            if (!events) continue;
            if (events & POLLOUT) {
                if (!sendSome(c.fd, c.output) || (c.closing && c.output.empty())) {
                    closed.push_back(c.fd);
                    continue;
                }
            } else if (events & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
                // Zero means the peer closed its sending side; a last line without a newline is
                // dropped.
                if (got <= 0) {
                    closed.push_back(c.fd);
                    continue;
                }
                c.input.append(buffer, static_cast<std::size_t>(got));
            } else if (events & (POLLHUP | POLLERR)) {
                closed.push_back(c.fd);
                continue;
            }
            // Lines that waited for the replies before them come next.
            if (!handleLines(c) || !sendSome(c.fd, c.output) || (c.closing && c.output.empty()))
                closed.push_back(c.fd);
        }
        // Done before the accept below, which may hand out a number freed here; the old entry must
        // be gone by then, since clients are found by descriptor.
        for (int fd : closed) {
            ::close(fd);
            std::erase_if(clients, [fd](const Client& c) { return c.fd == fd; });
        }
        // fds[1] is the listener just when listening was true as the list was built; otherwise it
        // may be a client.
        if (listening && (fds[1].revents & POLLIN)) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                    listenPause = Clock::now() + std::chrono::milliseconds(100);
            } else if (!samePeerUser(fd)) {
                ::close(fd);
            } else if (clients.size() >= std::size_t(kMaxClients)) {
                // The line mostly fits a new socket's buffer, and the descriptor is closed at
                // once. If not, the client joins the list beyond kMaxClients until POLLOUT lets
                // the rest go.
                Client refused{fd, {}, "ERR too many clients\n", true};
                if (!sendSome(fd, refused.output) || refused.output.empty())
                    ::close(fd);
                else
                    clients.push_back(std::move(refused));
            } else {
                clients.push_back({fd, {}, {}});
            }
        }
    }
    // The client list is local to this thread, so its descriptors are closed here and not in stop.
    for (auto& c : clients) ::close(c.fd);
}

}  // namespace platform::sim_control
