#pragma once
// The data source a report is printed from: the report's relation mask, its selection, the
// engine's report pass, and only the moves printing needs (the first record, and the next
// record or combination of linked records that fulfils the selection).

#include <cstdint>

#include "webext/server/data_source.h"

namespace kep {

class TRynReportSource : public TRynDataSource {
public:
    explicit TRynReportSource(uint8_t relation) : TRynDataSource(relation) {}
    TRynReportSource(TableHdl table, bool borrowed) : TRynDataSource(table, borrowed) {}

    int StartReport() override;
    void EndReport() override;
    void PrepareRun(int32_t mask) override { relationMask = static_cast<uint32_t>(mask); }
    // Only 1: the next matching record; 0, or the engine's negative answer at the end.
    int MoveBy(int32_t n) override;
    // Only mtFirst: 1 when the first record matches, else as MoveBy(1).
    int MoveTo(int32_t target) override;
    // A text that does not compile leaves no selection: every record is taken.
    void SetSelection(const char* text) override;
    // Whether the text of the last SetSelection held a condition that does not compile.
    bool SelectionRefused() const override { return refused; }

    uint32_t GetRelationMask() const { return relationMask; }
    bool HasSelection() const { return selection[0] != 0; }

private:
    // 0 when the current record fulfils the selection.
    int32_t EvalSelection();

    char selection[256] = {};
    bool refused = false;
    uint32_t relationMask = 0;
    int32_t lastSelection = 0;
};

}  // namespace kep
