#include "platform/audio/format_converter.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>

#include "platform/audio/little_endian.h"

namespace platform::audio {
namespace {

bool isG711(uint16_t tag) {
    return tag == kTagALaw || tag == kTagMuLaw;
}
bool isCodec(uint16_t tag) {
    return isG711(tag) || tag == kTagImaAdpcm || tag == kTagMsAdpcm || tag == kTagGsm610;
}

// Rates may change by a factor of up to 256 either way.
bool rateRatioValid(uint32_t from, uint32_t to) {
    return uint64_t(to) * 256 >= from && uint64_t(from) * 256 >= to;
}

bool commonFieldsValid(const WaveFormat& f) {
    return f.channels >= 1 && f.channels <= kMaxChannels && f.samplesPerSec >= 1 &&
           f.samplesPerSec <= kMaxSampleRate && f.blockAlign > 0;
}

// Sample frames in one block of a decodable format.
uint32_t framesPerBlock(const WaveFormat& f) {
    switch (f.formatTag) {
        case kTagImaAdpcm:
        case kTagMsAdpcm:
            return f.extra.size() >= 2 ? readLe16(f.extra.data()) : 0;
        case kTagGsm610:
            return 320;
        default:
            return 1;
    }
}

bool linearLayoutValid(const WaveFormat& f, std::initializer_list<int> widths) {
    bool widthOk = std::find(widths.begin(), widths.end(), f.bitsPerSample) != widths.end();
    return widthOk && f.blockAlign == f.channels * (f.bitsPerSample / 8);
}

// Channel conversion: the same count is copied, one channel is the mean of all, two
// channels take the first two or duplicate a single one.
void mapChannels(const float* in, size_t frames, int inCh, int outCh, float* out) {
    const size_t ni = size_t(inCh), no = size_t(outCh);
    if (inCh == outCh) {
        std::copy(in, in + frames * ni, out);
    } else if (outCh == 1 && inCh == 2) {
        for (size_t i = 0; i < frames; ++i) out[i] = (in[2 * i] + in[2 * i + 1]) / 2.0f;
    } else if (outCh == 1) {
        for (size_t i = 0; i < frames; ++i, in += ni) {
            float sum = 0;
            for (size_t c = 0; c < ni; ++c) sum += in[c];
            out[i] = sum / float(inCh);
        }
    } else if (inCh == 1 && outCh == 2) {
        for (size_t i = 0; i < frames; ++i) out[2 * i] = out[2 * i + 1] = in[i];
    } else if (inCh == 1) {
        for (size_t i = 0; i < frames; ++i)
            for (size_t c = 0; c < no; ++c) out[i * no + c] = in[i];
    } else {
        for (size_t i = 0; i < frames; ++i, in += ni, out += no)
            for (size_t c = 0; c < no; ++c) out[c] = in[std::min(c, ni - 1)];
    }
}

// Frames waiting in order, in storage that is reused rather than filled anew.
class FrameQueue {
public:
    explicit FrameQueue(int channels = 1) : channels_(size_t(channels)) {}
    size_t frames() const { return (end_ - begin_) / channels_; }
    const float* data() const { return storage_.data() + begin_; }
    // Room for `n` more frames at the end; they count once written and `added`.
    float* extend(size_t n) {
        const size_t need = n * channels_;
        if (storage_.size() - end_ < need) {
            std::copy(storage_.begin() + long(begin_), storage_.begin() + long(end_),
                      storage_.begin());
            end_ -= begin_;
            begin_ = 0;
            if (storage_.size() - end_ < need) storage_.resize(end_ + need);
        }
        return storage_.data() + end_;
    }
    void added(size_t n) { end_ += n * channels_; }
    void drop(size_t n) {
        begin_ += n * channels_;
        if (begin_ == end_) begin_ = end_ = 0;
    }

private:
    size_t channels_;
    std::vector<float> storage_;
    size_t begin_ = 0, end_ = 0;  // samples in use
};

// ---- libsndfile over bytes pushed in by the caller ----------------------------------------

// Decodes a codec's data: a RIFF header made from the format stands in front of the bytes
// that arrive, so libsndfile reads them as a WAVE file whose data never ends.
class CodecDecoder {
public:
    explicit CodecDecoder(const WaveFormat& f) : format_(f), framesPerBlock_(framesPerBlock(f)) {
        std::vector<uint8_t> fmt = f.toRecord();
        // Data without end, as far as libsndfile's frame count (which some of its codecs keep
        // in 32 bits) allows: about 2^30 frames.
        uint64_t blocks = std::min<uint64_t>(0x7FFF0000u / f.blockAlign,
                                             0x3FFFFFFFu / std::max<uint32_t>(framesPerBlock_, 1));
        uint32_t dataLength = uint32_t(blocks * f.blockAlign);
        auto put32 = [this](uint32_t v) {
            for (int i = 0; i < 4; ++i) header_.push_back(uint8_t(v >> (8 * i)));
        };
        auto tag = [this](const char* t) { header_.insert(header_.end(), t, t + 4); };
        uint32_t fmtLength = uint32_t(fmt.size());
        uint32_t fmtPadded = fmtLength + (fmtLength & 1);
        tag("RIFF");
        put32(4 + 8 + fmtPadded + 8 + dataLength);
        tag("WAVE");
        tag("fmt ");
        put32(fmtLength);
        header_.insert(header_.end(), fmt.begin(), fmt.end());
        if (fmtLength & 1) header_.push_back(0);
        tag("data");
        put32(dataLength);
        fileLength_ = sf_count_t(header_.size()) + dataLength;
    }
    ~CodecDecoder() {
        if (sf_) sf_close(sf_);
    }

