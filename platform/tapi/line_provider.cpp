/*
 * Plays a telephone exchange in memory: the line and phone functions are the application's side,
 * the Simulator methods the far end's, and both work on the one State that S() returns. They
 * change it under its mutex and post messages, which the Qt main thread later hands to the
 * application's callback without the lock. Asynchronous requests go through request(), which posts
 * the reply before the effect changes a call. A connected call has a CallPort, registered as a
 * wave device, that carries its audio. An application initializes first, then opens a line or
 * phone; control() maps text commands onto the far end's methods.
 */
#include "platform/tapi/line_provider.h"

#include <sndfile.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/audio/wave_device.h"
#include "platform/sim_control/control_line.h"
#include "platform/sim_control/control_socket.h"

namespace platform::tapi {

namespace {

// Bounds the log, so a long session drops its oldest entries instead of growing without end.
constexpr std::size_t kMaxLog = 10000;
// Counted in samples: 8000 * 60 * 30 = 14,400,000, which is 28,800,000 bytes at 16 bits each. It
// limits a recording and also the length of a file that play() accepts.
constexpr std::size_t kMaxRecordSamples = 8000 * 60 * 30;  // half an hour

// The far end's side of a connected call's audio.
class CallPort final : public platform::audio::LinePort {
public:
    // Fills the buffer with silence first, then lays the samples still to be played over it. With
    // 320 bytes asked for and 100 samples left, 200 bytes are audio and the last 120 stay zero.
    // The position is kept between calls, so the next read goes on where this one ended.
    void read(char* data, uint32_t bytes) override {
        std::lock_guard lock(m);
        std::memset(data, 0, bytes);
        for (uint32_t i = 0; i + 1 < bytes && pos < play.size(); i += 2, ++pos)
            std::memcpy(data + i, &play[pos], 2);
    }
    // Takes the audio only while a recording runs. Samples past kMaxRecordSamples are dropped, and
    // an odd last byte is ignored because a sample needs two.
    void write(const char* data, uint32_t bytes) override {
        std::lock_guard lock(m);
        if (!recording) return;
        for (uint32_t i = 0; i + 1 < bytes && recorded.size() < kMaxRecordSamples; i += 2) {
            int16_t s;
            // Copied bytewise because the buffer is a char pointer with no promise of int16_t
            // alignment.
            std::memcpy(&s, data + i, 2);
            recorded.push_back(s);
        }
    }
    // Writes the recording (16-bit PCM, 8 kHz) and ends it.
    void finishRecording() {
        // Takes m itself, so the caller must not hold it: std::mutex is not recursive. Callers do
        // hold the state's mutex, which makes the lock order state first, then port.
        std::lock_guard lock(m);
        if (!recording) return;
        // Cleared before the file is written, so a second call for the same recording returns
        // early and does not overwrite the file with an empty one.
        recording = false;
        SF_INFO info{};
        info.samplerate = 8000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        if (SNDFILE* f = sf_open(recordFile.c_str(), SFM_WRITE, &info)) {
            sf_write_short(f, recorded.data(), sf_count_t(recorded.size()));
            sf_close(f);
        }
        recorded.clear();
    }

    // Guards the fields below, which the audio side uses through read() and write() while the far
    // end changes them through play(), record() and stop().
    std::mutex m;
    std::vector<int16_t> play;
    std::size_t pos = 0;
    bool recording = false;
    std::string recordFile;
    std::vector<int16_t> recorded;
};

// An application as the messages see it. State::apps holds the lasting reference; queued messages
// hold only weak ones, so removing the application from the map also cancels what is still on its
// way.
struct App {
    std::uint32_t handle = 0;
    MessageCallback callback;
    bool phone = false;
    // Read and written under the state's mutex. It stops a message whose delivery had already
    // locked its weak reference when the application was shut down.
    bool alive = true;
};

// An open line, which ties a device index to the application that opened it. Messages about a call
// find their receiver through it.
struct Line {
    std::uint32_t app = 0;
    std::uint32_t device = 0;
    std::uint32_t privileges = 0;
};

// An open phone. Both hook modes start on hook and are kept per open handle, not per device.
struct Phone {
    std::uint32_t app = 0;
    std::uint32_t device = 0;
    std::uint32_t handsetMode = kHookOnHook;
    std::uint32_t speakerMode = kHookOnHook;
};

// One call as seen from its line. It stays in State::calls after it went idle, until the
// application deallocates it or closes the line.
struct Call {
    std::uint32_t line = 0;
    std::uint32_t state = kCallIdle;
    std::uint32_t mode = 0;
    bool incoming = false;
    std::string caller, called;
    std::vector<std::uint8_t> charging;
    std::uint32_t reason = kReasonDirect;
    bool monitorDigits = false;
    // 0 means that no wave device is registered; callState() sets it together with port.
    int waveDevice = 0;
    std::shared_ptr<CallPort> port;
    std::uint64_t order = 0;  // the most recent call is the far end's current one
};

}  // namespace

// Everything the two sides share. The mutex must be held for any access, and the helpers that take
// a State& expect their caller to hold it already.
struct Simulator::State {
    std::mutex mutex;
    std::map<std::uint32_t, std::shared_ptr<App>> apps;
    std::map<std::uint32_t, Line> lines;
    std::map<std::uint32_t, Phone> phones;
    std::map<std::uint32_t, Call> calls;
    // Calls by the address they were parked at. They are copies, apart from the live calls, and
    // have no valid handle until lineUnpark() gives them one.
    std::map<std::string, Call> parked;
    std::vector<LineDevCaps> devices;
    // Results for the next request of each function name; request() uses an entry once and removes
    // it.
    std::map<std::string, long> failures;
    // Function names whose next request gets neither a reply nor an effect.
    std::map<std::string, bool> silent;
    std::deque<std::string> log;
    std::vector<ForwardEntry> forwards;
    std::string digits;
    // Applications, lines and phones draw from this one counter, so their handles never coincide
    // with each other. Calls have their own, and 0 stands for no handle in both.
    std::uint32_t nextHandle = 0x100;
    std::uint32_t nextCall = 0x10001;
    std::uint32_t nextRequest = 1;
    std::uint32_t nextCompletion = 1;
    std::uint64_t order = 0;
    bool socketEnabled = true;
};

namespace {

using State = Simulator::State;

// Leaves exactly one device, with both a line and a phone name. Used for the first state and again
// by reset().
void defaults(State& s) {
    s.devices.clear();
    LineDevCaps caps;
    caps.name = "Kalvex ISDN-Leitung 1";
    caps.phoneName = "Kalvex Telefon 1";
    s.devices.push_back(caps);
}

// Builds the state on first use and fills it with the defaults once, whichever thread comes first.
// Later calls return the same object, which is why lambdas may capture it by reference.
State& S() {
    static State* s = [] {
        static State fresh;
        defaults(fresh);
        return &fresh;
    }();
    return *s;
}

void record(State& s, std::string line) {
    s.log.push_back(std::move(line));
    while (s.log.size() > kMaxLog) s.log.pop_front();
}

// Posts a message to an application; it is delivered on the main thread while the
// application lives.
void post(State& s, std::uint32_t appHandle, LineMessage m) {
    // An unknown application, such as handle 0 from appOfCall(), means there is nobody to tell,
    // and the message is dropped.
    auto it = s.apps.find(appHandle);
    if (it == s.apps.end() || !QCoreApplication::instance()) return;
    std::weak_ptr<App> weak = it->second;
    // Queued, so the callback does not run inside the function that caused the message, where the
    // state's mutex is held. Messages posted one after another also arrive in that order.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, m] {
            auto app = weak.lock();
            if (!app) return;
            {
                std::lock_guard lock(S().mutex);
                if (!app->alive) return;
            }
            // Called after the lock is released, because a callback will usually call line or
            // phone functions, which lock the same mutex.
            app->callback(m);
        },
        Qt::QueuedConnection);
}

