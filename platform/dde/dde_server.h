#pragma once
// DDE conversations between programs of one user: a server offers topics and items under a
// service name; clients connect to a topic, execute commands, request and poke items and
// advise on items to be told of every change.  Each service listens on the Unix stream
// socket <runtime>/dde/<SERVICE> (folder mode 0700); peers of other users are turned away.
// Every request is one UTF-8 line and gets one reply line, "OK ..." or "ERR <reason>"; the
// server pushes "DATA <item> <text>" to clients advising on an item when its text changes,
// and "DISCONNECT" to every client when it ends.
// The server runs on the thread that owns it (the main thread of a Qt program).  No client can
// fill its memory: a line longer than kMaxLine is answered "ERR line too long" and passed over
// up to its end, after which the client's next line is a request as any other; at most
// kReadAhead bytes of a client are read ahead of the line being handled (the rest waits in
// the system's socket, which holds up the client); and a client that takes nothing of what
// it is sent is dropped once kMaxQueued bytes wait for it.  At most kMaxConversations
// clients are served at once.

#include <QObject>
#include <QString>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sys/types.h>

#include "platform/dde/local_listener.h"

class QLocalSocket;

namespace platform::dde {

// Longest request line accepted, without its "\n" (and a "\r" before it): many times what
// any request needs (a macro with a number to dial, an item's name).
inline constexpr qsizetype kMaxLine = 4096;
// Most conversations at once: a client past them is answered "ERR too many conversations"
// and let go, so that clients that connect and stay cannot take every descriptor of the
// program.
inline constexpr int kMaxConversations = 64;
// Most bytes of a client read ahead of the line being handled.
inline constexpr qsizetype kReadAhead = 64 * 1024;
// Most bytes kept for a client that does not take what it is sent (replies and pushed
// lines beyond what its socket holds); a client past it is dropped.
inline constexpr qsizetype kMaxQueued = 1024 * 1024;

// The folder of the service sockets: <runtime dir>/dde, created with mode 0700.
std::optional<std::filesystem::path> socketFolder();
std::optional<std::filesystem::path> socketPath(const QString& service);

class DdeServer : public QObject {
public:
    explicit DdeServer(QString service, QObject* parent = nullptr);
    ~DdeServer() override;

    // Starts listening; false with a reason when the folder or socket cannot be made or
    // another server already serves the name.  `socket` overrides the path (tests).
    bool Listen(QString* error = nullptr, std::optional<std::filesystem::path> socket = {});
    std::filesystem::path SocketPath() const { return path_; }

    void AddTopic(const QString& topic) { topics_.insert(topic); }
    // Sets an item's text and pushes it to every client advising on the item.
    void SetItemText(const QString& item, const QString& text);
    QString ItemText(const QString& item) const;
    int ConversationCount() const { return int(conversations_.size()); }

    // Handlers of the owner.  A conversation is a number unique during the run.
    std::function<void(int conv, const QString& topic)> OnOpen;
    std::function<void(int conv)> OnClose;
    std::function<void(int conv, const QString& text)> OnExecute;
    std::function<void(int conv, const QString& item, const QString& text)> OnPoke;

    // The uid of the peer of a connected socket; nullopt when it cannot be told.  Tests put
    // another function here to play a peer of another user.
    std::function<std::optional<uid_t>(int fd)> PeerUid;

private:
    struct Conversation {
        int id = 0;
        QString topic;  // empty until CONNECT
        std::set<QString> advised;
        QByteArray pending;
        bool skipping = false;  // in a line too long: passed over up to its end
        // A handler of this conversation runs (it may wait in a nested event loop): the
        // socket stays until it returns, and lines that come meanwhile are read afterwards.
        bool busy = false;
        bool gone = false;  // the client went away while a handler ran
    };
    void Accept();
    void Read(QLocalSocket* s);
    QByteArray Handle(QLocalSocket* s, Conversation& c, const QByteArray& line);
    void Closed(QLocalSocket* s);
    // Forgets a conversation whose client went away and lets its socket go.
    void Finish(QLocalSocket* s);
    // Sends to a client; false when the client now has more than kMaxQueued bytes waiting
    // (the caller drops it).
    bool Send(QLocalSocket* s, const QByteArray& data);
    // Cuts a client off: its conversation ends as if it had gone away.
    void Drop(QLocalSocket* s);

    QString service_;
    std::filesystem::path path_;
    LocalListener* server_ = nullptr;
    std::set<QString> topics_;
    std::map<QString, QString> items_;
    std::map<QLocalSocket*, Conversation> conversations_;
    int nextId_ = 0;
};

}  // namespace platform::dde
