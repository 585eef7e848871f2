#pragma once
// A client of a DDE service that speaks the socket's lines itself, for tests: it can send
// several lines in one write and go away without waiting for all replies.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace platform::dde::testing {

struct Step {
    std::string send;  // sent in one write
    int lines;         // replies read before the next step
};

// A socket connected to the service; -1 when there is none.
inline int Connect(const std::filesystem::path& socket) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs the steps (reading at most two seconds for each reply) and closes the socket right
// after the last one; all it read.
inline std::string Converse(const std::filesystem::path& socket, const std::vector<Step>& steps) {
    const int fd = Connect(socket);
    if (fd < 0) return "no service";
    timeval two{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &two, sizeof two);
    std::string got;
    long want = 0;
    for (const Step& step : steps) {
        [[maybe_unused]] ssize_t n = ::send(fd, step.send.data(), step.send.size(), MSG_NOSIGNAL);
        want += step.lines;
        char c;
        while (std::count(got.begin(), got.end(), '\n') < want && ::read(fd, &c, 1) == 1) got += c;
    }
    ::close(fd);
    return got;
}

}  // namespace platform::dde::testing
