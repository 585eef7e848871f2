#pragma once
// The program's settings file: "Kalvex.ini" in the configuration folder,
// $XDG_CONFIG_HOME/kalvex/ (by default ~/.config/kalvex/); its files of data ("BUCH.ADR",
// "Anrufe.log", ...) in the data folder, $XDG_DATA_HOME/kalvex/.  An existing file is found
// without regard to case (files carried over from Windows keep the case they had there).

#include <filesystem>

namespace kalvex {

std::filesystem::path KalvexConfigDir();
std::filesystem::path KalvexIniPath();
std::filesystem::path KalvexDataFile(const char* name);

}  // namespace kalvex
