// The WAVE reader, the conversion stream and the stream factory.

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>

#include "platform/audio/tests/wav_fixtures.h"
#include "telephony/devices/audio_conversion_stream.h"
#include "telephony/devices/fifo_stream.h"
#include "telephony/devices/tests/memory_stream.h"
#include "telephony/devices/wave_stream.h"
#include "telephony/devices/wave_stream_factory.h"

using namespace telephony;
using audio_testing::RiffBytes;
using telephony::testing::MemoryStream;
using telephony::testing::ReadAll;

namespace {

// Wraps a body, which starts with the WAVE tag, in an outer RIFF chunk sized to match it. Tests of
// malformed files use it to keep the outer size right, so that only the inner fault is on trial.
std::vector<uint8_t> Riff(const RiffBytes& body) {
    RiffBytes r;
    r.chunk("RIFF", body.bytes);
    return r.bytes;
}

// Only for streams that carry a WAVE format, since the cast result is used directly.
TDSWaveFormat& FormatOf(TDSStream& s) {
    return dynamic_cast<TDSWaveStreamFormat*>(s.GetFormat())->Format();
}

// Reset comes first so that no wanted field from an earlier case survives. Tag 1 is PCM; block
// align and byte rate are left unset.
void WantPcm(TDSWaveStreamFactory& f, uint16_t channels, uint32_t rate, uint16_t bits) {
    f.Reset();
    f.Format().SetFormatTag(1);
    f.Format().SetChannels(channels);
    f.Format().SetSamplesPerSec(rate);
    f.Format().SetBitsPerSample(bits);
}

}  // namespace

TEST(WaveStream, ReadsChunksInTheirOrderAndPassesOthersOver) {
    audio_testing::TempDir dir;
    auto fmt = audio_testing::pcmFmt(1, 8000, 16);
    std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6};
    RiffBytes withList;
    // The LIST and junk chunks before the data have odd sizes, 5 and 1, so the next chunk is found
    // only if the RIFF pad byte is counted.
    withList.tag("WAVE")
        .chunk("LIST", {'I', 'N', 'F', 'O', 'x'})
        .chunk("fmt ", fmt)
        .chunk("junk", {9})
        .chunk("data", data)
        .chunk("LIST", {1, 2, 3, 4});
    RiffBytes{Riff(withList)}.save(dir.file("list.wav"));
    auto s = TDSMMIOWaveStream::CreateFromFile(dir.file("list.wav"));
    ASSERT_NE(s, nullptr);
    auto* sf = dynamic_cast<TDSWaveStreamFormat*>(s->GetFormat());
    ASSERT_NE(sf, nullptr);
    EXPECT_TRUE(sf->Format().IsComplete());
    EXPECT_EQ(sf->Fact().SampleLength, 3u);  // computed: no fact chunk
    // The position counts from the first data byte and not from the start of the file, so it is 0
    // although several chunks have been passed.
    EXPECT_EQ(s->GetPosition(), 0);
    // Six bytes in steps of 4 end with a short read of 2. The LIST chunk behind the data must not
    // leak into it, and a further read gives 0.
    EXPECT_EQ(ReadAll(*s, 4), data);
    uint8_t b[4];
    EXPECT_EQ(s->Read(TDSArea::Make(b, 4)), 0);

    // A fact chunk counts only ahead of the data: here the same chunks in another order make the
    // factory function return nil.
    RiffBytes factAfterData;
    factAfterData.tag("WAVE").chunk("fmt ", fmt).chunk("data", data).chunk("fact", {3, 0, 0, 0});
    RiffBytes{Riff(factAfterData)}.save(dir.file("late-fact.wav"));
    EXPECT_EQ(TDSMMIOWaveStream::CreateFromFile(dir.file("late-fact.wav")), nullptr);

    // The fact chunk says 7 although the data holds 3 samples, which shows that a stated length is
    // taken over the computed one.
    RiffBytes withFact;
    withFact.tag("WAVE").chunk("fmt ", fmt).chunk("fact", {7, 0, 0, 0}).chunk("data", data);
    MemoryStream inMemory(Riff(withFact));
    auto m = TDSMMIOWaveStream::CreateFromStream(&inMemory);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(dynamic_cast<TDSWaveStreamFormat*>(m->GetFormat())->Fact().SampleLength, 7u);
    EXPECT_EQ(ReadAll(*m), data);
    EXPECT_EQ(TDSMMIOWaveStream::CreateFromFile(dir.file("missing.wav")), nullptr);
}

