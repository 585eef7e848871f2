// The ISDN line component over the simulated exchange: registration, listening, calls in
// and out, B-channel data with its flow control, clearing.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QThread>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/capi/capi_library.h"
#include "platform/ini/ini_file.h"
#include "platform/tapi/line_requests.h"
#include "telephony/devices/kalvex_ini.h"
#include "test_support.h"

namespace kalvex::test {
namespace {

namespace pc = platform::capi;

class CapiLine : public LineFixture {};

TEST_F(CapiLine, OpenRegistersListensAndLogs) {
    // Controller 0 names no controller; Open replaces it with 1.
    capi->Controller = 0;
    ASSERT_EQ(capi->Open(), 0);
    EXPECT_EQ(capi->Controller, 1);
    EXPECT_GT(capi->ApplID(), 0);
    EXPECT_EQ(log, QStringList({"CapiRegister", "Listen Request", "Listen Confirm",
                                "Facility Request (Listen To Supplementary Services)"}));
    auto regs = Ex().registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_EQ(regs[0].maxLogicalConnections, 2u);
    EXPECT_EQ(regs[0].maxBDataBlocks, 12u);
    EXPECT_EQ(regs[0].maxBDataLen, 1024u);
    EXPECT_TRUE(regs[0].listening);
    EXPECT_EQ(regs[0].cipMask, 0x00010012u);
    EXPECT_EQ(regs[0].infoMask, 0x1FFu);
    EXPECT_TRUE(capi->Profile.SupplementaryServices);
    EXPECT_TRUE(capi->Profile.DTMF);
    EXPECT_EQ(capi->Profile.BChannels, 2);

    log.clear();
    // Registering twice is harmless to the caller: the second call answers 0 and only logs that a
    // registration exists.
    EXPECT_EQ(capi->Register(), 0);
    EXPECT_EQ(log, QStringList({"Applikation bereits registriert"}));
    log.clear();
    EXPECT_EQ(capi->Close(), 0);
    // Open returns once its Listen Confirm is in, but does not wait for the answer to its facility
    // request. That answer is therefore first read, and logged, during Close.
    EXPECT_EQ(log, QStringList({"Facility Confirm (Supplementary Services): Listen",
                                "Listen Confirm", "CapiRelease"}));
    EXPECT_TRUE(Ex().registrations().empty());
}

TEST_F(CapiLine, ANewLineForgetsTheCallFlagsOfAnEarlierOne) {
    // PlciState is not a member of a line but shared between lines, so constructing a second one
    // clears the flags even while the fixture's line exists. The indices sample the table from
    // near its start to 255.
    for (std::size_t plci : {1u, 32u, 33u, 200u, 255u}) PlciState[plci] = {true, true};
    TCapi20 second;
    for (std::size_t plci : {1u, 32u, 33u, 200u, 255u}) {
        EXPECT_FALSE(PlciState[plci].Incoming || PlciState[plci].B3Up) << plci;
    }
}

TEST_F(CapiLine, MasksFollowTheProperties) {
    capi->SetIncomingCalls({TCIPMask::Telephony, TCIPMask::Data_64});
    // Compared with the mask 0x00010012 that Open registered above, Data_64 adds the bit 0x4.
    EXPECT_EQ(capi->CipMask(), 0x00010016u);
    capi->SetIncomingCalls(
        {TCIPMask::Fax_G2_G3, TCIPMask::Fax_G4, TCIPMask::Data_56, TCIPMask::Data_Standard});
    EXPECT_EQ(capi->CipMask(), 0x0006011Cu);
    capi->SetInfoMsg({TInfoMask::Cause, TInfoMask::EarlyB3Connect});
    // Each flag contributes its own bit: Cause is 0x1 and EarlyB3Connect is 0x200, together 0x201.
    EXPECT_EQ(capi->InfoMask(), 0x201u);
    capi->SetSendMsg(QString(300, 'x'));
    EXPECT_EQ(capi->SendMsg().size(), 255);
}

// The size is read from the file at registration and brought into 128 to 2048, with 1024 when no
// entry exists. Section and key names match in either case of letters.
TEST_F(CapiLine, BlockSizeComesFromTheSettingsFile) {
    const auto ini = KalvexConfigDir() / "Kalvex.ini";
    struct Case {
        const char* content;
        unsigned expected;
    } cases[] = {{"", 1024},
                 {"[TFCapi20]\nBlockSize=100\n", 128},
                 {"[TFCapi20]\nBlockSize=5000\n", 2048},
                 {"[tfcapi20]\nblocksize=512\n", 512}};
    std::filesystem::create_directories(ini.parent_path());
    for (const auto& c : cases) {
        // The temporary stream is closed at the end of this statement, so the content is on disk
        // before Register reads it.
        std::ofstream(ini) << c.content;
        ASSERT_EQ(capi->Register(), 0);
        EXPECT_EQ(CapiBlockSize, c.expected) << c.content;
        EXPECT_EQ(Ex().registrations().at(0).maxBDataLen, c.expected);
        // Without this release the next Register would only report the existing registration and
        // keep the old block size.
        capi->Release();
    }
    // Setting a size outside 128 to 2048 is ignored rather than clamped, unlike reading one from
    // the file: the 512 of the last case is still there afterwards.
    capi->SetBlockSize(2049);
    capi->SetBlockSize(127);
    EXPECT_EQ(platform::ini::IniFile(ini).readString("TFCapi20", "BlockSize", ""), "512");
    capi->SetBlockSize(256);
    EXPECT_EQ(platform::ini::IniFile(ini).readInteger("TFCapi20", "BlockSize", 0), 256);
    // The file would otherwise give later tests a block size other than the 1024 they count on.
    std::filesystem::remove(ini);
}

TEST_F(CapiLine, WithoutCapiEveryRequestAnswersOneAndSendsNothing) {
    // The library name does not resolve, so this line has no driver behind it. Requests answer 1
    // and queries give neutral values instead of failing.
    TCapi20 none(nullptr, pc::CapiLibrary::load("libno-such-capi-library.so"));
    QStringList lines;
    none.SetDebugListBox([&](const QString& l) { lines << l; });
    EXPECT_EQ(none.Open(), 1);
    EXPECT_EQ(none.ConnectRequest("123", "555"), 1);
    EXPECT_EQ(none.ConnectResponse(0x101, 0, 1, ""), 1);
    EXPECT_EQ(none.DataB3Request(0x10101, "x", 1), 1);
    EXPECT_EQ(none.Hold(0x101), 1);
    EXPECT_EQ(none.DTMFSend(0x10101, "1"), 1);
    EXPECT_EQ(none.Forward("1", "2", 0), 1);
    EXPECT_EQ(none.InterrogateNumbers(), "");
    EXPECT_EQ(none.Release(), 1);
    EXPECT_EQ(none.GetManufacturer(), "unbekannt");
    EXPECT_EQ(none.GetVersion(), "");
    EXPECT_EQ(none.GetNumControllers(), 0);
    TCapiProfile p;
    // A value other than 0 is set first, to show that GetProfile clears the structure even when it
    // has nothing to fill in.
    p.BChannels = 9;
    none.GetProfile(1, p);
    EXPECT_EQ(p.BChannels, 0);
    EXPECT_FALSE(p.DTMF);
    EXPECT_EQ(lines, QStringList({"CAPI nicht initialisiert", "CAPI nicht initialisiert",
                                  "CAPI nicht initialisiert"}));
    EXPECT_TRUE(Ex().log().empty());
}

TEST_F(CapiLine, ControllerQueries) {
    Ex().setManufacturer("AVM GmbH");
    Ex().setVersion(2, 0, 0x32, 0x15);
    EXPECT_EQ(capi->GetManufacturer(), "AVM GmbH");
    // With this manufacturer the version is packed in half bytes: 0x32 gives 3 and 2, 0x15 gives 1
    // and 5, together "3.21-5". With another manufacturer the two bytes are plain numbers, 3 and
    // 21.
    EXPECT_EQ(capi->GetVersion(), "2.0 (3.21-5)");
    Ex().setManufacturer("Other");
    Ex().setVersion(2, 0, 3, 21);
    EXPECT_EQ(capi->GetVersion(), "2.0 (3.21)");
    capisim::Profile p;
    p.controllers = 3;
    // 0x06 sets bits 1 and 2, external equipment and handset. Bit 0 (internal controller) and bit
    // 3 (DTMF) stay clear, which the last two checks confirm.
    p.globalOptions = 0x06;
    Ex().setProfile(p);
    EXPECT_EQ(capi->GetNumControllers(), 3);
    TCapiProfile profile;
    capi->GetProfile(1, profile);
    EXPECT_TRUE(profile.ExternalEquipment);
    EXPECT_TRUE(profile.Handset);
    EXPECT_FALSE(profile.DTMF);
    EXPECT_FALSE(profile.InternalController);
}

TEST_F(CapiLine, FailedRegistrationSendsNothingAfterwards) {
    Ex().failNextRegister(0x1008);
    // Open returns the code of the failed registration, not the 0x1101 of the listen request that
    // follows it. That request is turned down for lack of an application number and does not reach
    // the exchange.
    EXPECT_EQ(capi->Open(), 0x1008);
    EXPECT_EQ(capi->ApplID(), 0);
    EXPECT_EQ(log, QStringList({"CapiRegister", "CAPI_REGISTER: 0x00001008",
                                "Listen Request fehlgeschlagen: 0x00001101"}));
    EXPECT_TRUE(Ex().log().empty());
}

TEST_F(CapiLine, MessageNumbersRunTo32767ThenZero) {
    Open();
    // 32800 requests are more than the 32768 numbers from 0 to 32767, so the sequence must wrap
    // within the loop, with room left for the two numbers checked after it.
    for (int i = 0; i < 32800; ++i) {
        capi->Alert(0x0F01);  // unknown PLCI: the exchange refuses, which costs nothing here
        // Reading the messages now and then keeps the confirmations from piling up.
        if (i % 1000 == 0) capi->HandleMessages();
    }
    capi->HandleMessages();
    std::vector<int> numbers;
    // Bytes 6 and 7 of the CAPI header hold the message number, low byte first.
    for (const auto& m : Sent(pc::kAlert, pc::kReq)) numbers.push_back(m[6] | (m[7] << 8));
    ASSERT_EQ(numbers.size(), 32800u);
    const auto wrap = std::find(numbers.begin(), numbers.end(), 32767);
    ASSERT_NE(wrap, numbers.end());
    EXPECT_EQ(*(wrap + 1), 0);
    EXPECT_EQ(*(wrap + 2), 1);
}

TEST_F(CapiLine, ArrivingCallAcceptedCarriesDataAndEndsWithTheCause) {
    Open();
    const std::uint32_t plci = Ex().call("0301234", "555");
    ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
    // 257 is 0x101: call 1 on controller 1. The call number in the upper byte is also the index
    // into PlciState, hence PlciState[1] below. The second value is the message number, which the
    // program hands back in ConnectResponse.
    EXPECT_EQ(events, QStringList({"Connect 257 1"}));
    EXPECT_EQ(capi->CallingNumber, "0301234");
    EXPECT_EQ(capi->CalledNumber, "555");
    EXPECT_EQ(capi->IncomingCip, 1);
    const auto indication = log.indexOf("Connect Indication: 0301234 an 555");
    ASSERT_GE(indication, 0);
    // The line sends the alert by itself, directly after the indication and before the program has
    // answered the call.
    EXPECT_EQ(log.value(indication + 1), "Alert Request");
    EXPECT_EQ(capi->ConnectResponse(plci, kAnswerAccept, 1, "555"), 0);
    // 65793 is 0x10101, B3 connection 1 on PLCI 0x101. The lower 16 bits of an NCCI are the PLCI
    // it belongs to.
    ASSERT_TRUE(WaitEvent("B3Active 65793 130"));
    EXPECT_TRUE(PlciState[1].Incoming);
    EXPECT_TRUE(PlciState[1].B3Up);
    EXPECT_TRUE(log.contains("Connect Response: Anruf annehmen"));
    EXPECT_TRUE(log.contains("Connect B3 Response: Anruf annehmen"));
    EXPECT_TRUE(Sent(pc::kConnectB3, pc::kReq).empty());  // the network opens B3 here

    std::vector<std::uint8_t> audio(2500);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = std::uint8_t(i * 3);
    ASSERT_TRUE(Ex().sendData(audio));
    ASSERT_TRUE(PumpUntil([&] { return received.size() == audio.size(); }));
    EXPECT_EQ(received, audio);
    // 2500 bytes arrive in blocks of at most 1024: 1024 + 1024 + 452, so three events.
    EXPECT_EQ(events.filter("Data ").size(), 3);
    const std::vector<std::uint8_t> block(300, 0x2A);
    EXPECT_EQ(capi->DataB3Request(0x10101, block.data(), 300), 0);
    EXPECT_EQ(Ex().receivedData(), block);

    events.clear();
    Ex().hangup(0x3490);
    ASSERT_TRUE(WaitEvent("Disconnect 257 Normal call clearing"));
    EXPECT_FALSE(PlciState[1].B3Up);
    EXPECT_TRUE(log.contains("Disconnect Indication: Normal call clearing"));
    // The block sent above has been confirmed, and below the exchange finds each of its
    // indications answered. An indication without a response would stay listed there.
    EXPECT_EQ(capi->Outstanding(), 0);
    EXPECT_TRUE(Ex().unansweredIndications().empty());
}

// Ignoring and busy go out as reject values in the Connect Response. The hard reject instead
// accepts the call (reject 0) and then clears it with a Disconnect Request, so it is the one case
// in which such a request is sent.
TEST_F(CapiLine, ArrivingCallIgnoredRejectedOrHardRejected) {
    Open();
    struct Case {
        std::uint16_t answer;
        std::uint16_t sentReject;
        const char* logLine;
    } cases[] = {{kAnswerIgnore, 1, "Connect Response: Anruf ignorieren"},
                 {kAnswerBusy, 3, "Connect Response: Anruf ablehnen (besetzt)"},
                 {kAnswerHardReject, 0, "Connect Response: Anruf annehmen"}};
    for (const auto& c : cases) {
        events.clear();
        log.clear();
        // The exchange's record is emptied in each round, so that exactly one Connect Response can
        // be expected below.
        Ex().clearLog();
        const std::uint32_t plci = Ex().call("0301234", "555");
        ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
        capi->ConnectResponse(plci, c.answer, lastNotify(), QString());
        ASSERT_TRUE(WaitEvent(QStringLiteral("Disconnect %1 ").arg(plci))) << c.answer;
        auto resp = Sent(pc::kConnect, pc::kResp);
        ASSERT_EQ(resp.size(), 1u);
        // The parameters start at byte 12, after the 8-byte header and the 4-byte PLCI; the reject
        // value comes first, low byte first.
        EXPECT_EQ(resp[0][12] | (resp[0][13] << 8), c.sentReject);
        EXPECT_TRUE(log.contains(c.logLine)) << c.logLine;
        EXPECT_EQ(Sent(pc::kDisconnect, pc::kReq).size(), c.answer == kAnswerHardReject ? 1u : 0u);
        EXPECT_TRUE(events.filter("B3Active").isEmpty());
        EXPECT_EQ(Ex().state().state, capisim::CallState::Disconnected);
    }
}

TEST_F(CapiLine, MsnFilterIgnoresCallsToOtherNumbers) {
    capi->MSN = QStringList({"111", "222"});
    Open();
    // Only the first MSN is passed on with the listen request. The comparison with the whole list
    // happens in the line itself, once a call arrives.
    EXPECT_EQ(Ex().registrations().at(0).listenNumber, "111");
    Ex().clearLog();
    Ex().call("0301234", "333");
    ASSERT_TRUE(PumpUntil(
        [&] { return !Ex().state().calling.empty() && !Sent(pc::kConnect, pc::kResp).empty(); }));
    auto resp = Sent(pc::kConnect, pc::kResp);
    EXPECT_EQ(resp[0][12], 1);  // ignored
    EXPECT_TRUE(Sent(pc::kAlert, pc::kReq).empty());
    // The queue has to be empty before the absence of a Connect event proves anything; otherwise
    // the event might just be late.
    ASSERT_TRUE(PumpUntil([] { return Ex().pendingIndications() == 0; }));
    EXPECT_TRUE(events.filter("Connect ").isEmpty());
    // A call to a listed number is reported, and so is a call that carries no called number, since
    // there is nothing to compare.
    for (const char* taken : {"222", ""}) {
        events.clear();
        // The previous call must have ended before the exchange is asked for a new one.
        ASSERT_TRUE(
            PumpUntil([&] { return Ex().state().state == capisim::CallState::Disconnected; }));
        Ex().call("0301234", taken);
        ASSERT_TRUE(PumpUntil([&] { return !events.filter("Connect ").isEmpty(); })) << taken;
        capi->ConnectResponse(Ex().state().plci, kAnswerBusy, lastNotify(), QString());
    }
}

TEST_F(CapiLine, OutgoingCallAnsweredThenBusyAndUnanswered) {
    Open();
    Ex().clearLog();
    EXPECT_EQ(capi->ConnectRequest("+49 (30) 123-45", "555"), 0);
    // Only the digits of the dialled text are kept: "+49 (30) 123-45" becomes 493012345.
    EXPECT_TRUE(log.contains("Connect Request: 555 an 493012345"));
    auto req = Sent(pc::kConnect, pc::kReq);
    ASSERT_EQ(req.size(), 1u);
    // After the CIP value 1 comes the called number: length 0x0A is one type byte plus 9 digits.
    // The calling number has length 5, two leading bytes plus "555". The 00 is an empty called
    // subaddress, and the calling subaddress begins with 07 80.
    EXPECT_EQ(Hex(Bytes(req[0].begin() + 12, req[0].begin() + 36)),
              "01 00 0A 80 34 39 33 30 31 32 33 34 35 05 00 80 35 35 35 00 07 80 4B 61");
    // An own call is reported with the number 129, the second one below as well, while an arriving
    // call brings the number of its indication.
    ASSERT_TRUE(WaitEvent("Connect 257 129"));
    EXPECT_FALSE(PlciState[1].Incoming);
    EXPECT_EQ(Ex().control("ANSWER"), "OK");
    ASSERT_TRUE(WaitEvent("B3Active 65793 130"));
    // For an own call the line opens the B3 connection itself, exactly once; for an arriving call
    // it leaves that to the other side.
    EXPECT_EQ(Sent(pc::kConnectB3, pc::kReq).size(), 1u);
    EXPECT_EQ(Ex().control("BUSY"), "OK");
    ASSERT_TRUE(WaitEvent("Disconnect 257 User busy"));

    // Not answered: the program gives up.
    events.clear();
    capi->ConnectRequest("0891234", "555");
    // PLCI 257 is free again after the first call has ended, so the second call receives it too.
    ASSERT_TRUE(WaitEvent("Connect 257 129"));
    EXPECT_EQ(Ex().state().state, capisim::CallState::Alerting);
    EXPECT_EQ(capi->DisconnectRequest(257), 0);
    ASSERT_TRUE(WaitEvent("Disconnect 257 "));
    EXPECT_TRUE(log.contains("Disconnect Confirm"));
}

TEST_F(CapiLine, OutgoingCallRefused) {
    Open();
    Ex().setConfirmationInfo(pc::kConnect, 0x2003);
    // The request itself is taken, hence 0; the refusal arrives later in the confirmation. As no
    // PLCI was assigned, the event reports 0 in its place.
    EXPECT_EQ(capi->ConnectRequest("123", "555"), 0);
    ASSERT_TRUE(WaitEvent("Disconnect 0 kein PLCI verfügbar"));
    EXPECT_TRUE(log.contains("Connect Confirm fehlgeschlagen: kein PLCI verfügbar"));

    Ex().failNextPut(0x1103);
    // Here handing over the message fails, so the code is known at once. It is returned and also
    // reported as a Disconnect event, so a caller that handles both hears of the failure twice.
    EXPECT_EQ(capi->ConnectRequest("123", "555"), 0x1103);
    EXPECT_TRUE(events.contains("Disconnect 0 0x00001103"));
    EXPECT_TRUE(log.contains("Connect Request fehlgeschlagen: 0x00001103"));

    // Numbers longer than a CAPI number struct carries are refused, not dialled as empty.
    Ex().clearLog();
    EXPECT_EQ(capi->ConnectRequest(QString(300, '1'), "555"), 0x2007);
    EXPECT_TRUE(log.contains("Called Number Error"));
    // 254 digits and the two leading bytes of the calling number make 256, more than the single
    // length byte can express. The called number fails likewise with 300 digits.
    EXPECT_EQ(capi->ConnectRequest("123", QString(254, '5')), 0x2007);
    EXPECT_TRUE(log.contains("Calling number error"));
    EXPECT_TRUE(events.contains("Disconnect 0 0x00002007"));
    EXPECT_TRUE(Ex().log().empty());
    // An overlong subaddress text goes out empty.
    capi->SetSendMsg(QString(255, 'x'));
    // Without presentation the second leading byte of the calling number changes from 0x80 to
    // 0xA0, as the bytes below show.
    capi->Presentation = false;
    EXPECT_EQ(capi->ConnectRequest("1", "5"), 0);
    EXPECT_TRUE(log.contains("Subaddress error"));
    const Bytes m = Sent(pc::kConnect, pc::kReq).at(0);
    EXPECT_EQ(Hex(Bytes(m.begin() + 12, m.begin() + 22)), "01 00 02 80 31 03 00 A0 35 00");
    EXPECT_EQ(m[22], 0);  // calling subaddress empty
}

// A driver that dies ends every call it held, an own call not yet confirmed among them,
// once; the line then stops reading from it and opens anew on a driver that is back.
TEST_F(CapiLine, ADriverThatDiesEndsItsCallsOnce) {
    Open();
    AcceptCall();
    // The own call stays without a confirmation and so without a PLCI. When the driver fails, its
    // end is reported for PLCI 0, next to that of the accepted call 257.
    Ex().dropNextConfirmation(pc::kConnect);
    ASSERT_EQ(capi->ConnectRequest("0891234", "555"), 0);
    events.clear();
    Ex().failDriver(0x1108);
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, QStringList({"Disconnect 0 CAPI-Treiber ausgefallen: 0x00001108",
                                   "Disconnect 257 CAPI-Treiber ausgefallen: 0x00001108"}));
    EXPECT_FALSE(PlciState[1].B3Up);
    EXPECT_EQ(Logged("CAPI-Treiber ausgefallen"), 1);
    // Requests fail now, and tell the failure no more.
    EXPECT_EQ(capi->DisconnectRequest(257), 0x1108);
    // The extra time would let a repeated failure report come in, if the line were still reading
    // from the driver.
    Pump(200);
    EXPECT_EQ(events.size(), 2);
    EXPECT_EQ(Logged("CAPI-Treiber ausgefallen"), 1);

