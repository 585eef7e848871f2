#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "vortelle.h"
#include "webext/foundation/wk_object.h"
#include "webext/server/ryn_stream.h"

namespace fs = std::filesystem;

namespace {

// A relation NAME (text), NOTIZ (memo), BILD (blob) in a folder of its own, one table on it.
class EngineFields : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/rynstream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        const std::string rel = (dir / "NOTIZEN.REL").string();
        const auto fields = [](uint16_t n, FieldSpec* def, void*) {
            static const struct {
                const char* name;
                uint16_t type, length;
            } kFields[] = {{"NAME", 1, 20}, {"NOTIZ", 7, 0}, {"BILD", 11, 0}};
            std::strcpy(def->Name, kFields[n - 1].name);
            def->Type = kFields[n - 1].type;
            def->Size.Length = kFields[n - 1].length;
        };
        ASSERT_EQ(RynRltnCreate(rel.c_str(), "", 0, 3, fields, nullptr, 0), 0);
        const int16_t r = RynRltnOpen(rel.c_str(), "", 0, 0xFFFF);
        ASSERT_GT(r, 0);
        table = RynTableCreate(static_cast<uint8_t>(r));
        ASSERT_NE(table, 0);
        ASSERT_EQ(RynTableAppend(table), 0);
        ASSERT_EQ(RynTableSetStr(table, "NAME", "eins"), 0);
    }
    void TearDown() override {
        if (table) RynTableDelete(table);
        RynRltnCloseAll();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    fs::path dir;
    TableHdl table = 0;
};

// Records the block sizes the stream asks the engine for.
template <class Base>
class Counting : public Base {
public:
    using Base::Base;
    int16_t GetBlock(void* buf, uint16_t n) override {
        blocks.push_back(n);
        return Base::GetBlock(buf, n);
    }
    std::vector<int> blocks;
};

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
    EXPECT_EQ(std::string(back, 14), std::string("23\0\0", 4) + "6789abcdef");
    in.Write("x", 1);
    EXPECT_EQ(in.GetStatus(), stWriteError);

    for (const int mode : {TFileStream::omReadWrite, 0}) {
        TRynMemoStream memo(table, "NOTIZ", mode);
        EXPECT_EQ(memo.GetStatus(), stInitError);
        EXPECT_FALSE(memo.IsReading() || memo.IsWriting());
    }
    TRynMemoStream missing(table, "FEHLT", TFileStream::omRead);
    EXPECT_EQ(missing.GetStatus(), stReadError);
}
