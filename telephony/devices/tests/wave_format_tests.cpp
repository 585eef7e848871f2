/*
 * Checks how wave formats derive, compare, parse and copy their fields, how PCM formats are
 * stepped up or down, and which steps a conversion plan contains. The helpers build formats from
 * the platform structure with the dependent fields already filled in, whereas `Pcm` leaves them to
 * be derived. Several checks rest on that difference, since equality also depends on which fields
 * are known.
 */
#include <gtest/gtest.h>

#include "platform/audio/wave_format.h"
#include "telephony/devices/tests/memory_stream.h"
#include "telephony/devices/wave_conversion_plan.h"
#include "telephony/devices/wave_format.h"

using namespace telephony;
using telephony::testing::MemoryStream;
using telephony::testing::Pcm;

namespace {

std::unique_ptr<TDSWaveFormat> Loaded(const platform::audio::WaveFormat& f) {
    auto w = TDSWaveFormat::New();
    w->LoadFrom(f);
    return w;
}

// Uses blocks of 256 bytes per channel, each starting with a 4-byte header per channel. The header
// holds one sample and every further byte two, so mono gives (256 - 4) * 8 / 4 + 1 = 505 samples
// per block; stereo gives 505 as well.
std::unique_ptr<TDSWaveFormat> ImaAdpcm(uint16_t channels, uint32_t rate) {
    platform::audio::WaveFormat f;
    f.formatTag = platform::audio::kTagImaAdpcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.blockAlign = uint16_t(256 * channels);
    f.bitsPerSample = 4;
    uint16_t spb = uint16_t((f.blockAlign - 4 * channels) * 8 / (4 * channels) + 1);
    // The integer division rounds down: 8000 * 256 / 505 gives 4055 for mono at 8000 Hz.
    f.avgBytesPerSec = rate * f.blockAlign / spb;
    // The codec bytes carry the samples per block, low byte first: 505 becomes F9 01.
    f.extra = {uint8_t(spb), uint8_t(spb >> 8)};
    return Loaded(f);
}

// A-law takes one byte per sample, so the block align equals the channel count and no codec bytes
// are needed.
std::unique_ptr<TDSWaveFormat> ALaw(uint16_t channels, uint32_t rate) {
    platform::audio::WaveFormat f;
    f.formatTag = platform::audio::kTagALaw;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.blockAlign = channels;
    f.bitsPerSample = 8;
    f.avgBytesPerSec = rate * channels;
    return Loaded(f);
}

}  // namespace

TEST(WaveFormat, PcmDerivesItsCompleteFields) {
    auto f = Pcm(1, 8000, 16);
    EXPECT_TRUE(f->IsSet());
    ASSERT_TRUE(f->IsComplete());
    EXPECT_EQ(f->BlockAlign(), 2);
    EXPECT_EQ(f->AvgBytesPerSec(), 16000u);
    // 16000 bytes per second for 3 seconds.
    EXPECT_EQ(f->BytesForMs(3000), 48000);
    f->SetSamplesPerSec(11025);
    // Changing the rate drops the derived fields, leaving the four that were set; the next getter
    // computes 11025 * 2 from them.
    EXPECT_EQ(f->Known(), TDSWaveFormat::kTag | TDSWaveFormat::kChannels |
                              TDSWaveFormat::kSamplesPerSec | TDSWaveFormat::kBitsPerSample);
    EXPECT_EQ(f->AvgBytesPerSec(), 22050u);  // derived again
    TDSWaveFormat empty;
    EXPECT_FALSE(empty.IsSet());
    EXPECT_THROW(empty.Channels(), TDSError);
    auto compressed = TDSWaveFormat::New();
    compressed->SetFormatTag(6);
    compressed->SetChannels(1);
    compressed->SetSamplesPerSec(8000);
    compressed->SetBitsPerSample(8);
    EXPECT_FALSE(compressed->IsComplete());  // nothing is derived for a codec
}

TEST(WaveFormat, EqualityComparesKnownFieldsAndCodecBytes) {
    auto a = ImaAdpcm(1, 8000), b = ImaAdpcm(1, 8000);
    EXPECT_TRUE(a->Equals(*b));
    auto p = a->ToPlatform();
    // One flipped bit in the codec bytes is enough to differ, with all other fields the same.
    p.extra[0] ^= 1;
    EXPECT_FALSE(a->Equals(*Loaded(p)));
    // The loaded format knows its block align and byte rate, the other does not yet, so they
    // differ despite describing the same audio.
    EXPECT_FALSE(Pcm(1, 8000, 16)->Equals(*Loaded(platform::audio::WaveFormat::pcm(1, 8000, 16))));
    auto c = Pcm(1, 8000, 16);
    // Called for its side effect: it derives the missing fields, after which the two compare
    // equal.
    c->IsComplete();
    EXPECT_TRUE(c->Equals(*Loaded(platform::audio::WaveFormat::pcm(1, 8000, 16))));
}

