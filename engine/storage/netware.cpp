#include "engine/storage/netware.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <random>

#include "engine/storage/btrees.h"
#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"
#include "engine/storage/low_files.h"
#include "engine/storage/net_logs.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/table_file.h"
#include "engine/storage/text_helpers.h"

namespace vortelle {

uint32_t NetStationId = 0;
std::string NetUserName;
uint32_t ReadLockedSet = 0;
uint32_t WriteLockedSet = 0;
NetFileHeader NetHeaderBuffer;
NetUserSlot NetSlotBuffer;
uint16_t NetStatus = 0;
uint8_t NetChangeHookSwitch = 1;
uint8_t LockWaitFlag = 0;
std::string NetLockHolderName;
uint32_t NetLockHolderCountdown = 0;
uint8_t NetModeSeen = 0;


namespace {

constexpr uint32_t kHeartbeatInterval = 1001;
constexpr uint16_t kMaxNesting = kNetMaxNesting;
constexpr int kTriesBeforeScan = 10;
constexpr uint32_t kCountdownPerUser = 10;
constexpr uint32_t kExtendedCountdownPerUser = 100;

uint32_t lastHeartbeat = 0;
// Set while the wait hook runs: lock calls that reach the engine from inside it return at
// once, as they did while the host pumped its messages during the wait.
bool inWaitHook = false;

TableDesc* ownerTable(uint8_t slot) {
    return TableAt(NetOwnerSlot(slot));
}

bool inNetMode(const TableDesc* t) {
    return t != nullptr && t->netMode != 0 && t->netFile != nullptr;
}

// The station's own slot as the station means it to be.  While a write of it is owed (the
// user file refused it), the file may still show a lock, a named lock or an edit mark that
// the station has given up: what it holds comes from its own depths then.
bool readOwnSlot(uint8_t slot, TableDesc* t, NetUserSlot& own) {
    const bool read = ReadNetSlotAt(slot, t->ownSlotOffset, own);
    if (t->ownSlotOwed) {
        own.lockState = static_cast<int8_t>(t->exclusiveDepth > 0 ? -1 : (t->sharedDepth > 0 ? 1 : 0));
        own.namedLock = t->namedLockDepth[1] > 0 ? 1 : (t->namedLockDepth[2] > 0 ? 2 : 0);
        if (t->editDepth == 0) own.record = 0;
    }
    return read;
}

// Every write of the own slot: one that fails is owed, and made again with the next.
bool writeOwn(uint8_t slot, TableDesc* t, const NetUserSlot& own) {
    t->ownSlotOwed = !WriteNetSlotAt(slot, t->ownSlotOffset, own);
    return !t->ownSlotOwed;
}

// This station's part of the header's waiting counts that the user file has not taken yet:
// counted in whenever the header is read, and written with it.
void oweWaiting(TableDesc* t, int stations, int upgraders) {
    t->waitingOwed = static_cast<int16_t>(std::clamp(t->waitingOwed + stations, -255, 255));
    t->upgradersOwed = static_cast<int16_t>(std::clamp(t->upgradersOwed + upgraders, -255, 255));
}

uint8_t withChange(uint8_t count, int by) {
    return static_cast<uint8_t>(std::clamp(count + by, 0, 255));
}

// Changes this station's part of the waiting counts under the header lock: a change that
// the user file refuses is owed.
void changeWaiting(uint8_t slot, TableDesc* t, int stations, int upgraders) {
    NetFileHeader& h = NetHeaderBuffer;
    const uint8_t waiting = h.waitingStations;
    const uint8_t upgrading = h.waitingUpgraders;
    h.waitingStations = withChange(waiting, stations);
    h.waitingUpgraders = withChange(upgrading, upgraders);
    if (!WriteNetHeader(slot)) oweWaiting(t, h.waitingStations - waiting, h.waitingUpgraders - upgrading);
}

bool owesWrites(const TableDesc* t) {
    return t->ownSlotOwed || t->waitingOwed != 0 || t->upgradersOwed != 0;
}

// Makes again the writes of the station's own part of the user file that the file refused
// (the releases of locks have their own way back, in `NetRelease`).
void settleOwedWrites(uint8_t slot, TableDesc* t) {
    if (!owesWrites(t) || !LockNetHeader(slot)) return;
    // (the header as read holds what is owed)
    if (t->waitingOwed != 0 || t->upgradersOwed != 0) WriteNetHeader(slot);
    NetUserSlot own;
    if (t->ownSlotOwed && readOwnSlot(slot, t, own)) writeOwn(slot, t, own);
    UnlockNetHeader(slot);
}

uint32_t slotCount(TableDesc* t) {
    const int64_t size = LowFileSize(*t->netFile);
    if (LowFileError != 0 || size < kNetHeaderSize) return 0;
    return static_cast<uint32_t>(std::min<int64_t>((size - kNetHeaderSize) / kNetSlotSize, kMaxNetSlots));
}

uint32_t slotOffset(uint32_t k) {
    return kNetHeaderSize + k * kNetSlotSize;
}

uint32_t randomDelay(uint32_t low, uint32_t span) {
    return low + ClockHooks.NetRandomProc(span);
}

// Whether another open file description holds the presence lock of slot k: the station
// that owns the slot is alive.  Only a lock taken proves it gone: a lock call that failed
// otherwise than on the other's lock (a network drive without lock service, the system out
// of lock records) tells nothing, and the station counts as alive.
bool presenceHeld(TableDesc* t, uint32_t k) {
    const uint16_t result = LowLockRange(*t->netFile, kNetPresenceStart + k, 1);
    if (result == 0) {
        LowUnlockRange(*t->netFile, kNetPresenceStart + k, 1);
        return false;
    }
    return true;
}

void showWait(const TableDesc* t) {
    const std::string text = t->fileName + " ist momentan gesperrt.\r\nSperre durch " +
                             NetLockHolderName + " (" + std::to_string(NetLockHolderCountdown) +
                             ").\r\nBitte warten...";
    LockWaitFlag = 1;
    if (FormulaServiceHooks.ShowWaitHook != nullptr) {
        inWaitHook = true;
        FormulaServiceHooks.ShowWaitHook(text);
        inWaitHook = false;
    }
}

void hideWait() {
    if (LockWaitFlag == 0) return;
    if (FormulaServiceHooks.HideWaitHook != nullptr) {
        inWaitHook = true;
        FormulaServiceHooks.HideWaitHook();
        inWaitHook = false;
    }
    LockWaitFlag = 0;
}

// While this station holds a table's exclusive lock no other station writes its table and
// index files, but for the next auto number in the table's header (written under a named
// lock of its own): until the lock is left, the rest is read through the file pool's cache.
// The files of the table's aliases are the same ones.
void keepOthersOut(uint8_t slot, bool on) {
    for (uint8_t k = 1; k <= kMaxTables; ++k) {
        TableDesc* t = TableAt(k);
        if (t == nullptr || NetOwnerSlot(k) != slot) continue;
        if (t->tableFile != nullptr) {
            const bool autoNumber = t->headerSize >= 4;
            LowKeepOthersOut(*t->tableFile, on, autoNumber ? t->headerSize - 4 : 0,
                             autoNumber ? 4 : 0);
        }
        for (const auto& index : t->indexes) {
            if (index && index->btree != nullptr) LowKeepOthersOut(index->btree->file, on);
        }
    }
}

// False when the slot could not be written.
bool writeOwnSlot(uint8_t slot, int8_t lockState, bool setRecord, uint32_t record) {
    TableDesc* t = ownerTable(slot);
    NetUserSlot own;
    readOwnSlot(slot, t, own);
    NetSlotBuffer.stationId = NetStationId;
    NetSlotBuffer.userName = NetUserName.substr(0, 12);
    NetSlotBuffer.lockState = lockState;
    NetSlotBuffer.countdown = static_cast<uint32_t>(NetHeaderBuffer.userCount) * kCountdownPerUser;
    NetSlotBuffer.active = 1;
    NetSlotBuffer.namedLock = own.namedLock;
    NetSlotBuffer.record = setRecord ? record : own.record;
    return writeOwn(slot, t, NetSlotBuffer);
}

void refreshCountdown(uint8_t slot, uint32_t factor) {
    TableDesc* t = ownerTable(slot);
    if (!LockNetHeader(slot)) return;
    NetUserSlot own;
    if (readOwnSlot(slot, t, own) && own.active != 0) {
        own.countdown = static_cast<uint32_t>(NetHeaderBuffer.userCount) * factor;
        writeOwn(slot, t, own);
    }
    UnlockNetHeader(slot);
}

// The lock attempt of every table lock.  True when the lock is held now (or the table is
// not in net mode), false when a one-try mode was refused or the user file failed.
bool NetAcquire(uint8_t given, uint8_t mode, bool exclusive) {
    NetStatus = 0;
    if (inWaitHook) return true;
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (!inNetMode(t)) return true;
    uint16_t& depth = exclusive ? t->exclusiveDepth : t->sharedDepth;
    uint32_t& lockedSet = exclusive ? WriteLockedSet : ReadLockedSet;
    const bool sharedRequest = mode == kLockSharedWait || mode == kLockSharedTry;
    if (depth > 0 || (sharedRequest && t->exclusiveDepth > 0)) {
        ++depth;
        return true;
    }
    const bool oneTry =
        mode == kLockExclusiveTry || mode == kLockExclusiveAlone || mode == kLockSharedTry;
    const bool timed = mode == kLockExclusiveTimed;
    int tries = 0;
    bool counted = false;  // this attempt raised the waiting counts
    bool upgrade = false;
    NetFileHeader& h = NetHeaderBuffer;
    // A timed wait ends once the scans would have counted a silent holder down to dead: the
    // holders are alive and keep the lock.  It takes back its place among the waiting.
    const auto timedOut = [&](int n) {
        return timed && n > kTriesBeforeScan + static_cast<int>(std::max<uint8_t>(h.userCount, 1) *
                                                                kCountdownPerUser);
    };
    const auto giveUp = [&](bool headerLocked) {
        if (counted && (headerLocked || LockNetHeader(slot))) {
            changeWaiting(slot, t, -1, upgrade ? -1 : 0);
            UnlockNetHeader(slot);
        } else if (counted) {
            oweWaiting(t, -1, upgrade ? -1 : 0);
        } else if (headerLocked) {
            UnlockNetHeader(slot);
        }
        hideWait();
        NetStatus = kErrTimeout;
        return false;
    };
    for (;;) {
        if (sharedRequest && t->exclusiveDepth > 0) {
            // The exclusive lock of a dead writer passed to this station while it waited.
            ++depth;
            hideWait();
            return true;
        }
        if (!LockNetHeader(slot)) {
            hideWait();
            NetStatus = kErrLocking;
            return false;
        }
        ++tries;
        upgrade = (mode == kLockExclusiveWait || timed) && t->sharedDepth > 0;
        bool granted = false;
        switch (mode) {
            case kLockSharedWait:
            case kLockSharedTry:
                granted = h.lockState >= 0;
                break;
            case kLockExclusiveWait:
            case kLockExclusiveTimed:
            case kLockExclusiveTry:
                granted = h.lockState == 0 || (h.lockState == 1 && t->sharedDepth > 0);
                break;
            default:
                // Alone: no other station has the table open.  A shared lock of this
                // station's own (a program that reads the table while it empties it) is no
                // other station's.
                granted = (h.lockState == 0 || (h.lockState == 1 && t->sharedDepth > 0)) &&
                          h.userCount == 1;
                break;
        }
        if (granted) break;
        if (!counted && !oneTry) {
            changeWaiting(slot, t, 1, upgrade ? 1 : 0);
            counted = true;
        }
        if (upgrade) {
            // Wait until every shared lock belongs to a station that itself waits to
            // upgrade; the first to see that proceeds.  When the only shared lock left is
            // this station's own it proceeds too: a scan that dropped a dead station resets
            // the waiting counts, this station's among them.
            UnlockNetHeader(slot);
            bool locked = LockNetHeader(slot);
            int rounds = 0;
            while (locked && h.lockState != 0 && h.lockState != 1 &&
                   static_cast<int>(h.lockState) != static_cast<int>(h.waitingUpgraders)) {
                if (timedOut(rounds)) return giveUp(true);
                UnlockNetHeader(slot);
                // A gone station's shared lock goes at once.
                if (!DropGoneStations(slot)) {
                    ClockHooks.NetDelayProc(randomDelay(200, 500));
                    NetHeartbeat();
                    if (++rounds > kTriesBeforeScan) {
                        ScanNetSlots(slot);
                        showWait(t);
                        ClockHooks.NetDelayProc(500);
                    }
                }
                locked = LockNetHeader(slot);
            }
            if (!locked) {
                hideWait();
                NetStatus = kErrLocking;
                return false;
            }
            break;
        }
        UnlockNetHeader(slot);
        // The lock of a station that is gone goes at once, and the attempt is made again,
        // a one-try attempt too.
        if (DropGoneStations(slot)) continue;
        if (oneTry) {
            hideWait();
            return false;
        }
        if (timedOut(tries)) return giveUp(false);
        ClockHooks.NetDelayProc(randomDelay(200, 500));
        NetHeartbeat();
        if (tries > kTriesBeforeScan) {
            ScanNetSlots(slot);
            showWait(t);
            ClockHooks.NetDelayProc(500);
        }
    }
    // Granted; the header lock is held.  Other stations learn of the lock only from the user
    // file: a lock that could not be written there is not taken.
    const NetFileHeader before = h;
    const auto notWritten = [&](bool headerWritten) {
        h = before;
        // The attempt waits no longer: its place among the waiting goes (a header that could
        // not be put back shows the grant, which gave the place up).
        const bool restored = !headerWritten || WriteNetHeader(slot);
        if (counted && restored) oweWaiting(t, -1, upgrade ? -1 : 0);
        UnlockNetHeader(slot);
        hideWait();
        SetEngineError(kErrLocking, t->netFile->name);
        NetStatus = kErrLocking;
        return false;
    };
    if (h.lockState == 0) {
        h.waitingStations = 0;
        h.waitingUpgraders = 0;
    }
    t->lockStateBeforeGrant = h.lockState;
    int8_t own = 1;
    if (exclusive) {
        t->sharedBeforeExclusive = t->sharedDepth > 0 ? 1 : 0;
        h.lockState = -1;
        own = -1;
    } else {
        ++h.lockState;
    }
    if (counted && h.waitingStations > 0) {
        --h.waitingStations;
        if (upgrade && h.waitingUpgraders > 0) --h.waitingUpgraders;
    }
    if (!WriteNetHeader(slot)) return notWritten(false);
    // A holder that no slot names is taken for a damaged one and dropped by the next scan.
    if (!writeOwnSlot(slot, own, false, 0)) return notWritten(true);
    ++depth;
    BitInclude(lockedSet, slot);
    if (exclusive) keepOthersOut(slot, true);
    const bool changed = NetChangeHookSwitch != 0 && h.changeCounter != t->lastChangeCounter;
    const uint32_t counter = h.changeCounter;
    const int32_t records = static_cast<int32_t>(h.recordCount);
    const uint16_t indexes = h.indexCount;
    UnlockNetHeader(slot);
    // Called once the header is free again: the change procedure may take further locks.
    if (changed && StorageHooks.NetChangeHook != nullptr) {
        StorageHooks.NetChangeHook(slot, counter, records, indexes);
    }
    hideWait();
    return true;
}

void NetRelease(uint8_t given, bool exclusive) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return;
    uint16_t& depth = exclusive ? t->exclusiveDepth : t->sharedDepth;
    uint32_t& lockedSet = exclusive ? WriteLockedSet : ReadLockedSet;
    if (depth > kMaxNesting) {
        // Runaway nesting: reported, and the lock is kept accounted.
        if (RunnerHooks.NetErrorHook != nullptr)
            RunnerHooks.NetErrorHook("Netzfehler", std::string(), 0);
        SetEngineError(kErrNetUnknown, t->fileName);
    }
    NetStatus = 0;
    if (inWaitHook || !inNetMode(t)) return;
    if (depth == 0) {
        SetEngineError(kErrNetUnknown, t->fileName);
        return;
    }
    if (depth > 1 || (!exclusive && t->exclusiveDepth > 0)) {
        --depth;
        return;
    }
    if (exclusive) keepOthersOut(slot, false);
    const uint8_t owedBit = exclusive ? 2 : 1;
    if (!LockNetHeader(slot)) {
        // The lock stays held, in the user file and here; given back at the heartbeat, not
        // kept until the table is closed with every other station waiting for it.
        t->releaseOwed |= owedBit;
        SetEngineError(kErrLocking, t->fileName);
        return;
    }
    t->releaseOwed &= static_cast<uint8_t>(~owedBit);
    NetFileHeader& h = NetHeaderBuffer;
    NetUserSlot own;
    const bool active = ReadNetSlotAt(slot, t->ownSlotOffset, own) && own.active != 0 &&
                        own.stationId == NetStationId;
    if (active) {
        if (h.lockState == 0) {
            UnlockNetHeader(slot);
            SetEngineError(kErrNetUnknown, t->fileName);
            --depth;
            return;
        }
        int8_t ownState = 0;
        if (!exclusive) {
            --h.lockState;
        } else {
            if (t->sharedDepth > 0) {
                // The station keeps a shared lock: the one it held before, or the one it
                // took while it held the exclusive lock.
                h.lockState = t->sharedBeforeExclusive != 0 ? t->lockStateBeforeGrant : 1;
                ownState = 1;
            } else {
                h.lockState = 0;
            }
            ++h.changeCounter;
        }
        // A release that did not reach the user file keeps the lock, and is made again at
        // the heartbeat: other stations wait rather than miss the change it announces.
        if (!WriteNetHeader(slot)) {
            UnlockNetHeader(slot);
            t->releaseOwed |= owedBit;
            SetEngineError(kErrLocking, t->fileName);
            return;
        }
        if (exclusive) t->lastChangeCounter = h.changeCounter;
        writeOwnSlot(slot, ownState, false, 0);
    }
    UnlockNetHeader(slot);
    BitExclude(lockedSet, slot);
    --depth;
    if (!active) {
        // Another station dropped this one as dead: it joins again.
        t->netMode = 0;
        SetEngineError(kErrTimeout, t->fileName);
        NetOpen(slot);
    }
}

}  // namespace

