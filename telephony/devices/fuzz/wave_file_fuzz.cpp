// Any bytes as a WAVE file: the stream factory opens it from disk for 8 kHz mono 16-bit PCM,
// for 8 kHz A-law and in its own format, and the WAVE reader opens it over a stream in
// memory; whatever opens is read to its end.  A stream that opens has the wanted format,
// delivers whole frames and ends within a bound set by the file's size.  The simulated
// exchange's far end reads the file too, as a sound to play into a call.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/capi/sim/alaw_wav.h"
#include "telephony/devices/wave_stream.h"
#include "telephony/devices/wave_stream_factory.h"

namespace {

using namespace telephony;

std::string path;

void check(bool ok) {
    if (!ok) std::abort();
}

// A TDSStream over the input bytes.
class BytesStream : public TDSStream {
public:
    BytesStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(int32_t(size)) {}
    int32_t GetPosition() override { return pos_; }
    int32_t Read(const TDSArea& a) override {
        if (a.Length < 0) return -1;
        int32_t n = std::max(0, std::min(a.Length, size_ - pos_));
        if (n) std::memcpy(a.Data(), data_ + pos_, std::size_t(n));
        pos_ += n;
        return n;
    }
    bool Seek(const TDSSeekRequest& r) override {
        int64_t base = r.Origin == kFromBeginning ? 0 : r.Origin == kFromEnd ? size_ : pos_;
        int64_t p = base + r.Offset;
        if (p < 0 || p > size_) return false;
        pos_ = int32_t(p);
        return true;
    }

private:
    const std::uint8_t* data_;
    int32_t size_;
    int32_t pos_ = 0;
};

// Reads to the end; the byte count, which must stay below `limit`.
std::size_t drain(TDSStream& s, std::size_t limit) {
    static std::vector<std::uint8_t> buffer(3000);
    std::size_t total = 0;
    for (;;) {
        int32_t n = s.Read(TDSArea::Make(buffer.data(), int32_t(buffer.size())));
        if (n <= 0) break;
        check(std::size_t(n) <= buffer.size());
        total += std::size_t(n);
        check(total <= limit);
    }
    return total;
}

TDSWaveFormat& formatOf(TDSStream& s) {
    auto* f = dynamic_cast<TDSWaveStreamFormat*>(s.GetFormat());
    check(f != nullptr);
    return f->Format();
}

void want(TDSWaveStreamFactory& f, uint16_t tag, uint16_t bits) {
    f.Reset();
    f.Format().SetFormatTag(tag);
    f.Format().SetChannels(1);
    f.Format().SetSamplesPerSec(8000);
    f.Format().SetBitsPerSample(bits);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string dir = (std::filesystem::temp_directory_path() / "wave-file-fuzz.XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    path = dir + "/input.wav";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    // A rate changes at most by 256 and a codec byte carries at most a few frames: a stream
    // can give more bytes than its file, but not without bound.
    const std::size_t limit = (size + 1024) * 256 * 8 * 2;

    TDSWaveStreamFactory factory;
    const struct { uint16_t tag, bits; } wanted[] = {{1, 16}, {6, 8}};
    for (const auto& w : wanted) {
        want(factory, w.tag, w.bits);
        if (auto s = factory.OpenFile(path)) {
            TDSWaveFormat& f = formatOf(*s);
            check(f.FormatTag() == w.tag && f.Channels() == 1 && f.SamplesPerSec() == 8000 &&
                  f.BitsPerSample() == w.bits);
            check(drain(*s, limit) % (w.bits / 8) == 0);
        }
    }
    factory.Reset();
    if (auto s = factory.OpenFile(path)) drain(*s, size);

    std::vector<std::uint8_t> line;
    std::string error;
    if (capisim::readLineAudio(path, line, &error))
        check(line.size() <= size);
    else
        check(!error.empty());

    BytesStream memory(data, size);
    if (auto s = TDSMMIOWaveStream::CreateFromStream(&memory)) drain(*s, size);
    return 0;
}
