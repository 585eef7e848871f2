#pragma once
// The state of the program layer: the code buffer of the active program, the stack of
// loaded programs, the report state that every nested run saves, the compile-error record
// and the runner's flags; and the entry points that the other units of the layer share.
#include <array>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "engine/storage/engine_core.h"
#include "engine/storage/field_values.h"
#include "engine/storage/line_list.h"

namespace vortelle {

inline constexpr uint8_t kProgramFormatTag = 13;
inline constexpr uint16_t kCodeCapacityLimit = 60000;

// Instructions of the code buffer.
enum Opcode : uint8_t {
    kOpJump = 0,
    kOpJumpIfFalse = 1,
    kOpEnd = 2,
    kOpStore = 3,
    kOpCondition = 4,
    kOpEvaluate = 5,
    kOpEvaluateOperand = 6,
    kOpRecordLoop = 7,
    kOpOperand = 8,
    kOpDefine = 9,
    kOpPrintLine = 10,
    kOpPrintFormatted = 11,
    kOpSolve = 12,
    kOpAccessPath = 15,
    kOpRange = 16,
    kOpSelectRelation = 17,
    kOpDotCommands = 18,
    kOpRelationSet = 19,
    kOpRunSelection = 20,
    kOpAppend = 21,
    kOpReplace = 22,
    kOpTokenize = 24,
    kOpExit = 25,
    kOpEndLine = 26,
    kOpFormulaValue = 27,
    kOpInput = 28,
    kOpMessage = 29,
    kOpDefineFont = 30,
    kOpSelectFont = 31,
};

// The source line that the code from `pos` on was compiled from.
struct CodePlace {
    uint16_t pos;
    uint16_t line;    // 1 = the first line
    uint16_t source;  // index into the code's `sources`
};

// The code of the active program.  Positions are 1-based; `pos` is the next free one and,
// for a loaded program, the code count of its file.  Opcode 10 refers to `lines` by index,
// and only in code that the running process compiled (`ownLines`).  Code compiled from a
// named source keeps where each of its lines begins, so that a run error can name its line;
// a compiled file carries no such places.
struct CodeBuffer {
    std::vector<uint8_t> code;
    uint16_t capacity = 0;
    uint16_t pos = 1;
    bool ownLines = false;
    std::vector<std::string> lines;
    std::vector<CodePlace> places;  // in the order of `pos`
    std::vector<std::string> sources;
};
extern CodeBuffer Code;

// A place in a source: the file's name and the line (0 = no place known).
struct RunPlace {
    std::string source;
    uint16_t line = 0;
};

#pragma pack(push, 1)
struct ReportSettingsRec {
    uint8_t isReport;
    uint8_t headerPending;
    uint8_t groupFooterPresent;
    uint8_t groupsOn;
    uint8_t linePending;
    uint8_t firstLetterPage;
    uint16_t groupVariable;
    uint16_t footerHeight;
    uint16_t columnCounter;
    uint8_t pageStatistics;
    uint8_t outputOpen;
    uint8_t headerOn;
    uint8_t footerOn;
    uint8_t pageSizeKnown;
};
struct PageParametersRec {
    uint16_t pageLength, pageWidth, leftOffset, topMargin, rightMargin, bottomMargin;
    uint16_t frameDY, frameDX;
    uint8_t unused[256];
    uint8_t formFeed;
    uint8_t forward;
    uint8_t runSelection[256];
    uint16_t firstPageNumber;
    uint8_t columns;
};
#pragma pack(pop)
static_assert(sizeof(ReportSettingsRec) == 17);
static_assert(sizeof(PageParametersRec) == 533);

// What every nested job, list or loaded program saves and brings back.
struct ReportState {
    ReportSettingsRec settings{};
    std::array<uint16_t, 9> sectionStart{};
    PageParametersRec page{};
    uint8_t programMode = 0;
};
extern ReportState Report;

// The compile-error record.
struct CompileErrorRec {
    uint16_t error = 0;
    std::string source;  // at most 128 characters
    uint16_t line = 0;
    uint16_t column = 0;
};
extern CompileErrorRec CompileError;

extern uint16_t ModuleLevel;
extern uint16_t RunError;
extern uint16_t LastRunError;
extern uint8_t BreakFlag;
extern uint8_t ExitFlag;
extern uint16_t RunDepth;
extern uint8_t EvalErrorContinue;  // dot command EC: a failing assignment still stores
extern uint16_t RunBreakError;     // the last break of `SetRunError` (99, 300), 0 = none

void ResetProgramState();
void ResetReportState();
void PushReportState();
void PopReportState();
void PushCodeState();
void PopCodeState();

// A compile or run that sets the caller's code, report state and variables aside with these
// pushes gets them back should an exception (memory running out) end it before its own pops
// ran; on a normal end the pops are the caller's.
class CallerStateAside {
public:
    CallerStateAside() = default;
    ~CallerStateAside();
    CallerStateAside(const CallerStateAside&) = delete;
    CallerStateAside& operator=(const CallerStateAside&) = delete;

    void pushCode();
    void pushReport();
    void pushVariables();

private:
    int exceptions_ = std::uncaught_exceptions();
    bool code_ = false;
    bool report_ = false;
    bool variables_ = false;
};

// Loader.
bool LoadModuleProgram(const std::string& name);
void UnloadModuleProgram();
// Loads a compiled program file; a file that is not there, or that cannot be opened, is
// `missingError`.
int16_t LoadProgramFile(const std::string& oemName, uint16_t missingError = kErrRead);
struct MemFileBuffer;
// A compiled program's image read from its start; the name is kept for error reports.
// `checked`: the image's seal was found to hold before (it is not computed again).
int16_t LoadProgramImage(MemFileBuffer& buffer, const std::string& oemName, bool checked = false);
void UnloadProgram();

// Runner.
uint16_t RunReport(uint16_t start, uint32_t statRelations, ValueBuffer& value);
void RunProcedure(uint16_t procedure, uint16_t zero, void* result);
uint16_t ExecProgramText(LineList& lines);
void SetRunError(uint16_t code);
// The source line of the instruction that runs now, when its code has places.
RunPlace InstructionPlace();
// The source line of a position of the active code.
RunPlace PlaceOfCode(uint16_t pos);
// Gives a run error its place in the compile-error record, unless another error is there or
// this one has its place already.
void RecordRunPlace(uint16_t error, const RunPlace& place);
// Turns a break that another thread asked for into the run error 300 (`SetRunError`).
void TakeBreakRequest();

// Compiler.
void CompileProgram(LineList& lines, uint8_t nested, uint8_t forFile);
uint16_t CompileForCurrentRelation(const std::string& fileName);
// The source name that compile errors report.
void SetCompileSource(const std::string& name);
int16_t CompileProgramFile(uint8_t relation, const std::string& oemName);
// The compiled file's image: tag, symbols, mode, settings, sections, page block, code.
std::string CompiledProgramImage();

// A compiled file carries a check of its bytes in the page block's unused bytes, which every
// reader of the format skips: a mark, then the CRC-32 of the whole image with the check's
// four bytes taken as zero.  A file without the mark (as older writers left it) is read
// unchecked.
inline constexpr std::size_t kChecksumMarkOffset = 16;  // in the page block
inline constexpr char kChecksumMark[4] = {'C', 'R', 'C', '1'};
uint32_t Crc32(const uint8_t* bytes, std::size_t n, uint32_t crc = 0);
// Puts the mark and the check into an image whose page block starts at `pageAt`.
void SealProgramImage(std::string& image, std::size_t pageAt);

}  // namespace vortelle
