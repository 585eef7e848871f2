// Restructuring an open relation: its records move into a new file set of the new
// structure, which then takes the old one's name and slot.  The old file set is kept aside
// until the new one is open, so a failure at any step leaves the relation as it was.

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/interface/export_support.h"
#include "engine/interface/host_progress.h"
#include "engine/interface/record_transfer.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/field_lookup.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/linked_tables.h"
#include "engine/storage/netware.h"
#include "engine/storage/tables.h"
#include "engine/storage/text_helpers.h"
#include "engine/storage/uppercas.h"
#include "platform/fs/file.h"
#include "platform/fs/regular_file.h"
#include "platform/fs/replace_file.h"

namespace vortelle {

int16_t BuildRelationFromSpecs(const std::string& fileName, const std::string& key,
                               uint32_t keyValue, uint16_t fieldCount, RynFieldProc fieldProc,
                               void* user, uint8_t owner);

}  // namespace vortelle

using namespace vortelle;

namespace {

constexpr uint16_t kNeededRights = 1 | 2 | 8;  // new records, edit, index creation

struct CarriedIndex {
    std::string name;
    std::string description;
    uint8_t unique = 0;
};

// The user indexes of the old relation described for the new one: field parts follow the
// map; a formula key or an expression part is read again from its text.  Indexes with a
// part whose field the new structure drops are left out.
std::vector<CarriedIndex> carriedIndexes(uint8_t oldSlot, uint8_t newSlot, const FieldMap& map) {
    std::vector<CarriedIndex> carried;
    TableDesc& t = *TableOf(oldSlot);
    const TableDesc& n = *TableOf(newSlot);
    for (uint8_t i = FirstIndexNumber(t); i <= t.indexCount && i < kMaxIndexes; ++i) {
        if (!t.indexes[i] || !t.indexes[i]->fileName.ends_with(".IND")) continue;
        if (!IndexReady(oldSlot, i, false)) continue;
        const uint8_t* parts = IndexKeyDef(*t.indexes[i]);
        std::string text;
        bool byText = false;
        bool complete = true;
        for (int k = 0; k < kMaxKeyParts && complete; ++k) {
            const KeyPart part = KeyPartAt(parts, k);
            if (part.field == 0) break;
            if (part.field == kFormulaKeyField || (part.field & kExpressionBit) != 0) {
                byText = true;
                break;
            }
            const uint16_t from = part.field & 0x3FFF;
            uint16_t to = 0;
            for (const auto& [source, destination] : map.pairs) {
                if (source == from) to = destination;
            }
            if (to == 0 || to > n.fields.size()) {
                complete = false;
                break;
            }
            if (k > 0) text += ", ";
            if ((part.field & kDescendingBit) != 0) text += "-";
            text += "$" + std::to_string(DataFieldCountUpTo(newSlot, to));
            const bool wasText = (part.type & kFieldTypeMask) == kFieldS;
            if (wasText && n.fields[to - 1].fieldType() == kFieldS)
                text += ":" + std::to_string(part.length - 1);
        }
        if (byText) {
            KeyDef check{};
            text = IndexDescText(oldSlot, i, false, false);
            complete = ParseIndexDescription(newSlot, text, check);
        }
        if (!complete) continue;
        CarriedIndex index;
        index.name = t.indexes[i]->fileName;
        index.description = text;
        index.unique = t.indexes[i]->unique != 0 || HasUniqueMarker(parts) ? 1 : 0;
        carried.push_back(std::move(index));
    }
    return carried;
}

// Erases a file set whose key may be either of two.
void eraseSet(const std::string& name, const std::string& key1, uint32_t value1,
              const std::string& key2, uint32_t value2) {
    if (!FileExistsOem(name)) return;
    int16_t error = 0;
    if (!DeleteTableFiles(name, key1, value1, error, 0, 0))
        DeleteTableFiles(name, key2, value2, error, 0, 0);
    std::string dir, base, ext;
    SplitFileName(name, dir, base, ext);
    EraseFileOem(dir + base + ".PRM");
}

class Restructure {
public:
    Restructure(uint8_t rltn, std::string newCode, uint32_t keyValue)
        : rltn_(rltn), newCode_(std::move(newCode)), keyValue_(keyValue) {}

