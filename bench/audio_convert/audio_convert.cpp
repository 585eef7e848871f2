// A minute of audio converted between a sound card's format and a telephone line's: 44.1 kHz
// stereo 16-bit down to 8 kHz mono 16-bit and to 8 kHz A-law, and 8 kHz A-law up to 44.1 kHz
// stereo 16-bit.  Beside sox doing the same conversions of the same files (its default rate
// quality, no dither, raw output to /dev/null), three ways:
//
// - whole processes: our wave-convert program against the sox program on the same file;
// - the same on 10 ms of audio: what starting up costs each (loading, set-up, filter design);
// - converter calls alone: the format converter, opened beforehand and fed the minute from
//   memory as the sound file streams feed it, against sox's own processing, taken as its
//   process on the minute less its process on 10 ms of the same format.
//
// Ours and sox's run in turns within each iteration so that both meet the same load.  The
// benchmark's time is ours; the counters give sox's time and both CPU times (for processes
// their user and system time, for calls the thread's), which hold steadier than wall time on
// a loaded machine.  The table at the end gives both figures and ours / sox.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bench/audio_convert/convert_loop.h"
#include "platform/audio/format_converter.h"
#include "platform/audio/riff_file.h"

namespace pa = platform::audio;

namespace {

constexpr int kSeconds = 60;

// A WAVE file's format and data, in memory and on disk.
struct Sound {
    pa::WaveFormat format;
    std::vector<uint8_t> data;
    std::string path;
};

void save(const Sound& s) {
    auto f = pa::RiffFile::open(s.path, pa::kRiffCreate | pa::kRiffWrite);
    if (!f) abort();
    pa::ChunkInfo riff, fmt, data;
    riff.fccType = pa::RiffFile::fourCC("WAVE");
    fmt.ckid = pa::RiffFile::fourCC("fmt ");
    data.ckid = pa::RiffFile::fourCC("data");
    const std::vector<uint8_t> record = s.format.toRecord();
    if (f->createChunk(riff, pa::kCreateRiff) != pa::kRiffOk ||
        f->createChunk(fmt, 0) != pa::kRiffOk ||
        f->write(record.data(), long(record.size())) != long(record.size()) ||
        f->ascend(fmt) != pa::kRiffOk || f->createChunk(data, 0) != pa::kRiffOk ||
        f->write(s.data.data(), long(s.data.size())) != long(s.data.size()) ||
        f->ascend(data) != pa::kRiffOk || f->ascend(riff) != pa::kRiffOk ||
        f->close() != pa::kRiffOk)
        abort();
}

// Converts a whole sound in memory; aborts when the conversion fails.
std::vector<uint8_t> convert(const Sound& s, const pa::WaveFormat& to) {
    std::unique_ptr<pa::FormatConverter> c;
    if (pa::FormatConverter::open(c, s.format, to, 0) != pa::kConvertOk) abort();
    std::vector<uint8_t> out;
    size_t at = 0;
    if (!bench_audio::convertStream(
            *c, s.data.size(),
            [&](uint8_t* b, uint32_t n) {
                std::memcpy(b, s.data.data() + at, n);
                at += n;
                return true;
            },
            [&](const uint8_t* b, uint32_t n) {
                out.insert(out.end(), b, b + n);
                return true;
            }))
        abort();
    return out;
}

// Two tones (440 Hz left, 1000 Hz right) at 44.1 kHz stereo, and the same sound as a line
// carries it, 8 kHz A-law; each for `seconds`.
struct Sources {
    Sound cd, line;
};

Sources makeSources(const std::string& dir, const char* name, double seconds) {
    Sources s;
    s.cd.format = pa::WaveFormat::pcm(2, 44100, 16);
    s.cd.path = dir + "/" + name + "-44k.wav";
    const size_t frames = size_t(seconds * 44100);
    s.cd.data.reserve(frames * 4);
    for (size_t i = 0; i < frames; ++i) {
        const double t = double(i) / 44100;
        for (double hz : {440.0, 1000.0}) {
            const int16_t v = int16_t(12000 * std::sin(2 * M_PI * hz * t));
            s.cd.data.push_back(uint8_t(v & 0xFF));
            s.cd.data.push_back(uint8_t((uint16_t(v) >> 8) & 0xFF));
        }
    }
    save(s.cd);
    s.line.format = pa::WaveFormat::pcm(1, 8000, 8);
    s.line.format.formatTag = pa::kTagALaw;
    s.line.path = dir + "/" + name + "-8k-alaw.wav";
    s.line.data = convert(s.cd, s.line.format);
    save(s.line);
    return s;
}

struct Files {
    Sources minute, start;  // the minute, and 10 ms for sox's start-up
};

const Files& files() {
    static Files f = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "audio-bench-XXXXXX").string();
        if (!mkdtemp(dir.data())) abort();
        return Files{makeSources(dir, "minute", kSeconds), makeSources(dir, "start", 0.01)};
    }();
    return f;
}

