#pragma once
// Plain text on a character grid: positions in logical units become line breaks and spaces,
// so that a page laid out for paper comes out as a text file with the same arrangement.

#include "webext/foundation/sgml_context.h"

namespace kep {

class TTextualContext : public TSgmlContext {
public:
    TTextualContext(const char* name, THugeStream* stream, bool oem);

    int GetLineHeight() override { return cellHeight; }
    TSize GetTextExtent(const char* text, int count) override;
    TSize GetTabbedTextExtent(const char* text, int count, int tabCount,
                              const int* tabStops) override;
    TwkDC* GetDC() override;
    unsigned SetTextAlign(uint16_t flags) override;
    bool GetTextMetrics(TEXTMETRIC& metrics) override;
    bool TextOut(const char* text, int count) override;
    void GotoXY(int x, int y) override;
    virtual void SetCharCell(int width, int height);
    virtual void WriteRaw(const char* text, int count);

    uint8_t oem = 0;
    THugeStream* stream = nullptr;
    int32_t row = 0;
    int32_t column = 0;
    int32_t gridX = 0;
    int32_t gridY = 0;
    uint16_t textAlign = 0;
    int32_t cellWidth = 16;
    int32_t cellHeight = 42;

protected:
    void Write(const char* text);
    void Write(const char* text, int count);
    // x moved left for centred or right-aligned text of `count` characters.
    void AlignX(int count);
};

}  // namespace kep
