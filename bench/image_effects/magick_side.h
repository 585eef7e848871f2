#pragma once
// ImageMagick's counterparts of the image program's effects, on one thread, for the
// comparisons of image_effects_bench.  Kept apart from the Qt side: the two libraries'
// headers do not mix.

#include <cstdint>
#include <memory>

namespace magick_side {

// The operations timed: each is ImageMagick's usual command for an effect of the program.
enum class Op {
    Brightness,     // -brightness-contrast 15x0
    Contrast,       // -brightness-contrast 0x20
    Negate,         // -negate
    NegateRedBlue,  // -channel RB -negate
    Emboss,         // -emboss 1 (a 3 x 3 kernel)
    Sharpen,        // -sharpen 1x0.5 (a 3 x 3 kernel)
    Smooth,         // -convolve with the 3 x 3 box of ninths
    Spread,         // -spread 2
    Pixelate,       // -sample 20% -sample 500%: cells of 5 x 5 in the colour of one pixel
    Ripple,         // -wave 15x15.7
    StripWave,      // -wave 10x360
    Blend,          // -compose blend -define compose:args=50 -composite
    KeyComposite,   // -transparent black, then composited over the inserted picture
    Gradient,       // a linear gradient from blue to cyan drawn over the picture
};

// Sets up the library: one thread, and room to keep every picture in memory.
void initialize();

class Picture;
struct PictureDeleter {
    void operator()(Picture* p) const;
};
using PicturePtr = std::unique_ptr<Picture, PictureDeleter>;

// A picture from 32-bit pixels 0xAARRGGBB (QImage::Format_RGB32), row by row.
PicturePtr fromPixels(const std::uint32_t* pixels, int width, int height, int bytesPerLine);

// Seconds the operation takes on a fresh copy of `picture` (the copy is not timed).
// `other` is the second picture of the operations that combine two.
double timeOnce(Op op, const Picture& picture, const Picture& other);

// The library's version, as "ImageMagick 6.9.11-60 Q16 ...".
const char* version();

// The library's thread limit as it stands (the comparison wants 1).
unsigned long threadLimit();

}  // namespace magick_side
