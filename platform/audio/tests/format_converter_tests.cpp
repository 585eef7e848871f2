#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/audio/format_converter.h"
#include "platform/audio/tests/wav_fixtures.h"

using namespace platform::audio;

namespace {

// Runs a whole source through a converter in blocks of `chunk` source bytes.
std::vector<uint8_t> convertAll(FormatConverter& c, const std::vector<uint8_t>& src,
                                size_t chunk = 4096, size_t dstSize = 4096) {
    std::vector<uint8_t> out, dst(dstSize), buf(chunk);
    ConversionHeader h;
    h.source = buf.data();
    h.sourceLength = uint32_t(chunk);
    h.destination = dst.data();
    h.destinationLength = uint32_t(dstSize);
    EXPECT_EQ(c.prepareHeader(h), kConvertOk);
    size_t pos = 0, held = 0;
    for (int guard = 0; guard < 1000000; ++guard) {
        size_t n = std::min(chunk - held, src.size() - pos);
        std::copy(src.begin() + long(pos), src.begin() + long(pos + n), buf.begin() + long(held));
        pos += n;
        held += n;
        bool end = pos == src.size();
        h.sourceLength = uint32_t(held);
        EXPECT_EQ(c.convert(h, end ? kConvertEnd : kConvertBlockAlign), kConvertOk);
        std::copy(buf.begin() + h.sourceLengthUsed, buf.begin() + long(held), buf.begin());
        held -= h.sourceLengthUsed;
        out.insert(out.end(), dst.begin(), dst.begin() + h.destinationLengthUsed);
        if (end && held == 0 && h.destinationLengthUsed == 0) break;
    }
    h.sourceLength = uint32_t(chunk);
    EXPECT_EQ(c.unprepareHeader(h), kConvertOk);
    return out;
}

std::vector<uint8_t> s16Bytes(const std::vector<int16_t>& v) {
    std::vector<uint8_t> b;
    for (int16_t s : v) {
        b.push_back(uint8_t(s & 0xFF));
        b.push_back(uint8_t((uint16_t(s) >> 8) & 0xFF));
    }
    return b;
}

// Runs sox with `args`; false when it is missing or fails.
bool runSox(std::vector<std::string> args) {
    args.insert(args.begin(), {"sox", "-q", "-D"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    return posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) == 0 &&
           waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Telephone-band tones one after the other, at the same level in every channel but the
// first (which is stronger, by as much as the second is weaker when there are two).
constexpr double kBandTones[] = {300, 500, 1000, 2000, 2600, 3000, 3200, 3400};
constexpr double kToneSeconds = 0.2;
constexpr double kToneLevel = 0.5;

std::vector<int16_t> bandTones(uint32_t rate, int channels) {
    const size_t perTone = size_t(kToneSeconds * rate);
    std::vector<int16_t> s;
    for (double hz : kBandTones)
        for (size_t i = 0; i < perTone; ++i)
            for (int c = 0; c < channels; ++c) {
                double level = channels == 2 ? kToneLevel + (c ? -0.1 : 0.1) : kToneLevel;
                s.push_back(int16_t(
                    std::lrint(32767 * level * std::sin(2 * M_PI * hz * double(i) / rate))));
            }
    return s;
}

// The middle half of tone `t` (a whole number of its periods) of interleaved samples.
std::vector<float> toneMiddle(const std::vector<float>& s, uint32_t rate, int channels, size_t t) {
    const size_t perTone = size_t(kToneSeconds * rate) * size_t(channels);
    const auto from = s.begin() + long(t * perTone + perTone / 4);
    return std::vector<float>(from, from + long(perTone / 2));
}

double snrDb(const std::vector<float>& reference, const std::vector<float>& test) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < reference.size() && i < test.size(); ++i) {
        signal += double(reference[i]) * reference[i];
        noise += (double(test[i]) - reference[i]) * (double(test[i]) - reference[i]);
    }
    return noise == 0 ? 200 : 10 * std::log10(signal / noise);
}

}  // namespace

