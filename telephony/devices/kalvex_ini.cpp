/*
 * Joins each file name to its configuration or data folder, then looks for an existing file
 * whatever its case.
 */
#include "telephony/devices/kalvex_ini.h"

#include "platform/fs/path_mapping.h"
#include "platform/paths/locations.h"

namespace kalvex {

std::filesystem::path KalvexConfigDir() {
    return platform::paths::configDir("kalvex");
}

namespace {

std::filesystem::path Existing(const std::filesystem::path& file) {
    // Without a match the path comes back as given, so callers get a usable name.
    return platform::fs::findCaseInsensitive(file).value_or(file);
}

}  // namespace

std::filesystem::path KalvexIniPath() {
    return Existing(KalvexConfigDir() / "Kalvex.ini");
}

std::filesystem::path KalvexDataFile(const char* name) {
    return Existing(platform::paths::dataDir("kalvex") / name);
}

}  // namespace kalvex
