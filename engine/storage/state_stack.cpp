#include "engine/storage/state_stack.h"

#include <cstring>
#include <vector>

namespace vortelle {
namespace {

// Made before anything runs and kept to the last: the close of relations left open at
// the library's end may use it.
std::vector<std::vector<unsigned char>> stackBlocks;

std::vector<std::vector<unsigned char>>& stack() {
    return stackBlocks;
}

}  // namespace

void StackPush(const void* block, uint16_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    stack().emplace_back(bytes, bytes + size);
}

bool StackPop(void* block, uint16_t size) {
    auto& blocks = stack();
    if (blocks.empty() || blocks.back().size() != size) return false;
    std::memcpy(block, blocks.back().data(), size);
    blocks.pop_back();
    return true;
}

std::size_t StackDepth() {
    return stack().size();
}

void StackDropTo(std::size_t depth) noexcept {
    auto& blocks = stack();
    while (blocks.size() > depth) blocks.pop_back();
}

}  // namespace vortelle