// Malformed files: each gives nil from the factory, with nothing read past the file and no
// large allocation.
TEST(WaveStream, RefusesMalformedFiles) {
    audio_testing::TempDir dir;
    auto fmt16 = audio_testing::pcmFmt(1, 8000, 16);
    auto body = [](std::vector<uint8_t> fmt, std::vector<uint8_t> data) {
        RiffBytes b;
        b.tag("WAVE").chunk("fmt ", fmt).chunk("data", data);
        return b;
    };
    // Writes the RIFF header by hand so that its size can disagree with the body, which Riff
    // cannot do.
    auto withSize = [](const RiffBytes& b, uint32_t size) {
        RiffBytes r;
        r.tag("RIFF").u32(size).raw(b.bytes);
        return r.bytes;
    };
    std::vector<uint8_t> pcm(64, 0);
    RiffBytes dataPastEnd;
    // The data chunk claims 100000 bytes and has 64, while the RIFF size around it is correct.
    dataPastEnd.tag("WAVE").chunk("fmt ", fmt16).tag("data").u32(100000).raw(pcm);
    RiffBytes fmtPastEnd;
    fmtPastEnd.tag("WAVE").tag("fmt ").u32(0x7FFFFFF0).raw(fmt16);
    RiffBytes hugeFmt;  // a format chunk of 1 MB inside the file
    hugeFmt.tag("WAVE").chunk("fmt ", std::vector<uint8_t>(1 << 20, 1)).chunk("data", pcm);
    // The byte rate is always rate times align, so it agrees with the other fields and the odd one
    // out is the field under test. For the absurd rate the product wraps at 32 bits: 0xFFFFFFF0 *
    // 2 becomes 0xFFFFFFE0.
    auto fmtLying = [&](uint16_t channels, uint32_t rate, uint16_t bits, uint16_t align) {
        RiffBytes f;
        f.u16(1).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
        return f.bytes;
    };
    // The record is 18 bytes long and ends with the extra size itself, so none of the 500 bytes it
    // announces are in the chunk.
    RiffBytes extraPastFmt;  // a codec record whose extra size runs past its chunk
    extraPastFmt.u16(0x11).u16(1).u32(8000).u32(4055).u16(256).u16(4).u16(500);
    RiffBytes noData;
    noData.tag("WAVE").chunk("fmt ", fmt16);
    RiffBytes dataBeforeFmt;
    dataBeforeFmt.tag("WAVE").chunk("data", pcm).chunk("fmt ", fmt16);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // Two aligns need explaining. 60000 channels of 16 bits would need 120000 bytes a frame, which
    // does not fit the 16-bit field, so the remainder 54464 is written. Two channels of 16 bits
    // need 4, and the lying case says 3.
    std::vector<Case> cases = {
        {"empty", {}},
        {"truncated RIFF header", {'R', 'I', 'F', 'F', 10, 0}},
        {"RIFF size past the end", withSize(body(fmt16, pcm), 1000000)},
        {"RIFF size 0", withSize(body(fmt16, pcm), 0)},
        {"data size past the end", Riff(dataPastEnd)},
        {"fmt size past the end", Riff(fmtPastEnd)},
        {"fmt of 1 MB", Riff(hugeFmt)},
        {"fmt of 2 bytes", Riff(body({1, 0}, pcm))},
        {"zero rate", Riff(body(fmtLying(1, 0, 16, 2), pcm))},
        {"zero channels", Riff(body(fmtLying(0, 8000, 16, 0), pcm))},
        {"absurd channel count", Riff(body(fmtLying(60000, 8000, 16, 120000 % 65536), pcm))},
        {"4-bit PCM", Riff(body(fmtLying(1, 8000, 4, 1), pcm))},
        {"block align that lies", Riff(body(fmtLying(2, 8000, 16, 3), pcm))},
        {"absurd rate", Riff(body(fmtLying(1, 0xFFFFFFF0u, 16, 2), pcm))},
        {"codec extra past its chunk", Riff(body(extraPastFmt.bytes, pcm))},
        {"unknown codec",
         Riff(body({0x55, 0, 1, 0, 0x40, 0x1F, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, pcm))},
        {"no data chunk", Riff(noData)},
        {"data before fmt", Riff(dataBeforeFmt)},
    };
    TDSWaveStreamFactory factory;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string path = dir.file("bad" + std::to_string(i) + ".wav");
        RiffBytes{cases[i].bytes}.save(path);
        // The wanted format is the one that fmt16 describes, so for the cases built on fmt16 no
        // conversion is needed and the refusal cannot come from a missing one.
        WantPcm(factory, 1, 8000, 16);
        EXPECT_EQ(factory.OpenFile(path), nullptr);
    }
}

