#pragma once
// The telephony line and phone calls that the program uses, served by a simulated provider.
//
// Line and phone applications initialise with a callback; every message (call states,
// replies to asynchronous requests, call information, digits, phone states) is posted to
// the Qt main thread and never delivered inside the call that causes it.  An asynchronous
// request returns a positive request id and is answered by LINE_REPLY (PHONE_REPLY) with
// its result; the state changes it causes follow the reply.
//
// The provider is simulated (platform/tapi/sim): it has line devices with scriptable
// capabilities, each with a phone device.  While a call is connected, lineGetID names a wave
// device pair of platform/audio that is joined to the far end.  The far end is played
// through Simulator (sim/simulator.h): a C++ API for unit tests and a control socket that
// opens with the first application.
//
// All structures are this layer's own; every function is thread-safe.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tapi/line_requests.h"

namespace platform::tapi {

// ---- messages
enum : std::uint32_t {
    kLineAddressState = 0,
    kLineCallInfo = 1,
    kLineCallState = 2,
    kLineClose = 3,
    kLineLineDevState = 8,
    kLineMonitorDigits = 9,
    kLineReply = 12,
    kPhoneReply = 17,
    kPhoneState = 18,
};

// ---- call states
enum : std::uint32_t {
    kCallIdle = 1,
    kCallOffering = 2,
    kCallAccepted = 4,
    kCallDialtone = 8,
    kCallDialing = 16,
    kCallRingback = 32,
    kCallBusy = 64,
    kCallSpecialInfo = 128,
    kCallConnected = 256,
    kCallProceeding = 512,
    kCallOnHold = 1024,
    kCallConferenced = 2048,
    kCallOnHoldPendConference = 4096,
    kCallOnHoldPendTransfer = 8192,
    kCallDisconnected = 16384,
    kCallUnknown = 32768,
};

// ---- disconnect modes
enum : std::uint32_t {
    kDisconnectNormal = 1,
    kDisconnectReject = 4,
    kDisconnectBusy = 32,
    kDisconnectNoAnswer = 64,
};

// ---- call information items (param1 of LINE_CALLINFO), reasons and features
enum : std::uint32_t {
    kInfoReason = 0x200,
    kInfoCallerID = 0x8000,
    kInfoCalledID = 0x10000,
    kInfoConnectedID = 0x20000,
    kInfoCharging = 0x1000000,
    kReasonDirect = 1,
    kReasonCallCompletion = 0x80,
    kCallFeatureCompleteCall = 0x10,
    kCallFeatureDial = 0x20,
    kCallFeatureHold = 0x800,
    kCallFeaturePark = 0x8000,
    kCallFeatureRedirect = 0x20000,
    kLineFeatureForward = 4,
    kPrivilegeMonitor = 2,
    kPrivilegeOwner = 4,
    kDigitModeDtmf = 2,
    kForwardUnconditional = 1,
    kForwardBusy = 16,
    kForwardNoAnswer = 256,
};

// ---- phone hook switch: devices and modes
enum : std::uint32_t {
    kHookHandset = 1,
    kHookSpeaker = 2,
    kHookOnHook = 1,
    kHookMic = 2,
    kHookSpeakerOnly = 4,
    kHookMicSpeaker = 8,
    kPhoneStateHandsetHook = 512,
    kPhoneStateSpeakerHook = 4096,
};

// ---- errors
inline constexpr long kLineErrAllocated = static_cast<std::int32_t>(0x80000001);
inline constexpr long kLineErrBadDeviceId = static_cast<std::int32_t>(0x80000002);
inline constexpr long kLineErrIncompatibleApiVersion = static_cast<std::int32_t>(0x8000000C);
inline constexpr long kLineErrInvalCallHandle = static_cast<std::int32_t>(0x80000018);
inline constexpr long kLineErrInvalCallState = static_cast<std::int32_t>(0x8000001C);
inline constexpr long kLineErrInvalLineHandle = static_cast<std::int32_t>(0x8000002B);
inline constexpr long kLineErrInvalMediaMode = static_cast<std::int32_t>(0x8000002F);
inline constexpr long kLineErrOperationUnavail = static_cast<std::int32_t>(0x80000049);
inline constexpr long kLineErrResourceUnavail = static_cast<std::int32_t>(0x8000004B);
inline constexpr long kPhoneErrInvalPhoneHandle = static_cast<std::int32_t>(0x90000015);

struct LineDevCaps {
    std::string name;
    std::uint32_t bearerModes = 0x0B;   // voice, speech, data
    std::uint32_t mediaModes = 0x114;   // interactive voice, data modem, digital data
    std::uint32_t lineStates = 0x1E0E;  // ringing, connected, disconnected, open, close, ...
    std::uint32_t lineFeatures = kLineFeatureForward;
    std::uint32_t callFeatures =
        kCallFeatureDial | kCallFeatureHold | kCallFeaturePark | kCallFeatureCompleteCall;
    std::uint32_t transferModes = 3;  // transfer, conference
    std::uint32_t apiVersion = 0x00020000;
    std::string phoneName;  // '' = the line has no phone device
};

struct CallInfoRecord {
    std::uint32_t reason = 0;
    std::uint32_t rate = 0;
    std::string callerID, calledID, connectedID;
    std::vector<std::uint8_t> charging;
};

struct CallStatusRecord {
    std::uint32_t state = 0;
    std::uint32_t mode = 0;
    std::uint32_t features = 0;
};

struct ForwardEntry {
    std::uint32_t mode = kForwardUnconditional;
    std::string destination;
};

using MessageCallback = std::function<void(const LineMessage&)>;

// ---- line
long lineInitialize(MessageCallback callback, std::string_view appName, std::uint32_t& lineApp,
                    std::uint32_t& numDevs);
long lineShutdown(std::uint32_t lineApp);
long lineNegotiateAPIVersion(std::uint32_t lineApp, std::uint32_t device, std::uint32_t low,
                             std::uint32_t high, std::uint32_t& version);
long lineNegotiateExtVersion(std::uint32_t lineApp, std::uint32_t device, std::uint32_t apiVersion,
                             std::uint32_t low, std::uint32_t high, std::uint32_t& version);
long lineGetDevCaps(std::uint32_t lineApp, std::uint32_t device, LineDevCaps& caps);
long lineOpen(std::uint32_t lineApp, std::uint32_t device, std::uint32_t& line,
              std::uint32_t apiVersion, std::uint32_t privileges, std::uint32_t mediaModes);
long lineClose(std::uint32_t line);
long lineSetStatusMessages(std::uint32_t line, std::uint32_t lineStates,
                           std::uint32_t addressStates);
// `blockId` hides the own number.
long lineMakeCall(std::uint32_t line, std::uint32_t& call, std::string_view dest,
                  std::uint32_t mediaMode, bool blockId);
long lineAccept(std::uint32_t call);
long lineAnswer(std::uint32_t call);
long lineDrop(std::uint32_t call);
long lineDeallocateCall(std::uint32_t call);
long lineHold(std::uint32_t call);
long lineUnhold(std::uint32_t call);
long linePark(std::uint32_t call, std::string_view address);
long lineUnpark(std::uint32_t line, std::uint32_t& call, std::string_view address);
// mode 1 transfer, 2 conference
long lineCompleteTransfer(std::uint32_t call, std::uint32_t consultCall, std::uint32_t mode);
long lineGetAddressID(std::uint32_t line, std::uint32_t& addressId, std::string_view address);
long lineForward(std::uint32_t line, bool allAddresses, std::uint32_t addressId,
                 const std::vector<ForwardEntry>& list, std::uint32_t rings);
long lineCompleteCall(std::uint32_t call, std::uint32_t& completionId, std::uint32_t mode);
long lineMonitorDigits(std::uint32_t call, std::uint32_t modes);
long lineGenerateDigits(std::uint32_t call, std::uint32_t mode, std::string_view digits);
long lineGetCallInfo(std::uint32_t call, CallInfoRecord& info);
long lineGetCallStatus(std::uint32_t call, CallStatusRecord& status);
// deviceClass "wave/in", "wave/out" (for a call, or its line's current call) or
// "tapi/phone" (the line's phone device).
long lineGetID(std::uint32_t line, std::uint32_t call, std::string_view deviceClass,
               std::uint32_t& id);
long lineConfigDialog(std::uint32_t device);

// ---- phone
long phoneInitialize(MessageCallback callback, std::string_view appName, std::uint32_t& phoneApp,
                     std::uint32_t& numDevs);
long phoneShutdown(std::uint32_t phoneApp);
long phoneGetDevCaps(std::uint32_t phoneApp, std::uint32_t device, std::string& name);
long phoneOpen(std::uint32_t phoneApp, std::uint32_t device, std::uint32_t& phone);
long phoneClose(std::uint32_t phone);
long phoneSetHookSwitch(std::uint32_t phone, std::uint32_t devices, std::uint32_t mode);
long phoneGetStatus(std::uint32_t phone, std::uint32_t& speakerMode);
long phoneGetHookSwitch(std::uint32_t phone, std::uint32_t& devices);
long phoneSetVolume(std::uint32_t phone, std::uint32_t device, std::uint32_t volume);
long phoneSetGain(std::uint32_t phone, std::uint32_t device, std::uint32_t gain);

}  // namespace platform::tapi
