#include "engine/storage/engine_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/storage/netware.h"

namespace vortelle {

// Zero until the module start below gives every variable its start value.
RecordChangedProcType RecordChangedProc;
RecordMovedProcType RecordMovedProc;
RecomputeFormulasProcType RecomputeFormulasProc;
FormulaKeyProcType FormulaKeyProc;
TableChangedProcType TableChangedProc;
LinkTextProcType LinkTextProc;
DeleteCheckProcType DeleteCheckProc;
ChangeReplayProcType ChangeReplayProc;
MessageHookType NetErrorHook;
uint8_t HooksSwitch;
uint8_t NotifySwitch;
uint8_t SendSwitch;
uint8_t RestructureFlag;
uint32_t OptionalMask;
uint16_t IndexPageSizeSetting;
int32_t BlobBlockSizeSetting;
RelationSelectedProcType RelationSelectedProc;
HtmlDecodeProcType HtmlDecodeProc;
HtmlEncodeProcType HtmlEncodeProc;
HtmlEncodeProcType HtmlTextHook;
MemoChangedHookType MemoChangedHook;
MemoChangedHookType MemoConvertHook;
MemoToHtmlHookType MemoToHtmlHook;
EmbedBlobHookType EmbedBlobHook;
CreateFieldCursorHookType CreateFieldCursorHook;
DeleteFieldCursorHookType DeleteFieldCursorHook;
NHandlesHookType NHandlesHook;
ViewMarkCountType ViewMarkCount;
ViewIsMarkedType ViewIsMarked;
ViewMarksType ViewSetMarks;
ViewMarksType ViewGetMarks;
ViewPageType ViewPage;
ScanRecordsProcType ScanRecordsProc;
ScanRecordsProcType ScanRecordProc;
RelationNumberProcType RecordPositionProc;
RelationNumberProcType MarkCountProc;
LinkPositionProcType LinkPositionProc;
IndexCreateProcType IndexCreateProc;
MarkSortProcType MarkSortProc;
EditCheckProcType EditCheckProc;
MarkTableProcType MarkTableProc;
MarkTableBitsProcType MarkTableBitsProc;
ClearRelationProcType ClearRelationProc;
CopyFieldsProcType CopyFieldsProc;
CreateTableFileProcType CreateTableFileProc;
DbaseExportProcType DbaseExportProc;
MessageHookType MessageProc;
InputHookType InputHook;
ChooseFileHookType ChooseFileHook;
OutputFieldHookType OutputFieldHook;
NameNumberProcType FontNumberByName;
MacroProcType LoadMacroProgram;
MacroProcType MacroBegin;
VoidProcType UnloadMacroProgram;
VoidProcType MacroEnd;
ProcedureRunnerType ProcedureRunner;
RunProgramLinesType RunProgramLines;
NameNumberProcType CompileProgramProc;
ParamTextHookType ParamTextHook;
SetParaProcType SetParaProc;
NameNumberProcType GetParaProc;
TextModeProcType TextModeProc;
NameNumberProcType InitFontProc;
PrintItemHookType PrintItemHook;
CursorToHookType CursorToHook;
CursorHookType CursorXHook;
CursorHookType CursorYHook;
HostExecProcType HostExecProc;
HostCgiGetVarProcType HostCgiGetVarProc;
HostCgiWriteProcType HostCgiWriteProc;
HostCgiReadProcType HostCgiReadProc;
HostWindowMessageProcType HostWindowMessageProc;
uint16_t HostWindow;
uint32_t RelationSetMask;
uint32_t TokenizerLinkMask;
uint8_t WriteEnabled;
uint8_t SingleOperandMode;
uint8_t HaltRequest;
uint8_t DirtyCheckOff;
uint16_t CompiledProcedureNumber;
std::string ProjectDirectory;

int32_t DefaultCgiGetVar(const char* name, char* buffer, int16_t) {
    if (buffer == nullptr) return 0;
    buffer[0] = '\0';
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    if (value == nullptr) return 0;
    const std::size_t n = strnlen(value, 255);
    std::memcpy(buffer, value, n);
    buffer[n] = '\0';
    return static_cast<int32_t>(n);
}

void DefaultCgiWrite(const char* text) {
    if (text != nullptr) std::fputs(text, stdout);
}

void DefaultCgiRead(void* buffer, int16_t count) {
    if (buffer == nullptr || count <= 0) return;
    const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(count), stdin);
    std::memset(static_cast<char*>(buffer) + n, 0, static_cast<std::size_t>(count) - n);
}

