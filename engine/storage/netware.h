#pragma once
// Multi-user: several stations (processes, normally on different computers) share a table in
// a shared directory.  They coordinate only through files: beside each shared table lies
// its user file (".NET", ".RNT" for ".REL" tables) with a 15-byte header of the table's
// shared counters and lock state, followed by one 28-byte slot per station.  Every
// read-modify-write of header and slots happens under a byte-range lock on the header's 15
// bytes, held only for the few reads and writes of one step; no station ever waits while it
// holds that lock.
//
// On top of the header a station takes shared and exclusive table locks (nesting), the two
// named locks (auto number; memo and blob chains) and a mark on the record it edits.  A
// station refreshes a countdown in its slot while it holds locks; waiting stations lower the
// holders' countdowns and break the locks of a station whose countdown reaches 0.  A station
// also keeps a presence lock on one byte of the user file for as long as it has the table
// open: the system drops that lock when the process ends, and a station whose presence lock
// is still held is alive and is never broken, however slow it is.
//
// User file layout (little-endian):
//   header: u32 record count, u8 index count, i8 lock state (n shared, -1 exclusive),
//           u32 change counter, u8 user count, u8 waiting stations, u8 waiting upgraders,
//           u8 auto-number lock held, u8 memo/blob lock held
//   slot k at 15 + 28k: u32 station id, 13-byte user name (short string of at most 12),
//           u8 active, u8 named lock (0, 1, 2), i8 lock state (0, 1 shared, -1 exclusive),
//           u32 countdown (0 = dead), u32 record being edited

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/storage/engine_core.h"
#include "engine/storage/engine_hooks.h"

