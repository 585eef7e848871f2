// Costs of the ISDN line's audio path: A-law conversion of a block, and B-channel blocks
// sent and received through TCapi20 over the simulated exchange.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QCoreApplication>
#include <filesystem>
#include <vector>

#include "platform/capi/sim/capi_exchange.h"
#include "telephony/devices/alaw_tables.h"
#include "telephony/devices/capi20.h"
#include "telephony/devices/capi_info_text.h"

using namespace kalvex;

namespace {

// Measures how fast blocks of 1024 samples or bytes pass through the A-law conversion and over a
// connected call, and how long a two-byte cause takes to become text. The conversion cases work on
// plain arrays. The send and receive cases each build a Line, which places and answers a call on
// the one shared exchange before the timed loop starts. They then call HandleMessages in each
// pass, so their times include the message handling.
void BM_ALawEncodeBlock(benchmark::State& state) {
    std::vector<std::int16_t> pcm(1024);
    // A ramp from -30000 to 1023 * 61 - 30000 = 32403, inside the 16-bit range; where i * 61 is
    // below 30000 the unsigned result wraps and the cast restores the negative value.
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<std::int16_t>(i * 61 - 30000);
    std::vector<std::uint8_t> line(pcm.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < pcm.size(); ++i) line[i] = LinearSampleToALaw(pcm[i]);
        benchmark::DoNotOptimize(line.data());
    }
    state.SetBytesProcessed(state.iterations() * pcm.size());
}
BENCHMARK(BM_ALawEncodeBlock);

void BM_ALawDecodeBlock(benchmark::State& state) {
    std::vector<std::uint8_t> line(1024);
    // The cast wraps at 256, so the block holds each A-law code four times.
    for (std::size_t i = 0; i < line.size(); ++i) line[i] = static_cast<std::uint8_t>(i);
    std::vector<std::int16_t> pcm(line.size());
    for (auto _ : state) {
        for (std::size_t i = 0; i < line.size(); ++i) pcm[i] = ALawToLinear[line[i]] * 8;
        benchmark::DoNotOptimize(pcm.data());
    }
    state.SetBytesProcessed(state.iterations() * line.size());
}
BENCHMARK(BM_ALawDecodeBlock);

void BM_CauseText(benchmark::State& state) {
    const std::uint8_t cause[2] = {0x80, 0x91};
    for (auto _ : state) {
        std::uint16_t n = 8;
        benchmark::DoNotOptimize(InfoElementText(n, cause, 2));
    }
}
BENCHMARK(BM_CauseText);

// A connected call on the simulated exchange.
struct Line {
    Line() {
        auto& ex = capisim::Exchange::instance();
        ex.reset();
        ex.setControlSocketEnabled(false);
        capi.SetIncomingCalls({TCIPMask::Telephony});
        capi.SetCIP(TCIPType::CIPVoice);
        capi.Open();
        const std::uint32_t plci = ex.call("0301234", "555");
        // Set before HandleMessages runs, because ConnectResponse needs the number stored here.
        capi.OnConnect = [&](int, std::uint16_t n) { notify = n; };
        capi.HandleMessages();
        capi.ConnectResponse(plci, kAnswerAccept, notify, QString());
        for (int i = 0; i < 4; ++i) capi.HandleMessages();
        // A CAPI 2.0 NCCI carries its PLCI in the low 16 bits and its own number above them, so
        // this names connection 1: 0x0101 becomes 0x10101.
        ncci = plci | 0x10000;
    }
    // The exchange outlives each Line, so the call is cleared for the next benchmark; this body
    // runs before capi is destroyed.
    ~Line() { capisim::Exchange::instance().reset(); }
    TCapi20 capi;
    std::uint16_t notify = 0;
    std::uint32_t ncci = 0;
};

void BM_SendBlock(benchmark::State& state) {
    Line line;
    std::vector<std::uint8_t> block(1024, 0x55);
    for (auto _ : state) {
        line.capi.DataB3Request(line.ncci, block.data(), 1024);
        line.capi.HandleMessages();  // its confirmation
    }
    state.SetBytesProcessed(state.iterations() * block.size());
}
BENCHMARK(BM_SendBlock);

void BM_ReceiveBlock(benchmark::State& state) {
    Line line;
    std::size_t received = 0;
    line.capi.OnData = [&](int, const void*, std::uint16_t n) { received += n; };
    std::vector<std::uint8_t> block(1024, 0x55);
    auto& ex = capisim::Exchange::instance();
    for (auto _ : state) {
        ex.sendData(block);
        line.capi.HandleMessages();
    }
    // Lost or shortened blocks would falsify the rate, so the byte total has to match exactly.
    if (received != state.iterations() * block.size()) state.SkipWithError("blocks lost");
    state.SetBytesProcessed(state.iterations() * block.size());
}
BENCHMARK(BM_ReceiveBlock);

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp replaces the six X in place, so dir holds the real folder name afterwards.
    std::string dir = (std::filesystem::temp_directory_path() / "capi-bench.XXXXXX").string();
    if (!::mkdtemp(dir.data())) return 2;
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    ::setenv("KALVEX_CAPI_LIBRARY", CAPISIM_LIBRARY, 1);
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}
