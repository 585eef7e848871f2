/*
 * Reads and writes RIFF chunks through one I/O procedure, which is diskProc for files opened by
 * path. Chunk calls keep no stack of open chunks: the position lives in the procedure, and the
 * caller's ChunkInfo records hold the nesting. Writing goes createChunk, write, ascend, with inner
 * chunks closed before outer ones, since ascend derives a size from the current offset. Reading
 * goes descend, read, ascend, and readWaveHead uses that path to reach the sound data of a WAVE
 * file.
 */
#include "platform/audio/riff_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "platform/audio/little_endian.h"
#include "platform/fs/regular_file.h"

namespace platform::audio {
namespace {

// Serves the disk file whose descriptor is in user[0]. Reads and writes loop until the full count
// is moved, because the system calls may move less.
long diskProc(RiffIoInfo* info, RiffIoMessage message, intptr_t param1, intptr_t param2) {
    int fd = int(info->user[0]);
    switch (message) {
        case RiffIoMessage::Open:
            info->diskOffset = 0;
            return 0;
        case RiffIoMessage::Close:
            return ::close(fd) == 0 ? 0 : kRiffCannotClose;
        case RiffIoMessage::Read: {
            long total = 0;
            auto* p = reinterpret_cast<char*>(param1);
            while (total < param2) {
                ssize_t n = ::read(fd, p + total, size_t(param2 - total));
                // A signal that arrives before any byte is moved is no error; the call is simply
                // repeated.
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return -1;
                // End of file: the caller gets a count shorter than it asked for, not -1.
                if (n == 0) break;
                total += n;
            }
            info->diskOffset += total;
            return total;
        }
        case RiffIoMessage::Write:
        case RiffIoMessage::WriteFlush: {
            long total = 0;
            auto* p = reinterpret_cast<const char*>(param1);
            while (total < param2) {
                ssize_t n = ::write(fd, p + total, size_t(param2 - total));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) return -1;
                total += n;
            }
            info->diskOffset += total;
            return total;
        }
        case RiffIoMessage::Seek: {
            int whence = param2 == kSeekSet       ? SEEK_SET
                         : param2 == kSeekCurrent ? SEEK_CUR
                                                  : SEEK_END;
            off_t r = ::lseek(fd, off_t(param1), whence);
            // An offset that does not fit a long could not be returned, which matters where off_t
            // is the wider type.
            if (r < 0 || r > LONG_MAX) return -1;
            info->diskOffset = long(r);
            return long(r);
        }
    }
    return 0;
}

// Stores the lowest byte first, as RIFF requires, whatever the byte order of the machine.
void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = (unsigned char)(v >> (8 * i));
}

const uint32_t kRiffId = RiffFile::fourCC("RIFF");
const uint32_t kListId = RiffFile::fourCC("LIST");

}  // namespace

RiffFile::RiffFile(RiffIoProc proc, const RiffIoInfo& info) : proc_(proc), info_(info) {}

RiffFile::~RiffFile() {
    close();
}

