/*
 * Moves bytes to and from files, C run-time files, memory blocks and the clipboard behind one
 * interface. The typed readers and writers break values down to Read and Write, which THugeStream
 * passes to the concrete stream's ReadHuge and WriteHuge. Failures end in Error, and reads that
 * fall short fill the buffer with zeros, so a caller can run a whole sequence and check GetStatus
 * once. SaveFileWhole relies on that status to decide whether a new file may replace the old one.
 */
#include "webext/foundation/wk_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <new>
#include <string>
#include <system_error>

#include "platform/fs/replace_file.h"
#include "platform/fs/regular_file.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/memory_block.h"
#include "webext/foundation/resource_strings.h"
#include "webext/foundation/string_helpers.h"

namespace kep {

namespace {

// Sizes and positions beyond the int32_t range are reported as 2147483647 instead of wrapping to a
// negative number; the -1 of a failed call passes unchanged.
int32_t clampToInt32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

void zeroFill(void* buf, int32_t from, int32_t n) {
    if (buf && n > from)
        std::memset(static_cast<char*>(buf) + from, 0, static_cast<size_t>(n - from));
}

}  // namespace

// ---- TwkStream ----

TwkStream::ErrorHookProc TwkStream::ErrorHook = nullptr;

// A later failure overwrites an earlier one, while successful operations leave the status set. The
// hook runs after both fields are stored, so it can read them from the stream.
void TwkStream::Error(int code, int info) {
    status = code;
    errorInfo = info;
    if (ErrorHook) ErrorHook(*this);
}

// Keeps the low 16 bits, low byte first: -2 is stored as FE FF, and 70000 reads back as 4464.
void TwkStream::WriteShort(int v) {
    const auto u = static_cast<uint16_t>(v);
    const unsigned char bytes[2] = {static_cast<unsigned char>(u & 0xFF),
                                    static_cast<unsigned char>(u >> 8)};
    Write(bytes, 2);
}

void TwkStream::ReadShort(int& v) {
    unsigned char bytes[2] = {0, 0};
    Read(bytes, 2);
    v = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

void TwkStream::WriteBool(bool b) {
    WriteShort(b ? 1 : 0);
}

// Returns the value read, not success: a read that gets no bytes gives false, and the status alone
// tells that from a stored false.
bool TwkStream::ReadBool(bool& b) {
    int v = 0;
    ReadShort(v);
    b = v != 0;
    return b;
}

void TwkStream::WritePoint(const TPoint& p) {
    WriteShort(p.x);
    WriteShort(p.y);
}

void TwkStream::ReadPoint(TPoint& p) {
    ReadShort(p.x);
    ReadShort(p.y);
}

void TwkStream::WriteSize(const TSize& s) {
    WriteShort(s.cx);
    WriteShort(s.cy);
}

void TwkStream::ReadSize(TSize& s) {
    ReadShort(s.cx);
    ReadShort(s.cy);
}

void TwkStream::WriteRect(const TRect& r) {
    WriteShort(r.left);
    WriteShort(r.top);
    WriteShort(r.right);
    WriteShort(r.bottom);
}

void TwkStream::ReadRect(TRect& r) {
    ReadShort(r.left);
    ReadShort(r.top);
    ReadShort(r.right);
    ReadShort(r.bottom);
}

void TwkStream::WriteString(const char* s) {
    const size_t len = s ? std::strlen(s) : 0;
    if (len > 0xFFFF) {
        Error(stWriteError, 0);
        return;
    }
    WriteShort(static_cast<int>(len));
    if (len > 0) Write(s, static_cast<uint16_t>(len));
}

// The length is assembled here because ReadShort would sign-extend it: 40000 would arrive as
// -25536. If the text is cut short, the array still has the full length, with zeros for the
// missing part.
char* TwkStream::ReadString() {
    unsigned char bytes[2] = {0, 0};
    Read(bytes, 2);
    const uint16_t n = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
    if (n == 0) return nullptr;
    char* s = new char[n + 1]();
    Read(s, n);
    s[n] = '\0';
    return s;
}

// An error does not end the loop, so both streams' status must be checked afterwards. 2500 bytes
// go as 1024, 1024 and 452.
void TwkStream::CopyFrom(TwkStream& src, int32_t count) {
    char buf[1024];
    while (count > 0) {
        const auto chunk = static_cast<uint16_t>(std::min<int32_t>(count, sizeof buf));
        src.Read(buf, chunk);
        Write(buf, chunk);
        count -= chunk;
    }
}

void GetStreamErrorText(int code, char* dst, int len) {
    if (!dst) return;
    // Codes 0 to -5 map to resource strings 15001 to 15006, so stReadError (-3) loads 15004; other
    // codes, or a string that fails to load, get the fixed text below.
    if (code <= 0 && code >= -5 && LoadResourceString(15001 - code, dst, len)) return;
    char text[64];
    std::snprintf(text, sizeof text, "Fehler beim Lesen/Schreiben der Datei (%d)", code);
    StrLCopy(dst, text, len);
}

// ---- TFileStream ----

TFileStream::TFileStream(const char* path, int mode) {
    int flags = O_RDONLY;
    switch (mode) {
        case omCreate:
            flags = O_RDWR | O_CREAT | O_TRUNC;
            break;
        case omWrite:
            flags = O_WRONLY;
            break;
        case omReadWrite:
            flags = O_RDWR;
            break;
        default:
            break;
    }
    if (path && *path) {
        const std::string name = FileSystemPath(path).string();
        if (mode == omCreate) {
            handle = ::open(name.c_str(), flags | O_CLOEXEC, 0644);
        } else {
            // An existing file is opened: a named pipe, socket or device under its name is
            // refused at once (opening or reading a pipe would wait for a writer for ever).
            handle = platform::fs::openRegularFile(name, flags);
        }
    }
    if (handle < 0) {
        handle = -1;
        Error(stInitError, -1);
    }
}

TFileStream::TFileStream(OnHandle, int h) : handle(h < 0 ? -1 : h), borrowed(true) {
    if (handle < 0) Error(stInitError, -1);
}

TFileStream::~TFileStream() {
    if (handle >= 0 && !borrowed) ::close(handle);
}

int32_t TFileStream::GetPos() {
    return clampToInt32(::lseek(handle, 0, SEEK_CUR));
}

int32_t TFileStream::GetSize() {
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0) return -1;
    return clampToInt32(st.st_size);
}

void TFileStream::Seek(int32_t pos) {
    if (handle >= 0 && pos >= 0) ::lseek(handle, pos, SEEK_SET);
}

// Loops because read may return less than asked before the end of the file. If 10 bytes are wanted
// and 6 are left, bytes 6 to 9 become zero and the error info is 6.
void TFileStream::ReadHuge(void* buf, int32_t n) {
    int32_t done = 0;
    while (handle >= 0 && done < n) {
        const ssize_t got =
            ::read(handle, static_cast<char*>(buf) + done, static_cast<size_t>(n - done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<int32_t>(got);
    }
    if (done < n) {
        zeroFill(buf, done, n);
        Error(stReadError, done);
    }
}

void TFileStream::WriteHuge(const void* buf, int32_t n) {
    int32_t done = 0;
    while (handle >= 0 && done < n) {
        const ssize_t put =
            ::write(handle, static_cast<const char*>(buf) + done, static_cast<size_t>(n - done));
        if (put < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as failed; trying again could loop for ever.
        if (put <= 0) break;
        done += static_cast<int32_t>(put);
    }
    if (done < n) Error(stWriteError, stWriteError);
}

// Works in local time and halves the seconds to fit their five bits. 15 March 2024, 10:30:20 gives
// year 44, month 3, day 15, packed as 0x586F, and the time 0x53CA. The answer is 0 when the time
// cannot be read.
uint32_t TFileStream::GetFileTime() {
    struct stat st {};
    if (handle < 0 || ::fstat(handle, &st) != 0) return 0;
    std::tm tm{};
    const std::time_t t = st.st_mtime;
    if (!::localtime_r(&t, &tm)) return 0;
    if (tm.tm_year < 80) return (1u << 5 | 1u) << 16;  // 1 January 1980, 00:00
    // The year has seven bits, so years after 2107 are stored as 2107.
    const int year = std::min(tm.tm_year - 80, 127);
    const uint32_t date = static_cast<uint32_t>(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    const uint32_t time = static_cast<uint32_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | time;
}

int16_t SaveFileWhole(const char* path, int16_t writeError,
                      const std::function<int16_t(THugeStream&)>& write) {
    if (!path || !*path) return -1;
    // The new file: made as a new file under its name would be (0644 less the umask); it
    // takes what the file it replaces has of its own (platform/fs).
    platform::fs::ReplaceOptions options;
    options.newFileMode = 0644;
    platform::fs::FileReplacement replacement;
    if (replacement.begin(FileSystemPath(path), options) != 0) return -1;
    int16_t answer = 0;
    {
        // The stream only borrows the descriptor: its destructor leaves it open, and it stays with
        // the replacement.
        TFileStream out(TFileStream::OnHandle{}, replacement.descriptor());
        answer = write(out);
        // The writer may return 0 without having looked at the stream; the recorded status then
        // keeps an incomplete file from being committed.
        if (answer == 0 && out.GetStatus() != stOk) answer = writeError;
    }
    if (answer == 0 && replacement.commit() != 0) answer = writeError;
    return answer;  // (a new file not put in place goes with the replacement)
}

// ---- TStreamStream ----

TStreamStream::TStreamStream(const char* path, const char* mode) {
    if (path && *path && mode) file = std::fopen(FileSystemPath(path).c_str(), mode);
    if (!file) Error(stInitError, -1);
}

TStreamStream::TStreamStream(std::FILE* file) : borrowed(true), file(file) {
    if (!file) Error(stInitError, -1);
}

TStreamStream::~TStreamStream() {
    if (file && !borrowed) std::fclose(file);
}

int32_t TStreamStream::GetPos() {
    return file ? clampToInt32(std::ftell(file)) : -1;
}

int32_t TStreamStream::GetSize() {
    if (!file) return -1;
    const long here = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return clampToInt32(end);
}

void TStreamStream::Seek(int32_t pos) {
    if (file && pos >= 0) std::fseek(file, pos, SEEK_SET);
}

void TStreamStream::ReadHuge(void* buf, int32_t n) {
    if (n <= 0) return;
    const size_t got = file ? std::fread(buf, 1, static_cast<size_t>(n), file) : 0;
    if (got < static_cast<size_t>(n)) {
        zeroFill(buf, static_cast<int32_t>(got), n);
        Error(stReadError, stReadError);
    }
}

void TStreamStream::WriteHuge(const void* buf, int32_t n) {
    if (n <= 0) return;
    const size_t put = file ? std::fwrite(buf, 1, static_cast<size_t>(n), file) : 0;
    if (put < static_cast<size_t>(n)) Error(stWriteError, stWriteError);
}

// ---- TMemStream ----

TMemStream::TMemStream(int32_t size, int delta) : delta(delta) {
    block = new TMemoryBlock(size, 0, true);
    this->size = block->GetSize();
    if (!block->GetData()) Error(stInitError, 0);
}

// With owns false the caller keeps the block, but a write past its size makes SetSize copy the
// contents into a new block of the stream's own, and later writes no longer reach the caller's
// block.
TMemStream::TMemStream(TMemoryBlock* block, int delta, bool owns)
    : size(block ? block->GetSize() : 0), delta(delta), ownsBlock(owns), block(block) {}

TMemStream::~TMemStream() {
    if (ownsBlock) delete block;
}

// A read is met whole or not at all: with size 10 and pos 8, asking for 4 bytes gives four zeros
// and an error, not the two bytes present. The position moves on by n either way.
void TMemStream::ReadHuge(void* buf, int32_t n) {
    if (n <= 0) return;
    const bool fits = block && pos >= 0 && int64_t(pos) + n <= size;
    if (!fits || block->CopyOut(pos, buf, n) != n) {
        zeroFill(buf, 0, n);
        Error(stReadError, 0);
    }
    pos = clampToInt32(int64_t(pos) + n);
}

void TMemStream::WriteHuge(const void* buf, int32_t n) {
    if (n <= 0) return;
    const int64_t end = int64_t(pos) + n;
    if (pos < 0 || end > std::numeric_limits<int32_t>::max()) {
        Error(stWriteError, 0);
        pos = clampToInt32(end);
        return;
    }
    if (end > size) SetSize(static_cast<int32_t>(end), 1);
    // SetSize returns no result; a size still below end shows that the block did not grow.
    if (end > size || !block || block->CopyIn(pos, buf, n) != n) Error(stWriteError, 0);
    pos = static_cast<int32_t>(end);
}

// The new block is allocated and filled before the old one is released, so a failed allocation
// loses nothing. The position stays as it is, even when the block shrinks below it.
void TMemStream::SetSize(int32_t newSize, int mode) {
    auto* fresh = new (std::nothrow) TMemoryBlock(newSize, mode, true);
    if (!fresh || !fresh->GetData()) {
        // The old contents stay; the write that needed the room fails.
        delete fresh;
        return;
    }
    if (block && block->GetData()) {
        const int32_t keep = std::min(size, fresh->GetSize());
        if (keep > 0) std::memcpy(fresh->GetData(), block->GetData(), static_cast<size_t>(keep));
    }
    if (ownsBlock) delete block;
    block = fresh;
    ownsBlock = true;
    size = fresh->GetSize();
}

// ---- TClipboardStream ----

TClipboardStream::TClipboardStream(int format, void* owner, int mode)
    : TMemStream(nullptr, 1000, true), format(format), mode(mode), owner(owner) {
    clipboard = TClipboard::Open(owner).release();
    if (!clipboard) Error(stInitError, 0);
    if (mode == cmRead) {
        Flush();
        return;
    }
    size = 1000;
    SetSize(1000, 2);
    if (!block) {
        // A failed SetSize leaves size at the 1000 set above, which would claim room that no block
        // provides.
        size = 0;
        Error(stInitError, 0);
    }
}

// Publishing needs the open clipboard, so Flush comes before the delete.
TClipboardStream::~TClipboardStream() {
    if (mode != cmRead) Flush();
    delete clipboard;
}

// In read mode this loads the clipboard's data into a fresh block; in write mode it hands the
// block's memory over and replaces what the clipboard held.
void TClipboardStream::Flush() {
    if (mode == cmRead) {
        if (ownsBlock) delete block;
        HGLOBAL data = clipboard ? clipboard->GetClipboardData(format) : nullptr;
        block = new (std::nothrow) TMemoryBlock(data, false);
        ownsBlock = true;
        size = block ? block->GetSize() : 0;
        if (!block) Error(stReadError, 1);
        return;
    }
    if (!block) return;
    HGLOBAL data = block->Handle();
    if (clipboard && data) {
        block->SetOwns(false);  // the clipboard takes the memory
        delete block;
        clipboard->EmptyClipboard();
        clipboard->SetClipboardData(format, data);
    } else if (ownsBlock) {
        delete block;
    }
    // With the block null, a second Flush, such as the destructor's, returns early; a later write
    // starts a new block through SetSize.
    block = nullptr;
    size = 0;
    pos = 0;
}

}  // namespace kep
