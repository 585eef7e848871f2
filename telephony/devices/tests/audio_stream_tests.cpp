/*
 * Exercises the parts that audio streams are built from: areas of memory or file, a position
 * within an area, a ring buffer, and streams layered over other streams. A child stream maps its
 * positions into a window of its parent, a combined stream forwards to its last member, and an
 * adapter offers a stream through TStream. Seeks that leave the range report failure, while
 * malformed requests throw TDSError.
 */
#include <gtest/gtest.h>

#include "telephony/devices/audio_stream.h"
#include "telephony/devices/tests/memory_stream.h"

using namespace telephony;
using telephony::testing::MemoryStream;

TEST(StreamArea, AreaOperations) {
    TDSArea a = TDSArea::Make(intptr_t(10), 10), b = TDSArea::Make(intptr_t(15), 10);
    EXPECT_FALSE(TDSArea::Contains(a, b));
    EXPECT_TRUE(TDSArea::Contains(a, TDSArea::Make(intptr_t(12), 8)));
    EXPECT_FALSE(TDSArea::Contains(a, TDSArea::Make(TDSArea::kNoPlace, 0)));
    EXPECT_FALSE(TDSArea::Contains(TDSArea::Make(TDSArea::kNoPlace, 100), a));
    TDSArea i = TDSArea::Intersection(a, b);
    EXPECT_EQ(i.Start, 15);
    EXPECT_EQ(i.Length, 5);
    // The end of an area is exclusive: a covers 10 to 19, so an area that starts at 20 only
    // touches it. The empty result starts at 0, not at 20.
    i = TDSArea::Intersection(a, TDSArea::Make(intptr_t(20), 5));
    EXPECT_EQ(i.Length, 0);
    EXPECT_EQ(i.Start, 0);
    EXPECT_THROW(TDSArea::MakeRange(5, 4), TDSError);
    EXPECT_THROW(TDSArea::Advance(a, 11), TDSError);
    TDSArea::Advance(a, 4);
    EXPECT_EQ(a.Start, 14);
    EXPECT_EQ(a.Length, 6);
}

TEST(StreamArea, PositionSeekRules) {
    TDSPosition p = TDSPosition::FromArea(TDSArea::Make(intptr_t(44), 1000));
    EXPECT_TRUE(p.SeekFromEnd(0));
    EXPECT_EQ(p.Pos, 1000);
    // Offsets from the end are negative going back, so 1 lies beyond it. A refused seek leaves Pos
    // alone, which is why -1000 from the current position still reaches 0 afterwards.
    EXPECT_FALSE(p.SeekFromEnd(1));
    EXPECT_FALSE(p.SeekFromCurrent(1));
    EXPECT_TRUE(p.SeekFromCurrent(-1000));
    EXPECT_FALSE(p.SeekFromCurrent(-1));
    EXPECT_FALSE(p.SeekFromBeginning(1001));
    EXPECT_EQ(p.Skip(600), 600);
    EXPECT_EQ(p.Skip(600), 400);
    EXPECT_EQ(p.Absolute(), 1044);
    p.Extend(10);
    EXPECT_EQ(p.Length, 1010);
    EXPECT_THROW(p.Seek(TDSSeekRequest{0, 7}), TDSError);
}

TEST(StreamArea, RingSplitsAndWraps) {
    // The ring spans 1000 to 1099 and holds 30 bytes from 1080 on: 20 up to the end and 10 from
    // the start. Consuming 25 moves the cursor to 1105 - 100 = 1005.
    TDSRing r{100, 1000, 30, 1080};
    TDSArea parts[2];
    ASSERT_EQ(r.Split(parts), 2);
    EXPECT_EQ(parts[0].Start, 1080);
    EXPECT_EQ(parts[0].Length, 20);
    EXPECT_EQ(parts[1].Start, 1000);
    EXPECT_EQ(parts[1].Length, 10);
    r.Consume(25);
    EXPECT_EQ(r.Cursor, 1005);
    EXPECT_EQ(r.Count, 5);
    r.Consume(-10);  // back over the wrap
    EXPECT_EQ(r.Cursor, 1095);
    EXPECT_EQ(r.Count, 15);
    // With 15 bytes held, 16 cannot be consumed, and 15 + 86 = 101 would exceed the size of 100.
    EXPECT_THROW(r.Consume(16), TDSError);
    EXPECT_THROW(r.AddCount(86), TDSError);
    EXPECT_EQ(TDSRing{}.Split(parts), 0);
}

