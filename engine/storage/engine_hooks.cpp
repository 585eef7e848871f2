#include "engine/storage/engine_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vortelle {

RecordChangedProcType RecordChangedProc = nullptr;
RecordMovedProcType RecordMovedProc = nullptr;
RecomputeFormulasProcType RecomputeFormulasProc = nullptr;
FormulaKeyProcType FormulaKeyProc = nullptr;
TableChangedProcType TableChangedProc = nullptr;
LinkTextProcType LinkTextProc = nullptr;
DeleteCheckProcType DeleteCheckProc = nullptr;
ChangeReplayProcType ChangeReplayProc = nullptr;
MessageHookType NetErrorHook = nullptr;
uint8_t HooksSwitch = 1;
uint8_t NotifySwitch = 1;
uint8_t SendSwitch = 1;
uint8_t RestructureFlag = 0;
uint32_t OptionalMask = 0;
uint16_t IndexPageSizeSetting = 4096;
int32_t BlobBlockSizeSetting = 512;
RelationSelectedProcType RelationSelectedProc = nullptr;
HtmlDecodeProcType HtmlDecodeProc = nullptr;
HtmlEncodeProcType HtmlEncodeProc = nullptr;
HtmlEncodeProcType HtmlTextHook = nullptr;
MemoChangedHookType MemoChangedHook = nullptr;
MemoChangedHookType MemoConvertHook = nullptr;
MemoToHtmlHookType MemoToHtmlHook = nullptr;
EmbedBlobHookType EmbedBlobHook = nullptr;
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
CreateTableFileProcType CreateTableFileProc = nullptr;
DbaseExportProcType DbaseExportProc = nullptr;
MessageHookType MessageProc = nullptr;
InputHookType InputHook = nullptr;
ChooseFileHookType ChooseFileHook = nullptr;
OutputFieldHookType OutputFieldHook = nullptr;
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
TextModeProcType TextModeProc = nullptr;
NameNumberProcType InitFontProc = nullptr;
PrintItemHookType PrintItemHook = nullptr;
CursorToHookType CursorToHook = nullptr;
CursorHookType CursorXHook = nullptr;
CursorHookType CursorYHook = nullptr;
HostExecProcType HostExecProc = nullptr;
HostCgiGetVarProcType HostCgiGetVarProc = DefaultCgiGetVar;
HostCgiWriteProcType HostCgiWriteProc = DefaultCgiWrite;
HostCgiReadProcType HostCgiReadProc = DefaultCgiRead;
uint16_t HostWindow = 0;
uint32_t RelationSetMask = 0;
uint32_t TokenizerLinkMask = 0;
uint8_t WriteEnabled = 0;
uint8_t SingleOperandMode = 0;
uint8_t HaltRequest = 0;
uint8_t DirtyCheckOff = 0;
uint16_t CompiledProcedureNumber = 0;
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
    ChangeReplayProc = nullptr;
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
    HostExecProc = nullptr;
    HostCgiGetVarProc = DefaultCgiGetVar;
    HostCgiWriteProc = DefaultCgiWrite;
    HostCgiReadProc = DefaultCgiRead;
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

}  // namespace vortelle
