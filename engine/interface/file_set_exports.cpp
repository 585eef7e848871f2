// The file set of a relation as a whole (renaming it, erasing it), and the host's poll for
// other stations' changes.

#include <functional>
#include <utility>
#include <vector>

#include "engine/interface/export_support.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/index_files.h"
#include "engine/storage/netware.h"
#include "engine/storage/tables.h"
#include "engine/storage/text_helpers.h"
#include "platform/fs/file.h"

using namespace vortelle;

namespace vortelle {

namespace {

// Opens a relation outside the relation list, with all rights: its slot, or 0.
uint8_t openAside(const std::string& name, const std::string& key, uint32_t keyValue) {
    // The new slot is always the one behind the last open table. The count rises only after a
    // successful open, so a failure leaves the open tables as they were.
    if (OpenTableCount >= kMaxTables) return 0;
    const auto slot = static_cast<uint8_t>(OpenTableCount + 1);
    if (OpenTable(slot, kRightsAll, name, key, keyValue, 1) != 0) return 0;
    OpenTableCount = slot;
    return slot;
}

// Names the implicit index files after `fileName` and writes the index list.
void nameIndexesAfter(uint8_t slot, const std::string& fileName) {
    TableDesc& t = *TableOf(slot);
    // The name must be set first, because the implicit index names are derived from it.
    t.fileName = fileName;
    SetupIdIndexes(t);
    WriteIndexList(slot);
}

}  // namespace

// Works in phases: open the table, collect the moves, write the new index names, close, check all
// targets, and only then rename. A wrong key or an unusable new name therefore ends the call
// before anything on disk has changed.
int16_t FileSetRename(const std::string& oldName, const std::string& newName,
                      const std::string& key, uint32_t keyValue,
                      const std::function<bool(const std::string&, const std::string&)>& prepare) {
    std::string oldFull, newFull;
    ExpandFileNameOem(oldName, oldFull);
    ExpandFileNameOem(newName, newFull);
    std::string oldDir, oldBase, oldExt, newDir, newBase, newExt;
    SplitFileName(oldFull, oldDir, oldBase, oldExt);
    SplitFileName(newFull, newDir, newBase, newExt);
    if (newBase.empty()) return -1;
    // The table file keeps its own extension unless the new name gives one.
    if (newExt.empty()) newExt = oldExt;

    const uint8_t slot = openAside(oldFull, key, keyValue);
    if (slot == 0) return -1;
    std::vector<std::pair<std::string, std::string>> moves;
    const auto add = [&](const std::string& from, const std::string& to) {
        // Companion files that do not exist are simply not moved.
        if (FileExistsOem(from)) moves.emplace_back(from, to);
    };
    const TableDesc& t = *TableOf(slot);
    // Copied now, since renaming the indexes below overwrites this field and the way back needs
    // the old name.
    const std::string oldFileName = t.fileName;
    // Renaming ADDR.DAT to CUST gives CUST.DAT, and ADDR.MMO becomes CUST.MMO.
    add(oldDir + oldBase + oldExt, newDir + newBase + newExt);
    for (const char* extension : {".PRM", ".CIN", ".MMO", ".BLB"}) {
        add(oldDir + oldBase + extension, newDir + newBase + extension);
    }
    std::vector<std::string> oldIndexNames;
    for (uint8_t i = 0; i <= t.lastImplicitIndex && i < kMaxIndexes; ++i) {
        // A missing index still takes an empty entry, so that positions here match the index
        // numbers below.
        oldIndexNames.push_back(t.indexes[i] ? t.indexes[i]->fileName : std::string());
    }
    nameIndexesAfter(slot, newBase + newExt);
    for (uint8_t i = 0; i < oldIndexNames.size(); ++i) {
        if (!oldIndexNames[i].empty() && TableOf(slot)->indexes[i]) {
            add(oldDir + oldIndexNames[i], newDir + TableOf(slot)->indexes[i]->fileName);
        }
    }
    // The files must be closed before they are renamed; the reference `t` is not to be used from
    // here on.
    CloseRelationsFrom(slot);

    // Nothing is renamed over an existing file; a failed rename undoes the ones before it.
    bool ok = true;
    for (const auto& [from, to] : moves) {
        // This also refuses a rename to the same name, since the target then exists.
        if (FileExistsOem(to)) ok = false;
    }
    for (std::size_t n = 0; ok && n < moves.size(); ++n) {
        // Clears the attributes, so that a read-only file does not stand in the way. Every file
        // passes through `prepare` before the first rename, and one refusal stops the whole move.
        platform::fs::setAttributes(OemNameToPath(moves[n].first), 0);
        if (prepare) ok = prepare(moves[n].first, moves[n].second);
    }
    std::size_t done = 0;
    // `done` counts completed renames only. If the third fails it is 2, and moves 1 and 0 are
    // undone in that order.
    for (; ok && done < moves.size(); ++done) {
        const auto& [from, to] = moves[done];
        if (platform::fs::renameFile(OemNameToPath(from), OemNameToPath(to)) != 0) ok = false;
        if (!ok) break;
    }
    if (ok) return 0;
    while (done > 0) {
        --done;
        platform::fs::renameFile(OemNameToPath(moves[done].second),
                                 OemNameToPath(moves[done].first));
    }
    // The index list already holds the new names, so the table is opened again to write the old
    // ones back. If it cannot be opened, this step is skipped.
    if (const uint8_t back = openAside(oldFull, key, keyValue); back != 0) {
        nameIndexesAfter(back, oldFileName);
        CloseRelationsFrom(back);
    }
    SetEngineError(kErrCannotOpen, newFull);
    return -1;
}

}  // namespace vortelle

