#pragma once
// TCapi20: the ISDN line over CAPI 2.0.
//
// The component registers the program with CAPI, listens for calls on its controller,
// places, answers and clears calls, carries B-channel audio and offers the supplementary
// services, handset and DTMF.  It reports everything through the ten shared line events
// (line_events.h).
//
// Threads: everything runs on the thread that owns the component (the Qt main thread).
// TCapiThread waits in the driver and hands each wake-up to that thread, where
// HandleMessages reads every waiting message.  Requests that need a confirmation wait at
// most ConfirmTimeout ms in a nested event loop, so events (also of other calls) may fire
// inside a request.  DataB3Request may be called from any thread: off the owner thread
// the block is copied and sent from the owner thread.
//
// Every request returns the CAPI info value (0 = success) and writes one line to the
// debug log: its name, or on failure the name + " fehlgeschlagen: 0x" and the code.
// Without CAPI every request returns 1 and sends nothing.

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "telephony/devices/capi_message.h"
#include "telephony/devices/line_events.h"

class QEventLoop;

namespace platform::capi {
class CapiLibrary;
}
namespace platform::tapi {
class LineApplication;
struct LineMessage;
}  // namespace platform::tapi

namespace kalvex {

enum class TCIPMask { Telephony, Fax_G2_G3, Data_64, Data_56, Fax_G4, Data_Standard };
using TCIPMasks = std::set<TCIPMask>;

enum class TCIPType { CIPVoice, CIPData };

enum class TInfoMask {
    Cause,
    DateTime,
    Display,
    UserUser,
    Progression,
    FacilityInfo,
    Charging,
    CalledNumber,
    ChannelInfo,
    EarlyB3Connect
};
using TInfoMasks = std::set<TInfoMask>;

struct TCapiProfile {
    std::uint16_t BChannels = 0;
    bool InternalController = false;
    bool ExternalEquipment = false;
    bool Handset = false;
    bool DTMF = false;
    bool SupplementaryServices = false;
    std::uint32_t B1Protocols = 0;
    std::uint32_t B2Protocols = 0;
    std::uint32_t B3Protocols = 0;
};

struct TSupplServices {
    bool HoldRetrieve = false;
    bool TerminalPortability = false;
    bool ECT = false;
    bool ThreePty = false;
    bool CallForwarding = false;
    bool CallDeflection = false;
};

// Per PLCI number (bits 8 to 15 of a PLCI or NCCI): the call arrived; its B3 connection
// is up.
struct TPlciFlags {
    bool Incoming = false;
    bool B3Up = false;
};
extern std::array<TPlciFlags, 256> PlciState;

// The B-channel block size in bytes (128..2048), read from the settings file at each
// registration; 1024 at start.
extern std::uint16_t CapiBlockSize;

// True when the process-wide CAPI library is loaded and installed.
bool CapiAvailable();

// DTMF: the function code of a send request, the keypad row by row, and the row and
// column frequencies of each key.
inline constexpr std::uint16_t DTMFFunction = 3;
inline constexpr char KeypadDigits[] = "123A456B789C*0#D";
inline constexpr std::uint16_t DtmfRowFrequencies[4] = {697, 770, 852, 941};
inline constexpr std::uint16_t DtmfColumnFrequencies[4] = {1209, 1336, 1477, 1633};

// Returned by a request whose confirmation did not come within the wait.
inline constexpr std::uint16_t kInfoNoConfirmation = 0xFFFF;
// Returned when a number or text does not fit its CAPI struct.
inline constexpr std::uint16_t kInfoParameterCoding = 0x2007;

using TCapiLogSink = std::function<void(const QString& line)>;

class TCapiThread;

class TCapi20 : public QObject {
public:
    // `library` defaults to the process-wide binding (platform/capi).
    explicit TCapi20(QObject* AOwner = nullptr,
                     std::shared_ptr<platform::capi::CapiLibrary> library = nullptr);
    ~TCapi20() override;

