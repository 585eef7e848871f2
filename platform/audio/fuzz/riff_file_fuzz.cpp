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

namespace {

using namespace platform::audio;

struct Bytes {
    const std::uint8_t* data;
    long size;
};

void check(bool ok) {
    if (!ok) std::abort();
}

// Read-only memory behaves like a disk file: seeking past the end is allowed, reading there
// gives nothing.
long memoryProc(RiffIoInfo* info, RiffIoMessage message, intptr_t param1, intptr_t param2) {
    const auto* b = reinterpret_cast<const Bytes*>(info->user[0]);
    switch (message) {
        case RiffIoMessage::Open:
            info->diskOffset = 0;
            return 0;
        case RiffIoMessage::Close:
            return 0;
        case RiffIoMessage::Read: {
            long n = std::clamp<long>(b->size - info->diskOffset, 0, long(param2));
            if (n > 0)
                std::memcpy(reinterpret_cast<void*>(param1), b->data + info->diskOffset,
                            std::size_t(n));
            info->diskOffset += n;
            return n;
        }
        case RiffIoMessage::Write:
        case RiffIoMessage::WriteFlush:
            return -1;
        case RiffIoMessage::Seek: {
            long base = param2 == kSeekSet       ? 0
                        : param2 == kSeekCurrent ? info->diskOffset
                                                 : b->size;
            long to = base + long(param1);
            if (to < 0) return -1;
            info->diskOffset = to;
            return to;
        }
    }
    return -1;
}

const std::uint32_t kRiff = RiffFile::fourCC("RIFF");
const std::uint32_t kList = RiffFile::fourCC("LIST");

void walk(RiffFile& f, const ChunkInfo* parent, long end, int depth) {
    for (;;) {
        ChunkInfo ck;
        const int r = f.descend(ck, parent, 0);
        if (r != kRiffOk) {
            check(r == kRiffChunkNotFound || r == kRiffBadChunk || r == kRiffCannotSeek);
            return;
        }
        const bool isList = ck.ckid == kRiff || ck.ckid == kList;
        check(long(ck.dataOffset) + long(ck.cksize) <= end);
        check(!isList || ck.cksize >= 4);
        const long here = f.seek(0, kSeekCurrent);
        check(here == long(ck.dataOffset) + (isList ? 4 : 0));
        if (isList && depth < 32) {
            walk(f, &ck, long(ck.dataOffset) + long(ck.cksize), depth + 1);
        } else {
            std::uint8_t buffer[64];
            const long want = std::min<long>(sizeof buffer, long(ck.cksize) - (isList ? 4 : 0));
            check(f.read(buffer, want) <= want);
        }
        check(f.ascend(ck) == kRiffOk);
        const long after = f.seek(0, kSeekCurrent);
        const long chunkEnd = long(ck.dataOffset) + long(ck.cksize);
        check(after == chunkEnd || (after == chunkEnd + 1 && (ck.cksize & 1)));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes{data, long(size)};
    RiffIoInfo info;
    info.user[0] = reinterpret_cast<uintptr_t>(&bytes);
    int error = -1;
    auto f = RiffFile::openIo(memoryProc, info, kRiffRead, &error);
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
        f->descend(list, &riff, kFindList);
    }
    check(f->close() == kRiffOk);
    check(f->read(&error, 1) == -1);
    return 0;
}
