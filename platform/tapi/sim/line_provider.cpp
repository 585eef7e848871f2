// The line and phone functions of platform/tapi/line_provider.h, answered by the simulated
// provider.

#include "platform/tapi/line_provider.h"

#include <QCoreApplication>
#include <algorithm>
#include <vector>

#include "platform/tapi/sim/provider_state.h"

namespace platform::tapi {

using namespace sim;

// ---------------------------------------------------------------- line

// A new line or phone application.
static long initializeApp(MessageCallback callback, std::string_view appName, bool phone,
                          std::uint32_t& handle, std::uint32_t& numDevs) {
    // Both outputs are cleared first, so a failed initialisation leaves no stale handle or device
    // count with the caller.
    handle = 0;
    numDevs = 0;
    // Messages reach the callback through the Qt application object, so without one the
    // application could never be told anything.
    if (!callback || !QCoreApplication::instance()) return kLineErrOperationFailed;
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto app = std::make_shared<App>();
    // Applications, lines and phones draw their handles from one counter that starts at 0x100: the
    // first application gets 256 and a line opened next gets 257. A handle of one kind passed
    // where another is expected is therefore not found in that map.
    app->handle = s.nextHandle++;
    app->callback = std::move(callback);
    app->phone = phone;
    s.apps[app->handle] = app;
    handle = app->handle;
    numDevs = std::uint32_t(s.devices.size());
    logRequest(s, (phone ? "phoneInitialize " : "lineInitialize ") + std::string(appName));
    return 0;
}

long lineInitialize(MessageCallback callback, std::string_view appName, std::uint32_t& lineApp,
                    std::uint32_t& numDevs) {
    const long r = initializeApp(std::move(callback), appName, false, lineApp, numDevs);
    // The socket has to be opened without the state's lock, which initializeApp released on
    // returning. A phone application does not open it.
    if (r == 0) openControlSocket();
    return r;
}

// Ends the application together with its lines and their calls. Nothing is posted for the dropped
// calls, and messages already queued are discarded when their turn comes.
long lineShutdown(std::uint32_t lineApp) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.apps.find(lineApp);
    if (it == s.apps.end()) return kLineErrInvalAppHandle;
    // A queued message may already hold its own reference to the App, so erasing the map entry is
    // not enough; the flag is what post checks before it calls back.
    it->second->alive = false;
    // The handles are gathered first because dropLine erases from the map that this loop walks.
    std::vector<std::uint32_t> lines;
    for (const auto& [h, l] : s.lines)
        if (l.app == lineApp) lines.push_back(h);
    for (const std::uint32_t h : lines) dropLine(s, h);
    s.apps.erase(it);
    return 0;
}

// Settles on the lower of the device's version and the caller's upper bound. A device at
// 0x00020000 asked for 0x00010003 to 0x00010004 yields 0x00010004; a device below the lower bound
// is refused and `version` stays untouched.
long lineNegotiateAPIVersion(std::uint32_t lineApp, std::uint32_t device, std::uint32_t low,
                             std::uint32_t high, std::uint32_t& version) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.apps.count(lineApp)) return kLineErrInvalAppHandle;
    const LineDevCaps* caps = device < s.devices.size() ? &s.devices[device] : nullptr;
    if (!caps) return kLineErrBadDeviceId;
    if (caps->apiVersion < low) return kLineErrIncompatibleApiVersion;
    version = std::min(caps->apiVersion, high);
    return 0;
}

long lineNegotiateExtVersion(std::uint32_t lineApp, std::uint32_t device, std::uint32_t,
                             std::uint32_t, std::uint32_t, std::uint32_t& version) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.apps.count(lineApp)) return kLineErrInvalAppHandle;
    if (device >= s.devices.size()) return kLineErrBadDeviceId;
    version = 0;
    return kLineErrOperationUnavail;  // the provider has no extensions
}

long lineGetDevCaps(std::uint32_t lineApp, std::uint32_t device, LineDevCaps& caps) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.apps.count(lineApp)) return kLineErrInvalAppHandle;
    if (device >= s.devices.size()) return kLineErrBadDeviceId;
    caps = s.devices[device];
    return 0;
}

