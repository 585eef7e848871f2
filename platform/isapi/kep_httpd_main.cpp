// kep-httpd --extension PATH [options]: serves every request through the extension library,
// but for files of the --static folder.
//
// Prints the port it listens on ("kep-httpd: listening on ADDRESS port N"); --port 0 takes
// any free port.  SIGINT, SIGTERM and SIGHUP stop it: it stops accepting, answers 503 to new
// requests, waits up to the drain time for running calls and terminates the extension.
// Exit status: 0 stopped cleanly, 1 could not start, 2 bad arguments, 3 calls were still
// running after the drain time, 4 a second signal ended it at once.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "platform/fs/standard_descriptors.h"
#include "platform/isapi/http_server.h"

namespace {

constexpr int kExitDrainTimeOut = 3;
constexpr int kExitSecondSignal = 4;

void usage(FILE* to) {
    const platform::isapi::ServerOptions d;
    auto seconds = [](std::chrono::milliseconds t) { return t.count() / 1000.0; };
    std::fprintf(
        to,
        "usage: kep-httpd --extension PATH [options]\n"
        "  --extension PATH          the extension library that answers every request\n"
        "  --static DIR              answer GET and HEAD of /NAME with the regular file NAME "
        "directly in DIR (the pages' pictures: a picture's name that DIR does not hold is not "
        "found)\n"
        "  --bind ADDRESS            address to listen on (%s)\n"
        "  --port N                  port to listen on, 0 for any free one (%u)\n"
        "  --threads N               workers for extension calls, calls at once (twice the "
        "processors, at least 4)\n"
        "  --connection-threads N    the first connections to come, up to N at once, have a "
        "thread of their own, the others share a few (eight for each processor)\n"
        "  --max-body BYTES          largest request body; larger ones get 413 (%llu)\n"
        "  --body-budget BYTES       request bodies held at once, all requests together; a "
        "request past it gets 503 (%llu)\n"
        "  --max-connections N       open connections in all, within the open-file limit (%u)\n"
        "  --max-per-client N        open connections from one client address (%u)\n"
        "  --head-timeout SECONDS    time for a new connection to send its request head (%g)\n"
        "  --body-timeout SECONDS    time a request body may send nothing, and may take beyond a "
        "second for every --body-min-rate bytes of it; past it, 408 (%g)\n"
        "  --body-min-rate BYTES     the least rate of a request body on the whole, in bytes a "
        "second; 0 for none (%llu)\n"
        "  --keepalive-timeout SECONDS  time a kept-alive connection may wait for its next "
        "request (%g)\n"
        "  --write-timeout SECONDS   time a send to a client may make no progress before the "
        "connection is cut and the write fails (%g)\n"
        "  --drain SECONDS           time shutdown waits for running calls (%g)\n"
        "Exit status: 0 stopped cleanly, 1 could not start, 2 bad arguments, 3 calls still "
        "running after the drain time, 4 ended by a second signal.\n",
        d.bindAddress.c_str(), static_cast<unsigned>(d.port),
        static_cast<unsigned long long>(d.maxBody), static_cast<unsigned long long>(d.bodyBudget),
        d.maxConnections, d.maxPerClient, seconds(d.headTimeout), seconds(d.bodyTimeout),
        static_cast<unsigned long long>(d.bodyMinRate), seconds(d.keepAliveTimeout),
        seconds(d.writeTimeout), seconds(d.drainTime));
}

bool number(const char* text, unsigned long long max, unsigned long long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && text[0] != '-' && value <= max;
}

// Seconds with an optional fraction ("0.5"), at most a day.
bool duration(const char* text, std::chrono::milliseconds& value) {
    if (!text || !*text || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const double seconds = std::strtod(text, &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(seconds) || seconds < 0 || seconds > 86400)
        return false;
    value = std::chrono::milliseconds(std::llround(seconds * 1000));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    platform::fs::KeepStandardDescriptors();
    platform::isapi::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long n = 0;
        if (arg == "--extension" && value) {
            options.extensionPath = value;
        } else if (arg == "--static" && value) {
            options.staticDir = value;
        } else if (arg == "--bind" && value) {
            options.bindAddress = value;
        } else if (arg == "--port" && number(value, 65535, n)) {
            options.port = static_cast<uint16_t>(n);
        } else if (arg == "--threads" && number(value, 1024, n) && n > 0) {
            options.threads = static_cast<unsigned>(n);
        } else if (arg == "--connection-threads" && number(value, 4096, n)) {
            options.connectionThreads = static_cast<int>(n);
        } else if (arg == "--max-body" && number(value, UINT32_MAX, n)) {
            options.maxBody = n;
        } else if (arg == "--body-budget" && number(value, UINT64_MAX, n)) {
            options.bodyBudget = n;
        } else if (arg == "--max-connections" && number(value, 1000000, n) && n > 0) {
            options.maxConnections = static_cast<unsigned>(n);
        } else if (arg == "--max-per-client" && number(value, 1000000, n) && n > 0) {
            options.maxPerClient = static_cast<unsigned>(n);
        } else if (arg == "--head-timeout" && duration(value, options.headTimeout)) {
        } else if (arg == "--body-timeout" && duration(value, options.bodyTimeout)) {
        } else if (arg == "--body-min-rate" && number(value, UINT32_MAX, n)) {
            options.bodyMinRate = n;
        } else if (arg == "--keepalive-timeout" && duration(value, options.keepAliveTimeout)) {
        } else if (arg == "--write-timeout" && duration(value, options.writeTimeout)) {
        } else if (arg == "--drain" && duration(value, options.drainTime)) {
        } else if (arg == "--help" || arg == "-h") {
            // A usage that did not reach its reader (a full disk, a closed output) is no
            // success.
            usage(stdout);
            if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
                std::fprintf(stderr, "kep-httpd: cannot write the usage: %s\n", std::strerror(errno));
                return 1;
            }
            return 0;
        } else {
            std::fprintf(stderr, "kep-httpd: bad argument: %s\n", arg.c_str());
            usage(stderr);
            return 2;
        }
        ++i;
    }
    if (options.extensionPath.empty()) {
        usage(stderr);
        return 2;
    }

