/*
 * Answers file questions through QFileInfo and hands settings and wallpaper work to the platform
 * layer, with both using the same "lumora3" config folder.
 */
#include "imageapp/shell/misc.h"

#include <QtCore/QFileInfo>

#include "platform/desktop/wallpaper.h"
#include "platform/paths/locations.h"

namespace lumora::Misc {

bool FileExists(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // Links are followed, so a link to a file counts, while a dangling link or a folder gives
    // false.
    return info.exists() && !info.isDir();
}

QString GetLongName(const QString& path) {
    if (path.isEmpty() || !FileExists(path)) return path;
    // With /home/u as the current folder, "a.bmp" becomes "/home/u/a.bmp".
    return QFileInfo(path).absoluteFilePath();
}

}  // namespace lumora::Misc

namespace lumora::Misc {

QString GetWindowsDir() {
    return QString::fromStdString(platform::paths::configDir("lumora3").string());
}

}  // namespace lumora::Misc

namespace lumora::WallPapper {

void SetWallpaper(const QString& path) {
    const std::filesystem::path folder = platform::paths::configDir("lumora3");
    platform::desktop::setDesktopValue(folder, "TileWallpaper", "0");
    platform::desktop::applyWallpaper(path.toStdString());
    // Written after the apply call, so an exception there leaves the earlier "Wallpaper" value in
    // place.
    platform::desktop::setDesktopValue(folder, "Wallpaper", path.toStdString());
}

}  // namespace lumora::WallPapper
