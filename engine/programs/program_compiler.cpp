// The compiler of the program language: statements, control structures, procedures and
// text lines into the code buffer, formulas through the formula language's scanner.

#include <algorithm>
#include <cstring>
#include <map>
#include <filesystem>
#include <set>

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
#include "engine/programs/program_source.h"
#include "engine/programs/program_state.h"
#include "engine/programs/report_runner.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/line_list.h"
#include "engine/storage/low_files.h"
#include "engine/storage/mem_file.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/file.h"
#include "platform/fs/path_mapping.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/replace_file.h"

namespace vortelle {

namespace {

// These numbers are the values stored in the table of keywords(), so a change here needs the same
// change there. kStNone stands in no row of that table: compileLines uses it for a line whose
// first word is no keyword, and the dispatcher then takes the line as dot commands or as an
// expression list.
enum Statement : uint8_t {
    kStAppend = 1, kStUntil = 3, kStData = 4, kStDef = 5, kStElsif = 7, kStInclude = 8,
    kStEnd = 9, kStEndProc = 10, kStEndSub = 11, kStEpilog = 12, kStReplace = 13, kStExit = 14,
    kStIf = 15, kStFilter = 16, kStFooter = 17, kStGroup = 18, kStHeader = 19, kStLetter = 20,
    kStModule = 21, kStPrimTable = 22, kStProlog = 23, kStProcedure = 24, kStRelation = 25,
    kStReport = 26, kStReturn = 27, kStSelection = 28, kStWhile = 29, kStElse = 30,
    kStSolve = 31, kStSub = 32, kStUses = 33, kStLet = 34, kStVarDef = 35, kStRepeat = 36,
    kStSetAccess = 38, kStInput = 39, kStWait = 40, kStFont = 41, kStSetFont = 42,
    kStGroupHeader = 43, kStGroupFooter = 44, kStNone = 46,
};

// Keywords in upper-case OEM ("\x8E" is the OEM "Ä", "\xE1" the "ß").
const std::map<std::string, uint8_t>& keywords() {
    // The keys must stay in capitals, since compileLines passes each name through UpperCaseOem
    // before it looks it up. Several spellings share one number, and some are easy to misread: VAR
    // is a second spelling of LET (34), an assignment, while declarations are VARDEF (35); DO is a
    // second spelling of SOLVE (31).
    static const std::map<std::string, uint8_t> table = {
        {"APPEND", 1}, {"BIS", 3}, {"UNTIL", 3}, {"DATA", 4}, {"DATEN", 4}, {"DEF", 5},
        {"ANDERNFALLS", 7}, {"ELSIF", 7}, {"INCLUDE", 8}, {"END", 9}, {"ENDE", 9},
        {"ENDPROC", 10}, {"ENDPROZ", 10}, {"ENDSUB", 11}, {"EPILOG", 12}, {"EPILOGUE", 12},
        {"REPLACE", 13}, {"EXIT", 14}, {"FALLS", 15}, {"IF", 15}, {"FILTER", 16},
        {"FOOTER", 17}, {"FUSS", 17}, {"FU\xE1", 17}, {"GROUP", 18}, {"GRUPPE", 18},
        {"HEADER", 19}, {"KOPF", 19}, {"LETTER", 20}, {"SERIENBRIEF", 20}, {"MODULE", 21},
        {"PRIM\x8E" "RDATEI", 22}, {"PRIM\x8E" "RTABELLE", 22}, {"PRIMTABLEIS", 22},
        {"PROLOG", 23}, {"PROLOGUE", 23}, {"PROCEDURE", 24}, {"PROZEDUR", 24},
        {"RELATION", 25}, {"REPORT", 26}, {"RETURN", 27}, {"SELECTION", 28},
        {"SELEKTION", 28}, {"SOLANGE", 29}, {"WHILE", 29}, {"ELSE", 30}, {"SONST", 30},
        {"DO", 31}, {"SOLVE", 31}, {"SUB", 32}, {"USES", 33}, {"LET", 34}, {"VAR", 34},
        {"VARDEF", 35}, {"REPEAT", 36}, {"WIEDERHOLE", 36}, {"SETACCESS", 38},
        {"ZUGRIFF", 38}, {"EINGABE", 39}, {"WARTE", 40}, {"FONT", 41}, {"SETFONT", 42},
        {"GROUPHEADER", 43}, {"GRUPPENKOPF", 43}, {"GROUPFOOTER", 44}, {"GRUPPENFUSS", 44},
        {"GRUPPENFU\xE1", 44},
    };
    return table;
}

// The limit counts the hidden IF of a "?condition/rest" line as well. A nested file starts with a
// control stack of its own, so its structures do not count towards those of the file that includes
// it.
constexpr std::size_t kMaxControl = 40;

// One open IF, WHILE, REPEAT or "?" line. All positions are 1-based like Code.pos, which is what
// lets 0 mean "none" in the two jump fields.
struct ControlEntry {
    uint16_t pending = 0;    // offset word of the pending jump-if-false, 0 = none
    uint16_t exitChain = 0;  // head of the chain of exit jumps
    // Code.pos at the moment of the push: the start of the condition for WHILE, the start of the
    // body for REPEAT. The backward jump of either loop goes here.
    uint16_t loopStart = 0;
    uint8_t statement = 0;
};

// An open SUB: where its descriptor lies and what the enclosing level had used.
struct LoopLevel {
    uint16_t descriptor = 0;  // position of the descriptor's first byte
    // c.usedRelations as it stood before the SUB. compileEndSub takes it away from what the body
    // read and then puts it back for the enclosing level.
    uint32_t enclosingUsed = 0;
    // The relations read by the tokenized selection. It stays 0 when there is no selection or when
    // a leading "_" makes it a run-time one.
    uint32_t selectionRelations = 0;
    uint8_t mainLoop = 0;
    uint8_t dynamic = 0;
    uint16_t line = 0;  // the SUB statement's line, where an open SUB is reported
};
constexpr std::size_t kMaxSubLevels = 10;
// The descriptor's size in the code: 17 bytes of fixed fields, then the key parts. compileSub,
// compileSection and the loop insertion in compileLines reserve this many bytes before the values
// are known, so writeDescriptor must not write past it.
constexpr std::size_t kLoopDescriptorSize = 67;

// The fixed fields of a record-loop descriptor.
struct LoopFields {
    // A relation set: bit r stands for relation r, so relation 3 alone is the value 8.
    uint32_t body = 0;
    uint32_t selectionRelations = 0;
    // Where the run goes on after the last record. For a SUB it is the byte behind the body's
    // kOpEnd, so the following statement runs; for the main loop it is the position of the kOpEnd
    // itself, so the section ends there.
    uint16_t endPos = 0;
    uint8_t relation = 0;
    uint8_t mainLoop = 0;
    uint8_t sorted = 0;
    uint8_t dynamic = 0;
    uint8_t reportLoop = 0;
    uint16_t keyLength = 0;
    KeyDef parts = {};
};

// Lays the fields out byte by byte, low byte first, whatever the machine's own order: body at 0,
// selection relations at 4, end position at 8, the five one-byte fields at 10 to 14, key length at
// 15 and key parts from 17. Compiled programs carry these bytes, so the offsets are a file format.
void writeDescriptor(uint8_t* d, const LoopFields& f) {
    for (int i = 0; i < 4; ++i) d[i] = static_cast<uint8_t>(f.body >> (8 * i));
    for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<uint8_t>(f.selectionRelations >> (8 * i));
    d[8] = static_cast<uint8_t>(f.endPos);
    d[9] = static_cast<uint8_t>(f.endPos >> 8);
    d[10] = f.relation;
    d[11] = f.mainLoop;
    d[12] = f.sorted;
    d[13] = f.dynamic;
    d[14] = f.reportLoop;
    d[15] = static_cast<uint8_t>(f.keyLength);
    d[16] = static_cast<uint8_t>(f.keyLength >> 8);
    std::memcpy(d + 17, f.parts.data(), f.parts.size());
}

// One compilation's state.
struct Compilation {
    uint8_t nested = 0;
    uint8_t forFile = 0;
    std::vector<ControlEntry> control;
    // The first error of the compilation. While it is set, reserve refuses every request, so
    // nothing more is emitted, and fail leaves the first code and column in place.
    uint16_t error = 0;
    uint16_t column = 0;
    std::string errorFile;  // the file the error is about, when it is not the source's
    uint16_t procedureJump = 0;  // offset word of the jump over the open procedure's body
    uint16_t savedFrameBase = 0;
    uint32_t usedRelations = 0;  // relations read by the formulas of the current level
    uint16_t line = 0;           // the line being compiled (1-based)
    std::vector<LoopLevel> loops;
    // Built up line by line in compileLines from the formulas outside any SUB. It is complete only
    // after the last line of the main loop, which is why that loop's descriptor is filled in late.
    uint32_t mainSet = 0;        // relations of a job's main record loop
    uint16_t dataLoop = 0;       // descriptor of the open DATA loop, 0 = none
};


// The section being compiled: 0 none yet, 1 after REPORT, 2 prologue, 3 header, 4 footer, 5 group
// or group header, 6 group footer, 7 DATA, 8 epilogue. compileSection accepts only a higher number
// than this one. It lies outside Compilation, so a nested file is compiled in the section of its
// including line.
uint8_t CurrentSection = 0;

// The main loop of a job's DATA section: every record of the current relation, with the
// selection that the run sets.
LoopFields mainLoopFields(const Compilation& c, uint16_t endPos) {
    // Called when the loop is closed, not when it is opened: c.mainSet and CurrentTable are read
    // as they stand at that moment. The selection relations and sort fields keep their zeros.
    LoopFields f;
    f.body = c.mainSet;
    f.endPos = endPos;
    f.relation = CurrentTable;
    f.mainLoop = 1;
    f.dynamic = 1;
    f.reportLoop = 1;
    return f;
}
// An empty name means that the lines come from no file; notePlace then records nothing, and
// namedFile adds no directory to a plain name.
std::string SourceName;
std::set<std::string> IncludeChain;  // files being included: a file may not include itself

// ---- Code emission -------------------------------------------------------------------------

// Room for n more bytes: the buffer grows by 4096 bytes when fewer than 256 are left, up to
// 60000 bytes.  Every write is checked, operands too.
bool reserve(Compilation& c, std::size_t n) {
    // Code.pos is the 1-based position of the next free byte, so that byte has index Code.pos - 1.
    // The margin of 256 bytes is asked for whatever n is: at the capacity limit a request fails as
    // soon as the margin is gone, even if its own few bytes would still fit.
    if (Code.pos + 256u > Code.capacity) {
        if (Code.capacity >= kCodeCapacityLimit) {
            if (c.error == 0) c.error = kErrOutOfMemory;
        } else {
            Code.capacity = static_cast<uint16_t>(std::min<uint32_t>(Code.capacity + 4096u, 65535u));
            Code.code.resize(Code.capacity);
        }
    }
    if (Code.pos + n - 1 > Code.capacity) {
        if (c.error == 0) c.error = kErrOutOfMemory;
        return false;
    }
    // This is false after any earlier error too, not just for lack of room, and so stops all
    // emission once something has failed.
    return c.error == 0;
}

void emitBytes(Compilation& c, const void* bytes, std::size_t n) {
    if (!reserve(c, n)) return;
    std::memcpy(&Code.code[Code.pos - 1u], bytes, n);
    Code.pos = static_cast<uint16_t>(Code.pos + n);
}
void emit(Compilation& c, uint8_t b) { emitBytes(c, &b, 1); }
void emitWord(Compilation& c, uint16_t w) {
    const uint8_t bytes[2] = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8)};
    emitBytes(c, bytes, 2);
}
// Writes a length byte and then the characters. The cut at 255 is the most that the one length
// byte can state, so a caller whose text may be longer has to check or shorten it first.
void emitString(Compilation& c, std::string_view s) {
    const std::size_t n = std::min<std::size_t>(s.size(), 255);
    emit(c, static_cast<uint8_t>(n));
    emitBytes(c, s.data(), n);
}
void emitOp(Compilation& c, uint8_t op, std::string_view s) {
    emit(c, op);
    emitString(c, s);
}
// A jump whose offset word is patched later; the word's position.
uint16_t emitJump(Compilation& c, uint8_t op, uint16_t wordValue = 0) {
    // The position is taken after the opcode and before the word, so it names the word's low byte.
    // That is the value that patchTo, wordAt and the exit chains work with.
    emit(c, op);
    const uint16_t at = Code.pos;
    emitWord(c, wordValue);
    return at;
}
// Where the code of a source line begins.  Code compiled from no named source (program
// texts, lists) has no places.
void notePlace(uint16_t line) {
    // An entry is made for each line before it is compiled, even if it yields no code, so several
    // entries may share one position. Source names are kept once each in Code.sources and the
    // places refer to them by index.
    if (SourceName.empty()) return;
    auto source = std::find(Code.sources.begin(), Code.sources.end(), SourceName);
    if (source == Code.sources.end()) source = Code.sources.insert(source, SourceName);
    const auto index = static_cast<uint16_t>(source - Code.sources.begin());
    Code.places.push_back({Code.pos, line, index});
}
uint16_t wordAt(uint16_t at) {
    return static_cast<uint16_t>(Code.code[at - 1u] | Code.code[at] << 8);
}
// The stored offset counts from the offset word itself, not from the opcode or the next
// instruction, and wraps at 16 bits for a backward jump: a word at 120 with target 100 gets 65516,
// which is -20. Position 0 means that there is no jump, so callers may pass an unused field
// without a test.
void patchTo(uint16_t at, uint16_t target) {
    if (at == 0 || at + 1u > Code.code.size()) return;
    const uint16_t offset = static_cast<uint16_t>(target - at);
    Code.code[at - 1u] = static_cast<uint8_t>(offset);
    Code.code[at] = static_cast<uint8_t>(offset >> 8);
}
// Patches every jump of an exit chain (each offset word holds the previous link).
void patchChain(uint16_t head, uint16_t target) {
    while (head != 0) {
        // The link must be read before the word is patched, because the offset overwrites it. With
        // words at 50 and 90 the head is 90, its word holds 50 and the word at 50 holds 0, which
        // ends the walk.
        const uint16_t next = wordAt(head);
        patchTo(head, target);
        head = next;
    }
}

