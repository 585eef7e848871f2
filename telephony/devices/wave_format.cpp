/*
 * Stores wave formats as raw little-endian records with a bit set telling which fields hold
 * meaningful values. Setters and loaders fill the record, IsComplete() computes what a PCM format
 * leaves open, and consumers such as Data() and ToPlatform() refuse anything still incomplete.
 * Because completing writes to the record, const sources are copied before they are tested. The
 * list and stream format classes hold their own copies, so later changes to a caller's format do
 * not reach them.
 */
#include "telephony/devices/wave_format.h"

#include <cstring>

#include "platform/audio/format_converter.h"

namespace telephony {

namespace {
// Offsets in the format record.
constexpr size_t kTagAt = 0, kChannelsAt = 2, kRateAt = 4, kAvgAt = 8, kAlignAt = 12, kBitsAt = 14,
                 kExtraAt = 16;
// These depend on the other fields, so a value kept after a setter call could contradict the new
// one.
constexpr uint8_t kDerived =
    TDSWaveFormat::kAvgBytesPerSec | TDSWaveFormat::kBlockAlign | TDSWaveFormat::kExtraSize;
}  // namespace

// The floor of 18 bytes keeps every fixed offset inside the buffer, which get16() and put16() rely
// on without checking.
TDSWaveFormat::TDSWaveFormat(int32_t capacity)
    : buffer_(size_t(capacity < kMinCapacity ? kMinCapacity : capacity), 0) {}

void TDSWaveFormat::Assign(const TDSPersistent* source) {
    if (!source) {
        // The old bytes stay in the buffer; with no bit set, the getters throw instead of
        // returning them.
        known_ = 0;
        return;
    }
    if (auto* f = dynamic_cast<const TDSWaveFormat*>(source)) {
        if (f == this) return;
        // Capacity never shrinks, so a larger destination may keep old bytes behind the copied
        // ones.
        EnsureCapacity(f->Capacity());
        std::memcpy(buffer_.data(), f->buffer_.data(), f->buffer_.size());
        known_ = f->known_;
        return;
    }
    TDSFormat::Assign(source);
}

std::unique_ptr<TDSWaveFormat> TDSWaveFormat::Copy() const {
    auto c = std::make_unique<TDSWaveFormat>();
    c->Assign(this);
    return c;
}

void TDSWaveFormat::EnsureCapacity(int32_t n) {
    // Growing may move the buffer, which invalidates a pointer obtained earlier from Data().
    if (n > Capacity()) buffer_.resize(size_t(n), 0);
}

void TDSWaveFormat::EnsureMaxCapacity() {
    EnsureCapacity(HDSACM::MaxFormatSize());
}

bool TDSWaveFormat::IsComplete() {
    const uint8_t basic = kTag | kChannels | kSamplesPerSec | kBitsPerSample;
    // Only PCM can be completed by calculation. A compressed format gets its derived fields from a
    // load or from copying a loaded format, because no setter supplies them.
    if ((known_ & kTag) && get16(kTagAt) == 1 && known_ != kAll && (known_ & basic) == basic) {
        // For 2 channels, 16 bits and 44100 Hz, block align is 2 * (16 / 8) = 4 and the byte rate
        // is 4 * 44100 = 176400.
        uint16_t align = uint16_t(get16(kChannelsAt) * (get16(kBitsAt) / 8));
        put16(kAlignAt, align);
        put32(kAvgAt, uint32_t(align) * get32(kRateAt));
        put16(kExtraAt, 0);
        known_ |= kDerived;
    }
    return known_ == kAll;
}

void TDSWaveFormat::Require(uint8_t field) const {
    if (!(known_ & field)) throw TDSError();
}

void TDSWaveFormat::RequireComplete() {
    if (!IsComplete()) throw TDSError();
}

uint16_t TDSWaveFormat::FormatTag() const {
    Require(kTag);
    return get16(kTagAt);
}
uint16_t TDSWaveFormat::Channels() const {
    Require(kChannels);
    return get16(kChannelsAt);
}
uint32_t TDSWaveFormat::SamplesPerSec() const {
    Require(kSamplesPerSec);
    return get32(kRateAt);
}
uint16_t TDSWaveFormat::BitsPerSample() const {
    Require(kBitsPerSample);
    return get16(kBitsAt);
}
uint32_t TDSWaveFormat::AvgBytesPerSec() {
    RequireComplete();
    return get32(kAvgAt);
}
uint16_t TDSWaveFormat::BlockAlign() {
    RequireComplete();
    return get16(kAlignAt);
}
uint16_t TDSWaveFormat::ExtraSize() {
    RequireComplete();
    Require(kExtraSize);
    return get16(kExtraAt);
}

void TDSWaveFormat::SetField(uint8_t field) {
    // On a loaded format, 127 becomes 15: the four basic fields stay known. A PCM format can then
    // be completed again, but a compressed one stays incomplete until it is reloaded.
    known_ = uint8_t((known_ | field) & ~kDerived);
}

void TDSWaveFormat::SetFormatTag(uint16_t v) {
    put16(kTagAt, v);
    SetField(kTag);
}
void TDSWaveFormat::SetChannels(uint16_t v) {
    put16(kChannelsAt, v);
    SetField(kChannels);
}
void TDSWaveFormat::SetSamplesPerSec(uint32_t v) {
    put32(kRateAt, v);
    SetField(kSamplesPerSec);
}
void TDSWaveFormat::SetBitsPerSample(uint16_t v) {
    put16(kBitsAt, v);
    SetField(kBitsPerSample);
}

const uint8_t* TDSWaveFormat::Data() {
    RequireComplete();
    return buffer_.data();
}

int32_t TDSWaveFormat::BytesForMs(int32_t ms) {
    // The product needs 64 bits: at 176400 bytes per second it passes the 32-bit signed limit
    // after about 12 seconds. The result is rounded down to whole bytes, not to whole blocks:
    // 22050 bytes per second for 20 ms gives 441.
    return int32_t(int64_t(AvgBytesPerSec()) * ms / 1000);
}

void TDSWaveFormat::MarkLoaded() {
    known_ |= kTag;
    // PCM has no codec data, so a value found in the record is overwritten and Equals() looks for
    // no bytes behind it.
    if (get16(kTagAt) == 1) put16(kExtraAt, 0);
    known_ = kAll;
}

void TDSWaveFormat::LoadFrom(const platform::audio::WaveFormat& f) {
    std::vector<uint8_t> record = f.toRecord();
    // Codec data can make the record longer than the buffer, so room is made before the copy.
    EnsureCapacity(int32_t(record.size()));
    std::memcpy(buffer_.data(), record.data(), record.size());
    MarkLoaded();
}

platform::audio::WaveFormat TDSWaveFormat::ToPlatform() {
    // Called for its check, not its result: it fills in the derived PCM fields or throws if the
    // format stays incomplete.
    Data();
    auto f = platform::audio::WaveFormat::fromRecord(buffer_.data(), buffer_.size());
    return f ? *f : platform::audio::WaveFormat{};
}

std::unique_ptr<TDSWaveFormat> TDSWaveFormat::CreateFromStream(TStream* reader, int32_t size) {
    // A format chunk larger than any format is not read (nor allocated).
    if (size < 0 || size > HDSACM::MaxFormatSize()) return nullptr;
    // A 16-byte chunk still gets 18 zeroed bytes, so an extra size that is absent reads as 0.
    auto f = std::make_unique<TDSWaveFormat>(size);
    if (reader->Read(f->buffer_.data(), size) != size) return nullptr;
    f->MarkLoaded();
    return f;
}

bool TDSWaveFormat::Equals(const TDSWaveFormat& o) const {
    // The same PCM values compare as different while only one side has its derived fields marked
    // known, so complete both sides before comparing.
    if (known_ != o.known_) return false;
    struct Field {
        uint8_t bit;
        size_t at;
        size_t size;
    };
    static const Field fields[] = {{kTag, kTagAt, 2},
                                   {kChannels, kChannelsAt, 2},
                                   {kSamplesPerSec, kRateAt, 4},
                                   {kBitsPerSample, kBitsAt, 2},
                                   {kAvgBytesPerSec, kAvgAt, 4},
                                   {kBlockAlign, kAlignAt, 2},
                                   {kExtraSize, kExtraAt, 2}};
    for (const Field& f : fields)
        if ((known_ & f.bit) && std::memcmp(&buffer_[f.at], &o.buffer_[f.at], f.size) != 0)
            return false;
    if (known_ & kExtraSize) {
        // The loop above has shown both extra sizes to be equal, so one value serves for both
        // buffers.
        size_t extra = get16(kExtraAt);
        if (extra > 0) {
            // Codec bytes past either buffer count as different.
            if (kMinCapacity + extra > buffer_.size() || kMinCapacity + extra > o.buffer_.size())
                return false;
            return std::memcmp(&buffer_[kMinCapacity], &o.buffer_[kMinCapacity], extra) == 0;
        }
    }
    return true;
}

void TDSWaveFormat::put16(size_t off, uint16_t v) {
    // Low byte first whatever the machine's byte order, matching get16(): 0x1234 is stored as
    // 0x34, 0x12.
    buffer_[off] = uint8_t(v);
    buffer_[off + 1] = uint8_t(v >> 8);
}

void TDSWaveFormat::put32(size_t off, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) buffer_[off + i] = uint8_t(v >> (8 * i));
}

