// Memory images of files: loading, the limits, writing through a created image, and lines
// wrapped at a length.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/mem_file.h"
#include "engine/storage/tests/storage_test_support.h"

namespace vortelle::testing {
namespace {

class MemFileTest : public StorageTest {};

TEST_F(MemFileTest, LoadsReadsAndRefusesLargeFiles) {
    write("small.bin", "abcdef");
    MemFileBuffer image;
    MemFileLoad(image, name("small.bin"));
    ASSERT_EQ(MemFileStatus, 0);
    EXPECT_TRUE(image.open);
    EXPECT_EQ(image.size, 6);
    char bytes[4] = {};
    MemFileRead(image, bytes, 4);
    EXPECT_EQ(std::string(bytes, 4), "abcd");
    // Position 4 plus 3 is 7, more than the size 6, so the read is refused whole: status 2, and
    // the position stays at 4.
    MemFileRead(image, bytes, 3);  // past the size: nothing
    EXPECT_EQ(MemFileStatus, 2);
    EXPECT_EQ(MemFilePos(image), 4);
    MemFileSeek(image, 7);
    EXPECT_EQ(MemFilePos(image), 4);
    // The size itself is still a valid position and counts as the end; 7, one further, left the
    // position unchanged.
    MemFileSeek(image, 6);
    EXPECT_TRUE(MemFileEof(image));
    MemFileClose(image);
    EXPECT_FALSE(image.open);
    write("big.bin", std::string(65536, 'x'));
    MemFileLoad(image, name("big.bin"));
    EXPECT_EQ(MemFileStatus, 1);
    EXPECT_FALSE(image.open);
    MemFileLoad(image, name("missing.bin"));
    EXPECT_NE(MemFileStatus, 0);
    // A failed load leaves the image at its end, so a loop that reads until MemFileEof stops at
    // once.
    EXPECT_TRUE(MemFileEof(image));
}

TEST_F(MemFileTest, ACreatedImageWritesItsBytesUpToThePosition) {
    MemFileBuffer image;
    MemFileCreate(image, name("out.bin"));
    // The size of a created image is its capacity, not the number of bytes written so far.
    EXPECT_EQ(image.size, 65535);
    MemFileWrite(image, "compiled", 8);
    MemFileSeek(image, 3);
    MemFileWrite(image, "P", 1);
    // Closing writes only the bytes before the position. The one-byte write at 3 left it at 4, so
    // without this seek the file would hold just "comP".
    MemFileSeek(image, 8);
    EXPECT_EQ(MemFileStatus, 0);
    MemFileClose(image);
    EXPECT_EQ(MemFileStatus, 0);
    EXPECT_EQ(read("out.bin"), "comPiled");
    // Writing past the capacity.
    MemFileCreate(image, name("full.bin"));
    // 65530 + 6 is one more than 65535. No part of the write is taken, and the file gets the 65530
    // bytes before the position.
    MemFileSeek(image, 65530);
    MemFileWrite(image, "123456", 6);
    EXPECT_EQ(MemFileStatus, 2);
    MemFileClose(image);
    EXPECT_EQ(read("full.bin").size(), 65530u);
}

TEST_F(MemFileTest, LinesWrapAtTheLastBlankOrAreCut) {
    struct Case {
        std::string text;
        uint16_t maxLen;
        // Each line with its end code: 0 at a CR or the end of the text, 1 when wrapped at a
        // blank, which is dropped, 2 when maxLen characters were taken without a break.
        std::vector<std::pair<std::string, int>> lines;
    };
    const Case cases[] = {
        {"abcd efghijklmn", 10, {{"abcd", 1}, {"efghijklmn", 2}}},
        {"abcdefghijkl", 10, {{"abcdefghij", 2}, {"kl", 0}}},
        // Exactly maxLen characters before the CR: wrapped all the same.
        {"abc defghi\r\nxy", 10, {{"abc", 1}, {"defghi", 0}, {"xy", 0}}},
        {"eins\r\nzwei\rdrei\n", 80, {{"eins", 0}, {"zwei", 0}, {"drei\n", 0}}},
        // A blank at the line's start does not count.
        {" abcdefghijk", 10, {{" abcdefghi", 2}, {"jk", 0}}},
    };
    for (const Case& c : cases) {
        write("lines.txt", c.text);
        MemFileBuffer image;
        MemFileLoad(image, name("lines.txt"));
        std::vector<std::pair<std::string, int>> lines;
        std::string line;
        // The bound of 10 lines ends the loop should a read fail to advance; no case expects more
        // than three.
        while (!MemFileEof(image) && lines.size() < 10) {
            const uint8_t end = MemFileReadLine(image, line, c.maxLen);
            lines.emplace_back(line, end);
        }
        EXPECT_EQ(lines, c.lines) << c.text;
        MemFileClose(image);
    }
}

}  // namespace
}  // namespace vortelle::testing