TEST(FormatConverter, SuggestsWithinTheRestrictions) {
    WaveFormat src = WaveFormat::pcm(2, 44100, 16);
    WaveFormat want;
    want.formatTag = kTagPcm;
    ASSERT_EQ(suggestFormat(src, want, kSuggestTag), kConvertOk);
    EXPECT_EQ(want, src);  // open fields follow the source

    want = WaveFormat{};
    want.formatTag = kTagALaw;
    want.samplesPerSec = 8000;
    ASSERT_EQ(suggestFormat(src, want, kSuggestTag | kSuggestRate), kConvertOk);
    EXPECT_EQ(want.channels, 2);
    EXPECT_EQ(want.bitsPerSample, 8);
    EXPECT_EQ(want.blockAlign, 2);
    EXPECT_EQ(want.avgBytesPerSec, 16000u);

    struct Bad {
        const char* name;
        WaveFormat source;
        WaveFormat want;
        uint32_t flags;
    };
    WaveFormat zeroRate = WaveFormat::pcm(1, 0, 16);
    WaveFormat manyChannels = WaveFormat::pcm(200, 8000, 16);
    WaveFormat lyingAlign = WaveFormat::pcm(1, 8000, 16);
    lyingAlign.blockAlign = 7;
    WaveFormat twelveBits = WaveFormat::pcm(1, 8000, 16);
    twelveBits.bitsPerSample = 12;
    WaveFormat unknownCodec = WaveFormat::pcm(1, 8000, 16);
    unknownCodec.formatTag = 0x55;
    WaveFormat toAdpcm;
    toAdpcm.formatTag = kTagImaAdpcm;
    WaveFormat threeChannels;
    threeChannels.channels = 3;
    std::vector<Bad> bad = {
        {"zero rate", zeroRate, WaveFormat{}, kSuggestTag},
        {"absurd channel count", manyChannels, WaveFormat{}, kSuggestTag},
        {"block align that lies", lyingAlign, WaveFormat{}, kSuggestTag},
        {"12-bit samples", twelveBits, WaveFormat{}, kSuggestTag},
        {"unknown codec", unknownCodec, WaveFormat{}, kSuggestTag},
        {"encode ADPCM", src, toAdpcm, kSuggestTag},
        {"three channels out", src, threeChannels, kSuggestChannels},
    };
    for (auto& b : bad) {
        SCOPED_TRACE(b.name);
        WaveFormat w = b.want;
        EXPECT_EQ(suggestFormat(b.source, w, b.flags), kConvertNotPossible);
    }
}

TEST(FormatConverter, ConvertsWidthsAndChannelsExactly) {
    std::unique_ptr<FormatConverter> c;
    // 16-bit stereo to 16-bit mono: the mean of the two channels.
    ASSERT_EQ(
        FormatConverter::open(c, WaveFormat::pcm(2, 8000, 16), WaveFormat::pcm(1, 8000, 16), 0),
        kConvertOk);
    EXPECT_EQ(convertAll(*c, s16Bytes({100, 300, -32768, -32768, 32767, 1})),
              s16Bytes({200, -32768, 16384}));
    // 8-bit to 16-bit and back.
    ASSERT_EQ(
        FormatConverter::open(c, WaveFormat::pcm(1, 8000, 8), WaveFormat::pcm(1, 8000, 16), 0),
        kConvertOk);
    EXPECT_EQ(convertAll(*c, {0, 128, 255}), s16Bytes({-32768, 0, 32512}));
    ASSERT_EQ(
        FormatConverter::open(c, WaveFormat::pcm(1, 8000, 16), WaveFormat::pcm(2, 8000, 8), 0),
        kConvertOk);
    EXPECT_EQ(convertAll(*c, s16Bytes({-32768, 0, 32767})),
              (std::vector<uint8_t>{0, 0, 128, 128, 255, 255}));
}

TEST(FormatConverter, RateConversionDeliversEverySampleAtTheEnd) {
    // One second at 22050 Hz becomes one second at 8000 Hz, tail included, with odd-sized
    // pieces so that partial frames wait for their rest.
    auto tone = audio_testing::sine(22050, 1, 22050, 440);
    std::vector<int16_t> s;
    for (float x : tone) s.push_back(int16_t(std::lrint(x * 32767)));
    std::unique_ptr<FormatConverter> c;
    ASSERT_EQ(FormatConverter::open(c, WaveFormat::pcm(1, 22050, 16), WaveFormat::pcm(1, 8000, 16),
                                    kConvertNonRealTime),
              kConvertOk);
    auto out = convertAll(*c, s16Bytes(s), 1001, 777);
    EXPECT_NEAR(double(out.size()) / 2, 8000, 2);
    auto samples = audio_testing::s16ToFloat(out);
    EXPECT_GT(audio_testing::toneShare(samples, 8000, 440), 0.95);
    EXPECT_NEAR(audio_testing::rms(samples), 0.5 / std::sqrt(2.0), 0.02);
}

