#include "imageapp/document/temp_files.h"

#include <QtCore/QDir>
#include <cstdlib>
#include <string>

namespace lumora {

namespace {

QString& folder() {
    static QString path;
    return path;
}

void removeFolder() {
    if (!folder().isEmpty()) QDir(folder()).removeRecursively();
}

}  // namespace

QString tempFilePath(const QString& name) {
    if (folder().isEmpty()) {
        std::string pattern = (QDir::tempPath() + "/lumora3-XXXXXX").toStdString();
        if (!mkdtemp(pattern.data())) return QString();
        folder() = QString::fromStdString(pattern);
        std::atexit(removeFolder);
    }
    return folder() + '/' + name;
}

}  // namespace lumora