// Closes the open DATA loop: the run continues at endPos.
void closeDataLoop(Compilation& c, uint16_t endPos) {
    // Nothing happens when no DATA loop is open. Clearing dataLoop afterwards keeps compileLines
    // from closing a second time, at the end of the program, a loop that EPILOG has already
    // closed.
    if (c.dataLoop == 0 || c.dataLoop + kLoopDescriptorSize - 1u > Code.code.size()) return;
    writeDescriptor(&Code.code[c.dataLoop - 1u], mainLoopFields(c, endPos));
    c.dataLoop = 0;
}

// ---- Formulas ----------------------------------------------------------------------------

void fail(Compilation& c, uint16_t error, uint16_t column = 0) {
    // Later errors are dropped, since they are often mere results of the first one. Callers may
    // therefore call this without looking at c.error.
    if (c.error != 0) return;
    c.error = error;
    c.column = column;
}

// Compiles a formula; false on an error (recorded at argOffset + the scanner's position).
bool scanFormula(Compilation& c, std::string& text, uint16_t argOffset) {
    uint16_t errorPosition = 0, error = 0;
    uint32_t mask = 0;
    // The text is turned into tokens in place, and callers emit the same string afterwards. An
    // error value of 65535 counts as no error here and in the other checks of this compiler. The
    // scanner's position is 1-based: with argOffset 5 and position 3 the recorded column is 7.
    ScanFormula(text, errorPosition, mask, error);
    if (error != 0 && error != 65535) {
        fail(c, error, static_cast<uint16_t>(argOffset + (errorPosition > 0 ? errorPosition - 1 : 0)));
        return false;
    }
    c.usedRelations |= mask;
    return true;
}

// A check evaluation; its type.
uint16_t probe(Compilation& c, const std::string& tokens, uint16_t argOffset, bool selection) {
    // The tokens are evaluated once at compile time to find errors and the result type. A
    // selection goes through EvalSelection on a copy and yields type 0. Since a failure shows up
    // in c.error and not in the return value, callers that compare the type look at c.error as
    // well.
    uint16_t type = 0;
    if (selection) {
        std::string copy = tokens;
        uint16_t error = 0, position = 0;
        EvalSelection(copy, 0, error, position);
        if (error != 0 && error != 65535) fail(c, error, argOffset);
        return 0;
    }
    uint16_t pos = 1, depth = 0;
    ValueBuffer value = {};
    const int16_t status = Evaluate(tokens, pos, 0, value, type, depth);
    if (status > 0 && status != -1 && EvalErrorContinue == 0) fail(c, static_cast<uint16_t>(status), argOffset);
    return type;
}

// Emits the condition and a jump-if-false whose target is still open; its word goes into
// entry.pending. On an error the entry stays as it was. Callers pass a copy of the control entry
// and store it back, or patch it themselves as compileUntil does.
void compileCondition(Compilation& c, std::string text, uint16_t argOffset, ControlEntry& entry) {
    uint32_t mask = 0;
    const uint16_t error = Tokenize(text, mask);
    if (error != 0 && error != 65535) return fail(c, error, argOffset);
    c.usedRelations |= mask;
    probe(c, text, argOffset, true);
    emitOp(c, kOpCondition, text);
    entry.pending = emitJump(c, kOpJumpIfFalse);
}

