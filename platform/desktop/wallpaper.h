#pragma once
// The desktop's wallpaper: the values a program registers for it ("Wallpaper" and
// "TileWallpaper" of "Control Panel\desktop") kept in an ini file of the program's settings
// folder, and the picture applied through the desktop's own setter where one exists
// (gsettings for desktops built on GNOME's settings).

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::desktop {

// The file that holds the registered values: "desktop.ini" in `settingsFolder`.
std::filesystem::path desktopValuesFile(const std::filesystem::path& settingsFolder);

// Writes one value of "Control Panel\desktop" into the values file; false when it cannot.
bool setDesktopValue(const std::filesystem::path& settingsFolder, const std::string& name,
                     const std::string& value);
std::string desktopValue(const std::filesystem::path& settingsFolder, const std::string& name);

// Runs a program with arguments (no shell) and gives its exit status; tests replace it.
using CommandRunner = std::function<int(const std::vector<std::string>& argv)>;
CommandRunner& commandRunner();

// Shows the picture at `path` as the desktop's wallpaper, centred, where the desktop has a
// setter; false when there is none or it failed (nothing else happens then).
bool applyWallpaper(const std::string& path);

}  // namespace platform::desktop