TEST(ConversionStream, DeliversEveryByteInReadsOfAnySize) {
    // One second of 22050 Hz 8-bit mono.
    std::vector<uint8_t> src(22050);
    // 8-bit PCM is unsigned with silence at 128; an amplitude of 100 keeps the values within 28 to
    // 228, so nothing clips.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(128 + 100 * std::sin(2 * M_PI * 440 * double(i) / 22050));
    MemoryStream source(src);
    // The source needs a format before Open, which returns nil for a stream without one, as the
    // next test shows.
    source.SetPcm(1, 22050, 8);
    auto want = telephony::testing::Pcm(1, 8000, 16);
    auto c = TDSACMConversionStream::Open(&source, *want, NonRealTime);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->SourceBufferSize(), 8192);  // 8192 source bytes give about 5946
    // IsComplete is called on the copy for its effect, as its result is dropped; the stream's
    // format is then compared with that copy.
    EXPECT_TRUE(FormatOf(*c).Equals(*[&] {
        auto w = want->Copy();
        w->IsComplete();
        return w;
    }()));
    // Reads of 100 bytes do not line up with the converted blocks, so bytes left over from one
    // block must be carried into the next read. The loop ends at the first short read, whose bytes
    // are added afterwards.
    std::vector<uint8_t> out;
    uint8_t buf[100];
    int32_t n;
    while ((n = c->Read(TDSArea::Make(buf, 100))) == 100) out.insert(out.end(), buf, buf + 100);
    // A failed read gives -1, which would put the end of the range below before its start, so this
    // has to stop the test first.
    ASSERT_GE(n, 0);
    out.insert(out.end(), buf, buf + n);
    EXPECT_EQ(c->Read(TDSArea::Make(buf, 100)), 0);
    // 22050 source samples last one second, which is 8000 samples of 2 bytes at the wanted rate. A
    // converter that dropped what it holds back at the end would fall short.
    EXPECT_NEAR(double(out.size()), 16000, 4);  // the tail included
    auto samples = audio_testing::s16ToFloat(out);
    EXPECT_GT(audio_testing::toneShare(samples, 8000, 440), 0.95);
    // The stream is read-only: writing throws instead of returning an error count, and the
    // position is reported as -1.
    EXPECT_THROW(c->Write(TDSArea::Make(buf, 1)), TDSError);
    EXPECT_EQ(c->GetPosition(), -1);
}

TEST(ConversionStream, FailuresOfTheSourceAndImpossibleFormats) {
    MemoryStream source(std::vector<uint8_t>(1000));
    source.SetPcm(1, 8000, 16);
    auto c = TDSACMConversionStream::Open(&source, *telephony::testing::Pcm(2, 8000, 8), 0);
    ASSERT_NE(c, nullptr);
    // Switched on only after Open has succeeded, so the failure strikes during a read. It must
    // come through as -1, because 0 would look like the end of the data.
    source.failRead = true;
    uint8_t buf[10];
    EXPECT_EQ(c->Read(TDSArea::Make(buf, 10)), -1);
    // Only the tag is set, to IMA ADPCM; no conversion to such a format is found, and Open answers
    // with nil and does not throw.
    auto adpcm = TDSWaveFormat::New();
    adpcm->SetFormatTag(0x11);
    EXPECT_EQ(TDSACMConversionStream::Open(&source, *adpcm, 0), nullptr);
    MemoryStream noFormat(std::vector<uint8_t>(10));
    EXPECT_EQ(TDSACMConversionStream::Open(&noFormat, *telephony::testing::Pcm(1, 8000, 16), 0),
              nullptr);
}

