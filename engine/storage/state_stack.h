#pragma once
// The engine's state stack: code that runs a nested operation pushes the globals it is
// about to reuse and pops them afterwards.  One process-wide stack, strictly last in, first
// out, with the same size for a push and its pop.

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vortelle {

// Pushes a copy of size bytes.
void StackPush(const void* block, uint16_t size);
// Copies the newest copy back into block and frees it.  False (block untouched) when the
// stack is empty or the newest copy has another size, which is a caller's fault.
bool StackPop(void* block, uint16_t size);
// Number of blocks on the stack.
std::size_t StackDepth();
// Frees the blocks above the depth: the pushes of an operation that an exception ended
// before its pops.
void StackDropTo(std::size_t depth) noexcept;

template <typename T>
void StackPush(const T& value) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 0xFFFF);
    StackPush(&value, static_cast<uint16_t>(sizeof(T)));
}

template <typename T>
bool StackPop(T& value) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 0xFFFF);
    return StackPop(&value, static_cast<uint16_t>(sizeof(T)));
}

}  // namespace vortelle