// Goes from the call to its line and from there to the application. 0 when either is gone, which
// post() then ignores.
std::uint32_t appOfCall(State& s, std::uint32_t call) {
    auto c = s.calls.find(call);
    if (c == s.calls.end()) return 0;
    auto l = s.lines.find(c->second.line);
    return l == s.lines.end() ? 0 : l->second.app;
}

// Moves a call to a new state and tells its application. Audio follows the state: the port is made
// at the first connect and given up at disconnect or idle. Other states leave it alone, so a held
// call that is taken back keeps its port, play position and recording.
void callState(State& s, std::uint32_t handle, std::uint32_t state, std::uint32_t mode = 0) {
    auto it = s.calls.find(handle);
    if (it == s.calls.end()) return;
    Call& c = it->second;
    c.state = state;
    c.mode = mode;
    if (state == kCallConnected && !c.port) {
        c.port = std::make_shared<CallPort>();
        c.waveDevice = platform::audio::registerLinePort(c.port);
    }
    if ((state == kCallDisconnected || state == kCallIdle) && c.port) {
        // The order matters: the recording is written while the port still exists, then the device
        // is unregistered by its number, and only then are both forgotten.
        c.port->finishRecording();
        platform::audio::unregisterLinePort(c.waveDevice);
        c.port.reset();
        c.waveDevice = 0;
    }
    LineMessage m;
    m.device = handle;
    m.message = kLineCallState;
    m.param1 = state;
    m.param2 = mode;
    m.param3 = kPrivilegeOwner;
    post(s, appOfCall(s, handle), m);
}

// The application sees two messages, disconnected with the cause and then idle. The call itself
// stays in the map as idle, so its handle remains valid until it is deallocated.
void clearCall(State& s, std::uint32_t handle, std::uint32_t mode) {
    callState(s, handle, kCallDisconnected, mode);
    callState(s, handle, kCallIdle);
}

// The far end's current call: the most recent one that is not idle.
std::uint32_t current(State& s) {
    // 0 is returned when no call qualifies. Call handles start at 0x10001, so findCall() with it
    // gives null.
    std::uint32_t best = 0;
    std::uint64_t order = 0;
    for (auto& [h, c] : s.calls) {
        if (c.state == kCallIdle || c.order < order) continue;
        best = h;
        order = c.order;
    }
    return best;
}

// An asynchronous request: the reply comes first, then what the request does.
long request(State& s, const std::string& name, std::uint32_t appHandle, std::uint32_t device,
             const std::function<void()>& effect, bool zeroDeviceOnFailure = false) {
    // The id is positive, which sets it apart from 0 (done at once) and from negative error codes.
    // After 0x7FFFFFFF the count starts again at 1, so it also fits a signed 32-bit long.
    const std::uint32_t id = s.nextRequest++;
    if (s.nextRequest > 0x7FFFFFFF) s.nextRequest = 1;
    long result = 0;
    // A prepared failure is used up here, even when the reply is dropped below.
    if (auto f = s.failures.find(name); f != s.failures.end()) {
        result = f->second;
        s.failures.erase(f);
    }
    // The caller gets its request id as usual but hears nothing more, and the effect is not run,
    // so the call keeps its state.
    if (s.silent.erase(name)) return id;
    LineMessage m;
    m.device = result < 0 && zeroDeviceOnFailure ? 0 : device;
    m.message = kLineReply;
    m.param1 = id;
    // Widened as a signed value first, so a negative error code fills the whole pointer-sized
    // parameter and reads back as the same negative number.
    m.param2 = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(result));
    post(s, appHandle, m);
    // Runs at once, under the caller's lock. An effect must therefore use the State helpers and
    // not the public functions, which would lock the mutex again.
    if (result == 0 && effect) effect();
    return id;
}

