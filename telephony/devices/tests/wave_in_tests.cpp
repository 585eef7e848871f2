/*
 * Exercises TWaveIn against the null audio device and against WAVE files used in its place, by
 * checking which blocks reach OnData. The fixture's handler copies each block into a shared vector
 * under a mutex, since the device reports asynchronously and device tests must wait for a count. A
 * file source reports inside AddBuffer on the calling thread, so the file tests look at the vector
 * straight after the call. SetSamples, SetStereo and SetBits come before Open or a file source,
 * and fix the 8 kHz mono 16-bit layout behind the expected sizes.
 */
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>

#include "platform/audio/tests/wav_fixtures.h"
#include "telephony/devices/wave_in.h"

using namespace telephony;
using namespace std::chrono_literals;
namespace pa = platform::audio;

namespace {

// The null device is chosen before the component opens its mixer.
struct NullAudio {
    NullAudio() { setenv("KALVEX_AUDIO", "null", 1); }
};

// NullAudio is a base and not a member because bases are constructed first, so the variable is set
// before w exists.
class WaveInTest : public ::testing::Test, NullAudio {
protected:
    void SetUp() override {
        // These switches outlive a test: one test below leaves the device held, so each starts by
        // clearing them.
        pa::setNullDeviceHeld(false);
        pa::setCloseStillPlayingCount(0);
        w.SetSamples(TSamples::_8kHz);
        w.SetStereo(TStereo::disable);
        w.SetBits(TBits::_16);
        w.OnData = [this](void* data, uint16_t size) {
            std::lock_guard lock(m);
            auto* p = static_cast<uint8_t*>(data);
            // Copies the bytes, because tests hand the same buffer in again and its old content is
            // overwritten.
            blocks.emplace_back(p, p + size);
            cv.notify_all();
        };
    }
    // The predicate also counts blocks that arrived before the call; false means that 10 seconds
    // passed without n blocks.
    bool waitBlocks(size_t n) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, 10s, [&] { return blocks.size() >= n; });
    }
    std::string tone(const std::string& name, int rate, int channels, size_t frames) {
        std::string path = dir.file(name);
        audio_testing::writeSndfile(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, channels,
                                    audio_testing::sine(frames, channels, rate, 440));
        return path;
    }

    TWaveIn w;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::vector<uint8_t>> blocks;
    audio_testing::TempDir dir;
};

}  // namespace

TEST_F(WaveInTest, RecordsFromTheDeviceAndReportsNothingWhileClosing) {
    ASSERT_EQ(w.Open(), 0);
    // Filled with 5 so that the zeros expected below prove that the device wrote into the buffer.
    std::vector<std::vector<char>> buffers(3, std::vector<char>(160, 5));
    for (auto& b : buffers) w.AddBuffer(b.data(), 160);
    ASSERT_TRUE(waitBlocks(3));
    EXPECT_EQ(blocks[0], std::vector<uint8_t>(160, 0));  // silence
    // At 16000 bytes a second this buffer takes four seconds to fill, so Close finds it
    // unfinished.
    std::vector<char> longOne(64000);
    w.AddBuffer(longOne.data(), 64000);  // comes back while closing
    EXPECT_EQ(w.Close(), 0);
    std::lock_guard lock(m);
    EXPECT_EQ(blocks.size(), 3u);
}

TEST_F(WaveInTest, FileSourceShorterThanABuffer) {
    std::string path = tone("short.wav", 8000, 1, 50);  // 100 bytes
    w.SetLoadFromFile(path + "   ");
    EXPECT_EQ(w.LoadFromFile(), path);
    ASSERT_TRUE(w.HasFileSource());
    std::vector<char> buf(160);
    w.AddBuffer(buf.data(), 160);  // reported at once, on this thread
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].size(), 100u);
    w.AddBuffer(buf.data(), 160);
    EXPECT_EQ(blocks.size(), 1u);
    // The second AddBuffer finds no bytes left: it reports nothing, closes the source and clears
    // the name.
    EXPECT_EQ(w.LoadFromFile(), "");  // the end of the file
    EXPECT_FALSE(w.HasFileSource());
}

