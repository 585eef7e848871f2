#pragma once
// Test helpers for sound files: temporary folders, WAVE files of any encoding written with
// libsndfile, RIFF files assembled byte by byte, and measures of decoded audio.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace audio_testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// `frames` frames of a sine of `hz` (amplitude `level`) in every channel.
std::vector<float> sine(size_t frames, int channels, double rate, double hz, double level = 0.5);

// Writes interleaved samples with libsndfile; `sfFormat` is a libsndfile format such as
// SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM.
void writeSndfile(const std::string& path, int sfFormat, int rate, int channels,
                  const std::vector<float>& samples);

// RIFF bytes built by hand.
struct RiffBytes {
    std::vector<uint8_t> bytes;
    RiffBytes& tag(const char* fourcc);
    RiffBytes& u16(uint16_t v);
    RiffBytes& u32(uint32_t v);
    RiffBytes& raw(const std::vector<uint8_t>& b);
    RiffBytes& zeros(size_t n);
    // A chunk with its size and data (and a pad byte when odd).
    RiffBytes& chunk(const char* id, const std::vector<uint8_t>& data);
    void save(const std::string& path) const;
};

// The 16-byte PCM "fmt " record.
std::vector<uint8_t> pcmFmt(uint16_t channels, uint32_t rate, uint16_t bits);
// A complete PCM WAVE file: RIFF, fmt, data.
std::vector<uint8_t> pcmWave(uint16_t channels, uint32_t rate, uint16_t bits,
                             const std::vector<uint8_t>& data);

std::vector<uint8_t> readFile(const std::string& path);

// 16-bit little-endian samples of a byte buffer, as floats in -1..1.
std::vector<float> s16ToFloat(const std::vector<uint8_t>& bytes);
double rms(const std::vector<float>& samples);
// The power share of `hz` in mono samples (Goertzel), normalised by their energy: near 1 for
// a pure tone of that frequency.
double toneShare(const std::vector<float>& samples, double rate, double hz);

}  // namespace audio_testing
