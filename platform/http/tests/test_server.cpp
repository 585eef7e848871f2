/*
 * Plays a web server for tests from a map of ready-made answers, keyed by path. Socket signals are
 * handled in the thread that made the server, so answers go out only while that thread runs its
 * events. An answer has to be registered before its path is asked for; otherwise the request gets
 * a 404.
 */
#include "platform/http/tests/test_server.h"

#include <QtNetwork/QTcpSocket>

namespace platform::http::testing {

TestServer::TestServer() {
    listen(QHostAddress::LocalHost, 0);
    connect(this, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        }
    });
}

QString TestServer::base() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(serverPort());
}

void TestServer::serve(const QString& path, const QByteArray& body, const QByteArray& type,
                       int status) {
    const QByteArray reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Status";
    QByteArray bytes = "HTTP/1.1 " + QByteArray::number(status) + " " + reason + "\r\n";
    bytes += "Content-Type: " + type + "\r\nContent-Length: " + QByteArray::number(body.size()) +
             "\r\nConnection: close\r\n\r\n" + body;
    answers_[path] = {bytes, false};
}

void TestServer::serveRaw(const QString& path, const QByteArray& bytes, bool hold) {
    answers_[path] = {bytes, hold};
}

void TestServer::answer(QTcpSocket* socket) {
    // peek leaves the bytes in the socket, so a request that arrives in pieces is looked at again
    // from its start at the next readyRead.
    const QByteArray request = socket->peek(8192);
    if (!request.contains("\r\n\r\n")) return;  // the whole request first
    socket->readAll();
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    const QString path = words.size() > 1 ? QString::fromLatin1(words[1]) : QString();
    requested << path;
    const auto it = answers_.find(path);
    if (it == answers_.end()) {
        socket->write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
        return;
    }
    socket->write(it->bytes);
    // A held connection stays open: a client promised 50 bytes and sent 7 goes on waiting for the
    // rest.
    if (!it->hold) socket->disconnectFromHost();
}

}  // namespace platform::http::testing
