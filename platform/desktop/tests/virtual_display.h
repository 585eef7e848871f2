#pragma once
// A virtual X display (Xvfb) for tests that need a real window system, which leaves nothing
// in the temporary folder however the test ends.  The server listens on the abstract socket
// only, which the X libraries try first (no socket file in /tmp/.X11-unix; with -displayfd
// it takes no lock file either), and it does not reset when its last client leaves (a reset
// compiles the keymap again, into /tmp where the server's own folder is not writable).  It
// is stopped with SIGTERM, on which it cleans up, by `stop` and the destructor, and it gets
// the same signal when the process that started it dies, killed by ctest's time-out too.

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

class VirtualDisplay {
public:
    VirtualDisplay() = default;
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;
    ~VirtualDisplay() { stop(); }

    static bool available() { return !QStandardPaths::findExecutable("Xvfb").isEmpty(); }

    // Starts a display with one screen of `screen` ("1280x900x24"); false when none could be
    // had.
    bool start(const QString& screen) {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty()) return false;
        const pid_t parent = getpid();
        server_.setChildProcessModifier([parent] {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(1);  // the starter died before the line above
        });
        server_.start(xvfb, {"-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-nolisten", "unix",
                             "-noreset"});
        if (!server_.waitForStarted(5000)) return false;
        QByteArray number;
        while (!number.contains('\n') && server_.waitForReadyRead(20000)) number += server_.readAllStandardOutput();
        number = number.trimmed();
        if (number.isEmpty()) {
            stop();
            return false;
        }
        number_ = number.toInt();
        name_ = ":" + number;
        return true;
    }

    // ":N", for DISPLAY.
    const QByteArray& name() const { return name_; }
    int number() const { return number_; }
    qint64 processId() const { return server_.processId(); }

    // Ends the server (its clients lose the display) and waits for it.
    void stop() {
        if (server_.state() == QProcess::NotRunning) return;
        server_.terminate();
        if (!server_.waitForFinished(10000)) {
            server_.kill();
            server_.waitForFinished();
        }
    }

private:
    QProcess server_;
    QByteArray name_;
    int number_ = -1;
};
