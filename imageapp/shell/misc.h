#pragma once
// Small path helpers of the program.

#include <QtCore/QString>

namespace lumora::Misc {

// True when the path names an existing file (not a folder).
bool FileExists(const QString& path);

// The long form of a path.  Linux has no short names: an existing file's path is given as
// an absolute, cleaned path (so a name relative to the current folder keeps its folder);
// any other path, and "", come back unchanged.
QString GetLongName(const QString& path);

// The folder the program keeps its settings and the wallpaper copy in
// ($XDG_CONFIG_HOME/lumora3), without a closing separator.
QString GetWindowsDir();

// The program never runs inside a development environment.
inline bool IsInIDE() {
    return false;
}

}  // namespace lumora::Misc

namespace lumora::WallPapper {

// Registers `path` as the desktop's wallpaper ("TileWallpaper" "0", then "Wallpaper" the
// path, in the program's copy of "Control Panel\desktop") and shows it through the
// desktop's setter where there is one.  Linux paths keep their letter case.
void SetWallpaper(const QString& path);

}  // namespace lumora::WallPapper
