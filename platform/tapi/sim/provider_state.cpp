/*
 * Keeps the simulated provider's one shared state and carries out what requests do to it. A
 * request passes through asyncRequest, which numbers it, queues its reply and then runs its
 * effect; effects change calls through callState, which also opens and closes the call's audio
 * port and posts the new state. Messages go through the Qt event queue, so applications hear of a
 * change only later, on the main thread. Recorded audio is collected in the port and written to a
 * file when the call ends.
 */
#include "platform/tapi/sim/provider_state.h"

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <cstdio>
#include <cstring>

namespace platform::tapi::sim {

void CallPort::read(char* data, uint32_t bytes) {
    std::lock_guard lock(m);
    // The device comes back after it took the file's last samples: the file has played.
    if (!play.empty() && pos >= play.size()) {
        play.clear();
        pos = 0;
    }
    // Whatever the file does not fill stays zero, which is silence in 16-bit PCM. With 5 bytes,
    // two samples are copied and the last byte remains zero.
    std::memset(data, 0, bytes);
    for (uint32_t i = 0; i + 1 < bytes && pos < play.size(); i += 2, ++pos)
        std::memcpy(data + i, &play[pos], 2);
}

void CallPort::write(const char* data, uint32_t bytes) {
    std::lock_guard lock(m);
    if (!recording) return;
    // The limit is 8000 * 60 * 30 = 14,400,000 samples; later ones are dropped while the call goes
    // on.
    for (uint32_t i = 0; i + 1 < bytes && recorded.size() < kMaxRecordSamples; i += 2) {
        int16_t s;
        std::memcpy(&s, data + i, 2);
        recorded.push_back(s);
    }
}

void CallPort::finishRecording() {
    std::lock_guard lock(m);
    if (!recording) return;
    // Clearing the flag first makes a second call do nothing and stops write from adding samples.
    recording = false;
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    // Without waiting in a pipe for a reader (one put in the file's place meanwhile): only
    // a plain file is written.
    const int fd = ::open(recordFile.c_str(), O_RDWR | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    struct stat st {};
    // The file is emptied only after it has proved to be a plain one, which is why open is not
    // asked to truncate it.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) == 0) {
        // SF_TRUE hands the descriptor over, so sf_close closes it too.
        if (SNDFILE* f = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE)) {
            sf_write_short(f, recorded.data(), sf_count_t(recorded.size()));
            sf_close(f);
        } else {
            ::close(fd);
        }
    } else if (fd >= 0) {
        ::close(fd);
    }
    recorded.clear();
}

// Replaces the devices only; applications, lines and calls stay as they are.
void defaults(State& s) {
    s.devices.clear();
    LineDevCaps caps;
    caps.name = "Kalvex ISDN-Leitung 1";
    caps.phoneName = "Kalvex Telefon 1";
    s.devices.push_back(caps);
}

State& S() {
    // The language runs this initialiser once, even with several threads, so the devices are in
    // place before anyone can take the lock.
    static State* s = [] {
        static State fresh;
        defaults(fresh);
        return &fresh;
    }();
    return *s;
}

void logRequest(State& s, std::string line) {
    s.log.push_back(std::move(line));
    while (s.log.size() > kMaxLog) s.log.pop_front();
}

void post(State& s, std::uint32_t appHandle, LineMessage m) {
    auto it = s.apps.find(appHandle);
    if (it == s.apps.end() || !QCoreApplication::instance()) return;
    // The queued message does not keep the application alive; after a shutdown the lock below
    // fails or finds `alive` false.
    std::weak_ptr<App> weak = it->second;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak, m] {
            auto app = weak.lock();
            if (!app) return;
            {
                // The lock ends before the callback runs, because the callback may call functions
                // that take this non-recursive mutex again.
                std::lock_guard lock(S().mutex);
                if (!app->alive) return;
            }
            app->callback(m);
        },
        Qt::QueuedConnection);
}

std::uint32_t appOfCall(State& s, std::uint32_t call) {
    auto c = s.calls.find(call);
    if (c == s.calls.end()) return 0;
    auto l = s.lines.find(c->second.line);
    return l == s.lines.end() ? 0 : l->second.app;
}

void callState(State& s, std::uint32_t handle, std::uint32_t state, std::uint32_t mode) {
    auto it = s.calls.find(handle);
    if (it == s.calls.end()) return;
    Call& c = it->second;
    c.state = state;
    c.mode = mode;
    // A call returning from hold keeps its port; only a call without one gets a new one.
    if (state == kCallConnected && !c.port) {
        c.port = std::make_shared<CallPort>();
        c.waveDevice = platform::audio::registerLinePort(c.port);
    }
    // clearCall passes through both states; the first releases the port and the second finds none.
    if ((state == kCallDisconnected || state == kCallIdle) && c.port) {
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

void clearCall(State& s, std::uint32_t handle, std::uint32_t mode) {
    callState(s, handle, kCallDisconnected, mode);
    callState(s, handle, kCallIdle);
}

void dropLine(State& s, std::uint32_t line) {
    for (auto c = s.calls.begin(); c != s.calls.end();) {
        if (c->second.line != line) {
            ++c;
            continue;
        }
        if (c->second.port) {
            c->second.port->finishRecording();
            platform::audio::unregisterLinePort(c->second.waveDevice);
        }
        // erase returns the next entry, so the loop goes on without touching the removed one.
        c = s.calls.erase(c);
    }
    s.lines.erase(line);
}

std::uint32_t currentCall(State& s) {
    std::uint32_t best = 0;
    std::uint64_t order = 0;
    for (auto& [h, c] : s.calls) {
        // Of calls with orders 3 and 5 where the latter is idle, the one with 3 is chosen.
        if (c.state == kCallIdle || c.order < order) continue;
        best = h;
        order = c.order;
    }
    return best;
}

long asyncRequest(State& s, const std::string& name, std::uint32_t appHandle, std::uint32_t device,
                  const std::function<void()>& effect, bool zeroDeviceOnFailure) {
    const std::uint32_t id = s.nextRequest++;
    // Numbers stay between 1 and 0x7FFFFFFF, so a returned number cannot be mistaken for a
    // negative error or for 0.
    if (s.nextRequest > 0x7FFFFFFF) s.nextRequest = 1;
    long result = 0;
    // A planned failure applies once, and is used up even if the request is also silent.
    if (auto f = s.failures.find(name); f != s.failures.end()) {
        result = f->second;
        s.failures.erase(f);
    }
    // A silent request gets its number but neither a reply nor its effect.
    if (s.silent.erase(name)) return id;
    LineMessage m;
    m.device = result < 0 && zeroDeviceOnFailure ? 0 : device;
    m.message = kLineReply;
    m.param1 = id;
    m.param2 = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(result));
    if (s.holding.erase(name)) {
        s.held.push_back({appHandle, m, result == 0 ? effect : std::function<void()>()});
        return id;
    }
    // The reply is queued before the effect posts its state messages, so it arrives first.
    post(s, appHandle, m);
    if (result == 0 && effect) effect();
    return id;
}

std::string hex8(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
}

Call* findCall(State& s, std::uint32_t handle) {
    auto it = s.calls.find(handle);
    return it == s.calls.end() ? nullptr : &it->second;
}

}  // namespace platform::tapi::sim
