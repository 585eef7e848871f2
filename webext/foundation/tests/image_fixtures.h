#pragma once
// Small BMP, GIF and PCX files built in memory for the reader tests.

#include <cstdint>
#include <string>
#include <vector>

namespace kep {

namespace fixtures {

inline void Put16(std::string& s, int v) {
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void Put32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}

// A BMP file: `table` colour entries (stored as given), `pixels` the rows as stored.
inline std::string Bmp(int w, int h, int bits, int compression, uint32_t clrUsed,
                       uint32_t sizeImage, const std::vector<uint32_t>& table,
                       const std::string& pixels) {
    std::string s = "BM";
    const uint32_t offset = 14 + 40 + 4 * uint32_t(table.size());
    Put32(s, offset + uint32_t(pixels.size()));
    Put32(s, 0);
    Put32(s, offset);
    Put32(s, 40);
    Put32(s, uint32_t(w));
    Put32(s, uint32_t(h));
    Put16(s, 1);
    Put16(s, bits);
    Put32(s, uint32_t(compression));
    Put32(s, sizeImage);
    Put32(s, 2835);
    Put32(s, 2835);
    Put32(s, clrUsed);
    Put32(s, 0);
    for (uint32_t c : table) Put32(s, c);
    return s + pixels;
}

// GIF image data for 8-bit pixels, a clear code before every 200 pixels so that codes stay
// 9 bits wide.
inline std::string LzwData(const std::vector<uint8_t>& pixels) {
    std::vector<int> codes;
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        if (i % 200 == 0) codes.push_back(256);
        codes.push_back(pixels[i]);
    }
    codes.push_back(257);
    std::string bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
        acc |= uint32_t(c) << bits;
        bits += 9;
        while (bits >= 8) {
            bytes += char(acc & 0xFF);
            acc >>= 8;
            bits -= 8;
        }
    }
    if (bits > 0) bytes += char(acc & 0xFF);
    std::string out(1, char(8));
    for (std::size_t i = 0; i < bytes.size(); i += 255) {
        const std::string part = bytes.substr(i, 255);
        out += char(part.size());
        out += part;
    }
    return out + std::string(1, '\0');
}

// A GIF of 8-bit pixels (top-down, file order) with a global table of 256 greys where
// entry i is (i, i, i); `extensions` go before the image.
inline std::string Gif(int w, int h, const std::vector<uint8_t>& filePixels, bool interlaced = false,
                       const std::string& extensions = "", const char* version = "89a",
                       const std::string& localTable = "") {
    std::string s = std::string("GIF") + version;
    Put16(s, w);
    Put16(s, h);
    s += char(0xF7);  // global table of 256 entries
    s += '\0';
    s += '\0';
    for (int i = 0; i < 256; ++i) s += std::string(3, char(i));
    s += extensions;
    s += ',';
    Put16(s, 0);
    Put16(s, 0);
    Put16(s, w);
    Put16(s, h);
    s += char((interlaced ? 0x40 : 0) | (localTable.empty() ? 0 : 0x87));
    return s + localTable + LzwData(filePixels) + ';';
}

// A PCX header.
inline std::string PcxHeader(int version, int bpp, int planes, int w, int h, int bytesPerLine,
                             int encoding = 1) {
    std::string s(128, '\0');
    s[0] = 10;
    s[1] = char(version);
    s[2] = char(encoding);
    s[3] = char(bpp);
    auto put = [&](int at, int v) {
        s[at] = char(v & 0xFF);
        s[at + 1] = char((v >> 8) & 0xFF);
    };
    put(8, w - 1);
    put(10, h - 1);
    s[65] = char(planes);
    put(66, bytesPerLine);
    for (int i = 0; i < 16; ++i) {  // header palette: entry i = (16 i, 0, 255 - 16 i)
        s[16 + 3 * i] = char(16 * i);
        s[18 + 3 * i] = char(255 - 16 * i);
    }
    return s;
}

}  // namespace fixtures

}  // namespace kep
