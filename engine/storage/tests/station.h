#pragma once
// Stations for tests of tables shared between processes.  Each station is a process of its
// own, forked before it opens any file, with its own station id; the test drives it
// through a pipe, one command line and one reply line at a time, and every wait for a reply
// has a time limit.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/storage/net_logs.h"
#include "engine/storage/netware.h"
#include "storage_test_support.h"

namespace vortelle::testing {

inline constexpr int kReplyTimeoutMs = 20000;
// How long a station that waits for a lock is watched to show that it still waits.
inline constexpr int kStillWaitingMs = 150;

// Waits of the lock protocol take a hundredth of their time; the heartbeat clock runs a
// hundred times fast.
inline void fastDelay(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::microseconds(ms * 10));
}
inline uint32_t fastTicks() {
    return SystemTickCount() * 100;
}

// Joins the multi-user mode of the folder as the station with this id, with the fast clocks.
inline void JoinFolderFast(const std::filesystem::path& dir, uint32_t id, const std::string& user) {
    ClockHookSet clocks = ClockHooks;
    clocks.NetDelayProc = fastDelay;
    clocks.NetTickProc = fastTicks;
    InstallClockHooks(clocks);
    ApplyNetParams(id, user, dir.string() + "/", "", "");
}

// Runs one command line in a station and gives its reply line.
using StationCommands = std::string (*)(const std::filesystem::path& dir, const std::string& line);

[[noreturn]] inline void StationMain(int in, int out, const std::filesystem::path& dir, uint32_t id,
                                     StationCommands commands) {
    alarm(60);  // a station never outlives a stuck test
    InitStorageUnits();
    JoinFolderFast(dir, id, "USER" + std::to_string(id % 100));
    std::string buffer;
    char c = 0;
    for (;;) {
        const ssize_t got = ::read(in, &c, 1);
        if (got <= 0) _exit(0);
        if (c != '\n') {
            buffer.push_back(c);
            continue;
        }
        const std::string reply = commands(dir, buffer) + "\n";
        buffer.clear();
        if (::write(out, reply.data(), reply.size()) < 0) _exit(1);
    }
}

class Station {
public:
    Station(const std::filesystem::path& dir, uint32_t id, StationCommands commands) {
        int down[2], up[2];
        if (::pipe(down) != 0 || ::pipe(up) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(down[1]);
            ::close(up[0]);
            StationMain(down[0], up[1], dir, id, commands);
        }
        ::close(down[0]);
        ::close(up[1]);
        toStation_ = down[1];
        fromStation_ = up[0];
    }
    ~Station() {
        ::close(toStation_);
        ::close(fromStation_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Station(const Station&) = delete;
    Station& operator=(const Station&) = delete;

    void send(const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(toStation_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
    // The next reply line, or nothing when none came in time.
    std::optional<std::string> reply(int timeoutMs = kReplyTimeoutMs) {
        std::string line;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            pollfd p{fromStation_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return std::nullopt;
            }
            char c = 0;
            if (::read(fromStation_, &c, 1) != 1) return std::nullopt;
            if (c == '\n') return line;
            line.push_back(c);
        }
    }
    std::string call(const std::string& command) {
        send(command);
        return reply().value_or("no reply to " + command);
    }
    void kill() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int toStation_ = -1;
    int fromStation_ = -1;
};

}  // namespace vortelle::testing
