#include "telephony/app/prev_inst.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QTimer>

#include "platform/dde/local_listener.h"
#include "platform/paths/locations.h"

namespace kalvex {
namespace {

QString SlotPath(const QString& title, int slot) {
    const auto dir = platform::paths::runtimeDir("kalvex");
    if (!dir) return {};
    const QByteArray key =
        QCryptographicHash::hash(title.left(255).toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    return QString::fromStdString(dir->string()) +
           QStringLiteral("/instance-%1-%2").arg(QString::fromLatin1(key)).arg(slot);
}

bool Taken(const QString& path) {
    QLocalSocket probe;
    probe.connectToServer(path);
    return probe.waitForConnected(300);
}

// The lock on a place, which the process holds until it ends: its descriptor, kTaken when
// another copy holds it, kNoLock when the folder gives no locks (the socket alone counts
// then).
constexpr int kTaken = -1, kNoLock = -2;
int LockPlace(const QString& path) {
    const QByteArray name = (path + QStringLiteral(".lock")).toLocal8Bit();
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return kNoLock;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? kTaken : kNoLock;
}

void Hangup(QLocalSocket* s) {
    s->abort();
    s->deleteLater();
}

}  // namespace

TPrevInst::TPrevInst(QObject* parent) : QObject(parent) {}

TPrevInst::~TPrevInst() {
    if (server_) server_->Close();
    if (lock_ >= 0) ::close(lock_);
}

bool TPrevInst::CheckInstances(const QString& Title) {
    if (Title.isEmpty() || server_) return false;
    QString last;
    for (int slot = 1; slot <= std::max(AllowedInst, 1); ++slot) {
        const QString path = SlotPath(Title, slot);
        if (path.isEmpty()) return false;  // no private runtime folder: no limit can be kept
        last = path;
        // The lock decides between copies that start at the same moment, which would both
        // find the socket missing and each take the place from the other.
        const int lock = LockPlace(path);
        if (lock == kTaken) continue;
        const auto release = [lock] {
            if (lock >= 0) ::close(lock);
        };
        if (Taken(path)) {
            release();
            continue;
        }
        if (OnPlaceFound) OnPlaceFound();
        QLocalServer::removeServer(path);
        auto* server = new platform::dde::LocalListener(this);
        lock_ = lock;
        if (!server->Listen(path)) {
            // No socket can stand here (a runtime folder whose name leaves no room for the
            // socket's, no descriptor left): this copy runs all the same, its lock keeps the
            // place, and only a later copy cannot bring it to the front.
            delete server;
            return false;
        }
        server_ = server;
        // A copy that starts says its line and goes.  Callers that stay are let go after a
        // moment, and only a few are kept at once (the one kept longest goes first, so the
        // newest caller is always heard): callers that connect and stay must not use up
        // the program's descriptors.
        server_->OnNewConnection = [this] {
            while (QLocalSocket* s = server_->NextPendingConnection()) {
                std::erase_if(callers_, [](const QPointer<QLocalSocket>& c) { return !c; });
                if (callers_.size() >= kMaxCallers) {
                    if (QLocalSocket* oldest = callers_.front()) Hangup(oldest);
                    callers_.pop_front();
                }
                callers_.emplace_back(s);
                connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QLocalSocket::readyRead, this, [this, s] {
                    if (s->readAll().contains("RAISE") && OnRaise) OnRaise();
                });
                QTimer::singleShot(kCallerMs, s, [s] { Hangup(s); });
            }
        };
        return false;
    }
    const QString text = Title + QStringLiteral(" läuft bereits ") +
                         QString::number(AllowedInst) + QStringLiteral(" mal!");
    if (OnMessage)
        OnMessage(text);
    else
        QMessageBox::information(nullptr, Title, text);
    QLocalSocket other;
    other.connectToServer(last);
    if (other.waitForConnected(300)) {
        other.write("RAISE\n");
        other.waitForBytesWritten(300);
        other.disconnectFromServer();
    }
    terminating_ = true;
    return true;
}

}  // namespace kalvex