// ---- Codecs ----------------------------------------------------------------------------

void EncodeNetHeader(const NetFileHeader& header, uint8_t* bytes) {
    PutLe32(bytes, header.recordCount);
    bytes[4] = header.indexCount;
    bytes[5] = static_cast<uint8_t>(header.lockState);
    PutLe32(bytes + 6, header.changeCounter);
    bytes[10] = header.userCount;
    bytes[11] = header.waitingStations;
    bytes[12] = header.waitingUpgraders;
    bytes[13] = header.autoNumberLock;
    bytes[14] = header.memoBlobLock;
}

NetFileHeader DecodeNetHeader(const uint8_t* bytes) {
    NetFileHeader h;
    h.recordCount = GetLe32(bytes);
    h.indexCount = bytes[4];
    h.lockState = static_cast<int8_t>(bytes[5]);
    h.changeCounter = GetLe32(bytes + 6);
    h.userCount = bytes[10];
    h.waitingStations = bytes[11];
    h.waitingUpgraders = bytes[12];
    h.autoNumberLock = bytes[13];
    h.memoBlobLock = bytes[14];
    return h;
}

void EncodeNetSlot(const NetUserSlot& slot, uint8_t* bytes) {
    std::memset(bytes, 0, kNetSlotSize);
    PutLe32(bytes, slot.stationId);
    const std::size_t length = std::min<std::size_t>(slot.userName.size(), 12);
    bytes[4] = static_cast<uint8_t>(length);
    std::memcpy(bytes + 5, slot.userName.data(), length);
    bytes[17] = slot.active;
    bytes[18] = slot.namedLock;
    bytes[19] = static_cast<uint8_t>(slot.lockState);
    PutLe32(bytes + 20, slot.countdown);
    PutLe32(bytes + 24, slot.record);
}