// Fixed width in capitals, so the first call handle 0x10001 is logged as "00010001".
std::string hex8(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Created on first use; its destructor stops the service thread at the end of the process.
platform::sim_control::ControlServer& server() {
    static platform::sim_control::ControlServer srv;
    return srv;
}

// Opens the control socket with the first application (outside the state's lock).
void startServer() {
    if (server().running()) return;
    {
        std::lock_guard lock(S().mutex);
        if (!S().socketEnabled) return;
    }
    // Requests run on the server's own thread, and control() takes the lock as it needs it. No
    // tick is given because there is no paced work here: audio moves when the port's read() and
    // write() are called.
    server().start(
        platform::sim_control::resolveControlPath({}, "TAPISIM_CONTROL", "tapisim"),
        [](const std::string& line) { return Simulator::instance().control(line); }, nullptr,
        nullptr);
}

// The pointer stays valid while other calls are added or removed, but not past the erasing of this
// call, and only as long as the lock is held.
Call* findCall(State& s, std::uint32_t handle) {
    auto it = s.calls.find(handle);
    return it == s.calls.end() ? nullptr : &it->second;
}

}  // namespace

// ---------------------------------------------------------------- line

// A new line or phone application.
static long initializeApp(MessageCallback callback, std::string_view appName, bool phone,
                          std::uint32_t& handle, std::uint32_t& numDevs) {
    // Set first, so a failed start leaves no stale handle or count with the caller.
    handle = 0;
    numDevs = 0;
    // Without a Qt application object there is no main thread queue to deliver messages through,
    // so the start is refused.
    if (!callback || !QCoreApplication::instance()) return kLineErrOperationFailed;
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto app = std::make_shared<App>();
    app->handle = s.nextHandle++;
    app->callback = std::move(callback);
    app->phone = phone;
    s.apps[app->handle] = app;
    handle = app->handle;
    numDevs = std::uint32_t(s.devices.size());
    record(s, (phone ? "phoneInitialize " : "lineInitialize ") + std::string(appName));
    return 0;
}

long lineInitialize(MessageCallback callback, std::string_view appName, std::uint32_t& lineApp,
                    std::uint32_t& numDevs) {
    const long r = initializeApp(std::move(callback), appName, false, lineApp, numDevs);
    // After initializeApp() has released the lock, since startServer() locks the same mutex.
    if (r == 0) startServer();
    return r;
}

long lineShutdown(std::uint32_t lineApp) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.apps.find(lineApp);
    if (it == s.apps.end()) return kLineErrInvalAppHandle;
    // Set before the entry is erased, so a delivery already waiting for the mutex gives up.
    it->second->alive = false;
    for (auto l = s.lines.begin(); l != s.lines.end();) {
        if (l->second.app != lineApp) {
            ++l;
            continue;
        }
        // Ports are released before the calls are erased, since the number of the wave device is
        // lost with the call. Running recordings are written here, and no state messages are sent
        // for these calls.
        for (auto& [h, c] : s.calls)
            if (c.line == l->first && c.port) {
                c.port->finishRecording();
                platform::audio::unregisterLinePort(c.waveDevice);
                c.port.reset();
            }
        std::erase_if(s.calls, [&](const auto& e) { return e.second.line == l->first; });
        l = s.lines.erase(l);
    }
    s.apps.erase(it);
    return 0;
}

long lineNegotiateAPIVersion(std::uint32_t lineApp, std::uint32_t device, std::uint32_t low,
                             std::uint32_t high, std::uint32_t& version) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.apps.count(lineApp)) return kLineErrInvalAppHandle;
    const LineDevCaps* caps = device < s.devices.size() ? &s.devices[device] : nullptr;
    if (!caps) return kLineErrBadDeviceId;
    // A device older than the lowest version asked for is refused; otherwise the lower of the
    // device's and the highest wanted version is taken. A device at 0x00020000 asked for
    // 0x00010004 to 0x00020002 settles on 0x00020000.
    if (caps->apiVersion < low) return kLineErrIncompatibleApiVersion;
    version = std::min(caps->apiVersion, high);
    return 0;
}

long lineNegotiateExtVersion(std::uint32_t lineApp, std::uint32_t device, std::uint32_t,
                             std::uint32_t, std::uint32_t, std::uint32_t& version) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.apps.count(lineApp)) return kLineErrInvalAppHandle;
    if (device >= s.devices.size()) return kLineErrBadDeviceId;
    version = 0;
    return kLineErrOperationUnavail;  // the provider has no extensions
}

long lineGetDevCaps(std::uint32_t lineApp, std::uint32_t device, LineDevCaps& caps) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.apps.count(lineApp)) return kLineErrInvalAppHandle;
    if (device >= s.devices.size()) return kLineErrBadDeviceId;
    caps = s.devices[device];
    return 0;
}