// Checks the application, device, version and media modes in that order, and hands out a line
// handle only when all of them pass; on failure `line` is 0.
long lineOpen(std::uint32_t lineApp, std::uint32_t device, std::uint32_t& line,
              std::uint32_t apiVersion, std::uint32_t privileges, std::uint32_t mediaModes) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    line = 0;
    if (!s.apps.count(lineApp)) return kLineErrInvalAppHandle;
    if (device >= s.devices.size()) return kLineErrBadDeviceId;
    const LineDevCaps& caps = s.devices[device];
    if (apiVersion > caps.apiVersion || apiVersion < 0x00010000)
        return kLineErrIncompatibleApiVersion;
    // Each requested mode bit must be supported, not just one of them: asking for 20 (16 and 4) of
    // a device that has only 4 leaves 4 after the mask, which differs from 20, so the call is
    // refused.
    if ((mediaModes & caps.mediaModes) != mediaModes || mediaModes == 0)
        return kLineErrInvalMediaMode;
    // A device has at most one owner, even within the same application. Lines opened without the
    // owner privilege can share the device with it.
    for (auto& [h, l] : s.lines)
        if (l.device == device && (l.privileges & kPrivilegeOwner) &&
            (privileges & kPrivilegeOwner))
            return kLineErrAllocated;
    line = s.nextHandle++;
    s.lines[line] = Line{lineApp, device, privileges};
    logRequest(s, "lineOpen " + std::to_string(device));
    return 0;
}

long lineClose(std::uint32_t line) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.lines.count(line)) return kLineErrInvalLineHandle;
    dropLine(s, line);
    logRequest(s, "lineClose");
    return 0;
}

// Checks only the handle; the selection of messages is ignored and does not filter what is posted.
long lineSetStatusMessages(std::uint32_t line, std::uint32_t, std::uint32_t) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.lines.count(line) ? 0 : kLineErrInvalLineHandle;
}

// Creates the call in the dialtone state and lets asyncRequest answer. The caller gets the call
// handle at once, while the progress to proceeding and ringback follows the reply as messages.
long lineMakeCall(std::uint32_t line, std::uint32_t& call, std::string_view dest,
                  std::uint32_t mediaMode, bool blockId) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    call = 0;
    auto l = s.lines.find(line);
    if (l == s.lines.end()) return kLineErrInvalLineHandle;
    logRequest(s, "lineMakeCall " + std::string(dest) + (blockId ? " blockid" : "") + " media " +
                      std::to_string(mediaMode));
    const std::uint32_t handle = s.nextCall++;
    Call c;
    c.line = line;
    c.state = kCallDialtone;
    c.called = dest;
    // The newest call has the highest order, which is how currentCall finds it.
    c.order = ++s.order;
    // A planned failure is looked up here, before asyncRequest consumes it. A failing request then
    // leaves no call behind and `call` stays 0, although the call number is used up.
    const bool failing = s.failures.count("lineMakeCall") > 0;
    if (!failing) {
        s.calls[handle] = c;
        call = handle;
    }
    // The call must be in the map by now, since the effect normally runs inside this call. The
    // last argument makes a failure reply carry device 0 instead of a handle that names no call.
    return asyncRequest(
        s, "lineMakeCall", l->second.app, handle,
        [&s, handle] {
            callState(s, handle, kCallProceeding);
            callState(s, handle, kCallRingback);
        },
        true);
}

// A request on a call in a state it accepts.
template <class F>
long callRequest(const char* name, std::uint32_t call, std::initializer_list<std::uint32_t> states,
                 F effect) {
    // Common path of the requests on an existing call: an unknown handle or an unsuitable state is
    // refused at once with a negative error, and what remains becomes an asynchronous request
    // whose effect runs with the lock held.
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, call);
    if (!c) return kLineErrInvalCallHandle;
    logRequest(s, std::string(name) + " " + hex8(call));
    // An empty list accepts the call in any state. A refusal here has been logged but takes no
    // request number and uses up no planned failure.
    if (states.size() && std::find(states.begin(), states.end(), c->state) == states.end())
        return kLineErrInvalCallState;
    // The call is looked up again because a held effect may run after the call has gone; a pointer
    // kept from above could dangle by then.
    return asyncRequest(s, name, appOfCall(s, call), call, [&s, call, effect] {
        if (Call* held = findCall(s, call)) effect(s, *held);
    });
}

long lineAccept(std::uint32_t call) {
    return callRequest("lineAccept", call, {kCallOffering},
                       [call](State& s, Call&) { callState(s, call, kCallAccepted); });
}

