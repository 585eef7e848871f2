/*
 * Builds the bytes of outgoing CAPI messages; sending them is left to the caller. Each request or
 * response starts a writer from the header, appends its parameters in wire order and finishes it,
 * so the order of the chained calls is the message layout. The party number, subaddress and
 * protocol functions produce ready structures with their own length byte, which callers pass on to
 * the message functions. Oversized input is refused in two ways: the party functions return
 * nullopt, the message functions that check a size return empty Bytes.
 */
#include "telephony/devices/capi_message.h"

#include "platform/capi/capi_bytes.h"

namespace kalvex::capimsg {

using platform::capi::CapiWriter;
namespace pc = platform::capi;

namespace {

// Result is a length byte, the leading octets, then the text: {0x80} with "123" gives 04 80 31 32
// 33. Empty text gives a single 0, an absent structure, and the octets are dropped.
std::optional<Bytes> partyStruct(std::initializer_list<std::uint8_t> octets,
                                 std::string_view text) {
    if (text.empty()) return Bytes{0};
    // The length must fit in one byte, and the octets count towards it: with one octet the text
    // may have 254 characters, with three only 252.
    if (octets.size() + text.size() > 255) return std::nullopt;
    Bytes b{static_cast<std::uint8_t>(octets.size() + text.size())};
    b.insert(b.end(), octets);
    b.insert(b.end(), text.begin(), text.end());
    return b;
}

CapiWriter writer(const Header& h, std::uint8_t command, std::uint8_t subcommand) {
    return CapiWriter(h.ApplID, command, subcommand, h.Number, h.Address);
}

// For messages that consist of the header alone, with no parameters.
Bytes bare(const Header& h, std::uint8_t command, std::uint8_t subcommand) {
    return writer(h, command, subcommand).finish();
}

}  // namespace

std::optional<Bytes> CalledPartyNumber(std::string_view digits) {
    return partyStruct({0x80}, digits);
}
// The presentation flag changes only the second octet: "123" with false gives 05 00 A0 31 32 33.
// Without digits the flag is lost, because the result is then the single 0.
std::optional<Bytes> CallingPartyNumber(std::string_view digits, bool presentation) {
    return partyStruct({0x00, static_cast<std::uint8_t>(presentation ? 0x80 : 0xA0)}, digits);
}
std::optional<Bytes> ConnectedNumber(std::string_view digits) {
    return partyStruct({0x00, 0x80}, digits);
}
std::optional<Bytes> Subaddress(std::string_view chars) {
    return partyStruct({0x80}, chars);
}
std::optional<Bytes> FacilityPartyNumber(std::string_view digits) {
    return partyStruct({0x01, 0x80, 0x00}, digits);
}

// The leading 9 counts what follows: three 16-bit values, low byte first, and three zero bytes
// that are empty structures. A b1 of 0x0102 is stored as 02 01.
Bytes BProtocol(std::uint16_t b1, std::uint16_t b2, std::uint16_t b3) {
    return {9,
            static_cast<std::uint8_t>(b1 & 0xFF),
            static_cast<std::uint8_t>(b1 >> 8),
            static_cast<std::uint8_t>(b2 & 0xFF),
            static_cast<std::uint8_t>(b2 >> 8),
            static_cast<std::uint8_t>(b3 & 0xFF),
            static_cast<std::uint8_t>(b3 >> 8),
            0,
            0,
            0};
}

// Four empty structures behind their total length. It already has its length byte, so it is
// appended with raw and not with structure.
Bytes AdditionalInfo() {
    return {4, 0, 0, 0, 0};
}

Bytes AlertReq(const Header& h) {
    return writer(h, pc::kAlert, pc::kReq).raw(AdditionalInfo()).finish();
}

// The Bytes arguments go in unchanged, so each must be a complete structure. For an absent one
// pass a single 0 byte, as the party functions return for empty text; empty Bytes would shift
// every later field.
Bytes ConnectReq(const Header& h, std::uint16_t cip, const Bytes& called, const Bytes& calling,
                 const Bytes& callingSubaddress, const Bytes& bProtocol) {
    return writer(h, pc::kConnect, pc::kReq)
        .u16(cip)
        .raw(called)
        .raw(calling)
        .emptyStruct()  // called party subaddress
        .raw(callingSubaddress)
        .raw(bProtocol)
        .emptyStruct()  // BC
        .emptyStruct()  // LLC
        .emptyStruct()  // HLC
        .raw(AdditionalInfo())
        .finish();
}

// bProtocol and connectedNumber must be complete structures here too, a single 0 byte standing for
// none.
Bytes ConnectResp(const Header& h, std::uint16_t reject, const Bytes& bProtocol,
                  const Bytes& connectedNumber) {
    return writer(h, pc::kConnect, pc::kResp)
        .u16(reject)
        .raw(bProtocol)
        .raw(connectedNumber)
        .emptyStruct()  // connected subaddress
        .emptyStruct()  // LLC
        .raw(AdditionalInfo())
        .finish();
}

Bytes ConnectActiveResp(const Header& h) {
    return bare(h, pc::kConnectActive, pc::kResp);
}

Bytes DisconnectReq(const Header& h) {
    return writer(h, pc::kDisconnect, pc::kReq).raw(AdditionalInfo()).finish();
}

Bytes DisconnectResp(const Header& h) {
    return bare(h, pc::kDisconnect, pc::kResp);
}

Bytes ListenReq(const Header& h, std::uint32_t infoMask, std::uint32_t cipMask,
                std::uint32_t cipMask2, const Bytes& number) {
    return writer(h, pc::kListen, pc::kReq)
        .u32(infoMask)
        .u32(cipMask)
        .u32(cipMask2)
        .raw(number)
        .emptyStruct()  // calling party subaddress
        .finish();
}

Bytes InfoReq(const Header& h, std::span<const std::uint8_t> facilityData) {
    // The outer length is the data size plus 4 and must fit in one byte, hence 251. The caller has
    // to check for an empty result before sending.
    if (facilityData.size() > 251) return {};
    const auto array = static_cast<std::uint8_t>(facilityData.size());
    return writer(h, pc::kInfo, pc::kReq)
        .emptyStruct()  // called party number
        .u8(static_cast<std::uint8_t>(3 + 1 + array))
        .emptyStruct()  // B channel information
        .emptyStruct()  // keypad facility
        .emptyStruct()  // user-user data
        .u8(array)
        .raw(facilityData)
        .finish();
}

Bytes InfoResp(const Header& h) {
    return bare(h, pc::kInfo, pc::kResp);
}

Bytes SelectBProtocolReq(const Header& h, const Bytes& bProtocol) {
    return writer(h, pc::kSelectBProtocol, pc::kReq).raw(bProtocol).finish();
}

Bytes FacilityReq(const Header& h, std::uint16_t selector,
                  std::span<const std::uint8_t> parameter) {
    // structure writes a one-byte length, so a longer parameter cannot be expressed; the result is
    // then empty.
    if (parameter.size() > 255) return {};
    return writer(h, pc::kFacility, pc::kReq).u16(selector).structure(parameter).finish();
}

Bytes FacilityResp(const Header& h, std::uint16_t selector) {
    // The 12 header and address bytes, the selector and the empty structure make 15, which the
    // padding brings to 16.
    return writer(h, pc::kFacility, pc::kResp).u16(selector).emptyStruct().padTo(16).finish();
}

Bytes ConnectB3Req(const Header& h) {
    return writer(h, pc::kConnectB3, pc::kReq).emptyStruct().padTo(16).finish();
}

Bytes ConnectB3Resp(const Header& h, std::uint16_t reject) {
    return writer(h, pc::kConnectB3, pc::kResp).u16(reject).emptyStruct().padTo(16).finish();
}

Bytes ConnectB3ActiveResp(const Header& h) {
    return bare(h, pc::kConnectB3Active, pc::kResp);
}

Bytes DisconnectB3Req(const Header& h) {
    return writer(h, pc::kDisconnectB3, pc::kReq).emptyStruct().padTo(16).finish();
}

Bytes DisconnectB3Resp(const Header& h) {
    return bare(h, pc::kDisconnectB3, pc::kResp);
}

// The message carries the address of the data, not a copy, so the buffer must stay valid and
// unchanged until the driver has confirmed this handle. The address goes into the 64-bit field at
// the end.
Bytes DataB3Req(const Header& h, const void* data, std::uint16_t length, std::uint16_t handle) {
    return writer(h, pc::kDataB3, pc::kReq)
        .u32(0)  // the 32-bit pointer field cannot hold the address here
        .u16(length)
        .u16(handle)
        .u16(0)  // flags
        .u64(reinterpret_cast<std::uintptr_t>(data))
        .finish();
}

// The handle must be the one from the data indication being answered, since it tells the driver
// which buffer is free again.
Bytes DataB3Resp(const Header& h, std::uint16_t handle) {
    return writer(h, pc::kDataB3, pc::kResp).u16(handle).padTo(16).finish();
}

}  // namespace kalvex::capimsg