long lineOpen(std::uint32_t lineApp, std::uint32_t device, std::uint32_t& line,
              std::uint32_t apiVersion, std::uint32_t privileges, std::uint32_t mediaModes) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    line = 0;
    if (!s.apps.count(lineApp)) return kLineErrInvalAppHandle;
    if (device >= s.devices.size()) return kLineErrBadDeviceId;
    const LineDevCaps& caps = s.devices[device];
    if (apiVersion > caps.apiVersion || apiVersion < 0x00010000)
        return kLineErrIncompatibleApiVersion;
    // Each requested media bit must be offered by the device, and at least one must be requested.
    // If a device offers the bits 0110, then 0010 is accepted and 1010 is not.
    if ((mediaModes & caps.mediaModes) != mediaModes || mediaModes == 0)
        return kLineErrInvalMediaMode;
    // A device has one owner at a time. Opening it without the owner privilege works however many
    // lines are open on it.
    for (auto& [h, l] : s.lines)
        if (l.device == device && (l.privileges & kPrivilegeOwner) &&
            (privileges & kPrivilegeOwner))
            return kLineErrAllocated;
    line = s.nextHandle++;
    s.lines[line] = Line{lineApp, device, privileges};
    record(s, "lineOpen " + std::to_string(device));
    return 0;
}

// Ends the line's calls without state messages, but writes their recordings and gives back their
// wave devices before the entries go.
long lineClose(std::uint32_t line) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.lines.find(line);
    if (it == s.lines.end()) return kLineErrInvalLineHandle;
    for (auto c = s.calls.begin(); c != s.calls.end();) {
        if (c->second.line != line) {
            ++c;
            continue;
        }
        if (c->second.port) {
            c->second.port->finishRecording();
            platform::audio::unregisterLinePort(c->second.waveDevice);
        }
        c = s.calls.erase(c);
    }
    s.lines.erase(it);
    record(s, "lineClose");
    return 0;
}

long lineSetStatusMessages(std::uint32_t line, std::uint32_t, std::uint32_t) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.lines.count(line) ? 0 : kLineErrInvalLineHandle;
}

// Stores the call in dialtone and hands out its handle at once; the reply and the states
// proceeding and ringback follow as messages. It then rings until the far end uses answer(),
// busy() or hangup().
long lineMakeCall(std::uint32_t line, std::uint32_t& call, std::string_view dest,
                  std::uint32_t mediaMode, bool blockId) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    call = 0;
    auto l = s.lines.find(line);
    if (l == s.lines.end()) return kLineErrInvalLineHandle;
    record(s, "lineMakeCall " + std::string(dest) + (blockId ? " blockid" : "") + " media " +
                  std::to_string(mediaMode));
    const std::uint32_t handle = s.nextCall++;
    Call c;
    c.line = line;
    c.state = kCallDialtone;
    c.called = dest;
    c.order = ++s.order;
    // Only looked at here, as request() removes the entry. A call that is going to fail is not
    // stored, the caller's handle stays 0 and the reply names device 0.
    const bool failing = s.failures.count("lineMakeCall") > 0;
    if (!failing) {
        s.calls[handle] = c;
        call = handle;
    }
    return request(
        s, "lineMakeCall", l->second.app, handle,
        [&s, handle] {
            callState(s, handle, kCallProceeding);
            callState(s, handle, kCallRingback);
        },
        true);
}

// A request on a call in a state it accepts.
template <class F>
long callRequest(const char* name, std::uint32_t call, std::initializer_list<std::uint32_t> states,
                 F effect) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, call);
    if (!c) return kLineErrInvalCallHandle;
    // Logged before the state is checked, so requests refused for a wrong state appear in the log
    // too.
    record(s, std::string(name) + " " + hex8(call));
    // An empty list of states accepts the call in whatever state it is.
    if (states.size() && std::find(states.begin(), states.end(), c->state) == states.end())
        return kLineErrInvalCallState;
    // The lambda may refer to the local c because request() runs it before returning and the lock
    // is held throughout.
    return request(s, name, appOfCall(s, call), call, [&] { effect(s, *c); });
}

long lineAccept(std::uint32_t call) {
    return callRequest("lineAccept", call, {kCallOffering},
                       [call](State& s, Call&) { callState(s, call, kCallAccepted); });
}

long lineAnswer(std::uint32_t call) {
    return callRequest("lineAnswer", call, {kCallOffering, kCallAccepted},
                       [call](State& s, Call&) { callState(s, call, kCallConnected); });
}

// Accepts any state. Dropping a call that is already idle still gets a successful reply but sends
// no further state messages.
long lineDrop(std::uint32_t call) {
    return callRequest("lineDrop", call, {}, [call](State& s, Call& c) {
        if (c.state != kCallIdle) clearCall(s, call, kDisconnectNormal);
    });
}

long lineDeallocateCall(std::uint32_t call) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.calls.find(call);
    if (it == s.calls.end()) return kLineErrInvalCallHandle;
    // Only an idle call may go. callState() has given up its audio by then, so nothing but the
    // entry is left to remove.
    if (it->second.state != kCallIdle) return kLineErrInvalCallState;
    s.calls.erase(it);
    return 0;
}

long lineHold(std::uint32_t call) {
    return callRequest("lineHold", call, {kCallConnected},
                       [call](State& s, Call&) { callState(s, call, kCallOnHold); });
}

long lineUnhold(std::uint32_t call) {
    return callRequest("lineUnhold", call, {kCallOnHold},
                       [call](State& s, Call&) { callState(s, call, kCallConnected); });
}

long linePark(std::uint32_t call, std::string_view address) {
    const std::string where(address);
    return callRequest("linePark", call, {kCallConnected}, [call, where](State& s, Call& c) {
        // Copied before the call is cleared, so the parked entry keeps caller, called number,
        // reason and charging data. Parking at an address already in use replaces the earlier
        // call.
        s.parked[where] = c;
        clearCall(s, call, kDisconnectNormal);
    });
}

