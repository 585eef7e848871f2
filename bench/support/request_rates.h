#pragma once
// Keeps the requests per second of every run by benchmark name and thread count, for the
// summary a web benchmark prints after its runs: Google Benchmark's rate, and the rate until
// the last connection was done where the run counts it ("done_per_second").

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class RequestRates : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const auto it = run.counters.find("items_per_second");
            if (it == run.counters.end()) continue;
            const std::string name = run.benchmark_name();
            const std::pair<std::string, int> key{name.substr(0, name.find('/')),
                                                  static_cast<int>(run.threads)};
            rates[key] = it->second;
            const auto done = run.counters.find("done_per_second");
            if (done != run.counters.end()) doneRates[key] = done->second;
        }
    }
    std::map<std::pair<std::string, int>, double> rates;
    std::map<std::pair<std::string, int>, double> doneRates;
};

}  // namespace bench
