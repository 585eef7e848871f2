#pragma once
// Paths stored by Windows builds of the programs (in settings, data and project files) and
// file names that must be found regardless of case.
//
// A stored path is a Windows path when it has a backslash, a drive letter ("C:") or a UNC
// prefix ("\\server\share"): backslashes read as separators, the drive or UNC prefix is
// dropped and the rest is taken relative to the base directory the caller names.  Any other
// text is a Linux path: absolute as it stands, or relative to the base.
//
// Containment is lexical: ".." may not climb above the base, and an absolute Linux path
// must lie below the base.  Symbolic links inside the base are followed as they are.

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::fs {

bool isWindowsPath(std::string_view stored);

// The Linux path a stored path names, lexically normalised.  With `contain`, nullopt when
// the path would leave `base`.  Text holding a NUL byte is refused (nullopt).
std::optional<std::filesystem::path> mapStoredPath(std::string_view stored,
                                                   const std::filesystem::path& base,
                                                   bool contain);

// `path` itself when it exists; otherwise the existing file or folder whose components
// match `path`'s without regard to case (several matches: the one that sorts first);
// nullopt when there is none.
std::optional<std::filesystem::path> findCaseInsensitive(const std::filesystem::path& path);

// Maps a stored path and finds it case-insensitively.  When the file does not exist, its
// existing folders are still found case-insensitively and the missing rest is appended as
// given (for files that are about to be created).
std::optional<std::filesystem::path> resolveStoredPath(std::string_view stored,
                                                       const std::filesystem::path& base,
                                                       bool contain);

// True when `path` lies at or below `base` (both taken lexically, relative paths against
// the current directory).
bool isWithin(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace platform::fs
