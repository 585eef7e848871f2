// Exports through which a host shapes where formulas and programs run: the primary table,
// variable sections and report variables, the commands the host adds to the formula
// language and its command procedure, the single-client login (which brings the host's
// window-message procedure), the multi-user heartbeat, the break key and the project
// directory.

#include "engine/formula/evaluator.h"
#include "engine/formula/registered_commands.h"
#include "engine/formula/rynvars.h"
#include "engine/formula/stat_functions.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/formula/mark_lists.h"
#include "engine/interface/expression_exports.h"
#include "engine/interface/interface_services.h"
#include "engine/interface/table_cursor.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/netware.h"

namespace {

using vortelle::Guarded;
using vortelle::GuardedVoid;
using vortelle::TextIn;

// The kept login: the host's window-message procedure, nil when nobody is logged in.
::HostWindowMessageProc loggedIn = nullptr;

// Number of the system variable that both page number exports below write.
constexpr uint16_t kPageVariable = 5;  // "Seite"
// Bits 1 to 31 set, bit 0 clear.
constexpr uint32_t kAllRelations = 0xFFFFFFFEu;

}  // namespace

// ---- Primary table ---------------------------------------------------------------------

RYN_EXPORT int16_t RynSetPrimaryTable(TableHdl table) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        vortelle::TableCursor* c = vortelle::CursorOf(table);
        // Both the handle and its relation must resolve before anything changes, so a bad table
        // leaves the earlier selection and primary table in place.
        if (c == nullptr || vortelle::CursorRelation(*c) == nullptr) return vortelle::kBadTable;
        // Comes before the assignment: if the selection throws, PrimaryTable still names the old
        // table.
        vortelle::SelectRelation(c->relation);
        vortelle::PrimaryTable = table;
        return 0;
    });
}

namespace vortelle {

// Does nothing when the cursor has path marks or the relation's descriptor already holds marks, so
// marks present there are not replaced. A missing cursor or relation is passed over silently.
void PublishPrimaryMarks() {
    TableCursor* c = CursorOf(PrimaryTable);
    TableDesc* t = c != nullptr ? CursorRelation(*c) : nullptr;
    if (t == nullptr || c->pathMarks.count() != 0 || t->marks.count() != 0) return;
    MarkListCopy(c->marks, t->marks);
}

void LeavePrimaryTable() {}

// Restores the table itself first, then the open tables whose link master it is. The loop looks at
// direct links only, and the test against table keeps it from being restored a second time.
void RestoreLinkedTables(int8_t table) {
    if (CursorOf(table) == nullptr) return;
    RynTableRestore(table);
    for (int h = 1; h <= kMaxCursors; ++h) {
        const TableCursor* c = CursorOf(h);
        if (h != table && c != nullptr && c->linkMaster == table) RynTableRestore(static_cast<TableHdl>(h));
    }
}

}  // namespace vortelle

// ---- Variables and report statistics ------------------------------------------------------

RYN_EXPORT void StartVarSection(void) {
    GuardedVoid([] { vortelle::PushVariableScope(); });
}

RYN_EXPORT void EndVarSection(void) {
    GuardedVoid([] { vortelle::PopVariableScope(); });
}

// A report is a variable section under another name. Both pairs of calls work on the same scopes,
// so each start needs its own end, in nested order.
RYN_EXPORT void RynStartReport(void) {
    StartVarSection();
}

RYN_EXPORT void RynEndReport(void) {
    EndVarSection();
}

// Builds a declaration in the formula language, such as "total:REAL" for type 'R', and has it
// defined like any other. Types other than 'R' and 'S' add nothing after the colon and leave the
// outcome to DefineVariables.
RYN_EXPORT int16_t RynDefineNewVar(const char* name, uint8_t type) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        std::string declaration = TextIn(name) + ":";
        if (type == 'R') {
            declaration += "REAL";
        } else if (type == 'S') {
            declaration += "STRING";
        }
        int position = 1;
        uint16_t error = 0;
        vortelle::DefineVariables(0, declaration, position, error, false);
        // Engine errors are positive and go to the host negated: error 12 becomes -12, and 0 stays
        // 0.
        return static_cast<int16_t>(-static_cast<int32_t>(error));
    });
}

// The value is a formula, not plain text: it is tokenized and evaluated, and the result is
// assigned. The variable must exist already; an unknown name gives -1 before the value is looked
// at.
RYN_EXPORT int16_t RynSetVar(const char* name, const char* value) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        const uint16_t ref = vortelle::FindVariable(TextIn(name));
        if (ref == 0) return -1;
        std::string tokens = TextIn(value);
        uint32_t mask = 0;
        if (const uint16_t error = vortelle::Tokenize(tokens, mask); error != 0) {
            return static_cast<int16_t>(-static_cast<int32_t>(error));
        }
        uint16_t type = 0;
        int16_t status = 0;
        {
            // The bracket covers the evaluation alone and is closed before the result is assigned.
            vortelle::EvaluationBracket bracket;
            status = vortelle::EvaluateToResult(tokens, type);
        }
        // Only a positive status counts as an error; zero and negative ones go on to the
        // assignment.
        if (status > 0) return static_cast<int16_t>(-status);
        const uint16_t error = vortelle::SetVariableValue(ref, type, vortelle::ResultValue, 0);
        return static_cast<int16_t>(-static_cast<int32_t>(error));
    });
}

