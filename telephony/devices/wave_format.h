#pragma once
// Wave formats of the audio streams: a format record with a set of known fields, the sample
// count of a file's "fact" chunk, a list of formats, and the format of an audio stream.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audio/wave_format.h"
#include "telephony/devices/audio_stream.h"

namespace telephony {

// The platform's wave format record (format tag, channels, samples per second, average
// bytes per second, block align, bits per sample, extra size) and extra-size bytes of codec
// data, in a buffer of at least 18 bytes, with the set of fields that are known.
class TDSWaveFormat : public TDSFormat {
public:
    // Known-field bits.
    enum : uint8_t {
        kTag = 1,
        kChannels = 2,
        kSamplesPerSec = 4,
        kBitsPerSample = 8,
        kAvgBytesPerSec = 16,
        kBlockAlign = 32,
        kExtraSize = 64,
        kAll = 127,
    };
    static constexpr int32_t kMinCapacity = 18;

    explicit TDSWaveFormat(int32_t capacity = kMinCapacity);
    static std::unique_ptr<TDSWaveFormat> New() { return std::make_unique<TDSWaveFormat>(); }

    const char* ClassName() const override { return "TDSWaveFormat"; }
    std::unique_ptr<TDSPersistent> Create() const override {
        return std::make_unique<TDSWaveFormat>();
    }
    // nullptr forgets every field; another TDSWaveFormat is copied whole.
    void Assign(const TDSPersistent* source) override;
    std::unique_ptr<TDSWaveFormat> Copy() const;

    int32_t Capacity() const { return int32_t(buffer_.size()); }
    void EnsureCapacity(int32_t n);
    // Grows to the converter's largest format size.
    void EnsureMaxCapacity();

    uint8_t Known() const { return known_; }
    bool IsSet() const { return known_ != 0; }
    // Derives block align, byte rate and extra size of a PCM format whose tag, channels,
    // rate and bits are known; then whether all fields are known.
    bool IsComplete();

    // Getters throw when their field is unknown; AvgBytesPerSec, BlockAlign and ExtraSize
    // first require completeness.
    uint16_t FormatTag() const;
    uint16_t Channels() const;
    uint32_t SamplesPerSec() const;
    uint16_t BitsPerSample() const;
    uint32_t AvgBytesPerSec();
    uint16_t BlockAlign();
    uint16_t ExtraSize();

    // Setters store, mark known and forget the three derived fields.
    void SetFormatTag(uint16_t v);
    void SetChannels(uint16_t v);
    void SetSamplesPerSec(uint32_t v);
    void SetBitsPerSample(uint16_t v);

    // The record, for platform calls; requires completeness.
    const uint8_t* Data();
    int32_t BytesForMs(int32_t ms);
    // After the buffer was filled from a file or by the converter: all fields known (a PCM
    // format gets extra size 0).
    void MarkLoaded();
    // Copies a platform format into the buffer and marks it loaded.
    void LoadFrom(const platform::audio::WaveFormat& f);
    // The complete format as the platform takes it; a record whose extra size runs past the
    // buffer gives a format with tag 0 (which nothing accepts).
    platform::audio::WaveFormat ToPlatform();

    // Reads `size` bytes from `reader`; nullptr when fewer come.
    static std::unique_ptr<TDSWaveFormat> CreateFromStream(TStream* reader, int32_t size);

    bool Equals(const TDSWaveFormat& other) const;

    bool IsPCM() const { return (known_ & kTag) && get16(0) == 1; }
    bool IsCompressed() const { return (known_ & kTag) && get16(0) != 1; }

private:
    uint16_t get16(size_t off) const { return uint16_t(buffer_[off] | (buffer_[off + 1] << 8)); }
    uint32_t get32(size_t off) const {
        return uint32_t(buffer_[off]) | (uint32_t(buffer_[off + 1]) << 8) |
               (uint32_t(buffer_[off + 2]) << 16) | (uint32_t(buffer_[off + 3]) << 24);
    }
    void put16(size_t off, uint16_t v);
    void put32(size_t off, uint32_t v);
    void Require(uint8_t field) const;
    void RequireComplete();
    void SetField(uint8_t field);

    std::vector<uint8_t> buffer_;
    uint8_t known_ = 0;
};

// The sample count of a "fact" chunk.
class TDSWaveFact : public TDSPersistent {
public:
    uint32_t SampleLength = 0;
    const char* ClassName() const override { return "TDSWaveFact"; }
    std::unique_ptr<TDSPersistent> Create() const override {
        return std::make_unique<TDSWaveFact>();
    }
    void Assign(const TDSPersistent* source) override;
    // nullptr when size < 4 or 4 bytes cannot be read.
    static std::unique_ptr<TDSWaveFact> CreateFromStream(TStream* reader, int32_t size);
};

// Owns its formats.
class TDSWaveFormatList {
public:
    void AddCopy(const TDSWaveFormat& f);
    // Requires `f` complete; appends a copy unless the last entry equals it.
    void AddUnique(TDSWaveFormat& f);
    void Delete(int32_t i);
    TDSWaveFormat* Last() const { return items_.empty() ? nullptr : items_.back().get(); }
    int32_t Count() const { return int32_t(items_.size()); }
    TDSWaveFormat* Item(int32_t i) const { return items_[size_t(i)].get(); }

private:
    std::vector<std::unique_ptr<TDSWaveFormat>> items_;
};

// The format of an audio stream: a wave format and the sample count of its fact.
class TDSWaveStreamFormat : public TDSFormat {
public:
    TDSWaveStreamFormat();
    const char* ClassName() const override { return "TDSWaveStreamFormat"; }
    std::unique_ptr<TDSPersistent> Create() const override {
        return std::make_unique<TDSWaveStreamFormat>();
    }
    // Another stream format is copied; a complete TDSWaveFormat becomes the Format with an
    // empty Fact.
    void Assign(const TDSPersistent* source) override;
    // Into a TDSWaveFormat: that format assigns Format.
    void AssignTo(TDSPersistent* destination) const override;

    static std::unique_ptr<TDSWaveStreamFormat> CreateFromFormat(TDSWaveFormat* f);
    static std::unique_ptr<TDSWaveStreamFormat> CreateFromFormatAndFact(TDSWaveFormat* f,
                                                                        const TDSWaveFact* fact);

    TDSWaveFormat& Format() const { return *format_; }
    TDSWaveFact& Fact() const { return *fact_; }

private:
    std::unique_ptr<TDSWaveFormat> format_;
    std::unique_ptr<TDSWaveFact> fact_;
};

// The converter's limits.
struct HDSACM {
    static int32_t MaxFormatSize();
};

}  // namespace telephony
