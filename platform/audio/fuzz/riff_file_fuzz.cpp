// Any bytes as a RIFF file read through an I/O procedure: the whole chunk tree is walked
// (descend, read, ascend) and searched; every chunk found lies inside its parent and the
// file, reads never give more than asked, and ascending lands after the chunk.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/audio/riff_file.h"
#include "platform/audio/tests/riff_memory_io.h"

namespace {

using namespace platform::audio;

// Aborts instead of using assert, so a broken rule stops the fuzzer even in builds that define
// NDEBUG.
void check(bool ok) {
    if (!ok) std::abort();
}

const std::uint32_t kRiff = RiffFile::fourCC("RIFF");
const std::uint32_t kList = RiffFile::fourCC("LIST");

// Takes one sibling chunk per pass and calls itself for the children of a list. A null parent
// means the top level, where end is the file size; below that, end is the end of the parent's
// data.
void walk(RiffFile& f, const ChunkInfo* parent, long end, int depth) {
    for (;;) {
        ChunkInfo ck;
        const int r = f.descend(ck, parent, 0);
        if (r != kRiffOk) {
            // These three results end a level normally; any other result counts as a failure.
            check(r == kRiffChunkNotFound || r == kRiffBadChunk || r == kRiffCannotSeek);
            return;
        }
        const bool isList = ck.ckid == kRiff || ck.ckid == kList;
        check(long(ck.dataOffset) + long(ck.cksize) <= end);
        check(!isList || ck.cksize >= 4);
        const long here = f.seek(0, kSeekCurrent);
        // Descending into a RIFF or LIST chunk also consumes its four-byte type, so the position
        // is 4 past the data offset there and exactly on it elsewhere.
        check(here == long(ck.dataOffset) + (isList ? 4 : 0));
        // Bounds the recursion on deeply nested input; a list at depth 32 is read as plain data
        // instead.
        if (isList && depth < 32) {
            walk(f, &ck, long(ck.dataOffset) + long(ck.cksize), depth + 1);
        } else {
            std::uint8_t buffer[64];
            // The type of a list is already consumed, so a list of size 4 leaves 0 bytes to read.
            // The size check above keeps this from going negative.
            const long want = std::min<long>(sizeof buffer, long(ck.cksize) - (isList ? 4 : 0));
            check(f.read(buffer, want) <= want);
        }
        check(f.ascend(ck) == kRiffOk);
        const long after = f.seek(0, kSeekCurrent);
        const long chunkEnd = long(ck.dataOffset) + long(ck.cksize);
        // Chunks are padded to even length: data at 20 with size 5 ends at 25, and both 25 and 26
        // are accepted.
        check(after == chunkEnd || (after == chunkEnd + 1 && (ck.cksize & 1)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> bytes(data, data + size);
    RiffIoInfo info;
    // The I/O procedure gets the vector by address, so bytes is declared before f and outlives it.
    info.user[0] = reinterpret_cast<uintptr_t>(&bytes);
    int error = -1;
    auto f = RiffFile::openIo(audio_testing::riffMemoryProc, info, kRiffRead, &error);
    check(f && error == kRiffOk);
    walk(*f, nullptr, long(size), 0);

    // The searches a WAVE reader makes.
    check(f->seek(0, kSeekSet) == 0);
    ChunkInfo riff;
    riff.fccType = RiffFile::fourCC("WAVE");
    if (f->descend(riff, nullptr, kFindRiff) == kRiffOk) {
        check(long(riff.dataOffset) + long(riff.cksize) <= long(size));
        for (const char* id : {"fmt ", "fact", "data"}) {
            ChunkInfo ck;
            ck.ckid = RiffFile::fourCC(id);
            if (f->descend(ck, &riff, kFindChunk) != kRiffOk) continue;
            check(ck.dataOffset + ck.cksize <= riff.dataOffset + riff.cksize);
            check(f->ascend(ck) == kRiffOk);
        }
        ChunkInfo list;
        list.fccType = RiffFile::fourCC("INFO");
        // The result is ignored because the input need not hold such a list.
        f->descend(list, &riff, kFindList);
    }
    check(f->close() == kRiffOk);
    // A closed file must refuse to read; error merely lends its address as a buffer.
    check(f->read(&error, 1) == -1);
    return 0;
}
