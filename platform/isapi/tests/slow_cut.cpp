// Linked into a kep-httpd for the tests: the first connection that the server closes to make
// room for a new one is closed a second after it was chosen, as an acceptor thread that does
// not get to run would close it.
#include <atomic>
#include <chrono>
#include <thread>

extern "C" void kepHttpdMakingRoom() {
    static std::atomic<bool> held{false};
    if (!held.exchange(true)) std::this_thread::sleep_for(std::chrono::seconds(1));
}
