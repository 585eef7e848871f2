#pragma once
// The client side of a DDE conversation (see dde_server.h): blocking requests over the
// service's socket.  Pushed "DATA <item> <text>" lines that arrive while a reply is awaited
// go to OnData.  With a time-out, opening and each request fail once the service has not
// answered in that time (a program that is stopped or hangs), and TimedOut() tells so.
// The service ends a conversation (when it stops) with the line "DISCONNECT"; a connection
// that closes without it was lost.  A line from the service longer than any it sends
// (kMaxQueued) ends the connection.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace platform::dde {

class DdeClient {
public:
    DdeClient() = default;
    ~DdeClient();
    DdeClient(const DdeClient&) = delete;
    DdeClient& operator=(const DdeClient&) = delete;

    // How long opening and each request may wait for the service; zero (the default) waits
    // as long as it takes.
    void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    // Opens the service's socket (or `socket` when given); false with a reason in Error().
    bool Open(const std::string& service, const std::filesystem::path& socket = {});
    // Sends one request line and waits for its reply; false when the reply is not "OK..."
    // or the connection failed.  The reply (without "\n") is kept in Reply().  A line that
    // holds a line feed is not sent: the service would take what follows it for requests
    // of their own.
    bool Request(const std::string& line);
    // Waits for the next pushed line and hands it to OnData, however long it takes; false
    // when the service ended the conversation (Ended()) or the connection failed (Error()).
    bool WaitData();
    void Close();

    const std::string& Reply() const { return reply_; }
    const std::string& Error() const { return error_; }
    // Whether the last failure was the service's silence past the time-out.
    bool TimedOut() const { return timedOut_; }
    // Whether the service ended the conversation with DISCONNECT.
    bool Ended() const { return ended_; }
    std::function<void(const std::string& line)> OnData;

private:
    using Clock = std::chrono::steady_clock;
    // A line, waiting until `deadline` (Clock::time_point::max(): for ever).
    bool ReadLine(std::string& line, Clock::time_point deadline);
    Clock::time_point Deadline() const;
    bool Fail(std::string error, bool timedOut = false);

    int fd_ = -1;
    std::chrono::milliseconds timeout_{0};
    bool timedOut_ = false;
    bool ended_ = false;
    std::string service_, buffer_, reply_, error_;
};

// The command `dde-send SERVICE TOPIC [--advise ITEM] [--timeout SECONDS] [TEXT...]`:
// connects to the topic, advises on ITEM, executes the joined TEXT, then prints pushed DATA
// lines to `out` until the server ends the conversation (with --advise).
// Each reply is awaited at most SECONDS (default kDefaultTimeoutSeconds; 0: for ever); the
// DATA lines of --advise as long as the conversation lasts.  Exit status: 0 after OK (with
// --advise: when the service ended the conversation), 1 when the service is missing,
// refuses, or goes away, 2 for wrong arguments, 3 when it did not answer in time.
inline constexpr int kDefaultTimeoutSeconds = 10;
int DdeSendMain(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace platform::dde
