/*
 * Reads and sets the Scroll Lock lamp over an X connection of its own, opened only on the xcb
 * platform. Without one, state_ stands in for the lamp. The constructor saves the first state for
 * RestoreScrollLock.
 */
#include "telephony/app/scroll_lock.h"

#include <QGuiApplication>
// After Qt: the X headers define macros that Qt's own names would meet.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace kalvex {
namespace {

Display* Dpy(void* d) {
    return static_cast<Display*>(d);
}

}  // namespace

TScrollLockLamp::TScrollLockLamp() {
    if (QGuiApplication::platformName() == QLatin1String("xcb")) display_ = XOpenDisplay(nullptr);
    state_ = ScrollLockOn();
    SavedScrollLock = state_;
}

TScrollLockLamp::~TScrollLockLamp() {
    if (display_) XCloseDisplay(Dpy(display_));
}

bool TScrollLockLamp::ScrollLockOn() const {
    if (!display_) return state_;
    Atom name = XInternAtom(Dpy(display_), "Scroll Lock", False);
    Bool on = False;
    // Without an indicator of that name the last known state is the answer.
    if (!XkbGetNamedIndicator(Dpy(display_), name, nullptr, &on, nullptr, nullptr)) return state_;
    return on;
}

void TScrollLockLamp::SetScrollLock(bool On) {
    state_ = On;
    if (!display_) return;
    Atom name = XInternAtom(Dpy(display_), "Scroll Lock", False);
    XkbSetNamedIndicator(Dpy(display_), XkbUseCoreKbd, name, True, On ? True : False, nullptr);
    // Xlib buffers requests; unflushed, the change could wait until a later call.
    XFlush(Dpy(display_));
}

}  // namespace kalvex
