#pragma once
// Byte streams of the web extension.  Errors never throw: a failing operation records a
// sticky status code (see StreamStatus) that the caller inspects after a sequence of reads or
// writes; Reset() clears it.  All values are stored little-endian without padding.

#include <cstdint>
#include <cstdio>
#include <functional>

#include "webext/foundation/geometry.h"
#include "webext/foundation/wk_object.h"

namespace kep {

class TMemoryBlock;
class TClipboard;

enum StreamStatus : int {
    stOk = 0,
    stInitError = -2,   // open or allocation failed
    stReadError = -3,   // read failed or fewer bytes than asked
    stWriteError = -4,  // write failed or fewer bytes written
};

class TwkStream : public TObject {
public:
    using ErrorHookProc = void (*)(TwkStream& stream);
    // Called by Error() when set.  Nothing in the extension sets it.
    static ErrorHookProc ErrorHook;

    virtual void Error(int code, int info);
    virtual void Flush() {}
    virtual int32_t GetPos() = 0;
    virtual int32_t GetSize() = 0;
    virtual void Seek(int32_t pos) = 0;
    virtual void Truncate() = 0;
    virtual void Read(void* buf, uint16_t n) = 0;
    virtual void Write(const void* buf, uint16_t n) = 0;

    int GetStatus() const { return status; }
    int GetErrorInfo() const { return errorInfo; }
    void Reset() {
        status = 0;
        errorInfo = 0;
    }

    // Typed values: int16 for shorts and booleans, points, sizes and rectangles; strings as a
    // uint16 length and that many bytes.  Short reads give zeros for the missing bytes.
    void WriteShort(int v);
    void ReadShort(int& v);
    void WriteBool(bool b);
    bool ReadBool(bool& b);
    void WritePoint(const TPoint& p);
    void ReadPoint(TPoint& p);
    void WriteSize(const TSize& s);
    void ReadSize(TSize& s);
    void WriteRect(const TRect& r);
    void ReadRect(TRect& r);
    // A null or empty string is stored as length 0.  Strings of 65536 bytes or more have no
    // stored form: nothing is written and the stream records a write error.
    void WriteString(const char* s);
    // Null for length 0, else a new zero-terminated array (release with delete[]).
    char* ReadString();

    // Copies `count` bytes from `src` in chunks of at most 1024 bytes.
    void CopyFrom(TwkStream& src, int32_t count);

protected:
    int32_t status = 0;
    int32_t errorInfo = 0;
};

// Fills `dst` (at most `len` characters and a zero) with the text of a stream status code.
void GetStreamErrorText(int code, char* dst, int len);

class THugeStream : public TwkStream {
public:
    void Read(void* buf, uint16_t n) override { ReadHuge(buf, n); }
    void Write(const void* buf, uint16_t n) override { WriteHuge(buf, n); }
    virtual void ReadHuge(void* buf, int32_t n) = 0;
    virtual void WriteHuge(const void* buf, int32_t n) = 0;
};

// A file opened through the operating system.  Names are Windows-1252 and are found
// regardless of case when the exact name is missing.  Only a plain file opens for reading or
// writing: a folder, named pipe, socket or device under the name gives stInitError at once.
class TFileStream : public THugeStream {
public:
    static constexpr int omCreate = 0xC00;  // an existing file is emptied
    static constexpr int omRead = 0xD00;
    static constexpr int omWrite = 0xD01;
    static constexpr int omReadWrite = 0xD02;

    TFileStream(const char* path, int mode);
    // An open file descriptor, which the stream never closes.
    struct OnHandle {};
    TFileStream(OnHandle, int handle);
    ~TFileStream() override;

    int32_t GetPos() override;
    int32_t GetSize() override;
    void Seek(int32_t pos) override;
    void Truncate() override {}
    void ReadHuge(void* buf, int32_t n) override;
    void WriteHuge(const void* buf, int32_t n) override;

    // Last-write time: DOS date in the high 16 bits, DOS time in the low 16 bits.
    uint32_t GetFileTime();
    int GetHandle() const { return handle; }

private:
    int32_t handle = -1;
    bool borrowed = false;
};

// A C run-time file.
class TStreamStream : public THugeStream {
public:
    TStreamStream(const char* path, const char* mode);
    // Wraps an open file (standard input or output), which the stream never closes.
    explicit TStreamStream(std::FILE* file);
    ~TStreamStream() override;

    int32_t GetPos() override;
    int32_t GetSize() override;
    void Seek(int32_t pos) override;
    void Truncate() override {}
    void ReadHuge(void* buf, int32_t n) override;
    void WriteHuge(const void* buf, int32_t n) override;
    virtual int Reserved() { return 0; }  // an operation of its own that only answers 0

private:
    bool borrowed = false;
    std::FILE* file = nullptr;
};

// Saves the file `path` whole or not at all (platform/fs, replace_file.h): `write` writes it
// into a new file beside it, which takes the old file's place only once every byte is
// written and on the disk.  So a failed write (a full disk, an I/O error) or a stop half-way
// leaves the old file as it was.  Under a symbolic link the file it leads to is replaced; the
// link stays.  The answer is 0 when the file is in place; -1 when no new file can be made
// there (or a folder, pipe or device holds the name, or the file is read-only); the answer
// of `write` when that is not 0; else `writeError` when a write, the sync or the rename
// failed.
int16_t SaveFileWhole(const char* path, int16_t writeError,
                      const std::function<int16_t(THugeStream&)>& write);

// A stream over a memory block that grows to exactly what is written.
class TMemStream : public THugeStream {
public:
    TMemStream(int32_t size, int delta);
    TMemStream(TMemoryBlock* block, int delta, bool owns);
    ~TMemStream() override;

    int32_t GetPos() override { return pos; }
    int32_t GetSize() override { return size; }
    void Seek(int32_t offset) override { pos = offset; }
    void Truncate() override { SetSize(pos, 1); }
    void ReadHuge(void* buf, int32_t n) override;
    void WriteHuge(const void* buf, int32_t n) override;

    // A new block of `newSize` bytes (mode 2: memory that may go to the clipboard) keeping
    // the old contents that fit.
    void SetSize(int32_t newSize, int mode);
    TMemoryBlock* GetBlock() const { return block; }

protected:
    int32_t size = 0;
    int32_t delta = 0;
    int32_t pos = 0;
    bool ownsBlock = true;
    TMemoryBlock* block = nullptr;
};

// A memory stream on the process clipboard: mode 1 writes (published when the stream is
// flushed or destroyed), mode 2 reads the clipboard's data of one format.
class TClipboardStream : public TMemStream {
public:
    static constexpr int cmWrite = 1;
    static constexpr int cmRead = 2;

    TClipboardStream(int format, void* owner, int mode);
    ~TClipboardStream() override;

    void Flush() override;

private:
    TClipboard* clipboard = nullptr;
    int32_t format = 0;
    int32_t mode = 0;
    void* owner = nullptr;
};

// Swallows writes, reads nothing.
class TNullStream : public THugeStream {
public:
    int32_t GetPos() override { return 0; }
    int32_t GetSize() override { return 0; }
    void Seek(int32_t) override {}
    void Truncate() override {}
    void ReadHuge(void*, int32_t) override {}
    void WriteHuge(const void*, int32_t) override {}
};

}  // namespace kep
