#pragma once
// Prints the engine's time beside another implementation's for the phases of one run, and
// the working conditions both sides share.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <algorithm>
#include <initializer_list>
#include <random>
#include <map>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// 0 .. n-1 in a fixed random order (the order lookups visit the records in).
inline std::vector<int> shuffledIndexes(int n, unsigned seed) {
    std::vector<int> order(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    return order;
}

// A new empty folder in the system's temporary folder, named after the benchmark.
inline std::filesystem::path scratchFolder(const char* prefix) {
    std::string tmpl = (std::filesystem::temp_directory_path() / prefix).string() + ".XXXXXX";
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
}

struct Phase {
    const char* name;
    double ours;    // seconds
    double theirs;  // seconds
};

inline void printComparison(const char* title, std::initializer_list<Phase> phases,
                            bool withTotal) {
    std::printf("\n%s:\n", title);
    double ours = 0, theirs = 0;
    for (const Phase& p : phases) {
        std::printf("  %-20s %8.3f s / %8.3f s = %6.2f\n", p.name, p.ours, p.theirs,
                    p.ours / p.theirs);
        ours += p.ours;
        theirs += p.theirs;
    }
    if (withTotal) {
        std::printf("  %-20s %8.3f s / %8.3f s = %6.2f\n", "total", ours, theirs, ours / theirs);
    }
}

// The median of the values (the mean of the two middle ones for an even count), 0 for none.
inline double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A phase that both sides ran in turn (ours, then theirs), round after round.
struct RoundsPhase {
    const char* name;
    std::vector<double> ours;    // seconds, one per round
    std::vector<double> theirs;  // seconds, one per round
};

// Takes "--rounds=N" out of the arguments: N (at least 1), or the fallback without one.
inline int takeRoundsArgument(int& argc, char** argv, int fallback) {
    int rounds = fallback;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) != 0) continue;
        rounds = std::max(1, std::atoi(argv[i] + 9));
        for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
        --argc;
        --i;
    }
    return rounds;
}

// Runs the registered benchmarks with "--rounds=N" taken out of the arguments first (N into
// rounds, which keeps its value without one): false when an argument is not understood.
inline bool runWithRounds(int& argc, char** argv, int& rounds) {
    rounds = takeRoundsArgument(argc, argv, rounds);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return true;
}

// One line per phase: the median time of each side and the median of the rounds' ratios
// (ours / theirs), with the lowest and highest ratio; a round's load weighs on both of
// its sides alike, and the median passes over a round that a load peak upset.
inline void printRoundsComparison(const char* title, const std::vector<RoundsPhase>& phases) {
    std::printf("\n%s:\n", title);
    for (const RoundsPhase& p : phases) {
        std::vector<double> ratios;
        for (std::size_t i = 0; i < p.ours.size() && i < p.theirs.size(); ++i) {
            if (p.theirs[i] > 0) ratios.push_back(p.ours[i] / p.theirs[i]);
        }
        if (ratios.empty()) {
            std::printf("  %-20s (not run)\n", p.name);
            continue;
        }
        const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
        std::printf("  %-20s %8.3f s / %8.3f s = %6.2f  (%zu rounds, %.2f .. %.2f)\n", p.name,
                    median(p.ours), median(p.theirs), median(ratios), ratios.size(), *low,
                    *high);
    }
}

// SQLite under the engine's working conditions (files on disk on both sides):
// - durability: the engine neither syncs nor keeps a rollback journal outside a transaction
//   of its own, so SQLite gets synchronous=OFF and journal_mode=OFF;
// - caches: SQLite keeps 384 KiB of pages (cache_size=-384); the engine keeps a 32 KB
//   record cache per table, one index page per tree level, and 320 KB of file blocks for
//   the files it does not map (see below).
// kSqliteSameConditions holds these; benchmarks of the engine add kSqliteEngineFiles or
// kSqliteSharedFiles.  Benchmarks that need other settings (the shared-file one uses WAL)
// say so where they differ.
inline constexpr const char* kSqliteSameConditions =
    "PRAGMA page_size=4096;"
    "PRAGMA cache_size=-384;"
    "PRAGMA journal_mode=OFF;"
    "PRAGMA synchronous=OFF;";
// Outside net mode the engine holds its table, index, memo and blob files exclusively and
// reads them through a memory mapping (the system's page cache).  SQLite gets the same:
// locking_mode=EXCLUSIVE (its locks are taken once and kept, and its cache stays valid
// between transactions) and a mapping larger than any file here (mmap_size, 1 GiB).
inline constexpr const char* kSqliteEngineFiles =
    "PRAGMA locking_mode=EXCLUSIVE;"
    "PRAGMA mmap_size=1073741824;";
// The same mapping, but SQLite's own file locks taken and left at every transaction, as
// another process might use the file between them (rows named for it).
inline constexpr const char* kSqliteSharedFiles = "PRAGMA mmap_size=1073741824;";
inline constexpr const char* kConditionsNote =
    "same conditions: files on disk; both sides read their files through a memory mapping "
    "(SQLite mmap_size=1 GiB) and hold them exclusively (SQLite locking_mode=EXCLUSIVE) "
    "unless a row says otherwise; own caches: the engine a 32 KB record cache and one index "
    "page per level, SQLite 384 KiB of pages (cache_size=-384); no sync and no rollback "
    "journal on either side";

// Console output as usual, and the real time of every run kept by benchmark name (in the
// run's own time unit), so that main can print engine/other pairs after the runs.
class CapturingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
                units_[run.benchmark_name()] = benchmark::GetTimeUnitString(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Time of the named run, 0 when it did not run.
    double time(const std::string& name) const {
        const auto found = times_.find(name);
        return found == times_.end() ? 0 : found->second;
    }
    std::string unit(const std::string& name) const {
        const auto found = units_.find(name);
        return found == units_.end() ? std::string() : found->second;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, std::string> units_;
};

struct Pair {
    const char* label;
    const char* ours;    // benchmark name of the engine's run
    const char* theirs;  // benchmark name of the other side's run
};

// One line per pair: both times and engine time / other time.
inline void printPairs(const char* title, const CapturingReporter& reporter,
                       std::initializer_list<Pair> pairs) {
    std::printf("\n%s:\n", title);
    for (const Pair& p : pairs) {
        const double ours = reporter.time(p.ours), theirs = reporter.time(p.theirs);
        if (ours <= 0 || theirs <= 0) {
            std::printf("  %-22s (not run)\n", p.label);
            continue;
        }
        const std::string unit = reporter.unit(p.ours);
        std::printf("  %-22s %10.3f %s / %10.3f %s = %6.2f\n", p.label, ours, unit.c_str(),
                    theirs, reporter.unit(p.theirs).c_str(), ours / theirs);
    }
}

// Runs the benchmarks selected on the command line with a capturing reporter.
inline int runCapturing(int argc, char** argv, CapturingReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
