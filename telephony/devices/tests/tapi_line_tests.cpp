// The TAPI line component over the simulated provider: the order of its events, its
// requests and their replies, the phone device, and the failures it reports.

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <thread>

#include "platform/tapi/sim/simulator.h"
#include "telephony/devices/tapi.h"
#include "telephony/devices/wave_in.h"
#include "test_support.h"

namespace kalvex::test {
namespace {

namespace pt = platform::tapi;

pt::Simulator& Sim() {
    return pt::Simulator::instance();
}

bool Logged(const std::string& prefix) {
    for (const auto& l : Sim().log())
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

class TapiLine : public ::testing::Test {
protected:
    void SetUp() override {
        Sim().reset();
        Sim().setControlSocketEnabled(false);
        Make();
    }
    void TearDown() override {
        tapi.reset();
        Sim().reset();
    }
    void Make() {
        tapi.reset();
        tapi = std::make_unique<TTapi>();
        tapi->SetCIP(TCIPType::CIPVoice);
        tapi->ReplyTimeout = 300;
        tapi->SetDebugListBox([this](const QString& l) { log << l; });
        auto record = [this](QString e) { events << e; };
        tapi->OnConnect = [=](int h, std::uint16_t n) {
            record(QStringLiteral("Connect %1 %2").arg(h).arg(n));
        };
        tapi->OnB3Active = [=](int h, std::uint16_t n) {
            record(QStringLiteral("B3Active %1 %2").arg(h).arg(n));
        };
        tapi->OnDisconnect = [=](int h, const QString& r) {
            record(QStringLiteral("Disconnect %1 %2").arg(h).arg(r));
        };
        tapi->OnInfo = [=](int h, std::uint16_t n, const QString& t) {
            record(QStringLiteral("Info %1 %2 %3").arg(h).arg(n).arg(t));
        };
        tapi->OnDigit = [=](int h, const QString& d) {
            record(QStringLiteral("Digit %1 %2").arg(h).arg(d));
        };
        tapi->OnHandset = [=](int h, const QString& s) {
            record(QStringLiteral("Handset %1 %2").arg(h).arg(s));
        };
        tapi->OnCompleteOffer = [=](int h, std::uint16_t k, const QString&) {
            record(QStringLiteral("CompleteOffer %1 %2").arg(h).arg(k));
        };
    }
    QString H(std::uint32_t call) const { return QString::number(call); }
    // An arriving call, accepted and announced.
    std::uint32_t Arriving() {
        const std::uint32_t call = Sim().call("0301234", "5551");
        EXPECT_NE(call, 0u);
        EXPECT_TRUE(
            PumpUntil([&] { return events.contains(QStringLiteral("Connect %1 130").arg(call)); }));
        return call;
    }

    std::unique_ptr<TTapi> tapi;
    QStringList log, events;
};

TEST_F(TapiLine, ArrivingAndOwnCallsReportTheirEventsInOrder) {
    ASSERT_EQ(tapi->Open(), 0);
    EXPECT_TRUE(log.contains(QStringLiteral("lineOpen")));
    const std::uint32_t call = Arriving();
    EXPECT_EQ(tapi->CallingNumber, QStringLiteral("0301234"));
    EXPECT_EQ(tapi->CalledNumber, QStringLiteral("5551"));
    EXPECT_EQ(tapi->GetID(call, "wave/in"), 1000) << "no wave device before the connection";
    EXPECT_GT(tapi->Answer(call, kAnswerAccept), 0) << "the request id";
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events, QStringList({"Connect " + H(call) + " 130", "B3Active " + H(call) + " 129"}));
    const int wave = tapi->GetID(call, "wave/in");
    EXPECT_GE(wave, 4096);
    EXPECT_EQ(tapi->WaveIn().DeviceID(), wave);
    tapi->MonitorDigits(call, true);
    Sim().sendDigits("*1");
    Sim().hangup();
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 6; }));
    EXPECT_EQ(events.mid(2), QStringList({"Digit " + H(call) + " *", "Digit " + H(call) + " 1",
                                          "CompleteOffer " + H(call) + " 10",
                                          "Disconnect " + H(call) + " normal"}));
    EXPECT_EQ(tapi->WaveIn().DeviceID(), 1000);

    events.clear();
    const long id = tapi->MakeCall(QStringLiteral("0307654"));
    EXPECT_GT(id, 0);
    const std::uint32_t own = tapi->CurrentCall;
    ASSERT_NE(own, 0u);
    ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events, QStringList({"Connect " + H(own) + " 129"}));
    ASSERT_TRUE(Sim().answer());
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events.back(), "B3Active " + H(own) + " 129");
    EXPECT_TRUE(Sim().charge({0x00, 0x01}));
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 3; }));
    EXPECT_EQ(events.back(), "Info " + H(own) + " 16384 256");
}

