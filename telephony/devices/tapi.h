#pragma once
// TTapi: a telephony (TAPI) line instead of a CAPI controller.
//
// The component opens one line device and, when asked, the phone device that belongs to
// it; it places, answers and clears calls and offers hold, park, transfer, conference,
// forwarding, call completion and DTMF as the line provides them.  The call's audio runs
// through its own wave-out and wave-in components, bound to the line's wave devices while
// a call is connected.  It raises the same ten line events as TCapi20 (line_events.h).
//
// Line and phone messages arrive on the main thread; the component's thread only hands
// the acceptance of offered calls, their announcement and full recording buffers back to
// the main thread, in order.  Asynchronous requests wait for their reply in a nested event
// loop (at most ReplyTimeout ms), so events of other calls may run inside a request.

#include <QObject>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "telephony/devices/capi20.h"
#include "telephony/devices/line_events.h"

namespace platform::tapi {
struct LineMessage;
class LineApplication;
}  // namespace platform::tapi

namespace telephony {
class TWaveOut;
class TWaveIn;
}  // namespace telephony

namespace kalvex {

enum class TDevType { ISDN, Modem, Direct };
enum class THookModes { OnHook, Mic, Speaker, MicSpeaker };

struct TTapiDevCaps {
    QString Name;
    std::uint32_t APIVersion = 0;
    std::uint32_t ExtVersion = 0;
    bool AltSpeechData = false;
    bool BearerData = false;
    bool BearerSpeech = false;
    bool BearerVoice = false;
    bool MediaDataModem = false;
    bool MediaDigitalData = false;
    bool MediaInteractiveVoice = false;
};

struct TTapiFeatureFlags {
    bool Hold = false;
    bool Park = false;
    bool Transfer = false;
    bool Conference = false;
    bool Forward = false;
    bool Deflection = false;
};

// The 112-byte call parameters: the fields the component sets.
struct TCallParams {
    std::uint32_t TotalSize = 112;
    std::uint32_t BearerMode = 0;
    std::uint32_t MinRate = 9600;
    std::uint32_t MaxRate = 64000;
    std::uint32_t MediaMode = 0;
    std::uint32_t CallParamFlags = 2;  // idle; 4 = block id
    std::uint32_t AddressMode = 1;
    std::uint32_t AddressID = 0;
};

class TTapiThread;

class TTapi : public QObject {
public:
    explicit TTapi(QObject* AOwner = nullptr);
    ~TTapi() override;

    // ---- published properties
    TCIPType CIP() const { return CIP_; }
    void SetCIP(TCIPType v);
    TDevType DeviceType() const { return DeviceType_; }
    void SetDeviceType(TDevType v);
    int DeviceID = 0;
    bool Presentation = true;
    TTapiNotifyEvent OnConnect;
    TTapiInfoStringEvent OnDisconnect;
    TTapiNotifyEvent OnB3Active;
    TTapiDataEvent OnData;
    TTapiInfoWordStringEvent OnInfo;
    TTapiInfoStringEvent OnDigit;
    TTapiInfoStringEvent OnHandset;
    TTapiStatusEvent OnStatus;
    TTapiInfoStringEvent OnRequestCall;
    TTapiInfoWordStringEvent OnCompleteOffer;
    bool PhoneOn = false;
    int PhoneVolume() const { return PhoneVolume_; }
    void SetPhoneVolume(int v);
    int PhoneGain() const { return PhoneGain_; }
    void SetPhoneGain(int v);
    THookModes HookSwitch() const { return HookSwitch_; }
    void SetHookSwitch(THookModes v);
    bool WaveInActive() const { return WaveInActive_; }
    void SetWaveInActive(bool v);
    bool WaveOutActive() const { return WaveOutActive_; }
    void SetWaveOutActive(bool v);

    // ---- state
    std::uint32_t CurrentCall = 0;
    const TCallParams& CallParams() const { return CallParams_; }
    QString CalledNumber;
    QString CallingNumber;
    QString DisconnectReason;
    std::uint32_t CompletionID = 0;
    // The request id of the lineMakeCall that placed the call an event is about: while
    // OnConnect reports the own call's handle (129) and while OnDisconnect reports its end;
    // -1 at other times and for calls that arrived.
    std::int32_t OwnCallRequest = -1;
    int ConnectedCalls = 0;
    TTapiFeatureFlags FeatureFlags;
    std::uint32_t APIVersion = 0x00020000;
    std::uint32_t ExtVersion = 0x00020000;
    // How long an asynchronous request waits for its reply, in ms.
    int ReplyTimeout = 5000;
    bool LineOpen() const { return Line_ != 0; }
    bool PhoneOpen() const { return Phone_ != 0; }
    telephony::TWaveOut& WaveOut() { return *WaveOut_; }
    telephony::TWaveIn& WaveIn() { return *WaveIn_; }

