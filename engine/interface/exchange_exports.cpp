// Exports of browse columns, the record exchange with files and the bulk replacement.

#include <cstring>

#include "engine/interface/export_support.h"
#include "engine/interface/record_statements.h"

using namespace vortelle;

RYN_EXPORT int16_t RynTableGetBrowserCol(TableHdl table, const void* column, char* buffer,
                                         uint16_t size) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        if (buffer != nullptr) std::memset(buffer, 0, size);
        TableCursor* c = CursorOf(table);
        if (c == nullptr || CursorRelation(*c) == nullptr) return kBadTable;
        TokenString tokens;
        if (column != nullptr) {
            const auto* bytes = static_cast<const uint8_t*>(column);
            tokens.assign(reinterpret_cast<const char*>(bytes + 1), bytes[0]);
        }
        LoadCursorIntoRelation(table);
        const std::string text = BrowseColumnText(tokens);
        LoadCursorForRead(table);
        TextOut(buffer, size, text);
        return 0;
    });
}
