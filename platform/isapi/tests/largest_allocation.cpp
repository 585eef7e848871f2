// Linked into a kep-httpd for the tests: the C++ heap hands out no block larger than
// KEP_HTTPD_LARGEST_ALLOCATION bytes (std::bad_alloc beyond it), as a process whose address
// space is nearly used up (a low RLIMIT_AS) finds no room for a large one.  Every plain
// operator new and delete of the process, the extension's among them, goes through here.
#include <cstdlib>
#include <new>

namespace {

std::size_t largest() {
    static const std::size_t limit = [] {
        const char* text = std::getenv("KEP_HTTPD_LARGEST_ALLOCATION");
        return text && *text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10))
                             : static_cast<std::size_t>(-1);
    }();
    return limit;
}

void* allocate(std::size_t size) noexcept {
    if (size > largest()) return nullptr;
    return std::malloc(size ? size : 1);
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
