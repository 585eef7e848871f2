#include "platform/dde/dde_server.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/paths/locations.h"
#include "platform/text/cp1252.h"

namespace platform::dde {
namespace {

std::optional<uid_t> SocketPeerUid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

QByteArray Line(const QByteArray& text) { return text + '\n'; }

}  // namespace

std::optional<std::filesystem::path> socketFolder() {
    auto runtime = platform::paths::runtimeDir("dde");
    if (!runtime) return std::nullopt;
    std::filesystem::path dir = *runtime / "dde";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    struct stat st{};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return std::nullopt;
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return std::nullopt;
    return dir;
}

std::optional<std::filesystem::path> socketPath(const QString& service) {
    if (service.isEmpty() || service.contains(u'/') || service == u"." || service == u"..")
        return std::nullopt;
    auto dir = socketFolder();
    if (!dir) return std::nullopt;
    return *dir / service.toStdString();
}

DdeServer::DdeServer(QString service, QObject* parent)
    : QObject(parent), PeerUid(SocketPeerUid), service_(std::move(service)) {}

DdeServer::~DdeServer() {
    for (auto& [socket, conv] : conversations_) {
        socket->disconnect(this);
        // The conversation ends here, which the client is told (a connection that just
        // closes is one whose service went away).  What was last sent (the program's
        // farewell) goes out with it as far as the socket takes it, without waiting: the
        // event loop that would send it may not run again.
        if (!conv.gone) socket->write(Line("DISCONNECT"));
        socket->flush();
        socket->deleteLater();
    }
    conversations_.clear();
    if (server_) server_->Close();
}

bool DdeServer::Listen(QString* error, std::optional<std::filesystem::path> socket) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!socket) socket = socketPath(service_);
    if (!socket) return fail(QStringLiteral("no private runtime folder for DDE sockets"));
    path_ = *socket;
    const QString name = QString::fromStdString(path_.string());
    {
        QLocalSocket probe;
        probe.connectToServer(name);
        if (probe.waitForConnected(200))
            return fail(QStringLiteral("service %1 is already served").arg(service_));
    }
    QLocalServer::removeServer(name);
    server_ = new LocalListener(this);
    QString why;
    if (!server_->Listen(name, &why)) {
        delete server_;
        server_ = nullptr;
        return fail(why);
    }
    server_->OnNewConnection = [this] { Accept(); };
    return true;
}

void DdeServer::Accept() {
    const auto turnAway = [](QLocalSocket* s, const QByteArray& reason) {
        s->write(Line(reason));
        s->flush();
        s->disconnectFromServer();
        s->deleteLater();
    };
    while (QLocalSocket* s = server_->NextPendingConnection()) {
        const auto uid = PeerUid ? PeerUid(int(s->socketDescriptor())) : std::nullopt;
        if (!uid || *uid != ::getuid()) {
            turnAway(s, "ERR peer of another user");
            continue;
        }
        if (conversations_.size() >= std::size_t(kMaxConversations)) {
            turnAway(s, "ERR too many conversations");
            continue;
        }
        // What the client sends beyond this waits in the system's socket until its lines
        // are handled.
        s->setReadBufferSize(kReadAhead);
        Conversation& c = conversations_[s];
        c.id = ++nextId_;
        connect(s, &QLocalSocket::readyRead, this, [this, s] { Read(s); });
        connect(s, &QLocalSocket::disconnected, this, [this, s] { Closed(s); });
    }
}

void DdeServer::Read(QLocalSocket* s) {
    auto it = conversations_.find(s);
    if (it == conversations_.end()) return;
    // Map nodes stay where they are: the conversation is only erased by Finish, which does
    // not run while it is busy.
    Conversation& c = it->second;
    if (c.busy) return;  // the handler that runs reads this data when it returns
    c.busy = true;
    // Every complete line is answered, also those that came while a handler waited: the
    // socket does not signal data again that arrived during its own notification.
    while (!c.gone) {
        c.pending += s->readAll();
        while (!c.gone) {
            const qsizetype nl = c.pending.indexOf('\n');
            if (c.skipping) {
                // The end of a line too long, which was answered when it passed the limit.
                if (nl < 0) {
                    c.pending.clear();
                    break;
                }
                c.pending.remove(0, nl + 1);
                c.skipping = false;
                continue;
            }
            // The line's length without its end, or as far as it came (a "\r" may end it).
            const qsizetype length = nl < 0 ? c.pending.size() - 1
                                            : nl - (nl > 0 && c.pending[nl - 1] == '\r');
            if (length > kMaxLine) {
                c.skipping = true;
                if (!Send(s, Line("ERR line too long"))) Drop(s);
                continue;
            }
            if (nl < 0) break;
            QByteArray line = c.pending.left(nl);
            c.pending.remove(0, nl + 1);
            if (line.endsWith('\r')) line.chop(1);
            const QByteArray reply = Handle(s, c, line);
            if (!reply.isEmpty() && !c.gone && !Send(s, Line(reply))) Drop(s);
        }
        if (c.gone || s->bytesAvailable() <= 0) break;
    }
    c.busy = false;
    if (c.gone) Finish(s);
}