// Every encoding the converter reads arrives as 8 kHz mono 16-bit: one second of a 440 Hz
// tone at half scale keeps its length (within 1%, plus the padding of a block codec's last
// block, which is decoded whole), its pitch (at least 90% of the power at 440 Hz) and its
// level (RMS within 15%).
TEST(WaveStreamFactory, ConvertsEveryEncodingTo8kHzMono16Bit) {
    audio_testing::TempDir dir;
    struct Case {
        const char* name;
        int format;
        int rate;
        int channels;
        // A block codec fills up its last block, which lengthens the result. For IMA ADPCM at
        // 22050 Hz, 22050 frames need 44 blocks of 505, or 22220 frames, which become about 8062
        // samples at 8 kHz.
        int blockFrames = 0;  // frames in one block of a block codec
    };
    const Case cases[] = {
        {"PCM 8-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 11025, 1},
        {"PCM 16-bit stereo", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2},
        {"PCM 24-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 22050, 1},
        {"PCM 32-bit", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 16000, 2},
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1},
        {"extensible PCM", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 22050, 2},
        {"A-law", SF_FORMAT_WAV | SF_FORMAT_ALAW, 8000, 1},
        {"mu-law", SF_FORMAT_WAV | SF_FORMAT_ULAW, 11025, 2},
        {"IMA ADPCM", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, 1, 505},
        {"IMA ADPCM stereo", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000, 2, 505},
        {"MS ADPCM", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, 11025, 1, 500},
        {"GSM 6.10", SF_FORMAT_WAV | SF_FORMAT_GSM610, 8000, 1, 320},
    };
    TDSWaveStreamFactory factory;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file(std::string(c.name) + ".wav");
        audio_testing::writeSndfile(path, c.format, c.rate, c.channels,
                                    audio_testing::sine(size_t(c.rate), c.channels, c.rate, 440));
        WantPcm(factory, 1, 8000, 16);
        auto s = factory.OpenFile(path);
        ASSERT_NE(s, nullptr);
        auto samples = audio_testing::s16ToFloat(ReadAll(*s, 1000));
        // The frames of one block, rescaled to the output rate: 505 at 22050 Hz allow about 183
        // extra samples. It is 0 for the encodings without blocks.
        double padding = double(c.blockFrames) * 8000 / c.rate;
        EXPECT_GE(double(samples.size()), 8000 - 80);
        EXPECT_LE(double(samples.size()), 8000 + 80 + padding);
        EXPECT_GT(audio_testing::toneShare(samples, 8000, 440), 0.9);
        // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354, so the level may be
        // off by about 0.053. This catches wrong scaling, which the tone share, being a ratio,
        // does not show.
        EXPECT_NEAR(audio_testing::rms(samples), 0.5 / std::sqrt(2.0), 0.15 * 0.5 / std::sqrt(2.0));
    }
}