std::unique_ptr<RiffFile> RiffFile::open(const std::string& path, uint32_t mode, int* error) {
    int flags = O_CLOEXEC;
    // The access modes are tested as bits, and reading is what remains when neither write bit is
    // set.
    if (mode & kRiffReadWrite)
        flags |= O_RDWR;
    else if (mode & kRiffWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;
    if (mode & kRiffCreate) flags |= O_CREAT | O_TRUNC;
    // Non-blocking only while it is checked: a named pipe must not stall the open.
    int fd = platform::fs::openRegularFile(path, flags);
    if (fd < 0) {
        if (error) *error = errno == ENOENT ? kRiffFileNotFound : kRiffCannotOpen;
        return nullptr;
    }
    RiffIoInfo info;
    info.user[0] = uintptr_t(fd);
    if (error) *error = kRiffOk;
    // No Open message is sent here: the descriptor is open already and diskOffset starts at 0.
    return std::unique_ptr<RiffFile>(new RiffFile(diskProc, info));
}

std::unique_ptr<RiffFile> RiffFile::openIo(RiffIoProc proc, const RiffIoInfo& info, uint32_t,
                                           int* error) {
    std::unique_ptr<RiffFile> f(new RiffFile(proc, info));
    // The procedure gets the stored copy of info, so whatever it changes there lasts for later
    // messages.
    long r = proc(&f->info_, RiffIoMessage::Open, 0, 0);
    if (r != 0) {
        // Keeps the destructor from sending Close to a procedure whose Open failed.
        f->open_ = false;
        if (error) *error = kRiffCannotOpen;
        return nullptr;
    }
    if (error) *error = kRiffOk;
    return f;
}

int RiffFile::close() {
    if (!open_) return kRiffOk;
    // Cleared before the message, so a failed Close is not repeated by the destructor; on a disk
    // file, a second close could hit a descriptor number already reused.
    open_ = false;
    return proc_(&info_, RiffIoMessage::Close, 0, 0) == 0 ? kRiffOk : kRiffCannotClose;
}

long RiffFile::read(void* buffer, long count) {
    if (!open_ || count < 0) return -1;
    if (count == 0) return 0;
    return proc_(&info_, RiffIoMessage::Read, reinterpret_cast<intptr_t>(buffer), count);
}

long RiffFile::write(const void* buffer, long count) {
    if (!open_ || count < 0) return -1;
    if (count == 0) return 0;
    return proc_(&info_, RiffIoMessage::Write, reinterpret_cast<intptr_t>(buffer), count);
}

long RiffFile::seek(long offset, int origin) {
    if (!open_ || origin < kSeekSet || origin > kSeekEnd) return -1;
    if (origin == kSeekSet && offset < 0) return -1;
    return proc_(&info_, RiffIoMessage::Seek, offset, origin);
}

long RiffFile::fileLength() {
    long here = seek(0, kSeekCurrent);
    if (here < 0) return -1;
    long end = seek(0, kSeekEnd);
    // The offset is put back even when seeking to the end failed; in that case end is negative and
    // is returned as it is.
    if (seek(here, kSeekSet) != here) return -1;
    return end;
}

// Walks sibling chunks from the current offset, jumping over the data of those that do not match.
// It does not search inside nested chunks, and ck is changed only on success.
int RiffFile::descend(ChunkInfo& ck, const ChunkInfo* parent, uint32_t flags) {
    if (!open_) return kRiffCannotRead;
    long pos = seek(0, kSeekCurrent);
    if (pos < 0) return kRiffCannotSeek;
    // The end the chunk must lie within: the parent's data, else the file.
    long limit = parent ? long(parent->dataOffset) + long(parent->cksize) : fileLength();
    for (;;) {
        // A header needs 8 bytes. A negative limit means the length is unknown, and then a short
        // read ends the search.
        if (limit >= 0 && pos + 8 > limit) return kRiffChunkNotFound;
        unsigned char head[8];
        if (read(head, 8) != 8) return kRiffChunkNotFound;
        uint32_t id = readLe32(head);
        uint32_t size = readLe32(head + 4);
        long dataOffset = pos + 8;
        // Offsets are kept in 32 bits, so a chunk that would end beyond that range is refused
        // before dataOffset is narrowed.
        if (dataOffset > long(UINT32_MAX) - long(size)) return kRiffBadChunk;
        if (limit >= 0 && dataOffset + long(size) > limit) return kRiffBadChunk;
        bool isList = id == kRiffId || id == kListId;
        uint32_t type = 0;
        if (isList) {
            unsigned char t[4];
            // A RIFF or LIST chunk counts its 4-byte form type as data, so a smaller size cannot
            // be valid.
            if (size < 4) return kRiffBadChunk;
            if (read(t, 4) != 4) return kRiffChunkNotFound;
            type = readLe32(t);
        }
        bool match;
        if (flags & kFindRiff)
            match = id == kRiffId && type == ck.fccType;
        else if (flags & kFindList)
            match = id == kListId && type == ck.fccType;
        else if (flags & kFindChunk)
            match = id == ck.ckid;
        else
            match = true;
        if (match) {
            ck.ckid = id;
            ck.cksize = size;
            ck.fccType = type;
            ck.dataOffset = uint32_t(dataOffset);
            ck.flags = 0;
            return kRiffOk;
        }
        // Chunks start on even offsets: data at 20 with size 5 ends at 25, so the next header is
        // at 26.
        pos = dataOffset + long(size) + long(size & 1);
        if (limit >= 0 && pos > limit) return kRiffChunkNotFound;  // a missing final pad byte
        if (seek(pos, kSeekSet) != pos) return kRiffCannotSeek;
    }
}

int RiffFile::ascend(ChunkInfo& ck) {
    if (!open_) return kRiffCannotSeek;
    // For a chunk being written, the current offset marks the end of its data, so the caller must
    // be there when it ascends.
    if (ck.flags & kChunkDirty) {
        long here = seek(0, kSeekCurrent);
        if (here < long(ck.dataOffset)) return kRiffCannotSeek;
        long size = here - long(ck.dataOffset);
        if (size > long(UINT32_MAX)) return kRiffCannotWrite;
        unsigned char b[4];
        put32(b, uint32_t(size));
        // The size field is the 4 bytes just before the data. With data at 44 and the offset at
        // 147, the size 103 goes to offset 40; the offset then returns to 147 and a pad byte takes
        // it to 148.
        if (seek(long(ck.dataOffset) - 4, kSeekSet) < 0) return kRiffCannotSeek;
        if (write(b, 4) != 4) return kRiffCannotWrite;
        if (seek(here, kSeekSet) != here) return kRiffCannotSeek;
        if (size & 1) {
            unsigned char pad = 0;
            if (write(&pad, 1) != 1) return kRiffCannotWrite;
        }
        // The pad byte is not counted in the chunk's own size. Clearing the flag makes a second
        // ascend only seek.
        ck.cksize = uint32_t(size);
        ck.flags &= ~kChunkDirty;
    }
    long end = long(ck.dataOffset) + long(ck.cksize);
    if (ck.cksize & 1) {
        // The pad byte; a file that ends without it still ascends to its end.
        if (seek(end + 1, kSeekSet) == end + 1) return kRiffOk;
    }
    return seek(end, kSeekSet) == end ? kRiffOk : kRiffCannotSeek;
}

int RiffFile::createChunk(ChunkInfo& ck, uint32_t flags) {
    if (!open_) return kRiffCannotWrite;
    long pos = seek(0, kSeekCurrent);
    if (pos < 0) return kRiffCannotSeek;
    if (flags & kCreateRiff) ck.ckid = kRiffId;
    if (flags & kCreateList) ck.ckid = kListId;
    unsigned char head[12];
    put32(head, ck.ckid);
    // This size is provisional: the dirty flag set below makes ascend replace it.
    put32(head + 4, ck.cksize);
    long n = 8;
    if (flags & (kCreateRiff | kCreateList)) {
        put32(head + 8, ck.fccType);
        n = 12;
    }
    if (write(head, n) != n) return kRiffCannotWrite;
    // The data starts right after the 8-byte header even for RIFF and LIST, so their final size
    // includes the form type.
    ck.dataOffset = uint32_t(pos + 8);
    ck.flags = kChunkDirty;
    return kRiffOk;
}

// Packs the first character into the lowest byte, so "WAVE" becomes 0x45564157 and put32 writes
// its letters in order. Shorter text is padded with spaces, and characters past the fourth are
// ignored.
uint32_t RiffFile::fourCC(std::string_view text) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) {
        unsigned char c = i < text.size() ? (unsigned char)text[i] : ' ';
        v |= uint32_t(c) << (8 * i);
    }
    return v;
}

