#pragma once
// The answer of one request, kept while the request holds the service's turn and sent to
// the client after it has let the turn go: a client that takes its bytes slowly, or not at
// all, then holds up no other request.  Up to kMemoryBytes stay in memory, more goes to an
// unnamed file in the temporary folder ($TMPDIR, else /tmp), up to kFileBytes.  An answer
// larger than that, or one whose file cannot be made or written, goes to the client from
// there on as it is written (what was kept first), as an unkept answer does.
//
// Reads take the request body from the client's stream.

#include <cstdint>
#include <memory>
#include <string>

#include "webext/server/isapi_stream.h"

namespace kep {

class TAnswerSpool : public TClientStream {
public:
    static constexpr std::size_t kMemoryBytes = std::size_t(1) << 20;
    static constexpr std::uint64_t kFileBytes = std::uint64_t(256) << 20;

    explicit TAnswerSpool(THugeStream* client);
    ~TAnswerSpool() override;
    TAnswerSpool(const TAnswerSpool&) = delete;
    TAnswerSpool& operator=(const TAnswerSpool&) = delete;

    void ReadHuge(void* buf, int32_t n) override;
    void WriteHuge(const void* buf, int32_t n) override;

    // Sends what is kept to the client and writes through from now on.  False when the
    // client took not all of it (it has gone), or the kept bytes could not be read back.
    bool Deliver();
    // Whether the answer is kept in a file (it outgrew the memory).
    bool InFile() const { return file >= 0; }

private:
    bool keepInFile(const char* data, std::size_t n);
    void takeClientStatus();

    std::unique_ptr<THugeStream> client;
    std::string memory;
    int file = -1;
    std::uint64_t fileBytes = 0;
    bool through = false;  // writes go straight to the client
};

}  // namespace kep
