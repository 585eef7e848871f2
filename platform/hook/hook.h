#pragma once
// Hooks on the input of this process, and messages delivered to a window.
//
// A hook chain per kind of hook (only mouse hooks are fed here): hooks are called newest
// first; each decides whether to hand the event on to the next older one (CallNextHook),
// and a non-zero result of the chain keeps the event from its own widget.  In a Qt host an
// application-wide event filter feeds the mouse chain while at least one mouse hook is set:
// mouse moves and the left, right and middle buttons' presses, releases and double clicks
// become the messages 0x200 to 0x209, the wheel 0x20A, each with a MOUSEHOOKSTRUCT that
// holds the point in screen coordinates and the widget under it.
//
// A window is a QWidget of the host, its handle the widget's address.  SendMessage delivers
// a MessageEvent to it synchronously; a handle that names no live widget receives nothing.
// Hooks may be set and removed from any thread of the process; the chain is fed, and its
// hooks called, on the thread of the Qt application (a hook set from another thread is fed
// from the moment that thread next handles its events), as is SendMessage.

#include <QtCore/QEvent>
#include <cstdint>

namespace platform::hook {

using HHOOK = std::uintptr_t;  // 0: none
using HWND = std::uintptr_t;   // a QWidget's address; 0: none
using HookProc = std::intptr_t (*)(std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam);

inline constexpr int WH_MOUSE = 7;
inline constexpr std::int32_t HC_ACTION = 0;

inline constexpr std::uint32_t WM_MOUSEMOVE = 0x200;
inline constexpr std::uint32_t WM_LBUTTONDOWN = 0x201;
inline constexpr std::uint32_t WM_LBUTTONUP = 0x202;
inline constexpr std::uint32_t WM_LBUTTONDBLCLK = 0x203;
inline constexpr std::uint32_t WM_RBUTTONDOWN = 0x204;
inline constexpr std::uint32_t WM_RBUTTONUP = 0x205;
inline constexpr std::uint32_t WM_RBUTTONDBLCLK = 0x206;
inline constexpr std::uint32_t WM_MBUTTONDOWN = 0x207;
inline constexpr std::uint32_t WM_MBUTTONUP = 0x208;
inline constexpr std::uint32_t WM_MBUTTONDBLCLK = 0x209;
inline constexpr std::uint32_t WM_MOUSEWHEEL = 0x20A;

struct POINT {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

struct MOUSEHOOKSTRUCT {
    POINT pt;                        // screen coordinates
    HWND hwnd = 0;                   // the widget that receives the event
    std::uint32_t wHitTestCode = 1;  // 1: the client area
    std::uintptr_t dwExtraInfo = 0;
};

// The event a window receives for a message.  Its type is fixed, so that a host can tell it
// without sharing anything else with the sender.
class MessageEvent : public QEvent {
public:
    static constexpr QEvent::Type kType = static_cast<QEvent::Type>(QEvent::User + 0x200);
    MessageEvent(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
        : QEvent(kType), message(message), wParam(wParam), lParam(lParam) {}
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::intptr_t result = 0;  // what the window answers
};

// Sets a hook at the head of its chain.  0 when it cannot be set: an unknown kind, no hook
// procedure, or no Qt application to watch.
HHOOK SetWindowsHookEx(int idHook, HookProc proc);
// Removes a hook; false when it is not set.
bool UnhookWindowsHookEx(HHOOK hook);
// Hands an event on to the hook set before `hook`; 0 when there is none.
std::intptr_t CallNextHookEx(HHOOK hook, std::int32_t code, std::uintptr_t wParam,
                             std::intptr_t lParam);
// Runs a chain from its newest hook; 0 when it is empty.
std::intptr_t CallHooks(int idHook, std::int32_t code, std::uintptr_t wParam, std::intptr_t lParam);
// How many hooks a chain holds.
int HookCount(int idHook);

// Delivers a message to a window and returns its answer (0 when the handle names no live
// widget).
std::intptr_t SendMessage(HWND window, std::uint32_t message, std::uintptr_t wParam,
                          std::intptr_t lParam);

// The message of a Qt mouse event (0 for other events).
std::uint32_t mouseMessageOf(const QEvent& event);

}  // namespace platform::hook
