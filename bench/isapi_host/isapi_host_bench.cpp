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
// a copy of the project of its own.

#include <benchmark/benchmark.h>
#include <microhttpd.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <map>
#include <string>
#include <utility>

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
uint16_t g_processPort = 0;  // this build's kep-httpd, run as `./run` runs it
uint16_t g_otherPort = 0;    // the build KEP_HTTPD names
uint16_t g_processPagePort = 0;  // the two builds again, with the sample project
uint16_t g_otherPagePort = 0;
const std::string g_answer(1024, 'x');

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

void requests(benchmark::State& state, uint16_t port, const std::string& target) {
    isapi_test::HttpClient client(port);
    for (auto _ : state) {
        const isapi_test::HttpResponse r = client.Request("GET", target);
        if (r.status != 200 || r.body != g_answer) {
            state.SkipWithError(("bad response: " + r.error).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// The sample project's start page, as a visitor asks for it: the same page every time, as
// the server answered it first.
std::map<uint16_t, std::string> g_startPages;

void pages(benchmark::State& state, uint16_t port) {
    const std::string& page = g_startPages[port];
    isapi_test::HttpClient client(port);
    for (auto _ : state) {
        const isapi_test::HttpResponse r = client.Request("GET", "/");
        if (r.status != 200 || r.body != page) {
            state.SkipWithError(("bad response: " + r.error).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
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
    const auto process = [](const char* path, const char* extension, const std::string& dir) {
        return std::make_unique<isapi_test::KepHttpdProcess>(
            path,
            std::vector<std::string>{
                "--extension", extension, "--port", "0", "--threads", "32", "--max-connections",
                std::to_string(kConnections), "--max-per-client", std::to_string(kPerClient),
                "--write-timeout", std::to_string(kTimeoutSeconds), "--max-body", "65536"},
            std::vector<std::string>{}, dir);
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
            minePages = process(KEP_HTTPD_PATH, KEP32CGI_PATH, (projects / "mine").string());
            otherPages = process(path, KEP32CGI_PATH, (projects / "other").string());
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

    // The two builds side by side, at each number of connections.
    const auto registerPair = [](const char* mineName, void (*mineRun)(benchmark::State&),
                                 const char* otherName, void (*otherRun)(benchmark::State&)) {
        for (int threads : {1, 32, 256}) {
            benchmark::RegisterBenchmark(mineName, mineRun)
                ->Threads(threads)->UseRealTime()->MinTime(3);
            benchmark::RegisterBenchmark(otherName, otherRun)
                ->Threads(threads)->UseRealTime()->MinTime(3);
        }
    };
    if (g_otherPort)
        registerPair("BM_KepHttpdProcess", BM_KepHttpdProcess, "BM_OtherKepHttpd", BM_OtherKepHttpd);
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
    const auto printPair = [&](const char* title, const char* mineName, const char* otherName) {
        std::printf("\n%s  connections  this build  KEP_HTTPD  ratio\n", title);
        for (int threads : {1, 32, 256}) {
            const double mineRate = collector.rates[{mineName, threads}];
            const double otherRate = collector.rates[{otherName, threads}];
            if (mineRate == 0 || otherRate == 0) continue;
            std::printf("              %11d  %10.0f  %9.0f  %5.2f\n", threads, mineRate,
                        otherRate, mineRate / otherRate);
        }
    };
    if (g_otherPort) {
        std::printf("\nKEP_HTTPD=%s\n", std::getenv("KEP_HTTPD"));
        printPair("as processes", "BM_KepHttpdProcess", "BM_OtherKepHttpd");
    }
    if (g_otherPagePort) printPair("start page  ", "BM_KepHttpdPage", "BM_OtherKepHttpdPage");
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
