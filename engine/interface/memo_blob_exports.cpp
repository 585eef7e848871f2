// Exports that stream memo texts and blobs in blocks (Init, Block calls, Done; one reading
// and one writing transfer per kind at a time), and the continuous read of a table.

#include <cstring>

#include "engine/formula/evaluator.h"
#include "engine/formula/memo_functions.h"
#include "engine/formula/tokenizer.h"
#include "engine/interface/export_support.h"
#include "engine/interface/relation_layer.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/field_values.h"
#include "engine/storage/memo_file.h"
#include "engine/storage/netware.h"
#include "engine/storage/oem_code_page.h"
#include "engine/storage/records.h"
#include "engine/storage/state_stack.h"

using namespace vortelle;

namespace {

// Each transfer begins with an Init that resolves a field reference against a cursor, and the
// block calls then work on the shared transfer state without naming a table. A writing transfer
// changes the field only in its Done call, which resolves the reference again and stores the new
// chain through storeReference. Blob transfers also hold the relation's memo and blob lock from
// Init to Done. The continuous read parks a cursor's state on the engine's stack at its start and
// takes it back at its end. The limit of 32767 is the largest count the 16-bit signed results can
// carry.
constexpr uint16_t kMaxBlock = 32767;

// What resolveField found: the relation that holds the field, the field's number from 1, and the
// chain reference it has now. It is filled only on success.
struct FieldRef {
    uint8_t relation = 0;
    uint16_t field = 0;
    uint32_t position = 0;
};

// The state of the four transfers.
struct Transfers {
    bool memoGet = false;
    bool memoPut = false;
    // Set by the first block that is not empty. Done needs it to tell a write that failed from one
    // that was given no text.
    bool memoPutText = false;
    bool blobGet = false;
    // Remembered because RynTableDoneGetBlob gets no table, yet must release the lock on the right
    // relation.
    uint8_t blobGetRelation = 0;
    bool blobPut = false;
    uint8_t blobPutRelation = 0;
    // The length announced at Init, by which Done tells an empty blob from a failed write.
    uint32_t blobPutLength = 0;
};
Transfers transfers;

// Resolves a memo (7) or blob (11) field reference of the table: 0, -7 or -23.
int16_t resolveField(TableCursor& c, const char* reference, uint16_t expected, FieldRef& ref) {
    std::string text = TextIn(reference);
    // A second spelling is accepted: with a closing minus, underscores stand for dots, so
    // ORDERS_NOTE- is read as ORDERS.NOTE. Without the minus, underscores stay part of the name.
    if (text.size() > 1 && text.back() == '-' && text.find('_') != std::string::npos) {
        text.pop_back();
        for (char& ch : text) {
            if (ch == '_') ch = '.';
        }
    }
    TableDesc& t = *CursorRelation(c);
    const uint8_t before = CurrentTable;
    // Names without a relation are looked up in the current table, so the cursor's relation takes
    // that place until the end of the method, where both outcomes restore it.
    CurrentTable = c.relation;
    uint32_t mask = 0;
    std::string tokens = text;
    int16_t result = 0;
    if (tokens.empty() || Tokenize(tokens, mask) != 0 || tokens.empty()) {
        result = -7;
    } else {
        uint8_t* own = t.recordBuffer;
        // The evaluation reads fields from the relation's record buffer. Lending it the cursor's
        // record makes the reference come from the row this cursor shows; the relation's own
        // buffer is put back straight after.
        t.recordBuffer = c.record.data();
        // Cleared so that a slot left by an earlier evaluation is not taken for the result of this
        // one.
        MemoRefSlot = 0;
        uint16_t type = 0;
        const int16_t status = EvaluateToResult(tokens, type);
        t.recordBuffer = own;
        const TableDesc* holder = TableOf(MemoRefSlot);
        // The evaluation must succeed, give the expected type and leave a reference to an existing
        // field. An expression that only computes a text has no field to stream and ends here.
        if (status > 0 || type != expected || holder == nullptr || MemoRefField == 0 ||
            MemoRefField > holder->fields.size()) {
            result = -23;
        } else {
            ref.relation = MemoRefSlot;
            ref.field = MemoRefField;
            ref.position = MemoRefValue;
            // A field of this name stands for the memo text in memory, so its stored value is
            // replaced by the marker for that text.
            if (CleanNameStr(holder->fields[ref.field - 1].nameText()) == "RAMTEXT")
                ref.position = kMemoInRamText;
        }
    }
    CurrentTable = before;
    return result;
}

// The field takes the new memo or blob `written` in place of ref.position.  In the table's
// own record the chain it replaces goes as the cursor's draft allows (a cancel gives back the
// new one instead).  A field of another relation lives in that relation's record buffer,
// which its user writes: as with a formula's memo write, the draft of an edit there takes
// it, or else the stored record keeps its chain until a write of that buffer replaces it.
void storeReference(TableCursor& c, const FieldRef& ref, uint32_t written, uint8_t type) {
    if (ref.relation != c.relation) {
        StoreFieldChain(ref.relation, ref.field, ref.position, written, false);
        return;
    }
    const TableDesc& t = *TableOf(ref.relation);
    // The record takes the new reference before the old chain is released. An unchanged reference
    // releases nothing, since that chain is still the one in use.
    SetFieldWord(ref.field, c.record.data(), t.fields.data(), written);
    if (written != ref.position) ReleaseReplacedChain(c, ref.field, type, ref.position);
}

// Null covers both a bad handle and a cursor whose relation is gone, so callers may use the
// relation unchecked.
TableCursor* cursorWithRelation(TableHdl table) {
    TableCursor* c = CursorOf(table);
    return c != nullptr && CursorRelation(*c) != nullptr ? c : nullptr;
}

}  // namespace

