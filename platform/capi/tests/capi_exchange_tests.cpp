// The simulated exchange, driven the way a driver user drives it: raw messages through the
// dynamically loaded library.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "platform/capi/capi_bytes.h"
#include "platform/capi/capi_library.h"
#include "platform/capi/sim/alaw_wav.h"
#include "platform/capi/sim/capi_exchange.h"
#include "platform/capi/sim/g711.h"

namespace fs = std::filesystem;
using namespace platform::capi;
using capisim::Bytes;
using capisim::Exchange;

namespace {

class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ex.reset();
        ex.setControlSocketEnabled(false);
        ex.setLineClock(false);  // B3 data only as the tests send or play it
        lib = CapiLibrary::load(CAPISIM_LIBRARY);
        ASSERT_TRUE(lib->available());
        ASSERT_EQ(lib->registerApplication(3072, 2, 12, 256, appl), 0u);
    }
    void TearDown() override {
        if (appl) lib->release(appl);
        ex.reset();
        ex.setControlSocketEnabled(true);
        ex.setControlSocketPath("");
    }

    unsigned put(const Bytes& m) { return lib->putMessage(appl, m.data()); }
    CapiWriter msg(std::uint8_t cmd, std::uint8_t sub, std::uint32_t addr, std::uint16_t num = 0) {
        return CapiWriter(static_cast<std::uint16_t>(appl), cmd, sub, num, addr);
    }
    std::optional<Bytes> next() {
        const std::uint8_t* m = nullptr;
        if (lib->getMessage(appl, m) != 0) return std::nullopt;
        Bytes b(m, m + statedLength(m));
        if (b[4] == kDataB3 && b[5] == kInd) {
            CapiReader r(b);
            auto* data = reinterpret_cast<const std::uint8_t*>(*r.u64(kData64Offset));
            lastData.assign(data, data + *r.u16(16));
        }
        return b;
    }
    // The next B3 data the exchange delivers (waiting until `deadline`), answered at once;
    // nullopt when none came in time or another message came.
    std::optional<Bytes> nextData(std::uint32_t ncci, std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            auto m = next();
            if (!m) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            CapiReader r(*m);
            EXPECT_EQ(r.command(), kDataB3);
            if (r.command() != kDataB3) return std::nullopt;
            put(msg(kDataB3, kResp, ncci, r.messageNumber()).u16(*r.u16(18)).padTo(16).finish());
            return lastData;
        }
        return std::nullopt;
    }
    // The next message, which must be of this command and subcommand.
    CapiReader expect(std::uint8_t cmd, std::uint8_t sub) {
        auto m = next();
        EXPECT_TRUE(m.has_value());
        if (!m) return CapiReader(Bytes{});
        held.push_back(*m);
        CapiReader r(held.back());
        EXPECT_EQ(r.command(), cmd);
        EXPECT_EQ(r.subcommand(), sub);
        return r;
    }
    void respond(const CapiReader& ind, Bytes params = {}, std::size_t pad = 0) {
        auto w = msg(ind.command(), kResp, ind.address(), ind.messageNumber());
        w.raw(params).padTo(pad);
        put(w.finish());
    }
    void listen(std::uint32_t cipMask = 0x00010012) {
        put(msg(kListen, kReq, 1).u32(0x1FF).u32(cipMask).u32(0).u8(0).u8(0).finish());
        EXPECT_EQ(expect(kListen, kConf).u16(12), 0);
    }
    // An arriving call taken up to the connected B3 connection; returns the NCCI.
    std::uint32_t connectIncoming() {
        listen();
        std::uint32_t plci = ex.call("0301234", "555");
        return accept(plci, expect(kConnect, kInd));
    }
    // Accepts an arriving call and answers every indication up to the B3 connection.
    std::uint32_t accept(std::uint32_t plci, const CapiReader& ind) {
        const Bytes voice{9, 1, 0, 1, 0, 0, 0, 0, 0, 0};  // B protocol
        put(msg(kConnect, kResp, plci, ind.messageNumber())
                .u16(0)
                .raw(voice)
                .raw(Bytes{0, 0, 0, 4, 0, 0, 0, 0})
                .finish());
        respond(expect(kConnectActive, kInd));
        respond(expect(kConnectB3, kInd), {0, 0, 0}, 16);
        auto active = expect(kConnectB3Active, kInd);
        respond(active);
        return active.address();
    }
    // CONNECT_REQ of a voice call to controller 1 with the given number structs.
    Bytes connectReq(std::uint16_t num, const Bytes& called, const Bytes& calling) {
        const Bytes tail{0, 0, 9, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0};
        return msg(kConnect, kReq, 1, num).u16(1).raw(called).raw(calling).raw(tail).finish();
    }
    Bytes dataReq(std::uint32_t ncci, const Bytes& data, std::uint16_t handle) {
        return msg(kDataB3, kReq, ncci)
            .u32(0)
            .u16(static_cast<std::uint16_t>(data.size()))
            .u16(handle)
            .u16(0)
            .u64(reinterpret_cast<std::uintptr_t>(data.data()))
            .finish();
    }

    Exchange& ex = Exchange::instance();
    std::shared_ptr<CapiLibrary> lib;
    unsigned appl = 0;
    std::deque<Bytes> held;
    Bytes lastData;
};

