// TCapi20: call control, B-channel data with its flow control, and the message dispatcher.

#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/capi/capi_bytes.h"
#include "platform/capi/capi_library.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/capi_info_text.h"
#include "telephony/devices/capi_thread.h"

namespace kalvex {

using platform::capi::CapiReader;
namespace pc = platform::capi;

namespace {

// Sends the messages of a call and its B channel, and turns the driver's messages into answers,
// state changes and events. HandleMessages takes waiting messages one at a time and gives a copy
// to Dispatch, which branches on command and subcommand. An arriving call is alerted, reported and
// left to ConnectResponse; an own call opens the B channel itself once it is active. Data flows
// after B3Up is set, limited by Outstanding_ and SlotTaken_. LiveCalls_ and OwnRequests_ remember
// what DriverFailed must end, and state is updated before the event that reports it, as handlers
// may send new requests at once.
std::uint8_t plciNumber(std::uint32_t address) {
    return (address >> 8) & 0xFF;
}

// NotifyType of an arriving call is its CONNECT_IND message number; the numbers that mark
// an own call (129) and an arriving telephony call (130) are reported with bit 15 set, so
// that an arriving call is never taken for an own one.  ConnectResponse answers with the
// number the indication really had.
std::uint16_t notifyTypeOf(std::uint16_t messageNumber) {
    // 129 is reported as 0x8081 and 130 as 0x8082.
    if (messageNumber == kNotifyOwnCall || messageNumber == kNotifyArrivingTapiCall)
        return messageNumber | 0x8000;
    return messageNumber;
}

}  // namespace

// ---- requests

std::uint16_t TCapi20::ConnectRequest(const QString& CalledNumber, const QString& CallingNumber,
                                      const std::function<void(std::uint16_t)>& Requested) {
    if (!Available()) {
        Log(QStringLiteral("CAPI nicht initialisiert"));
        return 1;
    }
    // The number is drawn before the parameters are checked, so a refused request can also be
    // reported under it.
    const capimsg::Header header = Request(ControllerAddress());
    if (Requested) Requested(header.Number);
    // Just the digits are dialled: "030/12-34" becomes "0301234". A leading plus sign is dropped
    // without a substitute.
    QString digits;
    for (QChar c : CalledNumber)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digits += c;

    auto called = capimsg::CalledPartyNumber(digits.toStdString());
    if (!called) Log(QStringLiteral("Called Number Error"));
    auto calling = capimsg::CallingPartyNumber(Ansi(CallingNumber), Presentation);
    if (!calling) Log(QStringLiteral("Calling number error"));
    // Unlike the two numbers, a subaddress that does not fit does not stop the call; it goes out
    // with an empty one.
    auto subaddress = capimsg::Subaddress(Ansi(SendMsg_));
    if (!subaddress) {
        Log(QStringLiteral("Subaddress error"));
        subaddress = Bytes{0};
    }
    // A number that does not fit its struct is refused rather than dialled as empty.
    const std::uint16_t info =
        called && calling ? Put(capimsg::ConnectReq(header,
                                                    CIP_ == TCIPType::CIPVoice ? 1 : 2, *called,
                                                    *calling, *subaddress, BProtocolStruct()))
                          : kInfoParameterCoding;
    if (info == 0) {
        // Remembered until the CONNECT_CONF arrives. Should the driver fail before that,
        // DriverFailed reports this number as ended.
        OwnRequests_.insert(header.Number);
        Log(QStringLiteral("Connect Request: ") + CallingNumber + QStringLiteral(" an ") + digits);
    } else {
        Log(QStringLiteral("Connect Request fehlgeschlagen: 0x") + Hex8(info));
        // Has to live until the handler returns: with address 0, OwnCallRequest is what tells the
        // handler which request failed.
        const TOwnCallScope own(OwnCallRequest, header.Number);
        // Fires before ConnectRequest returns, so the caller sees both the event and the error
        // code. When CAPI is not available, just the code is returned.
        if (OnDisconnect) OnDisconnect(0, QStringLiteral("0x") + Hex8(info));
    }
    return info;
}

std::uint16_t TCapi20::ConnectResponse(std::uint32_t PLCI, std::uint16_t Reject,
                                       std::uint16_t MessageNumber,
                                       const QString& ConnectedNumber) {
    if (!Available()) return 1;
    // Values above 200 mean accept, then clear: 201 is sent as Reject 0 and followed by a
    // DisconnectRequest for the same call.
    const bool hardReject = Reject > 200;
    if (hardReject) Reject = 0;
    // The stored number replaces the caller's, which may carry bit 15 from notifyTypeOf. The entry
    // is used once; a second response for the same PLCI goes out with the number passed in.
    if (auto it = ConnectIndicationNumber_.find(PLCI & 0xFFFF);
        it != ConnectIndicationNumber_.end()) {
        MessageNumber = it->second;
        ConnectIndicationNumber_.erase(it);
    }
    auto connected = capimsg::ConnectedNumber(Ansi(ConnectedNumber));
    const std::uint16_t info = connected
                                   ? Put(capimsg::ConnectResp(Response(PLCI, MessageNumber), Reject,
                                                              BProtocolStruct(), *connected))
                                   : kInfoParameterCoding;
    if (info == 0) {
        // Indexed by the Reject value, so the order is fixed. A value from 9 to 200 is sent as it
        // is and logged without a text.
        static const char* const kAction[] = {"annehmen",
                                              "ignorieren",
                                              "ablehnen (normal beenden)",
                                              "ablehnen (besetzt)",
                                              "ablehnen (kein Kanal verfügbar)",
                                              "ablehnen (Facility abgewiesen)",
                                              "ablehnen (Kanal ungültig)",
                                              "ablehnen (Ziel inkompatibel)",
                                              "ablehnen (Ziel ungültig)"};
        Log(QStringLiteral("Connect Response: Anruf ") +
            (Reject <= 8 ? QString::fromUtf8(kAction[Reject]) : QString()));
    } else {
        Log(QStringLiteral("Connect Response fehlgeschlagen: 0x") + Hex8(info));
    }
    // Comes after the response, and is sent even if the response failed, so that the call does not
    // stay open.
    if (hardReject) DisconnectRequest(PLCI);
    return info;
}

std::uint16_t TCapi20::Alert(std::uint32_t PLCI) {
    if (!Available()) return 1;
    return LogResult(QStringLiteral("Alert Request"), Put(capimsg::AlertReq(Request(PLCI))));
}

std::uint16_t TCapi20::ConnectActiveResponse(std::uint32_t PLCI, std::uint16_t MessageNumber) {
    if (!Available()) return 1;
    return LogResult(QStringLiteral("Connect Active Response"),
                     Put(capimsg::ConnectActiveResp(Response(PLCI, MessageNumber))));
}

std::uint16_t TCapi20::ConnectB3Request(std::uint32_t PLCI) {
    if (!Available()) return 1;
    return LogResult(QStringLiteral("Connect B3 Request"),
                     Put(capimsg::ConnectB3Req(Request(PLCI))));
}

std::uint16_t TCapi20::ConnectB3Response(std::uint32_t NCCI, std::uint16_t Reject,
                                         std::uint16_t MessageNumber) {
    if (!Available()) return 1;
    const std::uint16_t info = Put(capimsg::ConnectB3Resp(Response(NCCI, MessageNumber), Reject));
    if (info == 0)
        Log(QStringLiteral("Connect B3 Response: Anruf ") +
            (Reject == 0 ? QStringLiteral("annehmen") : QStringLiteral("ablehnen")));
    else
        Log(QStringLiteral("Connect B3 Response fehlgeschlagen: 0x") + Hex8(info));
    return info;
}

std::uint16_t TCapi20::ConnectB3ActiveResponse(std::uint32_t NCCI, std::uint16_t MessageNumber) {
    if (!Available()) return 1;
    const std::uint16_t info =
        LogResult(QStringLiteral("Connect B3 Active Response"),
                  Put(capimsg::ConnectB3ActiveResp(Response(NCCI, MessageNumber))));
    // The new connection starts with free slots. This happens before Dispatch sets B3Up, so no
    // block of the new connection can be among those freed.
    FreeSendSlots();
    return info;
}

void TCapi20::FreeSendSlots() {
    // The blocks of the slots freed count no more: their confirmations, should they come,
    // are of slots that are not out.
    const auto taken = std::uint16_t(std::count(SlotTaken_.begin(), SlotTaken_.end(), true));
    // Outstanding_ may already be 0 while slots are still taken, because a disconnect resets the
    // counter alone. With 0 counted and 2 taken the result is 0; a plain subtraction would wrap to
    // 65534.
    Outstanding_ = Outstanding_ > taken ? std::uint16_t(Outstanding_ - taken) : std::uint16_t(0);
    SlotTaken_.fill(false);
}

std::uint16_t TCapi20::DisconnectRequest(std::uint32_t Address) {
    if (!Available()) return 1;
    // An address with bits above the lower 16 has an NCCI part, and then just the B3 connection is
    // cleared: 0x00010101 goes to DisconnectB3Request, 0x0101 clears the call.
    if (Address >= 0x10000) return DisconnectB3Request(Address);
    return LogResult(QStringLiteral("Disconnect Request"),
                     Put(capimsg::DisconnectReq(Request(Address))));
}

std::uint16_t TCapi20::DisconnectResponse(std::uint32_t PLCI, std::uint16_t MessageNumber) {
    if (!Available()) return 1;
    return LogResult(QStringLiteral("Disconnect Response"),
                     Put(capimsg::DisconnectResp(Response(PLCI, MessageNumber))));
}

std::uint16_t TCapi20::DisconnectB3Request(std::uint32_t NCCI) {
    if (!Available()) return 1;
    return LogResult(QStringLiteral("Disconnect B3 Request"),
                     Put(capimsg::DisconnectB3Req(Request(NCCI))));
}

std::uint16_t TCapi20::DisconnectB3Response(std::uint32_t NCCI, std::uint16_t MessageNumber) {
    if (!Available()) return 1;
    return LogResult(QStringLiteral("Disconnect B3 Response"),
                     Put(capimsg::DisconnectB3Resp(Response(NCCI, MessageNumber))));
}

// Sends one block and returns 0 when the driver took it. On another thread 0 merely means that the
// block was queued; a later refusal does not reach that caller.
std::uint16_t TCapi20::DataB3Request(std::uint32_t NCCI, const void* Data, std::uint16_t Size) {
    if (QThread::currentThread() != thread()) {
        // A recording driver's thread: the block goes out from the owner thread.
        const auto* bytes = static_cast<const std::uint8_t*>(Data);
        // The caller may reuse its buffer as soon as this returns, hence the copy. A null Data
        // gives an empty block whatever Size says.
        Bytes copy(bytes, bytes + (Data ? Size : 0));
        QMetaObject::invokeMethod(
            this,
            [this, NCCI, copy = std::move(copy)] {
                // Runs on the owner thread and so takes the other branch. Connection state and
                // window are checked at that time, not when the block was queued.
                DataB3Request(NCCI, copy.data(), static_cast<std::uint16_t>(copy.size()));
            },
            Qt::QueuedConnection);
        return 0;
    }
    if (!Available() || !PlciState[plciNumber(NCCI)].B3Up || StopSendingFlag_) return 1;
    // With ten blocks out the stop flag is set, and HandleMessages lifts it when two or fewer
    // remain. Sending thus resumes after eight confirmations, not after one, which avoids
    // switching on and off with each block.
    if (Outstanding_ >= 10) {
        Outstanding_ = 10;
        StopSendingFlag_ = true;
        Log(QStringLiteral("Data Overflow"));
        return 1;
    }
    if (NCCI == 0) return 1;
    // The lowest free slot is taken. The search can fail although the window is open, since the
    // counter may have been reset while slots still wait for their confirmation.
    std::size_t slot = 0;
    while (slot < SlotTaken_.size() && SlotTaken_[slot]) ++slot;
    if (slot == SlotTaken_.size()) {
        Log(QStringLiteral("Data Overflow"));
        return 1;
    }
    // What exceeds the block size is cut off, not sent in a second block: with a block size of
    // 1024, 1500 bytes lose the last 476. CapiBlockSize is at most 2048, so the copy fits its
    // slot.
    const std::uint16_t length = std::min<std::uint16_t>(Data ? Size : 0, CapiBlockSize);
    if (length) std::memcpy(SendSlots_[slot].data(), Data, length);
    ++Outstanding_;
    SlotTaken_[slot] = true;
    // The message refers to the bytes in the slot, which must stay unchanged until the
    // confirmation. The slot index is the data handle, so HandleDataB3Confirmation can find the
    // slot again.
    const std::uint16_t info = Put(capimsg::DataB3Req(Request(NCCI), SendSlots_[slot].data(),
                                                      length, static_cast<std::uint16_t>(slot)));
    if (info != 0) {  // no confirmation will come for it
        --Outstanding_;
        SlotTaken_[slot] = false;
    }
    return info;
}

// DataHandle must be the one from the indication, as it tells the driver which of its buffers is
// free again. Success is not logged, because this runs once per received block.
std::uint16_t TCapi20::DataB3Response(std::uint32_t NCCI, std::uint16_t DataHandle,
                                      std::uint16_t MessageNumber) {
    if (!Available()) return 1;
    const std::uint16_t info = Put(capimsg::DataB3Resp(Response(NCCI, MessageNumber), DataHandle));
    if (info != 0) Log(QStringLiteral("Data B3 Response fehlgeschlagen: 0x") + Hex8(info));
    return info;
}

std::uint16_t TCapi20::InfoResponse(std::uint32_t PLCI, std::uint16_t MessageNumber) {
    if (!Available()) return 1;
    return LogResult(QStringLiteral("Info Response"),
                     Put(capimsg::InfoResp(Response(PLCI, MessageNumber))));
}

std::uint16_t TCapi20::FacilityResponse(std::uint32_t Address, std::uint16_t Selector,
                                        std::uint16_t MessageNumber) {
    if (!Available()) return 1;
    return LogResult(QStringLiteral("Facility Response"),
                     Put(capimsg::FacilityResp(Response(Address, MessageNumber), Selector)));
}

// A success shows up later: when the confirmation reports 0, Dispatch requests the B3 connection.
std::uint16_t TCapi20::SelectBProtocol(std::uint32_t PLCI) {
    if (!Available()) return 1;
    return Put(capimsg::SelectBProtocolReq(Request(PLCI), BProtocolStruct()));
}

// The stop is not permanent: HandleMessages lifts it after handling a message with two or fewer
// blocks outstanding, and so does Register.
void TCapi20::StopSending() {
    StopSendingFlag_ = true;
}

// ---- the dispatcher

void TCapi20::HandleMessages() {
    // Tested again for each message, because a handler may have released the registration or the
    // driver may have failed during the previous one.
    while (Attached_ && ApplID_ > 0) {
        const std::uint8_t* message = nullptr;
        const unsigned got = Library_->getMessage(static_cast<unsigned>(ApplID_), message);
        // Must return, not go on: DriverFailed has ended the registration's calls, and their
        // handlers have run.
        if (platform::capi::isDriverFailure(got)) return DriverFailed(got);
        if (got != 0 || !message) break;
        // Handlers may read further messages (confirmation waits), which ends the
        // driver's copy: work on an own copy.
        const Bytes copy(message, message + pc::statedLength(message));
        Dispatch(copy);
        // With 3 to 9 blocks out the flag keeps its value; this gap is what separates stopping
        // from resuming.
        if (Outstanding_ <= 2) StopSendingFlag_ = false;
        if (Outstanding_ >= 10) {
            Outstanding_ = 10;
            StopSendingFlag_ = true;
            Log(QStringLiteral("Data OVERFLOW"));
        }
        // The message may have been a confirmation that made room in the window for waiting tones.
        SendTones();
        // Comes after Dispatch, which sets the confirmations. It runs per message, so a waiting
        // request is told to end even while further messages are read.
        WakeWaits();
    }
}

void TCapi20::DriverFailed(unsigned Info) {
    // A queued report from Put and one from HandleMessages may both arrive; the second finds the
    // flags set and does nothing. After Release a late report has no effect either.
    if (!Attached_ || DriverGone_) return;
    DriverGone_ = true;
    // Cleared before the events, so that a nested HandleMessages no longer touches the driver.
    // ApplID_ is left for Release, which sets it to 0.
    Attached_ = false;
    Thread_->Detach();
    const QString reason = QStringLiteral("CAPI-Treiber ausgefallen: 0x") + Hex8(Info);
    Log(reason);
    Outstanding_ = 0;
    Tones_.clear();
    ConnectIndicationNumber_.clear();
    // No confirmation comes any more: the requests that wait for one give up now.
    for (const Waiter& w : Waits_) w.loop->quit();
    // The events may make new requests (which fail) and so change the lists: they are
    // taken first.
    for (const std::uint16_t number : std::exchange(OwnRequests_, {})) {
        const TOwnCallScope own(OwnCallRequest, number);
        if (OnDisconnect) OnDisconnect(0, reason);
    }
    LiveCalls_.EndAll([&](std::uint32_t plci) {
        // Cleared before the event, so that DataB3Request refuses blocks for this call even from
        // inside the handler.
        PlciState[plciNumber(plci)].B3Up = false;
        if (OnDisconnect) OnDisconnect(static_cast<int>(plci), reason);
    });
}

void TCapi20::LogMalformed(const Bytes& message) {
    QString bytes;
    // At most the first 16 bytes are shown; the size logged beside them is the full one.
    for (std::size_t i = 0; i < message.size() && i < 16; ++i)
        bytes += QStringLiteral(" %1").arg(message[i], 2, 16, QLatin1Char('0')).toUpper();
    Log(QStringLiteral("Fehlerhafte Nachricht (%1 Bytes):%2").arg(message.size()).arg(bytes));
}

// Most branches log, answer the driver, update the state and then fire the event, in that order.
// An unexpected subcommand is logged and otherwise ignored.
void TCapi20::Dispatch(const Bytes& message) {
    const CapiReader m(message);
    if (!m.hasHeader()) return LogMalformed(message);
    const std::uint8_t cmd = m.command();
    const std::uint8_t sub = m.subcommand();
    const std::uint16_t num = m.messageNumber();
    const std::uint32_t addr = m.address();
    // The word after the 12 bytes of header and address: Info in most confirmations, the reason in
    // a DISCONNECT_IND. Data confirmations carry the handle here and Info at 14, so they and the
    // facility ones are left to their own handlers.
    const auto info = m.u16(12);
    // A confirmation without its Info word is malformed and changes nothing.
    if (sub == pc::kConf && !info && cmd != pc::kFacility && cmd != pc::kDataB3)
        return LogMalformed(message);
    const QString subText = QString::number(sub);

    switch (cmd) {
        case pc::kAlert:
            if (sub == pc::kConf)
                Log(QStringLiteral("Alert Confirm"));
            else
                Log(QStringLiteral("Unbekannte Alert Nachricht: ") + subText);
            return;
        case pc::kConnect:
            if (sub == pc::kInd) return HandleConnectIndication(message);
            if (sub != pc::kConf)
                return Log(QStringLiteral("Ungültige Connect Nachricht: ") + subText);
            // Removed for success and failure alike, or DriverFailed would report an outcome for
            // this request a second time.
            OwnRequests_.erase(num);
            if (*info == 0) {
                Log(QStringLiteral("Connect Confirm"));
                // The PLCI number may have belonged to an arriving call before. A flag left over
                // would keep the connect active branch from requesting the B channel.
                PlciState[plciNumber(addr)].Incoming = false;
                LiveCalls_.Add(addr & 0xFFFF);
                const TOwnCallScope own(OwnCallRequest, num);
                if (OnConnect) OnConnect(static_cast<int>(addr), kNotifyOwnCall);
            } else {
                // Stays empty for a code not listed here; the log line and the event then carry no
                // reason.
                QString reason;
                if (*info == 0x2002)
                    reason = QStringLiteral("Controller unbekannt");
                else if (*info == 0x2003)
                    reason = QStringLiteral("kein PLCI verfügbar");
                else if (*info == 0x2007)
                    reason = QStringLiteral("falscher Parameter");
                else if (*info >= 0x3001 && *info <= 0x3007)
                    reason = QStringLiteral("Protokollfehler");
                else if (*info == 0x3008)
                    reason = QStringLiteral("CIP-Wert unbekannt");
                Log(QStringLiteral("Connect Confirm fehlgeschlagen: ") + reason);
                const TOwnCallScope own(OwnCallRequest, num);
                if (OnDisconnect) OnDisconnect(0, reason);
            }
            return;
        case pc::kConnectActive:
            if (sub != pc::kInd)
                return Log(QStringLiteral("Ungültige Connect Active Nachricht: ") + subText);
            Log(QStringLiteral("Connect Active Indication"));
            ConnectActiveResponse(addr, num);
            // The calling side opens the B channel. For an arriving call the other side does so,
            // and the connection comes as a CONNECT_B3_IND.
            if (!PlciState[plciNumber(addr)].Incoming) ConnectB3Request(addr);
            return;
        case pc::kConnectB3:
            if (sub == pc::kInd) {
                Log(QStringLiteral("Connect B3 Indication"));
                ConnectB3Response(addr, 0, num);
            } else if (sub == pc::kConf) {
                if (*info == 0) return Log(QStringLiteral("Connect B3 Confirm"));
                QString reason;
                if (*info == 0x0001)
                    reason = QStringLiteral("keine NCPI-Unterstützung durch Protokoll");
                else if (*info == 0x2001)
                    reason = QStringLiteral("falscher Status");
                else if (*info == 0x2002)
                    reason = QStringLiteral("ungültiger PLCI");
                else if (*info == 0x2004)
                    reason = QStringLiteral("kein NCCI verfügbar");
                else if (*info == 0x3008)
                    reason = QStringLiteral("NCPI nicht unterstützt");
                Log(QStringLiteral("Connect B3 Confirm fehlgeschlagen: ") + reason);
                // Without its B channel the call is of no use and is cleared as a whole. The mask
                // removes the NCCI part, so that DisconnectRequest does not take its B3 branch:
                // 0x00010101 becomes 0x0101.
                DisconnectRequest(addr & 0xFFFF);
            } else {
                Log(QStringLiteral("Ungültige Connect B3 Nachricht: ") + subText);
            }
            return;
        case pc::kConnectB3Active:
            if (sub != pc::kInd)
                return Log(QStringLiteral("Ungültige Connect B3 Active Nachricht: ") + subText);
            Log(QStringLiteral("Connect B3 Active Indication"));
            ConnectB3ActiveResponse(addr, num);
            // Follows the response, which frees old send slots, and precedes the event, so the
            // handler can send its first block right away.
            PlciState[plciNumber(addr)].B3Up = true;
            if (OnB3Active) OnB3Active(static_cast<int>(addr), kNotifyArrivingTapiCall);
            return;
        case pc::kDisconnect:
            if (sub == pc::kInd) {
                // A message without a reason is logged as malformed but still ends the call, as
                // the application would otherwise keep a call that is gone.
                const std::uint16_t reason = info.value_or(0);
                if (!info) LogMalformed(message);
                QString text;
                if (reason >= 0x3301 && reason <= 0x3303) {
                    text = QStringLiteral("Protokollfehler");
                } else if (reason == 0x3304) {
                    text = QStringLiteral("Annahme durch andere Anwendung");
                } else if (reason != 0) {
                    std::uint16_t number = 8;
                    // Builds a two-byte cause element from the low byte of the reason, so the text
                    // comes from the same function as for INFO_IND: 0x3490 gives 00 90.
                    const std::uint8_t cause[2] = {0x00, static_cast<std::uint8_t>(reason & 0xFF)};
                    text = InfoElementText(number, cause, 2);
                }
                Log(QStringLiteral("Disconnect Indication: ") + text);
                DisconnectResponse(addr, num);
                Outstanding_ = 0;
                // The driver may give this PLCI to another call, so what belonged to the old one
                // goes now, before the handler can start anything new. Tones are matched on the
                // lower 16 bits because they are kept by NCCI.
                ConnectIndicationNumber_.erase(addr & 0xFFFF);
                LiveCalls_.Remove(addr & 0xFFFF);
                std::erase_if(Tones_, [&](const Tone& t) { return (t.ncci & 0xFFFF) == addr; });
                if (OnDisconnect) OnDisconnect(static_cast<int>(addr), text);
            } else if (sub == pc::kConf) {
                Log(QStringLiteral("Disconnect Confirm"));
                Outstanding_ = 0;
            } else {
                Log(QStringLiteral("Ungültige Disconnect Nachricht: ") + subText);
            }
            return;
        case pc::kListen:
            if (sub != pc::kConf)
                return Log(QStringLiteral("Ungültige Listen Nachricht: ") + subText);
            Log(QStringLiteral("Listen Confirm"));
            ListenConfirmed_.set(0);
            return;
        case pc::kInfo:
            if (sub == pc::kInd) return HandleInfoIndication(message);
            if (sub == pc::kConf) {
                static const char* const kInfoConf[] = {
                    ": message not supported in current state", ": illegal Controller/PLCI",
                    ": no PLCI available", ": illegal message parameter coding"};
                QString line = QStringLiteral("Info Confirm");
                // The code minus 0x2001 is the index: 0x2003 gives 2, ": no PLCI available". The
                // range test keeps it within the four texts.
                if (*info >= 0x2001 && *info <= 0x2004)
                    line += QString::fromUtf8(kInfoConf[*info - 0x2001]);
                return Log(line);
            }
            return Log(QStringLiteral("Ungütige Info Nachricht: ") + subText);
        case pc::kDisconnectB3:
            if (sub == pc::kInd) {
                Log(QStringLiteral("Disconnect B3 Indication"));
                DisconnectB3Response(addr, num);
                // Just the B channel has ended. The call stays in LiveCalls_ until its
                // DISCONNECT_IND, and tones of other connections are kept.
                PlciState[plciNumber(addr)].B3Up = false;
                std::erase_if(Tones_, [&](const Tone& t) { return t.ncci == addr; });
            } else if (sub == pc::kConf) {
                Log(QStringLiteral("Disconnect B3 Confirm"));
            } else {
                Log(QStringLiteral("Unbekannte Disconnect B3 Nachricht: ") + subText);
            }
            return;
        case pc::kDataB3:
            if (sub == pc::kInd) return HandleDataB3Indication(message);
            if (sub == pc::kConf) return HandleDataB3Confirmation(message);
            return Log(QStringLiteral("Unbekannte Data B3 Nachricht: ") + subText);
        case pc::kSelectBProtocol:
            Log(QStringLiteral("Select B Protocol Confirm"));
            // Second half of SelectBProtocol: the B3 connection is requested once the driver has
            // accepted the protocol.
            if (sub == pc::kConf && *info == 0) ConnectB3Request(addr);
            return;
        case pc::kFacility:
            if (sub == pc::kInd) return HandleFacilityIndication(message);
            if (sub == pc::kConf) return HandleFacilityConfirmation(message);
            return Log(QStringLiteral("Unbekannte Facility Confirm Nachricht"));
        default:
            return Log(QStringLiteral("Unbekannte Nachricht: ") + QString::number(cmd));
    }
}

// Fills the public number fields from the message. They are cleared first, so a message that
// breaks off before the fourth struct leaves them empty, not filled from an earlier call.
bool TCapi20::ParseConnectIndication(const Bytes& message) {
    CalledNumber.clear();
    CallingNumber.clear();
    CalledSubaddress.clear();
    CallingSubaddress.clear();
    const CapiReader m(message);
    IncomingCip = m.u16(12).value_or(0);
    // The structs start after the CIP word at offset 12.
    std::size_t at = 14;
    auto next = [&]() -> std::optional<std::span<const std::uint8_t>> {
        auto s = m.structAt(at);
        // Steps over the length byte and the content: a struct with 5 bytes at 14 moves the
        // position to 20. On failure the position stays.
        if (s) at += 1 + s->size();
        return s;
    };
    auto withZero = [](std::span<const std::uint8_t> s) {
        // Looks at the top three bits of the first byte: 0x21 and 0x41 match and get a leading
        // zero, 0x81 does not.
        return !s.empty() && ((s[0] & 0xE0) == 0x20 || (s[0] & 0xE0) == 0x40) ? QStringLiteral("0")
                                                                              : QString();
    };
    auto after = [](std::span<const std::uint8_t> s, std::size_t n) {
        // Skips the bytes in front of the digits, one for a called and two for a calling number. A
        // calling struct 21 80 33 30 thus yields "0" + "30" = "030". A struct that is too short
        // yields an empty text.
        return s.size() > n ? Text(s.subspan(n)) : QString();
    };
    auto called = next();
    // Each struct's position depends on the one before, so reading stops at the first that is
    // missing; checking the fourth then covers them all.
    auto calling = called ? next() : std::nullopt;
    auto calledSub = calling ? next() : std::nullopt;
    auto callingSub = calledSub ? next() : std::nullopt;
    if (!m.u16(12) || !callingSub) return false;
    CalledNumber = withZero(*called) + after(*called, 1);
    CallingNumber = withZero(*calling) + after(*calling, 2);
    CalledSubaddress = after(*calledSub, 1);
    CallingSubaddress = after(*callingSub, 1);
    // BC, LLC, HLC and the additional info follow; a message may end before them.
    for (int i = 0; i < 4 && at < m.size(); ++i) {
        auto s = next();
        // Ending between two structs is allowed, but a struct that starts and cannot be read makes
        // the message malformed.
        if (!s) return false;
        if (i == 3 && !s->empty())
            Log(QStringLiteral("Additional info length: ") + QString::number(s->size()));
    }
    return true;
}

void TCapi20::HandleConnectIndication(const Bytes& message) {
    const CapiReader m(message);
    const std::uint32_t plci = m.address();
    const std::uint16_t num = m.messageNumber();
    if (!ParseConnectIndication(message)) {
        LogMalformed(message);
        // Even an unreadable call is answered, since the driver waits for a response to the
        // indication.
        ConnectResponse(plci, kAnswerIgnore, num, QString());
        return;
    }
    Log(QStringLiteral("Connect Indication: ") + CallingNumber + QStringLiteral(" an ") +
        CalledNumber);
    if (!CallingSubaddress.isEmpty()) Log(QStringLiteral("CallerSubaddress: ") + CallingSubaddress);
    if (!CalledSubaddress.isEmpty()) Log(QStringLiteral("CalledSubaddress: ") + CalledSubaddress);
    PlciState[plciNumber(plci)].Incoming = true;
    // A call is taken when it names no called number, when no own numbers are set, or on an exact
    // match. CalledNumber may have been given a leading zero by the parser, and the MSN entry must
    // then have it too.
    const bool taken = CalledNumber.isEmpty() || MSN.isEmpty() || MSN.contains(CalledNumber);
    if (!taken) {
        ConnectResponse(plci, kAnswerIgnore, num, QString());
        return;
    }
    // Stored before the event, because the handler may call ConnectResponse from inside OnConnect.
    ConnectIndicationNumber_[plci & 0xFFFF] = num;
    LiveCalls_.Add(plci & 0xFFFF);
    Alert(plci);
    if (OnConnect) OnConnect(static_cast<int>(plci), notifyTypeOf(num));
}

void TCapi20::HandleInfoIndication(const Bytes& message) {
    const CapiReader m(message);
    const std::uint32_t addr = m.address();
    const auto infoNumber = m.u16(12);
    const auto element = m.structAt(14);
    // Answered before the content is checked, so a malformed indication does not leave the driver
    // waiting either.
    InfoResponse(addr, m.messageNumber());
    if (!infoNumber || !element) return LogMalformed(message);
    ElementLength_ = static_cast<std::uint16_t>(element->size());
    ElementInfoNumber_ = *infoNumber;
    // Kept in members because FacilityInfoElement is not passed the bytes; they have to be in
    // place before the call below.
    std::copy(element->begin(), element->end(), Element_.begin());
    std::uint16_t number = *infoNumber;
    QString text = InfoElementText(number, *element, ElementLength_);
    QString line = QStringLiteral("Info Indication: ") + text;
    // Applies to facility elements of at least 10 bytes. It may change both texts, so the log line
    // and the event come after it.
    if (*infoNumber == 0x1C && ElementLength_ >= 10) FacilityInfoElement(addr, line, text);
    Log(line);
    if (OnInfo) OnInfo(static_cast<int>(addr), number, text);
}

void TCapi20::HandleDataB3Indication(const Bytes& message) {
    const CapiReader m(message);
    const std::uint32_t ncci = m.address();
    const auto length = m.u16(16);
    const auto handle = m.u16(18);
    const auto flags = m.u16(20);
    const auto data = m.u64(pc::kData64Offset);
    // The length test protects the copy below: CapiBlockSize does not exceed the 2048 bytes of a
    // slot. A null pointer is accepted for an empty block alone.
    const bool valid = ncci != 0 && length && handle && flags && data && *flags < 0x100 &&
                       *length <= CapiBlockSize && (*data != 0 || *length == 0);
    if (!valid) {
        Log(QStringLiteral("DatenPaket UNGÜLTIG"));
    } else if (OnData) {
        // The handle picks the slot modulo 11, so handle 13 uses slot 2. A later block with the
        // same remainder overwrites it; a handler that needs the bytes for longer must copy them.
        auto& slot = ReceiveSlots_[*handle % ReceiveSlots_.size()];
        if (*length)
            std::memcpy(slot.data(),
                        reinterpret_cast<const void*>(static_cast<std::uintptr_t>(*data)), *length);
        OnData(static_cast<int>(ncci), slot.data(), *length);
    }
    // Comes after the copy, since the response gives the buffer back to the driver. A rejected
    // block is answered too, or its buffer would stay occupied.
    if (ncci != 0) DataB3Response(ncci, handle.value_or(0), m.messageNumber());
}

void TCapi20::HandleDataB3Confirmation(const Bytes& message) {
    const CapiReader m(message);
    const auto handle = m.u16(12);
    const auto info = m.u16(14);
    if (!handle || !info) return LogMalformed(message);
    // Only a block that is out is confirmed: a repeated confirmation, or one of a handle never
    // sent, would free a slot whose bytes the driver may still read and count a block twice.
    if (*handle >= SlotTaken_.size() || !SlotTaken_[*handle]) {
        Log(QStringLiteral("Data B3 Confirm ohne Auftrag: ") + QString::number(*handle));
        return;
    }
    // The counter may have been set to 0 by a disconnect while this block was still out; without
    // the test it would wrap to 65535.
    if (Outstanding_ > 0) --Outstanding_;
    if (*info != 0)
        Log(QStringLiteral("Data B3 Confirm fehlgeschlagen: ") + QString::number(*info));
    // Freed after a failed transfer as well, because the confirmation ends the driver's use of the
    // bytes either way.
    SlotTaken_[*handle] = false;
}

}  // namespace kalvex