long lineUnpark(std::uint32_t line, std::uint32_t& call, std::string_view address) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    call = 0;
    auto l = s.lines.find(line);
    if (l == s.lines.end()) return kLineErrInvalLineHandle;
    record(s, "lineUnpark " + std::string(address));
    auto p = s.parked.find(std::string(address));
    if (p == s.parked.end()) return kLineErrOperationFailed;
    Call c = p->second;
    s.parked.erase(p);
    c.line = line;
    // The copy still refers to the port of the call that was parked, whose device is unregistered.
    // With both fields empty, callState() makes and registers a new port when the call connects.
    c.port.reset();
    c.waveDevice = 0;
    // A new order number makes the fetched call the far end's current one, even if others began
    // after it was first made.
    c.order = ++s.order;
    const std::uint32_t handle = s.nextCall++;
    s.calls[handle] = c;
    call = handle;
    return request(s, "lineUnpark", l->second.app, handle,
                   [&s, handle] { callState(s, handle, kCallConnected); });
}

// Mode 1 ends both calls; any other mode joins them as conferenced. The consultation call may have
// gone already, in which case only the first call changes.
long lineCompleteTransfer(std::uint32_t call, std::uint32_t consultCall, std::uint32_t mode) {
    return callRequest("lineCompleteTransfer", call, {}, [=](State& s, Call&) {
        if (mode == 1) {
            clearCall(s, call, kDisconnectNormal);
            if (findCall(s, consultCall)) clearCall(s, consultCall, kDisconnectNormal);
        } else {
            callState(s, call, kCallConferenced);
            if (findCall(s, consultCall)) callState(s, consultCall, kCallConferenced);
        }
    });
}

// Any address text maps to address 0 on an open line.
long lineGetAddressID(std::uint32_t line, std::uint32_t& addressId, std::string_view) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    addressId = 0;
    return s.lines.count(line) ? 0 : kLineErrInvalLineHandle;
}

long lineForward(std::uint32_t line, bool allAddresses, std::uint32_t,
                 const std::vector<ForwardEntry>& list, std::uint32_t rings) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto l = s.lines.find(line);
    if (l == s.lines.end()) return kLineErrInvalLineHandle;
    // One entry with mode 1 to 5551 for all addresses and 3 rings is logged as "lineForward all
    // 1:5551 rings 3".
    std::string text = "lineForward";
    text += allAddresses ? " all" : " one";
    for (const auto& e : list) text += " " + std::to_string(e.mode) + ":" + e.destination;
    text += " rings " + std::to_string(rings);
    record(s, text);
    // The new list replaces the old one as a whole and only if the request succeeds; an empty list
    // removes the forwardings. The reply names device 0, as no call is involved.
    return request(s, "lineForward", l->second.app, 0, [&s, list] { s.forwards = list; });
}

long lineCompleteCall(std::uint32_t call, std::uint32_t& completionId, std::uint32_t mode) {
    completionId = 0;
    std::uint32_t id = 0;
    long r = callRequest("lineCompleteCall", call, {kCallBusy, kCallDisconnected},
                         [&id, mode](State& s, Call&) {
                             // Runs before callRequest() returns, so writing to the local id is
                             // valid. Numbers start at 1, which leaves 0 for a request that was
                             // refused, failed or dropped.
                             id = s.nextCompletion++;
                             record(s, "completion " + std::to_string(mode));
                         });
    completionId = id;
    return r;
}

long lineMonitorDigits(std::uint32_t call, std::uint32_t modes) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, call);
    if (!c) return kLineErrInvalCallHandle;
    // Any non-zero mode turns on the messages that sendDigits() posts for this call; 0 turns them
    // off.
    c->monitorDigits = modes != 0;
    record(s, "lineMonitorDigits " + std::to_string(modes));
    return 0;
}

long lineGenerateDigits(std::uint32_t call, std::uint32_t, std::string_view digits) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!findCall(s, call)) return kLineErrInvalCallHandle;
    // Digits of all calls collect in one string: "12" and then "3" read back as "123". Clearing
    // the log does not empty it, reset() does.
    s.digits += digits;
    record(s, "lineGenerateDigits " + std::string(digits));
    return 0;
}

long lineGetCallInfo(std::uint32_t call, CallInfoRecord& info) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, call);
    if (!c) return kLineErrInvalCallHandle;
    // Cleared first, so nothing of an earlier call remains in a record that the caller reuses.
    info = CallInfoRecord{};
    info.reason = c->reason;
    info.rate = 64000;
    info.charging = c->charging;
    // The caller's number is given for incoming calls only, and the connected number only for
    // outgoing calls while they are connected.
    info.callerID = c->incoming ? c->caller : std::string();
    info.calledID = c->called;
    if (c->state == kCallConnected && !c->incoming) info.connectedID = c->called;
    return 0;
}

long lineGetCallStatus(std::uint32_t call, CallStatusRecord& status) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, call);
    if (!c) return kLineErrInvalCallHandle;
    status.state = c->state;
    status.mode = c->mode;
    auto l = s.lines.find(c->line);
    // The device list can be replaced while lines are open, so the index is checked again and the
    // features are 0 when the device is gone.
    const LineDevCaps* caps = l != s.lines.end() && l->second.device < s.devices.size()
                                  ? &s.devices[l->second.device]
                                  : nullptr;
    status.features = caps ? caps->callFeatures : 0;
    return 0;
}

