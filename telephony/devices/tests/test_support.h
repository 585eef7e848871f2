#pragma once
// Shared helpers of the device tests: hex text of bytes, pumping the event loop, and a
// line component on the simulated exchange that records its events and log.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/capi/capi_bytes.h"
#include "platform/events/event_wait.h"
#include "platform/capi/sim/capi_exchange.h"
#include "telephony/devices/capi20.h"

inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace kalvex::test {

using Bytes = std::vector<std::uint8_t>;

inline std::string Hex(const Bytes& b) {
    std::string s;
    char h[4];
    for (std::size_t i = 0; i < b.size(); ++i) {
        std::snprintf(h, sizeof h, i ? " %02X" : "%02X", b[i]);
        s += h;
    }
    return s;
}

// Runs the event loop until `done` holds or `ms` have passed.
inline bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
    return platform::events::WaitUntil(done, ms);
}

// Runs the event loop for `ms` (to see that nothing more happens).
inline void Pump(int ms = 20) {
    platform::events::WaitFor(ms);
}

inline capisim::Exchange& Ex() {
    return capisim::Exchange::instance();
}

// A registered, listening TCapi20 whose events and log lines are recorded as text.
class LineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Ex().reset();
        Ex().setControlSocketEnabled(false);
        Ex().setLineClock(false);  // B3 data only as the tests send it
        capi = std::make_unique<TCapi20>();
        capi->SetDebugListBox([this](const QString& line) { log << line; });
        capi->SetIncomingCalls({TCIPMask::Telephony});
        capi->SetCIP(TCIPType::CIPVoice);
        capi->SetInfoMsg({TInfoMask::Cause, TInfoMask::DateTime, TInfoMask::Display,
                          TInfoMask::UserUser, TInfoMask::Progression, TInfoMask::FacilityInfo,
                          TInfoMask::Charging, TInfoMask::CalledNumber, TInfoMask::ChannelInfo});
        capi->SetSendMsg(QStringLiteral("Kalvex"));
        capi->ConfirmTimeout = 300;
        auto record = [this](QString e) { events << e; };
        capi->OnConnect = [=](int h, std::uint16_t n) {
            record(QStringLiteral("Connect %1 %2").arg(h).arg(n));
        };
        capi->OnDisconnect = [=](int h, const QString& r) {
            record(QStringLiteral("Disconnect %1 %2").arg(h).arg(r));
        };
        capi->OnB3Active = [=](int h, std::uint16_t n) {
            record(QStringLiteral("B3Active %1 %2").arg(h).arg(n));
        };
        capi->OnData = [this](int h, const void* d, std::uint16_t n) {
            events << QStringLiteral("Data %1 %2").arg(h).arg(n);
            const auto* b = static_cast<const std::uint8_t*>(d);
            received.insert(received.end(), b, b + n);
        };
        capi->OnInfo = [=](int h, std::uint16_t n, const QString& t) {
            record(QStringLiteral("Info %1 %2 %3").arg(h).arg(n).arg(t));
        };
        capi->OnDigit = [=](int h, const QString& d) {
            record(QStringLiteral("Digit %1 %2").arg(h).arg(d));
        };
        capi->OnHandset = [=](int h, const QString& t) {
            record(QStringLiteral("Handset %1 %2").arg(h).arg(t));
        };
        capi->OnStatus = [=](int h, TCallStatus s) {
            record(QStringLiteral("Status %1 %2").arg(h).arg(int(s)));
        };
        capi->OnRequestCall = [=](int h, const QString& n) {
            record(QStringLiteral("RequestCall %1 %2").arg(h).arg(n));
        };
        capi->OnCompleteOffer = [=](int h, std::uint16_t k, const QString& n) {
            record(QStringLiteral("CompleteOffer %1 %2 %3").arg(h).arg(k).arg(n));
        };
    }
    void TearDown() override {
        capi.reset();
        EXPECT_TRUE(Ex().violations().empty()) << Ex().violations().front();
        Ex().reset();
    }

    void Open() {
        ASSERT_EQ(capi->Open(), 0);
        log.clear();
    }
    bool WaitEvent(const QString& e, int ms = 3000) {
        return PumpUntil([&] { return events.contains(e); }, ms);
    }
    // Lines of the log that contain `part`.
    int Logged(const QString& part) const { return int(log.filter(part).size()); }
    // Messages the application put since the last ClearLog, of one command/subcommand.
    std::vector<Bytes> Sent(std::uint8_t command, std::uint8_t subcommand) const {
        std::vector<Bytes> out;
        for (const auto& m : Ex().log())
            if (m[4] == command && m[5] == subcommand) out.push_back(m);
        return out;
    }
    // An arriving call answered with `answer`, until the B3 connection is up (accepted).
    std::uint32_t AcceptCall(const std::string& calling = "0301234",
                             const std::string& called = "555") {
        const std::uint32_t plci = Ex().call(calling, called);
        EXPECT_NE(plci, 0u);
        EXPECT_TRUE(
            PumpUntil([&] { return !events.filter(QStringLiteral("Connect ")).isEmpty(); }));
        capi->ConnectResponse(plci, kAnswerAccept, lastNotify(), QString());
        EXPECT_TRUE(WaitEvent(QStringLiteral("B3Active %1 130").arg(plci | 0x10000)));
        return plci | 0x10000;
    }
    // The NotifyType of the last OnConnect.
    std::uint16_t lastNotify() const {
        const QStringList c = events.filter(QStringLiteral("Connect "));
        return c.isEmpty() ? 0 : c.last().section(' ', 2, 2).toUShort();
    }

    std::unique_ptr<TCapi20> capi;
    QStringList log;
    QStringList events;
    Bytes received;
};

}  // namespace kalvex::test
