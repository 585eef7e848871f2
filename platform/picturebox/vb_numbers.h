#pragma once
// Number conversions of the forms run time, shared by the image program's code:
//  - a conversion to a whole number rounds to the nearest, halves to the even neighbour;
//  - Int rounds towards minus infinity;
//  - the whole-number division "\" drops the remainder (towards zero).
// The rounding relies on the default floating-point rounding mode, which nothing changes.

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace platform::picturebox {

inline double roundHalfEven(double v) {
    return std::nearbyint(v);
}

inline double Int(double v) {
    return std::floor(v);
}

// A whole number of the given width, or nullopt when the rounded value does not fit (the
// run time's overflow error).
template <typename T>
std::optional<T> toWhole(double v) {
    const double r = roundHalfEven(v);
    if (!(r >= static_cast<double>(std::numeric_limits<T>::min()) &&
          r <= static_cast<double>(std::numeric_limits<T>::max())))
        return std::nullopt;
    return static_cast<T>(r);
}

// As toWhole, with values beyond the range held at its ends (NaN gives 0).
template <typename T>
T toWholeClamped(double v) {
    if (std::isnan(v)) return 0;
    const double r = roundHalfEven(v);
    if (r <= static_cast<double>(std::numeric_limits<T>::min()))
        return std::numeric_limits<T>::min();
    if (r >= static_cast<double>(std::numeric_limits<T>::max()))
        return std::numeric_limits<T>::max();
    return static_cast<T>(r);
}

}  // namespace platform::picturebox
