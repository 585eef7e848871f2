#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <csignal>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/audio/tests/wav_fixtures.h"
#include "telephony/devices/wave_out.h"
#include "telephony/devices/wave_stream.h"

using namespace telephony;
using namespace std::chrono_literals;
namespace pa = platform::audio;

namespace {

// Counts events; waits for a count with a time-out.
struct Counter {
    std::mutex m;
    std::condition_variable cv;
    int count = 0;
    std::thread::id thread;
    void hit() {
        std::lock_guard lock(m);
        ++count;
        thread = std::this_thread::get_id();
        cv.notify_all();
    }
    int value() {
        std::lock_guard lock(m);
        return count;
    }
    bool waitFor(int n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] { return count >= n; });
    }
};

class WaveOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KALVEX_AUDIO", "null", 1);
        pa::setNullDeviceHeld(false);
        pa::setCloseStillPlayingCount(0);
    }
    void Configure(TWaveOut& w) {
        w.SetSamples(TSamples::_8kHz);
        w.SetStereo(TStereo::disable);
        w.SetBits(TBits::_16);
        w.OnDone = [this](QObject*) { done.hit(); };
        w.OnOpen = [this](QObject*) { opened.hit(); };
    }
    Counter done, opened;
    audio_testing::TempDir dir;
};

}  // namespace

TEST_F(WaveOutTest, PlaysBlocksAndReportsEachOnTheDriverThread) {
    TWaveOut w;
    Configure(w);
    ASSERT_EQ(w.Open(), 0);
    EXPECT_EQ(w.Open(), 0);  // already open: nothing changes
    std::vector<char> block(160);
    for (int i = 0; i < 5; ++i) w.Write(block.data(), 160);
    ASSERT_TRUE(done.waitFor(5));
    ASSERT_TRUE(opened.waitFor(1));
    EXPECT_NE(done.thread, std::this_thread::get_id());
    EXPECT_TRUE(w.CanWrite());
    EXPECT_EQ(w.Close(), 0);
    EXPECT_FALSE(w.IsOpen());
    EXPECT_EQ(w.Close(), 0);
}

TEST_F(WaveOutTest, AnUnsetFormatCannotOpen) {
    TWaveOut w;
    EXPECT_EQ(w.Open(), pa::kWaveBadFormat);
    EXPECT_FALSE(w.IsOpen());
}

TEST_F(WaveOutTest, FifteenBlocksAtMostAndResetReturnsThemAll) {
    pa::setNullDeviceHeld(true);  // the device plays nothing back
    TWaveOut w;
    Configure(w);
    w.SetSaveToFile(dir.file("rec.wav"));
    ASSERT_EQ(w.Open(), 0);
    std::vector<char> block(100);
    for (int i = 0; i < 16; ++i) w.Write(block.data(), 100);
    EXPECT_FALSE(w.CanWrite());
    w.Reset();
    EXPECT_EQ(done.value(), 15);  // every queued block came back, the 16th was dropped
    EXPECT_TRUE(w.CanWrite());
    EXPECT_EQ(w.Close(), 0);
    w.SetSaveToFile("");
    EXPECT_EQ(std::filesystem::file_size(dir.file("rec.wav")),
              44u + 15 * 100);  // not recorded either
}