// The variable is created at compile time when the name is new, as a real number if the assignment
// has no type yet. The run then evaluates the tokens and stores the result under the reference
// that follows kOpStore.
void compileAssignment(Compilation& c, std::string_view text, uint16_t argOffset) {
    AssignmentWork work;
    ParseAssignment(text, work);
    if (work.error != 0) return fail(c, work.error, static_cast<uint16_t>(argOffset + work.position - 1));
    if (work.evalError != 0 && work.evalError != 65535 && EvalErrorContinue == 0) {
        return fail(c, work.evalError, argOffset);
    }
    c.usedRelations |= work.mask;
    uint16_t index = work.variableIndex;
    if (index == 0) {
        VariableDeclaration d;
        d.name = work.name;
        d.valueType = static_cast<uint8_t>(work.valueType == 0 ? kValueReal : work.valueType);
        index = NewVariable(d);
    }
    const uint16_t ref = LocalVarRef(index);
    ValueBuffer empty = {};
    // Gives the variable the type of this assignment and an empty value already now, because the
    // following lines are check-evaluated while they are compiled and may use the variable.
    SetVariableValue(ref, work.valueType, empty, 0);
    emitOp(c, kOpEvaluate, work.tokens);
    emit(c, kOpStore);
    emitWord(c, ref);
}

// Parses the text twice: ParseAssignment supplies the tokens and an exact error position,
// DefineFormulaVariable creates the variable and returns its reference. The emitted code hands the
// formula itself to the store, through kOpFormulaValue instead of kOpEvaluate.
void compileDef(Compilation& c, std::string_view text, uint16_t argOffset) {
    AssignmentWork work;
    ParseAssignment(text, work);
    if (work.error != 0) return fail(c, work.error, static_cast<uint16_t>(argOffset + work.position - 1));
    uint32_t mask = 0;
    uint16_t error = 0;
    const uint16_t ref = DefineFormulaVariable(text, mask, error);
    if (error != 0 && error != 65535) return fail(c, error, argOffset);
    emitOp(c, kOpFormulaValue, work.tokens);
    emit(c, kOpStore);
    emitWord(c, ref);
}

// An expression list: parts separated by ";", each emitted as an evaluation.
void compileExpressionList(Compilation& c, std::string text, uint16_t argOffset) {
    // The whole list is scanned in one go, and the check evaluation then finds where each part
    // ends by moving pos. If the first part stops at position 6, bytes 1 to 5 are emitted, byte 6
    // must be ";" and the next part starts at 7. A ";" at the very end is accepted.
    if (!scanFormula(c, text, argOffset)) return;
    uint16_t pos = 1;
    while (pos <= text.size() && c.error == 0) {
        const uint16_t start = pos;
        uint16_t type = 0, depth = 0;
        ValueBuffer value = {};
        const int16_t status = Evaluate(text, pos, 0, value, type, depth);
        if (status > 0 && EvalErrorContinue == 0) return fail(c, static_cast<uint16_t>(status), argOffset);
        // An evaluation that does not move pos forward would repeat this loop for ever, so it is
        // an error.
        if (pos <= start) return fail(c, kErrExpected, argOffset);
        emitOp(c, kOpEvaluate, std::string_view(text).substr(start - 1u, pos - start));
        if (pos > text.size()) break;
        if (static_cast<uint8_t>(text[pos - 1u]) != ';') {
            ExpectedChar = ';';
            return fail(c, kErrExpected, argOffset);
        }
        ++pos;
    }
}

// A text line: literal parts and "$" expressions joined into one formatted line.
void compileTextLine(Compilation& c, const TextLine& line, bool conditional) {
    const std::string& text = line.text;
    // The page footer's lines take their room from the page.
    if (CurrentSection == 4 && ListPrinting == 0) {
        Report.settings.footerHeight = static_cast<uint16_t>(Report.settings.footerHeight + LineHeight);
    }
    if (text.find('$') == std::string::npos) {
        // The short form stores just an index into Code.lines, which is usable only while that
        // list is at hand. A compilation for a file, a nested file or a conditional line therefore
        // carries its text in the code instead, as does text in flowing mode.
        if (LineMode != 0 && !conditional && c.nested == 0 && c.forFile == 0) {
            emit(c, kOpPrintLine);
            const uint32_t index = static_cast<uint32_t>(Code.lines.size());
            Code.lines.push_back(text);
            Code.ownLines = true;
            emitWord(c, static_cast<uint16_t>(index));
            emitWord(c, static_cast<uint16_t>(index >> 16));
        } else {
            // The operand is a kind byte, a length byte and the text. At most 253 characters are
            // taken, so that the three together fill the 255 bytes that emitString can write.
            std::string tokens(1, static_cast<char>(kTokText));
            tokens += static_cast<char>(std::min<std::size_t>(text.size(), 253));
            tokens += text.substr(0, 253);
            emitOp(c, kOpOperand, tokens);
            emit(c, kOpPrintFormatted);
        }
    } else {
        // Literal characters are collected until an expression or the end of the line, then
        // flushed as one text token. "$$" adds a plain "$" to the literal and does not interrupt
        // it.
        std::string tokens, literal;
        auto flush = [&] {
            if (literal.empty()) return;
            tokens += static_cast<char>(kTokText);
            tokens += static_cast<char>(literal.size());
            tokens += literal;
            literal.clear();
        };
        for (std::size_t i = 0; i < text.size() && c.error == 0; ++i) {
            if (text[i] != '$') {
                literal += text[i];
                continue;
            }
            if (i + 1 >= text.size())
                return fail(c, kErrIncompleteExpression, static_cast<uint16_t>(i));
            if (text[i + 1] == '$') {
                literal += '$';
                ++i;
                continue;
            }
            std::string formula;
            std::size_t end = i + 1;
            if (text[i + 1] == '(') {
                int level = 0;
                // Counts the parentheses so that nested ones belong to the expression. For
                // "$(A*(B+1)) kg" the level goes 1, 2, 1, 0 and the loop stops at the last ")";
                // the formula keeps its outer parentheses.
                for (; end < text.size(); ++end) {
                    if (text[end] == '(') ++level;
                    if (text[end] == ')' && --level == 0) break;
                }
                if (end >= text.size()) {
                    ExpectedChar = ')';
                    return fail(c, kErrExpected, static_cast<uint16_t>(i));
                }
                formula = text.substr(i + 1, end - i);
            } else {
                // ScanName counts from 1 while i counts from 0, so the name behind the "$" starts
                // at i + 2. In "Nr $AB!" the "$" has index 3, the scan starts at 5 and stops at 7,
                // and end becomes 5, the index of the "B"; the loop then goes on with the "!".
                int p = static_cast<int>(i) + 2;
                std::string name;
                ScanName(text, p, name);
                if (name.empty())
                    return fail(c, kErrIncompleteExpression, static_cast<uint16_t>(i));
                formula = "$" + name;
                end = static_cast<std::size_t>(p) - 2;
            }
            uint32_t mask = 0;
            const uint16_t error = Tokenize(formula, mask);
            if (error != 0 && error != 65535) return fail(c, error, static_cast<uint16_t>(i));
            c.usedRelations |= mask;
            // The literal in front of the expression must reach the tokens before the formula
            // does, or the two would print in the wrong order.
            flush();
            tokens += formula;
            i = end;
        }
        flush();
        // Checked before anything is emitted, as emitString would cut the tokens in the middle of
        // an expression. It also catches a literal of more than 255 characters, whose length byte
        // has wrapped by then.
        if (tokens.size() > 255) return fail(c, kErrOutOfMemory);
        emitOp(c, kOpOperand, tokens);
        emit(c, kOpPrintFormatted);
    }
    // Only a hard line end finishes the printed line, and only in line mode. In flowing text the
    // next source line continues the same print line, with the blank that compileLines puts
    // between them.
    if (line.lineEnd == kLineEndHard && LineMode != 0) emit(c, kOpEndLine);
}

void compileLines(Compilation& c, LineList& lines, uint16_t& errorLine);

// A file named in a statement: its name, and the keep-ANSI switch after a ",".
struct NamedFile {
    std::string name;
    bool keepAnsi = false;
};

// An argument without the blanks and tabs an editor left at the end of its line (no name
// of a file, font or field ends in one).
std::string trimmedArgument(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
    return s;
}

// The argument is cut at its first comma, and at most two characters behind it are read as the
// switch: "PART.TXT,1" gives the name PART.TXT and keepAnsi true. In a source "jobs/a.job" the
// plain name "b.inc" becomes "jobs/b.inc"; a name with a slash or backslash is left as it is.
NamedFile namedFile(std::string argument) {
    NamedFile f;
    if (const std::size_t comma = argument.find(','); comma != std::string::npos) {
        f.keepAnsi = std::atoi(argument.substr(comma + 1, 2).c_str()) != 0;
        argument.resize(comma);
    }
    f.name = trimmedArgument(argument);
    // A plain name lies in the directory of the current source.
    if (f.name.find_first_of("/\\") == std::string::npos) {
        const std::size_t slash = SourceName.find_last_of("/\\");
        if (slash != std::string::npos) f.name = SourceName.substr(0, slash + 1) + f.name;
    }
    return f;
}