RYN_EXPORT void RynVarsSetPageNo(uint16_t page) {
    GuardedVoid([&] { vortelle::SetSystemVarNumber(kPageVariable, page); });
}

RYN_EXPORT void RynVarsIncPageNo(void) {
    GuardedVoid([] {
        // The cast keeps the number within 16 bits, so page 65535 is followed by 0.
        vortelle::SetSystemVarNumber(
            kPageVariable, static_cast<uint16_t>(vortelle::GetSystemVarInt(kPageVariable) + 1));
    });
}

RYN_EXPORT void RynVarsResetStatFuncs(uint16_t level) {
    GuardedVoid([&] { vortelle::ResetStatFunctions(level, kAllRelations, false); });
}

RYN_EXPORT void RynVarsUpdateStatFuncs(void) {
    GuardedVoid([] { vortelle::UpdateStatFunctions(kAllRelations); });
}

// ---- Host commands ----------------------------------------------------------------------

RYN_EXPORT void InitCommands(void) {
    GuardedVoid([] { vortelle::ClearCommandTree(); });
}

RYN_EXPORT void ExitCommands(void) {
    GuardedVoid([] { vortelle::FreeCommandTree(); });
}

RYN_EXPORT int16_t RynRegisterCommands(uint16_t count, const ::RegisteredCommand* commands) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        // A count of 0 only asks for the command class and registers nothing. It is tested before
        // the pointer, so commands may be null in that case.
        if (count == 0) return static_cast<int16_t>(vortelle::kRegisteredCommandClass);
        if (commands == nullptr) return -1;
        // The public record and the engine's have the same 67 packed bytes.
        return vortelle::RegisterCommandRecords(
            count, reinterpret_cast<const vortelle::RegisteredCommand*>(commands));
    });
}

RYN_EXPORT void RynSetExecProc(::HostExecProc proc) {
    // The public block and the engine's have the same natural layout.
    vortelle::HostHookSet hooks = vortelle::HostHooks;
    // Changes one field in a copy of the current hooks and installs the whole set again. Starting
    // from an empty set would lose the other hooks, such as the window-message procedure of a
    // login.
    hooks.HostExecProc = reinterpret_cast<vortelle::HostExecProcType>(proc);
    vortelle::InstallHostHooks(hooks);
}

// ---- Login and multi-user --------------------------------------------------------------

RYN_EXPORT int16_t RynLogin(::HostWindowMessageProc clientId) {
    // One login at a time: a second one gets -1 until the first has logged out. A null procedure
    // gets 0 but does not hold the login, so loggedIn stays null, HostWindow is 0 and another
    // login can follow.
    if (loggedIn != nullptr) return -1;
    loggedIn = clientId;
    vortelle::HostHookSet hooks = vortelle::HostHooks;
    hooks.HostWindowMessageProc = reinterpret_cast<vortelle::HostWindowMessageProcType>(clientId);
    vortelle::InstallHostHooks(hooks);
    vortelle::HostWindow = clientId != nullptr ? 1 : 0;
    return 0;
}

RYN_EXPORT void RynLogout(::HostWindowMessageProc clientId) {
    // Only the procedure that logged in can log out; a call with another one is ignored. The steps
    // below undo what RynLogin set, leaving the other hooks as they are.
    if (loggedIn == nullptr || clientId != loggedIn) return;
    loggedIn = nullptr;
    vortelle::HostHookSet hooks = vortelle::HostHooks;
    hooks.HostWindowMessageProc = nullptr;
    vortelle::InstallHostHooks(hooks);
    vortelle::HostWindow = 0;
}

RYN_EXPORT void RynStopSend(void) {
    GuardedVoid([] {
        // The time-outs are extended before sending is switched off; if that throws, the switch
        // keeps its value.
        vortelle::NetExtendTimeouts();
        vortelle::SendSwitch = 0;
    });
}

// Only turns the switch back on; the time-outs that RynStopSend extended are not touched here.
RYN_EXPORT void RynContSend(void) {
    vortelle::SendSwitch = 1;
}

RYN_EXPORT void RynEnableBreak(uint8_t on) {
    vortelle::BreakEnabled = on;
}

RYN_EXPORT void RynSetProjectDir(const char* directory) {
    // Replaces the earlier directory without checking here that the new one exists.
    GuardedVoid([&] { vortelle::ProjectDirectory = TextIn(directory); });
}
