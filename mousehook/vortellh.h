/* The mouse hook library: a host registers one of its windows and a message number, and
 * the library sends that window the mouse messages of the host's own process.
 *
 * The window handle is the address of the host's QWidget.  Each mouse move and each press,
 * release and double click of the left, right or middle button anywhere in the host's Qt
 * application arrives at that window, synchronously, as a platform::hook::MessageEvent
 * with the chosen message number, the mouse message (0x200 to 0x209) as wParam and the
 * point in screen coordinates as lParam (x in the low 16 bits, y in the high 16 bits); the
 * mouse event still goes on to its own widget afterwards. */
#ifndef VORTELLH_H
#define VORTELLH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* install != 0: forward to `window` as the low 16 bits of `message` (0 forwards nothing);
 * a hook installed before is removed first.  install == 0: stop forwarding.  Returns 1, or
 * 0 when the hook could not be installed (no Qt application in the process). */
int32_t InstallMouseHook(uintptr_t window, uint32_t message, int32_t install);

/* The hook procedure; hosts do not call it.  lParam points to a MOUSEHOOKSTRUCT. */
intptr_t MouseProc(int32_t code, uintptr_t wParam, intptr_t lParam);

#ifdef __cplusplus
}
#endif

#endif
