// Requests per second for the sample project's start page through kep-httpd and
// libkep32cgi.so (the request log, the macro run in the engine, the page written by the
// module), beside the same response bytes answered from a file by the echo extension in
// the same server: the cost of the web extension and the engine over serving the page as it
// stands.  Kept-alive connections over loopback, one per benchmark thread, at 1 and 32.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>

#include "bench/support/request_rates.h"
#include "platform/isapi/http_server.h"
#include "platform/isapi/tests/http_client.h"

namespace fs = std::filesystem;

namespace {

uint16_t g_extensionPort = 0;
uint16_t g_filePort = 0;
std::string g_fileTarget;
std::string g_page;  // the start page's body, as both servers must answer it

void requests(benchmark::State& state, uint16_t port, const std::string& target) {
    isapi_test::HttpClient client(port);
    for (auto _ : state) {
        const isapi_test::HttpResponse r = client.Request("GET", target);
        if (r.status != 200 || r.body != g_page) {
            state.SkipWithError(("bad response: " + r.error).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g_page.size()));
}

void BM_StartPage(benchmark::State& state) {
    requests(state, g_extensionPort, "/");
}
void BM_SameBytesFromAFile(benchmark::State& state) {
    requests(state, g_filePort, g_fileTarget);
}
BENCHMARK(BM_StartPage)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SameBytesFromAFile)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_StartPage)->Threads(32)->UseRealTime()->MinTime(3);
BENCHMARK(BM_SameBytesFromAFile)->Threads(32)->UseRealTime()->MinTime(3);

platform::isapi::ServerOptions optionsFor(const char* extension) {
    platform::isapi::ServerOptions options;
    options.extensionPath = extension;
    options.port = 0;
    options.threads = 32;
    options.maxConnections = 1024;
    options.maxPerClient = 1024;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    // A copy of the sample project; the extension opens it when it is loaded.
    char pattern[] = "/tmp/webpages-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const fs::path dir = pattern;
    fs::copy(SAMPLE_DIR, dir / "project", fs::copy_options::recursive);
    setenv("KEP_PROJECT", (dir / "project" / "KEP.PRJ").c_str(), 1);
    setenv("KEP_LOG", (dir / "log.txt").c_str(), 1);

    platform::isapi::HttpServer extension(optionsFor(KEP32CGI_PATH));
    platform::isapi::HttpServer files(optionsFor(ECHO_EXTENSION_PATH));
    std::string error;
    if (!extension.Start(error) || !files.Start(error)) {
        std::fprintf(stderr, "cannot start the servers: %s\n", error.c_str());
        return 1;
    }
    g_extensionPort = extension.Port();
    g_filePort = files.Port();

    // The module's whole output for the start page (its header lines and the page) into the
    // file the echo extension answers with.
    const isapi_test::HttpResponse first = isapi_test::Fetch(g_extensionPort, "GET", "/");
    if (first.status != 200 || first.body.find("</HTML>") == std::string::npos) {
        std::fprintf(stderr, "the start page did not come: %d %s\n", first.status,
                     first.error.c_str());
        return 1;
    }
    g_page = first.body;
    const fs::path file = dir / "start.txt";
    std::ofstream(file, std::ios::binary) << "Content-type: text/html\r\n\r\n" << g_page;
    g_fileTarget = "/?mode=file&path=" + file.string();
    std::printf("start page: %zu bytes\n", g_page.size());

    benchmark::Initialize(&argc, argv);
    bench::RequestRates collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nrequests/s   connections  start page  same bytes from a file  ratio\n");
    for (int threads : {1, 32}) {
        const double page = collector.rates[{"BM_StartPage", threads}];
        const double bytes = collector.rates[{"BM_SameBytesFromAFile", threads}];
        if (page == 0 || bytes == 0) continue;
        std::printf("             %11d  %10.0f  %22.0f  %5.3f\n", threads, page, bytes,
                    page / bytes);
    }
    extension.Stop();
    files.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
