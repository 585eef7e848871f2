#include "engine/storage/engine_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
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
uint16_t LastErrorPosition = 0;
uint8_t ExpectedChar = ' ';
ErrorTextProcType ErrorTextProc = nullptr;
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

BreakCheckProcType BreakCheckProc = nullptr;

namespace {

std::array<std::string, kLastMessageId - kFirstMessageId + 1> messages;
std::array<bool, kLastMessageId - kFirstMessageId + 1> registered = {};

// The German messages of the engine error numbers, in UTF-8 here and kept in ANSI.
struct ErrorText {
    uint16_t number;
    const char* text;
};

constexpr ErrorText kErrorTexts[] = {
    {1, "Datei kann nicht geöffnet werden"},
    {2, "Lesefehler"},
    {3, "Schreibfehler"},
    {4, "Fehler bei Indexerstellung"},
    {5, "Fehler bei Indexlöschung"},
    {6, "Index nicht vorhanden"},
    {7, "Fehler in Selektion"},
    {8, "Import-Fehler"},
    {9, "Fehler in Format"},
    {10, "Fehler beim Dateischließen"},
    {11, "Indexschlüssel zu groß"},
    {12, "Fehler beim Indexladen"},
    {13, "Index paßt nicht zur Datei"},
    {14, "Kein Datenfeld"},
    {15, "Illegales Unterverzeichnis"},
    {16, "Illegale Dateiverknüpfung"},
    {17, "Datei ist offen"},
    {18, "Keine Datei im aktuellen Verzeichnis"},
    {19, "Datensatz nicht gefunden"},
    {20, "Modul nicht gefunden"},
    {21, "Fehler in Kopfzeile"},
    {22, "Datei existiert bereits"},
    {23, "Index bereits geöffnet"},
    {24, "Drucker nicht bereit"},
    {25, "Syntax-Fehler"},
    {26, "Illegaler Dateiname"},
    {27, "Fehler in Fußzeile"},
    {28, "Indexbeschreibung zerstört"},
    {29, "Falsche Programmversion"},
    {30, "Doppelter Eintrag"},
    {31, "MEMO-Datei nicht zu öffnen"},
    {32, "MEMO hier nicht erlaubt"},
    {33, "Fehler bei Memoschreiben"},
    {34, "Illegale Operation"},
    {35, "Datei bereits geöffnet"},
    {36, "Zugriff nicht erlaubt"},
    {37, "Datei nicht gefunden oder Zugriff verweigert"},
    {38, "Falscher Code"},
    {39, "Fehler in INCLUDE-Datei"},
    {40, "Kein angekoppelter Datensatz"},
    {41, "Ausdruck nicht komplett"},
    {42, "Illegaler Operator"},
    {43, "REAL-Überlauf"},
    {44, "Typen stimmen nicht überein"},
    {45, "Unbekanntes Zeichen"},
    {46, "Illegale Zahlenkonstante"},
    {47, "Nicht belegt"},
    {48, "Logischer Operand fehlt"},
    {49, "Illegaler Operand"},
    {50, "Unbekannter Bezeichner"},
    {51, "Feldvariable erwartet"},
    {52, "Unbekannter Fehler"},
    {53, "Zu viele Variablen"},
    {54, "'=' fehlt"},
    {55, "Zahl erwartet"},
    {56, "x erwartet"},
    {57, "Illegale Dateistruktur"},
    {58, "Keine Datei"},
    {59, "Zu viele Felder"},
    {60, "Ausdruck zu komplex"},
    {61, "Nur Zahlenbereiche erlaubt"},
    {62, "Fehler in Ausdruck"},
    {63, "Datei kann nicht geöffnet werden"},
    {64, "Keine ADL-Datei"},
    {65, "Datei nicht gefunden bei L(NAME) oder R(NAME)"},
    {66, "Nur 8 Seiten erlaubt"},
    {67, "Zu viele Indizes"},
    {68, "Auswahl ist leer"},
    {69, "Formel nicht spezifiziert"},
    {70, "Bereich nicht festgelegt"},
    {71, "Bezeichner doppelt definiert"},
    {72, "REL-Datei existiert bereits"},
    {73, "Zu viele L- oder R-Felder"},
    {74, "Nur 15 Stellen erlaubt"},
    {75, "String zu lang"},
    {76, "Nur ein N-Feld erlaubt"},
    {77, "Zu wenig Platzhalter"},
    {78, "Zu viele Platzhalter"},
    {79, "Zu wenig Platz am rechten Rand"},
    {80, "Nur ein ID_Index erlaubt"},
    {81, "Bereichsüberlauf"},
    {82, "Unbekanntes Kommando"},
    {83, "Label fehlt"},
    {84, "Kein ID-Index festgelegt"},
    {85, "Keine Definition"},
    {86, "Illegale Textaufteilung"},
    {87, "Illegaler Zugriff"},
    {88, "Datei nicht geöffnet"},
    {89, "Variable erwartet"},
    {90, "Fehler beim Indexschreiben"},
    {91, "Fehler beim Indexlesen"},
    {92, "Ende des Unterreports nicht festgelegt"},
    {93, "Illegale Operation"},
    {94, "Zu viele Dateien"},
    {95, "Index defekt"},
    {96, "UNTIL erwartet"},
    {97, "END erwartet"},
    {98, "Illegale Indexdefinition"},
    {99, "Speicher reicht nicht aus"},
    {101, "Verschachtelung nicht erlaubt"},
    {102, "ENDPROC fehlt"},
    {103, "Weitere Anwender im Netz"},
    {104, "Netzoperation abgebrochen"},
    {105, "Datensatz wird bereits editiert"},
    {106, "Fehler beim Einloggen"},
    {107, "IPX-nicht aktiv"},
    {108, "Timeout-Fehler"},
    {109, "Unbekannter Fehler im Netz"},
    {110, "Locking-Fehler"},
    {111, "BLOB nicht zu öffnen"},
    {112, "MEMO defekt"},
    {113, "BLOB defekt"},
    {114, "Operation abgebrochen"},
    {115, "Kein Schreibrecht auf Datei"},
    {116, "Index noch in Gebrauch"},
    {117, "Illegale Dateistruktur"},
};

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
    EngineCoreStart() { InitEngineCore(); }
} engineCoreStart;

}  // namespace

