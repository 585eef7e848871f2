// Linked into a kep-httpd for the tests: the server learns of no closed connection until
// 600 ms after the first one closed, as when the threads that tell it do not get to run on a
// busy machine.  After that it learns of them at once.
#include <chrono>
#include <thread>

extern "C" void kepHttpdConnectionClosed() {
    static const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    std::this_thread::sleep_until(until);
}
