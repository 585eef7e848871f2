#pragma once
// The simulated telephony provider's state, shared by the files that make it up (not part of
// the layer's interface):
//  - provider_state.cpp:   the state, the messages it posts, the call state machine and the
//                          asynchronous requests;
//  - line_provider.cpp:    the line and phone functions of platform/tapi/line_provider.h;
//  - simulator.cpp:        the far end for tests and the control socket (simulator.h);
//  - simulator_control.cpp: the control socket's text protocol.
// Everything here is used with State::mutex held unless it says otherwise.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/wave_device.h"
#include "platform/tapi/line_provider.h"

namespace platform::tapi::sim {

inline constexpr std::size_t kMaxLog = 10000;
inline constexpr std::size_t kMaxRecordSamples = 8000 * 60 * 30;  // half an hour

// The far end's side of a connected call's audio.  Its members are guarded by `m`, not by
// the state's mutex: the wave devices call it on their driver thread.
class CallPort final : public platform::audio::LinePort {
public:
    void read(char* data, uint32_t bytes) override;
    void write(const char* data, uint32_t bytes) override;
    // Writes the recording (16-bit PCM, 8 kHz) and ends it.
    void finishRecording();

    std::mutex m;
    // What the far end plays; emptied when the device comes back after its last samples.
    std::vector<int16_t> play;
    std::size_t pos = 0;
    bool recording = false;
    std::string recordFile;
    std::vector<int16_t> recorded;
};

struct App {
    std::uint32_t handle = 0;
    MessageCallback callback;
    bool phone = false;
    bool alive = true;
};

struct Line {
    std::uint32_t app = 0;
    std::uint32_t device = 0;
    std::uint32_t privileges = 0;
};

struct Phone {
    std::uint32_t app = 0;
    std::uint32_t device = 0;
    std::uint32_t handsetMode = kHookOnHook;
    std::uint32_t speakerMode = kHookOnHook;
};

struct Call {
    std::uint32_t line = 0;
    std::uint32_t state = kCallIdle;
    std::uint32_t mode = 0;
    bool incoming = false;
    std::string caller, called;
    std::vector<std::uint8_t> charging;
    std::uint32_t reason = kReasonDirect;
    bool monitorDigits = false;
    int waveDevice = 0;
    std::shared_ptr<CallPort> port;
    std::uint64_t order = 0;  // the most recent call is the far end's current one
};

// The provider's devices, applications, lines, phones and calls, and what the far end
// observed.
struct State {
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<App>> apps;
    std::map<std::uint32_t, Line> lines;
    std::map<std::uint32_t, Phone> phones;
    std::map<std::uint32_t, Call> calls;
    std::map<std::string, Call> parked;
    std::vector<LineDevCaps> devices;
    std::map<std::string, long> failures;
    std::map<std::string, bool> silent;
    // Requests whose reply, and what they do, wait until the test releases them.
    struct HeldReply {
        std::uint32_t app = 0;
        LineMessage reply;
        std::function<void()> effect;  // only when the request succeeds
    };
    std::map<std::string, bool> holding;
    std::deque<HeldReply> held;
    std::deque<std::string> log;
    std::vector<ForwardEntry> forwards;
    std::string digits;
    std::uint32_t nextHandle = 0x100;
    std::uint32_t nextCall = 0x10001;
    std::uint32_t nextRequest = 1;
    std::uint32_t nextCompletion = 1;
    std::uint64_t order = 0;
    bool socketEnabled = true;
};

// The one provider of the process (with one line device and its phone at first).
State& S();
// Back to the one line device with its phone.
void defaults(State& s);
// Adds a line to the request log (the most recent kMaxLog are kept).
void logRequest(State& s, std::string line);
// Posts a message to an application; it is delivered on the main thread while the
// application lives.
void post(State& s, std::uint32_t appHandle, LineMessage m);
std::uint32_t appOfCall(State& s, std::uint32_t call);
Call* findCall(State& s, std::uint32_t handle);
// A call's new state, told to its application; a connected call gets its wave devices, a
// cleared one loses them.
void callState(State& s, std::uint32_t handle, std::uint32_t state, std::uint32_t mode = 0);
void clearCall(State& s, std::uint32_t handle, std::uint32_t mode);
// Forgets an open line and its calls (their recordings end), without telling anybody.
void dropLine(State& s, std::uint32_t line);
// The far end's current call: the most recent one that is not idle (0 when none).
std::uint32_t currentCall(State& s);
// An asynchronous request: the reply comes first, then what the request does.  `effect` may
// run later (a held reply), so it captures nothing of the caller's stack.
long asyncRequest(State& s, const std::string& name, std::uint32_t appHandle, std::uint32_t device,
                  const std::function<void()>& effect, bool zeroDeviceOnFailure = false);
// Eight upper-case hexadecimal digits.
std::string hex8(std::uint32_t v);
// Opens the control socket with the first application; called without the state's lock.
void openControlSocket();

}  // namespace platform::tapi::sim
