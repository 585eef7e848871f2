/*
 * Implements copying between persistent objects, raw memory handling and the streams that wrap
 * other streams. Assignment is dispatched twice: the target asks the source to assign itself, and
 * if neither class overrides its step the target raises the error. The wrapping streams hold no
 * audio of their own and turn calls into calls on the stream beneath.
 */
#include "telephony/devices/audio_stream.h"

#include <cstdlib>
#include <cstring>

namespace telephony {

void TDSPersistent::AssignError(const TDSPersistent* source) const {
    std::string from = source ? source->ClassName() : "nil";
    throw TDSError("Cannot assign a " + from + " to a " + ClassName());
}

void TDSPersistent::Assign(const TDSPersistent* source) {
    if (source)
        source->AssignTo(this);
    else
        AssignError(nullptr);
}

void TDSPersistent::AssignTo(TDSPersistent* destination) const {
    // Calling back on the destination makes the message name this object's class first and the
    // destination's class second.
    destination->AssignError(this);
}

std::unique_ptr<TDSPersistent> TDSPersistent::Clone() const {
    auto copy = Create();
    copy->Assign(this);
    return copy;
}

void HDSMemory::Copy(const void* source, void* destination, int32_t count) {
    Move(source, destination, count);
}

void HDSMemory::Move(const void* source, void* destination, int32_t count) {
    if (count > 0) std::memmove(destination, source, size_t(count));
}

void HDSMemory::Zero(void* address, int32_t count) {
    if (count > 0) std::memset(address, 0, size_t(count));
}

TDSArea HDSMemory::Allocate(int32_t size) {
    if (size <= 0) return TDSArea{0, 0};
    void* p = std::malloc(size_t(size));
    if (!p) return TDSArea{0, 0};
    return TDSArea::Make(p, size);
}

void HDSMemory::Free(TDSArea& area) {
    if (area.Start != 0 && area.Length != 0) std::free(area.Data());
    // Clearing the area makes a second call with the same area do nothing.
    area = TDSArea{0, 0};
}

std::unique_ptr<TDSMemChunk> TDSMemChunk::CreateSize(int32_t size) {
    return std::make_unique<TDSMemChunk>(HDSMemory::Allocate(size));
}

// Both are defined here because adapter_ points to TStreamStream, which is still incomplete where
// the header declares TDSStream, and deleting it needs the full type.
TDSStream::TDSStream() = default;
TDSStream::~TDSStream() = default;

void TDSStream::SetFormat(TDSFormat*) {
    throw TDSError(std::string(ClassName()) + "Can't set a format in TDSStream");
}

TStream* TDSStream::AsStream() {
    if (!adapter_) adapter_ = std::make_unique<TStreamStream>(this);
    return adapter_.get();
}

int32_t TDSChildStream::Read(const TDSArea& a) {
    // The place is taken before Skip, whose result k is the count to read from there. The parent
    // is positioned anew on each call, since other users may have moved it in between.
    intptr_t absolute = position_.Absolute();
    int32_t k = position_.Skip(a.Length);
    if (k == 0) return 0;
    TDSSeekRequest r{int32_t(absolute), kFromBeginning};
    if (!parent_->Seek(r)) return -1;
    return parent_->Read(TDSArea::Make(a.Start, k));
}

int32_t TDSChildStream::Write(const TDSArea& a) {
    if (!a.IsNonEmpty()) return 0;
    intptr_t absolute = position_.Absolute();
    position_.Extend(a.Length);
    TDSSeekRequest r{int32_t(absolute), kFromBeginning};
    if (!parent_->Seek(r)) return -1;
    return parent_->Write(a);
}

TDSCombinedStream::TDSCombinedStream(std::vector<std::unique_ptr<TDSStream>> list)
    : list_(std::move(list)) {
    if (list_.empty()) throw TDSError();
    last_ = list_.back().get();
}

// A stream may still refer to the one before it while it is destroyed, so the last goes first; the
// vector's own destructor does not promise that order.
TDSCombinedStream::~TDSCombinedStream() {
    while (!list_.empty()) list_.pop_back();
}

int32_t TStreamStream::Read(void* buffer, int32_t count) {
    return stream_->Read(TDSArea::Make(buffer, count));
}

int32_t TStreamStream::Write(const void* buffer, int32_t count) {
    return stream_->Write(TDSArea::Make(const_cast<void*>(buffer), count));
}

int32_t TStreamStream::Seek(int32_t offset, uint16_t origin) {
    uint8_t o;
    switch (origin) {
        case soFromBeginning:
            o = kFromBeginning;
            break;
        case soFromCurrent:
            o = kFromCurrent;
            break;
        case soFromEnd:
            o = kFromEnd;
            break;
        default:
            throw TDSError();
    }
    if (!stream_->Seek(TDSSeekRequest{offset, o})) return -1;
    return stream_->GetPosition();
}

}  // namespace telephony
