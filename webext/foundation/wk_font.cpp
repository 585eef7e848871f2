/*
 * Turns font descriptions into bytes on a stream and back, into readable text, and into device
 * fonts scaled for a given output. The font classes share one pair of pack and unpack helpers, so
 * a stored font has one layout whichever class wrote it, and the byte order in one helper must
 * match the other. A format adds a number and a name to a font and hands the font's part of
 * reading, writing and describing to it. Descriptions are pieced together from resource strings,
 * with colour names found by way of a 16-entry palette.
 */
#include "webext/foundation/wk_font.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "webext/foundation/resource_strings.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

// The position in this table is the colour index: ColorToIndex searches it and ColorName adds the
// index to a string id, so reordering entries changes the names shown.
constexpr TColor kPalette[16] = {0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080,
                                 0x808000, 0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF,
                                 0xFF0000, 0xFF00FF, 0xFFFF00, 0xFFFFFF};

// Keeps the low 16 bits, low byte first. -35 is stored as DD FF, and Get16 gets the sign back
// through its int16_t cast.
void Put16(uint8_t* p, int v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
int16_t Get16(const uint8_t* p) { return int16_t(p[0] | (p[1] << 8)); }

// The 50-byte 16-bit LOGFONT layout.
void PackLogFont(const LOGFONT& lf, uint8_t* p) {
    Put16(p, lf.lfHeight);
    Put16(p + 2, lf.lfWidth);
    Put16(p + 4, lf.lfEscapement);
    Put16(p + 6, lf.lfOrientation);
    Put16(p + 8, lf.lfWeight);
    const uint8_t bytes[8] = {lf.lfItalic,       lf.lfUnderline,     lf.lfStrikeOut,
                              lf.lfCharSet,      lf.lfOutPrecision,  lf.lfClipPrecision,
                              lf.lfQuality,      lf.lfPitchAndFamily};
    std::memcpy(p + 10, bytes, 8);
    // Clearing all 32 bytes first keeps stray stack contents out of the stream after a short name.
    // A name filling all 32 is stored without a terminator.
    std::memset(p + 18, 0, 32);
    std::memcpy(p + 18, lf.lfFaceName, strnlen(lf.lfFaceName, 32));
}

void UnpackLogFont(const uint8_t* p, LOGFONT& lf) {
    lf = LOGFONT{};
    lf.lfHeight = Get16(p);
    lf.lfWidth = Get16(p + 2);
    lf.lfEscapement = Get16(p + 4);
    lf.lfOrientation = Get16(p + 6);
    lf.lfWeight = Get16(p + 8);
    lf.lfItalic = p[10];
    lf.lfUnderline = p[11];
    lf.lfStrikeOut = p[12];
    lf.lfCharSet = p[13];
    lf.lfOutPrecision = p[14];
    lf.lfClipPrecision = p[15];
    lf.lfQuality = p[16];
    lf.lfPitchAndFamily = p[17];
    std::memcpy(lf.lfFaceName, p + 18, 32);
    lf.lfFaceName[31] = 0;  // a stored name of 32 characters keeps 31
}

TColor GetColor(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

void PutColor(uint8_t* p, TColor c) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(c >> (8 * i));
}

void AppendRes(std::string& s, int id) { s += TResString(id).c_str(); }

void AppendAttributes(std::string& s, const LOGFONT& lf) {
    // Weights from 550 up get this text, so the regular 400 adds nothing.
    if (lf.lfWeight > 549) AppendRes(s, 53534);
    if (lf.lfItalic) AppendRes(s, 53535);
    if (lf.lfUnderline) AppendRes(s, 53536);
    if (lf.lfStrikeOut) AppendRes(s, 53537);
}

// The bound of 32 stops the read at the end of the array even when the name has no terminator.
std::string FaceOf(const LOGFONT& lf) { return std::string(lf.lfFaceName, strnlen(lf.lfFaceName, 32)); }

}  // namespace

TColor IndexToColor(int index) {
    if (index < 0 || index > 15) return kDefaultColor;
    return kPalette[index];
}

// Gives -1 for the default colour and -2 for a colour outside the palette; callers tell the two
// apart.
int ColorToIndex(TColor color) {
    if (color == kDefaultColor) return -1;
    for (int i = 0; i < 16; ++i)
        if (kPalette[i] == color) return i;
    return -2;
}

