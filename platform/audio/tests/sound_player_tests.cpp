// The sound player: pause holds a sound, which then goes on; stop ends it; a sound in memory
// plays to its end before its call returns.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <thread>
#include <vector>

#include "platform/audio/sound_player.h"
#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's count of the bytes the heap holds.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif
#include "platform/audio/tests/wav_fixtures.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(SoundPlayer, PauseHoldsTheSoundAndStopEndsIt) {
    setenv("KALVEX_AUDIO", "null", 1);
    audio_testing::TempDir dir;
    const std::string file = (dir.path() / "tone.wav").string();
    // 0.6 s: the null device plays in real time.
    audio_testing::writeSndfile(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                audio_testing::sine(4800, 1, 8000, 440, 0.5));
    ASSERT_TRUE(playSoundAsync(file));
    EXPECT_TRUE(soundPlaying());
    pauseSound(true);
    EXPECT_TRUE(soundPaused());
    std::this_thread::sleep_for(900ms);  // longer than the sound: held, it has not ended
    EXPECT_TRUE(soundPlaying());
    pauseSound(false);
    EXPECT_FALSE(soundPaused());
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (soundPlaying() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(soundPlaying());  // it went on to its end

    ASSERT_TRUE(playSoundAsync(file));
    pauseSound(true);
    stopSound();
    EXPECT_FALSE(soundPlaying());
    EXPECT_FALSE(soundPaused());
    EXPECT_FALSE(playSoundAsync((dir.path() / "missing.wav").string()));
}

// A sound too long for the memory the program may use (here its decoding throws as an
// allocation would) is refused like an unreadable one, and the next one plays.
TEST(SoundPlayer, ASoundTooLongForTheMemoryIsRefused) {
    setenv("KALVEX_AUDIO", "null", 1);
    audio_testing::TempDir dir;
    const std::string file = (dir.path() / "tone.wav").string();
    audio_testing::writeSndfile(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                audio_testing::sine(800, 1, 8000, 440, 0.5));
    soundDecodeHook = [] { throw std::bad_alloc(); };
    EXPECT_FALSE(playSoundAsync(file));
    soundDecodeHook = nullptr;
    EXPECT_TRUE(playSoundAsync(file));
    stopSound();
}

// A folder or a pipe in a sound's place is no sound, and the call does not wait for a writer.
TEST(SoundPlayer, OnlyAPlainFileIsASound) {
    setenv("KALVEX_AUDIO", "null", 1);
    audio_testing::TempDir dir;
    const fs::path pipe = dir.path() / "ring.wav";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder.wav");
    EXPECT_FALSE(playSoundAsync(pipe.string()));
    EXPECT_FALSE(playSoundAsync((dir.path() / "folder.wav").string()));
    EXPECT_FALSE(soundPlaying());
}