    // Close succeeds on the dead driver too and resets ApplID to 0, so that Open registers anew.
    ASSERT_EQ(capi->Close(), 0);
    EXPECT_EQ(capi->ApplID(), 0);
    Open();
    EXPECT_NE(capi->ApplID(), 0);
    events.clear();
    const std::uint32_t plci = Ex().call("0301234", "555");
    ASSERT_TRUE(PumpUntil([&] { return !events.filter(QStringLiteral("Connect %1 ").arg(plci)).isEmpty(); }));
    capi->ConnectResponse(plci, kAnswerBusy, lastNotify(), QString());
    ASSERT_TRUE(WaitEvent(QStringLiteral("Disconnect %1 ").arg(plci)));
}

TEST_F(CapiLine, DataFlowStopsAtTenAndResumes) {
    Open();
    const std::uint32_t ncci = AcceptCall();
    // With the confirmations held back, each block sent stays outstanding and the limit of ten can
    // be reached.
    Ex().holdDataConfirmations(true);
    const std::vector<std::uint8_t> block(2000, 0x11);
    for (int i = 0; i < 10; ++i) ASSERT_EQ(capi->DataB3Request(ncci, block.data(), 2000), 0) << i;
    EXPECT_EQ(capi->Outstanding(), 10);
    // The eleventh block is refused with 1 and sets the stop flag, which stays set until enough
    // confirmations have come in.
    EXPECT_EQ(capi->DataB3Request(ncci, block.data(), 2000), 1);
    EXPECT_TRUE(capi->StopSendingFlag());
    EXPECT_TRUE(log.contains("Data Overflow"));
    EXPECT_EQ(Ex().receivedData().size(), 10u * 1024u);  // cut to the block size
    // Handles are the slots 0..9.
    auto reqs = Sent(pc::kDataB3, pc::kReq);
    ASSERT_EQ(reqs.size(), 10u);
    // Byte 18 is the low byte of the data handle: 12 bytes of header and NCCI, 4 of data pointer
    // and 2 of length precede it.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(reqs[i][18], i);

    Ex().releaseDataConfirmations(7);
    ASSERT_TRUE(PumpUntil([&] { return capi->Outstanding() == 3; }));
    // Sending resumes only below three outstanding blocks: 10 - 7 = 3 still holds it, and the next
    // confirmation, leaving 2, releases it. The gap keeps the flag from flipping with each block.
    EXPECT_TRUE(capi->StopSendingFlag());  // 3 still outstanding
    Ex().releaseDataConfirmations(1);
    ASSERT_TRUE(PumpUntil([&] { return !capi->StopSendingFlag(); }));
    EXPECT_EQ(capi->DataB3Request(ncci, block.data(), 10), 0);
    EXPECT_EQ(Sent(pc::kDataB3, pc::kReq).back()[18], 0);  // a freed slot again
    Ex().holdDataConfirmations(false);
    Ex().releaseDataConfirmations();
    ASSERT_TRUE(PumpUntil([&] { return capi->Outstanding() == 0; }));
    EXPECT_TRUE(Ex().violations().empty());

    // A confirmation repeated, or of a block never sent, frees nothing and counts nothing:
    // the slot of a block still out is not handed to the next.
    Ex().holdDataConfirmations(true);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(capi->DataB3Request(ncci, block.data(), 10), 0);
    // Three blocks took slots 0 to 2; this confirmation frees slot 0 and leaves 1 and 2 in use.
    Ex().releaseDataConfirmations(1);
    ASSERT_TRUE(PumpUntil([&] { return capi->Outstanding() == 2; }));
    log.clear();
    // Slot 0 was freed already, slot 5 has no block out, and 300 is no slot at all. Being sent
    // last, 300 is the one to wait for.
    for (std::uint16_t handle : {0, 5, 300})
        Ex().sendRaw(platform::capi::CapiWriter(std::uint16_t(capi->ApplID()), pc::kDataB3,
                                                pc::kConf, 900, ncci)
                         .u16(handle)
                         .u16(0)
                         .finish());
    ASSERT_TRUE(PumpUntil([&] { return Logged("Data B3 Confirm ohne Auftrag: 300") > 0; }));
    EXPECT_EQ(Logged("Data B3 Confirm ohne Auftrag"), 3);
    EXPECT_EQ(capi->Outstanding(), 2);
    EXPECT_EQ(capi->DataB3Request(ncci, block.data(), 10), 0);
    EXPECT_EQ(capi->DataB3Request(ncci, block.data(), 10), 0);
    reqs = Sent(pc::kDataB3, pc::kReq);
    EXPECT_EQ(reqs[reqs.size() - 2][18], 0);
    EXPECT_EQ(reqs.back()[18], 3);  // not slot 1 or 2, whose blocks are still out
    EXPECT_EQ(capi->Outstanding(), 4);
    // Slots freed all at once (a B3 connection that becomes active) count no more, and the
    // confirmations of their blocks change nothing.
    capi->ConnectB3ActiveResponse(ncci, 901);
    Ex().clearViolations();  // a response of this test's own, to no indication
    EXPECT_EQ(capi->Outstanding(), 0);
    Ex().holdDataConfirmations(false);
    Ex().releaseDataConfirmations();
    // The three stray confirmations from before plus those of the four blocks just given up make
    // seven.
    ASSERT_TRUE(PumpUntil([&] { return Logged("Data B3 Confirm ohne Auftrag") == 7; }));
    EXPECT_EQ(capi->Outstanding(), 0);

    // The bytes go out unchanged, also when the first equals the slot number.
    const std::uint8_t one[3] = {0, 0, 0};
    EXPECT_EQ(capi->DataB3Request(ncci, one, 3), 0);
    const Bytes& got = Ex().receivedData();
    EXPECT_EQ(Bytes(got.end() - 3, got.end()), Bytes(one, one + 3));
}

TEST_F(CapiLine, DataRequestsNeedAnActiveB3Connection) {
    Open();
    // No call exists yet, so the request is refused with 1 before anything is sent.
    EXPECT_EQ(capi->DataB3Request(0x10101, "x", 1), 1);
    const std::uint32_t ncci = AcceptCall();
    EXPECT_EQ(capi->DataB3Request(0, "x", 1), 1);
    // Sending can also be stopped by hand; the next block is then refused although the connection
    // is active.
    capi->StopSending();
    EXPECT_EQ(capi->DataB3Request(ncci, "x", 1), 1);
    capi->HandleMessages();
}

TEST_F(CapiLine, BlocksFromAnotherThreadGoOutFromTheOwnerThread) {
    Open();
    const std::uint32_t ncci = AcceptCall();
    const std::vector<std::uint8_t> block(160, 0x33);
    std::uint16_t result = 99;
    // A call from a foreign thread only queues the block and answers 0. The owner thread sends it
    // when its event loop runs, so nothing has gone out right after the join, and the block
    // appears only once PumpUntil runs.
    std::thread driver([&] { result = capi->DataB3Request(ncci, block.data(), 160); });
    driver.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Ex().receivedData().empty());
    ASSERT_TRUE(PumpUntil([&] { return Ex().receivedData().size() == 160; }));
}