TEST_F(ExchangeTest, ArrivingCallRunsToTheB3ConnectionWithEveryIndicationAnswered) {
    listen();
    std::uint32_t plci = ex.call("0301234", "555");
    ASSERT_EQ(plci, 0x101u);
    auto ind = expect(kConnect, kInd);
    EXPECT_EQ(ind.u16(12), 1);  // CIP
    Bytes called(ind.structAt(14)->begin(), ind.structAt(14)->end());
    EXPECT_EQ(called, (Bytes{0x81, '5', '5', '5'}));
    Bytes calling(ind.structAt(19)->begin(), ind.structAt(19)->end());
    EXPECT_EQ(calling, (Bytes{0x21, 0x80, '3', '0', '1', '2', '3', '4'}));
    EXPECT_EQ(ex.state().state, capisim::CallState::Alerting);

    put(msg(kAlert, kReq, plci, 7).u8(4).u32(0).finish());
    EXPECT_EQ(expect(kAlert, kConf).u16(12), 0);
    ex.clearLog();
    const std::uint32_t ncci = accept(plci, ind);
    EXPECT_EQ(ncci, 0x10101u);
    EXPECT_EQ(ex.state().state, capisim::CallState::Connected);
    EXPECT_EQ(ex.log().size(), 4u);

    EXPECT_TRUE(ex.hangup(0x3491));
    respond(expect(kDisconnectB3, kInd));
    auto disc = expect(kDisconnect, kInd);
    EXPECT_EQ(disc.u16(12), 0x3491);
    respond(disc);
    EXPECT_EQ(ex.state().state, capisim::CallState::Disconnected);
    EXPECT_TRUE(ex.violations().empty()) << ex.violations().front();
    EXPECT_TRUE(ex.unansweredIndications().empty());
}

TEST_F(ExchangeTest, WrongResponsesAreReportedAsViolations) {
    std::uint32_t ncci = connectIncoming();
    ASSERT_TRUE(ex.violations().empty());
    // A response to no indication, one with the wrong command, one with a wrong handle.
    put(msg(kInfo, kResp, 0x101, 999).finish());
    ex.sendInfo(0x101, 0x28, Bytes{0, 2, 'h', 'i'});
    auto info = expect(kInfo, kInd);
    put(msg(kFacility, kResp, 0x101, info.messageNumber()).u16(0).u8(0).u8(0).finish());
    respond(info);
    ex.sendData(Bytes{1, 2, 3});
    auto data = expect(kDataB3, kInd);
    EXPECT_EQ(lastData, (Bytes{1, 2, 3}));
    put(msg(kDataB3, kResp, ncci, data.messageNumber()).u16(*data.u16(18) + 1).u16(0).finish());
    auto v = ex.violations();
    ASSERT_EQ(v.size(), 3u);
    EXPECT_NE(v[0].find("answers no indication"), std::string::npos);
    EXPECT_NE(v[1].find("answers INFO_IND"), std::string::npos);
    EXPECT_NE(v[2].find("data handle"), std::string::npos);

    ex.clearViolations();
    ex.sendInfo(0x101, 0x28, Bytes{0, 1, 'x'});
    expect(kInfo, kInd);
    EXPECT_EQ(ex.unansweredIndications().size(), 1u);
    lib->release(appl);
    appl = 0;
    ASSERT_EQ(ex.violations().size(), 1u);
    EXPECT_NE(ex.violations()[0].find("never answered"), std::string::npos);
}

