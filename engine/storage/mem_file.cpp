#include "engine/storage/mem_file.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "engine/storage/engine_core.h"
#include "engine/storage/low_files.h"

namespace vortelle {

uint16_t MemFileStatus = 0;

namespace {

namespace pfs = platform::fs;

}  // namespace

void MemFileLoad(MemFileBuffer& buffer, std::string_view name) {
    buffer = MemFileBuffer();
    const std::filesystem::path path = AssignFileOem(name);
    // Only a regular file has an image: a device has no size to read, and the open of a
    // named pipe would wait for a writer that may never come.  (A name that is missing or
    // cannot be looked at gets the open's own error.)
    std::error_code ec;
    const std::filesystem::file_type type = std::filesystem::status(path, ec).type();
    if (type != std::filesystem::file_type::regular && type != std::filesystem::file_type::not_found &&
        type != std::filesystem::file_type::none) {
        MemFileStatus = 1;
        return;
    }
    pfs::File file;
    uint32_t error = LowOpenPlain(file, path, kModeReadShared);
    MemFileStatus = static_cast<uint16_t>(error);
    if (error != 0) return;
    uint64_t bytes = 0;
    error = file.size(bytes);
    if (error != 0) {
        MemFileStatus = static_cast<uint16_t>(error);
        return;
    }
    if (bytes > kMemFileMax) {
        MemFileStatus = 1;
        return;
    }
    buffer.image.resize(static_cast<std::size_t>(bytes));
    std::size_t done = 0;
    error = file.read(0, buffer.image.data(), buffer.image.size(), done);
    if (error == 0 && done != bytes) error = pfs::kErrorReadFault;
    MemFileStatus = static_cast<uint16_t>(error);
    if (error != 0) {
        buffer.image.clear();
        return;
    }
    buffer.size = static_cast<uint16_t>(bytes);
    buffer.open = true;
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
    if (!buffer.open || buffer.size - buffer.position < n) {
        MemFileStatus = 2;
        return;
    }
    std::memcpy(destination, buffer.image.data() + buffer.position, n);
    buffer.position = static_cast<uint16_t>(buffer.position + n);
}

void MemFileWrite(MemFileBuffer& buffer, const void* source, uint16_t n) {
    if (!buffer.open || buffer.size - buffer.position < n) {
        MemFileStatus = 2;
        return;
    }
    std::memcpy(buffer.image.data() + buffer.position, source, n);
    buffer.position = static_cast<uint16_t>(buffer.position + n);
}

void MemFileSeek(MemFileBuffer& buffer, uint16_t position) {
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

void MemFileClose(MemFileBuffer& buffer) {
    if (!buffer.open) return;
    if (buffer.fileName) {
        pfs::File file;
        uint32_t error = LowOpenPlain(file, AssignFileOem(*buffer.fileName), kModeReadWriteShared,
                                      pfs::Disposition::CreateAlways);
        if (error == 0) error = file.write(0, buffer.image.data(), buffer.position);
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
