// Any bytes as a form body: the first byte chooses what CONTENT_LENGTH announces (the
// body's length, less, more, or no number), the rest is the body, read one byte per host
// call.  Decoding stays within the body, keeps names and values at 255 characters and
// never runs past a body that ends early.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/formula/cgi_input.h"
#include "engine/formula/fuzz/formula_fuzz_support.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/ram_text.h"

using namespace vortelle;

namespace {

const std::uint8_t* body = nullptr;
std::size_t bodySize = 0;
std::size_t offset = 0;
std::size_t reads = 0;
std::string length;

int32_t getVar(const char* name, char* buffer, int16_t) {
    if (std::strcmp(name, "CONTENT_LENGTH") != 0 || length.empty()) return 0;
    std::memcpy(buffer, length.c_str(), length.size() + 1);
    return static_cast<int32_t>(length.size());
}

void read(void* buffer, int16_t count) {
    ++reads;
    for (int16_t i = 0; i < count && offset < bodySize; ++i) {
        static_cast<std::uint8_t*>(buffer)[i] = body[offset++];
    }
}

void write(const char*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    CgiHookSet cgi = CgiHooks;
    cgi.HostCgiGetVarProc = getVar;
    cgi.HostCgiReadProc = read;
    cgi.HostCgiWriteProc = write;
    InstallCgiHooks(cgi);
    body = data + 1;
    bodySize = size - 1;
    offset = 0;
    reads = 0;
    switch (data[0] % 4) {
        case 0:
            length = std::to_string(bodySize);
            break;
        case 1:
            length = std::to_string(bodySize / 2);
            break;
        case 2:
            length = std::to_string(bodySize + 1000000);
            break;
        default:
            length = "x" + std::to_string(bodySize);
            break;
    }
    CgiInit();
    FUZZ_CHECK(offset <= bodySize);
    FUZZ_CHECK(reads <= bodySize + 1);
    for (const char* name : {"a", "TEXT1", ""}) FUZZ_CHECK(CgiGetField(name).size() <= 255);
    FUZZ_CHECK(RamTextLength() <= kRamTextSize);
    return 0;
}
