/*
 * Holds the engine's shared state, such as the open tables, the last error and the switches, with
 * the services built on it: table lookup, record buffers, message texts, error reporting and waits
 * that a break can cut short. An error number goes to SetEngineError, which counts it, stores it
 * negated and builds its text from a registered message or the ErrorTextProc hook. InitEngineCore
 * sets the starting values. The raised break may come from another thread, so an atomic, a mutex
 * and a signal carry it.
 */
#include "engine/storage/engine_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <thread>

#include "engine/storage/oem_code_page.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/text/cp1252.h"

namespace vortelle {

std::array<std::unique_ptr<TableDesc>, kMaxTables + 1> OpenTables;
uint8_t OpenTableCount = 0;
uint8_t CurrentTable = 0;

int16_t LastErrorNumber = 0;
std::string LastErrorText;
// Raised by each SetEngineError and not reset by InitEngineCore, so a value saved earlier shows
// whether an error was set since; SetEngineErrorUnlessSince rests on this.
uint32_t EngineErrorCount = 0;
uint16_t LastErrorPosition = 0;
uint8_t ExpectedChar = ' ';
std::string ErrorFileName;
std::string ScratchStr;

std::string EngineDirectory;
std::string NetDirectory;

uint8_t MessagePumpSwitch = 0;
uint8_t BreakEnabled = 1;
uint8_t AbortFlag = 0;
uint8_t FieldLookupSwitch = 1;
uint8_t FieldOneUseSwitch = 0;
uint8_t ParameterSwitch = 0;

namespace {

std::array<std::string, kLastMessageId - kFirstMessageId + 1> messages;
std::array<bool, kLastMessageId - kFirstMessageId + 1> registered = {};

// The engine error numbers with their German messages (UTF-8 here, kept in ANSI).
struct ErrorText {
    uint16_t number;
    const char* text;
    bool registeredAtStart;  // else the layer that raises the number registers it
};

constexpr ErrorText kErrorTexts[] = {
#define ENGINE_ERROR(number, name, text) {number, text, true},
#define ENGINE_ERROR_OF_LAYER(number, name, text) {number, text, false},
#include "engine/storage/engine_errors.def"
};

// The list is looked up by number: the numbers rise strictly, and those with a text have a
// message id.
constexpr bool errorListHolds() {
    uint16_t previous = 0;
    for (const ErrorText& e : kErrorTexts) {
        if (e.number <= previous) return false;
        if (e.text != nullptr && (e.number < 1 || 999 + e.number > kLastMessageId)) return false;
        previous = e.number;
    }
    return true;
}
static_assert(errorListHolds(), "engine_errors.def: numbers must rise, texts lie in 1..120");

constexpr const ErrorText* findErrorText(uint16_t number) {
    const auto* end = std::end(kErrorTexts);
    const auto* e = std::lower_bound(std::begin(kErrorTexts), end, number,
                                     [](const ErrorText& x, uint16_t n) { return x.number < n; });
    return e != end && e->number == number ? e : nullptr;
}
// The enum and the table are expanded from the same entries: each name finds its own entry.
#define ENGINE_ERROR(n, name, text) \
    static_assert(findErrorText(name) != nullptr && findErrorText(name)->number == (n));
#include "engine/storage/engine_errors.def"

void cutErrorText(std::string& s) {
    if (s.size() > kErrorTextMax) s.resize(kErrorTextMax);
}

// A full path: the Linux form starts with "/"; a stored Windows one with a drive, ":"
// and a backslash.
bool isFullPath(std::string_view name) {
    if (!name.empty() && name[0] == '/') return true;
    return name.size() >= 3 && name[1] == ':' && name[2] == '\\';
}

std::string workingDirectoryOem() {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::string(1, '/');
    std::string text = Utf8ToOem(cwd.string());
    if (text.empty() || text.back() != '/') text.push_back('/');
    return text;
}

// Runs the module start when the library loads.
struct EngineCoreStart {
    // engineCoreStart has to stand below the globals that InitEngineCore fills, since objects of
    // one file are initialised in the order of their definitions. BreakIsRaised may follow later
    // because its constant initialiser has it ready before this constructor runs.
    EngineCoreStart() { InitEngineCore(); }
} engineCoreStart;

}  // namespace

uint8_t FindOpenTable(std::string_view name) {
    std::string upper(name);
    TrimRight(upper);
    UpperCaseOem(upper);
    std::string directory, base, extension;
    SplitFileName(upper, directory, base, extension);
    // The names form the outer loop, so for ADR a table ADR.DAT in slot 5 wins over ADR.REL in
    // slot 2. The directory is split off and takes no part: tables of one name in two directories
    // look the same here.
    const std::string tries[2] = {base + (extension.empty() ? ".DAT" : extension),
                                  extension.empty() ? base + ".REL" : std::string()};
    for (const std::string& candidate : tries) {
        if (candidate.empty()) continue;
        for (uint8_t slot = 1; slot <= OpenTableCount && slot <= kMaxTables; ++slot) {
            const TableDesc* table = OpenTables[slot].get();
            if (table != nullptr && table->fileName == candidate) return slot;
        }
    }
    return 0;
}

void ClearRecordBuffer(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return;
    // A buffer already set is zeroed in place and must hold recordSize bytes; only a null pointer
    // makes the table allocate its own.
    if (table->recordBuffer == nullptr) {
        table->ownRecordBuffer.assign(table->recordSize, 0);
        table->recordBuffer = table->ownRecordBuffer.data();
    } else {
        std::memset(table->recordBuffer, 0, table->recordSize);
    }
}

void FreeRecordBuffer(uint8_t slot) {
    TableDesc* table = TableAt(slot);
    if (table == nullptr) return;
    table->ownRecordBuffer.clear();
    table->ownRecordBuffer.shrink_to_fit();
    table->recordBuffer = nullptr;
}

uint32_t MasterChainMask(uint8_t slot) {
    uint32_t mask = 0;
    const TableDesc* table = TableOf(slot);
    // The BitIn test ends the walk when the master links run in a circle; without it such links
    // would loop for ever.
    while (table != nullptr && table->masterSlot != 0 && !BitIn(mask, slot)) {
        BitInclude(mask, slot);
        slot = table->masterSlot;
        table = TableOf(slot);
    }
    return mask;
}

uint32_t AddMasterTables(uint32_t mask) {
    uint32_t result = mask;
    for (uint8_t slot = 1; slot <= OpenTableCount && slot <= kMaxTables; ++slot) {
        if (BitIn(mask, slot)) result |= MasterChainMask(slot);
    }
    return result;
}

void FreeTableWorkBuffers(uint8_t slot) {
    TableDesc* table = TableOf(slot);
    if (table == nullptr) return;
    table->rangeLow.reset();
    table->rangeHigh.reset();
}

void RegisterMessage(uint16_t id, std::string_view text) {
    if (id < kFirstMessageId || id > kLastMessageId) return;
    std::string& slot = messages[id - kFirstMessageId];
    slot.assign(text.substr(0, kShortStrMax));
    // Set even for an empty text, for example one that utf8ToCp1252 could not convert:
    // SetEngineError asks this flag, and for an id not registered it keeps the old LastErrorText.
    registered[id - kFirstMessageId] = true;
}

std::string_view EngineErrorText(uint16_t number) {
    const ErrorText* e = findErrorText(number);
    return e != nullptr && e->text != nullptr ? std::string_view(e->text) : std::string_view();
}

void RegisterErrorText(uint16_t number) {
    const ErrorText* e = findErrorText(number);
    if (e == nullptr || e->text == nullptr) return;
    const auto ansi = platform::text::utf8ToCp1252(e->text);
    RegisterMessage(static_cast<uint16_t>(999 + e->number), ansi ? *ansi : std::string());
}

void RegisterErrorTexts() {
    for (const ErrorText& e : kErrorTexts) {
        if (e.registeredAtStart) RegisterErrorText(e.number);
    }
}

std::string_view MessageText(uint16_t id) {
    if (id < kFirstMessageId || id > kLastMessageId) return {};
    return messages[id - kFirstMessageId];
}

void SetEngineError(uint16_t code, std::string_view name) {
    ++EngineErrorCount;
    LastErrorNumber = static_cast<int16_t>(-static_cast<int32_t>(code));
    if (code >= 1 && code <= 120) {
        const uint16_t id = static_cast<uint16_t>(999 + code);
        if (!registered[id - kFirstMessageId]) return;
        std::string text(MessageText(id));
        cutErrorText(text);
        // The first character of this message is only a place for the character the engine
        // expected; a reworded text must keep one there.
        if (code == kErrExpected && !text.empty()) text[0] = static_cast<char>(ExpectedChar);
        if (!name.empty()) {
            // The message is ANSI: the OEM name is converted to match.
            text += ": ";
            if (isFullPath(name)) {
                std::string directory, base, extension;
                // File name first, directory last: the final cut to kErrorTextMax then loses the
                // directory before the name.
                SplitFileName(name, directory, base, extension);
                text += OemToAnsiText(base + extension) + " " + OemToAnsiText(directory);
            } else {
                text += OemToAnsiText(name);
            }
        }
        cutErrorText(text);
        LastErrorText = std::move(text);
    } else if (code >= 1000) {
        // Codes from 1000 get their text from the hook, which is passed the negated code and a
        // length of 255; the last of the 256 bytes is zeroed afterwards, so a full buffer is still
        // terminated. Codes 121 to 999 change the number but keep the old text.
        if (StorageHooks.ErrorTextProc == nullptr) return;
        char buffer[256] = {};
        StorageHooks.ErrorTextProc(static_cast<int16_t>(-static_cast<int32_t>(code)), buffer, 255);
        buffer[255] = '\0';
        LastErrorText.assign(buffer, strnlen(buffer, 255));
        cutErrorText(LastErrorText);
    }
}

void SetEngineErrorIf(uint32_t status, uint16_t code, std::string_view name) {
    if (status != 0) SetEngineError(code, name);
}

// For a general error that must not hide a more exact one: the caller saves EngineErrorCount, does
// its work and passes the saved value, and an error set meanwhile makes the counts differ.
void SetEngineErrorUnlessSince(uint32_t since, uint16_t code, std::string_view name) {
    if (EngineErrorCount == since) SetEngineError(code, name);
}

void SetOutOfMemoryError() {
    SetEngineError(kErrOutOfMemory);
}

void SetReadError() {
    SetEngineError(kErrRead);
}

void SetWriteError() {
    SetEngineError(kErrWrite);
}

bool NumberSetAdd(NumberSet& set, uint32_t n) {
    // False for a number already in the set, which is how HandOutBlock notices a free chain that
    // runs in a circle.
    return set.numbers.insert(n).second;
}

void NumberSetFree(NumberSet& set) {
    set.numbers.clear();
}

int32_t AvailableMemory() {
    return 30000;
}

bool MemoryAvailable(uint32_t) {
    return true;
}

namespace {

// The raised break (read before every instruction of a program, so a plain atomic) and what
// wakes the waits for it (raised under the mutex, so that no wait misses it).
std::atomic<bool> BreakIsRaised{false};
std::mutex BreakMutex;
std::condition_variable BreakRaisedSignal;

// Sleeps until `until` or a raised break; false when a break is raised.
bool sleepUnlessBroken(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(BreakMutex);
    // The flag is tested before sleeping and after each wake, so an earlier break returns at once
    // and a chance wake does not end the wait. It is only read here and stays raised until
    // TakeRaisedBreak.
    return !BreakRaisedSignal.wait_until(lock, until, [] { return BreakIsRaised.load(); });
}

}  // namespace

void RaiseBreakRequest() {
    {
        std::lock_guard lock(BreakMutex);
        BreakIsRaised.store(true);
    }
    BreakRaisedSignal.notify_all();
}

bool TakeRaisedBreak() {
    // The relaxed load keeps the usual case cheap; exchange then clears the flag in one step, so
    // two callers cannot both take the same break.
    return BreakIsRaised.load(std::memory_order_relaxed) && BreakIsRaised.exchange(false);
}

void DelayMs(uint32_t n) {
    // Sleeps the whole time: unlike WaitMs, no raised break wakes it.
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
}

void WaitMs(uint32_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(n);
    if (MessagePumpSwitch == 0 || StorageHooks.BreakCheckProc == nullptr) {
        sleepUnlessBroken(end);
        return;
    }
    // Ask the host every 10 ms while waiting, and once at the end.
    constexpr auto kStep = std::chrono::milliseconds(10);
    for (;;) {
        // The host is asked first, so it is called even while BreakEnabled is 0 and its answer
        // then dropped. A yes sets AbortFlag but the wait runs on: WaitMs(25) asks at about 0, 10,
        // 20 and 25 ms.
        if (StorageHooks.BreakCheckProc() && BreakEnabled != 0) AbortFlag = 1;
        const auto now = std::chrono::steady_clock::now();
        if (now >= end) break;
        if (!sleepUnlessBroken(std::min<std::chrono::steady_clock::time_point>(now + kStep, end))) break;
    }
}

void InitEngineCore() {
    for (auto& table : OpenTables) table.reset();
    OpenTableCount = 0;
    CurrentTable = 0;
    EngineDirectory = workingDirectoryOem();
    NetDirectory = EngineDirectory;
    FieldLookupSwitch = 1;
    ParameterSwitch = 0;
    TakeRaisedBreak();
    BreakEnabled = 1;
    MessagePumpSwitch = 0;
    AbortFlag = 0;
    ExpectedChar = ' ';
    LastErrorNumber = 0;
    LastErrorText.clear();
    LastErrorPosition = 0;
    RegisterErrorTexts();
    ScratchStr.clear();
    ErrorFileName.clear();
    FieldOneUseSwitch = 0;
    // Copied, changed and installed as a whole, so the hooks other than ErrorTextProc are passed
    // on as they were.
    StorageHookSet hooks = StorageHooks;
    hooks.ErrorTextProc = nullptr;
    InstallStorageHooks(hooks);
}

}  // namespace vortelle