    // Files the server or the extension create (logs among them) are the service's alone.
    umask(077);

    // Signals are taken by sigwait below; every thread started from here on blocks them.  A
    // hang-up (the terminal it was started from gone) stops it as SIGTERM does, unless it was
    // started ignoring it, as "nohup" starts it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    struct sigaction hangUp {};
    if (sigaction(SIGHUP, nullptr, &hangUp) != 0 || hangUp.sa_handler != SIG_IGN) sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file size limit (ulimit -f) that a file of the extension reaches (its log, say) fails
    // that write, as a full disk does, rather than end the server.
    signal(SIGXFSZ, SIG_IGN);

    platform::isapi::HttpServer server(options);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "kep-httpd: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "kep-httpd: extension %s (%s)\n", options.extensionPath.c_str(),
                 server.Extension().Description().c_str());
    std::fprintf(stderr,
                 "kep-httpd: at most %zu connections, %u from one address, %zu with a thread of "
                 "their own; %u workers\n",
                 server.ConnectionLimit(), options.maxPerClient, server.ConnectionThreads(),
                 server.Workers());
    std::printf("kep-httpd: listening on %s port %u\n", options.bindAddress.c_str(),
                static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    std::fprintf(stderr, "kep-httpd: %s, shutting down\n", strsignal(received));
    // (a thread that cannot start leaves the stop to run its course: the stop comes first)
    try {
        std::thread([signals] {
            int again = 0;
            sigwait(&signals, &again);
            std::fprintf(stderr, "kep-httpd: %s again, exiting at once\n", strsignal(again));
            std::fflush(stderr);
            std::_Exit(kExitSecondSignal);
        }).detach();
    } catch (const std::system_error&) {
    }
    if (!server.Stop()) {
        std::fprintf(stderr, "kep-httpd: calls still running after the drain time, exiting\n");
        std::fflush(stderr);
        std::_Exit(kExitDrainTimeOut);
    }
    return 0;
}