TEST(WaveFormat, FactAndStreamFormat) {
    MemoryStream two({1, 2});
    EXPECT_EQ(TDSWaveFact::CreateFromStream(two.AsStream(), 2), nullptr);
    // Little-endian 0x2710, which is 10000.
    MemoryStream four({0x10, 0x27, 0, 0});
    EXPECT_EQ(TDSWaveFact::CreateFromStream(four.AsStream(), 4)->SampleLength, 10000u);
    // The stated size is 16 but just 4 bytes follow, so no format is made; the next case does the
    // same with a size far beyond its 100 bytes.
    MemoryStream shortFmt({1, 0, 1, 0});
    EXPECT_EQ(TDSWaveFormat::CreateFromStream(shortFmt.AsStream(), 16), nullptr);
    MemoryStream huge(std::vector<uint8_t>(100));
    EXPECT_EQ(TDSWaveFormat::CreateFromStream(huge.AsStream(), 0x7FFFFFFF), nullptr);

    auto f = Pcm(2, 22050, 16);
    auto s = TDSWaveStreamFormat::CreateFromFormat(f.get());
    TDSWaveFormat back;
    back.Assign(s.get());  // a stream format hands its wave format over
    EXPECT_TRUE(back.Equals(*f));
    auto incomplete = TDSWaveFormat::New();
    incomplete->SetFormatTag(1);
    EXPECT_THROW(TDSWaveStreamFormat::CreateFromFormat(incomplete.get()), TDSError);
    TDSWaveFact fact;
    EXPECT_THROW(back.Assign(&fact), TDSError);
    auto clone = s->Clone();
    EXPECT_TRUE(dynamic_cast<TDSWaveStreamFormat&>(*clone).Format().Equals(*f));
}

TEST(WaveFormat, PcmSteps) {
    auto f = Pcm(1, 44100, 8);
    EXPECT_FALSE(HDSACMFormat::IncreaseFrequency(*f));
    auto g = Pcm(1, 8000, 8);
    // The channels are raised first, and the sample size only once the format is stereo.
    ASSERT_TRUE(HDSACMFormat::IncreasePCMFormat(*g));
    EXPECT_EQ(g->Channels(), 2);
    EXPECT_EQ(g->BitsPerSample(), 8);
    ASSERT_TRUE(HDSACMFormat::IncreasePCMFormat(*g));
    EXPECT_EQ(g->BitsPerSample(), 16);
    auto odd = Pcm(1, 16000, 16);
    EXPECT_FALSE(HDSACMFormat::DecreaseFrequency(*odd));
    auto alaw = ALaw(1, 8000);
    // A step that has no next value returns false, but a format that is not PCM throws.
    EXPECT_THROW(HDSACMFormat::IncreaseChannels(*alaw), TDSError);
}

// Source and wanted format -> the formats after each step.
TEST(WaveFormat, PlansConversions) {
    struct Case {
        const char* name;
        std::unique_ptr<TDSWaveFormat> source;
        std::unique_ptr<TDSWaveFormat> want;
        std::vector<uint16_t> tags;  // of the steps; empty: no conversion
        // Checked only for cases that have steps, hence 0 in the first one.
        uint32_t lastRate;
    };
    // Wanted formats may be partial: one names just a rate, the other just a tag, and in the A-law
    // case the source's 11025 Hz is kept.
    auto rateOnly = TDSWaveFormat::New();
    rateOnly->SetSamplesPerSec(8000);
    auto alawWant = TDSWaveFormat::New();
    alawWant->SetFormatTag(6);
    // Filled with push_back because the unique_ptr members make a case movable but not copyable,
    // which rules out an initializer list.
    std::vector<Case> cases;
    cases.push_back({"same PCM", Pcm(1, 8000, 16), Pcm(1, 8000, 16), {}, 0});
    cases.push_back({"PCM to PCM", Pcm(2, 44100, 16), Pcm(1, 8000, 16), {1}, 8000});
    cases.push_back({"PCM to a rate", Pcm(2, 44100, 16), std::move(rateOnly), {1}, 8000});
    cases.push_back({"ADPCM to PCM", ImaAdpcm(1, 22050), Pcm(1, 8000, 16), {1}, 8000});
    cases.push_back({"PCM to A-law", Pcm(2, 44100, 16), ALaw(1, 8000), {6}, 8000});
    cases.push_back({"PCM to some A-law", Pcm(1, 11025, 16), std::move(alawWant), {6}, 11025});
    // Going from one codec to another passes through PCM, so this plan has two steps where PCM to
    // A-law has one.
    cases.push_back({"ADPCM to A-law", ImaAdpcm(2, 22050), ALaw(1, 8000), {1, 6}, 8000});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = HDSACMFormat::PlanConversion(*c.source, *c.want);
        // An empty plan means that nothing needs converting, while null means that no conversion
        // was found, so the two must be told apart.
        ASSERT_NE(plan, nullptr);
        ASSERT_EQ(plan->Count(), int32_t(c.tags.size()));
        for (size_t i = 0; i < c.tags.size(); ++i)
            EXPECT_EQ(plan->Item(int32_t(i))->FormatTag(), c.tags[i]);
        if (!c.tags.empty()) {
            EXPECT_EQ(plan->Last()->SamplesPerSec(), c.lastRate);
        }
    }
    platform::audio::WaveFormat unknown = platform::audio::WaveFormat::pcm(1, 8000, 16);
    // An unsupported source tag yields null; an incomplete source format, as below, throws
    // instead.
    unknown.formatTag = 0x55;
    EXPECT_EQ(HDSACMFormat::PlanConversion(*Loaded(unknown), *Pcm(1, 8000, 16)), nullptr);
    auto incomplete = TDSWaveFormat::New();
    EXPECT_THROW(HDSACMFormat::PlanConversion(*incomplete, *Pcm(1, 8000, 16)), TDSError);
}
