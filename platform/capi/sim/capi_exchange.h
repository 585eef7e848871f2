#pragma once
// The simulated ISDN exchange behind libcapisim.so.
//
// The library exports the C functions of libcapi20 (capi20_register, capi20_put_message,
// ...), so a program loads it exactly as it loads the real driver.  Behind them one
// process-wide Exchange plays the driver and the far end:
//  - it answers every request with its confirmation (Info values can be scripted), hands
//    out PLCIs (controller + n * 256) and NCCIs (PLCI + 65536);
//  - it checks that every indication gets its response, with the indication's message
//    number, address and (for DATA_B3) data handle, and records every violation;
//  - it enforces the B3 data window that the application registered (at most the
//    registered number of unconfirmed blocks, each at most the registered size) and keeps
//    its own DATA_B3_IND within the same window;
//  - it plays the far end of calls in and out: answer, busy, clearing with causes,
//    information elements, DTMF, handset, B3 audio (a frame every 20 ms while a call is
//    connected, as a real B channel delivers), and the supplementary services (hold,
//    retrieve, suspend, resume, explicit call transfer, three-party conference, call
//    forwarding and its interrogation, completion of calls to busy subscribers).
// Unit tests drive it through this class; programs and end-to-end tests through the
// control socket (control_socket.h), which opens when an application registers.
//
// All members are thread-safe.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct timeval;

namespace capisim {

using Bytes = std::vector<std::uint8_t>;

struct Profile {
    std::uint16_t controllers = 1;
    std::uint16_t bChannels = 2;
    // bit 0 internal controller, 1 external equipment, 2 handset, 3 DTMF,
    // 4 supplementary services
    std::uint32_t globalOptions = 0x19;
    std::uint32_t b1Protocols = 0x3;
    std::uint32_t b2Protocols = 0x3;
    std::uint32_t b3Protocols = 0x1;
};

enum class CallState { Idle, Alerting, Connected, Disconnected };
const char* callStateName(CallState state);

// The most recent call, as the control socket's STATE reports it.
struct CallStatus {
    CallState state = CallState::Idle;
    std::uint32_t plci = 0;
    std::string called;
    std::string calling;
};

// How the far end presents an arriving call.  Octets < 0 choose by the number: a number
// with one leading "0" is national (0x21, sent without its "0"), any other unknown (0x01).
struct CallOptions {
    int callingTypeOctet = -1;
    std::uint8_t callingPresentation = 0x80;
    int calledTypeOctet = 0x81;
    std::string calledSubaddress;
    std::string callingSubaddress;
    Bytes additionalInfo;  // content of the additional-info struct
};

struct Registration {
    unsigned applId = 0;
    unsigned maxLogicalConnections = 0;
    unsigned maxBDataBlocks = 0;
    unsigned maxBDataLen = 0;
    bool listening = false;
    std::uint32_t infoMask = 0;
    std::uint32_t cipMask = 0;
    std::string listenNumber;
};

struct Forwarding {
    std::string served;
    std::string destination;
    unsigned type = 0;  // 0 unconditional, 1 busy, 2 no reply
    bool operator==(const Forwarding&) const = default;
};

class Exchange {
public:
    static Exchange& instance();

    // Back to a fresh exchange: no applications, no calls, default settings, empty logs
    // (the control socket's path and switch stay as set).
    void reset();

    // ---- settings of the exchange and its controllers
    void setInstalled(bool installed);
    void setProfile(const Profile& profile);
    Profile profile() const;
    void setSupportedServices(std::uint32_t mask);  // bits 0..5 of the services query
    void setManufacturer(std::string text);
    void setVersion(std::uint32_t capiMajor, std::uint32_t capiMinor, std::uint32_t makerMajor,
                    std::uint32_t makerMinor);
    // The own numbers that a forwarding interrogation reports.
    void setServedNumbers(std::vector<std::string> numbers);
    // The control socket; '' = CAPISIM_CONTROL, else $XDG_RUNTIME_DIR/capisim.sock, else
    // /tmp/capisim-<uid>/capisim.sock.  Takes effect at the next registration.
    void setControlSocketPath(std::string path);
    std::string controlSocketPath() const;
    void setControlSocketEnabled(bool enabled);

