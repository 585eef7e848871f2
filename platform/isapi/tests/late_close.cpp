// Linked into a kep-httpd for the tests: the HTTP library lets go of the first connection it
// ends a second late, as a loop thread of it that does not get to run would.  The end of the
// connection (its sending side shut) reaches the client at once; the library's thread then
// waits before it closes the socket and reports the connection closed.
#include <dlfcn.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

extern "C" int shutdown(int fd, int how) {
    using Shutdown = int (*)(int, int);
    static const auto next = reinterpret_cast<Shutdown>(dlsym(RTLD_NEXT, "shutdown"));
    static std::atomic<bool> lingered{false};
    const int result = next(fd, how);
    if (how == SHUT_WR && !lingered.exchange(true))
        std::this_thread::sleep_for(std::chrono::seconds(1));
    return result;
}
