// The simulated line provider: replies after the call that caused them, the call state
// machine, the wave device pair joined to the far end, and its control protocol.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>

#include "platform/audio/tests/wav_fixtures.h"
#include "platform/audio/wave_device.h"
#include "platform/events/event_wait.h"
#include "platform/tapi/sim/simulator.h"

namespace platform::tapi {
namespace {

Simulator& Sim() {
    return Simulator::instance();
}

// Messages arrive through the event loop, so a test has to wait here before it looks at them. The
// result is false when the time runs out first.
bool PumpUntil(const std::function<bool()>& done, int ms = 3000) {
    return platform::events::WaitUntil(done, ms);
}

// Gives each test a fresh simulator, one application and one owner line on device 0. The callback
// appends each message to the list in order of arrival, so tests can check the sequence by index.
class Provider : public ::testing::Test {
protected:
    void SetUp() override {
        Sim().reset();
        // Must come before lineInitialize, since the control socket opens with the first
        // application.
        Sim().setControlSocketEnabled(false);
        ASSERT_EQ(lineInitialize([this](const LineMessage& m) { messages.push_back(m); }, "test",
                                 app, devices),
                  0);
        ASSERT_EQ(lineOpen(app, 0, line, 0x00020000, kPrivilegeOwner, 4), 0);
    }
    void TearDown() override {
        // The callback holds a pointer to this fixture, so the application is shut down before the
        // fixture goes away.
        lineShutdown(app);
        Sim().reset();
    }
    // The call states reported so far for a call.
    std::vector<std::uint32_t> States(std::uint32_t call) const {
        // Picks by message kind and call handle, so replies and other calls do not disturb the
        // sequence.
        std::vector<std::uint32_t> out;
        for (const auto& m : messages)
            if (m.message == kLineCallState && m.device == call)
                out.push_back(std::uint32_t(m.param1));
        return out;
    }
    std::uint32_t app = 0, devices = 0, line = 0;
    std::vector<LineMessage> messages;
};

TEST_F(Provider, RepliesComeThroughTheEventLoopBeforeTheStatesTheyCause) {
    const std::uint32_t call = Sim().call("0301234", "5551");
    ASSERT_NE(call, 0u);
    const long id = lineAnswer(call);
    ASSERT_GT(id, 0);
    // Two messages are already due by now, the offering from call() and the reply to lineAnswer;
    // both wait for the event loop.
    EXPECT_TRUE(messages.empty()) << "nothing is delivered inside the call";
    ASSERT_TRUE(PumpUntil([&] { return messages.size() >= 3; }));
    // The order by index is the point: the offering, then the reply with the request's id and
    // result 0, and only then the connected state that the request caused.
    EXPECT_EQ(messages[0].param1, std::uintptr_t(kCallOffering));
    EXPECT_EQ(messages[1].message, kLineReply);
    EXPECT_EQ(messages[1].param1, std::uintptr_t(id));
    EXPECT_EQ(messages[1].param2, 0u);
    EXPECT_EQ(States(call), std::vector<std::uint32_t>({kCallOffering, kCallConnected}));
    CallInfoRecord info;
    ASSERT_EQ(lineGetCallInfo(call, info), 0);
    EXPECT_EQ(info.callerID, "0301234");
    EXPECT_EQ(info.calledID, "5551");
    // A request the state does not allow is refused at once.
    EXPECT_EQ(lineAccept(call), kLineErrInvalCallState);
    EXPECT_EQ(lineUnhold(call), kLineErrInvalCallState);
    EXPECT_EQ(lineAnswer(0xDEAD), kLineErrInvalCallHandle);
    std::uint32_t other = 0;
    // SetUp already holds device 0 as owner, so a second owner is refused. The monitor on the next
    // line gets past that check and fails on its media mode, 8 where SetUp passes 4.
    EXPECT_EQ(lineOpen(app, 0, other, 0x00020000, kPrivilegeOwner, 4), kLineErrAllocated);
    EXPECT_EQ(lineOpen(app, 0, other, 0x00020000, kPrivilegeMonitor, 8), kLineErrInvalMediaMode);
}

TEST_F(Provider, TheWavePairOfAConnectedCallIsJoinedToTheFarEnd) {
    audio_testing::TempDir dir;
    const std::uint32_t call = Sim().call("1", "2");
    lineAnswer(call);
    // Offering and connected make two. Only a connected call has the port that play() and record()
    // need below.
    ASSERT_TRUE(PumpUntil([&] { return States(call).size() == 2; }));
    std::uint32_t in = 0, out = 0;
    ASSERT_EQ(lineGetID(line, call, "wave/in", in), 0);
    // Asked with call 0, the lookup goes by the line alone and still finds the number that the
    // call gave.
    ASSERT_EQ(lineGetID(line, 0, "wave/out", out), 0);
    EXPECT_EQ(in, out);
    EXPECT_GE(in, std::uint32_t(audio::kLineDeviceBase));
    std::uint32_t none = 0;
    EXPECT_EQ(lineGetID(line, call, "wave/midi", none), kLineErrOperationUnavail);

    // The far end sends 1000 Hz and the program 600 Hz, so each direction can be told from the
    // other. The file has 800 samples, as many as one buffer below holds.
    audio_testing::writeSndfile(dir.file("far.wav"), 0x010002, 8000, 1,
                                audio_testing::sine(800, 1, 8000, 1000, 0.5));
    ASSERT_TRUE(Sim().play(dir.file("far.wav")));
    EXPECT_TRUE(Sim().playing());
    ASSERT_TRUE(Sim().record(dir.file("rec.wav")));
    struct Sink {
        std::atomic<int> done{0};
    } sink;
    // Captures nothing, so the counter travels as the instance value. It counts finished buffers
    // of both directions and is atomic in case the callbacks run on another thread.
    auto cb = [](audio::WaveDevice*, unsigned msg, uintptr_t inst, uintptr_t, uintptr_t) {
        if (msg == audio::kInData || msg == audio::kOutDone) ++reinterpret_cast<Sink*>(inst)->done;
    };
    const auto format = audio::WaveFormat::pcm(1, 8000, 16);
    std::unique_ptr<audio::WaveDevice> rec, play;
    ASSERT_EQ(audio::waveInOpen(rec, int(in), format, cb, reinterpret_cast<uintptr_t>(&sink),
                                audio::kCallbackFunction),
              0);
    ASSERT_EQ(audio::waveOutOpen(play, int(out), format, cb, reinterpret_cast<uintptr_t>(&sink),
                                 audio::kCallbackFunction),
              0);
    // 1600 bytes are 800 samples of 16 bits, a tenth of a second at 8 kHz mono.
    std::vector<char> heard(1600), said(1600);
    auto tone = audio_testing::sine(800, 1, 8000, 600, 0.5);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        // The peak of 0.5 becomes 16383, well inside the 16-bit range.
        const std::int16_t v = std::int16_t(tone[i] * 32767);
        std::memcpy(said.data() + 2 * i, &v, 2);
    }
    audio::WaveHeader hin, hout;
    hin.data = heard.data();
    hin.bufferLength = 1600;
    hout.data = said.data();
    hout.bufferLength = 1600;
    // The buffer is prepared and queued before start(), so it is in place when the first samples
    // come.
    rec->prepareHeader(&hin);
    rec->queue(&hin);
    rec->start();
    play->prepareHeader(&hout);
    play->queue(&hout);
    // One buffer heard and one said.
    ASSERT_TRUE(PumpUntil([&] { return sink.done == 2; }));
    // The device took the whole file; it has played once the device comes back for more.
    EXPECT_TRUE(Sim().playing());
    std::vector<char> after(1600);
    audio::WaveHeader hafter;
    hafter.data = after.data();
    hafter.bufferLength = 1600;
    rec->prepareHeader(&hafter);
    rec->queue(&hafter);
    ASSERT_TRUE(PumpUntil([&] { return sink.done == 3; }));
    EXPECT_FALSE(Sim().playing());
    // heard, said and after were declared later than the devices and would be destroyed before
    // them, so the devices are closed here while the buffers still exist.
    rec->close();
    play->close();
    std::vector<std::uint8_t> bytes(heard.begin(), heard.end());
    // The tone's share is tested and not the exact samples, so a little silence or a cut edge does
    // not fail the test.
    EXPECT_GT(audio_testing::toneShare(audio_testing::s16ToFloat(bytes), 8000, 1000), 0.8);
    // Ending the recording writes the file, so this has to come before rec.wav is read.
    Sim().stop();
    const auto recorded = audio_testing::readFile(dir.file("rec.wav"));
    ASSERT_GT(recorded.size(), 44u);
    // Skips the 44 bytes of the WAV header, leaving only the samples.
    std::vector<std::uint8_t> data(recorded.begin() + 44, recorded.end());
    EXPECT_GT(audio_testing::toneShare(audio_testing::s16ToFloat(data), 8000, 600), 0.8);
    // After the clearing the pair is gone.
    Sim().hangup();
    EXPECT_NE(lineGetID(line, call, "wave/in", none), 0);
}

// RECORD writes a plain file: a pipe or a folder in its place is refused at once (the
// provider waited in the pipe for a reader when the recording ended, holding every call).
TEST_F(Provider, RecordingsGoIntoPlainFilesOnly) {
    audio_testing::TempDir dir;
    const std::uint32_t call = Sim().call("1", "2");
    lineAnswer(call);
    ASSERT_TRUE(PumpUntil([&] { return States(call).size() == 2; }));
    const std::string pipe = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // An empty name gives the folder itself.
    for (const std::string& name : {pipe, dir.file("")}) {
        std::string error;
        EXPECT_FALSE(Sim().record(name, &error)) << name;
        EXPECT_EQ(error, "not a plain file: " + name);
    }
    // The refused names have not changed the port, so a proper recording still starts.
    ASSERT_TRUE(Sim().record(dir.file("rec.wav")));
    Sim().stop();
    // No audio has passed, so a file with nothing but its header, 44 bytes, is enough.
    EXPECT_GE(audio_testing::readFile(dir.file("rec.wav")).size(), 44u);
}

TEST_F(Provider, ControlLinesAndTheirErrors) {
    // The rows run in order on one simulator and build on each other, so moving one can change its
    // reply. ANSWER fails while there is no call, BUSY ends the call that CALL made, LOG is empty
    // because CLEAR came just before, and the last CALL fails because CLOSE took the line away.
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {"", "ERR empty command"},
        {"FOO", "ERR unknown command FOO"},
        {"CALL 1", "ERR usage: CALL <calling> <called>"},
        {"STATE", "OK idle 0 - -"},
        {"ANSWER", "ERR no outgoing call to answer"},
        {"HANGUP", "ERR no call"},
        {"HANGUP x", "ERR usage: HANGUP [mode]"},
        {"DTMF", "ERR usage: DTMF <digits>"},
        {"PLAY", "ERR usage: PLAY <file.wav>"},
        {"PLAY /no/such.wav", "ERR cannot read /no/such.wav"},
        {"RECORD /tmp/x.wav", "ERR no connected call"},
        {"HOOK 3", "ERR usage: HOOK <1|2|4|8> (with an open phone)"},
        {"HOOK 2", "ERR usage: HOOK <1|2|4|8> (with an open phone)"},
        {"REQUEST", "ERR usage: REQUEST <number>"},
        {"CALL 0301234 5551", "OK "},
        {"STATE", "OK alerting "},
        {"DTMF 12", "OK"},
        {"BUSY", "OK"},
        {"CLEAR", "OK"},
        {"LOG", "OK 0"},
        {"CALL 0301234 5551", "OK "},
        {"CLOSE", "OK"},
        {"STATE", "OK idle 0 - -"},
        {"CLOSE", "ERR no line is open"},
        {"CALL 0301234 5551", "ERR no line is open"},
    };
    // Only the start of each reply is compared, since call handles differ: "OK " accepts any
    // handle after CALL, and "OK alerting " leaves the rest of the state open.
    for (const auto& c : cases)
        EXPECT_EQ(Sim().control(c.line).substr(0, std::strlen(c.reply)), c.reply) << c.line;
    // The closing is told to the line's application, once.
    ASSERT_TRUE(PumpUntil([this] {
        return std::any_of(messages.begin(), messages.end(),
                           [](const LineMessage& m) { return m.message == kLineClose; });
    }));
    // The table has two CLOSE rows, but only the first found an open line, so there must be
    // exactly one message.
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [this](const LineMessage& m) {
                                return m.message == kLineClose && m.device == line;
                            }),
              1);
    // PLAY takes a plain file: a pipe or a folder is refused at once (the provider waited
    // in a pipe for a writer, and its calls' audio stood still).
    audio_testing::TempDir dir;
    // No line is open any more, yet the reply is about the file: play() examines the file before
    // it looks for a call.
    const std::string pipe = dir.file("pipe.wav");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& name : {pipe, dir.file("")})
        EXPECT_EQ(Sim().control("PLAY " + name), "ERR not a plain file: " + name);
}

