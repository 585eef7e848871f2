#pragma once
// kep-httpd: a web server that hands every request to an extension library.
//
// Each request is taken whole (its body up to `maxBody` bytes; larger ones get 413) and then
// handed to the extension's HttpExtensionProc on a worker thread, once.  The response goes
// out as soon as the extension has sent its header, decided its CGI-style header lines or
// returned, and streams whatever it writes afterwards.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/isapi/extension_host.h"

struct MHD_Daemon;

namespace platform::isapi {

struct ServerOptions {
    std::string extensionPath;
    std::string bindAddress = "127.0.0.1";
    uint16_t port = 8080;  // 0: any free port
    unsigned threads = 0;  // worker threads; 0: twice the processors, at least 4
    uint64_t maxBody = 64ull << 20;
    int drainSeconds = 10;  // how long shutdown waits for running requests
};

struct Request;

class HttpServer {
public:
    explicit HttpServer(ServerOptions options);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Loads the extension and starts listening; false with `error` set on failure.
    bool Start(std::string& error);
    // Stops accepting, lets running requests finish (up to drainSeconds), closes every
    // connection, joins the workers and terminates the extension.
    void Stop();

    uint16_t Port() const { return port_; }
    const ExtensionHost& Extension() const { return extension_; }

    // Called from libmicrohttpd's callbacks.
    void Dispatch(const std::shared_ptr<Request>& request);
    void Completed(Request& request);
    // Set while shutdown waits for running requests: new requests get 503.
    bool Draining() const { return draining_.load(); }
    // Set once shutdown stops serving: connections are then closed, never suspended.
    bool ShuttingDown() const { return shuttingDown_.load(); }
    const ServerOptions& Options() const { return options_; }

private:
    void WorkerLoop();
    void Serve(Request& request);

    ServerOptions options_;
    ExtensionHost extension_;
    MHD_Daemon* daemon_ = nullptr;
    int quiescedSocket_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> draining_{false};
    std::atomic<bool> shuttingDown_{false};

    std::mutex queueLock_;
    std::condition_variable queueReady_;
    std::deque<std::shared_ptr<Request>> queue_;
    bool stopWorkers_ = false;
    std::vector<std::thread> workers_;

    std::mutex liveLock_;
    std::condition_variable liveChanged_;
    std::map<Request*, std::shared_ptr<Request>> live_;  // dispatched, not yet completed
};

}  // namespace platform::isapi