// Compiles a file in place, nested; its final end is dropped.  Errors are reported in the
// file's own line.
void compileNested(Compilation& c, const NamedFile& file, uint16_t argOffset) {
    // The chain is compared in OEM capitals, so two spellings that differ only in case count as
    // the same file. The name is taken out again after the compile, so one file may be included
    // several times in a row, just not within itself.
    std::string key = file.name;
    UpperCaseOem(key);
    // A file that is already being compiled would include itself without end.
    if (IncludeChain.count(key) != 0 || IncludeChain.size() >= 16)
        return fail(c, kErrNestingNotAllowed, argOffset);
    LineList included;
    SourcePlace place;
    if (const uint16_t e = LoadProgramSource(file.name, included, file.keepAnsi, place); e != 0) {
        // A character the engine cannot hold is reported where it stands in that file.
        if (e == kErrUnknownCharacter) RecordSourceError(file.name, e, place);
        // (one that is there but cannot be read is named)
        if (e == kErrRead && c.error == 0) c.errorFile = file.name;
        return fail(c, e == kErrUnknownCharacter || e == kErrRead ? e : uint16_t{kErrNotFoundOrDenied}, argOffset);
    }
    IncludeChain.insert(key);
    const std::string savedSource = SourceName;
    SourceName = file.name;
    // The nested file gets fresh control and loop stacks, so each structure it opens has to be
    // closed in the same file. The flag nested keeps compileLines from resetting the section and
    // from wrapping the code into a main loop, while code buffer, variables and report settings
    // are shared.
    Compilation inner;
    inner.nested = 1;
    inner.forFile = c.forFile;
    uint16_t errorLine = 0;
    compileLines(inner, included, errorLine);
    IncludeChain.erase(key);
    // Both sets are needed: in a job, compileLines moves the relations read outside a SUB from
    // usedRelations into mainSet after a line, so usedRelations alone could miss them.
    c.usedRelations |= inner.usedRelations | inner.mainSet;
    if (inner.error != 0) {
        c.error = inner.error;
        c.column = inner.column;
        c.errorFile = inner.errorFile;
        // Filled in while SourceName still names the nested file. With deeper nesting the
        // innermost file has written its record first, and the outer levels leave it alone.
        if (CompileError.error == 0) {
            CompileError.error = inner.error;
            CompileError.source = SourceName.substr(0, 128);
            CompileError.line = errorLine;
            CompileError.column = inner.column;
        }
    } else if (Code.pos > 1 && Code.code[Code.pos - 2u] == kOpEnd) {
        // Taking back the kOpEnd lets the run go on with the including program's next statement.
        // Jumps that lead to the end of the nested code then lead to that statement.
        --Code.pos;
    }
    SourceName = savedSource;
}

void compileInclude(Compilation& c, const std::string& argument, uint16_t argOffset) {
    compileNested(c, namedFile(argument), argOffset);
}

// USES: a module compiled in place, its procedures on the module's own level.
void compileUses(Compilation& c, const std::string& argument, uint16_t argOffset) {
    NamedFile file = namedFile(argument);
    const std::size_t slash = file.name.find_last_of("/\\");
    // The name is split into directory, base and extension, the extension starting at the first
    // dot of the base. In a source "jobs/a.job", "tools" becomes "jobs/TOOLS.MOD". Should that
    // spelling not exist, the directory is searched without regard to case.
    const std::string directory = slash == std::string::npos ? std::string() : file.name.substr(0, slash + 1);
    std::string base = file.name.substr(directory.size());
    std::string extension = ".MOD";
    if (const std::size_t dot = base.find('.'); dot != std::string::npos) {
        extension = base.substr(dot);
        base.resize(dot);
    }
    UpperCaseOem(base);
    uint16_t error = 0;
    // The module is listed before it is compiled. Two modules that use each other therefore end
    // here the second time round, with no error and no code.
    if (!AddUsesModule(base, error)) {
        if (error != 0) fail(c, error, argOffset);
        return;  // already listed
    }
    file.name = directory + base + extension;
    if (!std::filesystem::exists(file.name)) {
        if (auto found = platform::fs::findCaseInsensitive(file.name)) file.name = found->string();
    }
    // Level and mode are switched for the length of the nested compile, so the source is read by
    // the rules of a module even when a job uses it. Both are put back after an error too, because
    // compileNested reports errors through c.
    const uint16_t savedLevel = CurrentModuleLevel;
    const uint8_t savedMode = Report.programMode;
    CurrentModuleLevel = UsesModuleLevel(base);
    Report.programMode = 1;
    compileNested(c, file, argOffset);
    CurrentModuleLevel = savedLevel;
    Report.programMode = savedMode;
}

// A statement of a line: its keyword's number, its argument and the argument's column, and
// where it stands.
struct StatementLine {
    uint8_t st = kStNone;
    std::string argument;
    uint16_t argOffset = 0;
    bool firstLine = false;
    bool dotLine = false;
    bool module = false;       // the program is a module
    bool placementOk = false;  // a module, or a job's prologue or epilogue
};

ControlEntry* topControl(Compilation& c) { return c.control.empty() ? nullptr : &c.control.back(); }

// Returns null with the error recorded when the stack is full. The pointer is valid only until the
// next push, as the vector may move its entries.
ControlEntry* pushControl(Compilation& c, const StatementLine& s, uint8_t statement) {
    if (c.control.size() >= kMaxControl) {
        return fail(c, kErrNestingNotAllowed, s.argOffset), nullptr;
    }
    c.control.push_back({0, 0, Code.pos, statement});
    return &c.control.back();
}

// A "_" argument is computed at run time.
void compileComputedStatement(Compilation& c, const StatementLine& s) {
    std::string argument = s.argument.substr(1);
    uint8_t op = 0;
    switch (s.st) {
        case kStDef: op = kOpDefine; break;
        case kStSolve: op = kOpSolve; break;
        case kStSetAccess: op = kOpAccessPath; break;
        case kStFilter: op = kOpRange; break;
        case kStRelation: op = kOpRelationSet; break;
        case kStSelection: op = kOpRunSelection; break;
        case kStInput: op = kOpInput; break;
        case kStWait: op = kOpMessage; break;
        default: return fail(c, kErrUnknownCommand, s.argOffset);
    }
    // These four set up relations, so they are tied to the same places as their plain forms: a
    // module, or a job's prologue or epilogue. The other operations may stand anywhere.
    if (op == kOpAccessPath || op == kOpRange || op == kOpRelationSet || op == kOpRunSelection) {
        if (!s.placementOk) return fail(c, kErrIllegalOperationInProgram, s.argOffset);
    }
    if (!scanFormula(c, argument, s.argOffset)) return;
    // The run takes the computed value as the statement's argument, so it must be text. The type
    // is compared even after a failed evaluation, and the test of c.error keeps that first error.
    if (probe(c, argument, s.argOffset, false) != kValueText && c.error == 0) {
        return fail(c, kErrTypeMismatch, s.argOffset);
    }
    emitOp(c, kOpEvaluateOperand, argument);
    emit(c, op);
}

// ---- Control structures --------------------------------------------------------------------

// IF and WHILE.
void compileIfOrWhile(Compilation& c, const StatementLine& s) {
    ControlEntry* e = pushControl(c, s, s.st);
    if (e == nullptr) return;
    ControlEntry entry = *e;
    compileCondition(c, s.argument, s.argOffset, entry);
    c.control.back() = entry;
}

// ELSIF and ELSE.
void compileElse(Compilation& c, const StatementLine& s) {
    ControlEntry* e = topControl(c);
    if (e == nullptr || e->statement != kStIf) return fail(c, kErrUnknownCommand, s.argOffset);
    // This jump ends the branch before it. Its word temporarily holds the previous head of the
    // exit chain: in IF, ELSIF, ELSE the second jump points to the first, whose word is 0, and END
    // patches both to its own position.
    const uint16_t at = emitJump(c, kOpJump, e->exitChain);
    e = topControl(c);
    e->exitChain = at;
    // Patched after the jump was emitted, so that a false condition lands behind it, at the start
    // of this branch. Patched earlier, it would lead to the jump and skip the branch.
    patchTo(e->pending, Code.pos);
    e->pending = 0;
    if (s.st == kStElse) {
        // Turning the entry into an ELSE makes a further ELSE or ELSIF fail the test above, while
        // END accepts both kinds.
        e->statement = kStElse;
    } else {
        ControlEntry entry = *e;
        compileCondition(c, s.argument, s.argOffset, entry);
        c.control.back() = entry;
    }
}

void compileEnd(Compilation& c, const StatementLine& s) {
    ControlEntry* e = topControl(c);
    if (e == nullptr) return fail(c, kErrUnknownCommand, s.argOffset);
    if (e->statement == kStIf || e->statement == kStElse) {
        patchTo(e->pending, Code.pos);
        patchChain(e->exitChain, Code.pos);
    } else if (e->statement == kStWhile) {
        // The jump back comes first and the false exit is patched behind it. With the loop start
        // at 100, the condition's jump word at 113 and this word at 141, the offsets become -41
        // and 143 - 113 = 30.
        const uint16_t at = emitJump(c, kOpJump);
        patchTo(at, e->loopStart);
        patchTo(e->pending, Code.pos);
    } else {
        return fail(c, kErrUnknownCommand, s.argOffset);
    }
    c.control.pop_back();
}