TEST_F(CapiLine, InvalidReceivedBlockIsAnsweredButNotDelivered) {
    Open();
    const std::uint32_t ncci = AcceptCall();
    events.clear();
    // Builds a Data B3 Indication field by field: 32-bit pointer, length, handle 3, flags, 64-bit
    // pointer. The payload is given to sendRaw separately.
    auto raw = [&](std::uint16_t length, std::uint16_t flags, std::uint16_t number) {
        return platform::capi::CapiWriter(std::uint16_t(capi->ApplID()), pc::kDataB3, pc::kInd,
                                          number, ncci)
            .u32(0)
            .u16(length)
            .u16(3)
            .u16(flags)
            .u64(0)
            .finish();
    };
    // 1025 is one byte more than the registered block size of 1024; the second block has a valid
    // length but is turned down for its flags.
    Ex().sendRaw(raw(1025, 0, 900), Bytes(1025, 1));
    Ex().sendRaw(raw(10, 0x100, 901), Bytes(10, 1));
    ASSERT_TRUE(PumpUntil([&] { return Logged("DatenPaket UNGÜLTIG") == 2; }));
    EXPECT_TRUE(events.filter("Data ").isEmpty());
    // Both blocks still need their response, because the driver keeps a received block's buffer in
    // use until the application answers with its handle.
    ASSERT_TRUE(PumpUntil([&] { return Sent(pc::kDataB3, pc::kResp).size() == 2; }));
    EXPECT_EQ(Sent(pc::kDataB3, pc::kResp)[0][12], 3);  // the handle
}