TEST(AudioStream, ChildStreamReadsItsWindowOnly) {
    std::vector<uint8_t> bytes(1100);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i);
    MemoryStream file(bytes);
    TDSChildStream child(&file, TDSArea::Make(intptr_t(44), 1000));
    std::vector<uint8_t> buf(600);
    EXPECT_EQ(child.Read(TDSArea::Make(buf.data(), 600)), 600);
    EXPECT_EQ(buf[0], 44);
    EXPECT_EQ(child.Read(TDSArea::Make(buf.data(), 600)), 400);
    EXPECT_EQ(buf[399], uint8_t(1043));
    EXPECT_EQ(child.Read(TDSArea::Make(buf.data(), 600)), 0);
    EXPECT_EQ(child.GetPosition(), 1000);
    EXPECT_TRUE(child.Seek(TDSSeekRequest{-10, kFromEnd}));
    EXPECT_EQ(child.Read(TDSArea::Make(buf.data(), 600)), 10);
    EXPECT_FALSE(child.Seek(TDSSeekRequest{1, kFromEnd}));
}

namespace {
// Read returns the id, which shows the stream that was asked, and the destructor logs it, which
// shows the order of release. The log is held by reference and must outlive the probe.
struct Probe : TDSStream {
    Probe(std::vector<int>& log, int id) : log_(log), id_(id) {}
    ~Probe() override { log_.push_back(id_); }
    int32_t Read(const TDSArea&) override { return id_; }
    std::vector<int>& log_;
    int id_;
};
}  // namespace

TEST(AudioStream, CombinedStreamForwardsToTheLastAndFreesBackwards) {
    std::vector<int> log;
    {
        std::vector<std::unique_ptr<TDSStream>> list;
        for (int i = 1; i <= 3; ++i) list.push_back(std::make_unique<Probe>(log, i));
        TDSCombinedStream c(std::move(list));
        char b;
        EXPECT_EQ(c.Read(TDSArea::Make(&b, 1)), 3);
    }
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
    EXPECT_THROW(TDSCombinedStream({}), TDSError);
}

TEST(AudioStream, LibraryAdapterMapsOriginsAndBaseStreamRefusesFormats) {
    MemoryStream s(std::vector<uint8_t>(50));
    TStream* lib = s.AsStream();
    EXPECT_EQ(lib, s.AsStream());
    EXPECT_EQ(lib->Seek(-5, TStream::soFromEnd), 45);
    EXPECT_EQ(lib->Seek(-5, TStream::soFromCurrent), 40);
    // 60 lies beyond the 50 bytes, so the seek answers -1 and the position stays at 40, as the
    // proxy reads it below.
    EXPECT_EQ(lib->Seek(60, TStream::soFromBeginning), -1);
    EXPECT_THROW(lib->Seek(0, 3), TDSError);
    TDSStream base;
    try {
        base.SetFormat(nullptr);
        FAIL();
    } catch (const TDSError& e) {
        EXPECT_STREQ(e.what(), "TDSStreamCan't set a format in TDSStream");
    }
    TDSProxyStream proxy(&s);
    EXPECT_THROW(proxy.SetFormat(nullptr), TDSError);
    EXPECT_EQ(proxy.GetPosition(), 40);
}

TEST(AudioStream, MemoryHelpers) {
    TDSArea a = HDSMemory::Allocate(0);
    EXPECT_EQ(a.Start, 0);
    EXPECT_EQ(a.Length, 0);
    auto chunk = TDSMemChunk::CreateSize(64);
    EXPECT_EQ(chunk->Area().Length, 64);
    char buf[8] = "abcdefg";
    // The source comes first here, unlike in memmove. A plain forward copy would smear the first
    // 'a' over the whole text.
    HDSMemory::Move(buf, buf + 1, 6);  // overlapping
    EXPECT_STREQ(buf, "aabcdef");
}
