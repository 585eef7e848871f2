#include "platform/fs/mapped_views.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform::fs {

namespace {

// More than the views one process keeps: the engine's file pool holds at most a few dozen.
constexpr int kMaxViews = 256;

struct GuardedView {
    std::atomic<uint8_t> taken{0};    // the slot belongs to a view
    std::atomic<uintptr_t> begin{0};  // set last, cleared first: 0 matches no fault
    std::atomic<std::size_t> length{0};
    std::atomic<uint8_t> lost{0};  // a fault replaced the view
};

GuardedView views[kMaxViews];
struct sigaction previousAction;

// Puts zero-filled private memory in place of the guarded view that holds the address;
// true when it did.  Only a system call: safe inside the signal handler.
bool replaceView(uintptr_t address) {
    for (GuardedView& view : views) {
        const uintptr_t begin = view.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin) continue;
        const std::size_t length = view.length.load(std::memory_order_relaxed);
        if (address - begin >= length) continue;
        const long placed =
            ::syscall(SYS_mmap, begin, length, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0);
        if (placed == -1) return false;
        view.lost.store(1, std::memory_order_release);
        return true;
    }
    return false;
}

void onBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    // si_code above 0: raised by the access itself, not sent by a process.
    const bool fault = info != nullptr && info->si_code > 0;
    if (fault && replaceView(reinterpret_cast<uintptr_t>(info->si_addr))) {
        errno = savedErrno;
        return;  // the access runs again, on the zeros
    }
    errno = savedErrno;
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler == SIG_IGN && !fault) return;
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    // The default action, as without this handler: the process ends with the signal, which
    // arrives as the handler returns (it is blocked until then).
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    ::raise(SIGBUS);
}

// Installs the handler in front of the present one; false when it did not take its place
// (a sanitizer that keeps SIGBUS to itself).
bool installHandler() {
    struct sigaction ours = {};
    ours.sa_sigaction = onBusError;
    sigemptyset(&ours.sa_mask);
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    if (::sigaction(SIGBUS, &ours, &previousAction) != 0) return false;
    struct sigaction now = {};
    return ::sigaction(SIGBUS, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
           now.sa_sigaction == onBusError;
}

}  // namespace

int guardView(uint8_t* view, std::size_t length) {
    static const bool installed = installHandler();
    if (!installed || view == nullptr || length == 0) return -1;
    for (int slot = 0; slot < kMaxViews; ++slot) {
        GuardedView& entry = views[slot];
        uint8_t free = 0;
        if (!entry.taken.compare_exchange_strong(free, 1, std::memory_order_acq_rel)) continue;
        entry.length.store(length, std::memory_order_relaxed);
        entry.lost.store(0, std::memory_order_relaxed);
        entry.begin.store(reinterpret_cast<uintptr_t>(view), std::memory_order_release);
        return slot;
    }
    return -1;
}

void unguardView(const uint8_t* view) {
    if (view == nullptr) return;
    const auto begin = reinterpret_cast<uintptr_t>(view);
    for (GuardedView& entry : views) {
        if (entry.begin.load(std::memory_order_relaxed) != begin) continue;
        entry.begin.store(0, std::memory_order_release);
        entry.taken.store(0, std::memory_order_release);
        return;
    }
}

bool viewLost(int slot) {
    return slot >= 0 && slot < kMaxViews && views[slot].lost.load(std::memory_order_acquire) != 0;
}

}  // namespace platform::fs