// A sound file without samples (a message the caller left nothing on) is a sound: it stops
// the one playing and plays nothing.  Held in memory, it is no sound for the device.
TEST(SoundPlayer, ASoundWithoutSamplesStopsTheOnePlayingAndPlaysNothing) {
    setenv("KALVEX_AUDIO", "null", 1);
    audio_testing::TempDir dir;
    audio_testing::writeSndfile(dir.file("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                audio_testing::sine(80000, 1, 8000, 440, 0.5));
    const std::vector<uint8_t> none = audio_testing::pcmWave(1, 8000, 16, {});
    std::ofstream(dir.file("none.wav"), std::ios::binary)
        .write(reinterpret_cast<const char*>(none.data()), std::streamsize(none.size()));
    ASSERT_TRUE(playSoundAsync(dir.file("long.wav")));
    EXPECT_TRUE(playSoundAsync(dir.file("none.wav")));
    EXPECT_FALSE(soundPlaying());
    EXPECT_FALSE(playSoundMemory(none.data(), none.size()));
}

// A compressed sound whose header claims far more samples than it holds (here a FLAC stream
// info of 2^26 - 1 frames of eight channels, a gigabyte, over half a second of sound) costs
// the memory of the samples that are there, not of the claim.
TEST(SoundPlayer, AHeaderThatClaimsMoreSamplesThanThereAreAllocatesNothingForThem) {
#if defined(__SANITIZE_ADDRESS__)
    setenv("KALVEX_AUDIO", "null", 1);
    audio_testing::TempDir dir;
    const std::string file = (dir.path() / "ring.flac").string();
    audio_testing::writeSndfile(file, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 8,
                                audio_testing::sine(4000, 8, 8000, 440, 0.5));
    {
        // The stream info's last 36 bits before its checksum count the frames.
        std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(22);
        f.write("\x03\xff\xff\xff", 4);
    }
    SF_INFO info{};
    SNDFILE* sf = sf_open(file.c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    sf_close(sf);
    ASSERT_EQ(info.frames, (sf_count_t(1) << 26) - 1) << "the claim reaches the reader";
    const size_t before = __sanitizer_get_current_allocated_bytes();
    ASSERT_TRUE(playSoundAsync(file));
    const size_t during = __sanitizer_get_current_allocated_bytes();
    stopSound();
    EXPECT_LT(during, before + (64u << 20));
#else
    GTEST_SKIP() << "counts the heap through the address sanitizer";
#endif
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(SoundPlayer, ASoundInMemoryPlaysToItsEndBeforeTheCallReturns) {
    audio_testing::TempDir dir;
    const std::string file = dir.file("tone.wav");
    // 0.2 s of 16-bit PCM: what the file device records must be these samples.
    const std::vector<float> tone = audio_testing::sine(1600, 1, 8000, 440, 0.5);
    audio_testing::writeSndfile(file, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, tone);
    const std::vector<uint8_t> bytes = fileBytes(file);
    fs::create_directory(dir.path() / "played");
    setenv("KALVEX_AUDIO", ("file:" + (dir.path() / "played").string()).c_str(), 1);
    EXPECT_TRUE(playSoundMemory(bytes.data(), bytes.size()));
    EXPECT_FALSE(soundPlaying());
    const std::string played = (dir.path() / "played" / "out-1.wav").string();
    ASSERT_TRUE(fs::exists(played));
    SF_INFO in{}, out{};
    SNDFILE* a = sf_open(file.c_str(), SFM_READ, &in);
    SNDFILE* b = sf_open(played.c_str(), SFM_READ, &out);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(out.frames, in.frames);
    EXPECT_EQ(out.samplerate, 8000);
    std::vector<int16_t> sa(size_t(in.frames)), sb(size_t(in.frames));
    sf_readf_short(a, sa.data(), in.frames);
    sf_readf_short(b, sb.data(), in.frames);
    sf_close(a);
    sf_close(b);
    EXPECT_EQ(sa, sb);

    // Not a sound, nothing at all, or no device to play on: false.
    const std::string text = "RIFF, but not a sound";
    EXPECT_FALSE(playSoundMemory(text.data(), text.size()));
    EXPECT_FALSE(playSoundMemory(nullptr, 0));
    setenv("KALVEX_AUDIO", "no-such-device", 1);
    EXPECT_FALSE(playSoundMemory(bytes.data(), bytes.size()));

    // A sound already playing stops for it.
    setenv("KALVEX_AUDIO", "null", 1);
    audio_testing::writeSndfile(dir.file("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                audio_testing::sine(80000, 1, 8000, 440, 0.5));
    ASSERT_TRUE(playSoundAsync(dir.file("long.wav")));
    EXPECT_TRUE(playSoundMemory(bytes.data(), bytes.size()));
    EXPECT_FALSE(soundPlaying());
}

// A stop from another thread ends a sound that is played in memory, and its call returns.
TEST(SoundPlayer, AStopEndsASoundPlayedInMemory) {
    setenv("KALVEX_AUDIO", "null", 1);
    audio_testing::TempDir dir;
    audio_testing::writeSndfile(dir.file("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1,
                                audio_testing::sine(8000 * 60, 1, 8000, 440, 0.5));
    const std::vector<uint8_t> bytes = fileBytes(dir.file("long.wav"));
    std::thread stopper([] {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!soundPlaying() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        stopSound();
    });
    EXPECT_TRUE(playSoundMemory(bytes.data(), bytes.size()));  // a minute, cut short
    stopper.join();
    EXPECT_FALSE(soundPlaying());
}

}  // namespace
}  // namespace platform::audio
