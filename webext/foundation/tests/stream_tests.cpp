/*
 * Checks what the streams store and give back: one set of typed reads and writes runs over memory,
 * files, C runtime files and the clipboard. Writes go to the current position, Seek goes back, and
 * the reads have to follow in the order of the writes, because the bytes carry no type marks.
 * Failures land in a status, which Reset clears where later steps need a fresh start. File tests
 * work in a temporary folder made anew for each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/file_marks.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/memory_block.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace fs = std::filesystem;

namespace {

// Takes the bytes up to the current position, not up to GetSize, so it has to be called right
// after writing and before a Seek.
std::vector<uint8_t> bytesOf(TMemStream& s) {
    const auto* p = static_cast<const uint8_t*>(s.GetBlock()->GetData());
    return std::vector<uint8_t>(p, p + s.GetPos());
}

class FileStreams : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp fills in the X's in place, so the pattern has to be a writable array.
        char pattern[] = "/tmp/wkstream-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

// Records the sizes of the reads it is asked for.
class CountingStream : public TMemStream {
public:
    CountingStream() : TMemStream(3000, 0) {}
    void ReadHuge(void* buf, int32_t n) override {
        reads.push_back(n);
        TMemStream::ReadHuge(buf, n);
    }
    std::vector<int32_t> reads;
};

}  // namespace

TEST(StreamPrimitives, ByteExactForms) {
    // Numbers take 16 bits, low byte first. 70000 is 0x11170; the top digit is lost and 0x1170
    // goes out as 70 11. A string is its 16-bit length and then its characters without a
    // terminator, so null and "" give the same two zero bytes.
    struct Case {
        const char* what;
        std::function<void(TwkStream&)> write;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"null string", [](TwkStream& s) { s.WriteString(nullptr); }, {0, 0}},
        {"empty string", [](TwkStream& s) { s.WriteString(""); }, {0, 0}},
        {"abc", [](TwkStream& s) { s.WriteString("abc"); }, {3, 0, 0x61, 0x62, 0x63}},
        {"short -2", [](TwkStream& s) { s.WriteShort(-2); }, {0xFE, 0xFF}},
        {"short 70000", [](TwkStream& s) { s.WriteShort(70000); }, {0x70, 0x11}},
        {"bool", [](TwkStream& s) { s.WriteBool(true); }, {1, 0}},
        {"rect",
         [](TwkStream& s) {
             s.WriteRect(TRect{1, 2, 3, 4});
         },
         {1, 0, 2, 0, 3, 0, 4, 0}},
        {"point and size",
         [](TwkStream& s) {
             s.WritePoint(TPoint{-1, 5});
             s.WriteSize(TSize{256, 0});
         },
         {0xFF, 0xFF, 5, 0, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        TMemStream s(0, 0);
        c.write(s);
        EXPECT_EQ(bytesOf(s), c.bytes) << c.what;
        EXPECT_EQ(s.GetStatus(), 0) << c.what;
    }
}

TEST(StreamPrimitives, ReadBack) {
    TMemStream s(0, 0);
    s.WriteShort(70000);
    s.WriteShort(7);
    s.WriteString("");
    // The literal is split because a hex escape takes in every hex digit that follows: unsplit,
    // the e would join \xDF.
    s.WriteString(
        "Stra\xDF"
        "e");
    s.WriteRect(TRect{-5, 6, 32767, -32768});
    s.Seek(0);
    int v = 0;
    // 70000 - 65536 = 4464 is what the 16 stored bits still hold. The bool then reads the short 7,
    // so a nonzero value other than 1 counts as true as well.
    s.ReadShort(v);
    EXPECT_EQ(v, 4464);
    bool b = false;
    EXPECT_TRUE(s.ReadBool(b));
    // An empty string comes back as nullptr; one with content is a new array that the caller
    // releases with delete[].
    EXPECT_EQ(s.ReadString(), nullptr);
    char* text = s.ReadString();
    EXPECT_STREQ(text,
                 "Stra\xDF"
                 "e");
    delete[] text;
    TRect r;
    s.ReadRect(r);
    EXPECT_EQ(r.left, -5);
    EXPECT_EQ(r.right, 32767);
    EXPECT_EQ(r.bottom, -32768);
    EXPECT_EQ(s.GetStatus(), 0);

    // A string whose bytes end early reads as zeros, with a read error.
    TMemStream cut(0, 0);
    // The length promises 6 characters but 3 follow. The result still has room for 6 and a
    // terminator, all zero: the three bytes that were there are not handed out.
    cut.WriteShort(6);
    cut.Write("abc", 3);
    cut.Seek(0);
    char* partial = cut.ReadString();
    EXPECT_EQ(cut.GetStatus(), stReadError);
    EXPECT_EQ(std::memcmp(partial, "\0\0\0\0\0\0", 7), 0);
    delete[] partial;
}

TEST(StreamPrimitives, StringsBeyondTheStoredLengthAreRefused) {
    TMemStream s(0, 0);
    // 65535 is the largest length that 16 bits hold; 65536 would wrap to 0. The first string ends
    // at 2 + 65535 = 65537, and the refused one must not move that position.
    const std::string longest(65535, 'x');
    s.WriteString(longest.c_str());
    EXPECT_EQ(s.GetStatus(), 0);
    const int32_t size = s.GetPos();
    const std::string tooLong(65536, 'y');
    s.WriteString(tooLong.c_str());
    EXPECT_EQ(s.GetStatus(), stWriteError);
    EXPECT_EQ(s.GetPos(), size);  // nothing written
    s.Reset();
    s.Seek(0);
    char* back = s.ReadString();
    EXPECT_EQ(std::strlen(back), 65535u);
    delete[] back;
}

TEST(MemStream, GrowsReadsPastTheEndAndRefusesBadPositions) {
    TMemStream s(0, 0);
    s.Write("0123456789", 10);
    EXPECT_GE(s.GetSize(), 10);
    // Seeking beyond the end is allowed and the next write fills the gap: bytes 10 to 99 become 90
    // zeros, z lands at 100 and the size is at least 101.
    s.Seek(100);
    s.Write("z", 1);
    EXPECT_GE(s.GetSize(), 101);
    const auto* data = static_cast<const char*>(s.GetBlock()->GetData());
    EXPECT_EQ(std::string(data + 10, 90), std::string(90, '\0'));
    EXPECT_EQ(data[100], 'z');
    EXPECT_EQ(s.GetStatus(), 0);

    char buf[4] = {'q', 'q', 'q', 'q'};
    s.Seek(99);
    s.Read(buf, 4);  // past the end: nothing copied, position advances
    EXPECT_EQ(s.GetStatus(), stReadError);
    EXPECT_EQ(s.GetPos(), 103);
    EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));

    s.Reset();
    s.Seek(-8);
    s.Write("bad", 3);  // would land before the block
    EXPECT_EQ(s.GetStatus(), stWriteError);
    s.Reset();
    s.Seek(-2);
    s.Read(buf, 4);
    EXPECT_EQ(s.GetStatus(), stReadError);

    // A block that cannot grow keeps what it holds; the write that needed room fails.
    s.Reset();
    s.Seek(0);
    // The write would need 10 + 300 = 310 bytes, over the cap of 200. The cap is global, so it is
    // lifted again before anything else runs.
    SetGlobalMemLimitForTesting(200);
    const std::string big(300, 'b');
    s.Seek(10);
    s.WriteHuge(big.data(), 300);
    SetGlobalMemLimitForTesting(SIZE_MAX);
    EXPECT_EQ(s.GetStatus(), stWriteError);
    EXPECT_EQ(std::string(static_cast<const char*>(s.GetBlock()->GetData()), 10), "0123456789");

    s.Seek(5);
    s.Truncate();
    EXPECT_EQ(s.GetSize(), 5);
}

TEST(Stream, CopyFromWorksInChunksAndErrorsReachTheHook) {
    CountingStream src;
    TMemStream dst(0, 0);
    // CopyFrom passes the data on in pieces of at most 1024 bytes: 1024 + 1024 + 452 = 2500.
    dst.CopyFrom(src, 2500);
    EXPECT_EQ(src.reads, (std::vector<int32_t>{1024, 1024, 452}));
    EXPECT_EQ(dst.GetSize(), 2500);

    // Static, so that the hook can set it without a capture. The hook is shared by the streams and
    // is cleared after the read, or later failures would still call it.
    static TwkStream* hooked = nullptr;
    TwkStream::ErrorHook = [](TwkStream& s) { hooked = &s; };
    TMemStream empty(0, 0);
    char c;
    empty.Read(&c, 1);
    TwkStream::ErrorHook = nullptr;
    EXPECT_EQ(hooked, &empty);
    EXPECT_EQ(empty.GetErrorInfo(), 0);

    TNullStream null;
    null.Write("abc", 3);
    EXPECT_EQ(null.GetSize(), 0);
    EXPECT_EQ(null.GetStatus(), 0);
}

TEST(Stream, ErrorTexts) {
    char text[81];
    GetStreamErrorText(stReadError, text, 80);
    EXPECT_STREQ(text, "Fehler beim Lesen der Datei");
    GetStreamErrorText(-9, text, 80);
    EXPECT_STREQ(text, "Fehler beim Lesen/Schreiben der Datei (-9)");
    // The bound counts characters without the terminator, which is why 80 goes with a buffer of
    // 81; at 6 the text is cut after "Fehler".
    GetStreamErrorText(-9, text, 6);
    EXPECT_STREQ(text, "Fehler");
}

TEST_F(FileStreams, FileStreamCreatesReadsAndFindsNamesRegardlessOfCase) {
    const std::string name = path("Daten.TXT");
    {
        TFileStream out(name.c_str(), TFileStream::omCreate);
        ASSERT_EQ(out.GetStatus(), 0);
        out.WriteString("hallo");
        out.WriteShort(-2);
        EXPECT_EQ(out.GetSize(), 9);
    }
    {
        const std::string other = path("daten.txt");
        TFileStream in(other.c_str(), TFileStream::omRead);
        ASSERT_EQ(in.GetStatus(), 0);
        char* s = in.ReadString();
        EXPECT_STREQ(s, "hallo");
        delete[] s;
        int v = 0;
        in.ReadShort(v);
        EXPECT_EQ(v, -2);
        EXPECT_EQ(in.GetPos(), 9);
        char more[4] = {'x', 'x', 'x', 'x'};
        in.Read(more, 4);
        EXPECT_EQ(in.GetStatus(), stReadError);
        EXPECT_EQ(in.GetErrorInfo(), 0);  // bytes actually read
        EXPECT_EQ(std::string(more, 4), std::string(4, '\0'));
    }
    {
        TFileStream again(name.c_str(), TFileStream::omCreate);  // empties the file
        EXPECT_EQ(again.GetSize(), 0);
    }
    TFileStream missing(path("nothing.dat").c_str(), TFileStream::omRead);
    EXPECT_EQ(missing.GetStatus(), stInitError);
    EXPECT_EQ(missing.GetErrorInfo(), -1);
    missing.Reset();
    char c;
    missing.Read(&c, 1);
    EXPECT_EQ(missing.GetStatus(), stReadError);
    // No Reset comes between the two calls, so the newer error replaces the older one in the
    // status.
    missing.Write(&c, 1);
    EXPECT_EQ(missing.GetStatus(), stWriteError);
}

// Opening an existing file never waits: a named pipe (whose open or first read would wait for
// a writer), a folder or a device under the name is refused at once in every mode.  The
// thread only lets such a wait end, so that the test fails rather than hangs.
TEST_F(FileStreams, OnlyAPlainFileOpensForReadingOrWriting) {
    const std::string pipe = path("ROHR.PRJ");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    fs::create_directory(dir / "ORDNER.BER");
    std::atomic<bool> done{false};
    std::thread opener([&] {
        while (!done) {
            // On Linux a pipe opened for both reading and writing does not wait, and it supplies
            // the writer that a blocked open is waiting for. Closing it then lets a blocked read
            // end.
            const int fd = ::open(pipe.c_str(), O_RDWR | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    // Checks up to the join have to stay EXPECT: an ASSERT would return with the thread still
    // joinable, and destroying it would end the process.
    for (const std::string& name : {pipe, path("ORDNER.BER"), std::string("/dev/zero")}) {
        for (const int mode : {TFileStream::omRead, TFileStream::omWrite, TFileStream::omReadWrite}) {
            SCOPED_TRACE(name + " mode " + std::to_string(mode));
            TFileStream s(name.c_str(), mode);
            EXPECT_EQ(s.GetStatus(), stInitError);
            EXPECT_EQ(s.GetHandle(), -1);
        }
    }
    done = true;
    opener.join();
    // A plain file still opens in each mode and reads what it holds.
    { std::ofstream(path("DATEI.PRJ")) << "WRYNPJ"; }
    // The size stays 6 after omWrite as well, so opening for writing keeps the content, unlike
    // omCreate.
    for (const int mode : {TFileStream::omRead, TFileStream::omWrite, TFileStream::omReadWrite}) {
        TFileStream s(path("datei.prj").c_str(), mode);
        EXPECT_EQ(s.GetStatus(), stOk);
        EXPECT_EQ(s.GetSize(), 6);
    }
}

TEST_F(FileStreams, FileTimeIsADosDateAndTime) {
    const std::string name = path("stamp.dat");
    { TFileStream out(name.c_str(), TFileStream::omCreate); }
    std::tm tm{};
    tm.tm_year = 1999 - 1900;
    tm.tm_mon = 2;
    tm.tm_mday = 7;
    tm.tm_hour = 9;
    tm.tm_min = 5;
    tm.tm_sec = 31;
    // -1 lets mktime work out daylight saving; the stamp is expected in local time.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    const struct utimbuf times = {t, t};
    ASSERT_EQ(utime(name.c_str(), &times), 0);
    TFileStream in(name.c_str(), TFileStream::omRead);
    const uint32_t stamp = in.GetFileTime();
    // High half: years since 1980 (1999 - 1980 = 19) from bit 9, month from bit 5, day below. Low
    // half: hour from bit 11, minute from bit 5, and seconds in steps of two, so 31 becomes 15.
    EXPECT_EQ(stamp >> 16, (19u << 9) | (3u << 5) | 7u);
    EXPECT_EQ(stamp & 0xFFFF, (9u << 11) | (5u << 5) | 15u);
}

TEST_F(FileStreams, StreamStreamOverCRuntimeFiles) {
    const std::string name = path("c.dat");
    {
        TStreamStream out(name.c_str(), "wb");
        out.WriteString("xyz");
        EXPECT_EQ(out.GetPos(), 5);
    }
    TStreamStream in(name.c_str(), "rb");
    EXPECT_EQ(in.GetSize(), 5);
    in.Seek(2);
    char buf[4] = {};
    in.Read(buf, 3);
    EXPECT_STREQ(buf, "xyz");
    in.Read(buf, 1);
    EXPECT_EQ(in.GetStatus(), stReadError);
    // This stream gives the error code as its error info, where a file stream gives the number of
    // bytes read.
    EXPECT_EQ(in.GetErrorInfo(), stReadError);
    EXPECT_EQ(in.Reserved(), 0);

    TStreamStream none(path("missing/x").c_str(), "rb");
    EXPECT_EQ(none.GetStatus(), stInitError);
}

TEST(ClipboardStream, WritesPublishAndReadsTakeTheData) {
    int owner = 0;
    {
        TClipboardStream out(7, &owner, TClipboardStream::cmWrite);
        ASSERT_EQ(out.GetStatus(), 0);
        out.WriteString("kopiert");
        // The clipboard is open for this stream's lifetime.
        TClipboardStream busy(7, &owner, TClipboardStream::cmRead);
        EXPECT_EQ(busy.GetStatus(), stInitError);
    }
    {
        TClipboardStream in(7, &owner, TClipboardStream::cmRead);
        EXPECT_EQ(in.GetStatus(), 0);
        // The size does not tell where the data ends; the stored string length does.
        EXPECT_EQ(in.GetSize(), 1000);  // the whole block
        char* s = in.ReadString();
        EXPECT_STREQ(s, "kopiert");
        delete[] s;
    }
    TClipboardStream other(8, &owner, TClipboardStream::cmRead);
    EXPECT_EQ(other.GetSize(), 0);
    char c;
    other.Read(&c, 1);
    EXPECT_EQ(other.GetStatus(), stReadError);
}

// A file saved whole keeps the ACL entry and the attribute of its own that the user gave it.
TEST(SaveFileWhole, TheSavedFileKeepsItsAclAndAttributes) {
    platform::testing::MarkedFolder folder;
    ASSERT_FALSE(folder.path.empty());
    const std::string file = (folder.path / "KEP.CFG").string();
    const auto save = [&file](const char* text) {
        return SaveFileWhole(file.c_str(), -3, [text](THugeStream& s) {
            s.WriteHuge(text, static_cast<int32_t>(std::strlen(text)));
            return int16_t(0);
        });
    };
    // The first save makes the file, which is then marked; the second has to carry the marks over
    // while replacing the content. If the marks cannot be set, the test is skipped with the reason
    // that markFile returns.
    ASSERT_EQ(save("alt"), 0);
    if (const std::string why = platform::testing::markFile(file); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(save("neu"), 0);
    EXPECT_TRUE(platform::testing::keepsMarks(file));
    std::ifstream in(file);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "neu");
}

}  // namespace kep