TEST_F(TapiLine, AnswerCodesSendWhatTheySay) {
    ASSERT_EQ(tapi->Open(), 0);
    struct Case {
        std::uint16_t code;
        bool answers, drops;
    } cases[] = {{kAnswerIgnore, false, false},
                 {kAnswerBusy, false, true},
                 {kAnswerHardReject, true, true},
                 {kAnswerAccept, true, false}};
    for (const auto& c : cases) {
        events.clear();
        const std::uint32_t call = Arriving();
        Sim().clearLog();
        const long r = tapi->Answer(call, c.code);
        EXPECT_EQ(Logged("lineAnswer"), c.answers) << c.code;
        EXPECT_EQ(Logged("lineDrop"), c.drops) << c.code;
        if (!c.answers && !c.drops) {
            EXPECT_EQ(r, 0);
        }
        Sim().hangup();
        // The call is gone on the line's side before the next one comes.
        ASSERT_TRUE(PumpUntil([&] { return !events.filter(QStringLiteral("Disconnect %1 ").arg(call)).isEmpty(); }))
            << c.code;
    }
    Sim().clearLog();
    EXPECT_EQ(tapi->Drop(0), 1);
    EXPECT_TRUE(Sim().log().empty());
}

TEST_F(TapiLine, FailedRequestsReturnTheirFailure) {
    ASSERT_EQ(tapi->Open(), 0);
    const std::uint32_t call = Arriving();
    tapi->Answer(call, 0);
    Sim().failNextRequest("lineDrop", pt::kLineErrResourceUnavail);
    EXPECT_EQ(tapi->Drop(call), pt::kLineErrResourceUnavail);
    Sim().failNextRequest("lineForward", pt::kLineErrOperationUnavail);
    EXPECT_EQ(tapi->Forward({}, QStringLiteral("0307"), 0), pt::kLineErrOperationUnavail);
    Sim().failNextRequest("lineForward", pt::kLineErrOperationUnavail);
    EXPECT_EQ(tapi->UnForward(), pt::kLineErrOperationUnavail);
    EXPECT_LT(tapi->CompleteCall(call), 0) << "no completion for a connected call";
    // A reply that never comes: the wait ends after its time.
    Sim().dropNextReply("lineHold");
    EXPECT_EQ(tapi->Hold(call), pt::kLineErrOperationFailed);
    EXPECT_FALSE(log.filter(QStringLiteral("no reply")).isEmpty());
    EXPECT_EQ(tapi->Hold(call), 0);
    // A failed own call: its reply names no call, so the request fails.
    Sim().failNextRequest("lineMakeCall", pt::kLineErrResourceUnavail);
    EXPECT_EQ(tapi->MakeCall(QStringLiteral("1")), pt::kLineErrOperationFailed);
}

