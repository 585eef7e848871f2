#include "platform/capi/sim/capi_exchange.h"

#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "platform/capi/capi_bytes.h"
#include "platform/capi/sim/alaw_wav.h"
#include "platform/capi/sim/g711.h"
#include "platform/sim_control/control_line.h"
#include "platform/sim_control/control_socket.h"

namespace capisim {

using namespace platform::capi;
using platform::sim_control::ControlServer;
namespace sc = platform::sim_control;
using Clock = std::chrono::steady_clock;

const char* callStateName(CallState state) {
    switch (state) {
        case CallState::Idle:
            return "idle";
        case CallState::Alerting:
            return "alerting";
        case CallState::Connected:
            return "connected";
        case CallState::Disconnected:
            return "disconnected";
    }
    return "idle";
}

namespace {

constexpr unsigned kController = 1;
// What the exchange keeps for observation: the most recent messages and B3 bytes.
constexpr std::size_t kMaxLog = 100000;
constexpr std::size_t kMaxReceived = 16u << 20;
constexpr std::uint32_t kNcciPart = 0x10000;

// CAPI info values the exchange answers with.
constexpr std::uint16_t kErrIllegalCommand = 0x1102;
constexpr std::uint16_t kErrBusy = 0x1103;
constexpr std::uint16_t kErrQueueEmpty = 0x1104;
constexpr std::uint16_t kErrIllegalAppl = 0x1101;
constexpr std::uint16_t kErrNotInstalled = 0x1009;
constexpr std::uint16_t kErrWrongState = 0x2001;
constexpr std::uint16_t kErrIllegalIdent = 0x2002;
constexpr std::uint16_t kErrOutOfPlci = 0x2003;
constexpr std::uint16_t kErrParameterCoding = 0x2007;
constexpr std::uint16_t kErrFacilityNotSupported = 0x300B;
constexpr std::uint16_t kErrDataLength = 0x300C;
constexpr std::uint16_t kServiceNotSupported = 0x300E;
constexpr std::uint16_t kServiceWrongState = 0x3010;

const char* commandName(std::uint8_t command) {
    switch (command) {
        case kAlert:
            return "ALERT";
        case kConnect:
            return "CONNECT";
        case kConnectActive:
            return "CONNECT_ACTIVE";
        case kDisconnect:
            return "DISCONNECT";
        case kListen:
            return "LISTEN";
        case kInfo:
            return "INFO";
        case kSelectBProtocol:
            return "SELECT_B_PROTOCOL";
        case kFacility:
            return "FACILITY";
        case kConnectB3:
            return "CONNECT_B3";
        case kConnectB3Active:
            return "CONNECT_B3_ACTIVE";
        case kDisconnectB3:
            return "DISCONNECT_B3";
        case kDataB3:
            return "DATA_B3";
        default:
            return "UNKNOWN";
    }
}

std::string hex(std::uint32_t v, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, v);
    return buffer;
}

std::string text(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// Short-form BER: tag, length, content.  Long lengths (0x81 n) are read too.
struct Tlv {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;
};
std::optional<Tlv> readTlv(std::span<const std::uint8_t>& in) {
    if (in.size() < 2) return std::nullopt;
    Tlv t;
    t.tag = in[0];
    std::size_t len = in[1];
    std::size_t head = 2;
    if (len == 0x81) {
        if (in.size() < 3) return std::nullopt;
        len = in[2];
        head = 3;
    } else if (len > 0x80) {
        return std::nullopt;
    }
    if (in.size() < head + len) return std::nullopt;
    t.content = in.subspan(head, len);
    in = in.subspan(head + len);
    return t;
}

// Digits of a party-number struct: `skip` octets of type, plan and presentation first.
std::string digitsAfter(std::optional<std::span<const std::uint8_t>> s, std::size_t skip) {
    if (!s || s->size() <= skip) return {};
    return text(s->subspan(skip));
}

}  // namespace

struct Exchange::State {
    struct Message {
        Bytes bytes;
        Bytes data;  // B3 data of a DATA_B3_IND
    };
    struct App {
        Registration reg;
        std::deque<Message> queue;
        Message current;  // handed out, valid until the next get
        int eventFd = -1;
    };
    struct Pending {
        unsigned applId;
        std::uint8_t command;
        std::uint32_t address;
        std::uint16_t dataHandle;
        bool fetched = false;
    };
    struct Unconfirmed {
        unsigned applId;
        std::uint32_t ncci;
        std::uint16_t handle;
        std::uint16_t number;
    };
    struct Call {
        std::uint32_t plci = 0;
        unsigned applId = 0;
        bool outgoing = false;
        CallState state = CallState::Alerting;
        std::string called, calling;
        bool active = false;    // CONNECT_ACTIVE reached
        bool b3Up = false;      // CONNECT_B3_ACTIVE_IND sent
        bool clearing = false;  // DISCONNECT_IND sent, waiting for its response
        bool held = false;
        bool parked = false;
        std::string parkIdentity;
        std::uint32_t conferencePartner = 0;
        std::uint16_t nextDataHandle = 0;
        std::size_t dataInFlight = 0;
        std::deque<Bytes> dataQueue;
        std::uint32_t ncci() const { return plci | kNcciPart; }
    };

    mutable std::mutex mu;
    std::condition_variable cv;

    // settings
    bool installed = true;
    Profile profile;
    std::uint32_t supportedServices = 0x1F;
    std::string manufacturer = "capisim simulated exchange";
    std::uint32_t version[4] = {2, 0, 1, 0};
    std::vector<std::string> servedNumbers;
    std::string socketPath;
    bool socketEnabled = true;

    // scripting
    std::optional<unsigned> nextRegisterResult;
    std::optional<unsigned> nextPutResult;
    std::map<std::uint8_t, std::uint16_t> confirmationInfo;
    std::map<std::uint8_t, int> dropConfirmation;
    bool holdDataConf = false;
    std::deque<Unconfirmed> unconfirmed;
    std::uint16_t nextIndNumber = 1;

    // run time
    std::map<unsigned, App> apps;
    unsigned nextApplId = 1;
    std::map<std::pair<unsigned, std::uint16_t>, Pending> pending;
    std::map<std::uint32_t, Call> calls;
    CallStatus last;
    std::uint32_t lastPlci = 0;

    // observation
    std::vector<Bytes> log;
    std::vector<std::string> violations;
    Bytes received;
    std::string dtmf;
    std::vector<Forwarding> forwardings;
    bool completionRequested = false;

    // PLAY / RECORD
    struct Player {
        Bytes line;
        std::size_t pos = 0;
    };
    std::optional<Player> player;
    // The B channel of the current call while it is connected: a frame every 20 ms, the
    // played file's audio or else silence.
    bool lineClock = true;
    struct LineClock {
        std::uint32_t plci = 0;
        Clock::time_point next;
    };
    std::optional<LineClock> clock;
    std::optional<std::filesystem::path> recordFile;
    Bytes recording;

    std::unique_ptr<ControlServer> server;

    void resetSettings() {
        installed = true;
        profile = Profile{};
        supportedServices = 0x1F;
        manufacturer = "capisim simulated exchange";
        version[0] = 2, version[1] = 0, version[2] = 1, version[3] = 0;
        servedNumbers.clear();
        nextRegisterResult.reset();
        nextPutResult.reset();
        confirmationInfo.clear();
        dropConfirmation.clear();
        holdDataConf = false;
        unconfirmed.clear();
        nextIndNumber = 1;
        nextApplId = 1;
        pending.clear();
        calls.clear();
        last = CallStatus{};
        lastPlci = 0;
        log.clear();
        violations.clear();
        received.clear();
        dtmf.clear();
        forwardings.clear();
        completionRequested = false;
        player.reset();
        clock.reset();
        lineClock = true;
        recordFile.reset();
        recording.clear();
    }