TEST_F(Provider, TheControlSocketServesItsOwnUser) {
    audio_testing::TempDir dir;
    const std::string path = dir.file("tapisim.sock");
    ::setenv("TAPISIM_CONTROL", path.c_str(), 1);
    // The application from SetUp started with the socket disabled. It is closed so that the next
    // lineInitialize is again the first one and opens the socket at the path just set. The new
    // handle replaces app, so TearDown shuts that one down.
    lineShutdown(app);
    Sim().setControlSocketEnabled(true);
    ASSERT_EQ(lineInitialize([](const LineMessage&) {}, "test", app, devices), 0);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const char request[] = "STATE\n";
    // Leaves out the string's closing zero, so 6 bytes go out, ending with the newline that ends
    // the request.
    ASSERT_EQ(::write(fd, request, sizeof request - 1), ssize_t(sizeof request - 1));
    std::string reply;
    // Reading stops at the newline because the connection stays open after the reply. The test
    // blocks here without running the event loop, so the answer has to come from another thread.
    char ch;
    while (::read(fd, &ch, 1) == 1 && ch != '\n') reply += ch;
    ::close(fd);
    EXPECT_EQ(reply, "OK idle 0 - -");
    // Stops the server while the folder that holds its socket still exists.
    Sim().setControlSocketEnabled(false);
    ::unsetenv("TAPISIM_CONTROL");
}

}  // namespace
}  // namespace platform::tapi
