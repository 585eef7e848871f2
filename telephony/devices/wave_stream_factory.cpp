/*
 * Assembles a chain of streams in which a later stage reads from the one before it. BuildChain
 * opens the source, adds the planned conversion steps and perhaps a read-ahead stage, and Result
 * hands the chain over. The builder's format_ follows its newest stage, while the format_ of
 * TDSWaveStreamFactory is the wanted output. Failure is signalled by emptying the builder, which
 * makes Result return nullptr.
 */
#include "telephony/devices/wave_stream_factory.h"

#include <algorithm>

#include "telephony/devices/fifo_stream.h"
#include "telephony/devices/wave_conversion_plan.h"
#include "telephony/devices/wave_stream.h"

namespace telephony {

// The streams handed out belong to the result; any still here were never handed out.
TDSStreamFactory::~TDSStreamFactory() {
    FreeAll();
}

void TDSStreamFactory::Add(std::unique_ptr<TDSStream> s) {
    current_ = s.get();
    list_.push_back(std::move(s));
    if (TDSFormat* f = current_->GetFormat())
        format_.Assign(f);
    else
        format_.Assign(nullptr);
}

// Frees from the back, because a later stream reads from an earlier one and must go first.
void TDSStreamFactory::FreeAll() {
    while (!list_.empty()) list_.pop_back();
    current_ = nullptr;
}

// At 176400 bytes per second, 3000 ms ask for 529200 bytes. The product is formed in 64 bits, as a
// large byte rate would overflow 32. If no read-ahead stream can be made, the chain stays as it
// is.
void TDSStreamFactory::AddReadAhead(int32_t ms) {
    if (list_.empty() || !format_.IsComplete()) return;
    // A file's own byte rate may be anything: the FIFO stays within kMaxReadAhead.
    int64_t bytes = int64_t(format_.AvgBytesPerSec()) * ms / 1000;
    bytes = std::clamp<int64_t>(bytes, 0, kMaxReadAhead);
    if (auto s = MakeReadAhead(current_, int32_t(bytes))) Add(std::move(s));
}

std::unique_ptr<TDSStream> TDSStreamFactory::Result() {
    if (list_.empty()) return nullptr;
    current_ = nullptr;
    std::vector<std::unique_ptr<TDSStream>> list;
    // The swap leaves the builder empty, so its destructor cannot free streams that now belong to
    // the result.
    list.swap(list_);
    if (list.size() == 1) return std::move(list.front());
    return std::make_unique<TDSCombinedStream>(std::move(list));
}

std::unique_ptr<TDSStream> TDSStreamFactory::OpenSource() {
    if (source_) {
        if (HDSStream::HasFormat(source_)) return std::make_unique<TDSProxyStream>(source_);
        return TDSMMIOWaveStream::CreateFromStream(source_);
    }
    return TDSMMIOWaveStream::CreateFromFile(fileName_);
}

std::unique_ptr<TDSStream> TDSReadStreamFactory::MakeReadAhead(TDSStream* s, int32_t bytes) {
    return TDSThreadStream::Create(s, bytes);
}

void TDSWaveStreamFactory::Reset() {
    format_.Assign(nullptr);
    RealTime = false;
    ReadAhead = false;
    ReadAheadMs = 3000;
}

std::unique_ptr<TDSStream> TDSWaveStreamFactory::OpenFile(const std::string& name) {
    TDSReadStreamFactory b(name);
    return Build(b);
}

std::unique_ptr<TDSStream> TDSWaveStreamFactory::OpenStream(TDSStream* stream) {
    TDSReadStreamFactory b(stream);
    return Build(b);
}

std::unique_ptr<TDSStream> TDSWaveStreamFactory::Build(TDSStreamFactory& b) {
    // A failure that throws (memory, a broken file) gives nil like any other.
    try {
        return BuildChain(b);
    } catch (const std::exception&) {
        b.FreeAll();
        return nullptr;
    }
}

std::unique_ptr<TDSStream> TDSWaveStreamFactory::BuildChain(TDSStreamFactory& b) {
    auto s = b.OpenSource();
    if (!s) return b.Result();
    b.Add(std::move(s));
    // With no wanted field set, the source's own format is delivered unconverted.
    if (format_.IsSet()) {
        std::unique_ptr<TDSWaveFormatList> plan;
        // A format that breaks the planner's rules (a lying file) has no plan.
        try {
            plan = HDSACMFormat::PlanConversion(b.CurrentFormat(), format_);
        } catch (const TDSError&) {
        }
        if (!plan) {
            b.FreeAll();
        } else {
            for (int32_t i = 0; i < plan->Count(); ++i) {
                // Add makes the new stream current, so step 2 reads from step 1 and only step 1
                // reads from the source.
                auto c = TDSACMConversionStream::Open(b.Current(), *plan->Item(i), Options());
                if (!c) {
                    b.FreeAll();
                    break;
                }
                b.Add(std::move(c));
            }
        }
    }
    // After a failed conversion the list is empty; AddReadAhead then returns at once and Result
    // gives nullptr.
    if (ReadAhead) b.AddReadAhead(ReadAheadMs);
    return b.Result();
}

}  // namespace telephony
