/*
 * Carries bytes between strings, memory streams and files, so that a test can compare whole
 * outputs as strings.
 */
#pragma once
// Helpers shared by the output tests: memory streams as strings, temporary folders.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "webext/foundation/memory_block.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

// Takes the whole size whatever the position, and gives an empty string when there is no data.
inline std::string Contents(TMemStream& s) {
    if (!s.GetBlock() || !s.GetBlock()->GetData()) return {};
    return std::string(static_cast<const char*>(s.GetBlock()->GetData()),
                       static_cast<std::size_t>(s.GetSize()));
}

// The caller owns the stream, which is set back to 0 so that reading starts at the first byte.
inline TMemStream* StreamOf(const std::string& bytes) {
    auto* s = new TMemStream(0, 1024);
    if (!bytes.empty()) s->WriteHuge(bytes.data(), static_cast<int32_t>(bytes.size()));
    s->Seek(0);
    return s;
}

inline std::string ReadFileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

struct TempDir {
    TempDir() {
        char name[] = "/tmp/webext-out-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

}  // namespace kep
