#include "telephony/devices/kalvex_ini.h"

#include <cstdlib>

#include "platform/fs/path_mapping.h"

namespace kalvex {

std::filesystem::path KalvexConfigDir() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".config";
    else
        base = std::filesystem::temp_directory_path();
    return base / "kalvex";
}

std::filesystem::path KalvexIniPath() {
    const std::filesystem::path file = KalvexConfigDir() / "Kalvex.ini";
    return platform::fs::findCaseInsensitive(file).value_or(file);
}

}  // namespace kalvex
