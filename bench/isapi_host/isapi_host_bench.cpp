// Requests per second through kep-httpd and the echo extension: 1 KB responses over
// loopback, on kept-alive connections, one per benchmark thread.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/isapi/http_server.h"
#include "platform/isapi/tests/http_client.h"

namespace {

uint16_t g_port = 0;

void BM_Response1K(benchmark::State& state) {
    isapi_test::HttpClient client(g_port);
    const std::string expected(1024, 'x');
    for (auto _ : state) {
        const isapi_test::HttpResponse r = client.Request("GET", "/?mode=size&n=1024");
        if (r.status != 200 || r.body != expected) {
            state.SkipWithError(("bad response: " + r.error).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Response1K)->Threads(1)->Threads(32)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    platform::isapi::ServerOptions options;
    options.extensionPath = ECHO_EXTENSION_PATH;
    options.port = 0;
    options.threads = 32;
    platform::isapi::HttpServer server(options);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "cannot start the server: %s\n", error.c_str());
        return 1;
    }
    g_port = server.Port();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server.Stop();
    return 0;
}
