#include "imageapp/shell/misc.h"

#include <QtCore/QFileInfo>

namespace lumora::Misc {

bool FileExists(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    return info.exists() && !info.isDir();
}

QString GetLongName(const QString& path) {
    if (path.isEmpty() || !FileExists(path)) return path;
    return QFileInfo(path).absoluteFilePath();
}

}  // namespace lumora::Misc
