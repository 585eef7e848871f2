/*
 * Checks how RiffFile writes, finds and refuses chunks, using RIFF images built byte by byte. All
 * but one test run over a byte vector through riffMemoryProc, so the same vector is the input to
 * parse and the output to compare; the other opens real paths in a temporary folder. Reading goes
 * from the outside in: a descend finds the RIFF chunk by its form type, and the ChunkInfo it fills
 * is then the parent that bounds the search for "data".
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "platform/audio/riff_file.h"
#include "platform/audio/tests/riff_memory_io.h"
#include "platform/audio/tests/wav_fixtures.h"

using namespace platform::audio;
using audio_testing::RiffBytes;

namespace {

const uint32_t kWave = RiffFile::fourCC("WAVE");

// Only the vector's address goes into user[0], so the vector must outlive the returned file, and
// writes change it in place.
std::unique_ptr<RiffFile> overMemory(std::vector<uint8_t>& bytes) {
    RiffIoInfo info;
    info.user[0] = reinterpret_cast<uintptr_t>(&bytes);
    return RiffFile::openIo(audio_testing::riffMemoryProc, info, kRiffReadWrite);
}

}  // namespace

TEST(RiffFile, WritesChunksWithSizesAndPadAndReadsThemBack) {
    std::vector<uint8_t> bytes;
    auto f = overMemory(bytes);
    ChunkInfo riff;
    riff.fccType = kWave;
    ASSERT_EQ(f->createChunk(riff, kCreateRiff), kRiffOk);
    ChunkInfo odd;
    odd.ckid = RiffFile::fourCC("odd ");
    ASSERT_EQ(f->createChunk(odd, 0), kRiffOk);
    ASSERT_EQ(f->write("abc", 3), 3);
    // No size was given when the chunks were created, so the 3, 4 and 28 compared below must be in
    // place once each chunk is ascended, inner ones before the RIFF chunk.
    ASSERT_EQ(f->ascend(odd), kRiffOk);
    ChunkInfo data;
    data.ckid = RiffFile::fourCC("data");
    ASSERT_EQ(f->createChunk(data, 0), kRiffOk);
    ASSERT_EQ(f->write("wxyz", 4), 4);
    ASSERT_EQ(f->ascend(data), kRiffOk);
    ASSERT_EQ(f->ascend(riff), kRiffOk);

    // RIFF(4+12+12) WAVE, "odd " 3 + pad, "data" 4.
    RiffBytes expect;
    // The pad byte counts in the parent's 28 but not in the odd chunk's own size of 3.
    expect.tag("RIFF").u32(28).tag("WAVE").tag("odd ").u32(3).raw({'a', 'b', 'c', 0});
    expect.tag("data").u32(4).raw({'w', 'x', 'y', 'z'});
    EXPECT_EQ(bytes, expect.bytes);

    // Writing moved the position on, so the search has to start again from byte 0.
    ASSERT_EQ(f->seek(0, kSeekSet), 0);
    ChunkInfo r;
    r.fccType = kWave;
    ASSERT_EQ(f->descend(r, nullptr, kFindRiff), kRiffOk);
    EXPECT_EQ(r.cksize, 28u);
    EXPECT_EQ(r.dataOffset, 8u);
    ChunkInfo d;
    d.ckid = RiffFile::fourCC("data");
    ASSERT_EQ(f->descend(d, &r, kFindChunk), kRiffOk);  // passes over "odd " and its pad
    // 12 bytes of RIFF header and form type, 12 of "odd " with its pad, then 8 of the data chunk's
    // own header.
    EXPECT_EQ(d.dataOffset, 32u);
    char got[4];
    ASSERT_EQ(f->read(got, 4), 4);
    EXPECT_EQ(std::memcmp(got, "wxyz", 4), 0);
}

TEST(RiffFile, OpensDiskFilesAndReportsMissingOnes) {
    audio_testing::TempDir dir;
    int error = -1;
    EXPECT_EQ(RiffFile::open(dir.file("none.wav"), kRiffRead, &error), nullptr);
    EXPECT_EQ(error, kRiffFileNotFound);
    RiffBytes{audio_testing::pcmWave(1, 8000, 8, {1, 2, 3})}.save(dir.file("a.wav"));
    auto f = RiffFile::open(dir.file("a.wav"), kRiffRead, &error);
    ASSERT_NE(f, nullptr);
    ChunkInfo riff;
    riff.fccType = kWave;
    EXPECT_EQ(f->descend(riff, nullptr, kFindRiff), kRiffOk);
    // Neither a folder nor a named pipe opens (and the pipe does not stall the open).
    EXPECT_EQ(RiffFile::open(dir.path().string(), kRiffRead, &error), nullptr);
    // Nothing ever opens the pipe for writing, so a blocking open would hang the test here instead
    // of failing it.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0600), 0);
    EXPECT_EQ(RiffFile::open(dir.file("pipe"), kRiffRead, &error), nullptr);
    EXPECT_EQ(error, kRiffCannotOpen);
}

// Malformed RIFF headers: every one gives an error and nothing is followed past the data.
TEST(RiffFile, RefusesMalformedChunks) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int riffResult;
        int dataResult;  // when the RIFF chunk was found
    };
    auto fmt = audio_testing::pcmFmt(1, 8000, 16);
    // The claimed size is separate from the body, so a header can promise more bytes than follow
    // it.
    auto riffOf = [](const RiffBytes& body, uint32_t size) {
        RiffBytes r;
        r.tag("RIFF").u32(size).raw(body.bytes);
        return r.bytes;
    };
    RiffBytes good;
    good.tag("WAVE").chunk("fmt ", fmt).chunk("data", {1, 2, 3, 4});
    RiffBytes dataPastEnd;
    dataPastEnd.tag("WAVE").chunk("fmt ", fmt).tag("data").u32(1000).raw({1, 2});
    RiffBytes hugeData;
    // In 32-bit arithmetic this size wraps: added to an offset of 44 it gives 28, which a plain
    // end check would accept.
    hugeData.tag("WAVE").chunk("fmt ", fmt).tag("data").u32(0xFFFFFFF0u).raw({1, 2});
    RiffBytes skippedPastEnd;
    // The search for "data" must step over this chunk, and its size leads outside the parent.
    skippedPastEnd.tag("WAVE").tag("LIST").u32(0x7FFFFFFF).raw({1, 2, 3, 4});
    RiffBytes truncatedHeader;
    truncatedHeader.tag("WAVE").raw({'d', 'a'});
    // Too few bytes for a header count as chunk not found, while a complete header whose size
    // cannot hold is a bad chunk. The 0 in the rows that fail at the RIFF chunk is never compared.
    std::vector<Case> cases = {
        {"empty file", {}, kRiffChunkNotFound, 0},
        {"four bytes", {'R', 'I', 'F', 'F'}, kRiffChunkNotFound, 0},
        {"RIFF size past the file", riffOf(good, 5000), kRiffBadChunk, 0},
        {"RIFF size of 4 GB", riffOf(good, 0xFFFFFFFFu), kRiffBadChunk, 0},
        {"RIFF shorter than its form type", riffOf(RiffBytes{{'W', 'A'}}, 2), kRiffBadChunk, 0},
        {"not WAVE", riffOf(RiffBytes{{'A', 'V', 'I', ' '}}, 4), kRiffChunkNotFound, 0},
        {"data size past the end", riffOf(dataPastEnd, uint32_t(dataPastEnd.bytes.size())), kRiffOk,
         kRiffBadChunk},
        {"data size of 4 GB", riffOf(hugeData, uint32_t(hugeData.bytes.size())), kRiffOk,
         kRiffBadChunk},
        {"skipped chunk past the end",
         riffOf(skippedPastEnd, uint32_t(skippedPastEnd.bytes.size())), kRiffOk, kRiffBadChunk},
        {"truncated chunk header", riffOf(truncatedHeader, uint32_t(truncatedHeader.bytes.size())),
         kRiffOk, kRiffChunkNotFound},
        {"well formed", riffOf(good, uint32_t(good.bytes.size())), kRiffOk, kRiffOk},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = overMemory(c.bytes);
        ChunkInfo riff;
        riff.fccType = kWave;
        ASSERT_EQ(f->descend(riff, nullptr, kFindRiff), c.riffResult);
        // Without a RIFF chunk there is no parent to search in.
        if (c.riffResult != kRiffOk) continue;
        ChunkInfo data;
        data.ckid = RiffFile::fourCC("data");
        EXPECT_EQ(f->descend(data, &riff, kFindChunk), c.dataResult);
    }
}

TEST(RiffFile, SearchStopsAtTheParentsEnd) {
    // A "data" chunk after the RIFF chunk is not inside it.
    RiffBytes body;
    body.tag("WAVE").chunk("fmt ", audio_testing::pcmFmt(1, 8000, 8));
    RiffBytes file;
    // The trailing chunk is well formed and lies within the file, so only the RIFF size, which
    // covers the body alone, keeps it from being found.
    file.tag("RIFF").u32(uint32_t(body.bytes.size())).raw(body.bytes).chunk("data", {1, 2});
    auto f = overMemory(file.bytes);
    ChunkInfo riff;
    riff.fccType = kWave;
    ASSERT_EQ(f->descend(riff, nullptr, kFindRiff), kRiffOk);
    ChunkInfo data;
    data.ckid = RiffFile::fourCC("data");
    EXPECT_EQ(f->descend(data, &riff, kFindChunk), kRiffChunkNotFound);
}