uint8_t FindOpenTable(std::string_view name) {
    std::string upper(name);
    TrimRight(upper);
    UpperCaseOem(upper);
    std::string directory, base, extension;
    SplitFileName(upper, directory, base, extension);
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
    registered[id - kFirstMessageId] = true;
}

void RegisterErrorTexts() {
    for (const ErrorText& e : kErrorTexts) {
        const auto ansi = platform::text::utf8ToCp1252(e.text);
        RegisterMessage(static_cast<uint16_t>(999 + e.number), ansi ? *ansi : std::string());
    }
}

std::string_view MessageText(uint16_t id) {
    if (id < kFirstMessageId || id > kLastMessageId) return {};
    return messages[id - kFirstMessageId];
}

void SetEngineError(uint16_t code, std::string_view name) {
    LastErrorNumber = static_cast<int16_t>(-static_cast<int32_t>(code));
    if (code >= 1 && code <= 120) {
        const uint16_t id = static_cast<uint16_t>(999 + code);
        if (!registered[id - kFirstMessageId]) return;
        std::string text(MessageText(id));
        cutErrorText(text);
        if (code == kErrExpected && !text.empty()) text[0] = static_cast<char>(ExpectedChar);
        if (!name.empty()) {
            // The message is ANSI: the OEM name is converted to match.
            text += ": ";
            if (isFullPath(name)) {
                std::string directory, base, extension;
                SplitFileName(name, directory, base, extension);
                text += OemToAnsiText(base + extension) + " " + OemToAnsiText(directory);
            } else {
                text += OemToAnsiText(name);
            }
        }
        cutErrorText(text);
        LastErrorText = std::move(text);
    } else if (code >= 1000) {
        if (ErrorTextProc == nullptr) return;
        char buffer[256] = {};
        ErrorTextProc(static_cast<int16_t>(-static_cast<int32_t>(code)), buffer, 255);
        buffer[255] = '\0';
        LastErrorText.assign(buffer, strnlen(buffer, 255));
        cutErrorText(LastErrorText);
    }
}

void SetEngineErrorIf(uint32_t status, uint16_t code, std::string_view name) {
    if (status != 0) SetEngineError(code, name);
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
    return BreakIsRaised.load(std::memory_order_relaxed) && BreakIsRaised.exchange(false);
}

void DelayMs(uint32_t n) {
    std::this_thread::sleep_for(std::chrono::milliseconds(n));
}

void WaitMs(uint32_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(n);
    if (MessagePumpSwitch == 0 || BreakCheckProc == nullptr) {
        sleepUnlessBroken(end);
        return;
    }
    // Ask the host every 10 ms while waiting, and once at the end.
    constexpr auto kStep = std::chrono::milliseconds(10);
    for (;;) {
        if (BreakCheckProc() && BreakEnabled != 0) AbortFlag = 1;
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
    ErrorTextProc = nullptr;
}

}  // namespace vortelle
