/*
 * Runs memo and blob streams against a live engine table, checking contents, positions, block
 * sizes and error states. The fixture leaves an append open, so a test fills a field through a
 * writing stream, lets that stream go out of scope, confirms the append and only then reads the
 * field back through a second stream.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vortelle.h"
#include "webext/foundation/wk_object.h"
#include "webext/server/ryn_stream.h"
#include "webext/server/tests/engine_relation.h"

namespace kep {

namespace fs = std::filesystem;

namespace {

// One table on the test relation, on a new record with a name.
class EngineFields : public EngineRelationTest {
protected:
    void SetUp() override {
        EngineRelationTest::SetUp();
        table = RynTableCreate(relation);
        ASSERT_NE(table, 0);
        ASSERT_EQ(RynTableAppend(table), 0);
        ASSERT_EQ(RynTableSetStr(table, "NAME", "eins"), 0);
    }
    // Runs even when an assertion in SetUp failed, hence the check for 0. The table goes first
    // because it was created on the relation that the base class looks after.
    void TearDown() override {
        if (table) RynTableDelete(table);
        EngineRelationTest::TearDown();
    }

    TableHdl table = 0;
};

// Records the block sizes the stream asks the engine for.
template <class Base>
class Counting : public Base {
public:
    using Base::Base;
    // The size is noted before the call is passed on, so a request that fails is counted too.
    int16_t GetBlock(void* buf, uint16_t n) override {
        blocks.push_back(n);
        return Base::GetBlock(buf, n);
    }
    std::vector<int> blocks;
};

// Repeats every 23 bytes, which does not divide 16384: the second block starts at 16384 % 23 = 8,
// with 'i' instead of 'a', so a block read twice or out of place shows up in the comparison.
std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
    return s;
}

}  // namespace

TEST_F(EngineFields, MemoOf30000BytesRoundTripsInBlocksOf16384) {
    const std::string text = pattern(30000);
    {
        TRynMemoStream out(table, "NOTIZ", TFileStream::omCreate);
        ASSERT_EQ(out.GetStatus(), stOk);
        out.WriteHuge(text.data(), static_cast<int32_t>(text.size()));
        EXPECT_EQ(out.GetSize(), 30000);
        EXPECT_EQ(out.GetPos(), 30000);
    }
    ASSERT_EQ(RynTableAppendConfirm(table), 0);

    Counting<TRynMemoStream> in(table, "$2", TFileStream::omRead);
    ASSERT_EQ(in.GetStatus(), stOk);
    ASSERT_EQ(in.GetSize(), 30000);
    std::string back(30000, '\0');
    in.ReadHuge(back.data(), 30000);
    EXPECT_EQ(in.GetStatus(), stOk);
    EXPECT_EQ(back, text);
    // One full block, then the rest: 30000 - 16384 = 13616.
    EXPECT_EQ(in.blocks, (std::vector<int>{16384, 13616}));
    // Past the end: an error, and the engine is still asked for the chunk.
    char more[10];
    in.ReadHuge(more, 10);
    EXPECT_EQ(in.GetStatus(), stReadError);
    EXPECT_EQ(in.blocks.size(), 3u);
}

TEST_F(EngineFields, BlobStreamSeeksForwardOnlyAndRefusesOtherModes) {
    const std::string data = "0123456789abcdef";
    {
        // The size is given up front and must be matched by what follows: 4 bytes, 2 of filler and
        // 10 more make 16.
        TRynBlobStream out(table, "BILD", TFileStream::omWrite, static_cast<uint32_t>(data.size()));
        ASSERT_EQ(out.GetStatus(), stOk);
        out.WriteHuge(data.data(), 4);
        out.Seek(4);  // where it is: nothing happens
        out.Seek(6);  // two filler bytes
        out.WriteHuge(data.data() + 6, 10);
        EXPECT_THROW(out.Seek(2), TXBase);
        char c;
        out.ReadHuge(&c, 1);  // a writing stream cannot read
        EXPECT_EQ(out.GetStatus(), stReadError);
    }
    ASSERT_EQ(RynTableAppendConfirm(table), 0);

    TRynBlobStream in(table, "BILD", TFileStream::omRead);
    ASSERT_EQ(in.GetSize(), 16);
    in.Seek(2);
    char back[14] = {};
    in.ReadHuge(back, 14);
    EXPECT_EQ(in.GetStatus(), stOk);
    // Skipping "01" leaves 2 + 2 + 10 = 14 bytes. The filler reads back as zeros, so the literal
    // needs its explicit length of 4.
    EXPECT_EQ(std::string(back, 14), std::string("23\0\0", 4) + "6789abcdef");
    in.Write("x", 1);
    EXPECT_EQ(in.GetStatus(), stWriteError);

    for (const int mode : {TFileStream::omReadWrite, 0}) {
        TRynMemoStream memo(table, "NOTIZ", mode);
        EXPECT_EQ(memo.GetStatus(), stInitError);
        EXPECT_FALSE(memo.IsReading() || memo.IsWriting());
    }
    // The mode is valid here, so the unknown field gives a read error, not stInitError.
    TRynMemoStream missing(table, "FEHLT", TFileStream::omRead);
    EXPECT_EQ(missing.GetStatus(), stReadError);
}

}  // namespace kep
