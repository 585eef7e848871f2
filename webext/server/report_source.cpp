/*
 * Walks a table's records and their linked combinations for a report, stopping where the selection
 * evaluates to 0; MoveTo starts the walk, MoveBy continues it, and lastSelection carries each
 * result into the next linked read.
 */
#include "webext/server/report_source.h"

#include <string_view>

namespace kep {

int TRynReportSource::StartReport() {
    RynTableStartReport(table, relationMask);
    return 0;
}

void TRynReportSource::EndReport() {
    RynTableEndReport(table);
}

void TRynReportSource::SetSelection(const char* text) {
    refused = false;
    if (!text || RynTokenizeSelection(table, selection, text) != 0) {
        selection[0] = 0;
        // Blank text such as " \t" is no refusal, though it too may leave no selection.
        refused = text && std::string_view(text).find_first_not_of(" \t") != std::string_view::npos;
    }
}

int32_t TRynReportSource::EvalSelection() {
    return HasSelection() ? RynEvalSelection(table, selection) : 0;
}

int TRynReportSource::MoveBy(int32_t n) {
    if (n != 1) throw XDataSource("RynReportSource::MoveBy", 0, 0);
    for (;;) {
        // Linked combinations come first; the table itself moves only once they run out.
        if (RynTableReadNextLinked(table, static_cast<uint16_t>(lastSelection)) <= 0) {
            int32_t r = 0;
            do {
                r = RynTableMoveBy(table, 1);
            } while (r == 0);
            if (r < 0) return static_cast<int>(r);
        }
        lastSelection = EvalSelection();
        if (lastSelection == 0) return 0;
    }
}

int TRynReportSource::MoveTo(int32_t target) {
    if (target != mtFirst) throw XDataSource("RynReportSource::MoveTo", 0, 0);
    const int32_t r = RynTableFirst(table);
    if (r < 0) return static_cast<int>(r);
    if (r == 1) {
        lastSelection = EvalSelection();
        if (lastSelection == 0) return 1;
    }
    // A match found from here on answers 0, not 1.
    return MoveBy(1);
}

}  // namespace kep
