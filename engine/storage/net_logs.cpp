#include "engine/storage/net_logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/repair_access.h"
#include "engine/storage/scrambler.h"
#include "engine/storage/table_file.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/file.h"

namespace vortelle {

std::string SharedDirList;
std::string ReadOnlyDirList;

namespace {

namespace pfs = platform::fs;

constexpr std::size_t kUserNameMax = 20;

bool isListSeparator(char c) {
    return c == ' ' || c == ',' || c == ';';
}

int16_t noProgress(uint32_t, uint32_t) {
    return 0;
}

// Creates the file when it is missing, never cutting one that another station created
// meanwhile.
void createIfMissing(std::string_view name) {
    const std::filesystem::path path = OemNameToPath(name);
    if (path.empty()) return;
    int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EMFILE) {
        // The system has no handle left: the pool gives back some of its own.
        LowFreeHandles = 0;
        LowReleaseHandles(6);
        fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        LowFreeHandles = 0;
    }
    if (fd >= 0) ::close(fd);
}

// Opens a shared companion file (mode 0x42), creating it when it is missing.
bool openShared(LowFile& file, const std::string& name) {
    LowOpen(file, name, kModeReadWriteShared);
    if (LowFileError == 0) return true;
    createIfMissing(name);
    LowOpen(file, name, kModeReadWriteShared);
    return LowFileError == 0;
}

// A new user file is empty: its zero header is written under the header's range lock, so
// that a station racing to open it waits for the header.  False for a user file that is
// shorter than its header.
bool ensureNetHeader(LowFile& file) {
    if (!LowEnsureOpen(file)) return false;
    for (;;) {
        const uint16_t result = LowLockRange(file, 0, kNetHeaderSize);
        if (result == 0) break;
        if (result != pfs::kErrorLockViolation) return false;
        ClockHooks.NetDelayProc(200 + ClockHooks.NetRandomProc(200));
    }
    const int64_t size = LowFileSize(file);
    bool ok = LowFileError == 0 && (size == 0 || size >= kNetHeaderSize);
    if (ok && size == 0) {
        const uint8_t zeros[kNetHeaderSize] = {};
        LowWrite(file, 0, kNetHeaderSize, 0, zeros);
        ok = LowFileError == 0;
    }
    LowUnlockRange(file, 0, kNetHeaderSize);
    return ok;
}

void leaveFiles(TableDesc* t) {
    t->liveHandle.close();
    if (t->netFile) LowClose(*t->netFile);
    if (t->moveLog) LowClose(*t->moveLog);
    t->netFile.reset();
    t->moveLog.reset();
    t->netMode = 0;
}

// Whether no station holds the presence lock of slot k; a lock call that failed tells
// nothing, and the slot counts as taken.
bool presenceFree(TableDesc* t, uint32_t k) {
    if (LowLockRange(*t->netFile, kNetPresenceStart + k, 1) != 0) return false;
    LowUnlockRange(*t->netFile, kNetPresenceStart + k, 1);
    return true;
}

}  // namespace

// ---- Parameters ------------------------------------------------------------------------

void ApplyNetParams(uint32_t stationId, std::string_view userName, std::string_view sharedDirs,
                    std::string_view netDirectory, std::string_view readOnlyDirs) {
    NetStationId = stationId;
    NetUserName.assign(userName.substr(0, kUserNameMax));
    SharedDirList.assign(sharedDirs.substr(0, kShortStrMax));
    ReadOnlyDirList.assign(readOnlyDirs.substr(0, kShortStrMax));
    std::string directory(netDirectory);
    if (!directory.empty()) {
        if (directory.back() != '/' && directory.back() != '\\') directory.push_back('/');
        const std::filesystem::path path = OemNameToPath(directory);
        if (!path.empty()) pfs::createDirectory(path);
    }
    NetDirectory = directory;
}

bool DirInList(std::string_view list, std::string_view directory, bool allowAuto, bool isRemote) {
    if (list.size() <= 1) return false;
    std::string upperList(list);
    std::string upperDirectory(directory);
    UpperCaseOem(upperList);
    UpperCaseOem(upperDirectory);
    std::size_t i = 0;
    while (i < upperList.size()) {
        while (i < upperList.size() && isListSeparator(upperList[i])) ++i;
        const std::size_t start = i;
        while (i < upperList.size() && !isListSeparator(upperList[i])) ++i;
        if (i == start) break;
        const std::string_view entry = std::string_view(upperList).substr(start, i - start);
        if (upperDirectory.starts_with(entry)) return true;
        if (allowAuto && isRemote && entry == "AUTO") return true;
    }
    return false;
}

