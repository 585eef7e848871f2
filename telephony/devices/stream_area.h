#pragma once
// Value records of the audio stream classes: memory areas, seek requests, positions inside
// a window, and the rings of the byte FIFO.  Consistency checks throw TDSError; they guard
// programming errors and are not expected on valid input.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace telephony {

// The general exception of the stream classes (an empty message for consistency checks).
class TDSError : public std::runtime_error {
public:
    explicit TDSError(const std::string& message = "") : std::runtime_error(message) {}
};

// Length bytes at Start (an address or an offset).  Empty when Length <= 0.  A Start of -1
// marks an area that has no place.
struct TDSArea {
    int32_t Length = 0;
    intptr_t Start = 0;

    static constexpr intptr_t kNoPlace = -1;

    static TDSArea Make(intptr_t start, int32_t length) { return TDSArea{length, start}; }
    static TDSArea Make(void* start, int32_t length) {
        return TDSArea{length, reinterpret_cast<intptr_t>(start)};
    }
    // [from, to); throws when from > to.
    static TDSArea MakeRange(intptr_t from, intptr_t to);

    intptr_t End() const { return Start + Length; }
    bool IsNonEmpty() const { return Length > 0; }
    char* Data() const { return reinterpret_cast<char*>(Start); }

    static bool Contains(const TDSArea& a, const TDSArea& b);
    static bool Overlaps(const TDSArea& a, const TDSArea& b);
    static TDSArea Intersection(const TDSArea& a, const TDSArea& b);
    // Start += n, Length -= n; throws when n > Length.
    static void Advance(TDSArea& a, int32_t n);
};

// Origins of a seek request: 0 from the beginning, 1 from the end, 2 from the current
// position.
enum : uint8_t { kFromBeginning = 0, kFromEnd = 1, kFromCurrent = 2 };

struct TDSSeekRequest {
    int32_t Offset = 0;
    uint8_t Origin = kFromBeginning;
};

// A window [Start, Start + Length) with a current offset Pos, 0 <= Pos <= Length.
struct TDSPosition {
    int32_t Length = 0;
    intptr_t Start = 0;
    int32_t Pos = 0;

    static TDSPosition FromArea(const TDSArea& a) { return TDSPosition{a.Length, a.Start, 0}; }
    intptr_t Absolute() const { return Start + Pos; }

    // Each returns false and leaves Pos unchanged when the move is not allowed.
    bool SeekFromBeginning(int32_t p);
    bool SeekFromEnd(int32_t p);
    bool SeekFromCurrent(int32_t d);
    bool Seek(const TDSSeekRequest& r);  // throws for an unknown origin
    // Moves forward by min(n, Length - Pos) and returns that count.
    int32_t Skip(int32_t n);
    // Grows the window when Pos + n passes its end, then moves forward by n.
    void Extend(int32_t n);

private:
    void Check() const;
};

// Count bytes from Cursor inside the buffer [Start, Start + Length), wrapping at its end.
struct TDSRing {
    int32_t Length = 0;
    intptr_t Start = 0;
    int32_t Count = 0;
    intptr_t Cursor = 0;

    bool IsValid() const;
    // The Count bytes from the Cursor as 0, 1 or 2 areas; returns how many.
    int Split(TDSArea parts[2]) const;
    // n > 0: the Cursor moves forward by n and Count shrinks; n <= 0: the Cursor moves back
    // and Count grows.  Throws when that leaves the buffer's bounds.
    void Consume(int32_t n);
    void AddCount(int32_t n);
};

}  // namespace telephony
