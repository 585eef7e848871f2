// Converting a minute of 44.1 kHz stereo 16-bit audio through the wave stream factory, to
// 8 kHz mono 16-bit PCM and to 8 kHz A-law, beside the sox program doing the same
// conversions of the same file (its default rate quality, no dither, output discarded).  The
// "realtime" counter is seconds of audio converted per second; the ratios are printed at
// the end.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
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

// The same conversion by sox, run as a program; false when it could not run.
void Sox(benchmark::State& state, const char* encoding, const char* bits) {
    const std::string& file = SourceFile();
    std::vector<std::string> args = {"sox", "-q", "-D", file, "-t", "raw",  "-e",       encoding,
                                     "-b",  bits, "-c", "1",  "-r", "8000", "/dev/null"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto _ : state) {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawnp(&pid, "sox", nullptr, nullptr, argv.data(), environ) != 0 ||
            waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("sox did not run (./setup installs it)");
            return;
        }
    }
    state.counters["realtime"] = benchmark::Counter(double(kSeconds) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void BM_SoxToPcm8kMono16(benchmark::State& state) {
    Sox(state, "signed-integer", "16");
}
void BM_SoxToALaw8kMono(benchmark::State& state) {
    Sox(state, "a-law", "8");
}

// Keeps each benchmark's realtime counter for the summary.
class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("realtime");
            if (!run.error_occurred && it != run.counters.end())
                realtime[run.benchmark_name().substr(0, run.benchmark_name().find('/'))] =
                    it->second;
        }
    }
    std::map<std::string, double> realtime;
};

}  // namespace

BENCHMARK(BM_ToPcm8kMono16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoxToPcm8kMono16)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ToALaw8kMono)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SoxToALaw8kMono)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    std::printf("\ntimes real time     ours      sox  ours/sox\n");
    for (const auto& [ours, sox] :
         {std::pair<std::string, std::string>{"BM_ToPcm8kMono16", "BM_SoxToPcm8kMono16"},
          {"BM_ToALaw8kMono", "BM_SoxToALaw8kMono"}}) {
        const double a = collector.realtime[ours], b = collector.realtime[sox];
        if (a > 0 && b > 0)
            std::printf("%-16s %8.0f %8.0f  %8.2f\n", ours.c_str() + 3, a, b, a / b);
    }
    return 0;
}
