#pragma once
// The stream of one web-server request: writes go to the client, reads take the request
// body (the part the server pre-read, then the rest from the server).

#include <cstdint>

#include "platform/isapi/extension_control_block.h"
#include "webext/foundation/wk_stream.h"

namespace kep {

// A stream to a client: no position or size of its own, both are 0.
class TClientStream : public THugeStream {
public:
    int32_t GetPos() override { return 0; }
    int32_t GetSize() override { return 0; }
    void Seek(int32_t) override {}
    void Truncate() override {}
};

class TIsapiStream : public TClientStream {
public:
    TIsapiStream(ExtensionConnectionId connection, WriteClientProc writeClient,
                 ReadClientProc readClient, const uint8_t* data, uint32_t available);

    // Body bytes in order; bytes beyond the end of the body read as zeros, with a read error.
    void ReadHuge(void* buf, int32_t n) override;
    // To the client; a client that is gone gives a write error.
    void WriteHuge(const void* buf, int32_t n) override;
    virtual int Reserved() { return 0; }  // as in TStreamStream: only answers 0

    uint32_t BytesTaken() const { return position; }

private:
    ExtensionConnectionId connection;
    WriteClientProc writeClient;
    ReadClientProc readClient;
    const uint8_t* data;
    uint32_t available;
    uint32_t position = 0;
};

}  // namespace kep