    // Adds bytes and decodes every frame they complete.  With `end`, a final partial block is
    // padded and only the share of its frames that its bytes carry is kept.  False when
    // libsndfile refuses the data.
    bool feed(const uint8_t* data, size_t n, bool end,
              const std::function<void(const float*, size_t)>& sink) {
        queue_.insert(queue_.end(), data, data + n);
        fed_ += n;
        uint64_t blocks = fed_ / format_.blockAlign;
        uint64_t cutFrames = 0;
        if (end && fed_ % format_.blockAlign) {
            uint64_t partial = fed_ % format_.blockAlign;
            size_t pad = format_.blockAlign - partial;
            queue_.insert(queue_.end(), pad, 0);
            fed_ += pad;
            ++blocks;
            cutFrames = framesPerBlock_ - partial * framesPerBlock_ / format_.blockAlign;
        }
        if (blocks == 0) return true;
        if (!sf_ && !openReader()) return false;
        uint64_t available = blocks * framesPerBlock_ - cutFrames;
        while (framesRead_ < available) {
            sf_count_t want = sf_count_t(std::min<uint64_t>(available - framesRead_, 4096));
            scratch_.resize(size_t(want) * format_.channels);
            sf_count_t got = sf_readf_float(sf_, scratch_.data(), want);
            if (got <= 0) return false;
            framesRead_ += uint64_t(got);
            sink(scratch_.data(), size_t(got));
        }
        return true;
    }

private:
    bool openReader() {
        static SF_VIRTUAL_IO io = {
            [](void* self) { return static_cast<CodecDecoder*>(self)->fileLength_; },
            [](sf_count_t offset, int whence, void* self) {
                auto* d = static_cast<CodecDecoder*>(self);
                sf_count_t base = whence == SEEK_SET   ? 0
                                  : whence == SEEK_CUR ? d->pos_
                                                       : d->fileLength_;
                d->pos_ = base + offset;
                return d->pos_;
            },
            [](void* ptr, sf_count_t count, void* self) {
                return static_cast<CodecDecoder*>(self)->readBytes(static_cast<uint8_t*>(ptr),
                                                                   count);
            },
            [](const void*, sf_count_t, void*) -> sf_count_t { return 0; },
            [](void* self) { return static_cast<CodecDecoder*>(self)->pos_; },
        };
        SF_INFO info{};
        sf_ = sf_open_virtual(&io, SFM_READ, &info, this);
        if (!sf_) return false;
        if (info.channels != format_.channels) return false;
        sf_command(sf_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        return true;
    }

    // Reads by position: the header from memory, the data from the bytes fed so far.  Data
    // well behind the furthest read is dropped.
    sf_count_t readBytes(uint8_t* out, sf_count_t count) {
        sf_count_t done = 0;
        sf_count_t headerSize = sf_count_t(header_.size());
        while (done < count) {
            if (pos_ < headerSize) {
                sf_count_t n = std::min(count - done, headerSize - pos_);
                std::memcpy(out + done, header_.data() + pos_, size_t(n));
                done += n;
                pos_ += n;
                continue;
            }
            sf_count_t at = pos_ - headerSize - queueBase_;
            if (at < 0) break;
            sf_count_t n = std::min<sf_count_t>(count - done, sf_count_t(queue_.size()) - at);
            if (n <= 0) break;
            std::memcpy(out + done, queue_.data() + at, size_t(n));
            done += n;
            pos_ += n;
        }
        sf_count_t behind = pos_ - headerSize - queueBase_ - kKeepBehind;
        if (behind > sf_count_t(queue_.size()) / 2 && behind > 0) {
            queue_.erase(queue_.begin(), queue_.begin() + behind);
            queueBase_ += behind;
        }
        return done;
    }

    static constexpr sf_count_t kKeepBehind = 65536;
    WaveFormat format_;
    uint32_t framesPerBlock_;
    std::vector<uint8_t> header_;
    std::vector<uint8_t> queue_;  // data bytes from data offset queueBase_ on
    sf_count_t queueBase_ = 0;
    sf_count_t pos_ = 0;
    sf_count_t fileLength_ = 0;
    uint64_t fed_ = 0;
    uint64_t framesRead_ = 0;
    std::vector<float> scratch_;
    SNDFILE* sf_ = nullptr;
};

// Encodes A-law or mu-law with libsndfile into a byte vector.
class G711Encoder {
public:
    explicit G711Encoder(const WaveFormat& f) {
        static SF_VIRTUAL_IO io = {
            [](void* self) { return sf_count_t(static_cast<G711Encoder*>(self)->out_.size()); },
            [](sf_count_t offset, int whence, void* self) {
                auto* e = static_cast<G711Encoder*>(self);
                return whence == SEEK_SET ? offset : e->written_ + offset;
            },
            [](void*, sf_count_t, void*) -> sf_count_t { return 0; },
            [](const void* ptr, sf_count_t count, void* self) {
                auto* e = static_cast<G711Encoder*>(self);
                auto* p = static_cast<const uint8_t*>(ptr);
                e->out_.insert(e->out_.end(), p, p + count);
                e->written_ += count;
                return count;
            },
            [](void* self) { return static_cast<G711Encoder*>(self)->written_; },
        };
        SF_INFO info{};
        info.samplerate = int(f.samplesPerSec);
        info.channels = f.channels;
        info.format = SF_FORMAT_RAW | (f.formatTag == kTagALaw ? SF_FORMAT_ALAW : SF_FORMAT_ULAW);
        sf_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
    }
    ~G711Encoder() {
        if (sf_) sf_close(sf_);
    }
    bool ok() const { return sf_ != nullptr; }
    // Encodes `frames` frames (already within -1..1) into `out`.
    bool encode(const float* in, size_t frames, uint8_t* out, size_t outBytes) {
        out_.clear();
        if (sf_writef_float(sf_, in, sf_count_t(frames)) != sf_count_t(frames)) return false;
        if (out_.size() != outBytes) return false;
        if (outBytes) std::memcpy(out, out_.data(), outBytes);
        return true;
    }

private:
    SNDFILE* sf_ = nullptr;
    std::vector<uint8_t> out_;
    sf_count_t written_ = 0;
};

// Linear samples of a PCM or float source as floats in -1..1.  Float sources may hold any
// bit pattern: NaN becomes silence and whatever lies beyond full scale full scale, so that no
// sample can spoil the rate converter's output around it.
void decodeLinear(const WaveFormat& f, const uint8_t* p, size_t samples, float* o) {
    const int width = f.bitsPerSample / 8;
    auto bounded = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f); };
    if (f.isFloatData() && width == 4) {
        for (size_t i = 0; i < samples; ++i, p += 4) {
            uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                         (uint32_t(p[3]) << 24);
            float v;
            std::memcpy(&v, &u, 4);
            o[i] = bounded(v);
        }
    } else if (f.isFloatData()) {
        for (size_t i = 0; i < samples; ++i, p += 8) {
            uint64_t u = 0;
            for (int k = 7; k >= 0; --k) u = (u << 8) | p[k];
            double d;
            std::memcpy(&d, &u, 8);
            o[i] = bounded(float(d));
        }
    } else if (width == 1) {
        for (size_t i = 0; i < samples; ++i) o[i] = float(int(p[i]) - 128) / 128.0f;
    } else if (width == 2) {
        for (size_t i = 0; i < samples; ++i, p += 2)
            o[i] = float(int16_t(uint16_t(p[0] | (p[1] << 8)))) / 32768.0f;
    } else if (width == 3) {
        for (size_t i = 0; i < samples; ++i, p += 3) {
            int32_t v =
                int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 24));
            o[i] = float(double(v) / 2147483648.0);
        }
    } else {
        for (size_t i = 0; i < samples; ++i, p += 4) {
            int32_t v = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                (uint32_t(p[3]) << 24));
            o[i] = float(double(v) / 2147483648.0);
        }
    }
}

