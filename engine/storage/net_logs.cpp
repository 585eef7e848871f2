#include "engine/storage/net_logs.h"

#include <fcntl.h>
#include <unistd.h>

#include <vector>

#include "engine/storage/byte_order.h"
#include "engine/storage/engine_core.h"
#include "engine/storage/low_files.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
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
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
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

bool presenceFree(TableDesc* t, uint32_t k) {
    const uint16_t result = LowLockRange(*t->netFile, kNetPresenceStart + k, 1);
    if (result != 0) return result != pfs::kErrorLockViolation;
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
    const uint32_t count = static_cast<uint32_t>((size - kNetHeaderSize) / kNetSlotSize);
    std::vector<NetUserSlot> slots(count);
    bool corrupt = h.lockState < -1 || h.autoNumberLock > 1 || h.memoBlobLock > 1;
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
    t->ownSlotOffset = kNetHeaderSize + chosen * kNetSlotSize;
    NetUserSlot own;
    own.stationId = NetStationId;
    own.userName = NetUserName.substr(0, 12);
    own.active = 1;
    own.countdown = static_cast<uint32_t>(h.userCount) * 10;
    WriteNetSlotAt(slot, t->ownSlotOffset, own);
    // The presence lock lives on a handle of its own, outside the file pool.
    if (t->liveHandle.open(t->netFile->path, pfs::Access::ReadWrite, pfs::Share{true, true}) == 0) {
        t->liveHandle.lockRange(kNetPresenceStart + chosen, 1);
    }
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

int16_t BeginTransLog(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return static_cast<int16_t>(pfs::kErrorInvalidHandle);
    NetLockExclusive(slot);
    LowCreate(t->transLog, TransLogFileName(slot), kModeReadWriteShared);
    if (LowFileError == 0) {
        uint8_t count[4];
        PutLe32(count, static_cast<uint32_t>(t->recordCount));
        LowWrite(t->transLog, 0, 4, 0, count);
        const uint16_t result = LowFileError;
        LowClose(t->transLog);
        LowFileError = result;
    }
    const int16_t result = static_cast<int16_t>(LowFileError);
    t->inProtectedChange = result == 0 ? 1 : 0;
    if (result != 0) NetUnlockExclusive(slot);
    return result;
}

int16_t EndTransLog(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t != nullptr && t->inProtectedChange != 0) {
        t->inProtectedChange = 0;
        LowErase(t->transLog);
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
    if (t->transLog.path.empty()) t->transLog.path = OemNameToPath(TransLogFileName(slot));
    NetLockExclusive(slot);
    uint16_t result = 0;
    const int64_t size = LowFileSize(t->transLog);
    result = LowFileError;
    const uint32_t entrySize = static_cast<uint32_t>(t->recordSize) + 4;
    if (result == 0 && size >= 4) {
        uint8_t bytes[4];
        LowRead(t->transLog, 0, 4, 0, bytes);
        result = LowFileError;
        const int32_t savedCount = static_cast<int32_t>(GetLe32(bytes));
        // Whole entries only: an entry cut short by a crash was never applied.
        const int64_t entries = (size - 4) / entrySize;
        const int64_t tableSize = LowFileSize(*t->tableFile);
        // The count goes back to one the file holds (a keys-only table keeps its negative
        // count).
        const int64_t present =
            std::max<int64_t>(tableSize - static_cast<int64_t>(t->headerSize), 0) / t->recordSize;
        if (result == 0 &&
            (t->recordCount < 0 ? savedCount >= 0 : savedCount < 0 || savedCount > present)) {
            SetEngineError(kErrBadFileStructure, TransLogFileName(slot));
            result = kErrBadFileStructure;
        }
        std::vector<uint8_t> image(t->recordSize);
        std::vector<uint32_t> offsets(static_cast<std::size_t>(entries));
        // Every entry must name a record of the table before anything is written back.
        for (int64_t i = 0; i < entries && result == 0; ++i) {
            LowRead(t->transLog, 4 + i * entrySize, 4, 0, bytes);
            result = LowFileError;
            const uint32_t offset = GetLe32(bytes);
            offsets[static_cast<std::size_t>(i)] = offset;
            if (result == 0 &&
                (offset < t->headerSize || (offset - t->headerSize) % t->recordSize != 0 ||
                 static_cast<int64_t>(offset) + t->recordSize > tableSize)) {
                SetEngineError(kErrBadFileStructure, TransLogFileName(slot));
                result = kErrBadFileStructure;
            }
        }
        for (int64_t i = entries - 1; i >= 0 && result == 0; --i) {
            LowRead(t->transLog, 4 + i * entrySize + 4, t->recordSize, 0, image.data());
            result = LowFileError;
            if (result != 0) break;
            LowWrite(*t->tableFile, offsets[static_cast<std::size_t>(i)], t->recordSize, 0,
                     image.data());
            result = LowFileError;
        }
        if (result == 0) {
            t->recordCount = savedCount;
            WriteRecordCount(slot);
            result = LowFileError;
        }
    }
    if (result == 0) {
        LowClose(t->transLog);
        ForgetDeferredFrees(slot);
        if (StorageHooks.AfterRollbackIndexHook != nullptr) {
            StorageHooks.AfterRollbackIndexHook(slot, noProgress);
        }
        if (StorageHooks.AfterRollbackCacheHook != nullptr) StorageHooks.AfterRollbackCacheHook(slot);
        PublishNetCounts(slot);
    }
    NetUnlockExclusive(slot);
    return static_cast<int16_t>(result);
}

int16_t RecoverTransLog(uint8_t given) {
    const uint8_t slot = NetOwnerSlot(given);
    TableDesc* t = TableAt(slot);
    if (t == nullptr) return 0;
    const std::string name = TransLogFileName(slot);
    int16_t result = 0;
    if (FileExistsOem(name)) {
        NetLockExclusive(slot);
        if (FileExistsOem(name)) {
            LowOpen(t->transLog, name, kModeReadWriteShared);
            result = static_cast<int16_t>(LowFileError);
            if (result == 0) result = RollbackTransLog(slot);
            if (result == 0) {
                LowErase(t->transLog);
            } else {
                LowClose(t->transLog);
            }
        }
        NetUnlockExclusive(slot);
    }
    if (t->inProtectedChange != 0) {
        t->inProtectedChange = 0;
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

void InitNetLogs() {
    SharedDirList.clear();
    ReadOnlyDirList.clear();
}

}  // namespace vortelle
