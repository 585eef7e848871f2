/*
 * Holds back the bytes written for a client, first in a string, then in a file, until Deliver
 * sends them and switches for good to direct writing. Once the file exists the string no longer
 * grows, so sending the string first and the file second restores the order of writing. Client
 * errors are moved into the spool's own status.
 */
#include "webext/server/answer_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/paths/locations.h"

namespace kep {

namespace {

// An unnamed file open for reading and writing, gone when it is closed; -1 when none can be
// made.
int unnamedFile() {
    const std::string dir = platform::paths::temporaryDir().string();
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // A file system without unnamed files: a named one, removed at once.
    std::string name = dir + "/kep-answer-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
    return fd;
}

bool writeAll(int fd, const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        n -= static_cast<std::size_t>(done);
    }
    return true;
}

}  // namespace

TAnswerSpool::TAnswerSpool(THugeStream* client) : client(client) {}

// Does not deliver: bytes still kept are dropped. The client stream is owned and goes with the
// spool.
TAnswerSpool::~TAnswerSpool() {
    if (file >= 0) ::close(file);
}

void TAnswerSpool::ReadHuge(void* buf, int32_t n) {
    client->ReadHuge(buf, n);
    takeClientStatus();
}

void TAnswerSpool::WriteHuge(const void* buf, int32_t n) {
    if (n <= 0) return;
    const auto* data = static_cast<const char*>(buf);
    const auto size = static_cast<std::size_t>(n);
    if (!through) {
        // With 1000000 bytes in memory, a write of 100000 would pass 1048576 and goes whole to the
        // file; a following 10-byte write goes there too, although memory has room.
        if (file < 0 && memory.size() + size <= kMemoryBytes) {
            memory.append(data, size);
            return;
        }
        if (fileBytes + size <= kFileBytes && keepInFile(data, size)) return;
        // Too large to keep, or no room for it: what is kept goes out first.
        if (!Deliver()) return;
    }
    client->WriteHuge(data, n);
    takeClientStatus();
}

bool TAnswerSpool::keepInFile(const char* data, std::size_t n) {
    if (file < 0 && (file = unnamedFile()) < 0) return false;
    // A write cut short adds nothing: only the bytes counted are read back.
    if (!writeAll(file, data, n)) return false;
    fileBytes += n;
    return true;
}

bool TAnswerSpool::Deliver() {
    if (through) return GetStatus() == stOk;
    through = true;
    bool whole = true;
    if (!memory.empty()) {
        client->WriteHuge(memory.data(), static_cast<int32_t>(memory.size()));
        // The swap frees the string's storage, which clear() could keep.
        std::string().swap(memory);
        whole = client->GetStatus() == stOk;
    }
    if (file >= 0) {
        std::vector<char> chunk(64 * 1024);
        std::uint64_t at = 0;
        while (whole && at < fileBytes) {
            const std::size_t want =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), fileBytes - at));
            const ssize_t n = ::pread(file, chunk.data(), want, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            // Reaching the end before fileBytes also counts as a failure, as counted bytes are
            // then missing.
            if (n <= 0) {
                whole = false;
                Error(stReadError, 0);
                break;
            }
            client->WriteHuge(chunk.data(), static_cast<int32_t>(n));
            whole = client->GetStatus() == stOk;
            at += static_cast<std::uint64_t>(n);
        }
        ::close(file);
        file = -1;
    }
    // Must follow the checks above, because it resets the client status they read.
    takeClientStatus();
    return whole;
}

void TAnswerSpool::takeClientStatus() {
    if (client->GetStatus() != stOk) {
        Error(client->GetStatus(), client->GetErrorInfo());
        client->Reset();
    }
}

}  // namespace kep