TEST_F(ExchangeTest, DataWindowIsEnforced) {
    std::uint32_t ncci = connectIncoming();
    ex.holdDataConfirmations(true);
    Bytes block(256, 0x55);
    for (std::uint16_t h = 0; h < 12; ++h) EXPECT_EQ(put(dataReq(ncci, block, h)), 0u);
    EXPECT_EQ(put(dataReq(ncci, block, 12)), 0x1103u);
    EXPECT_EQ(ex.violations().size(), 1u);
    EXPECT_FALSE(next().has_value());
    ex.releaseDataConfirmations(2);
    EXPECT_EQ(expect(kDataB3, kConf).u16(12), 0);  // handle
    EXPECT_EQ(expect(kDataB3, kConf).u16(12), 1);
    ex.releaseDataConfirmations();
    while (next()) {
    }
    ex.holdDataConfirmations(false);

    Bytes tooLong(257, 1);
    EXPECT_EQ(put(dataReq(ncci, tooLong, 0)), 0u);
    auto conf = expect(kDataB3, kConf);
    EXPECT_EQ(conf.u16(14), 0x300C);
    // The 32-bit form of DATA_B3_REQ cannot carry a pointer here.
    put(msg(kDataB3, kReq, ncci).u32(0).u16(4).u16(0).u16(0).padTo(24).finish());
    EXPECT_EQ(expect(kDataB3, kConf).u16(14), 0x2007);
    EXPECT_EQ(ex.violations().size(), 3u);
    EXPECT_EQ(ex.receivedData().size(), 12u * 256u);
}

// At line rate the exchange confirms what the application sends as a B channel carries it,
// 8000 bytes a second, oldest first, and counts it as received then; a stall carries
// nothing for its time.  The time is driven here; the control lines switch the same.
TEST_F(ExchangeTest, LineRateConfirmsAsTheLineCarriesAndStalls) {
    using std::chrono::milliseconds;
    std::uint32_t ncci = connectIncoming();
    ex.driveTime(true);
    EXPECT_EQ(ex.control("LINERATE ON"), "OK");
    const Bytes block(160, 0x55);  // 20 ms of the line
    auto confirmed = [&] {
        int n = 0;
        while (auto m = next()) n += (*m)[4] == kDataB3 && (*m)[5] == kConf;
        return n;
    };
    for (std::uint16_t h = 0; h < 3; ++h) ASSERT_EQ(put(dataReq(ncci, block, h)), 0u);
    EXPECT_EQ(confirmed(), 0);
    EXPECT_TRUE(ex.receivedData().empty()) << "not carried yet";
    ex.advanceTime(milliseconds(19));
    EXPECT_EQ(confirmed(), 0);
    ex.advanceTime(milliseconds(1));
    EXPECT_EQ(confirmed(), 1);
    EXPECT_EQ(ex.receivedData().size(), 160u);
    ex.advanceTime(milliseconds(40));
    EXPECT_EQ(confirmed(), 2);
    // An idle line saves no time: a block sent after a pause takes its 20 ms again.
    ex.advanceTime(milliseconds(100));
    ASSERT_EQ(put(dataReq(ncci, block, 3)), 0u);
    ex.advanceTime(milliseconds(10));
    EXPECT_EQ(confirmed(), 0);
    ex.advanceTime(milliseconds(10));
    EXPECT_EQ(confirmed(), 1);

    // A stall of 100 ms: the blocks wait, the window fills, the rate takes them up after.
    EXPECT_EQ(ex.control("STALL 100"), "OK");
    for (std::uint16_t h = 0; h < 12; ++h) ASSERT_EQ(put(dataReq(ncci, block, h)), 0u);
    EXPECT_EQ(put(dataReq(ncci, block, 12)), 0x1103u) << "the window is full";
    ex.clearViolations();
    ex.advanceTime(milliseconds(100));
    EXPECT_EQ(confirmed(), 0);
    ex.advanceTime(milliseconds(60));
    EXPECT_EQ(confirmed(), 3);
    EXPECT_EQ(ex.unconfirmedData(), 9u);
    EXPECT_EQ(ex.control("LINERATE OFF"), "OK");  // the rest at once
    EXPECT_EQ(confirmed(), 9);
    EXPECT_EQ(ex.receivedData().size(), 16u * 160u);
    for (const char* bad : {"LINERATE", "LINERATE 1", "STALL", "STALL x", "STALL 60001"})
        EXPECT_EQ(ex.control(bad).substr(0, 10), "ERR usage:") << bad;
}

