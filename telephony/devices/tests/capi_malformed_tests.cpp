// Malformed messages from the driver: each is logged and, where it is an indication that
// can be told apart, answered; none crashes the component or is read beyond its bytes.

#include "test_support.h"

namespace kalvex::test {
namespace {

namespace pc = platform::capi;
using pc::CapiWriter;

// Builds driver messages by hand so that lengths and contents can disagree. Ind writes a proper
// header, the test appends parameters and calls finish(), and Lying may then replace the total
// length.
class CapiMalformed : public LineFixture {
protected:
    // Addressed to the application ID of the line the test has opened. The address is a PLCI such
    // as 0x101, or an NCCI such as 0x10101 for data messages.
    CapiWriter Ind(std::uint8_t command, std::uint32_t address, std::uint16_t number = 700) {
        return CapiWriter(static_cast<std::uint16_t>(capi->ApplID()), command, pc::kInd, number,
                          address);
    }
    // The message with its length field overwritten.
    static Bytes Lying(Bytes m, std::uint16_t length) {
        // The length is stored low byte first, so 19 becomes 13 00. Only these two bytes change:
        // the vector keeps its real size, so the stated length can be made shorter or longer than
        // what is there. The message must hold at least two bytes.
        m[0] = length & 0xFF;
        m[1] = length >> 8;
        return m;
    }
};

// One open line takes the whole table in turn, so a case also shows that the line still works
// after the cases before it. An indication whose command can be read must be answered even if its
// parameters cannot, while broken headers, confirmations and unknown commands or selectors get no
// answer.
TEST_F(CapiMalformed, TableOfMessages) {
    Open();
    const Bytes longElement(40, 'x');
    // The cut CONNECT_IND is 20 bytes long: 12 of header, 2 of CIP value, an empty struct of 1,
    // then a struct of 1 + 4. Stating 19 leaves its last digit outside. For the single byte 0x05
    // the expected text says 5 Bytes, the stated length and not the size received. Unknown codes
    // are logged in decimal: 0x77 as 119 and 0x99 as 153.
    struct Case {
        const char* name;
        Bytes message;
        const char* logged;         // a line that must appear
        std::uint8_t answeredWith;  // response command expected, 0 for none
    } cases[] = {
        {"shorter than a header", Bytes{8, 0, 1, 0, 2, 0x82, 0, 0}, "Fehlerhafte Nachricht", 0},
        {"a single byte", Bytes{0x05}, "Fehlerhafte Nachricht (5 Bytes)", 0},
        {"no bytes at all", Bytes{}, "Fehlerhafte Nachricht (0 Bytes)", 0},
        {"confirmation without Info", CapiWriter(1, pc::kAlert, pc::kConf, 1, 0x101).finish(),
         "Fehlerhafte Nachricht", 0},
        {"CONNECT_IND with a struct past the end",
         Ind(pc::kConnect, 0x101).u16(1).u8(50).raw("123").finish(), "Fehlerhafte Nachricht",
         pc::kConnect},
        {"CONNECT_IND cut inside the calling number",
         Lying(Ind(pc::kConnect, 0x101).u16(1).u8(0).u8(4).u8(0x21).u8(0x80).raw("12").finish(),
               19),
         "Fehlerhafte Nachricht", pc::kConnect},
        {"INFO_IND element longer than the message",
         Lying(Ind(pc::kInfo, 0x101).u16(0x28).u8(200).raw(longElement).finish(), 30),
         "Fehlerhafte Nachricht", pc::kInfo},
        {"INFO_IND stating more bytes than it has",
         Lying(Ind(pc::kInfo, 0x101).u16(0x6C).u8(3).raw("x").finish(), 60),
         "Info Indication: calling party number: ", pc::kInfo},
        {"INFO_IND without its element", Ind(pc::kInfo, 0x101).u16(0x28).finish(),
         "Fehlerhafte Nachricht", pc::kInfo},
        {"INFO_IND display count beyond the element",
         Ind(pc::kInfo, 0x101).u16(0x28).u8(4).u8(0xB1).u8(250).raw("ab").finish(),
         "Info Indication: display: ab", pc::kInfo},
        {"facility element with numbers past its end",
         Ind(pc::kInfo, 0x101)
             .u16(0x1C)
             .u8(22)
             .raw(Bytes{0x91, 0xA2, 0, 2, 1, 0, 0x30, 0, 2,   1,   0x11,
                        0x31, 0,    0, 0, 0, 0, 0,    0, 200, '1', '2'})
             .finish(),
         "Info Indication: facility data (Forward - Interrogate Numbers)", pc::kInfo},
        {"completion offer with a number count past its end",
         Ind(pc::kInfo, 0x101)
             .u16(0x1C)
             .u8(34)
             .raw(Bytes{0x91, 0xA1, 0, 2, 2, 0x41, 0, 6, 6, 4, 0, 0x82, 0x67, 1,    5,   0,   0,
                        0,    0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0,    2,    0x80, 250, '7', '8'})
             .finish(),
         "Info Indication: facility data (CompletionCall)", pc::kInfo},
        {"FACILITY_IND with a struct past the end",
         Lying(Ind(pc::kFacility, 0x101).u16(1).u8(9).raw("12").finish(), 17),
         "Fehlerhafte Nachricht", pc::kFacility},
        {"FACILITY_IND supplementary without function",
         Ind(pc::kFacility, 0x101).u16(3).u8(0).finish(), "Fehlerhafte Nachricht", pc::kFacility},
        {"FACILITY_IND numbers past their struct",
         Ind(pc::kFacility, 0x101)
             .u16(3)
             .u8(14)
             .u16(12)
             .u8(11)
             .u32(0)
             .u16(0)
             .u8(20)
             .raw("1234")
             .finish(),
         "Rufumleitung Nummerabfrage", pc::kFacility},
        {"FACILITY_IND of an unknown selector", Ind(pc::kFacility, 0x101).u16(9).u8(0).finish(),
         "Facility Indication: 9", 0},
        {"DATA_B3_IND in the 32-bit form",
         Ind(pc::kDataB3, 0x10101).u32(0x1234).u16(4).u16(2).u16(0).finish(), "DatenPaket UNGÜLTIG",
         pc::kDataB3},
        {"DATA_B3_IND without data",
         Ind(pc::kDataB3, 0x10101).u32(0).u16(4).u16(2).u16(0).u64(0).finish(),
         "DatenPaket UNGÜLTIG", pc::kDataB3},
        {"DISCONNECT_IND without reason", Ind(pc::kDisconnect, 0x0301).finish(),
         "Disconnect Indication: ", pc::kDisconnect},
        {"unknown command", Ind(0x77, 0x101).u16(0).finish(), "Unbekannte Nachricht: 119", 0},
        {"unknown subcommand", CapiWriter(1, pc::kAlert, 0x99, 1, 0x101).u16(0).finish(),
         "Unbekannte Alert Nachricht: 153", 0},
    };
    // Both logs are emptied before each message, so a line or an answer left by the previous case
    // cannot satisfy this one.
    for (const auto& c : cases) {
        log.clear();
        Ex().clearLog();
        Ex().sendRaw(c.message);
        // The message is handled on the main thread, its answer put with it.
        ASSERT_TRUE(PumpUntil([&] { return Logged(c.logged) > 0; })) << c.name;
        const auto answers = Ex().log();
        if (c.answeredWith) {
            ASSERT_FALSE(answers.empty()) << c.name;
            // Byte 4 of a CAPI message is the command and byte 5 the subcommand. Only the latest
            // message sent by the line is checked.
            EXPECT_EQ(answers.back()[4], c.answeredWith) << c.name;
            EXPECT_EQ(answers.back()[5], pc::kResp) << c.name;
        } else {
            EXPECT_TRUE(answers.empty()) << c.name;
        }
    }
    // The events are not cleared inside the loop, so these two checks cover the whole table: no
    // broken CONNECT_IND was reported as a call and no invalid data packet was passed on.
    EXPECT_TRUE(events.filter("Connect ").isEmpty());
    EXPECT_TRUE(events.filter("Data ").isEmpty());
    Ex().clearViolations();  // the messages without an answer
    // The line is destroyed here, not by the fixture, so that violations recorded while it shuts
    // down can be cleared as well.
    capi.reset();
    Ex().clearViolations();
}

}  // namespace
}  // namespace kalvex::test
