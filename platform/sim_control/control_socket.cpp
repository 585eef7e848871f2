#include "platform/sim_control/control_socket.h"

#include "platform/paths/locations.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::sim_control {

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

bool samePeerUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void ControlServer::start(const std::string& socketPath, Handler handler, Tick tick,
                          std::string* error) {
    stop();
    handler_ = std::move(handler);
    tick_ = std::move(tick);
    path_.clear();
    stopping_ = false;
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (!socketPath.empty()) {
        sockaddr_un addr;
        std::string why;
        if (!fillAddress(socketPath, addr)) {
            why = "socket path too long: " + socketPath;
        } else {
            struct stat st;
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
                why = "cannot open " + socketPath + ": " + std::strerror(errno);
                if (listenFd_ >= 0) ::close(listenFd_);
                listenFd_ = -1;
            } else {
                ::chmod(socketPath.c_str(), 0600);
                path_ = socketPath;
            }
        }
        if (error) *error = why;
    }
    thread_ = std::thread([this] { run(); });
}

void ControlServer::stop() {
    if (thread_.joinable()) {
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

void ControlServer::wake() {
    if (wakeFd_ >= 0) {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void ControlServer::run() {
    struct Client {
        int fd;
        std::string input;
    };
    std::vector<Client> clients;
    constexpr std::size_t kMaxLine = 64 * 1024;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wakeFd_, POLLIN, 0});
        if (listenFd_ >= 0) fds.push_back({listenFd_, POLLIN, 0});
        const std::size_t firstClient = fds.size();
        for (auto& c : clients) fds.push_back({c.fd, POLLIN, 0});
        int timeout = tick_ ? tick_() : -1;
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            std::uint64_t count;
            [[maybe_unused]] ssize_t r = ::read(wakeFd_, &count, sizeof count);
        }
        if (stopping_) break;
        if (n <= 0) continue;
        if (listenFd_ >= 0 && (fds[1].revents & POLLIN)) {
            int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                if (samePeerUser(fd))
                    clients.push_back({fd, {}});
                else
                    ::close(fd);
            }
        }
        std::vector<int> closed;
        for (std::size_t i = firstClient; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Client& c = clients[i - firstClient];
            char buffer[4096];
            ssize_t got = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (got <= 0) {
                if (got < 0 && errno == EINTR) continue;
                closed.push_back(c.fd);
                continue;
            }
            c.input.append(buffer, static_cast<std::size_t>(got));
            std::size_t eol;
            while ((eol = c.input.find('\n')) != std::string::npos) {
                std::string line = c.input.substr(0, eol);
                c.input.erase(0, eol + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                writeAll(c.fd, handler_(line) + "\n");
            }
            if (c.input.size() > kMaxLine) {
                writeAll(c.fd, "ERR line too long\n");
                closed.push_back(c.fd);
            }
        }
        for (int fd : closed) {
            ::close(fd);
            std::erase_if(clients, [fd](const Client& c) { return c.fd == fd; });
        }
    }
    for (auto& c : clients) ::close(c.fd);
}

}  // namespace platform::sim_control