bool IsRemoteDrive(std::string_view path) {
    const std::filesystem::path p = OemNameToPath(path);
    return !p.empty() && pfs::isRemote(p);
}

std::string NetFileName(uint8_t slot) {
    const TableDesc* t = TableAt(slot);
    return t == nullptr ? std::string() : CompanionFileName(*t, t->isRel != 0 ? ".RNT" : ".NET");
}

std::string MoveLogFileName(uint8_t slot) {
    const TableDesc* t = TableAt(slot);
    return t == nullptr ? std::string() : CompanionFileName(*t, t->isRel != 0 ? ".RMV" : ".MOV");
}

std::string TransLogFileName(uint8_t slot) {
    const TableDesc* t = TableAt(slot);
    return t == nullptr ? std::string() : CompanionFileName(*t, ".TRA");
}

// ---- Open and close --------------------------------------------------------------------

void NetOpen(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    NetStatus = 0;
    if (t == nullptr) return;
    leaveFiles(t);
    t->readOnlyDir = 0;
    if (DirInList(ReadOnlyDirList, t->directory, false, false)) {
        t->readOnlyDir = 1;
        return;
    }
    if (!DirInList(SharedDirList, t->directory, true, IsRemoteDrive(t->directory))) return;
    if (NetStationId == 0) {
        NetStatus = 1;
        LowFileError = 0;
        SetEngineError(kErrNetInactive);
        return;
    }
    t->netFile = std::make_unique<LowFile>();
    t->moveLog = std::make_unique<LowFile>();
    // (what a station dropped as gone owed the user file went with its slot)
    t->ownSlotOwed = false;
    t->waitingOwed = t->upgradersOwed = 0;
    t->netMode = 1;
    NetModeSeen = 1;
    if (!openShared(*t->netFile, NetFileName(slot))) {
        leaveFiles(t);
        NetStatus = 1;
        return;
    }
    if (!openShared(*t->moveLog, MoveLogFileName(slot))) {
        leaveFiles(t);
        NetStatus = 1;
        return;
    }
    const int64_t moveLogSize = LowFileSize(*t->moveLog);
    t->moveLogReadOffset =
        static_cast<uint32_t>(moveLogSize / kMoveLogEntrySize * kMoveLogEntrySize);
    if (!ensureNetHeader(*t->netFile)) {
        leaveFiles(t);
        NetStatus = LowFileError == 0 ? 2 : 1;
        return;
    }
    if (!LockNetHeader(slot)) {
        leaveFiles(t);
        NetStatus = 1;
        return;
    }
    NetFileHeader& h = NetHeaderBuffer;
    const int64_t size = LowFileSize(*t->netFile);
    const int64_t slotsInFile = (size - kNetHeaderSize) / kNetSlotSize;
    bool corrupt = slotsInFile > kMaxNetSlots || h.lockState < -1 || h.autoNumberLock > 1 || h.memoBlobLock > 1;
    const uint32_t count = corrupt ? 0 : static_cast<uint32_t>(slotsInFile);
    std::vector<NetUserSlot> slots(count);
    for (uint32_t k = 0; k < count && !corrupt; ++k) {
        corrupt = !ReadNetSlotAt(slot, kNetHeaderSize + k * kNetSlotSize, slots[k]) ||
                  slots[k].active > 1 || slots[k].lockState < -1 || slots[k].lockState > 1 ||
                  slots[k].namedLock > 2;
    }
    if (corrupt) {
        UnlockNetHeader(slot);
        leaveFiles(t);
        NetStatus = 2;
        return;
    }
    ++h.userCount;
    t->lastChangeCounter = h.changeCounter;
    WriteNetHeader(slot);
    // The station's own old slot (a station that comes back after a crash), else the first
    // free slot, else a new one at the end.  A slot whose presence lock another process
    // holds belongs to a live station.
    uint32_t chosen = count;
    for (uint32_t k = 0; k < count; ++k) {
        const NetUserSlot& s = slots[k];
        if (s.stationId != NetStationId || !presenceFree(t, k)) continue;
        chosen = k;
        if (s.lockState != 0) {
            h.lockState = static_cast<int8_t>(h.lockState - s.lockState);
            if (h.waitingStations > 0) --h.waitingStations;
        }
        if (s.active != 0 && h.userCount > 0) --h.userCount;  // it was counted twice
        if (s.namedLock == kNamedLockAutoNumber) h.autoNumberLock = 0;
        if (s.namedLock == kNamedLockMemoBlob) h.memoBlobLock = 0;
        if (h.userCount == 1) {
            h.waitingStations = 0;
            h.waitingUpgraders = 0;
        }
        WriteNetHeader(slot);
        break;
    }
    if (chosen == count) {
        for (uint32_t k = 0; k < count; ++k) {
            if (slots[k].active == 0 && presenceFree(t, k)) {
                chosen = k;
                break;
            }
        }
    }
    // The presence lock lives on a handle of its own, outside the file pool.  A station that
    // cannot show that it is alive does not join: the others would take it for gone.
    if (t->liveHandle.open(t->netFile->path, pfs::Access::ReadWrite, pfs::Share{true, true}) != 0 ||
        t->liveHandle.lockRange(kNetPresenceStart + chosen, 1) != 0) {
        if (h.userCount > 0) --h.userCount;
        WriteNetHeader(slot);
        UnlockNetHeader(slot);
        leaveFiles(t);
        NetStatus = 1;
        LowFileError = 0;
        return;
    }
    t->ownSlotOffset = kNetHeaderSize + chosen * kNetSlotSize;
    NetUserSlot own;
    own.stationId = NetStationId;
    own.userName = NetUserName.substr(0, 12);
    own.active = 1;
    own.countdown = static_cast<uint32_t>(h.userCount) * 10;
    WriteNetSlotAt(slot, t->ownSlotOffset, own);
    UnlockNetHeader(slot);
    t->sharedDepth = t->exclusiveDepth = 0;
    t->editDepth = 0;
    t->namedLockDepth = {};
    NetLockShared(slot);
    NetUnlockShared(slot);
}

