#pragma once
// The simulated exchange's service thread: it serves the control socket (one UTF-8 line
// per request, one reply per request) and runs the exchange's paced work (audio played in
// real time).  Only peers of the same user are served.

#include <atomic>
#include <functional>
#include <string>
#include <thread>

namespace capisim {

// The socket path: `configured` when not empty, else CAPISIM_CONTROL, else
// $XDG_RUNTIME_DIR/capisim.sock, else /tmp/capisim-<uid>/capisim.sock (folder mode 0700).
std::string resolveControlPath(const std::string& configured);

class ControlServer {
public:
    using Handler = std::function<std::string(const std::string& line)>;
    // Runs due paced work; returns the milliseconds until it is due again, or -1.
    using Tick = std::function<int()>;

    ControlServer() = default;
    ~ControlServer() { stop(); }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Starts the thread; without a socket path (or when the socket cannot be made) it still
    // runs the paced work, and `error` tells why there is no socket.
    void start(const std::string& socketPath, Handler handler, Tick tick, std::string* error);
    void stop();
    bool running() const { return thread_.joinable(); }
    // Makes the thread ask `tick` again (new paced work was added).
    void wake();
    const std::string& socketPath() const { return path_; }

private:
    void run();

    Handler handler_;
    Tick tick_;
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace capisim
