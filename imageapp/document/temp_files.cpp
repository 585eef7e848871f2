#include "imageapp/document/temp_files.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace lumora {

namespace {

QString& folder() {
    static QString path;
    return path;
}

// The folder stays open, and locked, for as long as the process lives.
int& folderHold() {
    static int fd = -1;
    return fd;
}

void holdFolder(const QString& path) {
    if (folderHold() >= 0) ::close(folderHold());
    folderHold() = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderHold() >= 0) ::flock(folderHold(), LOCK_SH | LOCK_NB);
}

// A folder of the program's that no process holds was left by a copy that ended without
// removing it (killed, or crashed), perhaps with a copy of a picture in it: it goes when a
// new one is made.  One made just now may not be held yet.
void removeAbandoned(const QDir& temp) {
    constexpr time_t kSettleSeconds = 60;
    const QStringList names = temp.entryList({QStringLiteral("lumora3-??????")},
                                             QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString path = temp.filePath(name);
        if (path == folder()) continue;
        const int fd = ::open(QFile::encodeName(path).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st = {};
        if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() &&
            st.st_mtime < ::time(nullptr) - kSettleSeconds && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
            QDir(path).removeRecursively();
        ::close(fd);
    }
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
        holdFolder(folder());
        removeAbandoned(QDir(QDir::tempPath()));
    }
    return folder() + '/' + name;
}

}  // namespace lumora
