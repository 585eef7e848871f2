// The asynchronous sound player: pause holds a sound, which then goes on; stop ends it.

#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

#include "platform/audio/sound_player.h"
#include "platform/audio/tests/wav_fixtures.h"

namespace platform::audio {
namespace {

using namespace std::chrono_literals;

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

}  // namespace
}  // namespace platform::audio