    void violation(std::string what) {
        std::fprintf(stderr, "capisim: %s\n", what.c_str());
        violations.push_back(std::move(what));
    }

    App* app(unsigned applId) {
        auto it = apps.find(applId);
        return it == apps.end() ? nullptr : &it->second;
    }

    void push(App& a, Message m) {
        a.queue.push_back(std::move(m));
        if (a.eventFd >= 0) {
            std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(a.eventFd, &one, sizeof one);
        }
        cv.notify_all();
    }

    // ---- building messages to the application
    void confirm(unsigned applId, std::uint8_t command, std::uint16_t number, std::uint32_t address,
                 std::uint16_t info, const Bytes& more = {}) {
        App* a = app(applId);
        if (!a) return;
        CapiWriter w(static_cast<std::uint16_t>(applId), command, kConf, number, address);
        w.u16(info).raw(more);
        push(*a, {w.finish(), {}});
    }

    void indicate(unsigned applId, std::uint8_t command, std::uint32_t address, const Bytes& params,
                  std::uint16_t dataHandle = 0, Bytes data = {}) {
        App* a = app(applId);
        if (!a) return;
        std::uint16_t number = nextIndNumber++;
        CapiWriter w(static_cast<std::uint16_t>(applId), command, kInd, number, address);
        w.raw(params);
        pending[{applId, number}] = Pending{applId, command, address, dataHandle, false};
        push(*a, {w.finish(), std::move(data)});
    }

    static Bytes u16le(std::uint16_t v) { return {std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)}; }
    static void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
    static Bytes structure(const Bytes& content) {
        Bytes b{static_cast<std::uint8_t>(content.size())};
        append(b, content);
        return b;
    }

    void disconnectInd(Call& c, std::uint16_t reason) {
        if (c.b3Up) {
            c.b3Up = false;
            indicate(c.applId, kDisconnectB3, c.ncci(), {0, 0, 0});  // reason 0, empty NCPI
        }
        if (!c.clearing) {
            c.clearing = true;
            indicate(c.applId, kDisconnect, c.plci, u16le(reason));
        }
        c.state = CallState::Disconnected;
        c.dataQueue.clear();
        if (recordFile && c.plci == lastPlci) finishRecording();
        if (player && c.plci == lastPlci) player.reset();
        noteState(c);
    }

    void facilityInd(unsigned applId, std::uint32_t address, std::uint16_t function,
                     const Bytes& params) {
        Bytes content = u16le(function);
        append(content, structure(params));
        Bytes p = u16le(3);
        append(p, structure(content));
        indicate(applId, kFacility, address, p);
    }

    void supplementaryConf(unsigned applId, std::uint16_t number, std::uint32_t address,
                           std::uint16_t function, std::uint16_t serviceInfo,
                           const Bytes& extra = {}) {
        Bytes sub = u16le(serviceInfo);
        append(sub, extra);
        Bytes content = u16le(function);
        append(content, structure(sub));
        Bytes more = u16le(3);
        append(more, structure(content));
        confirm(applId, kFacility, number, address, 0, more);
    }

    void infoFacility(unsigned applId, std::uint32_t address, const Bytes& element) {
        Bytes p = u16le(0x1C);
        append(p, structure(element));
        indicate(applId, kInfo, address, p);
    }

    void noteState(const Call& c) {
        if (c.plci != lastPlci) return;
        last.state = c.state;
        last.plci = c.plci;
        last.called = c.called;
        last.calling = c.calling;
    }

    Call* call(std::uint32_t address) {
        auto it = calls.find(address & 0xFFFF);
        return it == calls.end() ? nullptr : &it->second;
    }

    // The current call: the most recent one that is not cleared.
    Call* current() {
        Call* c = call(lastPlci);
        if (c && !c->clearing) return c;
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (!it->second.clearing && !it->second.parked) return &it->second;
        return nullptr;
    }

    std::uint32_t newPlci() {
        for (std::uint32_t n = 1; n < 256; ++n) {
            std::uint32_t plci = kController | (n << 8);
            if (!calls.count(plci)) return plci;
        }
        return 0;
    }

    // ---- B3 data
    void pumpData(Call& c) {
        App* a = app(c.applId);
        if (!a) return;
        const std::size_t window = std::max(1u, a->reg.maxBDataBlocks);
        while (c.b3Up && !c.dataQueue.empty() && c.dataInFlight < window) {
            Bytes block = std::move(c.dataQueue.front());
            c.dataQueue.pop_front();
            std::uint16_t handle = c.nextDataHandle++;
            Bytes p{0, 0, 0, 0};  // Data32: the pointer is in Data64
            append(p, u16le(static_cast<std::uint16_t>(block.size())));
            append(p, u16le(handle));
            append(p, u16le(0));        // flags
            p.resize(p.size() + 8, 0);  // Data64, filled in when handed out
            ++c.dataInFlight;
            indicate(c.applId, kDataB3, c.ncci(), p, handle, std::move(block));
        }
    }

    void queueData(Call& c, std::span<const std::uint8_t> bytes) {
        App* a = app(c.applId);
        if (!a) return;
        std::size_t blockLen = std::clamp<std::size_t>(a->reg.maxBDataLen, 1, 2048);
        for (std::size_t i = 0; i < bytes.size(); i += blockLen) {
            auto part = bytes.subspan(i, std::min(blockLen, bytes.size() - i));
            c.dataQueue.emplace_back(part.begin(), part.end());
        }
        pumpData(c);
    }

    void finishRecording() {
        if (!recordFile) return;
        std::string error;
        if (!writeLineAudio(*recordFile, recording, &error)) violation("RECORD: " + error);
        recordFile.reset();
        recording.clear();
    }

