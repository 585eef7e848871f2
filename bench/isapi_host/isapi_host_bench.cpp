// Requests per second through kep-httpd and the echo extension, beside a bare libmicrohttpd
// server answering the same 1 KB from a buffer: kept-alive connections over loopback, one
// per benchmark thread, at 1, 32 and 256 connections.  kep-httpd runs with its limits and
// time-outs on; the bare servers get the same connection limits and time-out.  The bare
// server runs both as libmicrohttpd's thread pool (4 threads, epoll) and with a thread per
// connection, as kep-httpd did; the ratios are printed against both at the end.
//
// With KEP_HTTPD naming another build of kep-httpd, this build and that one run as
// processes with the same limits, and are compared on the same echo requests and on
// ordinary traffic: the sample project's start page through libkep32cgi.so, each server on
// a copy of the project of its own.  Each comparison runs on the machine as it is, and again
// with the machine loaded in a known way: `--busy N` threads (twice the processors unless
// given; 0: no loaded runs) spin beside the servers for those runs.  `--rounds N` runs each
// comparison N times, the two builds in turn, and prints the medians: a load that comes and
// goes on a shared machine weighs on both sides of a round alike.

#include <benchmark/benchmark.h>
#include <microhttpd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/comparison.h"
#include "bench/support/request_rates.h"
#include "platform/isapi/http_server.h"
#include "platform/isapi/tests/http_client.h"
#include "platform/isapi/tests/kep_httpd_process.h"

namespace {

constexpr unsigned kConnections = 1024;  // room for a run's clients while the last run's close
constexpr unsigned kPerClient = 1024;    // every client is 127.0.0.1 here
constexpr unsigned kTimeoutSeconds = 30;

uint16_t g_kepPort = 0;
uint16_t g_poolPort = 0;
uint16_t g_perConnectionPort = 0;
uint16_t g_processPort = 0;      // this build's kep-httpd, run as `./run` runs it
uint16_t g_otherPort = 0;        // the build KEP_HTTPD names
uint16_t g_processPagePort = 0;  // the two builds again, with the sample project
uint16_t g_otherPagePort = 0;
const std::string g_answer(1024, 'x');

// Threads that keep the processors busy while a loaded run goes on.
class Spinners {
public:
    void Start(unsigned count) {
        stop_ = false;
        for (unsigned i = 0; i < count; ++i) {
            threads_.emplace_back([this, i] {
                uint64_t x = i;
                while (!stop_.load(std::memory_order_relaxed)) x = x * 6364136223846793005ull + 1;
                sink_ += x;
            });
        }
    }
    void Stop() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sink_{0};
};
Spinners g_spinners;
unsigned g_busy = 2 * std::max(1u, std::thread::hardware_concurrency());
void startSpinning(const benchmark::State&) {
    g_spinners.Start(g_busy);
}
void stopSpinning(const benchmark::State&) {
    g_spinners.Stop();
}
int g_rounds = 1;

// Takes "--NAME N" (or "--NAME=N") out of the arguments into `value`; false when N is no
// number from `least` to `most`.
bool takeNumberArgument(int& argc, char** argv, const char* name, unsigned least, unsigned most,
                        unsigned& value) {
    const std::string option = std::string("--") + name;
    for (int i = 1; i < argc; ++i) {
        const char* text = nullptr;
        int taken = 1;
        if (argv[i] == option && i + 1 < argc) {
            text = argv[i + 1];
            taken = 2;
        } else if (std::strncmp(argv[i], (option + "=").c_str(), option.size() + 1) == 0) {
            text = argv[i] + option.size() + 1;
        } else {
            continue;
        }
        char* end = nullptr;
        const unsigned long n = std::strtoul(text, &end, 10);
        if (!*text || *end || n < least || n > most) return false;
        value = static_cast<unsigned>(n);
        for (int k = i; k + taken < argc; ++k) argv[k] = argv[k + taken];
        argc -= taken;
        --i;
    }
    return true;
}

MHD_Result bareAnswer(void*, MHD_Connection* connection, const char*, const char*, const char*,
                      const char*, size_t* uploadSize, void** conCls) {
    // The usual pattern: the head first, the answer once the request is whole.
    static int started;
    if (!*conCls) {
        *conCls = &started;
        return MHD_YES;
    }
    if (*uploadSize) {
        *uploadSize = 0;
        return MHD_YES;
    }
    MHD_Response* response = MHD_create_response_from_buffer(
        g_answer.size(), const_cast<char*>(g_answer.data()), MHD_RESPMEM_PERSISTENT);
    MHD_add_response_header(response, "Content-Type", "text/html; charset=windows-1252");
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return result;
}

MHD_Daemon* startBare(bool threadPerConnection) {
    const unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_USE_ITC |
                           (threadPerConnection ? MHD_USE_THREAD_PER_CONNECTION : 0);
    if (threadPerConnection) {
        return MHD_start_daemon(flags, 0, nullptr, nullptr, &bareAnswer, nullptr,
                                MHD_OPTION_CONNECTION_TIMEOUT, kTimeoutSeconds,
                                MHD_OPTION_CONNECTION_LIMIT, kConnections,
                                MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerClient,
                                MHD_OPTION_THREAD_STACK_SIZE, size_t{256 * 1024}, MHD_OPTION_END);
    }
    return MHD_start_daemon(flags, 0, nullptr, nullptr, &bareAnswer, nullptr,
                            MHD_OPTION_CONNECTION_TIMEOUT, kTimeoutSeconds,
                            MHD_OPTION_CONNECTION_LIMIT, kConnections,
                            MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerClient,
                            MHD_OPTION_THREAD_POOL_SIZE, 4u, MHD_OPTION_END);
}

uint16_t portOf(MHD_Daemon* daemon) {
    const MHD_DaemonInfo* info =
        daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT) : nullptr;
    return info ? info->port : 0;
}

