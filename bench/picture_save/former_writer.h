#pragma once
// The picture writer as it was before saves kept the old picture aside (see the source).

#include <QtCore/QByteArray>
#include <cstdint>
#include <filesystem>

namespace bench::former {

// Saves `bytes` under `target`: 0 or the file layer's error number.
std::uint32_t saveFile(std::filesystem::path target, const QByteArray& bytes);

}  // namespace bench::former
