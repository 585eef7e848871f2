#pragma once
// A listening Unix stream socket whose connections are taken on the thread that owns it, as
// local sockets.  A connection that cannot be taken for want of descriptors (the process or
// the system has none left) does not end the listener: the connection waits in the
// socket's queue and is taken a moment later, once a descriptor is free again.  The socket
// file is the owner's alone (mode 0600) and goes when the listener closes.

#include <QObject>
#include <QString>
#include <deque>
#include <functional>
#include <sys/types.h>

class QLocalSocket;
class QSocketNotifier;
class QTimer;

namespace platform::dde {

class LocalListener : public QObject {
public:
    explicit LocalListener(QObject* parent = nullptr);
    ~LocalListener() override;

    // Listens at `path`, which must not exist; false with the reason.
    bool Listen(const QString& path, QString* error = nullptr);
    bool IsListening() const { return fd_ >= 0; }
    // Stops listening and removes the socket file (when it is still this listener's).
    // Connections taken and not yet fetched are closed.
    void Close();

    // The next connection taken, owned by the listener until the caller gives it another
    // parent; null when none waits.
    QLocalSocket* NextPendingConnection();
    // Called when connections were taken.
    std::function<void()> OnNewConnection;

    // How long the listener waits before it tries again to take a connection it had no
    // descriptor for.
    static constexpr int kRetryMs = 100;
    // Most connections taken each time the socket wakes the listener.
    static constexpr int kMaxTakenAtOnce = 32;

private:
    void Take();

    int fd_ = -1;
    QString path_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* retry_ = nullptr;
    std::deque<QLocalSocket*> pending_;
};

}  // namespace platform::dde
