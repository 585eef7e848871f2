#pragma once
// The common ground of the audio stream classes: persistent and format bases, memory
// helpers, the abstract byte stream TDSStream with its proxy, child-window and combined
// descendants, and the adapter to the library stream.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "telephony/devices/stream_area.h"

namespace telephony {

// An object that can copy itself: Create makes an empty instance of the object's own class,
// Clone assigns the object into it.
class TDSPersistent {
public:
    virtual ~TDSPersistent() = default;
    virtual const char* ClassName() const = 0;
    // Copies `source` (nullptr allowed where a class says so); the base asks the source to
    // assign itself, else fails with the library's assign error.
    virtual void Assign(const TDSPersistent* source);
    // The base fails with the library's assign error.
    virtual void AssignTo(TDSPersistent* destination) const;
    virtual std::unique_ptr<TDSPersistent> Create() const = 0;
    std::unique_ptr<TDSPersistent> Clone() const;

protected:
    [[noreturn]] void AssignError(const TDSPersistent* source) const;
};

// The base of all format descriptions.
class TDSFormat : public TDSPersistent {};

class TDSObject {
public:
    virtual ~TDSObject() = default;
};

// Memory helpers.
struct HDSMemory {
    static void Copy(const void* source, void* destination, int32_t count);
    static void Move(const void* source, void* destination, int32_t count);
    static void Zero(void* address, int32_t count);
    // An area of `size` fresh bytes; an empty area with Start 0 when size is 0 or memory is
    // short.
    static TDSArea Allocate(int32_t size);
    // Releases an area that Allocate made (Start and Length both non-zero) and clears it.
    static void Free(TDSArea& area);
};

// One owned memory area.
class TDSMemChunk {
public:
    explicit TDSMemChunk(const TDSArea& area) : area_(area) {}
    static std::unique_ptr<TDSMemChunk> CreateSize(int32_t size);
    ~TDSMemChunk() { HDSMemory::Free(area_); }
    TDSMemChunk(const TDSMemChunk&) = delete;
    TDSMemChunk& operator=(const TDSMemChunk&) = delete;
    const TDSArea& Area() const { return area_; }

private:
    TDSArea area_;
};

// The class library's byte stream, as the RIFF reader reads format chunks through it.
class TStream {
public:
    enum : uint16_t { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };
    virtual ~TStream() = default;
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Returns the new position, or -1.
    virtual int32_t Seek(int32_t offset, uint16_t origin) = 0;
};

class TStreamStream;

// A stream of bytes with an optional format.  Read fills at most Length bytes at Start and
// returns the count (0 at the end, -1 on failure).
class TDSStream : public TDSObject {
public:
    TDSStream();
    ~TDSStream() override;
    virtual const char* ClassName() const { return "TDSStream"; }
    virtual int32_t GetPosition() { return -1; }
    virtual TDSFormat* GetFormat() { return nullptr; }
    virtual void SetFormat(TDSFormat* format);
    virtual int32_t Read(const TDSArea&) { return -1; }
    virtual int32_t Write(const TDSArea&) { return -1; }
    virtual bool Seek(const TDSSeekRequest&) { return false; }
    // The library stream adapter, made on first use and freed with the stream.
    TStream* AsStream();

private:
    std::unique_ptr<TStreamStream> adapter_;
};

struct HDSStream {
    static bool HasFormat(TDSStream* stream) { return stream->GetFormat() != nullptr; }
};

// Forwards everything but SetFormat to a stream it does not own.
class TDSProxyStream : public TDSStream {
public:
    explicit TDSProxyStream(TDSStream* stream) : stream_(stream) {}
    const char* ClassName() const override { return "TDSProxyStream"; }
    int32_t GetPosition() override { return stream_->GetPosition(); }
    TDSFormat* GetFormat() override { return stream_->GetFormat(); }
    int32_t Read(const TDSArea& a) override { return stream_->Read(a); }
    int32_t Write(const TDSArea& a) override { return stream_->Write(a); }
    bool Seek(const TDSSeekRequest& r) override { return stream_->Seek(r); }

private:
    TDSStream* stream_;
};

// The window [Start, Start + Length) of a parent stream (not owned), with a position of its
// own.
class TDSChildStream : public TDSStream {
public:
    TDSChildStream(TDSStream* parent, const TDSArea& area)
        : parent_(parent), position_(TDSPosition::FromArea(area)) {}
    const char* ClassName() const override { return "TDSChildStream"; }
    int32_t GetPosition() override { return position_.Pos; }
    int32_t Read(const TDSArea& a) override;
    int32_t Write(const TDSArea& a) override;
    bool Seek(const TDSSeekRequest& r) override { return position_.Seek(r); }

private:
    TDSStream* parent_;
    TDSPosition position_;
};

// A chain of streams, each reading from the one before, handed out as one: it owns them
// all and forwards to the last.  They are freed from the last to the first.
class TDSCombinedStream : public TDSStream {
public:
    // Throws for an empty list.
    explicit TDSCombinedStream(std::vector<std::unique_ptr<TDSStream>> list);
    ~TDSCombinedStream() override;
    const char* ClassName() const override { return "TDSCombinedStream"; }
    int32_t GetPosition() override { return last_->GetPosition(); }
    TDSFormat* GetFormat() override { return last_->GetFormat(); }
    void SetFormat(TDSFormat* f) override { last_->SetFormat(f); }
    int32_t Read(const TDSArea& a) override { return last_->Read(a); }
    int32_t Write(const TDSArea& a) override { return last_->Write(a); }
    bool Seek(const TDSSeekRequest& r) override { return last_->Seek(r); }
    size_t Count() const { return list_.size(); }
    TDSStream* Item(size_t i) const { return list_[i].get(); }

private:
    std::vector<std::unique_ptr<TDSStream>> list_;
    TDSStream* last_;
};

// The library stream over a TDSStream (not owned).  Library origins (beginning 0, current 1,
// end 2) become request origins 0, 2 and 1.
class TStreamStream : public TStream {
public:
    explicit TStreamStream(TDSStream* stream) : stream_(stream) {}
    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void* buffer, int32_t count) override;
    int32_t Seek(int32_t offset, uint16_t origin) override;

private:
    TDSStream* stream_;
};

}  // namespace telephony
