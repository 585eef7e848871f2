/*
 * Makes sound data for tests and measures what comes back. RiffBytes appends little-endian values
 * to one growing vector and its append methods return the object, so calls chain; pcmWave fills an
 * inner RiffBytes first and then wraps it, since a chunk's size goes ahead of its data. sine and
 * writeSndfile share the interleaved float layout, while toneShare expects a single channel.
 */
#include "platform/audio/tests/wav_fixtures.h"

#include <sndfile.h>
#include <stdlib.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace audio_testing {

TempDir::TempDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a writable string and templ
    // holds the real name afterwards.
    std::string templ = (std::filesystem::temp_directory_path() / "audio-test-XXXXXX").string();
    if (!mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::vector<float> sine(size_t frames, int channels, double rate, double hz, double level) {
    std::vector<float> out(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[i * size_t(channels) + size_t(c)] =
                float(level * std::sin(2 * M_PI * hz * double(i) / rate));
    return out;
}

void writeSndfile(const std::string& path, int sfFormat, int rate, int channels,
                  const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = sfFormat;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
    // libsndfile counts frames here, not samples: 200 stereo samples are 100 frames.
    sf_writef_float(f, samples.data(), sf_count_t(samples.size() / size_t(channels)));
    sf_close(f);
}

RiffBytes& RiffBytes::tag(const char* fourcc) {
    bytes.insert(bytes.end(), fourcc, fourcc + 4);
    return *this;
}
RiffBytes& RiffBytes::u16(uint16_t v) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
    return *this;
}
RiffBytes& RiffBytes::u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
    return *this;
}
RiffBytes& RiffBytes::raw(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
}
RiffBytes& RiffBytes::zeros(size_t n) {
    bytes.insert(bytes.end(), n, 0);
    return *this;
}
RiffBytes& RiffBytes::chunk(const char* id, const std::vector<uint8_t>& data) {
    // The size field leaves out the pad byte, so 3 data bytes give size 3 but take up 4.
    tag(id).u32(uint32_t(data.size())).raw(data);
    if (data.size() & 1) bytes.push_back(0);
    return *this;
}
void RiffBytes::save(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> pcmFmt(uint16_t channels, uint32_t rate, uint16_t bits) {
    RiffBytes r;
    // Bytes per frame: 2 channels of 16 bits give 4, and at 8000 Hz the byte rate below is 32000.
    uint16_t align = uint16_t(channels * bits / 8);
    r.u16(1).u16(channels).u32(rate).u32(rate * align).u16(align).u16(bits);
    return r.bytes;
}

std::vector<uint8_t> pcmWave(uint16_t channels, uint32_t rate, uint16_t bits,
                             const std::vector<uint8_t>& data) {
    RiffBytes body;
    body.tag("WAVE").chunk("fmt ", pcmFmt(channels, rate, bits)).chunk("data", data);
    RiffBytes r;
    r.chunk("RIFF", body.bytes);
    return r.bytes;
}

std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<float> s16ToFloat(const std::vector<uint8_t>& bytes) {
    // A trailing odd byte is dropped. Dividing by 32768 maps -32768 to exactly -1 and 32767 to
    // just under 1.
    std::vector<float> out(bytes.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = float(int16_t(uint16_t(bytes[2 * i] | (bytes[2 * i + 1] << 8)))) / 32768.0f;
    return out;
}

double rms(const std::vector<float>& samples) {
    if (samples.empty()) return 0;
    double sum = 0;
    for (float s : samples) sum += double(s) * s;
    return std::sqrt(sum / double(samples.size()));
}

double toneShare(const std::vector<float>& samples, double rate, double hz) {
    double w = 2 * M_PI * hz / rate, c = 2 * std::cos(w), s1 = 0, s2 = 0, energy = 0;
    for (float x : samples) {
        double s0 = x + c * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += double(x) * x;
    }
    double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (energy == 0) return 0;
    // A sine of amplitude A over N samples in whole cycles has power (A*N/2)^2 and energy N*A*A/2,
    // so this gives 1 whatever its level or length. Silence has returned 0 above, which avoids
    // dividing by zero.
    return 2 * power / (double(samples.size()) * energy);
}

}  // namespace audio_testing