long lineGetID(std::uint32_t line, std::uint32_t call, std::string_view deviceClass,
               std::uint32_t& id) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    id = 0;
    auto l = s.lines.find(line);
    if (l == s.lines.end()) return kLineErrInvalLineHandle;
    // The line and the phone of a device share one index, so the line's device number can be
    // passed to phoneOpen().
    if (deviceClass == "tapi/phone") {
        const LineDevCaps& caps = s.devices.at(l->second.device);
        if (caps.phoneName.empty()) return kLineErrOperationUnavail;
        id = l->second.device;
        return 0;
    }
    if (deviceClass != "wave/in" && deviceClass != "wave/out") return kLineErrOperationUnavail;
    const Call* c = call ? findCall(s, call) : nullptr;
    // Without a call handle, any call of the line with audio will do; if there are several, the
    // one with the highest handle is left in c, as the map is walked in rising order.
    if (!call)
        for (auto& [h, each] : s.calls)
            if (each.line == line && each.waveDevice) c = &each;
    if (!c || !c->waveDevice) return kLineErrInvalCallState;
    id = std::uint32_t(c->waveDevice);
    return 0;
}

// Shows no dialog; it only checks the device number.
long lineConfigDialog(std::uint32_t device) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return device < s.devices.size() ? 0 : kLineErrBadDeviceId;
}

// ---------------------------------------------------------------- phone

long phoneInitialize(MessageCallback callback, std::string_view appName, std::uint32_t& phoneApp,
                     std::uint32_t& numDevs) {
    // Shares the start with line applications but does not open the control socket, which
    // lineInitialize() does.
    return initializeApp(std::move(callback), appName, true, phoneApp, numDevs);
}

long phoneShutdown(std::uint32_t phoneApp) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.apps.find(phoneApp);
    if (it == s.apps.end()) return kLineErrInvalAppHandle;
    it->second->alive = false;
    // Closes this application's phones only; those of other applications on the same device stay
    // open.
    std::erase_if(s.phones, [&](const auto& p) { return p.second.app == phoneApp; });
    s.apps.erase(it);
    return 0;
}

long phoneGetDevCaps(std::uint32_t phoneApp, std::uint32_t device, std::string& name) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.apps.count(phoneApp)) return kLineErrInvalAppHandle;
    if (device >= s.devices.size()) return kLineErrBadDeviceId;
    name = s.devices[device].phoneName;
    return 0;
}

long phoneOpen(std::uint32_t phoneApp, std::uint32_t device, std::uint32_t& phone) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    phone = 0;
    if (!s.apps.count(phoneApp)) return kLineErrInvalAppHandle;
    // An empty phone name marks a device that has a line but no phone.
    if (device >= s.devices.size() || s.devices[device].phoneName.empty())
        return kLineErrBadDeviceId;
    phone = s.nextHandle++;
    s.phones[phone] = Phone{phoneApp, device};
    record(s, "phoneOpen " + std::to_string(device));
    return 0;
}

long phoneClose(std::uint32_t phone) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.phones.erase(phone) ? 0 : kPhoneErrInvalPhoneHandle;
}

long phoneSetHookSwitch(std::uint32_t phone, std::uint32_t devices, std::uint32_t mode) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto p = s.phones.find(phone);
    if (p == s.phones.end()) return kPhoneErrInvalPhoneHandle;
    record(s, "phoneSetHookSwitch " + std::to_string(devices) + " " + std::to_string(mode));
    // The reply is posted here and not through request(), so failNextRequest() and dropNextReply()
    // have no effect on this function.
    const std::uint32_t id = s.nextRequest++;
    if (devices & kHookSpeaker) p->second.speakerMode = mode;
    if (devices & kHookHandset) p->second.handsetMode = mode;
    LineMessage reply;
    reply.device = phone;
    reply.message = kPhoneReply;
    reply.param1 = id;
    post(s, p->second.app, reply);
    // A speaker change is also reported as a state message, after the reply. A handset change made
    // here is only stored.
    if (devices & kHookSpeaker) {
        LineMessage m;
        m.device = phone;
        m.message = kPhoneState;
        m.param1 = kPhoneStateSpeakerHook;
        m.param2 = mode;
        post(s, p->second.app, m);
    }
    return id;
}

long phoneGetStatus(std::uint32_t phone, std::uint32_t& speakerMode) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto p = s.phones.find(phone);
    if (p == s.phones.end()) return kPhoneErrInvalPhoneHandle;
    speakerMode = p->second.speakerMode;
    return 0;
}

long phoneGetHookSwitch(std::uint32_t phone, std::uint32_t& devices) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto p = s.phones.find(phone);
    if (p == s.phones.end()) return kPhoneErrInvalPhoneHandle;
    // Builds a mask of what is off hook: with the handset on hook and the speaker in any other
    // mode the result is kHookSpeaker alone.
    devices = 0;
    if (p->second.handsetMode != kHookOnHook) devices |= kHookHandset;
    if (p->second.speakerMode != kHookOnHook) devices |= kHookSpeaker;
    return 0;
}

// Checks the handle and accepts the volume without storing it; phoneSetGain() treats the gain the
// same way.
long phoneSetVolume(std::uint32_t phone, std::uint32_t, std::uint32_t) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.phones.count(phone) ? 0 : kPhoneErrInvalPhoneHandle;
}

long phoneSetGain(std::uint32_t phone, std::uint32_t, std::uint32_t) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.phones.count(phone) ? 0 : kPhoneErrInvalPhoneHandle;
}

// ---------------------------------------------------------------- the far end

Simulator::Simulator() = default;

