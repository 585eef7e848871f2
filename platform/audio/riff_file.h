#pragma once
// RIFF files: descend into and ascend out of chunks, read, write and seek, over a disk file
// or over an I/O procedure that the caller supplies (so that any byte source can be read as
// a RIFF file).
//
// Every chunk header is checked against the chunk that holds it and, at the top level,
// against the length of the file: a chunk whose size runs past its parent or past the end
// of the file is refused with kRiffBadChunk, never followed.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/audio/wave_format.h"

namespace platform::audio {

// Results.
enum : int {
    kRiffOk = 0,
    kRiffFileNotFound = 257,
    kRiffOutOfMemory = 258,
    kRiffCannotOpen = 259,
    kRiffCannotClose = 260,
    kRiffCannotRead = 261,
    kRiffCannotWrite = 262,
    kRiffCannotSeek = 263,
    kRiffChunkNotFound = 265,
    kRiffBadChunk = 270,  // a chunk size that runs past its parent or the file
};

// Open modes.
enum : uint32_t {
    kRiffRead = 0x0000,
    kRiffWrite = 0x0001,
    kRiffReadWrite = 0x0002,
    kRiffExclusive = 0x0010,
    kRiffDenyWrite = 0x0020,
    kRiffCreate = 0x1000,
};

// Descend and create flags.
enum : uint32_t {
    kFindChunk = 0x0010,
    kFindRiff = 0x0020,
    kFindList = 0x0040,
    kCreateRiff = 0x0020,
    kCreateList = 0x0040,
};

// Chunk flag set by createChunk: ascend writes the chunk's size.
constexpr uint32_t kChunkDirty = 0x10000000;

// One chunk: id, size of its data, form type (RIFF and LIST chunks), offset of its data
// (the form type of a RIFF or LIST chunk) and flags.
struct ChunkInfo {
    uint32_t ckid = 0;
    uint32_t cksize = 0;
    uint32_t fccType = 0;
    uint32_t dataOffset = 0;
    uint32_t flags = 0;
};

// Seek origins.
enum : int { kSeekSet = 0, kSeekCurrent = 1, kSeekEnd = 2 };

// Messages of an I/O procedure.
enum class RiffIoMessage { Read, Write, Seek, Open, Close, WriteFlush };

// The I/O procedure's state: the offset it is at and words for its own use.
struct RiffIoInfo {
    long diskOffset = 0;
    uintptr_t user[3] = {0, 0, 0};
};

// Read/Write/WriteFlush: param1 the buffer, param2 the byte count; returns the count moved
// or -1 and advances diskOffset.  Seek: param1 the offset, param2 the origin; returns the
// new offset (stored in diskOffset) or -1.  Open and Close return 0 on success.
using RiffIoProc = long (*)(RiffIoInfo* info, RiffIoMessage message, intptr_t param1,
                            intptr_t param2);

class RiffFile {
public:
    // Opens a disk file.  `error` receives the result when not null.
    static std::unique_ptr<RiffFile> open(const std::string& path, uint32_t mode,
                                          int* error = nullptr);
    // Opens over an I/O procedure: `info` is copied and the procedure gets its Open message.
    static std::unique_ptr<RiffFile> openIo(RiffIoProc proc, const RiffIoInfo& info, uint32_t mode,
                                            int* error = nullptr);

    ~RiffFile();
    RiffFile(const RiffFile&) = delete;
    RiffFile& operator=(const RiffFile&) = delete;

    // Sends Close to the procedure; afterwards every call fails.
    int close();

    long read(void* buffer, long count);
    long write(const void* buffer, long count);
    long seek(long offset, int origin);

    // Reads the chunk header at the current offset, or with kFindChunk/kFindRiff/kFindList
    // searches forward from there (inside `parent` when given) for the first chunk with
    // ck.ckid (and, for RIFF and LIST, form type ck.fccType).  On success the offset is at
    // the chunk's data (after the form type of a RIFF or LIST chunk).
    int descend(ChunkInfo& ck, const ChunkInfo* parent, uint32_t flags);
    // Moves past the chunk (and its pad byte); a chunk made by createChunk gets its size.
    int ascend(ChunkInfo& ck);
    // Writes a chunk header at the current offset (ck.ckid, ck.cksize, and the form type
    // with kCreateRiff/kCreateList) and marks the chunk dirty.
    int createChunk(ChunkInfo& ck, uint32_t flags);

    static uint32_t fourCC(std::string_view text);

private:
    RiffFile(RiffIoProc proc, const RiffIoInfo& info);
    long fileLength();

    RiffIoProc proc_;
    RiffIoInfo info_;
    bool open_ = true;
};

// Reads the head of a WAVE file from its start: the RIFF form, its format record (the "fmt "
// chunk, at most 1024 bytes) and the header of its "data" chunk, which `data` receives; the
// offset is then at the sound data.  nullopt when the file is no such WAVE file.
std::optional<WaveFormat> readWaveHead(RiffFile& file, ChunkInfo& data);

}  // namespace platform::audio
