/*
 * Drives wave devices through the null and file backends, so no sound hardware is needed, and
 * checks the mixer's volume handling. A Recorder passed as the callback instance collects messages
 * on the driver thread, while the test thread blocks in waitHeaders until enough buffers are back.
 * Buffers supplies the memory and headers that the device borrows. The environment variable and
 * the two test switches are process-wide, so the fixture sets them again before each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>

#include "platform/audio/mixer.h"
#include "platform/audio/riff_file.h"
#include "platform/audio/tests/wav_fixtures.h"
#include "platform/audio/wave_device.h"

using namespace platform::audio;
using namespace std::chrono_literals;

namespace {

// Records every callback; waits for a count with a time-out.
struct Recorder {
    // Guards the vectors below, which the driver thread fills while the test thread waits.
    std::mutex m;
    std::condition_variable cv;
    std::vector<unsigned> messages;
    std::vector<WaveHeader*> headers;
    // Copied inside the callback, because queueing a header again sets its bytesRecorded to 0.
    std::vector<uint32_t> recorded;

    static void callback(WaveDevice*, unsigned msg, uintptr_t instance, uintptr_t p1, uintptr_t) {
        auto* r = reinterpret_cast<Recorder*>(instance);
        std::lock_guard lock(r->m);
        r->messages.push_back(msg);
        // Open and close messages carry 0 here, so they count as messages but not as returned
        // headers.
        if (p1) {
            auto* h = reinterpret_cast<WaveHeader*>(p1);
            r->headers.push_back(h);
            r->recorded.push_back(h->bytesRecorded);
        }
        r->cv.notify_all();
    }
    bool waitHeaders(size_t n) {
        std::unique_lock lock(m);
        // The time-out turns a lost callback into a failed assertion instead of a test that hangs.
        return cv.wait_for(lock, 10s, [&] { return headers.size() >= n; });
    }
};

class WaveDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("KALVEX_AUDIO", "null", 1);
        // A test may leave devices held, which would stall the next one's transfers.
        setNullDeviceHeld(false);
        setCloseStillPlayingCount(0);
    }
    // 2 bytes a frame at 8000 Hz make 16000 bytes a second, the figure behind the buffer sizes
    // below.
    WaveFormat format = WaveFormat::pcm(1, 8000, 16);
};

struct Buffers {
    explicit Buffers(size_t count, uint32_t size)
        : data(count, std::vector<char>(size)), headers(count) {
        for (size_t i = 0; i < count; ++i) {
            // The headers keep raw pointers into data, and the device keeps pointers to the
            // headers, so neither vector may be resized while in use.
            headers[i].data = data[i].data();
            headers[i].bufferLength = size;
        }
    }
    std::vector<std::vector<char>> data;
    std::vector<WaveHeader> headers;
};

}  // namespace

TEST_F(WaveDeviceTest, PlaysQueuedBuffersInOrderOnTheDriverThread) {
    // Declared before the device so that it is destroyed after it: destroying a device that is
    // still open runs more callbacks.
    Recorder rec;
    std::unique_ptr<WaveDevice> dev;
    ASSERT_EQ(waveOutOpen(dev, kWaveMapper, format, Recorder::callback, uintptr_t(&rec),
                          kCallbackFunction),
              kWaveOk);
    Buffers b(6, 160);  // 10 ms each
    for (auto& h : b.headers) {
        ASSERT_EQ(dev->prepareHeader(&h), kWaveOk);
        ASSERT_EQ(dev->queue(&h), kWaveOk);
    }
    ASSERT_TRUE(rec.waitHeaders(6));
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(rec.headers[i], &b.headers[i]);
        EXPECT_TRUE(b.headers[i].flags & kHeaderDone);
        EXPECT_FALSE(b.headers[i].flags & kHeaderInQueue);
    }
    // Closing works right after the sixth callback because a buffer leaves the queue before its
    // callback runs.
    ASSERT_EQ(dev->close(), kWaveOk);
    std::lock_guard lock(rec.m);
    EXPECT_EQ(rec.messages.front(), unsigned(kOutOpen));
    EXPECT_EQ(rec.messages.back(), unsigned(kOutClose));
    // One open, six done and one close message. Closing joins the driver thread, so the close
    // message has arrived by now.
    EXPECT_EQ(rec.messages.size(), 8u);
}

TEST_F(WaveDeviceTest, ResetReturnsEveryBufferBeforeItReturns) {
    // Nothing is transferred while held, so all five buffers are certain to be queued still when
    // close and unprepareHeader are tried.
    setNullDeviceHeld(true);
    Recorder rec;
    std::unique_ptr<WaveDevice> dev;
    ASSERT_EQ(waveOutOpen(dev, 0, format, Recorder::callback, uintptr_t(&rec), kCallbackFunction),
              kWaveOk);
    Buffers b(5, 16000);
    for (auto& h : b.headers) {
        dev->prepareHeader(&h);
        dev->queue(&h);
    }
    EXPECT_EQ(dev->close(), kWaveStillPlaying);
    EXPECT_EQ(dev->unprepareHeader(&b.headers[0]), kWaveStillPlaying);
    ASSERT_EQ(dev->reset(), kWaveOk);
    {
        // No waiting is needed: reset returns only after the driver thread has run the callbacks.
        std::lock_guard lock(rec.m);
        ASSERT_EQ(rec.headers.size(), 5u);
        for (size_t i = 0; i < 5; ++i) EXPECT_EQ(rec.headers[i], &b.headers[i]);
    }
    EXPECT_EQ(dev->unprepareHeader(&b.headers[0]), kWaveOk);
    // Unpreparing cleared the prepared flag, and queue refuses a header without it.
    EXPECT_EQ(dev->queue(&b.headers[0]), kWaveUnprepared);
    // The device is still held, yet closing succeeds, since the driver thread looks at the closing
    // flag before the hold.
    EXPECT_EQ(dev->close(), kWaveOk);
}

TEST_F(WaveDeviceTest, RefusesBadFormatsAndDevices) {
    std::unique_ptr<WaveDevice> dev;
    EXPECT_EQ(waveOutOpen(dev, 0, WaveFormat{}, nullptr, 0, 0), kWaveBadFormat);
    // 24 bits is a PCM format, but devices take only 8 or 16.
    EXPECT_EQ(waveOutOpen(dev, 0, WaveFormat::pcm(1, 8000, 24), nullptr, 0, 0), kWaveBadFormat);
    EXPECT_EQ(waveInOpen(dev, 3, format, nullptr, 0, 0), kWaveBadDeviceId);
    EXPECT_EQ(waveOutDeviceCount(), 1);
    WaveOutCaps caps;
    ASSERT_EQ(waveOutCaps(0, caps), kWaveOk);
    EXPECT_STREQ(caps.productName, "Null Output");
    // The variable is read on each open, so the change takes effect at once.
    setenv("KALVEX_AUDIO", "bogus", 1);
    EXPECT_EQ(waveOutOpen(dev, 0, format, nullptr, 0, 0), kWaveNoDriver);
}

TEST_F(WaveDeviceTest, NullInputRecordsSilenceAfterStartAndStopReturnsTheCurrentBuffer) {
    Recorder rec;
    std::unique_ptr<WaveDevice> dev;
    ASSERT_EQ(waveInOpen(dev, 0, WaveFormat::pcm(1, 8000, 8), Recorder::callback, uintptr_t(&rec),
                         kCallbackFunction),
              kWaveOk);
    // At one byte a frame and 8000 Hz, 80 bytes last 10 ms.
    Buffers b(3, 80);
    for (auto& h : b.headers) {
        // A value other than silence shows that the device really wrote to the buffer.
        std::fill(h.data, h.data + h.bufferLength, 7);
        dev->prepareHeader(&h);
        dev->queue(&h);
    }
    ASSERT_EQ(dev->start(), kWaveOk);
    ASSERT_TRUE(rec.waitHeaders(2));
    EXPECT_EQ(rec.recorded[0], 80u);
    // 8-bit PCM is unsigned, so silence is the midpoint 0x80 and not 0.
    EXPECT_EQ(b.data[0], std::vector<char>(80, char(0x80)));
    // A long buffer comes back early, partly filled, when recording stops.
    ASSERT_TRUE(rec.waitHeaders(3));
    // 80000 bytes would take 10 seconds to fill, far longer than the time before stop.
    Buffers longOne(1, 80000);
    dev->prepareHeader(&longOne.headers[0]);
    dev->queue(&longOne.headers[0]);
    ASSERT_EQ(dev->stop(), kWaveOk);
    ASSERT_TRUE(rec.waitHeaders(4));
    EXPECT_LT(rec.recorded[3], 80000u);
    EXPECT_EQ(dev->close(), kWaveOk);
}

TEST_F(WaveDeviceTest, FileDevicePlaysIntoAWaveFileAndRecordsFromOne) {
    audio_testing::TempDir dir;
    setenv("KALVEX_AUDIO", ("file:" + dir.path().string()).c_str(), 1);
    Recorder rec;
    std::unique_ptr<WaveDevice> dev;
    ASSERT_EQ(waveOutOpen(dev, 0, format, Recorder::callback, uintptr_t(&rec), kCallbackFunction),
              kWaveOk);
    Buffers b(2, 4);
    std::copy_n("abcd", 4, b.data[0].begin());
    std::copy_n("efgh", 4, b.data[1].begin());
    for (auto& h : b.headers) {
        dev->prepareHeader(&h);
        dev->queue(&h);
    }
    ASSERT_TRUE(rec.waitHeaders(2));
    // The endpoint is destroyed in close, so the file is compared after that.
    ASSERT_EQ(dev->close(), kWaveOk);
    dev.reset();
    std::vector<uint8_t> data = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    // Compares the whole file, header included: 44 bytes ahead of the 8 data bytes.
    EXPECT_EQ(audio_testing::readFile(dir.file("out-1.wav")),
              audio_testing::pcmWave(1, 8000, 16, data));

    // Recording: the file's bytes, then silence.
    audio_testing::RiffBytes{audio_testing::pcmWave(1, 8000, 16, {1, 2, 3, 4, 5, 6})}.save(
        dir.file("in.wav"));
    Recorder in;
    ASSERT_EQ(waveInOpen(dev, 0, format, Recorder::callback, uintptr_t(&in), kCallbackFunction),
              kWaveOk);
    Buffers r(2, 4);
    for (auto& h : r.headers) {
        dev->prepareHeader(&h);
        dev->queue(&h);
    }
    dev->start();
    ASSERT_TRUE(in.waitHeaders(2));
    EXPECT_EQ(r.data[0], (std::vector<char>{1, 2, 3, 4}));
    // The file holds 6 bytes: the first buffer takes 4, the second the last 2 and then zeros,
    // which are silence at 16 bits.
    EXPECT_EQ(r.data[1], (std::vector<char>{5, 6, 0, 0}));
    EXPECT_EQ(dev->close(), kWaveOk);
    std::unique_ptr<WaveDevice> other;
    // The file is mono, so opening it as stereo is refused.
    EXPECT_EQ(waveInOpen(other, 0, WaveFormat::pcm(2, 8000, 16), nullptr, 0, 0), kWaveBadFormat);
}

TEST_F(WaveDeviceTest, CloseCanBeToldToAnswerStillPlaying) {
    std::unique_ptr<WaveDevice> dev;
    ASSERT_EQ(waveOutOpen(dev, 0, format, nullptr, 0, 0), kWaveOk);
    // No buffer is queued, so the two refusals come from this counter alone. The third call
    // closes, and the fourth finds the device closed.
    setCloseStillPlayingCount(2);
    EXPECT_EQ(dev->close(), kWaveStillPlaying);
    EXPECT_EQ(dev->close(), kWaveStillPlaying);
    EXPECT_EQ(dev->close(), kWaveOk);
    EXPECT_EQ(dev->close(), kWaveInvalidHandle);
}

TEST_F(WaveDeviceTest, MixerKeepsVolumesPerLine) {
    std::unique_ptr<Mixer> mixer;
    ASSERT_EQ(Mixer::open(0, mixer), kMixerOk);
    MixerLine speakers, wave;
    ASSERT_EQ(mixer->destination(MixerLineType::Speakers, speakers), kMixerOk);
    ASSERT_EQ(mixer->source(speakers, 0, wave), kMixerOk);
    EXPECT_EQ(wave.type, MixerLineType::WaveOut);
    EXPECT_EQ(mixer->source(speakers, 1, wave), kMixerInvalidLine);
    MixerControl control;
    ASSERT_EQ(mixer->volumeControl(wave, control), kMixerOk);
    // 70000 is above the 16-bit range and must read back as 65535, while 100 comes back unchanged.
    uint32_t set[2] = {100, 70000}, got[2] = {};
    ASSERT_EQ(mixer->setValues(control, 2, set), kMixerOk);
    ASSERT_EQ(mixer->getValues(control, 2, got), kMixerOk);
    EXPECT_EQ(got[0], 100u);
    EXPECT_EQ(got[1], 65535u);
    EXPECT_EQ(Mixer::open(1, mixer), kMixerBadDeviceId);
}
