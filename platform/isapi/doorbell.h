#pragma once
// Wakes a thread that waits for it, through a pipe.  The system treats a thread woken by a
// pipe as it treats one woken by its socket: it runs it where the thread that rang would
// run next, rather than waking an idle processor for it, which a loaded or virtual machine
// makes dear (many times a short request's own time).

namespace platform::isapi {

class Doorbell {
public:
    Doorbell();
    ~Doorbell();
    Doorbell(const Doorbell&) = delete;
    Doorbell& operator=(const Doorbell&) = delete;

    bool Valid() const { return read_ >= 0; }
    // Rings once: one waiter wakes, or the next to wait does not sleep.
    void Ring();
    // Waits until rung; takes one ring.  One waiter wakes for each ring.
    void Wait();

private:
    int read_ = -1;   // blocking: a waiter sleeps in read, and a ring wakes one
    int write_ = -1;  // not blocking: a full pipe holds rings enough
};

}  // namespace platform::isapi
