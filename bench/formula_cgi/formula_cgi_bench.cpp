// Decoding a form body: the formula language's INITCGI followed by 20 CGIGETPARAM against
// splitting the same body and decoding its names and values with libmicrohttpd's
// MHD_http_unescape into a std::map followed by 20 lookups.  Both sides take the body from
// the same host procedure, one byte per call, as the engine's CGI input reads it; the body
// holds 20 fields whose values mix letters, '+' and %-escapes, 2 KB and 1 MB in all.  (The
// engine keeps the first 255 characters of a value, as its field table does; both sides
// decode every byte.)  The ratios (engine time / libmicrohttpd time) are printed after the
// runs.
//
//   cmake --preset release && cmake --build --preset release --target formula_cgi_bench
//   build/release/bench/formula_cgi/formula_cgi_bench

#include <benchmark/benchmark.h>
#include <microhttpd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench/support/comparison.h"
#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/tokenizer.h"
#include "engine/storage/engine_hooks.h"

namespace {

using namespace vortelle;

constexpr int kFields = 20;

std::string body;
std::size_t offset = 0;

// The host: CONTENT_LENGTH and the body one byte per call.
int32_t getVar(const char* name, char* buffer, int16_t) {
    if (std::strcmp(name, "CONTENT_LENGTH") != 0) return 0;
    const std::string n = std::to_string(body.size());
    std::memcpy(buffer, n.c_str(), n.size() + 1);
    return static_cast<int32_t>(n.size());
}

void readByte(void* buffer, int16_t count) {
    for (int16_t i = 0; i < count; ++i) {
        static_cast<char*>(buffer)[i] = offset < body.size() ? body[offset++] : '\0';
    }
}

std::string fieldName(int k) {
    return "feld" + std::to_string(k);
}

std::string makeBody(std::size_t total) {
    const std::size_t perField = total / kFields;
    static const char kPattern[] = "Gr%FC%DFe+aus+M%FCnchen%2C+";
    std::string out;
    for (int k = 0; k < kFields; ++k) {
        if (k > 0) out.push_back('&');
        out += fieldName(k) + "=";
        const std::size_t start = out.size();
        while (out.size() - start + sizeof kPattern - 1 <= perField) out += kPattern;
    }
    return out;
}

TokenString tokenized(const std::string& text) {
    TokenString tokens = text;
    uint16_t position = 0, error = 0;
    uint32_t mask = 0;
    ScanFormula(tokens, position, mask, error);
    if (error != 0) std::abort();
    return tokens;
}

void engineRun(benchmark::State& state, std::size_t size) {
    InitFormulaLanguage();
    CgiHookSet cgi = CgiHooks;
    cgi.HostCgiGetVarProc = getVar;
    cgi.HostCgiReadProc = readByte;
    InstallCgiHooks(cgi);
    WriteEnabled = 1;
    body = makeBody(size);
    const TokenString init = tokenized("INITCGI");
    std::vector<TokenString> gets;
    for (int k = 0; k < kFields; ++k)
        gets.push_back(tokenized("CGIGETPARAM('" + fieldName(k) + "')"));
    std::size_t found = 0;
    for (auto _ : state) {
        offset = 0;
        uint16_t type = 0;
        EvaluateToResult(init, type);
        for (const TokenString& get : gets) {
            EvaluateToResult(get, type);
            found += ResultValue[0];
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

// '+' as a blank, then the %-escapes.
std::string unescaped(std::string text) {
    for (char& c : text) {
        if (c == '+') c = ' ';
    }
    text.resize(MHD_http_unescape(text.data()));
    return text;
}

void microhttpdRun(benchmark::State& state, std::size_t size) {
    body = makeBody(size);
    std::vector<std::string> names;
    for (int k = 0; k < kFields; ++k) names.push_back(fieldName(k));
    std::size_t found = 0;
    for (auto _ : state) {
        offset = 0;
        char length[32] = {};
        const std::size_t count = static_cast<std::size_t>(
            getVar("CONTENT_LENGTH", length, 31) > 0 ? std::stoull(length) : 0);
        std::string input(count, '\0');
        for (std::size_t i = 0; i < count; ++i) readByte(&input[i], 1);
        std::map<std::string, std::string> fields;
        std::size_t start = 0;
        while (start <= input.size()) {
            std::size_t end = input.find('&', start);
            if (end == std::string::npos) end = input.size();
            const std::string_view pair(input.data() + start, end - start);
            const std::size_t eq = pair.find('=');
            const std::string name = unescaped(std::string(pair.substr(0, eq)));
            const std::string value = eq == std::string_view::npos
                                          ? std::string()
                                          : unescaped(std::string(pair.substr(eq + 1)));
            if (!name.empty()) fields.emplace(name, value);
            start = end + 1;
        }
        for (const std::string& name : names) {
            const auto it = fields.find(name);
            if (it != fields.end()) found += it->second.size();
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}

void BM_EngineCgi2K(benchmark::State& state) {
    engineRun(state, 2048);
}
void BM_MicrohttpdCgi2K(benchmark::State& state) {
    microhttpdRun(state, 2048);
}
void BM_EngineCgi1M(benchmark::State& state) {
    engineRun(state, 1 << 20);
}
void BM_MicrohttpdCgi1M(benchmark::State& state) {
    microhttpdRun(state, 1 << 20);
}

BENCHMARK(BM_EngineCgi2K)->Iterations(20000);
BENCHMARK(BM_MicrohttpdCgi2K)->Iterations(20000);
BENCHMARK(BM_EngineCgi1M)->Iterations(40);
BENCHMARK(BM_MicrohttpdCgi1M)->Iterations(40);

}  // namespace

int main(int argc, char** argv) {
    bench::CapturingReporter reporter;
    if (const int rc = bench::runCapturing(argc, argv, reporter); rc != 0) return rc;
    bench::printPairs(
        "engine / libmicrohttpd time per decoded body", reporter,
        {{"2 KB body", "BM_EngineCgi2K/iterations:20000", "BM_MicrohttpdCgi2K/iterations:20000"},
         {"1 MB body", "BM_EngineCgi1M/iterations:40", "BM_MicrohttpdCgi1M/iterations:40"}});
    return 0;
}
