/*
 * Holds a whole small file in memory and serves it as a byte stream or line by line. A load opens
 * the file, reads it completely and only then marks the image open; a created image starts as zero
 * bytes and goes to disk in the close. Transfers move one position, which these functions keep
 * between 0 and the size. Failures go to one shared status, so a caller must test it before a
 * later load, create or close replaces it.
 */
#include "engine/storage/mem_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/storage/engine_core.h"
#include "engine/storage/low_files.h"
#include "platform/fs/fault_injection.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/win_error.h"

namespace vortelle {

uint16_t MemFileStatus = 0;

namespace {

namespace pfs = platform::fs;

}  // namespace

int MemFileOpen(const std::filesystem::path& path, struct stat& st) {
    // Only a regular file has an image: a device has no size to read, and the open of a
    // named pipe would wait for a writer that may never come.  (A name that is missing or
    // cannot be looked at gets the open's own error.)
    if (const uint32_t fault = pfs::takeFault(pfs::FsOp::Open, path)) {
        MemFileStatus = static_cast<uint16_t>(fault);
        return -1;
    }
    const int fd = pfs::openRegularFile(path, O_RDONLY, &st);
    if (fd < 0) {
        MemFileStatus = errno == EISDIR || errno == EINVAL ? 1 : static_cast<uint16_t>(pfs::winErrorFromErrno(errno, path));
        return -1;
    }
    MemFileStatus = 0;
    return fd;
}

void MemFileLoadFrom(MemFileBuffer& buffer, int fd, off_t size, const std::filesystem::path& path) {
    buffer = MemFileBuffer();
    // Tested before the casts below: 65536 cast to uint16_t would give a size of 0.
    if (size > kMemFileMax) {
        MemFileStatus = 1;
        return;
    }
    buffer.image.resize(static_cast<std::size_t>(size));
    uint32_t error = pfs::takeFault(pfs::FsOp::Read, path);
    std::size_t done = 0;
    // pread may deliver less than asked, so the loop goes on at done. An empty file skips it and
    // gives an open image of size 0.
    while (error == 0 && done < buffer.image.size()) {
        const ssize_t n = ::pread(fd, buffer.image.data() + done, buffer.image.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) error = pfs::winErrorFromErrno(errno, path);
        else if (n == 0) error = pfs::kErrorReadFault;  // cut short while it was read
        else done += static_cast<std::size_t>(n);
    }
    MemFileStatus = static_cast<uint16_t>(error);
    if (error != 0) {
        // The image stays closed, so a later read sets the status to 2 and the load's error is
        // lost; ask MemFileLoadError first.
        buffer.image.clear();
        return;
    }
    buffer.size = static_cast<uint16_t>(size);
    buffer.open = true;
}

void MemFileLoad(MemFileBuffer& buffer, std::string_view name) {
    buffer = MemFileBuffer();
    const std::filesystem::path path = AssignFileOem(name);
    struct stat st = {};
    const int fd = MemFileOpen(path, st);
    if (fd < 0) return;
    MemFileLoadFrom(buffer, fd, st.st_size, path);
    ::close(fd);
}

void MemFileCreate(MemFileBuffer& buffer, std::string_view name) {
    buffer = MemFileBuffer();
    buffer.image.assign(kMemFileMax, 0);
    buffer.size = kMemFileMax;
    buffer.open = true;
    buffer.fileName = std::string(name);
    MemFileStatus = 0;
}

void MemFileRead(MemFileBuffer& buffer, void* destination, uint16_t n) {
    // The subtraction is done in int, so it does not wrap. With size 10, position 8 and n 3, 2 < 3
    // refuses the whole read: nothing is copied and the position stays.
    if (!buffer.open || buffer.size - buffer.position < n) {
        MemFileStatus = 2;
        return;
    }
    std::memcpy(destination, buffer.image.data() + buffer.position, n);
    buffer.position = static_cast<uint16_t>(buffer.position + n);
}

// A loaded image takes writes within its size too, but the close drops them, because only an image
// with a file name is saved.
void MemFileWrite(MemFileBuffer& buffer, const void* source, uint16_t n) {
    if (!buffer.open || buffer.size - buffer.position < n) {
        MemFileStatus = 2;
        return;
    }
    std::memcpy(buffer.image.data() + buffer.position, source, n);
    buffer.position = static_cast<uint16_t>(buffer.position + n);
}

void MemFileSeek(MemFileBuffer& buffer, uint16_t position) {
    // A position equal to the size is allowed and means the end. In a created image a seek back
    // also shortens the file that the close saves.
    if (position > buffer.size) {
        MemFileStatus = 2;
        return;
    }
    buffer.position = position;
}

uint16_t MemFilePos(const MemFileBuffer& buffer) {
    return buffer.position;
}

bool MemFileEof(const MemFileBuffer& buffer) {
    return !buffer.open || buffer.position >= buffer.size;
}

uint8_t MemFileReadLine(MemFileBuffer& buffer, std::string& line, uint16_t maxLen) {
    line.clear();
    if (!buffer.open) return 2;
    const uint16_t limit = std::clamp<uint16_t>(maxLen, 1, 255);
    const uint8_t* bytes = buffer.image.data();
    const uint16_t start = buffer.position;
    uint16_t pos = start;
    while (!UserBreak() && pos < buffer.size && bytes[pos] != '\r' && pos - start < limit) ++pos;
    uint8_t lineEnd = 0;
    if (pos - start < limit) {
        line.assign(reinterpret_cast<const char*>(bytes + start), pos - start);
        if (pos < buffer.size && bytes[pos] == '\r') ++pos;
    } else {
        // Wrapped at the last blank after the line's first character, else cut.
        uint16_t blank = pos;
        while (blank > start + 1 && bytes[blank - 1] != ' ') --blank;
        // Reading "hello world" with maxLen 10 stops the scan at pos 10; the search goes back to
        // blank 6, just after the space. The line becomes "hello" and the next one starts at 'w'.
        if (blank > start + 1) {
            line.assign(reinterpret_cast<const char*>(bytes + start), blank - 1 - start);
            pos = blank;
            lineEnd = 1;
        } else {
            line.assign(reinterpret_cast<const char*>(bytes + start), limit);
            lineEnd = 2;
        }
    }
    if (pos < buffer.size && bytes[pos] == '\n') ++pos;
    buffer.position = pos;
    return lineEnd;
}

// Closing an image that is not open leaves the status alone, so a load error survives it. For a
// created image the save's result replaces the status, so a 2 from a write must be tested before.
void MemFileClose(MemFileBuffer& buffer) {
    if (!buffer.open) return;
    if (buffer.fileName) {
        const uint32_t error = LowSavePlain(
            AssignFileOem(*buffer.fileName),
            std::string_view(reinterpret_cast<const char*>(buffer.image.data()), buffer.position));
        MemFileStatus = static_cast<uint16_t>(error);
    }
    buffer = MemFileBuffer();
}

uint16_t MemFileLoadError() {
    // (1: no file, or one too large for an image or no regular file)
    const bool readFault = MemFileStatus != 0 && MemFileStatus != 1 && MemFileStatus != pfs::kErrorFileNotFound &&
                           MemFileStatus != pfs::kErrorPathNotFound && MemFileStatus != pfs::kErrorAccessDenied;
    return readFault ? kErrRead : kErrNotFoundOrDenied;
}

}  // namespace vortelle
