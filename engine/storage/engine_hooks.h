#pragma once
// The procedure variables, switches and hooks through which the storage engine and the
// formula language reach the layers above them (relations and the engine interface;
// programs, reports and printing).  The procedure variables come in sets, one for each
// layer that fills them when it starts, and a set is installed in one call:
//   - `StorageHooks`: the storage engine's, filled by the engine interface and the
//     relations layer (`InstallStorageHooks`);
//   - `FormulaServiceHooks`: the storage engine's, filled by the formula language
//     (`InstallFormulaServiceHooks`);
//   - `FormulaHooks`: the formula language's, filled by the relations layer and the engine
//     interface (`InstallFormulaHooks`);
//   - `RunnerHooks`: the program layer's (`InstallRunnerHooks`);
//   - `PrintHooks`: the print layer's (`InstallPrintHooks`);
//   - `HostHooks`: the host's command and window-message procedures (`InstallHostHooks`);
//   - `CgiHooks`: the host's CGI procedures (`InstallCgiHooks`);
//   - `ClockHooks`: the clocks, the waits and the random numbers, which tests replace
//     (`InstallClockHooks`).
// A layer or a test that changes some procedures of a set copies the installed set,
// changes the copy and installs it; `Reset...Hooks` puts a set's start values back.  A
// procedure that nothing fills stays nil, and its callers check for nil where they must.
// The switches start with the values given here.
//
// Texts are OEM short strings (std::string) unless a parameter is a zero-terminated ANSI
// text of the host (char*).

#include <cstdint>
#include <string>

#include "engine/storage/datum.h"

