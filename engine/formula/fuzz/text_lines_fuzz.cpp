// Any bytes as a text file: read line by line through its memory image, as a line list
// (whole and wrapped) and through the in-memory text, every line holds at most the length
// asked for (at most 255; the in-memory text's lines at most 255), every read moves on, and the
// in-memory text keeps its bounds. The first byte is the line length asked for, the second chooses
// the conversion.

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "engine/formula/fuzz/formula_fuzz_support.h"
#include "engine/storage/line_list.h"
#include "engine/storage/mem_file.h"
#include "engine/storage/ram_text.h"

using namespace vortelle;

namespace {

void checkLines(const LineList& list, uint16_t maxLen) {
    const std::size_t limit = std::min<std::size_t>(std::max<uint16_t>(maxLen, 1), 255);
    for (const TextLine& line : list.lines) {
        FUZZ_CHECK(line.text.size() <= limit);
        FUZZ_CHECK(line.lineEnd <= kLineEndNone);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const uint16_t maxLen = data[0];
    const bool noConversion = (data[1] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const std::string name = fuzzing::fixture().path("TEXT.TXT");
    std::ofstream(name, std::ios::binary | std::ios::trunc) << text;
    InitRamText();
    MemFileStatus = 0;

    MemFileBuffer buffer;
    MemFileLoad(buffer, name);
    FUZZ_CHECK(MemFileStatus == (text.size() > kMemFileMax ? 1 : 0));
    FUZZ_CHECK(buffer.size == (MemFileStatus == 0 ? text.size() : 0));
    std::string line;
    while (!MemFileEof(buffer)) {
        const uint16_t before = MemFilePos(buffer);
        FUZZ_CHECK(MemFileReadLine(buffer, line, maxLen) <= 2);
        FUZZ_CHECK(line.size() <= std::min<uint16_t>(std::max<uint16_t>(maxLen, 1), 255));
        FUZZ_CHECK(MemFilePos(buffer) > before && MemFilePos(buffer) <= buffer.size);
    }
    MemFileClose(buffer);

    LineList list;
    if (LoadLineList(name, list, noConversion, maxLen) == 0) checkLines(list, maxLen);
    if (LoadLineListWrapped(name, list, noConversion, maxLen) == 0) checkLines(list, maxLen);

    FUZZ_CHECK(RamTextLoadFile(name) == 0);  // a longer file is cut
    FUZZ_CHECK(RamTextLength() == std::min<std::size_t>(text.size(), kRamTextSize - 1) ||
               RamTextLength() == std::min<std::size_t>(text.size(), kRamTextSize));
    // The in-memory text is split at its line ends only.
    if (RamTextToLineList(list, noConversion, maxLen) == 0) checkLines(list, 255);
    // Read with a length of at least 1 (a length of 0 reads nothing), every read moves on.
    RamTextReset();
    const uint16_t readLength = std::max<uint16_t>(maxLen, 1);
    std::size_t reads = 0;
    while (!RamTextEof()) {
        FUZZ_CHECK(++reads <= RamTextLength());
        FUZZ_CHECK(RamTextReadLine(line, readLength) <= 2);
        FUZZ_CHECK(line.size() <= std::min<uint16_t>(readLength, 255));
        if (RamTextStatus != 0) break;
    }
    // Written back, the lines read again.
    if (RamTextToLineList(list, noConversion, 255) == 0) {
        LineListToRamText(list, noConversion);
        if (RamTextToLineList(list, noConversion, 255) == 0) checkLines(list, 255);
    }
    RamTextReplace(text.substr(0, 8), text.substr(std::min<std::size_t>(text.size(), 8), 8));
    FUZZ_CHECK(RamTextLength() < kRamTextSize);
    return 0;
}
