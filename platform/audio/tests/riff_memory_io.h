#pragma once
// An I/O procedure over a byte vector named in user[0], for reading and writing RIFF files
// in memory.  Like a disk file, it may seek past the end; reading there gives nothing and
// writing there fills the gap with zeros.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/riff_file.h"

namespace audio_testing {

inline long riffMemoryProc(platform::audio::RiffIoInfo* info,
                           platform::audio::RiffIoMessage message, intptr_t p1, intptr_t p2) {
    using platform::audio::RiffIoMessage;
    auto* bytes = reinterpret_cast<std::vector<uint8_t>*>(info->user[0]);
    switch (message) {
        case RiffIoMessage::Open:
            info->diskOffset = 0;
            return 0;
        case RiffIoMessage::Close:
            return 0;
        case RiffIoMessage::Read: {
            long n = std::max(0L, std::min<long>(p2, long(bytes->size()) - info->diskOffset));
            if (n > 0)
                std::memcpy(reinterpret_cast<void*>(p1), bytes->data() + info->diskOffset,
                            size_t(n));
            info->diskOffset += n;
            return n;
        }
        case RiffIoMessage::Write:
        case RiffIoMessage::WriteFlush: {
            size_t end = size_t(info->diskOffset + p2);
            if (bytes->size() < end) bytes->resize(end);
            std::memcpy(bytes->data() + info->diskOffset, reinterpret_cast<void*>(p1), size_t(p2));
            info->diskOffset += p2;
            return p2;
        }
        case RiffIoMessage::Seek: {
            long base = p2 == platform::audio::kSeekSet       ? 0
                        : p2 == platform::audio::kSeekCurrent ? info->diskOffset
                                                              : long(bytes->size());
            if (base + p1 < 0) return -1;
            info->diskOffset = base + p1;
            return info->diskOffset;
        }
    }
    return 0;
}

}  // namespace audio_testing
