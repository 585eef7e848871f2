/*
 * Loads, saves and prints banded reports. A report is a mask whose pages are the bands, in the
 * order report header, page header, group headers from the outermost in, body bands, group footers
 * from the innermost out, page footer, report footer; the printing code finds a band by its index.
 * Print prepares the data source, variables and conditions, then calls PrintPage for one page
 * after another until the phase is 3. PrintPage runs a state machine kept in `state`, where
 * PrintBand also leaves the point at which a full page broke off. Print sets `source`, `compiler`
 * and `state` for the run and clears them at its end, so the band methods depend on being called
 * within it.
 */
#include "webext/server/report.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <tuple>
#include <vector>

#include "webext/foundation/sgml_context.h"
#include "webext/foundation/spooler.h"
#include "webext/foundation/string_helpers.h"
#include "webext/foundation/wk_stream.h"
#include "webext/server/data_source.h"
#include "webext/server/mask_formulas.h"
#include "webext/server/ryn_mask.h"

namespace kep {

using namespace maskio;

// A report made for loading starts without a variable list; Load creates one when the file's
// version stores variables.
TReport::TReport(bool forLoading)
    : variables(forLoading ? nullptr : new TwkPtrArray<TReportVariable>(10, 10)) {}

TReport::~TReport() {
    delete variables;
    delete mask;
}

// Takes `v` over and deletes the old list. Passing the current list again must change nothing, or
// the report would keep a deleted one.
void TReport::SetVariables(TwkPtrArray<TReportVariable>* v) {
    if (v == variables) return;
    delete variables;
    variables = v;
}

// A group owns two pages of kind 1, its header and its footer, so the count is halved: two such
// pages make one group. The mask must exist.
int TReport::GroupCount() const {
    int groups = 0;
    for (int i = 0; i < mask->GetCount(); ++i)
        if (mask->PageAt(i)->pageKind == 1) ++groups;
    return groups / 2;
}

// Behind the last body band stand one footer per group, the page footer and the report footer.
// With 7 pages and 1 group this gives 7 - 1 - 3 = 3: the group header is page 2, the body page 3,
// the group footer page 4.
int TReport::LastBody() const {
    return mask->GetCount() - GroupCount() - 3;
}

int16_t TReport::LoadFile(const char* path) {
    TFileStream s(path, TFileStream::omRead);
    if (s.GetStatus() != 0) return -1;
    return Load(s);
}

int16_t TReport::SaveFile(const char* path) {
    // A save that fails keeps the report file as it was.
    return SaveFileWhole(path, -3, [this](THugeStream& s) { return Save(s); });
}

// Answers 0, -2 for a stream error or fewer than five pages, -3 for a wrong tag, -4 for a version
// out of range, or what the mask's ReadBody reports. A wrong tag or version leaves the report
// untouched; after a later error the fields read so far stay set.
int16_t TReport::Load(THugeStream& s) {
    char tag[6] = {};
    s.ReadHuge(tag, 6);
    if (s.GetStatus() != 0) return -2;
    if (std::memcmp(tag, "WRYNRP", 6) != 0) return -3;
    const uint16_t version = uint16_t(ReadI16(s));
    if (s.GetStatus() != 0) return -2;
    if (version < kOldestMaskVersion || version > kMaskVersion) return -4;
    try {
        if (version > 28) title = ReadStr(s);
        if (version > 20) {
            paperFormat = ReadI16(s);
            pageSize.cx = ReadI16(s);
            pageSize.cy = ReadI16(s);
            orientation = ReadI16(s);
        } else {
            // Files up to version 20 store no paper data, so these fixed values stand in for it.
            paperFormat = 9;
            pageSize = {2100, 2970};
            orientation = 1;
        }
        margins = ReadRect(s);
        columns = ReadI16(s);
        columnGap.x = ReadI16(s);
        columnGap.y = ReadI16(s);
        accessPath = ReadStr(s);
        selection = ReadStr(s);
        if (version > 20) {
            auto* vars = new TwkPtrArray<TReportVariable>(10, 10);
            SetVariables(vars);
            const int count = uint16_t(ReadI16(s));
            // The stream status is tested in the loop and again before the insert, so a truncated
            // file neither runs through a bogus count nor adds a half-read variable.
            for (int i = 0; i < count && s.GetStatus() == 0; ++i) {
                const std::string name = ReadStr(s);
                const uint8_t type = ReadU8(s);
                if (s.GetStatus() == 0) vars->Insert(new TReportVariable(name.c_str(), type));
            }
        }
        if (s.GetStatus() != 0) {
            // The old mask goes even on an error, so that bands of the earlier report are not
            // combined with the fields just read.
            CreateMask(true);
            return -2;
        }
        CreateMask(true);
        const int16_t r = mask->ReadBody(s, version);
        // The steps for old versions run before `r` is looked at, so they must cope with however
        // few pages a broken body delivered.
        if (version < 21)
            for (int i = 0; i < mask->GetCount(); ++i) mask->PageAt(i)->SetColor(0xFFFFFF);
        if (version < 24) {
            const int count = mask->GetCount();
            // Before version 24 the group pages stood behind the five fixed ones. This loop moves
            // them in front of the body: with 7 pages, 0 1 2 3 4 5 6 becomes 0 1 5 6 2 3 4.
            for (int i = 5; i < count; ++i) {
                void* page = mask->At(i);
                mask->AtDelete(i);
                mask->AtInsert(i - 3, page);
            }
            if (count >= 3) {
                // The old body page, now third from the end, goes to the middle between group
                // headers and group footers: 0 1 5 6 2 3 4 becomes 0 1 5 2 6 3 4. With five pages
                // it returns to its own place.
                void* page = mask->At(count - 3);
                mask->AtDelete(count - 3);
                mask->AtInsert(std::min(count / 2, mask->GetCount()), page);
            }
            for (int i = 0; i < mask->GetCount(); ++i)
                for (int j = 0; j < mask->PageAt(i)->GetCount(); ++j)
                    if (mask->PageAt(i)->ElementAt(j)->kind == ekPicture)
                        mask->PageAt(i)->ElementAt(j)->style = 6;
        }
        if (r != 0) return r;
        if (s.GetStatus() != 0) return -2;
        return mask->GetCount() > 4 ? 0 : -2;
    } catch (const TXBase&) {
        return -2;
    }
}

// Writes the newest layout, so the order of the fields must match the branches Load takes for
// kMaskVersion. A missing variable list is stored as a count of 0. The answer is -2 when the tag
// or version cannot be written and -3 for a later stream error.
int16_t TReport::Save(THugeStream& s) {
    s.WriteHuge("WRYNRP", 6);
    WriteI16(s, kMaskVersion);
    if (s.GetStatus() != 0) return -2;
    WriteStr(s, title);
    WriteI16(s, paperFormat);
    WriteI16(s, pageSize.cx);
    WriteI16(s, pageSize.cy);
    WriteI16(s, orientation);
    WriteRect(s, margins);
    WriteI16(s, columns);
    WriteI16(s, columnGap.x);
    WriteI16(s, columnGap.y);
    WriteStr(s, accessPath);
    WriteStr(s, selection);
    const int count = variables ? variables->GetCount() : 0;
    WriteI16(s, count);
    for (int i = 0; i < count; ++i) {
        WriteStr(s, variables->At(i)->name);
        WriteU8(s, variables->At(i)->type);
    }
    if (mask) mask->WriteBody(s);
    return s.GetStatus() != 0 ? -3 : 0;
}

// Relies on CompileConditions having run: a condition with text other than blanks but no first
// token is one that did not compile.
bool TReport::ConditionRefused() const {
    for (int i = 0; i < mask->GetCount(); ++i) {
        const TMaskPage* page = mask->PageAt(i);
        if (page->conditionTokens[0] == 0 &&
            page->condition.find_first_not_of(" \t") != std::string::npos)
            return true;
    }
    return false;
}

// False without a source or without a first record; without a compiler the selection is not
// tested. The source is left on its first record.
bool TReport::FirstRecordMatches(TDataSource* s, TCompiler* c) {
    if (!s || s->MoveTo(mtFirst) < 0) return false;
    return !c || c->CheckSelection(s, selection.c_str());
}

void TRynCompiler::SetPageNo(int n) {
    RynVarsSetPageNo(uint16_t(n));
}

void TRynCompiler::IncPageNo() {
    RynVarsIncPageNo();
}

void TRynCompiler::ResetStatFuncs(int level) {
    RynVarsResetStatFuncs(uint16_t(level));
}

void TRynCompiler::UpdateStatFuncs() {
    RynVarsUpdateStatFuncs();
}

// An empty expression accepts the record, while one that does not compile refuses it.
bool TRynCompiler::CheckSelection(TDataSource* source, const char* expression) {
    if (!expression || !*expression) return true;
    const TableHdl table = source ? source->GetTableHandle() : 0;
    char tokens[kTokenSize] = {};
    if (Formulas().TokenizeSelection(table, tokens, expression) != 0) return false;
    return Formulas().EvalSelection(table, tokens) >= 0;
}

// Puts the elements of each band into reading order, since PrintElements goes through them by
// index. Positions are compared by grid cell, 42 units high and 25 wide, so small offsets do not
// split a line: tops of 3 and 40 both fall in row 0, a top of 42 in row 1. Elements in the same
// cell keep their order.
void TReport::SortElements() {
    for (int i = 0; i < mask->GetCount(); ++i) {
        TMaskPage* page = mask->PageAt(i);
        std::vector<TMaskElement*> items;
        for (int j = 0; j < page->GetCount(); ++j) items.push_back(page->ElementAt(j));
        std::stable_sort(items.begin(), items.end(), [](TMaskElement* a, TMaskElement* b) {
            const TRect ra = a->GetRect(), rb = b->GetRect();
            if (ra.top / 42 != rb.top / 42) return ra.top / 42 < rb.top / 42;
            return ra.left / 25 < rb.left / 25;
        });
        for (int j = 0; j < int(items.size()); ++j) page->AtPut(j, items[std::size_t(j)]);
    }
}

// Stores the group values of the current record for the next comparison. With `compare`,
// changedLevel becomes the outermost level whose value differs from the stored one, or INT_MAX
// when none does; inner levels count as changed with it. All levels are stored even after a change
// is found, or the next record would be compared with stale values.
void TReport::StoreGroupValues(bool compare) {
    const int g = GroupCount();
    if (compare) state->changedLevel = INT_MAX;
    for (int level = 1; level <= g; ++level) {
        char value[256] = {};
        if (auto* header = dynamic_cast<TGroupPage*>(mask->PageAt(1 + level)))
            header->GetGroupValue(value, 255);
        const char* old = static_cast<const char*>(state->groupValues.At(level - 1));
        if (compare && state->changedLevel == INT_MAX && (!old || std::strcmp(old, value) != 0))
            state->changedLevel = level;
        StrFree(static_cast<char*>(state->groupValues.At(level - 1)));
        state->groupValues.AtPut(level - 1, StrDup(value));
    }
}

// Repeated printing of one band stays within one table, so consecutive records become rows of it.
// The callers set lastBand after printing; until then it must still name the band whose table is
// to be closed.
void TReport::SwitchTable(TSgmlContext& c, int band) {
    if (band == state->lastBand) return;
    if (state->lastBand >= 0 && state->lastBand < mask->GetCount() &&
        mask->PageAt(state->lastBand)->layout == 1)
        c.EndTable();
    if (mask->PageAt(band)->layout == 1) c.BeginTable(mask->PageAt(band)->color);
}

// Prints a band from where `state` says it broke off, moving on through the columns of the page.
// True means it is finished or has nothing to print, and after printing `x` and `y` stand at its
// end. False means the page is full: the element index and continuation are kept in `state`, and
// the caller must ask for the same band again on the next page.
bool TReport::PrintBand(TSgmlContext& c, int band, int& x, int& y) {
    TMaskPage* page = mask->PageAt(band);
    if (page->height < 1 || page->GetCount() == 0 || page->EvalCondition() > 0) return true;
    const int cols = ColumnCount();
    // The gap is added once because there is one gap fewer than columns. A page 2100 wide with
    // margins of 100 and two columns 50 apart gives (1900 + 50) / 2 - 50 = 925.
    const int columnWidth =
        int16_t((pageSize.cx - margins.left - margins.right + columnGap.x) / cols - columnGap.x);
    TPrintParams p(x, y, x + columnWidth, printArea.bottom, false);
    // The continuation passes from `state` to the print parameters, so that just one of them holds
    // it; it goes back below if the page fills up.
    p.continuation = state->resumeData;
    state->resumeData = nullptr;
    int16_t index = int16_t(state->resumeElement);
    while (index < page->GetCount() && p.x - margins.left < cols * (columnWidth + columnGap.x)) {
        // A band that does not fit waits for the next column, unless it has already begun or
        // stands at the top of a column. Without that last case a band taller than the column
        // would never start.
        if (state->resumeElement > 0 || p.continuation || p.y + page->height <= printArea.bottom ||
            p.y == printArea.top) {
            // The record enters the statistics before its first body band prints, so totals in
            // that band include it.
            if (band == FirstBody() && index == 0 && compiler) compiler->UpdateStatFuncs();
            SwitchTable(c, band);
            page->PrintElements(c, index, p);
            state->lastBand = band;
            state->resumeElement = index;
            if (index >= page->GetCount()) break;
        }
        p.x += columnWidth + columnGap.x;
        p.y = printArea.top;
        p.end = {p.x + columnWidth, printArea.bottom};
    }
    if (index >= page->GetCount()) {
        p.ClearContinuation();
        state->resumeElement = 0;
        x = p.x;
        y = p.end.y;
        return true;
    }
    state->resumeElement = index;
    state->resumeData = p.continuation;
    return false;
}

// Prints a page header or footer in a single pass: what does not fit is dropped, and the resume
// point of a broken-off band is left alone.
void TReport::PrintFixed(TSgmlContext& c, int band, int x, int& y, TPoint limit) {
    TMaskPage* page = mask->PageAt(band);
    if (page->GetCount() == 0) return;
    TPrintParams p(x, y, limit.x, limit.y, false);
    int16_t index = 0;
    SwitchTable(c, band);
    page->PrintElements(c, index, p);
    state->lastBand = band;
    p.ClearContinuation();
    y = p.end.y;
}

// Phase 0 is the start, 1 the run through the records, 2 the end of the data and 3 the finished
// report. Band and group level stay in `st` when the page fills up, so the next call repeats the
// interrupted step. The first page gets no page header, as phase 0 skips it.
void TReport::PrintPage(TSgmlContext& c, TReportDataPos& st) {
    state = &st;
    const int g = GroupCount();
    const int pf = PageFooter(), rf = ReportFooter();
    const int footerHeight = mask->PageAt(pf)->height;
    printArea = {margins.left, margins.top, pageSize.cx - margins.right,
                 pageSize.cy - margins.bottom - footerHeight};
    int x = printArea.left, y = printArea.top;
    if (st.phase == 0)
        st.phase = 1;
    else
        PrintFixed(c, 1, x, y, {printArea.right, printArea.bottom});
    bool full = false;
    while (!full && st.phase < 3) {
        const int band = st.band;
        if (band == 0) {
            if (!PrintBand(c, 0, x, y)) {
                full = true;
                break;
            }
            if (source->MoveTo(mtFirst) < 0) {
                st.band = rf;
                st.phase = 2;
            } else {
                mask->RelinkElements();
                st.band = 2;
            }
            st.groupLevel = g > 0 ? 1 : 0;
            st.changedLevel = g > 0 ? 1 : INT_MAX;
            StoreGroupValues(false);
        } else if (band == pf) {
            // The page footer's index serves here only as the turning point between records; the
            // footer itself is printed after the loop.
            st.band = st.phase == 2 ? rf : 2;
        } else if (band == rf) {
            if (!PrintBand(c, rf, x, y)) {
                full = true;
                break;
            }
            st.phase = 3;
        } else if (band >= 2 && band <= 1 + g) {
            // Starts at the outermost changed level; when no group changed, groupLevel is g + 1
            // and no header prints. Statistics of a level are not reset while its header is being
            // resumed from the previous page.
            for (; st.groupLevel <= g; ++st.groupLevel) {
                if (st.resumeElement == 0 && !st.resumeData && compiler)
                    compiler->ResetStatFuncs(st.groupLevel);
                if (!PrintBand(c, 1 + st.groupLevel, x, y)) {
                    full = true;
                    break;
                }
            }
            if (!full) st.band = FirstBody();
        } else if (band >= FirstBody() && band <= LastBody()) {
            if (!PrintBand(c, band, x, y)) {
                full = true;
                break;
            }
            if (band < LastBody()) {
                st.band = band + 1;
                continue;
            }
            // The source has to move on before the group footers, because only the next record
            // shows which groups have ended. At the end of the data all of them have, hence
            // changedLevel 1.
            if (source->MoveBy(1) < 0)
                st.phase = 2;
            else
                mask->RelinkElements();
            if (st.phase == 2)
                st.changedLevel = 1;
            else
                StoreGroupValues(true);
            st.groupLevel = g;
            st.band = pf - g;
        } else {
            // group footers, innermost first
            for (; st.groupLevel >= 1 && st.groupLevel >= st.changedLevel; --st.groupLevel)
                if (!PrintBand(c, pf - st.groupLevel, x, y)) {
                    full = true;
                    break;
                }
            if (!full) {
                st.band = pf;
                st.groupLevel = st.changedLevel == INT_MAX ? g + 1 : st.changedLevel;
            }
        }
    }
    int footerTop = pageSize.cy - margins.bottom - footerHeight;
    PrintFixed(c, pf, x, footerTop, {pageSize.cx - margins.right, pageSize.cy - margins.bottom});
    // A table does not span pages. Setting lastBand to -1 makes the next page open its own.
    if (st.lastBand >= 0 && mask->PageAt(st.lastBand)->layout == 1) c.EndTable();
    st.lastBand = -1;
}

namespace {

// A formula whose value is `text`: quoted pieces, the double quotes in it as '"' between.
// The text is cut where the formula would grow past what a formula holds.
std::string TextFormula(const std::string& text) {
    // One character is kept for the closing quote, and a replaced quote goes in whole or not at
    // all, so the cut never leaves an open piece. The text a"b becomes "a"+'"'+"b".
    constexpr size_t kRoom = 250;
    std::string formula = "\"";
    for (char ch : text) {
        const std::string next = ch == '"' ? "\"+'\"'+\"" : std::string(1, ch);
        if (formula.size() + next.size() + 1 > kRoom) break;
        formula += next;
    }
    return formula + "\"";
}

}  // namespace

// Reads the values that variables of the report's names have before the run. Print must call this
// before StartVarSection and sets the values again once the report's own variables are defined.
std::vector<std::pair<std::string, std::string>> TReport::CarriedValues() const {
    std::vector<std::pair<std::string, std::string>> carried;
    const TableHdl table = source->GetTableHandle();
    for (int i = 0; variables && i < variables->GetCount(); ++i) {
        const TReportVariable* v = variables->At(i);
        if ((v->type != 'R' && v->type != 'S') || v->name.empty()) continue;
        // Only a variable of that name counts: the name alone compiles into one variable token.
        char tokens[kTokenSize] = {};
        if (Formulas().Tokenize(table, tokens, v->name.c_str()) != 0 || tokens[0] != 3 ||
            static_cast<uint8_t>(tokens[1]) != 0xFF)
            continue;
        char text[256] = {};
        if (Formulas().Solve(table, text, tokens, sizeof text - 1, 6) != 0) continue;
        // The value goes over as a number or a quoted text written here, never as the
        // variable's own text read as a formula.
        if (v->type == 'S') {
            carried.emplace_back(v->name, TextFormula(text));
            continue;
        }
        std::string value = text;
        // A decimal comma becomes a point, and the whole text must then read as a number: "3,5" is
        // carried as 3.500000, while "1.234,5" is left out. The negated range test also drops NaN.
        std::replace(value.begin(), value.end(), ',', '.');
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (end == value.c_str() || *end != 0 || !(number > -1e15 && number < 1e15)) continue;
        char written[64];
        std::snprintf(written, sizeof written, "%.6f", number);
        carried.emplace_back(v->name, written);
    }
    return carried;
}

int TReport::Print(TDataSource* s, TCompiler* c, TSpooler& spooler) {
    // A report needs its five fixed bands; fewer would print with negative band indices.
    if (!mask || mask->GetCount() < 5 || !s) return -1;
    source = s;
    compiler = c;
    TRynCompiler engine;
    // The fallback compiler is local to this call, which is why `compiler` must be cleared before
    // returning.
    if (!compiler) compiler = &engine;
    std::string savedAccess;
    const bool switchAccess = !accessPath.empty();
    int result = 0;
    try {
        if (switchAccess) {
            savedAccess = source->GetAccess().substr(0, 12);
            source->SetAccess(accessPath.c_str());
        }
        SortElements();
        RynSetPrimaryTable(source->GetTableHandle());
        source->StartBlockOperation();
        relationMask = 0;
        // Collects the relations used by the elements of all bands, so that PrepareRun learns them
        // before the first record is read.
        for (int i = 0; i < mask->GetCount(); ++i)
            for (int j = 0; j < mask->PageAt(i)->GetCount(); ++j)
                relationMask |= mask->PageAt(i)->ElementAt(j)->GetUsedRelations();
        source->PrepareRun(int32_t(relationMask));
        source->SetSelection(selection.c_str());
        source->StartReport();
        const std::vector<std::pair<std::string, std::string>> carried = CarriedValues();
        StartVarSection();
        for (int i = 0; variables && i < variables->GetCount(); ++i)
            RynDefineNewVar(variables->At(i)->name.c_str(), variables->At(i)->type);
        for (const auto& [name, number] : carried) RynSetVar(name.c_str(), number.c_str());
        compiler->SetPageNo(1);
        mask->source = source;
        mask->CompileConditions();
        // A selection or a band's condition that does not compile (a field it names has gone
        // from the table) would take every record, the ones it leaves out too: such a report
        // prints nothing.
        if (source->SelectionRefused() || ConditionRefused())
            throw XDataSource("TReport::Print", 0, source->GetTableHandle());
        state = new TReportDataPos(GroupCount());
        spooler.SetMappingMode(0);
        spooler.StartDoc();
        int r = 0;
        do {
            if (!spooler.StartPage() || !spooler.GetContext()) {
                result = -1;
                break;
            }
            TSgmlContext& ctx = *spooler.GetContext();
            // The page context gets copies; the mask keeps its own formats for the following
            // pages.
            for (int i = 0; i < mask->formats.GetCount(); ++i)
                ctx.AddFormat(new TFormat(*mask->formats.At(i)));
            for (int i = 0; i < mask->GetCount(); ++i)
                if (mask->PageAt(i)->height > 0) {
                    ctx.SetPageColor(mask->PageAt(i)->color);
                    break;
                }
            // Where the report stands before the page, compared afterwards to detect a page that
            // brought it no further.
            const auto before = std::make_tuple(state->phase, state->band, state->groupLevel,
                                                state->resumeElement, source->GetRecNo());
            ctx.BeginPage();
            PrintPage(ctx, *state);
            RynStopSend();
            ctx.EndPage();
            r = spooler.EndPage(state->phase == 3);
            RynContSend();
            compiler->IncPageNo();
            // A band that fits no page would print empty pages for ever.
            if (state->phase != 3 && !state->resumeData &&
                before == std::make_tuple(state->phase, state->band, state->groupLevel,
                                          state->resumeElement, source->GetRecNo())) {
                result = -1;
                break;
            }
        } while (state->phase != 3 && r >= 0);
        spooler.EndDoc();
        // Any negative answer of EndPage ends the loop, but only -4 and -5 turn the result into a
        // failure.
        if (r == -4 || r == -5) result = -1;
    } catch (const XDataSource&) {
        result = -1;
    } catch (const TXBase&) {
        // An element that cannot be printed (a note of more lines than a text holds) breaks
        // the print off like a table that fails: the run is undone as after any other end.
        result = -1;
    }
    delete state;
    state = nullptr;
    EndVarSection();
    // Undoing the run has its own try block, so an error here still reaches the clearing of the
    // pointers below.
    try {
        source->EndReport();
        source->EndBlockOperation();
        if (switchAccess) source->SetAccess(savedAccess.c_str());
    } catch (const XDataSource&) {
        result = -1;
    }
    mask->source = nullptr;
    source = nullptr;
    compiler = nullptr;
    return result;
}

TRynReport::TRynReport(bool forLoading) : TReport(forLoading) {
    // Called here because a call from the base constructor would not reach this class's
    // CreateMask.
    CreateMask(forLoading);
}

// An empty mask has no pages and waits for ReadBody; otherwise the five fixed bands are made. The
// two of height 0, page header and page footer, take up no room. Layout 1 makes the body print as
// a table.
void TRynReport::CreateMask(bool empty) {
    delete mask;
    // Cleared first, so that a failing allocation does not leave the destructor a deleted mask.
    mask = nullptr;
    if (empty) {
        mask = new TRynMask(nullptr);
        return;
    }
    auto* m = new TRynMask(5, nullptr);
    const int heights[5] = {200, 0, 400, 0, 200};
    for (int i = 0; i < 5; ++i) {
        m->PageAt(i)->SetSize(1700, heights[i]);
        m->PageAt(i)->SetColor(0xFFFFFF);
    }
    m->PageAt(2)->SetLayout(1);
    mask = m;
}

}  // namespace kep
