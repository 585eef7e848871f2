/*
 * Converts between WaveFormat and its little-endian record, and answers whether a format holds PCM
 * or float samples. fromRecord() and toRecord() walk the fields in the same order, so a change to
 * one layout needs the same change in the other. Both sample tests fall back on one helper that
 * looks into the codec bytes of an extensible format.
 */
#include "platform/audio/wave_format.h"

#include <cstring>

#include "platform/audio/little_endian.h"

namespace platform::audio {
namespace {

void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// The sub-format of an extensible record: its first two bytes are the plain tag, the other
// fourteen are fixed.
bool extensibleSubFormatIs(const WaveFormat& f, uint16_t tag) {
    static const uint8_t kTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                      0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    // The sub-format fills bytes 6 to 21 of the codec bytes, so the size check must come before
    // the reads below.
    if (f.formatTag != kTagExtensible || f.extra.size() < 22) return false;
    const uint8_t* guid = f.extra.data() + 6;
    return readLe16(guid) == tag && std::memcmp(guid + 2, kTail, sizeof kTail) == 0;
}

}  // namespace

WaveFormat WaveFormat::pcm(uint16_t channels, uint32_t samplesPerSec, uint16_t bits) {
    WaveFormat f;
    f.formatTag = kTagPcm;
    f.channels = channels;
    f.samplesPerSec = samplesPerSec;
    f.bitsPerSample = bits;
    // Whole bytes per sample: 2 channels of 16 bits give 2 * (16 / 8) = 4, and at 8000 samples per
    // second the byte rate is 32000.
    f.blockAlign = uint16_t(channels * (bits / 8));
    f.avgBytesPerSec = f.blockAlign * samplesPerSec;
    return f;
}

std::optional<WaveFormat> WaveFormat::fromRecord(const void* data, size_t size) {
    if (size < kPcmRecordSize) return std::nullopt;
    const auto* p = static_cast<const uint8_t*>(data);
    WaveFormat f;
    f.formatTag = readLe16(p);
    f.channels = readLe16(p + 2);
    f.samplesPerSec = readLe32(p + 4);
    f.avgBytesPerSec = readLe32(p + 8);
    f.blockAlign = readLe16(p + 12);
    f.bitsPerSample = readLe16(p + 14);
    // With 16 or 17 bytes there is no complete size field, so `extra` stays empty.
    if (size >= kWaveFormatRecordSize) {
        size_t extra = readLe16(p + 16);
        // Bytes beyond the stated extra size are accepted and ignored.
        if (kWaveFormatRecordSize + extra > size) return std::nullopt;
        f.extra.assign(p + kWaveFormatRecordSize, p + kWaveFormatRecordSize + extra);
    }
    return f;
}

std::vector<uint8_t> WaveFormat::toRecord() const {
    std::vector<uint8_t> out;
    out.reserve(kWaveFormatRecordSize + extra.size());
    put16(out, formatTag);
    put16(out, channels);
    put32(out, samplesPerSec);
    put32(out, avgBytesPerSec);
    put16(out, blockAlign);
    put16(out, bitsPerSample);
    put16(out, uint16_t(extra.size()));
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

bool WaveFormat::isPcmData() const {
    return formatTag == kTagPcm || extensibleSubFormatIs(*this, kTagPcm);
}

bool WaveFormat::isFloatData() const {
    return formatTag == kTagFloat || extensibleSubFormatIs(*this, kTagFloat);
}

}  // namespace platform::audio
