/*
 * Plays the network side of CAPI for registered applications: it takes their requests and
 * responses, keeps the calls, and queues the confirmations and indications they read back.
 * request() answers through confirm() or confirmData(), while indicate() also files a pending
 * entry that response() must find again, and that response often triggers the next step of a call.
 * B channel data runs through queueData() and pumpData() towards the application and through
 * dataRequest() from it. tick() drives both directions in time by way of tickLine() and carry(),
 * all on the same shared state.
 */
#include "platform/capi/sim/exchange_state.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/capi/sim/alaw_wav.h"
#include "platform/capi/sim/g711.h"

namespace capisim {

using namespace platform::capi;

// Names a command for the texts of violations; the strings are literals, so the pointer stays
// valid.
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

// `digits` is the least number of hex digits, padded with zeros: hex(0x101, 8) gives "0x00000101".
// The buffer holds the eight digits a 32-bit value can need, with prefix and terminator; a width
// above 13 would be cut.
std::string hex(std::uint32_t v, int digits) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "0x%0*X", digits, v);
    return buffer;
}

namespace {

std::string text(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Short-form BER: tag, length, content.  Long lengths (0x81 n) are read too.
struct Tlv {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;
};
// Reads one element and moves `in` behind it, so repeated calls walk through neighbours. On
// failure it returns nothing and leaves `in` where it was. The content is a view into the caller's
// bytes and lives no longer than they do.
std::optional<Tlv> readTlv(std::span<const std::uint8_t>& in) {
    if (in.size() < 2) return std::nullopt;
    Tlv t;
    t.tag = in[0];
    std::size_t len = in[1];
    std::size_t head = 2;
    // After 0x81 the next byte is the length, so the header has three bytes; longer length forms
    // are refused below.
    if (len == 0x81) {
        if (in.size() < 3) return std::nullopt;
        len = in[2];
        head = 3;
    } else if (len > 0x80) {
        return std::nullopt;
    }
    // A length that reaches past the input is refused here, before subspan() would go out of
    // range.
    if (in.size() < head + len) return std::nullopt;
    t.content = in.subspan(head, len);
    in = in.subspan(head + len);
    return t;
}

// Digits of a party-number struct: `skip` octets of type, plan and presentation first.
std::string digitsAfter(std::optional<std::span<const std::uint8_t>> s, std::size_t skip) {
    // A missing struct, or one with nothing after the skipped octets, counts as an empty number
    // rather than an error.
    if (!s || s->size() <= skip) return {};
    return text(s->subspan(skip));
}

// Facility information elements (content without the struct's length byte) in the shapes
// the line component reads: the operation's code stands in content byte 9.
Bytes forwardingElement(std::uint8_t code, std::uint8_t invoke) {
    return {0x91, 0xA2, 0x08, 0x02, 0x02, invoke, 0x00, 0x02, 0x01, code};
}

Bytes numbersElement(const std::vector<std::string>& numbers) {
    Bytes list;
    for (const auto& n : numbers) {
        // The 7 is the header that each item gets below. Empty numbers and those that would push
        // the list past 200 bytes are left out, which also keeps the three lengths computed below
        // within one byte: at most 200, 205 and 210.
        if (n.empty() || list.size() + 7 + n.size() > 200) continue;
        const auto len = static_cast<std::uint8_t>(n.size());
        // The inner length counts the five bytes after it that come before the digits, plus the
        // digits: "123" gives len 3, length byte 8 and an item of 10 bytes.
        Bytes item{0x30, std::uint8_t(len + 5), 0x02, 0x01, 0x00, 0x80, len};
        item.insert(item.end(), n.begin(), n.end());
        list.insert(list.end(), item.begin(), item.end());
    }
    // The lengths are built from the inside out, each adding the five header bytes of the level it
    // encloses. A list of 10 bytes gives l3 = 10, l2 = 15 and l1 = 20.
    const auto l3 = static_cast<std::uint8_t>(list.size());
    const auto l2 = static_cast<std::uint8_t>(5 + l3);
    const auto l1 = static_cast<std::uint8_t>(5 + l2);
    Bytes e{0x91, 0xA2, l1, 0x02, 0x01, 0x00, 0x30, l2, 0x02, 0x01, 0x11, 0x31, l3};
    e.insert(e.end(), list.begin(), list.end());
    return e;
}

// Bounded reads inside a struct's content.
struct SpanReader {
    std::span<const std::uint8_t> b;
    std::size_t at = 0;
    // Little-endian, as CAPI messages are: the bytes 03 00 give 3. A read past the end returns
    // nothing and does not move `at`.
    std::optional<std::uint16_t> u16() {
        if (at + 2 > b.size()) return std::nullopt;
        std::uint16_t v = static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
        at += 2;
        return v;
    }
    std::optional<std::uint32_t> u32() {
        // Two statements fix the order of the reads; inside one expression the compiler could read
        // the high word first.
        auto lo = u16();
        auto hi = u16();
        if (!lo || !hi) return std::nullopt;
        return *lo | (static_cast<std::uint32_t>(*hi) << 16);
    }
    std::optional<std::span<const std::uint8_t>> structure() {
        // The first byte is the struct's length, and both it and the content must lie inside `b`.
        // Bytes 02 41 42 give a view of two bytes and move `at` by three; an empty struct is valid
        // and moves it by one.
        if (at >= b.size() || at + 1 + b[at] > b.size()) return std::nullopt;
        auto s = b.subspan(at + 1, b[at]);
        at += 1 + b[at];
        return s;
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// The state and the messages it sends.

void Exchange::State::resetSettings() {
    installed = true;
    profile = Profile{};
    // Five bits, 0 to 4, that supplementary() tests before it performs a service; 0x1F turns all
    // of them on.
    supportedServices = 0x1F;
    manufacturer = "capisim simulated exchange";
    version[0] = 2, version[1] = 0, version[2] = 1, version[3] = 0;
    servedNumbers.clear();
    nextRegisterResult.reset();
    nextPutResult.reset();
    driverFailure = 0;
    confirmationInfo.clear();
    dropConfirmation.clear();
    holdDataConf = false;
    unconfirmed.clear();
    lineRate = false;
    timeDriven = false;
    carriedUntil.reset();
    carryMicros = 0;
    stalledUntil = {};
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
    // A recording still running is dropped here without being written, unlike in
    // finishRecording().
    recordFile.reset();
    recording.clear();
}

// Notes a breach of the protocol by the application, on stderr and in the list; the message being
// handled goes on or is refused as its caller decides.
void Exchange::State::violation(std::string what) {
    std::fprintf(stderr, "capisim: %s\n", what.c_str());
    violations.push_back(std::move(what));
}

Exchange::State::App* Exchange::State::app(unsigned applId) {
    auto it = apps.find(applId);
    return it == apps.end() ? nullptr : &it->second;
}

// The message is queued before either signal, so a reader woken by the descriptor or by the
// condition variable finds it there.
void Exchange::State::push(App& a, Message m) {
    a.queue.push_back(std::move(m));
    if (a.eventFd >= 0) {
        // An eventfd takes writes of exactly eight bytes and adds the value to its counter.
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(a.eventFd, &one, sizeof one);
    }
    cv.notify_all();
}

// Sends a confirmation with the request's own message number, by which the application matches the
// two. `more` follows the info word and must already be coded. An application that is not
// registered gets nothing, without an error.
void Exchange::State::confirm(unsigned applId, std::uint8_t command, std::uint16_t number,
                              std::uint32_t address, std::uint16_t info, const Bytes& more) {
    App* a = app(applId);
    if (!a) return;
    CapiWriter w(static_cast<std::uint16_t>(applId), command, kConf, number, address);
    w.u16(info).raw(more);
    push(*a, {w.finish(), {}});
}

void Exchange::State::indicate(unsigned applId, std::uint8_t command, std::uint32_t address,
                               const Bytes& params, std::uint16_t dataHandle, Bytes data) {
    App* a = app(applId);
    if (!a) return;
    // Indications have their own numbering; the response has to repeat this number.
    std::uint16_t number = nextIndNumber++;
    CapiWriter w(static_cast<std::uint16_t>(applId), command, kInd, number, address);
    w.raw(params);
    // Filed under application and number for response(), which checks command, address and data
    // handle against it. It is set before the message is handed over, so an answer can't come too
    // early.
    pending[{applId, number}] = Pending{applId, command, address, dataHandle, false};
    push(*a, {w.finish(), std::move(data)});
}

// Clears a call from the exchange's side, the B channel first and the call itself after it. The
// call stays in `calls` until the application answers DISCONNECT_IND; only then is its PLCI free
// again.
void Exchange::State::disconnectInd(Call& c, std::uint16_t reason) {
    if (c.b3Up) {
        c.b3Up = false;
        indicate(c.applId, kDisconnectB3, c.ncci(), {0, 0, 0});  // reason 0, empty NCPI
    }
    // `clearing` makes a second clearing harmless: the application sees one DISCONNECT_IND per
    // call, even if it asks to disconnect while one is on its way.
    if (!c.clearing) {
        c.clearing = true;
        indicate(c.applId, kDisconnect, c.plci, u16le(reason));
    }
    c.state = CallState::Disconnected;
    c.dataQueue.clear();
    // Recording and playing belong to the latest call, so clearing another one leaves them
    // running.
    if (recordFile && c.plci == lastPlci) finishRecording();
    if (player && c.plci == lastPlci) player.reset();
    noteState(c);
}

// Wraps the parameters twice: selector 3, then a struct of function and parameter struct. Function
// 2 with the parameters 00 00 gives 03 00 05 02 00 02 00 00.
void Exchange::State::facilityInd(unsigned applId, std::uint32_t address, std::uint16_t function,
                                  const Bytes& params) {
    Bytes content = u16le(function);
    append(content, structure(params));
    Bytes p = u16le(3);
    append(p, structure(content));
    indicate(applId, kFacility, address, p);
}

// The same nesting as in facilityInd(), with the service's result in front of the extra data. The
// outer info stays 0 even when the service is refused; the refusal stands in `serviceInfo` alone.
void Exchange::State::supplementaryConf(unsigned applId, std::uint16_t number,
                                        std::uint32_t address, std::uint16_t function,
                                        std::uint16_t serviceInfo, const Bytes& extra) {
    Bytes sub = u16le(serviceInfo);
    append(sub, extra);
    Bytes content = u16le(function);
    append(content, structure(sub));
    Bytes more = u16le(3);
    append(more, structure(content));
    confirm(applId, kFacility, number, address, 0, more);
}

void Exchange::State::infoFacility(unsigned applId, std::uint32_t address, const Bytes& element) {
    Bytes p = u16le(0x1C);
    append(p, structure(element));
    indicate(applId, kInfo, address, p);
}

// Copies the latest call into `last`, which keeps its values after the call has been erased. Other
// calls are ignored, so lastPlci must be set before this is called for a new one.
void Exchange::State::noteState(const Call& c) {
    if (c.plci != lastPlci) return;
    last.state = c.state;
    last.plci = c.plci;
    last.called = c.called;
    last.calling = c.calling;
}

Exchange::State::Call* Exchange::State::call(std::uint32_t address) {
    // The low 16 bits are the PLCI, so a PLCI and an NCCI of the same call both find it. Callers
    // that need one exact form compare the address themselves.
    auto it = calls.find(address & 0xFFFF);
    return it == calls.end() ? nullptr : &it->second;
}

// Picks the call that the audio works on: the latest one unless it is being cleared, else the one
// with the highest PLCI that is neither being cleared nor parked. The result may be null.
Exchange::State::Call* Exchange::State::current() {
    Call* c = call(lastPlci);
    if (c && !c->clearing) return c;
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
        if (!it->second.clearing && !it->second.parked) return &it->second;
    return nullptr;
}

// The call number stands above the controller's byte, from 1 to 255, and the lowest free one is
// taken. A PLCI is reused once its call is erased; 0 means that all are taken.
std::uint32_t Exchange::State::newPlci() {
    for (std::uint32_t n = 1; n < 256; ++n) {
        std::uint32_t plci = kController | (n << 8);
        if (!calls.count(plci)) return plci;
    }
    return 0;
}

// Hands out queued blocks while the application has fewer unanswered ones than it registered for.
// Each DATA_B3_RESP lowers dataInFlight and calls this again, so a slow reader holds back the
// queue.
void Exchange::State::pumpData(Call& c) {
    App* a = app(c.applId);
    if (!a) return;
    // At least one block may be open, or a registration with 0 would never receive data.
    const std::size_t window = std::max(1u, a->reg.maxBDataBlocks);
    while (c.b3Up && !c.dataQueue.empty() && c.dataInFlight < window) {
        Bytes block = std::move(c.dataQueue.front());
        c.dataQueue.pop_front();
        std::uint16_t handle = c.nextDataHandle++;
        Bytes p{0, 0, 0, 0};  // Data32: the pointer is in Data64
        // The size is taken before the block is moved into the message below, which leaves it
        // empty.
        append(p, u16le(static_cast<std::uint16_t>(block.size())));
        append(p, u16le(handle));
        append(p, u16le(0));        // flags
        p.resize(p.size() + 8, 0);  // Data64, filled in when handed out
        ++c.dataInFlight;
        indicate(c.applId, kDataB3, c.ncci(), p, handle, std::move(block));
    }
}

// Cuts the bytes into blocks of the registered size and starts sending: 160 bytes with a limit of
// 64 become blocks of 64, 64 and 32.
void Exchange::State::queueData(Call& c, std::span<const std::uint8_t> bytes) {
    App* a = app(c.applId);
    if (!a) return;
    // The lower bound of 1 keeps the loop below moving; with a step of 0 it would not end.
    std::size_t blockLen = std::clamp<std::size_t>(a->reg.maxBDataLen, 1, 2048);
    for (std::size_t i = 0; i < bytes.size(); i += blockLen) {
        auto part = bytes.subspan(i, std::min(blockLen, bytes.size() - i));
        c.dataQueue.emplace_back(part.begin(), part.end());
    }
    pumpData(c);
}

// Writes the collected audio and ends the recording. A failed write is noted as a violation, and
// the audio is dropped in that case too, so the next recording starts empty.
void Exchange::State::finishRecording() {
    if (!recordFile) return;
    std::string error;
    if (!writeLineAudio(*recordFile, recording, &error)) violation("RECORD: " + error);
    recordFile.reset();
    recording.clear();
}

// Runs the work that is due in both directions and returns the milliseconds until the next run, or
// -1 for none. Waiting blocks limit the wait to 5: a wait of 20 or -1 becomes 5, while 3 stays 3.
int Exchange::State::tick() {
    const auto t = now();
    carry(t);
    int wait = tickLine(t);
    // While blocks wait for the line, it carries them on at its pace.
    if (lineRate && !timeDriven && !unconfirmed.empty()) wait = wait < 0 ? 5 : std::min(wait, 5);
    return wait;
}

void Exchange::State::noteReceived(std::span<const std::uint8_t> bytes) {
    received.insert(received.end(), bytes.begin(), bytes.end());
    // Half is dropped at once, which leaves room for many more blocks before the rest has to be
    // moved again.
    if (received.size() > kMaxReceived)  // a long demo keeps the most recent part
        received.erase(received.begin(), received.begin() + received.size() / 2);
}

// Lets the line take the application's blocks at 8000 bytes a second and confirms each one when
// its time has passed. Time gained since the last run is saved in carryMicros, and the oldest
// block is confirmed when the savings cover its length.
void Exchange::State::carry(Clock::time_point t) {
    if (!lineRate) {
        carriedUntil.reset();
        return;
    }
    // The first run has no earlier time to count from and only sets the start. The maximum on the
    // next line keeps the mark from moving back, so no stretch of time is counted twice.
    Clock::time_point from = carriedUntil.value_or(t);
    carriedUntil = std::max(from, t);
    if (unconfirmed.empty() || holdDataConf) {
        carryMicros = 0;  // an idle line saves no time for later blocks
        return;
    }
    // Stalled time does not count. With `from` at 0, now at 100 ms and a stall until 60 ms, 40 ms
    // remain; a stall that lasts beyond now leaves nothing, and the next line returns.
    if (stalledUntil > from) from = std::min(stalledUntil, t);
    if (t <= from) return;
    carryMicros += std::chrono::duration_cast<std::chrono::microseconds>(t - from).count();
    static constexpr long long kMicrosPerByte = 125;  // 8000 bytes a second
    while (!unconfirmed.empty()) {
        Unconfirmed& u = unconfirmed.front();
        const long long need = static_cast<long long>(u.data.size()) * kMicrosPerByte;
        // The rest is kept for the next block: 160 bytes need 20000 microseconds, so 25000 saved
        // confirm one block and leave 5000.
        if (carryMicros < need) break;
        carryMicros -= need;
        noteReceived(u.data);
        // Moved out before the pop, because `u` refers to the queue's front and would dangle after
        // it.
        const Unconfirmed done = std::move(u);
        unconfirmed.pop_front();
        confirmData(done.applId, done.number, done.ncci, done.handle, 0);
    }
    if (unconfirmed.empty()) carryMicros = 0;
}

// Sends the audio that is due to the current call, frame by frame, and returns the milliseconds
// until the next frame or -1. With lineClock on, silence flows when no file plays; with it off,
// only the file's own bytes are sent.
int Exchange::State::tickLine(Clock::time_point now) {
    Call* c = current();
    // Without a B channel there is nothing to play to, so a file in progress is given up, not
    // paused.
    if (!c || !c->b3Up) {
        player.reset();
        clock.reset();
        return -1;
    }
    if (!lineClock && !player) return -1;
    // The clock starts anew for another call or after a delay of more than a second. Shorter
    // delays are made up by the loop below: 50 ms late with frames of 20 ms sends three frames at
    // once.
    if (!clock || clock->plci != c->plci || now - clock->next > std::chrono::seconds(1))
        clock = LineClock{c->plci, now};
    App* a = app(c->applId);
    // A frame is kept within the application's registered block size and has at least one byte, so
    // the clock below moves on in each round.
    const std::size_t frame =
        std::clamp<std::size_t>(a ? a->reg.maxBDataLen : kFrameBytes, 1, kFrameBytes);
    static constexpr std::uint8_t silence = g711::codeToLine(g711::linearToALaw(0));
    while (clock->next <= now) {
        Bytes bytes(frame, silence);
        if (player) {
            // The file's last piece may be shorter than a frame; the rest then stays silence while
            // the line's clock runs.
            const std::size_t n = std::min(frame, player->line.size() - player->pos);
            std::copy_n(player->line.begin() + long(player->pos), n, bytes.begin());
            if (!lineClock) bytes.resize(n);  // the file's last bytes, no more
            player->pos += n;
            if (player->pos >= player->line.size()) player.reset();
        }
        // When the application falls behind, the frame is dropped, but the file position and the
        // clock still move on, so playing keeps to real time.
        if (c->dataQueue.size() < kFramesKept) queueData(*c, bytes);
        // One byte lasts 125 microseconds: a frame of 160 bytes moves the clock by 20 ms.
        clock->next += std::chrono::microseconds(frame * 125);
        if (!lineClock && !player) return -1;
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(clock->next - now);
    // The cast rounds down, so 0.4 ms would become 0 and the thread would spin; 1 is the least
    // wait.
    return static_cast<int>(std::max<long long>(1, wait.count()));
}

// DATA_B3_CONF has its own layout, with the data handle before the info word, so confirm() can't
// be used for it.
void Exchange::State::confirmData(unsigned applId, std::uint16_t number, std::uint32_t ncci,
                                  std::uint16_t handle, std::uint16_t info) {
    if (App* a = app(applId)) {
        CapiWriter w(static_cast<std::uint16_t>(applId), kDataB3, kConf, number, ncci);
        w.u16(handle).u16(info);
        push(*a, {w.finish(), {}});
    }
}
// Confirms up to `count` of the oldest waiting blocks. A block held under holdDataConf was stored
// without its bytes, since dataRequest() had noted them already; one waiting for the paced line
// still carries them and is noted here.
void Exchange::State::releaseConfirmations(std::size_t count) {
    while (count-- > 0 && !unconfirmed.empty()) {
        Unconfirmed u = unconfirmed.front();
        unconfirmed.pop_front();
        noteReceived(u.data);
        confirmData(u.applId, u.number, u.ncci, u.handle, 0);
    }
}

// ---------------------------------------------------------------------------------------
// What the application puts.

unsigned Exchange::State::request(App& a, const CapiReader& m) {
    const unsigned id = a.reg.applId;
    const std::uint8_t cmd = m.command();
    const std::uint16_t num = m.messageNumber();
    const std::uint32_t addr = m.address();

    // Data goes first because it applies the two overrides below itself, after its own checks of
    // form and window.
    if (cmd == kDataB3) return dataRequest(a, m);
    if (auto drop = dropConfirmation.find(cmd); drop != dropConfirmation.end()) {
        // The value counts the confirmations still to be withheld: 2 swallows two requests of this
        // command, and neither is carried out.
        if (--drop->second <= 0) dropConfirmation.erase(drop);
        return 0;
    }
    if (auto info = confirmationInfo.find(cmd); info != confirmationInfo.end()) {
        const std::uint16_t value = info->second;
        // Used once: the next request of this command gets the chosen info instead of being
        // carried out, and the one after it runs normally.
        confirmationInfo.erase(info);
        Bytes more;
        // A FACILITY confirmation has to carry the selector and a struct; the single 0 is an empty
        // struct.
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
            // Only an arriving call can be alerted, so an outgoing or unknown one is an illegal
            // identifier.
            confirm(id, cmd, num, addr, c && !c->outgoing ? 0 : kErrIllegalIdent);
            return 0;
        }
        case kConnect: {
            if ((addr & 0x7F) == 0 || (addr & 0x7F) > profile.controllers) {
                confirm(id, cmd, num, addr, kErrIllegalIdent);
                return 0;
            }
            auto called = m.structAt(14);
            // The next struct begins after the length byte and content of this one: a called
            // number of 4 bytes at offset 14 puts the calling number at 19.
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
            // The confirmation carries the new PLCI in place of the controller; this is how the
            // application learns it. The call then waits until the exchange answers or clears it.
            confirm(id, cmd, num, plci, 0);
            return 0;
        }
        case kDisconnect: {
            Call* c = call(addr);
            // The address must be a bare PLCI; an NCCI would find the same call through call() but
            // is refused.
            if (!c || (addr & 0xFFFF0000u)) {
                confirm(id, cmd, num, addr, kErrIllegalIdent);
                return 0;
            }
            // The confirmation must go out before the indications that clearing the call produces.
            confirm(id, cmd, num, addr, 0);
            disconnectInd(*c, 0);
            return 0;
        }
        case kListen: {
            auto infoMask = m.u32(12), cipMask = m.u32(16);
            // The second CIP mask has to be present, but its value is not used.
            if (!infoMask || !cipMask || !m.u32(20)) {
                confirm(id, cmd, num, addr, kErrParameterCoding);
                return 0;
            }
            a.reg.infoMask = *infoMask;
            a.reg.cipMask = *cipMask;
            // A CIP mask of 0 ends listening, while the registration stays.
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
            // The full NCCI is compared, because call() looks at the low half only.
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

// Takes one block from the application. Breaches of form or size are noted as violations and
// confirmed with an error; a full window is refused through the return value, with no
// confirmation.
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
    // Blocks stay unconfirmed only while confirmations are held or the line is paced. With a
    // window of 7 and seven waiting on this NCCI, the eighth is refused.
    const auto inWindow = std::count_if(unconfirmed.begin(), unconfirmed.end(),
                                        [&](const Unconfirmed& u) { return u.ncci == ncci; });
    if (static_cast<unsigned>(inWindow) >= a.reg.maxBDataBlocks) {
        violation("DATA_B3_REQ " + hex(ncci, 8) + " beyond the window of " +
                  std::to_string(a.reg.maxBDataBlocks) + " unconfirmed blocks");
        return kErrBusy;
    }
    // A swallowed block does not enter `unconfirmed`, so it takes no place in the window.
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
    // A null pointer is accepted only for an empty block.
    if (*length > 0 && *data64 == 0) {
        violation("DATA_B3_REQ " + hex(ncci, 8) + " without data");
        confirmData(id, num, ncci, handle, kErrParameterCoding);
        return 0;
    }
    // The message carries an address in this process, and the application must keep `length` bytes
    // readable there during the call. What is needed later is copied before returning.
    const auto* data = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(*data64));
    if (recordFile && c->plci == lastPlci) recording.insert(recording.end(), data, data + *length);
    if (lineRate) {
        // The line takes the block once it has carried those before it.
        carry(now());
        unconfirmed.push_back({id, ncci, handle, num, Bytes(data, data + *length)});
        if (server) server->wake();
        return 0;
    }
    noteReceived({data, *length});
    // Held blocks are stored without data, because the bytes were noted on the line above.
    if (holdDataConf)
        unconfirmed.push_back({id, ncci, handle, num});
    else
        confirmData(id, num, ncci, handle, 0);
    return 0;
}

// Dispatches on the facility selector. Selectors 0, 1 and 4 depend on bits in the profile's global
// options, so a changed profile makes them refuse; a missing content struct is a coding error.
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
            // Skips two words that stand between the function and the digits.
            r.u16();
            r.u16();
            std::uint16_t dtmfInfo = 0;
            if (function == 3) {
                auto digits = r.structure();
                std::string d = digits ? text(*digits) : std::string();
                // One bad character rejects the whole string with result 1 and stores none of it.
                // The outer info is 0 even then.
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

// Carries out the supplementary services. A performed service is first confirmed; for most
// functions a facility indication with reason 0 follows as the network's answer. A refused one
// gets just the confirmation, with its result in serviceInfo.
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
    // A missing parameter struct reads as empty, so the reads further down return nothing instead
    // of failing here.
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
            // A held call loses its B channel, and retrieving it does not bring the channel back;
            // the application has to connect it again.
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
            // The identity is the key for resuming; suspending without one stores an empty
            // identity, which a resume without one matches.
            c->parkIdentity = identity ? text(*identity) : std::string();
            return facilityInd(id, c->plci, fn, reasonOk);
        }
        case 5: {  // resume
            if (!supported(1)) return conf(kServiceNotSupported, addr);
            SpanReader sr{sub};
            auto identity = sr.structure();
            const std::string wanted = identity ? text(*identity) : std::string();
            // Looks through the calls of every application, so another one may pick the call up.
            // The call then belongs to it, and its own PLCI, not the request's address, goes into
            // the answer.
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
            // A transfer takes both calls away from the application, the other one first. A
            // conference keeps both, notes the partner on this call and takes the other off hold.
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
            // The destination is required only for turning forwarding on; turning it off leaves it
            // empty.
            if (!handle || !type || !served || (fn == 9 && !destination))
                return conf(kServiceNotSupported, addr);
            Forwarding f{digitsAfter(served, 3), digitsAfter(destination, 3), *type};
            // One entry is kept per served number and type: the old one is removed first, and only
            // function 9 adds a new one. Turning off a forwarding that isn't set is therefore no
            // error.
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
                // The 4 covers the three octets in front of the number and the struct's length
                // byte. The limit keeps the enclosing structs short enough for a one-byte length.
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

// Handles INFO_REQ, whose facility part can carry forwarding, the query for served numbers or a
// request for call completion. The request is confirmed before that part is read, so a malformed
// one shows up as a violation, not as an error to the application.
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
    // Each read moves `inner` on, so the invoke identifier, the operation and later the argument
    // must be taken in this order.
    auto invoke = readTlv(inner);
    auto operation = readTlv(inner);
    if (!invoke || !operation) return bad();

    if (operation->tag == 0x06) {  // completion of calls to busy subscribers
        static const std::uint8_t prefix[] = {0x04, 0x00, 0x82, 0x67, 0x01};
        // The first five bytes must match; the sixth may be anything.
        if (operation->content.size() == 6 &&
            std::equal(std::begin(prefix), std::end(prefix), operation->content.begin()))
            completionRequested = true;
        return;
    }
    if (operation->tag != 0x02 || operation->content.size() != 1) return bad();
    const std::uint8_t op = operation->content[0];
    if (op == 0x11) return infoFacility(id, kController, numbersElement(servedNumbers));
    // Only 7 (forwarding on) and 8 (forwarding off) are carried out; other operations are ignored
    // without a violation.
    if (op != 7 && op != 8) return;
    auto argument = readTlv(inner);
    if (!argument || argument->tag != 0x30) return bad();
    std::span<const std::uint8_t> arg = argument->content;
    auto procedure = readTlv(arg);
    auto basic = readTlv(arg);
    std::string destination;
    // Only operation 7 has the destination element, which stands between the basic service and the
    // served number; for 8 the served number comes next.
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
    // The same rule as in supplementary(): a new entry replaces the one with equal served number
    // and type.
    std::erase_if(forwardings,
                  [&](const Forwarding& g) { return g.served == f.served && g.type == f.type; });
    if (op == 7) forwardings.push_back(f);
    infoFacility(id, kController, forwardingElement(op == 7 ? 9 : 10, op == 7 ? 0x21 : 0x31));
}

// Matches a response with its indication and takes the call a step further. An accepted arriving
// call goes from CONNECT_RESP to CONNECT_ACTIVE_IND, then to CONNECT_B3_IND and, once that is
// accepted, to CONNECT_B3_ACTIVE_IND.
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
    // A response of the wrong kind leaves the entry pending, so the right one can still follow.
    if (p.command != cmd) {
        violation(name + " answers " + commandName(p.command) + "_IND");
        return 0;
    }
    pending.erase(it);
    // A wrong address is only noted; the steps below then act on the call the response names.
    if (p.address != addr) violation(name + " answers the indication for " + hex(p.address, 8));

    Call* c = call(addr);
    switch (cmd) {
        case kConnect: {
            if (!c || c->outgoing) return 0;
            // A missing reject word counts as 0, which accepts the call.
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
            // For an outgoing call the application opens the B channel itself with CONNECT_B3_REQ.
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
                    // Refusing the B channel ends only that channel; the call itself stays
                    // connected.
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
                // A wrong handle is noted above, but the window still moves on, so one mistake
                // doesn't stop the flow of data.
                if (c->dataInFlight > 0) --c->dataInFlight;
                pumpData(*c);
            }
            return 0;
        }
        case kDisconnect:
            if (c) {
                // Must come before the erase, which destroys `c`; `last` then still shows the
                // ended call.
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

}  // namespace capisim