// ---- Memo ---------------------------------------------------------------------------------

RYN_EXPORT int32_t RynTableInitGetMemo(TableHdl table, const char* field) {
    return Guarded<int32_t>(-1, [&]() -> int32_t {
        TableCursor* c = cursorWithRelation(table);
        if (c == nullptr) return kBadTable;
        FieldRef ref;
        const int16_t error = resolveField(*c, field, kValueMemo, ref);
        if (error != 0) return error;
        // References above 0x7FFFFF are refused, except the marker for the text in memory, which
        // is no place in a file.
        if (ref.position > 0x7FFFFF && ref.position != kMemoInRamText) return -1;
        if (transfers.memoGet) MemoGetDone();
        // MemoGetInit reports failure through MemoStatus, so an older error must be cleared before
        // the call.
        MemoStatus = 0;
        const uint32_t length = MemoGetInit(ref.relation, ref.position);
        if (MemoStatus != 0) {
            MemoGetDone();
            return -1;
        }
        transfers.memoGet = true;
        return static_cast<int32_t>(length);
    });
}

RYN_EXPORT int16_t RynTableGetMemoBlock(void* buffer, uint16_t size) {
    return Guarded<int16_t>(kRefused, [&]() -> int16_t {
        if (!transfers.memoGet) return kRefused;
        if (buffer == nullptr) return kNotUsable;
        // A larger request is cut, not refused: 40000 asks for 32767. The caller has to go by the
        // returned count.
        const auto n = static_cast<int16_t>(std::min<uint16_t>(size, kMaxBlock));
        auto* bytes = static_cast<char*>(buffer);
        const auto got = static_cast<int16_t>(MemoGetBlock(n, bytes));
        // Memo texts are kept in the OEM code page and leave in ANSI, byte for byte.
        for (int16_t i = 0; i < got; ++i)
            bytes[i] = static_cast<char>(OemToAnsiChar(static_cast<uint8_t>(bytes[i])));
        return got;
    });
}

RYN_EXPORT void RynTableDoneGetMemo(void) {
    GuardedVoid([] {
        // Without an open transfer this does nothing, so a repeated call does no harm.
        if (!transfers.memoGet) return;
        MemoGetDone();
        transfers.memoGet = false;
    });
}

RYN_EXPORT int16_t RynTableInitPutMemo(TableHdl table, const char* field) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = cursorWithRelation(table);
        if (c == nullptr) return kBadTable;
        FieldRef ref;
        const int16_t error = resolveField(*c, field, kValueMemo, ref);
        if (error != 0) return error;
        if (MemoPutInit(ref.relation) != 0) return -25;
        transfers.memoPut = true;
        transfers.memoPutText = false;
        // Stays raised until Done lowers it, so an Init that returned 0 needs its Done.
        BulkFlag = 1;
        return 0;
    });
}

RYN_EXPORT int16_t RynTablePutMemoBlock(const void* buffer, uint16_t size) {
    return Guarded<int16_t>(kRefused, [&]() -> int16_t {
        if (!transfers.memoPut) return kRefused;
        // Unlike reading, a block that is too long is refused, because cutting it would lose text
        // unnoticed.
        if (size > kMaxBlock || (buffer == nullptr && size != 0)) return kNotUsable;
        if (size == 0) return 0;
        transfers.memoPutText = true;
        // Converted in a copy, as the caller's buffer is constant.
        std::string oem(static_cast<const char*>(buffer), size);
        for (char& ch : oem) ch = static_cast<char>(AnsiToOemChar(static_cast<uint8_t>(ch)));
        return MemoPutBlock(static_cast<int16_t>(size), oem.data());
    });
}

