// Golden bytes of every message the line component builds.

#include <gtest/gtest.h>

#include "telephony/devices/capi_message.h"
#include "test_support.h"

namespace kalvex::capimsg {
namespace {

using test::Hex;

// Application ID, message number and address differ from each other, so swapped fields show in the
// bytes: 01 00 at offset 2, 02 00 at offset 6 and 01 01 00 00 at offset 8.
const Header h{1, 2, 0x0101};

// Compares whole messages as hex, so a missing, extra or reordered byte fails as surely as a wrong
// value. Parameters follow the 12 header bytes; numbers are stored low byte first, and an empty
// struct is a single 00.
TEST(CapiMessage, FixedLayouts) {
    // Encodes as 09 01 00 01 00 00 00 00 00 00: the length 9, three 16-bit protocol numbers and
    // three empty structs. SELECT_B_PROTOCOL_REQ is therefore 12 + 10 = 22 bytes, 0x16.
    const Bytes bp = BProtocol(1, 1, 0);
    struct Case {
        const char* name;
        Bytes bytes;
        const char* hex;
    } cases[] = {
        {"ALERT_REQ", AlertReq(h), "11 00 01 00 01 80 02 00 01 01 00 00 04 00 00 00 00"},
        {"CONNECT_ACTIVE_RESP", ConnectActiveResp(h), "0C 00 01 00 03 83 02 00 01 01 00 00"},
        {"DISCONNECT_REQ", DisconnectReq(h), "11 00 01 00 04 80 02 00 01 01 00 00 04 00 00 00 00"},
        {"DISCONNECT_RESP", DisconnectResp(h), "0C 00 01 00 04 83 02 00 01 01 00 00"},
        {"INFO_RESP", InfoResp(h), "0C 00 01 00 08 83 02 00 01 01 00 00"},
        {"SELECT_B_PROTOCOL_REQ", SelectBProtocolReq(h, bp),
         "16 00 01 00 41 80 02 00 01 01 00 00 09 01 00 01 00 00 00 00 00 00"},
        {"FACILITY_RESP", FacilityResp(h, 3), "10 00 01 00 80 83 02 00 01 01 00 00 03 00 00 00"},
        {"CONNECT_B3_REQ", ConnectB3Req(h), "10 00 01 00 82 80 02 00 01 01 00 00 00 00 00 00"},
        {"CONNECT_B3_RESP", ConnectB3Resp({1, 2, 0x10101}, 0),
         "10 00 01 00 82 83 02 00 01 01 01 00 00 00 00 00"},
        {"CONNECT_B3_ACTIVE_RESP", ConnectB3ActiveResp({1, 2, 0x10101}),
         "0C 00 01 00 83 83 02 00 01 01 01 00"},
        {"DISCONNECT_B3_REQ", DisconnectB3Req({1, 2, 0x10101}),
         "10 00 01 00 84 80 02 00 01 01 01 00 00 00 00 00"},
        {"DISCONNECT_B3_RESP", DisconnectB3Resp({1, 2, 0x10101}),
         "0C 00 01 00 84 83 02 00 01 01 01 00"},
        {"DATA_B3_RESP", DataB3Resp({1, 2, 0x10101}, 7),
         "10 00 01 00 86 83 02 00 01 01 01 00 07 00 00 00"},
        {"LISTEN_REQ without MSN", ListenReq({1, 2, 1}, 0x1FF, 0x10012, 0, Bytes{0}),
         "1A 00 01 00 05 80 02 00 01 00 00 00 FF 01 00 00 12 00 01 00 00 00 00 00 00 00"},
        {"LISTEN_REQ with MSN", ListenReq({1, 2, 1}, 0, 0x10012, 0, *ConnectedNumber("12")),
         "1E 00 01 00 05 80 02 00 01 00 00 00 00 00 00 00 12 00 01 00 00 00 00 00 04 00 80 31 32 "
         "00"},
        {"CONNECT_REQ",
         ConnectReq({1, 2, 1}, 1, *CalledPartyNumber("123"), *CallingPartyNumber("555", true),
                    *Subaddress("Kalvex"), bp),
         "34 00 01 00 02 80 02 00 01 00 00 00 01 00 04 80 31 32 33 05 00 80 35 35 35 00 07 80 4B "
         "61 6C 76 65 78 09 01 00 01 00 00 00 00 00 00 00 00 00 04 00 00 00 00"},
        {"CONNECT_RESP", ConnectResp(h, 3, bp, *ConnectedNumber("555")),
         "25 00 01 00 02 83 02 00 01 01 00 00 03 00 09 01 00 01 00 00 00 00 00 00 05 00 80 35 35 "
         "35 00 00 04 00 00 00 00"},
        {"CONNECT_RESP without number", ConnectResp(h, 0, BProtocol(0, 0, 0), *ConnectedNumber("")),
         "20 00 01 00 02 83 02 00 01 01 00 00 00 00 09 00 00 00 00 00 00 00 00 00 00 00 00 04 00 "
         "00 00 00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Hex(c.bytes), c.hex) << c.name;
        // Checks the length field against the real size, which also catches a golden string
        // written with a wrong length.
        EXPECT_EQ(c.bytes[0] | (c.bytes[1] << 8), int(c.bytes.size())) << c.name;
    }
}

// The message carries the address of the data and not the data itself. Its 30 bytes are 12 of
// header, 4 of zeroed 32-bit pointer, 2 each for length, handle and flags, and 8 for the 64-bit
// pointer.
TEST(CapiMessage, DataB3ReqTakesTheSixtyFourBitForm) {
    const Bytes data{1, 2, 3};
    const Bytes m = DataB3Req({1, 2, 0x10101}, data.data(), 3, 4);
    ASSERT_EQ(m.size(), 30u);
    // The comparison stops before offset 22 because the address behind it changes from run to run.
    EXPECT_EQ(Hex(Bytes(m.begin(), m.begin() + 22)),
              "1E 00 01 00 86 80 02 00 01 01 01 00 00 00 00 00 03 00 04 00 00 00");
    std::uint64_t pointer = 0;
    // Puts the pointer together from its lowest byte upwards.
    for (int i = 0; i < 8; ++i) pointer |= std::uint64_t(m[22 + i]) << (8 * i);
    EXPECT_EQ(pointer, reinterpret_cast<std::uintptr_t>(data.data()));
}

TEST(CapiMessage, NumberStructs) {
    // The flag changes only the second type byte: A0 for false, 80 for true.
    EXPECT_EQ(Hex(*CallingPartyNumber("1", false)), "03 00 A0 31");
    EXPECT_EQ(Hex(*CallingPartyNumber("1", true)), "03 00 80 31");
    EXPECT_EQ(Hex(*CallingPartyNumber("", false)), "00");
    EXPECT_EQ(Hex(*Subaddress("")), "00");
    // Three type bytes precede the digits here, so two digits give a length of 5.
    EXPECT_EQ(Hex(*FacilityPartyNumber("12")), "05 01 80 00 31 32");
    EXPECT_EQ(Hex(*FacilityPartyNumber("")), "00");
    EXPECT_EQ(Hex(AdditionalInfo()), "04 00 00 00 00");
    // The longest texts a struct can carry, and one more.
    EXPECT_EQ(CalledPartyNumber(std::string(254, '1'))->size(), 256u);
    // A struct's length is one byte, at most 255, and covers the type bytes too. With one type
    // byte 254 digits fit; with two, as in the calling and connected numbers, 253; with the three
    // of a facility number, 252.
    EXPECT_FALSE(CalledPartyNumber(std::string(255, '1')));
    EXPECT_TRUE(CallingPartyNumber(std::string(253, '1'), true));
    EXPECT_FALSE(CallingPartyNumber(std::string(254, '1'), true));
    EXPECT_FALSE(ConnectedNumber(std::string(254, '1')));
    EXPECT_FALSE(Subaddress(std::string(255, 'x')));
    EXPECT_FALSE(FacilityPartyNumber(std::string(253, '1')));
    // The data sits in a struct of its own behind three empty ones, all inside an outer struct: 3
    // + 1 + 252 = 256, one too many. These two builders report the failure by an empty message,
    // not by an empty optional.
    EXPECT_TRUE(InfoReq(h, Bytes(252, 0)).empty());
    EXPECT_TRUE(FacilityReq(h, 3, Bytes(256, 0)).empty());
}

}  // namespace
}  // namespace kalvex::capimsg
