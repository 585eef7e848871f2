#pragma once
// What every item placed on a mask page shares: kind, page, rectangle (tenths of a
// millimetre), format index, frame style, background and two texts; the common part of
// every element record of the mask file; and the drawing steps the elements use
// (background, frame, one text line, a formatted text), all through an output context.

#include <cstdint>
#include <string>

#include "vortelle.h"
#include "webext/foundation/gdi_objects.h"
#include "webext/foundation/geometry.h"
#include "webext/foundation/wk_object.h"

namespace kep {

class THugeStream;
class TSgmlContext;
class TFormattedText;
class TMask;
class TMaskPage;
class TPrintParams;
class TDataSource;
class TPropertySet;

// Element kinds, as stored before each element record.
enum ElementKind : int16_t {
    ekHTMLCommand = -12,
    ekFormattedText = -11,
    ekReference = -10,
    ekLine = -9,
    ekPageBreak = -8,
    ekSubMask = -7,
    ekMacro = -6,
    ekLogo = -5,
    ekExpression = -4,
    ekLabel = -3,
    ekFrame = -2,
    ekConnection = -1,
    ekChar = 0,
    ekInput = 1,
    ekPicture = 2,
    ekYesNo = 3,
    ekSelectionList = 4,
    ekSelection = 5,
    ekLink = 6,
    ekUnknown = 7,
    ekAutoNo = 8,
    ekMemo = 9,
    ekRelation = 10,
};

// The designer's name of a kind; "" outside -12..10.
const char* GetKindName(int kind);
// Loads the help text of a kind from the string table; false when it has none.
bool LoadKindHelp(int kind, char* dst, int size);
// The name of a frame style; "" outside -1..11.
const char* GetFrameStyleName(int style);

// Little-endian primitives of the mask records.
namespace maskio {
int16_t ReadI16(THugeStream& s);
int32_t ReadI32(THugeStream& s);
uint8_t ReadU8(THugeStream& s);
double ReadF64(THugeStream& s);
std::string ReadStr(THugeStream& s);
void WriteI16(THugeStream& s, int v);
void WriteI32(THugeStream& s, int32_t v);
void WriteU8(THugeStream& s, int v);
void WriteF64(THugeStream& s, double v);
void WriteStr(THugeStream& s, const std::string& v);
TRect ReadRect(THugeStream& s);
void WriteRect(THugeStream& s, const TRect& r);
}  // namespace maskio

// Copies `text` into dst (at most size - 1 characters and a zero); answers dst.
char* CopyText(char* dst, const std::string& text, int size);

class TMaskElement : public TObject {
public:
    TMaskElement(TMaskPage* page, int16_t style, int left, int top, int right, int bottom);
    // Reads the common part of an element record.
    TMaskElement(THugeStream& s, uint16_t version);

    virtual int GetPropertySetCount() { return 0; }
    virtual TPropertySet* CreatePropertySet(int) { return nullptr; }
    virtual void SetBackground(TColor c) { background = c; }
    virtual std::string GetText() { return ""; }
    virtual void SetText(const char*) {}
    virtual void GetRect(TRect& r) const { r = rect; }
    virtual void SetRect(int left, int top, int right, int bottom) {
        rect = {left, top, right, bottom};
    }
    virtual void GetInnerRect(TRect& r) const;
    virtual int16_t GetFormatIndex() const { return formatIndex; }
    virtual void SetFormatIndex(int16_t i) { formatIndex = i; }
    virtual int Reserved11() { return 0; }  // 0 in every class
    virtual bool IsComputed() { return false; }
    virtual void StreamWrite(THugeStream& s);
    virtual void FitHeight(TRect&) {}
    virtual void Draw(TSgmlContext& c, int x, int y, TPoint& end, bool contents, bool flag,
                      bool design);
    virtual void Print(TSgmlContext& c, TPrintParams& p);
    virtual int16_t GetFieldType() { return kind; }
    virtual uint32_t GetUsedRelations() { return 0; }
    virtual TableHdl GetTableHandle();
    virtual bool IsEditable(int) { return false; }
    virtual void Attach() {}
    virtual void Relink() {}
    // The element's value as text and 0; elements without a value: empty and 0.
    virtual int16_t GetValueText(std::string& dst) {
        dst.clear();
        return 0;
    }
    virtual bool IsDecoration() { return false; }

    TRect GetRect() const {
        TRect r;
        GetRect(r);
        return r;
    }
    TRect GetInnerRect() const {
        TRect r;
        GetInnerRect(r);
        return r;
    }
    TMask* GetMask() const;
    TColor GetTextColor() const;
    TColor GetBackgroundColor() const;
    TDataSource* GetSource() const;
    void GetFrameInfo(int16_t& frame, TColor& back, int16_t& format) const;
    void SetFrame(int16_t frame, TColor back, int16_t format);
    int16_t CheckExpression(const char* text);
    // The font of the element's format in the mask's font cache (TMask::BuildFontCache), which
    // keeps it; null without a cache or when the index lies outside it.
    TFont* GetFormatFont() const;
    // The format number of the element's format (the index when the mask lacks it).
    int FormatNumber() const;

    void DrawBackground(TSgmlContext& c, const TRect& r, bool contents);
    void DrawFrame(TSgmlContext& c, const TRect& r, bool flag, bool design);
    void DrawTextLine(TSgmlContext& c, const char* text, const TRect& r, int align);
    void DrawFormattedText(TSgmlContext& c, TFormattedText& text, int& charPos, TRect& r,
                           int align);
    // The text cut into lines of 80 characters, wrapped to r and drawn (multi-line values).
    void DrawWrappedText(TSgmlContext& c, const std::string& text, const TRect& r, int align);
    // Base FitHeight: `lines` line heights, plus 10 with a frame.
    void FitLines(TRect& r, int lines) const;

    int16_t kind = 0;
    TMaskPage* page = nullptr;
    int16_t style = 0;
    int16_t formatIndex = 0;
    TRect rect;
    std::string name;
    std::string note;
    int16_t frameStyle = 0;
    int16_t option = 0;
    TColor background;
};

// The outline of a frame style around r (a tenth-millimetre rectangle on the context).
void PaintFrame(TSgmlContext& c, const TRect& r, int style, bool flag);

}  // namespace kep
