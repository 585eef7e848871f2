#pragma once
// Fonts and paragraph formats as masks and reports store them (heights in tenths of a
// millimetre), the sixteen-colour palette with its names, and the diagnostic hooks.

#include <cstdint>

#include "webext/foundation/gdi_objects.h"
#include "webext/foundation/wk_object.h"

namespace kep {

class THugeStream;

constexpr TColor kDefaultColor = 0xFF000000;

// A negative index gives the default colour; 0 to 15 the palette.  Others: the default.
TColor IndexToColor(int index);
// -1 the default colour, 0 to 15 a palette colour, -2 any other colour.
int ColorToIndex(TColor color);
// The colour's name; one static buffer of 30 characters that the next call overwrites.
const char* ColorName(int index);
void DefaultFormatName(int number, char* dst, int length);

// Diagnostic hooks of the foundation: they do nothing.
int ReportError(int code, const char* text);
void CheckCondition(bool ok, const char* text);

class TwkFont : public TObject {
public:
    static constexpr int kStoredSize = 54;

    TwkFont();
    TwkFont(const TwkFont&) = default;
    TwkFont& operator=(const TwkFont&) = default;
    TwkFont(int height, int width, int escapement, int orientation, int weight, int italic,
            int underline, int strikeOut, int charSet, int outPrecision, int clipPrecision,
            int quality, int pitchAndFamily, const char* face, TColor color);

    void SetLogFont(const LOGFONT& lf) { logFont = lf; }
    void GetLogFont(LOGFONT& lf) const { lf = logFont; }
    void GetDescription(char* dst, int length) const;
    // A new font of this description scaled by num / denom for `dc` (the caller owns it);
    // the device's metrics are kept in font units.
    TFont* CreateScaled(TDC& dc, int xNum, int xDenom, int16_t num, int16_t denom);
    void StreamRead(THugeStream& s, int version);
    void StreamWrite(THugeStream& s) const;

    LOGFONT logFont;
    TColor color = 0;
    int16_t lineHeight = 0;
    int16_t internalLeading = 0;
    int16_t externalLeading = 0;
};

class TFormat : public TObject {
public:
    static constexpr int kStoredSize = 97;

    TFormat();
    TFormat(int number, const char* name, const TwkFont& font);
    TFormat(const TFormat&) = default;

    virtual void GetName(char* dst, int length) const;
    virtual void SetName(const char* text);
    virtual void GetDescription(char* dst, int length) const;
    virtual void StreamRead(THugeStream& s, int version);
    virtual void StreamWrite(THugeStream& s) const;

    int16_t number = 0;
    char name[41] = {};
    TwkFont font;
};

class TLogicalFont : public TObject {
public:
    TLogicalFont() = default;
    TLogicalFont(int16_t size, const LOGFONT& lf, TColor color)
        : logFont(lf), color(color), size(size) {}

    void Get(int16_t& outSize, LOGFONT& lf, TColor& outColor) const;
    bool IsEmpty() const { return logFont.lfHeight == 0 && logFont.lfFaceName[0] == 0; }
    void FromDC(TDC& dc);
    void GetDescription(char* dst, int length) const;
    void StreamRead(THugeStream& s);
    void StreamWrite(THugeStream& s) const;

    LOGFONT logFont;
    TColor color = 0;
    int16_t size = 0;
};

}  // namespace kep