TEST_F(ExchangeTest, FarEndDataStaysWithinTheRegisteredWindow) {
    std::uint32_t ncci = connectIncoming();
    Bytes audio(256 * 20);
    for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<std::uint8_t>(i);
    ASSERT_TRUE(ex.sendData(audio));
    std::vector<CapiReader> blocks;
    for (int i = 0; i < 12; ++i) blocks.push_back(expect(kDataB3, kInd));
    EXPECT_FALSE(next().has_value());
    Bytes got;
    for (int round = 0; round < 20; ++round) {
        CapiReader b = round < 12 ? blocks[round] : expect(kDataB3, kInd);
        EXPECT_EQ(b.u16(16), 256);
        EXPECT_EQ(b.u16(18), round);
        EXPECT_EQ(b.size(), kDataB3Size64);
        auto* data = reinterpret_cast<const std::uint8_t*>(*b.u64(kData64Offset));
        if (round >= 12) got.insert(got.end(), data, data + 256);
        put(msg(kDataB3, kResp, ncci, b.messageNumber()).u16(*b.u16(18)).padTo(16).finish());
    }
    EXPECT_TRUE(std::equal(got.begin(), got.end(), audio.begin() + 12 * 256));
    EXPECT_TRUE(ex.violations().empty());
}

TEST_F(ExchangeTest, OutgoingCallAnsweredBusyAndRefused) {
    put(connectReq(5, {4, 0x80, '1', '2', '3'}, {5, 0, 0x80, '5', '5', '5'}));
    auto conf = expect(kConnect, kConf);
    EXPECT_EQ(conf.u16(12), 0);
    EXPECT_EQ(conf.messageNumber(), 5);
    std::uint32_t plci = conf.address();
    EXPECT_EQ(ex.state().called, "123");
    EXPECT_EQ(ex.state().calling, "555");
    EXPECT_TRUE(ex.answer());
    respond(expect(kConnectActive, kInd));
    put(msg(kConnectB3, kReq, plci).u8(0).padTo(16).finish());
    EXPECT_EQ(expect(kConnectB3, kConf).address(), plci | 0x10000);
    respond(expect(kConnectB3Active, kInd));
    EXPECT_EQ(ex.control("STATE"), "OK connected 257 123 555");
    EXPECT_TRUE(ex.busy());
    respond(expect(kDisconnectB3, kInd));
    EXPECT_EQ(expect(kDisconnect, kInd).u16(12), 0x3491);

    ex.setConfirmationInfo(kConnect, 0x2003);
    put(connectReq(6, {0}, {0}));
    conf = expect(kConnect, kConf);
    EXPECT_EQ(conf.u16(12), 0x2003);
    EXPECT_EQ(conf.address(), 1u);
}

// A driver that fails answers every operation of its applications with the failure, wakes
// a program that waits in it, and serves again once an application registers anew.
TEST_F(ExchangeTest, AFailedDriverAnswersEveryOperationWithItsFailure) {
    listen();
    ex.call("0301234", "555");
    ex.failDriver(0x1108);
    const std::uint8_t* m = nullptr;
    EXPECT_EQ(lib->getMessage(appl, m), 0x1108u) << "the waiting indication is not handed out";
    EXPECT_EQ(put(msg(kAlert, kReq, 0x101, 7).u8(4).u32(0).finish()), 0x1108u);
    EXPECT_EQ(lib->waitForSignal(appl, -1), 0u) << "its descriptor woke the waiter";
    timeval none{0, 0};
    EXPECT_EQ(ex.waitForMessage(appl, &none), 0x1108u);

    lib->release(appl);
    ASSERT_EQ(lib->registerApplication(3072, 2, 12, 256, appl), 0u);
    EXPECT_EQ(lib->getMessage(appl, m), kInfoQueueEmpty);
    ex.clearViolations();
}