namespace vortelle {

inline constexpr uint32_t kNetHeaderSize = 15;
inline constexpr uint32_t kNetSlotSize = 28;
// Far more slots than stations can ever have a table open (the header counts them in one
// byte, and a station takes a new slot only when none is free): a user file with more is
// damaged.
inline constexpr uint32_t kMaxNetSlots = 65535;
// The presence lock of slot k is the byte kNetPresenceStart + k of the user file.
inline constexpr uint64_t kNetPresenceStart = uint64_t{1} << 61;

// The named locks of `NetUseNamedLock` (its `kind`).
inline constexpr uint8_t kNamedLockAutoNumber = 1;
inline constexpr uint8_t kNamedLockMemoBlob = 2;

// The modes of a table lock attempt (`NetAcquire` in netware.cpp).
inline constexpr uint8_t kLockSharedWait = 0;
inline constexpr uint8_t kLockExclusiveWait = 1;
inline constexpr uint8_t kLockExclusiveTry = 2;
inline constexpr uint8_t kLockExclusiveAlone = 3;
inline constexpr uint8_t kLockSharedTry = 4;
inline constexpr uint8_t kLockExclusiveTimed = 5;

struct NetFileHeader {
    uint32_t recordCount = 0;
    uint8_t indexCount = 0;
    int8_t lockState = 0;
    uint32_t changeCounter = 0;
    uint8_t userCount = 0;
    uint8_t waitingStations = 0;
    uint8_t waitingUpgraders = 0;
    uint8_t autoNumberLock = 0;
    uint8_t memoBlobLock = 0;
};

struct NetUserSlot {
    uint32_t stationId = 0;
    std::string userName;  // at most 12 characters
    uint8_t active = 0;
    uint8_t namedLock = 0;
    int8_t lockState = 0;
    uint32_t countdown = 0;
    uint32_t record = 0;
};

void EncodeNetHeader(const NetFileHeader& header, uint8_t* bytes);
NetFileHeader DecodeNetHeader(const uint8_t* bytes);
void EncodeNetSlot(const NetUserSlot& slot, uint8_t* bytes);
NetUserSlot DecodeNetSlot(const uint8_t* bytes);

// ---- Process-wide state ----------------------------------------------------------------

extern uint32_t NetStationId;    // 0 = not set
extern std::string NetUserName;  // at most 20 characters
extern uint32_t ReadLockedSet;   // tables (bit n = slot n) holding a shared lock
extern uint32_t WriteLockedSet;  // tables holding the exclusive lock
extern NetFileHeader NetHeaderBuffer;
extern NetUserSlot NetSlotBuffer;
// 0, or the failure of the last operation (multi-user open: 1 files or station id
// missing, 2 corrupt user file; a timed lock wait: 108, the time passed; a lock attempt:
// 110, the user file's lock or read failed, which is no conflict).
extern uint16_t NetStatus;
// On at start; the table layer turns it off while it restructures or opens a table.
extern uint8_t NetChangeHookSwitch;
// Set while the wait message for a station lock is shown (until the attempt ends).
extern uint8_t LockWaitFlag;
extern std::string NetLockHolderName;
extern uint32_t NetLockHolderCountdown;
// Set when a table of this process first enters net mode, and never cleared.  Until then no
// table can be in net mode, so the heartbeat has nothing to refresh and need not read its
// clock.
extern uint8_t NetModeSeen;
// Lock nesting beyond this depth is reported as a net error.
inline constexpr uint16_t kNetMaxNesting = 1000;

// ---- Clocks and delays -----------------------------------------------------------------

// The millisecond clock of the heartbeat, the waits between lock attempts and the random
// back-off are taken from `ClockHooks` (engine_hooks.h).  These are the system's.
uint32_t SystemTickCount();
// The same clock read at the system tick's resolution (a few milliseconds, far below the
// heartbeat's second) for a fraction of the cost: the heartbeat asks it on every key
// comparison and record step.
uint32_t CoarseTickCount();
uint32_t SystemRandom(uint32_t range);

// ---- Locks -----------------------------------------------------------------------------

// A table that is its own owner (no alias) and is not in net mode: every shared lock call
// on it only resets `NetStatus`.  Nil for anything else.
inline const TableDesc* NetPlainTable(uint8_t slot) {
    const TableDesc* t = TableAt(slot);
    if (t == nullptr || (t->aliasSlot != 0 && t->aliasSlot != slot) ||
        (t->netMode != 0 && t->netFile != nullptr)) {
        return nullptr;
    }
    return t;
}

// The lock calls themselves; the inline ones below take the plain table's short way first.
bool NetAcquireShared(uint8_t slot);
void NetReleaseShared(uint8_t slot);

// All take a table slot, follow its alias chain, and do nothing for a table that is not
// in net mode.  They are called for every record read, so a plain table's calls end here.
inline void NetLockShared(uint8_t slot) {
    if (NetPlainTable(slot) != nullptr) {
        NetStatus = 0;
        return;
    }
    NetAcquireShared(slot);
}
// Waits for the exclusive lock: false when it is not held, as when the user file fails.
bool NetLockExclusive(uint8_t slot);
// The same with the time-out of the lock protocol: the wait gives up (false, `NetStatus`
// 108) once the holders have had the time after which a holder that stopped refreshing
// would count as dead, while they are alive and keep the lock.
bool NetLockExclusiveTimed(uint8_t slot);
// For a change or a read that must not go on without the lock: false, with the locking
// error naming the table, when the lock call failed (a network drive without lock service,
// a user file that cannot be read); the caller stops and writes nothing.
bool LockForChange(uint8_t slot);
bool LockForReading(uint8_t slot);
bool NetTryLockShared(uint8_t slot);
bool NetTryLockExclusive(uint8_t slot);
// Drops dead stations first, then tries once: granted only when this station is the
// table's only user.
bool NetTryLockExclusiveClean(uint8_t slot);
inline void NetUnlockShared(uint8_t slot) {
    // A runaway nesting depth is reported by the full call.
    if (const TableDesc* t = NetPlainTable(slot);
        t != nullptr && t->sharedDepth <= kNetMaxNesting) {
        NetStatus = 0;
        return;
    }
    NetReleaseShared(slot);
}
void NetUnlockExclusive(uint8_t slot);
void NetLockSharedSet(uint32_t mask);
void NetUnlockSharedSet(uint32_t mask);
// Takes (acquire) or gives back one of the named locks.  False only when taking it failed
// because the user file's lock, read or write of the grant failed: the lock is not held
// then.
bool NetUseNamedLock(uint8_t slot, uint8_t kind, bool acquire, bool bumpCounter);
// Takes the named lock for a change: false, with the locking error naming the table, when
// the lock call failed; the caller then changes nothing.
bool NetTakeNamedLock(uint8_t slot, uint8_t kind);
// The lock depths of every table in net mode, taken before an export runs.  An export that
// an exception ends (memory running out) gives back with `NetReleaseLocksSince` the locks it
// took after that and did not get to release: the header lock, the named locks and the
// shared and exclusive locks, which would otherwise keep the other stations waiting until
// this one closed the table.  Locks held before are kept.
struct NetLockDepths {
    bool taken = false;  // false: no table was ever in net mode, nothing to give back
    std::array<std::array<uint16_t, 5>, kMaxTables + 1> depths = {};
};
NetLockDepths NetLockDepthsNow() noexcept;
void NetReleaseLocksSince(const NetLockDepths& before);
// True when another station already edits the table's current record.
bool NetLockRecord(uint8_t slot);
void NetUnlockRecord(uint8_t slot);
// True when another station's edit mark is on the table's current record, or when the user
// file cannot tell.  False outside net mode.
bool NetRecordMarkedElsewhere(uint8_t slot);
// Other stations' marks on record `from` move to `to` (the record was moved).
void NetMoveRecordLock(uint8_t slot, uint32_t from, uint32_t to);

// Refreshes the countdown of every table this station holds locked in net mode, and makes
// again the writes of the user file that are owed, at most once a second.  Called on every record step and key comparison: before any table entered
// net mode there is nothing to refresh, and the clock is not read.
void NetHeartbeatCheck();
inline void NetHeartbeat() {
    if (NetModeSeen != 0) NetHeartbeatCheck();
}
void NetExtendTimeouts();
// True while a write of this station's own part of the table's user file that the file
// refused is still owed (a release, the clearing of its edit mark, its part of the waiting
// counts): the next write there or the heartbeat makes it again.
bool NetWritesOwed(uint8_t slot);

bool NetPollChanges(uint8_t slot, uint32_t& changeCounter, int32_t& recordCount,
                    uint16_t& indexCount);
void NetPollAndNotify(uint8_t slot);
// Writes the table's counts into the user file's header: false (with the write error
// naming the user file) when that failed.
bool PublishNetCounts(uint8_t slot);
void NetAnnounceWriter(uint8_t slot);
void NetWithdrawWriter(uint8_t slot);
uint16_t NetGetUserCount(uint8_t slot);
// The monitor text (ANSI, lines separated by CR LF, at most maxLength characters).
void GetNetMonitorText(uint8_t slot, uint16_t& userCount, uint16_t& waiting, uint16_t maxLength,
                       std::string& text, int16_t& lockState);
const std::string& NetUserNameText();

// ---- Building blocks shared with the multi-user open and close -------------------------

// The slot that owns the table's multi-user state (the end of its alias chain).
uint8_t NetOwnerSlot(uint8_t slot);
bool LockNetHeader(uint8_t slot);
void UnlockNetHeader(uint8_t slot);
bool WriteNetHeader(uint8_t slot);
bool ReadNetSlotAt(uint8_t slot, uint32_t offset, NetUserSlot& user);
bool WriteNetSlotAt(uint8_t slot, uint32_t offset, const NetUserSlot& user);
void FillOwnSlot(uint8_t slot, int8_t lockState, bool clearRecord);
// Drops the stations that are gone (their presence lock is free) with their locks and edit
// marks, and puts the header's counts right: true when a station was dropped.
bool ScanNetSlots(uint8_t slot);
// Looks only for stations that are gone, and drops them when there are: true when one was
// dropped.  It writes nothing while every station is alive.
bool DropGoneStations(uint8_t slot);

// The state of this unit at start, with the system's clock and delays (tests call it to
// start afresh); the hooks that other units plug in stay.
void InitNetware();

}  // namespace vortelle