long lineAnswer(std::uint32_t call) {
    return callRequest("lineAnswer", call, {kCallOffering, kCallAccepted},
                       [call](State& s, Call&) { callState(s, call, kCallConnected); });
}

long lineDrop(std::uint32_t call) {
    // Dropping an idle call still succeeds with a reply, but posts no state messages, because the
    // idle check is made in the effect rather than in the list of states.
    return callRequest("lineDrop", call, {}, [call](State& s, Call& c) {
        if (c.state != kCallIdle) clearCall(s, call, kDisconnectNormal);
    });
}

// Answers synchronously, with no reply message. Only an idle call can be forgotten, and callState
// has already taken the audio port from such a call, so erasing the entry is enough.
long lineDeallocateCall(std::uint32_t call) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.calls.find(call);
    if (it == s.calls.end()) return kLineErrInvalCallHandle;
    if (it->second.state != kCallIdle) return kLineErrInvalCallState;
    s.calls.erase(it);
    return 0;
}

long lineHold(std::uint32_t call) {
    return callRequest("lineHold", call, {kCallConnected},
                       [call](State& s, Call&) { callState(s, call, kCallOnHold); });
}

long lineUnhold(std::uint32_t call) {
    return callRequest("lineUnhold", call, {kCallOnHold},
                       [call](State& s, Call&) { callState(s, call, kCallConnected); });
}

long linePark(std::uint32_t call, std::string_view address) {
    // The address is copied because the effect may run after the caller's text has gone.
    const std::string where(address);
    return callRequest("linePark", call, {kCallConnected}, [call, where](State& s, Call& c) {
        // The copy has to be taken before clearCall, which turns the original idle and strips its
        // port. A later call parked at the same address replaces this one.
        s.parked[where] = c;
        clearCall(s, call, kDisconnectNormal);
    });
}

// Brings a parked call back under a new handle on the given line, which may differ from the line
// it was parked from. The parked entry is used up, so a second attempt at the same address fails.
long lineUnpark(std::uint32_t line, std::uint32_t& call, std::string_view address) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    call = 0;
    auto l = s.lines.find(line);
    if (l == s.lines.end()) return kLineErrInvalLineHandle;
    logRequest(s, "lineUnpark " + std::string(address));
    auto p = s.parked.find(std::string(address));
    if (p == s.parked.end()) return kLineErrOperationFailed;
    Call c = p->second;
    s.parked.erase(p);
    c.line = line;
    // The copy still refers to the port that was closed when the call was parked. callState
    // creates a port only where there is none, so the old one must go for the call to get working
    // audio.
    c.port.reset();
    c.waveDevice = 0;
    c.order = ++s.order;
    const std::uint32_t handle = s.nextCall++;
    s.calls[handle] = c;
    call = handle;
    return asyncRequest(s, "lineUnpark", l->second.app, handle,
                        [&s, handle] { callState(s, handle, kCallConnected); });
}

// Mode 1 ends both calls; any other mode moves both to the conferenced state. The consultation
// call is looked up only in the effect, and an unknown one is passed over without an error.
long lineCompleteTransfer(std::uint32_t call, std::uint32_t consultCall, std::uint32_t mode) {
    return callRequest("lineCompleteTransfer", call, {}, [=](State& s, Call&) {
        if (mode == 1) {
            clearCall(s, call, kDisconnectNormal);
            if (findCall(s, consultCall)) clearCall(s, consultCall, kDisconnectNormal);
        } else {
            callState(s, call, kCallConferenced);
            if (findCall(s, consultCall)) callState(s, consultCall, kCallConferenced);
        }
    });
}

long lineGetAddressID(std::uint32_t line, std::uint32_t& addressId, std::string_view) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    addressId = 0;
    return s.lines.count(line) ? 0 : kLineErrInvalLineHandle;
}