void InitEngineHooks() {
    RecordChangedProc = nullptr;
    RecordMovedProc = nullptr;
    RecomputeFormulasProc = nullptr;
    FormulaKeyProc = nullptr;
    TableChangedProc = nullptr;
    LinkTextProc = nullptr;
    DeleteCheckProc = nullptr;
    ChangeReplayProc = NetPollAndNotify;
    NetErrorHook = nullptr;
    HooksSwitch = 1;
    NotifySwitch = 1;
    SendSwitch = 1;
    RestructureFlag = 0;
    OptionalMask = 0;
    IndexPageSizeSetting = 4096;
    BlobBlockSizeSetting = 512;
    RelationSelectedProc = nullptr;
    HtmlDecodeProc = nullptr;
    HtmlEncodeProc = nullptr;
    HtmlTextHook = nullptr;
    MemoChangedHook = nullptr;
    MemoConvertHook = nullptr;
    MemoToHtmlHook = nullptr;
    EmbedBlobHook = nullptr;
    CreateFieldCursorHook = nullptr;
    DeleteFieldCursorHook = nullptr;
    NHandlesHook = nullptr;
    ViewMarkCount = nullptr;
    ViewIsMarked = nullptr;
    ViewSetMarks = nullptr;
    ViewGetMarks = nullptr;
    ViewPage = nullptr;
    ScanRecordsProc = nullptr;
    ScanRecordProc = nullptr;
    RecordPositionProc = nullptr;
    MarkCountProc = nullptr;
    LinkPositionProc = nullptr;
    IndexCreateProc = nullptr;
    MarkSortProc = nullptr;
    EditCheckProc = nullptr;
    MarkTableProc = nullptr;
    MarkTableBitsProc = nullptr;
    ClearRelationProc = nullptr;
    CopyFieldsProc = nullptr;
    CreateTableFileProc = nullptr;
    DbaseExportProc = nullptr;
    MessageProc = nullptr;
    InputHook = nullptr;
    ChooseFileHook = nullptr;
    OutputFieldHook = nullptr;
    FontNumberByName = nullptr;
    LoadMacroProgram = nullptr;
    MacroBegin = nullptr;
    UnloadMacroProgram = nullptr;
    MacroEnd = nullptr;
    ProcedureRunner = nullptr;
    RunProgramLines = nullptr;
    CompileProgramProc = nullptr;
    ParamTextHook = nullptr;
    SetParaProc = nullptr;
    GetParaProc = nullptr;
    TextModeProc = nullptr;
    InitFontProc = nullptr;
    PrintItemHook = nullptr;
    CursorToHook = nullptr;
    CursorXHook = nullptr;
    CursorYHook = nullptr;
    // `HostExecProc` is left alone: the formula language's start installs its default.
    HostCgiGetVarProc = DefaultCgiGetVar;
    HostCgiWriteProc = DefaultCgiWrite;
    HostCgiReadProc = DefaultCgiRead;
    HostWindowMessageProc = nullptr;
    HostWindow = 0;
    RelationSetMask = 0;
    TokenizerLinkMask = 0;
    WriteEnabled = 0;
    SingleOperandMode = 0;
    HaltRequest = 0;
    DirtyCheckOff = 0;
    CompiledProcedureNumber = 0;
    ProjectDirectory.clear();
}

namespace {

// Runs the module start when the library loads.
struct ModuleStart {
    ModuleStart() { InitEngineHooks(); }
} moduleStart;

}  // namespace

}  // namespace vortelle
