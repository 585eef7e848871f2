#pragma once
// Windows metafiles with the placeable header: read from and written to streams, passed
// through the clipboard and played onto a device context.  Readers report through a status
// and never throw.

#include <cstdint>
#include <vector>

#include "webext/foundation/gdi_objects.h"
#include "webext/foundation/geometry.h"
#include "webext/foundation/wk_object.h"

namespace kep {

class THugeStream;

class TMetaFile : public TObject {
public:
    static constexpr int kHeaderSize = 22;

    TMetaFile() = default;
    explicit TMetaFile(THugeStream& s);
    TMetaFile(const TMetaFile&) = default;

    int16_t StreamWrite(THugeStream& s) const;
    int32_t GetDataSize() const { return int32_t(data.size()) + kHeaderSize; }
    void GetInfo(int16_t& mapMode, int16_t& cx, int16_t& cy) const;
    int CopyToClipboard() const;
    int PasteFromClipboard();
    void Paint(TDC& attrDC, TDC& dc, TRect& rect, int16_t mode);

    int16_t valid = 0;
    int16_t status = 0;  // -3 for a header that was refused
    std::vector<uint8_t> data;
    int16_t mapMode = 8;
    int32_t extentX = 0;  // hundredths of a millimetre
    int32_t extentY = 0;
};

}  // namespace kep
