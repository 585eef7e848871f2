#pragma once
// A colour split into its red, green and blue parts, as the program's drawing and effect
// code reads colours under the pointer and in pictures.

#include <cstdint>

namespace lumora {

struct RGBParts {
    std::int32_t R = 0;
    std::int32_t G = 0;
    std::int32_t B = 0;
};

namespace mdlUsflFnctn {

// B = c \ 65536, G = (c - B * 65536) \ 256, R = c - B * 65536 - G * 256, dividing whole
// numbers towards zero: for a colour 0x00BBGGRR these are its three bytes; -1 (the colour
// of a point outside a picture) gives R -1, G 0, B 0.
inline RGBParts SplitRGB(std::int32_t c) {
    RGBParts p;
    p.B = c / 65536;
    p.G = (c - p.B * 65536) / 256;
    p.R = c - p.B * 65536 - p.G * 256;
    return p;
}

}  // namespace mdlUsflFnctn

}  // namespace lumora