// The log entry spells out the request, for example "lineForward all 1:123 rings 3" for one entry
// of mode 1 to 123.
long lineForward(std::uint32_t line, bool allAddresses, std::uint32_t,
                 const std::vector<ForwardEntry>& list, std::uint32_t rings) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto l = s.lines.find(line);
    if (l == s.lines.end()) return kLineErrInvalLineHandle;
    std::string text = "lineForward";
    text += allAddresses ? " all" : " one";
    for (const auto& e : list) text += " " + std::to_string(e.mode) + ":" + e.destination;
    text += " rings " + std::to_string(rings);
    logRequest(s, text);
    // The new list replaces the earlier one as a whole, so an empty list removes the forwarding.
    // The reply carries device 0.
    return asyncRequest(s, "lineForward", l->second.app, 0, [&s, list] { s.forwards = list; });
}

long lineCompleteCall(std::uint32_t call, std::uint32_t& completionId, std::uint32_t mode) {
    completionId = 0;
    // The number lives in shared storage because a held effect may write it after this function
    // has returned.
    auto id = std::make_shared<std::uint32_t>(0);
    long r = callRequest("lineCompleteCall", call, {kCallBusy, kCallDisconnected},
                         [id, mode](State& s, Call&) {
                             *id = s.nextCompletion++;
                             logRequest(s, "completion " + std::to_string(mode));
                         });
    // Normally the effect has run inside callRequest and the number is set; if the request was
    // refused or its effect has not run, the result is 0.
    completionId = *id;
    return r;
}

long lineMonitorDigits(std::uint32_t call, std::uint32_t modes) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, call);
    if (!c) return kLineErrInvalCallHandle;
    c->monitorDigits = modes != 0;
    logRequest(s, "lineMonitorDigits " + std::to_string(modes));
    return 0;
}

long lineGenerateDigits(std::uint32_t call, std::uint32_t, std::string_view digits) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!findCall(s, call)) return kLineErrInvalCallHandle;
    // Digits of successive requests, from whichever call, are appended to one text.
    s.digits += digits;
    logRequest(s, "lineGenerateDigits " + std::string(digits));
    return 0;
}

long lineGetCallInfo(std::uint32_t call, CallInfoRecord& info) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, call);
    if (!c) return kLineErrInvalCallHandle;
    info = CallInfoRecord{};
    info.reason = c->reason;
    info.rate = 64000;
    info.charging = c->charging;
    // The caller is reported for incoming calls only, and the connected party below only for
    // outgoing calls once they are connected.
    info.callerID = c->incoming ? c->caller : std::string();
    info.calledID = c->called;
    if (c->state == kCallConnected && !c->incoming) info.connectedID = c->called;
    return 0;
}

long lineGetCallStatus(std::uint32_t call, CallStatusRecord& status) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    Call* c = findCall(s, call);
    if (!c) return kLineErrInvalCallHandle;
    status.state = c->state;
    status.mode = c->mode;
    // The features come from the device of the call's line, not from the call's state; they are 0
    // if the line or device cannot be found.
    auto l = s.lines.find(c->line);
    const LineDevCaps* caps = l != s.lines.end() && l->second.device < s.devices.size()
                                  ? &s.devices[l->second.device]
                                  : nullptr;
    status.features = caps ? caps->callFeatures : 0;
    return 0;
}

long lineGetID(std::uint32_t line, std::uint32_t call, std::string_view deviceClass,
               std::uint32_t& id) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    id = 0;
    auto l = s.lines.find(line);
    if (l == s.lines.end()) return kLineErrInvalLineHandle;
    // A line device and its phone share one index, so the line's device number is also what
    // phoneOpen expects.
    if (deviceClass == "tapi/phone") {
        const LineDevCaps& caps = s.devices.at(l->second.device);
        if (caps.phoneName.empty()) return kLineErrOperationUnavail;
        id = l->second.device;
        return 0;
    }
    if (deviceClass != "wave/in" && deviceClass != "wave/out") return kLineErrOperationUnavail;
    const Call* c = call ? findCall(s, call) : nullptr;
    // Without a call handle the line's calls are searched for one with a wave device. The loop
    // does not stop at the first match and the map is ordered, so the highest handle wins.
    if (!call)
        for (auto& [h, each] : s.calls)
            if (each.line == line && each.waveDevice) c = &each;
    // A wave device of 0 means that the call has no audio. Otherwise the same number serves for
    // both input and output.
    if (!c || !c->waveDevice) return kLineErrInvalCallState;
    id = std::uint32_t(c->waveDevice);
    return 0;
}

long lineConfigDialog(std::uint32_t device) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return device < s.devices.size() ? 0 : kLineErrBadDeviceId;
}

// ---------------------------------------------------------------- phone

