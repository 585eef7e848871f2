/*
 * Holds a Windows metafile in memory without its placeable header: the reading constructor turns
 * that header into a size in hundredths of a millimetre and keeps the bytes after it as they are.
 * StreamWrite builds a new header from the size, and the clipboard methods use a 12-byte prefix
 * instead. Paint fits the rectangle to the size and plays the bytes. Reading and pasting set valid
 * only after the data is in, and Paint draws nothing without it.
 */
#include "webext/foundation/meta_file.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/gdi/metafile.h"
#include "platform/gdi/wmf_records.h"
#include "webext/foundation/clipboard.h"
#include "webext/foundation/picture_support.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

constexpr int kCfMetafilePict = 3;

using picture_support::Allocate;
using picture_support::Put16;
using picture_support::Put32;
using picture_support::ReadAll;
using picture_support::Remaining;
using picture_support::RoundHalfUp;
using picture_support::U16;
using picture_support::U32;

}  // namespace

TMetaFile::TMetaFile(THugeStream& s) {
    uint8_t h[kHeaderSize];
    if (!ReadAll(s, h, kHeaderSize)) {
        status = -2;
        return;
    }
    // The corners are signed, so a box may start left of or above the origin: 0xFFF6 reads as -10.
    const int16_t left = int16_t(U16(h + 6)), top = int16_t(U16(h + 8));
    const int16_t right = int16_t(U16(h + 10)), bottom = int16_t(U16(h + 12));
    const int inch = U16(h + 14);
    if (inch == 0) {
        status = -3;
        return;
    }
    const int64_t rest = Remaining(s);
    if (rest < 0 || !Allocate(data, rest)) {
        status = -5;
        return;
    }
    if (!ReadAll(s, data.data(), int32_t(rest))) {
        data.clear();
        status = -2;
        return;
    }
    // Rounds to the nearest integer, where plain division would truncate: a width of 1000 at 1440
    // units per inch gives 2540000 / 1440 = 1763.9, stored as 1764.
    auto mulDiv = [](int64_t a, int64_t b, int64_t c) {
        const int64_t p = a * b;
        return int32_t((p >= 0 ? p + c / 2 : p - c / 2) / c);
    };
    mapMode = 8;
    extentX = mulDiv(int64_t(right) - left, 2540, inch);
    extentY = mulDiv(int64_t(bottom) - top, 2540, inch);
    valid = 1;
    status = 0;
}

// The new box starts at 0,0 with 576 units per inch, whatever the file read had, so only the size
// carries over: an extent of 1764 becomes 1764 * 576 / 2540 = 400 units.
int16_t TMetaFile::StreamWrite(THugeStream& s) const {
    uint8_t h[kHeaderSize] = {};
    Put32(h, 0x9AC6CDD7);
    Put16(h + 10, uint32_t(int16_t(int64_t(extentX) * 576 / 2540)));
    Put16(h + 12, uint32_t(int16_t(int64_t(extentY) * 576 / 2540)));
    Put16(h + 14, 576);
    // The checksum is the XOR of the ten words before it, so every other field must be in place by
    // now.
    uint16_t sum = 0;
    for (int i = 0; i < 10; ++i) sum ^= U16(h + 2 * i);
    Put16(h + 20, sum);
    s.Write(h, kHeaderSize);
    if (!data.empty()) s.WriteHuge(data.data(), int32_t(data.size()));
    return 0;
}

void TMetaFile::GetInfo(int16_t& mm, int16_t& cx, int16_t& cy) const {
    mm = mapMode;
    cx = int16_t(extentX);
    cy = int16_t(extentY);
}

int TMetaFile::CopyToClipboard() const {
    auto clip = TClipboard::Open(const_cast<TMetaFile*>(this));
    if (!clip) return -1;
    HGLOBAL h = GlobalMemAlloc(kGlobalShareable, 12 + data.size());
    if (!h) return -1;
    auto* p = static_cast<uint8_t*>(GlobalMemLock(h));
    Put32(p, uint32_t(mapMode));
    Put32(p + 4, uint32_t(extentX));
    Put32(p + 8, uint32_t(extentY));
    if (!data.empty()) std::memcpy(p + 12, data.data(), data.size());
    clip->SetClipboardData(kCfMetafilePict, h);
    return 0;
}

int TMetaFile::PasteFromClipboard() {
    auto clip = TClipboard::Open(this);
    if (!clip) return -1;
    HGLOBAL h = clip->GetClipboardData(kCfMetafilePict);
    // The three leading values must be there before they are read; on a refusal the present
    // picture stays unchanged.
    if (!h || GlobalMemSize(h) < 12) return -1;
    const auto* p = static_cast<const uint8_t*>(GlobalMemLock(h));
    mapMode = int16_t(U32(p));
    extentX = int32_t(U32(p + 4));
    extentY = int32_t(U32(p + 8));
    data.assign(p + 12, p + GlobalMemSize(h));
    valid = 1;
    return 0;
}

// Mode 0 gives the picture its natural size, mode 1 shrinks one side of the rectangle to keep the
// proportions; both write the result back into rect. Any other mode fills the rectangle as given.
void TMetaFile::Paint(TDC& attrDC, TDC& dc, TRect& rect, int16_t mode) {
    if (!valid || data.empty()) return;
    if (dc.kind() == TDC::Kind::Metafile) {
        // A print preview records; the picture is not played into it.
        const platform::gdi::Brush old = dc.selectBrush({platform::gdi::bsNull, 0});
        dc.rectangle(rect.left, rect.top, rect.right, rect.bottom);
        dc.selectBrush(old);
        dc.textOut(rect.left, rect.top, "WMF in Druckvorschau nicht sichtbar.");
        return;
    }
    if (mode == 0) {
        // The size the metafile asks for at the attribute device's resolution.
        platform::gdi::wmf::Header h;
        int w = 300, hgt = 300;
        if (platform::gdi::wmf::parseHeader(data.data(), data.size(), h) && extentX && extentY) {
            w = RoundHalfUp(std::abs(extentX) / 2540.0 * attrDC.deviceCaps(platform::gdi::dcLogPixelsX));
            hgt = RoundHalfUp(std::abs(extentY) / 2540.0 * attrDC.deviceCaps(platform::gdi::dcLogPixelsY));
        }
        // The size is in device pixels but rect is in logical units, so the corner is converted
        // first, the size added there, and both points converted back.
        platform::gdi::Point p[2] = {{rect.left, rect.top}, {0, 0}};
        attrDC.lpToDp(p, 1);
        p[1] = {p[0].x + w, p[0].y + hgt};
        attrDC.dpToLp(p, 2);
        rect.right = p[1].x;
        rect.bottom = p[1].y;
    } else if (mode == 1 && extentX && extentY && rect.right != rect.left &&
               rect.bottom != rect.top) {
        const double rx = double(std::abs(extentX)) / (rect.right - rect.left);
        const double ry = double(std::abs(extentY)) / (rect.bottom - rect.top);
        // The side with the larger ratio limits the scale and the other one shrinks: extents of
        // 2000 by 1000 in a 100 by 100 rectangle give 20 and 10, so the height becomes 1000 / 20 =
        // 50.
        if (rx > ry)
            rect.bottom = rect.top + RoundHalfUp(std::abs(extentY) / rx);
        else
            rect.right = rect.left + RoundHalfUp(std::abs(extentX) / ry);
    }
    platform::gdi::Point p[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    attrDC.lpToDp(p, 2);
    platform::gdi::wmf::playMetafile(dc, data.data(), data.size(), {p[0].x, p[0].y, p[1].x, p[1].y});
}

}  // namespace kep