RYN_EXPORT int16_t RynTableDonePutMemo(TableHdl table, const char* field) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = cursorWithRelation(table);
        // A bad handle returns before the transfer is touched, so Done can be called again with
        // the right one.
        if (c == nullptr) return kBadTable;
        if (!transfers.memoPut) return kRefused;
        FieldRef ref;
        const int16_t error = resolveField(*c, field, kValueMemo, ref);
        // The transfer ends before the error check, so an unresolved field closes it as well.
        transfers.memoPut = false;
        BulkFlag = 0;
        if (error != 0) {
            MemoPutInit(ref.relation);  // drops the collected text
            return error;
        }
        MemoStatus = 0;
        // The reference resolved just now goes in, and the new one comes back. If text was sent
        // and the same reference other than 0 returns, the write counts as failed: 120 in and 120
        // out gives -25.
        const uint32_t written = MemoPutDone(ref.relation, ref.position);
        // A failed write keeps the old text and the field its reference.
        if (MemoStatus != 0 || (transfers.memoPutText && written == ref.position && written != 0))
            return -25;
        // Only a text in memory that stays there needs no store.
        if (written != ref.position || ref.position != kMemoInRamText)
            storeReference(*c, ref, written, kFieldM);
        // Comes after the store, so cursors that read again find the new reference.
        NotifyCursorsOfChange(ref.relation, table);
        return 0;
    });
}

// ---- Blob ---------------------------------------------------------------------------------

RYN_EXPORT int32_t RynTableInitGetBlob(TableHdl table, const char* field) {
    return Guarded<int32_t>(-1, [&]() -> int32_t {
        TableCursor* c = cursorWithRelation(table);
        if (c == nullptr) return kBadTable;
        FieldRef ref;
        const int16_t error = resolveField(*c, field, kValueBlob, ref);
        if (error != 0) return error;
        // A read left open is ended first, and its lock goes back on its own relation, which may
        // differ from the new one.
        if (transfers.blobGet) {
            BlobGetDone();
            NetUseNamedLock(transfers.blobGetRelation, kNamedLockMemoBlob, false, false);
        }
        // Taken before the blob is opened and kept across the block calls, until Done or a new
        // Init gives it back.
        NetUseNamedLock(ref.relation, kNamedLockMemoBlob, true, false);
        transfers.blobGet = true;
        transfers.blobGetRelation = ref.relation;
        BlobStatus = 0;
        const uint32_t length = BlobGetInit(ref.relation, ref.position);
        if (BlobStatus != 0) {
            // A blob that cannot be read is not an empty one: the error names the file, and
            // the transfer ends here.
            BlobGetDone();
            NetUseNamedLock(ref.relation, kNamedLockMemoBlob, false, false);
            transfers.blobGet = false;
            return -1;
        }
        return static_cast<int32_t>(length);
    });
}

RYN_EXPORT int16_t RynTableGetBlobBlock(void* buffer, uint16_t size) {
    return Guarded<int16_t>(kRefused, [&]() -> int16_t {
        if (!transfers.blobGet) return kRefused;
        if (buffer == nullptr) return kNotUsable;
        // Blob bytes are passed on unchanged; there is no code page conversion as with memos.
        return BlobGetBlock(static_cast<int16_t>(std::min<uint16_t>(size, kMaxBlock)), buffer);
    });
}

RYN_EXPORT void RynTableDoneGetBlob(void) {
    GuardedVoid([] {
        if (!transfers.blobGet) return;
        BlobGetDone();
        NetUseNamedLock(transfers.blobGetRelation, kNamedLockMemoBlob, false, false);
        transfers.blobGet = false;
    });
}

RYN_EXPORT int16_t RynTableInitPutBlob(TableHdl table, const char* field, uint32_t length) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = cursorWithRelation(table);
        if (c == nullptr) return kBadTable;
        FieldRef ref;
        const int16_t error = resolveField(*c, field, kValueBlob, ref);
        if (error != 0) return error;
        // A write left open is dropped and its lock released before the new lock is asked for.
        if (transfers.blobPut) {
            BlobPutAbandon();
            NetUseNamedLock(transfers.blobPutRelation, kNamedLockMemoBlob, false, false);
            transfers.blobPut = false;
        }
        // Without the lock no blob is written (the locking error is set).
        if (!NetTakeNamedLock(ref.relation, kNamedLockMemoBlob)) return -25;
        if (BlobPutInit(ref.relation, length) != 0) {
            NetUseNamedLock(ref.relation, kNamedLockMemoBlob, false, false);
            return -25;
        }
        // Reached only with the lock held and the write begun, so after a failed Init the block
        // calls are refused.
        transfers.blobPut = true;
        transfers.blobPutRelation = ref.relation;
        transfers.blobPutLength = length;
        return 0;
    });
}