    // The line's clock: one frame of 20 ms (160 bytes, or the registered block size when that
    // is smaller) per frame time into the current connected call, from the played file while
    // one plays, else silence.  An application that does not take its data loses frames, as
    // on a real B channel, once a second's worth waits.  Returns ms until the next frame, or
    // -1 when no call is connected.
    int tick() {
        Call* c = current();
        if (!c || !c->b3Up) {
            player.reset();
            clock.reset();
            return -1;
        }
        if (!lineClock && !player) return -1;
        const auto now = Clock::now();
        if (!clock || clock->plci != c->plci || now - clock->next > std::chrono::seconds(1))
            clock = LineClock{c->plci, now};
        App* a = app(c->applId);
        const std::size_t frame =
            std::clamp<std::size_t>(a ? a->reg.maxBDataLen : kFrameBytes, 1, kFrameBytes);
        static constexpr std::uint8_t silence = g711::codeToLine(g711::linearToALaw(0));
        while (clock->next <= now) {
            Bytes bytes(frame, silence);
            if (player) {
                const std::size_t n = std::min(frame, player->line.size() - player->pos);
                std::copy_n(player->line.begin() + long(player->pos), n, bytes.begin());
                if (!lineClock) bytes.resize(n);  // the file's last bytes, no more
                player->pos += n;
                if (player->pos >= player->line.size()) player.reset();
            }
            if (c->dataQueue.size() < kFramesKept) queueData(*c, bytes);
            clock->next += std::chrono::microseconds(frame * 125);
            if (!lineClock && !player) return -1;
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(clock->next - now);
        return static_cast<int>(std::max<long long>(1, wait.count()));
    }
    static constexpr std::size_t kFrameBytes = 160;
    static constexpr std::size_t kFramesKept = 50;

    // ---- what the application puts; each returns the put's info value
    unsigned request(App& a, const CapiReader& m);
    void facilityRequest(App& a, const CapiReader& m);
    void supplementary(App& a, const CapiReader& m, std::span<const std::uint8_t> content);
    void infoRequest(App& a, const CapiReader& m);
    unsigned dataRequest(App& a, const CapiReader& m);
    unsigned response(App& a, const CapiReader& m);
    void confirmData(unsigned applId, std::uint16_t number, std::uint32_t ncci,
                     std::uint16_t handle, std::uint16_t info) {
        if (App* a = app(applId)) {
            CapiWriter w(static_cast<std::uint16_t>(applId), kDataB3, kConf, number, ncci);
            w.u16(handle).u16(info);
            push(*a, {w.finish(), {}});
        }
    }
    void releaseConfirmations(std::size_t count) {
        while (count-- > 0 && !unconfirmed.empty()) {
            Unconfirmed u = unconfirmed.front();
            unconfirmed.pop_front();
            confirmData(u.applId, u.number, u.ncci, u.handle, 0);
        }
    }
};

// ---------------------------------------------------------------------------------------
// What the application puts.

namespace {

Bytes u32le(std::uint32_t v) {
    return {std::uint8_t(v & 0xFF), std::uint8_t((v >> 8) & 0xFF), std::uint8_t((v >> 16) & 0xFF),
            std::uint8_t(v >> 24)};
}

// Facility information elements (content without the struct's length byte) in the shapes
// the line component reads: the operation's code stands in content byte 9.
Bytes forwardingElement(std::uint8_t code, std::uint8_t invoke) {
    return {0x91, 0xA2, 0x08, 0x02, 0x02, invoke, 0x00, 0x02, 0x01, code};
}

Bytes numbersElement(const std::vector<std::string>& numbers) {
    Bytes list;
    for (const auto& n : numbers) {
        if (n.empty() || list.size() + 7 + n.size() > 200) continue;
        const auto len = static_cast<std::uint8_t>(n.size());
        Bytes item{0x30, std::uint8_t(len + 5), 0x02, 0x01, 0x00, 0x80, len};
        item.insert(item.end(), n.begin(), n.end());
        list.insert(list.end(), item.begin(), item.end());
    }
    const auto l3 = static_cast<std::uint8_t>(list.size());
    const auto l2 = static_cast<std::uint8_t>(5 + l3);
    const auto l1 = static_cast<std::uint8_t>(5 + l2);
    Bytes e{0x91, 0xA2, l1, 0x02, 0x01, 0x00, 0x30, l2, 0x02, 0x01, 0x11, 0x31, l3};
    e.insert(e.end(), list.begin(), list.end());
    return e;
}

Bytes completionElement(std::uint8_t kind, std::string number) {
    Bytes e{0x91, 0xA1, 0x00, 0x02, 0x02, 0x41, 0x00, 0x06,
            0x06, 0x04, 0x00, 0x82, 0x67, 0x01, kind};
    if (!number.empty()) {
        std::uint8_t type = 4;
        if (number.size() > 1 && number[0] == '0' && number[1] != '0') {
            type = 2;
            number.erase(0, 1);
        }
        number.resize(std::min<std::size_t>(number.size(), 200));
        Bytes arg{0x30, 0x00, 0x02, 0x01, 0x01, 0x0A, 0x01, 0x00,
                  0x0A, 0x01, 0x00, 0x02, 0x01, 0x00, type, 0x80};
        arg.push_back(static_cast<std::uint8_t>(number.size()));
        arg.insert(arg.end(), number.begin(), number.end());
        arg[1] = static_cast<std::uint8_t>(arg.size() - 2);
        e.insert(e.end(), arg.begin(), arg.end());
    }
    e[2] = static_cast<std::uint8_t>(e.size() - 3);
    return e;
}

// Bounded reads inside a struct's content.
struct SpanReader {
    std::span<const std::uint8_t> b;
    std::size_t at = 0;
    std::optional<std::uint16_t> u16() {
        if (at + 2 > b.size()) return std::nullopt;
        std::uint16_t v = static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
        at += 2;
        return v;
    }
    std::optional<std::uint32_t> u32() {
        auto lo = u16();
        auto hi = u16();
        if (!lo || !hi) return std::nullopt;
        return *lo | (static_cast<std::uint32_t>(*hi) << 16);
    }
    std::optional<std::span<const std::uint8_t>> structure() {
        if (at >= b.size() || at + 1 + b[at] > b.size()) return std::nullopt;
        auto s = b.subspan(at + 1, b[at]);
        at += 1 + b[at];
        return s;
    }
};

}  // namespace

unsigned Exchange::State::request(App& a, const CapiReader& m) {
    const unsigned id = a.reg.applId;
    const std::uint8_t cmd = m.command();
    const std::uint16_t num = m.messageNumber();
    const std::uint32_t addr = m.address();

    if (cmd == kDataB3) return dataRequest(a, m);
    if (auto drop = dropConfirmation.find(cmd); drop != dropConfirmation.end()) {
        if (--drop->second <= 0) dropConfirmation.erase(drop);
        return 0;
    }
    if (auto info = confirmationInfo.find(cmd); info != confirmationInfo.end()) {
        const std::uint16_t value = info->second;
        confirmationInfo.erase(info);
        Bytes more;
        if (cmd == kFacility) {
            more = u16le(m.u16(12).value_or(0));
            more.push_back(0);
        }
        confirm(id, cmd, num, addr, value, more);
        return 0;
    }

    switch (cmd) {
        case kAlert: {
            Call* c = call(addr);
            confirm(id, cmd, num, addr, c && !c->outgoing ? 0 : kErrIllegalIdent);
            return 0;
        }
        case kConnect: {
            if ((addr & 0x7F) == 0 || (addr & 0x7F) > profile.controllers) {
                confirm(id, cmd, num, addr, kErrIllegalIdent);
                return 0;
            }
            auto called = m.structAt(14);
            auto calling = called ? m.structAt(15 + called->size()) : std::nullopt;
            if (!called || !calling) {
                confirm(id, cmd, num, addr, kErrParameterCoding);
                return 0;
            }
            std::uint32_t plci = newPlci();
            if (!plci) {
                confirm(id, cmd, num, addr, kErrOutOfPlci);
                return 0;
            }
            Call& c = calls[plci];
            c.plci = plci;
            c.applId = id;
            c.outgoing = true;
            c.called = digitsAfter(called, 1);
            c.calling = digitsAfter(calling, 2);
            lastPlci = plci;
            noteState(c);
            confirm(id, cmd, num, plci, 0);
            return 0;
        }
        case kDisconnect: {
            Call* c = call(addr);
            if (!c || (addr & 0xFFFF0000u)) {
                confirm(id, cmd, num, addr, kErrIllegalIdent);
                return 0;
            }
            confirm(id, cmd, num, addr, 0);
            disconnectInd(*c, 0);
            return 0;
        }
        case kListen: {
            auto infoMask = m.u32(12), cipMask = m.u32(16);
            if (!infoMask || !cipMask || !m.u32(20)) {
                confirm(id, cmd, num, addr, kErrParameterCoding);
                return 0;
            }
            a.reg.infoMask = *infoMask;
            a.reg.cipMask = *cipMask;
            a.reg.listening = *cipMask != 0;
            a.reg.listenNumber = digitsAfter(m.structAt(24), 2);
            confirm(id, cmd, num, addr, 0);
            return 0;
        }
        case kInfo:
            infoRequest(a, m);
            return 0;
        case kSelectBProtocol:
            confirm(id, cmd, num, addr, call(addr) ? 0 : kErrIllegalIdent);
            return 0;
        case kFacility:
            facilityRequest(a, m);
            return 0;
        case kConnectB3: {
            Call* c = call(addr);
            if (!c) {
                confirm(id, cmd, num, addr, kErrIllegalIdent);
            } else if (!c->active || c->clearing || c->held || c->parked || c->b3Up) {
                confirm(id, cmd, num, addr, kErrWrongState);
            } else {
                confirm(id, cmd, num, c->ncci(), 0);
                c->b3Up = true;
                indicate(id, kConnectB3Active, c->ncci(), {0});
                if (server) server->wake();  // the line's clock starts
            }
            return 0;
        }
        case kDisconnectB3: {
            Call* c = call(addr);
            if (!c || !c->b3Up || addr != c->ncci()) {
                confirm(id, cmd, num, addr, kErrIllegalIdent);
                return 0;
            }
            confirm(id, cmd, num, addr, 0);
            c->b3Up = false;
            c->dataQueue.clear();
            indicate(id, kDisconnectB3, addr, {0, 0, 0});
            return 0;
        }
        default:
            violation(std::string("unknown request ") + hex(cmd, 2));
            return kErrIllegalCommand;
    }
}

unsigned Exchange::State::dataRequest(App& a, const CapiReader& m) {
    const unsigned id = a.reg.applId;
    const std::uint32_t ncci = m.address();
    const std::uint16_t num = m.messageNumber();
    const std::uint16_t handle = m.u16(18).value_or(0);
    const auto length = m.u16(16);
    const auto data64 = m.u64(kData64Offset);
    if (!length || m.size() < kDataB3Size64 || !data64) {
        violation("DATA_B3_REQ " + hex(ncci, 8) + " is not in the 64-bit form (length " +
                  std::to_string(m.size()) + ")");
        confirmData(id, num, ncci, handle, kErrParameterCoding);
        return 0;
    }
    const auto inWindow = std::count_if(unconfirmed.begin(), unconfirmed.end(),
                                        [&](const Unconfirmed& u) { return u.ncci == ncci; });
    if (static_cast<unsigned>(inWindow) >= a.reg.maxBDataBlocks) {
        violation("DATA_B3_REQ " + hex(ncci, 8) + " beyond the window of " +
                  std::to_string(a.reg.maxBDataBlocks) + " unconfirmed blocks");
        return kErrBusy;
    }
    if (auto drop = dropConfirmation.find(kDataB3); drop != dropConfirmation.end()) {
        if (--drop->second <= 0) dropConfirmation.erase(drop);
        return 0;
    }
    if (auto info = confirmationInfo.find(kDataB3); info != confirmationInfo.end()) {
        const std::uint16_t value = info->second;
        confirmationInfo.erase(info);
        confirmData(id, num, ncci, handle, value);
        return 0;
    }
    Call* c = call(ncci);
    if (!c || !c->b3Up || ncci != c->ncci()) {
        confirmData(id, num, ncci, handle, kErrIllegalIdent);
        return 0;
    }
    if (*length > a.reg.maxBDataLen) {
        violation("DATA_B3_REQ " + hex(ncci, 8) + ": " + std::to_string(*length) +
                  " bytes, registered at most " + std::to_string(a.reg.maxBDataLen));
        confirmData(id, num, ncci, handle, kErrDataLength);
        return 0;
    }
    if (*length > 0 && *data64 == 0) {
        violation("DATA_B3_REQ " + hex(ncci, 8) + " without data");
        confirmData(id, num, ncci, handle, kErrParameterCoding);
        return 0;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(*data64));
    received.insert(received.end(), data, data + *length);
    if (received.size() > kMaxReceived)  // a long demo keeps the most recent part
        received.erase(received.begin(), received.begin() + received.size() / 2);
    if (recordFile && c->plci == lastPlci) recording.insert(recording.end(), data, data + *length);
    if (holdDataConf)
        unconfirmed.push_back({id, ncci, handle, num});
    else
        confirmData(id, num, ncci, handle, 0);
    return 0;
}

void Exchange::State::facilityRequest(App& a, const CapiReader& m) {
    const unsigned id = a.reg.applId;
    const std::uint16_t num = m.messageNumber();
    const std::uint32_t addr = m.address();
    const std::uint16_t selector = m.u16(12).value_or(0xFFFF);
    auto conf = [&](std::uint16_t info, const Bytes& content) {
        Bytes more = u16le(selector);
        append(more, structure(content));
        confirm(id, kFacility, num, addr, info, more);
    };
    auto content = m.structAt(14);
    if (!content) return conf(kErrParameterCoding, {});
    const std::uint32_t options = profile.globalOptions;
    switch (selector) {
        case 0:  // handset
            return conf((options & 4) ? 0 : kErrFacilityNotSupported, {});
        case 1: {  // DTMF
            if (!(options & 8)) return conf(kErrFacilityNotSupported, {});
            SpanReader r{*content};
            auto function = r.u16();
            r.u16();
            r.u16();
            std::uint16_t dtmfInfo = 0;
            if (function == 3) {
                auto digits = r.structure();
                std::string d = digits ? text(*digits) : std::string();
                if (d.find_first_not_of("0123456789*#ABCDabcd") != std::string::npos)
                    dtmfInfo = 1;
                else
                    dtmf += d;
            } else if (function != 1 && function != 2) {
                dtmfInfo = 2;
            }
            return conf(0, u16le(dtmfInfo));
        }
        case 3:
            return supplementary(a, m, *content);
        case 4:  // external device
            return conf((options & 2) ? 0 : kErrFacilityNotSupported, {});
        default:
            return conf(kErrFacilityNotSupported, {});
    }
}

void Exchange::State::supplementary(App& a, const CapiReader& m,
                                    std::span<const std::uint8_t> content) {
    const unsigned id = a.reg.applId;
    const std::uint16_t num = m.messageNumber();
    const std::uint32_t addr = m.address();
    SpanReader r{content};
    const auto function = r.u16();
    if (!function) {
        confirm(id, kFacility, num, addr, kErrParameterCoding, {3, 0, 0});
        return;
    }
    const auto sub = r.structure().value_or(std::span<const std::uint8_t>());
    const std::uint16_t fn = *function;
    auto conf = [&](std::uint16_t serviceInfo, std::uint32_t address, const Bytes& extra = {}) {
        supplementaryConf(id, num, address, fn, serviceInfo, extra);
    };
    auto supported = [&](int bit) { return (supportedServices >> bit) & 1; };
    const Bytes reasonOk = u16le(0);
    Call* c = call(addr);
    switch (fn) {
        case 0:
            return conf(0, addr, u32le(supportedServices));
        case 1:
            return conf(0, addr);
        case 2:  // hold
            if (!supported(0)) return conf(kServiceNotSupported, addr);
            if (!c || !c->active || c->held || c->parked || c->clearing)
                return conf(kServiceWrongState, addr);
            conf(0, addr);
            if (c->b3Up) {
                c->b3Up = false;
                c->dataQueue.clear();
                indicate(id, kDisconnectB3, c->ncci(), {0, 0, 0});
            }
            c->held = true;
            return facilityInd(id, c->plci, fn, reasonOk);
        case 3:  // retrieve
            if (!supported(0)) return conf(kServiceNotSupported, addr);
            if (!c || !c->held) return conf(kServiceWrongState, addr);
            conf(0, addr);
            c->held = false;
            return facilityInd(id, c->plci, fn, reasonOk);
        case 4: {  // suspend
            if (!supported(1)) return conf(kServiceNotSupported, addr);
            if (!c || !c->active || c->parked || c->clearing) return conf(kServiceWrongState, addr);
            SpanReader sr{sub};
            auto identity = sr.structure();
            conf(0, addr);
            if (c->b3Up) {
                c->b3Up = false;
                c->dataQueue.clear();
                indicate(id, kDisconnectB3, c->ncci(), {0, 0, 0});
            }
            c->parked = true;
            c->parkIdentity = identity ? text(*identity) : std::string();
            return facilityInd(id, c->plci, fn, reasonOk);
        }
        case 5: {  // resume
            if (!supported(1)) return conf(kServiceNotSupported, addr);
            SpanReader sr{sub};
            auto identity = sr.structure();
            const std::string wanted = identity ? text(*identity) : std::string();
            for (auto& [plci, parked] : calls) {
                if (parked.parked && parked.parkIdentity == wanted) {
                    conf(0, plci);
                    parked.parked = false;
                    parked.applId = id;
                    lastPlci = plci;
                    return facilityInd(id, plci, fn, reasonOk);
                }
            }
            return conf(kServiceWrongState, addr);
        }
        case 6:    // explicit call transfer
        case 7: {  // begin three-party conference
            if (!supported(fn == 6 ? 2 : 3)) return conf(kServiceNotSupported, addr);
            SpanReader sr{sub};
            Call* other = call(sr.u32().value_or(0));
            if (!c || !other || c == other || c->clearing || other->clearing)
                return conf(kServiceWrongState, addr);
            conf(0, addr);
            facilityInd(id, c->plci, fn, reasonOk);
            if (fn == 6) {
                disconnectInd(*other, 0);
                disconnectInd(*c, 0);
            } else {
                c->conferencePartner = other->plci;
                other->held = false;
            }
            return;
        }
        case 8:  // end conference
            if (!c || !c->conferencePartner) return conf(kServiceWrongState, addr);
            conf(0, addr);
            c->conferencePartner = 0;
            return facilityInd(id, c->plci, fn, reasonOk);
        case 9:     // forwarding on
        case 10: {  // forwarding off
            if (!supported(4)) return conf(kServiceNotSupported, addr);
            SpanReader sr{sub};
            const auto handle = sr.u32();
            const auto type = sr.u16();
            sr.u16();  // basic service
            const auto served = sr.structure();
            const auto destination = fn == 9 ? sr.structure() : std::nullopt;
            if (!handle || !type || !served || (fn == 9 && !destination))
                return conf(kServiceNotSupported, addr);
            Forwarding f{digitsAfter(served, 3), digitsAfter(destination, 3), *type};
            std::erase_if(forwardings, [&](const Forwarding& g) {
                return g.served == f.served && g.type == f.type;
            });
            if (fn == 9) forwardings.push_back(f);
            conf(0, addr);
            Bytes params = u32le(*handle);
            append(params, reasonOk);
            return facilityInd(id, addr, fn, params);
        }
        case 11: {
            conf(0, addr);
            Bytes params = u32le(0);
            append(params, reasonOk);
            return facilityInd(id, addr, fn, params);
        }
        case 12: {  // interrogate numbers
            if (!supported(4)) return conf(kServiceNotSupported, addr);
            conf(0, addr);
            Bytes numbers;
            for (const auto& n : servedNumbers) {
                if (numbers.size() + n.size() + 4 > 200) break;
                Bytes party{1, 0x80, 0};
                party.insert(party.end(), n.begin(), n.end());
                append(numbers, structure(party));
            }
            Bytes params = u32le(0);
            append(params, reasonOk);
            append(params, structure(numbers));
            return facilityInd(id, addr, fn, params);
        }
        case 13:
            return conf(0, addr);
        default:
            return conf(kServiceNotSupported, addr);
    }
}

void Exchange::State::infoRequest(App& a, const CapiReader& m) {
    const unsigned id = a.reg.applId;
    const std::uint32_t addr = m.address();
    auto called = m.structAt(12);
    auto additional = called ? m.structAt(13 + called->size()) : std::nullopt;
    if (!called || !additional) {
        confirm(id, kInfo, m.messageNumber(), addr, kErrParameterCoding);
        return;
    }
    confirm(id, kInfo, m.messageNumber(), addr, 0);
    SpanReader r{*additional};
    r.structure();  // B channel information
    r.structure();  // keypad facility
    r.structure();  // user-user data
    auto facility = r.structure();
    if (!facility || facility->empty()) return;

    auto bad = [&] { violation("INFO_REQ " + hex(addr, 8) + " with a malformed facility"); };
    std::span<const std::uint8_t> in = *facility;
    auto element = readTlv(in);
    if (!element || element->tag != 0x1C || element->content.empty() || element->content[0] != 0x91)
        return bad();
    std::span<const std::uint8_t> rest = element->content.subspan(1);
    auto component = readTlv(rest);
    if (!component || component->tag != 0xA1) return bad();
    std::span<const std::uint8_t> inner = component->content;
    auto invoke = readTlv(inner);
    auto operation = readTlv(inner);
    if (!invoke || !operation) return bad();

    if (operation->tag == 0x06) {  // completion of calls to busy subscribers
        static const std::uint8_t prefix[] = {0x04, 0x00, 0x82, 0x67, 0x01};
        if (operation->content.size() == 6 &&
            std::equal(std::begin(prefix), std::end(prefix), operation->content.begin()))
            completionRequested = true;
        return;
    }
    if (operation->tag != 0x02 || operation->content.size() != 1) return bad();
    const std::uint8_t op = operation->content[0];
    if (op == 0x11) return infoFacility(id, kController, numbersElement(servedNumbers));
    if (op != 7 && op != 8) return;
    auto argument = readTlv(inner);
    if (!argument || argument->tag != 0x30) return bad();
    std::span<const std::uint8_t> arg = argument->content;
    auto procedure = readTlv(arg);
    auto basic = readTlv(arg);
    std::string destination;
    if (op == 7) {
        auto address = readTlv(arg);
        if (!address || address->tag != 0x30) return bad();
        std::span<const std::uint8_t> number = address->content;
        auto digits = readTlv(number);
        if (!digits) return bad();
        destination = text(digits->content);
    }
    auto served = readTlv(arg);
    if (!procedure || procedure->content.size() != 1 || !basic || !served) return bad();
    Forwarding f{text(served->content), destination, procedure->content[0]};
    std::erase_if(forwardings,
                  [&](const Forwarding& g) { return g.served == f.served && g.type == f.type; });
    if (op == 7) forwardings.push_back(f);
    infoFacility(id, kController, forwardingElement(op == 7 ? 9 : 10, op == 7 ? 0x21 : 0x31));
}

unsigned Exchange::State::response(App& a, const CapiReader& m) {
    const unsigned id = a.reg.applId;
    const std::uint8_t cmd = m.command();
    const std::uint16_t num = m.messageNumber();
    const std::uint32_t addr = m.address();
    const std::string name =
        std::string(commandName(cmd)) + "_RESP " + hex(addr, 8) + " number " + std::to_string(num);
    auto it = pending.find({id, num});
    if (it == pending.end()) {
        violation(name + " answers no indication");
        return 0;
    }
    const Pending p = it->second;
    if (p.command != cmd) {
        violation(name + " answers " + commandName(p.command) + "_IND");
        return 0;
    }
    pending.erase(it);
    if (p.address != addr) violation(name + " answers the indication for " + hex(p.address, 8));

    Call* c = call(addr);
    switch (cmd) {
        case kConnect: {
            if (!c || c->outgoing) return 0;
            const std::uint16_t reject = m.u16(12).value_or(0);
            if (reject == 0) {
                c->active = true;
                c->state = CallState::Connected;
                noteState(*c);
                indicate(id, kConnectActive, c->plci, {0, 0, 0});
            } else {
                disconnectInd(*c, 0);
            }
            return 0;
        }
        case kConnectActive:
            if (c && !c->outgoing && !c->clearing && !c->b3Up)
                indicate(id, kConnectB3, c->ncci(), {0});
            return 0;
        case kConnectB3:
            if (c && !c->clearing && !c->b3Up) {
                if (m.u16(12).value_or(0) == 0) {
                    c->b3Up = true;
                    indicate(id, kConnectB3Active, c->ncci(), {0});
                    if (server) server->wake();  // the line's clock starts
                } else {
                    indicate(id, kDisconnectB3, c->ncci(), {0, 0, 0});
                }
            }
            return 0;
        case kDataB3: {
            auto handle = m.u16(12);
            if (!handle || *handle != p.dataHandle)
                violation(name + ": data handle " +
                          (handle ? std::to_string(*handle) : std::string("missing")) +
                          ", expected " + std::to_string(p.dataHandle));
            if (c) {
                if (c->dataInFlight > 0) --c->dataInFlight;
                pumpData(*c);
            }
            return 0;
        }
        case kDisconnect:
            if (c) {
                noteState(*c);
                // The PLCI is gone: an arriving call that was cleared before it was
                // answered needs no answer any more.
                std::erase_if(pending, [&](const auto& kv) {
                    return kv.second.applId == id && kv.second.command == kConnect &&
                           kv.second.address == c->plci;
                });
                calls.erase(c->plci);
            }
            return 0;
        default:
            return 0;
    }
}

// ---------------------------------------------------------------------------------------
// The public face.

Exchange& Exchange::instance() {
    static Exchange exchange;
    return exchange;
}

Exchange::Exchange() : s_(new State) {}

Exchange::~Exchange() {
    std::unique_ptr<ControlServer> server;
    {
        std::lock_guard lock(s_->mu);
        server = std::move(s_->server);
    }
    if (server) server->stop();
    for (auto& [id, a] : s_->apps)
        if (a.eventFd >= 0) ::close(a.eventFd);
}

void Exchange::reset() {
    std::unique_ptr<ControlServer> server;
    {
        std::lock_guard lock(s_->mu);
        server = std::move(s_->server);
        for (auto& [id, a] : s_->apps)
            if (a.eventFd >= 0) ::close(a.eventFd);
        s_->apps.clear();
        s_->resetSettings();
        s_->cv.notify_all();
    }
    if (server) server->stop();
}

#define LOCKED std::lock_guard lock(s_->mu)

void Exchange::setInstalled(bool installed) {
    LOCKED;
    s_->installed = installed;
}
void Exchange::setProfile(const Profile& profile) {
    LOCKED;
    s_->profile = profile;
}
Profile Exchange::profile() const {
    LOCKED;
    return s_->profile;
}
void Exchange::setSupportedServices(std::uint32_t mask) {
    LOCKED;
    s_->supportedServices = mask;
}
void Exchange::setManufacturer(std::string text) {
    LOCKED;
    s_->manufacturer = std::move(text);
}
void Exchange::setVersion(std::uint32_t capiMajor, std::uint32_t capiMinor,
                          std::uint32_t makerMajor, std::uint32_t makerMinor) {
    LOCKED;
    s_->version[0] = capiMajor, s_->version[1] = capiMinor;
    s_->version[2] = makerMajor, s_->version[3] = makerMinor;
}
void Exchange::setServedNumbers(std::vector<std::string> numbers) {
    LOCKED;
    s_->servedNumbers = std::move(numbers);
}
void Exchange::setControlSocketPath(std::string path) {
    LOCKED;
    s_->socketPath = std::move(path);
}
std::string Exchange::controlSocketPath() const {
    LOCKED;
    return s_->server ? s_->server->socketPath() : std::string();
}
void Exchange::setLineClock(bool on) {
    LOCKED;
    s_->lineClock = on;
    if (s_->server) s_->server->wake();
}

void Exchange::setControlSocketEnabled(bool enabled) {
    LOCKED;
    s_->socketEnabled = enabled;
}
void Exchange::failNextRegister(unsigned info) {
    LOCKED;
    s_->nextRegisterResult = info;
}
void Exchange::failNextPut(unsigned info) {
    LOCKED;
    s_->nextPutResult = info;
}
void Exchange::setConfirmationInfo(std::uint8_t command, std::uint16_t info) {
    LOCKED;
    s_->confirmationInfo[command] = info;
}
void Exchange::dropNextConfirmation(std::uint8_t command) {
    LOCKED;
    ++s_->dropConfirmation[command];
}
void Exchange::holdDataConfirmations(bool hold) {
    LOCKED;
    s_->holdDataConf = hold;
}
void Exchange::releaseDataConfirmations(std::size_t count) {
    LOCKED;
    s_->releaseConfirmations(count);
}
void Exchange::setNextIndicationNumber(std::uint16_t number) {
    LOCKED;
    s_->nextIndNumber = number;
}

std::uint32_t Exchange::call(const std::string& calling, const std::string& called,
                             std::uint16_t cip, const CallOptions& options) {
    LOCKED;
    State::App* target = nullptr;
    for (auto& [id, a] : s_->apps) {
        const std::uint32_t mask = a.reg.cipMask;
        if (a.reg.listening && cip < 32 && ((mask >> cip) & 1 || (mask & 1))) {
            target = &a;
            break;
        }
    }
    if (!target) return 0;
    const std::uint32_t plci = s_->newPlci();
    if (!plci) return 0;
    State::Call& c = s_->calls[plci];
    c.plci = plci;
    c.applId = target->reg.applId;
    c.called = called;
    c.calling = calling;
    s_->lastPlci = plci;
    s_->noteState(c);

    Bytes params = State::u16le(cip);
    Bytes calledParty;
    if (!called.empty()) {
        calledParty.push_back(static_cast<std::uint8_t>(options.calledTypeOctet & 0xFF));
        State::append(calledParty, bytesOf(called.substr(0, 200)));
    }
    State::append(params, State::structure(calledParty));
    Bytes callingParty;
    if (!calling.empty()) {
        std::string digits = calling.substr(0, 200);
        int type = options.callingTypeOctet;
        if (type < 0) {
            type = 0x01;
            if (digits.size() > 1 && digits[0] == '0' && digits[1] != '0') {
                type = 0x21;
                digits.erase(0, 1);
            }
        }
        callingParty.push_back(static_cast<std::uint8_t>(type));
        callingParty.push_back(options.callingPresentation);
        State::append(callingParty, bytesOf(digits));
    }
    State::append(params, State::structure(callingParty));
    for (const std::string* sub : {&options.calledSubaddress, &options.callingSubaddress}) {
        Bytes s;
        if (!sub->empty()) {
            s.push_back(0x80);
            State::append(s, bytesOf(sub->substr(0, 200)));
        }
        State::append(params, State::structure(s));
    }
    params.insert(params.end(), {0, 0, 0});  // BC, LLC, HLC
    Bytes additional = options.additionalInfo;
    additional.resize(std::min<std::size_t>(additional.size(), 255));
    State::append(params, State::structure(additional));
    s_->indicate(c.applId, kConnect, plci, params);
    return plci;
}

bool Exchange::answer() {
    LOCKED;
    State::Call* c = s_->current();
    if (!c || !c->outgoing || c->active) return false;
    c->active = true;
    c->state = CallState::Connected;
    s_->noteState(*c);
    s_->indicate(c->applId, kConnectActive, c->plci, {0, 0, 0});
    return true;
}

bool Exchange::busy() {
    return hangup(0x3491);
}

bool Exchange::hangup(std::uint16_t reason) {
    LOCKED;
    State::Call* c = s_->current();
    if (!c) return false;
    s_->disconnectInd(*c, reason);
    return true;
}

bool Exchange::sendDtmf(const std::string& digits) {
    LOCKED;
    State::Call* c = s_->current();
    if (!c) return false;
    Bytes params = State::u16le(1);
    State::append(params, State::structure(bytesOf(digits.substr(0, 200))));
    s_->indicate(c->applId, kFacility, c->b3Up ? c->ncci() : c->plci, params);
    return true;
}

bool Exchange::sendHandset(const std::string& text) {
    LOCKED;
    if (s_->apps.empty()) return false;
    State::Call* c = s_->current();
    const unsigned id = c ? c->applId : s_->apps.begin()->first;
    Bytes params = State::u16le(0);
    State::append(params, State::structure(bytesOf(text.substr(0, 200))));
    s_->indicate(id, kFacility, c ? c->plci : kController, params);
    return true;
}

bool Exchange::sendData(std::span<const std::uint8_t> bytes) {
    LOCKED;
    State::Call* c = s_->current();
    if (!c || !c->b3Up) return false;
    s_->queueData(*c, bytes);
    return true;
}

bool Exchange::play(const std::filesystem::path& file, std::string* error) {
    Bytes line;
    if (!readLineAudio(file, line, error)) return false;
    LOCKED;
    State::Call* c = s_->current();
    if (!c || !c->b3Up) {
        if (error) *error = "no connected call";
        return false;
    }
    if (!s_->server) {
        if (error) *error = "no application";
        return false;
    }
    s_->player = State::Player{std::move(line), 0};
    s_->server->wake();
    return true;
}

bool Exchange::record(const std::filesystem::path& file, std::string* error) {
    if (!writeLineAudio(file, {}, error)) return false;
    LOCKED;
    s_->finishRecording();
    s_->recordFile = file;
    s_->recording.clear();
    return true;
}

void Exchange::stop() {
    LOCKED;
    s_->player.reset();
    s_->finishRecording();
}

void Exchange::sendInfo(std::uint32_t address, std::uint16_t infoNumber,
                        std::span<const std::uint8_t> element) {
    LOCKED;
    State::Call* c = s_->call(address);
    if (!c && s_->apps.empty()) return;
    Bytes params = State::u16le(infoNumber);
    Bytes content(element.begin(), element.begin() + std::min<std::size_t>(element.size(), 255));
    State::append(params, State::structure(content));
    s_->indicate(c ? c->applId : s_->apps.begin()->first, kInfo, address, params);
}

void Exchange::sendFacility(std::uint32_t address, std::uint16_t selector,
                            std::span<const std::uint8_t> parameter) {
    LOCKED;
    State::Call* c = s_->call(address);
    if (!c && s_->apps.empty()) return;
    Bytes params = State::u16le(selector);
    Bytes content(parameter.begin(),
                  parameter.begin() + std::min<std::size_t>(parameter.size(), 255));
    State::append(params, State::structure(content));
    s_->indicate(c ? c->applId : s_->apps.begin()->first, kFacility, address, params);
}

void Exchange::sendRaw(Bytes message, Bytes data) {
    LOCKED;
    if (s_->apps.empty()) return;
    State::App& a = s_->apps.begin()->second;
    CapiReader m(message);
    if (m.hasHeader() && m.subcommand() == kInd)
        s_->pending[{a.reg.applId, m.messageNumber()}] = State::Pending{
            a.reg.applId, m.command(), m.address(),
            m.command() == kDataB3 ? m.u16(18).value_or(0) : std::uint16_t(0), false};
    s_->push(a, {std::move(message), std::move(data)});
}

bool Exchange::endConference() {
    LOCKED;
    for (auto& [plci, c] : s_->calls) {
        if (c.conferencePartner) {
            c.conferencePartner = 0;
            s_->facilityInd(c.applId, plci, 0x800C, State::u16le(0));
            return true;
        }
    }
    return false;
}

void Exchange::offerCompletion(std::uint8_t kind, const std::string& number) {
    LOCKED;
    if (s_->apps.empty()) return;
    State::Call* c = s_->current();
    const bool onCall = kind == 1 && c;
    s_->infoFacility(onCall ? c->applId : s_->apps.begin()->first, onCall ? c->plci : kController,
                     completionElement(kind, number));
}

std::vector<Bytes> Exchange::log() const {
    LOCKED;
    return s_->log;
}
void Exchange::clearLog() {
    LOCKED;
    s_->log.clear();
}
std::vector<std::string> Exchange::violations() const {
    LOCKED;
    return s_->violations;
}
void Exchange::clearViolations() {
    LOCKED;
    s_->violations.clear();
}
std::vector<std::string> Exchange::unansweredIndications() const {
    LOCKED;
    std::vector<std::string> out;
    for (const auto& [key, p] : s_->pending)
        if (p.fetched)
            out.push_back(std::string(commandName(p.command)) + "_IND " + hex(p.address, 8) +
                          " number " + std::to_string(key.second));
    return out;
}
CallStatus Exchange::state() const {
    LOCKED;
    return s_->last;
}
std::vector<Registration> Exchange::registrations() const {
    LOCKED;
    std::vector<Registration> out;
    for (const auto& [id, a] : s_->apps) out.push_back(a.reg);
    return out;
}
Bytes Exchange::receivedData() const {
    LOCKED;
    return s_->received;
}
std::string Exchange::receivedDtmf() const {
    LOCKED;
    return s_->dtmf;
}
std::vector<Forwarding> Exchange::forwardings() const {
    LOCKED;
    return s_->forwardings;
}
bool Exchange::completionRequested() const {
    LOCKED;
    return s_->completionRequested;
}
std::size_t Exchange::unconfirmedData() const {
    LOCKED;
    return s_->unconfirmed.size();
}
std::size_t Exchange::pendingIndications() const {
    LOCKED;
    std::size_t n = 0;
    for (const auto& [id, a] : s_->apps) n += a.queue.size();
    return n;
}

// ---- the driver side

unsigned Exchange::registerApplication(unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                                       unsigned maxBDataLen, unsigned* applId) {
    LOCKED;
    if (!s_->installed) return kErrNotInstalled;
    if (s_->nextRegisterResult) {
        unsigned info = *s_->nextRegisterResult;
        s_->nextRegisterResult.reset();
        if (info != 0) return info;
    }
    if (!applId) return 0x1008;
    if (maxBDataLen < 128) return 0x1002;  // logical block size too small
    const unsigned id = s_->nextApplId++;
    if (s_->nextApplId > 0xFFFF) s_->nextApplId = 1;
    State::App& a = s_->apps[id];
    a.reg.applId = id;
    a.reg.maxLogicalConnections = maxLogicalConnections;
    a.reg.maxBDataBlocks = maxBDataBlocks;
    a.reg.maxBDataLen = maxBDataLen;
    a.eventFd = ::eventfd(0, EFD_SEMAPHORE | EFD_NONBLOCK | EFD_CLOEXEC);
    *applId = id;
    if (!s_->server) {
        s_->server = std::make_unique<ControlServer>();
        std::string error;
        const std::string path =
            s_->socketEnabled ? sc::resolveControlPath(s_->socketPath, "CAPISIM_CONTROL", "capisim")
                              : "";
        s_->server->start(
            path, [this](const std::string& line) { return control(line); },
            [this] {
                LOCKED;
                return s_->tick();
            },
            &error);
        if (!error.empty()) std::fprintf(stderr, "capisim: %s\n", error.c_str());
    }
    return 0;
}

unsigned Exchange::release(unsigned applId) {
    std::unique_ptr<ControlServer> server;
    {
        LOCKED;
        State::App* a = s_->app(applId);
        if (!a) return kErrIllegalAppl;
        for (auto& [key, p] : s_->pending)
            if (p.applId == applId && p.fetched)
                s_->violation(std::string(commandName(p.command)) + "_IND " + hex(p.address, 8) +
                              " number " + std::to_string(key.second) + " was never answered");
        std::erase_if(s_->pending, [&](const auto& kv) { return kv.second.applId == applId; });
        std::erase_if(s_->calls, [&](const auto& kv) { return kv.second.applId == applId; });
        std::erase_if(s_->unconfirmed, [&](const auto& u) { return u.applId == applId; });
        if (a->eventFd >= 0) ::close(a->eventFd);
        s_->apps.erase(applId);
        s_->cv.notify_all();
        if (s_->apps.empty()) {
            s_->player.reset();
            s_->finishRecording();
            server = std::move(s_->server);
        }
    }
    if (server) server->stop();
    return 0;
}

unsigned Exchange::putMessage(unsigned applId, const std::uint8_t* message) {
    LOCKED;
    if (!s_->installed) return kErrNotInstalled;
    State::App* a = s_->app(applId);
    if (!a) return kErrIllegalAppl;
    if (!message) return kErrIllegalCommand;
    const std::size_t length = statedLength(message);
    if (length < kHeaderSize) {
        s_->violation("message shorter than its header (" + std::to_string(length) + ")");
        return kErrIllegalCommand;
    }
    Bytes raw(message, message + length);
    if (s_->log.size() >= kMaxLog) s_->log.erase(s_->log.begin(), s_->log.begin() + kMaxLog / 2);
    s_->log.push_back(raw);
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

unsigned Exchange::getMessage(unsigned applId, std::uint8_t** message) {
    LOCKED;
    if (message) *message = nullptr;
    State::App* a = s_->app(applId);
    if (!a) return kErrIllegalAppl;
    if (!message) return kErrIllegalCommand;
    if (a->queue.empty()) return kErrQueueEmpty;
    a->current = std::move(a->queue.front());
    a->queue.pop_front();
    if (a->eventFd >= 0) {
        std::uint64_t count;
        [[maybe_unused]] ssize_t n = ::read(a->eventFd, &count, sizeof count);
    }
    Bytes& b = a->current.bytes;
    // A driver's buffer always holds the length field and the length the message states.
    if (b.size() < 2) b.resize(2, 0);
    if (b.size() < statedLength(b.data())) b.resize(statedLength(b.data()), 0);
    CapiReader m(b);
    if (m.hasHeader() && m.subcommand() == kInd) {
        auto p = s_->pending.find({applId, m.messageNumber()});
        if (p != s_->pending.end()) p->second.fetched = true;
        if (m.command() == kDataB3 && b.size() >= kDataB3Size64) {
            const auto pointer = a->current.data.empty()
                                     ? std::uint64_t(0)
                                     : reinterpret_cast<std::uintptr_t>(a->current.data.data());
            for (int i = 0; i < 8; ++i) b[kData64Offset + i] = (pointer >> (8 * i)) & 0xFF;
        }
    }
    *message = b.data();
    return 0;
}

unsigned Exchange::waitForMessage(unsigned applId, const struct timeval* timeout) {
    std::unique_lock lock(s_->mu);
    auto ready = [&] {
        State::App* a = s_->app(applId);
        return !a || !a->queue.empty();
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
    return a->queue.empty() ? kErrQueueEmpty : 0;
}

int Exchange::fileNo(unsigned applId) {
    LOCKED;
    State::App* a = s_->app(applId);
    return a ? a->eventFd : -1;
}

void Exchange::manufacturer(unsigned /*controller*/, std::uint8_t* buffer) {
    LOCKED;
    std::memset(buffer, 0, 64);
    std::memcpy(buffer, s_->manufacturer.data(),
                std::min<std::size_t>(63, s_->manufacturer.size()));
}

void Exchange::version(unsigned /*controller*/, std::uint8_t* buffer) {
    LOCKED;
    for (int i = 0; i < 4; ++i) {
        Bytes v = u32le(s_->version[i]);
        std::memcpy(buffer + 4 * i, v.data(), 4);
    }
}

void Exchange::serialNumber(unsigned /*controller*/, std::uint8_t* buffer) {
    std::memset(buffer, 0, 8);
    std::memcpy(buffer, "0000001", 7);
}

unsigned Exchange::profile(unsigned controller, std::uint8_t* buffer) {
    LOCKED;
    std::memset(buffer, 0, 64);
    if (!s_->installed) return kErrNotInstalled;
    const Profile& p = s_->profile;
    auto put16 = [&](int at, std::uint16_t v) {
        std::memcpy(buffer + at, State::u16le(v).data(), 2);
    };
    auto put32 = [&](int at, std::uint32_t v) { std::memcpy(buffer + at, u32le(v).data(), 4); };
    put16(0, p.controllers);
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
    LOCKED;
    return s_->installed ? 0 : kErrNotInstalled;
}

// ---- the control protocol

namespace {

// One logged message as hex bytes: "0C 00 01 00 ...".
std::string hexBytes(const Bytes& message) {
    std::string line;
    for (std::size_t i = 0; i < message.size(); ++i) {
        char h[4];
        std::snprintf(h, sizeof h, i ? " %02X" : "%02X", message[i]);
        line += h;
    }
    return line;
}

}  // namespace

std::string Exchange::control(const std::string& text) {
    const sc::ControlLine line(text);
    const std::string& command = line.command();
    if (command == "CALL") {
        const auto cip = line.size() == 3 ? line.number(2, 31) : std::optional<std::uint32_t>(1);
        if (line.size() < 2 || line.size() > 3 || !cip)
            return "ERR usage: CALL <calling> <called> [cip]";
        const std::uint32_t plci =
            call(line.words()[0], line.words()[1], static_cast<std::uint16_t>(*cip));
        return plci ? "OK " + std::to_string(plci) : "ERR no application listens";
    }
    if (command == "ANSWER") return answer() ? "OK" : "ERR no outgoing call to answer";
    if (command == "BUSY") return busy() ? "OK" : "ERR no call";
    if (command == "HANGUP") {
        const auto cause =
            line.size() == 0 ? std::optional<std::uint32_t>(0x3490) : line.number(0, 0xFFFF);
        if (line.size() > 1 || !cause) return "ERR usage: HANGUP [cause]";
        return hangup(static_cast<std::uint16_t>(*cause)) ? "OK" : "ERR no call";
    }
    if (command == "DTMF") {
        const auto digits = line.digits();
        if (!digits) return "ERR usage: DTMF <digits>";
        return sendDtmf(*digits) ? "OK" : "ERR no call";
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
    if (command == "STATE") {
        const CallStatus st = state();
        return "OK " + std::string(callStateName(st.state)) + " " + std::to_string(st.plci) + " " +
               sc::field(st.called) + " " + sc::field(st.calling);
    }
    if (command == "LOG") {
        std::vector<std::string> lines;
        for (const Bytes& message : log()) lines.push_back(hexBytes(message));
        return sc::listReply(lines);
    }
    if (command == "CLEAR") {
        clearLog();
        return "OK";
    }
    return sc::unknownCommand(line);
}

}  // namespace capisim
