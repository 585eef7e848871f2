#pragma once
// How many copies of the program may run at once.  Each running copy holds one of the
// numbered places of its title in the runtime folder: the lock on the place's lock file and
// its local socket; a copy that finds every one taken tells the user, asks the copy holding
// the last one to come to the front and ends.

#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>
#include <deque>
#include <functional>

namespace platform::dde {
class LocalListener;
}

namespace kalvex {

class TPrevInst : public QObject {
public:
    explicit TPrevInst(QObject* parent = nullptr);
    ~TPrevInst() override;

    int AllowedInst = 1;
    bool Terminating() const { return terminating_; }

    // True when this copy must end: every place for a copy of `Title` is taken.  Run it
    // before the program opens its line or writes a file.  An empty title never counts.
    bool CheckInstances(const QString& Title);

    // Shows the message (default: a message box).
    std::function<void(const QString& text)> OnMessage;
    // Another copy asked this one to come to the front.
    std::function<void()> OnRaise;
    // Called when a place was found free, before this copy takes it (tests play another
    // copy that starts at that very moment).
    std::function<void()> OnPlaceFound;

private:
    // Callers kept at once, and how long one may stay.
    static constexpr std::size_t kMaxCallers = 8;
    static constexpr int kCallerMs = 2000;
    platform::dde::LocalListener* server_ = nullptr;
    std::deque<QPointer<QLocalSocket>> callers_;
    bool terminating_ = false;
    // The lock on this copy's place, held while it runs (-1 when none).
    int lock_ = -1;
};

}  // namespace kalvex
