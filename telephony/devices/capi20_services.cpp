// TCapi20: supplementary services, handset, DTMF and the DSS1 facility requests, with
// their part of the dispatcher.

#include <cmath>
#include <numbers>

#include "platform/capi/capi_bytes.h"
#include "telephony/devices/alaw_tables.h"
#include "telephony/devices/capi20.h"

namespace kalvex {

using platform::capi::CapiReader;
namespace pc = platform::capi;

namespace {

// Builds CAPI requests as byte vectors, hands them to Put, and takes in the confirmations and
// indications that answer them. SupplementaryRequest and InfoFacilityRequest are the two send
// paths: each can clear a Confirmation, send, and then wait until one of the handlers further down
// sets it. Forwarding and interrogation use the first path when SupplServices.CallForwarding is
// set, and otherwise a hand-built DSS1 element sent by the second, answered through
// FacilityInfoElement. Digits likewise go to the controller, or become A-law tones queued in
// Tones_ for SendTones. Interrogated numbers collect in InterrogatedNumbers, which must be
// complete before InterrogateDone_ is set.
constexpr std::uint16_t kSelectorHandset = 0;
constexpr std::uint16_t kSelectorDtmf = 1;
constexpr std::uint16_t kSelectorSupplementary = 3;
constexpr std::uint16_t kSelectorExternal = 4;

// CAPI words are little-endian, so the low byte goes first: 0x300E becomes 0E 30.
void put16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low word first, which makes the whole value little-endian: 0x00010201 becomes 01 02 01 00.
void put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put16(b, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(b, static_cast<std::uint16_t>(v >> 16));
}
// The length is a single byte and larger sizes would be cut to their low eight bits, so callers
// limit the content to 255 bytes beforehand.
void putStruct(std::vector<std::uint8_t>& b, std::span<const std::uint8_t> content) {
    b.push_back(static_cast<std::uint8_t>(content.size()));
    b.insert(b.end(), content.begin(), content.end());
}

// A BER element with a one-byte length.
void putTlv(std::vector<std::uint8_t>& b, std::uint8_t tag, std::span<const std::uint8_t> content) {
    // Tag, length and content follow each other directly. BER's one-byte length form reaches only
    // to 127, which is what the size limits in InfoForward and InfoUnForward rest on.
    b.push_back(tag);
    putStruct(b, content);
}

// The DSS1 Facility information element with one ROSE invoke component.
std::vector<std::uint8_t> facilityElement(std::span<const std::uint8_t> component) {
    // The 0x91 byte stands before the component but counts toward the element's length. A 6-byte
    // component therefore gives 1C 09 91 A1 06 followed by those six bytes, the same layout as
    // kElement in InfoInterrogateNumbers.
    std::vector<std::uint8_t> profile{0x91};
    putTlv(profile, 0xA1, component);
    std::vector<std::uint8_t> element;
    putTlv(element, 0x1C, profile);
    return element;
}

// Returns a view without copying, so the string must outlive every use of the span.
std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The function number is the index into the table, so the order of the texts is fixed. Numbers
// from 14 up give an empty string, and the log line then simply lacks a suffix.
QString supplementaryFunctionText(unsigned function) {
    static const char* const kText[] = {": Info",
                                        ": Listen",
                                        ": Verbindung halten",
                                        ": Verbindung freigeben",
                                        ": Verbindung aussetzten",
                                        ": Verbindung wieder aufnehmen",
                                        ": Verbindung vermitteln",
                                        ": 3er Konferenz starten",
                                        ": 3er Konferenz beenden",
                                        ": Rufumleitung aktivieren",
                                        ": Rufumleitung deaktivieren",
                                        ": Rufumleitung Parameterabfrage",
                                        ": Rufumleitung Nummerabfrage",
                                        ": Rufnummer-Unterdrückung"};
    return function < std::size(kText) ? QString::fromUtf8(kText[function]) : QString();
}

}  // namespace

// ---- requests

std::uint16_t TCapi20::SupplementaryRequest(std::uint32_t address, std::uint16_t function,
                                            const Bytes& parameter, const QString& name,
                                            Confirmation* wait, const QString& failureName) {
    // The content is the function word followed by the parameter exactly as given. Callers must
    // therefore supply the parameter's own length byte; {0} is an empty struct.
    Bytes content;
    put16(content, function);
    // The function word takes 2 of the 255 bytes that a one-byte length can count, which leaves
    // 253 for the parameter.
    if (parameter.size() > 253)
        return LogResult(failureName.isEmpty() ? name : failureName, kInfoParameterCoding);
    content.insert(content.end(), parameter.begin(), parameter.end());
    // Cleared before Put, not after it: an answer that arrives right after sending would otherwise
    // be wiped and the wait would miss it.
    if (wait) wait->clear();
    const std::uint16_t info =
        Put(capimsg::FacilityReq(Request(address), kSelectorSupplementary, content));
    if (info != 0) return LogResult(failureName.isEmpty() ? name : failureName, info);
    Log(name);
    // Without a Confirmation, 0 means only that the request was sent. With one, the result is the
    // code that a handler passed to set, such as the info value of a refused request.
    return wait ? WaitFor(*wait) : 0;
}

// Returns 1 without sending when CAPI is not available or the profile has no handset support.
// Controller 0 stands for controller 1.
std::uint16_t TCapi20::HandsetRequest(int controller) {
    if (!Available() || !Profile.Handset) return 1;
    return LogResult(QStringLiteral("Facility Request (Handset)"),
                     Put(capimsg::FacilityReq(Request(controller == 0 ? 1u : unsigned(controller)),
                                              kSelectorHandset, {})));
}

// Only the value 1 switches on; any other value sends function 2. Digits detected afterwards
// arrive as indications and reach the application through OnDigit.
std::uint16_t TCapi20::DTMFOnOff(std::uint32_t NCCI, int On) {
    if (!Available() || !Profile.DTMF) return 1;
    Bytes p;
    put16(p, On == 1 ? 1 : 2);
    put16(p, 200);  // tone duration, ms
    put16(p, 60);   // gap, ms
    // An empty digit struct, needed because DTMFSend's layout has the digits in this place and
    // switching carries none.
    p.push_back(0);
    return LogResult(QStringLiteral("Facility (DTMF ein/aus) Request"),
                     Put(capimsg::FacilityReq(Request(NCCI), kSelectorDtmf, p)));
}

std::uint16_t TCapi20::DTMFSend(std::uint32_t NCCI, const QString& Digits) {
    if (Digits.isEmpty() || !Available()) return 1;
    // A controller without DTMF support gets the digits as audio, so this path needs an
    // established B3 connection.
    if (!Profile.DTMF) return GenerateDigits(NCCI, Digits);
    const std::string digits = Ansi(Digits);
    // Three words take 6 bytes and the digit struct's length byte 1 more, so 248 digits fill the
    // 255 bytes exactly.
    if (digits.size() > 248)
        return LogResult(QStringLiteral("Facility (DTMF Send) Request"), kInfoParameterCoding);
    Bytes p;
    put16(p, DTMFFunction);
    put16(p, 200);
    put16(p, 60);
    putStruct(p, bytesOf(digits));
    return LogResult(QStringLiteral("Facility (DTMF Send) Request"),
                     Put(capimsg::FacilityReq(Request(NCCI), kSelectorDtmf, p)));
}

std::uint16_t TCapi20::GetSupplementaryServices(int controller) {
    if (!Available()) return 1;
    // The services are asked for once. Later calls send nothing and just signal csSupplServices
    // with handle -1, while the confirmation signals it with the address from the message.
    if (SupplQueried_) {
        if (OnStatus) OnStatus(-1, csSupplServices);
        return 0;
    }
    SupplQueried_ = true;
    // Function 0 with an empty struct. The answer is handled in HandleFacilityConfirmation, which
    // fills SupplServices from a bit mask.
    return SupplementaryRequest(controller == 0 ? 1u : unsigned(controller), 0, {0},
                                QStringLiteral("Facility Request (Get Supplementary Services)"),
                                nullptr);
}

void TCapi20::SupplementaryListen() {
    // The flag keeps repeated calls from sending the listen request again. The confirmation of
    // function 0 resets it, so a listen can follow a fresh services answer.
    if (SupplListenSent_ || !Profile.SupplementaryServices) return;
    SupplListenSent_ = true;
    if (!Available()) return;
    // The braces make a vector with the one element 4, the struct's length, not four elements.
    // With the mask appended the parameter reads 04 1F 00 00 00.
    Bytes mask{4};
    put32(mask, 0x0000001F);
    SupplementaryRequest(ControllerAddress(), 1, mask,
                         QStringLiteral("Facility Request (Listen To Supplementary Services)"),
                         nullptr, QStringLiteral("Facility Request"));
}

// Waits for the confirmation, which sets HoldConfirmed_ to 0 or to an error code. The csHeld
// status is reported separately when the indication arrives.
std::uint16_t TCapi20::Hold(std::uint32_t PLCI) {
    if (!Available()) return 1;
    return SupplementaryRequest(PLCI, 2, {0},
                                QStringLiteral("Facility Request (Supplementary Services: Hold)"),
                                &HoldConfirmed_);
}

std::uint16_t TCapi20::Retrieve(std::uint32_t Address) {
    if (!Available()) return 1;
    // The mask keeps the PLCI part, so an NCCI can be passed too: 0x00010201 becomes 0x0201. The
    // wait ends with the confirmation; the B3 connection is requested later, when the indication
    // reports success.
    return SupplementaryRequest(
        Address & 0xFFFF, 3, {0},
        QStringLiteral("Facility Request (Supplementary Services: Retrieve)"), &RetrieveConfirmed_);
}

namespace {
// A struct holding the struct of the identity's characters.
std::optional<std::vector<std::uint8_t>> callIdentity(const std::string& identity) {
    // Both length bytes bring 250 characters to 252 bytes, which still fits the 253 that
    // SupplementaryRequest accepts. As an example, "abc" becomes 04 03 61 62 63.
    if (identity.size() > 250) return std::nullopt;
    std::vector<std::uint8_t> inner, p;
    putStruct(inner, bytesOf(identity));
    putStruct(p, inner);
    return p;
}
}  // namespace

std::uint16_t TCapi20::Suspend(std::uint32_t PLCI, const QString& CallIdentity) {
    if (!Available()) return 1;
    auto p = callIdentity(Ansi(CallIdentity));
    if (!p) return LogResult(QStringLiteral("Facility Request"), kInfoParameterCoding);
    // No Confirmation is passed, so 0 means sent. The outcome shows up as the csParked status from
    // the indication.
    return SupplementaryRequest(
        PLCI, 4, *p, QStringLiteral("Facility Request (Supplementary Services: Suspend)"), nullptr,
        QStringLiteral("Facility Request"));
}

std::uint16_t TCapi20::Resume(std::uint32_t Address, const QString& CallIdentity) {
    if (!Available()) return 1;
    auto p = callIdentity(Ansi(CallIdentity));
    if (!p) return LogResult(QStringLiteral("Facility Request"), kInfoParameterCoding);
    // Returns once the request is sent. The indication of function 5 then enters the call in
    // LiveCalls_ and selects its B protocol.
    return SupplementaryRequest(Address, 5, *p,
                                QStringLiteral("Facility Request (Supplementary Services: Resume)"),
                                nullptr, QStringLiteral("Facility Request"));
}

std::uint16_t TCapi20::ECT(std::uint32_t PLCI, std::uint32_t OtherPLCI) {
    if (!Available()) return 1;
    // One element, the length of the PLCI that put32 appends.
    Bytes p{4};
    put32(p, OtherPLCI);
    return SupplementaryRequest(
        PLCI, 6, p, QStringLiteral("Facility Request (Supplementary Services: ECT)"), nullptr);
}

std::uint16_t TCapi20::BeginConference(std::uint32_t PLCI, std::uint32_t OtherPLCI) {
    if (!Available()) return 1;
    // The conference indications carry the address of one call only. HandleSupplementaryIndication
    // takes the other from here to report the status of both, so a further BeginConference
    // replaces the partner it will name.
    ConferencePartner = OtherPLCI;
    Bytes p{4};
    put32(p, OtherPLCI);
    return SupplementaryRequest(
        PLCI, 7, p, QStringLiteral("Facility Request (Supplementary Services: Begin Conference)"),
        nullptr);
}

std::uint16_t TCapi20::Forward(const QString& ServedNumber, const QString& Destination,
                               std::uint16_t Type) {
    if (!Available()) return 1;
    // CallForwarding comes from bit 16 of the services confirmation. Without it the same order
    // goes out as a DSS1 facility element.
    if (!SupplServices.CallForwarding) return InfoForward(ServedNumber, Destination, Type);
    const QString name = QStringLiteral("Facility Request (Supplementary Services: Forward)");
    auto served = capimsg::FacilityPartyNumber(Ansi(ServedNumber));
    auto destination = capimsg::FacilityPartyNumber(Ansi(Destination));
    if (!served || !destination) return LogResult(name, kInfoParameterCoding);
    Bytes p;
    put32(p, static_cast<std::uint32_t>(ApplID_));  // identifies this component
    put16(p, Type);
    put16(p, 0);  // basic service
    p.insert(p.end(), served->begin(), served->end());
    p.insert(p.end(), destination->begin(), destination->end());
    p.push_back(0);  // forwarded-to subaddress
    Bytes parameter;
    // The fields are collected first because the struct's length byte, which precedes them,
    // depends on the sizes of the two party numbers.
    putStruct(parameter, p);
    // A successful confirmation does not end this wait. ForwardOnDone_ is set to 0 by the
    // indication of function 9 or 0x8006, and to an error code by a confirmation that reports
    // failure.
    return SupplementaryRequest(ControllerAddress(), 9, parameter, name, &ForwardOnDone_);
}

std::uint16_t TCapi20::UnForward(const QString& ServedNumber, std::uint16_t Type) {
    if (!Available()) return 1;
    if (!SupplServices.CallForwarding) return InfoUnForward(ServedNumber, Type);
    const QString name = QStringLiteral("Facility Request (Supplementary Services: UnForward)");
    auto served = capimsg::FacilityPartyNumber(Ansi(ServedNumber));
    if (!served) return LogResult(name, kInfoParameterCoding);
    // The same layout as in Forward, ending after the served number because there is no
    // destination or subaddress to give.
    Bytes p;
    put32(p, static_cast<std::uint32_t>(ApplID_));
    put16(p, Type);
    put16(p, 0);
    p.insert(p.end(), served->begin(), served->end());
    Bytes parameter;
    putStruct(parameter, p);
    return SupplementaryRequest(ControllerAddress(), 10, parameter, name, &ForwardOffDone_);
}

QString TCapi20::InterrogateNumbers() {
    if (!Available()) return {};
    // The handler for function 12 appends to this string, so numbers left from an earlier query
    // would otherwise show up in the new result.
    InterrogatedNumbers.clear();
    if (!SupplServices.CallForwarding) return InfoInterrogateNumbers();
    const std::uint16_t info = SupplementaryRequest(
        ControllerAddress(), 12, {0, 0, 0},
        QStringLiteral("Facility Request (Supplementary Services: Forward - Interrogate Numbers)"),
        &InterrogateDone_);
    // The text is read after the wait has ended with 0; an error or a failed send gives an empty
    // string. Each number is followed by a semicolon.
    return info == 0 ? InterrogatedNumbers : QString();
}

// The return value covers sending only. The device's answer is logged by
// HandleFacilityConfirmation, which has texts for the info values 0 to 2.
std::uint16_t TCapi20::ExternalDevice(std::uint32_t Address, std::uint16_t Function,
                                      std::uint16_t Mode, std::uint16_t State) {
    if (!Available() || !Profile.ExternalEquipment) return 1;
    Bytes p;
    put16(p, Function);
    put16(p, Mode);
    put16(p, State);
    put16(p, State);
    return LogResult(QStringLiteral("Facility Request (External Device)"),
                     Put(capimsg::FacilityReq(Request(Address), kSelectorExternal, p)));
}

// ---- DSS1 facility requests in INFO_REQ

std::uint16_t TCapi20::InfoFacilityRequest(const Bytes& element, const QString& name,
                                           Confirmation* wait) {
    // Cleared before sending for the same reason as in SupplementaryRequest. Here
    // FacilityInfoElement ends the wait when the network's facility element arrives.
    if (wait) wait->clear();
    const std::uint16_t info = Put(capimsg::InfoReq(Request(ControllerAddress()), element));
    if (info != 0) return LogResult(name, info);
    Log(name);
    return wait ? WaitFor(*wait) : 0;
}

std::uint16_t TCapi20::InfoForward(const QString& ServedNumber, const QString& Destination,
                                   std::uint16_t Procedure) {
    const QString name = QStringLiteral("Info Request (Forward)");
    const std::string served = Ansi(ServedNumber), destination = Ansi(Destination);
    // Tags, lengths and fixed fields add 24 bytes up to the outermost length, so 103 characters
    // give 127, the largest one-byte BER length. The inner lengths are smaller: 124 for the
    // component and 115 for the argument.
    if (served.size() + destination.size() > 103) return LogResult(name, kInfoParameterCoding);
    Bytes number, address,
        argument{0x0A, 0x01, static_cast<std::uint8_t>(Procedure), 0x0A, 0x01, 0x01};
    // Built from the inside out, since each length byte needs the finished size of what it
    // encloses: the number goes into the address, the address into the argument, and the argument
    // into the component.
    putTlv(number, 0x80, bytesOf(destination));
    putTlv(address, 0x30, number);
    argument.insert(argument.end(), address.begin(), address.end());
    putTlv(argument, 0x80, bytesOf(served));
    Bytes component{0x02, 0x02, 0x21, 0x00, 0x02, 0x01, 0x07};  // invoke id, activationDiversion
    putTlv(component, 0x30, argument);
    // The request carries operation 7, but the answer that ends this wait is recognised by code 9
    // in FacilityInfoElement.
    return InfoFacilityRequest(facilityElement(component), name, &ForwardOnDone_);
}

std::uint16_t TCapi20::InfoUnForward(const QString& ServedNumber, std::uint16_t Procedure) {
    const QString name = QStringLiteral("Info Request (UnForward)");
    const std::string served = Ansi(ServedNumber);
    // There is no destination address here, so 103 characters lead to an outermost length of 123,
    // within the one-byte BER range.
    if (served.size() > 103) return LogResult(name, kInfoParameterCoding);
    Bytes argument{0x0A, 0x01, static_cast<std::uint8_t>(Procedure), 0x0A, 0x01, 0x01};
    putTlv(argument, 0x80, bytesOf(served));
    Bytes component{0x02, 0x02, 0x31, 0x00, 0x02, 0x01, 0x08};  // deactivationDiversion
    putTlv(component, 0x30, argument);
    // Operation 8 is sent, and code 10 in FacilityInfoElement ends the wait.
    return InfoFacilityRequest(facilityElement(component), name, &ForwardOffDone_);
}

QString TCapi20::InfoInterrogateNumbers() {
    // invoke id 0, operation 17 (interrogateServedUserNumbers)
    static const Bytes kElement{0x1C, 0x09, 0x91, 0xA1, 0x06, 0x02, 0x01, 0x00, 0x02, 0x01, 0x11};
    // FacilityInfoElement fills the string before it sets InterrogateDone_. Clearing it here keeps
    // an old list from being returned if the answer holds no numbers.
    InterrogatedNumbers.clear();
    const std::uint16_t info = InfoFacilityRequest(
        kElement, QStringLiteral("Info Request (Forward - Interrogate Numbers)"),
        &InterrogateDone_);
    return info == 0 ? InterrogatedNumbers : QString();
}

std::uint16_t TCapi20::CompleteCall(std::uint32_t /*Address*/, std::uint8_t Mode) {
    // Mode becomes the last byte of the object identifier, where 82 67 encodes 359 as 2 * 128 +
    // 103. The call returns once the request is sent; an offer comes later through
    // OnCompleteOffer.
    if (!Available()) return 1;
    // invoke id 41 00, operation 0.4.0.359.1.Mode, argument INTEGER 1
    const Bytes element{0x1C, 0x12, 0x91, 0xA1, 0x0F, 0x02, 0x02, 0x41, 0x00, 0x06,
                        0x06, 0x04, 0x00, 0x82, 0x67, 0x01, Mode, 0x02, 0x01, 0x01};
    return InfoFacilityRequest(element, QStringLiteral("Info Request (Complete Call)"), nullptr);
}

// ---- DTMF tones made here, for controllers without DTMF

std::uint16_t TCapi20::GenerateDigits(std::uint32_t NCCI, const QString& Digits) {
    constexpr int kSamples = 1025;  // 128 ms at 8000 samples per second
    constexpr int kGap = 480;       // 60 ms of silence between two digits
    Bytes tone;
    // Each known digit adds 1025 samples, with 480 of silence between two digits, so three digits
    // make 3 * 1025 + 2 * 480 = 4035 bytes. Unknown characters are logged and skipped without
    // leaving a gap.
    for (QChar digit : Digits) {
        Log(QStringLiteral("Generate digits: ") + digit);
        // The range test comes before the cast to char, which would otherwise turn some non-ASCII
        // characters into valid keys.
        const char* key = digit.unicode() < 128
                              ? std::strchr(KeypadDigits, static_cast<char>(digit.unicode()))
                              : nullptr;
        // strchr also finds the terminating zero of the key list, so a null character has to be
        // excluded separately.
        if (!key || digit.unicode() == 0) continue;
        // The list is read as rows of four keys: position 6 gives row 1 and column 2, counted from
        // 0.
        const auto position = static_cast<int>(key - KeypadDigits);
        const double f1 = DtmfRowFrequencies[position / 4];
        const double f2 = DtmfColumnFrequencies[position % 4];
        // Index 4096 is the table's entry for sample value 0, that is, silence.
        if (!tone.empty()) tone.insert(tone.end(), kGap, LinearToALaw[4096]);
        for (int k = 0; k < kSamples; ++k) {
            // The factor 2 * pi is already in t, so multiplying by a frequency in hertz gives the
            // angle directly.
            const double t = 2 * std::numbers::pi * k / 8000;
            // Two sines of amplitude 2048 add up to at most 4096 either way. After the division by
            // 8 the table index stays between 3584 and 4608.
            const auto s = static_cast<std::int16_t>(std::nearbyint(2048 * std::sin(f1 * t)) +
                                                     std::nearbyint(2048 * std::sin(f2 * t)));
            tone.push_back(LinearToALaw[s / 8 + 4096]);
        }
    }
    if (tone.empty()) return 1;
    // Bits 8 to 15 of the NCCI pick the PlciState entry, so 0x00010201 uses entry 2. Tones are
    // queued only while its B3 connection is up.
    if (!PlciState[(NCCI >> 8) & 0xFF].B3Up || NCCI == 0) return 1;
    // The tone joins the end of the queue, so tones queued earlier are sent first. SendTones may
    // leave part of it there; 0 does not mean that everything was sent.
    Tones_.push_back({NCCI, std::move(tone)});
    SendTones();
    return 0;
}

// Sends queued tone bytes in blocks of at most CapiBlockSize as the window allows.
void TCapi20::SendTones() {
    // Stops at ten outstanding blocks or while sending is halted. What remains stays queued, so a
    // later call can carry on from the same byte.
    while (!Tones_.empty() && !StopSendingFlag_ && Outstanding_ < 10) {
        Tone& t = Tones_.front();
        const auto n =
            static_cast<std::uint16_t>(std::min<std::size_t>(t.bytes.size(), CapiBlockSize));
        if (DataB3Request(t.ncci, t.bytes.data(), n) != 0) {
            // A refused block stays at the head for another try. If its connection is gone the
            // whole tone is dropped, as it would otherwise block tones queued for other
            // connections.
            if (!PlciState[(t.ncci >> 8) & 0xFF].B3Up) Tones_.pop_front();
            return;
        }
        // Removed only after the block was accepted, so a failed send loses no samples.
        t.bytes.erase(t.bytes.begin(), t.bytes.begin() + n);
        if (t.bytes.empty()) Tones_.pop_front();
    }
}

// ---- the dispatcher's part

void TCapi20::HandleFacilityIndication(const Bytes& message) {
    // The 8-byte header and the 4-byte address put the selector at offset 12 and the parameter
    // struct's length byte at 14.
    const CapiReader m(message);
    const std::uint32_t addr = m.address();
    const std::uint16_t num = m.messageNumber();
    const auto selector = m.u16(12);
    const auto parameter = m.structAt(14);
    if (!selector) return LogMalformed(message);
    if (*selector > kSelectorExternal) {
        Log(QStringLiteral("Facility Indication: ") + QString::number(*selector));
        return;
    }
    // The selector is known even though the parameter is broken, so the indication can still be
    // answered, as CAPI requires.
    if (!parameter) {
        LogMalformed(message);
        FacilityResponse(addr, *selector, num);
        return;
    }
    switch (*selector) {
        case kSelectorHandset: {
            const QString text = Text(*parameter);
            Log(text);
            // The response goes out before the callback, so the application's handler cannot delay
            // it. The DTMF case keeps the same order.
            FacilityResponse(addr, *selector, num);
            if (OnHandset) OnHandset(static_cast<int>(addr), text);
            return;
        }
        case kSelectorDtmf: {
            const QString digits = Text(*parameter);
            Log(QStringLiteral("Facility Indication (DTMF): ") + digits);
            FacilityResponse(addr, *selector, num);
            if (OnDigit) OnDigit(static_cast<int>(addr), digits);
            return;
        }
        case 2:
            Log(QStringLiteral("Facility Indication (V.42 bis)"));
            FacilityResponse(addr, *selector, num);
            return;
        case kSelectorSupplementary:
            // Passes the whole message on, and that method sends the response itself; answering
            // here as well would respond twice.
            return HandleSupplementaryIndication(message);
        default:
            Log(QStringLiteral("Facility Indication (External Device)"));
            FacilityResponse(addr, *selector, num);
            return;
    }
}

void TCapi20::HandleSupplementaryIndication(const Bytes& message) {
    const CapiReader m(message);
    const std::uint32_t addr = m.address();
    const std::uint16_t num = m.messageNumber();
    // The struct's content starts at 15 with the function word. A nested length byte follows at
    // 17, so the result word read below lies at 18.
    const auto function = m.u16(15);
    if (!function) {
        LogMalformed(message);
        FacilityResponse(addr, kSelectorSupplementary, num);
        return;
    }
    const int plci = static_cast<int>(addr);
    auto status = [&](int handle, TCallStatus s) {
        if (OnStatus) OnStatus(handle, s);
    };
    QString line = QStringLiteral("Facility Indication (Supplementary Services): ");
    auto logAndRespond = [&](const char* text) {
        Log(line + QString::fromUtf8(text));
        FacilityResponse(addr, kSelectorSupplementary, num);
    };
    // Small numbers answer requests made by this application, while those from 0x8000 up are
    // notifications. Pairs that share a text are handled together.
    switch (*function) {
        case 2:
        case 0x8000:
            logAndRespond("Verbindung gehalten");
            return status(plci, csHeld);
        case 3:
        case 0x8001:
            logAndRespond("Verbindung freigegeben");
            if (*function == 0x8001) return status(plci, csRetrieved);
            // After the application's own retrieve the B3 connection is requested anew, but only
            // on result 0. A message too short to hold the result compares unequal and starts
            // nothing.
            if (m.u16(18) == 0) ConnectB3Request(addr);
            return;
        case 4:
        case 0x8002:
            logAndRespond("Verbindung geparkt");
            return status(plci, csParked);
        case 5:
        case 0x8003:
            logAndRespond("Verbindung wiederhergestellt");
            if (*function == 0x8003) return status(plci, csResumed);
            // The call taken back is the application's again, on the PLCI it came with.
            if (m.u16(18) == 0) LiveCalls_.Add(addr & 0xFFFF);
            SelectBProtocol(addr & 0xFFFF);
            return;
        case 0x8004:
            return logAndRespond("Verbindung wird weitergeleitet");
        case 6:
        case 0x8009:
        case 0x800A:
            return logAndRespond("Verbindung wird vermittelt");
        case 7:
        case 0x800B:
            // The partner's address comes from BeginConference, because the message names just the
            // one call. Both calls get the status so that the application sees them change
            // together.
            status(static_cast<int>(ConferencePartner), csConference);
            status(plci, csConference);
            return logAndRespond("3er-Konferenz hergestellt");
        case 8:
        case 0x800C:
            // When the conference ends the partner goes back to held, while the call named in the
            // message is active again.
            status(static_cast<int>(ConferencePartner), csHeld);
            status(plci, csRetrieved);
            return logAndRespond("3er-Konferenz beendet");
        case 9:
        case 0x8006:
            logAndRespond("Rufumleitung wurde aktiviert");
            // Ends the wait in Forward. The notification 0x8006 does so as well as the direct
            // answer.
            ForwardOnDone_.set(0);
            return;
        case 10:
        case 0x8007:
            logAndRespond("Rufumleitung wurde deaktiviert");
            ForwardOffDone_.set(0);
            return;
        case 11:
            logAndRespond("Rufumleitung Parameterabfrage");
            // This answer brings no number list, so the string is emptied before the shared wait
            // is released.
            InterrogatedNumbers.clear();
            InterrogateDone_.set(0);
            return;
        case 12: {
            // A sequence of facility party numbers: length, type, plan, presentation, digits.
            if (auto numbers = m.structAt(24)) {
                std::size_t p = 0;
                // An entry 06 00 00 00 31 32 33 has length 6: the digits start 4 bytes in, 6 - 3 =
                // 3 of them, and the next entry begins at 7. Even a zero length advances by one
                // byte, so the loop ends.
                while (p < numbers->size()) {
                    const std::size_t len = (*numbers)[p];
                    // A length that runs past the struct ends the list; the numbers read so far
                    // are kept.
                    if (p + 1 + len > numbers->size()) break;
                    if (len >= 3)
                        InterrogatedNumbers +=
                            Text(numbers->subspan(p + 4, len - 3)) + QStringLiteral(";");
                    p += 1 + len;
                }
            }
            logAndRespond("Rufumleitung Nummerabfrage");
            // Set after the list is complete, because InterrogateNumbers reads the string as soon
            // as its wait ends.
            InterrogateDone_.set(0);
            return;
        }
        default:
            Log(line + QString::number(*function));
            FacilityResponse(addr, kSelectorSupplementary, num);
            return;
    }
}

void TCapi20::HandleFacilityConfirmation(const Bytes& message) {
    const CapiReader m(message);
    // The confirmation has an info word at 12 ahead of the selector, so its struct content starts
    // at 17, not at 15 as in the indication.
    const auto info = m.u16(12);
    const auto selector = m.u16(14);
    if (!info || !selector) return LogMalformed(message);
    switch (*selector) {
        case kSelectorHandset:
            return Log(QStringLiteral("Facility Confirm (Handset)"));
        case kSelectorDtmf: {
            QString line = QStringLiteral("Facility Confirm (DTMF)");
            if (*info != 0) {
                line += QStringLiteral(": (DTMF) Request fehlgeschlagen");
            } else {
                // Read only when the request as a whole was accepted; this word then gives the
                // result for the digits themselves.
                const auto dtmfInfo = m.u16(17);
                if (dtmfInfo == 1) line += QStringLiteral(": ungültige DTMF-Ziffer");
                if (dtmfInfo == 2) line += QStringLiteral(": unbekannter DTMF-Request");
            }
            return Log(line);
        }
        case 2:
            return Log(QStringLiteral("Facility Confirm (V.42bis)"));
        case kSelectorSupplementary: {
            const QString head = QStringLiteral("Facility Confirm (Supplementary Services)");
            // The low byte of the function word is enough here, as the functions requested go no
            // higher than 12.
            const auto function = m.u8(17);
            // The waits of the function end with the failure (all waits when the function
            // is not given).
            auto fail = [&](std::uint16_t code) {
                const bool any = !function;
                if (any || function == 2) HoldConfirmed_.set(code);
                if (any || function == 3) RetrieveConfirmed_.set(code);
                if (any || function == 9) ForwardOnDone_.set(code);
                if (any || function == 10) ForwardOffDone_.set(code);
                if (any || function == 12) InterrogateDone_.set(code);
            };
            if (*info != 0) {
                Log(head + QStringLiteral(": Request fehlgeschlagen"));
                // Hold and Retrieve waits are released on such a refusal whatever function the
                // message names; the call to fail then covers the function's own wait.
                HoldConfirmed_.set(*info);
                RetrieveConfirmed_.set(*info);
                fail(*info);
                return;
            }
            if (!function) return LogMalformed(message);
            QString line = head + supplementaryFunctionText(*function);
            // A second result, for the service itself, in a message whose info word was 0. If it
            // is absent the service counts as accepted.
            const std::uint16_t serviceInfo = m.u16(20).value_or(0);
            if (*function == 0) {
                // Each bit switches one service on: a mask of 0x13 gives hold/retrieve, terminal
                // portability and call forwarding. The last of these decides which path Forward,
                // UnForward and InterrogateNumbers take.
                const std::uint32_t mask = m.u32(22).value_or(0);
                SupplServices.HoldRetrieve = mask & 1;
                SupplServices.TerminalPortability = mask & 2;
                SupplServices.ECT = mask & 4;
                SupplServices.ThreePty = mask & 8;
                SupplServices.CallForwarding = mask & 16;
                SupplServices.CallDeflection = mask & 32;
                SupplListenSent_ = false;
                if (OnStatus) OnStatus(static_cast<int>(m.address()), csSupplServices);
            }
            if (serviceInfo == 0x300E) line += QStringLiteral(" -> nicht unterstützt");
            if (serviceInfo == 0x3010) line += QStringLiteral(" -> falscher Status");
            // Any nonzero result ends the function's wait, even one without its own text. On
            // success only Hold and Retrieve end here; forwarding and interrogation go on waiting
            // for their indication, which carries the actual outcome.
            if (serviceInfo != 0) {
                fail(serviceInfo);
            } else if (*function == 2) {
                HoldConfirmed_.set(0);
            } else if (*function == 3) {
                RetrieveConfirmed_.set(0);
            }
            return Log(line);
        }
        case kSelectorExternal: {
            static const char* const kText[] = {"operation succeded", "resource conflict",
                                                "operation not supported"};
            // The info value is the index into the texts, and values above 2 are not logged.
            if (*info <= 2) Log(QString::fromUtf8(kText[*info]));
            return;
        }
        default:
            return;
    }
}

// Takes the answers to the INFO_REQ path and ends its waits. The caller's log line is extended
// according to the code in byte 9, and text is set only for a call completion offer.
void TCapi20::FacilityInfoElement(std::uint32_t address, QString& line, QString& text) {
    const std::span<const std::uint8_t> c(Element_.data(), ElementLength_);
    const std::size_t length = c.size();
    switch (c[9]) {
        case 1: {
            line += QStringLiteral(" (Forward - Interrogate Numbers)");
            if (length >= 13) {
                InterrogatedNumbers.clear();
                std::size_t p = 13;
                // Each entry has 7 leading bytes, the last of which counts the digits. In an
                // element of 24 bytes, p moves from 13 to 20, c[19] is 4, and the digits are bytes
                // 20 to 23.
                while (p + 7 < length) {
                    p += 7;
                    const std::size_t n = c[p - 1];
                    if (p + n > length) break;  // a count beyond the element ends the list
                    InterrogatedNumbers += Text(c.subspan(p, n)) + QStringLiteral(";");
                    p += n;
                }
            }
            // Set even if no number was found, so that the waiting query returns an empty list
            // instead of running on.
            InterrogateDone_.set(0);
            return;
        }
        case 4: {
            line += QStringLiteral(" (CompletionCall)");
            if (length < 15) return;
            QString number;
            if (length >= 32) {
                // A zero is put in front of the number unless byte 29 is 4.
                if (c[29] != 4) number = QStringLiteral("0");
                // The count is capped at what the element really holds: with length 36 and a count
                // of 9, 4 characters are read.
                const std::size_t n = std::min<std::size_t>(c[31], length - 32);
                number += Text(c.subspan(32, n));
            }
            // The offer is reported even when the element is too short for a number; the string is
            // then empty.
            if (OnCompleteOffer) OnCompleteOffer(static_cast<int>(address), c[14], number);
            text = number;
            return;
        }
        case 9:
            line += QStringLiteral(" (Forward)");
            // Releases the wait in InfoForward, the counterpart of the indication handling for
            // function 9.
            ForwardOnDone_.set(0);
            return;
        case 10:
            line += QStringLiteral(" (UnForward)");
            ForwardOffDone_.set(0);
            return;
        default:
            return;
    }
}

}  // namespace kalvex
