#pragma once
// A kep-httpd process for tests and benchmarks: started with the given arguments (add
// "--port 0" for a free port), the port read from its first line of output, killed when the
// object goes.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace isapi_test {

class KepHttpdProcess {
public:
    using Clock = std::chrono::steady_clock;

    // `extraEnv` ("NAME=value") is added to this process's environment; `directory` is the
    // working folder of the server ("" keeps this one).
    KepHttpdProcess(const std::string& server, std::vector<std::string> args,
                    std::vector<std::string> extraEnv = {}, const std::string& directory = "") {
        args.insert(args.begin(), server);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
        if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        outFd_ = out[0];
        if (pid_ > 0) port_ = readPort();
    }

    ~KepHttpdProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (outFd_ >= 0) ::close(outFd_);
    }
    KepHttpdProcess(const KepHttpdProcess&) = delete;
    KepHttpdProcess& operator=(const KepHttpdProcess&) = delete;

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

    // Sends the signal and waits (at most 20 s) for the exit status; -1 if it hangs.
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        return waitExit(std::chrono::seconds(20));
    }

    int waitExit(std::chrono::seconds limit) {
        const auto deadline = Clock::now() + limit;
        int status = 0;
        while (Clock::now() < deadline) {
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    uint16_t readPort() {
        std::string text;
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (text.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd p{outFd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(outFd_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        const size_t at = text.find(" port ");
        return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(text.substr(at + 6)));
    }

    pid_t pid_ = -1;
    int outFd_ = -1;
    uint16_t port_ = 0;
};

}  // namespace isapi_test
