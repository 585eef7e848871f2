/*
 * Keeps a full set of host procedures and stands between them and the engine's own texts and
 * hooks. A setter copies the installed set, changes its own members and installs the copy;
 * withDefaults fills every nil on the way, so callers use HostProcedures without a test. The Call
 * wrappers turn OEM texts into bounded ANSI copies, and an accepted input goes back as OEM into
 * variable 1. InitPrograms plugs the program layer into the formula language's hooks and puts the
 * host set back to its defaults, so a host calls its setters after it.
 */
#include "engine/programs/host_procedures.h"

#include <algorithm>
#include <cstring>

#include "engine/formula/cgi_input.h"
#include "engine/formula/rynvars.h"
#include "engine/interface/export_support.h"
#include "engine/interface/table_cursor.h"
#include "engine/programs/dot_commands.h"
#include "engine/programs/print_layer.h"
#include "engine/programs/program_state.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/field_values.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

namespace {

// The defaults until the host sets its procedures: every print, input, message, picture
// and sound call answers 0, so that every input counts as cancelled.
int16_t answerZero() { return 0; }
int16_t closeZero(int16_t) { return 0; }
void endNothing() {}
// Together with measureCharacters this default page holds 10000 lines of 10000 characters, since a
// character is one unit wide and one unit high. Either pointer may be null and is then skipped.
void pageSize(uint16_t* width, uint16_t* height) {
    if (width != nullptr) *width = 10000;
    if (height != nullptr) *height = 10000;
}
void drawNothing(int16_t, int16_t, const char*) {}
// Without a printing host a text measures one unit per character and one unit high, so
// that text output works without one.
void measureCharacters(const char* text, int16_t* width, int16_t* height) {
    const std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (width != nullptr) *width = static_cast<int16_t>(std::min<std::size_t>(n, 32767));
    if (height != nullptr) *height = 1;
}
void moveNothing(int16_t, int16_t) {}
void styleNothing(uint8_t) {}
uint16_t selectFontZero(const char*, uint16_t, uint8_t, uint8_t, uint8_t) { return 0; }
uint16_t inputDlgZero(const char*, const char*, char*, uint16_t, uint16_t) { return 0; }
uint16_t messageZero(const char*, const char*, uint16_t) { return 0; }
uint16_t inputLineZero(const char*, char*, uint16_t) { return 0; }
uint16_t pictureZero(int8_t, const char*, int16_t, int16_t, int16_t, int16_t) { return 0; }
uint16_t soundZero(int8_t, const char*) { return 0; }
int8_t viewTableZero(int32_t) { return 0; }

// The host's CGI procedures behind the formula language's variables.
::HostCgiGetVarProc hostGetVar = nullptr;
::HostCgiWriteProc hostWrite = nullptr;
::HostCgiReadProc hostRead = nullptr;
// The three adapters call their pointer without a test, so RynSetCGIProcs installs each only when
// its pointer is set. A negative size goes to the host as 0; cast directly, -1 would become 65535.
int32_t cgiGetVar(const char* name, char* buffer, int16_t size) {
    return hostGetVar(name, buffer, static_cast<uint16_t>(size < 0 ? 0 : size));
}
void cgiWrite(const char* text) { hostWrite(text); }
void cgiRead(void* buffer, int16_t count) { hostRead(buffer, count); }

// A message with the wrapper's argument order for the lower layers.
uint16_t messageHook(const std::string& text, const std::string& caption, uint16_t style) {
    return CallMessageBox(text, caption, style);
}
uint16_t inputHook(const std::string& prompt, const std::string& caption, uint16_t kind) {
    return CallInputDialog(prompt, caption, kind);
}
std::string paramTextHook(int16_t n) { return ParamText(n); }

// The default answer of an input: the text that "T-Eingabe" holds, else empty.
std::string inputDefault() {
    ValueBuffer value = {};
    uint16_t type = 0, depth = 0;
    if (GetVariableValue(1, 3, value, type, depth) != 0 || type != kValueText) return {};
    return ValueText(value);
}

// Writes the host's ANSI answer to variable 1 in the OEM code page, the variable from which
// inputDefault takes the text of the next input.
void storeInput(const char* answer) {
    std::string oem;
    PCharToOemStr(answer, oem);
    ValueBuffer value = {};
    SetValueText(value, oem);
    SetVariableValue(1, kValueText, value, 0);
}

// Converts into a zero-filled buffer one byte larger than max and cuts the result at the first
// NUL. The input wrappers size their char arrays to match: max 80 goes into 81 bytes, max 127 into
// 128.
std::string ansi(const std::string& oem, uint16_t max) {
    std::string buffer(static_cast<std::size_t>(max) + 1, '\0');
    TextOut(buffer.data(), max, oem);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

template <typename P>
constexpr void orDefault(P& procedure, P fallback) {
    if (procedure == nullptr) procedure = fallback;
}

// The set with the default in place of every nil.
constexpr HostProcedureSet withDefaults(HostProcedureSet set) {
    // A member added to HostProcedureSet needs its line here as well: without one a nil would stay
    // in the installed set, and the wrappers call through it unchecked.
    orDefault(set.PrintBeginProc, HostPrintBeginProc{answerZero});
    orDefault(set.PrintOpenProc, HostPrintOpenProc{answerZero});
    orDefault(set.PrintCloseProc, HostPrintCloseProc{closeZero});
    orDefault(set.PrintEndProc, HostPrintEndProc{endNothing});
    orDefault(set.PageSizeProc, HostPageSizeProc{pageSize});
    orDefault(set.TextOutProc, HostTextOutProc{drawNothing});
    orDefault(set.TextExtentProc, HostTextExtentProc{measureCharacters});
    orDefault(set.MoveToProc, HostMoveToProc{moveNothing});
    orDefault(set.LineToProc, HostLineToProc{moveNothing});
    orDefault(set.FontStyle1Proc, HostFontStyleProc{styleNothing});
    orDefault(set.FontStyle2Proc, HostFontStyleProc{styleNothing});
    orDefault(set.SelectFontProc, HostSelectFontProc{selectFontZero});
    orDefault(set.InputDlgProc, HostInputDlgProc{inputDlgZero});
    orDefault(set.HostMessageBoxProc, HostMessageProc{messageZero});
    orDefault(set.InputLineProc, HostInputLineProc{inputLineZero});
    orDefault(set.OutputPictureProc, HostOutputPictureProc{pictureZero});
    orDefault(set.PlaySoundProc, HostPlaySoundProc{soundZero});
    orDefault(set.ViewTableProc, HostViewTableProc{viewTableZero});
    return set;
}

}  // namespace

namespace installed_hooks {
// Filled at compile time, which needs withDefaults to be constexpr: static initialisers of other
// units that call a host procedure already find the defaults.
constinit HostProcedureSet host = withDefaults({});
}  // namespace installed_hooks

// Replaces the whole set. A member left nil falls back to its default and not to the procedure
// installed before, so a partial change has to start from a copy of HostProcedures.
void InstallHostProcedures(const HostProcedureSet& procedures) {
    installed_hooks::host = withDefaults(procedures);
}

void ResetHostProcedures() {
    InstallHostProcedures({});
}

std::string LastPictureExtension;

// Offers the text of variable 1 as the default in value, which the host edits in place. Only the
// answer 1 stores the text; every other answer leaves the variable as it was and gives 0.
uint16_t CallInputDialog(const std::string& prompt, const std::string& caption, uint16_t kind) {
    char value[81] = {};
    const std::string start = ansi(inputDefault(), 80);
    std::memcpy(value, start.c_str(), start.size() + 1);
    const std::string c = ansi(caption, 80), p = ansi(prompt, 80);
    if (HostProcedures.InputDlgProc(c.c_str(), p.c_str(), value, 80, kind) != 1) return 0;
    // The host has written into the array: the last byte is set to NUL again so that reading the
    // answer stops inside it.
    value[80] = '\0';
    storeInput(value);
    return 1;
}

uint16_t CallMessageBox(const std::string& text, const std::string& caption, uint16_t style) {
    const std::string c = ansi(caption, 80), t = ansi(text, 255);
    // The host takes the caption before the text, the reverse of this wrapper's own parameters.
    return HostProcedures.HostMessageBoxProc(c.c_str(), t.c_str(), style);
}

// Works like CallInputDialog, but without caption and kind and with room for 127 characters
// instead of 80.
uint16_t CallInputLine(const std::string& prompt) {
    char value[128] = {};
    const std::string start = ansi(inputDefault(), 127);
    std::memcpy(value, start.c_str(), start.size() + 1);
    const std::string p = ansi(prompt, 127);
    if (HostProcedures.InputLineProc(p.c_str(), value, 127) != 1) return 0;
    value[127] = '\0';
    storeInput(value);
    return 1;
}

uint16_t CallFilePicture(const std::string& fileName, int16_t x, int16_t y, int16_t width,
                         int16_t height) {
    // The extension keeps its dot: "logo.bmp" gives ".bmp", and a name without a dot clears the
    // extension of the picture before.
    const std::size_t dot = fileName.find_last_of('.');
    LastPictureExtension = dot == std::string::npos ? std::string()
                                                    : fileName.substr(dot, 16);
    const std::string name = ansi(fileName, 255);
    // Table 0 goes with a file name; CallFieldPicture passes a cursor above 0 with a field name
    // instead.
    return HostProcedures.OutputPictureProc(0, name.c_str(), x, y, width, height);
}

uint16_t CallPlaySound(int8_t table, const std::string& fieldName) {
    const std::string name = ansi(CleanNameStr(fieldName), 255);
    return HostProcedures.PlaySoundProc(table, name.c_str());
}

void CallFieldPicture(uint8_t relation, uint16_t field, int16_t x, int16_t y, int16_t width, int16_t height) {
    const TableDesc* t = TableOf(relation);
    // Fields count from 1, so field 0 and numbers past the last field end here, before a temporary
    // table is made.
    if (t == nullptr || field < 1 || field > t->fields.size()) return;
    const std::string name = ansi(CleanNameStr(t->fields[field - 1u].nameText()), 255);
    // The host reads the picture through a table of its own that holds a copy of the
    // relation's current record.
    const TableHdl table = RynTableCreate(relation);
    if (table <= 0) return;
    SaveRelationIntoCursor(table);
    HostProcedures.OutputPictureProc(table, name.c_str(), x, y, width, height);
    // The temporary table lives only for the call above, so the host has to be done with the
    // handle when its procedure returns.
    DeleteTableProc(table);
}

std::string ParamText(int16_t n) { return std::to_string(n); }

void InitPrograms() {
    ResetProgramState();
    // Starting from a copy keeps the runner hooks that are not set here as they were.
    RunnerHookSet runner = RunnerHooks;
    runner.ProcedureRunner = RunProcedure;
    runner.RunProgramLines = ExecProgramText;
    runner.CompileProgramProc = CompileForCurrentRelation;
    runner.LoadMacroProgram = LoadModuleProgram;
    runner.UnloadMacroProgram = UnloadModuleProgram;
    runner.MessageProc = messageHook;
    runner.NetErrorHook = messageHook;
    runner.InputHook = inputHook;
    runner.ParamTextHook = paramTextHook;
    runner.SetParaProc = SetDotParameter;
    runner.GetParaProc = [](const std::string& text) { return GetDotParameter(text); };
    runner.InitFontProc = [](const std::string& text) { return DefinePrintFont(text); };
    runner.FontNumberByName = [](const std::string& key) { return FindPrintFont(key); };
    // The host's view procedure answers which table cursor a view shows.
    runner.ViewTableLookup = [](int32_t view) { return HostProcedures.ViewTableProc(view); };
    InstallRunnerHooks(runner);
    FreeFonts();
    MarkupTags = 0;
    LineMode = 1;
    ResetHostProcedures();
    InitPrintLayer();
}

}  // namespace vortelle

