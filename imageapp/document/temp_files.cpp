#include "imageapp/document/temp_files.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <sys/stat.h>
#include <unistd.h>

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

// Whether the folder made earlier is still this process's own (a cleaner of the temporary
// folder may have removed it during a long session).
bool folderStands(const QString& path) {
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid();
}

}  // namespace

QString tempFilePath(const QString& name) {
    if (folder().isEmpty() || !folderStands(folder())) {
        // A folder that is gone is not made again under its name: another may have taken it.
        std::string pattern = (QDir::tempPath() + "/lumora3-XXXXXX").toStdString();
        if (!mkdtemp(pattern.data())) return QString();
        static const bool removedAtExit = std::atexit(removeFolder) == 0;
        (void)removedAtExit;
        folder() = QString::fromStdString(pattern);
    }
    return folder() + '/' + name;
}

}  // namespace lumora