// For reasons 0x34xx the low byte is the network's cause, looked up with its top bit: 0x3490 gives
// cause 0x90, while 0x3411 gives the unknown cause 17. The 0x33xx reasons have texts of their own,
// and reason 0 gives none.
TEST_F(CapiLine, DisconnectCauses) {
    Open();
    struct Case {
        std::uint16_t reason;
        const char* text;
    } cases[] = {{0x3490, "Normal call clearing"},
                 {0x3491, "User busy"},
                 {0x3304, "Annahme durch andere Anwendung"},
                 {0x3302, "Protokollfehler"},
                 {0x34A2, "No circuit / channel available"},
                 {0x3411, "unbekannte Ursache (17)"},
                 {0, ""}};
    for (const auto& c : cases) {
        events.clear();
        const std::uint32_t plci = Ex().call("0301234", "555");
        ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
        Ex().hangup(c.reason);
        ASSERT_TRUE(WaitEvent(QStringLiteral("Disconnect %1 %2").arg(plci).arg(c.text)))
            << c.reason;
    }
}

TEST_F(CapiLine, DisconnectRequestOfAnNcciReportsItsResult) {
    Open();
    const std::uint32_t ncci = AcceptCall();
    Ex().failNextPut(0x1103);
    // DisconnectRequest takes an NCCI as well as a PLCI; with an NCCI it closes only the data
    // connection. A failed attempt leaves that connection up, so the repeated request can still
    // close it.
    EXPECT_EQ(capi->DisconnectRequest(ncci), 0x1103);
    EXPECT_TRUE(log.contains("Disconnect B3 Request fehlgeschlagen: 0x00001103"));
    EXPECT_EQ(capi->DisconnectRequest(ncci), 0);
    ASSERT_TRUE(PumpUntil([&] { return !PlciState[1].B3Up; }));
    EXPECT_TRUE(events.filter("Disconnect ").isEmpty());  // the call itself stays
}