void NetClose(uint8_t slot) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->netMode == 0 || t->netFile == nullptr) return;
    ScanNetSlots(slot);
    BitExclude(ReadLockedSet, slot);
    BitExclude(WriteLockedSet, slot);
    if (!LockNetHeader(slot)) return;
    NetFileHeader& h = NetHeaderBuffer;
    if (h.userCount > 0) --h.userCount;
    const uint8_t users = h.userCount;
    WriteNetHeader(slot);
    WriteNetSlotAt(slot, t->ownSlotOffset, NetUserSlot());
    UnlockNetHeader(slot);
    t->liveHandle.close();
    LowClose(*t->netFile);
    LowClose(*t->moveLog);
    if (users == 0) {
        // Refused while another station has the file open: it stays for that station.
        LowErase(*t->netFile);
        LowErase(*t->moveLog);
        NetStatus = LowFileError;
    }
    t->netFile.reset();
    t->moveLog.reset();
    t->netMode = 0;
    t->sharedDepth = t->exclusiveDepth = 0;
}

// ---- Move log --------------------------------------------------------------------------

void NetLogRecordMove(uint8_t given, uint32_t target, uint32_t source) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->netMode == 0 || t->moveLog == nullptr) return;
    if (target <= static_cast<uint32_t>(std::max(t->recordCount, 0))) {
        NetMoveRecordLock(slot, source, target);
    }
    uint8_t entry[kMoveLogEntrySize];
    PutLe32(entry, target);
    PutLe32(entry + 4, source);
    // A torn last entry (a writer that died while appending) is overwritten, so that the
    // entries stay aligned for every reader.
    const int64_t size = LowFileSize(*t->moveLog);
    const int64_t pos = size / kMoveLogEntrySize * kMoveLogEntrySize;
    LowWrite(*t->moveLog, pos, kMoveLogEntrySize, 0, entry);
    if (LowFileError == 0) t->moveLogReadOffset = static_cast<uint32_t>(pos + kMoveLogEntrySize);
}