void compileUntil(Compilation& c, const StatementLine& s) {
    ControlEntry* e = topControl(c);
    if (e == nullptr || e->statement != kStRepeat) return fail(c, kErrUnknownCommand, s.argOffset);
    ControlEntry entry = *e;
    compileCondition(c, s.argument, s.argOffset, entry);
    // The jump-if-false leads backwards here: the body repeats while the condition is false, and
    // the run falls through once it holds. No further jump is needed.
    patchTo(entry.pending, entry.loopStart);
    c.control.pop_back();
}

// ---- Statements carried out by the run -----------------------------------------------------

void compileSolve(Compilation& c, const StatementLine& s) {
    std::string argument = s.argument;
    if (!scanFormula(c, argument, s.argOffset)) return;
    probe(c, argument, s.argOffset, false);
    emitOp(c, kOpEvaluate, argument);
}

// INPUT and WAIT show their text; FILTER, SETACCESS, SELECTION and RELATION (in a module or
// a job's prologue and epilogue) set up the relations.
void compileOperandStatement(Compilation& c, const StatementLine& s) {
    uint8_t op = 0;
    switch (s.st) {
        case kStInput: op = kOpInput; break;
        case kStWait: op = kOpMessage; break;
        case kStFilter: op = kOpRange; break;
        case kStSetAccess: op = kOpAccessPath; break;
        case kStSelection: op = kOpRunSelection; break;
        default: op = kOpRelationSet; break;
    }
    if (op != kOpInput && op != kOpMessage && !s.placementOk) {
        return fail(c, kErrIllegalOperationInProgram, s.argOffset);
    }
    emitOp(c, kOpOperand, s.argument);
    emit(c, op);
}

void compilePrimTable(Compilation& c, const StatementLine& s) {
    if (!s.placementOk) return fail(c, kErrIllegalOperationInProgram, s.argOffset);
    const uint8_t relation = FindOpenTable(s.argument);
    if (relation == 0) return fail(c, kErrNotOpen, s.argOffset);
    emit(c, kOpSelectRelation);
    emit(c, relation);
    // The change takes effect during the compile too: loops that read no relation, the main loop
    // and later name lookups go by CurrentTable. CompileProgramFile restores the caller's relation
    // at the end.
    CurrentTable = relation;
}

void compileVarDef(Compilation& c, const StatementLine& s) {
    int position = 1;
    uint16_t error = 0;
    DefineVariables(CompiledProcedureNumber, s.argument, position, error, false);
    if (error != 0) fail(c, error, static_cast<uint16_t>(s.argOffset + position - 1));
}

// APPEND and REPLACE: the statement is checked now and carried out by the run.
void compileAppendOrReplace(Compilation& c, const StatementLine& s) {
    // The Exec calls get true as their check argument, so the statement's errors appear at compile
    // time. The tokens are emitted as an operand, and the run carries them out through the
    // matching opcode.
    std::string tokens = s.argument;
    uint32_t mask = 0;
    uint16_t error = Tokenize(tokens, mask);
    if (error != 0 && error != 65535) return fail(c, error, s.argOffset);
    error = 0;
    if (s.st == kStAppend) {
        // The relation that receives the record is not read by it.
        ExecAppendStatement(tokens, true, mask, error);
    } else {
        ExecReplaceStatement(tokens, true, 0, ~uint32_t{0}, 0, error);
    }
    if (error != 0 && error != 65535) return fail(c, error, s.argOffset);
    c.usedRelations |= mask;
    emitOp(c, kOpOperand, tokens);
    emit(c, s.st == kStAppend ? kOpAppend : kOpReplace);
}

// ---- Procedures ----------------------------------------------------------------------------

void compileProcedure(Compilation& c, const StatementLine& s) {
    if (!s.module && CurrentSection == 0) return fail(c, kErrIllegalTextDivision, s.argOffset);
    if (CompiledProcedureNumber != 0) return fail(c, kErrNestingNotAllowed, s.argOffset);
    if (ControlEntry* e = topControl(c)) {
        return fail(c, e->statement == kStRepeat ? kErrUntilExpected : kErrEndExpected,
                    s.argOffset);
    }
    // A procedure's body lies in the middle of the surrounding code, so normal execution has to
    // jump over it; compileEndProc sets the target. The entry position is taken behind this jump.
    c.procedureJump = emitJump(c, kOpJump);
    const uint16_t entryPos = Code.pos;
    c.savedFrameBase = FrameBase;
    // Parameters and local variables start a new frame above the variables that exist now. The old
    // base is kept in c, for ENDPROC or for the clean-up after an error in CompileProgram.
    FrameBase = VariableCount;
    int position = 1;
    uint16_t error = 0;
    const uint16_t n = DefineProcedure(s.argument, 0, position, error);
    if (error != 0 || n == 0)
        return fail(c, error != 0 ? error : uint16_t{kErrOutOfMemory},
                    static_cast<uint16_t>(s.argOffset + position - 1));
    // The entry position is kept in the procedure record's two kind bytes.
    ProcedureRec* p = ProcedureOf(n);
    // Low byte first: entry position 300 is stored as kind 44 and reserved 1.
    p->kind = static_cast<uint8_t>(entryPos);
    p->reserved = static_cast<uint8_t>(entryPos >> 8);
    CompiledProcedureNumber = n;
}

void compileReturn(Compilation& c, const StatementLine& s) {
    if (CompiledProcedureNumber == 0) return fail(c, kErrUnknownIdentifier, s.argOffset);
    if (!s.argument.empty()) {
        std::string argument = s.argument;
        if (!scanFormula(c, argument, s.argOffset)) return;
        uint16_t type = probe(c, argument, s.argOffset, false);
        const uint8_t want = ProcedureResultType(CompiledProcedureNumber);
        // A formula value has no fixed type at compile time, so it is accepted for any result
        // type. Other types must match the procedure's declared one exactly.
        if (type == kValueFormula) type = want;
        if (c.error == 0 && type != want) return fail(c, kErrTypeMismatch, s.argOffset);
        emitOp(c, kOpEvaluate, argument);
    }
    emit(c, kOpEnd);
}

void compileEndProc(Compilation& c, const StatementLine& s) {
    if (CompiledProcedureNumber == 0) return fail(c, kErrUnknownIdentifier, s.argOffset);
    emit(c, kOpEnd);
    emit(c, 0);
    // The procedure's variables are released while FrameBase still marks their frame; only then
    // does the enclosing frame come back. The jump over the body is patched last, to the position
    // behind the kOpEnd and its trailing 0.
    FreeFrameVariables();
    FrameBase = c.savedFrameBase;
    patchTo(c.procedureJump, Code.pos);
    c.procedureJump = 0;
    CompiledProcedureNumber = 0;
}

// ---- The parts of a job --------------------------------------------------------------------

// LETTER, REPORT and MODULE: the kind of program, on its first line.
void compileProgramKind(Compilation& c, const StatementLine& s) {
    if (!s.firstLine || c.nested != 0) return fail(c, kErrIllegalTextDivision, s.argOffset);
    if (s.st == kStLetter) Report.settings.isReport = 0;
    if (s.st == kStReport) {
        Report.settings.isReport = 1;
        CurrentSection = 1;
    }
    if (s.st == kStModule) Report.programMode = 1;
}

// The group section's group value: "G_Neu" is computed from the argument, "G_alt" receives
// the previous record's group value at every group check.
void defineGroupVariables(Compilation& c, const StatementLine& s) {
    uint32_t mask = 0;
    uint16_t error = 0;
    const uint16_t ref = DefineFormulaVariable("G_Neu=" + s.argument, mask, error);
    if (error != 0 && error != 65535) return fail(c, error, s.argOffset);
    Report.settings.groupVariable = ref;
    if (FindVariable("G_alt") == 0) {
        VariableDeclaration d;
        d.name = "G_alt";
        d.valueType = kValueText;
        NewVariable(d);
    }
}

// PROLOG, HEADER, FOOTER, GROUP, GROUPHEADER, GROUPFOOTER, DATA and EPILOG: the sections
// of a job, in this order.
void compileSection(Compilation& c, const StatementLine& s) {
    const uint8_t section = s.st == kStProlog ? 2 : s.st == kStHeader ? 3 : s.st == kStFooter ? 4
                          : s.st == kStGroupFooter ? 6 : s.st == kStData ? 7
                          : s.st == kStEpilog ? 8 : 5;
    // Since the number must rise, each section can appear at most once and in the fixed order:
    // HEADER (3) after FOOTER (4) is refused. GROUP and GROUPHEADER are both 5, so a job has one
    // or the other. Open control structures may not reach across a section's border.
    if (s.module || c.nested != 0 || !c.control.empty() || section <= CurrentSection) {
        return fail(c, kErrIllegalTextDivision, s.argOffset);
    }
    // This kOpEnd closes the previous section, or the code in front of the first one, so each
    // section is a piece of code that ends by itself.
    emit(c, kOpEnd);
    Report.sectionStart[section] = Code.pos;
    CurrentSection = section;
    if (section == 5) defineGroupVariables(c, s);
    if (section == 7) {
        emit(c, kOpRecordLoop);
        c.dataLoop = Code.pos;
        // Zeros hold the descriptor's place until closeDataLoop writes it. The extra byte is the
        // length of an empty selection, which gives this loop the same layout as a SUB: opcode, 67
        // bytes, selection string.
        const std::string empty(kLoopDescriptorSize + 1, '\0');
        emitBytes(c, empty.data(), empty.size());
    }
    // Code.pos - 1 is the kOpEnd emitted above for the DATA section, so the run ends that section
    // after the last record and does not fall into the epilogue.
    if (section == 8) closeDataLoop(c, static_cast<uint16_t>(Code.pos - 1));
}

