#pragma once
// kep-httpd's server with libkep32cgi.so on a copy of the generated sample project, in a
// temporary folder of its own that goes with it, on a free port of loopback.  The request
// log goes nowhere.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/isapi/http_server.h"

namespace bench {

class SampleServer {
public:
    // `options` with the extension, the port and the static folder (the copy's pictures) set.
    // `prepare`, when given, changes the copy before the server opens it; false stops.
    SampleServer(const char* extension, const char* sample,
                 platform::isapi::ServerOptions options = {},
                 const std::function<bool(const std::filesystem::path&)>& prepare = {}) {
        char pattern[] = "/tmp/samplebench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        std::filesystem::copy(sample, Project(), std::filesystem::copy_options::recursive);
        if (prepare && !prepare(Project())) {
            std::fprintf(stderr, "cannot prepare the sample project\n");
            return;
        }
        setenv("KEP_PROJECT", (Project() / "KEP.PRJ").c_str(), 1);
        setenv("KEP_LOG", "/dev/null", 1);
        options.extensionPath = extension;
        options.port = 0;
        options.staticDir = Pictures().string();
        server = std::make_unique<platform::isapi::HttpServer>(options);
        std::string error;
        if (!server->Start(error)) {
            std::fprintf(stderr, "cannot start the server: %s\n", error.c_str());
            server.reset();
        }
    }
    ~SampleServer() {
        if (server) server->Stop();
        server.reset();
        std::error_code ec;
        if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    }
    SampleServer(const SampleServer&) = delete;
    SampleServer& operator=(const SampleServer&) = delete;

    bool Running() const { return server != nullptr; }
    uint16_t Port() const { return server ? server->Port() : 0; }
    std::filesystem::path Project() const { return folder / "project"; }
    std::filesystem::path Pictures() const { return Project() / "pictures"; }

private:
    std::filesystem::path folder;
    std::unique_ptr<platform::isapi::HttpServer> server;
};

}  // namespace bench
