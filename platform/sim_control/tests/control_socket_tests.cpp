// The simulators' control socket: lines in, one reply each, the socket file's rules and the
// paced work of the service thread.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sim_control/control_socket.h"

namespace platform::sim_control {
namespace {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "simctl.XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

// A connected client (fd -1 when the socket cannot be reached, or the server takes no
// connection within five seconds).
int Connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval five{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &five, sizeof five);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &five, sizeof five);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything the server sends until it closes the connection or `lines` lines came.
std::string Read(int fd, int lines) {
    std::string got;
    char c;
    while (std::count(got.begin(), got.end(), '\n') < lines && ::read(fd, &c, 1) == 1) got += c;
    return got;
}

TEST(ControlSocket, AnswersEveryLineInOrder) {
    TempDir dir;
    const std::string path = (dir.path / "sim.sock").string();
    ControlServer server;
    std::string error;
    server.start(path, [](const std::string& line) { return "OK [" + line + "]"; }, nullptr,
                 &error);
    ASSERT_EQ(error, "");
    EXPECT_EQ(server.socketPath(), path);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    const int fd = Connect(path);
    ASSERT_GE(fd, 0);
    const std::string two = "STATE\r\nCALL 1 2\nLO";  // the last line comes in two writes
    ASSERT_EQ(::send(fd, two.data(), two.size(), 0), ssize_t(two.size()));
    ASSERT_EQ(::send(fd, "G\n", 2, 0), 2);
    EXPECT_EQ(Read(fd, 3), "OK [STATE]\nOK [CALL 1 2]\nOK [LOG]\n");
    // A line that never ends is refused and the connection closed.
    const std::string endless(70 * 1024, 'x');
    ::send(fd, endless.data(), endless.size(), MSG_NOSIGNAL);
    EXPECT_EQ(Read(fd, 2), "ERR line too long\n");
    ::close(fd);

    server.stop();
    EXPECT_FALSE(fs::exists(path));
}

TEST(ControlSocket, TakesOverAStaleSocketButNotOneInUseOrAnotherFile) {
    TempDir dir;
    const std::string path = (dir.path / "sim.sock").string();
    auto echo = [](const std::string& line) { return "OK " + line; };
    {
        // A socket file left behind by a process that ended.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    ControlServer first, second;
    std::string error;
    first.start(path, echo, nullptr, &error);
    EXPECT_EQ(error, "");
    second.start(path, echo, nullptr, &error);
    EXPECT_EQ(error, "control socket in use: " + path);
    EXPECT_EQ(second.socketPath(), "");
    const int fd = Connect(path);
    ::send(fd, "A\n", 2, 0);
    EXPECT_EQ(Read(fd, 1), "OK A\n");  // the first one still serves it
    ::close(fd);

    const std::string plain = (dir.path / "plain").string();
    std::ofstream(plain) << "data";
    ControlServer third;
    third.start(plain, echo, nullptr, &error);
    EXPECT_EQ(error, "not a socket: " + plain);
    EXPECT_TRUE(fs::exists(plain));
    third.start(std::string(200, 'x'), echo, nullptr, &error);
    EXPECT_EQ(error.rfind("socket path too long", 0), 0u) << error;
}

TEST(ControlSocket, RunsThePacedWorkWithoutASocketToo) {
    std::mutex m;
    std::condition_variable changed;
    int ticks = 0;
    int limit = 3;
    ControlServer server;
    server.start(
        "", nullptr,
        [&] {
            std::lock_guard lock(m);
            if (ticks >= limit) return -1;  // nothing due: the thread waits for a wake-up
            ++ticks;
            changed.notify_all();
            return 1;
        },
        nullptr);
    auto reach = [&](int n) {
        std::unique_lock lock(m);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return ticks >= n; });
    };
    EXPECT_TRUE(reach(3));
    {
        std::lock_guard lock(m);
        limit = 5;
    }
    server.wake();
    EXPECT_TRUE(reach(5));
    server.stop();
    EXPECT_EQ(ticks, 5);
}

// A client that sends request after request and reads none of the replies, and clients that
// connect and stay, hold up neither the paced work nor the other clients: the one that does
// not read is read no further until it takes its replies, and clients past the bound are
// told and let go.
TEST(ControlSocket, ClientsThatDoNotReadOrNeverLeaveHoldNothingUp) {
    TempDir dir;
    const std::string path = (dir.path / "sim.sock").string();
    std::atomic<int> ticks{0};
    ControlServer server;
    std::string error;
    server.start(
        path,
        [](const std::string& line) {
            return "OK " + line + std::string(8000, '.');  // a long reply, as LOG's
        },
        [&] {
            ++ticks;
            return 5;
        },
        &error);
    ASSERT_EQ(error, "");
    const int lazy = Connect(path);
    ASSERT_GE(lazy, 0);
    std::string requests;
    for (int i = 0; i < 1000; ++i) requests += "LOG\n";
    std::size_t sent = 0;
    for (int idle = 0; idle < 50 && sent < (16u << 20);) {
        const ssize_t n = ::send(lazy, requests.data(), requests.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            idle = 0;
        } else {
            ++idle;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    EXPECT_LT(sent, 8u << 20) << "the server kept reading a client that takes no reply";
    // Clients that connect and stay, more than are served (the lazy one is served too).
    std::vector<int> idle;
    for (int i = 0; i < kMaxClients + 5; ++i) {
        const int fd = Connect(path);
        ASSERT_GE(fd, 0) << "client " << i;
        idle.push_back(fd);
    }
    std::string refused;
    for (std::size_t i = std::size_t(kMaxClients) - 1; i < idle.size(); ++i)
        refused += Read(idle[i], 1);
    std::string expected;
    for (int i = 0; i < 6; ++i) expected += "ERR too many clients\n";
    EXPECT_EQ(refused, expected);
    for (int fd : idle) ::close(fd);
    // Another client is answered, and the paced work goes on.
    const int before = ticks;
    int asker = -1;
    // (The places of the clients that left are free once the server has seen them go.)
    for (int tries = 0; tries < 20 && asker < 0; ++tries) {
        const int fd = Connect(path);
        ASSERT_GE(fd, 0);
        ::send(fd, "STATE\n", 6, MSG_NOSIGNAL);
        if (Read(fd, 1).rfind("OK STATE", 0) == 0) {
            asker = fd;
        } else {
            ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_GE(asker, 0);
    ::close(asker);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_GT(ticks, before + 5);
    ::close(lazy);
    server.stop();
}

TEST(ControlSocket, PathFromSettingEnvironmentOrRuntimeFolder) {
    ::setenv("SIMCTL_TEST_CONTROL", "/env/path.sock", 1);
    EXPECT_EQ(resolveControlPath("/given.sock", "SIMCTL_TEST_CONTROL", "simctl"), "/given.sock");
    EXPECT_EQ(resolveControlPath("", "SIMCTL_TEST_CONTROL", "simctl"), "/env/path.sock");
    ::unsetenv("SIMCTL_TEST_CONTROL");
    TempDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    EXPECT_EQ(resolveControlPath("", "SIMCTL_TEST_CONTROL", "simctl"),
              (dir.path / "simctl.sock").string());
}

}  // namespace
}  // namespace platform::sim_control