namespace vortelle {

struct TableDesc;
struct LowFile;
// Types of the formula language.
struct LineList;
struct MarkList;
struct BitArray;
struct CommandParamBlock;

// Progress of long operations: (done, total); the result is not used.
using ProgressProcType = int16_t (*)(uint32_t done, uint32_t total);

// ==== Storage engine ====================================================================

// After an append, update or delete, while `HooksSwitch` is on: every other table cursor
// on the table refreshes (a negative cursor does nothing).
using RecordChangedProcType = void (*)(uint8_t slot, int16_t cursor);

// A deletion moved record `source` into the place of record `target`: table cursors and
// their mark lists follow.  The result is a slot (the table's own mark list is fixed by the
// caller unless the result is the table's slot).
using RecordMovedProcType = uint8_t (*)(uint8_t slot, uint32_t target, uint32_t source);

// Recomputes the formula fields of the table's record buffer (rewrite = 1 from the update).
using RecomputeFormulasProcType = void (*)(uint8_t slot, uint8_t rewrite);

// The value of a formula key part (a formula text of at most 39 characters, or a user's
// search text) for the table's current record: a short string (length byte first) for a
// text formula, otherwise a six-byte real, written to `buffer` (256 bytes).
using FormulaKeyProcType = void (*)(uint8_t slot, const std::string& formula, uint8_t* buffer,
                                    uint16_t& word, uint8_t mode);

// After appends and deletes while `NotifySwitch` is on (record number, or 0 after a table
// was emptied).
using TableChangedProcType = void (*)(uint8_t slot, uint32_t record);

// The text of the record with that identifier, for browse columns of link fields.
using LinkTextProcType = void (*)(uint8_t slot, int32_t identifier, std::string& text);

// True when another table cursor edits the record that `cursor` is about to delete.
using DeleteCheckProcType = bool (*)(int8_t cursor, uint8_t slot);

// True when a table cursor other than `cursor` holds an open edit of the table's current
// record: its confirm writes the memo and blob references of its image back.
using EditHoldsRecordProcType = bool (*)(int16_t cursor, uint8_t slot);

// Replays other stations' record moves of a table (filled by the table layer itself).
using ChangeReplayProcType = void (*)(uint8_t slot);

// A message through the host (the multi-user layer's network error: "Netzfehler", an
// empty caption, style 0).
using MessageHookType = uint16_t (*)(const std::string& text, const std::string& caption,
                                     uint16_t style);

// Another station changed the table: its change counter, record count and index count.
using NetChangeHookType = void (*)(uint8_t slot, uint32_t changeCounter, int32_t recordCount,
                                   uint16_t indexCount);

// Reads record n of a table into its record buffer (the record layer's `ReadRecord`).
using RecordReadProcType = uint16_t (*)(uint8_t slot, uint32_t n);

// Called after a rollback: the index layer rebuilds the table's indexes, the record layer
// empties its cache.
using AfterRollbackIndexHookType = void (*)(uint8_t slot, ProgressProcType progress);
using AfterRollbackCacheHookType = void (*)(uint8_t slot);

// The host's error-text procedure for numbers of 1000 and above: code is the negated
// number as a 16-bit value; it leaves a zero-terminated text in the buffer.
using ErrorTextProcType = void (*)(int16_t code, char* buffer, uint16_t size);

// The host's break check: true when the user asked to break the running operation (the
// Ctrl+U of the desktop host).  It is called while the engine waits with the message-pump
// switch on, so a host may also let its own events run inside it; it must not call the
// engine.  Without one nothing ever breaks.
using BreakCheckProcType = bool (*)();

// Called after every write of the file pool that reached a file, through the system or as a
// store into the mapping: tests stop there as a process killed at that moment would.
using LowWrittenHookType = void (*)(LowFile& file);

// The storage engine's procedure variables.  The engine interface and the relations layer
// fill them at their start, the program layer's setter fills the host's error texts; the
// procedures through which the storage engine's own units reach each other (the replay of
// other stations' moves and changes, the record read of the index layer, the clean-up
// after a rollback) start as those units' functions.  Only tests fill the file pool's
// written hook.
void NetPollAndNotify(uint8_t slot);
void ApplyRemoteChanges(uint8_t slot, uint32_t changeCounter, int32_t recordCount,
                        uint16_t indexCount);
uint16_t ReadRecord(uint8_t slot, uint32_t n);
void RepairAllIndexes(uint8_t slot, ProgressProcType progress);
void ClearRecordCache(uint8_t slot);
struct StorageHookSet {
    LowWrittenHookType LowWrittenHook = nullptr;
    RecordChangedProcType RecordChangedProc = nullptr;
    RecordMovedProcType RecordMovedProc = nullptr;
    RecomputeFormulasProcType RecomputeFormulasProc = nullptr;
    FormulaKeyProcType FormulaKeyProc = nullptr;
    TableChangedProcType TableChangedProc = nullptr;
    LinkTextProcType LinkTextProc = nullptr;
    DeleteCheckProcType DeleteCheckProc = nullptr;
    EditHoldsRecordProcType EditHoldsRecordProc = nullptr;
    ChangeReplayProcType ChangeReplayProc = NetPollAndNotify;
    NetChangeHookType NetChangeHook = ApplyRemoteChanges;
    RecordReadProcType RecordReadProc = ReadRecord;
    AfterRollbackIndexHookType AfterRollbackIndexHook = RepairAllIndexes;
    AfterRollbackCacheHookType AfterRollbackCacheHook = ClearRecordCache;
    // Nil: a host error number keeps the engine's own text.
    ErrorTextProcType ErrorTextProc = nullptr;
    BreakCheckProcType BreakCheckProc = nullptr;
};

// Decides whether an existing formula index serves a wanted formula key (slot, the index's
// formula text, the wanted formula text).  Without one, equal texts match.
using IndexChoiceProcType = bool (*)(uint8_t slot, const std::string& indexFormula,
                                     const std::string& wantedFormula);
// The bytes of an expression part of a key: (expression number, kind 3, buffer, words).
using ExpressionKeyProcType = void (*)(uint16_t expression, uint16_t kind, uint8_t* buffer,
                                       uint16_t& word1, uint16_t& word2);
// The wait window of the formula layer.
using ShowWaitHookType = void (*)(const std::string& text);
using HideWaitHookType = void (*)();

// The storage engine's procedure variables that the formula language fills at its start.
// The storage engine's start leaves them alone, so the two starts may run in either order.
struct FormulaServiceHookSet {
    IndexChoiceProcType IndexChoiceProc = nullptr;
    ExpressionKeyProcType ExpressionKeyProc = nullptr;
    ShowWaitHookType ShowWaitHook = nullptr;
    HideWaitHookType HideWaitHook = nullptr;
};

extern uint8_t HooksSwitch;            // on: the record-changed procedure is called
extern uint8_t NotifySwitch;           // on: `TableChangedProc` is called
extern uint8_t SendSwitch;             // on: the multi-user heartbeat refreshes the locks
extern uint8_t RestructureFlag;        // off: set around a restructure's second open
extern uint32_t OptionalMask;          // tables whose missing linked record is accepted
extern uint16_t IndexPageSizeSetting;  // 4096: page size of new index files
extern int32_t BlobBlockSizeSetting;   // 512: block size of new blob files

// ==== Formula language ==================================================================

// Makes an open relation the current one.
using RelationSelectedProcType = void (*)(uint8_t relation);

using HtmlDecodeProcType = void (*)(std::string& text);
using HtmlEncodeProcType = void (*)(std::string& text, const std::string& extra);

using MemoChangedHookType = void (*)(uint8_t relation, uint16_t field);
using MemoToHtmlHookType = uint16_t (*)(uint8_t relation, uint16_t field, const std::string& t1,
                                        const std::string& t2, const std::string& t3,
                                        const std::string& t4, const std::string& t5,
                                        const std::string& extra);
using EmbedBlobHookType = int32_t (*)(uint8_t relation, uint16_t field, const std::string& file);
// When the relation's record buffer holds the new record or the edited record of the
// table cursor that the running evaluation works on, that draft's memo or blob field takes
// the reference (the draft's own chain it replaces is given back) and the answer is true:
// the confirm writes it, a cancel gives it back.  False otherwise.
using DraftFieldHookType = bool (*)(uint8_t relation, uint16_t field, uint32_t ref);
using CreateFieldCursorHookType = int8_t (*)(uint8_t relation);
using DeleteFieldCursorHookType = void (*)(int8_t cursor);
using NHandlesHookType = uint16_t (*)();

// Marks of the table cursor that a host view shows.
using ViewMarkCountType = int32_t (*)(int32_t view);
using ViewIsMarkedType = bool (*)(int32_t view, uint32_t record);
using ViewMarksType = uint16_t (*)(int32_t view, double* elements, uint32_t count);
using ViewPageType = uint16_t (*)(int32_t view, int32_t n);

// SCANRECS (with the progress procedure) and SCANREC (progress nil): (relation, first
// text, target relation, progress, fourth text, second number, first number, 0, third
// text, maximum, third number, second text, source relation).
using ScanRecordsProcType = int32_t (*)(uint8_t relation, const std::string& text1, uint8_t target,
                                        ProgressProcType progress, const std::string& text4,
                                        int32_t number2, int32_t number1, int32_t zero,
                                        const std::string& text3, int32_t maximum, int32_t number3,
                                        const std::string& text2, uint8_t source);

using RelationNumberProcType = int32_t (*)(uint8_t relation);
using LinkPositionProcType = void (*)(uint8_t relation, uint8_t other);
using IndexCreateProcType = uint16_t (*)(uint8_t writeGate, uint8_t relation,
                                         const std::string& definition, ProgressProcType progress,
                                         uint16_t zero, const std::string& name);
using MarkSortProcType = uint16_t (*)(uint8_t relation, const std::string& sortText,
                                      MarkList& marks);
using EditCheckProcType = bool (*)(uint8_t zero, uint8_t relation);
using MarkTableProcType = uint16_t (*)(uint8_t relation, uint8_t other,
                                       const std::string& condition, int32_t n,
                                       const uint16_t* fieldPositions, const std::string& text3,
                                       const std::string& text2);
using MarkTableBitsProcType = int32_t (*)(uint8_t relation, uint8_t other,
                                          const std::string& condition, BitArray& bits, int32_t n,
                                          const uint16_t* fieldPositions, const std::string& text3,
                                          const std::string& text2);
using ClearRelationProcType = void (*)(uint8_t relation);
// Copies the fields of one relation's current record into another's record buffer, by name.
using CopyFieldsProcType = void (*)(uint8_t source, uint8_t destination);
// Creates a table file from a descriptor; success is read from `LowFileError`.
using CreateTableFileProcType = void (*)(const TableDesc& descriptor, const std::string& name,
                                         uint8_t one, uint8_t zero1, uint8_t zero2,
                                         const std::string& text);
using DbaseExportProcType = uint16_t (*)(const std::string& tableName, const std::string& dbaseName,
                                         ProgressProcType progress, uint8_t b, uint8_t a);

// The host's key procedures for TESTKEYS: take the next waiting key press (false when
// none; key is its virtual-key code), tell whether that key is still held down, and hand a
// key press back to the host.  Without them no key waits.
using TakeKeyProcType = bool (*)(uint8_t& key);
using KeyDownProcType = bool (*)(uint8_t key);
using ReturnKeyProcType = void (*)(uint8_t key);

// The formula language's procedure variables that the relations layer and the engine
// interface fill at their start.
struct FormulaHookSet {
    RelationSelectedProcType RelationSelectedProc = nullptr;
    HtmlDecodeProcType HtmlDecodeProc = nullptr;
    HtmlEncodeProcType HtmlEncodeProc = nullptr;
    HtmlEncodeProcType HtmlTextHook = nullptr;
    MemoChangedHookType MemoChangedHook = nullptr;
    MemoChangedHookType MemoConvertHook = nullptr;
    MemoToHtmlHookType MemoToHtmlHook = nullptr;
    EmbedBlobHookType EmbedBlobHook = nullptr;
    DraftFieldHookType DraftFieldHook = nullptr;
    CreateFieldCursorHookType CreateFieldCursorHook = nullptr;
    DeleteFieldCursorHookType DeleteFieldCursorHook = nullptr;
    NHandlesHookType NHandlesHook = nullptr;
    ViewMarkCountType ViewMarkCount = nullptr;
    ViewIsMarkedType ViewIsMarked = nullptr;
    ViewMarksType ViewSetMarks = nullptr;
    ViewMarksType ViewGetMarks = nullptr;
    ViewPageType ViewPage = nullptr;
    ScanRecordsProcType ScanRecordsProc = nullptr;
    ScanRecordsProcType ScanRecordProc = nullptr;
    RelationNumberProcType RecordPositionProc = nullptr;
    RelationNumberProcType MarkCountProc = nullptr;
    LinkPositionProcType LinkPositionProc = nullptr;
    IndexCreateProcType IndexCreateProc = nullptr;
    MarkSortProcType MarkSortProc = nullptr;
    EditCheckProcType EditCheckProc = nullptr;
    MarkTableProcType MarkTableProc = nullptr;
    MarkTableBitsProcType MarkTableBitsProc = nullptr;
    ClearRelationProcType ClearRelationProc = nullptr;
    CopyFieldsProcType CopyFieldsProc = nullptr;
    CreateTableFileProcType CreateTableFileProc = nullptr;
    DbaseExportProcType DbaseExportProc = nullptr;
    // The host's key procedures for TESTKEYS, which a host installs beside the break check
    // (nil at the formula language's start too).
    TakeKeyProcType TakeKeyProc = nullptr;
    KeyDownProcType KeyDownProc = nullptr;
    ReturnKeyProcType ReturnKeyProc = nullptr;
};

// Host dialogs through the program layer's wrappers.
using InputHookType = uint16_t (*)(const std::string& prompt, const std::string& caption,
                                   uint16_t kind);
using ChooseFileHookType = uint16_t (*)(const std::string& prompt);
using OutputFieldHookType = uint16_t (*)(int8_t cursor, const std::string& field);

// The program layer.
using NameNumberProcType = uint16_t (*)(const std::string& name);
using MacroProcType = bool (*)(const std::string& name);
using VoidProcType = void (*)();
using ProcedureRunnerType = void (*)(uint16_t entry, uint16_t zero, void* result);
using RunProgramLinesType = uint16_t (*)(LineList& lines);
using ParamTextHookType = std::string (*)(int16_t n);
using SetParaProcType = uint16_t (*)(uint16_t a, uint16_t b, const std::string& text, uint16_t c);
using TextModeProcType = uint16_t (*)(std::string& text, uint16_t mode);
using PrintItemHookType = int16_t (*)(const std::string& tokens, uint16_t zero);
using CursorToHookType = uint16_t (*)(uint16_t x, uint16_t y);
using CursorHookType = uint16_t (*)();
// The table cursor that a host view shows, for the interface's view functions.
using ViewTableLookupType = int8_t (*)(int32_t view);
// The page break of the running report: the line counter is set for the new page.
using PageBreakProcType = void (*)(uint16_t& line);

// The formula language's procedure variables that the program layer fills at its start.
struct RunnerHookSet {
    // Host dialogs through the program layer's wrappers; the network error of the
    // multi-user layer goes through the message wrapper too.
    MessageHookType MessageProc = nullptr;
    MessageHookType NetErrorHook = nullptr;
    InputHookType InputHook = nullptr;
    ChooseFileHookType ChooseFileHook = nullptr;
    OutputFieldHookType OutputFieldHook = nullptr;
    // The program layer.
    NameNumberProcType FontNumberByName = nullptr;
    MacroProcType LoadMacroProgram = nullptr;
    MacroProcType MacroBegin = nullptr;
    VoidProcType UnloadMacroProgram = nullptr;
    VoidProcType MacroEnd = nullptr;
    ProcedureRunnerType ProcedureRunner = nullptr;
    RunProgramLinesType RunProgramLines = nullptr;
    NameNumberProcType CompileProgramProc = nullptr;
    ParamTextHookType ParamTextHook = nullptr;
    SetParaProcType SetParaProc = nullptr;
    NameNumberProcType GetParaProc = nullptr;
    NameNumberProcType InitFontProc = nullptr;
    // The host's view procedure behind the interface's view functions.
    ViewTableLookupType ViewTableLookup = nullptr;
};

// The formula language's procedure variables that the print layer fills at its start:
// the two unnamed text functions, the report line and the print position; and the page
// break that the report runner lends the print layer while a job runs (nil otherwise).
struct PrintHookSet {
    TextModeProcType TextModeProc = nullptr;
    PrintItemHookType PrintItemHook = nullptr;
    CursorToHookType CursorToHook = nullptr;
    CursorHookType CursorXHook = nullptr;
    CursorHookType CursorYHook = nullptr;
    PageBreakProcType PageBreakProc = nullptr;
};

// Host procedures stored as the host gives them.
using HostExecProcType = uint16_t (*)(uint16_t tokenClass, uint16_t code, CommandParamBlock* block);
using HostCgiGetVarProcType = int32_t (*)(const char* name, char* buffer, int16_t size);
using HostCgiWriteProcType = void (*)(const char* text);
using HostCgiReadProcType = void (*)(void* buffer, int16_t count);
// The defaults: the process environment (at most 255 characters), standard output and
// standard input.
int32_t DefaultCgiGetVar(const char* name, char* buffer, int16_t size);
void DefaultCgiWrite(const char* text);
void DefaultCgiRead(void* buffer, int16_t count);
struct CgiHookSet {
    HostCgiGetVarProcType HostCgiGetVarProc = DefaultCgiGetVar;
    HostCgiWriteProcType HostCgiWriteProc = DefaultCgiWrite;
    HostCgiReadProcType HostCgiReadProc = DefaultCgiRead;
};

// The host's window messages (the wait window 1243, the browse and form commands
// 1224..1245): the host installs this procedure through the engine's interface in place of
// its window handle.  lParam is a number or the address of a zero-terminated ANSI text
// block that lives until the procedure returns.  wParam is a signed 32-bit number (the
// window-close command sends -26).  Without one no message is sent and the answer is 0.
using HostWindowMessageProcType = int32_t (*)(uint16_t message, int32_t wParam, intptr_t lParam);

// The host's procedures that the formula language calls: the command procedure of
// registered commands (`RynSetExecProc`) and the window-message procedure (`RynLogin`).
// The formula language's start installs its default command procedure (`DefaultExecProc`;
// a nil one is answered by the default too) and no window procedure.  The storage engine's
// start forgets the window procedure and leaves the command procedure alone, so the two
// starts may run in either order.
struct HostHookSet {
    HostExecProcType HostExecProc = nullptr;
    HostWindowMessageProcType HostWindowMessageProc = nullptr;
};

// ==== Clocks ============================================================================

// The millisecond clock of the multi-user heartbeat, the waits between lock attempts, the
// random back-off and the local date and time.  Tests replace them so that waits take no
// time and dates are fixed.
using NetTickProcType = uint32_t (*)();
using NetDelayProcType = void (*)(uint32_t milliseconds);
using NetRandomProcType = uint32_t (*)(uint32_t range);  // 0 .. range - 1
uint32_t CoarseTickCount();
void DelayMs(uint32_t n);
uint32_t SystemRandom(uint32_t range);
struct ClockHookSet {
    NetTickProcType NetTickProc = CoarseTickCount;
    NetDelayProcType NetDelayProc = DelayMs;
    NetRandomProcType NetRandomProc = SystemRandom;
    LocalTimeSource LocalTimeProc = SystemLocalTime;
};

// ==== The installed sets ================================================================

// Written only by the install and reset calls below; read through the names after them.
namespace installed_hooks {
extern StorageHookSet storage;
extern FormulaServiceHookSet formulaServices;
extern FormulaHookSet formula;
extern RunnerHookSet runner;
extern PrintHookSet print;
extern HostHookSet hostHooks;
extern CgiHookSet cgi;
extern ClockHookSet clocks;
}  // namespace installed_hooks

inline const StorageHookSet& StorageHooks = installed_hooks::storage;
inline const FormulaServiceHookSet& FormulaServiceHooks = installed_hooks::formulaServices;
inline const FormulaHookSet& FormulaHooks = installed_hooks::formula;
inline const RunnerHookSet& RunnerHooks = installed_hooks::runner;
inline const PrintHookSet& PrintHooks = installed_hooks::print;
inline const HostHookSet& HostHooks = installed_hooks::hostHooks;
inline const CgiHookSet& CgiHooks = installed_hooks::cgi;
inline const ClockHookSet& ClockHooks = installed_hooks::clocks;

// Each install call replaces the whole set; each reset call installs the set's start
// values (those of a default-made set).
void InstallStorageHooks(const StorageHookSet& hooks);
void InstallFormulaServiceHooks(const FormulaServiceHookSet& hooks);
void InstallFormulaHooks(const FormulaHookSet& hooks);
void InstallRunnerHooks(const RunnerHookSet& hooks);
void InstallPrintHooks(const PrintHookSet& hooks);
void InstallHostHooks(const HostHookSet& hooks);
void InstallCgiHooks(const CgiHookSet& hooks);
void InstallClockHooks(const ClockHookSet& hooks);
void ResetStorageHooks();
void ResetFormulaServiceHooks();
void ResetFormulaHooks();
void ResetRunnerHooks();
void ResetPrintHooks();
void ResetHostHooks();
void ResetCgiHooks();
void ResetClockHooks();

// State that the upper layers set and the formula language reads.
extern uint16_t HostWindow;               // 0 before login
extern uint32_t RelationSetMask;          // relations of the active relation set
extern uint32_t TokenizerLinkMask;        // relations that the tokenized field paths reached
extern uint8_t WriteEnabled;              // off at start: formulas may have side effects
extern uint8_t SingleOperandMode;         // off: a print item ends after its first operand
extern uint8_t HaltRequest;               // HALT stops the running program
extern uint8_t DirtyCheckOff;             // DIRTYCHK: the interface's dirty test answers 0
extern uint16_t CompiledProcedureNumber;  // the procedure being compiled
extern std::string ProjectDirectory;      // BASEDIR; where EXECMACRO looks for programs

// Puts every variable of this header back to its start value, except the host's command
// procedure and `FormulaServiceHooks` (the formula language's start installs those) and the
// clocks (the multi-user layer's start resets those).
void InitEngineHooks();

}  // namespace vortelle
