#pragma once
// The way the sound file streams drive a format converter: buffers of about 8 KB on either
// side, never below two blocks or 2048 bytes, whole source blocks at a time until the
// source ends.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/audio/format_converter.h"

namespace bench_audio {

// `read(buffer, n)` fills `buffer` with the next n source bytes (false on an error);
// `write(data, n)` takes converted bytes (false on an error).  False when reading,
// converting or writing fails.
template <class Read, class Write>
bool convertStream(platform::audio::FormatConverter& c, uint64_t sourceBytes, Read read,
                   Write write) {
    namespace pa = platform::audio;
    auto size = [&c](uint32_t bytes, pa::SizeFor direction) {
        uint32_t n = 0;
        return c.size(bytes, direction, n) == pa::kConvertOk ? n : 0;
    };
    uint32_t sourceSize = 8192, destinationSize = size(8192, pa::SizeFor::Destination);
    if (destinationSize > 8192) {
        destinationSize = 8192;
        sourceSize = size(8192, pa::SizeFor::Source);
    }
    const uint32_t minSource = std::max(2u * c.sourceFormat().blockAlign, 2048u);
    const uint32_t minDestination = std::max(2u * c.destinationFormat().blockAlign, 2048u);
    if (sourceSize < minSource) {
        sourceSize = minSource;
        destinationSize = size(sourceSize, pa::SizeFor::Destination);
    }
    if (destinationSize < minDestination) {
        destinationSize = minDestination;
        sourceSize = std::max(size(destinationSize, pa::SizeFor::Source), minSource);
    }
    if (sourceSize == 0 || destinationSize == 0) return false;
    std::vector<uint8_t> source(sourceSize), destination(destinationSize);
    pa::ConversionHeader h;
    h.source = source.data();
    h.sourceLength = sourceSize;
    h.destination = destination.data();
    h.destinationLength = uint32_t(destination.size());
    if (c.prepareHeader(h) != pa::kConvertOk) return false;
    uint64_t left = sourceBytes;
    uint32_t held = 0;
    bool ok = true;
    for (;;) {
        const uint32_t n = uint32_t(std::min<uint64_t>(sourceSize - held, left));
        if (n > 0 && !read(source.data() + held, n)) {
            ok = false;
            break;
        }
        held += n;
        left -= n;
        const bool end = left == 0;
        h.sourceLength = held;
        if (c.convert(h, end ? pa::kConvertEnd : pa::kConvertBlockAlign) != pa::kConvertOk ||
            !write(destination.data(), h.destinationLengthUsed)) {
            ok = false;
            break;
        }
        std::memmove(source.data(), source.data() + h.sourceLengthUsed, held - h.sourceLengthUsed);
        held -= h.sourceLengthUsed;
        if (end && held == 0 && h.destinationLengthUsed == 0) break;
    }
    h.sourceLength = sourceSize;
    c.unprepareHeader(h);
    return ok;
}

}  // namespace bench_audio