NetUserSlot DecodeNetSlot(const uint8_t* bytes) {
    NetUserSlot s;
    s.stationId = GetLe32(bytes);
    s.userName.assign(reinterpret_cast<const char*>(bytes + 5), std::min<uint8_t>(bytes[4], 12));
    s.active = bytes[17];
    s.namedLock = bytes[18];
    s.lockState = static_cast<int8_t>(bytes[19]);
    s.countdown = GetLe32(bytes + 20);
    s.record = GetLe32(bytes + 24);
    return s;
}

// ---- Clocks ----------------------------------------------------------------------------

uint32_t SystemTickCount() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint32_t CoarseTickCount() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1'000'000u);
}

uint32_t SystemRandom(uint32_t range) {
    static std::mt19937 generator{std::random_device{}()};
    if (range == 0) return 0;
    return std::uniform_int_distribution<uint32_t>(0, range - 1)(generator);
}

// ---- Building blocks -------------------------------------------------------------------

uint8_t NetOwnerSlot(uint8_t slot) {
    for (int steps = 0; steps < kMaxTables; ++steps) {
        const TableDesc* t = TableAt(slot);
        if (t == nullptr || t->aliasSlot == 0 || t->aliasSlot == slot) break;
        slot = t->aliasSlot;
    }
    return slot;
}