struct Direction {
    const char* name;
    bool fromLine;  // from the 8 kHz A-law file, else from the 44.1 kHz one
    pa::WaveFormat to;
    const char* encoding;  // wave-convert's name, then sox's encoding and width
    const char* soxEncoding;
    const char* soxBits;
};

pa::WaveFormat alaw8k() {
    pa::WaveFormat f = pa::WaveFormat::pcm(1, 8000, 8);
    f.formatTag = pa::kTagALaw;
    return f;
}

const std::vector<Direction>& directions() {
    static const std::vector<Direction> d = {
        {"to 8 kHz 16-bit", false, pa::WaveFormat::pcm(1, 8000, 16), "pcm16", "signed-integer",
         "16"},
        {"to 8 kHz A-law", false, alaw8k(), "alaw", "a-law", "8"},
        {"up from 8 kHz A-law", true, pa::WaveFormat::pcm(2, 44100, 16), "pcm16", "signed-integer",
         "16"},
    };
    return d;
}

const Sound& sourceOf(const Sources& s, const Direction& d) {
    return d.fromLine ? s.line : s.cd;
}

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Elapsed and CPU seconds.
struct Times {
    double wall = 0, cpu = 0;
    Times& operator+=(const Times& o) {
        wall += o.wall;
        cpu += o.cpu;
        return *this;
    }
};

