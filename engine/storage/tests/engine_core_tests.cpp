/*
 * Exercises the storage engine's global state: error numbers and texts, the message table, open
 * table slots with their master chains, buffers, waits and breaks, and the start values. The
 * fixture initialises the core and then the hooks before each test, since the tests write straight
 * into globals such as AbortFlag and MessagePumpSwitch. Tables are put into OpenTables by hand, so
 * a slot number follows from the order of the addTable calls. Storage hooks are changed by copying
 * the current set, replacing one member and installing the copy.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>

#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"

namespace vortelle {
namespace {

class EngineCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitEngineCore();
        InitEngineHooks();
    }
    void TearDown() override {
        // The break check goes first, so that no function of a finished test stays installed.
        setBreakCheck(nullptr);
        InitEngineCore();
    }
    static void setBreakCheck(BreakCheckProcType check) {
        // Starting from the installed set keeps the other hooks as they are.
        StorageHookSet hooks = StorageHooks;
        hooks.BreakCheckProc = check;
        InstallStorageHooks(hooks);
    }
    // Opens a descriptor in the next slot.
    TableDesc& addTable(const std::string& fileName, uint8_t master = 0) {
        // Counting up before the store puts the first table into slot 1. Slot 0 stays unused,
        // which lets FindOpenTable return 0 for "not found".
        ++OpenTableCount;
        OpenTables[OpenTableCount] = std::make_unique<TableDesc>();
        OpenTables[OpenTableCount]->fileName = fileName;
        OpenTables[OpenTableCount]->masterSlot = master;
        return *OpenTables[OpenTableCount];
    }
};

TEST_F(EngineCoreTest, ErrorTexts) {
    // The file name moves in front of its directory, with either kind of slash as separator. In
    // the MÜLLER case the byte 9A comes out as DC, so the name is also converted to another
    // character set. Some literals are split because a hex escape would otherwise swallow
    // following letters such as "ff" or "e".
    struct Case {
        uint16_t code;
        const char* name;
        const char* text;
    } cases[] = {
        {2, "C:\\DATEN\\KUNDEN.DAT", "Lesefehler: KUNDEN.DAT C:\\DATEN\\"},
        {2, "/daten/kunden/KUNDEN.DAT", "Lesefehler: KUNDEN.DAT /daten/kunden/"},
        {30, "KUNDEN", "Doppelter Eintrag: KUNDEN"},
        {1, "",
         "Datei kann nicht ge\xF6"
         "ffnet werden"},
        {10, "/d/M\x9ALLER.DAT",
         "Fehler beim Dateischlie\xDF"
         "en: M\xDCLLER.DAT /d/"},
        {117, "", "Illegale Dateistruktur"},
    };
    for (const Case& c : cases) {
        SetEngineError(c.code, c.name);
        EXPECT_EQ(LastErrorNumber, -static_cast<int>(c.code));
        EXPECT_EQ(LastErrorText, c.text);
    }
    // This text is built from ExpectedChar, so the character has to be set before the error.
    ExpectedChar = ')';
    SetEngineError(kErrExpected);
    EXPECT_EQ(LastErrorText, ") erwartet");

    // The name makes the text too long, and the cut falls at its end: the message itself survives.
    SetEngineError(kErrRead, "/" + std::string(100, 'X') + ".DAT");
    EXPECT_EQ(LastErrorText.size(), kErrorTextMax);
    EXPECT_EQ(LastErrorText.substr(0, 12), "Lesefehler: ");

    // Numbers without a text change only the number.
    SetEngineError(100);
    EXPECT_EQ(LastErrorNumber, -100);
    EXPECT_EQ(LastErrorText.substr(0, 12), "Lesefehler: ");
    SetEngineError(1001);
    EXPECT_EQ(LastErrorNumber, -1001);
    EXPECT_EQ(LastErrorText.substr(0, 12), "Lesefehler: ");

    // A zero condition leaves the earlier error standing, here -1001; a nonzero one replaces it.
    SetEngineErrorIf(0, kErrWrite);
    EXPECT_EQ(LastErrorNumber, -1001);
    SetEngineErrorIf(7, kErrWrite);
    EXPECT_EQ(LastErrorText, "Schreibfehler");
    SetOutOfMemoryError();
    EXPECT_EQ(LastErrorText, "Speicher reicht nicht aus");
}

int16_t receivedCode = 0;
uint16_t receivedSize = 0;
void hostErrorText(int16_t code, char* buffer, uint16_t size) {
    receivedCode = code;
    receivedSize = size;
    // 200 characters fit the 255 offered but exceed the 80 that LastErrorText keeps, so the test
    // sees the cut.
    std::memset(buffer, 'h', 200);
    buffer[200] = '\0';
}

TEST_F(EngineCoreTest, HostErrorTexts) {
    StorageHookSet hooks = StorageHooks;
    hooks.ErrorTextProc = hostErrorText;
    InstallStorageHooks(hooks);
    // The host is asked even for a number without a text of its own, and gets it already negated.
    // Its answer replaces the whole text, so the name passed here does not appear.
    SetEngineError(1001, "ignored");
    EXPECT_EQ(receivedCode, -1001);
    EXPECT_EQ(receivedSize, 255);
    EXPECT_EQ(LastErrorNumber, -1001);
    EXPECT_EQ(LastErrorText, std::string(80, 'h'));
}

TEST_F(EngineCoreTest, MessageTable) {
    int registeredTexts = 0;
    // Error n has its text under message number 999 + n. Each text found adds 1 to the sum.
    for (uint16_t n = 1; n <= 117; ++n) registeredTexts += !MessageText(999 + n).empty();
    EXPECT_EQ(registeredTexts, 116);  // 100 has none
    // Some errors share one text, so a text does not identify its error.
    EXPECT_EQ(MessageText(999 + 63), MessageText(999 + 1));
    EXPECT_EQ(MessageText(999 + 93), MessageText(999 + 34));
    EXPECT_EQ(MessageText(999 + 117), MessageText(999 + 57));
    EXPECT_EQ(MessageText(999 + 13), "Index pa\xDFt nicht zur Datei");
    // 1119 is 999 + 120, so error 120 has a text from here on.
    RegisterMessage(1119, "Eigener Text");
    SetEngineError(120);
    EXPECT_EQ(LastErrorText, "Eigener Text");
    RegisterMessage(2000, "ignored");
    EXPECT_EQ(MessageText(2000), "");
}

TEST_F(EngineCoreTest, FindOpenTable) {
    addTable("KUNDEN.REL").directory = "/a/";
    addTable("KUNDEN.DAT").directory = "/b/";
    addTable("ARTIKEL.REL");
    // Without an extension .DAT wins although the .REL table has the lower slot. Case, trailing
    // blanks and the directory of the name asked for play no part, but an extension that is given
    // must match.
    EXPECT_EQ(FindOpenTable("kunden"), 2);  // .DAT before .REL
    EXPECT_EQ(FindOpenTable("/x/y/kunden.rel  "), 1);
    EXPECT_EQ(FindOpenTable("artikel"), 3);
    EXPECT_EQ(FindOpenTable("artikel.dat"), 0);
    EXPECT_EQ(FindOpenTable("none"), 0);
    EXPECT_EQ(TableOf(0), nullptr);
    EXPECT_EQ(TableOf(4), nullptr);
    EXPECT_NE(TableOf(3), nullptr);
}

TEST_F(EngineCoreTest, MasterChains) {
    addTable("A.DAT");     // 1
    addTable("B.DAT", 1);  // 2
    addTable("C.DAT", 2);  // 3
    addTable("D.DAT", 5);  // 4, in a loop with 5
    addTable("E.DAT", 4);  // 5
    // Bit n stands for slot n. A table without a master yields 0, not its own bit, and the chain
    // 3, 2, 1 yields bits 3 and 2 only, because table 1 has no master.
    EXPECT_EQ(MasterChainMask(1), 0u);
    EXPECT_EQ(MasterChainMask(3), (1u << 3) | (1u << 2));
    EXPECT_EQ(AddMasterTables(1u << 3), (1u << 3) | (1u << 2));
    EXPECT_EQ(AddMasterTables(1u << 1), 1u << 1);
    EXPECT_EQ(MasterChainMask(4), (1u << 4) | (1u << 5));  // a loop ends
    uint32_t mask = 0;
    BitInclude(mask, 31);
    BitInclude(mask, 32);  // outside a mask: ignored
    EXPECT_TRUE(BitIn(mask, 31));
    BitExclude(mask, 31);
    EXPECT_EQ(mask, 0u);
}

TEST_F(EngineCoreTest, RecordAndWorkBuffers) {
    TableDesc& t = addTable("T.DAT");
    t.recordSize = 16;
    // The first call creates the buffer from recordSize, so the size must be set before it. The
    // second call clears the buffer again.
    ClearRecordBuffer(1);
    ASSERT_NE(t.recordBuffer, nullptr);
    t.recordBuffer[3] = 7;
    ClearRecordBuffer(1);
    EXPECT_EQ(t.recordBuffer[3], 0);
    FreeRecordBuffer(1);
    EXPECT_EQ(t.recordBuffer, nullptr);
    t.rangeLow = std::make_unique<KeyBuffer>();
    FreeTableWorkBuffers(1);
    EXPECT_EQ(t.rangeLow, nullptr);
    ClearRecordBuffer(9);  // not open: nothing happens
}

TEST_F(EngineCoreTest, NumberSetsAndMemory) {
    NumberSet visited;
    EXPECT_TRUE(NumberSetAdd(visited, 5));
    EXPECT_FALSE(NumberSetAdd(visited, 5));
    // A freed set is empty but usable: 5 counts as new again.
    NumberSetFree(visited);
    EXPECT_TRUE(NumberSetAdd(visited, 5));
    // The two answers are independent: 30000 is reported as available, yet a request for 2^30
    // bytes is granted.
    EXPECT_EQ(AvailableMemory(), 30000);
    EXPECT_TRUE(MemoryAvailable(1u << 30));
}

int breakChecks = 0;
bool breakRequested() {
    ++breakChecks;
    return true;
}

TEST_F(EngineCoreTest, WaitingAndTheBreakCheck) {
    EXPECT_FALSE(UserBreak());  // no host procedure: never breaks
    WaitMs(5);
    EXPECT_EQ(AbortFlag, 0);

    setBreakCheck(breakRequested);
    breakChecks = 0;
    WaitMs(5);  // the pump switch is off: nobody is asked
    EXPECT_EQ(breakChecks, 0);
    EXPECT_EQ(AbortFlag, 0);
    EXPECT_TRUE(UserBreak());  // asks, without setting the flag
    EXPECT_EQ(AbortFlag, 0);

    // With the pump on, a wait of 5 ms asks more than once. While BreakEnabled is 0 the answer
    // "yes" still leaves AbortFlag alone.
    MessagePumpSwitch = 1;
    BreakEnabled = 0;
    WaitMs(5);
    EXPECT_GT(breakChecks, 1);
    EXPECT_EQ(AbortFlag, 0);
    BreakEnabled = 1;
    WaitMs(5);
    EXPECT_EQ(AbortFlag, 1);
    setBreakCheck(nullptr);
    EXPECT_TRUE(UserBreak());  // the flag answers
}

// A break raised by another thread ends a wait (one of a minute here) and is left for the
// running program to take, once.
TEST_F(EngineCoreTest, ARaisedBreakEndsAWait) {
    // Neither round has another way to end early: the first has no break check, the second has one
    // that says no. The plus sign turns the lambda into a function pointer, which the conditional
    // needs to match nullptr.
    for (const uint8_t pump : {0, 1}) {
        MessagePumpSwitch = pump;
        setBreakCheck(pump != 0 ? +[] { return false; } : nullptr);
        auto waiting = std::async(std::launch::async, [] { WaitMs(60000); });
        // The request may come before the other thread has entered WaitMs, so it must stay pending
        // until taken.
        RaiseBreakRequest();
        // 30 seconds lie well below the minute of the wait, so a wait that ignores the request
        // fails here.
        EXPECT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready) << int(pump);
        waiting.wait();
        EXPECT_TRUE(TakeRaisedBreak());
        EXPECT_FALSE(TakeRaisedBreak());
        EXPECT_EQ(AbortFlag, 0);
    }
    MessagePumpSwitch = 0;
}

TEST_F(EngineCoreTest, ModuleStart) {
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(EngineDirectory.substr(0, cwd.size()), cwd);
    EXPECT_EQ(EngineDirectory.back(), '/');
    EXPECT_EQ(NetDirectory, EngineDirectory);
    EXPECT_EQ(BreakEnabled, 1);
    EXPECT_EQ(FieldLookupSwitch, 1);
    EXPECT_EQ(MessagePumpSwitch, 0);
    EXPECT_EQ(StorageHooks.ErrorTextProc, nullptr);
}

TEST_F(EngineCoreTest, HookDefaults) {
    EXPECT_EQ(IndexPageSizeSetting, 4096);
    EXPECT_EQ(BlobBlockSizeSetting, 512);
    EXPECT_EQ(HooksSwitch, 1);
    EXPECT_EQ(NotifySwitch, 1);
    EXPECT_EQ(SendSwitch, 1);
    EXPECT_EQ(WriteEnabled, 0);
    EXPECT_EQ(StorageHooks.RecordChangedProc, nullptr);
    // The command procedure is the formula language's: the storage start leaves it alone.
    // The window procedure goes with the host's login.
    HostHookSet host;
    host.HostExecProc = [](uint16_t, uint16_t, CommandParamBlock*) -> uint16_t { return 7; };
    host.HostWindowMessageProc = [](uint16_t, int32_t, intptr_t) -> int32_t { return 1; };
    InstallHostHooks(host);
    InitEngineHooks();
    EXPECT_EQ(HostHooks.HostExecProc, host.HostExecProc);
    EXPECT_EQ(HostHooks.HostWindowMessageProc, nullptr);
    // InitEngineHooks leaves the command procedure installed, so it needs this call to be removed.
    ResetHostHooks();
    ::setenv("VORTELLE_TEST_VAR", "wert", 1);
    // One byte more than the 255 passed leaves room for the terminator, which the returned length
    // of 4 does not count.
    char buffer[256];
    EXPECT_EQ(CgiHooks.HostCgiGetVarProc("VORTELLE_TEST_VAR", buffer, 255), 4);
    EXPECT_STREQ(buffer, "wert");
    EXPECT_EQ(CgiHooks.HostCgiGetVarProc("VORTELLE_NO_SUCH_VAR", buffer, 255), 0);
}

}  // namespace
}  // namespace vortelle