bool ReadMoveLogEntry(uint8_t given, uint32_t offset, uint32_t& target, uint32_t& source) {
    TableDesc* t = TableAt(NetOwnerSlot(given));
    if (t == nullptr || t->moveLog == nullptr) return false;
    if (LowFileSize(*t->moveLog) < static_cast<int64_t>(offset) + kMoveLogEntrySize) return false;
    uint8_t entry[kMoveLogEntrySize];
    LowRead(*t->moveLog, offset, kMoveLogEntrySize, 0, entry);
    if (LowFileError != 0) return false;
    target = GetLe32(entry);
    source = GetLe32(entry + 4);
    return true;
}

// ---- Transaction log -------------------------------------------------------------------

uint8_t ChangeLogSwitch = 1;

namespace {

constexpr int64_t kLogCountSize = 4;

// A log that holds a change this station could not roll back (its next change rolls it
// back first, never writing over it).
constexpr int64_t kLogKept = -1;
// The offset of the entry of an append (no record lies there).
constexpr uint32_t kAppendEntry = 0;

// The log as this station keeps it: opened at its first change (made when missing, never
// cut) and kept open for the next one.
bool openLog(uint8_t slot, TableDesc& t) {
    if (t.transLog.registered != 0) return true;
    return openShared(t.transLog, TransLogFileName(slot));
}

// Empties the log once its change is done or undone.  With keep the file stays for the
// next change; else it is erased, or emptied when another station holds it open.
uint16_t clearLog(uint8_t slot, TableDesc& t, bool keep) {
    t.transLogEnd = 0;
    t.changeLogged = 0;
    if (!keep) {
        LowErase(t.transLog);
        if (LowFileError == 0 || LowFileError == pfs::kErrorFileNotFound) return 0;
        if (!openLog(slot, t)) return LowFileError;
    }
    LowTruncate(t.transLog, 0);
    if (LowFileError != 0) t.transLogEnd = kLogKept;
    return LowFileError;
}

// The byte position of record n as a log entry names it: 32 bits.  A record that lies
// beyond them in a larger table file cannot be logged, so it is not changed (its rollback
// would put the old bytes over another record): false, with the pool's write error.
bool loggedPosition(const TableDesc& t, uint32_t n, int64_t& position) {
    position = static_cast<int64_t>(t.headerSize) + (int64_t{n} - 1) * t.recordSize;
    if (position <= int64_t{UINT32_MAX}) return true;
    LowFileError = pfs::kErrorWriteFault;
    return false;
}

// Starts the log of a change under the exclusive lock: the record count and, with first,
// the old image of that record as stored, or with appended the entry of an append (offset
// 0, the record as it will be stored), in one write.  0 or the pool's error.
uint16_t startLog(uint8_t slot, TableDesc& t, uint32_t first, const uint8_t* appended = nullptr) {
    const uint32_t count = static_cast<uint32_t>(std::max(t.recordCount, 0));
    const bool withImage = first >= 1 && first <= count;
    const bool withEntry = withImage || appended != nullptr;
    std::vector<uint8_t> bytes(kLogCountSize + (withEntry ? 4 + t.recordSize : 0));
    PutLe32(bytes.data(), static_cast<uint32_t>(t.recordCount));
    if (withImage) {
        int64_t position = 0;
        if (!loggedPosition(t, first, position)) return LowFileError;
        PutLe32(bytes.data() + 4, static_cast<uint32_t>(position));
        LowRead(*t.tableFile, position, t.recordSize, 0, bytes.data() + 8);
        if (LowFileError != 0) return LowFileError;
    } else if (appended != nullptr) {
        PutLe32(bytes.data() + 4, kAppendEntry);
        std::memcpy(bytes.data() + 8, appended, t.recordSize);
        if (t.scrambleKey != 0) ScrambleBlock(bytes.data() + 8, t.recordSize, t.scrambleKey);
    }
    // Once again when the file was erased under this station's handle.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!openLog(slot, t)) return LowFileError;
        // A change that a rollback failed to take back (this station's, or another one's
        // in net mode) is rolled back first, never written over.
        if (t.transLogEnd == kLogKept ||
            (t.netMode != 0 && LowFileSize(t.transLog) >= kLogCountSize)) {
            t.transLogEnd = 0;
            RecoverTransLog(slot);
            if (TransLogPending(slot)) {
                t.transLogEnd = kLogKept;
                SetEngineError(kErrBadFileStructure, TransLogFileName(slot));
                return kErrBadFileStructure;
            }
            if (!openLog(slot, t)) return LowFileError;
        }
        LowWrite(t.transLog, 0, static_cast<uint16_t>(bytes.size()), 0, bytes.data());
        if (LowFileError == 0) {
            t.transLogEnd = static_cast<int64_t>(bytes.size());
            t.changeLogged = withImage ? first : 0;
            return 0;
        }
        LowClose(t.transLog);
    }
    return LowFileError;
}

