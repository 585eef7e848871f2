#pragma once
// The conversion stream: reads from a source stream and delivers the same audio converted
// to one other format by the platform's format converter, in blocks of about 8 KB.  Also the
// small classes around the converter: its stream, the header over the two buffers, and the
// source and destination buffers.

#include <cstdint>
#include <memory>

#include "platform/audio/format_converter.h"
#include "telephony/devices/wave_format.h"

namespace telephony {

class TDSACMStreamHeader {
public:
    TDSACMStreamHeader() = default;
    // Both require a non-empty area and an unprepared header.
    void SetSource(const TDSArea& a);
    void SetDestination(const TDSArea& a);
    // When prepared, n must not exceed the length given at preparation.
    void SetSourceLength(int32_t n);
    int32_t SourceLength() const { return int32_t(header_.sourceLength); }
    int32_t SourceUsed() const;
    int32_t DestinationUsed() const;
    bool IsPrepared() const { return header_.status & platform::audio::kHeaderPreparedStatus; }
    // Kept after preparing and put back before unpreparing: the converter wants the lengths
    // it was prepared with.
    void SaveLengths();
    void RestoreLengths();
    platform::audio::ConversionHeader& Info() { return header_; }

private:
    platform::audio::ConversionHeader header_;
    uint32_t savedSource_ = 0;
    uint32_t savedDestination_ = 0;
};

class TDSACMStreamBuffer {
public:
    explicit TDSACMStreamBuffer(std::unique_ptr<TDSMemChunk> memory) : memory_(std::move(memory)) {}
    virtual ~TDSACMStreamBuffer() = default;
    virtual void Produced(int32_t n) = 0;
    virtual void Consumed(int32_t n) = 0;
    const TDSArea& Data() const { return data_; }
    const TDSArea& Memory() const { return memory_->Area(); }
    // The memory after the data, or all of it when there is no data.
    TDSArea FreePart() const;
    // Requires the area to lie inside the memory.
    void SetData(const TDSArea& a);

protected:
    std::unique_ptr<TDSMemChunk> memory_;
    TDSArea data_;
};

class TDSACMStreamSourceBuffer : public TDSACMStreamBuffer {
public:
    using TDSACMStreamBuffer::TDSACMStreamBuffer;
    static std::unique_ptr<TDSACMStreamSourceBuffer> New(int32_t size);
    // The data grows by n (n > 0).
    void Produced(int32_t n) override;
    // The unconsumed rest moves to the memory's start (0 < n <= data length).
    void Consumed(int32_t n) override;
};

class TDSACMStreamDestinationBuffer : public TDSACMStreamBuffer {
public:
    using TDSACMStreamBuffer::TDSACMStreamBuffer;
    static std::unique_ptr<TDSACMStreamDestinationBuffer> New(int32_t size);
    void Produced(int32_t n) override;
    void Consumed(int32_t n) override;
};

enum TDSACMOption : uint8_t { NonRealTime = 1 };
using TDSACMOptions = uint8_t;

class TDSACMStream {
public:
    explicit TDSACMStream(std::unique_ptr<platform::audio::FormatConverter> handle)
        : handle_(std::move(handle)) {}
    static std::unique_ptr<TDSACMStream> Open(TDSWaveFormat& source, TDSWaveFormat& destination,
                                              TDSACMOptions options);
    bool Prepare(TDSACMStreamHeader& h);
    bool Unprepare(TDSACMStreamHeader& h);
    // Converts whole source blocks; with `end` (the source has ended) also the rest and
    // everything the converter still holds.
    bool Convert(TDSACMStreamHeader& h, bool end);
    // Failures throw.
    int32_t DestinationSizeFor(int32_t sourceBytes) const;
    int32_t SourceSizeFor(int32_t destinationBytes) const;

private:
    int32_t Size(int32_t bytes, platform::audio::SizeFor direction) const;
    std::unique_ptr<platform::audio::FormatConverter> handle_;
};

class TDSACMConversionStream : public TDSStream {
public:
    // nullptr when the converter cannot make `want` from the source's format.
    static std::unique_ptr<TDSACMConversionStream> Open(TDSStream* source,
                                                        const TDSWaveFormat& want,
                                                        TDSACMOptions options);
    ~TDSACMConversionStream() override;
    const char* ClassName() const override { return "TDSACMConversionStream"; }
    TDSFormat* GetFormat() override { return output_.get(); }
    int32_t Read(const TDSArea& a) override;
    int32_t Write(const TDSArea&) override;

    int32_t SourceBufferSize() const { return source_->Memory().Length; }
    int32_t DestinationBufferSize() const { return destination_->Memory().Length; }

private:
    TDSACMConversionStream() = default;
    bool Refill();

    TDSStream* input_ = nullptr;
    std::unique_ptr<TDSWaveFormat> format_;
    std::unique_ptr<TDSACMStream> stream_;
    std::unique_ptr<TDSACMStreamSourceBuffer> source_;
    std::unique_ptr<TDSACMStreamDestinationBuffer> destination_;
    std::unique_ptr<TDSACMStreamHeader> header_;
    std::unique_ptr<TDSWaveStreamFormat> output_;
    bool inputEnded_ = false;
};

}  // namespace telephony
