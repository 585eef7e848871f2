// The simulated provider's far end, as tests and the control socket drive it.

#include "platform/tapi/sim/simulator.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sim_control/control_line.h"
#include "platform/sim_control/control_socket.h"
#include "platform/fs/regular_file.h"
#include "platform/tapi/sim/provider_state.h"

namespace platform::tapi {

namespace sim {

namespace {

// Built on first use and kept until the program ends, so openControlSocket() and
// setControlSocketEnabled() act on the same server.
platform::sim_control::ControlServer& server() {
    static platform::sim_control::ControlServer srv;
    return srv;
}

}  // namespace

// A server that is already running is left as it is. The flag is read under the state lock, but
// the lock is released before start(), because the handler given to it runs control(), and the
// commands there take that lock themselves.
void openControlSocket() {
    if (server().running()) return;
    {
        std::lock_guard lock(S().mutex);
        if (!S().socketEnabled) return;
    }
    server().start(
        platform::sim_control::resolveControlPath({}, "TAPISIM_CONTROL", "tapisim"),
        [](const std::string& line) { return Simulator::instance().control(line); }, nullptr,
        nullptr);
}

}  // namespace sim

using namespace sim;

Simulator::Simulator() = default;

Simulator& Simulator::instance() {
    static Simulator sim;
    return sim;
}

// Empties the whole state under one lock and then lets defaults() fill in the starting values, so
// no other thread sees it half cleared.
void Simulator::reset() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // The flag is set through the pointer before the map drops its entry, so code that still holds
    // the same application object can see that it has ended.
    for (auto& [h, app] : s.apps) app->alive = false;
    // Wave device numbers are registered with the audio layer, outside this state. They must be
    // withdrawn before s.calls is cleared, because the numbers are kept in the calls.
    for (auto& [h, c] : s.calls)
        if (c.port) platform::audio::unregisterLinePort(c.waveDevice);
    s.apps.clear();
    s.lines.clear();
    s.phones.clear();
    s.calls.clear();
    s.parked.clear();
    s.failures.clear();
    s.silent.clear();
    s.holding.clear();
    s.held.clear();
    s.log.clear();
    s.forwards.clear();
    s.digits.clear();
    defaults(s);
}

void Simulator::setLineDevices(std::vector<LineDevCaps> devices) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.devices = std::move(devices);
}

// Enabling only sets the flag; the socket opens with the next openControlSocket(). Disabling stops
// the server after the inner block has released the state lock, so a command still being handled
// can take the lock and finish.
void Simulator::setControlSocketEnabled(bool enabled) {
    {
        State& s = S();
        std::lock_guard lock(s.mutex);
        s.socketEnabled = enabled;
    }
    if (!enabled) server().stop();
}

// Keyed by request name: a second call for the same name before the request arrives replaces the
// first result, it does not queue another failure.
void Simulator::failNextRequest(const std::string& name, long result) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.failures[name] = result;
}

// A flag and not a count, as in holdNextReply: two calls before the request arrives have the
// effect of one.
void Simulator::dropNextReply(const std::string& name) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.silent[name] = true;
}

void Simulator::holdNextReply(const std::string& name) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    s.holding[name] = true;
}

void Simulator::releaseHeldReplies() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Each reply is posted before its effect runs, so the application is told the result ahead of
    // the messages that the effect posts.
    while (!s.held.empty()) {
        // The entry is moved out and popped before it is used, so an effect that changes s.held
        // cannot pull it away from under this loop.
        State::HeldReply h = std::move(s.held.front());
        s.held.pop_front();
        post(s, h.app, h.reply);
        if (h.effect) h.effect();
    }
}

bool Simulator::charge(std::vector<std::uint8_t> bytes) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = currentCall(s);
    Call* c = findCall(s, h);
    if (!c) return false;
    // The bytes are stored first. The message names only the kind of change, so the data has to be
    // in the call by the time the application reacts to it.
    c->charging = std::move(bytes);
    LineMessage m;
    m.device = h;
    m.message = kLineCallInfo;
    m.param1 = kInfoCharging;
    post(s, appOfCall(s, h), m);
    return true;
}

// Needs a line opened with owner privilege; a line that only monitors is not enough. The map is
// sorted, so with several owners the lowest line handle gets the call. Without one, 0 is returned
// and nothing is created.
std::uint32_t Simulator::call(const std::string& calling, const std::string& called,
                              std::uint32_t reason) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    std::uint32_t line = 0;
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
    // Rises with each call made here, so a later call has a higher order than an earlier one.
    c.order = ++s.order;
    // The record has to be in the map before callState runs, which is given only the handle and
    // not c.
    s.calls[handle] = c;
    callState(s, handle, kCallOffering);
    return handle;
}

bool Simulator::answer() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = currentCall(s);
    Call* c = findCall(s, h);
    // Only a call that the application placed can be answered from the far end. An incoming one is
    // the application's to answer, and a connected one has been answered already.
    if (!c || c->incoming || c->state == kCallConnected) return false;
    callState(s, h, kCallConnected);
    return true;
}

bool Simulator::busy() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = currentCall(s);
    if (!h) return false;
    // Busy is reported before the call is cleared, so the application learns the reason first. The
    // direction is not checked: an incoming call that is still ringing can be made busy too.
    callState(s, h, kCallBusy);
    clearCall(s, h, kDisconnectBusy);
    return true;
}

bool Simulator::hangup(std::uint32_t mode) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = currentCall(s);
    if (!h) return false;
    clearCall(s, h, mode);
    return true;
}

