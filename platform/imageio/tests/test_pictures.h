#pragma once
// Pictures that tests of the readers and of the program build.

#include <QtCore/QByteArray>
#include <cstdint>

namespace platform::imageio::testing {

// A GIF of w x h pixels in 256 colours whose codes are all 9 bits wide (a clear code every
// 250 codes), about as large as its pixels: long enough to be cut inside its picture.
inline QByteArray plainGif(int w, int h) {
    QByteArray out("GIF89a");
    const auto put16 = [&out](int v) {
        out += char(v & 0xFF);
        out += char(v >> 8);
    };
    put16(w);
    put16(h);
    out += char(0xF7);  // a colour table of 256 entries
    out += QByteArray(2, '\0');
    for (int i = 0; i < 256; ++i) {
        out += char(i);
        out += char(255 - i);
        out += char(i * 7);
    }
    out += ',';
    put16(0);
    put16(0);
    put16(w);
    put16(h);
    out += '\0';
    out += char(8);  // the minimum code size
    QByteArray codes;
    std::uint32_t bits = 0;
    int count = 0;
    const auto code = [&](int c) {
        bits |= std::uint32_t(c) << count;
        for (count += 9; count >= 8; count -= 8, bits >>= 8) codes += char(bits & 0xFF);
    };
    for (int i = 0; i < w * h; ++i) {
        if (i % 250 == 0) code(256);
        code((i * 13 + i / w) % 256);
    }
    code(257);
    if (count > 0) codes += char(bits & 0xFF);
    for (qsizetype at = 0; at < codes.size(); at += 255) {
        const QByteArray block = codes.mid(at, 255);
        out += char(block.size());
        out += block;
    }
    out += '\0';
    out += ';';
    return out;
}

}  // namespace platform::imageio::testing