// A keys-only table lives in the index that holds its records: each change of a record is a
// pair of entries (its number and the old record, its number and the new one), undone by
// taking the new key out and putting the old one back where they are not so already.
uint16_t undoKeyEntries(uint8_t slot, TableDesc& t, int64_t from, int64_t entries) {
    const uint32_t entrySize = static_cast<uint32_t>(t.recordSize) + 4;
    const uint8_t i = t.isRel != 0 ? 2 : 1;
    if (!IndexReady(slot, i, false)) return kErrIndexLoad;
    std::vector<uint8_t> pair(2 * entrySize);
    const KeyBuffer saved = t.keyBuffer;
    uint16_t result = 0;
    for (int64_t k = entries / 2 - 1; k >= 0 && result == 0; --k) {
        LowRead(t.transLog, from + k * 2 * entrySize, static_cast<uint16_t>(pair.size()), 0,
                pair.data());
        if (LowFileError != 0) {
            result = LowFileError;
            break;
        }
        const uint32_t n = GetLe32(pair.data());
        BuildKey(slot, i, pair.data() + entrySize + 4, t.keyBuffer, n, nullptr);
        if (IndexDeleteKey(slot, i) == 2) result = IndexStatus;
        BuildKey(slot, i, pair.data() + 4, t.keyBuffer, n, nullptr);
        if (result == 0 && IndexInsertKey(slot, i) == 2) result = IndexStatus;
    }
    t.keyBuffer = saved;
    // The index is whole in its file before the log that could undo it again goes.
    if (result == 0 && !StoreIndexCount(slot, i)) result = kErrWrite;
    return result;
}

// Writes the images of the log's entries from `from` on back into the table file, newest
// first, and the record count back to `count`.  Every entry must name a record of the
// table before anything is written.  0 or the error (57 for a log that does not fit the
// table).  The entries of a keys-only table are undone in its index.  An append's entry,
// alone, only takes the count back: `appended` receives its record, plain, whose keys the
// caller takes out.
uint16_t undoEntries(uint8_t slot, TableDesc& t, int64_t from, int64_t size, int32_t count,
                     std::vector<uint8_t>& appended) {
    appended.clear();
    const uint32_t entrySize = static_cast<uint32_t>(t.recordSize) + 4;
    // Whole entries only: an entry cut short by a crash was never applied.
    const int64_t entries = size > from ? (size - from) / entrySize : 0;
    const int64_t tableSize = LowFileSize(*t.tableFile);
    // The count goes back to one the file holds (a keys-only table keeps its negative count).
    const int64_t present =
        std::max<int64_t>(tableSize - static_cast<int64_t>(t.headerSize), 0) / t.recordSize;
    if (t.recordCount < 0 ? count >= 0 : count < 0 || count > present) {
        SetEngineError(kErrBadFileStructure, TransLogFileName(slot));
        return kErrBadFileStructure;
    }
    if (t.recordCount < 0) return undoKeyEntries(slot, t, from, entries);
    // The offsets are read again for the writes rather than kept: the number of entries
    // comes from the log's size, which a damaged log may give as anything.
    const auto readOffset = [&](int64_t i, uint32_t& offset) {
        uint8_t bytes[4];
        LowRead(t.transLog, from + i * entrySize, 4, 0, bytes);
        offset = GetLe32(bytes);
        return LowFileError == 0;
    };
    if (entries == 1) {
        uint32_t offset = 0;
        if (!readOffset(0, offset)) return LowFileError;
        if (offset == kAppendEntry) {
            appended.resize(t.recordSize);
            LowRead(t.transLog, from + 4, t.recordSize, 0, appended.data());
            if (LowFileError != 0) return LowFileError;
            if (t.scrambleKey != 0) UnscrambleBlock(appended.data(), t.recordSize, t.scrambleKey);
            t.recordCount = count;
            WriteRecordCount(slot);
            return LowFileError;
        }
    }
    for (int64_t i = 0; i < entries; ++i) {
        uint32_t offset = 0;
        if (!readOffset(i, offset)) return LowFileError;
        if (offset < t.headerSize || (offset - t.headerSize) % t.recordSize != 0 ||
            static_cast<int64_t>(offset) + t.recordSize > tableSize) {
            SetEngineError(kErrBadFileStructure, TransLogFileName(slot));
            return kErrBadFileStructure;
        }
    }
    std::vector<uint8_t> image(t.recordSize);
    for (int64_t i = entries - 1; i >= 0; --i) {
        uint32_t offset = 0;
        if (!readOffset(i, offset)) return LowFileError;
        LowRead(t.transLog, from + i * entrySize + 4, t.recordSize, 0, image.data());
        if (LowFileError != 0) return LowFileError;
        LowWrite(*t.tableFile, offset, t.recordSize, 0, image.data());
        if (LowFileError != 0) return LowFileError;
    }
    t.recordCount = count;
    WriteRecordCount(slot);
    return LowFileError;
}

}  // namespace