TEST(WaveStreamFactory, BuildsTheShortestChain) {
    audio_testing::TempDir dir;
    std::vector<uint8_t> data(800);
    // The step of 7 repeats only after 256 bytes, so lost or reordered bytes show up in the
    // comparisons.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    RiffBytes{audio_testing::pcmWave(1, 8000, 16, data)}.save(dir.file("same.wav"));
    TDSWaveStreamFactory factory;

    WantPcm(factory, 1, 8000, 16);
    auto same = factory.OpenFile(dir.file("same.wav"));
    ASSERT_NE(dynamic_cast<TDSMMIOWaveStream*>(same.get()), nullptr);  // the reader alone
    EXPECT_EQ(ReadAll(*same), data);

    factory.Reset();  // no wanted field: the file's own format
    auto own = factory.OpenFile(dir.file("same.wav"));
    ASSERT_NE(dynamic_cast<TDSMMIOWaveStream*>(own.get()), nullptr);

    audio_testing::writeSndfile(dir.file("ima.wav"), SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 22050, 1,
                                audio_testing::sine(4000, 1, 22050, 440));
    WantPcm(factory, 1, 8000, 16);
    auto ima = factory.OpenFile(dir.file("ima.wav"));
    auto* chain = dynamic_cast<TDSCombinedStream*>(ima.get());
    ASSERT_NE(chain, nullptr);
    // Item 0 is the reader and item 1 the conversion. A count of 2 also shows that decoding and
    // the change from 22050 to 8000 Hz take place in one conversion and not in two.
    EXPECT_EQ(chain->Count(), 2u);  // reader and one conversion
    EXPECT_NE(dynamic_cast<TDSACMConversionStream*>(chain->Item(1)), nullptr);

    WantPcm(factory, 1, 8000, 16);
    // This file opened as the reader alone above; with read-ahead it becomes a chain, and the
    // thread stream is its last item, the one the caller reads from.
    factory.ReadAhead = true;
    auto ahead = factory.OpenFile(dir.file("same.wav"));
    auto* withThread = dynamic_cast<TDSCombinedStream*>(ahead.get());
    ASSERT_NE(withThread, nullptr);
    auto* thread = dynamic_cast<TDSThreadStream*>(withThread->Item(withThread->Count() - 1));
    ASSERT_NE(thread, nullptr);
    // 48000 bytes are three seconds at the wanted 16000 bytes a second.
    EXPECT_EQ(thread->FIFO().Size(), 48000);
    EXPECT_EQ(ReadAll(*ahead), data);

    // The factory gets a plain pointer to this stream. It is declared before fromStream and so is
    // destroyed after it.
    MemoryStream inMemory(audio_testing::pcmWave(1, 8000, 16, data));
    WantPcm(factory, 1, 8000, 8);
    auto fromStream = factory.OpenStream(&inMemory);
    ASSERT_NE(fromStream, nullptr);
    // 800 bytes hold 400 samples of 16 bits, which take one byte each at 8 bits.
    EXPECT_EQ(ReadAll(*fromStream).size(), 400u);
}

