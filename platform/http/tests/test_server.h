#pragma once
// A web server on the loopback interface for tests: it answers each path with a canned
// answer, in the thread of the test (its events run while a synchronous fetch waits).

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>
#include <QtNetwork/QTcpServer>

namespace platform::http::testing {

class TestServer : public QTcpServer {
public:
    TestServer();  // listens on a free port of 127.0.0.1
    // The base address, "http://127.0.0.1:<port>".
    QString base() const;

    // A complete answer: status line, headers with the right length, body.
    void serve(const QString& path, const QByteArray& body,
               const QByteArray& type = "application/octet-stream", int status = 200);
    // Raw bytes sent as they stand; the connection is closed after them unless `hold`.
    void serveRaw(const QString& path, const QByteArray& bytes, bool hold = false);

    QStringList requested;  // the paths asked for, in order

private:
    struct Answer {
        QByteArray bytes;
        bool hold = false;
    };
    void answer(QTcpSocket* socket);
    QMap<QString, Answer> answers_;
};

}  // namespace platform::http::testing
