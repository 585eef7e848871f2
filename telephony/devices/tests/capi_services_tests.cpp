// Supplementary services, handset and DTMF over the simulated exchange.

#include <QElapsedTimer>
#include <cmath>
#include <numbers>

#include "telephony/devices/alaw_tables.h"
#include "test_support.h"

namespace kalvex::test {
namespace {

namespace pc = platform::capi;

// Hex of a message with its message number blanked out.
std::string Golden(Bytes m) {
    // The number at offsets 6 and 7 changes with every request, so it would spoil a fixed
    // comparison. The size check keeps shorter messages unchanged.
    if (m.size() >= 8) m[6] = m[7] = 0;
    return Hex(m);
}

// Shared steps for tests that compare requests byte by byte: a line opened with a chosen
// controller profile, and a second call for the services that need two.
class CapiServices : public LineFixture {
protected:
    // The profile and the services have to be set before Open(). The services are then queried and
    // their answer awaited, and the logs are cleared last, so that a test sees only the traffic it
    // causes itself.
    void OpenWith(std::uint32_t options, std::uint32_t services = 0x1F) {
        capisim::Profile p;
        p.globalOptions = options;
        Ex().setProfile(p);
        Ex().setSupportedServices(services);
        Open();
        capi->GetSupplementaryServices(1);
        ASSERT_TRUE(WaitEvent("Status 1 10"));
        events.clear();
        log.clear();
        Ex().clearLog();
    }
    // Needs at least one FACILITY_REQ since the exchange's log was last cleared, as back() on an
    // empty list is undefined.
    Bytes LastFacility() const { return Sent(pc::kFacility, pc::kReq).back(); }
    // A second call, placed by the program and answered; its PLCI.
    std::uint32_t OwnCall() {
        // Clearing first makes the last Connect event belong to the new call. Events a test still
        // needs must be checked before OwnCall.
        events.clear();
        capi->ConnectRequest("0891234", "555");
        EXPECT_TRUE(PumpUntil([&] { return !events.filter("Connect ").isEmpty(); }));
        // The PLCI is the second word of the event: "Connect 513 ..." gives 513.
        const std::uint32_t plci = events.filter("Connect ").last().section(' ', 1, 1).toUInt();
        Ex().answer();
        // The first B3 connection of a call has 1 in the upper half of its NCCI: 513 | 0x10000 is
        // 66049.
        EXPECT_TRUE(WaitEvent(QStringLiteral("B3Active %1 130").arg(plci | 0x10000)));
        return plci;
    }
};

TEST_F(CapiServices, SupportedServicesAreQueriedOnceAndListenedTo) {
    // 0x13 has bits 0, 1 and 4 set. Of the flags checked below, hold, portability and forwarding
    // must come out true, and ECT, bit 2, false.
    Ex().setSupportedServices(0x13);
    Open();
    // Opening sends exactly one facility request, the listen with mask 1F. The services themselves
    // are queried only when asked for.
    const auto listen = Sent(pc::kFacility, pc::kReq);
    ASSERT_EQ(listen.size(), 1u);
    EXPECT_EQ(Golden(listen[0]),
              "16 00 01 00 80 80 00 00 01 00 00 00 03 00 07 01 00 04 1F 00 00 00");
    EXPECT_EQ(capi->GetSupplementaryServices(0), 0);
    ASSERT_TRUE(WaitEvent("Status 1 10"));
    EXPECT_EQ(Golden(Sent(pc::kFacility, pc::kReq).back()),
              "12 00 01 00 80 80 00 00 01 00 00 00 03 00 03 00 00 00");
    EXPECT_TRUE(capi->SupplServices.HoldRetrieve);
    EXPECT_TRUE(capi->SupplServices.TerminalPortability);
    EXPECT_FALSE(capi->SupplServices.ECT);
    EXPECT_TRUE(capi->SupplServices.CallForwarding);
    EXPECT_TRUE(log.contains("Facility Confirm (Supplementary Services): Info"));
    Ex().clearLog();
    // The answer is known by now, so nothing is sent. The event is checked without pumping
    // messages, which means it has to be raised inside the call.
    EXPECT_EQ(capi->GetSupplementaryServices(1), 0);
    EXPECT_TRUE(events.contains("Status -1 10"));
    EXPECT_TRUE(Ex().log().empty());
    capi->Close();
    capi->Open();
    EXPECT_EQ(capi->GetSupplementaryServices(1), 0);
    EXPECT_FALSE(Ex().log().empty());  // asked again after Close
}

// Holding takes the B3 connection down, and retrieving has to bring it up again before data can
// flow.
TEST_F(CapiServices, HoldAndRetrieve) {
    OpenWith(0x19);
    const std::uint32_t ncci = AcceptCall();
    events.clear();
    EXPECT_EQ(capi->Hold(257), 0);
    EXPECT_EQ(Golden(Sent(pc::kFacility, pc::kReq).at(0)),
              "12 00 01 00 80 80 00 00 01 01 00 00 03 00 03 02 00 00");
    EXPECT_TRUE(log.contains("Facility Confirm (Supplementary Services): Verbindung halten"));
    ASSERT_TRUE(WaitEvent("Status 257 7"));
    EXPECT_FALSE(PlciState[1].B3Up);
    // Called with the NCCI 0x10101, yet the request must carry the PLCI 01 01 00 00: the upper
    // half is dropped.
    EXPECT_EQ(capi->Retrieve(ncci), 0);
    EXPECT_EQ(Golden(LastFacility()), "12 00 01 00 80 80 00 00 01 01 00 00 03 00 03 03 00 00");
    ASSERT_TRUE(WaitEvent("B3Active 65793 130"));  // B3 connection requested again
    EXPECT_TRUE(
        log.contains("Facility Indication (Supplementary Services): Verbindung freigegeben"));
}

// A call taken back from the network (parked before the line was opened, or released from
// the application when it was parked) comes on a PLCI of its own; it is the line's from then
// on, and a driver that dies ends it.
TEST_F(CapiServices, AResumedCallEndsWithTheDriver) {
    OpenWith(0x19);
    const std::uint32_t plci = 0x201;
    // The parameter struct counts 5 bytes: 2 for the function, 1 for the length of the inner
    // struct and 2 for its result of 0.
    Ex().sendRaw(pc::CapiWriter(static_cast<std::uint16_t>(capi->ApplID()), pc::kFacility,
                                pc::kInd, 700, plci)
                     .u16(3)                // supplementary services
                     .u8(5).u16(5).u8(2).u16(0)  // resume, successful
                     .finish());
    // The resume must have been handled before the driver fails, otherwise the line would have no
    // call to end.
    ASSERT_TRUE(PumpUntil([&] {
        return log.contains("Facility Indication (Supplementary Services): Verbindung wiederhergestellt");
    }));
    events.clear();
    Ex().failDriver(0x1108);
    ASSERT_TRUE(WaitEvent(QStringLiteral("Disconnect %1 CAPI-Treiber ausgefallen: 0x00001108").arg(plci)));
    Ex().clearViolations();
}

TEST_F(CapiServices, FailedOrMissingConfirmationIsReported) {
    OpenWith(0x19);
    AcceptCall();
    // The time-out is set far above the 1000 ms limit checked below, so a request that waited it
    // out instead of returning on the refusal would be noticed.
    capi->ConfirmTimeout = 2000;
    Ex().setConfirmationInfo(pc::kFacility, 0x2001);
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(capi->Hold(257), 0x2001);
    EXPECT_LT(t.elapsed(), 1000);  // ends at once
    EXPECT_TRUE(log.contains("Facility Confirm (Supplementary Services): Request fehlgeschlagen"));
    Ex().setConfirmationInfo(pc::kFacility, 0x2002);
    // The Info value of the confirmation is handed to the caller as it is, so a different value is
    // used for the second request.
    EXPECT_EQ(capi->Retrieve(257), 0x2002);

    // From here the confirmations are lost, so the calls end by time-out; 30 ms keeps the test
    // short. The loss is armed again before each request.
    capi->ConfirmTimeout = 30;
    Ex().dropNextConfirmation(pc::kFacility);
    EXPECT_EQ(capi->Hold(257), kInfoNoConfirmation);
    Ex().dropNextConfirmation(pc::kFacility);
    EXPECT_EQ(capi->Forward("555", "0301234", 0), kInfoNoConfirmation);
    Ex().dropNextConfirmation(pc::kFacility);
    // This method returns a string and has no room for an error code: a missing confirmation looks
    // the same as an empty list.
    EXPECT_EQ(capi->InterrogateNumbers(), "");
}

// Unlike the refusals above, no Info value is set here: the exchange simply supports no service.
// The resulting 0x300E must still reach the caller as the result of the request.
TEST_F(CapiServices, ServiceTheNetworkRefusesFailsTheRequest) {
    OpenWith(0x19, 0x00);
    AcceptCall();
    EXPECT_EQ(capi->Hold(257), 0x300E);
    EXPECT_TRUE(log.contains(
        "Facility Confirm (Supplementary Services): Verbindung halten -> nicht unterstützt"));
    EXPECT_EQ(capi->Retrieve(257), 0x300E);
}

TEST_F(CapiServices, ParkAndResume) {
    OpenWith(0x19);
    AcceptCall();
    events.clear();
    // The identity is a struct within a struct: length 5, function 04 00, then 02 01 37, where 37
    // is the character 7.
    EXPECT_EQ(capi->Suspend(257, "7"), 0);
    EXPECT_EQ(Golden(Sent(pc::kFacility, pc::kReq).at(0)),
              "14 00 01 00 80 80 00 00 01 01 00 00 03 00 05 04 00 02 01 37");
    ASSERT_TRUE(WaitEvent("Status 257 5"));
    // A parked call is taken back through the controller, so the address is 1 and no longer 257.
    // The identity has to be the one given to Suspend.
    EXPECT_EQ(capi->Resume(1, "7"), 0);
    EXPECT_EQ(Golden(LastFacility()),
              "14 00 01 00 80 80 00 00 01 00 00 00 03 00 05 05 00 02 01 37");
    ASSERT_TRUE(WaitEvent("B3Active 65793 130"));
    EXPECT_TRUE(log.contains("Select B Protocol Confirm"));
    // The resumed call gets its B protocol selected anew before B3 comes up; 22 bytes are the 12
    // of the header and the 10 of the protocol struct.
    EXPECT_EQ(Sent(pc::kSelectBProtocol, pc::kReq).at(0).size(), 22u);
    Ex().clearLog();
    // An identity that is too long is refused before sending, so the exchange's log stays empty.
    EXPECT_EQ(capi->Suspend(257, QString(251, 'x')), kInfoParameterCoding);
    EXPECT_TRUE(Ex().log().empty());
}

TEST_F(CapiServices, ExplicitCallTransferClearsBothCalls) {
    OpenWith(0x19);
    AcceptCall();
    // A transfer joins a held call with an active one, so the first call is put on hold before the
    // second is placed.
    capi->Hold(257);
    const std::uint32_t other = OwnCall();
    EXPECT_EQ(other, 513u);
    events.clear();
    // The first argument becomes the address, 513 as 01 02 00 00, and the second travels as the
    // parameter, 257 as 01 01 00 00. Swapping them changes both places.
    EXPECT_EQ(capi->ECT(513, 257), 0);
    EXPECT_EQ(Golden(LastFacility()),
              "16 00 01 00 80 80 00 00 01 02 00 00 03 00 07 06 00 04 01 01 00 00");
    ASSERT_TRUE(WaitEvent("Disconnect 257 "));
    ASSERT_TRUE(WaitEvent("Disconnect 513 "));
}

TEST_F(CapiServices, ThreePartyConferenceBegunAndEndedByTheNetwork) {
    OpenWith(0x19);
    AcceptCall();
    capi->Hold(257);
    OwnCall();
    events.clear();
    EXPECT_EQ(capi->BeginConference(513, 257), 0);
    // The partner is remembered because both calls have to be reported when the conference ends.
    EXPECT_EQ(capi->ConferencePartner, 257u);
    EXPECT_EQ(Golden(LastFacility()),
              "16 00 01 00 80 80 00 00 01 02 00 00 03 00 07 07 00 04 01 01 00 00");
    // Waits for the later of the two events and then compares the whole list, which fixes the
    // order as well: the partner first, then the call that began the conference.
    ASSERT_TRUE(WaitEvent("Status 513 9"));
    EXPECT_EQ(events, QStringList({"Status 257 9", "Status 513 9"}));
    events.clear();
    ASSERT_TRUE(Ex().endConference());
    ASSERT_TRUE(WaitEvent("Status 513 8"));
    // The calls return to their states from before the conference: 257 is held again and 513 is
    // active.
    EXPECT_EQ(events, QStringList({"Status 257 7", "Status 513 8"}));
    EXPECT_TRUE(
        log.contains("Facility Indication (Supplementary Services): 3er-Konferenz beendet"));
}

TEST_F(CapiServices, ForwardingThroughTheController) {
    OpenWith(0x19);
    // The request repeats the application ID as a 32-bit handle behind the inner length. Golden
    // blanks only the message number, so the expected text is put together with the ID in use.
    const QString appl = QStringLiteral("%1").arg(capi->ApplID(), 2, 16, QLatin1Char('0'));
    EXPECT_EQ(capi->Forward("555", "0301234", 1), 0);
    // The inner length 1B is 27: a handle of 4, two words of 2, the served number with 1 + 6, the
    // destination with 1 + 10 and an empty subaddress of 1. The function and the inner length byte
    // make it 30, 1E.
    EXPECT_EQ(Golden(LastFacility()),
              "2D 00 01 00 80 80 00 00 01 00 00 00 03 00 1E 09 00 1B " + appl.toStdString() +
                  " 00 00 00 01 00 00 00 06 01 80 00 35 35 35 0A 01 80 00 30 33 30 31 32 33 34 "
                  "00");
    EXPECT_EQ(Ex().forwardings(), (std::vector<capisim::Forwarding>{{"555", "0301234", 1}}));
    EXPECT_TRUE(
        log.contains("Facility Indication (Supplementary Services): Rufumleitung wurde aktiviert"));
    EXPECT_EQ(capi->UnForward("555", 1), 0);
    EXPECT_TRUE(Ex().forwardings().empty());
    EXPECT_EQ(capi->Forward("", "0301234", 0), 0);
    // Offset 26 follows from 12 for the header, 2 for the selector, 1 for the outer length, 2 for
    // the function, 1 for the inner length, 4 for the handle and 4 for the two words.
    EXPECT_EQ(LastFacility()[26], 0);  // an empty served-user number

    Ex().setServedNumbers({"555", "666"});
    // Each number is followed by a semicolon, the last one too.
    EXPECT_EQ(capi->InterrogateNumbers(), "555;666;");
    EXPECT_EQ(Golden(LastFacility()),
              "14 00 01 00 80 80 00 00 01 00 00 00 03 00 05 0C 00 00 00 00");
    Ex().clearLog();
    // 253 digits and three type bytes need 256, more than a struct length can state, so nothing is
    // sent.
    EXPECT_EQ(capi->Forward(QString(253, '1'), "2", 0), kInfoParameterCoding);
    EXPECT_TRUE(Ex().log().empty());
}

// Without forwarding in the controller, the same calls send an INFO_REQ with a hand-built facility
// element (1C), and their results must look the same to the caller.
TEST_F(CapiServices, ForwardingThroughDss1FacilityElements) {
    OpenWith(0x19, 0x0F);  // the controller does not forward itself
    EXPECT_FALSE(capi->SupplServices.CallForwarding);
    EXPECT_EQ(capi->Forward("555", "0301234", 1), 0);
    // The lengths nest and must agree: the argument 16 is 3 + 3 + 11 + 5 = 22, the component 1F is
    // 4 + 3 + 24 = 31 and the element 22 is 3 + 31 = 34. The destination comes before the served
    // number here, the reverse of the controller's form.
    EXPECT_EQ(Golden(Sent(pc::kInfo, pc::kReq).back()),
              "36 00 01 00 08 80 00 00 01 00 00 00 00 28 00 00 00 24 1C 22 91 A1 1F 02 02 21 00 02 "
              "01 07 30 16 0A 01 01 0A 01 01 30 09 80 07 30 33 30 31 32 33 34 80 03 35 35 35");
    EXPECT_TRUE(log.contains("Info Request (Forward)"));
    EXPECT_TRUE(log.contains("Info Indication: facility data (Forward)"));
    EXPECT_EQ(Ex().forwardings(), (std::vector<capisim::Forwarding>{{"555", "0301234", 1}}));
    EXPECT_EQ(capi->UnForward("555", 1), 0);
    // Operation 08 in place of 07, and no destination: the argument shrinks to 3 + 3 + 5 = 11, 0B.
    EXPECT_EQ(Golden(Sent(pc::kInfo, pc::kReq).back()),
              "2B 00 01 00 08 80 00 00 01 00 00 00 00 1D 00 00 00 19 1C 17 91 A1 14 02 02 31 00 02 "
              "01 08 30 0B 0A 01 01 0A 01 01 80 03 35 35 35");
    EXPECT_TRUE(Ex().forwardings().empty());
    Ex().setServedNumbers({"123", "4567"});
    EXPECT_EQ(capi->InterrogateNumbers(), "123;4567;");
    // Operation 11 takes no argument, so the component is just the invoke ID and the operation, 3
    // + 3 = 6.
    EXPECT_EQ(Golden(Sent(pc::kInfo, pc::kReq).back()),
              "1D 00 01 00 08 80 00 00 01 00 00 00 00 0F 00 00 00 0B 1C 09 91 A1 06 02 01 00 02 01 "
              "11");
    EXPECT_TRUE(log.contains("Info Indication: facility data (Forward - Interrogate Numbers)"));
}

TEST_F(CapiServices, CallbackOnBusy) {
    OpenWith(0x19);
    capi->ConnectRequest("0891234", "555");
    ASSERT_TRUE(WaitEvent("Connect 257 129"));
    // Offered while the call still exists, so the event names its PLCI, 257.
    Ex().offerCompletion(1, "");
    ASSERT_TRUE(WaitEvent("CompleteOffer 257 1 "));
    EXPECT_TRUE(log.contains("Info Indication: facility data (CompletionCall)"));
    // Although the PLCI is passed, the request goes to the controller: its address is 01 00 00 00.
    EXPECT_EQ(capi->CompleteCall(257, 2), 0);
    EXPECT_EQ(Golden(Sent(pc::kInfo, pc::kReq).back()),
              "26 00 01 00 08 80 00 00 01 00 00 00 00 18 00 00 00 14 1C 12 91 A1 0F 02 02 41 00 06 "
              "06 04 00 82 67 01 02 02 01 01");
    EXPECT_TRUE(log.contains("Info Request (Complete Call)"));
    EXPECT_TRUE(PumpUntil([] { return Ex().completionRequested(); }));
    Ex().busy();
    ASSERT_TRUE(WaitEvent("Disconnect 257 User busy"));
    // The call is gone by now, so the offer is reported for controller 1. The Info event names the
    // same element in decimal: 28 is 0x1C.
    Ex().offerCompletion(5, "0891234");
    ASSERT_TRUE(WaitEvent("CompleteOffer 1 5 0891234"));
    EXPECT_TRUE(events.contains("Info 1 28 0891234"));
    Ex().offerCompletion(5, "12345");
    ASSERT_TRUE(WaitEvent("CompleteOffer 1 5 12345"));
}

TEST_F(CapiServices, HandsetAndExternalDevice) {
    OpenWith(0x1F);
    EXPECT_EQ(capi->HandsetRequest(0), 0);
    EXPECT_EQ(Golden(LastFacility()), "0F 00 01 00 80 80 00 00 01 00 00 00 00 00 00");
    Ex().sendHandset("+");
    ASSERT_TRUE(WaitEvent("Handset 1 +"));
    EXPECT_TRUE(log.contains("+"));
    // 260 is 0x104 and appears as 04 01, so a lost upper byte or a wrong byte order would show.
    EXPECT_EQ(capi->ExternalDevice(257, 260, 2, 1), 0);
    EXPECT_EQ(Golden(LastFacility()),
              "17 00 01 00 80 80 00 00 01 01 00 00 04 00 08 04 01 02 00 01 00 01 00");
    ASSERT_TRUE(PumpUntil([&] { return log.contains("operation succeded"); }));
    capi->Close();
    // With the line closed and an empty profile neither feature is available, and both requests
    // must return 1.
    capi->Profile = TCapiProfile{};
    EXPECT_EQ(capi->HandsetRequest(1), 1);
    EXPECT_EQ(capi->ExternalDevice(257, 1, 2, 0), 1);
}

TEST_F(CapiServices, DtmfThroughTheController) {
    OpenWith(0x19);
    const std::uint32_t ncci = AcceptCall();
    // DTMF belongs to the B3 connection, so the address is the full NCCI. C8 and 3C are 200 and
    // 60, the tone and pause times in milliseconds.
    EXPECT_EQ(capi->DTMFOnOff(ncci, 1), 0);
    EXPECT_EQ(Golden(LastFacility()),
              "16 00 01 00 80 80 00 00 01 01 01 00 01 00 07 01 00 C8 00 3C 00 00");
    EXPECT_EQ(capi->DTMFSend(ncci, "12#"), 0);
    EXPECT_EQ(Golden(LastFacility()),
              "19 00 01 00 80 80 00 00 01 01 01 00 01 00 0A 03 00 C8 00 3C 00 03 31 32 23");
    EXPECT_EQ(Ex().receivedDtmf(), "12#");
    EXPECT_EQ(capi->DTMFSend(ncci, ""), 1);
    // Two confirmations stand for the listen and for "12#"; the empty string was turned down with
    // 1.
    ASSERT_TRUE(PumpUntil([&] { return Logged("Facility Confirm (DTMF)") == 2; }));
    Ex().sendDtmf("5*");
    ASSERT_TRUE(WaitEvent("Digit 65793 5*"));
    EXPECT_TRUE(log.contains("Facility Indication (DTMF): 5*"));
}

// Signal power at one frequency (Goertzel) of B-channel bytes.
double Power(const Bytes& line, double frequency) {
    // The phase step per sample at 8000 samples a second; for 1336 Hz it is about 1.05 radians.
    const double w = 2 * std::numbers::pi * frequency / 8000;
    double s1 = 0, s2 = 0;
    for (std::uint8_t b : line) {
        // Each A-law byte is expanded to its linear value first, since the filter works on linear
        // samples.
        const double s = ALawToLinear[b] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // The result is not divided by the length, so powers can be compared only within the same
    // bytes.
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

// Both frequencies must be more than 50 times, about 17 dB, stronger than each of the other keypad
// frequencies. This rejects a wrong key as well as a badly distorted tone.
void ExpectTone(const Bytes& line, double f1, double f2) {
    const double all[] = {697, 770, 852, 941, 1209, 1336, 1477, 1633};
    const double p1 = Power(line, f1), p2 = Power(line, f2);
    for (double f : all) {
        if (f == f1 || f == f2) continue;
        EXPECT_GT(p1, 50 * Power(line, f)) << f1 << " vs " << f;
        EXPECT_GT(p2, 50 * Power(line, f)) << f2 << " vs " << f;
    }
}

TEST_F(CapiServices, TonesAreGeneratedWithoutControllerDtmf) {
    // 0x11 lacks the bit 0x08 that 0x19 has, so the controller offers no DTMF and the line has to
    // send the tones as B-channel data.
    OpenWith(0x11);
    EXPECT_FALSE(capi->Profile.DTMF);
    const std::uint32_t ncci = AcceptCall();
    EXPECT_EQ(capi->DTMFSend(ncci, "5"), 0);
    // One digit is 1025 bytes, about 128 ms at 8000 bytes a second.
    ASSERT_TRUE(PumpUntil([&] { return Ex().receivedData().size() == 1025; }));
    ExpectTone(Ex().receivedData(), 770, 1336);
    EXPECT_TRUE(log.contains("Generate digits: 5"));
    // Offset 16 holds the data length, behind the 12-byte header and the 4-byte pointer. At 1024
    // bytes at most, a single digit already needs two packets.
    for (const auto& m : Sent(pc::kDataB3, pc::kReq)) EXPECT_LE(m[16] | (m[17] << 8), 1024);

    // Every digit is sent, with a pause between two.
    EXPECT_EQ(capi->DTMFSend(ncci, "1#9"), 0);
    // The received data adds up over the test: 1025 from the first digit, then three tones and two
    // pauses of 480 bytes (60 ms), 5060 in total.
    ASSERT_TRUE(PumpUntil([&] { return Ex().receivedData().size() == 1025 + 3 * 1025 + 2 * 480; }));
    const Bytes all = Ex().receivedData();
    auto segment = [&](std::size_t i) {
        // Skips the first digit and then steps over a tone and a pause: the segments start at
        // 1025, 2530 and 4035.
        const auto from = all.begin() + 1025 + i * (1025 + 480);
        return Bytes(from, from + 1025);
    };
    // The keypad's row and column frequencies: 1 is 697 and 1209, # is 941 and 1477, 9 is 852 and
    // 1477.
    ExpectTone(segment(0), 697, 1209);
    ExpectTone(segment(1), 941, 1477);
    ExpectTone(segment(2), 852, 1477);
    EXPECT_EQ(capi->DTMFSend(ncci, "x"), 1);     // no key of the keypad
    EXPECT_EQ(capi->DTMFSend(0x10202, "1"), 1);  // no connection
}

TEST_F(CapiServices, NotificationsOfTheNetwork) {
    OpenWith(0x19);
    AcceptCall();
    // A null event means that only the log line is checked. The last row is an unknown function,
    // logged as its decimal number: 0x1234 is 4660.
    struct Case {
        std::uint16_t function;
        const char* event;
        const char* text;
    } cases[] = {{0x8000, "Status 257 7", "Verbindung gehalten"},
                 {0x8001, "Status 257 8", "Verbindung freigegeben"},
                 {0x8002, "Status 257 5", "Verbindung geparkt"},
                 {0x8003, "Status 257 6", "Verbindung wiederhergestellt"},
                 {0x8004, nullptr, "Verbindung wird weitergeleitet"},
                 {0x800A, nullptr, "Verbindung wird vermittelt"},
                 {0x1234, nullptr, "4660"}};
    for (const auto& c : cases) {
        events.clear();
        // The function goes low byte first, followed by a struct of two zero bytes: 0x8000 gives
        // 00 80 02 00 00.
        Bytes parameter{std::uint8_t(c.function & 0xFF), std::uint8_t(c.function >> 8), 2, 0, 0};
        Ex().sendFacility(257, 3, parameter);
        const QString line =
            QStringLiteral("Facility Indication (Supplementary Services): ") + c.text;
        ASSERT_TRUE(PumpUntil([&] { return log.contains(line); })) << c.text;
        if (c.event) {
            EXPECT_TRUE(events.contains(c.event)) << c.event;
        }
    }
    Ex().sendFacility(257, 2, Bytes{});
    Ex().sendFacility(257, 4, Bytes{});
    ASSERT_TRUE(PumpUntil([&] { return log.contains("Facility Indication (External Device)"); }));
    EXPECT_TRUE(log.contains("Facility Indication (V.42 bis)"));
}

// The element holds an invoke ID and one more integer but no list of numbers, so it must be
// reported as general facility data and not as an answer to an interrogation.
TEST_F(CapiServices, ShortFacilityElementIsPlainFacilityData) {
    OpenWith(0x19);
    Ex().sendInfo(1, 0x1C, Bytes{0x91, 0xA2, 6, 2, 1, 0, 2, 1, 9});
    ASSERT_TRUE(WaitEvent("Info 1 28 facility data"));
    EXPECT_TRUE(log.contains("Info Indication: facility data"));
}

}  // namespace
}  // namespace kalvex::test
