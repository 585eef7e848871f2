#pragma once
// The state that every unit of the engine shares: the open tables, the last error with the
// engine's German messages, the engine and net directories, the switches of long
// operations and the break check.  All of it is process-wide and single-threaded; each unit
// sets an error here when something fails and returns a plain failure result.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/storage/engine_hooks.h"
#include "engine/storage/table_desc.h"

namespace vortelle {

// ---- Open tables ---------------------------------------------------------------------

inline constexpr uint8_t kMaxTables = 30;
using RltnHdl = uint8_t;  // a slot number 1..30

// Slots 1..30 (index 0 is unused); nil when free.
extern std::array<std::unique_ptr<TableDesc>, kMaxTables + 1> OpenTables;
extern uint8_t OpenTableCount;  // slots 1..count are in use
extern uint8_t CurrentTable;    // the table names are compiled against, 0 = none

// The descriptor of a slot, nil when the slot is not 1..count or is free.
inline TableDesc* TableOf(uint8_t slot) {
    if (slot < 1 || slot > OpenTableCount || slot > kMaxTables) return nullptr;
    return OpenTables[slot].get();
}
// The descriptor in a slot 1..30 whether or not the slot is counted yet (a table being
// opened), nil when free.
inline TableDesc* TableAt(uint8_t slot) {
    if (slot < 1 || slot > kMaxTables) return nullptr;
    return OpenTables[slot].get();
}

// Sets of tables: bit n stands for slot n.
inline bool BitIn(uint32_t mask, uint8_t n) {
    return n < 32 && (mask >> n & 1u) != 0;
}
inline void BitInclude(uint32_t& mask, uint8_t n) {
    if (n < 32) mask |= 1u << n;
}
inline void BitExclude(uint32_t& mask, uint8_t n) {
    if (n < 32) mask &= ~(1u << n);
}

// The slot of the open table with this file name (directory ignored; without an
// extension ".DAT" is tried before ".REL"); 0 when none.
uint8_t FindOpenTable(std::string_view name);
// Allocates the record buffer on first use (record size bytes) and zeroes it.
void ClearRecordBuffer(uint8_t slot);
void FreeRecordBuffer(uint8_t slot);
// The slots passed when following the master slots upwards from slot: slot itself and
// every further slot that has a master; the last slot of the chain is not included.
uint32_t MasterChainMask(uint8_t slot);
uint32_t AddMasterTables(uint32_t mask);
// Frees the two bounds of the table's index range.
void FreeTableWorkBuffers(uint8_t slot);

// ---- Errors --------------------------------------------------------------------------

// Engine error numbers (`EngineErrorCode`): the one table that the storage engine, the
// formula language, the interface and the programs share, each named after its message
// (the list in engine_errors.def).  The message id of number n is 999 + n.
enum EngineErrorCode : uint16_t {
#define ENGINE_ERROR(number, name, text) name = number,
#include "engine/storage/engine_errors.def"
};

inline constexpr uint16_t kFirstMessageId = 1000;
inline constexpr uint16_t kLastMessageId = 1119;
inline constexpr std::size_t kErrorTextMax = 80;

// The last error: the negated engine error number (0 = none) and its text, at most 80
// characters in the ANSI code page.  Successful operations leave it as it is; the host
// reads and clears both together.
extern int16_t LastErrorNumber;
extern std::string LastErrorText;
// The position in a formula of the last formula error (the tokenizer and the formula
// error record store it); the host reads it beside the last error.
extern uint16_t LastErrorPosition;
// The character that error 56 names ("x erwartet"); a blank at start.
extern uint8_t ExpectedChar;

// Sets the last error.  Numbers 1..120 take their registered message; a file name follows
// as ": " and the name (a full path as name and extension, a blank, then the directory).
// Numbers of 1000 and above take the host's text (`StorageHooks.ErrorTextProc`; unchanged
// when no procedure is set).
void SetEngineError(uint16_t code, std::string_view name = {});
void SetEngineErrorIf(uint32_t status, uint16_t code, std::string_view name = {});
// Counts the errors set: a caller that keeps the count can tell whether the layers it called
// set an error of their own.
extern uint32_t EngineErrorCount;
// The error of a change that a lower layer refused: one that a layer set since the count
// was `since` stays (it names the file that failed), else this one is set.
void SetEngineErrorUnlessSince(uint32_t since, uint16_t code, std::string_view name);
void SetOutOfMemoryError();
void SetReadError();
void SetWriteError();

// Stores a message (ANSI) under id 1000..1119; other ids are ignored.
void RegisterMessage(uint16_t id, std::string_view text);
// The German message of an engine error number (UTF-8), empty when it has none.
std::string_view EngineErrorText(uint16_t number);
// Registers the message of an engine error number in the ANSI code page.
void RegisterErrorText(uint16_t number);
// Registers the messages that the core registers at its start.
void RegisterErrorTexts();
// The registered message of an id, empty when none.
std::string_view MessageText(uint16_t id);

// The name of the file being worked on, which errors name; the shared scratch text
// through which the interface hands a text to the scanner and the storage layer.
extern std::string ErrorFileName;
extern std::string ScratchStr;

// ---- Directories ---------------------------------------------------------------------

// OEM, with a trailing "/".  Both start as the host's working directory.
extern std::string EngineDirectory;
extern std::string NetDirectory;

// ---- Switches ------------------------------------------------------------------------

extern uint8_t MessagePumpSwitch;  // off at start: long operations let the host work
extern uint8_t BreakEnabled;       // on at start: the host's break request may break
extern uint8_t AbortFlag;          // the user-break flag
extern uint8_t FieldLookupSwitch;  // on at start: field lookup by name prefix
extern uint8_t FieldOneUseSwitch;  // off at start: each field name matches once
extern uint8_t ParameterSwitch;    // off at start: the programs' read-along switch (DF)

// ---- Number sets ---------------------------------------------------------------------

// Block numbers already visited (memo and blob chains).
struct NumberSet {
    std::unordered_set<uint32_t> numbers;
};
// Adds n; false when it was there already.
bool NumberSetAdd(NumberSet& set, uint32_t n);
void NumberSetFree(NumberSet& set);

// ---- Memory --------------------------------------------------------------------------

// Free memory is not measured: always 30000, so low-memory checks never trigger.
int32_t AvailableMemory();
bool MemoryAvailable(uint32_t size);

// ---- Waiting and the break check -----------------------------------------------------

// A break asked for by a thread other than the engine's (a console host's Ctrl+C): it waits
// until the running program takes it.  Raising one is safe from any thread.
void RaiseBreakRequest();
// True once for each raised request, which is then taken.
bool TakeRaisedBreak();

// Waits n milliseconds and lets nothing run.
void DelayMs(uint32_t n);
// Waits n milliseconds, or until a break is raised (which the wait leaves for the running
// program to take).  While the message-pump switch is on, asks the break check regularly;
// a break request while `BreakEnabled` is on sets `AbortFlag`.  The break check is the
// host's `StorageHooks.BreakCheckProc`.
void WaitMs(uint32_t n);
// True when `AbortFlag` is set, otherwise the break check's answer (the flag is not set).
inline bool UserBreak() {
    if (AbortFlag != 0) return true;
    return StorageHooks.BreakCheckProc != nullptr && StorageHooks.BreakCheckProc();
}

// ---- Module start --------------------------------------------------------------------

// Puts the core into its start state (runs once when the library loads; tests call it to
// start afresh).  Open tables are dropped.
void InitEngineCore();

}  // namespace vortelle