bool LockNetHeader(uint8_t slot) {
    TableDesc* t = ownerTable(slot);
    if (t == nullptr || t->netFile == nullptr) return false;
    LowFile& file = *t->netFile;
    if (file.headerLockDepth == 0) {
        if (!LowEnsureOpen(file)) return false;
        for (;;) {
            const uint16_t result = LowLockRange(file, 0, kNetHeaderSize);
            if (result == 0) break;
            if (result != platform::fs::kErrorLockViolation) return false;
            ClockHooks.NetDelayProc(randomDelay(200, 200));
        }
        // Other stations wrote the file while it was free; until it is free again no one does.
        LowForgetCache(file);
    }
    ++file.headerLockDepth;
    uint8_t bytes[kNetHeaderSize];
    const int64_t size = LowFileSize(file);
    if (size >= kNetHeaderSize) LowRead(file, 0, kNetHeaderSize, 0, bytes);
    if (size < kNetHeaderSize || LowFileError != 0) {
        UnlockNetHeader(slot);
        return false;
    }
    NetHeaderBuffer = DecodeNetHeader(bytes);
    NetHeaderBuffer.waitingStations = withChange(NetHeaderBuffer.waitingStations, t->waitingOwed);
    NetHeaderBuffer.waitingUpgraders = withChange(NetHeaderBuffer.waitingUpgraders, t->upgradersOwed);
    return true;
}

void UnlockNetHeader(uint8_t slot) {
    TableDesc* t = ownerTable(slot);
    if (t == nullptr || t->netFile == nullptr) return;
    LowFile& file = *t->netFile;
    if (file.headerLockDepth > 0) --file.headerLockDepth;
    if (file.headerLockDepth > 0) return;
    LowForgetCache(file);
    if (!LowEnsureOpen(file)) {
        SetEngineError(kErrLocking, t->fileName);
        return;
    }
    LowUnlockRange(file, 0, kNetHeaderSize);
}

bool WriteNetHeader(uint8_t slot) {
    TableDesc* t = ownerTable(slot);
    if (t == nullptr || t->netFile == nullptr) return false;
    uint8_t bytes[kNetHeaderSize];
    EncodeNetHeader(NetHeaderBuffer, bytes);
    LowWrite(*t->netFile, 0, kNetHeaderSize, 0, bytes);
    if (LowFileError != 0) return false;
    t->waitingOwed = t->upgradersOwed = 0;
    return true;
}

