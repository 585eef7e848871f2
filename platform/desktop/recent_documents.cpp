#include "platform/desktop/recent_documents.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QByteArray>
#include <QtCore/QDateTime>
#include <QtCore/QUrl>
#include <QtCore/QXmlStreamReader>
#include <QtXml/QDomDocument>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/fs/regular_file.h"
#include "platform/fs/replace_file.h"

namespace platform::desktop {

namespace {

namespace fs = std::filesystem;

const QString kBookmark = QStringLiteral("bookmark");
const QString kApplications = QStringLiteral("bookmark:applications");
const QString kApplication = QStringLiteral("bookmark:application");
const QString kMimeType = QStringLiteral("mime:mime-type");
const QString kOwner = QStringLiteral("http://freedesktop.org");

// No list of recent files comes near this; anything larger is left alone.
constexpr qint64 kMaxListBytes = 64LL * 1024 * 1024;
// A list nests its elements six deep; the document model reads, writes and frees elements
// nested thousands deep by recursion (a damaged or hostile list would overflow the stack),
// and reads them in a time that grows with the square of the depth.
constexpr int kMaxListDepth = 256;

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// The file, open and locked by this process, that the list's path names right now.
class LockedFile {
public:
    ~LockedFile() {
        if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
    }
    // "" once the lock is held, else why not.
    std::string lock(const fs::path& path, std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            // Only a regular file (or a new one) is a list: a pipe would hold the reader until
            // a writer came, a device may never end, and a folder holds no list.
            struct stat opened {};
            fd_ = platform::fs::openRegularFile(path, O_RDWR | O_CREAT, &opened, 0600);
            if (fd_ < 0 && opened.st_mode != 0 && !S_ISREG(opened.st_mode))
                return "the list is no file, left as it is: " + path.string();
            if (fd_ < 0) return systemError("cannot open the list");
            while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
                if (errno != EWOULDBLOCK && errno != EINTR) return systemError("cannot lock the list");
                if (std::chrono::steady_clock::now() >= deadline)
                    return "the list is locked by another program";
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            // Another program may have replaced the file while this one waited: the lock
            // counts only on the file the name still gives.
            struct stat held {}, named {};
            if (::fstat(fd_, &held) == 0 && ::stat(path.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                return std::string();
            ::close(fd_);
            fd_ = -1;
        }
    }
    // The file's contents, or false when it cannot be read or is too large.
    bool read(QByteArray* out) const {
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || st.st_size > kMaxListBytes) return false;
        out->clear();
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) return true;
            out->append(buffer, n);
            if (out->size() > kMaxListBytes) return false;
        }
    }

private:
    int fd_ = -1;
};

