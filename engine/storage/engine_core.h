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
// formula language, the interface and the programs share; each is named after its message
// (registered by `RegisterErrorTexts`).  The message id of number n is 999 + n.
enum EngineErrorCode : uint16_t {
    kErrCannotOpen = 1,
    kErrRead = 2,
    kErrWrite = 3,
    kErrIndexCreate = 4,
    kErrIndexDelete = 5,
    kErrImport = 8,
    kErrFileClose = 10,
    kErrKeyTooLong = 11,
    kErrIndexLoad = 12,
    kErrIndexMismatch = 13,
    kErrNotDataField = 14,
    kErrIllegalLink = 16,
    kErrFileOpen = 17,
    kErrNoFileInDirectory = 18,
    kErrRecordNotFound = 19,
    kErrFileExists = 22,
    kErrSyntax = 25,
    kErrIndexDescDestroyed = 28,
    kErrDuplicate = 30,
    kErrMemoOpen = 31,
    kErrMemoWrite = 33,
    kErrIllegalOperation = 34,
    kErrAlreadyOpen = 35,
    kErrAccessNotAllowed = 36,
    kErrNotFoundOrDenied = 37,
    kErrWrongCode = 38,
    kErrIncompleteExpression = 41,
    kErrRealOverflow = 43,
    kErrTypeMismatch = 44,
    kErrUnknownCharacter = 45,
    kErrIllegalOperand = 49,
    kErrUnknownIdentifier = 50,
    kErrArrayExpected = 51,
    kErrUnknownError = 52,
    kErrEqualsMissing = 54,
    kErrExpected = 56,
    kErrBadFileStructure = 57,
    kErrNoFile = 58,
    kErrTooManyFields = 59,
    kErrExpressionTooComplex = 60,
    kErrOnlyNumberRanges = 61,
    kErrOnlyEightPages = 66,
    kErrRangeNotSet = 70,
    kErrRelFileExists = 72,
    kErrTooManyLinkFields = 73,
    kErrNoRoomRight = 79,
    kErrRangeOverflow = 81,
    kErrUnknownCommand = 82,
    kErrLabelMissing = 83,
    kErrIllegalTextDivision = 86,
    kErrIllegalAccess = 87,
    kErrNotOpen = 88,
    kErrIndexWrite = 90,
    kErrIndexRead = 91,
    kErrSubReportEndNotSet = 92,
    kErrIllegalOperationInProgram = 93,  // the text of 34; the program compiler's and runner's
    kErrTooManyFiles = 94,
    kErrIndexBroken = 95,
    kErrUntilExpected = 96,
    kErrEndExpected = 97,
    kErrIllegalIndexDefinition = 98,
    kErrOutOfMemory = 99,
    kErrNestingNotAllowed = 101,
    kErrEndprocMissing = 102,
    kErrOtherUsers = 103,
    kErrNetAborted = 104,
    kErrRecordEdited = 105,
    kErrLogin = 106,
    kErrNetInactive = 107,
    kErrTimeout = 108,
    kErrNetUnknown = 109,
    kErrLocking = 110,
    kErrBlobOpen = 111,
    kErrMemoBroken = 112,
    kErrBlobBroken = 113,
    kErrAborted = 114,
    kErrNoWriteRight = 115,
    kErrIndexInUse = 116,
    kErrBadTableFile = 117,
    kErrPageTooShort = 118,     // its text is registered by the print layer
    kErrExecutionBroken = 300,  // a run broken by the host; it has no text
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

// The host's error-text procedure for numbers of 1000 and above: code is the negated
// number as a 16-bit value; it leaves a zero-terminated text in the buffer.
using ErrorTextProcType = void (*)(int16_t code, char* buffer, uint16_t size);
extern ErrorTextProcType ErrorTextProc;

// Sets the last error.  Numbers 1..120 take their registered message; a file name follows
// as ": " and the name (a full path as name and extension, a blank, then the directory).
// Numbers of 1000 and above take the host's text (unchanged when no procedure is set).
void SetEngineError(uint16_t code, std::string_view name = {});
void SetEngineErrorIf(uint32_t status, uint16_t code, std::string_view name = {});
void SetOutOfMemoryError();
void SetReadError();
void SetWriteError();

// Stores a message (ANSI) under id 1000..1119; other ids are ignored.
void RegisterMessage(uint16_t id, std::string_view text);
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

// The host's break check: true when the user asked to break the running operation (the
// Ctrl+U of the desktop host).  It is called while the engine waits with the message-pump
// switch on, so a host may also let its own events run inside it; it must not call the
// engine.  Without one nothing ever breaks.
using BreakCheckProcType = bool (*)();
extern BreakCheckProcType BreakCheckProc;

// A break asked for by a thread other than the engine's (a console host's Ctrl+C): it waits
// until the running program takes it.  Raising one is safe from any thread.
void RaiseBreakRequest();
// True once for each raised request, which is then taken.
bool TakeRaisedBreak();

// Waits n milliseconds and lets nothing run.
void DelayMs(uint32_t n);
// Waits n milliseconds, or until a break is raised (which the wait leaves for the running
// program to take).  While the message-pump switch is on, asks the break check regularly;
// a break request while `BreakEnabled` is on sets `AbortFlag`.
void WaitMs(uint32_t n);
// True when `AbortFlag` is set, otherwise the break check's answer (the flag is not set).
inline bool UserBreak() {
    if (AbortFlag != 0) return true;
    return BreakCheckProc != nullptr && BreakCheckProc();
}

// ---- Module start --------------------------------------------------------------------

// Puts the core into its start state (runs once when the library loads; tests call it to
// start afresh).  Open tables are dropped.
void InitEngineCore();

}  // namespace vortelle
