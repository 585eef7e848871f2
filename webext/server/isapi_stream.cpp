/*
 * Joins two sources of body bytes under one running `position`, which picks the source for each
 * read; writes bypass that state and go straight to the callback.
 */
#include "webext/server/isapi_stream.h"

#include <algorithm>
#include <cstring>

namespace kep {

TIsapiStream::TIsapiStream(ExtensionConnectionId connection, WriteClientProc writeClient,
                           ReadClientProc readClient, const uint8_t* data, uint32_t available)
    : connection(connection),
      writeClient(writeClient),
      readClient(readClient),
      data(data),
      available(data ? available : 0) {}

void TIsapiStream::ReadHuge(void* buf, int32_t n) {
    if (n <= 0) return;
    auto* out = static_cast<uint8_t*>(buf);
    uint32_t done = 0;
    const auto wanted = static_cast<uint32_t>(n);
    // With 100 bytes available and `position` 90, a read of 30 copies 10 here and asks the
    // callback for 20.
    if (position < available) {
        done = std::min(wanted, available - position);
        std::memcpy(out, data + position, done);
    }
    while (done < wanted && readClient) {
        uint32_t got = wanted - done;
        if (!readClient(connection, out + done, &got) || got == 0) break;
        // The clamp keeps `done` within `wanted` even if the callback reports more than it was
        // asked for.
        done += std::min(got, wanted - done);
    }
    // Counts only bytes received, not the zero fill.
    position += done;
    if (done < wanted) {
        std::memset(out + done, 0, wanted - done);
        Error(stReadError, 0);
    }
}

void TIsapiStream::WriteHuge(const void* buf, int32_t n) {
    if (n <= 0) return;
    uint32_t bytes = static_cast<uint32_t>(n);
    // A short count is an error too; the remainder is not retried.
    if (!writeClient || !writeClient(connection, buf, &bytes, EXTENSION_IO_SYNC) ||
        bytes < static_cast<uint32_t>(n)) {
        Error(stWriteError, stWriteError);
    }
}

}  // namespace kep