// `x` (within +-2^22) rounded to the nearest integer, halves to even as lrint does: adding
// 1.5 * 2^23 leaves no bits below the units.  Unlike lrint, loops of it vectorise.
inline int32_t roundToInt(float x) {
    return int32_t((x + 12582912.0f) - 12582912.0f);
}

// Floats as PCM of 8 or 16 bits, rounded and clipped at full scale.
void encodeLinear(int bits, const float* in, size_t samples, uint8_t* out) {
    if (bits == 8) {
        for (size_t i = 0; i < samples; ++i) {
            float x = in[i] * 128.0f;
            x = x < -128.0f ? -128.0f : x > 127.0f ? 127.0f : x;
            out[i] = uint8_t(roundToInt(x) + 128);
        }
    } else {
        for (size_t i = 0; i < samples; ++i) {
            float x = in[i] * 32768.0f;
            x = x < -32768.0f ? -32768.0f : x > 32767.0f ? 32767.0f : x;
            const int16_t v = int16_t(roundToInt(x));
            if constexpr (std::endian::native == std::endian::little) {
                std::memcpy(out + 2 * i, &v, 2);
            } else {
                out[2 * i] = uint8_t(uint16_t(v) & 0xFF);
                out[2 * i + 1] = uint8_t(uint16_t(v) >> 8);
            }
        }
    }
}

}  // namespace

