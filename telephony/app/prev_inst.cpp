#include "telephony/app/prev_inst.h"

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

void Hangup(QLocalSocket* s) {
    s->abort();
    s->deleteLater();
}

}  // namespace

TPrevInst::TPrevInst(QObject* parent) : QObject(parent) {}

TPrevInst::~TPrevInst() {
    if (server_) server_->Close();
}

bool TPrevInst::CheckInstances(const QString& Title) {
    if (Title.isEmpty() || server_) return false;
    QString last;
    for (int slot = 1; slot <= std::max(AllowedInst, 1); ++slot) {
        const QString path = SlotPath(Title, slot);
        if (path.isEmpty()) return false;  // no private runtime folder: no limit can be kept
        last = path;
        if (Taken(path)) continue;
        QLocalServer::removeServer(path);
        auto* server = new platform::dde::LocalListener(this);
        if (!server->Listen(path)) {
            delete server;
            continue;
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
