// What a program that loads libcapisim.so reaches: the C functions of libcapi20, and the
// exchange's driver side behind them (registration, putting and getting messages, the
// controller's data).

#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/capi/sim/exchange_state.h"

namespace capisim {

using namespace platform::capi;

// Refusals come in a fixed order: not installed, a scripted failure, a null applId, then a block
// size under 128. An application record and its id are created only after all of these pass, so a
// refused call leaves nothing to release.
unsigned Exchange::registerApplication(unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                                       unsigned maxBDataLen, unsigned* applId) {
    std::lock_guard lock(s_->mu);
    if (!s_->installed) return kErrNotInstalled;
    // A scripted result serves one registration and is then gone. A scripted 0 is used up too, but
    // lets the registration go on.
    if (s_->nextRegisterResult) {
        unsigned info = *s_->nextRegisterResult;
        s_->nextRegisterResult.reset();
        if (info != 0) return info;
    }
    if (!applId) return 0x1008;
    s_->driverFailure = 0;  // a driver loaded again
    if (maxBDataLen < 128) return 0x1002;  // logical block size too small
    const unsigned id = s_->nextApplId++;
    // Ids run from the counter up to 65535 and then start again at 1, so the wrap never yields 0.
    if (s_->nextApplId > 0xFFFF) s_->nextApplId = 1;
    State::App& a = s_->apps[id];
    a.reg.applId = id;
    a.reg.maxLogicalConnections = maxLogicalConnections;
    a.reg.maxBDataBlocks = maxBDataBlocks;
    a.reg.maxBDataLen = maxBDataLen;
    // In semaphore mode a read takes one off the counter instead of clearing it, so the descriptor
    // stays readable while counts remain. Non-blocking mode keeps the read in getMessage from
    // hanging when the counter is 0.
    a.eventFd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    *applId = id;
    // One server serves all applications: the first registration starts it and the release of the
    // last one takes it away. That is why a changed socket path has no effect while any
    // application is still registered.
    if (!s_->server) {
        s_->server = std::make_unique<platform::sim_control::ControlServer>();
        std::string error;
        const std::string path = s_->socketEnabled
                                     ? platform::sim_control::resolveControlPath(
                                           s_->socketPath, "CAPISIM_CONTROL", "capisim")
                                     : "";
        s_->server->start(
            path, [this](const std::string& line) { return control(line); },
            [this] {
                // The server calls this without the exchange's lock, and tick works on the shared
                // state, so the lock is taken here.
                std::lock_guard lock(s_->mu);
                return s_->tick();
            },
            &error);
        // A server that cannot start is only reported on stderr; the registration still succeeds.
        if (!error.empty()) std::fprintf(stderr, "capisim: %s\n", error.c_str());
    }
    return 0;
}

// Removes everything that carries the application's id before the record itself goes. The buffer
// last handed out by getMessage belongs to that record, so its pointer dies here as well.
unsigned Exchange::release(unsigned applId) {
    std::unique_ptr<platform::sim_control::ControlServer> server;
    {
        std::lock_guard lock(s_->mu);
        State::App* a = s_->app(applId);
        if (!a) return kErrIllegalAppl;
        // Only indications the application has fetched count as unanswered; those still queued are
        // dropped without a violation. The check has to run before the entries are erased below.
        for (auto& [key, p] : s_->pending)
            if (p.applId == applId && p.fetched)
                s_->violation(std::string(commandName(p.command)) + "_IND " + hex(p.address, 8) +
                              " number " + std::to_string(key.second) + " was never answered");
        std::erase_if(s_->pending, [&](const auto& kv) { return kv.second.applId == applId; });
        std::erase_if(s_->calls, [&](const auto& kv) { return kv.second.applId == applId; });
        std::erase_if(s_->unconfirmed, [&](const auto& u) { return u.applId == applId; });
        if (a->eventFd >= 0) ::close(a->eventFd);
        s_->apps.erase(applId);
        // A thread blocked in waitForMessage wakes, no longer finds its application and returns
        // kErrIllegalAppl.
        s_->cv.notify_all();
        if (s_->apps.empty()) {
            s_->player.reset();
            s_->finishRecording();
            // The server is only moved out here and stopped after the lock is released. Its
            // callbacks take the same mutex, so a stop that waits for a running callback would
            // deadlock under the lock.
            server = std::move(s_->server);
        }
    }
    if (server) server->stop();
    return 0;
}

// Takes one message from the application, logs it and passes it on by subcommand. The caller gives
// no buffer size, so the length stated in the message is the only bound on what is read.
unsigned Exchange::putMessage(unsigned applId, const std::uint8_t* message) {
    std::lock_guard lock(s_->mu);
    if (!s_->installed) return kErrNotInstalled;
    State::App* a = s_->app(applId);
    if (!a) return kErrIllegalAppl;
    if (s_->driverFailure) return s_->driverFailure;
    if (!message) return kErrIllegalCommand;
    const std::size_t length = statedLength(message);
    if (length < kHeaderSize) {
        s_->violation("message shorter than its header (" + std::to_string(length) + ")");
        return kErrIllegalCommand;
    }
    Bytes raw(message, message + length);
    // When the log is full its older half goes in one step, so the costly erase at the front
    // happens rarely rather than on each put.
    if (s_->log.size() >= kMaxLog) s_->log.erase(s_->log.begin(), s_->log.begin() + kMaxLog / 2);
    // Logging comes before the scripted failure and the id check, so the log also shows messages
    // that are then refused.
    s_->log.push_back(raw);
    // Unlike at registration, a scripted 0 also ends the put here: the caller sees success, but
    // the message has no effect.
    if (s_->nextPutResult) {
        unsigned info = *s_->nextPutResult;
        s_->nextPutResult.reset();
        return info;
    }
    CapiReader m(raw);
    if (m.applId() != applId) {
        s_->violation("message of application " + std::to_string(m.applId()) + " put as " +
                      std::to_string(applId));
        return kErrIllegalAppl;
    }
    // Applications may send only requests and responses; confirmations and indications travel the
    // other way.
    switch (m.subcommand()) {
        case kReq:
            return s_->request(*a, m);
        case kResp:
            return s_->response(*a, m);
        default:
            s_->violation("message with subcommand " + hex(m.subcommand(), 2) + " put");
            return kErrIllegalCommand;
    }
}

// Hands out the oldest queued message. The buffer stays owned by the application's record and is
// valid until its next successful get or its release. On any error the caller's pointer is null.
unsigned Exchange::getMessage(unsigned applId, std::uint8_t** message) {
    std::lock_guard lock(s_->mu);
    if (message) *message = nullptr;
    State::App* a = s_->app(applId);
    if (!a) return kErrIllegalAppl;
    if (s_->driverFailure) return s_->driverFailure;
    if (!message) return kErrIllegalCommand;
    if (a->queue.empty()) return kErrQueueEmpty;
    a->current = std::move(a->queue.front());
    a->queue.pop_front();
    if (a->eventFd >= 0) {
        std::uint64_t count;
        // Takes one count for the one message removed, which keeps the descriptor's readiness in
        // step with the queue.
        [[maybe_unused]] ssize_t n = ::read(a->eventFd, &count, sizeof count);
    }
    Bytes& b = a->current.bytes;
    // A driver's buffer always holds the length field and the length the message states.
    if (b.size() < 2) b.resize(2, 0);
    // A raw message may state more than it holds: 12 bytes stating 20 gain 8 zero bytes, so a
    // program trusting the stated length stays inside the buffer.
    if (b.size() < statedLength(b.data())) b.resize(statedLength(b.data()), 0);
    CapiReader m(b);
    if (m.hasHeader() && m.subcommand() == kInd) {
        auto p = s_->pending.find({applId, m.messageNumber()});
        // From here on the indication is owed a response, and release reports it if none came.
        if (p != s_->pending.end()) p->second.fetched = true;
        if (m.command() == kDataB3 && b.size() >= kDataB3Size64) {
            const auto pointer = a->current.data.empty()
                                     ? std::uint64_t(0)
                                     : reinterpret_cast<std::uintptr_t>(a->current.data.data());
            // Writes the data's address in little-endian order, so 0x1234 becomes 34 12 and six
            // zero bytes. It points into the current message, so the data lives exactly as long as
            // the message buffer. Empty data gives a null address.
            for (int i = 0; i < 8; ++i) b[kData64Offset + i] = (pointer >> (8 * i)) & 0xFF;
        }
    }
    *message = b.data();
    return 0;
}

// Waits until a message is queued, the driver fails or the application is released, and fetches
// nothing itself. A null timeout waits without limit; a zero one just polls.
unsigned Exchange::waitForMessage(unsigned applId, const struct timeval* timeout) {
    std::unique_lock lock(s_->mu);
    auto ready = [&] {
        // The application is looked up on every wake-up, and again after the wait, because the
        // wait gives up the lock and release may erase the record meanwhile. A pointer kept across
        // the wait could dangle.
        State::App* a = s_->app(applId);
        return !a || !a->queue.empty() || s_->driverFailure;
    };
    if (!timeout) {
        s_->cv.wait(lock, ready);
    } else {
        auto span =
            std::chrono::seconds(timeout->tv_sec) + std::chrono::microseconds(timeout->tv_usec);
        s_->cv.wait_for(lock, span, ready);
    }
    State::App* a = s_->app(applId);
    if (!a) return kErrIllegalAppl;
    // A driver failure outranks queued messages, as it does in getMessage.
    if (s_->driverFailure) return s_->driverFailure;
    return a->queue.empty() ? kErrQueueEmpty : 0;
}

// The descriptor remains the exchange's and is closed by release, so callers may poll it but must
// not close it. An unknown application gives -1.
int Exchange::fileNo(unsigned applId) {
    std::lock_guard lock(s_->mu);
    State::App* a = s_->app(applId);
    return a ? a->eventFd : -1;
}

void Exchange::manufacturer(unsigned /*controller*/, std::uint8_t* buffer) {
    std::lock_guard lock(s_->mu);
    std::memset(buffer, 0, 64);
    // At most 63 of the 64 cleared bytes are filled, so the text always ends in a zero.
    std::memcpy(buffer, s_->manufacturer.data(),
                std::min<std::size_t>(63, s_->manufacturer.size()));
}

// Fills 16 bytes: four 32-bit little-endian numbers, in the order setVersion takes them.
void Exchange::version(unsigned /*controller*/, std::uint8_t* buffer) {
    std::lock_guard lock(s_->mu);
    for (int i = 0; i < 4; ++i) {
        Bytes v = u32le(s_->version[i]);
        std::memcpy(buffer + 4 * i, v.data(), 4);
    }
}

// Needs no lock because it reads no shared state. The seven digits leave the eighth byte as the
// terminating zero.
void Exchange::serialNumber(unsigned /*controller*/, std::uint8_t* buffer) {
    std::memset(buffer, 0, 8);
    std::memcpy(buffer, "0000001", 7);
}

unsigned Exchange::profile(unsigned controller, std::uint8_t* buffer) {
    std::lock_guard lock(s_->mu);
    std::memset(buffer, 0, 64);
    if (!s_->installed) return kErrNotInstalled;
    const Profile& p = s_->profile;
    auto put16 = [&](int at, std::uint16_t v) { std::memcpy(buffer + at, u16le(v).data(), 2); };
    auto put32 = [&](int at, std::uint32_t v) { std::memcpy(buffer + at, u32le(v).data(), 4); };
    put16(0, p.controllers);
    // Controller 0 asks only for the number of controllers. Real controllers count from 1, so with
    // two of them 3 is refused, though the count is already in the buffer by then.
    if (controller == 0) return 0;
    if (controller > p.controllers) return kErrIllegalIdent;
    put16(2, p.bChannels);
    put32(4, p.globalOptions);
    put32(8, p.b1Protocols);
    put32(12, p.b2Protocols);
    put32(16, p.b3Protocols);
    return 0;
}

unsigned Exchange::installed() const {
    std::lock_guard lock(s_->mu);
    // The result is an error code, so 0 means installed.
    return s_->installed ? 0 : kErrNotInstalled;
}

}  // namespace capisim

