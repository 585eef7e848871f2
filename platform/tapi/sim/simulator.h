#pragma once
// The far end of the simulated telephony provider that serves platform/tapi/line_provider.h.
//
// Unit tests play it through this class; programs and end-to-end tests through its control
// socket (TAPISIM_CONTROL, else $XDG_RUNTIME_DIR/tapisim.sock, else
// /tmp/tapisim-<uid>/tapisim.sock; same user only), which opens with the first line
// application.  The socket takes the simulated exchange's commands where they apply
// (CALL, ANSWER, BUSY, HANGUP [mode], DTMF, PLAY, RECORD, STOP, STATE, LOG, CLEAR), plus
// HOOK <1|2|4|8> (the phone's hook switch), REQUEST <number> (another program's dial
// request) and CLOSE (the provider closes the open lines).
//
// Every member is thread-safe.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/tapi/line_provider.h"

namespace platform::tapi {

class Simulator {
public:
    static Simulator& instance();
    // No applications, no calls, one line device with a phone, empty logs.
    void reset();
    void setLineDevices(std::vector<LineDevCaps> devices);
    void setControlSocketEnabled(bool enabled);
    // The next asynchronous request of this name ("lineAnswer", ...) is answered with
    // `result` and has no further effect.
    void failNextRequest(const std::string& name, long result);
    // The next asynchronous request of this name gets no reply at all (and has no effect).
    void dropNextReply(const std::string& name);
    // The next asynchronous request of this name is taken, but its reply and what it does
    // wait until releaseHeldReplies (a line that is slow to answer).
    void holdNextReply(const std::string& name);
    void releaseHeldReplies();
    // Charging information of the current call, announced by LINE_CALLINFO.
    bool charge(std::vector<std::uint8_t> bytes);

    // Runs one line of the control protocol; the reply without its final newline.
    std::string control(const std::string& line);

    // The far end (the most recent call that is not idle).
    std::uint32_t call(const std::string& calling, const std::string& called,
                       std::uint32_t reason = kReasonDirect);
    bool answer();
    bool busy();
    bool hangup(std::uint32_t mode = kDisconnectNormal);
    bool sendDigits(const std::string& digits);
    bool play(const std::string& file, std::string* error = nullptr);
    bool record(const std::string& file, std::string* error = nullptr);
    void stop();
    // True while a file plays into a call, until the program's wave-in device came back for
    // more after taking its last samples (so what it took has been handed on).
    bool playing() const;
    bool hook(std::uint32_t mode);
    // The provider closes every open line (its device went away): the line's calls are gone
    // without further call states, and its application gets LINE_CLOSE.  False when no line
    // was open.
    bool closeLines();

    // Observation.
    std::vector<std::string> log() const;  // the application's requests, one line each
    void clearLog();
    std::vector<ForwardEntry> forwardings() const;
    std::string state() const;  // "<state> <call> <called> <calling>"
    std::string generatedDigits() const;

private:
    Simulator();
};

}  // namespace platform::tapi