void TDSWaveFact::Assign(const TDSPersistent* source) {
    if (!source) {
        SampleLength = 0;
        return;
    }
    if (auto* f = dynamic_cast<const TDSWaveFact*>(source)) {
        SampleLength = f->SampleLength;
        return;
    }
    TDSPersistent::Assign(source);
}

std::unique_ptr<TDSWaveFact> TDSWaveFact::CreateFromStream(TStream* reader, int32_t size) {
    if (size < 4) return nullptr;
    uint8_t b[4];
    // Only four bytes are consumed. After a longer chunk the reader still stands inside it, and
    // the caller has to skip the rest.
    if (reader->Read(b, 4) != 4) return nullptr;
    auto f = std::make_unique<TDSWaveFact>();
    f->SampleLength =
        uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
    return f;
}

void TDSWaveFormatList::AddCopy(const TDSWaveFormat& f) {
    items_.push_back(f.Copy());
}

void TDSWaveFormatList::AddUnique(TDSWaveFormat& f) {
    if (!f.IsComplete()) throw TDSError();
    // Only neighbours are compared, so the sequence A, B, A keeps three entries.
    if (!items_.empty() && items_.back()->Equals(f)) return;
    AddCopy(f);
}

void TDSWaveFormatList::Delete(int32_t i) {
    // The index is not checked and must lie between 0 and Count() - 1. The format is destroyed, so
    // pointers to it from Item() or Last() become invalid.
    items_.erase(items_.begin() + i);
}