bool canDecode(const WaveFormat& f) {
    if (!commonFieldsValid(f)) return false;
    if (f.isPcmData()) return linearLayoutValid(f, {8, 16, 24, 32});
    if (f.isFloatData()) return linearLayoutValid(f, {32, 64});
    int ch = f.channels;
    switch (f.formatTag) {
        case kTagALaw:
        case kTagMuLaw:
            return f.bitsPerSample == 8 && f.blockAlign == ch;
        case kTagImaAdpcm: {
            if (ch > 2 || f.bitsPerSample != 4 || f.blockAlign <= 4 * ch) return false;
            uint32_t spb = framesPerBlock(f);
            return spb == uint32_t((f.blockAlign - 4 * ch) * 8 / (4 * ch) + 1);
        }
        case kTagMsAdpcm: {
            if (ch > 2 || f.bitsPerSample != 4 || f.blockAlign <= 7 * ch || f.extra.size() < 4)
                return false;
            uint32_t spb = framesPerBlock(f);
            uint16_t coefficients = readLe16(f.extra.data() + 2);
            return spb == uint32_t((f.blockAlign - 7 * ch) * 8 / (4 * ch) + 2) &&
                   coefficients >= 7 && f.extra.size() >= 4 + 4u * coefficients;
        }
        case kTagGsm610:
            return ch == 1 && f.blockAlign == 65;
        default:
            return false;
    }
}