    // ---- scripting of the answers
    void failNextRegister(unsigned info);
    // The next put fails with `info` and is dropped.
    void failNextPut(unsigned info);
    // The driver fails for good (its device is gone): from now on every get, put and wait
    // of the registered applications answers `info`, and their descriptors turn readable so
    // that a waiting program learns of it.  A reset or a new registration ends it.
    void failDriver(unsigned info);
    // The next request of `command` is confirmed with `info` and has no further effect.
    void setConfirmationInfo(std::uint8_t command, std::uint16_t info);
    // The next request of `command` gets no confirmation at all (and has no effect).
    void dropNextConfirmation(std::uint8_t command);
    // While held, DATA_B3_REQ are taken but not confirmed; release confirms the oldest.
    void holdDataConfirmations(bool hold);
    void releaseDataConfirmations(std::size_t count = std::numeric_limits<std::size_t>::max());
    // Line rate: DATA_B3_REQ are confirmed as the B channel carries their bytes, 8000 a
    // second, oldest first, as a real line does (off: at once).  What the application sent
    // counts as received (receivedData) when the line has carried it.
    void setLineRate(bool on);
    // The line carries nothing for the next `ms` of its time (blocks wait unconfirmed; the
    // application's window fills).  A stall during a stall lasts to the later end.
    void stallLine(unsigned ms);
    // The exchange's time (the line's rate, its stalls, the 20 ms frames of its line clock)
    // runs with the clock, or, driven, only as advanceTime moves it.
    void driveTime(bool driven);
    void advanceTime(std::chrono::microseconds step);
    // Message number of the next indication (they count up from there).
    void setNextIndicationNumber(std::uint16_t number);

    // ---- the far end
    // Calls the application (CONNECT_IND); the PLCI, or 0 when no application listens
    // for the CIP value.
    std::uint32_t call(const std::string& calling, const std::string& called, std::uint16_t cip = 1,
                       const CallOptions& options = {});
    // The far end answers the application's outgoing call (on to CONNECT_B3_ACTIVE_IND).
    bool answer();
    // The far end rejects (cause 0x3491) or clears the current call.
    bool busy();
    bool hangup(std::uint16_t reason = 0x3490);
    bool sendDtmf(const std::string& digits);
    bool sendHandset(const std::string& text);  // "+" off hook, "-" on hook
    // B3 data (B-channel bytes) into the current call, in blocks of the registered size,
    // as fast as the window allows.
    bool sendData(std::span<const std::uint8_t> bytes);
    // While a call is connected its B channel delivers a frame every 20 ms as a line does
    // (160 bytes, fewer when the registered block size is smaller): the played file's audio,
    // else silence.  Off: B3 data comes only while a file plays and from sendData.
    void setLineClock(bool on);
    // A WAVE file (A-law or 16-bit PCM, 8 kHz mono) played into the current call in real
    // time, and what the application sends recorded into a WAVE file (A-law, 8 kHz).
    bool play(const std::filesystem::path& file, std::string* error = nullptr);
    bool record(const std::filesystem::path& file, std::string* error = nullptr);
    void stop();
    // True while a file plays, until its last bytes have gone into the line (as B3 data that
    // the application may not have fetched yet).
    bool playing() const;
    // Indications of any kind: INFO_IND, FACILITY_IND, or raw bytes (from offset 0; the
    // length, application id and message number are taken as given).
    void sendInfo(std::uint32_t address, std::uint16_t infoNumber,
                  std::span<const std::uint8_t> element);
    void sendFacility(std::uint32_t address, std::uint16_t selector,
                      std::span<const std::uint8_t> parameter);
    // `data` becomes the B3 data of a raw DATA_B3_IND of 30 bytes or more.
    void sendRaw(Bytes message, Bytes data = {});
    // The network ends the three-party conference of the current call (0x800C).
    bool endConference();
    // Completion of calls to a busy subscriber: kind 1 offers the callback for the current
    // call, kind 5 reports that `number` is free now.
    void offerCompletion(std::uint8_t kind, const std::string& number);

    // ---- observation (a long session keeps the most recent 100000 messages and 16 MiB of
    // B3 data)
    std::vector<Bytes> log() const;  // every message the application put
    void clearLog();
    std::vector<std::string> violations() const;
    void clearViolations();
    std::vector<std::string> unansweredIndications() const;
    CallStatus state() const;
    std::vector<Registration> registrations() const;
    Bytes receivedData() const;        // B3 bytes the application sent, all calls
    std::string receivedDtmf() const;  // digits sent with the DTMF facility
    std::vector<Forwarding> forwardings() const;
    bool completionRequested() const;  // the application asked for a callback
    std::size_t unconfirmedData() const;
    std::size_t pendingIndications() const;  // queued, not yet fetched

    // ---- the driver side (what the exported C functions call)
    unsigned registerApplication(unsigned maxLogicalConnections, unsigned maxBDataBlocks,
                                 unsigned maxBDataLen, unsigned* applId);
    unsigned release(unsigned applId);
    unsigned putMessage(unsigned applId, const std::uint8_t* message);
    unsigned getMessage(unsigned applId, std::uint8_t** message);
    unsigned waitForMessage(unsigned applId, const struct timeval* timeout);
    int fileNo(unsigned applId);
    void manufacturer(unsigned controller, std::uint8_t* buffer);
    void version(unsigned controller, std::uint8_t* buffer);
    void serialNumber(unsigned controller, std::uint8_t* buffer);
    unsigned profile(unsigned controller, std::uint8_t* buffer);
    unsigned installed() const;

    // Runs one line of the control protocol and returns the reply (without the final
    // newline; LOG replies span several lines).
    std::string control(const std::string& line);

    ~Exchange();

private:
    Exchange();
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace capisim