// When the connections of a run made their first and their last request. Every connection
// makes the same number of requests, and Google Benchmark's rate comes from their mean time:
// a server that lets some connections finish early while others wait scores higher by it
// than one that serves them all alike, at the same pace. The rate until the last connection
// is done is what the server gave every visitor; both are printed.
class RunSpan {
public:
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        first_ = bench::Clock::time_point::max();
        last_ = bench::Clock::time_point::min();
    }
    void Started(bench::Clock::time_point t) {
        std::lock_guard<std::mutex> lock(mutex_);
        first_ = std::min(first_, t);
    }
    void Finished(bench::Clock::time_point t) {
        std::lock_guard<std::mutex> lock(mutex_);
        last_ = std::max(last_, t);
    }
    double Seconds() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_ > first_ ? std::chrono::duration<double>(last_ - first_).count() : 0;
    }

private:
    std::mutex mutex_;
    bench::Clock::time_point first_, last_;
};
RunSpan g_span;

// One connection's part of a run: `request` makes a request and says whether its answer was
// the expected one.
template <typename Request>
void connectionRun(benchmark::State& state, uint16_t port, Request request) {
    isapi_test::HttpClient client(port);
    // The first thread clears the span before the run's common start, so before any thread
    // notes a time in it; every thread has noted its last request before the common end.
    if (state.thread_index() == 0) g_span.Reset();
    benchmark::IterationCount done = 0;
    for (auto _ : state) {
        if (done == 0) g_span.Started(bench::Clock::now());
        std::string error;
        if (!request(client, error)) {
            state.SkipWithError(("bad response: " + error).c_str());
            break;
        }
        if (++done == state.max_iterations) g_span.Finished(bench::Clock::now());
    }
    state.SetItemsProcessed(state.iterations());
    const double seconds = done == state.max_iterations ? g_span.Seconds() : 0;
    if (seconds > 0) {
        state.counters["done_per_second"] = benchmark::Counter(
            static_cast<double>(state.max_iterations) * state.threads() / seconds,
            benchmark::Counter::kAvgThreads);
    }
}

void requests(benchmark::State& state, uint16_t port, const std::string& target) {
    connectionRun(state, port, [&](isapi_test::HttpClient& client, std::string& error) {
        const isapi_test::HttpResponse r = client.Request("GET", target);
        error = r.error;
        return r.status == 200 && r.body == g_answer;
    });
}

// The sample project's start page, as a visitor asks for it: the same page every time, as
// the server answered it first.
std::map<uint16_t, std::string> g_startPages;

void pages(benchmark::State& state, uint16_t port) {
    const std::string& page = g_startPages[port];
    connectionRun(state, port, [&](isapi_test::HttpClient& client, std::string& error) {
        const isapi_test::HttpResponse r = client.Request("GET", "/");
        error = r.error;
        return r.status == 200 && r.body == page;
    });
}

