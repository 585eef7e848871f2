/*
 * Keeps the columns of a table view, turns each column's expression into the tokens the engine
 * evaluates, and stores or loads the list with its font. A format owns its columns, whether they
 * come from a table's fields, a stream, another format or InsertColumn. Compile has to run before
 * cells can be shown, because GetCellText evaluates only the tokens that Compile left behind; a
 * copied or loaded column starts without them. Loading reports failure through the stream's
 * status.
 */
#include "webext/server/browser_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "webext/foundation/wk_font.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

namespace {

int16_t readShort(TwkStream& s) {
    int v = 0;
    s.ReadShort(v);
    return static_cast<int16_t>(v);
}

// The stream hands over an array that must be released with delete[]; a null becomes an empty
// string.
std::string readString(TwkStream& s) {
    char* text = s.ReadString();
    std::string result = text ? text : "";
    delete[] text;
    return result;
}

// The font's stored layout is the first part of the foundation font record.
void writeFont(TwkStream& s, const LOGFONT& lf) {
    // The font is laid out at its full kStoredSize in memory, and only the first 50 bytes go to
    // the target. No length precedes them, so another kStoredFontSize would shift everything
    // stored after the font.
    TwkFont f;
    f.SetLogFont(lf);
    TMemStream m(TwkFont::kStoredSize, 16);
    f.StreamWrite(m);
    char bytes[TwkFont::kStoredSize] = {};
    m.Seek(0);
    m.ReadHuge(bytes, TwkFont::kStoredSize);
    s.Write(bytes, TBrowserFormat::kStoredFontSize);
}

void readFont(TwkStream& s, LOGFONT& lf) {
    char bytes[TwkFont::kStoredSize] = {};
    s.Read(bytes, TBrowserFormat::kStoredFontSize);
    // A failed read leaves the caller's font as it was.
    if (s.GetStatus() != stOk) return;
    TMemStream m(TwkFont::kStoredSize, 16);
    m.WriteHuge(bytes, TwkFont::kStoredSize);
    m.Seek(0);
    TwkFont f;
    f.StreamRead(m, 0);
    f.GetLogFont(lf);
}

}  // namespace

TBrowserColumn::TBrowserColumn(const char* expr, int16_t w, int16_t d, const char* t)
    : width(w), decimals(d), title(t ? t : ""), expression(expr ? expr : "") {}

TBrowserColumn::TBrowserColumn(const TBrowserColumn& other)
    : TObject(),
      width(other.width),
      decimals(other.decimals),
      title(other.title),
      expression(other.expression) {}

TBrowserColumn::TBrowserColumn(TwkStream& s) {
    title = readString(s);
    expression = readString(s);
    width = readShort(s);
    decimals = readShort(s);
}

// Must stay in step with the stream constructor, which reads these four values in the same order.
void TBrowserColumn::Write(TwkStream& s) {
    s.WriteString(title.c_str());
    s.WriteString(expression.c_str());
    s.WriteShort(width);
    s.WriteShort(decimals);
}

std::string TBrowserColumn::Describe() const {
    std::string text = expression + ":" + std::to_string(width);
    if (decimals > 0) text += ":" + std::to_string(decimals);
    return text;
}

std::string TBrowserColumn::GetCellText(TableHdl table) const {
    if (tokens.empty()) return "";
    char buffer[301] = {};
    if (RynTableGetBrowserCol(table, tokens.data(), buffer, 300) < 0) return "";
    return buffer;
}

// Old tokens are dropped first, so a column that fails to compile shows empty cells rather than
// results of an earlier expression. `relations` is extended once the analysis succeeds, even if
// tokenizing fails afterwards.
int16_t TBrowserColumn::Compile(TableHdl table, uint32_t& relations) {
    tokens.clear();
    uint16_t kind = 0;
    uint32_t used = 0;
    if (const int16_t r = RynAnalizeExpression(table, expression.c_str(), &kind, &used); r != 0)
        return r;
    relations |= used;
    // Only kind 1 is looked up as a field name. Field 3 with 2 decimals becomes "$3:0:2", and with
    // decimals -1 just "$3".
    const int16_t field = kind == 1 ? RynTableGetFieldNo(table, expression.c_str()) : 0;
    char text[257];
    if (field >= 1) {
        if (decimals >= 0)
            std::snprintf(text, sizeof text, "$%d:0:%d", field, decimals);
        else
            std::snprintf(text, sizeof text, "$%d", field);
    } else if (kind == 3) {
        if (decimals >= 0)
            std::snprintf(text, sizeof text, "(%s):0:%d", expression.c_str(), decimals);
        else
            std::snprintf(text, sizeof text, "(%s)", expression.c_str());
    } else if (decimals >= 0) {
        std::snprintf(text, sizeof text, "%s:0:%d ", expression.c_str(), decimals);
    } else {
        std::snprintf(text, sizeof text, "%s ", expression.c_str());
    }
    char buffer[256] = {};
    const int16_t r = RynTokenize(table, buffer, text);
    if (r == 0) {
        // The first byte is the length of the tokens, read as unsigned so that lengths above 127
        // stay positive. It is stored along with them: a length of 20 keeps 21 bytes.
        const auto length = static_cast<unsigned char>(buffer[0]);
        tokens.assign(buffer, static_cast<size_t>(length) + 1);
    }
    return r;
}

