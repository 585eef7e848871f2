#pragma once
// Metafiles on device contexts: playing one into a rectangle.

#include <cstddef>
#include <cstdint>

#include "platform/gdi/dc.h"

namespace platform::gdi::wmf {

// Plays a metafile onto `dc` into the device rectangle (its window mapped onto the whole
// rectangle, drawing clipped to it).  False when the data are not a whole metafile.
bool playMetafile(Dc& dc, const std::uint8_t* data, std::size_t size, const Rect& deviceRect);

}  // namespace platform::gdi::wmf