TEST_F(CapiLine, ArrivingCallNumberedLikeAnOwnCallIsNotTakenForOne) {
    Open();
    // 129 is the number with which own calls are reported. The line sets the top bit for an
    // arriving call with this number, giving 0x8000 + 129 = 32897, so that the program can tell
    // the two apart.
    Ex().setNextIndicationNumber(129);
    const std::uint32_t plci = Ex().call("0301234", "555");
    ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events.at(0), QStringLiteral("Connect 257 %1").arg(0x8000 | 129));
    EXPECT_EQ(capi->ConnectResponse(plci, kAnswerBusy, lastNotify(), QString()), 0);
    EXPECT_EQ(Sent(pc::kConnect, pc::kResp).at(0)[6], 129);  // answered with its own number
}

TEST_F(CapiLine, InformationReportsReachOnInfo) {
    Open();
    const std::uint32_t plci = Ex().call("0301234", "555");
    ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
    Ex().sendInfo(plci, 0x4000, Bytes{12, 0, 0, 0});
    Ex().sendInfo(plci, 0x8045, Bytes{});
    Ex().sendInfo(plci, 0x70, Bytes{0x81, '5', '5', '5'});
    // The reports arrive in the order sent, so once the last is in, the other two can be checked
    // without waiting. The leading 0x81 is not part of the number shown.
    ASSERT_TRUE(WaitEvent("Info 257 112 called party number: 555"))
        << events.join('|').toStdString();
    EXPECT_TRUE(events.contains("Info 257 16384 12"));
    // The message type 0x45 is reported under the common number 0x8000 = 32768, with its meaning
    // in the text.
    EXPECT_TRUE(events.contains("Info 257 32768 disconnect restart"));
    EXPECT_TRUE(log.contains("Info Indication: 12"));
    EXPECT_EQ(Logged("Info Response"), 3);
    capi->ConnectResponse(plci, kAnswerBusy, lastNotify(), QString());
}