// A request's wait sleeps between events: a reply that another thread hands over while the
// main thread is idle is still taken at once, not at the end of the wait's time; a reply that
// never comes ends the wait after its full time with the failure it always gave.
TEST_F(TapiLine, AReplyIsTakenWhenItComesAndAMissingOneFailsAfterTheWholeTime) {
    ASSERT_EQ(tapi->Open(), 0);
    const std::uint32_t call = Arriving();
    tapi->Answer(call, kAnswerAccept);
    ASSERT_TRUE(PumpUntil([&] { return events.contains("B3Active " + H(call) + " 129"); }));

    tapi->ReplyTimeout = 60000;
    Sim().holdNextReply("lineHold");
    std::thread replier([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        Sim().releaseHeldReplies();
    });
    QElapsedTimer t;
    t.start();
    const long held = tapi->Hold(call);
    const qint64 took = t.elapsed();
    replier.join();
    EXPECT_EQ(held, 0);
    EXPECT_LT(took, 30000) << "taken when it came, not when the wait's time ran out";
    EXPECT_TRUE(log.filter(QStringLiteral("no reply")).isEmpty());

    tapi->ReplyTimeout = 300;
    Sim().dropNextReply("lineUnhold");
    t.restart();
    EXPECT_EQ(tapi->UnHold(call), pt::kLineErrOperationFailed);
    EXPECT_GE(t.elapsed(), 300) << "the whole time waited";
    EXPECT_EQ(log.filter(QStringLiteral("no reply")).size(), 1);
}

// The dial's own reply decides: a call that arrives together with the refusal (and becomes
// the current call) does not make a refused dial look placed.
TEST_F(TapiLine, ARefusedDialStaysRefusedWhenACallArrivesWithTheRefusal) {
    ASSERT_EQ(tapi->Open(), 0);
    tapi->ReplyTimeout = 5000;
    Sim().failNextRequest("lineMakeCall", pt::kLineErrResourceUnavail);
    Sim().holdNextReply("lineMakeCall");
    QTimer::singleShot(0, [] {
        Sim().releaseHeldReplies();
        Sim().call("0301234", "5551");
    });
    EXPECT_EQ(tapi->MakeCall(QStringLiteral("1")), pt::kLineErrOperationFailed);
    EXPECT_NE(tapi->CurrentCall, 0u) << "the arriving call";
}

TEST_F(TapiLine, ForwardingAndPresentationShapeTheRequests) {
    ASSERT_EQ(tapi->Open(), 0);
    struct Case {
        const char* served;
        int type;
        const char* logged;
    } cases[] = {{"", 0, "lineForward all 1:0307 rings 4"},
                 {"5551", 1, "lineForward one 16:0307 rings 4"},
                 {"5551", 2, "lineForward one 256:0307 rings 4"}};
    for (const auto& c : cases) {
        Sim().clearLog();
        EXPECT_EQ(tapi->Forward(QString::fromLatin1(c.served), QStringLiteral("0307"), c.type), 0);
        EXPECT_TRUE(Logged(c.logged)) << c.logged;
    }
    ASSERT_EQ(Sim().forwardings().size(), 1u);
    EXPECT_EQ(tapi->UnForward(), 0);
    EXPECT_TRUE(Sim().forwardings().empty());

    tapi->Presentation = false;
    tapi->MakeCall(QStringLiteral("123"));
    EXPECT_EQ(tapi->CallParams().CallParamFlags & 4, 4u);
    EXPECT_TRUE(Logged("lineMakeCall 123 blockid"));
    tapi->Presentation = true;
    tapi->MakeCall(QStringLiteral("124"));
    EXPECT_EQ(tapi->CallParams().CallParamFlags & 4, 0u);
}

