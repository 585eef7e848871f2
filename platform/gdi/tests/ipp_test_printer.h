#pragma once
// A real IPP printer for tests: ippeveprinter on a loopback port of its own, keeping every
// job it takes in a spool folder.  It announces itself through DNS-SD and does not run
// without it, so the printer gets a D-Bus daemon and an avahi-daemon of its own, all three
// living in a folder that the test gives: their sockets, settings and logs are the test's,
// and several such printers run side by side.  avahi-daemon keeps its pid file at a fixed
// place, in a folder that must belong to the user "avahi": it is started in a user and mount
// namespace of its own (which any user may open), with an empty folder mounted there that
// it sees as its user's.  So the printer runs for root and for any other user alike.  The
// programs are looked up in the system folders too (/usr/sbin is not in every user's PATH).
//
// `start()` answers an empty text when the printer listens, otherwise why it could not be
// started (a test fails with it: printing is never skipped).

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/gdi/tests/loopback.h"

class IppTestPrinter {
public:
    explicit IppTestPrinter(std::filesystem::path dir) : dir_(std::move(dir)) {}
    IppTestPrinter(const IppTestPrinter&) = delete;
    IppTestPrinter& operator=(const IppTestPrinter&) = delete;
    ~IppTestPrinter() {
        // The printer first, while its DNS-SD daemon still answers; the bus last.
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) stop(*it);
    }

    std::string start(const std::string& name) {
        std::error_code ec;
        std::filesystem::create_directories(spool(), ec);
        std::filesystem::create_directories(dir_ / "home", ec);
        const std::string bus = (dir_ / "bus").string();
        if (bus.size() >= sizeof(sockaddr_un{}.sun_path)) return "the folder's path is too long for a socket";
        std::ofstream(dir_ / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>system</type><listen>unix:path=" << bus << "</listen>\n"
               // avahi-daemon's user in its namespace is not its user outside: it comes
               // in anonymously (the bus is the test's own, in the test's folder).
               "<auth>EXTERNAL</auth><auth>ANONYMOUS</auth><allow_anonymous/>\n"
               "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>\n"
               "<allow send_type=\"method_call\"/><allow send_type=\"signal\"/>\n"
               "<allow send_type=\"method_return\"/><allow send_type=\"error\"/>\n"
               "<allow receive_type=\"method_call\"/><allow receive_type=\"signal\"/>\n"
               "<allow receive_type=\"method_return\"/><allow receive_type=\"error\"/>\n"
               "</policy></busconfig>\n";
        std::ofstream(dir_ / "avahi.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=lo\n"
                                              "enable-dbus=yes\n[wide-area]\nenable-wide-area=no\n"
                                              "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
        const std::string busAddress = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + bus;
        std::string dbus, unshare, avahiDaemon, ippeveprinter;
        for (auto [program, path] : {std::pair{"dbus-daemon", &dbus}, std::pair{"unshare", &unshare},
                                     std::pair{"avahi-daemon", &avahiDaemon}, std::pair{"ippeveprinter", &ippeveprinter}}) {
            *path = findProgram(program);
            if (path->empty()) return std::string(program) + " is not installed";
        }
        if (!spawn({dbus, "--config-file=" + (dir_ / "bus.conf").string(), "--nofork"}, {}, "dbus.log")) {
            return "dbus-daemon cannot be started";
        }
        if (!waitFor([&] { return connectsTo(bus); })) return "dbus-daemon does not listen: " + log("dbus.log");
        // The outer namespace maps the user to root there, which may mount; the inner one
        // maps that root to "avahi", so that the mounted folder is avahi-daemon's own.  Where
        // the system has no such folder, /run gets an empty one of the namespace's own.
        const std::string avahi = "{ [ -d /run/avahi-daemon ] || { mount -t tmpfs run /run && mkdir /run/avahi-daemon; }; } "
                                  "&& mount -t tmpfs avahi /run/avahi-daemon && exec '" + unshare +
                                  "' --user --map-user=avahi --map-group=avahi '" + avahiDaemon + "' -f '" +
                                  (dir_ / "avahi.conf").string() +
                                  "' --no-drop-root --no-chroot --no-rlimits --no-proc-title";
        if (!spawn({unshare, "--user", "--map-root-user", "--mount", "--propagation", "private", "/bin/sh", "-c", avahi},
                   {busAddress}, "avahi.log")) {
            return "avahi-daemon cannot be started";
        }
        if (!waitFor([&] { return log("avahi.log").find("Server startup complete") != std::string::npos; })) {
            return "avahi-daemon does not start (it needs user namespaces, which \"unshare --user "
                   "--map-root-user true\" tries): " + log("avahi.log");
        }
        port = freePort();
        if (!spawn({ippeveprinter, "-p", std::to_string(port), "-n", "localhost", "-d", spool().string(), "-k", "-f",
                    "application/pdf", name},
                   {busAddress}, "ippeveprinter.log")) {
            return "ippeveprinter cannot be started";
        }
        if (!waitFor([&] { return listening(port); })) return "ippeveprinter does not listen: " + log("ippeveprinter.log");
        uri = "ipp://localhost:" + std::to_string(port) + "/ipp/print";
        return {};
    }

    std::filesystem::path spool() const { return dir_ / "spool"; }

    // The first document the printer kept, waited for; empty when none came.
    std::string firstJob() const {
        std::string kept;
        waitFor([&] {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(spool(), ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
                if (it->is_regular_file() && it->file_size() > 0) {
                    std::ifstream in(it->path(), std::ios::binary);
                    std::stringstream s;
                    s << in.rdbuf();
                    kept = s.str();
                    return true;
                }
            }
            return false;
        });
        return kept;
    }

    int port = 0;
    std::string uri;

    // A loopback port nobody listens on right now.
    static int freePort() {
        int port = 0;
        const int fd = ListenOnLoopback(port);
        if (fd >= 0) close(fd);
        return port;
    }

    // A program of the system: in PATH, else in the folders of system programs.
    static std::string findProgram(const std::string& name) {
        std::string folders = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
        folders += ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
        std::size_t start = 0;
        while (start <= folders.size()) {
            const std::size_t end = std::min(folders.find(':', start), folders.size());
            const std::string folder = folders.substr(start, end - start);
            if (!folder.empty()) {
                const std::string path = folder + "/" + name;
                if (access(path.c_str(), X_OK) == 0) return path;
            }
            start = end + 1;
        }
        return {};
    }

private:
    template <typename Condition>
    static bool waitFor(Condition done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }

    static bool listening(int port) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    static bool connectsTo(const std::string& path) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        path.copy(a.sun_path, sizeof a.sun_path - 1);
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        return ok;
    }

    std::string log(const std::string& file) const {
        std::ifstream in(dir_ / file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Starts a program with extra environment variables, its output going to a log file.  Its
    // home is the printer's folder: what it keeps there (the printer's certificates, which
    // the print library makes for a user other than root in ~/.cups/ssl) goes with the test.
    bool spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& logFile) {
        const std::string logPath = (dir_ / logFile).string();
        const std::string home = "HOME=" + (dir_ / "home").string();
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // The child reports a failed exec through a pipe that a successful one closes.
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) return false;
        const pid_t pid = fork();
        if (pid < 0) {
            close(report[0]);
            close(report[1]);
            return false;
        }
        if (pid == 0) {
            close(report[0]);
            const int out = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            putenv(const_cast<char*>(home.c_str()));
            for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
            execvp(args[0], args.data());
            const int error = errno;
            if (write(report[1], &error, sizeof error) < 0) _exit(126);
            _exit(127);
        }
        close(report[1]);
        int error = 0;
        const ssize_t n = read(report[0], &error, sizeof error);
        close(report[0]);
        if (n > 0) {
            waitpid(pid, nullptr, 0);
            return false;
        }
        pids_.push_back(pid);
        return true;
    }

    static void stop(pid_t pid) {
        kill(pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::filesystem::path dir_;
    std::vector<pid_t> pids_;
};
