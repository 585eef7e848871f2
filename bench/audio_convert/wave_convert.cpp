// wave-convert IN.wav OUT RATE CHANNELS ENCODING
//
// Converts the sound of a WAVE file into raw samples of another format (ENCODING: pcm8,
// pcm16, alaw or ulaw) with the audio layer's format converter, fed in blocks as the sound
// file streams feed it.  A program of its own so that it can be timed as a whole process
// beside other programs that do the same.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/audio_convert/convert_loop.h"
#include "platform/audio/format_converter.h"
#include "platform/audio/riff_file.h"

using namespace platform::audio;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "wave-convert: %s\n", message.c_str());
    return 1;
}

bool parseNumber(const char* text, unsigned long max, unsigned long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out >= 1 && out <= max;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return fail("usage: wave-convert IN.wav OUT RATE CHANNELS pcm8|pcm16|alaw|ulaw");
    unsigned long rate = 0, channels = 0;
    if (!parseNumber(argv[3], kMaxSampleRate, rate) || !parseNumber(argv[4], 2, channels))
        return fail("bad rate or channel count");
    const std::string encoding = argv[5];
    WaveFormat to;
    if (encoding == "pcm8" || encoding == "pcm16") {
        to = WaveFormat::pcm(uint16_t(channels), uint32_t(rate), encoding == "pcm8" ? 8 : 16);
    } else if (encoding == "alaw" || encoding == "ulaw") {
        to = WaveFormat::pcm(uint16_t(channels), uint32_t(rate), 8);
        to.formatTag = encoding == "alaw" ? kTagALaw : kTagMuLaw;
    } else {
        return fail("unknown encoding " + encoding);
    }

    int error = 0;
    auto in = RiffFile::open(argv[1], kRiffRead, &error);
    if (!in) return fail(std::string(argv[1]) + ": cannot open (" + std::to_string(error) + ")");
    ChunkInfo data;
    const auto from = readWaveHead(*in, data);
    if (!from) return fail(std::string(argv[1]) + ": not a WAVE file");

    std::unique_ptr<FormatConverter> converter;
    if (FormatConverter::open(converter, *from, to, 0) != kConvertOk)
        return fail("cannot convert this file into that format");
    std::FILE* out = std::fopen(argv[2], "wb");
    if (!out) return fail(std::string(argv[2]) + ": " + std::strerror(errno));

    const bool ok = bench_audio::convertStream(
        *converter, data.cksize,
        [&](uint8_t* buffer, uint32_t n) { return in->read(buffer, long(n)) == long(n); },
        [&](const uint8_t* bytes, uint32_t n) { return std::fwrite(bytes, 1, n, out) == n; });
    const bool closed = std::fclose(out) == 0;
    if (!ok || !closed) return fail("the conversion failed (reading, converting or writing)");
    return 0;
}
