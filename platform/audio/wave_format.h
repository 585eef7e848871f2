#pragma once
// The wave format record that sound devices, RIFF "fmt " chunks and the format converter
// share: format tag, channels, samples per second, average bytes per second, block align,
// bits per sample, then the size and bytes of codec data.  On disk (and in the raw record)
// it is 18 little-endian bytes followed by the codec bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::audio {

// Format tags this layer knows by name.
enum : uint16_t {
    kTagPcm = 0x0001,
    kTagMsAdpcm = 0x0002,
    kTagFloat = 0x0003,
    kTagALaw = 0x0006,
    kTagMuLaw = 0x0007,
    kTagImaAdpcm = 0x0011,
    kTagGsm610 = 0x0031,
    kTagExtensible = 0xFFFE,
};

constexpr size_t kWaveFormatRecordSize = 18;  // the record without codec bytes
constexpr size_t kPcmRecordSize = 16;         // the PCM form of a "fmt " chunk

struct WaveFormat {
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t samplesPerSec = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    std::vector<uint8_t> extra;  // codec bytes after the record

    // PCM with block align and byte rate derived.
    static WaveFormat pcm(uint16_t channels, uint32_t samplesPerSec, uint16_t bits);

    // Parses a record of `size` bytes (at least 16; a 16-byte record has no codec bytes).
    // nullopt when it is too short or its extra size passes its end.
    static std::optional<WaveFormat> fromRecord(const void* data, size_t size);

    // The record: 18 bytes plus the codec bytes.
    std::vector<uint8_t> toRecord() const;

    // Plain PCM: tag 1, or the extensible tag with the PCM sub-format.
    bool isPcmData() const;
    // IEEE float: tag 3, or the extensible tag with the float sub-format.
    bool isFloatData() const;

    bool operator==(const WaveFormat&) const = default;
};

}  // namespace platform::audio
