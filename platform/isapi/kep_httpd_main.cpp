// kep-httpd --extension PATH [--bind ADDRESS] [--port N] [--threads N] [--max-body BYTES]
//
// Serves every request through the extension library.  Prints the port it listens on
// ("kep-httpd: listening on ADDRESS port N"); --port 0 takes any free port.  SIGINT and
// SIGTERM end it cleanly.

#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/isapi/http_server.h"

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: kep-httpd --extension PATH [--bind 127.0.0.1] [--port 8080] "
                 "[--threads N] [--max-body BYTES]\n");
}

bool number(const char* text, unsigned long long max, unsigned long long& value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0' && text[0] != '-' && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    platform::isapi::ServerOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long long n = 0;
        if (arg == "--extension" && value) {
            options.extensionPath = value;
        } else if (arg == "--bind" && value) {
            options.bindAddress = value;
        } else if (arg == "--port" && number(value, 65535, n)) {
            options.port = static_cast<uint16_t>(n);
        } else if (arg == "--threads" && number(value, 1024, n) && n > 0) {
            options.threads = static_cast<unsigned>(n);
        } else if (arg == "--max-body" && number(value, UINT32_MAX, n)) {
            options.maxBody = n;
        } else if (arg == "--help" || arg == "-h") {
            usage();
            return 0;
        } else {
            std::fprintf(stderr, "kep-httpd: bad argument: %s\n", arg.c_str());
            usage();
            return 2;
        }
        ++i;
    }
    if (options.extensionPath.empty()) {
        usage();
        return 2;
    }

    // Signals are taken by sigwait below; every thread started from here on blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    platform::isapi::HttpServer server(options);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "kep-httpd: %s\n", error.c_str());
        return 1;
    }
    std::fprintf(stderr, "kep-httpd: extension %s (%s)\n", options.extensionPath.c_str(),
                 server.Extension().Description().c_str());
    std::printf("kep-httpd: listening on %s port %u\n", options.bindAddress.c_str(),
                static_cast<unsigned>(server.Port()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    std::fprintf(stderr, "kep-httpd: %s, shutting down\n", strsignal(received));
    server.Stop();
    return 0;
}
