#pragma once
// Where a program keeps its files:
//  - settings ("the Windows directory"): $XDG_CONFIG_HOME/<program>/, default ~/.config/<program>/
//  - data beside the program:             $XDG_DATA_HOME/<program>/,   default
//  ~/.local/share/<program>/
//  - sockets and other runtime files:     $XDG_RUNTIME_DIR, else /tmp/<program>-<uid>/ (mode 0700)
//  - what a program keeps for itself between runs and may lose without harm once done with it
//    (copies a save keeps until it is complete): $XDG_CACHE_HOME/<program>/, default
//    ~/.cache/<program>/
// Relative values of the XDG variables are ignored, as the base directory rules say.  The
// folders are named, not created, except the private runtime folder under /tmp.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::paths {

std::filesystem::path configDir(std::string_view program);
std::filesystem::path dataDir(std::string_view program);
std::filesystem::path cacheDir(std::string_view program);

// $XDG_RUNTIME_DIR when set, else /tmp/<program>-<uid>/, created with mode 0700 when
// missing.  nullopt when that folder exists but is not a folder of this user that only this
// user can enter (someone else may have planted it), or cannot be created.
std::optional<std::filesystem::path> runtimeDir(std::string_view program);

// The folder for short-lived files: $TMPDIR when set and not empty, else /tmp.
std::filesystem::path temporaryDir();

}  // namespace platform::paths
