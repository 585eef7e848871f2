/*
 * Converts the audio of a source stream on demand: Read hands out bytes from the destination
 * buffer, and when that is empty Refill tops up the source buffer from the input and runs the
 * converter over both. Open chooses the format, sizes the buffers and prepares one header that
 * every conversion reuses. That header holds raw addresses into the two buffers, so they must stay
 * in place until it is unprepared.
 */
#include "telephony/devices/audio_conversion_stream.h"

#include <algorithm>

#include "telephony/devices/wave_conversion_plan.h"

namespace telephony {

namespace pa = platform::audio;

// ---- header ----

void TDSACMStreamHeader::SetSource(const TDSArea& a) {
    if (!a.IsNonEmpty() || IsPrepared()) throw TDSError();
    header_.source = reinterpret_cast<const uint8_t*>(a.Start);
    header_.sourceLength = uint32_t(a.Length);
}

void TDSACMStreamHeader::SetDestination(const TDSArea& a) {
    if (!a.IsNonEmpty() || IsPrepared()) throw TDSError();
    header_.destination = reinterpret_cast<uint8_t*>(a.Start);
    header_.destinationLength = uint32_t(a.Length);
}

// Once prepared, n is bounded by the saved length, not the current one, so a short block can be
// followed by a longer one: after preparing with 8192, 40 and then 8192 are both accepted, while
// 8193 throws.
void TDSACMStreamHeader::SetSourceLength(int32_t n) {
    if (n < 0 || (IsPrepared() && uint32_t(n) > savedSource_)) throw TDSError();
    header_.sourceLength = uint32_t(n);
}

int32_t TDSACMStreamHeader::SourceUsed() const {
    if (!IsPrepared()) throw TDSError();
    return int32_t(header_.sourceLengthUsed);
}

int32_t TDSACMStreamHeader::DestinationUsed() const {
    if (!IsPrepared()) throw TDSError();
    return int32_t(header_.destinationLengthUsed);
}

void TDSACMStreamHeader::SaveLengths() {
    savedSource_ = header_.sourceLength;
    savedDestination_ = header_.destinationLength;
}

void TDSACMStreamHeader::RestoreLengths() {
    header_.sourceLength = savedSource_;
    header_.destinationLength = savedDestination_;
}

// ---- buffers ----

TDSArea TDSACMStreamBuffer::FreePart() const {
    if (!data_.IsNonEmpty()) return Memory();
    return TDSArea::MakeRange(data_.End(), Memory().End());
}

void TDSACMStreamBuffer::SetData(const TDSArea& a) {
    if (a.IsNonEmpty() && !TDSArea::Contains(Memory(), a)) throw TDSError();
    data_ = a;
}

std::unique_ptr<TDSACMStreamSourceBuffer> TDSACMStreamSourceBuffer::New(int32_t size) {
    auto m = TDSMemChunk::CreateSize(size);
    if (!m->Area().IsNonEmpty()) return nullptr;
    return std::make_unique<TDSACMStreamSourceBuffer>(std::move(m));
}

void TDSACMStreamSourceBuffer::Produced(int32_t n) {
    if (n <= 0) throw TDSError();
    int32_t length = data_.IsNonEmpty() ? data_.Length : 0;
    // The length counts from the memory's start, which holds because Consumed moves the rest back
    // there: 100 bytes held and 50 more give an area of 150. SetData throws if that would run past
    // the memory.
    SetData(TDSArea::Make(Memory().Start, length + n));
}

void TDSACMStreamSourceBuffer::Consumed(int32_t n) {
    if (n <= 0 || n > data_.Length) throw TDSError();
    int32_t rest = data_.Length - n;
    // The ranges can overlap, so this needs memmove. With 1000 bytes held and 960 consumed, the
    // last 40 go to the start, where the header's fixed source address points.
    HDSMemory::Move(reinterpret_cast<void*>(data_.Start + n), Memory().Data(), rest);
    SetData(TDSArea::Make(Memory().Start, rest));
}

std::unique_ptr<TDSACMStreamDestinationBuffer> TDSACMStreamDestinationBuffer::New(int32_t size) {
    auto m = TDSMemChunk::CreateSize(size);
    if (!m->Area().IsNonEmpty()) return nullptr;
    return std::make_unique<TDSACMStreamDestinationBuffer>(std::move(m));
}

void TDSACMStreamDestinationBuffer::Produced(int32_t n) {
    // The converter writes from the memory's start, so new data is accepted only when the old has
    // been handed out; otherwise the call changes nothing.
    if (n > 0 && !data_.IsNonEmpty()) SetData(TDSArea::Make(Memory().Start, n));
}

void TDSACMStreamDestinationBuffer::Consumed(int32_t n) {
    if (n > 0 && n <= data_.Length) TDSArea::Advance(data_, n);
}

// ---- converter stream ----

std::unique_ptr<TDSACMStream> TDSACMStream::Open(TDSWaveFormat& source, TDSWaveFormat& destination,
                                                 TDSACMOptions options) {
    std::unique_ptr<pa::FormatConverter> c;
    uint32_t flags = (options & NonRealTime) ? pa::kConvertNonRealTime : 0;
    if (pa::FormatConverter::open(c, source.ToPlatform(), destination.ToPlatform(), flags) !=
        pa::kConvertOk)
        return nullptr;
    return std::make_unique<TDSACMStream>(std::move(c));
}

bool TDSACMStream::Prepare(TDSACMStreamHeader& h) {
    if (h.IsPrepared()) return false;
    if (handle_->prepareHeader(h.Info()) != pa::kConvertOk) return false;
    h.SaveLengths();
    return true;
}

bool TDSACMStream::Unprepare(TDSACMStreamHeader& h) {
    h.RestoreLengths();
    return handle_->unprepareHeader(h.Info()) == pa::kConvertOk;
}

bool TDSACMStream::Convert(TDSACMStreamHeader& h, bool end) {
    if (!h.IsPrepared() || (h.SourceLength() == 0 && !end)) throw TDSError();
    uint32_t flags = pa::kConvertBlockAlign | (end ? uint32_t(pa::kConvertEnd) : 0u);
    return handle_->convert(h.Info(), flags) == pa::kConvertOk;
}

int32_t TDSACMStream::Size(int32_t bytes, pa::SizeFor direction) const {
    uint32_t r = 0;
    // The converter counts in unsigned 32 bits and areas in signed ones, so a result above
    // INT32_MAX throws instead of turning negative.
    if (bytes < 0 || handle_->size(uint32_t(bytes), direction, r) != pa::kConvertOk ||
        r > INT32_MAX)
        throw TDSError();
    return int32_t(r);
}

int32_t TDSACMStream::DestinationSizeFor(int32_t sourceBytes) const {
    return Size(sourceBytes, pa::SizeFor::Destination);
}

int32_t TDSACMStream::SourceSizeFor(int32_t destinationBytes) const {
    return Size(destinationBytes, pa::SizeFor::Source);
}

// ---- conversion stream ----

std::unique_ptr<TDSACMConversionStream> TDSACMConversionStream::Open(TDSStream* source,
                                                                     const TDSWaveFormat& want,
                                                                     TDSACMOptions options) {
    auto* sf = dynamic_cast<TDSWaveStreamFormat*>(source->GetFormat());
    if (!sf) return nullptr;
    TDSWaveFormat& s = sf->Format();
    try {
        auto d = HDSACMFormat::SuggestRestricted(s, want);
        if (!d) return nullptr;
        std::unique_ptr<TDSACMConversionStream> c(new TDSACMConversionStream());
        // Borrowed, not owned: the source must stay alive for as long as this stream is read.
        c->input_ = source;
        c->format_ = d->Copy();
        c->stream_ = TDSACMStream::Open(s, *c->format_, options);
        if (!c->stream_) return nullptr;

        // About 8 KB on either side, never below two blocks or 2048 bytes.
        int32_t src = 8192, dst = c->stream_->DestinationSizeFor(8192);
        // Where the data grows, the output is held to 8192 and the input shrinks to suit: if 8192
        // source bytes would give 16384, dst becomes 8192 and src about 4096.
        if (dst > 8192) {
            dst = 8192;
            src = c->stream_->SourceSizeFor(8192);
        }
        int32_t minSrc = std::max(2 * int32_t(s.BlockAlign()), 2048);
        int32_t minDst = std::max(2 * int32_t(d->BlockAlign()), 2048);
        // With small blocks and an eightfold growth, src would be about 1024; it is raised to 2048
        // and dst becomes about 16384, so the minimum wins over the 8192 target.
        if (minSrc > src) {
            src = minSrc;
            dst = c->stream_->DestinationSizeFor(src);
        }
        // With an eightfold shrinkage, 8192 source bytes give about 1024; dst is raised to 2048
        // and src becomes about 16384.
        if (dst < minDst) {
            dst = minDst;
            src = std::max(c->stream_->SourceSizeFor(dst), minSrc);
        }
        c->source_ = TDSACMStreamSourceBuffer::New(src);
        c->destination_ = TDSACMStreamDestinationBuffer::New(dst);
        if (!c->source_ || !c->destination_) return nullptr;
        c->header_ = std::make_unique<TDSACMStreamHeader>();
        // Both areas must be set before Prepare, since the setters throw on a prepared header.
        // Giving the whole memories lets later blocks have any length up to the full source
        // buffer.
        c->header_->SetSource(c->source_->Memory());
        c->header_->SetDestination(c->destination_->Memory());
        if (!c->stream_->Prepare(*c->header_)) return nullptr;
        c->output_ = TDSWaveStreamFormat::CreateFromFormat(c->format_.get());
        return c;
    } catch (const TDSError&) {
        return nullptr;
    }
}

TDSACMConversionStream::~TDSACMConversionStream() {
    output_.reset();
    // This must happen while the converter and both buffers still exist. The null test covers a
    // half-built object that Open drops when it returns early.
    if (header_ && header_->IsPrepared()) stream_->Unprepare(*header_);
    source_.reset();
    destination_.reset();
    header_.reset();
    stream_.reset();
    format_.reset();
}

int32_t TDSACMConversionStream::Write(const TDSArea&) {
    throw TDSError();
}

int32_t TDSACMConversionStream::Read(const TDSArea& a) {
    if (a.Start == 0 || a.Length < 0) throw TDSError();
    int32_t total = 0;
    while (total < a.Length) {
        // Refilling waits for an empty destination buffer, because each conversion overwrites it
        // from the start. For 100 bytes wanted with 30 left over, the loop copies 30, refills and
        // copies up to 70 more. A successful Refill that leaves no data means the end, so a short
        // total, or 0, is returned.
        if (!destination_->Data().IsNonEmpty() && !Refill()) return -1;
        const TDSArea& data = destination_->Data();
        if (!data.IsNonEmpty()) break;
        int32_t n = std::min(data.Length, a.Length - total);
        HDSMemory::Copy(data.Data(), a.Data() + total, n);
        destination_->Consumed(n);
        total += n;
    }
    return total;
}

// Reads source bytes and converts them until converted bytes are there or the source and
// the converter have nothing more.  Every source byte is converted: at the end of the
// source the rest (a partial block included) and what the converter still holds come out.
bool TDSACMConversionStream::Refill() {
    for (;;) {
        bool readSome = false;
        if (!inputEnded_) {
            TDSArea free = source_->FreePart();
            // A full buffer has no free part; the bytes held are then converted without a read,
            // which makes room.
            if (free.IsNonEmpty()) {
                int32_t r = input_->Read(free);
                if (r < 0) return false;
                if (r == 0)
                    inputEnded_ = true;
                else
                    source_->Produced(r);
                readSome = r > 0;
            }
        }
        int32_t held = source_->Data().IsNonEmpty() ? source_->Data().Length : 0;
        if (held == 0 && !inputEnded_) continue;
        header_->SetSourceLength(held);
        if (!stream_->Convert(*header_, inputEnded_)) return false;
        int32_t used = header_->SourceUsed(), made = header_->DestinationUsed();
        if (used > held || made > destination_->Memory().Length) throw TDSError();
        if (used > 0) source_->Consumed(used);
        if (made > 0) {
            destination_->Produced(made);
            return true;
        }
        // The converter took nothing and made nothing after the end, so it is drained; the
        // destination buffer stays empty, which Read takes as the end.
        if (inputEnded_ && used == 0) return true;  // nothing more: the end
        // If bytes were just read, the converter may need more before it takes a block, so the
        // loop reads on. Without a read, the next pass would be the same again and the loop would
        // not end.
        if (!readSome && used == 0) return false;   // no progress is possible
    }
}

}  // namespace telephony
