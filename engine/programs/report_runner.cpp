// The report runner: sections, pages, columns, groups and record loops of a job, and the
// job entry point.

#include "engine/programs/report_runner.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "engine/formula/evaluator.h"
#include "engine/formula/formeln.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/selections.h"
#include "engine/formula/stat_functions.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/interface_services.h"
#include "engine/interface/relation_layer.h"
#include "engine/interface/table_cursor.h"
#include "engine/programs/dot_commands.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/print_layer.h"
#include "engine/programs/program_source.h"
#include "engine/programs/program_state.h"
#include "engine/programs/report_line_formatter.h"
#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/line_list.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/low_files.h"
#include "engine/storage/netware.h"
#include "engine/storage/records.h"
#include "engine/storage/sort_list.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"

namespace vortelle {

uint8_t LetterMode = 0;
uint8_t FirstGroup = 1;
uint8_t GroupSeen = 0;
uint8_t InPageBreak = 0;
uint8_t TextOutput = 0;
uint8_t ListPrinting = 0;
uint32_t ReadAlongRelations = 0;
std::array<uint8_t, 256> PreviousGroupValue = {};

namespace {

void setOutputOpen(uint8_t on) {
    Report.settings.outputOpen = on;
    OutputIsOpen = on;
}

void openOutput() {
    if (Report.settings.outputOpen != 0) return;
    HostProcedures.PrintOpenProc();
    setOutputOpen(1);
    if (Report.settings.pageSizeKnown == 0) {
        PageParametersRec& page = Report.page;
        uint16_t width = page.pageWidth, height = page.pageLength;
        HostProcedures.PageSizeProc(&width, &height);
        page.pageWidth = width;
        page.pageLength = height;
        PrintInit(static_cast<int16_t>(width), static_cast<int16_t>(height),
                             static_cast<int16_t>(page.topMargin), static_cast<int16_t>(page.leftOffset),
                             static_cast<int16_t>(page.bottomMargin), static_cast<int16_t>(page.rightMargin),
                             static_cast<int16_t>(Report.settings.footerHeight));
        Report.settings.pageSizeKnown = 1;
    }
}

// Where the page's length or vertical margins were last set while the job runs.
RunPlace PageLayoutPlace;

void setPageNumber(uint16_t n) {
    PageNumber = n;
    SetSystemVarNumber(5, n);
}

// The body of a record loop, again while the print layer holds continued text.  Only the
// first pass adds the records to the statistics: a pass that continues a multi-line column
// on the next page prints the same records again.
void runLoopBody(uint16_t start, uint32_t body, ValueBuffer& value) {
    uint32_t statistics = body;
    do {
        RunReport(start, statistics, value);
        statistics = 0;
    } while (AbortFlag == 0 && RunError == 0 && AnySlotUsed());
}

// The page rule of form letters and the group check, before a main loop's body.
void beforeMainBody() {
    if (LetterMode != 0) {
        if (Report.settings.firstLetterPage != 0) {
            Report.settings.firstLetterPage = 0;
        } else {
            NewPage();
        }
    }
    CheckGroupChange(false);
}

// One record loop's fixed data, read from its descriptor.
struct Loop {
    uint32_t body = 0;
    uint32_t selectionRelations = 0;
    uint8_t relation = 0;
    bool main = false;
    bool sorted = false;
    uint16_t keyLength = 4;
    const uint8_t* parts = nullptr;
    std::string selection;
    uint16_t bodyStart = 0;
};

void endOfMainWalk() {
    RunSection(6);
    if (Report.sectionStart[6] == 0) CheckGroupChange(true);
}

// Walks the records (main loop) or the linked records of the current record (sub-loop):
// the body runs for, or a sort key is collected from, every combination the selection takes.
void walkRecords(Loop& loop, bool collect, ValueBuffer& value) {
    const uint8_t savedExit = ExitFlag;
    ExitFlag = 0;
    const uint8_t walked = loop.main ? loop.relation : CurrentTable;
    TableDesc* t = TableOf(walked);
    if (t == nullptr) {
        ExitFlag = savedExit;
        return;
    }
    const uint8_t savedAccess = t->accessPath;
    const uint8_t savedTable = CurrentTable;
    uint8_t chosenIndex = 0, chosenAccess = 0;
    bool indexChosen = false;
    uint16_t status = 0;
    const bool forward = Report.page.forward != 0;
    uint32_t record = 0;
    if (loop.main) {
        if (walked != CurrentTable) SelectRelation(walked);
        // Collecting for a sort needs no order: an index without bounds is not worth it.
        if (collect && t->accessPath == kPathIndex && t->rangeLow == nullptr && t->rangeHigh == nullptr) {
            t->accessPath = kPathPhysical;
        }
        ChooseSelectionIndex(loop.selection, chosenIndex, chosenAccess);
        indexChosen = true;
        record = EndRecNo(walked, forward, status);
    } else if (t->currentRecord <= 0) {
        status = 1;
    }
    const uint32_t readMask = loop.body | loop.selectionRelations;
    while (status == 0) {
        NetHeartbeat();
        TakeBreakRequest();
        if (loop.main) t->currentRecord = static_cast<int32_t>(record);
        const uint16_t readStatus = ReadSetRecord(walked, readMask, loop.main);
        if (readStatus != 0) {
            RunError = readStatus;
        } else if ((MissingLinkSet & readMask) == 0) {
            bool more = true;
            while (more) {
                NetHeartbeat();
                if (UserBreak()) break;
                uint16_t error = 0, position = 0;
                const bool accepted = EvalSelection(loop.selection, kModeEvaluate, error, position);
                if (error != 0 && error != 65535) {
                    RunError = error;
                    break;
                }
                if (accepted) {
                    if (collect) {
                        const uint8_t keyed = loop.relation != 0 ? loop.relation : walked;
                        if (TableDesc* k = TableOf(keyed); k != nullptr && k->currentRecord > 0) {
                            KeyBuffer key{};
                            BuildKey(keyed, -1, k->recordBuffer, key, static_cast<uint32_t>(k->currentRecord),
                                     loop.parts);
                            SortAppend(key.data(), loop.keyLength);
                        }
                    } else {
                        if (Report.settings.headerPending != 0) {
                            StartPage();
                            if (RunError != 0) break;
                        }
                        if (loop.main) {
                            beforeMainBody();
                            runLoopBody(loop.bodyStart, loop.body, value);
                        } else {
                            const uint8_t before = CurrentTable;
                            CurrentTable = FirstSetTableInMask(loop.body);
                            runLoopBody(loop.bodyStart, loop.body, value);
                            CurrentTable = before;
                        }
                    }
                } else if (position == 0) {
                    break;
                }
                if (RunError != 0 || AbortFlag != 0 || ExitFlag != 0) break;
                if (accepted && walked < 32 && loop.body == (1u << walked)) break;
                more = ReadNextLinked(accepted ? static_cast<uint16_t>(ActiveRelationSet.count + 1) : position);
            }
        }
        if (RunError != 0 || ExitFlag != 0 || UserBreak() || !loop.main) break;
        record = StepRecNo(walked, forward, status);
    }
    if (loop.main && !collect) endOfMainWalk();
    if (indexChosen) RestoreSelectionIndex(chosenIndex, chosenAccess);
    t->accessPath = savedAccess;
    if (CurrentTable != savedTable && TableOf(savedTable) != nullptr) SelectRelation(savedTable);
    ExitFlag = savedExit;
}

// Runs the body for the collected keys in their sorted order.
void walkSortedRecords(Loop& loop, ValueBuffer& value) {
    const uint8_t relation = loop.relation != 0 ? loop.relation : CurrentTable;
    TableDesc* t = TableOf(relation);
    if (t == nullptr) return;
    const uint8_t savedTable = CurrentTable;
    CurrentTable = relation;
    const uint8_t savedExit = ExitFlag;
    ExitFlag = 0;
    KeyBuffer key{};
    while (AbortFlag == 0 && ExitFlag == 0 && SortReadNext(key.data()) != 0) {
        NetHeartbeat();
        t->currentRecord = static_cast<int32_t>(GetLe32(key.data()));
        if (const uint16_t status = ReadSetRecord(relation, loop.body, true); status != 0) {
            RunError = status;
            break;
        }
        if (Report.settings.headerPending != 0) StartPage();
        if (RunError != 0) break;
        if (loop.main) beforeMainBody();
        runLoopBody(loop.bodyStart, loop.body, value);
        if (RunError != 0) break;
    }
    if (loop.main) endOfMainWalk();
    CurrentTable = savedTable;
    ExitFlag = savedExit;
}

}  // namespace

void ResetReportRun() {
    ReportSettingsRec& s = Report.settings;
    s.groupsOn = s.linePending = s.headerOn = s.footerOn = 1;
    PreviousGroupValue = {};
    GroupSeen = 0;
    FirstGroup = 1;
    LineHeight = kDefaultLineHeight;
    MarkupTags = 0;
    AbortFlag = 0;
    if (ListPrinting == 0) {
        Report.page.columns = 0;
        ReadAlongRelations = 0;
    }
    SetSystemVarNumber(5, 0);
}

// ---- Sections and pages ------------------------------------------------------------------

void RunSection(uint8_t k) {
    if (k > 8 || UserBreak() || Report.sectionStart[k] == 0) return;
    uint8_t a = 0, b = 0;
    SuspendStyles(a, b);
    const uint16_t font = CurrentFont;
    ValueBuffer value = {};
    RunReport(Report.sectionStart[k], 0, value);
    if (font != 0) SelectPrintFont(true, static_cast<int16_t>(font));
    ResumeStyles(a, b);
}

void NotePageLayoutPlace() {
    if (RunPlace place = InstructionPlace(); place.line != 0) PageLayoutPlace = std::move(place);
}

// With GC 0 a page starts without its header: the sheet still changes when a page is full,
// so that no line is lost.
void StartPage() {
    ReportSettingsRec& s = Report.settings;
    if (UserBreak()) return;
    openOutput();
    // The next column of a multi-column page starts a column width further right.
    if (s.columnCounter > 0 && Report.page.columns > 0) {
        const int32_t usable = Geometry.PageWidthUnits - Geometry.LeftMarginUnits - Geometry.RightMarginUnits;
        Geometry.TextOffsetX = static_cast<int16_t>(Geometry.TextOffsetX + usable / Report.page.columns);
    } else {
        Geometry.TextOffsetX = 0;
    }
    if (Report.page.columns > 0) ++s.columnCounter;
    LineCounter = static_cast<uint16_t>(s.headerPending * LineCounter + Report.page.topMargin);
    TopOfPage();
    const uint8_t savedPending = s.linePending;
    s.linePending = 1;
    PreviousValue.clear();
    ResetFrame();
    if (s.headerOn != 0 && s.groupsOn != 0) RunSection(3);
    Report.settings.linePending = savedPending;
    Report.settings.headerPending = 0;
    Report.settings.headerOn = 1;
    // A header that leaves no line above the footer: every line would start a page of its
    // own, and each page would hold more lines than it has.
    if (!UserBreak() && Report.settings.outputOpen != 0 && WouldOverflow(1)) {
        SetRunError(kErrPageTooShort);
        RecordRunPlace(kErrPageTooShort, PageTooShortPlace());
    }
}

RunPlace PageTooShortPlace() {
    // The line that set the page's length or margins, else the header's or the footer's.
    if (PageLayoutPlace.line != 0) return PageLayoutPlace;
    RunPlace place = PlaceOfCode(Report.sectionStart[3]);
    return place.line != 0 ? place : PlaceOfCode(Report.sectionStart[4]);
}

void ClosePage(bool last, bool footer) {
    ReportSettingsRec& s = Report.settings;
    if (UserBreak()) {
        if (s.outputOpen != 0) HostProcedures.PrintCloseProc(-1);
        setOutputOpen(0);
        return;
    }
    if (footer) {
        MoveToFooter();
        const uint8_t savedPending = s.linePending;
        s.linePending = 1;
        RunSection(4);
        Report.settings.linePending = savedPending;
        ClearPageFull();
    }
    if (!last && Report.settings.columnCounter != Report.page.columns) return;
    if (Report.settings.outputOpen == 0) return;
    const int16_t mode = RunError != 0 ? static_cast<int16_t>(-RunError) : last ? 1 : 0;
    NetExtendTimeouts();
    const int16_t answer = HostProcedures.PrintCloseProc(mode);
    setOutputOpen(0);
    if (answer < 0) AbortFlag = 1;
}

void NewPage() {
    // In a text file the form feed follows the footer, which belongs to the page that ends.
    const bool formFeed = TextOutput != 0 && Report.page.formFeed != 0;
    if (UserBreak() || Report.settings.outputOpen == 0) {
        if (formFeed) EchoFormFeed();
        return;
    }
    if (InPageBreak != 0) {
        if (formFeed) EchoFormFeed();
        LineCounter = 0;
        return;
    }
    InPageBreak = 1;
    const uint16_t callerError = RunError;
    ClosePage(false, true);
    if (formFeed) EchoFormFeed();
    ReportSettingsRec& s = Report.settings;
    if (s.columnCounter == Report.page.columns) s.columnCounter = 0;
    if (AbortFlag == 0) {
        setPageNumber(static_cast<uint16_t>(PageNumber + 1));
        SetSystemVarNumber(4, 1);
        StartPage();
        if (Report.settings.groupVariable == 0 || Report.settings.pageStatistics != 0) {
            ResetStatFunctions(0, 0, true);
        }
    } else {
        LineCounter = 0;
    }
    // A footer or header that failed stops the whole run.  The instruction that broke the
    // page (PA, CP, SETPARA) answers only for itself and clears the error, so the failure
    // is kept as the run's own, as a break of it is.
    if (RunError != 0 && RunError != callerError && RunBreakError == 0) RunBreakError = RunError;
    InPageBreak = 0;
}

void PageBreakCallback(uint16_t& line) {
    LineCounter = line;
    NewPage();
    line = LineCounter;
}

void CheckGroupChange(bool final) {
    ReportSettingsRec& s = Report.settings;
    if (s.groupsOn == 0 || s.groupVariable == 0) return;
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    if (GetVariableValue(s.groupVariable, kModeEvaluate, value, type, depth) != 0) {
        s.groupVariable = 0;
        return;
    }
    ValueBuffer previous = {};
    std::memcpy(previous.data(), PreviousGroupValue.data(), previous.size());
    bool differs = false;
    if (type == kValueText) {
        differs = std::memcmp(previous.data(), value.data(), value[0] + 1u) != 0;
    } else if (type == kValueReal) {
        differs = ValueReal(previous) != ValueReal(value);
    }
    bool changed = (GroupSeen != 0 || s.groupFooterPresent != 0) && differs;
    GroupSeen = 1;
    changed = changed || final;
    if (const uint16_t old = FindVariable("G_alt"); old != 0) SetVariableValue(old, type, previous, 0);
    std::memcpy(PreviousGroupValue.data(), value.data(), value.size());
    if (!changed) return;
    if (FirstGroup == 0 && !final) RunSection(6);
    RunSection(5);
    if (Report.settings.pageStatistics == 0) {
        ResetStatFunctions(0, 0, true);
    } else {
        ResetStatFunctions(1, 0, false);
    }
    FirstGroup = 0;
}

// ---- Record loops --------------------------------------------------------------------------

uint16_t RunRecordLoop(const uint8_t* d, std::string selection, uint16_t bodyStart, ValueBuffer& value) {
    RunError = 0;
    Loop loop;
    loop.body = GetLe32(d);
    loop.selectionRelations = GetLe32(d + 4);
    loop.relation = d[10];
    loop.main = d[11] != 0;
    loop.sorted = d[12] != 0;
    const bool dynamic = d[13] != 0;
    const bool reportLoop = d[14] != 0;
    loop.keyLength = static_cast<uint16_t>(d[15] | d[16] << 8);
    loop.parts = d + 17;
    loop.bodyStart = bodyStart;
    // In a module, a main loop over relations other than the current one walks linked records.
    if (Report.programMode == 1 && loop.main && loop.body != 0 &&
        (CurrentTable >= 32 || (loop.body >> CurrentTable & 1u) == 0)) {
        loop.main = false;
    }
    if (loop.main) loop.body |= ReadAlongRelations;
    if (dynamic) {
        std::string source;
        if (reportLoop) {
            source.assign(reinterpret_cast<const char*>(Report.page.runSelection + 1), Report.page.runSelection[0]);
        } else {
            uint16_t pos = 1, type = 0, depth = 0;
            const int16_t status = Evaluate(selection, pos, kModeEvaluate, value, type, depth);
            if (status > 0 || type != kValueText) {
                AbortFlag = 1;
                return status > 0 ? static_cast<uint16_t>(status) : uint16_t{kErrTypeMismatch};
            }
            source = ValueText(value);
        }
        loop.selectionRelations = 0;
        if (const uint16_t e = Tokenize(source, loop.selectionRelations); e != 0 && e != 65535) {
            AbortFlag = 1;
            return e;
        }
        std::string check = source;
        uint16_t error = 0, position = 0;
        EvalSelection(check, kSelectionAnalysis, error, position);
        if (error != 0 && error != 65535) {
            AbortFlag = 1;
            return error;
        }
        selection = source;
    }
    loop.selection = selection;
    const uint32_t all = loop.body | loop.selectionRelations | ReadAlongRelations;
    if (all == 0) return 0;
    for (uint8_t r = 1; r < 32; ++r) {
        if ((all >> r & 1u) != 0 && TableOf(r) == nullptr) {
            AbortFlag = 1;
            return kErrNoFile;
        }
    }
    if (loop.relation == 0 || TableOf(loop.relation) == nullptr) loop.relation = CurrentTable;
    if (TableOf(loop.relation) == nullptr) {
        AbortFlag = 1;
        return kErrNoFile;
    }
    // The sort key must fit its relation: a damaged descriptor stops here.
    if (loop.sorted) {
        uint16_t length = 0;
        KeyLength(loop.parts, length);
        if (!ValidKeyParts(loop.relation, loop.parts) || length != loop.keyLength)
            return kErrUnknownCommand;
    }
    PushPositions();
    ResetStatFunctions(0, loop.body, false);
    const uint32_t locked = AddMasterTables(loop.body | loop.selectionRelations);
    NetLockSharedSet(locked);
    if (loop.sorted) {
        SortPushList();
        SortSetContext(const_cast<uint8_t*>(loop.parts));
        walkRecords(loop, true, value);
        if (RunError == 0 && AbortFlag == 0) {
            SortRun(CompareKeys);
            walkSortedRecords(loop, value);
        }
        SortPopList();
    } else {
        walkRecords(loop, false, value);
    }
    NetUnlockSharedSet(locked);
    PopPositions();
    UpdateStatFunctions(loop.body | 1u);
    if (BreakEnabled == 0) AbortFlag = 0;
    return RunError;
}

// ---- Jobs -------------------------------------------------------------------------------

namespace {

// The page break that the print layer calls while a job runs.
void lendPageBreak(PageBreakProcType pageBreak) {
    PrintHookSet hooks = PrintHooks;
    hooks.PageBreakProc = pageBreak;
    InstallPrintHooks(hooks);
}

}  // namespace

void RunCompiledJob() {
    AbortFlag = 0;
    const uint8_t savedContinue = EvalErrorContinue;
    uint8_t savedSelection[256];
    std::memcpy(savedSelection, Report.page.runSelection, sizeof savedSelection);
    const uint8_t savedCount = OpenTableCount;
    const uint8_t savedTable = CurrentTable;
    const uint16_t savedLine = LineCounter;
    const PageBreakProcType savedBreak = PrintHooks.PageBreakProc;
    lendPageBreak(PageBreakCallback);

    ReportSettingsRec& s = Report.settings;
    PageLayoutPlace = {};
    PreviousGroupValue.fill(255);
    if (Report.sectionStart[6] != 0) s.groupFooterPresent = 1;
    s.pageSizeKnown = 0;
    LetterMode = 0;
    LineCounter = 0;
    FirstLineFlag = 1;
    ExitFlag = 0;
    CellWidth = CellHeight = 0;
    DefineDefaultFonts();
    setPageNumber(ListPrinting != 0 && Report.page.firstPageNumber != 0 ? Report.page.firstPageNumber : 1);
    SetSystemVarNumber(4, 1);
    s.firstLetterPage = 0;
    if (Report.programMode == 1) {
        StartPage();
        ValueBuffer value = {};
        RunReport(1, 0, value);
    } else {
        RunSection(1);
        if (Report.settings.headerPending != 0) {
            openOutput();
        } else {
            StartPage();
        }
        RunSection(2);
        LetterMode = Report.settings.firstLetterPage = Report.settings.isReport == 0 ? 1 : 0;
        RunSection(7);
        if (!UserBreak()) openOutput();
        LetterMode = 0;
        RunSection(8);
        ClosePage(true, Report.settings.footerOn != 0);
        FreeTextSlots();
    }
    FreeFonts();

    LineCounter = savedLine;
    lendPageBreak(savedBreak);
    if (OpenTableCount > savedCount) CloseRelationsFrom(static_cast<uint8_t>(savedCount + 1));
    EvalErrorContinue = savedContinue;
    std::memcpy(Report.page.runSelection, savedSelection, sizeof savedSelection);
    AbortFlag = 0;
    if (CurrentTable != savedTable && TableOf(savedTable) != nullptr) SelectRelation(savedTable);
}

namespace {

void runJobToOutput(int8_t table, const std::string& outputFile, bool oemOutput) {
    // A job that stops reading records (DB 0) leaves them readable to its host: a record read
    // as empty and written back would lose its contents.
    const uint8_t savedRecordReading = RecordReadSwitch;
    RestoreLinkedTables(table);
    if (RunError == 0 && !outputFile.empty()) {
        if (OpenTextOutput(AssignFileOem(outputFile), oemOutput ? 1 : 0)) {
            TextOutput = 1;
        } else {
            RunError = kErrWrite;
            SetEngineError(kErrWrite, outputFile);
        }
    }
    if (RunError == 0 && HostProcedures.PrintBeginProc() >= 0) {
        const uint16_t depth = RelationSetDepth();
        PublishPrimaryMarks();
        RunCompiledJob();
        LeavePrimaryTable();
        CloseTemporaryRelations(false);
        DropRelationSetsTo(depth);
        HostProcedures.PrintEndProc();
    }
    if (TextOutput != 0) {
        if (!CloseTextOutput() && RunError == 0) {
            RunError = kErrWrite;
            SetEngineError(kErrWrite, outputFile);
        }
        TextOutput = 0;
    }
    RecordReadSwitch = savedRecordReading;
    HideWaitWindow();
}

// Whether the text output names the job's own file, source or compiled: written there, the
// report would take the job's place.
bool outputOverJob(const std::string& oemName, const std::string& outputFile) {
    if (outputFile.empty()) return false;
    std::error_code ec;
    return std::filesystem::equivalent(AssignFileOem(oemName), AssignFileOem(outputFile), ec);
}

}  // namespace

int16_t ExecuteJob(int8_t table, const std::string& oemName, bool keepAnsi, const std::string& outputFile,
                   bool oemOutput) {
    TableCursor* cursor = CursorOf(table);
    if (cursor == nullptr || CursorRelation(*cursor) == nullptr) return kBadTable;
    RunError = LastRunError = 0;
    RunBreakError = 0;
    CompileError = {};
    // A job's formulas may assign, write files and call procedures; the switch stays on.
    WriteEnabled = 1;
    const uint8_t savedTable = CurrentTable;
    RynSetPrimaryTable(table);
    std::string extension = oemName.substr(std::min(oemName.size(), oemName.find_last_of('.')));
    UpperCaseOem(extension);
    if (oemName.empty()) {
        RunError = kErrNotFoundOrDenied;
    } else if (outputOverJob(oemName, outputFile)) {
        RunError = kErrWrite;
        SetEngineError(kErrWrite, outputFile);
    } else if (extension == ".DBJ") {
        BTFlushAll();
        // A compiled job that is not there is not found, as a source would not be.
        if (const int16_t loaded = LoadProgramFile(oemName, kErrNotFoundOrDenied); loaded != 0) {
            // A job that cannot be loaded did not run.
            RunError = static_cast<uint16_t>(-loaded);
        } else {
            runJobToOutput(table, outputFile, oemOutput);
            // The run's error is the job's result: unloading clears it.
            const uint16_t error = RunError;
            RunError = 0;
            UnloadProgram();
            RunError = error;
        }
    } else {
        BTFlushAll();
        LineList lines;
        SourcePlace place;
        // A ".TXT" source keeps its code page as when it is compiled, so that it prints the
        // same either way.
        if (const uint16_t error = LoadProgramSource(oemName, lines, SourceKeepsCodePage(oemName, keepAnsi), place);
            error != 0) {
            if (error == kErrUnknownCharacter) RecordSourceError(oemName, error, place);
            SetEngineError(error, oemName);
            RunError = error;
        } else {
            CallerStateAside aside;
            aside.pushCode();
            aside.pushVariables();
            aside.pushReport();
            ResetReportState();
            // The six default fonts are there while the job compiles, as when it is compiled
            // into a file: font names and the numbers of its own fonts are the run's.
            FreeFonts();
            DefineDefaultFonts();
            SetCompileSource(oemName);
            CompileProgram(lines, 0, 0);
            FreeFonts();
            runJobToOutput(table, outputFile, oemOutput);
            FreeFonts();
            PopReportState();
            PopVariableScope();
            BTFlushAll();
            PopCodeState();
        }
    }
    SyncPrimaryPosition(table);
    // A run broken off by the host or short of memory is not a success.
    if (RunError == 0) RunError = RunBreakError;
    // The host reads the failure's text from the last error: a failure that set none (a
    // damaged instruction) sets its own.
    if (RunError != 0 && LastErrorNumber != -static_cast<int32_t>(RunError)) SetEngineError(RunError);
    LastRunError = RunError;
    BreakFlag = 0;
    if (CurrentTable != savedTable && TableOf(savedTable) != nullptr) SelectRelation(savedTable);
    return static_cast<int16_t>(-RunError);
}

void RunJobToOutput(int8_t table, const std::string& outputFile, bool oemOutput) {
    runJobToOutput(table, outputFile, oemOutput);
}

int16_t RefuseOutput(const std::string& outputFile) {
    RunError = 0;
    LastRunError = kErrWrite;
    SetEngineError(kErrWrite, outputFile);
    return -static_cast<int16_t>(kErrWrite);
}

}  // namespace vortelle

using namespace vortelle;

RYN_EXPORT int16_t RynExecuteJob(int8_t table, const char* fileName, uint8_t keepAnsi, const char* outputFile,
                                 uint8_t oemOutput) {
    return Guarded<int16_t>(-kErrOutOfMemory, [&] {
        // (an empty output name prints: one too long to hold is refused, not cut)
        if (FileNameTooLong(outputFile)) return RefuseOutput(TextIn(outputFile));
        return ExecuteJob(table, FileNameIn(fileName), keepAnsi != 0, TextIn(outputFile), oemOutput != 0);
    });
}
