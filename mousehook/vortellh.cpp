#include "mousehook/vortellh.h"

#include "platform/hook/hook.h"

namespace {

namespace hk = platform::hook;

// The library's state, private to the process.
hk::HWND target = 0;
std::uint16_t messageNumber = 0;
hk::HHOOK hook = 0;

}  // namespace

extern "C" int32_t InstallMouseHook(uintptr_t window, uint32_t message, int32_t install) {
    try {
        if (install != 0) {
            // One hook at a time: a new install replaces the one before.
            if (hook != 0) hk::UnhookWindowsHookEx(hook);
            hook = 0;
            target = window;
            messageNumber = static_cast<std::uint16_t>(message & 0xFFFFu);
            hook = hk::SetWindowsHookEx(hk::WH_MOUSE, &MouseProc);
            if (hook == 0) {
                target = 0;
                messageNumber = 0;
                return 0;
            }
            return 1;
        }
        if (hook != 0) {
            hk::UnhookWindowsHookEx(hook);
            hook = 0;
            target = 0;
            messageNumber = 0;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}

extern "C" intptr_t MouseProc(int32_t code, uintptr_t wParam, intptr_t lParam) {
    try {
        if (code < 0 || target == 0 || messageNumber == 0 || wParam < hk::WM_MOUSEMOVE ||
            wParam > hk::WM_MBUTTONDBLCLK || lParam == 0)
            return hk::CallNextHookEx(hook, code, wParam, lParam);
        const auto* info = reinterpret_cast<const hk::MOUSEHOOKSTRUCT*>(lParam);
        const std::uint32_t point = (static_cast<std::uint32_t>(info->pt.x) & 0xFFFFu) |
                                    ((static_cast<std::uint32_t>(info->pt.y) & 0xFFFFu) << 16);
        hk::SendMessage(target, messageNumber, wParam, static_cast<std::intptr_t>(point));
        return 0;
    } catch (...) {
        return 0;
    }
}
