#pragma once
// Conversion between wave formats.  Any format this layer can decode (PCM of 8, 16, 24 or
// 32 bits, IEEE float, A-law, mu-law, IMA and MS ADPCM, GSM 6.10, and the extensible form of
// PCM and float) converts in one step into PCM of 8 or 16 bits, A-law or mu-law, with one
// or two channels at any rate.  libsndfile decodes the codecs and encodes A-law and mu-law,
// libsoxr changes the rate; channels and sample widths are converted here.
//
// The interface follows a compression manager: suggest a destination format for a source,
// open a conversion, ask for buffer sizes, prepare a header over a source and a destination
// buffer, and convert whole source blocks until the source ends.

#include <cstdint>
#include <memory>

#include "platform/audio/wave_format.h"

namespace platform::audio {

// Results.
enum : int {
    kConvertOk = 0,
    kConvertError = 1,
    kConvertInvalidParam = 11,
    kConvertNotPossible = 512,
    kConvertBusy = 513,
    kConvertUnprepared = 514,
};

// Fields of the wanted format that a suggestion must keep.
enum : uint32_t {
    kSuggestTag = 0x00010000,
    kSuggestChannels = 0x00020000,
    kSuggestRate = 0x00040000,
    kSuggestBits = 0x00080000,
};

// Open flag: quality before speed.  Every conversion is made with the same filter, which is
// both good and fast enough for real time, so the flag changes nothing.
constexpr uint32_t kConvertNonRealTime = 0x00000004;

// Convert flags: convert only whole source blocks; the source has ended (convert what is
// left, a partial block included, and drain the rate converter).
enum : uint32_t {
    kConvertBlockAlign = 0x00000004,
    kConvertEnd = 0x00000020,
};

// Size query directions.
enum class SizeFor { Destination, Source };

// The largest format record a suggestion or a conversion uses.
constexpr size_t kMaxFormatSize = 1024;

// Limits of formats this layer accepts.
constexpr uint16_t kMaxChannels = 8;
constexpr uint32_t kMaxSampleRate = 768000;

// Whether a format can be read, and whether it can be produced.
bool canDecode(const WaveFormat& format);
bool canEncode(const WaveFormat& format);

// Fills the fields of `want` that `flags` leaves open so that `source` converts into it in
// one step.  kConvertNotPossible when no such format exists.
int suggestFormat(const WaveFormat& source, WaveFormat& want, uint32_t flags);

// One buffer pair handed to a conversion.  Prepare before converting; the lengths must be
// the prepared ones again when it is unprepared.
struct ConversionHeader {
    uint32_t status = 0;  // kHeaderPreparedStatus, kHeaderDoneStatus
    const uint8_t* source = nullptr;
    uint32_t sourceLength = 0;
    uint32_t sourceLengthUsed = 0;
    uint8_t* destination = nullptr;
    uint32_t destinationLength = 0;
    uint32_t destinationLengthUsed = 0;
    uint32_t preparedSourceLength = 0;
    uint32_t preparedDestinationLength = 0;
};

enum : uint32_t { kHeaderDoneStatus = 0x00010000, kHeaderPreparedStatus = 0x00020000 };

class FormatConverter {
public:
    static int open(std::unique_ptr<FormatConverter>& out, const WaveFormat& source,
                    const WaveFormat& destination, uint32_t flags);
    virtual ~FormatConverter();

    // The bytes of the other side that `bytes` of this side correspond to (rounded up for the
    // destination, down for the source).
    int size(uint32_t bytes, SizeFor direction, uint32_t& result) const;

    int prepareHeader(ConversionHeader& header);
    int unprepareHeader(ConversionHeader& header);

    // Converts from header.source (sourceLength bytes) into header.destination; sets the
    // two used counts.  Source bytes that are used are consumed for good; converted samples
    // that do not fit the destination are kept and come out first at the next call.
    int convert(ConversionHeader& header, uint32_t flags);

    const WaveFormat& sourceFormat() const { return source_; }
    const WaveFormat& destinationFormat() const { return destination_; }

    struct Impl;

private:
    FormatConverter(const WaveFormat& source, const WaveFormat& destination);
    WaveFormat source_;
    WaveFormat destination_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::audio