RYN_EXPORT int16_t RynRenameDatFile(const char* oldName, const char* newName, const char* key,
                                    uint32_t keyValue) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        const std::string from = FileNameIn(oldName);
        const std::string to = FileNameIn(newName);
        // A nil, empty or overlong name arrives here as an empty text.
        if (from.empty() || to.empty()) return -1;
        return FileSetRename(from, to, TextIn(key).substr(0, 10), keyValue);
    });
}

RYN_EXPORT int16_t RynDeleteDatFile(const char* fileName, const char* key, uint32_t keyValue) {
    return Guarded<int16_t>(-20, [&]() -> int16_t {
        const std::string name = FileNameIn(fileName);
        if (name.empty()) return -20;
        int16_t error = 0;
        if (DeleteTableFiles(name, TextIn(key).substr(0, 10), keyValue, error, 1, 0)) return 0;
        // A wrong key is told apart as -12; other failures give -20.
        return error == kErrWrongCode ? -12 : -20;
    });
}

RYN_EXPORT int16_t RynRegisterModifications() {
    return Guarded<int16_t>(0, [&]() -> int16_t {
        // Comes before the bulk test, so the heartbeat goes out during bulk work too.
        NetHeartbeat();
        if (BulkFlag != 0) return 0;
        // The shared locks cursors took at their creation would hide every change.
        for (int n = 1; n <= kMaxCursors; ++n) {
            TableCursor* c = CursorOf(n);
            if (c == nullptr || c->sharedLock == 0) continue;
            // The mark is cleared even when the relation is gone; the locks are not taken again
            // here.
            c->sharedLock = 0;
            if (CursorRelation(*c) != nullptr) NetUnlockShared(c->relation);
        }
        uint32_t checked = 0;
        int16_t changed = 0;
        for (int n = 1; n <= kMaxCursors; ++n) {
            const TableCursor* c = CursorOf(n);
            if (c == nullptr) continue;
            // Relation r is bit r, so relation 3 adds 8. The set joins the cursor's own relation
            // with those it reads along or uses in formulas.
            const uint32_t set = c->readAlongSet | c->formulaRelations | c->embeddedRelations |
                                 c->ownRelations | (uint32_t{1} << c->relation);
            for (uint8_t r = 1; r <= kMaxTables; ++r) {
                if (!BitIn(set, r) || BitIn(checked, r) || TableOf(r) == nullptr) continue;
                // Several cursors may share a relation; it is polled once per call and counted
                // once in the result.
                BitInclude(checked, r);
                uint32_t counter = 0;
                int32_t records = 0;
                uint16_t indexes = 0;
                if (!NetPollChanges(r, counter, records, indexes)) continue;
                if (StorageHooks.NetChangeHook != nullptr)
                    StorageHooks.NetChangeHook(NetOwnerSlot(r), counter, records, indexes);
                NotifyCursorsOfChange(r, 0);
                ++changed;
            }
        }
        for (int n = 1; n <= kMaxCursors; ++n) {
            TableCursor* c = CursorOf(n);
            if (c == nullptr || c->pendingAppends.empty() || CursorRelation(*c) == nullptr)
                continue;
            // Without the exclusive lock the appends stay pending for a later poll. Flushed
            // appends do not add to the returned count.
            if (!NetTryLockExclusive(c->relation)) continue;
            FlushPendingAppends(n);
            c->dirty = 1;
            NetUnlockExclusive(c->relation);
        }
        return changed;
    });
}
