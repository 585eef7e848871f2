/*
 * Carries one memo or blob field through the engine's block calls behind the ordinary stream
 * interface. A derived constructor calls Start, which sets the mode only when the engine has
 * accepted the transfer. ReadHuge and WriteHuge cut each request into blocks for GetBlock and
 * PutBlock and advance the shared position. The destructor calls Finish, which closes just the
 * kind of transfer that the mode shows as open.
 */
#include "webext/server/ryn_stream.h"

#include <algorithm>

#include "webext/foundation/wk_object.h"

namespace kep {

TRynStream::TRynStream(TableHdl table, const char* name)
    : table(table), fieldName(name ? name : "") {}

void TRynStream::ReadHuge(void* buf, int32_t n) {
    // The sum is formed in 64 bits, so a large request near the end of the int32 range cannot wrap
    // around and pass the size test.
    if (!IsReading() || n < 0 || position + static_cast<int64_t>(n) > size) Error(stReadError, 1);
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        // A block length must fit uint16_t. A request of 40000 bytes is passed on as 16384, 16384
        // and 7232.
        const auto chunk = static_cast<uint16_t>(std::min<int32_t>(n, kChunk));
        const int16_t r = IsReading() ? GetBlock(p, chunk) : -1;
        if (r < 0 && IsReading()) Error(stReadError, r);
        // A failed block is filled with zeros, so the caller's buffer has defined contents even
        // after an error.
        if (r < 0) std::fill(p, p + chunk, '\0');
        position += chunk;
        p += chunk;
        n -= chunk;
    }
}

void TRynStream::WriteHuge(const void* buf, int32_t n) {
    if (!IsWriting()) {
        Error(stWriteError, 1);
        return;
    }
    const auto* p = static_cast<const char*>(buf);
    while (n > 0) {
        const auto chunk = static_cast<uint16_t>(std::min<int32_t>(n, kChunk));
        const int16_t r = PutBlock(p, chunk);
        if (r < 0) Error(stWriteError, r);
        position += chunk;
        p += chunk;
        n -= chunk;
    }
}

void TRynStream::Seek(int32_t pos) {
    if (pos < position) throw TXBase("TRynStream does not support backward seek.");
    // One byte serves as the target of skipped reads and as the zero that fills a written gap. In
    // a stream that was not opened, the position stays where it is.
    char byte = 0;
    if (IsReading()) {
        while (position < pos) ReadHuge(&byte, 1);
    } else if (IsWriting()) {
        while (position < pos) WriteHuge(&byte, 1);
    }
}

// Starts the transfer: `putInit` for omCreate and omWrite, `getInit` (the field's size)
// for omRead; any other mode is an error.
void TRynStream::Start(int openMode, int16_t (*putInit)(TRynStream&, uint32_t),
                       int32_t (*getInit)(TRynStream&), uint32_t declaredSize) {
    Reset();
    if (openMode == TFileStream::omCreate || openMode == TFileStream::omWrite) {
        // On failure the mode stays unset, and Finish then makes no closing call for a transfer
        // that never began.
        if (const int16_t r = putInit(*this, declaredSize)) {
            Error(stWriteError, r);
            return;
        }
        // Creating and writing are the same to the engine, so both are stored as one mode for
        // IsWriting to test.
        mode = TFileStream::omWrite;
    } else if (openMode == TFileStream::omRead) {
        const int32_t n = getInit(*this);
        if (n < 0) {
            Error(stReadError, n);
            return;
        }
        size = n;
        mode = TFileStream::omRead;
    } else {
        Error(stInitError, 0);
    }
}

// Ends the transfer; a failed put is a write error.
void TRynStream::Finish(void (*getDone)(), int16_t (*putDone)(TableHdl, const char*)) {
    if (IsReading()) getDone();
    if (IsWriting() && putDone(table, fieldName.c_str()) != 0) Error(stWriteError, 2);
    mode = 0;
    size = 0;
}

// ---- memo ----

TRynMemoStream::TRynMemoStream(TableHdl table, const char* name, int openMode)
    : TRynStream(table, name) {
    Start(
        openMode,
        [](TRynStream& s, uint32_t) { return RynTableInitPutMemo(s.Table(), s.FieldName()); },
        [](TRynStream& s) { return RynTableInitGetMemo(s.Table(), s.FieldName()); }, 0);
}

TRynMemoStream::~TRynMemoStream() {
    Finish(&RynTableDoneGetMemo, &RynTableDonePutMemo);
}

int16_t TRynMemoStream::GetBlock(void* buf, uint16_t n) {
    return RynTableGetMemoBlock(buf, n);
}

int16_t TRynMemoStream::PutBlock(const void* buf, uint16_t n) {
    // The length of a memo is not declared beforehand, so GetSize grows with the blocks handed
    // over.
    size += n;
    return RynTablePutMemoBlock(buf, n);
}

// ---- blob ----

TRynBlobStream::TRynBlobStream(TableHdl table, const char* name, int openMode,
                               uint32_t declaredSize)
    : TRynStream(table, name) {
    Start(
        openMode,
        [](TRynStream& s, uint32_t declared) {
            return RynTableInitPutBlob(s.Table(), s.FieldName(), declared);
        },
        [](TRynStream& s) { return RynTableInitGetBlob(s.Table(), s.FieldName()); }, declaredSize);
}

TRynBlobStream::~TRynBlobStream() {
    Finish(&RynTableDoneGetBlob, &RynTableDonePutBlob);
}

int16_t TRynBlobStream::GetBlock(void* buf, uint16_t n) {
    return RynTableGetBlobBlock(buf, n);
}

int16_t TRynBlobStream::PutBlock(const void* buf, uint16_t n) {
    return RynTablePutBlobBlock(buf, n);
}

}  // namespace kep