TEST(FormatConverter, RateConversionKeepsTheLastSample) {
    // A whole second in gives a whole second out, to the sample, for each way of converting.
    const struct {
        uint32_t from, to;
    } rates[] = {{44100, 8000}, {22050, 8000}, {11025, 8000}, {48000, 8000}, {8000, 44100}};
    for (uint32_t flags : {0u, uint32_t(kConvertNonRealTime)}) {
        for (const auto& r : rates) {
            auto tone = audio_testing::sine(r.from, 1, r.from, 440);
            std::vector<int16_t> s;
            for (float x : tone) s.push_back(int16_t(std::lrint(x * 32767)));
            std::unique_ptr<FormatConverter> c;
            ASSERT_EQ(FormatConverter::open(c, WaveFormat::pcm(1, r.from, 16),
                                            WaveFormat::pcm(1, r.to, 16), flags),
                      kConvertOk);
            auto out = convertAll(*c, s16Bytes(s), 4096, 2048);
            EXPECT_EQ(out.size() / 2, r.to) << r.from << " to " << r.to << " Hz, flags " << flags;
        }
    }
}

TEST(FormatConverter, SizesAndHeaderRules) {
    std::unique_ptr<FormatConverter> c;
    ASSERT_EQ(
        FormatConverter::open(c, WaveFormat::pcm(1, 22050, 8), WaveFormat::pcm(1, 8000, 16), 0),
        kConvertOk);
    uint32_t n = 0;
    ASSERT_EQ(c->size(8192, SizeFor::Destination, n), kConvertOk);
    EXPECT_EQ(n, 5946u);  // 2972.2 frames, rounded up
    ASSERT_EQ(c->size(5946, SizeFor::Source, n), kConvertOk);
    EXPECT_EQ(n, 8194u);

    uint8_t src[16] = {}, dst[16];
    ConversionHeader h;
    h.source = src;
    h.sourceLength = 16;
    h.destination = dst;
    h.destinationLength = 16;
    EXPECT_EQ(c->convert(h, 0), kConvertUnprepared);
    ASSERT_EQ(c->prepareHeader(h), kConvertOk);
    EXPECT_EQ(c->prepareHeader(h), kConvertBusy);
    h.sourceLength = 8;
    EXPECT_EQ(c->unprepareHeader(h), kConvertInvalidParam);  // lengths must be the prepared ones
    h.sourceLength = 16;
    EXPECT_EQ(c->unprepareHeader(h), kConvertOk);
}

// Float sources may hold any bit pattern: NaN becomes silence and infinities full scale in
// every destination, and a conversion whose last call has nothing left to give succeeds.
TEST(FormatConverter, FloatSourcesWithNaNAndInfinity) {
    WaveFormat src = WaveFormat::pcm(1, 8000, 32);
    src.formatTag = kTagFloat;
    std::vector<uint8_t> bytes;
    for (uint32_t bits : {0x7FC00000u, 0xFFC00001u, 0x7F800000u, 0xFF800000u, 0x3F000000u}) {
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(bits >> (8 * i)));
    }
    std::unique_ptr<FormatConverter> c;
    ASSERT_EQ(FormatConverter::open(c, src, WaveFormat::pcm(1, 8000, 16), 0), kConvertOk);
    EXPECT_EQ(convertAll(*c, bytes), s16Bytes({0, 0, 32767, -32768, 16384}));

    WaveFormat alaw = WaveFormat::pcm(1, 8000, 8);
    alaw.formatTag = kTagALaw;
    ASSERT_EQ(FormatConverter::open(c, src, alaw, 0), kConvertOk);
    auto out = convertAll(*c, bytes);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], out[1]);  // both NaN: the same code, silence
    EXPECT_NE(out[2], out[3]);  // the two full scales
    EXPECT_NE(out[0], out[4]);

    // Through the rate converter, such a sample spoils no others: a tone with NaN and an
    // infinity in its middle keeps sounding around them.
    src.samplesPerSec = 16000;
    src.avgBytesPerSec = 64000;
    const auto tone = audio_testing::sine(16000, 1, 16000, 437);
    bytes.clear();
    for (size_t i = 0; i < tone.size(); ++i) {
        uint32_t bits;
        std::memcpy(&bits, &tone[i], 4);
        if (i == 8000) bits = 0x7FC00000u;
        if (i == 8001) bits = 0x7F800000u;
        for (int k = 0; k < 4; ++k) bytes.push_back(uint8_t(bits >> (8 * k)));
    }
    ASSERT_EQ(FormatConverter::open(c, src, WaveFormat::pcm(1, 8000, 16), 0), kConvertOk);
    const auto resampled = audio_testing::s16ToFloat(convertAll(*c, bytes));
    ASSERT_EQ(resampled.size(), 8000u);
    EXPECT_LT(std::count(resampled.begin(), resampled.end(), 0.0f), 3);
}