using namespace vortelle;

RYN_EXPORT void RynSetPrintCtlProcs(HostPrintBeginProc begin, HostPrintOpenProc open,
                                    HostPrintCloseProc close, HostPrintEndProc end) {
    HostProcedureSet host = HostProcedures;
    host.PrintBeginProc = begin;
    host.PrintOpenProc = open;
    host.PrintCloseProc = close;
    host.PrintEndProc = end;
    InstallHostProcedures(host);
}

// The third argument is accepted but not used; it still holds its place between the text output
// and the text measurement.
RYN_EXPORT void RynSetPrintProcs(HostPageSizeProc size, HostTextOutProc textOut,
                                 HostUnusedProc /*unused*/, HostTextExtentProc textExtent,
                                 HostMoveToProc moveTo, HostLineToProc lineTo) {
    HostProcedureSet host = HostProcedures;
    host.PageSizeProc = size;
    host.TextOutProc = textOut;
    host.TextExtentProc = textExtent;
    host.MoveToProc = moveTo;
    host.LineToProc = lineTo;
    InstallHostProcedures(host);
}

RYN_EXPORT void RynSetFontProcs(HostFontStyleProc style1, HostFontStyleProc style2,
                                HostSelectFontProc selectFont) {
    HostProcedureSet host = HostProcedures;
    host.FontStyle1Proc = style1;
    host.FontStyle2Proc = style2;
    host.SelectFontProc = selectFont;
    InstallHostProcedures(host);
}