// Both parts exist from the start and are later assigned in place, which lets Format() and Fact()
// dereference them without a test.
TDSWaveStreamFormat::TDSWaveStreamFormat()
    : format_(std::make_unique<TDSWaveFormat>()), fact_(std::make_unique<TDSWaveFact>()) {}

void TDSWaveStreamFormat::Assign(const TDSPersistent* source) {
    if (auto* s = dynamic_cast<const TDSWaveStreamFormat*>(source)) {
        if (s == this) return;
        format_->Assign(s->format_.get());
        fact_->Assign(s->fact_.get());
        return;
    }
    if (auto* f = dynamic_cast<const TDSWaveFormat*>(source)) {
        // The source is const and IsComplete() may write, so the test runs on a copy. A format
        // that stays incomplete falls through to the base class and leaves both members untouched
        // here.
        auto copy = f->Copy();
        if (copy->IsComplete()) {
            format_->Assign(copy.get());
            // A sample count from the previous stream would not fit the new format, so it goes
            // back to 0.
            fact_->Assign(nullptr);
            return;
        }
    }
    TDSFormat::Assign(source);
}

void TDSWaveStreamFormat::AssignTo(TDSPersistent* destination) const {
    if (dynamic_cast<TDSWaveFormat*>(destination)) {
        destination->Assign(format_.get());
        return;
    }
    TDSFormat::AssignTo(destination);
}

std::unique_ptr<TDSWaveStreamFormat> TDSWaveStreamFormat::CreateFromFormat(TDSWaveFormat* f) {
    // The completeness test can fill in derived fields in the caller's own object.
    if (!f || !f->IsComplete()) throw TDSError();
    auto s = std::make_unique<TDSWaveStreamFormat>();
    s->format_->Assign(f);
    return s;
}

std::unique_ptr<TDSWaveStreamFormat> TDSWaveStreamFormat::CreateFromFormatAndFact(
    TDSWaveFormat* f, const TDSWaveFact* fact) {
    auto s = CreateFromFormat(f);
    // A null fact is allowed and gives a sample count of 0.
    s->fact_->Assign(fact);
    return s;
}

int32_t HDSACM::MaxFormatSize() {
    return int32_t(platform::audio::kMaxFormatSize);
}

}  // namespace telephony