TEST_F(TapiLine, CompletionIsOfferedForCallbacksAndBusyLines) {
    ASSERT_EQ(tapi->Open(), 0);
    const std::uint32_t offered = Sim().call("0301234", "5551", pt::kReasonCallCompletion);
    ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
    // Whatever the offer handed to the line's thread has been handled.
    ASSERT_TRUE(PumpUntil([&] { return tapi->ThreadIdle(); }));
    EXPECT_EQ(events, QStringList({"CompleteOffer " + H(offered) + " 1"}));
    EXPECT_FALSE(Logged("lineAccept"));
    Sim().hangup();
    ASSERT_TRUE(PumpUntil([&] { return events.contains("Disconnect " + H(offered) + " normal"); }));

    events.clear();
    tapi->MakeCall(QStringLiteral("0307"));
    const std::uint32_t own = tapi->CurrentCall;
    // The line has seen all that the dial brought (it rings at the far end).
    ASSERT_TRUE(PumpUntil([&] { return !log.filter(QStringLiteral("LINE_CALLSTATE: ringback")).isEmpty(); }));
    events.clear();
    ASSERT_TRUE(Sim().busy());
    ASSERT_TRUE(PumpUntil([&] { return events.filter(QStringLiteral("Disconnect")).size() == 1; }));
    EXPECT_TRUE(events.contains("CompleteOffer " + H(own) + " 1"));
    EXPECT_EQ(events.back(), "Disconnect " + H(own) + " busy");
}

// The provider closes the line under its calls (its device went away): every call the line
// had told of, an own call still ringing among them, ends once as if it had gone idle; a
// request waiting for its reply gives up; and the line opens anew afterwards.
TEST_F(TapiLine, AClosedLineEndsItsCallsOnce) {
    ASSERT_EQ(tapi->Open(), 0);
    const std::uint32_t arriving = Arriving();
    tapi->Answer(arriving, kAnswerAccept);
    ASSERT_TRUE(PumpUntil([&] { return events.contains("B3Active " + H(arriving) + " 129"); }));
    tapi->MakeCall(QStringLiteral("0307"));
    const std::uint32_t own = tapi->CurrentCall;
    ASSERT_NE(own, 0u);
    events.clear();
    tapi->ReplyTimeout = 60000;
    Sim().holdNextReply("lineHold");
    QTimer::singleShot(0, [] { Sim().closeLines(); });
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(tapi->Hold(arriving), pt::kLineErrOperationFailed);
    EXPECT_LT(t.elapsed(), 30000) << "the wait ended with the line, not after its time";
    ASSERT_TRUE(PumpUntil([&] { return events.filter(QStringLiteral("Disconnect")).size() >= 2; }));
    Pump(100);
    EXPECT_EQ(events.filter(QStringLiteral("Disconnect")),
              QStringList({"Disconnect " + H(arriving) + " line closed",
                           "Disconnect " + H(own) + " line closed"}));
    EXPECT_EQ(log.filter(QStringLiteral("LINE_CLOSE")).size(), 1);
    EXPECT_FALSE(tapi->LineOpen());
    EXPECT_EQ(tapi->WaveIn().DeviceID(), 1000);
    // The calls are gone: hanging up fails and tells nothing more.
    events.clear();
    EXPECT_LT(tapi->Drop(arriving), 0);
    Pump(100);
    EXPECT_TRUE(events.isEmpty());

    ASSERT_EQ(tapi->Open(), 0);
    const std::uint32_t next = Arriving();
    // Word of another line's closing leaves the open one alone.
    pt::LineMessage late;
    late.message = pt::kLineClose;
    late.device = 1;
    tapi->LineCallback(late);
    EXPECT_TRUE(tapi->LineOpen());
    Sim().hangup();
    ASSERT_TRUE(PumpUntil([&] { return events.contains("Disconnect " + H(next) + " normal"); }));
}

// A caller that hangs up just as the line accepted the call: the call is not announced after
// its end (it would ring in the program for ever).
TEST_F(TapiLine, ACallThatEndsAsItIsAcceptedIsNotAnnounced) {
    ASSERT_EQ(tapi->Open(), 0);
    bool hungUp = false;
    tapi->ClearDebugListBox();
    tapi->SetDebugListBox([&](const QString& l) {
        log << l;
        if (l == QStringLiteral("LINE_CALLSTATE: accepted") && !hungUp) hungUp = Sim().hangup();
    });
    const std::uint32_t call = Sim().call("0301234", "5551");
    ASSERT_TRUE(PumpUntil([&] { return events.contains("Disconnect " + H(call) + " normal"); }));
    ASSERT_TRUE(hungUp);
    ASSERT_TRUE(PumpUntil([&] { return tapi->ThreadIdle(); }));
    Pump(100);
    EXPECT_EQ(events.filter(QStringLiteral("Connect ")), QStringList());
}