void RepairAfterUndo(uint8_t slot, const uint8_t* appended) {
    const TableDesc* t = TableAt(slot);
    if (appended != nullptr && t != nullptr) {
        UndoAppendedKeys(slot, static_cast<uint32_t>(std::max(t->recordCount, 0)) + 1, appended);
    } else if (StorageHooks.AfterRollbackIndexHook != nullptr) {
        StorageHooks.AfterRollbackIndexHook(slot, noProgress);
    }
    if (StorageHooks.AfterRollbackCacheHook != nullptr) StorageHooks.AfterRollbackCacheHook(slot);
    PublishNetCounts(slot);
}

bool TransLogPending(uint8_t slot) {
    const std::filesystem::path path = OemNameToPath(TransLogFileName(NetOwnerSlot(slot)));
    std::error_code error;
    return !path.empty() &&
           std::filesystem::file_size(path, error) >= static_cast<uintmax_t>(kLogCountSize) &&
           !error;
}

void EraseIdleTransLog(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->inProtectedChange != 0) return;
    const std::string name = TransLogFileName(slot);
    if (t->transLog.registered == 0 && !FileExistsOem(name)) return;
    LowClose(t->transLog);
    if (!TransLogPending(slot)) EraseFileOem(name);
}

int16_t BeginTransLog(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->tableFile == nullptr) return static_cast<int16_t>(pfs::kErrorInvalidHandle);
    NetLockExclusive(slot);
    const int16_t result = static_cast<int16_t>(startLog(slot, *t, 0));
    t->inProtectedChange = result == 0 ? 1 : 0;
    if (result != 0) NetUnlockExclusive(slot);
    return result;
}

int16_t EndTransLog(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t != nullptr && t->inProtectedChange != 0) {
        t->inProtectedChange = 0;
        clearLog(slot, *t, false);
        CommitDeferredFrees(slot);
        NetUnlockExclusive(slot);
    }
    return static_cast<int16_t>(NetStatus);
}

int16_t RollbackTransLog(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->tableFile == nullptr)
        return static_cast<int16_t>(pfs::kErrorInvalidHandle);
    NetLockExclusive(slot);
    uint16_t result = openLog(slot, *t) ? 0 : LowFileError;
    const int64_t size = result == 0 ? LowFileSize(t->transLog) : 0;
    if (result == 0) result = LowFileError;
    if (result == 0 && size >= kLogCountSize) {
        uint8_t bytes[4];
        LowRead(t->transLog, 0, 4, 0, bytes);
        result = LowFileError;
        std::vector<uint8_t> appended;
        if (result == 0) {
            result = undoEntries(slot, *t, kLogCountSize, size,
                                 static_cast<int32_t>(GetLe32(bytes)), appended);
        }
        if (result == 0) {
            ForgetDeferredFrees(slot);
            RepairAfterUndo(slot, appended.empty() ? nullptr : appended.data());
        }
    }
    NetUnlockExclusive(slot);
    return static_cast<int16_t>(result);
}

uint32_t ProtectedChangeSet() noexcept {
    uint32_t set = 0;
    for (uint8_t slot = 1; slot <= kMaxTables; ++slot) {
        const TableDesc* t = TableAt(slot);
        if (t != nullptr && t->inProtectedChange != 0) BitInclude(set, slot);
    }
    return set;
}