// Gives access to the far end's methods, which keep their data in S() and so share it with the
// line and phone functions.
Simulator& Simulator::instance() {
    static Simulator sim;
    return sim;
}

// Returns to one default device with no applications, calls or prepared failures. Recordings still
// running are discarded, unlike in stop(). The handle counters go on, so a handle from before does
// not match a new object by chance, and the control socket setting is kept.
void Simulator::reset() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Keeps a delivery that is waiting for the mutex from reaching a callback after the reset.
    for (auto& [h, app] : s.apps) app->alive = false;
    for (auto& [h, c] : s.calls)
        if (c.port) platform::audio::unregisterLinePort(c.waveDevice);
    s.apps.clear();
    s.lines.clear();
    s.phones.clear();
    s.calls.clear();
    s.parked.clear();
    s.failures.clear();
    s.silent.clear();
    s.log.clear();
    s.forwards.clear();
    s.digits.clear();
    defaults(s);
}

// Applications learn the number of devices when they initialize, so set the devices before that.
void Simulator::setLineDevices(std::vector<LineDevCaps> devices) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.devices = std::move(devices);
}

void Simulator::setControlSocketEnabled(bool enabled) {
    {
        State& s = S();
        std::lock_guard lock(s.mutex);
        s.socketEnabled = enabled;
    }
    // Done after the lock is released: the service thread may be in the middle of a command that
    // needs the same mutex.
    if (!enabled) server().stop();
}

// The name is that of the function, such as "lineAnswer". With a negative result the next such
// request still returns an id, but its reply carries the result and its effect is skipped. A
// second setting before then replaces the first.
void Simulator::failNextRequest(const std::string& name, long result) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.failures[name] = result;
}

void Simulator::dropNextReply(const std::string& name) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.silent[name] = true;
}

bool Simulator::charge(std::vector<std::uint8_t> bytes) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = current(s);
    Call* c = findCall(s, h);
    if (!c) return false;
    // The message says only that charging data changed; the application fetches the bytes with
    // lineGetCallInfo().
    c->charging = std::move(bytes);
    LineMessage m;
    m.device = h;
    m.message = kLineCallInfo;
    m.param1 = kInfoCharging;
    post(s, appOfCall(s, h), m);
    return true;
}

std::uint32_t Simulator::call(const std::string& calling, const std::string& called,
                              std::uint32_t reason) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    std::uint32_t line = 0;
    // The map is ordered by handle and handles rise, so the call goes to the owner line that has
    // been open longest. Lines opened without the owner privilege are passed over.
    for (auto& [h, l] : s.lines)
        if (l.privileges & kPrivilegeOwner) {
            line = h;
            break;
        }
    if (!line) return 0;
    const std::uint32_t handle = s.nextCall++;
    Call c;
    c.line = line;
    c.incoming = true;
    c.caller = calling;
    c.called = called;
    c.reason = reason;
    c.order = ++s.order;
    // Stored before callState(), which looks the call up by its handle.
    s.calls[handle] = c;
    callState(s, handle, kCallOffering);
    return handle;
}

bool Simulator::answer() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = current(s);
    Call* c = findCall(s, h);
    // The far end can only answer calls the application made; incoming ones are answered with
    // lineAnswer().
    if (!c || c->incoming || c->state == kCallConnected) return false;
    callState(s, h, kCallConnected);
    return true;
}

bool Simulator::busy() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = current(s);
    if (!h) return false;
    // The application gets three messages in a row: busy, disconnected with the busy cause, and
    // idle.
    callState(s, h, kCallBusy);
    clearCall(s, h, kDisconnectBusy);
    return true;
}

bool Simulator::hangup(std::uint32_t mode) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = current(s);
    if (!h) return false;
    clearCall(s, h, mode);
    return true;
}

bool Simulator::sendDigits(const std::string& digits) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = current(s);
    Call* c = findCall(s, h);
    if (!c) return false;
    // Counts as sent even though the application does not listen, as false is kept for having no
    // call.
    if (!c->monitorDigits) return true;
    for (char d : digits) {
        LineMessage m;
        m.device = h;
        m.message = kLineMonitorDigits;
        // Through unsigned char, so a byte above 0x7F does not become a huge value by sign
        // extension. The digit '5' is sent as 0x35.
        m.param1 = static_cast<unsigned char>(d);
        m.param2 = kDigitModeDtmf;
        post(s, appOfCall(s, h), m);
    }
    return true;
}

bool Simulator::play(const std::string& file, std::string* error) {
    // The file is read before any lock is taken, so a slow disk holds up neither the calls nor the
    // audio.
    SF_INFO info{};
    SNDFILE* f = sf_open(file.c_str(), SFM_READ, &info);
    if (!f) {
        if (error) *error = "cannot read " + file;
        return false;
    }
    std::vector<int16_t> samples;
    const bool fits = info.samplerate == 8000 && info.channels == 1 && info.frames > 0 &&
                      info.frames < sf_count_t(kMaxRecordSamples);
    if (fits) {
        samples.resize(std::size_t(info.frames));
        // Shrinks the buffer to the samples really read, since a damaged file can hold fewer than
        // its header says.
        samples.resize(std::size_t(std::max<sf_count_t>(
            0, sf_readf_short(f, samples.data(), sf_count_t(samples.size())))));
    }
    sf_close(f);
    if (!fits) {
        if (error) *error = "not 8 kHz mono: " + file;
        return false;
    }
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, current(s));
    if (!c || !c->port) {
        if (error) *error = "no connected call";
        return false;
    }
    // The state's lock is taken first and the port's second, the same order as where callState()
    // finishes a recording.
    std::lock_guard plock(c->port->m);
    c->port->play = std::move(samples);
    c->port->pos = 0;
    return true;
}