// The result points to a buffer kept per thread and overwritten by the next call there, so copy it
// before asking for another name. Both negative results of ColorToIndex lead to string 53500.
const char* ColorName(int index) {
    static thread_local char buffer[31];
    const int id = (index < 0 || index > 16) ? 53500 : 53501 + index;
    buffer[0] = 0;
    LoadResourceString(id, buffer, 30);
    return buffer;
}

void DefaultFormatName(int number, char* dst, int length) {
    if (!dst || length < 0) return;
    char format[256] = {};
    if (number <= 0) {
        LoadResourceString(53538, format, 255);
        StrLCopy(dst, format, length);
    } else if (number <= 6) {
        LoadResourceString(53539, format, 255);
        FormatNumberText(dst, length, format, number);
    } else if (number == 7) {
        LoadResourceString(53540, format, 255);
        StrLCopy(dst, format, length);
    } else if (number <= 11) {
        LoadResourceString(53541, format, 255);
        // Numbering restarts after 7, so 8 to 11 are shown as 1 to 4.
        FormatNumberText(dst, length, format, number - 7);
    } else {
        LoadResourceString(54542, format, 255);
        FormatNumberText(dst, length, format, number + 1);
    }
}

int ReportError(int, const char*) { return 0; }
void CheckCondition(bool, const char*) {}

// ---- TwkFont ----

TwkFont::TwkFont() {
    // A height in tenths of a millimetre: 3.5 mm, which GetDescription reports as 10 points.
    logFont.lfHeight = -35;
    logFont.lfWeight = 400;
    logFont.lfClipPrecision = 17;
    std::strcpy(logFont.lfFaceName, "Arial");
}

TwkFont::TwkFont(int height, int width, int escapement, int orientation, int weight, int italic,
                 int underline, int strikeOut, int charSet, int outPrecision, int clipPrecision,
                 int quality, int pitchAndFamily, const char* face, TColor color)
    : color(color) {
    logFont.lfHeight = height;
    logFont.lfWidth = width;
    logFont.lfEscapement = escapement;
    logFont.lfOrientation = orientation;
    logFont.lfWeight = weight;
    logFont.lfItalic = uint8_t(italic);
    logFont.lfUnderline = uint8_t(underline);
    logFont.lfStrikeOut = uint8_t(strikeOut);
    logFont.lfCharSet = uint8_t(charSet);
    logFont.lfOutPrecision = uint8_t(outPrecision);
    logFont.lfClipPrecision = uint8_t(clipPrecision);
    logFont.lfQuality = uint8_t(quality);
    logFont.lfPitchAndFamily = uint8_t(pitchAndFamily);
    StrLCopy(logFont.lfFaceName, face, 31);
}

void TwkFont::GetDescription(char* dst, int length) const {
    if (!dst || length < 0) return;
    // A millimetre is 2.8346 points and the height is negative, hence the minus. For -35: 35 x
    // 2.8346 x 0.1 = 9.92, plus 0.5 and floored gives 10.
    const int points = static_cast<int>(std::floor(-logFont.lfHeight * 2.8346 * 0.1 + 0.5));
    std::string s = FaceOf(logFont) + " " + std::to_string(points);
    AppendRes(s, 53533);
    AppendAttributes(s, logFont);
    s += ", ";
    s += ColorName(ColorToIndex(color));
    StrLCopy(dst, s.c_str(), length);
}

// Returns a new font that the caller must delete, and as a side effect sets the three line metrics
// from it. A zero in either part of the ratio means no scaling.
TFont* TwkFont::CreateScaled(TDC& dc, int, int, int16_t num, int16_t denom) {
    if (num == 0 || denom == 0) num = denom = 1;
    LOGFONT lf = logFont;
    // Division truncates towards zero, so taking off half the denominator rounds a negative height
    // to nearest: -35 at 3/2 gives (-105 - 1) / 2 = -53.
    lf.lfHeight = (logFont.lfHeight * num - denom / 2) / denom;
    lf.lfClipPrecision = 1;
    auto* font = new TFont(lf);
    // The font is selected only to be measured; the previous one goes back before returning, so
    // the device context never keeps a font the caller may delete.
    const platform::gdi::FontSpec old = dc.selectFont(font->spec);
    TEXTMETRIC tm;
    dc.textMetrics(tm);
    dc.selectFont(old);
    // The inverse ratio brings device measurements back to unscaled units: a height of 60 at 3/2
    // gives (120 + 1) / 3 = 40.
    lineHeight = int16_t((denom * tm.height + num / 2) / num);
    internalLeading = int16_t((denom * tm.internalLeading + num / 2) / num);
    externalLeading = int16_t((denom * tm.externalLeading + num / 2) / num);
    return font;
}