std::optional<WaveFormat> readWaveHead(RiffFile& file, ChunkInfo& data) {
    constexpr uint32_t kMaxRecord = 1024;
    ChunkInfo riff, fmt;
    riff.fccType = RiffFile::fourCC("WAVE");
    fmt.ckid = RiffFile::fourCC("fmt ");
    data.ckid = RiffFile::fourCC("data");
    // The size limit is checked before the record is allocated, so a header cannot demand a large
    // buffer.
    if (file.descend(riff, nullptr, kFindRiff) != kRiffOk ||
        file.descend(fmt, &riff, kFindChunk) != kRiffOk || fmt.cksize > kMaxRecord)
        return std::nullopt;
    std::vector<uint8_t> record(fmt.cksize);
    // Ascending skips the pad byte of an odd-sized record, so that the search for the data chunk
    // starts on a header.
    if (file.read(record.data(), long(record.size())) != long(record.size()) ||
        file.ascend(fmt) != kRiffOk)
        return std::nullopt;
    auto format = WaveFormat::fromRecord(record.data(), record.size());
    // The search only goes forward, so a data chunk placed before the format chunk is not found.
    if (!format || file.descend(data, &riff, kFindChunk) != kRiffOk) return std::nullopt;
    return format;
}

}  // namespace platform::audio
