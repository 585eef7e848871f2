// A customer's card of the sample project through kep-httpd and libkep32cgi.so when the
// customer's picture is a large bitmap (24 bits, as the image editor saves it) of 0.25, 1
// and 4 megapixels: the page and the picture file it names beside it, per request.  The
// time should grow with the picture's bytes, no faster; while a page is printed the service
// answers no other request.  Kept-alive connection over loopback.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/support/sample_server.h"
#include "platform/isapi/tests/http_client.h"
#include "vortelle.h"

namespace fs = std::filesystem;

namespace {

void put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
void put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}

// A bottom-up 24-bit bitmap file of `side` x `side` pixels, with a blob field's header
// before it (an embedded bitmap).
std::string bitmapBlob(int side) {
    const uint32_t row = (uint32_t(side) * 3 + 3) / 4 * 4;
    const uint32_t pixels = row * uint32_t(side);
    std::string s;
    put16(s, 2);
    s += "BM";
    put32(s, 54 + pixels);
    put32(s, 0);
    put32(s, 54);
    put32(s, 40);
    put32(s, uint32_t(side));
    put32(s, uint32_t(side));
    put16(s, 1);
    put16(s, 24);
    put32(s, 0);
    put32(s, pixels);
    for (int i = 0; i < 4; ++i) put32(s, 0);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            s += char(x * 7);
            s += char(y * 5);
            s += char(x * y);
        }
        s.append(row - uint32_t(side) * 3, '\0');
    }
    return s;
}

// Stores the picture in customer 1's field BILD.
bool storePicture(const fs::path& project, int side) {
    const int16_t relation = RynRltnOpen((project / "KUNDEN.REL").c_str(), "", 0, 0xFFFF);
    if (relation <= 0) return false;
    const TableHdl table = RynTableCreate(uint8_t(relation));
    const std::string blob = bitmapBlob(side);
    bool stored = RynTableSetRecNo(table, 1) >= 0 && RynTableEdit(table) == 0 &&
                  RynTableInitPutBlob(table, "BILD", uint32_t(blob.size())) == 0;
    for (size_t at = 0; stored && at < blob.size();) {
        const auto n = uint16_t(std::min<size_t>(16384, blob.size() - at));
        stored = RynTablePutBlobBlock(blob.data() + at, n) == n;
        at += n;
    }
    stored = stored && RynTableDonePutBlob(table, "BILD") == 0 && RynTableEditConfirm(table) == 0;
    RynTableDelete(table);
    RynRltnCloseAll();
    return stored;
}

std::unique_ptr<bench::SampleServer> g_server;
int g_side = 0;

void BM_CardWithALargePicture(benchmark::State& state) {
    const int side = int(state.range(0));
    if (side != g_side) {
        g_server.reset();
        g_server = std::make_unique<bench::SampleServer>(
            KEP32CGI_PATH, SAMPLE_DIR, platform::isapi::ServerOptions{},
            [side](const fs::path& project) { return storePicture(project, side); });
        g_side = side;
    }
    if (!g_server->Running()) {
        state.SkipWithError("the server does not run");
        return;
    }
    isapi_test::HttpClient client(g_server->Port());
    const uint64_t pictureBytes = 54 + (uint64_t(side) * 3 + 3) / 4 * 4 * uint64_t(side);
    for (auto _ : state) {
        const isapi_test::HttpResponse page = client.Request("GET", "/?Kunde=1");
        const size_t src = page.body.find("SRC=\"");
        const size_t end = src == std::string::npos ? src : page.body.find('"', src + 5);
        if (page.status != 200 || end == std::string::npos) {
            state.SkipWithError(("no picture on the card: " + page.error).c_str());
            break;
        }
        const isapi_test::HttpResponse picture =
            client.Request("GET", "/" + page.body.substr(src + 5, end - src - 5));
        if (picture.status != 200 || picture.body.size() != pictureBytes) {
            state.SkipWithError("the picture is not the one stored");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(state.iterations() * pictureBytes));
}
BENCHMARK(BM_CardWithALargePicture)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_server.reset();
    return 0;
}