bool Simulator::record(const std::string& file, std::string* error) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, current(s));
    if (!c || !c->port) {
        if (error) *error = "no connected call";
        return false;
    }
    std::lock_guard plock(c->port->m);
    // Only arms the port; the file is written when the recording ends by stop(), by the end of the
    // call or by closing the line. Starting again before that discards the samples taken so far
    // and uses the new name.
    c->port->recording = true;
    c->port->recordFile = file;
    c->port->recorded.clear();
    return true;
}

void Simulator::stop() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    for (auto& [h, c] : s.calls) {
        if (!c.port) continue;
        // Must come before the lock below, because finishRecording() locks the same mutex.
        c.port->finishRecording();
        std::lock_guard plock(c.port->m);
        c.port->play.clear();
        c.port->pos = 0;
    }
}

// Sets the handset of all open phones and tells each one's application. False means either a mode
// outside the four known ones or that no phone is open.
bool Simulator::hook(std::uint32_t mode) {
    if (mode != kHookOnHook && mode != kHookMic && mode != kHookSpeakerOnly &&
        mode != kHookMicSpeaker)
        return false;
    State& s = S();
    std::lock_guard lock(s.mutex);
    bool any = false;
    for (auto& [h, p] : s.phones) {
        p.handsetMode = mode;
        LineMessage m;
        m.device = h;
        m.message = kPhoneState;
        m.param1 = kPhoneStateHandsetHook;
        m.param2 = mode;
        post(s, p.app, m);
        any = true;
    }
    return any;
}

std::vector<std::string> Simulator::log() const {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // A copy, so the caller can read it without the lock while new entries arrive.
    return {s.log.begin(), s.log.end()};
}

void Simulator::clearLog() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.log.clear();
}

std::vector<ForwardEntry> Simulator::forwardings() const {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.forwards;
}

std::string Simulator::generatedDigits() const {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.digits;
}

// Gives the state name, handle, called number and caller, with "-" for an empty number. A first
// incoming call from 0301234 to 5551 reads "alerting 65537 5551 0301234"; note that CALL takes the
// two numbers the other way round.
std::string Simulator::state() const {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = current(s);
    const Call* c = findCall(s, h);
    if (!c) return "idle 0 - -";
    const std::uint32_t st = c->state;
    // States are single bits, so one mask test covers the phases before a call is connected.
    const std::uint32_t alerting =
        kCallOffering | kCallAccepted | kCallRingback | kCallProceeding | kCallDialtone;
    const char* name = st == std::uint32_t(kCallConnected)      ? "connected"
                       : st == std::uint32_t(kCallDisconnected) ? "disconnected"
                       : st == std::uint32_t(kCallOnHold)       ? "onhold"
                       : (st & alerting) != 0                   ? "alerting"
                                                                : "other";
    return std::string(name) + " " + std::to_string(h) + " " +
           platform::sim_control::field(c->called) + " " + platform::sim_control::field(c->caller);
}

// Runs one command line and returns its reply. The lock must not be held here, as the methods it
// calls each take it themselves.
std::string Simulator::control(const std::string& text) {
    namespace sc = platform::sim_control;
    const sc::ControlLine line(text);
    const std::string& command = line.command();
    if (command == "CALL") {
        if (line.size() != 2) return "ERR usage: CALL <calling> <called>";
        const std::uint32_t h = call(line.words()[0], line.words()[1]);
        return h ? "OK " + std::to_string(h) : "ERR no line is open";
    }
    if (command == "ANSWER") return answer() ? "OK" : "ERR no outgoing call to answer";
    if (command == "BUSY") return busy() ? "OK" : "ERR no call";
    if (command == "HANGUP") {
        // Without a word the normal cause is used. A word that is no number leaves mode empty,
        // which must not be confused with the default, so both cases are kept apart until the
        // check below.
        const auto mode = line.size() == 0 ? std::optional<std::uint32_t>(kDisconnectNormal)
                                           : line.number(0, 0xFFFFFFFF);
        if (line.size() > 1 || !mode) return "ERR usage: HANGUP [mode]";
        return hangup(*mode) ? "OK" : "ERR no call";
    }
    if (command == "DTMF") {
        const auto digits = line.digits();
        if (!digits) return "ERR usage: DTMF <digits>";
        return sendDigits(*digits) ? "OK" : "ERR no call";
    }
    if (command == "PLAY")
        return sc::fileCommand(line,
                               [this](const std::string& f, std::string* e) { return play(f, e); });
    if (command == "RECORD")
        return sc::fileCommand(
            line, [this](const std::string& f, std::string* e) { return record(f, e); });
    if (command == "STOP") {
        stop();
        return "OK";
    }
    if (command == "STATE") return "OK " + state();
    if (command == "HOOK") {
        const auto mode = line.size() == 1 ? line.number(0, 0xFFFFFFFF) : std::nullopt;
        // One reply covers a missing or wrong mode and the case that no phone is open, since
        // hook() returns false for both.
        if (!mode || !hook(*mode)) return "ERR usage: HOOK <1|2|4|8> (with an open phone)";
        return "OK";
    }
    if (command == "REQUEST") {
        if (line.size() != 1) return "ERR usage: REQUEST <number>";
        return requestMakeCall(line.words()[0]) == 0 ? "OK" : "ERR no recipient";
    }
    if (command == "LOG") return sc::listReply(log());
    if (command == "CLEAR") {
        clearLog();
        return "OK";
    }
    return sc::unknownCommand(line);
}

}  // namespace platform::tapi
