#include "platform/audio/format_converter.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace platform::audio {
namespace {

uint16_t get16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

bool isG711(uint16_t tag) {
    return tag == kTagALaw || tag == kTagMuLaw;
}
bool isCodec(uint16_t tag) {
    return isG711(tag) || tag == kTagImaAdpcm || tag == kTagMsAdpcm || tag == kTagGsm610;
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
            return f.extra.size() >= 2 ? get16(f.extra.data()) : 0;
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
void mapChannels(const float* in, size_t frames, int inCh, int outCh, std::vector<float>& out) {
    size_t base = out.size();
    out.resize(base + frames * size_t(outCh));
    float* o = out.data() + base;
    for (size_t i = 0; i < frames; ++i, in += inCh, o += outCh) {
        if (inCh == outCh) {
            std::memcpy(o, in, sizeof(float) * size_t(outCh));
        } else if (outCh == 1) {
            float sum = 0;
            for (int c = 0; c < inCh; ++c) sum += in[c];
            o[0] = sum / float(inCh);
        } else if (inCh == 1) {
            for (int c = 0; c < outCh; ++c) o[c] = in[0];
        } else {
            for (int c = 0; c < outCh; ++c) o[c] = in[c < inCh ? c : inCh - 1];
        }
    }
}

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
            uint16_t coefficients = get16(f.extra.data() + 2);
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
    if (d.samplesPerSec != source.samplesPerSec &&
        !src_is_valid_ratio(double(d.samplesPerSec) / source.samplesPerSec))
        return kConvertNotPossible;
    want = d;
    return kConvertOk;
}

struct FormatConverter::Impl {
    // Decode no more source while this many converted-channel frames are waiting.
    static constexpr size_t kDecodeLowWater = 2048;

    int srcChannels = 0;
    int dstChannels = 0;
    bool nonRealTime = false;
    std::vector<float> pending;  // decoded frames in the destination's channels
    size_t pendingStart = 0;     // frames of `pending` already used
    std::vector<float> decoded;  // scratch: decoded frames in the source's channels
    std::vector<float> output;   // frames ready for the destination
    SRC_STATE* resampler = nullptr;
    double ratio = 1.0;
    bool inputEnded = false;
    // The rate converter stops a frame short of the input's end; silence after the end lets
    // it reach there, and the output stops at the length the input's duration gives.
    uint64_t framesIn = 0;   // source frames taken
    uint64_t framesOut = 0;  // frames delivered
    bool tailPadded = false;
    std::unique_ptr<CodecDecoder> codec;
    std::unique_ptr<G711Encoder> g711;

