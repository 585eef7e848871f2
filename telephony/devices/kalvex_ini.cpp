#include "telephony/devices/kalvex_ini.h"

#include "platform/fs/path_mapping.h"
#include "platform/paths/locations.h"

namespace kalvex {

std::filesystem::path KalvexConfigDir() {
    return platform::paths::configDir("kalvex");
}

std::filesystem::path KalvexIniPath() {
    const std::filesystem::path file = KalvexConfigDir() / "Kalvex.ini";
    return platform::fs::findCaseInsensitive(file).value_or(file);
}

}  // namespace kalvex