long phoneInitialize(MessageCallback callback, std::string_view appName, std::uint32_t& phoneApp,
                     std::uint32_t& numDevs) {
    return initializeApp(std::move(callback), appName, true, phoneApp, numDevs);
}

// Phones have no calls or audio attached, so their entries are simply erased along with the
// application.
long phoneShutdown(std::uint32_t phoneApp) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto it = s.apps.find(phoneApp);
    if (it == s.apps.end()) return kLineErrInvalAppHandle;
    it->second->alive = false;
    std::erase_if(s.phones, [&](const auto& p) { return p.second.app == phoneApp; });
    s.apps.erase(it);
    return 0;
}

long phoneGetDevCaps(std::uint32_t phoneApp, std::uint32_t device, std::string& name) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    if (!s.apps.count(phoneApp)) return kLineErrInvalAppHandle;
    if (device >= s.devices.size()) return kLineErrBadDeviceId;
    name = s.devices[device].phoneName;
    return 0;
}

long phoneOpen(std::uint32_t phoneApp, std::uint32_t device, std::uint32_t& phone) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    phone = 0;
    if (!s.apps.count(phoneApp)) return kLineErrInvalAppHandle;
    // An empty phone name marks a device without a phone; phoneGetDevCaps reports that name with
    // success, but opening it is refused.
    if (device >= s.devices.size() || s.devices[device].phoneName.empty())
        return kLineErrBadDeviceId;
    phone = s.nextHandle++;
    s.phones[phone] = Phone{phoneApp, device};
    logRequest(s, "phoneOpen " + std::to_string(device));
    return 0;
}

long phoneClose(std::uint32_t phone) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.phones.erase(phone) ? 0 : kPhoneErrInvalPhoneHandle;
}

// Changes the hook state at once and posts a reply with the returned request number. It does not
// go through asyncRequest, so planned failures, silence and holding have no effect on it.
long phoneSetHookSwitch(std::uint32_t phone, std::uint32_t devices, std::uint32_t mode) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto p = s.phones.find(phone);
    if (p == s.phones.end()) return kPhoneErrInvalPhoneHandle;
    logRequest(s, "phoneSetHookSwitch " + std::to_string(devices) + " " + std::to_string(mode));
    const std::uint32_t id = s.nextRequest++;
    if (devices & kHookSpeaker) p->second.speakerMode = mode;
    if (devices & kHookHandset) p->second.handsetMode = mode;
    LineMessage reply;
    reply.device = phone;
    reply.message = kPhoneReply;
    reply.param1 = id;
    post(s, p->second.app, reply);
    // The state message follows the reply and is sent for the speaker only; a change of the
    // handset is answered by the reply alone.
    if (devices & kHookSpeaker) {
        LineMessage m;
        m.device = phone;
        m.message = kPhoneState;
        m.param1 = kPhoneStateSpeakerHook;
        m.param2 = mode;
        post(s, p->second.app, m);
    }
    return id;
}

long phoneGetStatus(std::uint32_t phone, std::uint32_t& speakerMode) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto p = s.phones.find(phone);
    if (p == s.phones.end()) return kPhoneErrInvalPhoneHandle;
    speakerMode = p->second.speakerMode;
    return 0;
}

long phoneGetHookSwitch(std::uint32_t phone, std::uint32_t& devices) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    auto p = s.phones.find(phone);
    if (p == s.phones.end()) return kPhoneErrInvalPhoneHandle;
    devices = 0;
    // Any mode other than on-hook counts as lifted, so the result has one bit for each lifted
    // device and is 0 when both are down.
    if (p->second.handsetMode != kHookOnHook) devices |= kHookHandset;
    if (p->second.speakerMode != kHookOnHook) devices |= kHookSpeaker;
    return 0;
}

// The level is not stored; only the handle is checked. phoneSetGain does the same.
long phoneSetVolume(std::uint32_t phone, std::uint32_t, std::uint32_t) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.phones.count(phone) ? 0 : kPhoneErrInvalPhoneHandle;
}

long phoneSetGain(std::uint32_t phone, std::uint32_t, std::uint32_t) {
    State& s = S();
    std::lock_guard lock(s.mutex);
    return s.phones.count(phone) ? 0 : kPhoneErrInvalPhoneHandle;
}

}  // namespace platform::tapi