TEST(WaveStreamFactory, ConvertsToALaw) {
    audio_testing::TempDir dir;
    audio_testing::writeSndfile(dir.file("tone.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2,
                                audio_testing::sine(44100, 2, 44100, 440));
    TDSWaveStreamFactory factory;
    // Tag 6 is A-law. WantPcm would set tag 1, so the fields are set one by one; the factory is
    // new and needs no Reset.
    factory.Format().SetFormatTag(6);
    factory.Format().SetChannels(1);
    factory.Format().SetSamplesPerSec(8000);
    factory.Format().SetBitsPerSample(8);
    auto s = factory.OpenFile(dir.file("tone.wav"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(FormatOf(*s).FormatTag(), 6);
    auto alaw = ReadAll(*s);
    // A-law takes one byte a sample, so one second is 8000 bytes.
    EXPECT_NEAR(double(alaw.size()), 8000, 4);
    // Decoded again, it is the tone.
    audio_testing::RiffBytes back;
    // ReadAll gives bare samples, so a header has to be built before the factory can open them
    // again. One channel of 8 bits makes a block align of 1 and thus 8000 bytes a second.
    platform::audio::WaveFormat f;
    f.formatTag = 6;
    f.channels = 1;
    f.samplesPerSec = 8000;
    f.avgBytesPerSec = 8000;
    f.blockAlign = 1;
    f.bitsPerSample = 8;
    RiffBytes body;
    body.tag("WAVE").chunk("fmt ", f.toRecord()).chunk("data", alaw);
    RiffBytes{Riff(body)}.save(dir.file("alaw.wav"));
    WantPcm(factory, 1, 8000, 16);
    auto decoded = factory.OpenFile(dir.file("alaw.wav"));
    ASSERT_NE(decoded, nullptr);
    auto samples = audio_testing::s16ToFloat(ReadAll(*decoded));
    EXPECT_GT(audio_testing::toneShare(samples, 8000, 440), 0.95);
}

TEST(WaveStreamFactory, MissingFilesAndUnknownCodecsGiveNil) {
    audio_testing::TempDir dir;
    TDSWaveStreamFactory factory;
    WantPcm(factory, 1, 8000, 16);
    EXPECT_EQ(factory.OpenFile(dir.file("none.wav")), nullptr);
    RiffBytes body;
    // The record is little-endian: tag 0x55, one channel, 0x1F40 or 8000 Hz, 1024 bytes a second,
    // align 1, and 0 for both the bits and the extra size.
    body.tag("WAVE")
        .chunk("fmt ", {0x55, 0, 1, 0, 0x40, 0x1F, 0, 0, 0, 4, 0, 0, 1, 0, 0, 0, 0, 0})
        .chunk("data", {1, 2, 3});
    RiffBytes{Riff(body)}.save(dir.file("mp3.wav"));
    EXPECT_EQ(factory.OpenFile(dir.file("mp3.wav")), nullptr);
    // The same file now opens, so the nil above came from the lack of a conversion and not from
    // the reader.
    factory.Reset();  // without a wanted format the file opens as it is
    EXPECT_NE(factory.OpenFile(dir.file("mp3.wav")), nullptr);
}

// A compressed file whose data ends inside a block plays to its end: the whole blocks, then
// the share of the last block that its bytes carry; no read fails.
TEST(WaveStreamFactory, DecodesATrailingPartialBlock) {
    audio_testing::TempDir dir;
    audio_testing::writeSndfile(dir.file("ima.wav"), SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, 8000, 1,
                                audio_testing::sine(4000, 1, 8000, 440));
    auto bytes = audio_testing::readFile(dir.file("ima.wav"));
    // Returns a copy of the first chunk with this id, or an empty vector if there is none. The
    // walk starts at 12, behind the RIFF tag, its size and the WAVE tag.
    auto find = [&](const char* id) {
        for (size_t i = 12; i + 8 <= bytes.size();) {
            uint32_t size = uint32_t(bytes[i + 4]) | (uint32_t(bytes[i + 5]) << 8) |
                            (uint32_t(bytes[i + 6]) << 16) | (uint32_t(bytes[i + 7]) << 24);
            if (std::equal(id, id + 4, bytes.begin() + long(i)))
                return std::vector<uint8_t>(bytes.begin() + long(i) + 8,
                                            bytes.begin() + long(i + 8 + size));
            // Steps over the 8-byte chunk header, the content and the pad byte of an odd size: a
            // chunk of 5 bytes takes 14.
            i += 8 + size + (size & 1);
        }
        return std::vector<uint8_t>{};
    };
    auto fmt = find("fmt "), data = find("data");
    // 4000 samples fill 7.9 blocks, so eight are written. The sums below rely on blocks of 256
    // bytes, hence the hard stop if the size differs.
    ASSERT_EQ(data.size(), 8u * 256);  // eight blocks of 505 samples
    data.resize(data.size() - 100);    // seven blocks and 156 bytes
    RiffBytes body;
    // Only these two chunks are carried over, so no fact chunk states a length and the result
    // depends on the data size.
    body.tag("WAVE").chunk("fmt ", fmt).chunk("data", data);
    RiffBytes{Riff(body)}.save(dir.file("cut.wav"));

    TDSWaveStreamFactory factory;
    WantPcm(factory, 1, 8000, 16);
    auto s = factory.OpenFile(dir.file("cut.wav"));
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> buf(1000);
    size_t total = 0;
    int32_t n;
    while ((n = s->Read(TDSArea::Make(buf.data(), 1000))) > 0) total += size_t(n);
    // The loop also ends on -1, so this tells a proper end from a failed read.
    EXPECT_EQ(n, 0);
    // Seven blocks give 3535 samples, and 156 of 256 bytes give 307 after rounding down: 3842
    // samples of 2 bytes, or 7684 bytes.
    EXPECT_EQ(total, (7 * 505 + 156 * 505 / 256) * 2u);
}
