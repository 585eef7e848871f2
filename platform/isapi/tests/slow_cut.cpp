// Linked into a kep-httpd for the tests: the first connection that the server closes to make
// room for a new one is closed a second after it was chosen, as an acceptor thread that does
// not get to run would close it.  The file that KEP_HTTPD_MAKING_ROOM names, if any, is
// created as that second begins.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

extern "C" void kepHttpdMakingRoom() {
    static std::atomic<bool> held{false};
    if (held.exchange(true)) return;
    if (const char* mark = std::getenv("KEP_HTTPD_MAKING_ROOM")) {
        const int fd = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
}
