#pragma once
// The service thread of a simulated device (the exchange of libcapisim.so, the telephony
// provider of platform/tapi): it serves the device's control socket (one UTF-8 line per
// request, one reply per request) and runs the device's paced work (audio played in real
// time).  Only peers of the same user are served, at most kMaxClients at once.  A client's
// next request is read once it has taken the reply to the last, so one that does not read
// holds up neither the others nor the paced work.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace platform::sim_control {

// The socket path of the device `name`: `configured` when not empty, else the environment
// variable `variable`, else $XDG_RUNTIME_DIR/<name>.sock, else /tmp/<name>-<uid>/<name>.sock
// (folder mode 0700); '' when none of them can be used.
std::string resolveControlPath(const std::string& configured, const char* variable,
                               std::string_view name);

// Most clients served at once; one more is answered "ERR too many clients" and let go.
inline constexpr int kMaxClients = 16;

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

}  // namespace platform::sim_control
