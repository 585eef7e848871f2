// Converting a minute of 44.1 kHz stereo 16-bit audio through the wave stream factory, to
// 8 kHz mono 16-bit PCM and to 8 kHz A-law.  The "realtime" counter is seconds of audio
// converted per second.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "telephony/devices/wave_out.h"
#include "telephony/devices/wave_stream_factory.h"

using namespace telephony;

namespace {

constexpr int kSeconds = 60;

// A minute of two tones, written once through the recording of a wave-out component.
const std::string& SourceFile() {
    static std::string path = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "audio-bench-XXXXXX").string();
        if (!mkdtemp(dir.data())) abort();
        std::string file = dir + "/minute.wav";
        TWaveOut out;
        out.SetSamples(TSamples::_44kHz);
        out.SetStereo(TStereo::enable);
        out.SetBits(TBits::_16);
        out.SetSaveToFile(file);
        std::vector<int16_t> block(2048);
        size_t frame = 0;
        for (size_t total = 0; total < size_t(kSeconds) * 44100; total += block.size() / 2) {
            for (size_t i = 0; i < block.size(); i += 2, ++frame) {
                double t = double(frame) / 44100;
                block[i] = int16_t(12000 * std::sin(2 * M_PI * 440 * t));
                block[i + 1] = int16_t(12000 * std::sin(2 * M_PI * 1000 * t));
            }
            out.Write(block.data(), uint16_t(block.size() * 2));
        }
        out.SetSaveToFile("");
        return file;
    }();
    return path;
}

void Convert(benchmark::State& state, uint16_t tag, uint16_t bits) {
    const std::string& file = SourceFile();
    TDSWaveStreamFactory factory;
    std::vector<char> buffer(2048);
    int64_t bytes = 0;
    for (auto _ : state) {
        factory.Reset();
        factory.Format().SetFormatTag(tag);
        factory.Format().SetChannels(1);
        factory.Format().SetSamplesPerSec(8000);
        factory.Format().SetBitsPerSample(bits);
        auto s = factory.OpenFile(file);
        if (!s) {
            state.SkipWithError("the stream did not open");
            return;
        }
        int32_t n;
        while ((n = s->Read(TDSArea::Make(buffer.data(), int32_t(buffer.size())))) > 0) bytes += n;
    }
    state.counters["realtime"] = benchmark::Counter(double(kSeconds) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
    state.counters["out_bytes"] = double(bytes) / double(state.iterations());
}

void BM_ToPcm8kMono16(benchmark::State& state) {
    Convert(state, 1, 16);
}
void BM_ToALaw8kMono(benchmark::State& state) {
    Convert(state, 6, 8);
}

}  // namespace

BENCHMARK(BM_ToPcm8kMono16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToALaw8kMono)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