    int16_t run(uint16_t fieldCount, RynFieldProc fieldProc, void* user,
                ProgressProcType progress) {
        TableDesc* t = TableOf(rltn_);
        if (t == nullptr || !RltnHdlValid(rltn_) || t->aliasSlot != 0) {
            SetEngineError(kErrCannotOpen);
            return -21;
        }
        if ((t->accessRights & kNeededRights) != kNeededRights) {
            SetEngineError(kErrOnlyEightPages, t->fileName);
            return -21;
        }
        if (!NetTryLockExclusiveClean(rltn_)) {
            SetEngineError(kErrOtherUsers, t->fileName);
            return -21;
        }
        locked_ = true;
        const int16_t result = restructure(*t, fieldCount, fieldProc, user, progress);
        unlock();
        return result;
    }

private:
    void unlock() {
        if (locked_ && TableOf(rltn_) != nullptr) NetUnlockExclusive(rltn_);
        locked_ = false;
    }

    bool reopen(const std::string& code, uint32_t value) {
        if (OpenTable(rltn_, rights_, oldName_, code, value, 1) != 0) return false;
        UpperCaseOem(TableOf(rltn_)->fileName);
        BindLinkFields(1);
        return true;
    }

    void closeOld() {
        unlock();
        CloseTable(rltn_);
    }

    int16_t restructure(TableDesc& t, uint16_t fieldCount, RynFieldProc fieldProc, void* user,
                        ProgressProcType progress) {
        oldName_ = t.directory + t.fileName;
        rights_ = t.accessRights;
        oldCode_ = t.tableCode;
        oldValue_ = t.scrambleKey;
        const std::string tempName = t.directory + "~" + t.fileName.substr(1);
        // The aside name is made of path characters only, as the temporary one is: the
        // names of its memo, blob and index files derive from its base name.
        const std::string asideName = t.directory + "~~" + t.fileName.substr(1);
        // A set under the aside name may be what an earlier, interrupted run kept: it is
        // never erased here.
        if (FileExistsOem(asideName)) {
            SetEngineError(kErrFileOpen, asideName);
            return -21;
        }
        eraseSet(tempName, newCode_, keyValue_, oldCode_, oldValue_);
        const int16_t created = BuildRelationFromSpecs(tempName, newCode_, keyValue_, fieldCount,
                                                       fieldProc, user, rltn_);
        if (created == -18) return -18;
        if (created != 0) return -21;

        FieldMap map;
        for (uint16_t n = 1; n <= fieldCount && map.pairs.size() < kMaxFieldPairs; ++n) {
            FieldSpec def;
            std::memset(&def, 0, sizeof def);
            fieldProc(n, &def, user);
            if (def.Index == 0) continue;
            const uint16_t from = NthDataField(rltn_, def.Index);
            if (from != 0) map.pairs.emplace_back(from, n);
        }

        if (OpenTableCount >= kMaxTables) return dropTemp(tempName, -21);
        const auto temp = static_cast<uint8_t>(OpenTableCount + 1);
        if (OpenTable(temp, rights_, tempName, newCode_, keyValue_, 1) != 0)
            return dropTemp(tempName, -21);
        OpenTableCount = temp;
        UpperCaseOem(TableOf(temp)->fileName);
        BindLinkFields(temp);
        uint16_t error = 0;
        const uint32_t expected = RelationRecordCount(rltn_);
        const uint32_t moved =
            TransferRecords(rltn_, temp, &map, progress, error, nullptr, true, false);
        if (error != 0 || moved != expected) {
            CloseRelationsFrom(temp);
            return dropTemp(tempName, -21);
        }
        const std::vector<CarriedIndex> indexes = carriedIndexes(rltn_, temp, map);
        CloseRelationsFrom(temp);
        readOldFiles();

        // The old set goes aside; the new one, each file synced with what the old one of its
        // name had, takes its name; only once the new one is open again is the old one erased.
        closeOld();
        if (FileSetRename(oldName_, asideName, oldCode_, oldValue_) != 0) {
            if (!reopen(oldCode_, oldValue_)) return -20;
            return dropTemp(tempName, -20);
        }
        if (FileSetRename(tempName, oldName_, newCode_, keyValue_,
                          [this](const std::string& from, const std::string& to) {
                              return takeOldFile(from, to);
                          }) != 0) {
            restoreAside(asideName);
            return dropTemp(tempName, -17);
        }
        syncFolder();
        if (!reopen(newCode_, keyValue_)) {
            eraseSet(oldName_, newCode_, keyValue_, newCode_, keyValue_);
            restoreAside(asideName);
            return -17;
        }
        eraseSet(asideName, oldCode_, oldValue_, oldCode_, oldValue_);
        // Cursors on the relation keep their handles and read their record again.
        const TableDesc& now = *TableOf(rltn_);
        for (int n = 1; n <= kMaxCursors; ++n) {
            TableCursor* c = CursorOf(n);
            if (c == nullptr || c->relation != rltn_) continue;
            c->record.assign(now.recordSize, 0);
            c->savedRecord.assign(now.recordSize, 0);
            c->dirty = 1;
        }
        const std::string directory = TableOf(rltn_)->directory;
        for (const CarriedIndex& index : indexes) {
            // The old set's index file, should its erasure have left it, is stale now.
            EraseFileOem(directory + index.name);
            CreateIndexFromDescription(true, rltn_, index.description, index.name, index.unique,
                                       progress);
        }
        // Files the set gained in its place (the indexes made again) take their old ones' too.
        for (const std::string& file : setFiles()) {
            if (!taken_.contains(fileKey(file))) takeOldFile(file, file);
        }
        syncFolder();
        return 0;
    }

