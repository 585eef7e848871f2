/*
 * Builds the list of formats between a source and a wanted format by asking the platform converter
 * what it can produce. PlanConversion() picks a route by whether each end is PCM or compressed and
 * whether the wanted format is complete, and the helpers append each step to one list. Requests
 * pass through Suggest() to SuggestRestricted(); where no direct step exists, PCM serves as the
 * bridge between codecs. A missing suggestion comes back as nullptr and ends the row, while a call
 * with the wrong kind of format throws a TDSError.
 */
#include "telephony/devices/wave_conversion_plan.h"

#include "platform/audio/format_converter.h"

namespace telephony {

namespace pa = platform::audio;

namespace {

[[noreturn]] void Fail(const char* operation) {
    throw TDSError(operation);
}

bool CompleteCompressed(TDSWaveFormat& f) {
    return f.IsCompressed() && f.IsComplete();
}

void RequirePCMStep(TDSWaveFormat& f, const char* operation) {
    if (!f.IsPCM()) Fail(operation);
}

// One step along a ladder of values; false for a value not on it.
template <class T, size_t N>
bool Step(const T (&ladder)[N], T value, int direction, T& out) {
    for (size_t i = 0; i < N; ++i)
        if (ladder[i] == value) {
            // Signed, so that stepping down from index 0 gives -1 and fails the range test instead
            // of wrapping. From 11025 a step of +1 goes from index 1 to 2 and gives 22050; from
            // 44100 it reaches 4 and fails.
            long j = long(i) + direction;
            if (j < 0 || j >= long(N)) return false;
            out = ladder[j];
            return true;
        }
    return false;
}

const uint16_t kChannelLadder[] = {1, 2};
const uint16_t kBitsLadder[] = {8, 16};
const uint32_t kRateLadder[] = {8000, 11025, 22050, 44100};

}  // namespace

std::unique_ptr<TDSWaveFormat> HDSACMFormat::SuggestRestricted(TDSWaveFormat& source,
                                                               const TDSWaveFormat& want) {
    // The answer is loaded into a copy, so the caller's request keeps its unknown fields open for
    // further attempts.
    auto r = want.Copy();
    r->EnsureMaxCapacity();
    uint32_t flags = 0;
    pa::WaveFormat wanted;
    // Each test also guards its getter, which throws for an unknown field. A request with only
    // channels and rate known sends just those two flags.
    if (r->Known() & TDSWaveFormat::kTag) {
        flags |= pa::kSuggestTag;
        wanted.formatTag = r->FormatTag();
    }
    if (r->Known() & TDSWaveFormat::kChannels) {
        flags |= pa::kSuggestChannels;
        wanted.channels = r->Channels();
    }
    if (r->Known() & TDSWaveFormat::kSamplesPerSec) {
        flags |= pa::kSuggestRate;
        wanted.samplesPerSec = r->SamplesPerSec();
    }
    if (r->Known() & TDSWaveFormat::kBitsPerSample) {
        flags |= pa::kSuggestBits;
        wanted.bitsPerSample = r->BitsPerSample();
    }
    if (flags == 0) return nullptr;
    // ToPlatform() throws when the source is incomplete, so callers that bypass Suggest() must
    // check that themselves.
    if (pa::suggestFormat(source.ToPlatform(), wanted, flags) != pa::kConvertOk) return nullptr;
    r->LoadFrom(wanted);
    return r;
}

std::unique_ptr<TDSWaveFormat> HDSACMFormat::Suggest(TDSWaveFormat& source, TDSWaveFormat& want) {
    // A complete PCM target is accepted here, and the call then tells whether the converter can
    // reach exactly that format. A complete compressed one is refused.
    if (!source.IsComplete() || CompleteCompressed(want)) Fail("_Suggest");
    return SuggestRestricted(source, want);
}

std::unique_ptr<TDSWaveFormat> HDSACMFormat::SuggestPCM(TDSWaveFormat& source) {
    if (!CompleteCompressed(source)) Fail("_SuggestPCM");
    TDSWaveFormat pcm;
    // Only the tag is fixed, which leaves channels, rate and width to the converter.
    pcm.SetFormatTag(1);
    return Suggest(source, pcm);
}

std::unique_ptr<TDSWaveFormat> HDSACMFormat::MultiSuggestPCM(TDSWaveFormat& source,
                                                             TDSWaveFormat& want) {
    if (!CompleteCompressed(source) || !want.IsPCM()) Fail("_MultiSuggestPCM");
    // The fallback ignores the other fields of want, so the result may be a different PCM format
    // that needs one more step.
    if (auto r = Suggest(source, want)) return r;
    return SuggestPCM(source);
}

std::unique_ptr<TDSWaveFormat> HDSACMFormat::QueryPCM(TDSWaveFormat& want, TDSWaveFormat& source) {
    if (!want.IsCompressed() || want.IsComplete() || !source.IsPCM() || !source.IsComplete())
        Fail("_QueryPCM");
    auto t = source.Copy();
    // Tries the source itself, then richer variants. From 8000 Hz mono 8-bit the walk goes to
    // stereo, then to 16 bits, then to 11025, 22050 and 44100 Hz, keeping what it has already
    // raised.
    for (;;) {
        if (Suggest(*t, want)) return t->Copy();
        if (!IncreasePCMFormat(*t)) break;
    }
    // The downward walk starts again from the source, not from the top of the upward walk. It
    // steps before asking because the source was tried above.
    t = source.Copy();
    while (DecreasePCMFormat(*t))
        if (Suggest(*t, want)) return t->Copy();
    return nullptr;
}

namespace {

// One PCM step of a field along its ladder.
template <class T, size_t N>
bool StepField(TDSWaveFormat& f, const char* operation, const T (&ladder)[N], int direction,
               T (TDSWaveFormat::*get)() const, void (TDSWaveFormat::*set)(T)) {
    // Checked before the getter, so that a non-PCM format is reported under the step's name. A
    // value off the ladder, such as 48000, leaves the format unchanged and gives false. A
    // successful set drops the derived fields, which the next IsComplete() works out again.
    RequirePCMStep(f, operation);
    T v;
    if (!Step(ladder, (f.*get)(), direction, v)) return false;
    (f.*set)(v);
    return true;
}

}  // namespace

bool HDSACMFormat::IncreaseChannels(TDSWaveFormat& f) {
    return StepField(f, "_IncreaseChannels", kChannelLadder, +1, &TDSWaveFormat::Channels,
                     &TDSWaveFormat::SetChannels);
}
bool HDSACMFormat::DecreaseChannels(TDSWaveFormat& f) {
    return StepField(f, "_DecreaseChannels", kChannelLadder, -1, &TDSWaveFormat::Channels,
                     &TDSWaveFormat::SetChannels);
}
bool HDSACMFormat::IncreaseBitsPerSample(TDSWaveFormat& f) {
    return StepField(f, "_IncreaseBitsPerSample", kBitsLadder, +1, &TDSWaveFormat::BitsPerSample,
                     &TDSWaveFormat::SetBitsPerSample);
}
bool HDSACMFormat::DecreaseBitsPerSample(TDSWaveFormat& f) {
    return StepField(f, "_DecreaseBitsPerSample", kBitsLadder, -1, &TDSWaveFormat::BitsPerSample,
                     &TDSWaveFormat::SetBitsPerSample);
}
bool HDSACMFormat::IncreaseFrequency(TDSWaveFormat& f) {
    return StepField(f, "_IncreaseFrequency", kRateLadder, +1, &TDSWaveFormat::SamplesPerSec,
                     &TDSWaveFormat::SetSamplesPerSec);
}
bool HDSACMFormat::DecreaseFrequency(TDSWaveFormat& f) {
    return StepField(f, "_DecreaseFrequency", kRateLadder, -1, &TDSWaveFormat::SamplesPerSec,
                     &TDSWaveFormat::SetSamplesPerSec);
}
bool HDSACMFormat::IncreasePCMFormat(TDSWaveFormat& f) {
    // Short-circuiting changes at most one field per call: a later field moves only when the
    // earlier ones cannot. False therefore means that no field can go further, which ends the
    // loops in QueryPCM().
    return IncreaseChannels(f) || IncreaseBitsPerSample(f) || IncreaseFrequency(f);
}
bool HDSACMFormat::DecreasePCMFormat(TDSWaveFormat& f) {
    return DecreaseChannels(f) || DecreaseBitsPerSample(f) || DecreaseFrequency(f);
}

namespace {

// Adds a suggestion; false (the row fails) when there is none.
bool AddStep(TDSWaveFormatList& list, const std::unique_ptr<TDSWaveFormat>& f) {
    if (!f) return false;
    list.AddUnique(*f);
    return true;
}

// The row "compressed to complete PCM".
bool PlanCompressedToCompletePCM(TDSWaveFormatList& list, TDSWaveFormat& source,
                                 TDSWaveFormat& pcm) {
    // When the suggestion already equals the wanted PCM, AddUnique() keeps just one entry.
    return AddStep(list, HDSACMFormat::MultiSuggestPCM(source, pcm)) && (list.AddUnique(pcm), true);
}

// The row "PCM to incomplete compressed".
bool PlanPCMToIncompleteCompressed(TDSWaveFormatList& list, TDSWaveFormat& source,
                                   TDSWaveFormat& want) {
    if (AddStep(list, HDSACMFormat::Suggest(source, want))) return true;
    auto p = HDSACMFormat::QueryPCM(want, source);
    // A null p stops at the first AddStep(), before it is dereferenced. The codec is asked again
    // because QueryPCM() returns the PCM input, not the compressed result.
    return AddStep(list, p) && AddStep(list, HDSACMFormat::Suggest(*p, want));
}

}  // namespace

std::unique_ptr<TDSWaveFormatList> HDSACMFormat::PlanConversion(TDSWaveFormat& source,
                                                                const TDSWaveFormat& want) {
    if (!source.IsComplete()) Fail("PlanConversion");
    auto list = std::make_unique<TDSWaveFormatList>();
    // The source stands first so that AddUnique() can drop a step that changes nothing; it is
    // removed again at the end.
    list->AddCopy(source);
    auto w = want.Copy();
    // Has to precede the completeness test: a request with only channels, rate and bits becomes a
    // complete PCM format once it takes over a PCM source's tag.
    if (!(w->Known() & TDSWaveFormat::kTag)) w->SetFormatTag(source.FormatTag());
    bool wComplete = w->IsComplete();
    bool ok;
    if (source.IsPCM() && w->IsPCM()) {
        ok = wComplete ? (list->AddUnique(*w), true) : AddStep(*list, Suggest(source, *w));
    } else if (source.IsPCM()) {
        if (wComplete)
            ok = AddStep(*list, MultiSuggestPCM(*w, source)) && (list->AddUnique(*w), true);
        else
            ok = PlanPCMToIncompleteCompressed(*list, source, *w);
    } else if (w->IsPCM()) {
        if (wComplete) {
            ok = PlanCompressedToCompletePCM(*list, source, *w);
        } else {
            auto t = MultiSuggestPCM(source, *w);
            // The first step may have fallen back to other PCM settings, so a second one brings it
            // to the known fields of the request.
            ok = AddStep(*list, t) && AddStep(*list, Suggest(*t, *w));
        }
    } else if (wComplete) {
        // Works from both ends: p is PCM that the target's codec converts to, and the source is
        // brought to p first. This can take three steps: PCM from the source, p, then the target.
        auto p = SuggestPCM(*w);
        ok = p && PlanCompressedToCompletePCM(*list, source, *p) && (list->AddUnique(*w), true);
    } else {
        ok = AddStep(*list, Suggest(source, *w));
        if (!ok) {
            // With no direct step between the codecs, the source goes to PCM and the plan
            // continues from there.
            auto p = SuggestPCM(source);
            ok = AddStep(*list, p) && PlanPCMToIncompleteCompressed(*list, *p, *w);
        }
    }
    if (!ok) return nullptr;
    list->Delete(0);
    return list;
}

}  // namespace telephony
