#pragma once
// The procedure variables, switches and hooks through which the storage engine and the
// formula language reach the layers above them (relations and the engine interface;
// programs, reports and printing).  The upper layers fill the procedure variables when
// they start; a variable that nothing fills stays nil, and its callers check for nil where
// they must.  The switches start with the values given here.
//
// Texts are OEM short strings (std::string) unless a parameter is a zero-terminated ANSI
// text of the host (char*).

#include <cstdint>
#include <string>

namespace vortelle {

struct TableDesc;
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
extern RecordChangedProcType RecordChangedProc;

// A deletion moved record `source` into the place of record `target`: table cursors and
// their mark lists follow.  The result is a slot (the table's own mark list is fixed by the
// caller unless the result is the table's slot).
using RecordMovedProcType = uint8_t (*)(uint8_t slot, uint32_t target, uint32_t source);
extern RecordMovedProcType RecordMovedProc;

// Recomputes the formula fields of the table's record buffer (rewrite = 1 from the update).
using RecomputeFormulasProcType = void (*)(uint8_t slot, uint8_t rewrite);
extern RecomputeFormulasProcType RecomputeFormulasProc;

// The value of a formula key part (a formula text of at most 39 characters, or a user's
// search text) for the table's current record: a short string (length byte first) for a
// text formula, otherwise a six-byte real, written to `buffer` (256 bytes).
using FormulaKeyProcType = void (*)(uint8_t slot, const std::string& formula, uint8_t* buffer,
                                    uint16_t& word, uint8_t mode);
extern FormulaKeyProcType FormulaKeyProc;

// After appends and deletes while `NotifySwitch` is on (record number, or 0 after a table
// was emptied).
using TableChangedProcType = void (*)(uint8_t slot, uint32_t record);
extern TableChangedProcType TableChangedProc;

// The text of the record with that identifier, for browse columns of link fields.
using LinkTextProcType = void (*)(uint8_t slot, int32_t identifier, std::string& text);
extern LinkTextProcType LinkTextProc;

// True when another table cursor edits the record that `cursor` is about to delete.
using DeleteCheckProcType = bool (*)(int8_t cursor, uint8_t slot);
extern DeleteCheckProcType DeleteCheckProc;

// Replays other stations' record moves of a table (filled by the table layer itself).
using ChangeReplayProcType = void (*)(uint8_t slot);
extern ChangeReplayProcType ChangeReplayProc;

// A message through the host (the multi-user layer's network error: "Netzfehler", an
// empty caption, style 0).
using MessageHookType = uint16_t (*)(const std::string& text, const std::string& caption,
                                     uint16_t style);
extern MessageHookType NetErrorHook;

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
extern RelationSelectedProcType RelationSelectedProc;

using HtmlDecodeProcType = void (*)(std::string& text);
extern HtmlDecodeProcType HtmlDecodeProc;
using HtmlEncodeProcType = void (*)(std::string& text, const std::string& extra);
extern HtmlEncodeProcType HtmlEncodeProc;
extern HtmlEncodeProcType HtmlTextHook;

using MemoChangedHookType = void (*)(uint8_t relation, uint16_t field);
extern MemoChangedHookType MemoChangedHook;
extern MemoChangedHookType MemoConvertHook;
using MemoToHtmlHookType = uint16_t (*)(uint8_t relation, uint16_t field, const std::string& t1,
                                        const std::string& t2, const std::string& t3,
                                        const std::string& t4, const std::string& t5,
                                        const std::string& extra);
extern MemoToHtmlHookType MemoToHtmlHook;
using EmbedBlobHookType = int32_t (*)(uint8_t relation, uint16_t field, const std::string& file);
extern EmbedBlobHookType EmbedBlobHook;
using CreateFieldCursorHookType = int8_t (*)(uint8_t relation);
extern CreateFieldCursorHookType CreateFieldCursorHook;
using DeleteFieldCursorHookType = void (*)(int8_t cursor);
extern DeleteFieldCursorHookType DeleteFieldCursorHook;
using NHandlesHookType = uint16_t (*)();
extern NHandlesHookType NHandlesHook;

// Marks of the table cursor that a host view shows.
using ViewMarkCountType = int32_t (*)(int32_t view);
extern ViewMarkCountType ViewMarkCount;
using ViewIsMarkedType = bool (*)(int32_t view, uint32_t record);
extern ViewIsMarkedType ViewIsMarked;
using ViewMarksType = uint16_t (*)(int32_t view, double* elements, uint32_t count);
extern ViewMarksType ViewSetMarks;
extern ViewMarksType ViewGetMarks;
using ViewPageType = uint16_t (*)(int32_t view, int32_t n);
extern ViewPageType ViewPage;

// SCANRECS (with the progress procedure) and SCANREC (progress nil): (relation, first
// text, target relation, progress, fourth text, second number, first number, 0, third
// text, maximum, third number, second text, source relation).
using ScanRecordsProcType = int32_t (*)(uint8_t relation, const std::string& text1, uint8_t target,
                                        ProgressProcType progress, const std::string& text4,
                                        int32_t number2, int32_t number1, int32_t zero,
                                        const std::string& text3, int32_t maximum, int32_t number3,
                                        const std::string& text2, uint8_t source);
extern ScanRecordsProcType ScanRecordsProc;
extern ScanRecordsProcType ScanRecordProc;

using RelationNumberProcType = int32_t (*)(uint8_t relation);
extern RelationNumberProcType RecordPositionProc;
extern RelationNumberProcType MarkCountProc;
using LinkPositionProcType = void (*)(uint8_t relation, uint8_t other);
extern LinkPositionProcType LinkPositionProc;
using IndexCreateProcType = uint16_t (*)(uint8_t writeGate, uint8_t relation,
                                         const std::string& definition, ProgressProcType progress,
                                         uint16_t zero, const std::string& name);
extern IndexCreateProcType IndexCreateProc;
using MarkSortProcType = uint16_t (*)(uint8_t relation, const std::string& sortText,
                                      MarkList& marks);
extern MarkSortProcType MarkSortProc;
using EditCheckProcType = bool (*)(uint8_t zero, uint8_t relation);
extern EditCheckProcType EditCheckProc;
using MarkTableProcType = uint16_t (*)(uint8_t relation, uint8_t other,
                                       const std::string& condition, int32_t n,
                                       const uint16_t* fieldPositions, const std::string& text3,
                                       const std::string& text2);
extern MarkTableProcType MarkTableProc;
using MarkTableBitsProcType = int32_t (*)(uint8_t relation, uint8_t other,
                                          const std::string& condition, BitArray& bits, int32_t n,
                                          const uint16_t* fieldPositions, const std::string& text3,
                                          const std::string& text2);
extern MarkTableBitsProcType MarkTableBitsProc;
using ClearRelationProcType = void (*)(uint8_t relation);
extern ClearRelationProcType ClearRelationProc;
// Copies the fields of one relation's current record into another's record buffer, by name.
using CopyFieldsProcType = void (*)(uint8_t source, uint8_t destination);
extern CopyFieldsProcType CopyFieldsProc;
// Creates a table file from a descriptor; success is read from `LowFileError`.
using CreateTableFileProcType = void (*)(const TableDesc& descriptor, const std::string& name,
                                         uint8_t one, uint8_t zero1, uint8_t zero2,
                                         const std::string& text);
extern CreateTableFileProcType CreateTableFileProc;
using DbaseExportProcType = uint16_t (*)(const std::string& tableName, const std::string& dbaseName,
                                         ProgressProcType progress, uint8_t b, uint8_t a);
extern DbaseExportProcType DbaseExportProc;

// Host dialogs through the program layer's wrappers.
extern MessageHookType MessageProc;
using InputHookType = uint16_t (*)(const std::string& prompt, const std::string& caption,
                                   uint16_t kind);
extern InputHookType InputHook;
using ChooseFileHookType = uint16_t (*)(const std::string& prompt);
extern ChooseFileHookType ChooseFileHook;
using OutputFieldHookType = uint16_t (*)(int8_t cursor, const std::string& field);
extern OutputFieldHookType OutputFieldHook;

// The program layer.
using NameNumberProcType = uint16_t (*)(const std::string& name);
extern NameNumberProcType FontNumberByName;
using MacroProcType = bool (*)(const std::string& name);
extern MacroProcType LoadMacroProgram;
extern MacroProcType MacroBegin;
using VoidProcType = void (*)();
extern VoidProcType UnloadMacroProgram;
extern VoidProcType MacroEnd;
using ProcedureRunnerType = void (*)(uint16_t entry, uint16_t zero, void* result);
extern ProcedureRunnerType ProcedureRunner;
using RunProgramLinesType = uint16_t (*)(LineList& lines);
extern RunProgramLinesType RunProgramLines;
extern NameNumberProcType CompileProgramProc;
using ParamTextHookType = std::string (*)(int16_t n);
extern ParamTextHookType ParamTextHook;
using SetParaProcType = uint16_t (*)(uint16_t a, uint16_t b, const std::string& text, uint16_t c);
extern SetParaProcType SetParaProc;
extern NameNumberProcType GetParaProc;
using TextModeProcType = uint16_t (*)(std::string& text, uint16_t mode);
extern TextModeProcType TextModeProc;
extern NameNumberProcType InitFontProc;
using PrintItemHookType = int16_t (*)(const std::string& tokens, uint16_t zero);
extern PrintItemHookType PrintItemHook;
using CursorToHookType = uint16_t (*)(uint16_t x, uint16_t y);
extern CursorToHookType CursorToHook;
using CursorHookType = uint16_t (*)();
extern CursorHookType CursorXHook;
extern CursorHookType CursorYHook;

// Host procedures stored as the host gives them.  The formula language installs the
// command procedure's default (`DefaultExecProc`) at its start; the storage engine's start
// leaves it alone, so the two starts may run in either order.
using HostExecProcType = uint16_t (*)(uint16_t tokenClass, uint16_t code, CommandParamBlock* block);
extern HostExecProcType HostExecProc;
using HostCgiGetVarProcType = int32_t (*)(const char* name, char* buffer, int16_t size);
using HostCgiWriteProcType = void (*)(const char* text);
using HostCgiReadProcType = void (*)(void* buffer, int16_t count);
extern HostCgiGetVarProcType HostCgiGetVarProc;
extern HostCgiWriteProcType HostCgiWriteProc;
extern HostCgiReadProcType HostCgiReadProc;
// The defaults: the process environment (at most 255 characters), standard output and
// standard input.
int32_t DefaultCgiGetVar(const char* name, char* buffer, int16_t size);
void DefaultCgiWrite(const char* text);
void DefaultCgiRead(void* buffer, int16_t count);

// The host's window messages (the wait window 1243, the browse and form commands
// 1224..1245): the host installs this procedure through the engine's interface in place of
// its window handle.  lParam is a number or the address of a zero-terminated ANSI text
// block that lives until the procedure returns.  wParam is a signed 32-bit number (the
// window-close command sends -26).  Without one no message is sent and the answer is 0.
using HostWindowMessageProcType = int32_t (*)(uint16_t message, int32_t wParam, intptr_t lParam);
extern HostWindowMessageProcType HostWindowMessageProc;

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

// Puts every variable of this header back to its start value, except `HostExecProc`.
void InitEngineHooks();

}  // namespace vortelle