bool ReadNetSlotAt(uint8_t slot, uint32_t offset, NetUserSlot& user) {
    TableDesc* t = ownerTable(slot);
    user = NetUserSlot();
    if (t == nullptr || t->netFile == nullptr) return false;
    if (LowFileSize(*t->netFile) < static_cast<int64_t>(offset) + kNetSlotSize) return false;
    uint8_t bytes[kNetSlotSize];
    LowRead(*t->netFile, offset, kNetSlotSize, 0, bytes);
    if (LowFileError != 0) return false;
    user = DecodeNetSlot(bytes);
    return true;
}

bool WriteNetSlotAt(uint8_t slot, uint32_t offset, const NetUserSlot& user) {
    TableDesc* t = ownerTable(slot);
    if (t == nullptr || t->netFile == nullptr) return false;
    uint8_t bytes[kNetSlotSize];
    EncodeNetSlot(user, bytes);
    LowWrite(*t->netFile, offset, kNetSlotSize, 0, bytes);
    return LowFileError == 0;
}

void FillOwnSlot(uint8_t slot, int8_t lockState, bool clearRecord) {
    writeOwnSlot(slot, lockState, clearRecord, 0);
}

bool ScanNetSlots(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (!inNetMode(t) || !LockNetHeader(slot)) return false;
    NetFileHeader& h = NetHeaderBuffer;
    int lockSlots = 0;
    int holders = 0;
    bool exclusiveHeld = false;
    int named[3] = {0, 0, 0};
    int active = 0;
    bool dropped = false;
    bool deadWriter = false;
    const uint32_t count = slotCount(t);
    for (uint32_t k = 0; k < count; ++k) {
        NetUserSlot s;
        if (!ReadNetSlotAt(slot, slotOffset(k), s)) break;
        const bool other = slotOffset(k) != t->ownSlotOffset;
        if (s.active == 0 && (s.lockState != 0 || s.namedLock != 0)) {
            // A free slot holds no lock (a damaged one would never be dropped).
            s.lockState = 0;
            s.namedLock = 0;
            WriteNetSlotAt(slot, slotOffset(k), s);
        }
        const bool holdsLock = s.lockState != 0 || s.namedLock != 0;
        const bool headerShowsLock =
            h.lockState != 0 || h.autoNumberLock != 0 || h.memoBlobLock != 0;
        const bool holder = holdsLock && headerShowsLock;
        if (other && s.active != 0) {
            if (holder) {
                NetLockHolderName = s.userName;
                NetLockHolderCountdown = s.countdown;
            }
            // A station whose presence lock is free is gone: the system dropped the lock
            // when its process ended.  Its slot, its locks and its edit mark go at once.
            if (!presenceHeld(t, k)) {
                deadWriter = deadWriter || s.lockState < 0;
                // A writer that died in the middle of a change: every station looks at what
                // it left (the index counts) at its next lock.
                if (s.lockState < 0) ++h.changeCounter;
                h.lockState = static_cast<int8_t>(h.lockState - s.lockState);
                s.lockState = 0;
                s.active = 0;
                if (h.userCount > 0) --h.userCount;
                WriteNetHeader(slot);
                if (h.waitingStations > 0) --h.waitingStations;
                if (s.namedLock == kNamedLockAutoNumber) h.autoNumberLock = 0;
                if (s.namedLock == kNamedLockMemoBlob) h.memoBlobLock = 0;
                s.namedLock = 0;
                s.record = 0;
                WriteNetHeader(slot);
                dropped = true;
                WriteNetSlotAt(slot, slotOffset(k), s);
            } else if (holder && s.countdown > 1) {
                --s.countdown;
                WriteNetSlotAt(slot, slotOffset(k), s);
            }
        }
        if (s.active != 0) ++active;
        lockSlots += s.lockState;
        holders += s.lockState < 0 ? -s.lockState : s.lockState;
        exclusiveHeld = exclusiveHeld || s.lockState < 0;
        if (s.namedLock == 1 || s.namedLock == 2) ++named[s.namedLock];
    }
    if (h.userCount != active) {
        h.userCount = static_cast<uint8_t>(active);
        if (active < 2) {
            h.waitingStations = 0;
            h.waitingUpgraders = 0;
        }
        WriteNetHeader(slot);
    }
    // While a station holds the exclusive lock, the upgraders waiting behind it still show
    // their shared locks in their slots.  Without such a station the header shows no
    // exclusive lock either (a damaged header would otherwise keep it for ever).
    const int lockSum =
        (h.lockState < 0 && exclusiveHeld ? -static_cast<int>(h.waitingUpgraders) : 0) + lockSlots;
    if (lockSum != h.lockState) {
        h.lockState = static_cast<int8_t>(lockSum);
        WriteNetHeader(slot);
    }
    if (holders == 0 && h.lockState != 0) {
        h.lockState = 0;
        WriteNetHeader(slot);
    }
    if (named[1] == 0 && h.autoNumberLock != 0) {
        h.autoNumberLock = 0;
        WriteNetHeader(slot);
    }
    if (named[2] == 0 && h.memoBlobLock != 0) {
        h.memoBlobLock = 0;
        WriteNetHeader(slot);
    }
    // A writer that died inside a change leaves its transaction log.  Its
    // exclusive lock passes straight to this station, so that no other station reads the
    // half-done change before it is undone; the undo releases it.
    const bool inherit = deadWriter && h.lockState == 0 && t->sharedDepth == 0 &&
                         t->exclusiveDepth == 0 && t->inProtectedChange == 0 &&
                         TransLogPending(slot);
    if (inherit) {
        h.lockState = -1;
        WriteNetHeader(slot);
        writeOwnSlot(slot, -1, false, 0);
        t->exclusiveDepth = 1;
        t->lockStateBeforeGrant = 0;
        t->sharedBeforeExclusive = 0;
        t->inheritedExclusive = 1;
        BitInclude(WriteLockedSet, slot);
    }
    UnlockNetHeader(slot);
    // The log is rolled back once the header is free (the rollback takes the exclusive
    // lock); a table still being opened rolls it back itself once its file is open.  A
    // station in its own protected change holds the exclusive lock, so any log is its own.
    const bool tableOpen = t->tableFile != nullptr && !t->tableFile->path.empty();
    if (tableOpen && t->netFile->headerLockDepth == 0 &&
        (inherit || (dropped && t->inProtectedChange == 0))) {
        RecoverTransLog(slot);
    }
    return dropped;
}

