#pragma once
// Every form of the global allocation functions, for a test program whose heap refuses
// what its own `AllocationAllowed` refuses: a throwing form then throws std::bad_alloc, a
// nothrow form answers null.  Blocks come from malloc (aligned_alloc for an alignment of
// their own), so that what one form allocates any other frees.  Include this in one
// source file of the program, after declaring
//
//     bool AllocationAllowed(std::size_t size) noexcept;
//
// (outside any namespace).

#include <cstddef>
#include <cstdlib>
#include <new>

namespace platform::testing {

inline void* replacedAllocation(std::size_t size, std::size_t alignment) noexcept {
    if (!AllocationAllowed(size)) return nullptr;
    if (size == 0) size = 1;
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size);
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
}

inline void* replacedAllocationOrThrow(std::size_t size, std::size_t alignment) {
    if (void* p = replacedAllocation(size, alignment)) return p;
    throw std::bad_alloc();
}

inline constexpr std::size_t kPlainAlignment = alignof(std::max_align_t);

}  // namespace platform::testing

void* operator new(std::size_t n) {
    return platform::testing::replacedAllocationOrThrow(n, platform::testing::kPlainAlignment);
}
void* operator new[](std::size_t n) {
    return platform::testing::replacedAllocationOrThrow(n, platform::testing::kPlainAlignment);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return platform::testing::replacedAllocation(n, platform::testing::kPlainAlignment);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return platform::testing::replacedAllocation(n, platform::testing::kPlainAlignment);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return platform::testing::replacedAllocationOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return platform::testing::replacedAllocationOrThrow(n, static_cast<std::size_t>(a));
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return platform::testing::replacedAllocation(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return platform::testing::replacedAllocation(n, static_cast<std::size_t>(a));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