TEST_F(CapiLine, DialRequestsOfOtherProgramsArriveAsOnRequestCall) {
    Open();
    EXPECT_EQ(platform::tapi::requestMakeCall("0301234", "some program"), 0);
    ASSERT_TRUE(WaitEvent("RequestCall 0 0301234"));
    // Registering again does not register a second recipient.
    capi->Release();
    capi->Register();
    events.clear();
    platform::tapi::requestMakeCall(std::string(100, '9'));
    // The number is cut to 79 characters, as a TAPI address field holds 80 including the closing
    // zero.
    ASSERT_TRUE(WaitEvent(QStringLiteral("RequestCall 0 ") + QString(79, '9')));
    Pump();
    // A second recipient would have delivered the request twice; the pump before this check gives
    // such a duplicate time to arrive.
    EXPECT_EQ(events.size(), 1);
}

TEST_F(CapiLine, EventsRunOnTheOwnerThreadAndShutdownJoinsTheWaitingThread) {
    Open();
    Qt::HANDLE eventThread = nullptr;
    // This replaces the fixture's handler, so the call is noticed through eventThread and not
    // through the events list.
    capi->OnConnect = [&](int, std::uint16_t) { eventThread = QThread::currentThreadId(); };
    Ex().call("0301234", "555");
    ASSERT_TRUE(PumpUntil([&] { return eventThread != nullptr; }));
    EXPECT_EQ(eventThread, QThread::currentThreadId());
    // The message thread is blocked in the driver now; destruction wakes and joins it.
    QElapsedTimer t;
    t.start();
    capi.reset();
    // A message thread that was not woken would hold the destructor up in its join; the limit of
    // one second tells that apart from a prompt end.
    EXPECT_LT(t.elapsed(), 1000);
    Ex().clearViolations();  // the call was left unanswered on purpose
}