bool canEncode(const WaveFormat& f) {
    if (!commonFieldsValid(f) || f.channels > 2) return false;
    if (f.formatTag == kTagPcm)
        return (f.bitsPerSample == 8 || f.bitsPerSample == 16) &&
               f.blockAlign == f.channels * (f.bitsPerSample / 8);
    if (isG711(f.formatTag)) return f.bitsPerSample == 8 && f.blockAlign == f.channels;
    return false;
}

int suggestFormat(const WaveFormat& source, WaveFormat& want, uint32_t flags) {
    if (!canDecode(source)) return kConvertNotPossible;
    WaveFormat d;
    d.formatTag = (flags & kSuggestTag) ? want.formatTag : uint16_t(kTagPcm);
    d.channels =
        (flags & kSuggestChannels) ? want.channels : std::min<uint16_t>(source.channels, 2);
    d.samplesPerSec = (flags & kSuggestRate) ? want.samplesPerSec : source.samplesPerSec;
    if (flags & kSuggestBits)
        d.bitsPerSample = want.bitsPerSample;
    else if (d.formatTag == kTagPcm)
        d.bitsPerSample = source.isPcmData() && source.bitsPerSample == 8 ? 8 : 16;
    else
        d.bitsPerSample = 8;
    d.blockAlign = uint16_t(d.channels * (d.bitsPerSample / 8));
    d.avgBytesPerSec = d.blockAlign * d.samplesPerSec;
    if (!canEncode(d)) return kConvertNotPossible;
    if (!rateRatioValid(source.samplesPerSec, d.samplesPerSec)) return kConvertNotPossible;
    want = d;
    return kConvertOk;
}

struct FormatConverter::Impl {
    // Decode no more source while this many frames wait for the rate converter.
    static constexpr size_t kDecodeLowWater = 2048;

    int srcChannels = 0;
    // The rate converter works on the fewer of the two channel counts: channels are mixed
    // down before it and duplicated after it.
    int rateChannels = 0;
    int dstChannels = 0;
    uint32_t srcRate = 0;
    uint32_t dstRate = 0;
    FrameQueue pending;          // decoded frames in the rate converter's channels
    std::vector<float> decoded;  // scratch: decoded frames in the source's channels
    std::vector<float> rated;    // frames out of the rate converter
    std::vector<float> output;   // frames in the destination's channels
    std::vector<float> clipped;  // scratch: frames for the A-law or mu-law encoder
    soxr_t resampler = nullptr;
    bool inputEnded = false;
    // The output stops at the length the input's duration gives, to the frame.
    uint64_t framesIn = 0;   // source frames taken
    uint64_t framesOut = 0;  // frames delivered
    std::unique_ptr<CodecDecoder> codec;
    std::unique_ptr<G711Encoder> g711;

    ~Impl() {
        if (resampler) soxr_delete(resampler);
    }
    // Adds decoded frames in the source's channels.
    void take(const float* frames, size_t n) {
        mapChannels(frames, n, srcChannels, rateChannels, pending.extend(n));
        pending.added(n);
        framesIn += n;
    }
    uint64_t framesDue() const { return (framesIn * dstRate + srcRate / 2) / srcRate; }
    // Rate-converts pending frames into `rated`, at most `capacity` frames; false on an error
    // of the rate converter.
    bool resample(size_t capacity, size_t& frames);
};

