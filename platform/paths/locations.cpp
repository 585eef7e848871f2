#include "platform/paths/locations.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

namespace platform::paths {
namespace {

namespace fs = std::filesystem;

// The user's home: $HOME, else the one the user database gives (a program started with an
// emptied environment), else the root folder.  Never the shared temporary folder: another
// user could make the program's folders there first and have its files written through
// links of theirs, and would read what it keeps.
fs::path homeDir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(static_cast<std::size_t>(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir == '/')
        return found->pw_dir;
    return "/";
}

fs::path baseDir(const char* variable, const char* homeRelative) {
    if (const char* value = std::getenv(variable); value && *value == '/') return value;
    return homeDir() / homeRelative;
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

fs::path temporaryDir() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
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
