#include <gtest/gtest.h>

#include <cmath>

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
}
