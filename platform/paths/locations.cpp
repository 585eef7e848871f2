#include "platform/paths/locations.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace platform::paths {
namespace {

namespace fs = std::filesystem;

fs::path baseDir(const char* variable, const char* homeRelative) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home) / homeRelative;
    return fs::temp_directory_path();
}

bool isPrivateFolder(const fs::path& dir) {
    struct stat st {};
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

}  // namespace

fs::path configDir(std::string_view program) {
    return baseDir("XDG_CONFIG_HOME", ".config") / fs::path(program);
}

fs::path dataDir(std::string_view program) {
    return baseDir("XDG_DATA_HOME", ".local/share") / fs::path(program);
}

fs::path cacheDir(std::string_view program) {
    return baseDir("XDG_CACHE_HOME", ".cache") / fs::path(program);
}

std::optional<fs::path> runtimeDir(std::string_view program) {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run == '/') return fs::path(run);
    const fs::path dir =
        fs::path("/tmp") / (std::string(program) + "-" + std::to_string(::getuid()));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!isPrivateFolder(dir)) return std::nullopt;
    return dir;
}

}  // namespace platform::paths