    // ---- published properties
    const TCIPMasks& IncomingCalls() const { return IncomingCalls_; }
    void SetIncomingCalls(const TCIPMasks& value);  // recomputes the CIP mask
    TCIPType CIP() const { return CIP_; }
    void SetCIP(TCIPType value);  // sets B1/B2/B3
    int Controller = 1;           // 1 = first; 0 is taken as 1
    const TInfoMasks& InfoMsg() const { return InfoMsg_; }
    void SetInfoMsg(const TInfoMasks& value);  // recomputes the info mask
    QStringList MSN;                           // own numbers; others' calls are ignored
    bool Presentation = true;
    const QString& SendMsg() const { return SendMsg_; }
    void SetSendMsg(const QString& value);  // at most 255 characters

    TCapiNotifyEvent OnConnect;
    TCapiInfoStringEvent OnDisconnect;
    TCapiNotifyEvent OnB3Active;
    TCapiDataEvent OnData;
    TCapiInfoMsgEvent OnInfo;
    TCapiInfoStringEvent OnDigit;
    TCapiInfoStringEvent OnHandset;
    TCapiStatusEvent OnStatus;
    TCapiInfoStringEvent OnRequestCall;
    TCapiInfoMsgEvent OnCompleteOffer;

    // ---- state read by the main window
    QString CalledNumber;  // of the last CONNECT_IND
    QString CallingNumber;
    QString CalledSubaddress;
    QString CallingSubaddress;
    std::uint16_t IncomingCip = 0;
    TCapiProfile Profile;  // of Controller, read at registration
    TSupplServices SupplServices;
    std::uint32_t ConferencePartner = 0;
    QString InterrogatedNumbers;  // each number followed by ";"
    // The message number of the CONNECT_REQ whose outcome is being reported: while OnConnect
    // gives an own call its PLCI (129) and while OnDisconnect reports with address 0 that the
    // request failed; -1 at other times.
    std::int32_t OwnCallRequest = -1;
    int ApplID() const { return ApplID_; }
    std::uint32_t CipMask() const { return CipMask_; }
    std::uint32_t InfoMask() const { return InfoMask_; }
    std::uint16_t Outstanding() const { return Outstanding_; }
    bool StopSendingFlag() const { return StopSendingFlag_; }
    // How long a request waits for its confirmation, in ms.
    int ConfirmTimeout = 1000;

    // ---- registration, listening and the controller
    std::uint16_t Open();
    std::uint16_t Close();
    std::uint16_t Register();
    std::uint16_t Release();
    std::uint16_t Listen();
    std::uint16_t ListenStop();
    QString GetManufacturer();
    QString GetVersion();
    int GetNumControllers();
    void GetProfile(int controller, TCapiProfile& profile);
    void SetDebugListBox(TCapiLogSink sink);  // only when none is set yet
    void ClearDebugListBox();
    void SetBlockSize(int Size);  // to the settings file, when 128 <= Size <= 2048
    void Log(const QString& Text);

