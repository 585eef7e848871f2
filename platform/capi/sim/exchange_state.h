#pragma once
// The simulated exchange's state machine, shared by the files that make up the exchange
// (not part of the library's interface):
//  - exchange_state.cpp: the state and what it does with what the application puts (the
//    requests and responses of CAPI 2.0), the messages it sends back, the line's clock;
//  - capi_exchange.cpp:  the interface for tests (settings, scripting, the far end,
//    observation);
//  - capi_exports.cpp:   the driver side that the library's C functions call;
//  - exchange_control.cpp: the control socket's text protocol.
// Every member of State is used with `mu` held.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/capi/capi_bytes.h"
#include "platform/capi/sim/capi_exchange.h"
#include "platform/sim_control/control_socket.h"

namespace capisim {

using platform::capi::CapiReader;

inline constexpr unsigned kController = 1;
// What the exchange keeps for observation: the most recent messages and B3 bytes.
inline constexpr std::size_t kMaxLog = 100000;
inline constexpr std::size_t kMaxReceived = 16u << 20;
inline constexpr std::uint32_t kNcciPart = 0x10000;

// CAPI info values the exchange answers with.
inline constexpr std::uint16_t kErrIllegalCommand = 0x1102;
inline constexpr std::uint16_t kErrBusy = 0x1103;
inline constexpr std::uint16_t kErrQueueEmpty = 0x1104;
inline constexpr std::uint16_t kErrIllegalAppl = 0x1101;
inline constexpr std::uint16_t kErrNotInstalled = 0x1009;
inline constexpr std::uint16_t kErrWrongState = 0x2001;
inline constexpr std::uint16_t kErrIllegalIdent = 0x2002;
inline constexpr std::uint16_t kErrOutOfPlci = 0x2003;
inline constexpr std::uint16_t kErrParameterCoding = 0x2007;
inline constexpr std::uint16_t kErrFacilityNotSupported = 0x300B;
inline constexpr std::uint16_t kErrDataLength = 0x300C;
inline constexpr std::uint16_t kServiceNotSupported = 0x300E;
inline constexpr std::uint16_t kServiceWrongState = 0x3010;

// "CONNECT", "DATA_B3", ... ("UNKNOWN" for other commands).
const char* commandName(std::uint8_t command);
// "0x" and `digits` upper-case hexadecimal digits.
std::string hex(std::uint32_t v, int digits);

// Little-endian words and CAPI structs (a length byte, then the content).
inline Bytes u16le(std::uint16_t v) {
    return {std::uint8_t(v & 0xFF), std::uint8_t(v >> 8)};
}
inline Bytes u32le(std::uint32_t v) {
    return {std::uint8_t(v & 0xFF), std::uint8_t((v >> 8) & 0xFF), std::uint8_t((v >> 16) & 0xFF),
            std::uint8_t(v >> 24)};
}
inline void append(Bytes& b, const Bytes& more) {
    b.insert(b.end(), more.begin(), more.end());
}
inline Bytes structure(const Bytes& content) {
    // Sized once: growing a one-byte vector here trips a false array-bounds warning of GCC 12.
    Bytes b(content.size() + 1);
    b[0] = static_cast<std::uint8_t>(content.size());
    std::copy(content.begin(), content.end(), b.begin() + 1);
    return b;
}

struct Exchange::State {
    using Clock = std::chrono::steady_clock;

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
        Bytes data;  // at line rate: what the line carries before it confirms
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
    unsigned driverFailure = 0;  // the driver is gone: every call answers this
    std::map<std::uint8_t, std::uint16_t> confirmationInfo;
    std::map<std::uint8_t, int> dropConfirmation;
    bool holdDataConf = false;
    std::deque<Unconfirmed> unconfirmed;
    // Line rate and the exchange's time.
    bool lineRate = false;
    bool timeDriven = false;
    Clock::time_point drivenNow{};
    std::optional<Clock::time_point> carriedUntil;  // line time the rate has been applied to
    long long carryMicros = 0;  // line time spent on the front block so far
    Clock::time_point stalledUntil{};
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
    static constexpr std::size_t kFrameBytes = 160;
    static constexpr std::size_t kFramesKept = 50;

    std::unique_ptr<platform::sim_control::ControlServer> server;

    void resetSettings();
    void violation(std::string what);
    App* app(unsigned applId);
    void push(App& a, Message m);

    // ---- messages to the application
    void confirm(unsigned applId, std::uint8_t command, std::uint16_t number, std::uint32_t address,
                 std::uint16_t info, const Bytes& more = {});
    // An indication that waits for its response.
    void indicate(unsigned applId, std::uint8_t command, std::uint32_t address, const Bytes& params,
                  std::uint16_t dataHandle = 0, Bytes data = {});
    void disconnectInd(Call& c, std::uint16_t reason);
    void facilityInd(unsigned applId, std::uint32_t address, std::uint16_t function,
                     const Bytes& params);
    void supplementaryConf(unsigned applId, std::uint16_t number, std::uint32_t address,
                           std::uint16_t function, std::uint16_t serviceInfo,
                           const Bytes& extra = {});
    void infoFacility(unsigned applId, std::uint32_t address, const Bytes& element);
    void confirmData(unsigned applId, std::uint16_t number, std::uint32_t ncci,
                     std::uint16_t handle, std::uint16_t info);
    void releaseConfirmations(std::size_t count);

    // ---- calls
    // Keeps the STATE reply up to date when `c` is the most recent call.
    void noteState(const Call& c);
    Call* call(std::uint32_t address);
    // The current call: the most recent one that is not cleared.
    Call* current();
    std::uint32_t newPlci();

    // ---- B3 data
    void pumpData(Call& c);
    void queueData(Call& c, std::span<const std::uint8_t> bytes);
    void finishRecording();
    // The line's clock: one frame of 20 ms (160 bytes, or the registered block size when that
    // is smaller) per frame time into the current connected call, from the played file while
    // one plays, else silence.  An application that does not take its data loses frames, as
    // on a real B channel, once a second's worth waits.  Returns ms until the next frame, or
    // -1 when no call is connected.
    int tick();
    int tickLine(Clock::time_point now);
    // The exchange's time: the clock's, or the driven one.
    Clock::time_point now() const { return timeDriven ? drivenNow : Clock::now(); }
    // At line rate: confirms the blocks that the line has carried by `now`, oldest first.
    void carry(Clock::time_point now);
    // Bytes of the application that reached the far end.
    void noteReceived(std::span<const std::uint8_t> bytes);

    // ---- what the application puts; each returns the put's info value
    unsigned request(App& a, const CapiReader& m);
    void facilityRequest(App& a, const CapiReader& m);
    void supplementary(App& a, const CapiReader& m, std::span<const std::uint8_t> content);
    void infoRequest(App& a, const CapiReader& m);
    unsigned dataRequest(App& a, const CapiReader& m);
    unsigned response(App& a, const CapiReader& m);
};

}  // namespace capisim
