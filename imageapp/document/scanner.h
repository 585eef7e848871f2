#pragma once
// Image sources (scanners) for the scan commands.

namespace lumora {

// 1 when an image source manager is present.
short TWAIN_IsAvailable();

}  // namespace lumora
