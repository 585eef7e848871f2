/*
 * Owns the installed procedure sets and shared switches through which the engine's layers reach
 * each other. Install calls copy a whole set over the owned one, and readers see it at once
 * through the header's const references, which stay bound to the same objects. An initializer at
 * load time sets the start state. Running it again discards storage, formula, runner, print and
 * CGI procedures, so layers that fill those sets must install them afterwards.
 */
#include "engine/storage/engine_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/storage/netware.h"

namespace vortelle {

namespace installed_hooks {
StorageHookSet storage;
FormulaServiceHookSet formulaServices;
FormulaHookSet formula;
RunnerHookSet runner;
PrintHookSet print;
HostHookSet hostHooks;
CgiHookSet cgi;
ClockHookSet clocks;
}  // namespace installed_hooks

void InstallStorageHooks(const StorageHookSet& hooks) {
    installed_hooks::storage = hooks;
}
void InstallFormulaServiceHooks(const FormulaServiceHookSet& hooks) {
    installed_hooks::formulaServices = hooks;
}
void InstallFormulaHooks(const FormulaHookSet& hooks) {
    installed_hooks::formula = hooks;
}
void InstallRunnerHooks(const RunnerHookSet& hooks) {
    installed_hooks::runner = hooks;
}
void InstallPrintHooks(const PrintHookSet& hooks) {
    installed_hooks::print = hooks;
}
void InstallHostHooks(const HostHookSet& hooks) {
    installed_hooks::hostHooks = hooks;
}
void InstallCgiHooks(const CgiHookSet& hooks) {
    installed_hooks::cgi = hooks;
}
void InstallClockHooks(const ClockHookSet& hooks) {
    installed_hooks::clocks = hooks;
}
void ResetStorageHooks() {
    // The empty braces apply the default member initializers, so not everything turns nil:
    // `RecordReadProc` becomes `ReadRecord` again, while `RecordChangedProc` becomes nil.
    InstallStorageHooks({});
}
void ResetFormulaServiceHooks() {
    InstallFormulaServiceHooks({});
}
void ResetFormulaHooks() {
    InstallFormulaHooks({});
}
void ResetRunnerHooks() {
    InstallRunnerHooks({});
}
void ResetPrintHooks() {
    InstallPrintHooks({});
}
void ResetHostHooks() {
    InstallHostHooks({});
}
void ResetCgiHooks() {
    InstallCgiHooks({});
}
void ResetClockHooks() {
    InstallClockHooks({});
}

// Zero until the module start below gives every variable its start value.
uint8_t HooksSwitch;
uint8_t NotifySwitch;
uint8_t SendSwitch;
uint8_t RestructureFlag;
uint32_t OptionalMask;
uint16_t IndexPageSizeSetting;
int32_t BlobBlockSizeSetting;
uint16_t HostWindow;
uint32_t RelationSetMask;
uint32_t TokenizerLinkMask;
uint8_t WriteEnabled;
uint8_t SingleOperandMode;
uint8_t HaltRequest;
uint8_t DirtyCheckOff;
uint16_t CompiledProcedureNumber;
std::string ProjectDirectory;

// Returns the copied length without the terminator. An unset variable and an empty one both give 0
// and an empty text; a 300-character value is cut to 255.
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

// Blocks until count bytes have arrived or the input ends or fails. The caller gets no length
// back, so the rest is zeroed: with count 100 and 40 bytes read, the last 60 become zero.
void DefaultCgiRead(void* buffer, int16_t count) {
    if (buffer == nullptr || count <= 0) return;
    const std::size_t n = std::fread(buffer, 1, static_cast<std::size_t>(count), stdin);
    std::memset(static_cast<char*>(buffer) + n, 0, static_cast<std::size_t>(count) - n);
}

void InitEngineHooks() {
    ResetStorageHooks();
    ResetFormulaHooks();
    ResetRunnerHooks();
    ResetPrintHooks();
    ResetCgiHooks();
    HooksSwitch = 1;
    NotifySwitch = 1;
    SendSwitch = 1;
    RestructureFlag = 0;
    OptionalMask = 0;
    IndexPageSizeSetting = 4096;
    BlobBlockSizeSetting = 512;
    // The host's command procedure and the formula services are left alone: the formula
    // language's start installs them.
    HostHookSet host = HostHooks;
    // `HostHooks` is read-only, so a changed copy is installed, which carries `HostExecProc` over.
    host.HostWindowMessageProc = nullptr;
    InstallHostHooks(host);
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
    // Must stay below the variables above: objects in one source file are initialized in order of
    // definition, and `InitEngineHooks` clears `ProjectDirectory`, which has to be constructed by
    // then.
    ModuleStart() { InitEngineHooks(); }
} moduleStart;

}  // namespace

}  // namespace vortelle