RYN_EXPORT int16_t RynTablePutBlobBlock(const void* buffer, uint16_t size) {
    return Guarded<int16_t>(kRefused, [&]() -> int16_t {
        if (!transfers.blobPut) return kRefused;
        if (size > kMaxBlock || (buffer == nullptr && size != 0)) return kNotUsable;
        if (size == 0) return 0;
        // The count comes back to the caller; ImportBlobFile compares it with the size it sent.
        return BlobPutBlock(static_cast<int16_t>(size), buffer);
    });
}

RYN_EXPORT int16_t RynTableDonePutBlob(TableHdl table, const char* field) {
    return Guarded<int16_t>(-25, [&]() -> int16_t {
        TableCursor* c = cursorWithRelation(table);
        if (c == nullptr) return kBadTable;
        if (!transfers.blobPut) return kRefused;
        FieldRef ref;
        const int16_t error = resolveField(*c, field, kValueBlob, ref);
        transfers.blobPut = false;
        // Cleared here so that the check below sees what BlobPutDone reports.
        BlobStatus = 0;
        if (error != 0) {
            // Nothing is stored: the blob written so far is dropped.
            BlobPutAbandon();
            NetUseNamedLock(transfers.blobPutRelation, kNamedLockMemoBlob, false, false);
            return error;
        }
        // A result of 0 is right only for a blob announced as empty: with a length of 0 it is
        // stored, with 500 it is a failure.
        const uint32_t written = BlobPutDone();
        // A failed write keeps the old blob and the field its reference.
        const bool failed = BlobStatus != 0 || (written == 0 && transfers.blobPutLength != 0);
        // Stored while the lock is still held; the release below follows on success and failure
        // alike.
        if (!failed) storeReference(*c, ref, written, kFieldP);
        NetUseNamedLock(transfers.blobPutRelation, kNamedLockMemoBlob, false, true);
        if (failed) return -25;
        NotifyCursorsOfChange(ref.relation, table);
        return 0;
    });
}

// ---- Continuous read ------------------------------------------------------------------------

RYN_EXPORT int16_t RynTableStartContinousRead(TableHdl table) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        TableCursor* c = cursorWithRelation(table);
        if (c == nullptr) return kBadTable;
        // A second start succeeds without pushing again, because the end pops only one set of
        // values.
        if (c->continuousRead != 0) return 0;
        // RynTableEndContinousRead pops these values in the reverse order, so a change to this
        // list must be mirrored there. Whatever else uses the stack in between has to leave it as
        // it found it.
        StackPush(c->recNo);
        StackPush(c->key);
        StackPush(c->record.data(), static_cast<uint16_t>(c->record.size()));
        StackPush(c->accessPath);
        StackPush(c->indexNo);
        StackPush(CurrentTable);
        SelectRelation(c->relation);
        // The set is kept in the cursor so that the end unlocks exactly what was locked here, even
        // if the cursor's relations change meanwhile.
        c->readLockSet = c->ownRelations | c->formulaRelations | c->readAlongSet;
        NetLockSharedSet(c->readLockSet);
        BulkFlag = 1;
        // Not among the saved values, so the end does not bring the flag back.
        c->dirty = 0;
        c->continuousRead = 1;
        return 0;
    });
}

RYN_EXPORT int16_t RynTableEndContinousRead(TableHdl table) {
    return Guarded<int16_t>(kBadTable, [&]() -> int16_t {
        TableCursor* c = cursorWithRelation(table);
        if (c == nullptr) return kBadTable;
        // Without a start there is nothing of this cursor on the stack, and popping would take
        // another user's values.
        if (c->continuousRead == 0) return 0;
        uint8_t current = 0;
        StackPop(current);
        // The relation that was current may have been closed since; then the present selection
        // stays.
        if (TableOf(current) != nullptr) SelectRelation(current);
        StackPop(c->indexNo);
        StackPop(c->accessPath);
        // The length is taken from the record itself, so its size must not change between start
        // and end, or the pops after it would be misaligned.
        StackPop(c->record.data(), static_cast<uint16_t>(c->record.size()));
        StackPop(c->key);
        StackPop(c->recNo);
        NetUnlockSharedSet(c->readLockSet);
        BulkFlag = 0;
        c->continuousRead = 0;
        return 0;
    });
}
