#include "platform/dde/local_listener.h"

#include <QLocalSocket>
#include <QSocketNotifier>
#include <QTimer>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// What runs while the process may have no descriptor free is left out of the sanitizer
// builds' check of dynamic types: that check opens a pipe the first time it meets a type,
// and would stop the program there.
#define WITHOUT_DESCRIPTORS __attribute__((no_sanitize("vptr")))

namespace platform::dde {

LocalListener::LocalListener(QObject* parent) : QObject(parent) {}

LocalListener::~LocalListener() { Close(); }

bool LocalListener::Listen(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (fd_ >= 0) return fail(QStringLiteral("already listening"));
    const QByteArray name = path.toLocal8Bit();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.isEmpty() || std::size_t(name.size()) >= sizeof addr.sun_path)
        return fail(QStringLiteral("socket name too long: %1").arg(path));
    std::memcpy(addr.sun_path, name.constData(), std::size_t(name.size()));
    // The socket is made under a name of its own beside `path` and takes its name once it
    // listens: whoever finds the name finds a socket that takes connections (a copy of the
    // program that found it refusing would take it for a stale one and put its own there).
    // A name too long for that is bound as it is.
    static std::atomic<unsigned> made{0};
    const QByteArray draft = name + "." + QByteArray::number(::getpid()) + "." +
                             QByteArray::number(made.fetch_add(1));
    const bool viaDraft = std::size_t(draft.size()) < sizeof addr.sun_path;
    if (viaDraft) {
        std::memset(addr.sun_path, 0, sizeof addr.sun_path);
        std::memcpy(addr.sun_path, draft.constData(), std::size_t(draft.size()));
    }
    const QByteArray bound = viaDraft ? draft : name;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    // Only the owner may connect; the mode is set before the socket takes connections.
    struct stat st{};
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(QString::fromLocal8Bit(std::strerror(e)));
    }
    if (::chmod(bound.constData(), 0600) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        (viaDraft && ::link(draft.constData(), name.constData()) != 0) ||
        ::stat(name.constData(), &st) != 0) {
        // (a name that is there already is in use, as a bind to it would have found)
        const int e = errno == EEXIST ? EADDRINUSE : errno;
        ::close(fd);
        ::unlink(bound.constData());
        return fail(QString::fromLocal8Bit(std::strerror(e)));
    }
    if (viaDraft) ::unlink(draft.constData());
    fd_ = fd;
    path_ = path;
    device_ = st.st_dev;
    inode_ = st.st_ino;
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this,
            [this]() WITHOUT_DESCRIPTORS { Take(); });
    retry_ = new QTimer(this);
    retry_->setSingleShot(true);
    connect(retry_, &QTimer::timeout, this, [this]() WITHOUT_DESCRIPTORS {
        if (notifier_) notifier_->setEnabled(true);
    });
    return true;
}

WITHOUT_DESCRIPTORS void LocalListener::Take() {
    bool taken = false;
    // A few at a time: a crowd that connects at once takes no more descriptors than these
    // before the owner has seen them (the socket wakes the listener again for the rest).
    for (int n = 0; n < kMaxTakenAtOnce && fd_ >= 0; ++n) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                // No descriptor for it now (or another failure that may pass): the connection
                // waits in the queue, and the listener looks again later instead of being
                // woken for it at once.
                notifier_->setEnabled(false);
                retry_->start(kRetryMs);
            }
            break;
        }
        auto* socket = new QLocalSocket(this);
        if (!socket->setSocketDescriptor(fd, QLocalSocket::ConnectedState,
                                         QLocalSocket::ReadWrite)) {
            ::close(fd);
            delete socket;
            continue;
        }
        pending_.push_back(socket);
        taken = true;
    }
    if (taken && OnNewConnection) OnNewConnection();
}

QLocalSocket* LocalListener::NextPendingConnection() {
    if (pending_.empty()) return nullptr;
    QLocalSocket* s = pending_.front();
    pending_.pop_front();
    return s;
}

void LocalListener::Close() {
    for (QLocalSocket* s : pending_) delete s;
    pending_.clear();
    delete notifier_;
    notifier_ = nullptr;
    delete retry_;
    retry_ = nullptr;
    if (fd_ < 0) return;
    // The name goes only while it is still this socket's (not one another server put there),
    // and before the socket closes: nobody finds it there refusing connections.
    const QByteArray name = path_.toLocal8Bit();
    struct stat st{};
    if (::stat(name.constData(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_)
        ::unlink(name.constData());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace platform::dde
