/*
 * Holds a byte vector and one position that reads, writes and seeks share, so a test that writes
 * and then reads back must seek in between. The wave format tests parse chunks from it, and the
 * helpers below it build PCM formats and drain a stream.
 */
#pragma once
// A TDSStream over bytes in memory for tests, with an optional format and a read that can be
// made to fail.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "telephony/devices/wave_format.h"

namespace telephony::testing {

class MemoryStream : public TDSStream {
public:
    explicit MemoryStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    int32_t GetPosition() override { return pos_; }
    TDSFormat* GetFormat() override { return format_.get(); }
    int32_t Read(const TDSArea& a) override {
        // A failed read leaves the position and the count in `reads` unchanged.
        if (failRead) return -1;
        // Clamped to what is left: with 10 bytes, position 8 and a length of 4 this gives 2; at
        // the end it gives 0, which still counts as a read.
        int32_t n = std::max(0, std::min(a.Length, int32_t(bytes_.size()) - pos_));
        std::memcpy(a.Data(), bytes_.data() + pos_, size_t(n));
        pos_ += n;
        ++reads;
        return n;
    }
    int32_t Write(const TDSArea& a) override {
        // Grows but never shrinks: 4 bytes written at position 8 of 10 make 12, while a write in
        // the middle keeps the tail.
        if (size_t(pos_ + a.Length) > bytes_.size()) bytes_.resize(size_t(pos_ + a.Length));
        std::memcpy(bytes_.data() + pos_, a.Data(), size_t(a.Length));
        pos_ += a.Length;
        return a.Length;
    }
    bool Seek(const TDSSeekRequest& r) override {
        int64_t base = r.Origin == kFromBeginning ? 0
                       : r.Origin == kFromEnd     ? int64_t(bytes_.size())
                                                  : pos_;
        int64_t p = base + r.Offset;
        // The end itself is a valid position: reads there return 0 and writes append.
        if (p < 0 || p > int64_t(bytes_.size())) return false;
        pos_ = int32_t(p);
        return true;
    }
    // Gives the stream a PCM format.
    void SetPcm(uint16_t channels, uint32_t rate, uint16_t bits) {
        auto f = TDSWaveFormat::New();
        f->SetFormatTag(1);
        f->SetChannels(channels);
        f->SetSamplesPerSec(rate);
        f->SetBitsPerSample(bits);
        format_ = TDSWaveStreamFormat::CreateFromFormat(f.get());
    }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

    bool failRead = false;
    int reads = 0;

private:
    std::vector<uint8_t> bytes_;
    int32_t pos_ = 0;
    std::unique_ptr<TDSWaveStreamFormat> format_;
};

// Reads a stream to its end in pieces of `piece` bytes.
inline std::vector<uint8_t> ReadAll(TDSStream& s, int32_t piece = 4096) {
    std::vector<uint8_t> out, buf = std::vector<uint8_t>(size_t(piece));
    for (;;) {
        int32_t n = s.Read(TDSArea::Make(buf.data(), piece));
        // A failed read (-1) ends the loop like the end of the stream, so the caller gets the
        // bytes read so far.
        if (n <= 0) break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}

// Sets just four fields; block align and byte rate stay unknown until the format derives them.
inline std::unique_ptr<TDSWaveFormat> Pcm(uint16_t channels, uint32_t rate, uint16_t bits) {
    auto f = TDSWaveFormat::New();
    f->SetFormatTag(1);
    f->SetChannels(channels);
    f->SetSamplesPerSec(rate);
    f->SetBitsPerSample(bits);
    return f;
}

}  // namespace telephony::testing
