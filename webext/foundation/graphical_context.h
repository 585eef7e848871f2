/*
 * Gives the SGML drawing interface a device-context pair to work on: calls made through
 * TSgmlContext end up at the pair held in dc. Selecting pens, brushes, fonts, colours and mapping
 * is forwarded directly, and the pair's results come back unchanged. Besides what the base holds,
 * the object keeps only dc and the array of fonts. The forwarding calls dereference dc at once, so
 * a pair must be in place before the first of them.
 */
#pragma once
// Drawing through a device-context pair: previews, printouts and the measuring that
// formatted text does.  Fonts are made per page from the context's formats.

#include "webext/foundation/sgml_context.h"
#include "webext/foundation/wk_dc.h"

namespace kep {

class TGraphicalContext : public TSgmlContext {
public:
    // Takes ownership of dc.
    TGraphicalContext(const char* name, TwkDC* dc);
    // Both halves of the pair are dc (not owned).
    TGraphicalContext(const char* name, TDC* dc);
    ~TGraphicalContext() override;

    void SetDC(TwkDC* newDC);

    void BeginPage() override;
    void EndPage() override;
    void DrawPictureStream(TRect rect, int mode, int type, THugeStream& source,
                           const char* alt) override;
    void DrawDib(TRect rect, int mode, TwkDib& dib, const char* alt) override;
    void DrawPictureFile(TRect rect, int mode, const char* path, const char* alt) override;
    int GetLineHeight() override;
    TSize GetTextExtent(const char* text, int count) override;
    TSize GetTabbedTextExtent(const char* text, int count, int tabCount,
                              const int* tabStops) override;
    void ResetClip() override;
    int IntersectClipRect(int left, int top, int right, int bottom) override;
    TwkDC* GetDC() override { return dc; }
    // Both halves are looked up through dc at each call, so the two getters follow when dc is
    // replaced. A TDC pointer fetched earlier does not, and has to be fetched again.
    TDC* GetAttributeDC() override { return dc->GetAttributeDC(); }
    TDC* GetOutputDC() override { return dc->GetOutputDC(); }
    bool DPtoLP(TPoint* points, int count) override;
    bool LPtoDP(TPoint* points, int count) override;
    int DrawText(const char* text, int count, const TRect& rect, uint16_t format) override;
    int GetDeviceCaps(int index) override;
    TColor GetTextColor() override;
    bool LineTo(int newX, int newY) override;
    bool MoveTo(int newX, int newY) override;
    bool Rectangle(int left, int top, int right, int bottom) override;
    bool RestoreDC(int index) override;
    int SaveDC() override;
    int SelectClipRgn(const TRect* region) override;
    // The selecting calls record nothing in this class. RestoreBrush, RestoreFont and RestorePen
    // therefore depend entirely on what dc remembers of the selection.
    void SelectBrush(const TBrush& brush) override { dc->SelectBrush(brush); }
    void SelectPen(const TPen& pen) override { dc->SelectPen(pen); }
    void SelectFont(const TFont& font) override { dc->SelectFont(font); }
    void SelectPalette(const TPalette& palette, bool force) override {
        dc->SelectPalette(palette, force);
    }
    void SelectStockObject(int index) override;
    void RestoreBrush() override { dc->RestoreBrush(); }
    void RestoreFont() override { dc->RestoreFont(); }
    void RestorePen() override { dc->RestorePen(); }
    // The result is dc's own, and no copy of the colour or mode is kept here, so a change made
    // directly on the pair cannot leave this class out of step.
    TColor SetBkColor(TColor color) override { return dc->SetBkColor(color); }
    int SetBkMode(int mode) override { return dc->SetBkMode(mode); }
    unsigned SetTextAlign(uint16_t flags) override;
    TColor SetTextColor(TColor color) override { return dc->SetTextColor(color); }
    bool GetTextMetrics(TEXTMETRIC& metrics) override;
    int SetMapMode(int mode) override { return dc->SetMapMode(mode); }
    bool SetWindowExt(int cx, int cy) override { return dc->SetWindowExt(cx, cy); }
    bool SetWindowOrg(int wx, int wy) override { return dc->SetWindowOrg(wx, wy); }
    bool OffsetWindowOrg(int dx, int dy) override { return dc->OffsetWindowOrg(dx, dy); }
    bool SetViewportExt(int cx, int cy) override { return dc->SetViewportExt(cx, cy); }
    bool SetViewportOrg(int vx, int vy) override { return dc->SetViewportOrg(vx, vy); }
    bool TextOut(const char* text, int count) override;
    void RealizeFonts(int xNum, int xDenom, int yNum, int yDenom) override;
    void SelectFormat(int number) override;

    // Null until a pair is supplied. The member is public and the inline overrides read it anew
    // each time, so replacing it redirects them immediately.
    TwkDC* dc = nullptr;
    TwkPtrArray<TFont> fonts{10, 10};

private:
    void DeleteFonts();
};

}  // namespace kep