// ---- Fonts and dot commands ----------------------------------------------------------------

void compileSetFont(Compilation& c, const StatementLine& s) {
    const uint16_t n = FindPrintFont(trimmedArgument(s.argument));
    if (n == 0) return fail(c, kErrTypeMismatch, s.argOffset);
    SelectPrintFont(false, static_cast<int16_t>(n));  // the line height is known now
    emit(c, kOpSelectFont);
    emitWord(c, n);
}

// A line of dot commands: they take effect now (the compiled text lines depend on them)
// and again at run time.
void compileDotLine(Compilation& c, const StatementLine& s) {
    uint16_t column = 0;
    const uint8_t lineModeBefore = LineMode;
    if (const uint16_t e = RunDotCommands(s.argument, true, column); e != 0) {
        return fail(c, e, static_cast<uint16_t>(s.argOffset + column));
    }
    // Only a line whose AB switched the line mode back on ends the flowing text.
    if (!s.module && lineModeBefore == 0 && LineMode != 0) emit(c, kOpEndLine);
    emitOp(c, kOpOperand, s.argument);
    emit(c, kOpDotCommands);
}

// ---- Record loops --------------------------------------------------------------------------

void compileSub(Compilation& c, const StatementLine& s) {
    if (!s.module && CurrentSection == 0) return fail(c, kErrIllegalTextDivision, s.argOffset);
    if (c.loops.size() >= kMaxSubLevels) return fail(c, kErrNestingNotAllowed, s.argOffset);
    // Nothing is put on the loop stack until the selection has been accepted and the code emitted.
    // The selection's relations are kept apart from the body's, in their own descriptor field.
    LoopLevel level;
    level.enclosingUsed = c.usedRelations;
    level.line = c.line;
    level.mainLoop = c.loops.empty() && s.placementOk ? 1 : 0;
    std::string selection = s.argument;
    if (!selection.empty() && selection[0] == '_') {
        selection.erase(0, 1);
        if (!scanFormula(c, selection, s.argOffset)) return;
        level.dynamic = 1;
    } else if (!trimmedArgument(selection).empty()) {
        uint32_t mask = 0;
        const uint16_t error = Tokenize(selection, mask);
        if (error != 0 && error != 65535) return fail(c, error, s.argOffset);
        probe(c, selection, s.argOffset, true);
        level.selectionRelations = mask;
    } else {
        selection.clear();
    }
    // Counting starts afresh, so at the matching ENDSUB this set holds what the body's formulas
    // have read.
    c.usedRelations = 0;
    emit(c, kOpRecordLoop);
    level.descriptor = Code.pos;
    const std::string fixed(kLoopDescriptorSize, '\0');
    emitBytes(c, fixed.data(), fixed.size());
    emitString(c, selection);
    c.loops.push_back(level);
}

// The one relation that a loop's body reads (0 when it reads several), the current relation
// when it reads none.
uint8_t loopRelation(uint32_t body) {
    // 0xFF marks "several" during the count and becomes 0 at the end. A body of 4 gives relation
    // 2, a body of 6 (relations 1 and 2) gives 0, and an empty body gives CurrentTable.
    uint8_t relation = 0;
    for (uint8_t r = 1; r < 32; ++r) {
        if ((body >> r & 1u) == 0) continue;
        relation = relation == 0 ? r : 0xFF;
    }
    if (relation == 0) relation = CurrentTable;
    if (relation == 0xFF) relation = 0;
    return relation;
}

void compileEndSub(Compilation& c, const StatementLine& s) {
    if (c.loops.empty()) return fail(c, kErrUnknownCommand, s.argOffset);
    const LoopLevel level = c.loops.back();
    c.loops.pop_back();
    emit(c, kOpEnd);
    if (c.error != 0) return;
    // The outermost loop's enclosing level is the main relation set, which formulas
    // outside any loop of a module do not add to.
    const bool inModule = Report.programMode == 1;
    const uint32_t enclosing = !c.loops.empty() ? level.enclosingUsed : inModule ? 0u : c.mainSet;
    // Relations that the enclosing level reads are already positioned by it, so the loop does not
    // run over them. If that level reads relation 1 (mask 2) and the body reads 1 and 3 (mask 10),
    // 8 remains and the loop runs over relation 3.
    const uint32_t body = c.usedRelations & ~enclosing;
    const uint8_t relation = loopRelation(body);
    LoopFields f;
    f.body = body;
    f.selectionRelations = level.selectionRelations;
    f.endPos = Code.pos;
    f.relation = relation;
    f.mainLoop = level.mainLoop;
    f.dynamic = level.dynamic;
    const std::string order = trimmedArgument(s.argument);
    if (!order.empty()) {
        // The sort description belongs to the loop's one relation.
        uint8_t sortRelation = relation;
        // With several relations in the body there is no single one to sort by. When evaluation
        // errors are tolerated, the current relation is used if the body reads it; otherwise the
        // sort description is refused.
        if (sortRelation == 0 && EvalErrorContinue != 0 && (body >> CurrentTable & 1u) != 0) {
            sortRelation = CurrentTable;
        }
        if (sortRelation == 0 || !ParseIndexDescription(sortRelation, order, f.parts)) {
            return fail(c, kErrIllegalIndexDefinition, s.argOffset);
        }
        f.relation = sortRelation;
        f.sorted = 1;
        KeyLength(f.parts.data(), f.keyLength);
    }
    // The place reserved by compileSub is filled in now that the end position and the relations
    // are known. This is reached only without an error, so the reserved bytes are really in the
    // buffer.
    writeDescriptor(&Code.code[level.descriptor - 1u], f);
    // What the loop read is its own: the enclosing level reads only its own relations.
    c.usedRelations = level.enclosingUsed;
}

// ---- The dispatcher ------------------------------------------------------------------------

void compileStatement(Compilation& c, uint8_t st, std::string argument, uint16_t argOffset,
                      bool firstLine, bool dotLine) {
    StatementLine s;
    s.st = st;
    s.argument = std::move(argument);
    s.argOffset = argOffset;
    s.firstLine = firstLine;
    s.dotLine = dotLine;
    s.module = Report.programMode == 1;
    s.placementOk = s.module || CurrentSection == 2 || CurrentSection == 8;
    // A leading "_" is looked at before the statement's kind, so it is an error for every
    // statement that compileComputedStatement does not list. SUB is left out because it handles
    // its own "_" selection.
    if (!s.argument.empty() && s.argument[0] == '_' && st != kStSub) {
        return compileComputedStatement(c, s);
    }
    switch (st) {
        case kStIf:
        case kStWhile: return compileIfOrWhile(c, s);
        case kStElsif:
        case kStElse: return compileElse(c, s);
        case kStEnd: return compileEnd(c, s);
        case kStRepeat: pushControl(c, s, kStRepeat); return;
        case kStUntil: return compileUntil(c, s);
        case kStLet: return compileAssignment(c, s.argument, argOffset);
        case kStDef: return compileDef(c, s.argument, argOffset);
        case kStSolve: return compileSolve(c, s);
        case kStExit: return emit(c, kOpExit);
        case kStInput:
        case kStWait:
        case kStFilter:
        case kStSetAccess:
        case kStSelection:
        case kStRelation: return compileOperandStatement(c, s);
        case kStPrimTable: return compilePrimTable(c, s);
        case kStInclude: return compileInclude(c, s.argument, argOffset);
        case kStUses:
            if (!s.placementOk) return fail(c, kErrIllegalOperationInProgram, argOffset);
            return compileUses(c, s.argument, argOffset);
        case kStVarDef: return compileVarDef(c, s);
        case kStProcedure: return compileProcedure(c, s);
        case kStReturn: return compileReturn(c, s);
        case kStEndProc: return compileEndProc(c, s);
        case kStLetter:
        case kStReport:
        case kStModule: return compileProgramKind(c, s);
        case kStProlog:
        case kStHeader:
        case kStFooter:
        case kStGroup:
        case kStGroupHeader:
        case kStGroupFooter:
        case kStData:
        case kStEpilog: return compileSection(c, s);
        case kStFont:
            // Defined now, so that a later SETFONT finds the font by name during the compile, and
            // emitted so that the run defines it again.
            DefinePrintFont(s.argument);
            return emitOp(c, kOpDefineFont, s.argument);
        case kStSetFont: return compileSetFont(c, s);
        case kStNone:
            if (dotLine) return compileDotLine(c, s);
            return compileExpressionList(c, s.argument, argOffset);
        case kStSub: return compileSub(c, s);
        case kStEndSub: return compileEndSub(c, s);
        case kStAppend:
        case kStReplace: return compileAppendOrReplace(c, s);
        default: return fail(c, kErrUnknownCommand, argOffset);
    }
}

