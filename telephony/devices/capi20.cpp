// TCapi20: construction, registration, listening, the controller queries, the block-size
// setting, logging and the confirmation waits.

#include "telephony/devices/capi20.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/capi/capi_library.h"
#include "platform/ini/ini_file.h"
#include "platform/tapi/line_requests.h"
#include "platform/text/cp1252.h"
#include "telephony/devices/capi_message.h"
#include "telephony/devices/capi_thread.h"
#include "telephony/devices/kalvex_ini.h"

namespace kalvex {

// Ties one component to one CAPI registration and keeps what that registration needs: the id, the
// wake-up thread, the listen masks and the block size. Register obtains the id, resets the
// per-registration state and attaches the thread; Listen sends the masks the property setters
// derived; Release detaches the thread before it gives the id back. Messages go out through Put,
// which refuses them without an id. A request that needs an answer clears a Confirmation, sends,
// and calls WaitFor, which runs a nested event loop until the dispatcher sets the result or time
// runs out.
std::array<TPlciFlags, 256> PlciState{};
std::uint16_t CapiBlockSize = 1024;

bool CapiAvailable() {
    return platform::capi::CapiLibrary::process()->available();
}

namespace {

// The masks overlap, so they must be combined with OR, not added: Telephony (0x00010012) and
// Fax_G2_G3 (0x00020010) share bit 4 and give 0x00030012 together.
std::uint32_t cipMaskOf(TCIPMask m) {
    switch (m) {
        case TCIPMask::Telephony:
            return 0x00010012;
        case TCIPMask::Fax_G2_G3:
            return 0x00020010;
        case TCIPMask::Data_64:
            return 0x00000004;
        case TCIPMask::Data_56:
            return 0x00000100;
        case TCIPMask::Fax_G4:
            return 0x00040004;
        case TCIPMask::Data_Standard:
            return 0x00000008;
    }
    return 0;
}

}  // namespace

TCapi20::TCapi20(QObject* AOwner, std::shared_ptr<platform::capi::CapiLibrary> library)
    : QObject(AOwner),
      Library_(library ? std::move(library) : platform::capi::CapiLibrary::process()) {
    SetCIP(TCIPType::CIPData);
    // Every PLCI number the driver can hand out: flags of an earlier line must not mark a
    // new call as arrived or connected.
    PlciState.fill(TPlciFlags{});
    Thread_ = std::make_unique<TCapiThread>(Library_);
}

// The thread waits in the driver with the registration's id, so it has to end before that id is
// released. LineApp_ holds a callback on `this` and goes while the members are still alive.
TCapi20::~TCapi20() {
    Thread_->Detach();
    Thread_.reset();  // stopped and joined before the library may go
    if (ApplID_ > 0 && Library_->available()) Library_->release(static_cast<unsigned>(ApplID_));
    LineApp_.reset();
}

// ---- properties

void TCapi20::SetIncomingCalls(const TCIPMasks& value) {
    // The new mask reaches the driver with the next Listen; a listen already running keeps the one
    // it was sent with.
    IncomingCalls_ = value;
    CipMask_ = 0;
    for (TCIPMask m : value) CipMask_ |= cipMaskOf(m);
}

void TCapi20::SetCIP(TCIPType value) {
    CIP_ = value;
    // Voice gives B1 and B2 the value 1, data gives both 0. BProtocolStruct reads them when a
    // message is built, so a change applies to later messages.
    const std::uint16_t b = value == TCIPType::CIPVoice ? 1 : 0;
    B1_ = b;
    B2_ = b;
    B3_ = 0;
}

void TCapi20::SetInfoMsg(const TInfoMasks& value) {
    InfoMsg_ = value;
    InfoMask_ = 0;
    // The enumerator's position is its bit, so the order in TInfoMask must stay: Cause (0) and
    // Display (2) give 1 | 4 = 5.
    for (TInfoMask m : value) InfoMask_ |= 1u << static_cast<int>(m);
}

void TCapi20::SetSendMsg(const QString& value) {
    SendMsg_ = value.left(255);
}

// ---- plumbing

QString TCapi20::Hex8(std::uint32_t v) {
    return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')).toUpper();
}

QString TCapi20::Text(std::span<const std::uint8_t> bytes) {
    return QString::fromStdString(platform::text::cp1252ToUtf8(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

std::string TCapi20::Ansi(const QString& text) {
    return platform::text::utf8ToCp1252Lossy(text.toStdString());
}

bool TCapi20::Available() const {
    return Library_->available();
}

// Numbers run from 0 to 32767 and then start over at 0, so bit 15 stays clear. Building a header
// uses a number up even when the message is then not sent.
std::uint16_t TCapi20::NextMessageNumber() {
    const std::uint16_t n = MessageNumber_;
    MessageNumber_ = n >= 32767 ? 0 : n + 1;
    return n;
}

// Returns 0 or an info code without logging; the callers do that. An empty message is refused with
// the parameter coding error. DriverFailed is queued, not called, because it fires events that
// must not run in the middle of a request.
std::uint16_t TCapi20::Put(const Bytes& message) {
    if (ApplID_ <= 0) return platform::capi::kInfoIllegalApplId;  // never with id 0
    if (message.empty()) return kInfoParameterCoding;
    const unsigned info = Library_->putMessage(static_cast<unsigned>(ApplID_), message.data());
    // A driver that is gone is told after the request has reported its failure.
    if (platform::capi::isDriverFailure(info) && Attached_ && !DriverGone_)
        QMetaObject::invokeMethod(this, [this, info] { DriverFailed(info); }, Qt::QueuedConnection);
    return static_cast<std::uint16_t>(info);
}

// Hands the code back unchanged, so that a request can log and return in one statement.
std::uint16_t TCapi20::LogResult(const QString& name, std::uint16_t code) {
    Log(code == 0 ? name : name + QStringLiteral(" fehlgeschlagen: 0x") + Hex8(code));
    return code;
}

void TCapi20::Log(const QString& Text) {
    if (DebugListBox_ && !Text.isEmpty()) DebugListBox_(Text);
}

void TCapi20::SetDebugListBox(TCapiLogSink sink) {
    // The first sink wins; to replace it, ClearDebugListBox has to be called before.
    if (!DebugListBox_) DebugListBox_ = std::move(sink);
}

void TCapi20::ClearDebugListBox() {
    DebugListBox_ = nullptr;
}

TCapi20::Bytes TCapi20::BProtocolStruct() const {
    return capimsg::BProtocol(B1_, B2_, B3_);
}

// The caller must clear the confirmation before sending, or an old result would end the wait at
// once. Returns the confirmed result, or kInfoNoConfirmation after the timeout or when
// DriverFailed ends the loop early.
std::uint16_t TCapi20::WaitFor(Confirmation& c) {
    if (!c.done) HandleMessages();  // what the driver already has
    if (!c.done) {
        Thread_->HandoverDone();  // let wake-ups through while this request waits
        QEventLoop loop;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
        timer.start(ConfirmTimeout);
        Waits_.push_back({&c, &loop});
        loop.exec();
        // The entry points into this stack frame and must be gone before it returns. It is found
        // by its loop, since nested waits may share one confirmation.
        std::erase_if(Waits_, [&](const Waiter& w) { return w.loop == &loop; });
    }
    return c.done ? c.result : kInfoNoConfirmation;
}

// quit only marks a loop to end; WaitFor removes the entry later, so the list does not change
// under this iteration. An outer wait returns after the loops nested in it have returned.
void TCapi20::WakeWaits() {
    for (const Waiter& w : Waits_)
        if (w.confirmation->done) w.loop->quit();
}

// ---- registration

void TCapi20::ReadBlockSize() {
    platform::ini::IniFile ini(KalvexIniPath());
    // The upper limit equals the size of a send or receive slot in the class and must not exceed
    // it. A stored 4096 becomes 2048, a missing entry 1024.
    CapiBlockSize = static_cast<std::uint16_t>(
        std::clamp(ini.readInteger("TFCapi20", "BlockSize", 1024), 128, 2048));
}

// A size out of range is dropped silently. CapiBlockSize itself stays as it is until Register
// makes a new registration.
void TCapi20::SetBlockSize(int Size) {
    if (Size < 128 || Size > 2048) return;
    std::error_code ec;
    // With `ec` a failure to create the directory does not throw.
    std::filesystem::create_directories(KalvexConfigDir(), ec);
    platform::ini::IniFile ini(KalvexIniPath());
    ini.writeInteger("TFCapi20", "BlockSize", Size);
}

std::uint16_t TCapi20::Register() {
    if (!Available()) {
        Log(QStringLiteral("CAPI nicht initialisiert"));
        return 1;
    }
    // These resets come before the test for an existing registration, so a repeated Register also
    // lifts a send stop and forgets the services found.
    StopSendingFlag_ = false;
    SupplServices = TSupplServices{};
    if (Controller == 0) Controller = 1;
    if (ApplID_ != 0) {
        Log(QStringLiteral("Applikation bereits registriert"));
        return 0;
    }
    ReadBlockSize();
    Log(QStringLiteral("CapiRegister"));
    unsigned id = 0;
    // The block size must have been read by now, because the driver is told it here and
    // HandleDataB3Indication rejects longer blocks. The first argument is 3072.
    const unsigned info = Library_->registerApplication(1024 + 1024 * 2, 2, 12, CapiBlockSize, id);
    if (info != 0) {
        Log(QStringLiteral("CAPI_REGISTER: 0x") + Hex8(info));
        ApplID_ = 0;
        return static_cast<std::uint16_t>(info);
    }
    ApplID_ = static_cast<int>(id);
    // Set before the thread is attached, since HandleMessages reads nothing while this is false
    // and would leave the first messages waiting.
    Attached_ = true;
    DriverGone_ = false;
    LiveCalls_.Clear();
    OwnRequests_.clear();
    Thread_->Attach(this, id);
    GetProfile(Controller, Profile);
    RegisterAssistedTelephony();
    return 0;
}

void TCapi20::RegisterAssistedTelephony() {
    if (LineApp_) return;  // one registration serves every later Register
    // Starts as a failure so that success has to be reported explicitly. Failing here does not
    // fail Register: calls over CAPI work without it.
    long result = platform::tapi::kLineErrOperationFailed;
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    try {
        LineApp_ = platform::tapi::LineApplication::initialize(
            [this](const platform::tapi::LineMessage& m) { RequestCall(m); }, program.toStdString(),
            result);
    } catch (...) {
        LineApp_.reset();
        result = platform::tapi::kLineErrOperationFailed;
    }
    if (result != 0 || !LineApp_) return;  // then no dial requests of other programs arrive
    platform::tapi::setAppPriority(program.toStdString(),
                                   platform::tapi::kMediaModeInteractiveVoice,
                                   platform::tapi::kRequestModeMakeCall, 1);
    LineApp_->registerRequestRecipient(reinterpret_cast<std::uintptr_t>(this),
                                       platform::tapi::kRequestModeMakeCall, true);
}

void TCapi20::RequestCall(const platform::tapi::LineMessage& m) {
    if (m.message != platform::tapi::kLineRequest ||
        m.param1 != platform::tapi::kRequestModeMakeCall || !LineApp_)
        return;
    platform::tapi::MakeCallRequest request{};
    if (LineApp_->getRequest(platform::tapi::kRequestModeMakeCall, request) != 0) return;
    const char* dest = request.DestAddress;
    // The length is bounded by the field, so an address that fills it without a terminating zero
    // is not read past its end.
    const std::size_t n = strnlen(dest, sizeof request.DestAddress);
    if (OnRequestCall)
        OnRequestCall(0, Text(std::span(reinterpret_cast<const std::uint8_t*>(dest), n)));
}

std::uint16_t TCapi20::Release() {
    if (!Available()) return 1;
    if (ApplID_ <= 0) return 0;
    // Stops HandleMessages, even one further up the call stack, before the id becomes invalid.
    Attached_ = false;
    Thread_->Detach();
    Log(QStringLiteral("CapiRelease"));
    const unsigned info = Library_->release(static_cast<unsigned>(ApplID_));
    // A driver that failed has forgotten the registration: a later Register starts anew.
    if (DriverGone_) ApplID_ = 0;
    // After an error from a working driver ApplID_ is kept, so Release can be tried again.
    if (info != 0) {
        Log(QStringLiteral("Fehler beim Freigeben der Resourcen: 0x") + Hex8(info));
        return static_cast<std::uint16_t>(info);
    }
    ApplID_ = 0;
    return 0;
}

std::uint16_t TCapi20::Listen() {
    if (!Available()) {
        Log(QStringLiteral("CAPI nicht initialisiert"));
        return 1;
    }
    // Without an own number a single zero byte is sent, a struct of length 0. Otherwise the first
    // MSN goes out; the whole list is compared later, in HandleConnectIndication.
    auto number = MSN.isEmpty() ? std::optional<Bytes>(Bytes{0})
                                : capimsg::ConnectedNumber(Ansi(MSN.first()));
    ListenConfirmed_.clear();
    const std::uint16_t info =
        number
            ? Put(capimsg::ListenReq(Request(ControllerAddress()), InfoMask_, CipMask_, 0, *number))
            : kInfoParameterCoding;
    if (info != 0) return LogResult(QStringLiteral("Listen Request"), info);
    Log(QStringLiteral("Listen Request"));
    WaitFor(ListenConfirmed_);
    SupplementaryListen();
    return 0;
}

std::uint16_t TCapi20::ListenStop() {
    if (!Available()) {
        Log(QStringLiteral("CAPI nicht initialisiert"));
        return 1;
    }
    ListenConfirmed_.clear();
    const std::uint16_t info =
        Put(capimsg::ListenReq(Request(ControllerAddress()), 0, 0, 0, Bytes{0}));
    // The wait lets the confirmation be read before Close goes on to release the id.
    if (info == 0) WaitFor(ListenConfirmed_);
    return info;
}

// Listen runs even after a failed Register, but Register's code takes precedence in the result.
std::uint16_t TCapi20::Open() {
    const std::uint16_t info = Register();
    const std::uint16_t listen = Listen();
    return info != 0 ? info : listen;
}

std::uint16_t TCapi20::Close() {
    SupplQueried_ = false;
    ListenStop();
    return Release();
}

// ---- the controller

QString TCapi20::GetManufacturer() {
    if (!Available()) return QStringLiteral("unbekannt");
    const std::string maker = Library_->getManufacturer(ControllerAddress());
    return Text(std::span(reinterpret_cast<const std::uint8_t*>(maker.data()), maker.size()));
}

QString TCapi20::GetVersion() {
    if (!Available()) return {};
    std::uint32_t v[4];
    Library_->getVersion(ControllerAddress(), v);
    QString text = QStringLiteral("%1.%2").arg(v[0]).arg(v[1]);
    // For this maker the low bytes of v[2] and v[3] are split into half bytes: 0x31 and 0x07 give
    // " (3.10-7)". Otherwise both numbers are printed in decimal.
    if (GetManufacturer().contains(QStringLiteral("AVM")))
        text += QStringLiteral(" (%1.%2%3-%4)")
                    .arg((v[2] & 0xFF) >> 4)
                    .arg(v[2] & 15)
                    .arg((v[3] & 0xFF) >> 4)
                    .arg(v[3] & 15);
    else
        text += QStringLiteral(" (%1.%2)").arg(v[2]).arg(v[3]);
    return text;
}

int TCapi20::GetNumControllers() {
    if (!Available()) return 0;
    std::uint8_t buffer[platform::capi::kProfileSize];
    // Controller 0 asks for the number of controllers, which comes low byte first: 02 00 means 2.
    Library_->getProfile(0, buffer);
    return buffer[0] | (buffer[1] << 8);
}

void TCapi20::GetProfile(int controller, TCapiProfile& profile) {
    // Reset first, so that without CAPI the caller gets an empty profile rather than the previous
    // one.
    profile = TCapiProfile{};
    if (!Available()) return;
    std::uint8_t b[platform::capi::kProfileSize];
    Library_->getProfile(static_cast<unsigned>(controller), b);
    // Joins four bytes, lowest first. The cast keeps a top byte of 0x80 or more from being shifted
    // into the sign bit of an int.
    auto u32 = [&](int at) {
        return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
    };
    profile.BChannels = static_cast<std::uint16_t>(b[2] | (b[3] << 8));
    // One bit per feature: an option word of 9 (8 + 1) sets DTMF and InternalController.
    const std::uint32_t options = u32(4);
    profile.InternalController = options & 1;
    profile.ExternalEquipment = options & 2;
    profile.Handset = options & 4;
    profile.DTMF = options & 8;
    profile.SupplementaryServices = options & 16;
    profile.B1Protocols = u32(8);
    profile.B2Protocols = u32(12);
    profile.B3Protocols = u32(16);
}

}  // namespace kalvex
