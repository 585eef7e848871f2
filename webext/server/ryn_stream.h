#pragma once
// Streams over the engine's block transfer of one memo or blob field, so that texts,
// pictures and plain copies read and write a field like a file.  Forward only; the engine
// keeps one transfer of each kind at a time, so only one such stream may be open at once.

#include <cstdint>
#include <string>

#include "vortelle.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

class TRynStream : public THugeStream {
public:
    static constexpr int kChunk = 16384;

    TRynStream(TableHdl table, const char* fieldName);
    ~TRynStream() override = default;

    int32_t GetPos() override { return position; }
    int32_t GetSize() override { return size; }
    // Forward only: reads and drops, or writes zero bytes, up to `pos`; backwards throws.
    void Seek(int32_t pos) override;
    void Truncate() override { Error(stReadError, 0); }
    void ReadHuge(void* buf, int32_t n) override;
    void WriteHuge(const void* buf, int32_t n) override;

    virtual int16_t GetBlock(void* buf, uint16_t n) = 0;
    virtual int16_t PutBlock(const void* buf, uint16_t n) = 0;

    TableHdl Table() const { return table; }
    const char* FieldName() const { return fieldName.c_str(); }
    bool IsReading() const { return mode == TFileStream::omRead; }
    bool IsWriting() const { return mode == TFileStream::omWrite; }

protected:
    void Start(int openMode, int16_t (*putInit)(TRynStream&, uint32_t),
               int32_t (*getInit)(TRynStream&), uint32_t declaredSize);
    void Finish(void (*getDone)(), int16_t (*putDone)(TableHdl, const char*));

    TableHdl table;
    int32_t position = 0;
    int32_t size = 0;
    std::string fieldName;
    int16_t mode = 0;
};

class TRynMemoStream : public TRynStream {
public:
    // omCreate or omWrite write, omRead reads; any other mode is an error (-2).
    TRynMemoStream(TableHdl table, const char* fieldName, int mode);
    ~TRynMemoStream() override;
    int16_t GetBlock(void* buf, uint16_t n) override;
    int16_t PutBlock(const void* buf, uint16_t n) override;
};

class TRynBlobStream : public TRynStream {
public:
    // As the memo stream; `declaredSize` is the number of bytes that will be written.
    TRynBlobStream(TableHdl table, const char* fieldName, int mode, uint32_t declaredSize = 0);
    ~TRynBlobStream() override;
    int16_t GetBlock(void* buf, uint16_t n) override;
    int16_t PutBlock(const void* buf, uint16_t n) override;
};

}  // namespace kep
