#include "imageapp/document/settings_store.h"

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLockFile>
#include <QtCore/QSettings>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths/locations.h"

namespace lumora {

namespace {

// Section and key in the form QSettings stores them ("Section/Key").
QString settingsKey(const QString& section, const QString& key) {
    return section + '/' + key;
}

// No settings file of the program comes near this; one larger (damaged, or another file in
// its place) would be read and parsed whole into memory at the first setting.
constexpr qint64 kMaxStoreBytes = 64LL * 1024 * 1024;

// Whether the store can be read and written: a file, or none yet.  A pipe or a device in
// its place would hold the program at the first read, a folder holds no settings, and a
// file far too large is left alone.
bool storeIsFile(const QString& path) {
    struct stat st = {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return errno == ENOENT;
    return S_ISREG(st.st_mode) && st.st_size <= kMaxStoreBytes;
}

// Each write of the store takes the lock file beside it, and waits for as long as another
// holds it.  A lock that is never let go (a copy of the program stopped while it wrote, a
// folder or a pipe in its place) would hold this program for good: after a while the value
// is not saved.  A lock that cannot be made at all (a folder that takes no new file) does
// not keep the write from its file.
constexpr int kLockWaitMs = 5000;

bool storeLockFree(const QString& path) {
    const QString lockPath = path + QStringLiteral(".lock");
    struct stat st = {};
    if (::stat(QFile::encodeName(lockPath).constData(), &st) == 0 && !S_ISREG(st.st_mode))
        return false;
    QLockFile lock(lockPath);
    if (lock.tryLock(kLockWaitMs)) {
        lock.unlock();
        return true;
    }
    return lock.error() == QLockFile::PermissionError || lock.error() == QLockFile::UnknownError;
}

// The store's writer does not notice a write that fails as it closes the file (a store
// of a few kB is written only then): on a full disk, over a quota or past the size limit
// of files it renames an empty or cut file over the settings.  So room for the file as it
// may grow is taken, and given back, before each write; where there is none, the value
// is not saved and the file stays as it was.
bool roomForStore(const QString& path, qint64 added) {
    const QFileInfo info(path);
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    const qint64 size = info.exists() ? QFileInfo(target).size() : 0;
    // Written anew, a file that another program wrote may grow by its escapes.
    const qint64 need = 2 * size + 6 * added + 4096;
    const QByteArray folder = QFile::encodeName(QFileInfo(target).absolutePath());
    const int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const int error = ::posix_fallocate(fd, 0, need);
        ::close(fd);
        return error != ENOSPC && error != EDQUOT && error != EFBIG;
    }
    if (errno != EACCES && errno != EPERM) return true;  // (a file system without such files)
    // A folder that takes no new file: the file is written in place, in the room it
    // leaves as it is emptied.
    rlimit limit = {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        static_cast<qint64>(limit.rlim_cur) < need)
        return false;
    struct statvfs fsInfo = {};
    return ::statvfs(folder.constData(), &fsInfo) != 0 ||
           static_cast<qint64>(fsInfo.f_bavail) * static_cast<qint64>(fsInfo.f_frsize) >=
               need - size;
}

std::optional<double> parseNumber(QString text) {
    text = text.trimmed().replace(',', '.');
    bool ok = false;
    const double v = text.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

QString settingsFilePath() {
    // The settings folder follows the rule of the program's other folders: without a home in
    // the environment, the user's own home (never the root folder).
    const std::filesystem::path folder = platform::paths::configDir(kProgramTitle);
    return QFile::decodeName((folder / (std::string(kProgramTitle) + ".ini")).c_str());
}

QString GetSetting(const QString& section, const QString& key, const QString& defaultValue) {
    const QString path = settingsFilePath();
    if (!storeIsFile(path)) return defaultValue;
    QSettings s(path, QSettings::IniFormat);
    const QVariant v = s.value(settingsKey(section, key));
    return v.isValid() ? v.toString() : defaultValue;
}

void SaveSetting(const QString& section, const QString& key, const QString& value) {
    const QString path = settingsFilePath();
    if (!storeIsFile(path) || !storeLockFree(path) ||
        !roomForStore(path, section.size() + key.size() + value.size() + 8))
        return;
    QSettings s(path, QSettings::IniFormat);
    // The file is replaced at once where its folder allows; a file the user may write in a
    // folder that takes no new file is written in place.  (A link is written through.)
    s.setAtomicSyncRequired(false);
    s.setValue(settingsKey(section, key), value);
    s.sync();
}

double settingNumber(const QString& section, const QString& key, double defaultValue) {
    const QString text = GetSetting(section, key, QString());
    if (text.isEmpty()) return defaultValue;
    return parseNumber(text).value_or(defaultValue);
}

bool settingBool(const QString& section, const QString& key, bool defaultValue) {
    const QString text = GetSetting(section, key, QString()).trimmed();
    if (text.compare("True", Qt::CaseInsensitive) == 0) return true;
    if (text.compare("False", Qt::CaseInsensitive) == 0) return false;
    if (const auto n = parseNumber(text)) return *n != 0;
    return defaultValue;
}

QString numberText(double value) {
    const float f = static_cast<float>(value);
    if (std::fabs(f) < 1e15f && f == std::trunc(f))
        return QString::number(static_cast<long long>(f));
    return QString::number(static_cast<double>(f), 'g', 7);
}

QString boolText(bool value) {
    return value ? QStringLiteral("True") : QStringLiteral("False");
}

}  // namespace lumora