// Writes `bytes` beside `path` and renames the copy over it (platform/fs).
std::string replaceFile(const fs::path& path, const QByteArray& bytes) {
    const auto failure = [](const char* what, std::uint32_t error) {
        return std::string(what) + " (error " + std::to_string(error) + ")";
    };
    platform::fs::FileReplacement replacement;
    std::uint32_t error = replacement.begin(path);
    if (!error) error = replacement.write(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (error) return failure("cannot write the list", error);
    if ((error = replacement.commit())) return failure("cannot replace the list", error);
    return std::string();
}

// Times as the list keeps them: UTC, to the microsecond.
QString timeText(const QDateTime& t) {
    return t.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000Z");
}

QDomElement child(QDomElement parent, const QString& tag, const QString& attribute = QString(),
                  const QString& value = QString()) {
    for (QDomElement e = parent.firstChildElement(tag); !e.isNull(); e = e.nextSiblingElement(tag)) {
        if (attribute.isEmpty() || e.attribute(attribute) == value) return e;
    }
    return QDomElement();
}

QDomElement childOrNew(QDomDocument& doc, QDomElement parent, const QString& tag,
                       const QString& attribute = QString(), const QString& value = QString()) {
    QDomElement e = child(parent, tag, attribute, value);
    if (e.isNull()) {
        e = doc.createElement(tag);
        if (!attribute.isEmpty()) e.setAttribute(attribute, value);
        parent.appendChild(e);
    }
    return e;
}

QDomDocument emptyList() {
    QDomDocument doc;
    doc.appendChild(doc.createProcessingInstruction(QStringLiteral("xml"),
                                                    QStringLiteral("version=\"1.0\" encoding=\"UTF-8\"")));
    QDomElement root = doc.createElement(QStringLiteral("xbel"));
    root.setAttribute(QStringLiteral("version"), QStringLiteral("1.0"));
    doc.appendChild(root);
    return doc;
}

// Enters the file into the list held in `doc`.
void merge(QDomDocument& doc, const QString& file, const RecentApplication& application,
           const QString& mimeType, const QDateTime& now) {
    QDomElement root = doc.documentElement();
    // The prefixes the entries use must be bound, whoever wrote the list.
    if (!root.hasAttribute(QStringLiteral("xmlns:bookmark")))
        root.setAttribute(QStringLiteral("xmlns:bookmark"),
                          QStringLiteral("http://www.freedesktop.org/standards/desktop-bookmarks"));
    if (!root.hasAttribute(QStringLiteral("xmlns:mime")))
        root.setAttribute(QStringLiteral("xmlns:mime"),
                          QStringLiteral("http://www.freedesktop.org/standards/shared-mime-info"));

    const QString stamp = timeText(now);
    // The same file may have been entered with other escapes: compared as a path.
    QDomElement bookmark;
    for (QDomElement e = root.firstChildElement(kBookmark); !e.isNull();
         e = e.nextSiblingElement(kBookmark)) {
        if (QUrl(e.attribute(QStringLiteral("href"))).toLocalFile() == file) {
            bookmark = e;
            break;
        }
    }
    if (bookmark.isNull()) {
        bookmark = doc.createElement(kBookmark);
        bookmark.setAttribute(QStringLiteral("href"),
                              QString::fromLatin1(QUrl::fromLocalFile(file).toEncoded()));
        bookmark.setAttribute(QStringLiteral("added"), stamp);
        root.appendChild(bookmark);
    }
    bookmark.setAttribute(QStringLiteral("modified"), stamp);
    bookmark.setAttribute(QStringLiteral("visited"), stamp);

    QDomElement info = childOrNew(doc, bookmark, QStringLiteral("info"));
    QDomElement metadata = childOrNew(doc, info, QStringLiteral("metadata"), QStringLiteral("owner"), kOwner);
    if (!mimeType.isEmpty() && child(metadata, kMimeType).isNull()) {
        QDomElement mime = doc.createElement(kMimeType);
        mime.setAttribute(QStringLiteral("type"), mimeType);
        metadata.insertBefore(mime, QDomNode());
    }
    QDomElement applications = childOrNew(doc, metadata, kApplications);
    const QString name = QString::fromStdString(application.name);
    QDomElement app = child(applications, kApplication, QStringLiteral("name"), name);
    int count = 0;
    if (app.isNull()) {
        app = doc.createElement(kApplication);
        app.setAttribute(QStringLiteral("name"), name);
        applications.appendChild(app);
    } else {
        count = std::max(0, app.attribute(QStringLiteral("count")).toInt());
    }
    app.setAttribute(QStringLiteral("exec"), QString::fromStdString(application.exec));
    app.setAttribute(QStringLiteral("modified"), stamp);
    app.setAttribute(QStringLiteral("count"), count + 1);
}

// False when the XML text nests elements deeper than kMaxListDepth.
bool nestingAcceptable(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                if (++depth > kMaxListDepth) return false;
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            default:
                break;
        }
    }
    return true;  // a text that is no XML at all is the parser's to refuse
}

}  // namespace

fs::path recentDocumentsFile() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        return fs::path(data) / "recently-used.xbel";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local/share/recently-used.xbel";
}

std::string addRecentDocument(const fs::path& listFile, const std::string& path,
                              const RecentApplication& application, const std::string& mimeType,
                              std::chrono::milliseconds lockWait) {
    std::error_code ec;
    const fs::path file = fs::absolute(fs::path(path), ec).lexically_normal();
    if (ec || path.empty()) return "not a file name: " + path;
    // A list that is a link to another file stays a link.
    fs::path target = listFile;
    if (fs::is_symlink(listFile, ec)) {
        target = fs::canonical(listFile, ec);
        if (ec) return "cannot follow the list's link: " + listFile.string();
    }
    fs::create_directories(target.parent_path(), ec);

    LockedFile locked;
    if (std::string why = locked.lock(target, lockWait); !why.empty()) return why;
    QByteArray bytes;
    if (!locked.read(&bytes)) return "cannot read the list " + target.string();
    QDomDocument doc;
    if (bytes.trimmed().isEmpty()) {
        doc = emptyList();
    } else if (!nestingAcceptable(bytes) || !doc.setContent(bytes) ||
               doc.documentElement().tagName() != QStringLiteral("xbel")) {
        return "not a list of recent files, left as it is: " + target.string();
    }
    merge(doc, QString::fromStdString(file.string()), application,
          QString::fromStdString(mimeType), QDateTime::currentDateTimeUtc());
    return replaceFile(target, doc.toByteArray(2));
}

}  // namespace platform::desktop