// Compiles line by line and stops at the first error, whose line goes into errorLine. Each line is
// sorted into comment, text, assignment or statement; afterwards the used relations are assigned,
// the hidden IF of a "?" line is closed and the blank of flowing text is added. After the last
// line come the checks for open structures and the finishing of the main loop.
void compileLines(Compilation& c, LineList& lines, uint16_t& errorLine) {
    const bool module = Report.programMode == 1;
    const std::size_t minLength = module ? 1 : 2;
    c.control.clear();
    LineMode = 1;
    if (c.nested == 0) {
        CurrentSection = 0;
        Report.sectionStart[1] = Code.pos;
    }
    uint16_t lineNumber = 0;
    for (const TextLine& line : lines.lines) {
        ++lineNumber;
        c.line = lineNumber;
        if (c.error != 0) break;
        notePlace(lineNumber);
        std::string converted;
        if (MarkupTags != 0) {
            converted = line.text;
            ConvertMarkupTags(converted);
        }
        const std::string& text = MarkupTags != 0 ? converted : line.text;
        std::size_t first = 0;
        if (Report.programMode == 1) {
            while (first < text.size() && (text[first] == ' ' || text[first] == '\t')) ++first;
        }
        // Asked again for each line, because a MODULE statement on the first line switches the
        // mode for the lines after it.
        const bool isModule = Report.programMode == 1;
        const bool comment = text.compare(first, 2, "..") == 0;
        if (isModule && (text.size() - first < minLength || comment)) continue;
        // In a job, lines of fewer than two characters are text: an empty line prints as an empty
        // line. A lone "." and lines that start with ".." yield nothing.
        if (!isModule && (text.size() < minLength || comment)) {
            if (!text.empty() && text[0] == '.') continue;
            if (!comment) {
                compileTextLine(c, line, false);
                if (c.error != 0) errorLine = lineNumber;
                continue;
            }
            continue;
        }
        // "?condition/rest": the rest only when the condition holds.
        std::string body = text.substr(first);
        uint16_t bodyOffset = static_cast<uint16_t>(first);
        bool conditional = false;
        if (!body.empty() && body[0] == '?') {
            // The condition ends at the first "/", so it cannot contain one itself. In
            // "?A>1/.EXIT" the condition is "A>1" and the rest ".EXIT" is compiled like a line of
            // its own, with bodyOffset moved on so that error columns still fit the source line.
            const std::size_t slash = body.find('/');
            if (slash == std::string::npos) {
                ExpectedChar = '/';
                fail(c, kErrExpected, static_cast<uint16_t>(first + body.size()));
                errorLine = lineNumber;
                break;
            }
            ControlEntry* e = nullptr;
            if (c.control.size() >= kMaxControl) {
                fail(c, kErrNestingNotAllowed, bodyOffset);
            } else {
                c.control.push_back({0, 0, Code.pos, kStIf});
                e = &c.control.back();
                ControlEntry entry = *e;
                compileCondition(c, body.substr(1, slash - 1), static_cast<uint16_t>(bodyOffset + 1), entry);
                c.control.back() = entry;
            }
            conditional = true;
            bodyOffset = static_cast<uint16_t>(bodyOffset + slash + 1);
            body = body.substr(slash + 1);
        }
        const std::size_t depth = c.control.size();
        if (c.error == 0) {
            if (!isModule && (body.empty() || (body[0] != '.' && body[0] != '!'))) {
                compileTextLine(c, {body, line.lineEnd}, conditional);
            } else if (!body.empty() && body[0] == '!') {
                compileStatement(c, kStLet, body.substr(1), static_cast<uint16_t>(bodyOffset + 1), false, false);
            } else {
                // Positions for ScanName count from 1; in a job the scan starts behind the leading
                // ".". For ".IF A>1" it stops at 4, SkipBlanks moves on to 5, and the argument is
                // "A>1" at offset 4. Without a keyword pos goes back to 1, so dot commands and
                // expressions receive the whole line.
                int pos = isModule ? 1 : 2;
                std::string name;
                ScanName(body, pos, name);
                std::string key = name;
                UpperCaseOem(key);
                const auto found = keywords().find(key);
                uint8_t st = found != keywords().end() && !name.empty() ? found->second : static_cast<uint8_t>(kStNone);
                if (st == kStNone) {
                    pos = 1;
                } else {
                    SkipBlanks(body, pos);
                }
                std::string argument = body.substr(static_cast<std::size_t>(pos - 1));
                const bool dotLine = !body.empty() && body[0] == '.';
                compileStatement(c, st, argument, static_cast<uint16_t>(bodyOffset + pos - 1),
                                 lineNumber == 1, dotLine);
            }
        }
        // Relations read outside any SUB before the first section or in DATA are the main loop's.
        if (!isModule && c.loops.empty() && (CurrentSection <= 1 || CurrentSection == 7)) {
            c.mainSet |= c.usedRelations;
            c.usedRelations = 0;
        }
        if (conditional && c.error == 0) {
            // The rest of a "?" line may not open or close a structure. The depth catches an IF or
            // END there, and the kind catches an ELSE, which keeps the depth but turns the hidden
            // IF into an ELSE entry.
            if (c.control.size() != depth || c.control.back().statement != kStIf) {
                fail(c, kErrIllegalOperationInProgram, bodyOffset);
            } else {
                patchTo(c.control.back().pending, Code.pos);
                c.control.pop_back();
            }
        }
        if (c.error == 0 && !isModule && (LineMode == 0 || line.lineEnd == kLineEndSoft) && !body.empty() &&
            body[0] != '.') {
            // A text operand of a single blank. Where the source line's end does not end the
            // printed line, it keeps the last word of this line apart from the first word of the
            // next.
            const std::string blank("\x41\x01 ", 3);
            emitOp(c, kOpOperand, blank);
            emit(c, kOpPrintFormatted);
        }
        if (c.error != 0) {
            errorLine = lineNumber;
            break;
        }
    }
    if (c.error == 0) {
        emit(c, kOpEnd);
        // An open SUB is reported first and at the line of its SUB statement; the other structures
        // are reported at the last line read.
        if (!c.loops.empty()) {
            fail(c, kErrSubReportEndNotSet);
            lineNumber = c.loops.back().line;
        } else if (!c.control.empty()) {
            fail(c, c.control.back().statement == kStRepeat ? kErrUntilExpected : kErrEndExpected);
        } else if (CompiledProcedureNumber != 0 && c.nested == 0) {
            fail(c, kErrEndprocMissing);
        }
        if (c.error != 0) errorLine = lineNumber;
    }
    if (c.error == 0 && c.dataLoop != 0) closeDataLoop(c, static_cast<uint16_t>(Code.pos - 1));
    if (c.error == 0 && c.nested == 0 && Report.programMode == 0 && CurrentSection <= 1) {
        const uint16_t start = Report.sectionStart[1];
        // The code in front of any section moves to another place in the table, either the
        // prologue (2) or the data section (7), so entry 1 is cleared.
        Report.sectionStart[1] = 0;
        if (c.mainSet == 0) {
            // A job without sections that reads no relation runs once as its prologue.
            Report.sectionStart[2] = start;
        } else if (reserve(c, kLoopDescriptorSize + 2)) {
            // Otherwise its code is the body of a loop over the current relation's records.
            const std::size_t inserted = kLoopDescriptorSize + 2;
            // The code moves up by 69 bytes to make room for opcode, descriptor and empty
            // selection. Jump offsets count from their own words and so stay right, while the
            // recorded places are moved along. With start 1 and 20 bytes of code, Code.pos goes
            // from 21 to 90 and the end position is 89, the final kOpEnd.
            std::memmove(&Code.code[start - 1u + inserted], &Code.code[start - 1u], Code.pos - start);
            Code.pos = static_cast<uint16_t>(Code.pos + inserted);
            for (CodePlace& place : Code.places) {
                if (place.pos >= start) place.pos = static_cast<uint16_t>(place.pos + inserted);
            }
            uint8_t* at = &Code.code[start - 1u];
            at[0] = kOpRecordLoop;
            writeDescriptor(at + 1, mainLoopFields(c, static_cast<uint16_t>(Code.pos - 1)));
            at[1 + kLoopDescriptorSize] = 0;
            Report.sectionStart[7] = start;
        } else {
            errorLine = lineNumber;
        }
    }
}

}  // namespace

