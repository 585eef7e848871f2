#pragma once
// Short strings kept on the heap at their exact length: a block of length + 1 bytes, the
// length byte followed by the characters.

#include <string_view>

namespace vortelle {

using DynStr = unsigned char*;

// p := a new block holding s (cut to 255 characters).
void DynStrNew(std::string_view s, DynStr& p);
// Frees the block when p is not nil and sets p to nil.
void DynStrDispose(DynStr& p);
// The text of a block; empty for nil.
std::string_view DynStrText(const unsigned char* p);

}  // namespace vortelle
