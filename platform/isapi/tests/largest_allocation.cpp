// Linked into a kep-httpd for the tests: the C++ heap hands out no block larger than
// KEP_HTTPD_LARGEST_ALLOCATION bytes (std::bad_alloc beyond it), as a process whose address
// space is nearly used up (a low RLIMIT_AS) finds no room for a large one.  Every plain
// operator new and delete of the process, the extension's among them, goes through here.
#include <cstddef>
#include <cstdlib>

namespace {

std::size_t largest() {
    static const std::size_t limit = [] {
        const char* text = std::getenv("KEP_HTTPD_LARGEST_ALLOCATION");
        return text && *text ? static_cast<std::size_t>(std::strtoull(text, nullptr, 10))
                             : static_cast<std::size_t>(-1);
    }();
    return limit;
}

}  // namespace

bool AllocationAllowed(std::size_t size) noexcept { return size <= largest(); }

#include "platform/testing/replaced_allocations.h"
