#pragma once
// The CAPI 2.0 messages that the ISDN line component sends, byte for byte.
//
// Every message starts with the 12-byte header (total length, application id, command,
// subcommand, message number, address).  Requests take the next message number of the
// component; responses the number of the indication they answer.  A "struct" is one
// length byte followed by that many bytes; the empty struct is the single byte 0.
// DATA_B3_REQ takes the 64-bit form: the data pointer is a u64 at offset 22 (length 30).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kalvex::capimsg {

using Bytes = std::vector<std::uint8_t>;

struct Header {
    std::uint16_t ApplID = 0;
    std::uint16_t Number = 0;
    std::uint32_t Address = 0;
};

// ---- structs (length byte included); nullopt when the text does not fit the struct
std::optional<Bytes> CalledPartyNumber(std::string_view digits);  // [n+1] 0x80 digits
std::optional<Bytes> CallingPartyNumber(std::string_view digits,
                                        bool presentation);         // [n+2] 0x00 0x80|0xA0 digits
std::optional<Bytes> ConnectedNumber(std::string_view digits);      // [n+2] 0x00 0x80 digits
std::optional<Bytes> Subaddress(std::string_view chars);            // [n+1] 0x80 chars
std::optional<Bytes> FacilityPartyNumber(std::string_view digits);  // [n+3] 1 0x80 0 digits
Bytes BProtocol(std::uint16_t b1, std::uint16_t b2, std::uint16_t b3);  // 10 bytes
Bytes AdditionalInfo();                                                 // 5 bytes

// ---- messages (InfoReq and FacilityReq give an empty vector when their content does not
// fit its struct)
Bytes AlertReq(const Header& h);
Bytes ConnectReq(const Header& h, std::uint16_t cip, const Bytes& called, const Bytes& calling,
                 const Bytes& callingSubaddress, const Bytes& bProtocol);
Bytes ConnectResp(const Header& h, std::uint16_t reject, const Bytes& bProtocol,
                  const Bytes& connectedNumber);
Bytes ConnectActiveResp(const Header& h);
Bytes DisconnectReq(const Header& h);
Bytes DisconnectResp(const Header& h);
Bytes ListenReq(const Header& h, std::uint32_t infoMask, std::uint32_t cipMask,
                std::uint32_t cipMask2, const Bytes& number);
// Called party number empty; additional info holding a facility data array with the
// given information element(s).
Bytes InfoReq(const Header& h, std::span<const std::uint8_t> facilityData);
Bytes InfoResp(const Header& h);
Bytes SelectBProtocolReq(const Header& h, const Bytes& bProtocol);
// `parameter` is the content of the facility request parameter struct (at most 255 bytes).
Bytes FacilityReq(const Header& h, std::uint16_t selector, std::span<const std::uint8_t> parameter);
Bytes FacilityResp(const Header& h, std::uint16_t selector);
Bytes ConnectB3Req(const Header& h);
Bytes ConnectB3Resp(const Header& h, std::uint16_t reject);
Bytes ConnectB3ActiveResp(const Header& h);
Bytes DisconnectB3Req(const Header& h);
Bytes DisconnectB3Resp(const Header& h);
Bytes DataB3Req(const Header& h, const void* data, std::uint16_t length, std::uint16_t handle);
Bytes DataB3Resp(const Header& h, std::uint16_t handle);

}  // namespace kalvex::capimsg