RYN_EXPORT void RynSetMsgProcs(HostInputDlgProc inputDlg, HostMessageProc message,
                               HostInputLineProc inputLine) {
    HostProcedureSet host = HostProcedures;
    host.InputDlgProc = inputDlg;
    host.HostMessageBoxProc = message;
    host.InputLineProc = inputLine;
    InstallHostProcedures(host);
}

RYN_EXPORT void RynSetOutputProcs(HostOutputPictureProc picture, HostPlaySoundProc playSound) {
    HostProcedureSet host = HostProcedures;
    host.OutputPictureProc = picture;
    host.PlaySoundProc = playSound;
    InstallHostProcedures(host);
}

// The two arguments end up in different sets: the view procedure gets a default for nil, while the
// error text procedure goes into the storage hooks as it is, nil included.
RYN_EXPORT void RynSetInfoProcs(HostViewTableProc viewTable, HostErrorTextProc errorText) {
    HostProcedureSet host = HostProcedures;
    host.ViewTableProc = viewTable;
    InstallHostProcedures(host);
    // Without a procedure the engine keeps its own text for a host error number.
    StorageHookSet storage = StorageHooks;
    storage.ErrorTextProc = errorText;
    InstallStorageHooks(storage);
}

RYN_EXPORT void RynSetCGIProcs(::HostCgiGetVarProc getVar, ::HostCgiWriteProc write,
                               ::HostCgiReadProc read) {
    // A host installs its procedures for each request it answers: the request finds no
    // form input of the one before.
    vortelle::CgiNewRequest();
    hostGetVar = getVar;
    hostWrite = write;
    hostRead = read;
    // Starts from a fresh set and not from the installed hooks, so a nil argument also removes the
    // adapter installed by an earlier call.
    vortelle::CgiHookSet hooks;
    if (getVar != nullptr) hooks.HostCgiGetVarProc = cgiGetVar;
    if (write != nullptr) hooks.HostCgiWriteProc = cgiWrite;
    if (read != nullptr) hooks.HostCgiReadProc = cgiRead;
    InstallCgiHooks(hooks);
}
