// The web extension's session table: a create, a use and an end of a session (what a visit
// without and then with its cookie, and its logout, cost) in a table of 1,000 and of 100,000
// live sessions (the most the service keeps), with the one place free that the create
// takes.  The same work on both; the ratio shows whether it grows with the number of
// sessions.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "webext/server/session_table.h"

using kep::TSessionTable;

namespace {

void BM_CreateAndUse(benchmark::State& state) {
    const auto live = static_cast<std::size_t>(state.range(0));
    TSessionTable table(live, 30 * 60, 0);
    const std::time_t now = 1000000;
    for (std::size_t i = 0; i + 1 < live; ++i) table.Create("10.0.0.1", now);
    for (auto _ : state) {
        const int32_t id = table.Create("10.0.0.2", now).id;
        benchmark::DoNotOptimize(table.Use(id, now));
        table.Terminate(id);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CreateAndUse)->Arg(1000)->Arg(100000)->MinTime(2);

class Rates : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto it = run.counters.find("items_per_second");
            if (!run.error_occurred && it != run.counters.end())
                rates[run.benchmark_name()] = it->second;
        }
    }
    std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Rates rates;
    benchmark::RunSpecifiedBenchmarks(&rates);
    benchmark::Shutdown();
    const double small = rates.rates["BM_CreateAndUse/1000/min_time:2.000"];
    const double large = rates.rates["BM_CreateAndUse/100000/min_time:2.000"];
    std::printf("\nvisits/s            1,000 live  100,000 live  ratio\n");
    if (small > 0 && large > 0)
        std::printf("                    %10.0f  %12.0f  %5.2f\n", small, large, large / small);
    return 0;
}
