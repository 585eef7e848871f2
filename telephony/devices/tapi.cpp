/*
 * Drives telephone calls through the platform's line and phone interfaces and carries their sound
 * through a wave input and output. Requests such as MakeCall start with a positive request number;
 * the answer arrives later in LineCallback or PhoneCallback, is kept in ReplyList_, and
 * WaitForReply picks it up by number. Call states also come through LineCallback, which updates
 * the component and raises its events. Accepting a call, announcing it and passing on recorded
 * sound go through TTapiThread, which hands them one by one to HandleMessage. The constructor has
 * to find a line device before Open can succeed.
 */
#include "telephony/devices/tapi.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/events/event_wait.h"
#include "platform/tapi/line_provider.h"
#include "platform/tapi/line_requests.h"
#include "telephony/devices/wave_in.h"
#include "telephony/devices/wave_out.h"

namespace kalvex {

namespace pt = platform::tapi;

namespace {

// Stands for no wave or phone device: GetID returns it when the lookup fails, Open skips the phone
// when it sees it, and the wave components are set to it at the start and when a call goes idle.
constexpr int kNoDevice = 1000;
// Messages for TTapiThread. kAccept and kAnnounce carry the call in the second value; kBufferFull
// carries the size in the first and the address of the data in the second.
constexpr std::uint32_t kAccept = 0x0400, kAnnounce = 0x0401, kBufferFull = 0x0402;
constexpr std::size_t kMaxReplies = 256;

// The component that callbacks without an own instance (the process-wide one) reach.
TTapi* gInstance = nullptr;

}  // namespace

// Takes the three thread messages in order and has each handled on the main thread,
// waiting until it is done before the next.
class TTapiThread {
public:
    explicit TTapiThread(TTapi* tapi) : tapi_(tapi) {
        thread_ = std::thread([this] { Execute(); });
    }
    ~TTapiThread() { Stop(); }

    // False when the thread no longer runs.
    bool Post(std::uint32_t message, std::uintptr_t w, std::uintptr_t l) {
        std::lock_guard lock(m_);
        if (!running_) return false;
        queue_.push_back({message, w, l});
        cv_.notify_all();
        return true;
    }

    // True when no message waits and none is being handled.
    bool Idle() {
        std::lock_guard lock(m_);
        return queue_.empty() && !handling_;
    }

