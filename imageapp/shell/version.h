#pragma once
// The program's version.

namespace lumora {

inline constexpr int kVersionMajor = 3;
inline constexpr int kVersionMinor = 0;
inline constexpr int kVersionRevision = 43;

}  // namespace lumora