bool DropGoneStations(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (!inNetMode(t) || !LockNetHeader(slot)) return false;
    bool gone = false;
    const uint32_t count = slotCount(t);
    for (uint32_t k = 0; k < count && !gone; ++k) {
        NetUserSlot s;
        if (!ReadNetSlotAt(slot, slotOffset(k), s)) break;
        gone = slotOffset(k) != t->ownSlotOffset && s.active != 0 && !presenceHeld(t, k);
    }
    UnlockNetHeader(slot);
    return gone && ScanNetSlots(slot);
}

// ---- Locks -----------------------------------------------------------------------------

bool NetAcquireShared(uint8_t slot) {
    return NetAcquire(slot, kLockSharedWait, false);
}

bool NetLockExclusive(uint8_t slot) {
    return NetAcquire(slot, kLockExclusiveWait, true);
}

bool NetLockExclusiveTimed(uint8_t slot) {
    return NetAcquire(slot, kLockExclusiveTimed, true);
}

bool LockForChange(uint8_t slot) {
    if (NetLockExclusive(slot)) return true;
    if (const TableDesc* t = TableAt(slot); t != nullptr) SetEngineError(kErrLocking, TableFullName(*t));
    return false;
}

bool NetTakeNamedLock(uint8_t slot, uint8_t kind) {
    if (NetUseNamedLock(slot, kind, true, false)) return true;
    if (const TableDesc* t = TableAt(slot); t != nullptr) SetEngineError(kErrLocking, TableFullName(*t));
    return false;
}

bool LockForReading(uint8_t slot) {
    if (NetPlainTable(slot) != nullptr) {
        NetStatus = 0;
        return true;
    }
    if (NetAcquireShared(slot)) return true;
    if (const TableDesc* t = TableAt(slot); t != nullptr) SetEngineError(kErrLocking, TableFullName(*t));
    return false;
}

bool NetTryLockShared(uint8_t slot) {
    return NetAcquire(slot, kLockSharedTry, false);
}

bool NetTryLockExclusive(uint8_t slot) {
    return NetAcquire(slot, kLockExclusiveTry, true);
}

bool NetTryLockExclusiveClean(uint8_t slot) {
    ScanNetSlots(slot);
    return NetAcquire(slot, kLockExclusiveAlone, true);
}

void NetReleaseShared(uint8_t slot) {
    NetRelease(slot, false);
}

void NetUnlockExclusive(uint8_t slot) {
    NetRelease(slot, true);
}

void NetLockSharedSet(uint32_t mask) {
    for (uint8_t slot = 1; slot <= OpenTableCount && slot <= kMaxTables; ++slot) {
        if (!BitIn(mask, slot)) continue;
        if (NetPlainTable(slot) != nullptr) {
            NetStatus = 0;
        } else if (!NetAcquire(slot, kLockSharedWait, false)) {
            return;
        }
    }
}

void NetUnlockSharedSet(uint32_t mask) {
    for (uint8_t slot = 1; slot <= OpenTableCount && slot <= kMaxTables; ++slot) {
        if (BitIn(mask, slot)) NetUnlockShared(slot);
    }
}

bool NetUseNamedLock(uint8_t given, uint8_t kind, bool acquire, bool bumpCounter) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (!inNetMode(t) || (kind != kNamedLockAutoNumber && kind != kNamedLockMemoBlob)) return true;
    NetFileHeader& h = NetHeaderBuffer;
    uint8_t& headerByte = kind == kNamedLockAutoNumber ? h.autoNumberLock : h.memoBlobLock;
    uint16_t& depth = t->namedLockDepth[kind];
    if (acquire) {
        if (depth == 0) {
            for (;;) {
                if (!LockNetHeader(slot)) return false;
                NetUserSlot own;
                readOwnSlot(slot, t, own);
                if (own.namedLock == kind || headerByte == 0) {
                    // Other stations learn of the lock only from the user file: a grant that
                    // could not be written there is not taken.  A header that shows it goes
                    // back (one that cannot shows a lock no slot names, which the scans
                    // clear); the slot is owed as it was.
                    const NetFileHeader before = h;
                    headerByte = 1;
                    if (bumpCounter) ++h.changeCounter;
                    bool granted = WriteNetHeader(slot);
                    if (granted) {
                        own.namedLock = kind;
                        granted = writeOwn(slot, t, own);
                        if (!granted) {
                            h = before;
                            WriteNetHeader(slot);
                        }
                    }
                    if (granted && bumpCounter) t->lastChangeCounter = h.changeCounter;
                    UnlockNetHeader(slot);
                    if (!granted) {
                        NetStatus = kErrLocking;
                        return false;
                    }
                    break;
                }
                UnlockNetHeader(slot);
                // A gone holder's lock goes at once.
                if (DropGoneStations(slot)) continue;
                ScanNetSlots(slot);
                ClockHooks.NetDelayProc(randomDelay(200, 500));
                NetHeartbeat();
            }
        }
        ++depth;
        return true;
    }
    if (depth == 0) return true;
    if (--depth > 0) return true;
    if (!LockNetHeader(slot)) {
        // (the slot that still names the lock is written again; once it does not, the scans
        // of the stations clear the header's byte)
        t->ownSlotOwed = true;
        return true;
    }
    headerByte = 0;
    NetUserSlot own;
    readOwnSlot(slot, t, own);
    own.namedLock = t->namedLockDepth[1] > 0 ? 1 : (t->namedLockDepth[2] > 0 ? 2 : 0);
    WriteNetHeader(slot);
    writeOwn(slot, t, own);
    UnlockNetHeader(slot);
    return true;
}