// Compiles into the code buffer, variables and report state that are current; saving them is the
// caller's business. The result is RunError, 0 on success. The procedure number is set aside
// because the new source starts outside any procedure.
void CompileProgram(LineList& lines, uint8_t nested, uint8_t forFile) {
    RunError = 0;
    Compilation c;
    c.nested = nested;
    c.forFile = forFile;
    const uint16_t savedProcedure = CompiledProcedureNumber;
    CompiledProcedureNumber = 0;
    uint16_t errorLine = 0;
    if (nested == 0) IncludeChain.clear();
    compileLines(c, lines, errorLine);
    // An error inside a procedure means that its ENDPROC was not compiled, so the enclosing frame
    // base is put back here.
    if (c.error != 0 && CompiledProcedureNumber != 0) {
        FrameBase = c.savedFrameBase;
    }
    CompiledProcedureNumber = savedProcedure;
    FieldLookupSwitch = 1;
    if (c.error != 0) {
        RunError = c.error;
        SetEngineError(c.error, c.errorFile);
        // A nested file has already entered its own name, line and column. That record is more
        // exact than the line of the including statement and is kept.
        if (CompileError.error == 0) {
            CompileError.error = c.error;
            CompileError.source = SourceName.substr(0, 128);
            CompileError.line = errorLine;
            CompileError.column = c.column;
        }
    }
}

// Puts the image together in a fixed order: format tag, symbols, mode, for a job its settings and
// section starts, the page, the code's length and the code. Settings and page are copied as raw
// memory, so a change to the layout of either structure changes the file format.
std::string CompiledProgramImage() {
    std::string image(1, static_cast<char>(kProgramFormatTag));
    SaveProgramSymbols(image);
    image += static_cast<char>(Report.programMode);
    if (Report.programMode == 0) {
        image.append(reinterpret_cast<const char*>(&Report.settings), sizeof(Report.settings));
        for (uint16_t s : Report.sectionStart) {
            image += static_cast<char>(s);
            image += static_cast<char>(s >> 8);
        }
    }
    const std::size_t pageAt = image.size();
    image.append(reinterpret_cast<const char*>(&Report.page), sizeof(Report.page));
    // Code.pos is one more than the number of code bytes, and the image is filled up with a
    // closing 0: 20 bytes of code give a count of 21, the 20 bytes and the 0.
    const uint16_t count = Code.pos;
    image += static_cast<char>(count);
    image += static_cast<char>(count >> 8);
    for (uint16_t i = 0; i < count; ++i) {
        image += static_cast<char>(i < Code.code.size() && i + 1u < count ? Code.code[i] : 0);
    }
    SealProgramImage(image, pageAt);
    return image;
}

namespace {

// The compiled file is written under a name of its own beside its place, and takes that
// place only once it is whole: a write that fails, or a process killed meanwhile, leaves
// the compiled file that was there.  Only a regular file is replaced; a pipe, a device or
// a folder under the name, a read-only file and one in use are refused.
bool writeCompiledFile(const std::filesystem::path& path, const std::string& image) {
    namespace pfs = platform::fs;
    if (!pfs::isRegularOrMissing(path) || LowOutputRefused(path) != 0) return false;
    std::filesystem::path partial = path;
    partial += "~";
    pfs::File file;
    // (Another compile of the same program holds its own partial file: it is left alone.  A
    // link put in its place would have the image written into the file it leads to.)
    LowRemoveLinkAt(partial);
    if (file.open(partial, pfs::Access::Write, pfs::Share{false, false}, pfs::Disposition::CreateAlways,
                  pfs::Links::Refuse) != 0) {
        return false;
    }
    // Write and flush must both succeed before the file may take its place. It is closed in
    // between, since it was opened without sharing and is about to be renamed.
    bool written = file.write(0, image.data(), image.size()) == 0 && file.flush() == 0;
    file.close();
    // It takes the owner, rights and attributes of the compiled file it replaces.
    if (written) written = pfs::putInPlace(partial, path) == 0;
    std::error_code ec;
    // Reached only after this call has opened the partial file itself, so it removes nothing of
    // another compile. The error code keeps a failed removal from throwing.
    if (!written) std::filesystem::remove(partial, ec);
    return written;
}

}  // namespace

// Returns 0, or a negative number: the negated error code, or -3 when the source cannot be read or
// the compiled file cannot be written. The details stay in CompileError for RynGetCompilerError.
// The caller's code, report state, variables and current relation are set aside during the compile
// and put back before the return.
int16_t CompileProgramFile(uint8_t relation, const std::string& oemName) {
    CompileError = {};
    std::string name = oemName;
    UpperCaseOem(name);
    const std::size_t slash = name.find_last_of("/\\");
    const std::size_t dot = name.find_last_of('.');
    // A dot counts only behind the last slash, so "V1.2/PROG" has no extension. Names that end in
    // .JOB or .TXT, in any letter case, are jobs and give a .DBJ file; all others are modules and
    // give a .PRG file.
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    const std::string extension = hasExtension ? name.substr(dot) : std::string();
    const std::string stem = hasExtension ? name.substr(0, dot) : name;
    const bool job = extension == ".JOB" || extension == ".TXT";
    // The source is read in the letter case that the file system holds.
    std::string sourceName = oemName;
    LineList lines;
    SourcePlace place;
    if (const uint16_t e = LoadProgramSource(sourceName, lines, SourceKeepsCodePage(oemName, false), place); e != 0) {
        if (e == kErrUnknownCharacter) {
            RecordSourceError(oemName, e, place);
            SetEngineError(e, oemName);
            return static_cast<int16_t>(-e);
        }
        CompileError.error = kErrRead;
        CompileError.source = oemName.substr(0, 128);
        CompileError.line = 0;
        SetEngineError(kErrRead, oemName);
        return -3;
    }
    // The compiled file lies beside the source, named in capitals.
    const std::size_t sourceSlash = oemName.find_last_of("/\\");
    const std::string directory = sourceSlash == std::string::npos ? std::string() : oemName.substr(0, sourceSlash + 1);
    const std::string base = stem.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string outName = directory + base + (job ? ".DBJ" : ".PRG");
    SourceName = oemName;  // errors name the file they are in

    CallerStateAside aside;
    // The three states are pushed before ResetReportState clears anything, and are popped in the
    // reverse order at the end.
    aside.pushCode();
    aside.pushReport();
    aside.pushVariables();
    ResetReportState();
    FreeFrameVariables();
    Report.programMode = job ? 0 : 1;
    const uint8_t savedTable = CurrentTable;
    if (relation >= 1 && relation <= OpenTableCount && TableOf(relation) != nullptr) {
        SelectRelation(relation);
    }
    FreeFonts();
    // The compile starts from the default fonts alone, so SETFONT finds those and the fonts that
    // the source defines, and none that the caller had.
    DefineDefaultFonts();
    CompileProgram(lines, 0, 1);
    FreeFonts();
    // Taken now because RunError is cleared before the return.
    int16_t result = static_cast<int16_t>(-RunError);
    if (RunError == 0) {
        const std::string image = CompiledProgramImage();
        if (image.size() > kMemFileMax || !writeCompiledFile(AssignFileOem(outName), image)) {
            CompileError.error = kErrWrite;
            CompileError.source = outName.substr(0, 128);
            CompileError.line = 0;
            SetEngineError(kErrWrite, outName);
            result = -3;
        }
    }
    // The relation argument or a statement such as PRIMTABLEIS may have changed the current
    // relation. An open one is selected again properly; otherwise just the number is put back.
    if (CurrentTable != savedTable) {
        if (savedTable != 0 && TableOf(savedTable) != nullptr) {
            SelectRelation(savedTable);
        } else {
            CurrentTable = savedTable;
        }
    }
    FreeProcedureTable();
    ClearUsesList();
    BreakFlag = 0;
    AbortFlag = 0;
    RollbackAllTransLogs();
    PopVariableScope();
    PopReportState();
    PopCodeState();
    RunError = 0;
    return result;
}

void SetCompileSource(const std::string& name) { SourceName = name.substr(0, 127); }

uint16_t CompileForCurrentRelation(const std::string& fileName) {
    // The signed result is passed on as an unsigned word, so -3 arrives as 65533 and 0 still means
    // success.
    return static_cast<uint16_t>(CompileProgramFile(CurrentTable, fileName.substr(0, 127)));
}

}  // namespace vortelle

using namespace vortelle;

RYN_EXPORT int16_t RynRltnCompileProgram(uint8_t rltn, const char* fileName) {
    return Guarded<int16_t>(-3, [&] { return CompileProgramFile(rltn, FileNameIn(fileName)); });
}

// Returns the error number of the last compile that recorded one, or 0, in which case the output
// arguments are left untouched. line and column may be null. The record stays readable until the
// next CompileProgramFile, which clears it at its start.
RYN_EXPORT int16_t RynGetCompilerError(uint16_t* line, uint16_t* column, char* buffer, int16_t size) {
    return Guarded<int16_t>(0, [&]() -> int16_t {
        if (CompileError.error == 0) return 0;
        TextOut(buffer, size, CompileError.source);
        if (line != nullptr) *line = CompileError.line;
        if (column != nullptr) *column = CompileError.column;
        return static_cast<int16_t>(CompileError.error);
    });
}
