#pragma once
// `MemFileBuffer`: the image of one whole file of at most 65535 bytes in memory, read or
// written as a byte stream with a position.  Compiled programs are written and read
// through it, and text files are read from it line by line.  An image created for writing
// reaches its file only when it is closed, with exactly the bytes up to its position.
//
// `MemFileStatus` is shared by all images: 0 ok; 1 the file has 65536 bytes or more, or is
// no regular file (a folder, a device or a named pipe, which a load does not open); 2 a
// read, write or seek went past the size; after a failed load, create or write the
// system's error.  Read, write and seek only ever set it to 2; callers test it after a
// series of operations.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vortelle {

inline constexpr uint16_t kMemFileMax = 65535;

extern uint16_t MemFileStatus;

struct MemFileBuffer {
    std::vector<uint8_t> image;  // the bytes; its size is the capacity of a created image
    uint16_t position = 0;
    uint16_t size = 0;
    bool open = false;
    std::optional<std::string> fileName;  // only for an image created for writing
};

void MemFileLoad(MemFileBuffer& buffer, std::string_view name);
// The two halves of a load, for a caller that wants the state of the file it loaded: opens
// the regular file `path` names (its descriptor, `st` its state), else -1 with MemFileStatus
// set; then loads the image of the file open as `fd` (of `size` bytes) from its start.  The
// caller closes the descriptor.
int MemFileOpen(const std::filesystem::path& path, struct stat& st);
void MemFileLoadFrom(MemFileBuffer& buffer, int fd, off_t size, const std::filesystem::path& path);
// The engine's error for the load that failed last: 2 ("Lesefehler") when the file is there
// but could not be read, else 37 (missing, no access, too large, or no regular file).
uint16_t MemFileLoadError();
void MemFileCreate(MemFileBuffer& buffer, std::string_view name);
void MemFileRead(MemFileBuffer& buffer, void* destination, uint16_t n);
void MemFileWrite(MemFileBuffer& buffer, const void* source, uint16_t n);
void MemFileSeek(MemFileBuffer& buffer, uint16_t position);
uint16_t MemFilePos(const MemFileBuffer& buffer);
bool MemFileEof(const MemFileBuffer& buffer);
// The next line, wrapped at maxLen characters (at most 255): 0 a CR (or the end of the
// image) ended it, 1 it was wrapped at a blank (dropped), 2 it was cut at maxLen.  An LF
// after it is passed over.
uint8_t MemFileReadLine(MemFileBuffer& buffer, std::string& line, uint16_t maxLen);
void MemFileClose(MemFileBuffer& buffer);

}  // namespace vortelle
