#pragma once
// The ScrollLock lamp.  Under X11 the "Scroll Lock" indicator of the core keyboard is read
// and set through XKB; elsewhere the lamp is only a state kept here.

namespace kalvex {

class TScrollLockLamp {
public:
    TScrollLockLamp();
    ~TScrollLockLamp();
    TScrollLockLamp(const TScrollLockLamp&) = delete;
    TScrollLockLamp& operator=(const TScrollLockLamp&) = delete;

    bool ScrollLockOn() const;
    void SetScrollLock(bool On);
    // Back to the state the lamp had when this object was made.
    void RestoreScrollLock() { SetScrollLock(SavedScrollLock); }

    bool SavedScrollLock = false;

private:
    void* display_ = nullptr;  // the X display, when there is one
    bool state_ = false;
};

}  // namespace kalvex
