/*
 * Defines the interface through which callers draw without knowing the kind of output, together
 * with the state that the contexts have in common. Calls such as SetFormat, SetLink and SetAnchor
 * only record what is wanted in the fields; a derived context turns that into output. Most other
 * operations are empty or return a neutral value, so a context overrides just those that mean
 * something for it. Text measurement and GetDC have no default and must be supplied.
 */
#pragma once
// The drawing surface of the extension: elements, formatted texts and reports call these
// operations, and the concrete context (text, HTML page, device context) decides what a
// call becomes.  Every operation has a base behaviour, mostly to do nothing.

#include <cstdint>

#include "webext/foundation/gdi_objects.h"
#include "webext/foundation/geometry.h"
#include "webext/foundation/wk_collection.h"
#include "webext/foundation/wk_font.h"

namespace kep {

class THugeStream;
class TwkDib;
class TwkDC;

class TSgmlContext : public TObject {
public:
    explicit TSgmlContext(const char* name);
    ~TSgmlContext() override;
    // Not copyable, because the destructor frees the raw strings and a copy would free them a
    // second time.
    TSgmlContext(const TSgmlContext&) = delete;
    TSgmlContext& operator=(const TSgmlContext&) = delete;

    virtual void AddFormat(TFormat* format);
    virtual void SetPageColor(TColor) {}
    virtual void BeginPage() {}
    virtual void EndPage();
    // Records a wish and leaves activeFormat alone; SelectFormat is the call that changes the
    // active one. The base does not carry the one over to the other.
    virtual void SetFormat(int number) { requestedFormat = number; }
    virtual void ClearFormat() { requestedFormat = -1; }
    virtual void DrawPictureStream(TRect, int, int, THugeStream&, const char*) {}
    virtual void DrawDib(TRect, int, TwkDib&, const char*) {}
    virtual void DrawPictureFile(TRect, int, const char*, const char*) {}
    virtual void BoldOn() {}
    virtual void BoldOff() {}
    virtual void ItalicOn() {}
    virtual void ItalicOff() {}
    virtual void SetLink(const char* url, const char* anchor);
    virtual void EndLink();
    virtual void SetAnchor(const char* name);
    virtual void EndAnchor();
    virtual void BeginPlainText() {}
    // Requests format 0, which differs from ClearFormat: that sets -1, no format requested.
    virtual void StandardFormat() { requestedFormat = 0; }
    virtual void NewListItem(int level);
    virtual void EndListItem() {}
    virtual void NewParagraph() {}
    virtual void BeginTable(TColor) {}
    virtual void EndTable() {}
    virtual void BeginRow() {}
    virtual void EndRow() {}
    virtual void BeginCell(int) {}
    virtual void EndCell() {}
    virtual int GetLineHeight() { return 20; }  // 20 although the base draws nothing
    virtual TSize GetTextExtent(const char* text, int count) = 0;
    virtual TSize GetTabbedTextExtent(const char* text, int count, int tabCount,
                                      const int* tabStops) = 0;
    virtual void WriteTag(const char*) {}
    virtual void ResetClip() {}
    virtual int IntersectClipRect(int, int, int, int) { return 0; }
    // The caller owns what the textual contexts return; the graphical context keeps its own.
    virtual TwkDC* GetDC() = 0;
    virtual TDC* GetAttributeDC() { return nullptr; }
    virtual TDC* GetOutputDC() { return nullptr; }
    virtual bool DPtoLP(TPoint*, int) { return false; }
    virtual int DrawText(const char*, int, const TRect&, uint16_t) { return 0; }
    virtual int GetDeviceCaps(int) { return 0; }
    virtual TColor GetTextColor() { return 0; }
    virtual bool LineTo(int, int) { return false; }
    virtual bool LPtoDP(TPoint*, int) { return false; }
    // Stores the position in x and y although the base returns false, so the result does not tell
    // whether the position was taken over.
    virtual bool MoveTo(int newX, int newY);
    virtual bool Rectangle(int, int, int, int) { return false; }
    virtual bool RestoreDC(int) { return false; }
    virtual int SaveDC() { return 0; }
    virtual int SelectClipRgn(const TRect*) { return 0; }
    virtual void SelectBrush(const TBrush&) {}
    virtual void SelectPen(const TPen&) {}
    virtual void SelectFont(const TFont&) {}
    virtual void SelectPalette(const TPalette&, bool) {}
    virtual void SelectStockObject(int) {}
    virtual void RestoreBrush() {}
    virtual void RestoreFont() {}
    virtual void RestorePen() {}
    virtual TColor SetBkColor(TColor) { return 0x01000000; }
    virtual int SetBkMode(int) { return 0; }
    virtual unsigned SetTextAlign(uint16_t) { return 0; }
    virtual TColor SetTextColor(TColor) { return 0; }
    virtual bool GetTextMetrics(TEXTMETRIC&) { return false; }
    virtual int SetMapMode(int) { return 0; }
    virtual bool SetWindowExt(int, int) { return false; }
    virtual bool SetWindowOrg(int, int) { return false; }
    virtual bool OffsetWindowOrg(int, int) { return false; }
    virtual bool SetViewportExt(int, int) { return false; }
    virtual bool SetViewportOrg(int, int) { return false; }
    virtual bool TextOut(const char*, int) { return false; }
    virtual void RealizeFonts(int, int, int, int) {}
    virtual void GotoXY(int, int) {}
    virtual void SelectFormat(int number) { activeFormat = number; }
    virtual void BeginHeading(int level) { headingLevel = level; }
    virtual void EndHeading() {}
    // NewListItem loops until listLevel reaches its target, so an override has to keep this count,
    // by calling the base or by raising it itself.
    virtual void BeginList() { ++listLevel; }
    // There is no lower limit: each call must match an earlier BeginList, or the level goes below
    // 0 and the next NewListItem opens extra lists.
    virtual void EndList() { --listLevel; }
    virtual void BeginPreformatted() {}
    virtual void EndPreformatted() {}
    virtual void BeginLink() {}
    virtual void BeginAnchor() {}

    // A copy owned by the context, like linkUrl, linkAnchor and anchorName; the destructor frees
    // all four.
    char* name = nullptr;
    TwkPtrArray<TFormat> formats{10, 5};
    // The number last asked for by SetFormat, or -1 for none.
    int32_t requestedFormat = -1;
    int32_t headingLevel = 0;
    int32_t listLevel = 0;
    int32_t x = 0;
    int32_t y = 0;
    // The number last passed to SelectFormat, or -1 for none; EndPage resets it through
    // SelectFormat if it is still set.
    int32_t activeFormat = -1;
    // SetLink sets this to 1 and EndLink does not reset it. The base never reads it, so a context
    // that acts on it must clear it itself. anchorPending works the same way with SetAnchor.
    uint8_t linkPending = 0;
    uint8_t anchorPending = 0;
    char* linkUrl = nullptr;
    char* linkAnchor = nullptr;
    char* anchorName = nullptr;
};

// A count of -1 (any negative count where `anyNegative`) is the whole text.
int TextCount(const char* text, int count, bool anyNegative);

}  // namespace kep