TEST_F(ExchangeTest, ControlProtocol) {
    EXPECT_EQ(ex.control("CALL 0301234 555"), "ERR no application listens");
    EXPECT_EQ(ex.control("STATE"), "OK idle 0 - -");
    listen();
    EXPECT_EQ(ex.control("CALL 0301234 555 16"), "OK 257");
    EXPECT_EQ(ex.control("STATE"), "OK alerting 257 555 0301234");
    EXPECT_EQ(ex.control("DTMF 12#"), "OK");
    auto ind = expect(kConnect, kInd);
    auto dtmf = expect(kFacility, kInd);
    EXPECT_EQ(dtmf.u16(12), 1);
    EXPECT_EQ(dtmf.structAt(14)->size(), 3u);
    EXPECT_EQ(ex.control("HANGUP 0x349F"), "OK");
    EXPECT_EQ(expect(kDisconnect, kInd).u16(12), 0x349F);
    EXPECT_EQ(ex.control("STATE \r"), "OK disconnected 257 555 0301234");

    ex.clearLog();
    put(msg(kInfo, kResp, 0x101, ind.messageNumber()).finish());
    EXPECT_EQ(ex.control("LOG"), "OK 1\n0C 00 01 00 08 83 01 00 01 01 00 00");
    EXPECT_EQ(ex.control("CLEAR"), "OK");
    EXPECT_EQ(ex.control("LOG"), "OK 0");

    const std::string tooManyDigits = "DTMF " + std::string(201, '1');
    for (const char* bad : {"", "FLY", "CALL 1", "CALL 1 2 3 4", "CALL 1 2 99", "HANGUP x",
                            "HANGUP 0x10000", "HANGUP -1", "DTMF", tooManyDigits.c_str(), "PLAY",
                            "ANSWER"})
        EXPECT_EQ(ex.control(bad).substr(0, 4), "ERR ") << bad;
}

class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "capisim.XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
    fs::path path;
};

TEST_F(ExchangeTest, ControlSocketServesLinesOncARegistrationOpensIt) {
    TempDir dir;
    const std::string sock = (dir.path / "control.sock").string();
    lib->release(appl);
    ex.setControlSocketEnabled(true);
    ex.setControlSocketPath(sock);
    ASSERT_EQ(lib->registerApplication(3072, 2, 12, 256, appl), 0u);
    EXPECT_EQ(ex.controlSocketPath(), sock);

    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request = "STATE\nNOPE\n";
    ASSERT_EQ(::send(fd, request.data(), request.size(), 0), (ssize_t)request.size());
    std::string reply;
    char buf[256];
    while (std::count(reply.begin(), reply.end(), '\n') < 2) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        reply.append(buf, n);
    }
    EXPECT_EQ(reply, "OK idle 0 - -\nERR unknown command NOPE\n");
    ::close(fd);
    lib->release(appl);
    appl = 0;
    EXPECT_FALSE(fs::exists(sock));
}

TEST_F(ExchangeTest, PlayAndRecordWaveFiles) {
    TempDir dir;
    lib->release(appl);
    ASSERT_EQ(lib->registerApplication(3072, 2, 12, 128, appl), 0u);
    std::uint32_t ncci = connectIncoming();
    Bytes tone(400);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::uint8_t>(i * 7);
    const fs::path in = dir.path / "in.wav";
    ASSERT_TRUE(capisim::writeLineAudio(in, tone, nullptr));
    EXPECT_EQ(ex.control("PLAY " + (dir.path / "missing.wav").string()).substr(0, 4), "ERR ");
    EXPECT_EQ(ex.control("PLAY " + in.string()), "OK");
    Bytes got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < tone.size()) {
        const auto block = nextData(ncci, deadline);
        if (!block) break;
        EXPECT_LE(block->size(), 128u);
        got.insert(got.end(), block->begin(), block->end());
    }
    EXPECT_EQ(got, tone);
    EXPECT_FALSE(ex.playing());  // its last bytes went into the line

    const fs::path out = dir.path / "out.wav";
    EXPECT_EQ(ex.control("RECORD " + out.string()), "OK");
    Bytes sent{0x10, 0x20, 0x30};
    put(dataReq(ncci, sent, 0));
    EXPECT_EQ(ex.control("STOP"), "OK");
    Bytes back;
    ASSERT_TRUE(capisim::readLineAudio(out, back, nullptr));
    EXPECT_EQ(back, sent);
    std::ifstream f(out, std::ios::binary);
    std::string header(44, 0);
    f.read(header.data(), 44);
    EXPECT_EQ(header.substr(20, 2), std::string("\x06\x00", 2));  // A-law
}