bool FormatConverter::Impl::resample(size_t capacity, size_t& frames) {
    frames = 0;
    if (rated.size() < capacity * size_t(rateChannels))
        rated.resize(capacity * size_t(rateChannels));
    while (frames < capacity) {
        size_t used = 0, made = 0;
        float* out = rated.data() + frames * size_t(rateChannels);
        soxr_error_t error;
        if (pending.frames() > 0)
            error = soxr_process(resampler, pending.data(), pending.frames(), &used, out,
                                 capacity - frames, &made);
        else if (inputEnded)  // no input: the converter drains what it holds
            error = soxr_process(resampler, nullptr, 0, nullptr, out, capacity - frames, &made);
        else
            break;
        if (error) return false;
        pending.drop(used);
        frames += made;
        if (used == 0 && made == 0) break;
    }
    if (inputEnded) {
        const uint64_t due = framesDue();
        frames = size_t(std::min<uint64_t>(frames, due > framesOut ? due - framesOut : 0));
    }
    return true;
}

FormatConverter::FormatConverter(const WaveFormat& source, const WaveFormat& destination)
    : source_(source), destination_(destination), impl_(std::make_unique<Impl>()) {}

FormatConverter::~FormatConverter() = default;

int FormatConverter::open(std::unique_ptr<FormatConverter>& out, const WaveFormat& source,
                          const WaveFormat& destination, uint32_t) {
    out.reset();
    if (!canDecode(source) || !canEncode(destination)) return kConvertNotPossible;
    std::unique_ptr<FormatConverter> c(new FormatConverter(source, destination));
    Impl& m = *c->impl_;
    m.srcChannels = source.channels;
    m.dstChannels = destination.channels;
    m.rateChannels = std::min(m.srcChannels, m.dstChannels);
    m.pending = FrameQueue(m.rateChannels);
    m.srcRate = source.samplesPerSec;
    m.dstRate = destination.samplesPerSec;
    if (m.srcRate != m.dstRate) {
        if (!rateRatioValid(m.srcRate, m.dstRate)) return kConvertNotPossible;
        // One filter for every use, real time or not: 20 bits of precision, the quality sound
        // tools take by default, flat to within that precision up to 91 % of the lower
        // Nyquist frequency (3.65 kHz at 8 kHz, past the top of the telephone band) rather
        // than rolling off gently towards there.
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_ROLLOFF_NONE);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        soxr_error_t error = nullptr;
        m.resampler = soxr_create(m.srcRate, m.dstRate, unsigned(m.rateChannels), &error, &io,
                                  &quality, &runtime);
        if (!m.resampler || error) return kConvertError;
    }
    if (isCodec(source.formatTag) && !source.isPcmData())
        m.codec = std::make_unique<CodecDecoder>(source);
    if (isG711(destination.formatTag)) {
        m.g711 = std::make_unique<G711Encoder>(destination);
        if (!m.g711->ok()) return kConvertError;
    }
    out = std::move(c);
    return kConvertOk;
}

int FormatConverter::size(uint32_t bytes, SizeFor direction, uint32_t& result) const {
    uint64_t srcFpb = framesPerBlock(source_);
    uint64_t srcRate = source_.samplesPerSec, dstRate = destination_.samplesPerSec;
    uint64_t r;
    if (direction == SizeFor::Destination) {
        uint64_t frames = bytes / source_.blockAlign * srcFpb;
        uint64_t dstFrames = (frames * dstRate + srcRate - 1) / srcRate;
        r = dstFrames * destination_.blockAlign;
    } else {
        uint64_t dstFrames = bytes / destination_.blockAlign;
        uint64_t frames = dstFrames * srcRate / dstRate;
        r = frames / srcFpb * source_.blockAlign;
    }
    if (r == 0 || r > UINT32_MAX) return kConvertNotPossible;
    result = uint32_t(r);
    return kConvertOk;
}

