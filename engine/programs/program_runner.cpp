// The interpreter of compiled programs and the program-text runner.  Every fetch and every
// jump is checked against the code's end, so a damaged program stops with error 82.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "engine/formula/evaluator.h"
#include "engine/formula/procedures.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/selections.h"
#include "engine/formula/token_string.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/record_statements.h"
#include "engine/interface/relation_layer.h"
#include "engine/programs/dot_commands.h"
#include "engine/programs/host_procedures.h"
#include "engine/programs/program_state.h"
#include "engine/programs/print_layer.h"
#include "engine/programs/report_line_formatter.h"
#include "engine/programs/report_runner.h"
#include "engine/formula/stat_functions.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/records.h"

namespace vortelle {

namespace {

// The last byte position that holds code.
uint16_t codeLimit() {
    const std::size_t held = std::min<std::size_t>(Code.code.size(), Code.capacity);
    return static_cast<uint16_t>(std::min<std::size_t>(held, Code.pos > 0 ? Code.pos - 1u : 0u));
}

// Reads operands at a 1-based position; `ok` drops to false at the first read past the end.
struct CodeReader {
    uint16_t pos;
    bool ok = true;

    bool has(uint32_t n) const { return pos >= 1 && pos + n - 1 <= codeLimit(); }
    uint8_t byte() {
        if (!has(1)) return ok = false, 0;
        return Code.code[pos++ - 1u];
    }
    uint16_t word() {
        if (!has(2)) return ok = false, 0;
        const uint16_t w = static_cast<uint16_t>(Code.code[pos - 1u] | Code.code[pos] << 8);
        pos = static_cast<uint16_t>(pos + 2);
        return w;
    }
    uint32_t dword() {
        const uint32_t low = word();
        return low | static_cast<uint32_t>(word()) << 16;
    }
    std::string shortString() {
        const uint8_t n = byte();
        if (!ok || !has(n)) return ok = false, std::string();
        std::string s(reinterpret_cast<const char*>(&Code.code[pos - 1u]), n);
        pos = static_cast<uint16_t>(pos + n);
        return s;
    }
    // A jump: the target is the offset word's position plus the offset.
    bool jump() {
        const uint16_t at = pos;
        const int16_t offset = static_cast<int16_t>(word());
        const int32_t target = at + offset;
        if (!ok || target < 1 || target > codeLimit()) return ok = false;
        pos = static_cast<uint16_t>(target);
        return true;
    }
};

std::string Operand;
// The position of the instruction that the innermost run executes (0 = none).
uint16_t InstructionAt = 0;

// The thread that runs the engine's programs: the one that loaded the library, then the one
// that started the latest run.  A break asked for by any other thread (a console host's
// Ctrl+C) is raised in the storage layer, which ends the engine's waits for it, until the
// running program takes it.
std::atomic<std::thread::id> EngineThread{std::this_thread::get_id()};
static_assert(std::atomic<std::thread::id>::is_always_lock_free,
              "the engine's thread must be safe to read from another thread");

// FILTER: the keys of the current index that begin with the text before "/", or that lie
// from it to the text after it.
void setIndexRange(const std::string& text) {
    TableDesc* t = TableOf(CurrentTable);
    if (OpenTableCount == 0 || t == nullptr || t->accessPath != kPathIndex || text.empty()) return;
    const std::size_t slash = text.find('/');
    const std::string low = text.substr(0, slash);
    SetRangeLow(CurrentTable, low);
    SetRangeHigh(CurrentTable, low + '\xFF');
    if (slash != std::string::npos && slash + 1 < text.size()) {
        SetRangeHigh(CurrentTable, text.substr(slash + 1, 40));
    }
}

uint16_t solveList(const std::string& text) {
    std::string tokens = text;
    uint16_t errorPosition = 0, error = 0;
    uint32_t mask = 0;
    ScanFormula(tokens, errorPosition, mask, error);
    if (error != 0) return error;
    uint16_t pos = 1;
    while (pos <= tokens.size()) {
        ValueBuffer value = {};
        uint16_t type = 0, depth = 0;
        const int16_t status = Evaluate(tokens, pos, kModeEvaluate, value, type, depth);
        if (status > 0 && EvalErrorContinue == 0) return static_cast<uint16_t>(status);
        if (pos > tokens.size()) break;
        if (static_cast<uint8_t>(tokens[pos - 1u]) != ';') {
            ExpectedChar = ';';
            return kErrExpected;
        }
        ++pos;
    }
    return 0;
}

// One run of the interpreter: where it reads, the value it works on, the last condition
// and whether an instruction ended the run.
struct Run {
    CodeReader in;
    ValueBuffer& value;
    uint16_t& valueType;
    bool condition = false;
    bool stop = false;
};

// ---- Values --------------------------------------------------------------------------------

void runStore(Run& r) {
    const uint16_t var = r.in.word();
    if (r.in.ok) RunError = SetVariableValue(var, r.valueType, r.value, RunError);
}

void runCondition(Run& r) {
    std::string tokens = r.in.shortString();
    if (!r.in.ok) return;
    uint16_t error = 0, position = 0;
    r.condition = EvalSelection(tokens, kModeEvaluate, error, position);
    RunError = error;
}

// An expression; the operand form makes its text value the operand of the next instruction.
void runEvaluate(Run& r, uint8_t op) {
    const std::string tokens = r.in.shortString();
    if (!r.in.ok) return;
    uint16_t pos = 1, depth = 0;
    const int16_t status = Evaluate(tokens, pos, kModeEvaluate, r.value, r.valueType, depth);
    RunError = status > 0 ? static_cast<uint16_t>(status) : 0;
    if (op == kOpEvaluateOperand && RunError == 0) {
        if (r.valueType != kValueText) {
            RunError = kErrTypeMismatch;
        } else {
            Operand = ValueText(r.value);
        }
    }
}

void runFormulaValue(Run& r) {
    const std::string tokens = r.in.shortString();
    if (!r.in.ok) return;
    SetValueText(r.value, tokens);
    r.valueType = kValueFormula;
}

// The statements below evaluate formulas while they read the operand; a procedure or a
// program that a formula runs sets operands of its own.  They read a copy.
void runDefine() {
    uint32_t mask = 0;
    uint16_t error = 0;
    const std::string operand = Operand;
    DefineFormulaVariable(operand, mask, error);
    RunError = error;
}

// ---- Records -------------------------------------------------------------------------------

// A record loop: its descriptor and selection, then its body up to the end position.
void runRecordLoop(Run& r) {
    CodeReader& in = r.in;
    if (!in.has(67)) {
        in.ok = false;
        return;
    }
    uint8_t descriptor[67];
    std::memcpy(descriptor, &Code.code[in.pos - 1u], sizeof descriptor);
    in.pos = static_cast<uint16_t>(in.pos + sizeof descriptor);
    const std::string selection = in.shortString();
    const uint16_t endPos = static_cast<uint16_t>(descriptor[8] | descriptor[9] << 8);
    if (!in.ok || endPos < in.pos || endPos > codeLimit()) {
        in.ok = false;
        return;
    }
    const uint16_t saved = r.valueType;
    RunError = RunRecordLoop(descriptor, selection, in.pos, r.value);
    r.valueType = saved;
    if (RunError == 0 && AbortFlag != 0) r.stop = true;
    in.pos = endPos;
}

void runSelectRelation(Run& r) {
    const uint8_t relation = r.in.byte();
    if (r.in.ok) SelectRelation(relation);
}

void runRelationSet() {
    LinkError = 0;
    ParseRelationSet(Operand, true);
    RunError = LinkError;
}

void runSelectionText() {
    const std::size_t n = std::min<std::size_t>(Operand.size(), 255);
    Report.page.runSelection[0] = static_cast<uint8_t>(n);
    std::memcpy(Report.page.runSelection + 1, Operand.data(), n);
}

void runAppend() {
    uint32_t relations = 0;
    uint16_t error = 0;
    const std::string operand = Operand;
    ExecAppendStatement(operand, false, relations, error);
    RunError = error;
}

void runReplace() {
    uint16_t error = 0;
    const std::string operand = Operand;
    ExecReplaceStatement(operand, false, 0, ~uint32_t{0}, 0, error);
    RunError = error;
}

void runTokenize() {
    uint32_t mask = 0;
    RunError = Tokenize(Operand, mask);
}

// ---- Output --------------------------------------------------------------------------------

// A text line of the job, by its number in the code's line list.
void runPrintLine(Run& r) {
    const uint32_t index = r.in.dword();
    // Line references exist only in code compiled by this run.
    if (r.in.ok && (!Code.ownLines || index >= Code.lines.size())) r.in.ok = false;
    if (!r.in.ok) return;
    CheckPageBeforeLine();
    if (AbortFlag != 0 || ExitFlag != 0) {
        r.stop = true;
        return;
    }
    PrintTextLine(Code.lines[index]);
    RunError = 0;
}

void runPrintFormatted(Run& r) {
    // The page break runs footer and header, which set operands of their own.
    const std::string line = Operand;
    CheckPageBeforeLine();
    if (AbortFlag != 0 || ExitFlag != 0) {
        r.stop = true;
        return;
    }
    RunError = PrintFormattedLine(line);
}

void runDefineFont(Run& r) {
    const std::string definition = r.in.shortString();
    if (r.in.ok) DefinePrintFont(definition);
}

void runSelectFont(Run& r) {
    const uint16_t n = r.in.word();
    if (r.in.ok) SelectPrintFont(true, static_cast<int16_t>(n));
}

void runDotCommands() {
    // A page advance (PA, CP) runs footer and header, which set operands of their own.
    uint16_t column = 0;
    const std::string operand = Operand;
    RunError = RunDotCommands(operand, false, column);
}

// ---- The dispatcher ------------------------------------------------------------------------

void execute(Run& r, uint8_t op) {
    switch (op) {
        case kOpJump: r.in.jump(); break;
        case kOpJumpIfFalse:
            if (r.condition) {
                r.in.word();
            } else {
                r.in.jump();
            }
            break;
        case kOpEnd: r.stop = true; break;
        case kOpStore: runStore(r); break;
        case kOpCondition: runCondition(r); break;
        case kOpEvaluate:
        case kOpEvaluateOperand: runEvaluate(r, op); break;
        case kOpOperand: Operand = r.in.shortString(); break;
        case kOpRecordLoop: runRecordLoop(r); break;
        case kOpDefineFont: runDefineFont(r); break;
        case kOpDefine: runDefine(); break;
        case kOpPrintLine: runPrintLine(r); break;
        case kOpPrintFormatted: runPrintFormatted(r); break;
        case kOpEndLine: EndLine(); break;
        case kOpSolve: RunError = solveList(Operand); break;
        case kOpAccessPath:
            if (CurrentTable != 0) SelectAccessPath(CurrentTable, Operand);
            break;
        case kOpRange: setIndexRange(Operand); break;
        case kOpSelectRelation: runSelectRelation(r); break;
        case kOpDotCommands: runDotCommands(); break;
        case kOpRelationSet: runRelationSet(); break;
        case kOpRunSelection: runSelectionText(); break;
        case kOpAppend: runAppend(); break;
        case kOpReplace: runReplace(); break;
        case kOpTokenize: runTokenize(); break;
        case kOpExit:
            ExitFlag = 1;
            r.stop = true;
            break;
        case kOpFormulaValue: runFormulaValue(r); break;
        case kOpInput: CallInputDialog(Operand, "Eingabe", 0); break;
        case kOpMessage: CallMessageBox(Operand, "Hinweis", 0); break;
        case kOpSelectFont: runSelectFont(r); break;
        default: r.in.ok = false; break;
    }
}

// After an instruction: false when the run ends.  A damaged code stops it with error 82; a
// failing instruction too, unless the dot command EC lets the store that follows it run.
bool runGoesOn(Run& r) {
    if (!r.in.ok) {
        RunError = kErrUnknownCommand;
        return false;
    }
    if (r.stop) return false;
    if (RunError != 0) {
        const bool storeNext = r.in.has(1) && Code.code[r.in.pos - 1u] == kOpStore;
        if (!(storeNext && EvalErrorContinue != 0)) return false;
    }
    return ExitFlag == 0;
}

}  // namespace

uint16_t RunReport(uint16_t start, uint32_t statRelations, ValueBuffer& value) {
    static uint16_t valueType = 0;
    const uint16_t savedType = valueType;
    ExitFlag = 0;
    RunError = 0;
    if (RunDepth == 0) EngineThread.store(std::this_thread::get_id());
    ++RunDepth;
    // The statistics of these relations take the current records with the first line printed.
    PushStatUpdate(statRelations);
    const uint16_t savedInstruction = InstructionAt;
    Run r{CodeReader{start}, value, valueType};
    try {
        for (;;) {
            TakeBreakRequest();
            if (BreakFlag != 0 || AbortFlag != 0 || (BreakEnabled != 0 && UserBreak())) {
                BreakFlag = 1;
                break;
            }
            InstructionAt = r.in.pos;
            const uint8_t op = r.in.byte();
            if (!r.in.ok) {
                RunError = kErrUnknownCommand;
                break;
            }
            execute(r, op);
            if (!runGoesOn(r)) break;
        }
    } catch (...) {
        // Memory ran out: the run ends, and the runs around it learn that they are no longer
        // nested in it.
        InstructionAt = savedInstruction;
        --RunDepth;
        PopStatUpdate();
        valueType = savedType;
        throw;
    }
    if (StatUpdatePending != 0) UpdateStatFunctions(statRelations);
    if (RunError != 0) {
        LastRunError = RunError;
        AbortFlag = 1;
        // The innermost run that knows the failing instruction's line names it.
        RecordRunPlace(RunError, RunError == kErrPageTooShort ? PageTooShortPlace() : InstructionPlace());
    }
    InstructionAt = savedInstruction;
    --RunDepth;
    PopStatUpdate();
    const uint16_t last = valueType;
    valueType = savedType;
    return last;
}

void RunProcedure(uint16_t procedure, uint16_t /*zero*/, void* result) {
    const ProcedureRec* p = ProcedureOf(procedure);
    if (p == nullptr || result == nullptr) {
        ProcedureError = kErrUnknownIdentifier;
        return;
    }
    const uint16_t entry = static_cast<uint16_t>(p->kind | p->reserved << 8);
    // A procedure called from a print item evaluates its own expressions in full.
    const uint8_t savedSingle = SingleOperandMode;
    SingleOperandMode = 0;
    RunReport(entry, 0, *static_cast<ValueBuffer*>(result));
    SingleOperandMode = savedSingle;
    ProcedureError = RunError;
    // A procedure's error belongs to the formula that called it.
    if (RunError != 0 && RunDepth == 0) AbortFlag = 0;
}

uint16_t ExecProgramText(LineList& lines) {
    // Inside another run (EXECPROG in a job) the program's failure, its stop and its EXIT
    // end only the program: its error is the caller's value.  A break of the whole run (a
    // break request, memory running short) goes on to the run around it.
    const bool nested = RunDepth > 0;
    const uint8_t savedAbort = AbortFlag, savedBreak = BreakFlag, savedExit = ExitFlag;
    const uint16_t savedBreakError = RunBreakError;
    const CompileErrorRec savedCompileError = CompileError;
    const uint16_t savedFrameBase = FrameBase;
    const uint16_t savedSearchLimit = SearchLimit;
    const uint16_t savedCount = VariableCount;
    FrameBase = 0;
    SearchLimit = 0;
    // The caller's program, report, frames and fonts come back also when memory runs out in
    // the program: the exception then goes on to the run around it.
    int saved = 0;  // how much of the caller's state was set aside
    const auto restore = [&] {
        if (saved >= 3) {
            FreeFonts();
            PopReportState();
        }
        FrameBase = savedCount;
        FreeFrameVariables();
        FrameBase = savedFrameBase;
        SearchLimit = savedSearchLimit;
        if (saved >= 2) RestoreProcedureTables();
        if (saved >= 1) PopCodeState();
    };
    try {
        PushCodeState();
        saved = 1;
        SaveProcedureTables();
        saved = 2;
        PushReportState();
        saved = 3;
        ResetReportState();
        Report.programMode = 1;
        FreeFonts();
        DefineDefaultFonts();
        CompileProgram(lines, 0, 0);
        // A program text has no source file of its own: its errors name no line.
        Code.places.clear();
        FreeFonts();
        if (RunError == 0) {
            ValueBuffer value = {};
            RunReport(1, 0, value);
        }
    } catch (...) {
        restore();
        throw;
    }
    restore();
    const uint16_t error = RunError;
    if (nested) {
        if (RunBreakError == savedBreakError) {
            AbortFlag = savedAbort;
            BreakFlag = savedBreak;
            CompileError = savedCompileError;
        }
        ExitFlag = savedExit;
    } else {
        // Outside any other run the failure is only the caller's error: no break is left behind.
        AbortFlag = 0;
        BreakFlag = 0;
    }
    return error;
}

void TakeBreakRequest() {
    if (TakeRaisedBreak()) SetRunError(kErrExecutionBroken);
}

RunPlace PlaceOfCode(uint16_t pos) {
    const auto after = std::upper_bound(Code.places.begin(), Code.places.end(), pos,
                                        [](uint16_t p, const CodePlace& place) { return p < place.pos; });
    if (pos == 0 || after == Code.places.begin()) return {};
    const CodePlace& place = *(after - 1);
    if (place.source >= Code.sources.size()) return {};
    return {Code.sources[place.source], place.line};
}

RunPlace InstructionPlace() { return PlaceOfCode(InstructionAt); }

void RecordRunPlace(uint16_t error, const RunPlace& place) {
    if (place.line == 0 || error == 0) return;
    if (CompileError.error != 0 && (CompileError.error != error || CompileError.line != 0)) return;
    CompileError.error = error;
    CompileError.source = place.source.substr(0, 128);
    CompileError.line = place.line;
    CompileError.column = 0;
}

void SetRunError(uint16_t code) {
    RunBreakError = code;
    SetEngineError(code);
    CompileError.error = code;
    AbortFlag = 1;
}

}  // namespace vortelle

RYN_EXPORT void RynBreakExecution(void) {
    // From another thread only the request is raised: the engine is not re-entrant, and the
    // running program takes it before its next instruction.
    if (vortelle::EngineThread.load() != std::this_thread::get_id()) {
        vortelle::RaiseBreakRequest();
        return;
    }
    vortelle::GuardedVoid([] { vortelle::SetRunError(vortelle::kErrExecutionBroken); });
}