    // Messages still in the queue are dropped. The lock is given up before the join, since Execute
    // has to take it again to leave its loop. A second call, as from Shutdown and then the
    // destructor, finds the thread no longer joinable and does nothing more.
    void Stop() {
        {
            std::lock_guard lock(m_);
            running_ = false;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Msg {
        std::uint32_t message;
        std::uintptr_t w, l;
    };

    void Execute() {
        std::unique_lock lock(m_);
        while (running_) {
            cv_.wait(lock, [this] { return !running_ || !queue_.empty(); });
            if (!running_) break;
            Msg msg = queue_.front();
            queue_.pop_front();
            // Set in the same locked section that takes the message from the queue; otherwise Idle
            // could see an empty queue while this message is still on its way to the handler.
            handling_ = true;
            bool done = false;
            lock.unlock();
            QPointer<TTapi> target(tapi_);
            // The queued connection with tapi_ as context runs the handler in the event loop of
            // the thread tapi_ lives in. That thread must therefore process events for the queue
            // to move on.
            QMetaObject::invokeMethod(
                tapi_,
                [this, target, msg, &done] {
                    if (target) target->HandleMessage(msg.message, msg.w, msg.l);
                    std::lock_guard g(m_);
                    done = true;
                    cv_.notify_all();
                },
                Qt::QueuedConnection);
            lock.lock();
            // The wait releases m_, so Post goes on taking messages during the handling. It ends
            // when the handler has run or when Stop clears running_; without the second condition
            // Stop, called on the main thread, would join a thread that waits for that same main
            // thread.
            cv_.wait(lock, [&] { return done || !running_; });
            handling_ = false;
            if (!done) break;  // stopping: the handler may still come and finds `done` gone
        }
    }

    TTapi* tapi_;
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<Msg> queue_;
    bool running_ = true;
    bool handling_ = false;  // a message was taken and its handler has not finished
    std::thread thread_;
};

// Pads to eight digits, so 0x5A4 gives 000005A4; callers add the 0x themselves, as toUpper would
// turn it into 0X.
QString TTapi::Hex8(std::uint32_t v) {
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

TTapi::TTapi(QObject* AOwner) : QObject(AOwner) {
    gInstance = this;
    SetCIP(TCIPType::CIPData);
    SetDeviceType(TDevType::ISDN);
    WaveOut_ = std::make_unique<telephony::TWaveOut>();
    WaveIn_ = std::make_unique<telephony::TWaveIn>();
    // Both directions use the same 16 bit, 8 kHz mono format. The device stays unset until
    // CallConnected looks up the one that belongs to the call.
    for (telephony::TWaveComponent* w : {static_cast<telephony::TWaveComponent*>(WaveOut_.get()),
                                         static_cast<telephony::TWaveComponent*>(WaveIn_.get())}) {
        w->SetBits(telephony::TBits::_16);
        w->SetSamples(telephony::TSamples::_8kHz);
        w->SetStereo(telephony::TStereo::disable);
        w->SetDeviceID(kNoDevice);
    }
    WaveIn_->OnData = [this](void* data, std::uint16_t size) { WaveInFull(data, size); };
    Thread_ = std::make_unique<TTapiThread>(this);

    // Initialisation.
    std::uint32_t n = 0;
    auto line = [this](const pt::LineMessage& m) { LineCallback(m); };
    if (pt::lineInitialize(line, "kalvex", LineApp_, n) == 0) {
        NumLineDevs_ = int(n);
        if (n == 0) {
            // Without a line device the handle is given back and set to 0, which is the mark the
            // rest of the class tests: the phone set-up below is skipped and Open returns an
            // error.
            pt::lineShutdown(LineApp_);
            LineApp_ = 0;
        }
    }
    if (LineApp_) {
        auto phone = [this](const pt::LineMessage& m) { PhoneCallback(m); };
        if (pt::phoneInitialize(phone, "kalvex", PhoneApp_, n) == 0) {
            NumPhoneDevs_ = int(n);
            if (n == 0) {
                pt::phoneShutdown(PhoneApp_);
                PhoneApp_ = 0;
            }
        }
        NegotiateVersion();
        // Dial requests of other programs reach the component.
        long r = 0;
        RequestApp_ = pt::LineApplication::initialize(line, "kalvex", r);
        pt::setAppPriority(
            QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString(),
            pt::kMediaModeInteractiveVoice, pt::kRequestModeMakeCall, 1);
        if (RequestApp_)
            RequestApp_->registerRequestRecipient(reinterpret_cast<std::uintptr_t>(this),
                                                  pt::kRequestModeMakeCall, true);
    }
}

TTapi::~TTapi() {
    // The thread goes first so that no further message is taken while the line and wave devices
    // are closed. Close still needs the line and phone handles, so the two interfaces are shut
    // down after it.
    Shutdown();
    Close();
    RequestApp_.reset();
    if (PhoneApp_) pt::phoneShutdown(PhoneApp_);
    if (LineApp_) pt::lineShutdown(LineApp_);
    WaveIn_->OnData = nullptr;
    if (gInstance == this) gInstance = nullptr;
}

void TTapi::Shutdown() {
    if (Thread_) Thread_->Stop();
}

void TTapi::SetCIP(TCIPType v) {
    CIP_ = v;
    BuildCallParams();
}

void TTapi::SetDeviceType(TDevType v) {
    DeviceType_ = v;
    BuildCallParams();
}

void TTapi::BuildCallParams() {
    // The flags outlive the rebuild because MakeCall keeps the presentation bit (4) in them; when
    // none are set yet they start at 2.
    const std::uint32_t flags = CallParams_.CallParamFlags;
    CallParams_ = TCallParams{};
    CallParams_.CallParamFlags = flags ? flags : 2;
    const bool voice = CIP_ == TCIPType::CIPVoice;
    // Bearer and media mode depend on device and service: ISDN gives 2 and 4 for voice, 8 and 256
    // for data, while a modem keeps bearer mode 1 and changes the media mode from 4 to 16. Open
    // and MakeCall both use the media mode set here.
    switch (DeviceType_) {
        case TDevType::ISDN:
            CallParams_.BearerMode = voice ? 2 : 8;
            CallParams_.MediaMode = voice ? 4 : 256;
            break;
        case TDevType::Modem:
            CallParams_.BearerMode = 1;
            CallParams_.MediaMode = voice ? 4 : 16;
            break;
        case TDevType::Direct:
            CallParams_.BearerMode = 8;
            CallParams_.MediaMode = voice ? 4 : 16;
            break;
    }
}

// ---------------------------------------------------------------- logging, replies

void TTapi::SetDebugListBox(TCapiLogSink sink) {
    if (!DebugListBox_) DebugListBox_ = std::move(sink);
}

void TTapi::ClearDebugListBox() {
    DebugListBox_ = nullptr;
}

void TTapi::Log(const QString& Text) {
    if (DebugListBox_) DebugListBox_(Text);
}

// Waits until the reply with this number is in ReplyList_, then takes it out and leaves its result
// in LastReplyResult_. True means that a reply came, not that the request succeeded. The wait also
// ends on the timeout, at program end, and as soon as Line_ is 0, which is how a closed line
// releases those who wait.
bool TTapi::WaitForReply(long RequestID) {
    Log(QStringLiteral("wait for reply: ") + QString::number(RequestID));
    const auto id = std::uint32_t(RequestID);
    // While the number is listed here KeepReply will not throw its reply away to make room.
    Awaited_.push_back(id);
    bool found = false;
    platform::events::WaitUntil(
        [&] {
            auto it = std::find_if(ReplyList_.begin(), ReplyList_.end(),
                                   [id](const Reply& r) { return r.id == id; });
            if (it != ReplyList_.end()) {
                LastReplyResult_ = it->result;
                ReplyList_.erase(it);
                found = true;
            }
            return found || QCoreApplication::closingDown() || !Line_;
        },
        ReplyTimeout);
    if (auto a = std::find(Awaited_.begin(), Awaited_.end(), id); a != Awaited_.end())
        Awaited_.erase(a);
    if (!found) {
        // A missing reply reads as a failure, so RequestResult needs no separate check and does
        // not pick up the result of an earlier request.
        LastReplyResult_ = pt::kLineErrOperationFailed;
        Log(QStringLiteral("no reply: ") + QString::number(RequestID));
    }
    return found;
}

// -1 marks a call that MakeCall did not place or that has already ended.
std::int32_t TTapi::OwnRequestOf(std::uint32_t Call) const {
    const auto it = OwnCalls_.find(Call);
    return it == OwnCalls_.end() ? -1 : it->second;
}

// Turns the outcome of a request into 0 or a negative error. Zero and negative values are final
// and pass unchanged; a positive value is a request number whose reply is awaited first, so 17
// becomes 0 when reply 17 reports success.
long TTapi::RequestResult(long r) {
    if (r <= 0) return r;
    WaitForReply(r);
    return LastReplyResult_ < 0 ? LastReplyResult_ : 0;
}

// ---------------------------------------------------------------- open and close

long TTapi::Open() {
    // Opening again starts from a closed state, so no old handle, call or count is carried over.
    Close();
    ConnectedCalls = 0;
    GetAddressCaps(DeviceID);
    if (!LineApp_) {
        Log(QStringLiteral("lineOpen failed: "));
        return pt::kLineErrInvalAppHandle;
    }
    const long r = pt::lineOpen(LineApp_, std::uint32_t(DeviceID), Line_, APIVersion, 6,
                                CallParams_.MediaMode);
    if (r != 0) {
        QString reason;
        // The error arrives as a negative long; the cast brings it to the unsigned form of the
        // codes below. A code not listed leaves the reason empty in the log, but the caller still
        // gets it as the result.
        switch (std::uint32_t(r)) {
            case 0x80000001:
                reason = QStringLiteral("allocated");
                break;
            case 0x80000002:
                reason = QStringLiteral("bad deviceID");
                break;
            case 0x8000000C:
                reason = QStringLiteral("inkompatible API version");
                break;
            case 0x8000000D:
                reason = QStringLiteral("inkompatible EXT version");
                break;
            case 0x80000014:
                reason = QStringLiteral("invalid handle");
                break;
            case 0x8000002F:
                reason = QStringLiteral("invalid media mode");
                break;
        }
        Log(QStringLiteral("lineOpen failed: ") + reason);
        Line_ = 0;
        return r;
    }
    Log(QStringLiteral("lineOpen"));
    pt::LineDevCaps caps;
    if (pt::lineGetDevCaps(LineApp_, std::uint32_t(DeviceID), caps) == 0)
        pt::lineSetStatusMessages(Line_, caps.lineStates, 0);
    // The phone is optional: whatever happens here, Open returns 0. A failed phoneOpen shuts the
    // phone interface down and clears PhoneApp_, so later calls of Open do not try the phone
    // again.
    if (PhoneApp_ && PhoneOn) {
        const int id = GetID(0, "tapi/phone");
        if (id < kNoDevice) {
            if (pt::phoneOpen(PhoneApp_, std::uint32_t(id), Phone_) != 0) {
                pt::phoneShutdown(PhoneApp_);
                PhoneApp_ = 0;
                Phone_ = 0;
            } else {
                Log(QStringLiteral("phoneOpen"));
            }
        }
    }
    return 0;
}

// Can be called with nothing open, as Open and the destructor may do. Setting Line_ to 0 also ends
// a WaitForReply in progress. The call lists are emptied without an OnDisconnect from here.
long TTapi::Close() {
    if (Phone_) {
        Log(QStringLiteral("phoneClose"));
        pt::phoneClose(Phone_);
        Phone_ = 0;
    }
    if (Line_) {
        Log(QStringLiteral("lineClose"));
        pt::lineClose(Line_);
        Line_ = 0;
    }
    WaveOut_->Close();
    WaveIn_->Close();
    WaveInActive_ = false;
    WaveOutActive_ = false;
    ConnectedCalls = 0;
    OwnCalls_.clear();
    LiveCalls_.Clear();
    return 0;
}

// ---------------------------------------------------------------- calls

long TTapi::MakeCall(const QString& Number, const std::function<void(long)>& Requested) {
    if (Presentation)
        CallParams_.CallParamFlags &= ~4u;
    else
        CallParams_.CallParamFlags |= 4u;
    Log(QStringLiteral("lineMakeCall"));
    std::uint32_t call = 0;
    long r = Line_ ? pt::lineMakeCall(Line_, call, Number.toStdString(), CallParams_.MediaMode,
                                      !Presentation)
                   : pt::kLineErrInvalLineHandle;
    CurrentCall = call;
    if (r > 0) {
        if (call != 0) {
            // Entered before the wait, because call states that arrive during it look up the
            // request number through OwnRequestOf.
            OwnCalls_[call] = std::int32_t(r);
            LiveCalls_.Add(call);
        }
        if (Requested) Requested(r);
        // The request's own reply decides (calls that come meanwhile change CurrentCall); a
        // call the line named and never answered for may still go on.
        const bool replied = WaitForReply(r);
        // With a call handle and no reply in time the call counts as placed and the request number
        // is returned; a negative reply, or no handle at all, removes it and returns an error.
        const bool placed = call != 0 && (!replied || LastReplyResult_ >= 0);
        if (!placed) {
            OwnCalls_.erase(call);
            LiveCalls_.Remove(call);
            r = pt::kLineErrOperationFailed;
        }
        return r;
    }
    // No request was started, so there is no reply to wait for; OnDisconnect with call 0 and the
    // code in hex, such as 0x80000001, reports the end instead.
    const QString code = QStringLiteral("0x") + Hex8(std::uint32_t(r));
    Log(QStringLiteral("failed: ") + code);
    if (OnDisconnect) OnDisconnect(0, code);
    return r;
}

// Reject chooses the action: 0 answers, 3 drops, 200 and above answers and then drops, and other
// values do nothing and return 0. The result is what the last line function returned, so a
// positive request number is possible even after its reply has come.
long TTapi::Answer(std::uint32_t Call, std::uint16_t Reject, const QString&) {
    long r = 0;
    auto answer = [&] {
        r = pt::lineAnswer(Call);
        if (r > 0) WaitForReply(r);
    };
    auto drop = [&] {
        r = pt::lineDrop(Call);
        if (r > 0) WaitForReply(r);
    };
    if (Reject == 0) {
        answer();
    } else if (Reject == 3) {
        drop();
    } else if (Reject >= 200) {
        answer();
        drop();
    }
    return r;
}

long TTapi::Drop(std::uint32_t Call) {
    if (Call == 0) return 1;
    if (ConnectedCalls > 1) --ConnectedCalls;
    Log(QStringLiteral("lineDrop"));
    return RequestResult(pt::lineDrop(Call));
}

long TTapi::Hold(std::uint32_t Call) {
    Log(QStringLiteral("lineHold"));
    const long r = pt::lineHold(Call);
    // A negative result is logged here and then passes through RequestResult unchanged, without a
    // wait; UnHold, Park and UnPark work the same way.
    if (r < 0) Log(QStringLiteral("failed 0x") + Hex8(std::uint32_t(r)));
    return RequestResult(r);
}

long TTapi::UnHold(std::uint32_t Call) {
    Log(QStringLiteral("lineUnHold"));
    const long r = pt::lineUnhold(Call);
    if (r < 0) Log(QStringLiteral("failed: 0x") + Hex8(std::uint32_t(r)));
    return RequestResult(r);
}

long TTapi::Park(std::uint32_t Call, const QString& Address) {
    Log(QStringLiteral("linePark"));
    const long r = pt::linePark(Call, Address.toStdString());
    if (r < 0) Log(QStringLiteral("failed: 0x") + Hex8(std::uint32_t(r)));
    return RequestResult(r);
}

long TTapi::UnPark(const QString& Address) {
    Log(QStringLiteral("lineUnPark"));
    const long r = pt::lineUnpark(Line_, CurrentCall, Address.toStdString());
    if (r < 0) Log(QStringLiteral("failed: 0x") + Hex8(std::uint32_t(r)));
    return RequestResult(r);
}

long TTapi::Transfer(std::uint32_t A, std::uint32_t B) {
    return pt::lineCompleteTransfer(B, A, 1);
}

long TTapi::Conference(std::uint32_t A, std::uint32_t B) {
    return pt::lineCompleteTransfer(B, A, 2);
}

long TTapi::Forward(const QString& ServedNumber, const QString& Destination, int Type) {
    std::uint32_t address = 0;
    pt::lineGetAddressID(Line_, address, ServedNumber.toStdString());
    pt::ForwardEntry entry;
    entry.mode = pt::kForwardUnconditional;
    if (Type == 1) entry.mode = pt::kForwardBusy;
    if (Type == 2) entry.mode = pt::kForwardNoAnswer;
    entry.destination = Destination.left(255).toStdString();
    Log(QStringLiteral("lineForward"));
    // An empty served number sets the second argument, so the rule applies to all addresses of the
    // line instead of the one looked up above.
    const long r = pt::lineForward(Line_, ServedNumber.isEmpty(), address, {entry}, 4);
    if (r < 1) {
        Log(QStringLiteral("failed: 0x") + Hex8(std::uint32_t(r)));
        return r;
    }
    return RequestResult(r);
}

long TTapi::UnForward() {
    Log(QStringLiteral("lineForward (UnForward)"));
    const long r = pt::lineForward(Line_, true, 4, {}, 0);
    if (r < 1) {
        Log(QStringLiteral("failed: 0x") + Hex8(std::uint32_t(r)));
        return r;
    }
    return RequestResult(r);
}

long TTapi::CompleteCall(std::uint32_t Call) {
    const long r = pt::lineCompleteCall(Call, CompletionID, 2);
    if (r < 0) {
        Log(QStringLiteral("failed: 0x") + Hex8(std::uint32_t(r)));
        return r;
    }
    return RequestResult(r);
}

long TTapi::MonitorDigits(std::uint32_t Call, bool On) {
    return pt::lineMonitorDigits(Call, On ? std::uint32_t(pt::kDigitModeDtmf) : 0u);
}

long TTapi::GenerateDigits(std::uint32_t Call, const QString& Digits) {
    Log(QStringLiteral("lineGenerateDigits: ") + Digits);
    const long r = pt::lineGenerateDigits(Call, pt::kDigitModeDtmf, Digits.toStdString());
    if (r < 0) Log(QStringLiteral("failed: 0x") + Hex8(std::uint32_t(r)));
    return r;
}

long TTapi::SendData(std::uint32_t, const void* Data, std::uint16_t Size) {
    if (!WaveOutActive_ || !Data || Size == 0) return 0;
    // The data is copied to the next block of the ring, so the caller may reuse its buffer as soon
    // as this returns. A piece longer than a block is cut to the block size, and the result is 0
    // even then or when nothing was sent.
    auto& block = SendRing_[NextSend_];
    NextSend_ = (NextSend_ + 1) % int(SendRing_.size());
    const std::size_t n = std::min<std::size_t>(Size, block.size());
    std::memcpy(block.data(), Data, n);
    WaveOut_->Write(block.data(), std::uint16_t(n));
    return 0;
}

long TTapi::ConfigDialog(int Device) {
    return pt::lineConfigDialog(std::uint32_t(Device));
}

long TTapi::GetLineDevCaps(int Device, TTapiDevCaps& Caps) {
    // Cleared first, so a failure on the way leaves empty data rather than that of another device.
    Caps = TTapiDevCaps{};
    if (!LineApp_) return pt::kLineErrInvalAppHandle;
    std::uint32_t api = 0, ext = 0;
    long r =
        pt::lineNegotiateAPIVersion(LineApp_, std::uint32_t(Device), 0x00010000, 0x00020001, api);
    if (r != 0) return r;
    pt::lineNegotiateExtVersion(LineApp_, std::uint32_t(Device), api, 0x00010000, 0x00020001, ext);
    pt::LineDevCaps caps;
    r = pt::lineGetDevCaps(LineApp_, std::uint32_t(Device), caps);
    if (r != 0) return r;
    Caps.Name = QString::fromStdString(caps.name);
    Caps.APIVersion = api;
    Caps.ExtVersion = ext;
    Caps.AltSpeechData = caps.bearerModes & 0x10;
    Caps.BearerData = caps.bearerModes & 0x08;
    Caps.BearerSpeech = caps.bearerModes & 0x02;
    Caps.BearerVoice = caps.bearerModes & 0x01;
    Caps.MediaDataModem = caps.mediaModes & 0x10;
    Caps.MediaDigitalData = caps.mediaModes & 0x100;
    Caps.MediaInteractiveVoice = caps.mediaModes & 0x04;
    // Also replaces FeatureFlags of the component with those of Device, even if that is not the
    // DeviceID in use.
    GetAddressCaps(Device);
    return 0;
}

QString TTapi::GetPhoneDevCaps(int Device) {
    std::string name;
    if (!PhoneApp_ || pt::phoneGetDevCaps(PhoneApp_, std::uint32_t(Device), name) != 0) return {};
    return QString::fromStdString(name);
}

void TTapi::GetAddressCaps(int Device) {
    FeatureFlags = TTapiFeatureFlags{};
    pt::LineDevCaps caps;
    if (!LineApp_ || pt::lineGetDevCaps(LineApp_, std::uint32_t(Device), caps) != 0) return;
    FeatureFlags.Hold = caps.callFeatures & 0x800;
    FeatureFlags.Park = caps.callFeatures & 0x8000;
    // Transfer and conference share one call feature bit and are told apart by the transfer modes:
    // mode 1 with bit 0x20 gives Transfer without Conference.
    FeatureFlags.Transfer = (caps.callFeatures & 0x20) && (caps.transferModes & 1);
    FeatureFlags.Conference = (caps.callFeatures & 0x20) && (caps.transferModes & 2);
    FeatureFlags.Deflection = caps.callFeatures & 0x20000;
    FeatureFlags.Forward = caps.lineFeatures & 4;
}

void TTapi::NegotiateVersion() {
    TTapiDevCaps caps;
    if (GetLineDevCaps(DeviceID, caps) != 0) return;
    APIVersion = caps.APIVersion;
    ExtVersion = caps.ExtVersion;
}

int TTapi::GetID(std::uint32_t Call, const char* DeviceClass) {
    std::uint32_t id = 0;
    if (!Line_ || pt::lineGetID(Line_, Call, DeviceClass, id) != 0) return kNoDevice;
    return int(id);
}

// ---------------------------------------------------------------- properties

void TTapi::SetHookSwitch(THookModes v) {
    if (!Phone_) return;
    // Indexed by THookModes, so the order has to match that enumeration.
    static const std::uint32_t modes[4] = {pt::kHookOnHook, pt::kHookMic, pt::kHookSpeakerOnly,
                                           pt::kHookMicSpeaker};
    Log(QStringLiteral("phoneSetHookSwitch"));
    const long r = pt::phoneSetHookSwitch(Phone_, pt::kHookSpeaker, modes[int(v)]);
    if (r > 0) WaitForReply(r);
    // HookSwitch_ takes the state read back from the phone, not the one asked for, and falls back
    // to OnHook when the request is refused or the query fails.
    std::uint32_t mode = pt::kHookOnHook;
    if (r < 0 || pt::phoneGetStatus(Phone_, mode) != 0) mode = pt::kHookOnHook;
    HookSwitch_ = mode == pt::kHookMic           ? THookModes::Mic
                  : mode == pt::kHookSpeakerOnly ? THookModes::Speaker
                  : mode == pt::kHookMicSpeaker  ? THookModes::MicSpeaker
                                                 : THookModes::OnHook;
}

void TTapi::SetWaveInActive(bool v) {
    if (!v) {
        WaveIn_->Close();
        WaveInActive_ = false;
        return;
    }
    const int r = WaveIn_->Open();
    const QString device = QStringLiteral("WaveIn device ") + QString::number(WaveIn_->DeviceID());
    if (r != 0) {
        Log(device + QStringLiteral(" not opened: 0x") + Hex8(std::uint32_t(r)));
        WaveInActive_ = false;
        return;
    }
    Log(device + QStringLiteral(" opened"));
    WaveInActive_ = true;
    // Two buffers are handed over at the start, so one can fill while the other is being handled.
    // While recording stays active, a kBufferFull message then adds the next of the eight, with
    // the index going from 7 back to 0.
    for (int i = 0; i < 2; ++i) {
        WaveIn_->AddBuffer(WaveInBuffers_[NextBuffer_].data(), 1024);
        NextBuffer_ = (NextBuffer_ + 1) % 8;
    }
}

void TTapi::SetWaveOutActive(bool v) {
    if (!v) {
        WaveOut_->Close();
        WaveOutActive_ = false;
        return;
    }
    const int r = WaveOut_->Open();
    const QString device =
        QStringLiteral("WaveOut device ") + QString::number(WaveOut_->DeviceID());
    if (r != 0) {
        Log(device + QStringLiteral(" not opened: 0x") + Hex8(std::uint32_t(r)));
        WaveOutActive_ = false;
        return;
    }
    Log(device + QStringLiteral(" opened"));
    WaveOutActive_ = true;
}

void TTapi::SetPhoneVolume(int v) {
    PhoneVolume_ = v;
    if (Phone_) pt::phoneSetVolume(Phone_, pt::kHookSpeaker, std::uint32_t(v));
}

void TTapi::SetPhoneGain(int v) {
    PhoneGain_ = v;
    if (Phone_) pt::phoneSetGain(Phone_, pt::kHookSpeaker, std::uint32_t(v));
}

// ---------------------------------------------------------------- callbacks

void TTapi::GetCallInfo(std::uint32_t Call) {
    pt::CallInfoRecord info;
    const long r = pt::lineGetCallInfo(Call, info);
    if (r != 0) {
        Log(QStringLiteral("Info-Fehler: 0x") + Hex8(std::uint32_t(r)));
        return;
    }
    Info_.Reason = info.reason;
    Info_.Rate = info.rate;
    Info_.CallerID = QString::fromStdString(info.callerID);
    Info_.CalledID = QString::fromStdString(info.calledID);
    Info_.ConnectedID = QString::fromStdString(info.connectedID);
    Info_.Charging = info.charging;
}

void TTapi::GetCallStatus(std::uint32_t Call) {
    pt::CallStatusRecord status;
    const long r = pt::lineGetCallStatus(Call, status);
    if (r != 0) {
        Log(QStringLiteral("Info-Fehler: 0x") + Hex8(std::uint32_t(r)));
        return;
    }
    StatusFeatures_ = status.features;
}

void TTapi::CompletionOffer(std::uint32_t call) {
    // Offered when no completion is running (CompletionID is 0) and the status last read by
    // GetCallStatus allows one. LineCallState refreshes that status before it handles a state.
    if (CompletionID == 0 && (StatusFeatures_ & pt::kCallFeatureCompleteCall) && OnCompleteOffer)
        OnCompleteOffer(int(call), 1, QString());
}

bool TTapi::ThreadIdle() const {
    return !Thread_ || Thread_->Idle();
}

void TTapi::Post(std::uint32_t message, std::uintptr_t wParam, std::uintptr_t lParam) {
    if (!Thread_ || !Thread_->Post(message, wParam, lParam))
        Log(QStringLiteral("PostThreadMessage failed: 0x") + Hex8(0x5A4));
}

// Entry point for line messages. The device is a call for call messages but a line for kLineClose,
// which LineClosed compares with Line_. The first two parameters are cut to 32 bits; the third
// keeps its full width.
void TTapi::LineCallback(const pt::LineMessage& m) {
    const auto call = std::uint32_t(m.device);
    const auto p1 = std::uint32_t(m.param1);
    const auto p2 = std::uint32_t(m.param2);
    switch (m.message) {
        case pt::kLineAddressState:
            Log(QStringLiteral("LINE_ADDRESSSTATE"));
            return;
        case pt::kLineCallInfo:
            LineCallInfo(call, p1);
            return;
        case pt::kLineCallState:
            LineCallState(call, p1, p2, m.param3);
            return;
        case pt::kLineClose:
            LineClosed(call);
            return;
        case pt::kLineLineDevState:
            LineDevState(p1);
            return;
        case pt::kLineMonitorDigits:
            LineMonitorDigits(call, p1);
            return;
        case pt::kLineReply:
            LineReply(call, p1, p2);
            return;
        case pt::kLineRequest:
            LineRequest(p1);
            return;
        case 19:
            Log(QStringLiteral("LINE_CREATE"));
            return;
        default:
            LogOtherLineMessage(m.message);
    }
}

void TTapi::LineCallInfo(std::uint32_t call, std::uint32_t what) {
    GetCallInfo(call);
    QString text;
    if (what == pt::kInfoCallerID) {
        CallingNumber = Info_.CallerID.left(255);
        text = QStringLiteral("CallerID (") + CallingNumber + u')';
    } else if (what == pt::kInfoCalledID) {
        CalledNumber = Info_.CalledID.left(255);
        if (!CalledNumber.isEmpty() && OnInfo) OnInfo(int(call), 0x70, CalledNumber);
        text = QStringLiteral("CalledID (") + CalledNumber + u')';
    } else if (what == pt::kInfoConnectedID) {
        text = Info_.ConnectedID.isEmpty() ? QStringLiteral("ConnectedID")
                                           : QStringLiteral("ConnectedID (") + Info_.ConnectedID + u')';
    } else if (what == pt::kInfoReason) {
        text = QStringLiteral("reason");
    } else if (what == pt::kInfoCharging) {
        const auto& c = Info_.Charging;
        // The charge is the first two bytes, low byte first, with missing bytes counted as 0:
        // 0x2C, 0x01 gives 300.
        const unsigned units = (c.size() > 0 ? c[0] : 0) | (c.size() > 1 ? c[1] << 8 : 0);
        if (OnInfo) OnInfo(int(call), 0x4000, QString::number(units));
        text = QStringLiteral("ChargingInfo = ") + QString::number(units);
    } else {
        text = QStringLiteral("0x") + Hex8(what);
    }
    Log(QStringLiteral("LINE_CALLINFO: ") + text);
}

void TTapi::LineCallState(std::uint32_t call, std::uint32_t state, std::uint32_t mode,
                          std::uintptr_t privilege) {
    GetCallStatus(call);
    // Idle is left out because CallIdle is about to remove the call; other states, the
    // disconnected one included, keep it listed until then.
    if (state != pt::kCallIdle) LiveCalls_.Add(call);
    auto logState = [this](const char* name) {
        Log(QStringLiteral("LINE_CALLSTATE: ") + QString::fromLatin1(name));
    };
    switch (state) {
        case pt::kCallIdle:
            logState("idle");
            CallIdle(call);
            return;
        case pt::kCallOffering:
            logState("offering");
            CallOffering(call, privilege);
            return;
        case pt::kCallAccepted:
            logState("accepted");
            CurrentCall = call;
            // Announced through the thread, behind an accept that may still be waiting there, so
            // the program hears of the call from HandleMessage.
            Post(kAnnounce, 0, call);
            return;
        case pt::kCallDialtone:
        case pt::kCallDialing:
        case pt::kCallProceeding:
            logState(state == pt::kCallDialtone  ? "dialtone"
                     : state == pt::kCallDialing ? "dialing"
                                                 : "proceeding");
            // The three dialling states share this path, so OnConnect can come more than once for
            // one call.
            CallDialing(call);
            return;
        case pt::kCallRingback:
            logState("ringback");
            CurrentCall = call;
            return;
        case pt::kCallBusy:
            logState("busy");
            CompletionOffer(call);
            return;
        case pt::kCallSpecialInfo:
            logState("special info");
            return;
        case pt::kCallConnected:
            CallConnected(call);
            return;
        case pt::kCallOnHold:
            logState("onhold");
            CurrentCall = call;
            if (OnStatus) OnStatus(int(call), csHeld);
            return;
        case pt::kCallConferenced:
            logState("conferenced");
            if (OnStatus) OnStatus(int(call), csConference);
            return;
        case pt::kCallOnHoldPendConference:
            logState("onholdpendconference");
            return;
        case pt::kCallOnHoldPendTransfer:
            logState("onholdpendtransfer");
            return;
        case pt::kCallDisconnected:
            CallDisconnected(call, mode);
            return;
        case pt::kCallUnknown:
            logState("unknown");
            return;
        default:
            Log(QStringLiteral("unknown CallState message: 0x") + Hex8(state));
    }
}

void TTapi::CallIdle(std::uint32_t call) {
    if (OnCompleteOffer) OnCompleteOffer(int(call), 10, QString());
    if (ConnectedCalls > 0) --ConnectedCalls;
    WaveOut_->SetDeviceID(kNoDevice);
    WaveIn_->SetDeviceID(kNoDevice);
    HookSwitch_ = THookModes::OnHook;
    // Taken over before clearing: CallDisconnected stored the text earlier, and OnDisconnect gets
    // it at the very end, while the next call starts with an empty reason.
    const QString reason = DisconnectReason;
    DisconnectReason.clear();
    pt::lineDeallocateCall(call);
    CompletionID = 0;
    // The request number is looked up before the entry is erased, so OnDisconnect can still tell
    // which own call has ended. The call also leaves LiveCalls_ before the event, and a kAnnounce
    // still queued for it is then dropped.
    const TOwnCallScope own(OwnCallRequest, OwnRequestOf(call));
    OwnCalls_.erase(call);
    LiveCalls_.Remove(call);
    if (OnDisconnect) OnDisconnect(int(call), reason);
}

void TTapi::CallOffering(std::uint32_t call, std::uintptr_t privilege) {
    CurrentCall = call;
    GetCallInfo(call);
    // A call that comes from a call completion is offered through OnCompleteOffer and not accepted
    // here. Other calls are accepted if this program owns them; the accept is posted because it
    // waits for a reply that itself arrives through LineCallback.
    if (Info_.Reason == pt::kReasonCallCompletion) {
        if (OnCompleteOffer) OnCompleteOffer(int(call), 1, QString());
    } else if (privilege == pt::kPrivilegeOwner) {
        Post(kAccept, 0, call);
    }
}

void TTapi::CallDialing(std::uint32_t call) {
    CurrentCall = call;
    const TOwnCallScope own(OwnCallRequest, OwnRequestOf(call));
    if (OnConnect) OnConnect(int(call), kNotifyOwnCall);
}

void TTapi::CallConnected(std::uint32_t call) {
    CurrentCall = call;
    GetCallInfo(call);
    Log(QStringLiteral("LINE_CALLSTATE: connected (") + QString::number(Info_.Rate) +
        QStringLiteral(" bps)"));
    ++ConnectedCalls;
    // Wave devices belong to the call, so they are looked up now and set before OnB3Active, whose
    // handler may start the sound. A failed lookup sets 1000, meaning no device.
    WaveIn_->SetDeviceID(GetID(call, "wave/in"));
    WaveOut_->SetDeviceID(GetID(call, "wave/out"));
    if (OnB3Active) OnB3Active(int(call), kNotifyOwnCall);
}

void TTapi::CallDisconnected(std::uint32_t call, std::uint32_t mode) {
    static const std::pair<std::uint32_t, const char*> reasons[] = {
        {1, "normal"},       {2, "unknown"},         {4, "reject"},
        {8, "pickup"},       {16, "forwarded"},      {32, "busy"},
        {64, "no answer"},   {128, "bad address"},   {256, "unreachable"},
        {512, "congestion"}, {1024, "inkompatible"}, {4096, "no dialtone"}};
    // The text stays in DisconnectReason until CallIdle passes it to OnDisconnect; this state
    // raises no OnDisconnect itself.
    DisconnectReason.clear();
    for (const auto& [m, text] : reasons)
        if (m == mode) DisconnectReason = QString::fromLatin1(text);
    // Mode 32 logs the prefix and busy; a mode that is not in the table, such as 2048, logs
    // 0x00000800 alone and leaves the reason empty.
    const QString line = DisconnectReason.isEmpty() ? QStringLiteral("0x") + Hex8(mode)
                                                    : QStringLiteral("LINE_CALLSTATE: disconnected: ");
    Log(line + DisconnectReason);
    if (mode == pt::kDisconnectBusy) CompletionOffer(call);
}

void TTapi::LineDevState(std::uint32_t state) {
    static const std::pair<std::uint32_t, const char*> names[] = {
        {2, "ringing"},   {4, "connected"},  {8, "disconnected"}, {512, "open"},
        {1024, "close"}, {2048, "num calls"}, {0x1000000, "removed"}};
    for (const auto& [s, name] : names)
        if (s == state) return Log(QStringLiteral("LineDevState: ") + QString::fromLatin1(name));
    Log(QStringLiteral("unknown LineDevState: 0x") + Hex8(state));
}

void TTapi::LineMonitorDigits(std::uint32_t call, std::uint32_t digit) {
    const QString text(QChar(char(digit & 0xFF)));
    Log(QStringLiteral("LINE_MONITORDIGITS: ") + text);
    if (OnDigit) OnDigit(int(call), text);
}

void TTapi::LineReply(std::uint32_t call, std::uint32_t request, std::uint32_t result) {
    Log(QStringLiteral("LINE_REPLY: ") + QString::number(request));
    // Kept whether or not anyone waits yet: the reply may be in before WaitForReply looks for it.
    KeepReply(request, result);
    if (std::int32_t(result) < 0) {
        Log(QStringLiteral("failed: 0x") + Hex8(result));
        CurrentCall = call;
    }
}

void TTapi::LineClosed(std::uint32_t line) {
    Log(QStringLiteral("LINE_CLOSE"));
    if (!Line_ || line != Line_) return;  // a line closed before
    // The provider closed the line (its device went away): the handle is no longer valid,
    // requests that wait for a reply give up, and the calls on the line are gone; each ends
    // as if it had gone idle.
    Line_ = 0;
    LiveCalls_.EndAll([this](std::uint32_t call) {
        // Set again for every call, because CallIdle clears it.
        DisconnectReason = QStringLiteral("line closed");
        CallIdle(call);
    });
}

void TTapi::KeepReply(std::uint32_t request, std::uint32_t result) {
    // When all 256 kept replies are awaited none is dropped and the list grows past the limit,
    // since losing one would make its waiter run into the timeout.
    if (ReplyList_.size() >= kMaxReplies) {
        // Room for the new reply: the oldest one that nobody waits for goes.
        auto old = std::find_if(ReplyList_.begin(), ReplyList_.end(), [&](const Reply& r) {
            return std::find(Awaited_.begin(), Awaited_.end(), r.id) == Awaited_.end();
        });
        if (old != ReplyList_.end()) ReplyList_.erase(old);
    }
    // The step through int32_t keeps the sign: 0x80000001 stays negative even where long has 64
    // bits.
    ReplyList_.push_back({request, long(std::int32_t(result))});
}

void TTapi::LineRequest(std::uint32_t mode) {
    Log(QStringLiteral("LINE_REQUEST"));
    if (mode != pt::kRequestModeMakeCall || !RequestApp_) return;
    pt::MakeCallRequest request{};
    if (RequestApp_->getRequest(pt::kRequestModeMakeCall, request) != 0) return;
    // The address may fill its array without a closing zero, so the length is bounded by the array
    // size.
    const std::size_t n = strnlen(request.DestAddress, sizeof request.DestAddress);
    if (OnRequestCall) OnRequestCall(0, QString::fromLatin1(request.DestAddress, qsizetype(n)));
}

void TTapi::LogOtherLineMessage(std::uint32_t message) {
    static const char* const names[] = {"", "", "", "", "LINE_DEVSPECIFIC", "LINE_DEVSPECIFICFEATURE",
                                        "LINE_GATHERDIGITS", "LINE_GENERATE", "", "",
                                        "LINE_MONITORMEDIA", "LINE_MONITORTONE"};
    if (message < 12 && *names[message])
        Log(QString::fromLatin1(names[message]));
    else
        Log(QStringLiteral("unknown message: 0x") + Hex8(message));
}

void TTapi::PhoneCallback(const pt::LineMessage& m) {
    const auto p1 = std::uint32_t(m.param1);
    const auto p2 = std::uint32_t(m.param2);
    switch (m.message) {
        case 14:
            Log(QStringLiteral("Phone: button"));
            return;
        case 15:
            Log(QStringLiteral("Phone: closed"));
            return;
        case 16:
            Log(QStringLiteral("Phone: devspecific"));
            return;
        case 20:
            Log(QStringLiteral("Phone: create"));
            return;
        case 17:
            Log(QStringLiteral("Phone: reply ") + QString::number(p1));
            // Phone and line replies share one list, so SetHookSwitch can use the same
            // WaitForReply; that wait also ends early when Line_ is 0.
            KeepReply(p1, p2);
            if (std::int32_t(p2) < 0) Log(QStringLiteral("failed: 0x") + Hex8(p2));
            return;
        case 18:
            break;
        default:
            Log(QStringLiteral("unknown message: 0x") + Hex8(std::uint32_t(m.message)));
            return;
    }
    static const std::pair<std::uint32_t, const char*> states[] = {
        {1, "Phone: other"},
        {2, "Phone: connected"},
        {4, "Phone: disconnected"},
        {8, "Phone: number of owners changed"},
        {16, "Phone: number of monitors changed"},
        {32, "Phone: display"},
        {64, "Phone: lamp"},
        {128, "Phone: ringmode"},
        {256, "Phone: ringvolume"},
        {512, "Phone: handset hookswitch"},
        {1024, "Phone: handset volume"},
        {2048, "Phone: handset gain"},
        {4096, "Phone: speaker hookswitch"},
        {8192, "Phone: speaker volume"},
        {16384, "Phone: speaker gain"},
        {32768, "Phone: headset hookswitch"},
        {0x10000, "Phone: headset volume"},
        {0x20000, "Phone: headset gain"},
        {0x40000, "Phone: suspend"},
        {0x80000, "Phone: resume"},
        {0x800000, "Phone: removed"}};
    const char* text = nullptr;
    for (const auto& [state, name] : states)
        if (state == p1) text = name;
    Log(text ? QString::fromLatin1(text)
             : QStringLiteral("unknown PhoneState message: 0x") + Hex8(p1));
    if (p1 == pt::kPhoneStateHandsetHook) {
        if (p2 == pt::kHookOnHook) {
            if (OnHandset) {
                Log(QStringLiteral("OnHook"));
                OnHandset(int(CurrentCall), QStringLiteral("-"));
            }
        } else if (p2 == pt::kHookMicSpeaker) {
            std::uint32_t devices = 0;
            const long r = pt::phoneGetHookSwitch(Phone_, devices);
            if (r != 0)
                Log(QStringLiteral("phoneGetHookSwitch failed: 0x") + Hex8(std::uint32_t(r)));
            // If the speaker is off the hook when the handset is lifted, it is put back on the
            // hook.
            if (devices & pt::kHookSpeaker) SetHookSwitch(THookModes::OnHook);
            if (OnHandset) {
                Log(QStringLiteral("OffHook"));
                OnHandset(int(CurrentCall), QStringLiteral("+"));
            }
        }
    } else if (p1 == pt::kPhoneStateSpeakerHook) {
        HookSwitch_ = p2 == pt::kHookMic           ? THookModes::Mic
                      : p2 == pt::kHookSpeakerOnly ? THookModes::Speaker
                      : p2 == pt::kHookMicSpeaker  ? THookModes::MicSpeaker
                                                   : THookModes::OnHook;
    }
}

// ---------------------------------------------------------------- the thread's messages

void TTapi::WaveInFull(void* Data, std::uint16_t Size) {
    // Passes the address and not a copy, so the samples have to stay in their buffer until
    // kBufferFull is handled.
    Post(kBufferFull, Size, reinterpret_cast<std::uintptr_t>(Data));
}

// Runs on the component's thread, one message at a time: TTapiThread sends the next after this
// returns. The wait in kAccept therefore holds back the announcement and the recorded sound queued
// behind it.
void TTapi::HandleMessage(std::uint32_t Message, std::uintptr_t WParam, std::uintptr_t LParam) {
    switch (Message) {
        case kAccept: {
            Log(QStringLiteral("lineAccept"));
            const long r = pt::lineAccept(std::uint32_t(LParam));
            if (r > 0) WaitForReply(r);
            break;
        }
        case kAnnounce:
            // A call that ended meanwhile (its caller hung up as it was accepted) is not
            // announced after its end: it would stay in the program for ever.
            if (!LiveCalls_.Contains(std::uint32_t(LParam))) break;
            GetCallInfo(CurrentCall);
            CallingNumber = Info_.CallerID.left(255);
            CalledNumber = Info_.CalledID.left(255);
            Log(QStringLiteral("new call from ") + CallingNumber + QStringLiteral(" to ") +
                CalledNumber);
            if (OnConnect) OnConnect(int(LParam), kNotifyArrivingTapiCall);
            break;
        case kBufferFull:
            // The buffer added is the next in turn, not the one just filled: after a first start
            // with 0 and 1, the first full message adds 2 while OnData reads 0. Once recording is
            // off no buffer is added, but data already queued still reaches OnData.
            if (WaveInActive_) {
                WaveIn_->AddBuffer(WaveInBuffers_[NextBuffer_].data(), 1024);
                NextBuffer_ = (NextBuffer_ + 1) % 8;
            }
            if (OnData)
                OnData(int(CurrentCall), reinterpret_cast<const void*>(LParam),
                       std::uint16_t(WParam));
            break;
    }
}

}  // namespace kalvex
