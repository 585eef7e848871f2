/*
 * Checks the buffering between threads from the bottom up: events that can be waited for together,
 * the ring FIFO, and the stream that moves data between a FIFO and another stream on its own
 * thread. Data is written at one place of the ring and read at another, and either side waits when
 * the ring is full or empty. Producing zero bytes marks the end, which a reader sees as a read of
 * zero. Time limits turn most hangs into failures, and byte patterns that depend on the position
 * reveal lost or reordered data.
 */
#include <gtest/gtest.h>

#include <future>

#include "telephony/devices/fifo_stream.h"
#include "telephony/devices/tests/memory_stream.h"

using namespace telephony;
using namespace std::chrono_literals;
using telephony::testing::MemoryStream;

TEST(Events, FirstSignalledWinsAndAutoResetIsTaken) {
    TDSEvent a, b;
    auto manual = HDSEvent::CreateManualReset();
    TDSEvent* list[3] = {&a, &b, manual.get()};
    // The second argument is the highest index, not the count: 2 covers the three events.
    EXPECT_EQ(HDSEvent::WaitForAny(list, 2, 10), nullptr);  // time-out
    b.SetEvent();
    manual->SetEvent();
    // Two events are set, and the one earlier in the list is returned.
    EXPECT_EQ(HDSEvent::WaitForAny(list, 2, 0), &b);
    EXPECT_EQ(HDSEvent::WaitForAny(list, 2, 0), manual.get());  // b was taken, manual stays
    EXPECT_EQ(HDSEvent::WaitForAny(list, 2, 0), manual.get());
    // Index 64 means 65 events, which is refused with an exception instead of waiting on some of
    // them.
    std::vector<TDSEvent> many(65);
    std::vector<TDSEvent*> ptrs;
    for (auto& e : many) ptrs.push_back(&e);
    try {
        HDSEvent::WaitForAny(ptrs.data(), 64, 0);
        FAIL();
    } catch (const TDSError& e) {
        EXPECT_STREQ(e.what(), "TDSEvent: wait for multiple failed");
    }
}

TEST(Fifo, SizesWrapsAndRefusesAZeroConsume) {
    // A requested size of 100 is raised to 1024.
    TDSFIFO small(100);
    EXPECT_EQ(small.Size(), 1024);

    TDSFIFO f(1024);
    // Writing and reading 824 bytes leaves the FIFO empty but moves both places forward, so the
    // next write has to wrap.
    std::vector<uint8_t> chunk(824, 1), back(824);
    ASSERT_EQ(f.WriteFrom(TDSArea::Make(chunk.data(), 824)), 824);
    ASSERT_EQ(f.ReadTo(TDSArea::Make(back.data(), 824)), 824);
    // The write place is 200 bytes before the end: 1000 bytes go 200 to the end, 800 to the
    // start.
    std::vector<uint8_t> big(1000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i);
    EXPECT_EQ(f.WriteFrom(TDSArea::Make(big.data(), 1000)), 1000);
    TDSArea parts[2];
    ASSERT_EQ(f.DataRing().Split(parts), 2);
    EXPECT_EQ(parts[0].Length, 200);
    EXPECT_EQ(parts[1].Length, 800);
    std::vector<uint8_t> got(1000);
    EXPECT_EQ(f.ReadTo(TDSArea::Make(got.data(), 1000)), 1000);
    EXPECT_EQ(got, big);
    try {
        f.Consumed(0);
        FAIL();
    } catch (const TDSError& e) {
        EXPECT_STREQ(e.what(), "TDSFIFO.Consumed(0)");
    }
}

TEST(Fifo, AWaitingReaderWakesWithZeroWhenTheProducerEnds) {
    TDSFIFO f(1024);
    auto reader = std::async(std::launch::async, [&] {
        uint8_t b[10];
        return f.ReadTo(TDSArea::Make(b, 10));
    });
    // Still waiting after 20 ms shows that the empty FIFO blocks the reader and does not return
    // zero at once.
    EXPECT_EQ(reader.wait_for(20ms), std::future_status::timeout);
    f.Produced(0);
    ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(reader.get(), 0);
}

TEST(ThreadStream, ReadsAheadOfItsSource) {
    std::vector<uint8_t> src(10000);
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 13);
    MemoryStream source(src);
    source.SetPcm(1, 8000, 16);
    auto s = TDSThreadStream::Create(&source, 4096);
    EXPECT_EQ(s->GetFormat(), source.GetFormat());
    std::vector<uint8_t> got(3000), all;
    // 10000 bytes in reads of 3000: the fourth read is short, and the fifth returns 0 for the end.
    // The source is larger than the 4096-byte FIFO, so it must be refilled between reads.
    for (int32_t expect : {3000, 3000, 3000, 1000, 0}) {
        EXPECT_EQ(s->Read(TDSArea::Make(got.data(), 3000)), expect);
        all.insert(all.end(), got.begin(), got.begin() + expect);
    }
    EXPECT_EQ(all, src);
}

// One producer thread and one consumer thread move a megabyte through a small FIFO in
// pieces of changing sizes; every byte arrives in order.
TEST(ThreadStream, ConcurrentWriterAndReader) {
    const size_t total = 1 << 20;
    MemoryStream destination({});
    {
        auto writer = TDSThreadStream::CreateWriter(&destination, 1500);
        std::vector<uint8_t> piece(4000);
        size_t sent = 0;
        // Pieces grow by one byte each time. Sizes 1 to 1447 make 1047628 bytes, and the next is
        // cut to the remaining 948. The steady change moves the wrap point through the ring.
        for (int32_t size = 1; sent < total; size = size % 3999 + 1) {
            int32_t n = int32_t(std::min<size_t>(size_t(size), total - sent));
            for (int32_t i = 0; i < n; ++i)
                piece[size_t(i)] = uint8_t((sent + size_t(i)) * 31 >> 3);
            ASSERT_EQ(writer->Write(TDSArea::Make(piece.data(), n)), n);
            sent += size_t(n);
        }
    }  // destruction drains the rest and waits for the thread
    // Checked first, so that the loop cannot index beyond the bytes received.
    ASSERT_EQ(destination.Bytes().size(), total);
    for (size_t i = 0; i < total; ++i)
        if (destination.Bytes()[i] != uint8_t(i * 31 >> 3)) FAIL() << "byte " << i;
}

TEST(ThreadStream, DestructionStopsAProducerWaitingOnAFullFifo) {
    MemoryStream source(std::vector<uint8_t>(100000));
    auto s = TDSThreadStream::Create(&source, 1024);
    // Wait until the thread has filled the FIFO and blocks on it.
    for (int i = 0; i < 1000 && s->FIFO().FreeRing().Count != 0; ++i)
        std::this_thread::sleep_for(1ms);
    // Tells a full FIFO from a loop that ran out of tries; without it the next step might not meet
    // a blocked producer.
    EXPECT_EQ(s->FIFO().FreeRing().Count, 0);
    // Destroying the stream on another thread lets the test report a hang after 10 seconds.
    auto done = std::async(std::launch::async, [&] { s.reset(); });
    EXPECT_EQ(done.wait_for(10s), std::future_status::ready);
}