namespace {

// A table's lock depths in the order they are given back: the header lock, the named locks
// of kinds 1 and 2, the exclusive lock, the shared lock.
std::array<uint16_t, 5> lockDepthsOf(const TableDesc& t) {
    return {t.netFile->headerLockDepth, t.namedLockDepth[1], t.namedLockDepth[2], t.exclusiveDepth,
            t.sharedDepth};
}

}  // namespace

NetLockDepths NetLockDepthsNow() noexcept {
    NetLockDepths now;
    if (NetModeSeen == 0) return now;
    now.taken = true;
    for (uint8_t slot = 1; slot <= kMaxTables; ++slot) {
        const TableDesc* t = TableAt(slot);
        if (inNetMode(t) && NetOwnerSlot(slot) == slot) now.depths[slot] = lockDepthsOf(*t);
    }
    return now;
}

void NetReleaseLocksSince(const NetLockDepths& before) {
    if (!before.taken) return;
    for (uint8_t slot = 1; slot <= kMaxTables; ++slot) {
        const TableDesc* t = TableAt(slot);
        if (!inNetMode(t) || NetOwnerSlot(slot) != slot) continue;
        const std::array<uint16_t, 5>& was = before.depths[slot];
        // Each release is made as often as the depth grew: a release that cannot lower the
        // depth (the table left net mode meanwhile) ends no loop of its own.
        for (std::size_t kind = 0; kind < was.size(); ++kind) {
            t = TableAt(slot);
            if (!inNetMode(t)) break;
            const uint16_t depth = lockDepthsOf(*t)[kind];
            for (uint16_t n = depth > was[kind] ? depth - was[kind] : 0; n > 0; --n) {
                switch (kind) {
                    case 0: UnlockNetHeader(slot); break;
                    case 1: NetUseNamedLock(slot, kNamedLockAutoNumber, false, false); break;
                    case 2: NetUseNamedLock(slot, kNamedLockMemoBlob, false, false); break;
                    case 3: NetUnlockExclusive(slot); break;
                    default: NetReleaseShared(slot); break;
                }
            }
        }
    }
}

bool NetLockRecord(uint8_t given) {
    const TableDesc* view = TableAt(given);
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (view == nullptr || view->currentRecord == 0 || !inNetMode(t)) return false;
    const uint32_t record = static_cast<uint32_t>(view->currentRecord);
    // Other stations' changes are taken over before the header is locked.
    NetPollAndNotify(slot);
    bool busy = false;
    // A mark of a station that is gone goes, and the record is looked at again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!LockNetHeader(slot)) return false;
        NetUserSlot own;
        readOwnSlot(slot, t, own);
        bool markedElsewhere = false;
        busy = false;
        if (own.record == record) {
            ++t->editDepth;
        } else if (own.record != 0) {
            busy = true;
        } else {
            const uint32_t count = slotCount(t);
            for (uint32_t k = 0; k < count && !busy; ++k) {
                if (slotOffset(k) == t->ownSlotOffset) continue;
                NetUserSlot s;
                busy = ReadNetSlotAt(slot, slotOffset(k), s) && s.active != 0 && s.record == record;
            }
            markedElsewhere = busy;
            if (!busy) {
                // A mark that other stations cannot see is no mark: the edit is refused.
                if (writeOwnSlot(slot, own.lockState, true, record)) {
                    ++t->editDepth;
                } else {
                    busy = true;
                    SetEngineError(kErrLocking, t->netFile->name);
                }
            }
        }
        UnlockNetHeader(slot);
        if (!markedElsewhere || attempt > 0 || !DropGoneStations(slot)) break;
    }
    return busy;
}

bool NetRecordMarkedElsewhere(uint8_t given) {
    const TableDesc* view = TableAt(given);
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (view == nullptr || view->currentRecord <= 0 || !inNetMode(t)) return false;
    const auto record = static_cast<uint32_t>(view->currentRecord);
    bool marked = false;
    // A mark of a station that is gone goes, and the record is looked at again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!LockNetHeader(slot)) return true;
        marked = false;
        const uint32_t count = slotCount(t);
        for (uint32_t k = 0; k < count && !marked; ++k) {
            if (slotOffset(k) == t->ownSlotOffset) continue;
            NetUserSlot s;
            marked =
                !ReadNetSlotAt(slot, slotOffset(k), s) || (s.active != 0 && s.record == record);
        }
        UnlockNetHeader(slot);
        if (!marked || attempt > 0 || !DropGoneStations(slot)) break;
    }
    return marked;
}

void NetUnlockRecord(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (!inNetMode(t)) return;
    if (t->editDepth > 0) --t->editDepth;
    if (t->editDepth > 0) return;
    // The mark is off for this station now.  Other stations learn of it when the slot is
    // written: a write that the user file refuses is made again with the slot's next write
    // or at the heartbeat, so that the mark does not keep them from the record for good.
    t->ownSlotOwed = true;
    settleOwedWrites(slot, t);
    if (t->ownSlotOwed) SetEngineError(kErrLocking, t->fileName);
}

void NetMoveRecordLock(uint8_t given, uint32_t from, uint32_t to) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (!inNetMode(t) || !LockNetHeader(slot)) return;
    const uint32_t count = slotCount(t);
    for (uint32_t k = 0; k < count; ++k) {
        if (slotOffset(k) == t->ownSlotOffset) continue;
        NetUserSlot s;
        if (ReadNetSlotAt(slot, slotOffset(k), s) && s.record == from && from != 0) {
            s.record = to;
            WriteNetSlotAt(slot, slotOffset(k), s);
        }
    }
    UnlockNetHeader(slot);
}

// ---- Heartbeat -------------------------------------------------------------------------