TEST_F(WaveOutTest, RecordsAnExact44ByteHeaderWithoutADevice) {
    TWaveOut w;
    Configure(w);
    w.SetSaveToFile("");  // nothing runs: no file
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    w.SetSaveToFile(dir.file("a.wav"));
    std::vector<uint8_t> data(1000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
    w.Write(data.data(), 600);
    EXPECT_EQ(done.count, 1);  // paced like a device
    w.Write(data.data() + 600, 400);
    EXPECT_EQ(done.count, 2);
    w.SetSaveToFile(dir.file("b.wav"));  // finishes the first, starts the second
    w.Write(data.data(), 2);
    w.SetSaveToFile("");
    EXPECT_EQ(audio_testing::readFile(dir.file("a.wav")),
              audio_testing::pcmWave(1, 8000, 16, data));
    EXPECT_EQ(audio_testing::readFile(dir.file("b.wav")),
              audio_testing::pcmWave(1, 8000, 16, {0, 1}));
    EXPECT_EQ(w.SaveToFile(), "");

    // It reads back through the WAVE reader with a complete format and its sample count.
    auto s = TDSMMIOWaveStream::CreateFromFile(dir.file("a.wav"));
    ASSERT_NE(s, nullptr);
    auto* f = dynamic_cast<TDSWaveStreamFormat*>(s->GetFormat());
    EXPECT_TRUE(f->Format().IsComplete());
    EXPECT_EQ(f->Fact().SampleLength, 500u);

    // The header follows the properties when the recording starts.
    TWaveOut stereo;
    stereo.SetSamples(TSamples::_44kHz);
    stereo.SetStereo(TStereo::enable);
    stereo.SetBits(TBits::_8);
    stereo.SetSaveToFile(dir.file("c.wav"));
    stereo.Write(data.data(), 4);
    stereo.SetSaveToFile("");
    EXPECT_EQ(audio_testing::readFile(dir.file("c.wav")),
              audio_testing::pcmWave(2, 44100, 8, {0, 1, 2, 3}));
}

// A program killed while it records leaves the file as it stands after its last write: at
// each write in turn the file is a whole WAVE file of everything recorded so far.
TEST_F(WaveOutTest, ARecordingIsAWholeFileAfterEachWrite) {
    TWaveOut w;
    Configure(w);
    w.SetSaveToFile(dir.file("m.wav"));
    std::vector<uint8_t> data;
    for (uint16_t size : {uint16_t(0), uint16_t(2048), uint16_t(2), uint16_t(4096)}) {
        const size_t at = data.size();
        for (size_t i = 0; i < size; ++i) data.push_back(uint8_t(at + i));
        if (size) w.Write(data.data() + at, size);
        EXPECT_EQ(audio_testing::readFile(dir.file("m.wav")),
                  audio_testing::pcmWave(1, 8000, 16, data))
            << "after " << data.size() << " bytes";
    }
    w.SetSaveToFile("");
    EXPECT_EQ(audio_testing::readFile(dir.file("m.wav")),
              audio_testing::pcmWave(1, 8000, 16, data));
}

TEST_F(WaveOutTest, AWriteErrorEndsTheRecording) {
    TWaveOut w;
    Configure(w);
    w.SetSaveToFile("/dev/full");
    EXPECT_EQ(w.SaveToFile(), "");
    w.SetSaveToFile(dir.file("no/such/folder.wav"));
    EXPECT_EQ(w.SaveToFile(), dir.file("no/such/folder.wav"));  // the name stays, nothing runs
    w.Write("ab", 2);
    EXPECT_EQ(done.count, 0);
}

// A line left open for days: a recording ends with the last block that its header can state
// (4 GB less the header's 36 bytes after the RIFF size), and that end is reported once; the
// sizes never wrap round to a short message.  The blocks go to /dev/null, which takes them
// without a disk.
TEST_F(WaveOutTest, ARecordingEndsWhereItsHeaderCanStateNoMore) {
    TWaveOut w;
    Configure(w);
    std::vector<size_t> reportedAt;
    size_t block = 0;
    w.OnRecordError = [&](const std::string&) { reportedAt.push_back(block); };
    w.SetSaveToFile("/dev/null");
    ASSERT_EQ(w.SaveToFile(), "/dev/null");
    const std::vector<uint8_t> data(65535, 0x55);
    // 65536 blocks fit below UINT32_MAX - 36 bytes; the 65537th does not.
    for (block = 1; block <= 65540; ++block) w.Write(data.data(), uint16_t(data.size()));
    EXPECT_EQ(reportedAt, std::vector<size_t>{65537});
    w.SetSaveToFile("");
    EXPECT_EQ(reportedAt.size(), 1u);
}

// A disk that fills while a recording runs (at each byte in turn: in the header, between
// blocks, inside one): the file keeps the whole blocks written so far and states just them,
// a file without a whole header goes, and the failure is reported once.
TEST_F(WaveOutTest, ADiskThatFillsKeepsTheWholeBlocksAndIsReported) {
    std::vector<uint8_t> data(400);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    for (rlim_t room : {0, 20, 43, 44, 45, 143, 144, 250, 344, 443, 444}) {
        SCOPED_TRACE(room);
        const std::string file = dir.file("r" + std::to_string(room) + ".wav");
        std::vector<std::string> reported;
        TWaveOut w;
        Configure(w);
        w.OnRecordError = [&](const std::string& f) { reported.push_back(f); };
        rlimit small = limit;
        small.rlim_cur = room;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        w.SetSaveToFile(file);
        for (size_t at = 0; at < data.size(); at += 100) w.Write(data.data() + at, 100);
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const std::vector<std::string> once{file};
        if (room < 44) {
            EXPECT_FALSE(std::filesystem::exists(file));
            EXPECT_EQ(w.SaveToFile(), "");
            EXPECT_EQ(reported, once);
            continue;
        }
        EXPECT_EQ(reported, room < 444 ? once : std::vector<std::string>{});
        EXPECT_EQ(w.SaveToFile(), file);  // the name stays until its call ends
        const size_t kept = (room - 44) / 100 * 100;
        const std::vector<uint8_t> whole(data.begin(), data.begin() + long(kept));
        EXPECT_EQ(audio_testing::readFile(file), audio_testing::pcmWave(1, 8000, 16, whole));
        w.SetSaveToFile("");
        EXPECT_EQ(audio_testing::readFile(file), audio_testing::pcmWave(1, 8000, 16, whole));
        EXPECT_EQ(reported.size(), room < 444 ? 1u : 0u);
    }
    std::signal(SIGXFSZ, oldHandler);
}

TEST_F(WaveOutTest, CloseGivesUpAfterASecondAndKeepsTheDevice) {
    TWaveOut w;
    Configure(w);
    ASSERT_EQ(w.Open(), 0);
    pa::setCloseStillPlayingCount(1000000);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(w.Close(), pa::kWaveStillPlaying);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 1000ms);
    EXPECT_LT(took, 5000ms);
    EXPECT_TRUE(w.IsOpen());  // not lost: it can still be closed
    pa::setCloseStillPlayingCount(0);
    EXPECT_EQ(w.Close(), 0);
    EXPECT_FALSE(w.IsOpen());
}

TEST_F(WaveOutTest, VolumeHalvesAndDevices) {
    TWaveOut w;
    ASSERT_EQ(w.SetVolume(0x1234ABCDu), 0);
    EXPECT_EQ(w.GetVolume(), 0x1234ABCDu);
    EXPECT_EQ(w.GetNumDevs(), 1);
    EXPECT_EQ(w.NumDevs, 1);
    pa::WaveOutCaps caps;
    EXPECT_EQ(w.GetDevCaps(0, caps), 0);
    EXPECT_STREQ(caps.productName, "Null Output");
}
