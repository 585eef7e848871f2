/*
 * Prints a list by writing a small report program for it and running that as a job. RynPrintList
 * takes the host's description apart, ListSource turns the texts into program lines, and PrintList
 * compiles and runs them. CountLineBreakMarks serves both sides: its count is the room a record
 * needs and the base of the footer's height. PrintList puts the caller's code, variables and
 * report state aside and fetches them back in reverse order, so nothing between the pushes and the
 * pops may return early.
 */
#include "engine/programs/list_printing.h"

#include <cstring>
#include <string_view>

#include "engine/formula/rynvars.h"
#include "engine/interface/export_support.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/table_cursor.h"
#include "engine/programs/dot_commands.h"
#include "engine/programs/program_state.h"
#include "engine/programs/report_runner.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

// Walks the text with 1-based positions and leaves out whole quoted or bracketed parts. For
// Name/"a/b"/(x/y)|Z it counts 3: the marks after Name, after the quotes and after the bracket.
uint16_t CountLineBreakMarks(const std::string& text) {
    uint16_t marks = 0;
    int pos = 1;
    while (pos <= static_cast<int>(text.size())) {
        const char c = text[pos - 1u];
        if (c == '\'' || c == '"' || c == '(' || c == '[' || c == '{') {
            int p = pos;
            // The loop goes on at p without a step of its own, so it relies on CheckBrackets
            // moving p past the part.
            if (CheckBrackets(text, p) != 0) break;  // an open part runs to the end
            pos = p;
            continue;
        }
        if (c == '/' || c == '<' || c == '|' || c == '\\') ++marks;
        ++pos;
    }
    return marks;
}

LineList ListSource(const ListTexts& t) {
    LineList lines;
    const auto statement = [&](const char* keyword, const std::string& argument = {}) {
        std::string line = std::string(".") + keyword;
        if (!argument.empty()) line += " " + argument;
        lines.add(line.substr(0, 255), kLineEndHard);
    };
    const auto trimmed = [](std::string s) {
        TrimRight(s);
        return s;
    };
    std::string relations = trimmed(t.relationSet1);
    // Empty sets leave no stray comma: "A", "" and "B" give the argument "A,B".
    for (const std::string& part : {trimmed(t.relationSet2), trimmed(t.relationSet3)}) {
        if (part.empty()) continue;
        if (!relations.empty()) relations += ",";
        relations += part;
    }
    const auto text = [&](const std::string& expression) {
        lines.add(("$(" + expression + ")").substr(0, 255), kLineEndHard);
    };
    statement("REPORT");
    statement("PROLOG");
    statement("SETACCESS", trimmed(t.accessPath));
    statement("RELATION", relations);
    // The lines of header, footer and record end where their texts break them ("/" and the
    // other marks): NL swallows the end of each text line, and a record that takes n lines
    // starts a new page when n more do not fit.
    statement("HEADER");
    lines.add(".NL", kLineEndHard);
    text(t.header);
    statement("FOOTER");
    lines.add(".NL", kLineEndHard);
    text(t.footer);
    statement("DATA");
    // Data text such as Name/City/ has two marks and so gives .CP 2.
    lines.add(".CP " + std::to_string(CountLineBreakMarks(t.data)), kLineEndHard);
    lines.add(".NL", kLineEndHard);
    text(t.data);
    return lines;
}

