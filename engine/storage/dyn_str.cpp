/*
 * Builds, frees and reads length-prefixed heap strings; the single length byte is why texts are
 * cut to 255. DynStrNew does not free what p held, so dispose of that first.
 */
#include "engine/storage/dyn_str.h"

#include <cstring>

namespace vortelle {

void DynStrNew(std::string_view s, DynStr& p) {
    const std::size_t n = s.size() > 255 ? 255 : s.size();
    p = new unsigned char[n + 1];
    p[0] = static_cast<unsigned char>(n);
    std::memcpy(p + 1, s.data(), n);
}

void DynStrDispose(DynStr& p) {
    delete[] p;
    p = nullptr;
}

std::string_view DynStrText(const unsigned char* p) {
    if (p == nullptr) return {};
    return std::string_view(reinterpret_cast<const char*>(p + 1), p[0]);
}

}  // namespace vortelle
