/*
 * Opens a RIFF WAVE file or stream and exposes just its sample bytes. Load walks the chunks
 * forward, builds the format and passes the still entered "WAVE" and "data" chunks to the new
 * object. Reading, seeking and position then go through child_, the stream over the data chunk,
 * until the destructor leaves the chunks again.
 */
#include "telephony/devices/wave_stream.h"

namespace telephony {

TDSMMIOWaveStream::TDSMMIOWaveStream(std::unique_ptr<TDSMMIOStream> mmioStream,
                                     const TDSWaveStreamFormat& streamFormat,
                                     std::unique_ptr<TDSRiffChunk> dataChunk,
                                     std::unique_ptr<TDSRiffChunk> riffChunk)
    : mmio_(std::move(mmioStream)),
      riff_(std::move(riffChunk)),
      data_(std::move(dataChunk)),
      format_(std::make_unique<TDSWaveStreamFormat>()) {
    // The object keeps a format of its own, since the one Load passes is destroyed when Load
    // returns.
    format_->Assign(&streamFormat);
    child_ = mmio_->ChildStream(*data_);
}

TDSMMIOWaveStream::~TDSMMIOWaveStream() {
    // Teardown runs from the inside out: the child before the chunk it covers, data before the
    // riff that encloses it, and mmio_ last because both Ascend calls need it. Errors stop here,
    // as a destructor must not throw.
    child_.reset();
    format_.reset();
    try {
        mmio_->MMIO().Ascend(std::move(data_));
        mmio_->MMIO().Ascend(std::move(riff_));
    } catch (const TDSError&) {
    }
    mmio_.reset();
}

std::unique_ptr<TDSMMIOWaveStream> TDSMMIOWaveStream::CreateFromFile(const std::string& name) {
    auto s = TDSMMIOStream::OpenFile(name, mmRead);
    return s ? Load(s) : nullptr;
}

std::unique_ptr<TDSMMIOWaveStream> TDSMMIOWaveStream::CreateFromStream(TDSStream* stream) {
    auto s = TDSMMIOStream::OpenStream(stream, mmRead);
    return s ? Load(s) : nullptr;
}

// Takes the caller's pointer by reference and moves from it only on success; after a nullptr
// result the caller still owns the stream and frees it.
std::unique_ptr<TDSMMIOWaveStream> TDSMMIOWaveStream::Load(std::unique_ptr<TDSMMIOStream>& stream) {
    // Read errors of a broken file end the load like a missing chunk.
    try {
        TDSMMIO& mmio = stream->MMIO();
        auto riff = mmio.FindRiff(TDSMMIO::FourCC("WAVE"));
        if (!riff) return nullptr;
        std::unique_ptr<TDSWaveFormat> format;
        if (auto fmt = mmio.FindChunk(*riff, TDSMMIO::FourCC("fmt "))) {
            format =
                TDSWaveFormat::CreateFromStream(stream->AsStream(), int32_t(fmt->Info().cksize));
            if (!mmio.Ascend(std::move(fmt))) throw TDSError();
        }
        std::unique_ptr<TDSWaveFact> fact;
        std::unique_ptr<TDSRiffChunk> data;
        if (format) {
            if (auto f = mmio.FindChunk(*riff, TDSMMIO::FourCC("fact"))) {
                fact = TDSWaveFact::CreateFromStream(stream->AsStream(), int32_t(f->Info().cksize));
                mmio.Ascend(std::move(f));
            }
            data = mmio.FindChunk(*riff, TDSMMIO::FourCC("data"));
        }
        if (format && data && !fact && format->IsPCM()) {
            // A format without whole-byte samples has no frame size to count samples by.
            uint32_t frame = uint32_t(format->Channels()) * (format->BitsPerSample() / 8);
            // Dropping the chunk leads to the nullptr return below and keeps the division from
            // meeting a zero: 4-bit samples give 4 / 8 = 0.
            if (frame == 0) data.reset();
            if (data) {
                fact = std::make_unique<TDSWaveFact>();
                // For 16-bit stereo a frame is 2 * 2 = 4 bytes, so 176400 data bytes count as
                // 44100 samples.
                fact->SampleLength = data->Info().cksize / frame;
            }
        }
        if (!format || !data) {
            mmio.Ascend(std::move(riff));
            return nullptr;
        }
        auto streamFormat = TDSWaveStreamFormat::CreateFromFormatAndFact(format.get(), fact.get());
        return std::make_unique<TDSMMIOWaveStream>(std::move(stream), *streamFormat,
                                                   std::move(data), std::move(riff));
    } catch (const TDSError&) {
        return nullptr;
    }
}

}  // namespace telephony