using capisim::Exchange;

extern "C" {

// Default visibility keeps the symbol exported even if the library is built with hidden symbols,
// and C linkage gives it the plain name that programs look up.
__attribute__((visibility("default"))) unsigned capi20_register(unsigned MaxLogicalConnection,
                                                                unsigned MaxBDataBlocks,
                                                                unsigned MaxBDataLen,
                                                                unsigned* ApplIDp) {
    return Exchange::instance().registerApplication(MaxLogicalConnection, MaxBDataBlocks,
                                                    MaxBDataLen, ApplIDp);
}

__attribute__((visibility("default"))) unsigned capi20_release(unsigned ApplID) {
    return Exchange::instance().release(ApplID);
}

__attribute__((visibility("default"))) unsigned capi20_put_message(unsigned ApplID,
                                                                   unsigned char* Msg) {
    return Exchange::instance().putMessage(ApplID, Msg);
}

__attribute__((visibility("default"))) unsigned capi20_get_message(unsigned ApplID,
                                                                   unsigned char** Buf) {
    return Exchange::instance().getMessage(ApplID, Buf);
}

__attribute__((visibility("default"))) unsigned capi20_waitformessage(unsigned ApplID,
                                                                      struct timeval* TimeOut) {
    return Exchange::instance().waitForMessage(ApplID, TimeOut);
}

__attribute__((visibility("default"))) unsigned char* capi20_get_manufacturer(unsigned Ctrl,
                                                                              unsigned char* Buf) {
    // The exchange writes through the buffer unchecked, so null has to be caught here.
    if (!Buf) return nullptr;
    Exchange::instance().manufacturer(Ctrl, Buf);
    return Buf;
}

__attribute__((visibility("default"))) unsigned char* capi20_get_version(unsigned Ctrl,
                                                                         unsigned char* Buf) {
    if (!Buf) return nullptr;
    Exchange::instance().version(Ctrl, Buf);
    return Buf;
}

__attribute__((visibility("default"))) unsigned char* capi20_get_serial_number(unsigned Ctrl,
                                                                               unsigned char* Buf) {
    if (!Buf) return nullptr;
    Exchange::instance().serialNumber(Ctrl, Buf);
    return Buf;
}

__attribute__((visibility("default"))) unsigned capi20_get_profile(unsigned Controller,
                                                                   unsigned char* Buf) {
    if (!Buf) return 0x1108;
    return Exchange::instance().profile(Controller, Buf);
}

__attribute__((visibility("default"))) unsigned capi20_isinstalled(void) {
    return Exchange::instance().installed();
}

__attribute__((visibility("default"))) int capi20_fileno(unsigned ApplID) {
    return Exchange::instance().fileNo(ApplID);
}

}  // extern "C"
