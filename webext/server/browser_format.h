#pragma once
// The table view of a form: columns (a field or a formula with a width, decimals and a
// heading) and a font, and their stored forms.

#include <cstdint>
#include <string>

#include "vortelle.h"
#include "webext/foundation/gdi_objects.h"
#include "webext/foundation/wk_collection.h"

namespace kep {

class TwkStream;

class TBrowserColumn : public TObject {
public:
    TBrowserColumn(const char* expression, int16_t width, int16_t decimals, const char* title);
    // Copies strings and numbers, not the compiled description.
    TBrowserColumn(const TBrowserColumn& other);
    // Reads the column record: title, expression, width, decimals.
    explicit TBrowserColumn(TwkStream& s);
    TBrowserColumn& operator=(const TBrowserColumn&) = delete;
    ~TBrowserColumn() override = default;

    virtual void Write(TwkStream& s);

    const std::string& GetExpression() const { return expression; }
    const std::string& GetTitle() const { return title; }
    // "NAME:40", or "PREIS:10:2" with decimals above 0.
    std::string Describe() const;
    // The cell of the current record: "" while the column has no compiled description.
    std::string GetCellText(TableHdl table) const;
    // Compiles the column into the engine's browse-column description; adds the relations
    // it reads to `relations`.  0, or the engine's answer (the column then shows "").
    int16_t Compile(TableHdl table, uint32_t& relations);

    int16_t width = 0;
    int16_t decimals = -1;

private:
    std::string title;
    std::string expression;
    std::string tokens;  // the compiled browse-column description, empty when none
};

class TBrowserFormat : public TwkCollection {
public:
    static constexpr int kStoredFontSize = 50;

    TBrowserFormat() : TwkCollection(10, 10) {}
    // Copies of the other's columns, with a zero font.
    explicit TBrowserFormat(const TBrowserFormat& other);
    // One column per field of the table, in field order.
    explicit TBrowserFormat(TableHdl table);
    // From a stream, with or without the font in front; `version` is not used by the columns.
    // A damaged record leaves the stream's error status set and the columns read before it.
    TBrowserFormat(TwkStream& s, int version, bool withFont);
    ~TBrowserFormat() override;

    void FreeItem(void* item) override;
    // Font, count (i16), columns.
    virtual void Write(TwkStream& s);
    // Count (i32), columns.
    virtual void WriteItems(TwkStream& s);

    TBrowserColumn* ColumnAt(int i) const { return static_cast<TBrowserColumn*>(At(i)); }
    // Null for a null expression; an index outside 0..count-1 appends.
    TBrowserColumn* InsertColumn(int index, const char* expression, int16_t width, int16_t decimals,
                                 const char* title);
    // False (nothing changed) for an index outside the columns.
    bool GetColumn(int index, std::string& expression, int16_t& width, int16_t& decimals,
                   std::string& title) const;
    std::string GetCellText(TableHdl table, int index) const;
    // The cells in order; a cell that would make the text reach `size` is left out.
    std::string GetRowText(TableHdl table, int size) const;
    // Compiles every column and gives the table the relations they read: 0, or the first
    // column's error.
    int16_t Compile(TableHdl table);
    void GetFont(LOGFONT& lf) const { lf = font; }
    void SetFont(const LOGFONT& lf) { font = lf; }

private:
    void ReadColumns(TwkStream& s, int count);
    LOGFONT font;
};

}  // namespace kep
