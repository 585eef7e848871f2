#pragma once
// Multi-line text behind memo fields and formatted-text elements: lines with their vertical
// extent, edited, re-wrapped to a width measured through an output context, drawn page by
// page and stored in a stream.

#include <cstdint>
#include <string>

#include "platform/gdi/dc.h"
#include "webext/foundation/geometry.h"
#include "webext/foundation/wk_collection.h"

namespace kep {

class TSgmlContext;
class THugeStream;

struct TTextPos {
    int32_t column = 0;
    int32_t line = 0;
    bool operator==(const TTextPos&) const = default;
};

class TFormattedLine {
public:
    TFormattedLine(int capacity, int bottom);
    TFormattedLine(const char* text, int length, int bottom);
    TFormattedLine(const TFormattedLine&) = default;

    void Put(int pos, const char* text, int length);
    int Length() const { return static_cast<int>(text.size()); }
    bool EndsParagraph() const { return !text.empty() && text.back() == '\n'; }

    int32_t bottom = 0;
    std::string text;
    int32_t capacity = 0;
};

class TFormattedText {
public:
    TFormattedText(int limit = 10, int delta = 10);
    TFormattedText(const char* text, int lineLength);
    TFormattedText(const TFormattedText& other);
    TFormattedText& operator=(const TFormattedText&) = delete;

    // Throws TXBase "Text too big for the editor." when the list is full.
    void InsertLine(int index, TFormattedLine* line);
    void DeleteLine(int index);
    void AddLine(const char* text, int length);
    void Clear();
    int LineHeight(int index) const;
    int GetLength() const;
    char GetChar(TTextPos pos) const;
    void SetTabStops(int count, const int* stops);
    int LineCount() const { return lines.GetCount(); }
    TFormattedLine* Line(int index) const { return lines.At(index); }
    // The whole text.
    std::string Text() const;

    bool NextPos(TTextPos& pos) const;
    bool PrevPos(TTextPos& pos) const;
    TTextPos Advance(TTextPos from, int count) const;

    int GetText(TTextPos from, TTextPos to, char* buffer, int length) const;
    int GetWordAt(TTextPos pos, char* buffer, int length) const;
    void DeleteText(TTextPos from, TTextPos to);
    void BreakLine(TTextPos pos, const char* text);
    bool Find(const char* text, TTextPos& pos, bool ignoreCase, bool backwards) const;
    void InsertText(TSgmlContext& context, TTextPos& from, TTextPos& to, char* buffer,
                    int capacity, int width, TTextPos& caret, TTextPos& end);
    void Format(TSgmlContext& context, int width, bool fromStart);
    int Draw(TSgmlContext& context, TRect& rect, int& charPos, int align);

    void StreamWrite(THugeStream& s) const;
    void StreamRead(THugeStream& s);
    void WriteText(THugeStream& s, bool oem) const;
    void ReadText(THugeStream& s, bool oem);

    TwkPtrArray<TFormattedLine> lines;
    uint8_t wrap = 0;
    int32_t tabCount = 1;
    int32_t tabStop = 100;
    int32_t firstDirtyLine = 0;

private:
    void InsertString(TSgmlContext& context, TTextPos& from, TTextPos& to, std::string text,
                      int width, TTextPos& caret, TTextPos& end);
    // Length of the first piece of `s` that fits `width` (word wrap).
    std::size_t BreakPoint(TSgmlContext& context, const std::string& s, int width) const;
    void AppendChunks(THugeStream& s, int32_t count, bool oem);
};

using TDC = platform::gdi::Dc;

// Prints a formatted text on pages of a device context: a header line with the title and the
// page number, then the text wrapped to the body width.
class TFormattedPrintOut {
public:
    TFormattedPrintOut(const char* title, TFormattedText& text, const char* face, int sizePoints,
                       int left, int top, int right, int bottom);
    ~TFormattedPrintOut();
    TFormattedPrintOut(const TFormattedPrintOut&) = delete;
    TFormattedPrintOut& operator=(const TFormattedPrintOut&) = delete;

    void SetPrintParams(TDC* dc, TSize pageSize);
    bool HasPage(int page) const { return page >= 1 && page <= pageCount; }
    void PrintPage(int page);

    int pageCount = 999;

private:
    std::string title;
    TFormattedText& text;
    std::string face;
    int sizePoints;
    TRect margins;
    TDC* dc = nullptr;
    TSgmlContext* context = nullptr;
    int headerHeight = 0;
    TRect body;
    uint8_t oldWrap = 0;
    bool wrapSaved = false;
    platform::gdi::FontSpec headerFont, bodyFont;
};

}  // namespace kep
