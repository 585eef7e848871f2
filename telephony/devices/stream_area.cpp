/*
 * Does the arithmetic of memory areas, window positions and ring buffers for the stream classes.
 * Ranges are half open, so the end is the first place outside. Moves in a window report a refusal
 * with false, while an inconsistent position or an impossible ring count throws TDSError. Several
 * limit checks are made in 64 bits so that a large offset cannot wrap past them.
 */
#include "telephony/devices/stream_area.h"

#include <algorithm>

namespace telephony {

TDSArea TDSArea::MakeRange(intptr_t from, intptr_t to) {
    if (from > to) throw TDSError();
    return TDSArea{int32_t(to - from), from};
}

bool TDSArea::Contains(const TDSArea& a, const TDSArea& b) {
    if (a.Start == kNoPlace || b.Start == kNoPlace) return false;
    return !(a.Start > b.Start || b.End() > a.End());
}

bool TDSArea::Overlaps(const TDSArea& a, const TDSArea& b) {
    // Areas that only touch do not overlap: [0, 10) and [10, 20) fail on 10 > 10.
    return a.IsNonEmpty() && b.IsNonEmpty() && a.End() > b.Start && b.End() > a.Start;
}

TDSArea TDSArea::Intersection(const TDSArea& a, const TDSArea& b) {
    if (!Overlaps(a, b)) return TDSArea{0, 0};
    return MakeRange(std::max(a.Start, b.Start), std::min(a.End(), b.End()));
}

void TDSArea::Advance(TDSArea& a, int32_t n) {
    if (n > a.Length) throw TDSError();
    a.Start += n;
    a.Length -= n;
}

void TDSPosition::Check() const {
    if (Pos < 0 || Pos > Length) throw TDSError();
}

bool TDSPosition::SeekFromBeginning(int32_t p) {
    Check();
    if (p < 0 || p > Length) return false;
    Pos = p;
    Check();
    return true;
}

bool TDSPosition::SeekFromEnd(int32_t p) {
    Check();
    // Widened before the negation, since the lowest int32_t has no positive counterpart. With
    // Length 100, p = -30 gives Pos 70.
    if (p > 0 || -int64_t(p) > Length) return false;
    Pos = Length + p;
    Check();
    return true;
}

bool TDSPosition::SeekFromCurrent(int32_t d) {
    Check();
    bool ok = d >= 0 ? int64_t(Pos) + d <= Length : -int64_t(d) <= Pos;
    if (!ok) return false;
    Pos += d;
    Check();
    return true;
}

bool TDSPosition::Seek(const TDSSeekRequest& r) {
    switch (r.Origin) {
        case kFromBeginning:
            return SeekFromBeginning(r.Offset);
        case kFromEnd:
            return SeekFromEnd(r.Offset);
        case kFromCurrent:
            return SeekFromCurrent(r.Offset);
        default:
            throw TDSError();
    }
}

int32_t TDSPosition::Skip(int32_t n) {
    // With Length 100 and Pos 90, a skip of 25 moves 10.
    int32_t k = std::min(n, Length - Pos);
    if (!SeekFromCurrent(k)) throw TDSError();
    return k;
}

void TDSPosition::Extend(int32_t n) {
    Check();
    if (int64_t(Pos) + n > Length) Length = Pos + n;
    Pos += n;
    Check();
}

bool TDSRing::IsValid() const {
    return Count >= 0 && Count <= Length && Cursor >= Start &&
           (Length == 0 ? Cursor == Start : Cursor < Start + Length);
}

int TDSRing::Split(TDSArea parts[2]) const {
    if (Count <= 0) return 0;
    intptr_t end = Start + Length;
    if (Cursor + Count <= end) {
        parts[0] = TDSArea::Make(Cursor, Count);
        return 1;
    }
    parts[0] = TDSArea::MakeRange(Cursor, end);
    // With Start 0, Length 100, Cursor 80 and Count 50 the parts are [80, 100) and [0, 30).
    parts[1] = TDSArea::Make(Start, int32_t(Count - (end - Cursor)));
    return 2;
}

void TDSRing::Consume(int32_t n) {
    if (n > 0 && n <= Count) {
        Cursor += n;
        if (Cursor >= Start + Length) Cursor -= Length;
        Count -= n;
    } else if (n <= 0 && int64_t(Count) - n <= Length) {
        Cursor += n;
        // Stepping back 20 from Cursor 10 in a ring of 100 at Start 0 gives -10, which wraps to
        // 90.
        if (Cursor < Start) Cursor += Length;
        Count -= n;
    } else {
        throw TDSError();
    }
}

void TDSRing::AddCount(int32_t n) {
    int64_t c = int64_t(Count) + n;
    if (c < 0 || c > Length) throw TDSError();
    Count = int32_t(c);
}

}  // namespace telephony