    // The files of the relation's set as it is open now.
    std::vector<std::string> setFiles() const {
        std::vector<std::string> files = {oldName_};
        std::string dir, base, ext;
        SplitFileName(oldName_, dir, base, ext);
        for (const char* extension : {".PRM", ".CIN", ".MMO", ".BLB"})
            files.push_back(dir + base + extension);
        for (uint8_t i = 0; i < kMaxIndexes; ++i) {
            if (!TableOf(rltn_)->indexes[i]) continue;
            std::string path;
            uint8_t mode = 0;
            IndexFilePath(rltn_, i, path, mode);
            files.push_back(path);
        }
        return files;
    }

    void syncFolder() const {
        std::string dir, base, ext;
        SplitFileName(oldName_, dir, base, ext);
        platform::fs::syncFolder(OemNameToPath(dir.empty() ? std::string(".") : dir));
    }

    static std::string fileKey(const std::string& file) {
        std::string dir, base, ext;
        SplitFileName(file, dir, base, ext);
        std::string key = base + ext;
        UpperCaseOem(key);
        return key;
    }

    // What the old set's files have of their own (owner, permissions, ACL entries, extended
    // attributes), read before the set goes aside.
    void readOldFiles() {
        oldFiles_.clear();
        taken_.clear();
        for (const std::string& file : setFiles())
            oldFiles_[fileKey(file)] = platform::fs::readFileMetadata(OemNameToPath(file));
        oldTable_ = oldFiles_[fileKey(oldName_)];
    }

    // The new set was made under the restructuring user's file creation mask: the new file
    // `file`, to be named `as`, takes what the old file of that name had (else the old
    // table file), so that the other users of a shared folder keep their access, and is
    // synced.  False where it cannot be synced.
    bool takeOldFile(const std::string& file, const std::string& as) {
        const std::filesystem::path path = OemNameToPath(file);
        const int fd = platform::fs::openRegularFile(path, O_RDONLY | O_NOFOLLOW);
        if (fd < 0) return false;
        const auto old = oldFiles_.find(fileKey(as));
        platform::fs::giveFileMetadata(
            fd, old != oldFiles_.end() && old->second.present ? old->second : oldTable_);
        const bool synced = platform::fs::syncFile(fd, path) == 0;
        ::close(fd);
        taken_.insert(fileKey(as));
        return synced;
    }

    // Puts the old set back under its name and opens it in its slot.
    void restoreAside(const std::string& asideName) {
        if (TableOf(rltn_) != nullptr) CloseTable(rltn_);
        FileSetRename(asideName, oldName_, oldCode_, oldValue_);
        reopen(oldCode_, oldValue_);
    }

    int16_t dropTemp(const std::string& tempName, int16_t result) {
        const int16_t number = LastErrorNumber;
        const std::string text = LastErrorText;
        eraseSet(tempName, newCode_, keyValue_, oldCode_, oldValue_);
        LastErrorNumber = number;
        LastErrorText = text;
        return result;
    }

    uint8_t rltn_;
    std::string newCode_;
    uint32_t keyValue_;
    std::string oldName_;
    std::string oldCode_;
    uint32_t oldValue_ = 0;
    uint16_t rights_ = 0;
    bool locked_ = false;
    std::map<std::string, platform::fs::FileMetadata> oldFiles_;
    platform::fs::FileMetadata oldTable_;
    std::set<std::string> taken_;
};

}  // namespace

RYN_EXPORT int16_t RynRltnRestructure(uint8_t rltn, const char* key, uint32_t keyValue,
                                      uint16_t fieldCount, RynFieldProc fieldProc, void* user,
                                      RynProgressProc progress) {
    return Guarded<int16_t>(-21, [&]() -> int16_t {
        if (HostProgress::Refuses()) return -21;
        HostProgress host(progress);
        Restructure restructure(rltn, TextIn(key).substr(0, 10), keyValue);
        return restructure.run(fieldCount, fieldProc, user, host.proc());
    });
}
