#pragma once
// The ends of a session that come as signals: SIGTERM (a logout, `systemctl stop`, `kill`),
// SIGHUP (the terminal or the session went away) and SIGINT (Ctrl+C).  The signal handler
// only writes a byte into a pipe; the main loop reads it and runs onEnd there, once, however
// many signals follow, so that the program ends through its own end (settings written,
// scratch files removed).  While an object lives the signals no longer end the process by
// themselves (a signal that the starter ignored, as nohup does, stays ignored); its
// destruction restores their default actions.  One object at a time.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace platform::desktop {

class EndSignals : public QObject {
public:
    explicit EndSignals(QObject* parent = nullptr);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // Whether the handlers are in place (a pipe could be made).
    bool active() const { return notifier_ != nullptr; }
    // Whether a signal came.
    bool ending() const { return ending_; }

    // Runs on the main thread for the first signal.
    std::function<void(int signal)> onEnd;

private:
    void read();
    QSocketNotifier* notifier_ = nullptr;
    bool ending_ = false;
};

}  // namespace platform::desktop