TEST_F(TapiLine, ANegativeReplyNamesItsCall) {
    pt::LineMessage m;
    m.message = pt::kLineReply;
    m.param1 = 77;
    m.param2 = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(pt::kLineErrResourceUnavail));
    tapi->CurrentCall = 5;
    tapi->LineCallback(m);
    EXPECT_EQ(tapi->CurrentCall, 0u);
    EXPECT_TRUE(log.contains(QStringLiteral("failed: 0x8000004B")));
}

// Replies of the line or the phone that nobody awaits (repeated, or of requests given up)
// are kept only up to a bound, and never at the cost of one that is awaited.
TEST_F(TapiLine, AnAwaitedReplyIsKeptWhenManyOthersArriveFirst) {
    ASSERT_EQ(tapi->Open(), 0);
    for (bool phone : {false, true}) {
        SCOPED_TRACE(phone ? "phone" : "line");
        auto reply = [this, phone](std::uint32_t id) {
            pt::LineMessage m;
            m.message = phone ? pt::kPhoneReply : pt::kLineReply;
            m.param1 = id;
            phone ? tapi->PhoneCallback(m) : tapi->LineCallback(m);
        };
        // All of them arrive in one pass of the event loop, before the wait looks again.
        QTimer::singleShot(0, [&] {
            for (std::uint32_t id = 1000; id < 1300; ++id) reply(id);
            reply(77);
        });
        EXPECT_TRUE(tapi->WaitForReply(77));
        for (std::uint32_t id = 0; id < 5000; ++id) reply(id);
        EXPECT_LE(tapi->KeptReplies(), 256u);
    }
}

TEST_F(TapiLine, PhoneHookSwitchAndItsEvents) {
    tapi->SetHookSwitch(THookModes::Speaker);
    EXPECT_EQ(tapi->HookSwitch(), THookModes::OnHook);
    EXPECT_TRUE(log.isEmpty());
    tapi->PhoneOn = true;
    ASSERT_EQ(tapi->Open(), 0);
    ASSERT_TRUE(tapi->PhoneOpen());
    tapi->SetHookSwitch(THookModes::Speaker);
    EXPECT_EQ(tapi->HookSwitch(), THookModes::Speaker);
    tapi->SetHookSwitch(THookModes::OnHook);
    ASSERT_TRUE(Sim().hook(pt::kHookOnHook));
    ASSERT_TRUE(PumpUntil([&] { return !events.isEmpty(); }));
    EXPECT_EQ(events.back(), QStringLiteral("Handset 0 -"));
    ASSERT_TRUE(Sim().hook(pt::kHookMicSpeaker));
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
    EXPECT_EQ(events.back(), QStringLiteral("Handset 0 +"));
}

TEST_F(TapiLine, AnOpenFailureNamesItsReason) {
    pt::LineDevCaps data;
    data.name = "Daten";
    data.mediaModes = 0x100;
    data.bearerModes = 0x08;
    Sim().setLineDevices({data});
    Make();
    EXPECT_EQ(tapi->Open(), pt::kLineErrInvalMediaMode);
    EXPECT_TRUE(log.contains(QStringLiteral("lineOpen failed: invalid media mode")));
    TTapiDevCaps caps;
    EXPECT_EQ(tapi->GetLineDevCaps(0, caps), 0);
    EXPECT_EQ(caps.Name, QStringLiteral("Daten"));
    EXPECT_TRUE(caps.BearerData && caps.MediaDigitalData);
    EXPECT_FALSE(caps.BearerSpeech || caps.BearerVoice || caps.MediaInteractiveVoice);
    tapi->DeviceID = 3;
    log.clear();
    EXPECT_EQ(tapi->Open(), pt::kLineErrBadDeviceId);
    EXPECT_TRUE(log.contains(QStringLiteral("lineOpen failed: bad deviceID")));
}

}  // namespace
}  // namespace kalvex::test