// Runs a program to its end: its elapsed time and its user and system time; false when it
// could not run or failed.
bool run(const std::vector<std::string>& args, Times& t) {
    std::vector<std::string> a = args;
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return false;
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> oursArgs(const Sound& s, const Direction& d) {
    return {WAVE_CONVERT,
            s.path,
            "/dev/null",
            std::to_string(d.to.samplesPerSec),
            std::to_string(d.to.channels),
            d.encoding};
}

std::vector<std::string> soxArgs(const Sound& s, const Direction& d) {
    return {"sox",      "-q",
            "-D",       s.path,
            "-t",       "raw",
            "-e",       d.soxEncoding,
            "-b",       d.soxBits,
            "-c",       std::to_string(d.to.channels),
            "-r",       std::to_string(d.to.samplesPerSec),
            "/dev/null"};
}

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The converter alone, opened beforehand, fed the minute from memory; false when it fails.
bool convertCalls(const Sound& s, const pa::WaveFormat& to, std::vector<uint8_t>& out, Times& t) {
    std::unique_ptr<pa::FormatConverter> c;
    if (pa::FormatConverter::open(c, s.format, to, 0) != pa::kConvertOk) return false;
    size_t at = 0, made = 0;
    const double cpu = threadCpu();
    const auto start = std::chrono::steady_clock::now();
    const bool ok = bench_audio::convertStream(
        *c, s.data.size(),
        [&](uint8_t* b, uint32_t n) {
            std::memcpy(b, s.data.data() + at, n);
            at += n;
            return true;
        },
        [&](const uint8_t* b, uint32_t n) {
            if (made + n > out.size()) return false;
            std::memcpy(out.data() + made, b, n);
            made += n;
            return true;
        });
    t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    t.cpu = threadCpu() - cpu;
    return ok;
}

enum class Kind { Process, StartUp, Calls };

// Ours and sox's, one after the other in each iteration (in turns first), so that both meet
// the same load: whole processes on the minute or on 10 ms, or our converter calls against
// sox's process on the minute less its process on 10 ms.  The benchmark's time is ours.
void Compare(benchmark::State& state, const Direction& d, Kind kind) {
    const Sound& minute = sourceOf(files().minute, d);
    const Sound& start = sourceOf(files().start, d);
    const Sound& s = kind == Kind::StartUp ? start : minute;
    std::vector<uint8_t> out(size_t(kSeconds) * d.to.avgBytesPerSec + 65536);
    Times ours, sox;
    bool oursFirst = true;
    for (auto _ : state) {
        Times a, b, c;
        bool ok = true;
        auto runOurs = [&] {
            ok = ok &&
                 (kind == Kind::Calls ? convertCalls(s, d.to, out, a) : run(oursArgs(s, d), a));
        };
        auto runSox = [&] {
            ok = ok && run(soxArgs(s, d), b) && (kind != Kind::Calls || run(soxArgs(start, d), c));
        };
        if (oursFirst) {
            runOurs();
            runSox();
        } else {
            runSox();
            runOurs();
        }
        oursFirst = !oursFirst;
        if (!ok) {
            state.SkipWithError("a conversion failed (./setup installs sox)");
            return;
        }
        state.SetIterationTime(a.wall);
        ours += a;
        sox += {b.wall - c.wall, b.cpu - c.cpu};
    }
    const double n = double(state.iterations());
    state.counters["ours_cpu_ms"] = 1000 * ours.cpu / n;
    state.counters["sox_ms"] = 1000 * sox.wall / n;
    state.counters["sox_cpu_ms"] = 1000 * sox.cpu / n;
}

struct Row {
    Times ours, sox;
};

class Collector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            auto counter = [&run](const char* name) {
                const auto it = run.counters.find(name);
                return it == run.counters.end() ? 0.0 : double(it->second);
            };
            rows[run.run_name.function_name] = {
                {1000 * run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit),
                 counter("ours_cpu_ms")},
                {counter("sox_ms"), counter("sox_cpu_ms")}};
        }
    }
    std::map<std::string, Row> rows;
};

const char* kindName(Kind k) {
    return k == Kind::Process ? "process" : k == Kind::StartUp ? "start-up" : "calls";
}

std::string rowName(Kind k, const Direction& d) {
    return std::string(kindName(k)) + "/" + d.name;
}

}  // namespace

int main(int argc, char** argv) {
    const Kind kinds[] = {Kind::Process, Kind::StartUp, Kind::Calls};
    for (Kind k : kinds)
        for (const Direction& d : directions())
            benchmark::RegisterBenchmark(rowName(k, d).c_str(), Compare, d, k)
                ->Unit(benchmark::kMillisecond)
                ->UseManualTime()
                ->MinTime(2.0);
    benchmark::Initialize(&argc, argv);
    files();
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nms per run, ours beside sox's   %-29s %s\n", "wall", "cpu");
    const char* titles[] = {"whole processes, 60 s", "whole processes, 10 ms",
                            "converter calls, 60 s"};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        std::printf("%-22s %9s %9s %8s   %9s %9s %8s\n", titles[i], "ours", "sox", "ours/sox",
                    "ours", "sox", "ours/sox");
        for (const Direction& d : directions()) {
            const auto it = collector.rows.find(rowName(kinds[i], d));
            if (it == collector.rows.end()) continue;
            const Row& r = it->second;
            std::printf("%-22s %9.1f %9.1f %8.2f   %9.1f %9.1f %8.2f\n", d.name, r.ours.wall,
                        r.sox.wall, r.ours.wall / r.sox.wall, r.ours.cpu, r.sox.cpu,
                        r.ours.cpu / r.sox.cpu);
        }
    }
    std::printf("(sox's converter calls: its process on the minute less its process on 10 ms)\n");
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::path(files().minute.cd.path).parent_path(), ec);
    return 0;
}