// PLAY and RECORD name plain files: a pipe, a device or a folder is refused at once.  The
// exchange's thread waited in a pipe for a writer or a reader (and read a device such as
// /dev/zero without end), and the calls' audio stood still meanwhile.
TEST_F(ExchangeTest, PlayAndRecordRefuseWhatIsNoPlainFile) {
    TempDir dir;
    connectIncoming();
    const fs::path pipe = dir.path / "pipe.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string command : {"PLAY " + pipe.string(), "RECORD " + pipe.string(),
                                      "PLAY " + dir.path.string(), "RECORD " + dir.path.string()}) {
        std::string reply;
        std::atomic<bool> done{false};
        std::thread t([&] {
            reply = ex.control(command);
            done = true;
        });
        for (int i = 0; i < 300 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Lets a side that waits go: the other end of the pipe opens (a reader stays until
        // the writer is done).
        const int other =
            done ? -1 : ::open(pipe.c_str(), (command[0] == 'P' ? O_WRONLY : O_RDONLY) | O_NONBLOCK);
        if (other >= 0 && command[0] == 'P') ::close(other);
        t.join();
        if (other >= 0 && command[0] == 'R') ::close(other);
        EXPECT_TRUE(done) << command;
        EXPECT_EQ(reply.substr(0, 4), "ERR ") << command << ": " << reply;
    }
}

// With the line's clock (as the library runs for programs), a connected call's B channel
// brings a frame of 160 bytes every 20 ms: silence, or a played file's audio in its turn.
TEST_F(ExchangeTest, ConnectedLineDeliversAFrameEvery20Milliseconds) {
    TempDir dir;
    ex.setLineClock(true);
    // The clock starts when the B channel comes up, inside connectIncoming: frames made
    // before the window below opens are in the queue already.
    const auto clockStarts = std::chrono::steady_clock::now();
    std::uint32_t ncci = connectIncoming();
    Bytes tone(400);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::uint8_t>(0x10 + i % 64);
    const fs::path in = dir.path / "in.wav";
    ASSERT_TRUE(capisim::writeLineAudio(in, tone, nullptr));
    const std::uint8_t silence = capisim::g711::codeToLine(capisim::g711::linearToALaw(0));
    // Thirty frames at least, and the played file's frames with a silent one after them:
    // the clock keeps time by the wall, so a reader that the machine holds back finds the
    // frames it missed waiting in the queue; ten seconds only guard a hang.
    std::vector<Bytes> frames;
    Bytes all;
    const auto toneDone = [&] {
        const auto at = std::search(all.begin(), all.end(), tone.begin(), tone.end());
        return at != all.end() && all.end() - at >= long(tone.size() + 160);
    };
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool played = false;
    while (frames.size() < 30 || !toneDone()) {
        const auto frame = nextData(ncci, guard);
        if (!frame) break;
        frames.push_back(*frame);
        EXPECT_EQ(frame->size(), 160u);
        all.insert(all.end(), frame->begin(), frame->end());
        if (!played && frames.size() == 5) {
            ASSERT_EQ(ex.control("PLAY " + in.string()), "OK");
            played = true;
        }
    }
    ASSERT_GE(frames.size(), 30u);
    // Never more than one per 20 ms since the clock started, however late they were read.
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - clockStarts) /
                       std::chrono::milliseconds(20);
    EXPECT_LE(frames.size(), std::size_t(ticks) + 1);
    // silence, the file's bytes in one piece, silence again
    const auto at = std::search(all.begin(), all.end(), tone.begin(), tone.end());
    ASSERT_NE(at, all.end());
    EXPECT_EQ(std::count(all.begin(), at, silence), at - all.begin());
    EXPECT_EQ(std::count(at + long(tone.size()), all.end(), silence),
              all.end() - (at + long(tone.size())));
}

TEST(G711, BChannelBitOrderRoundTrips) {
    for (int c = 0; c < 256; ++c) {
        auto code = static_cast<std::uint8_t>(c);
        EXPECT_EQ(capisim::g711::lineToCode(capisim::g711::codeToLine(code)), code);
        EXPECT_EQ(capisim::g711::linearToALaw(capisim::g711::aLawToLinear(code)), code);
    }
}

}  // namespace