    // ---- calls and B-channel data
    // `Requested` learns the request's message number before the request goes out, so
    // that the caller knows the call when its outcome comes.
    std::uint16_t ConnectRequest(const QString& CalledNumber, const QString& CallingNumber,
                                 const std::function<void(std::uint16_t MessageNumber)>& Requested = {});
    std::uint16_t ConnectResponse(std::uint32_t PLCI, std::uint16_t Reject,
                                  std::uint16_t MessageNumber, const QString& ConnectedNumber);
    std::uint16_t Alert(std::uint32_t PLCI);
    std::uint16_t ConnectActiveResponse(std::uint32_t PLCI, std::uint16_t MessageNumber);
    std::uint16_t ConnectB3Request(std::uint32_t PLCI);
    std::uint16_t ConnectB3Response(std::uint32_t NCCI, std::uint16_t Reject,
                                    std::uint16_t MessageNumber);
    std::uint16_t ConnectB3ActiveResponse(std::uint32_t NCCI, std::uint16_t MessageNumber);
    std::uint16_t DisconnectRequest(std::uint32_t Address);
    std::uint16_t DisconnectResponse(std::uint32_t PLCI, std::uint16_t MessageNumber);
    std::uint16_t DisconnectB3Request(std::uint32_t NCCI);
    std::uint16_t DisconnectB3Response(std::uint32_t NCCI, std::uint16_t MessageNumber);
    std::uint16_t DataB3Request(std::uint32_t NCCI, const void* Data, std::uint16_t Size);
    std::uint16_t DataB3Response(std::uint32_t NCCI, std::uint16_t DataHandle,
                                 std::uint16_t MessageNumber);
    std::uint16_t InfoResponse(std::uint32_t PLCI, std::uint16_t MessageNumber);
    std::uint16_t FacilityResponse(std::uint32_t Address, std::uint16_t Selector,
                                   std::uint16_t MessageNumber);
    std::uint16_t SelectBProtocol(std::uint32_t PLCI);
    void StopSending();
    // Reads and handles every waiting message (the message thread has this run on the
    // owner thread at each wake-up).
    void HandleMessages();
    // The driver no longer serves the registration (its device or service is gone): the
    // calls it held end with OnDisconnect, own calls not yet confirmed among them, as the
    // network would have ended them, and nothing more is read from it.  Told once per
    // registration; the message thread and failing requests report it.
    void DriverFailed(unsigned Info);

    // ---- supplementary services, handset and DTMF
    std::uint16_t HandsetRequest(int Controller);
    std::uint16_t DTMFOnOff(std::uint32_t NCCI, int On);
    std::uint16_t DTMFSend(std::uint32_t NCCI, const QString& Digits);
    std::uint16_t GetSupplementaryServices(int Controller);
    std::uint16_t Hold(std::uint32_t PLCI);
    std::uint16_t Retrieve(std::uint32_t Address);
    std::uint16_t Suspend(std::uint32_t PLCI, const QString& CallIdentity);
    std::uint16_t Resume(std::uint32_t Address, const QString& CallIdentity);
    std::uint16_t ECT(std::uint32_t PLCI, std::uint32_t OtherPLCI);
    std::uint16_t BeginConference(std::uint32_t PLCI, std::uint32_t OtherPLCI);
    // Type: 0 unconditional, 1 busy, 2 no reply.
    std::uint16_t Forward(const QString& ServedNumber, const QString& Destination,
                          std::uint16_t Type);
    std::uint16_t UnForward(const QString& ServedNumber, std::uint16_t Type);
    QString InterrogateNumbers();
    std::uint16_t CompleteCall(std::uint32_t Address, std::uint8_t Mode);
    std::uint16_t ExternalDevice(std::uint32_t Address, std::uint16_t Function, std::uint16_t Mode,
                                 std::uint16_t State);

private:
    using Bytes = std::vector<std::uint8_t>;

    // A confirmation that a request waits for: set by the dispatcher with its result.
    struct Confirmation {
        bool done = false;
        std::uint16_t result = 0;
        void clear() { done = false, result = 0; }
        void set(std::uint16_t r) { done = true, result = r; }
    };
    struct Waiter {
        Confirmation* confirmation;
        QEventLoop* loop;
    };

    static QString Hex8(std::uint32_t v);
    static QString Text(std::span<const std::uint8_t> bytes);  // network bytes (Windows-1252)
    static std::string Ansi(const QString& text);              // to Windows-1252 bytes
    capimsg::Header Request(std::uint32_t address) {
        return {static_cast<std::uint16_t>(ApplID_), NextMessageNumber(), address};
    }
    capimsg::Header Response(std::uint32_t address, std::uint16_t number) const {
        return {static_cast<std::uint16_t>(ApplID_), number, address};
    }
    bool Available() const;
    std::uint32_t ControllerAddress() const { return Controller == 0 ? 1u : unsigned(Controller); }
    std::uint16_t NextMessageNumber();
    std::uint16_t Put(const Bytes& message);
    std::uint16_t LogResult(const QString& name, std::uint16_t code);
    std::uint16_t WaitFor(Confirmation& c);
    void WakeWaits();
    void ReadBlockSize();
    void RegisterAssistedTelephony();
    void RequestCall(const platform::tapi::LineMessage& m);
    Bytes BProtocolStruct() const;
    void FreeSendSlots();