// Telephone audio both ways, beside sox doing the same conversions of the same files: as
// many samples as the duration gives, each tone of the band as sox has it (to 90 dB), and
// the band flat to 3.4 kHz.
TEST(FormatConverter, TelephoneRatesMatchSoxAcrossTheBand) {
    WaveFormat alaw = WaveFormat::pcm(1, 8000, 8);
    alaw.formatTag = kTagALaw;
    const struct {
        const char* name;
        WaveFormat from, to;
        // Tones up to this frequency agree with sox's to 90 dB, the others to 75 dB: sox's
        // own conversion up to 44.1 kHz lies up to 0.0007 dB low above 3 kHz (its
        // conversions to 16 and 48 kHz do not; the level check shows ours flat), and A-law's
        // distortion products of every tone reach the band edge, where the two filters part.
        double soxExactTo;
    } cases[] = {
        {"44.1 kHz stereo to 8 kHz mono", WaveFormat::pcm(2, 44100, 16),
         WaveFormat::pcm(1, 8000, 16), 3400},
        {"8 kHz to 44.1 kHz stereo", WaveFormat::pcm(1, 8000, 16), WaveFormat::pcm(2, 44100, 16),
         3000},
        {"8 kHz A-law to 44.1 kHz stereo", alaw, WaveFormat::pcm(2, 44100, 16), 0},
    };
    audio_testing::TempDir dir;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::unique_ptr<FormatConverter> c;
        std::vector<uint8_t> source = s16Bytes(bandTones(k.from.samplesPerSec, k.from.channels));
        if (k.from.formatTag == kTagALaw) {
            ASSERT_EQ(FormatConverter::open(c, WaveFormat::pcm(1, 8000, 16), alaw, 0), kConvertOk);
            source = convertAll(*c, source);
        }
        audio_testing::RiffBytes()
            .chunk("RIFF", audio_testing::RiffBytes()
                               .tag("WAVE")
                               .chunk("fmt ", k.from.toRecord())
                               .chunk("data", source)
                               .bytes)
            .save(dir.file("in.wav"));
        if (!runSox({dir.file("in.wav"), "-t", "raw", "-e", "signed-integer", "-b", "16", "-c",
                     std::to_string(k.to.channels), "-r", std::to_string(k.to.samplesPerSec),
                     dir.file("out.raw")}))
            GTEST_SKIP() << "sox did not run (./setup installs it)";
        const auto sox = audio_testing::s16ToFloat(audio_testing::readFile(dir.file("out.raw")));

        ASSERT_EQ(FormatConverter::open(c, k.from, k.to, 0), kConvertOk);
        const auto ours = audio_testing::s16ToFloat(convertAll(*c, source, 8192, 3000));
        const size_t perTone = size_t(kToneSeconds * k.to.samplesPerSec) * k.to.channels;
        EXPECT_EQ(ours.size(), std::size(kBandTones) * perTone);
        EXPECT_EQ(ours.size(), sox.size());
        if (ours.size() != sox.size()) continue;
        for (size_t t = 0; t < std::size(kBandTones); ++t) {
            const double hz = kBandTones[t];
            const auto tone = toneMiddle(ours, k.to.samplesPerSec, k.to.channels, t);
            EXPECT_GE(snrDb(toneMiddle(sox, k.to.samplesPerSec, k.to.channels, t), tone),
                      hz <= k.soxExactTo ? 90 : 75)
                << hz << " Hz";
            if (k.from.formatTag == kTagPcm) {
                const double db = 20 * std::log10(audio_testing::rms(tone) * std::sqrt(2.0) /
                                                  (kToneLevel * 32767 / 32768));
                EXPECT_NEAR(db, 0, 0.002) << hz << " Hz";
            }
        }
    }
}
