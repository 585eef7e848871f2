// Exports that create, delete and rebuild the indexes of an open relation.

#include <cstring>

#include "engine/interface/export_support.h"
#include "engine/interface/host_progress.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/btrees.h"
#include "engine/storage/field_values.h"
#include "engine/storage/index_files.h"
#include "engine/storage/index_keys.h"
#include "engine/storage/netware.h"
#include "engine/storage/tables.h"

using namespace vortelle;

namespace {

// True when two neighbouring keys of the index have equal parts.
bool hasDuplicateKeys(uint8_t rltn, uint8_t i) {
    TableDesc& t = *TableOf(rltn);
    // The walk below overwrites the relation's key buffer, so its content is saved here and put
    // back at the end.
    const KeyBuffer saved = t.keyBuffer;
    const uint8_t* parts = IndexKeyDef(*t.indexes[i]);
    bool duplicate = false;
    if (IndexFirst(rltn, i) == 0) {
        KeyBuffer previous = t.keyBuffer;
        // Keys come in index order, which puts equal ones side by side; comparing each key with
        // the one before is enough. An index with fewer than two keys has no duplicates.
        while (!duplicate && IndexNext(rltn, i) == 0) {
            duplicate = KeysMatch(previous.data(), t.keyBuffer.data(), parts);
            previous = t.keyBuffer;
        }
    }
    t.keyBuffer = saved;
    return duplicate;
}

}  // namespace

// Returns 0 when the index was made as asked and 1 when it was made but had to give up being
// unique. -16 means that it was not made or that the later change could not be locked, -32 that it
// was made but is not ready.
RYN_EXPORT int16_t RynRltnCreateIndex(uint8_t rltn, const char* name, const char* description,
                                      uint8_t unique, RynProgressProc progress) {
    return Guarded<int16_t>(-16, [&]() -> int16_t {
        if (!RltnHdlValid(rltn)) return kBadRelation;
        const std::string indexName = TextIn(name);
        // Must outlive the creation below, since its destructor puts the previous procedure back.
        // Without a host procedure, proc() is null and DefaultProgress is used instead.
        HostProgress host(progress);
        const int16_t number = CreateIndexFromDescription(true, rltn, TextIn(description),
                                                          indexName, unique, host.proc());
        if (number < 1) return -16;
        TableDesc& t = *TableOf(rltn);
        const auto i = static_cast<uint8_t>(number);
        if (!IndexReady(rltn, i, false)) return -32;
        if (unique == 0 || !hasDuplicateKeys(rltn, i)) return 0;
        // The index stays, but as one that allows equal keys.
        IndexDesc& index = *t.indexes[i];
        SetKeyPart(IndexKeyDef(index), kMaxKeyParts - 1, KeyPart{0, 0, 0});
        index.unique = 0;
        if (!LockForChange(rltn)) return -16;  // the locking error is set
        StoreIndexHeader(rltn, i);
        NetUnlockExclusive(rltn);
        // The error is set although the index exists, so that a result of 1 comes with its reason.
        SetEngineError(kErrDuplicate, index.fileName);
        return 1;
    });
}

RYN_EXPORT int16_t RynRltnDeleteIndex(uint8_t rltn, const char* name) {
    return Guarded<int16_t>(-16, [&]() -> int16_t {
        if (!RltnHdlValid(rltn)) return kBadRelation;
        const int16_t found = IndexNumberByName(rltn, TextIn(name));
        if (found < 1) return -16;
        const auto i = static_cast<uint8_t>(found);
        // An operation reporting its progress may be building or walking the index.
        if (HostProgress::Running()) {
            SetEngineError(kErrIndexInUse, TableOf(rltn)->indexes[i]->fileName);
            return -27;
        }
        // A cursor that walks the relation by this index blocks the deletion; cursors on other
        // indexes or access paths do not.
        for (int n = 1; n <= kMaxCursors; ++n) {
            const TableCursor* c = CursorOf(n);
            if (c != nullptr && c->relation == rltn && c->accessPath == kPathIndex &&
                c->indexNo == i) {
                SetEngineError(kErrIndexInUse, TableOf(rltn)->indexes[i]->fileName);
                return -27;
            }
        }
        if (DeleteIndex(rltn, i) != 0) return -16;
        // The indexes behind the deleted one move down by one, and cursors must follow: after
        // index 2 is deleted, a cursor on index 4 continues on 3. No cursor can stand on the
        // deleted number, as the loop above has ruled that out.
        for (int n = 1; n <= kMaxCursors; ++n) {
            TableCursor* c = CursorOf(n);
            if (c != nullptr && c->relation == rltn && c->accessPath == kPathIndex &&
                c->indexNo > i) {
                --c->indexNo;
            }
        }
        return 0;
    });
}

RYN_EXPORT int16_t RynRltnRefreshIndex(uint8_t rltn, const char* name, RynProgressProc progress) {
    return Guarded<int16_t>(-1, [&]() -> int16_t {
        if (!RltnHdlValid(rltn)) return kBadRelation;
        HostProgress host(progress);
        const ProgressProcType proc = host.proc() != nullptr ? host.proc() : DefaultProgress;
        // Both are cleared so that the result computed at the end stems from this call and not
        // from an earlier operation.
        IndexStatus = 0;
        BTreeError = 0;
        if (name != nullptr) {
            const int16_t found = IndexNumberByName(rltn, TextIn(name));
            if (found < 1) return -37;
            RebuildIndex(rltn, static_cast<uint8_t>(found), true, proc, 0, 0);
        } else {
            // A null name means every index of the relation, followed by those of the open tables
            // its R fields link to. The first BTreeError ends the round.
            RebuildAllIndexes(rltn, proc);
            const TableDesc& t = *TableOf(rltn);
            for (const FieldDesc& field : t.fields) {
                if (BTreeError != 0) break;
                if (field.fieldType() != kFieldR) continue;
                // The link table the R field names (byte 38 of its link data).
                const uint8_t linked = field.name[36];
                if (linked != rltn && TableOf(linked) != nullptr) RebuildAllIndexes(linked, proc);
            }
        }
        // IndexStatus takes precedence over BTreeError. The code is returned negated, so a status
        // of 34 gives -34 and 0 means success.
        const uint16_t status = IndexStatus != 0 ? IndexStatus : BTreeError;
        return static_cast<int16_t>(-static_cast<int32_t>(status));
    });
}