    // dispatcher
    void Dispatch(const Bytes& message);
    void LogMalformed(const Bytes& message);
    void HandleConnectIndication(const Bytes& message);
    bool ParseConnectIndication(const Bytes& message);
    void HandleInfoIndication(const Bytes& message);
    void HandleDataB3Indication(const Bytes& message);
    void HandleDataB3Confirmation(const Bytes& message);
    void HandleFacilityIndication(const Bytes& message);
    void HandleSupplementaryIndication(const Bytes& message);
    void HandleFacilityConfirmation(const Bytes& message);
    // A facility element of an INFO_IND: may append to the log line and replace the text.
    void FacilityInfoElement(std::uint32_t address, QString& line, QString& text);

    // supplementary services; `parameter` follows the function code in the request's
    // parameter struct as it stands
    std::uint16_t SupplementaryRequest(std::uint32_t address, std::uint16_t function,
                                       const Bytes& parameter, const QString& name,
                                       Confirmation* wait, const QString& failureName = {});
    void SupplementaryListen();
    std::uint16_t InfoFacilityRequest(const Bytes& element, const QString& name,
                                      Confirmation* wait);
    std::uint16_t InfoForward(const QString& ServedNumber, const QString& Destination,
                              std::uint16_t Procedure);
    std::uint16_t InfoUnForward(const QString& ServedNumber, std::uint16_t Procedure);
    QString InfoInterrogateNumbers();
    std::uint16_t GenerateDigits(std::uint32_t NCCI, const QString& Digits);
    void SendTones();

    std::shared_ptr<platform::capi::CapiLibrary> Library_;
    std::unique_ptr<TCapiThread> Thread_;
    std::unique_ptr<platform::tapi::LineApplication> LineApp_;
    TCapiLogSink DebugListBox_;

    TCIPMasks IncomingCalls_;
    TCIPType CIP_ = TCIPType::CIPData;
    TInfoMasks InfoMsg_;
    QString SendMsg_;
    std::uint16_t B1_ = 0, B2_ = 0, B3_ = 0;
    std::uint32_t CipMask_ = 0;
    std::uint32_t InfoMask_ = 0;
    std::uint16_t MessageNumber_ = 0;
    int ApplID_ = 0;
    bool Attached_ = false;

    // B-channel data
    bool StopSendingFlag_ = false;
    std::uint16_t Outstanding_ = 0;
    std::array<std::array<std::uint8_t, 2048>, 11> SendSlots_{};
    std::array<bool, 11> SlotTaken_{};
    std::array<std::array<std::uint8_t, 2048>, 11> ReceiveSlots_{};
    struct Tone {
        std::uint32_t ncci;
        Bytes bytes;
    };
    std::deque<Tone> Tones_;  // generated DTMF waiting for the send window

    // the message number of each PLCI's CONNECT_IND, for its CONNECT_RESP
    std::map<std::uint32_t, std::uint16_t> ConnectIndicationNumber_;
    // Calls the events gave the application (PLCI, without its NCCI part), and own calls
    // requested and not yet confirmed (message numbers of their CONNECT_REQ): what a driver
    // that fails takes down with it.
    TLiveCalls LiveCalls_;
    std::set<std::uint16_t> OwnRequests_;
    bool DriverGone_ = false;

    // the last INFO_IND element
    std::array<std::uint8_t, 255> Element_{};
    std::uint16_t ElementLength_ = 0;
    std::uint16_t ElementInfoNumber_ = 0;

    // supplementary services
    bool SupplListenSent_ = false;
    bool SupplQueried_ = false;
    Confirmation ListenConfirmed_;
    Confirmation ForwardOnDone_;
    Confirmation ForwardOffDone_;
    Confirmation InterrogateDone_;
    Confirmation HoldConfirmed_;
    Confirmation RetrieveConfirmed_;
    std::vector<Waiter> Waits_;
};

}  // namespace kalvex
