#pragma once
// Conversion planning: asks the format converter for suggestions and lists the formats
// that a chain of conversion streams passes through from a source to a wanted format.
// (The planning steps are named without a leading underscore, which C++ reserves; the
// exceptions they raise carry the underscored step names.)

#include <memory>

#include "telephony/devices/wave_format.h"

namespace telephony {

struct HDSACMFormat {
    // A format the converter makes from `source` that keeps the known fields of `want`;
    // nullptr when none is known or the converter has none.
    static std::unique_ptr<TDSWaveFormat> SuggestRestricted(TDSWaveFormat& source,
                                                            const TDSWaveFormat& want);

    static std::unique_ptr<TDSWaveFormat> Suggest(TDSWaveFormat& source, TDSWaveFormat& want);
    static std::unique_ptr<TDSWaveFormat> SuggestPCM(TDSWaveFormat& source);
    static std::unique_ptr<TDSWaveFormat> MultiSuggestPCM(TDSWaveFormat& source,
                                                          TDSWaveFormat& want);
    // A PCM variant of `source` from which the codec of `want` can encode.
    static std::unique_ptr<TDSWaveFormat> QueryPCM(TDSWaveFormat& want, TDSWaveFormat& source);

    static bool IncreaseChannels(TDSWaveFormat& f);
    static bool DecreaseChannels(TDSWaveFormat& f);
    static bool IncreaseBitsPerSample(TDSWaveFormat& f);
    static bool DecreaseBitsPerSample(TDSWaveFormat& f);
    static bool IncreaseFrequency(TDSWaveFormat& f);
    static bool DecreaseFrequency(TDSWaveFormat& f);
    static bool IncreasePCMFormat(TDSWaveFormat& f);
    static bool DecreasePCMFormat(TDSWaveFormat& f);

    // The formats after each conversion step from `source` to `want` (empty when `source`
    // already is the wanted complete PCM format); nullptr when no plan is found.
    static std::unique_ptr<TDSWaveFormatList> PlanConversion(TDSWaveFormat& source,
                                                             const TDSWaveFormat& want);
};

}  // namespace telephony
