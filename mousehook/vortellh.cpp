#include "mousehook/vortellh.h"

#include <atomic>
#include <mutex>

#include "platform/hook/hook.h"

namespace {

namespace hk = platform::hook;

// The library's state, private to the process.  The hook procedure reads it on the Qt
// application's thread while a host may install or remove the hook from any other.
std::atomic<hk::HWND> target = 0;
std::atomic<std::uint16_t> messageNumber = 0;
std::atomic<hk::HHOOK> hook = 0;
// One install or removal at a time: two at once would each set a hook and keep only one of
// them, and the other would forward every message a second time for as long as the process
// lives.
std::mutex installing;

// The hook procedure.  The hook is set on this one, so that the library's own procedure
// runs even where the host loaded another library with a MouseProc before this one.
intptr_t mouseProc(int32_t code, uintptr_t wParam, intptr_t lParam) {
    try {
        const hk::HWND window = target;
        const std::uint16_t number = messageNumber;
        if (code < 0 || window == 0 || number == 0 || wParam < hk::WM_MOUSEMOVE ||
            wParam > hk::WM_MBUTTONDBLCLK || lParam == 0)
            return hk::CallNextHookEx(hook, code, wParam, lParam);
        const auto* info = reinterpret_cast<const hk::MOUSEHOOKSTRUCT*>(lParam);
        const std::uint32_t point = (static_cast<std::uint32_t>(info->pt.x) & 0xFFFFu) |
                                    ((static_cast<std::uint32_t>(info->pt.y) & 0xFFFFu) << 16);
        hk::SendMessage(window, number, wParam, static_cast<std::intptr_t>(point));
        return 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

extern "C" int32_t InstallMouseHook(uintptr_t window, uint32_t message, int32_t install) {
    try {
        const std::lock_guard lock(installing);
        if (install != 0) {
            // One hook at a time: a new install replaces the one before.
            if (const hk::HHOOK before = hook.exchange(0); before != 0)
                hk::UnhookWindowsHookEx(before);
            target = window;
            messageNumber = static_cast<std::uint16_t>(message & 0xFFFFu);
            hook = hk::SetWindowsHookEx(hk::WH_MOUSE, &mouseProc);
            if (hook == 0) {
                target = 0;
                messageNumber = 0;
                return 0;
            }
            return 1;
        }
        if (const hk::HHOOK before = hook.exchange(0); before != 0) {
            hk::UnhookWindowsHookEx(before);
            target = 0;
            messageNumber = 0;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" intptr_t MouseProc(int32_t code, uintptr_t wParam, intptr_t lParam) {
    return mouseProc(code, wParam, lParam);
}