void NetHeartbeatCheck() {
    if (SendSwitch == 0) return;
    const uint32_t now = ClockHooks.NetTickProc();
    if (now - lastHeartbeat < kHeartbeatInterval) return;
    lastHeartbeat = now;
    for (uint8_t slot = 1; slot <= OpenTableCount && slot <= kMaxTables; ++slot) {
        TableDesc* t = TableAt(slot);
        if (!inNetMode(t)) continue;
        // (not inside a step that holds the header: its buffer is that step's)
        if (t->netFile->headerLockDepth == 0) settleOwedWrites(slot, t);
        if (!BitIn(ReadLockedSet | WriteLockedSet, slot)) continue;
        // A last release the user file refused is made again, once nothing nests over it.
        if ((t->releaseOwed & 2) != 0 && t->exclusiveDepth == 1) NetRelease(slot, true);
        if ((t->releaseOwed & 1) != 0 && t->sharedDepth == 1 && t->exclusiveDepth == 0)
            NetRelease(slot, false);
        if (BitIn(ReadLockedSet | WriteLockedSet, slot)) refreshCountdown(slot, kCountdownPerUser);
    }
}

void NetExtendTimeouts() {
    for (uint8_t slot = 1; slot <= OpenTableCount && slot <= kMaxTables; ++slot) {
        const TableDesc* t = TableAt(slot);
        if (inNetMode(t) && BitIn(ReadLockedSet | WriteLockedSet, slot)) {
            refreshCountdown(slot, kExtendedCountdownPerUser);
        }
    }
}

// ---- Change detection and counts -------------------------------------------------------

bool NetPollChanges(uint8_t given, uint32_t& changeCounter, int32_t& recordCount,
                    uint16_t& indexCount) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (NetChangeHookSwitch == 0 || !inNetMode(t) || t->sharedDepth > 0 || t->exclusiveDepth > 0) {
        return false;
    }
    if (!LockNetHeader(slot)) return false;
    changeCounter = NetHeaderBuffer.changeCounter;
    recordCount = static_cast<int32_t>(NetHeaderBuffer.recordCount);
    indexCount = NetHeaderBuffer.indexCount;
    UnlockNetHeader(slot);
    return changeCounter != t->lastChangeCounter;
}

void NetPollAndNotify(uint8_t slot) {
    uint32_t counter = 0;
    int32_t records = 0;
    uint16_t indexes = 0;
    if (NetPollChanges(slot, counter, records, indexes) && StorageHooks.NetChangeHook != nullptr) {
        StorageHooks.NetChangeHook(NetOwnerSlot(slot), counter, records, indexes);
    }
}

bool PublishNetCounts(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (!inNetMode(t)) return true;
    bool written = LockNetHeader(slot);
    if (written) {
        NetHeaderBuffer.recordCount = static_cast<uint32_t>(t->recordCount);
        NetHeaderBuffer.indexCount = static_cast<uint8_t>(t->indexCount);
        written = WriteNetHeader(slot);
        UnlockNetHeader(slot);
    }
    if (!written) SetEngineError(kErrWrite, t->netFile->name);
    return written;
}

namespace {

// A writer counts among the waiting stations while it is announced; what the user file
// refuses is owed.
void changeWriters(uint8_t given, int by) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (!inNetMode(t)) return;
    if (!LockNetHeader(slot)) {
        oweWaiting(t, by, 0);
        return;
    }
    changeWaiting(slot, t, by, 0);
    UnlockNetHeader(slot);
}

}  // namespace

void NetAnnounceWriter(uint8_t given) {
    changeWriters(given, 1);
}

void NetWithdrawWriter(uint8_t given) {
    changeWriters(given, -1);
}

bool NetWritesOwed(uint8_t given) {
    const TableDesc* t = TableAt(NetOwnerSlot(given));
    return inNetMode(t) && (t->releaseOwed != 0 || owesWrites(t));
}

uint16_t NetGetUserCount(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    if (!inNetMode(TableAt(slot))) return 0;
    ScanNetSlots(slot);
    if (!LockNetHeader(slot)) return 0;
    const uint16_t users = NetHeaderBuffer.userCount;
    UnlockNetHeader(slot);
    return users;
}

void GetNetMonitorText(uint8_t given, uint16_t& userCount, uint16_t& waiting, uint16_t maxLength,
                       std::string& text, int16_t& lockState) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    text.clear();
    userCount = waiting = 0;
    lockState = 0;
    if (!inNetMode(t)) {
        if (t != nullptr) text = (t->readOnlyDir != 0 ? "nur lesen" : "exklusiv");
        if (text.size() > maxLength) text.resize(maxLength);
        return;
    }
    // Dead stations are dropped first, so the counts and lines show the stations that
    // really work with the table.
    ScanNetSlots(slot);
    if (!LockNetHeader(slot)) return;
    lockState = NetHeaderBuffer.lockState;
    userCount = NetHeaderBuffer.userCount;
    waiting = NetHeaderBuffer.waitingStations;
    const uint32_t count = slotCount(t);
    for (uint32_t k = 0; k < count && text.size() < maxLength; ++k) {
        NetUserSlot s;
        if (!ReadNetSlotAt(slot, slotOffset(k), s)) break;
        if (s.stationId == 0) continue;
        std::string line;
        if (!text.empty()) line = "\r\n";
        line += std::to_string(s.stationId) + "\t" + s.userName;
        if (slotOffset(k) == t->ownSlotOffset) line += "*";
        line += "\t";
        if (s.active != 0) {
            if (s.record != 0) {
                line += "editieren";
            } else if (s.lockState != 0) {
                line += (s.lockState < 0 ? "schreiben" : "lesen") +
                        IntToStrRight(static_cast<int32_t>(s.countdown), 5);
            } else {
                line += "aktiv";
            }
        }
        line = OemToAnsiText(line);
        text += line.substr(0, maxLength - text.size());
    }
    UnlockNetHeader(slot);
}

const std::string& NetUserNameText() {
    return NetUserName;
}

void InitNetware() {
    NetStationId = 0;
    NetUserName.clear();
    ReadLockedSet = WriteLockedSet = 0;
    NetHeaderBuffer = NetFileHeader();
    NetSlotBuffer = NetUserSlot();
    NetStatus = 0;
    NetChangeHookSwitch = 1;
    LockWaitFlag = 0;
    NetLockHolderName.clear();
    NetLockHolderCountdown = 0;
    lastHeartbeat = 0;
    inWaitHook = false;
    ResetClockHooks();
}

}  // namespace vortelle