void BM_KepHttpd(benchmark::State& state) {
    requests(state, g_kepPort, "/?mode=size&n=1024");
}
void BM_BarePool(benchmark::State& state) {
    requests(state, g_poolPort, "/");
}
void BM_BarePerConnection(benchmark::State& state) {
    requests(state, g_perConnectionPort, "/");
}
void BM_KepHttpdProcess(benchmark::State& state) {
    requests(state, g_processPort, "/?mode=size&n=1024");
}
void BM_OtherKepHttpd(benchmark::State& state) {
    requests(state, g_otherPort, "/?mode=size&n=1024");
}
void BM_KepHttpdPage(benchmark::State& state) {
    pages(state, g_processPagePort);
}
void BM_OtherKepHttpdPage(benchmark::State& state) {
    pages(state, g_otherPagePort);
}
// Alternating, so that each comparison runs close together in time.
BENCHMARK(BM_KepHttpd)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BarePool)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BarePerConnection)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_KepHttpd)->Threads(32)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BarePool)->Threads(32)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BarePerConnection)->Threads(32)->UseRealTime()->MinTime(3);
BENCHMARK(BM_KepHttpd)->Threads(256)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BarePool)->Threads(256)->UseRealTime()->MinTime(3);
BENCHMARK(BM_BarePerConnection)->Threads(256)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
    unsigned rounds = 1;
    if (!takeNumberArgument(argc, argv, "busy", 0, 4096, g_busy) ||
        !takeNumberArgument(argc, argv, "rounds", 1, 100, rounds)) {
        std::fprintf(stderr,
                     "usage: isapi_host_bench [--busy N] [--rounds N] [benchmark options]\n");
        return 2;
    }
    g_rounds = static_cast<int>(rounds);
    platform::isapi::ServerOptions options;
    options.extensionPath = ECHO_EXTENSION_PATH;
    options.port = 0;
    options.threads = 32;
    options.maxConnections = kConnections;
    options.maxPerClient = kPerClient;
    options.writeTimeout = std::chrono::seconds(kTimeoutSeconds);
    platform::isapi::HttpServer server(options);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "cannot start the server: %s\n", error.c_str());
        return 1;
    }
    MHD_Daemon* pool = startBare(false);
    MHD_Daemon* perConnection = startBare(true);
    g_kepPort = server.Port();
    g_poolPort = portOf(pool);
    g_perConnectionPort = portOf(perConnection);
    if (!g_poolPort || !g_perConnectionPort) {
        std::fprintf(stderr, "cannot start the bare servers\n");
        return 1;
    }

    // The same limits for both builds as processes.
    const auto process = [](const char* path, const char* extension, const std::string& dir,
                            std::vector<std::string> env = {}) {
        return std::make_unique<isapi_test::KepHttpdProcess>(
            path,
            std::vector<std::string>{
                "--extension", extension, "--port", "0", "--threads", "32", "--max-connections",
                std::to_string(kConnections), "--max-per-client", std::to_string(kPerClient),
                "--write-timeout", std::to_string(kTimeoutSeconds), "--max-body", "65536"},
            std::move(env), dir);
    };
    namespace fs = std::filesystem;
    const fs::path projects =
        fs::temp_directory_path() / ("isapi_host_bench." + std::to_string(::getpid()));
    std::unique_ptr<isapi_test::KepHttpdProcess> mine, other, minePages, otherPages;
    if (const char* path = std::getenv("KEP_HTTPD")) {
        mine = process(KEP_HTTPD_PATH, ECHO_EXTENSION_PATH, "");
        other = process(path, ECHO_EXTENSION_PATH, "");
        g_processPort = mine->port();
        g_otherPort = g_processPort ? other->port() : 0;
        if (!g_otherPort) std::fprintf(stderr, "cannot start %s and %s\n", KEP_HTTPD_PATH, path);
        std::error_code error;
        for (const char* copy : {"mine", "other"}) {
            fs::create_directories(projects / copy, error);
            fs::copy(SAMPLE_DIR, projects / copy, fs::copy_options::recursive, error);
        }
        if (!error) {
            // Each server logs into its own project's folder, as two installations would: one
            // log shared by both would have each rotate the other's file away.
            const auto own = [&](const char* copy) {
                return std::vector<std::string>{"KEP_LOG=" +
                                                (projects / copy / "KEP.TXT").string()};
            };
            minePages =
                process(KEP_HTTPD_PATH, KEP32CGI_PATH, (projects / "mine").string(), own("mine"));
            otherPages = process(path, KEP32CGI_PATH, (projects / "other").string(), own("other"));
            g_processPagePort = minePages->port();
            g_otherPagePort = g_processPagePort ? otherPages->port() : 0;
            for (uint16_t port : {g_processPagePort, g_otherPagePort}) {
                const isapi_test::HttpResponse first = isapi_test::Fetch(port, "GET", "/");
                if (first.status != 200 || first.body.find("</TABLE>") == std::string::npos) {
                    g_otherPagePort = 0;  // not the project's page
                }
                g_startPages[port] = first.body;
            }
        }
        if (!g_otherPagePort) std::fprintf(stderr, "cannot serve the sample project\n");
    }

    // The two builds side by side, in turn for each round, at each number of connections, on
    // the machine as it is and then loaded (named with ":busy", and "#" and the round).
    const auto registerPair = [](const char* mineName, void (*mineRun)(benchmark::State&),
                                 const char* otherName, void (*otherRun)(benchmark::State&)) {
        for (const bool busy : {false, true}) {
            if (busy && g_busy == 0) break;
            for (int threads : {1, 32, 256}) {
                for (int round = 0; round < g_rounds; ++round) {
                    for (const auto& [name, run] :
                         {std::pair(mineName, mineRun), std::pair(otherName, otherRun)}) {
                        auto* b = benchmark::RegisterBenchmark(
                            (std::string(name) + (busy ? ":busy#" : "#") + std::to_string(round))
                                .c_str(),
                            run);
                        b->Threads(threads)->UseRealTime()->MinTime(3);
                        if (busy) b->Setup(startSpinning)->Teardown(stopSpinning);
                    }
                }
            }
        }
    };
    if (g_otherPort)
        registerPair("BM_KepHttpdProcess", BM_KepHttpdProcess, "BM_OtherKepHttpd",
                     BM_OtherKepHttpd);
    if (g_otherPagePort) {
        registerPair("BM_KepHttpdPage", BM_KepHttpdPage, "BM_OtherKepHttpdPage",
                     BM_OtherKepHttpdPage);
    }
    benchmark::Initialize(&argc, argv);
    bench::RequestRates collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf(
        "\nrequests/s   connections  kep-httpd  bare pool  bare per-conn  ratio/pool  "
        "ratio/per-conn\n");
    for (int threads : {1, 32, 256}) {
        const double kep = collector.rates[{"BM_KepHttpd", threads}];
        const double bare = collector.rates[{"BM_BarePool", threads}];
        const double per = collector.rates[{"BM_BarePerConnection", threads}];
        if (kep == 0 || bare == 0 || per == 0) continue;
        std::printf("             %11d  %9.0f  %9.0f  %13.0f  %10.2f  %14.2f\n", threads, kep, bare,
                    per, kep / bare, kep / per);
    }
    // Per number of connections and condition: the median rate of each build over the rounds,
    // and the median of the rounds' ratios (this build / KEP_HTTPD) with the lowest and the
    // highest.
    const auto printPair = [&](const char* title, const std::string& mineName,
                               const std::string& otherName) {
        for (const bool untilDone : {false, true}) {
            const auto& rates = untilDone ? collector.doneRates : collector.rates;
            std::printf("\n%s (requests/s %s; %d round%s, medians)\n", title,
                        untilDone ? "until the last connection was done"
                                  : "from the connections' mean time",
                        g_rounds, g_rounds == 1 ? "" : "s");
            std::printf(
                "  connections  condition         this build  KEP_HTTPD  ratio  (lowest .. "
                "highest)\n");
            for (int threads : {1, 32, 256}) {
                for (const bool busy : {false, true}) {
                    std::vector<double> mine, other, ratios;
                    for (int round = 0; round < g_rounds; ++round) {
                        const std::string suffix = (busy ? ":busy#" : "#") + std::to_string(round);
                        const auto rate = [&](const std::string& name) {
                            const auto it = rates.find({name + suffix, threads});
                            return it == rates.end() ? 0.0 : it->second;
                        };
                        const double m = rate(mineName);
                        const double o = rate(otherName);
                        if (m <= 0 || o <= 0) continue;
                        mine.push_back(m);
                        other.push_back(o);
                        ratios.push_back(m / o);
                    }
                    if (ratios.empty()) continue;
                    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
                    char condition[32];
                    std::snprintf(condition, sizeof condition, "%u busy threads", g_busy);
                    std::printf("  %11d  %-16s  %10.0f  %9.0f  %5.2f  (%.2f .. %.2f)\n", threads,
                                busy ? condition : "as it is", bench::median(mine),
                                bench::median(other), bench::median(ratios), *low, *high);
                }
            }
        }
    };
    if (g_otherPort) {
        std::printf("\nKEP_HTTPD=%s\n", std::getenv("KEP_HTTPD"));
        printPair("echo, as processes", "BM_KepHttpdProcess", "BM_OtherKepHttpd");
    }
    if (g_otherPagePort) printPair("start page", "BM_KepHttpdPage", "BM_OtherKepHttpdPage");
    minePages.reset();
    otherPages.reset();
    if (mine) {
        std::error_code error;
        fs::remove_all(projects, error);
    }
    MHD_stop_daemon(pool);
    MHD_stop_daemon(perConnection);
    server.Stop();
    return 0;
}
