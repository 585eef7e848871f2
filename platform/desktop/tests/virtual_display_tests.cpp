// The virtual display of the tests leaves nothing in the temporary folder: not while it
// runs, not once it stopped, and not when the process that started it is killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/tests/virtual_display.h"

namespace fs = std::filesystem;

namespace {

// What X servers have in /tmp now (their sockets, locks and compiled keymaps), each file by
// its inode.
std::map<fs::path, ino_t> serverFiles() {
    std::map<fs::path, ino_t> files;
    const auto add = [&](const fs::path& p) {
        struct stat s {};
        if (lstat(p.c_str(), &s) == 0) files[p] = s.st_ino;
    };
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/tmp/.X11-unix", ec)) add(e.path());
    for (const auto& e : fs::directory_iterator("/tmp", ec)) {
        const std::string name = e.path().filename().string();
        if ((name.starts_with(".X") && name.ends_with("-lock")) || name.ends_with(".xkm")) add(e.path());
    }
    return files;
}

// The files of display n that were not there before (a server killed earlier may have left
// its own, which a new one on its number replaces).
std::vector<fs::path> litterOf(int n, const std::map<fs::path, ino_t>& before) {
    const std::string number = std::to_string(n);
    const std::map<fs::path, ino_t> now = serverFiles();
    std::vector<fs::path> litter;
    for (const fs::path p : {"/tmp/.X11-unix/X" + number, "/tmp/.X" + number + "-lock", "/tmp/server-" + number + ".xkm"}) {
        const auto found = now.find(p), was = before.find(p);
        if (found != now.end() && (was == before.end() || was->second != found->second)) litter.push_back(p);
    }
    return litter;
}

// The process whose socket answers on display n (the one that listens there; a child that
// took the socket over still answers in its name), or 0 when nothing answers.  Other tests
// start displays too, and one may take the number as soon as it is free.
pid_t listenerOf(int n) {
    const std::string name = "/tmp/.X11-unix/X" + std::to_string(n);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());  // the abstract name
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool connected =
        fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address),
                           static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0 &&
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (fd >= 0) close(fd);
    return connected ? peer.pid : 0;
}

bool ended(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (kill(pid, 0) == 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace

TEST(VirtualDisplay, LeavesNothingBehind) {
    if (!VirtualDisplay::available()) GTEST_SKIP() << "no Xvfb";
    const std::map<fs::path, ino_t> before = serverFiles();
    {
        VirtualDisplay display;
        ASSERT_TRUE(display.start("320x200x24"));
        const qint64 server = display.processId();
        EXPECT_EQ(listenerOf(display.number()), static_cast<pid_t>(server));
        EXPECT_EQ(litterOf(display.number(), before), std::vector<fs::path>{});
        display.stop();
        EXPECT_TRUE(ended(static_cast<pid_t>(server)));
        EXPECT_EQ(litterOf(display.number(), before), std::vector<fs::path>{});
    }
    // Killed as ctest's time-out kills a test: the display ends with its starter.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        dup2(out[1], STDOUT_FILENO);
        execl("/proc/self/exe", "holder", "--hold-display", nullptr);
        _exit(127);
    }
    close(out[1]);
    FILE* from = fdopen(out[0], "r");
    int number = -1;
    long long server = 0;
    const int read = std::fscanf(from, "%d %lld", &number, &server);
    std::fclose(from);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    ASSERT_EQ(read, 2);
    EXPECT_TRUE(ended(static_cast<pid_t>(server)));
    EXPECT_NE(listenerOf(number), static_cast<pid_t>(server));
    EXPECT_EQ(litterOf(number, before), std::vector<fs::path>{});
}