int FormatConverter::prepareHeader(ConversionHeader& h) {
    if (h.status & kHeaderPreparedStatus) return kConvertBusy;
    if (!h.source || !h.destination || h.sourceLength == 0 || h.destinationLength == 0)
        return kConvertInvalidParam;
    h.preparedSourceLength = h.sourceLength;
    h.preparedDestinationLength = h.destinationLength;
    h.status = kHeaderPreparedStatus;
    return kConvertOk;
}

int FormatConverter::unprepareHeader(ConversionHeader& h) {
    if (!(h.status & kHeaderPreparedStatus)) return kConvertUnprepared;
    if (h.sourceLength != h.preparedSourceLength ||
        h.destinationLength != h.preparedDestinationLength)
        return kConvertInvalidParam;
    h.status = 0;
    return kConvertOk;
}

int FormatConverter::convert(ConversionHeader& h, uint32_t flags) {
    if (!(h.status & kHeaderPreparedStatus)) return kConvertUnprepared;
    if (h.sourceLength > h.preparedSourceLength ||
        h.destinationLength > h.preparedDestinationLength)
        return kConvertInvalidParam;
    Impl& m = *impl_;
    bool end = (flags & kConvertEnd) != 0;
    h.sourceLengthUsed = 0;
    h.destinationLengthUsed = 0;
    h.status &= ~kHeaderDoneStatus;

    // Decode: whole blocks, or at the end everything that is left.
    if (!m.inputEnded && m.pending.frames() < Impl::kDecodeLowWater) {
        uint32_t bytes = h.sourceLength;
        if (!end) bytes = bytes / source_.blockAlign * source_.blockAlign;
        if (m.codec) {
            auto sink = [&m](const float* f, size_t n) { m.take(f, n); };
            if (!m.codec->feed(h.source, bytes, end, sink)) return kConvertError;
        } else {
            const size_t frames = bytes / source_.blockAlign;
            const size_t samples = frames * size_t(m.srcChannels);
            if (m.srcChannels == m.rateChannels) {
                decodeLinear(source_, h.source, samples, m.pending.extend(frames));
                m.pending.added(frames);
                m.framesIn += frames;
            } else {
                if (m.decoded.size() < samples) m.decoded.resize(samples);
                decodeLinear(source_, h.source, samples, m.decoded.data());
                m.take(m.decoded.data(), frames);
            }
        }
        h.sourceLengthUsed = end ? h.sourceLength : bytes;
        if (end) m.inputEnded = true;
    }

    // Rate conversion into as many frames as the destination holds.
    size_t capacity = h.destinationLength / destination_.blockAlign;
    size_t frames = 0;
    const float* ready = nullptr;
    if (!m.resampler) {
        frames = std::min(capacity, m.pending.frames());
        ready = m.pending.data();
    } else if (capacity > 0) {
        if (!m.resample(capacity, frames)) return kConvertError;
        ready = m.rated.data();
    }
    m.framesOut += frames;
    const size_t samples = frames * size_t(m.dstChannels);
    if (m.rateChannels != m.dstChannels) {
        if (m.output.size() < samples) m.output.resize(samples);
        mapChannels(ready, frames, m.rateChannels, m.dstChannels, m.output.data());
        ready = m.output.data();
    }

    // Sample width and encoding of the destination.
    bool encoded = true;
    if (m.g711) {
        m.clipped.resize(samples);
        for (size_t i = 0; i < samples; ++i) m.clipped[i] = std::clamp(ready[i], -1.0f, 1.0f);
        encoded = m.g711->encode(m.clipped.data(), frames, h.destination,
                                 frames * destination_.blockAlign);
    } else {
        encodeLinear(destination_.bitsPerSample, ready, samples, h.destination);
    }
    if (!m.resampler) m.pending.drop(frames);
    if (!encoded) return kConvertError;
    h.destinationLengthUsed = uint32_t(frames * destination_.blockAlign);
    h.status |= kHeaderDoneStatus;
    return kConvertOk;
}

}  // namespace platform::audio
