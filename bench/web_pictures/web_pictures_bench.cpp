// The list report of the sample project (several pages, four pictures) through kep-httpd and
// libkep32cgi.so: its requests per second on a fresh picture folder, then again after
// 100,000 more runs of it, with the number and size of the files the folder holds each time.
// Every run stores its pictures; the folder must stay as small, and the page as quick, as
// on the fresh folder.  Kept-alive connections over loopback; the runs in between on 16 of
// them, for at most ten minutes.

#include <benchmark/benchmark.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/request_rates.h"
#include "bench/support/sample_server.h"
#include "platform/isapi/tests/http_client.h"

namespace fs = std::filesystem;

namespace {

uint16_t g_port = 0;
constexpr long kRuns = 100000;
constexpr auto kRunTimeLimit = std::chrono::minutes(10);

void list(benchmark::State& state) {
    isapi_test::HttpClient client(g_port);
    for (auto _ : state) {
        const isapi_test::HttpResponse r = client.Request("GET", "/?Liste");
        if (r.status != 200 || r.body.find("Summe") == std::string::npos) {
            state.SkipWithError(("bad response: " + r.error).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ListOnAFreshFolder(benchmark::State& state) { list(state); }
void BM_ListAfterManyRuns(benchmark::State& state) { list(state); }
BENCHMARK(BM_ListOnAFreshFolder)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ListAfterManyRuns)->UseRealTime()->MinTime(3);

struct Folder {
    long files = 0;
    uintmax_t bytes = 0;
};

Folder folderOf(const fs::path& dir) {
    Folder f;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        ++f.files;
        f.bytes += it->file_size(ec);
    }
    return f;
}

// Runs of the list report on 16 connections until `runs` are done or the time is up.
long runMany(long runs) {
    std::atomic<long> next{0}, done{0};
    const auto deadline = std::chrono::steady_clock::now() + kRunTimeLimit;
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t) {
        clients.emplace_back([&] {
            isapi_test::HttpClient client(g_port);
            while (next++ < runs && std::chrono::steady_clock::now() < deadline) {
                if (client.Request("GET", "/?Liste").status == 200) ++done;
            }
        });
    }
    for (auto& c : clients) c.join();
    return done.load();
}

}  // namespace

int main(int argc, char** argv) {
    bench::SampleServer server(KEP32CGI_PATH, SAMPLE_DIR);
    if (!server.Running()) return 1;
    g_port = server.Port();
    const fs::path pictures = server.Pictures();

    benchmark::Initialize(&argc, argv);
    bench::RequestRates collector;
    benchmark::RunSpecifiedBenchmarks(&collector, "BM_ListOnAFreshFolder");
    const Folder fresh = folderOf(pictures);

    const auto start = std::chrono::steady_clock::now();
    const long runs = runMany(kRuns);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const Folder after = folderOf(pictures);
    std::printf("\n%ld runs of /?Liste in %.1f s (%.0f/s)\n\n", runs, seconds, runs / seconds);

    benchmark::RunSpecifiedBenchmarks(&collector, "BM_ListAfterManyRuns");
    benchmark::Shutdown();

    const double freshRate = collector.rates[{"BM_ListOnAFreshFolder", 1}];
    const double afterRate = collector.rates[{"BM_ListAfterManyRuns", 1}];
    std::printf("\n/?Liste           ms per request  files in the folder  bytes\n");
    if (freshRate > 0)
        std::printf("fresh folder      %14.3f  %19ld  %5ju\n", 1000 / freshRate, fresh.files,
                    fresh.bytes);
    if (afterRate > 0)
        std::printf("after %6ld runs %14.3f  %19ld  %5ju\n", runs, 1000 / afterRate, after.files,
                    after.bytes);
    if (freshRate > 0 && afterRate > 0)
        std::printf("time after / time fresh: %.3f\n", freshRate / afterRate);
    return 0;
}
