/*
 * Keeps rings as bytes in a pipe, so that one made before Wait still ends it.
 */
#include "platform/isapi/doorbell.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform::isapi {

Doorbell::Doorbell() {
    int ends[2];
    // Both ends then stay -1, which Valid() reports.
    if (::pipe2(ends, O_CLOEXEC) != 0) return;
    read_ = ends[0];
    write_ = ends[1];
    ::fcntl(write_, F_SETFL, ::fcntl(write_, F_GETFL) | O_NONBLOCK);
}

Doorbell::~Doorbell() {
    if (read_ >= 0) ::close(read_);
    if (write_ >= 0) ::close(write_);
}

void Doorbell::Ring() {
    const char ring = 1;
    // Only EINTR is retried: on a full pipe (EAGAIN) the ring is dropped, and the ringer does not
    // block.
    while (::write(write_, &ring, 1) < 0 && errno == EINTR) {
    }
}

void Doorbell::Wait() {
    char ring;
    while (::read(read_, &ring, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace platform::isapi