QByteArray DdeServer::Handle(QLocalSocket* s, Conversation& c, const QByteArray& raw) {
    if (!platform::text::isValidUtf8(std::string_view(raw.constData(), size_t(raw.size()))))
        return "ERR invalid UTF-8";
    const QString line = QString::fromUtf8(raw);
    const qsizetype sp = line.indexOf(u' ');
    const QString verb = sp < 0 ? line : line.left(sp);
    const QString arg = sp < 0 ? QString() : line.mid(sp + 1);
    const int id = c.id;
    if (verb == u"CONNECT") {
        if (!c.topic.isEmpty()) return "ERR already connected";
        if (!topics_.count(arg)) return "ERR unknown topic";
        c.topic = arg;
        if (OnOpen) OnOpen(id, arg);
        return "OK";
    }
    if (verb == u"DISCONNECT") {
        if (c.topic.isEmpty()) return "ERR not connected";
        c.topic.clear();
        c.advised.clear();
        if (OnClose) OnClose(id);
        return "OK";
    }
    if (verb != u"EXECUTE" && verb != u"REQUEST" && verb != u"ADVISE" && verb != u"UNADVISE" &&
        verb != u"POKE")
        return "ERR unknown request";
    if (c.topic.isEmpty()) return "ERR not connected";
    if (verb == u"EXECUTE") {
        // The reply goes before any item text the command pushes.
        if (!Send(s, Line("OK"))) {
            Drop(s);
            return {};
        }
        if (OnExecute) OnExecute(id, arg);
        return {};
    }
    if (arg.isEmpty()) return "ERR no item";
    if (verb == u"REQUEST") return "OK " + ItemText(arg).toUtf8();
    if (verb == u"ADVISE") {
        c.advised.insert(arg);
        return "OK";
    }
    if (verb == u"UNADVISE") {
        c.advised.erase(arg);
        return "OK";
    }
    // POKE <item> <text>
    const qsizetype sp2 = arg.indexOf(u' ');
    const QString item = sp2 < 0 ? arg : arg.left(sp2);
    const QString text = sp2 < 0 ? QString() : arg.mid(sp2 + 1);
    if (OnPoke) OnPoke(id, item, text);
    return "OK";
}

void DdeServer::Closed(QLocalSocket* s) {
    auto it = conversations_.find(s);
    if (it == conversations_.end()) return;
    it->second.gone = true;
    if (!it->second.busy) Finish(s);
}

void DdeServer::Finish(QLocalSocket* s) {
    auto it = conversations_.find(s);
    if (it == conversations_.end()) return;
    const bool open = !it->second.topic.isEmpty();
    const int id = it->second.id;
    conversations_.erase(it);
    s->disconnect(this);
    s->deleteLater();
    if (open && OnClose) OnClose(id);
}

void DdeServer::SetItemText(const QString& item, const QString& text) {
    items_[item] = text;
    QString flat = text;
    flat.replace(u'\n', u' ');
    flat.replace(u'\r', u' ');
    const QByteArray data = Line("DATA " + item.toUtf8() + ' ' + flat.toUtf8());
    std::vector<QLocalSocket*> advising;
    for (auto& [socket, conv] : conversations_)
        if (!conv.gone && !conv.topic.isEmpty() && conv.advised.count(item)) advising.push_back(socket);
    for (QLocalSocket* s : advising) {
        // Dropping one may end others (through the owner's handlers): each is looked up again.
        auto it = conversations_.find(s);
        if (it != conversations_.end() && !it->second.gone && !Send(s, data)) Drop(s);
    }
}

bool DdeServer::Send(QLocalSocket* s, const QByteArray& data) {
    // Out at once, as far as the client's socket takes it: a handler that runs next may keep
    // the event loop busy for long (a macro that dials), and the client waits for its reply.
    // What the socket does not take stays queued for the event loop to hand on.
    s->write(data);
    s->flush();
    return s->bytesToWrite() <= kMaxQueued;
}

void DdeServer::Drop(QLocalSocket* s) {
    auto it = conversations_.find(s);
    if (it == conversations_.end() || it->second.gone) return;
    it->second.gone = true;
    s->disconnect(this);
    s->abort();
    // A handler of the conversation that runs finishes it when it returns.
    if (!it->second.busy) Finish(s);
}

QString DdeServer::ItemText(const QString& item) const {
    auto it = items_.find(item);
    return it == items_.end() ? QString() : it->second;
}

}  // namespace platform::dde