bool Simulator::sendDigits(const std::string& digits) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = currentCall(s);
    Call* c = findCall(s, h);
    if (!c) return false;
    // Digits that the application did not ask to hear count as sent, so the result is false only
    // when there is no call.
    if (!c->monitorDigits) return true;
    for (char d : digits) {
        LineMessage m;
        m.device = h;
        m.message = kLineMonitorDigits;
        // Without the cast, a char above 127 could be negative and widen to a huge param1. The
        // digit '5' arrives as 53.
        m.param1 = static_cast<unsigned char>(d);
        m.param2 = kDigitModeDtmf;
        post(s, appOfCall(s, h), m);
    }
    return true;
}

// The file is opened, checked and read before the state lock is taken, so a slow disk does not
// hold up the other calls. The samples are handed to the port only at the end, so a failure leaves
// what is playing untouched.
bool Simulator::play(const std::string& file, std::string* error) {
    // Without waiting in a pipe for a writer: only a plain file is read.
    struct stat st {};
    const int fd = platform::fs::openRegularFile(file, O_RDONLY, &st);
    if (fd < 0) {
        // errno still belongs to the failed open here. A folder or a pipe gets the first text, a
        // missing file the second.
        if (error) *error = (errno == EISDIR || errno == EINVAL ? "not a plain file: " : "cannot read ") + file;
        return false;
    }
    SF_INFO info{};
    // SF_TRUE hands the descriptor over to libsndfile, so sf_close closes it as well.
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
    if (!f) {
        if (error) *error = "cannot read " + file;
        return false;
    }
    std::vector<int16_t> samples;
    // The length is tested before the buffer is sized from it, so a header that claims a huge
    // count cannot cause a huge allocation. An empty file fails as well.
    const bool fits = info.samplerate == 8000 && info.channels == 1 && info.frames > 0 &&
                      info.frames < sf_count_t(kMaxRecordSamples);
    if (fits) {
        samples.resize(std::size_t(info.frames));
        // Cuts the buffer to the frames really read, as a header may promise more than the file
        // holds. The lower bound of 0 keeps a negative count from becoming an enormous size.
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
    Call* c = findCall(s, currentCall(s));
    if (!c || !c->port) {
        if (error) *error = "no connected call";
        return false;
    }
    // The state lock comes first and the port's lock second, as in record(), stop() and playing().
    // Code that took them the other way round could deadlock with these.
    std::lock_guard plock(c->port->m);
    c->port->play = std::move(samples);
    c->port->pos = 0;
    return true;
}

bool Simulator::record(const std::string& file, std::string* error) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, currentCall(s));
    if (!c || !c->port) {
        if (error) *error = "no connected call";
        return false;
    }
    // The recording is written when it ends: into a plain file (new or old), never into a
    // pipe or a device.
    if (struct stat st {}; ::stat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (error) *error = "not a plain file: " + file;
        return false;
    }
    std::lock_guard plock(c->port->m);
    c->port->recording = true;
    c->port->recordFile = file;
    // Samples of a recording still under way are dropped and the new file name takes over; nothing
    // is written here for the old one.
    c->port->recorded.clear();
    return true;
}

// Goes through all calls that have a port, not just the current one, so playback also ends on a
// call that a newer one has replaced.
void Simulator::stop() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    for (auto& [h, c] : s.calls) {
        if (!c.port) continue;
        // Called before the port's lock is taken. Check what finishRecording locks before moving
        // it below plock.
        c.port->finishRecording();
        std::lock_guard plock(c.port->m);
        c.port->play.clear();
        c.port->pos = 0;
    }
}

bool Simulator::playing() const {
    State& s = S();
    std::lock_guard lock(s.mutex);
    for (auto& [h, c] : s.calls) {
        if (!c.port) continue;
        std::lock_guard plock(c.port->m);
        // The position plays no part: a file taken to its last sample counts as playing until the
        // buffer is emptied.
        if (!c.port->play.empty()) return true;
    }
    return false;
}

// Accepts exactly one of the four modes, so a combination such as 3 is refused. It applies to all
// open phones and returns false when there is none.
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

bool Simulator::closeLines() {
    State& s = S();
    std::lock_guard lock(s.mutex);
    // Works on a copy because dropLine takes the line out of s.lines, which would break the
    // iteration. The copy also keeps l.app at hand for the message that follows.
    const std::map<std::uint32_t, Line> lines = s.lines;
    for (const auto& [h, l] : lines) {
        dropLine(s, h);
        LineMessage m;
        m.device = h;
        m.message = kLineClose;
        post(s, l.app, m);
    }
    return !lines.empty();
}

std::vector<std::string> Simulator::log() const {
    State& s = S();
    std::lock_guard lock(s.mutex);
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

std::string Simulator::state() const {
    State& s = S();
    std::lock_guard lock(s.mutex);
    const std::uint32_t h = currentCall(s);
    const Call* c = findCall(s, h);
    if (!c) return "idle 0 - -";
    const std::uint32_t st = c->state;
    // Call states are single bits, so one test against this mask covers all five states before the
    // call is connected.
    const std::uint32_t alerting =
        kCallOffering | kCallAccepted | kCallRingback | kCallProceeding | kCallDialtone;
    const char* name = st == std::uint32_t(kCallConnected)      ? "connected"
                       : st == std::uint32_t(kCallDisconnected) ? "disconnected"
                       : st == std::uint32_t(kCallOnHold)       ? "onhold"
                       : (st & alerting) != 0                   ? "alerting"
                                                                : "other";
    // The called number comes before the calling one, the reverse of CALL's arguments: after CALL
    // 0301234 5551, 5551 is the first of the two.
    return std::string(name) + " " + std::to_string(h) + " " +
           platform::sim_control::field(c->called) + " " + platform::sim_control::field(c->caller);
}

}  // namespace platform::tapi