void RollbackProtectedChanges(uint32_t set) {
    for (uint8_t slot = 1; slot <= kMaxTables; ++slot) {
        if (!BitIn(set, slot)) continue;
        const TableDesc* t = TableAt(slot);
        if (t == nullptr || t->inProtectedChange == 0) continue;
        RollbackTransLog(slot);
        EndTransLog(slot);
    }
}

int16_t RecoverTransLog(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return 0;
    int16_t result = 0;
    if (TransLogPending(slot)) {
        NetLockExclusive(slot);
        if (TransLogPending(slot)) {
            RepairAccess access(slot);
            if (!access.granted()) {
                result = kLogNeedsWriter;
            } else {
                LowOpen(t->transLog, TransLogFileName(slot), kModeReadWriteShared);
                result = static_cast<int16_t>(LowFileError);
                if (result == 0) result = RollbackTransLog(slot);
                if (result == 0) result = static_cast<int16_t>(clearLog(slot, *t, false));
                if (result != 0) LowClose(t->transLog);
            }
        }
        NetUnlockExclusive(slot);
    }
    if (t->inProtectedChange != 0) {
        t->inProtectedChange = 0;
        t->transLogEnd = 0;
        t->changeLogged = 0;
        NetUnlockExclusive(slot);
    }
    ReleaseInheritedLock(slot);
    return result;
}

void ReleaseInheritedLock(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->inheritedExclusive == 0) return;
    t->inheritedExclusive = 0;
    NetUnlockExclusive(slot);
}

void RollbackAllTransLogs() {
    for (uint8_t slot = 1; slot <= OpenTableCount && slot <= kMaxTables; ++slot) {
        TableDesc* t = TableAt(slot);
        if (t == nullptr || t->inProtectedChange == 0) continue;
        const int16_t result = RecoverTransLog(slot);
        EndTransLog(slot);
        NetStatus = static_cast<uint16_t>(result);
    }
}

uint16_t LogOverwrite(uint8_t slot, uint32_t n) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->inProtectedChange == 0 || n < 1 || t->recordCount < 0 ||
        n > static_cast<uint32_t>(t->recordCount) + 1 || n == t->changeLogged) {
        return 0;
    }
    if (!openLog(slot, *t)) return LowFileError;
    if (t->transLogEnd < kLogCountSize) {
        t->transLogEnd = LowFileSize(t->transLog);
        if (LowFileError != 0) return LowFileError;
    }
    // The place past the last record is one that a delete of the last record in this change
    // gave up when the count the log starts with still covers it: a rollback brings that
    // count back, and with it these bytes.
    if (n > static_cast<uint32_t>(t->recordCount)) {
        uint8_t count[kLogCountSize] = {};
        LowRead(t->transLog, 0, kLogCountSize, 0, count);
        if (LowFileError != 0) return LowFileError;
        const int32_t before = static_cast<int32_t>(GetLe32(count));
        if (before < 0 || n > static_cast<uint32_t>(before)) return 0;
    }
    // The old bytes exactly as stored: the offset, then the image.
    int64_t position = 0;
    if (!loggedPosition(*t, n, position)) return LowFileError;
    std::vector<uint8_t> entry(4 + t->recordSize);
    PutLe32(entry.data(), static_cast<uint32_t>(position));
    LowRead(*t->tableFile, position, t->recordSize, 0, entry.data() + 4);
    if (LowFileError != 0) return LowFileError;
    LowWrite(t->transLog, t->transLogEnd, static_cast<uint16_t>(entry.size()), 0, entry.data());
    if (LowFileError != 0) return LowFileError;
    t->transLogEnd += static_cast<int64_t>(entry.size());
    return 0;
}