int16_t PrintList(int8_t table, const ListTexts& texts, const ListNumbers& numbers,
                  const std::string& outputFile, bool oemOutput) {
    TableCursor* cursor = CursorOf(table);
    if (cursor == nullptr || CursorRelation(*cursor) == nullptr) return -101;
    RunError = LastRunError = 0;
    RunBreakError = 0;
    LineList lines = ListSource(texts);
    // The footer's room: its lines at the default line height of the moment.  Its marks
    // end lines, and text after the last mark takes one more (at the foot of the page, a
    // footer without a mark would otherwise have no room at all).
    std::string footer = texts.footer;
    TrimRight(footer);
    const bool endsWithMark = !footer.empty() && std::string_view("/<|\\").find(footer.back()) != std::string_view::npos;
    // With a LineHeight of 100, "Page/Total" has one mark and text after it, so two lines and a
    // height of 200; "Page/" ends with its mark and takes one line, 100.
    const uint32_t footerLines = footer.empty() ? 0u : CountLineBreakMarks(footer) + (endsWithMark ? 0u : 1u);
    const uint16_t footerHeight = static_cast<uint16_t>(std::min<uint32_t>(footerLines * LineHeight, 65535));
    const uint8_t savedTable = CurrentTable;
    const uint8_t savedColumns = Report.page.columns;
    ListPrinting = 1;
    WriteEnabled = 1;
    // Set before the report state goes aside and again after the reset, so the caller's value has
    // to be put back by hand after PopReportState.
    Report.page.columns = numbers.columns;
    RynSetPrimaryTable(table);
    CallerStateAside aside;
    aside.pushCode();
    aside.pushVariables();
    aside.pushReport();
    ResetReportState();
    PageParametersRec& page = Report.page;
    page.leftOffset = numbers.leftOffset;
    page.topMargin = numbers.topMargin;
    page.rightMargin = numbers.rightMargin;
    page.bottomMargin = numbers.bottomMargin;
    page.columns = numbers.columns;
    page.forward = numbers.descending == 1 ? 0 : 1;
    const std::size_t n = std::min<std::size_t>(texts.selection.size(), 255);
    // The selection is stored with its length in byte 0 and the text behind it, which limits it to
    // 255 characters.
    page.runSelection[0] = static_cast<uint8_t>(n);
    std::memcpy(page.runSelection + 1, texts.selection.data(), n);
    FreeFonts();
    DefineDefaultFonts();
    SetCompileSource("");
    CompileError = {};
    CompileProgram(lines, 0, 0);
    FreeFonts();
    // Set after the compile so that nothing the compile does to the settings replaces the height
    // worked out above.
    Report.settings.footerHeight = footerHeight;
    RunJobToOutput(table, outputFile, oemOutput);
    FreeFonts();
    PopReportState();
    PopVariableScope();
    PopCodeState();
    SyncPrimaryPosition(table);
    // The caller's relation is selected again only if the run changed it and TableOf still finds
    // it.
    if (CurrentTable != savedTable && TableOf(savedTable) != nullptr) SelectRelation(savedTable);
    ListPrinting = 0;
    Report.page.columns = savedColumns;
    // A break error counts only when the run itself reported none; the break flag is cleared below
    // so that it does not outlast the list.
    if (RunError == 0) RunError = RunBreakError;
    LastRunError = RunError;
    BreakFlag = 0;
    if (RunError != 0) SetEngineError(RunError);
    return static_cast<int16_t>(-RunError);
}

}  // namespace vortelle

using namespace vortelle;

RYN_EXPORT int16_t RynPrintList(int8_t table, const ListDescription* description, const char* outputFile,
                                uint8_t oemOutput) {
    return Guarded<int16_t>(-kErrOutOfMemory, [&]() -> int16_t {
        // (an empty output name prints: one too long to hold is refused, not cut)
        if (FileNameTooLong(outputFile)) return RefuseOutput(TextIn(outputFile));
        // A null description is accepted: the list then runs with empty texts and all numbers 0.
        ListTexts texts;
        ListNumbers numbers;
        if (description != nullptr) {
            const ListDescription& d = *description;
            texts = {TextIn(d.HeaderLine),   TextIn(d.DataLine),     TextIn(d.FooterLine),
                     TextIn(d.Selection),    TextIn(d.RelationSet1), TextIn(d.RelationSet2),
                     TextIn(d.RelationSet3), TextIn(d.AccessPathName)};
            numbers.leftOffset = static_cast<uint16_t>(d.LeftOffset);
            numbers.topMargin = static_cast<uint16_t>(d.TopMargin);
            numbers.rightMargin = static_cast<uint16_t>(d.RightMargin);
            numbers.bottomMargin = static_cast<uint16_t>(d.BottomMargin);
            numbers.columns = static_cast<uint8_t>(d.Columns);
            numbers.descending = static_cast<uint8_t>(d.Descending);
        }
        return PrintList(table, texts, numbers, TextIn(outputFile), oemOutput == 1);
    });
}