TBrowserFormat::TBrowserFormat(const TBrowserFormat& other) : TwkCollection(10, 10) {
    for (int i = 0; i < other.GetCount(); ++i) Insert(new TBrowserColumn(*other.ColumnAt(i)));
}

// A field whose specification can't be read is skipped, so a column's index need not be its field
// number minus 1. Decimals stay -1 for types without their own case, which makes Compile leave out
// the decimals part.
TBrowserFormat::TBrowserFormat(TableHdl table) : TwkCollection(10, 10) {
    const int16_t fields = RynTableGetNumFields(table);
    for (int16_t n = 1; n <= fields && GetCount() < MaxCollectionSize; ++n) {
        FieldSpec spec{};
        if (RynTableGetFieldSpec(table, n, &spec) != 0) continue;
        int16_t width = 10;
        int16_t decimals = -1;
        switch (spec.Type) {
            case 1:
                width = static_cast<int16_t>(std::min<int>(spec.Size.Length, 40));
                break;
            case 3:
                decimals = 2;
                break;
            case 4:
                width = 5;
                decimals = 0;
                break;
            case 2:
                width = 6;
                decimals = 0;
                break;
            case 9:
                width = 8;
                decimals = 0;
                break;
            default:
                break;
        }
        spec.Name[sizeof spec.Name - 1] = '\0';
        Insert(new TBrowserColumn(spec.Name, width, decimals, spec.Name));
    }
}

TBrowserFormat::TBrowserFormat(TwkStream& s, int, bool withFont) : TwkCollection(10, 10) {
    if (withFont) readFont(s, font);
    const int16_t count = readShort(s);
    if (s.GetStatus() == stOk) ReadColumns(s, count);
}

void TBrowserFormat::ReadColumns(TwkStream& s, int count) {
    // The count comes from the stream and is checked before anything is allocated. Zero is valid
    // and reads nothing.
    if (count < 0 || count > MaxCollectionSize) {
        s.Error(stReadError, 0);
        return;
    }
    for (int i = 0; i < count; ++i) {
        auto* column = new TBrowserColumn(s);
        if (s.GetStatus() != stOk) {
            // The collection does not own this column yet, so it is deleted here.
            delete column;
            return;
        }
        Insert(column);
    }
}

TBrowserFormat::~TBrowserFormat() {
    // Has to happen in this destructor: once it ends, virtual calls no longer reach this class's
    // FreeItem.
    FreeAll();
}

void TBrowserFormat::FreeItem(void* item) {
    delete static_cast<TBrowserColumn*>(item);
}

void TBrowserFormat::Write(TwkStream& s) {
    writeFont(s, font);
    s.WriteShort(GetCount());
    for (int i = 0; i < GetCount(); ++i) ColumnAt(i)->Write(s);
}

void TBrowserFormat::WriteItems(TwkStream& s) {
    const auto n = static_cast<uint32_t>(GetCount());
    // Lowest byte first on every machine: 300 is written as 2C 01 00 00. The stream constructor
    // expects a 16-bit count, so it cannot read this form.
    const unsigned char b[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                static_cast<unsigned char>(n >> 16),
                                static_cast<unsigned char>(n >> 24)};
    s.Write(b, 4);
    for (int i = 0; i < GetCount(); ++i) ColumnAt(i)->Write(s);
}

TBrowserColumn* TBrowserFormat::InsertColumn(int index, const char* expression, int16_t width,
                                             int16_t decimals, const char* title) {
    if (!expression || GetCount() >= MaxCollectionSize) return nullptr;
    auto* column = new TBrowserColumn(expression, width, decimals, title);
    if (index < 0 || index >= GetCount())
        Insert(column);
    else
        AtInsert(index, column);
    return column;
}

bool TBrowserFormat::GetColumn(int index, std::string& expression, int16_t& width,
                               int16_t& decimals, std::string& title) const {
    if (index < 0 || index >= GetCount()) return false;
    const TBrowserColumn* c = ColumnAt(index);
    expression = c->GetExpression();
    width = c->width;
    decimals = c->decimals;
    title = c->GetTitle();
    return true;
}

std::string TBrowserFormat::GetCellText(TableHdl table, int index) const {
    if (index < 0 || index >= GetCount()) return "";
    return ColumnAt(index)->GetCellText(table);
}

std::string TBrowserFormat::GetRowText(TableHdl table, int size) const {
    std::string row;
    for (int i = 0; i < GetCount(); ++i) {
        std::string cell = ColumnAt(i)->GetCellText(table).substr(0, 300);
        // A cell left out does not end the loop. With size 10 and cells of 4, 6 and 3 characters,
        // the second would reach 10 and is dropped, while the third still fits and gives 7.
        if (static_cast<int>(row.size() + cell.size()) < size) row += cell;
    }
    return row;
}

// On an error the columns before the failing one keep their new tokens, and the table's relation
// set is left unchanged.
int16_t TBrowserFormat::Compile(TableHdl table) {
    uint32_t relations = 0;
    for (int i = 0; i < GetCount(); ++i) {
        if (const int16_t r = ColumnAt(i)->Compile(table, relations); r != 0) return r;
    }
    RynTableSetRelationSet(table, relations);
    return 0;
}

}  // namespace kep