    // ---- operations (TAPI results: 0 success, negative error, positive request id)
    long Open();
    long Close();
    // `Requested` learns the request id as soon as the line took the request, before its
    // reply is awaited, so that the caller knows the call when the line names it.
    long MakeCall(const QString& Number, const std::function<void(long RequestID)>& Requested = {});
    long Answer(std::uint32_t Call, std::uint16_t Reject, const QString& Number = {});
    long Drop(std::uint32_t Call);
    long Hold(std::uint32_t Call);
    long UnHold(std::uint32_t Call);
    long Park(std::uint32_t Call, const QString& Address);
    long UnPark(const QString& Address);
    long Transfer(std::uint32_t A, std::uint32_t B);
    long Conference(std::uint32_t A, std::uint32_t B);
    // Type: 0 unconditional, 1 busy, 2 no answer.
    long Forward(const QString& ServedNumber, const QString& Destination, int Type);
    long UnForward();
    long CompleteCall(std::uint32_t Call);
    long MonitorDigits(std::uint32_t Call, bool On);
    long GenerateDigits(std::uint32_t Call, const QString& Digits);
    long SendData(std::uint32_t PLCI_NCCI, const void* Data, std::uint16_t Size);
    long ConfigDialog(int DeviceID);
    long GetLineDevCaps(int DeviceID, TTapiDevCaps& Caps);
    QString GetPhoneDevCaps(int DeviceID);
    int GetNumLineDevs() const { return NumLineDevs_; }
    int GetNumPhoneDevs() const { return NumPhoneDevs_; }
    void GetAddressCaps(int DeviceID);
    void NegotiateVersion();
    void SetDebugListBox(TCapiLogSink sink);
    void ClearDebugListBox();
    void Log(const QString& Text);
    // True when the reply came; false after the time-out or when the line went.
    bool WaitForReply(long RequestID);
    // The device number of a class ("wave/in", "wave/out", "tapi/phone") for a call or,
    // with Call 0, for the line; 1000 when there is none.
    int GetID(std::uint32_t Call, const char* DeviceClass);
    void GetCallInfo(std::uint32_t Call);
    void GetCallStatus(std::uint32_t Call);

    // The callbacks (also called by tests with messages of their own).
    void LineCallback(const platform::tapi::LineMessage& m);
    void PhoneCallback(const platform::tapi::LineMessage& m);
    // Handling of the thread's three messages on the main thread.
    void HandleMessage(std::uint32_t Message, std::uintptr_t WParam, std::uintptr_t LParam);
    // True when the thread has handed on every message it was given and the main thread
    // has handled it.
    bool ThreadIdle() const;
    // The own wave-in's OnData: may run on the driver thread.
    void WaveInFull(void* Data, std::uint16_t Size);

    // Replies of the line and the phone that arrived and were not yet awaited.
    std::size_t KeptReplies() const { return ReplyList_.size(); }

    // Ends the thread (also done by the destructor).
    void Shutdown();

private:
    static QString Hex8(std::uint32_t v);
    void BuildCallParams();
    void CompletionOffer(std::uint32_t call);
    void Post(std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam);
    // The line messages, each handled on its own (LineCallback dispatches them).
    void LineCallInfo(std::uint32_t call, std::uint32_t what);
    void LineCallState(std::uint32_t call, std::uint32_t state, std::uint32_t mode,
                       std::uintptr_t privilege);
    void LineDevState(std::uint32_t state);
    void LineMonitorDigits(std::uint32_t call, std::uint32_t digit);
    void LineReply(std::uint32_t call, std::uint32_t request, std::uint32_t result);
    void LineClosed(std::uint32_t line);
    void LineRequest(std::uint32_t mode);
    // Keeps a reply of the line or the phone until it is awaited (see ReplyList_).
    void KeepReply(std::uint32_t request, std::uint32_t result);
    void LogOtherLineMessage(std::uint32_t message);
    // The call states that do more than log themselves.
    void CallIdle(std::uint32_t call);
    void CallOffering(std::uint32_t call, std::uintptr_t privilege);
    void CallDialing(std::uint32_t call);
    void CallConnected(std::uint32_t call);
    void CallDisconnected(std::uint32_t call, std::uint32_t mode);

    TCIPType CIP_ = TCIPType::CIPData;
    TDevType DeviceType_ = TDevType::ISDN;
    int PhoneVolume_ = 65535;
    int PhoneGain_ = 65535;
    THookModes HookSwitch_ = THookModes::OnHook;
    bool WaveInActive_ = false;
    bool WaveOutActive_ = false;
    TCallParams CallParams_;

    std::uint32_t LineApp_ = 0;
    std::uint32_t PhoneApp_ = 0;
    std::uint32_t Line_ = 0;
    std::uint32_t Phone_ = 0;
    int NumLineDevs_ = 0;
    int NumPhoneDevs_ = 0;

    // Replies that arrived and are not yet taken (id, result), at most 256; when full, the
    // oldest reply that nobody awaits makes room, so an awaited one is never dropped.
    struct Reply {
        std::uint32_t id;
        long result;
    };
    std::vector<Reply> ReplyList_;
    std::vector<std::uint32_t> Awaited_;
    // The own calls this component placed, each with the request id that placed it, until
    // they are idle.
    std::map<std::uint32_t, std::int32_t> OwnCalls_;
    // The calls the line told of (own calls from their request), until they are idle.
    TLiveCalls LiveCalls_;
    std::int32_t OwnRequestOf(std::uint32_t Call) const;
    long LastReplyResult_ = 0;
    // The result of a request: its own failure, else the failure its reply brought, else 0.
    long RequestResult(long r);
    std::unique_ptr<platform::tapi::LineApplication> RequestApp_;
    // Copies of the blocks sent into the call while the own wave-out plays them.
    std::array<std::array<std::uint8_t, 8192>, 16> SendRing_{};
    int NextSend_ = 0;
    // Call information and status of the last read.
    struct CallInfoData {
        std::uint32_t Reason = 0;
        std::uint32_t Rate = 0;
        QString CallerID, CalledID, ConnectedID;
        std::vector<std::uint8_t> Charging;
    } Info_;
    std::uint32_t StatusFeatures_ = 0;

    std::unique_ptr<telephony::TWaveOut> WaveOut_;
    std::unique_ptr<telephony::TWaveIn> WaveIn_;
    std::array<std::array<std::uint8_t, 1024>, 8> WaveInBuffers_{};
    int NextBuffer_ = 0;
    std::unique_ptr<TTapiThread> Thread_;
    TCapiLogSink DebugListBox_;
};

}  // namespace kalvex