uint16_t LogKeyChange(uint8_t slot, uint32_t n, const uint8_t* oldRecord,
                      const uint8_t* newRecord) {
    TableDesc* t = TableAt(slot);
    if (t == nullptr || t->inProtectedChange == 0 || t->recordCount >= 0) return 0;
    if (!openLog(slot, *t)) return LowFileError;
    if (t->transLogEnd < kLogCountSize) {
        t->transLogEnd = LowFileSize(t->transLog);
        if (LowFileError != 0) return LowFileError;
    }
    const std::size_t entrySize = 4 + std::size_t{t->recordSize};
    std::vector<uint8_t> entries(2 * entrySize);
    PutLe32(entries.data(), n);
    std::memcpy(entries.data() + 4, oldRecord, t->recordSize);
    PutLe32(entries.data() + entrySize, n);
    std::memcpy(entries.data() + entrySize + 4, newRecord, t->recordSize);
    LowWrite(t->transLog, t->transLogEnd, static_cast<uint16_t>(entries.size()), 0, entries.data());
    if (LowFileError != 0) return LowFileError;
    t->transLogEnd += static_cast<int64_t>(entries.size());
    return 0;
}

// ---- Changes of stored records ----------------------------------------------------------

RecordChange::RecordChange(uint8_t given, uint32_t first, const uint8_t* appended)
    : slot_(NetOwnerSlot(given)) {
    TableDesc* t = TableAt(slot_);
    if (t == nullptr || t->tableFile == nullptr) return;
    if ((t->fileMode & 3) == 0) {
        // A table opened for reading only is not changed.
        status_ = kErrWrite;
        return;
    }
    if (t->inProtectedChange == 0 && ChangeLogSwitch == 0) return;
    locked_ = true;
    NetLockExclusive(slot_);
    count_ = t->recordCount;
    frees_ = t->deferredFrees.size();
    if (t->inProtectedChange != 0) {
        // A part of the caller's change: its entries follow the log's, so that it can be
        // taken back alone.
        nested_ = true;
        if (t->transLogEnd < kLogCountSize) {
            t->transLogEnd = openLog(slot_, *t) ? LowFileSize(t->transLog) : 0;
            status_ = LowFileError;
        }
        from_ = t->transLogEnd;
        t->changeLogged = 0;
        if (status_ == 0 && first != 0) status_ = LogOverwrite(slot_, first);
        if (status_ == 0) t->changeLogged = first;
    } else {
        from_ = kLogCountSize;
        status_ = startLog(slot_, *t, first, appended);
        if (status_ == 0) t->inProtectedChange = 1;
    }
    if (status_ != 0) {
        SetEngineError(kErrWrite, TransLogFileName(slot_));
        NetUnlockExclusive(slot_);
        locked_ = false;
        return;
    }
    open_ = true;
}

RecordChange::~RecordChange() {
    if (open_) rollback();
    if (locked_) NetUnlockExclusive(slot_);
}

uint16_t RecordChange::commit() {
    if (!open_) return 0;
    TableDesc* t = TableAt(slot_);
    if (nested_) {
        open_ = false;
        t->changeLogged = 0;
        return 0;
    }
    const int64_t end = t->transLogEnd;
    const uint16_t status = clearLog(slot_, *t, true);
    if (status != 0) {
        // The log still holds the change: it is taken back rather than answered as done,
        // every entry of it.
        t->transLogEnd = end;
        rollback();
        SetEngineError(kErrWrite, TransLogFileName(slot_));
        return status;
    }
    open_ = false;
    t->inProtectedChange = 0;
    CommitDeferredFrees(slot_);
    return 0;
}

void RecordChange::rollback() {
    if (!open_) return;
    open_ = false;
    TableDesc* t = TableAt(slot_);
    const int64_t size = t->transLogEnd;
    std::vector<uint8_t> appended;
    uint16_t result = undoEntries(slot_, *t, from_, size, count_, appended);
    if (t->deferredFrees.size() > frees_) t->deferredFrees.resize(frees_);
    if (result == 0) RepairAfterUndo(slot_, appended.empty() ? nullptr : appended.data());
    if (nested_) {
        // The caller's change goes on without this part.
        if (result == 0) LowTruncate(t->transLog, from_);
        t->transLogEnd = result == 0 && LowFileError == 0 ? from_ : size;
        t->changeLogged = 0;
        return;
    }
    t->inProtectedChange = 0;
    ForgetDeferredFrees(slot_);
    // A log that could not be taken back stays for the next station, or this one's next
    // change.
    if (result == 0) result = clearLog(slot_, *t, true);
    if (result != 0) t->transLogEnd = kLogKept;
}

void InitNetLogs() {
    SharedDirList.clear();
    ReadOnlyDirList.clear();
}

}  // namespace vortelle