// A client of the exchange's control socket: one request line, one reply line.
class ControlClient {
public:
    explicit ControlClient(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address was zeroed and one byte is left over, so the path stays terminated. A path
        // too long for the field is cut, and the connection then fails.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        // A missing reply ends the read after five seconds instead of blocking the test run.
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~ControlClient() { ::close(fd_); }
    bool connected() const { return connected_; }
    // Returns the reply without its newline, or an empty text if the line could not be sent whole.
    // MSG_NOSIGNAL turns a closed connection into an error, where SIGPIPE would end the process.
    // Reading byte by byte stops exactly at the newline and takes nothing from a later reply.
    std::string Request(const std::string& line) {
        const std::string out = line + "\n";
        if (::send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != ssize_t(out.size())) return "";
        std::string reply;
        char c;
        while (::recv(fd_, &c, 1, 0) == 1 && c != '\n') reply += c;
        return reply;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST_F(CapiLine, DrivenThroughTheControlSocket) {
    Ex().setControlSocketEnabled(true);
    Open();
    ControlClient far(Ex().controlSocketPath());
    ASSERT_TRUE(far.connected());
    // The reply comes while this thread is blocked in Request; only the line's own events need the
    // pumping done by WaitEvent.
    EXPECT_EQ(far.Request("CALL 0301234 555"), "OK 257");
    ASSERT_TRUE(WaitEvent("Connect 257 1"));
    capi->ConnectResponse(257, kAnswerAccept, lastNotify(), QString());
    ASSERT_TRUE(WaitEvent("B3Active 65793 130"));
    EXPECT_EQ(far.Request("STATE"), "OK connected 257 555 0301234");
    EXPECT_EQ(far.Request("DTMF 42"), "OK");
    ASSERT_TRUE(WaitEvent("Digit 65793 42"));
    EXPECT_EQ(far.Request("HANGUP"), "OK");
    ASSERT_TRUE(WaitEvent("Disconnect 257 Normal call clearing"));
    // The exchange keeps the numbers of the last call after it has ended; only the state word
    // changes.
    EXPECT_EQ(far.Request("STATE"), "OK disconnected 257 555 0301234");
    EXPECT_EQ(far.Request("LOG").substr(0, 3), "OK ");
}

}  // namespace
}  // namespace kalvex::test