    ~Impl() {
        if (resampler) src_delete(resampler);
    }
    size_t pendingFrames() const { return pending.size() / size_t(dstChannels) - pendingStart; }
    void dropPending(size_t frames) {
        pendingStart += frames;
        if (pendingStart * size_t(dstChannels) == pending.size()) {
            pending.clear();
            pendingStart = 0;
        } else if (pendingStart > 8192) {
            pending.erase(pending.begin(),
                          pending.begin() + long(pendingStart * size_t(dstChannels)));
            pendingStart = 0;
        }
    }
    void take(const float* frames, size_t n) {
        mapChannels(frames, n, srcChannels, dstChannels, pending);
        framesIn += n;
    }
    uint64_t framesDue() const { return uint64_t(std::llround(double(framesIn) * ratio)); }
};

FormatConverter::FormatConverter(const WaveFormat& source, const WaveFormat& destination)
    : source_(source), destination_(destination), impl_(std::make_unique<Impl>()) {}

FormatConverter::~FormatConverter() = default;

int FormatConverter::open(std::unique_ptr<FormatConverter>& out, const WaveFormat& source,
                          const WaveFormat& destination, uint32_t flags) {
    out.reset();
    if (!canDecode(source) || !canEncode(destination)) return kConvertNotPossible;
    std::unique_ptr<FormatConverter> c(new FormatConverter(source, destination));
    Impl& m = *c->impl_;
    m.srcChannels = source.channels;
    m.dstChannels = destination.channels;
    m.nonRealTime = (flags & kConvertNonRealTime) != 0;
    if (source.samplesPerSec != destination.samplesPerSec) {
        m.ratio = double(destination.samplesPerSec) / source.samplesPerSec;
        if (!src_is_valid_ratio(m.ratio)) return kConvertNotPossible;
        // At a telephone-grade rate the fastest sinc filter is enough: its pass band reaches
        // 80 % of the new Nyquist frequency (3.2 kHz at 8 kHz, about what a line carries),
        // at a fraction of the better filter's cost.  Higher rates get the better filter
        // when time allows.
        const bool narrow = destination.samplesPerSec <= 11025;
        int error = 0;
        m.resampler = src_new(m.nonRealTime && !narrow ? SRC_SINC_MEDIUM_QUALITY : SRC_SINC_FASTEST,
                              m.dstChannels, &error);
        if (!m.resampler) return kConvertError;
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
    if (!m.inputEnded && m.pendingFrames() < Impl::kDecodeLowWater) {
        uint32_t bytes = h.sourceLength;
        if (!end) bytes = bytes / source_.blockAlign * source_.blockAlign;
        if (m.codec) {
            auto sink = [&m](const float* f, size_t n) { m.take(f, n); };
            if (!m.codec->feed(h.source, bytes, end, sink)) return kConvertError;
        } else {
            size_t frames = bytes / source_.blockAlign;
            m.decoded.resize(frames * size_t(m.srcChannels));
            float* o = m.decoded.data();
            const uint8_t* p = h.source;
            size_t samples = frames * size_t(m.srcChannels);
            int width = source_.bitsPerSample / 8;
            bool isFloat = source_.isFloatData();
            for (size_t i = 0; i < samples; ++i, p += width) {
                if (isFloat && width == 4) {
                    uint32_t u = uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) |
                                 (uint32_t(p[3]) << 24);
                    std::memcpy(&o[i], &u, 4);
                } else if (isFloat) {
                    uint64_t u = 0;
                    for (int k = 7; k >= 0; --k) u = (u << 8) | p[k];
                    double d;
                    std::memcpy(&d, &u, 8);
                    o[i] = float(d);
                } else if (width == 1) {
                    o[i] = float(int(p[0]) - 128) / 128.0f;
                } else if (width == 2) {
                    o[i] = float(int16_t(uint16_t(p[0] | (p[1] << 8)))) / 32768.0f;
                } else if (width == 3) {
                    int32_t v = int32_t((uint32_t(p[0]) << 8) | (uint32_t(p[1]) << 16) |
                                        (uint32_t(p[2]) << 24));
                    o[i] = float(double(v) / 2147483648.0);
                } else {
                    int32_t v = int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) |
                                        (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
                    o[i] = float(double(v) / 2147483648.0);
                }
            }
            m.take(m.decoded.data(), frames);
        }
        h.sourceLengthUsed = end ? h.sourceLength : bytes;
        if (end) m.inputEnded = true;
    }

    // Rate conversion into as many frames as the destination holds.
    size_t capacity = h.destinationLength / destination_.blockAlign;
    size_t frames = 0;
    m.output.resize(capacity * size_t(m.dstChannels));
    if (!m.resampler) {
        frames = std::min(capacity, m.pendingFrames());
        if (frames)
            std::memcpy(m.output.data(), m.pending.data() + m.pendingStart * size_t(m.dstChannels),
                        frames * size_t(m.dstChannels) * sizeof(float));
        m.dropPending(frames);
    } else if (capacity > 0) {
        if (m.inputEnded && !m.tailPadded) {
            const size_t silence = size_t(std::ceil(2.0 / m.ratio)) + 2;
            m.pending.resize(m.pending.size() + silence * size_t(m.dstChannels), 0.0f);
            m.tailPadded = true;
        }
        SRC_DATA d{};
        d.data_in = m.pending.data() + m.pendingStart * size_t(m.dstChannels);
        d.input_frames = long(m.pendingFrames());
        d.data_out = m.output.data();
        d.output_frames = long(capacity);
        d.src_ratio = m.ratio;
        d.end_of_input = m.inputEnded ? 1 : 0;
        if (src_process(m.resampler, &d) != 0) return kConvertError;
        m.dropPending(size_t(d.input_frames_used));
        frames = size_t(d.output_frames_gen);
        if (m.inputEnded) {
            const uint64_t due = m.framesDue();
            frames = size_t(std::min<uint64_t>(frames, due > m.framesOut ? due - m.framesOut : 0));
        }
    }
    m.framesOut += frames;

    // Sample width and encoding of the destination.
    size_t samples = frames * size_t(m.dstChannels);
    // Full scale at most; a float source's NaN (which no encoder can take) becomes silence.
    for (size_t i = 0; i < samples; ++i)
        m.output[i] = std::isnan(m.output[i]) ? 0.0f : std::clamp(m.output[i], -1.0f, 1.0f);
    uint8_t* out = h.destination;
    if (m.g711) {
        if (!m.g711->encode(m.output.data(), frames, out, frames * destination_.blockAlign))
            return kConvertError;
    } else if (destination_.bitsPerSample == 8) {
        for (size_t i = 0; i < samples; ++i)
            out[i] = uint8_t(std::clamp(long(std::lrint(m.output[i] * 128.0f)) + 128, 0L, 255L));
    } else {
        for (size_t i = 0; i < samples; ++i) {
            long v = std::clamp(long(std::lrint(m.output[i] * 32768.0f)), -32768L, 32767L);
            out[2 * i] = uint8_t(v & 0xFF);
            out[2 * i + 1] = uint8_t((v >> 8) & 0xFF);
        }
    }
    h.destinationLengthUsed = uint32_t(frames * destination_.blockAlign);
    h.status |= kHeaderDoneStatus;
    return kConvertOk;
}

}  // namespace platform::audio
