// Requests per second for three pages of the sample project through kep-httpd and
// libkep32cgi.so (the request log, the macro run in the engine, the page written by the
// module or printed from a report): the start page, a customer's card and the list report
// (several pages with pictures), each beside the same response bytes answered from a file
// by the echo extension in the same server: the cost of the web extension and the engine
// over serving the page as it stands.  Kept-alive connections over loopback, one per
// benchmark thread, at 1 and 32.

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

struct Page {
    const char* name;
    const char* fileName;
    std::string target;      // asked of the extension
    std::string fileTarget;  // the same bytes from a file
    std::string body;        // as both servers answer it
    // The reports (the card and the list) name their pictures anew on every run and stamp
    // their pages with the time: their length is compared within a few bytes.
    bool sameLengthOnly = false;
};
Page g_pages[3] = {{"start page", "start.txt", "/", "", "", false},
                   {"card", "card.txt", "/?Kunde=1", "", "", true},
                   {"list report", "list.txt", "/?Liste", "", "", true}};

void requests(benchmark::State& state, uint16_t port, const Page& page, bool fromFile) {
    isapi_test::HttpClient client(port);
    const std::string& target = fromFile ? page.fileTarget : page.target;
    for (auto _ : state) {
        const isapi_test::HttpResponse r = client.Request("GET", target);
        const long delta = long(r.body.size()) - long(page.body.size());
        const bool same =
            page.sameLengthOnly && !fromFile ? delta >= -16 && delta <= 16 : r.body == page.body;
        if (r.status != 200 || !same) {
            state.SkipWithError(("bad response: " + std::to_string(r.status) + " " +
                                 std::to_string(r.body.size()) + " " + r.error)
                                    .c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.body.size()));
}

void BM_StartPage(benchmark::State& state) {
    requests(state, g_extensionPort, g_pages[0], false);
}
void BM_StartPageFromAFile(benchmark::State& state) {
    requests(state, g_filePort, g_pages[0], true);
}
void BM_Card(benchmark::State& state) {
    requests(state, g_extensionPort, g_pages[1], false);
}
void BM_CardFromAFile(benchmark::State& state) {
    requests(state, g_filePort, g_pages[1], true);
}
void BM_ListReport(benchmark::State& state) {
    requests(state, g_extensionPort, g_pages[2], false);
}
void BM_ListReportFromAFile(benchmark::State& state) {
    requests(state, g_filePort, g_pages[2], true);
}
// Each page beside its file, so that each comparison runs close together in time.
BENCHMARK(BM_StartPage)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_StartPageFromAFile)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_StartPage)->Threads(32)->UseRealTime()->MinTime(3);
BENCHMARK(BM_StartPageFromAFile)->Threads(32)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Card)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CardFromAFile)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_Card)->Threads(32)->UseRealTime()->MinTime(3);
BENCHMARK(BM_CardFromAFile)->Threads(32)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ListReport)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ListReportFromAFile)->Threads(1)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ListReport)->Threads(32)->UseRealTime()->MinTime(3);
BENCHMARK(BM_ListReportFromAFile)->Threads(32)->UseRealTime()->MinTime(3);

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

    // The module's whole output for each page (its header lines and the page) into the file
    // the echo extension answers with.
    for (Page& page : g_pages) {
        const isapi_test::HttpResponse first =
            isapi_test::Fetch(g_extensionPort, "GET", page.target);
        if (first.status != 200 || first.body.find("</HTML>") == std::string::npos) {
            std::fprintf(stderr, "the %s did not come: %d %s\n", page.name, first.status,
                         first.error.c_str());
            return 1;
        }
        page.body = first.body;
        const fs::path file = dir / page.fileName;
        std::ofstream(file, std::ios::binary) << "Content-type: text/html\r\n\r\n" << page.body;
        page.fileTarget = "/?mode=file&path=" + file.string();
        std::printf("%s: %zu bytes\n", page.name, page.body.size());
    }

    benchmark::Initialize(&argc, argv);
    bench::RequestRates collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();

    std::printf("\nrequests/s     connections  extension  same bytes from a file  ratio\n");
    const char* names[3][2] = {{"BM_StartPage", "BM_StartPageFromAFile"},
                               {"BM_Card", "BM_CardFromAFile"},
                               {"BM_ListReport", "BM_ListReportFromAFile"}};
    for (int p = 0; p < 3; ++p)
        for (int threads : {1, 32}) {
            const double page = collector.rates[{names[p][0], threads}];
            const double bytes = collector.rates[{names[p][1], threads}];
            if (page == 0 || bytes == 0) continue;
            std::printf("%-12s %13d  %9.0f  %22.0f  %5.3f\n", g_pages[p].name, threads, page, bytes,
                        page / bytes);
        }
    extension.Stop();
    files.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
