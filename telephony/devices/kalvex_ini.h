#pragma once
// The program's settings file: "Kalvex.ini" in the configuration folder,
// $XDG_CONFIG_HOME/kalvex/ (by default ~/.config/kalvex/).  An existing file is found
// without regard to case.

#include <filesystem>

namespace kalvex {

std::filesystem::path KalvexConfigDir();
std::filesystem::path KalvexIniPath();

}  // namespace kalvex