void TwkFont::StreamRead(THugeStream& s, int) {
    uint8_t b[kStoredSize];
    s.ReadHuge(b, kStoredSize);
    // Bytes go to a local buffer first, so a failed read leaves the font as it was.
    if (s.GetStatus() != 0) return;
    UnpackLogFont(b, logFont);
    color = GetColor(b + 50);
}

void TwkFont::StreamWrite(THugeStream& s) const {
    uint8_t b[kStoredSize];
    PackLogFont(logFont, b);
    PutColor(b + 50, color);
    s.WriteHuge(b, kStoredSize);
}

// ---- TFormat ----

TFormat::TFormat() {
    char text[256] = {};
    LoadResourceString(53538, text, 255);
    StrLCopy(name, text, 40);
}

TFormat::TFormat(int number, const char* text, const TwkFont& font)
    : number(int16_t(number)), font(font) {
    StrLCopy(name, text, 40);
}

void TFormat::GetName(char* dst, int length) const { StrLCopy(dst, name, length); }

void TFormat::SetName(const char* text) { StrLCopy(name, text, 40); }

void TFormat::GetDescription(char* dst, int length) const {
    if (!dst || length < 0) return;
    char fontText[256] = {};
    font.GetDescription(fontText, 255);
    const std::string s = std::string(name) + " (" + fontText + ")";
    StrLCopy(dst, s.c_str(), length);
}

void TFormat::StreamRead(THugeStream& s, int version) {
    int n = 0;
    s.ReadShort(n);
    char text[41];
    s.ReadHuge(text, 41);
    if (s.GetStatus() != 0) return;
    number = int16_t(n);
    // Stored bytes may lack a terminator, so one is forced before the name is taken over.
    text[40] = 0;
    std::memcpy(name, text, 41);
    font.StreamRead(s, version);
}

void TFormat::StreamWrite(THugeStream& s) const {
    // Number, 41 name bytes, then font: StreamRead relies on this order and on the fixed name
    // length.
    s.WriteShort(number);
    s.WriteHuge(name, 41);
    font.StreamWrite(s);
}

// ---- TLogicalFont ----

void TLogicalFont::Get(int16_t& outSize, LOGFONT& lf, TColor& outColor) const {
    outSize = size;
    lf = logFont;
    outColor = color;
}

void TLogicalFont::FromDC(TDC& dc) {
    TEXTMETRIC tm;
    dc.textMetrics(tm);
    logFont = LOGFONT{};
    // Text metrics give a positive cell height, unlike the negative heights TwkFont starts with.
    // The colour is left alone.
    logFont.lfHeight = tm.height;
    logFont.lfWeight = tm.weight;
    logFont.lfUnderline = uint8_t(tm.underlined);
    logFont.lfStrikeOut = uint8_t(tm.struckOut);
    logFont.lfCharSet = uint8_t(tm.charSet);
    StrLCopy(logFont.lfFaceName, dc.font().face.c_str(), 31);
    size = 0;
}

void TLogicalFont::GetDescription(char* dst, int length) const {
    if (!dst || length < 0) return;
    char sizeText[32];
    // The size is held in tenths, so 105 prints as 10.5.
    std::snprintf(sizeText, sizeof sizeText, "%2.1f", size * 0.1);
    std::string s = FaceOf(logFont) + " " + sizeText;
    AppendRes(s, 53533);
    AppendAttributes(s, logFont);
    const int index = ColorToIndex(color);
    // A colour outside the palette has no name, so the text ends without one.
    if (index != -2) {
        s += ", ";
        s += ColorName(index);
    }
    StrLCopy(dst, s.c_str(), length);
}

void TLogicalFont::StreamRead(THugeStream& s) {
    int n = 0;
    s.ReadShort(n);
    uint8_t b[54];
    s.ReadHuge(b, 54);
    // Size, font and colour change together or not at all, since nothing is assigned until both
    // reads have succeeded.
    if (s.GetStatus() != 0) return;
    size = int16_t(n);
    UnpackLogFont(b, logFont);
    color = GetColor(b + 50);
}

void TLogicalFont::StreamWrite(THugeStream& s) const {
    s.WriteShort(size);
    uint8_t b[54];
    PackLogFont(logFont, b);
    PutColor(b + 50, color);
    s.WriteHuge(b, 54);
}

}  // namespace kep
