// Linked into a program for the tests (kep-httpd, vortelle-job): the process may start no more
// than TEST_THREADS_AT_MOST threads (the next ones fail with EAGAIN), as one that meets its
// limit of processes or of address space does.  Threads of the libraries (the HTTP library's,
// the C++ library's) count alike.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*run)(void*), void* argument) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    static const long limit = [] {
        const char* text = std::getenv("TEST_THREADS_AT_MOST");
        return text && *text ? std::atol(text) : -1L;
    }();
    static std::atomic<long> started{0};
    if (limit >= 0 && started.fetch_add(1) >= limit) return EAGAIN;
    return next(thread, attributes, run, argument);
}
