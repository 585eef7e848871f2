#pragma once
// The structure of PCX files: the 128-byte header and the run-length encoding of the scan
// lines.  What each reader makes of the lines (which depths and plane counts it takes, where
// the palette comes from) is its own: the picture readers of this folder and the web
// extension's DIB reader share this part.  Needs no Qt.

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform::imageio {

constexpr std::size_t kPcxHeaderSize = 128;

// The 16 colours of a standard display (red, green, blue): the colours of a file of
// version 3, which holds no palette.
inline constexpr std::uint8_t kDisplayColors16[16][3] = {
    {0, 0, 0},       {0, 0, 128},   {0, 128, 0},   {0, 128, 128}, {128, 0, 0},   {128, 0, 128},
    {128, 128, 0},   {192, 192, 192}, {128, 128, 128}, {0, 0, 255}, {0, 255, 0}, {0, 255, 255},
    {255, 0, 0},     {255, 0, 255}, {255, 255, 0}, {255, 255, 255}};

struct PcxHeader {
    int version = 0;       // 3: no palette in the file
    int encoding = 0;      // 1: run-length encoded lines
    int bitsPerPixel = 0;  // in each plane
    int xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    std::array<std::uint8_t, 48> palette{};  // 16 colours: red, green, blue
    int planes = 0;
    int bytesPerLine = 0;  // of each plane

    long long width() const { return static_cast<long long>(xMax) - xMin + 1; }
    long long height() const { return static_cast<long long>(yMax) - yMin + 1; }
};

// The header at the start of `data`; false when there are fewer than 128 bytes or they do
// not start with the PCX mark (0x0A).
bool readPcxHeader(const std::uint8_t* data, std::size_t size, PcxHeader& header);

// Expands run-length encoded scan lines from `data` into `out` until it is full: a byte
// 0xC0 | n repeats the next byte n times (the last run is cut at the end of `out`), any other
// byte stands for itself.  False when the data ends first.
bool expandPcxRunLengths(const std::uint8_t* data, std::size_t size, std::uint8_t* out,
                         std::size_t outSize);

}  // namespace platform::imageio
