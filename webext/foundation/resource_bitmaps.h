#pragma once
// The extension's bitmap resources: pictures of its own, by name, as packed DIBs.

#include <cstdint>
#include <vector>

namespace kep {

// The bitmap named `name` (any case) as a packed DIB; false, with `dib` untouched, when the
// extension has no bitmap of that name.  "ROZIR_BMP" is the picture shown for a sound.
bool LoadResourceBitmap(const char* name, std::vector<std::uint8_t>& dib);

}  // namespace kep
