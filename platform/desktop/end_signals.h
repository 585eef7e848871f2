#pragma once
// The ends of a session that come as signals: SIGTERM (a logout, `systemctl stop`, `kill`),
// SIGHUP (the terminal or the session went away) and SIGINT (Ctrl+C).  The signal handler
// only writes a byte into a pipe; the main loop reads it and runs OnEnd there, once, however
// many signals follow.  While an object lives the signals no longer end the process by
// themselves (a signal that the starter ignored, as nohup does, stays ignored); its
// destruction restores their default actions.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace kalvex {

class TEndSignals : public QObject {
public:
    explicit TEndSignals(QObject* parent = nullptr);
    ~TEndSignals() override;
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // Whether the handlers are in place (a pipe could be made).
    bool Active() const { return notifier_ != nullptr; }
    // Whether a signal came.
    bool Ending() const { return ending_; }

    // Runs on the main thread for the first signal.
    std::function<void(int Signal)> OnEnd;

private:
    void Read();
    QSocketNotifier* notifier_ = nullptr;
    bool ending_ = false;
};

}  // namespace kalvex
