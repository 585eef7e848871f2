#pragma once
// Device-context pairs: an output context that receives the drawing and an attribute
// context that answers metric questions and follows every state change, so that measuring
// and drawing agree.  The pair owns neither; its subclasses own what they create.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "webext/foundation/gdi_objects.h"
#include "webext/foundation/geometry.h"
#include "webext/foundation/wk_object.h"

namespace kep {

class TwkDC : public TObject {
public:
    TwkDC() = default;
    TwkDC(TDC* output, TDC* attribute) : outputDC(output), attributeDC(attribute) {}

    virtual TDC* GetAttributeDC() { return attributeDC; }
    virtual TDC* GetOutputDC() { return outputDC; }
    virtual int DrawText(const char* text, int count, const TRect& rect, uint16_t format);
    virtual TColor GetTextColor();
    virtual bool TextOut(int x, int y, const char* text, int count);

    void SelectBrush(const TBrush& brush);
    void SelectPen(const TPen& pen);
    void SelectFont(const TFont& font);
    void SelectPalette(const TPalette& palette, bool forceBackground);
    void RestoreBrush();
    void RestorePen();
    void RestoreFont();
    void RestorePalette() {}
    int SetMapMode(int mode);
    bool SetWindowOrg(int x, int y);
    bool SetWindowExt(int cx, int cy);
    bool SetViewportOrg(int x, int y);
    bool SetViewportExt(int cx, int cy);
    bool OffsetWindowOrg(int dx, int dy);
    TColor SetTextColor(TColor color);
    TColor SetBkColor(TColor color);
    int SetBkMode(int mode);
    void SetTextAlign(uint16_t flags);
    // A rectangle in device units; null selects no clipping.
    int SelectClipRgn(const TRect* region);

protected:
    // The two are different devices.
    bool Different() const {
        return outputDC && attributeDC && outputDC->handle() != attributeDC->handle();
    }
    template <class F>
    void Both(F f) {
        if (Different()) f(*outputDC);
        if (attributeDC) f(*attributeDC);
        else if (outputDC) f(*outputDC);
    }

    TDC* outputDC = nullptr;
    TDC* attributeDC = nullptr;

private:
    // What the Select operations replaced, for the Restore operations.
    struct Saved {
        bool pen = false, brush = false, font = false;
        platform::gdi::Pen oldPen;
        platform::gdi::Brush oldBrush;
        platform::gdi::FontSpec oldFont;
    };
    Saved savedOutput, savedAttribute;
    Saved& SavedOf(TDC& dc) { return &dc == outputDC && Different() ? savedOutput : savedAttribute; }
};

// A window's context.  A server has no windows: the window is a bitmap of the given size
// (a display's by default), white, that the caller may read back.
class TwkWindowDC : public TwkDC {
public:
    explicit TwkWindowDC(void* window, int width = 1024, int height = 768);
    ~TwkWindowDC() override;

    void* window = nullptr;

private:
    std::unique_ptr<TDC> own;
};

// A context that this process creates from a printer's names: the device "PDF" writes the
// file named by `port` (or by `device` when no port is given); any other device is a
// memory bitmap of the display's size.
class TwkCreatedDC : public TwkDC {
public:
    TwkCreatedDC(const char* driver, const char* device, const char* port,
                 int paperWidth = 2100, int paperHeight = 2970);
    ~TwkCreatedDC() override;

private:
    std::unique_ptr<TDC> own;
};

// Records a metafile; a reference context (not owned) answers the metric questions, since
// a metafile cannot measure text.
class TMetaDC : public TwkDC {
public:
    // An empty file name keeps the metafile in memory only.
    TMetaDC(const char* fileName, TDC* referenceDC);
    ~TMetaDC() override;

    // Ends the recording and returns the metafile (written to the file as well when one was
    // named); afterwards nothing is recorded.
    std::vector<uint8_t> Close();
    // Lays the text out itself, word by word within rect; stops after `count` characters.
    int DrawText(const char* text, int count, const TRect& rect, uint16_t format) override;

private:
    std::unique_ptr<TDC> own;
    std::string fileName;
};

// Owns one drawing object when told to.
class TwkGdiObject : public TObject {
public:
    TwkGdiObject() = default;
    TwkGdiObject(TObject* handle, int autoDelete) : handle(handle), owned(autoDelete == 1) {}
    ~TwkGdiObject() override {
        if (owned) delete handle;
    }
    TwkGdiObject(const TwkGdiObject&) = delete;
    TwkGdiObject& operator=(const TwkGdiObject&) = delete;

    TObject* handle = nullptr;
    bool owned = false;
};

}  // namespace kep