TEST_F(WaveInTest, NamesThatDoNotOpenAndBlankNames) {
    w.SetLoadFromFile(dir.file("missing.wav"));
    EXPECT_EQ(w.LoadFromFile(), dir.file("missing.wav"));
    EXPECT_FALSE(w.HasFileSource());
    audio_testing::RiffBytes{{'n', 'o', 't', ' ', 'w', 'a', 'v', 'e'}}.save(dir.file("bad.wav"));
    w.SetLoadFromFile(dir.file("bad.wav"));
    EXPECT_FALSE(w.HasFileSource());
    w.SetLoadFromFile(tone("t.wav", 8000, 1, 800));
    ASSERT_TRUE(w.HasFileSource());
    w.SetLoadFromFile("    ");
    EXPECT_EQ(w.LoadFromFile(), "");
    EXPECT_FALSE(w.HasFileSource());
}

TEST_F(WaveInTest, AFileIsConvertedAndTakesPrecedenceOverTheDevice) {
    pa::setNullDeviceHeld(true);
    ASSERT_EQ(w.Open(), 0);
    w.SetLoadFromFile(tone("cd.wav", 44100, 2, 44100));  // one second, 44.1 kHz stereo
    ASSERT_TRUE(w.HasFileSource());
    std::vector<char> buf(2048);
    std::vector<float> samples;
    // One second converts to about 16000 bytes, or eight buffers; the limit of 100 stops a source
    // that never ends.
    for (int i = 0; i < 100 && w.HasFileSource(); ++i) {
        size_t before = blocks.size();
        w.AddBuffer(buf.data(), 2048);
        // The call that meets the end may report nothing, and blocks.back() would then be counted
        // twice.
        if (blocks.size() > before) {
            auto s = audio_testing::s16ToFloat(blocks.back());
            samples.insert(samples.end(), s.begin(), s.end());
        }
    }
    EXPECT_FALSE(w.HasFileSource());
    EXPECT_NEAR(double(samples.size()), 8000, 4);  // 8 kHz mono 16-bit
    EXPECT_GT(audio_testing::toneShare(samples, 8000, 440), 0.95);
    EXPECT_TRUE(w.CanAdd());  // nothing went to the device
    EXPECT_EQ(w.Close(), 0);
}

TEST_F(WaveInTest, SwitchingFilesPlaysTheSecondFromItsStart) {
    std::vector<uint8_t> first(400, 1), second(400, 2);
    audio_testing::RiffBytes{audio_testing::pcmWave(1, 8000, 16, first)}.save(dir.file("1.wav"));
    audio_testing::RiffBytes{audio_testing::pcmWave(1, 8000, 16, second)}.save(dir.file("2.wav"));
    w.SetLoadFromFile(dir.file("1.wav"));
    std::vector<char> buf(100);
    w.AddBuffer(buf.data(), 100);
    // 300 bytes of the first file are still unread here, and none may appear in the next block.
    w.SetLoadFromFile(dir.file("2.wav"));
    w.AddBuffer(buf.data(), 100);
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0], std::vector<uint8_t>(100, 1));
    EXPECT_EQ(blocks[1], std::vector<uint8_t>(100, 2));
    w.OnData = nullptr;  // without a handler the source closes
    w.AddBuffer(buf.data(), 100);
    EXPECT_EQ(w.LoadFromFile(), "");
}

TEST_F(WaveInTest, MicrophoneVolume) {
    ASSERT_EQ(w.SetVolume(0x00010002u), 0);
    EXPECT_EQ(w.GetVolume(), 0x00020002u);  // one uniform channel: the left value in both halves
    EXPECT_EQ(w.GetNumDevs(), 1);
}
