#pragma once
// Hand-built mask and report records: every value written as the file layout gives it.

#include <cstdint>
#include <cstring>
#include <string>

#include "webext/foundation/tests/test_support.h"
#include "webext/server/mask_formulas.h"

namespace kep {

// Little-endian records built field by field, as the file layouts give them.
struct Bytes {
    std::string b;
    Bytes& i16(int v) {
        b += char(v & 0xFF);
        b += char((v >> 8) & 0xFF);
        return *this;
    }
    Bytes& u16(unsigned v) { return i16(int(v & 0xFFFF)); }
    Bytes& i32(int64_t v) {
        for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF);
        return *this;
    }
    Bytes& u8(int v) {
        b += char(v);
        return *this;
    }
    Bytes& f64(double v) {
        char raw[8];
        std::memcpy(raw, &v, 8);
        b.append(raw, 8);
        return *this;
    }
    Bytes& str(const std::string& s) {
        i16(int(s.size()));
        b += s;
        return *this;
    }
    Bytes& raw(const std::string& s) {
        b += s;
        return *this;
    }
    Bytes& rect(int l, int t, int r, int bt) { return i16(l).i16(t).i16(r).i16(bt); }
    Bytes& add(const Bytes& o) {
        b += o.b;
        return *this;
    }
};

// A stored font: LOGFONT of 50 bytes (height, width, escapement, orientation, weight, eight
// flag bytes, 32 bytes of face name) and the colour.
inline Bytes Font(int height, const char* face, uint32_t color) {
    Bytes f;
    f.i16(height).i16(0).i16(0).i16(0).i16(400);
    f.raw(std::string(8, '\0'));
    std::string name(32, '\0');
    std::memcpy(name.data(), face, std::strlen(face));
    f.raw(name);
    f.i32(color);
    return f;
}

// A stored paragraph format: number, 41 bytes of name, font.
inline Bytes Format(int number, const char* name, int height, const char* face) {
    Bytes f;
    f.i16(number);
    std::string n(41, '\0');
    std::memcpy(n.data(), name, std::strlen(name));
    f.raw(n);
    f.add(Font(height, face, 0));
    return f;
}

// A 1 x 1 BMP file of 24 bits: one red pixel.
inline std::string TinyBmp() {
    Bytes b;
    b.raw("BM").i32(58).i32(0).i32(54);
    b.i32(40).i32(1).i32(1).i16(1).i16(24).i32(0).i32(4).i32(0).i32(0).i32(0).i32(0);
    b.u8(0).u8(0).u8(255).u8(0);
    return b.b;
}

// The common part of an element record (version 23 and later).
inline Bytes Common(const char* name, const char* note, int option, int style, int l, int t, int r,
                    int bt, int frame, uint32_t background, int format) {
    Bytes c;
    c.str(name).str(note).i16(option).i16(style).rect(l, t, r, bt).i16(frame).i32(background);
    c.i16(format);
    return c;
}

// The field part of a data field record (version 19 and later).
inline Bytes FieldPart(const char* field, int lockMode, const char* lockCondition) {
    Bytes f;
    f.str(field).i16(lockMode).str(lockCondition).str("").str("").str("").str("");
    return f;
}

// Form data of an engine-bound mask at version 29, filters keeping everything.
inline Bytes FormData() {
    Bytes d;
    d.i16(0).i16(-1);
    for (int i = 0; i < 7; ++i) d.str("");
    d.i16(-1).i16(-1).i16(-1);
    return d;
}

// Installs a formula engine for one test and takes it away again.
struct UseFormulas {
    explicit UseFormulas(TFormulaEngine* e) { SetFormulas(e); }
    ~UseFormulas() { SetFormulas(nullptr); }
};

}  // namespace kep
